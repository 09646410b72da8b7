// FIR kernels: the block family over FIR_Q15_struct and the 48 kHz sample family.
//
// Both families take Q15 coefficients but orient them in opposite ways:
//   block family:  y[n] = sum_k c[k] * h[n + k], coefficient taps - 1 meets the newest sample;
//   sample family: y[n] = sum_k c[k] * x[n - k], coefficient 0 meets the newest sample.
// For symmetric coefficient sets the two give the same result.
#pragma once

#include <cstdint>
#include <type_traits>

extern "C" {

// Block-family filter record. The history is linear: taps - 1 past input
// samples followed by room for one block (block length + taps - 1 samples).
struct FIR_Q15_struct {
    uint16_t taps;  // number of coefficients, even
    uint16_t reserved;
    uint32_t block_len;           // longest block the history has room for (set by the init)
    int16_t* history;             // taps - 1 past samples, then one block
    const int16_t* coefficients;  // taps Q15 coefficients, owned by the caller
    int32_t* data;                // block of 32-bit sums, set by the record's user
};

// ---- block family -----------------------------------------------------------
// Input and output may be the same buffer. The history keeps the input shifted
// right by s; the outputs are sat16((acc + 16384) >> (15 - s)), where acc is the
// sum of the products with the shifted history.

// Stores taps, coefficients, history and block length and zeroes block_len +
// taps - 1 history samples. The data pointer is left as it is. Returns 0. The
// kernels then process at most as many samples as the history has room for.
int32_t FIR_Q15_INIT(FIR_Q15_struct* fir, uint16_t taps, const int16_t* coefficients,
                     int16_t* history, uint32_t block_len);

// Any even number of taps. The sums (acc + 16384) of the first 4 * (count / 4)
// samples go to the record's 960-word data block, ending at word 959.
void FIR_Q15(FIR_Q15_struct* fir, const int16_t* in, int16_t* out, int32_t count, int16_t shift);

// Exactly 90 taps; the sum of every sample goes to data[n].
void FIR_Q15_90tap(FIR_Q15_struct* fir, const int16_t* in, int16_t* out, int32_t count,
                   int16_t shift);

// Exactly 36 or 12 taps with a fixed input shift of 2; the data block is not used.
void FIR_Q15_36tap(FIR_Q15_struct* fir, const int16_t* in, int16_t* out, int32_t count);
void FIR_Q15_12tap(FIR_Q15_struct* fir, const int16_t* in, int16_t* out, int32_t count);

// ---- sample family (48 kHz frames) --------------------------------------------
constexpr int32_t FIR_48K_FRAME = 960;

// 32-bit FIR over one 960-sample frame, in place. history holds taps + 1 input
// samples, newest first. Outputs sat32((sum + 16384) >> 15). Returns buf.
int32_t* fir_48K_Q23(int32_t* buf, const int16_t* coef, int32_t* history, int32_t taps);

// 16-bit FIR over 960 samples with two outputs: out32 gets sat32(sum + 16384),
// out16 the low 16 bits of sat32((sum + 16384) >> 15) (it wraps). history holds
// taps + 1 samples, newest first. The argument `unused` is ignored. Returns in.
const int16_t* fir_48K_Q15(const int16_t* in, const int16_t* coef, int16_t* history, int32_t taps,
                           int16_t* out16, int32_t unused, int32_t* out32);

// In-place FIRs whose history keeps the input shifted right by 2, newest first.
// Outputs floor(sum / 8192) + 2, saturated to 16 bits.
void fir_48K_90tap(int16_t* buf, const int16_t* coef, int16_t* history);        // 90 taps, 960
void fir_48K_60pt_36tap(int16_t* buf, const int16_t* coef, int16_t* history);   // 36 taps, 60
void fir_48K_960pt_36tap(int16_t* buf, const int16_t* coef, int16_t* history);  // 36 taps, 960

}  // extern "C"

static_assert(std::is_standard_layout<FIR_Q15_struct>::value, "FIR_Q15_struct is a plain record");
static_assert(sizeof(FIR_Q15_struct) == 32, "the record keeps its size inside the context");
