// Kernels of the FIR family: the exact sums of the block family and the 48 kHz
// Q23 frame filter. The portable loops in fir.cpp are the reference; the vector
// forms beside them (fir_x86.cpp, fir_neon.cpp) give the same outputs and leave
// the same history, bit for bit.
#pragma once

#include <cstdint>

#include "dsp/kernel_forms.h"

namespace zdsp {

struct FirKernels {
    const char* name;
    // The block family's outputs: sums[i] = sat32(sum over k < taps of c[k] h[i + k],
    // exact, + 16384) and out[i] = sat16(sums[i] >> (15 - shift)) for i < count;
    // h holds count + taps - 1 samples, shift is 0..15.
    void (*block)(const int16_t* c, int32_t taps, const int16_t* h, int32_t count, int32_t shift,
                  int32_t* sums, int16_t* out);
    // fir_48K_Q23: one 960-sample frame in place, history of taps + 1 samples
    // newest first (taps >= 0).
    void (*q23)(int32_t* buf, const int16_t* coef, int32_t* history, int32_t taps);
};

extern const FirKernels kFirPortable;
#if defined(__x86_64__)
extern const FirKernels kFirSse41, kFirAvx2;
#endif
#if defined(__ARM_NEON) && defined(__aarch64__)
extern const FirKernels kFirNeon;
#endif

const zk::Forms<FirKernels>& fir_forms();

}  // namespace zdsp
