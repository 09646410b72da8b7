// FIR kernels: the block family over FIR_Q15_struct and the 48 kHz sample family.
#pragma once

#include <cstdint>

extern "C" {

// Block-family filter record. The history is linear: taps - 1 past input
// samples followed by room for one block.
struct FIR_Q15_struct {
    uint16_t taps;         // number of coefficients, even
    int16_t* history;      // taps - 1 + block length samples
    const int16_t* coef;   // taps Q15 coefficients, owned by the caller
    int32_t* data;         // block of 32-bit sums, set by the record's user
};

}  // extern "C"
