// Kernels of the Q31 real FFT family: the radix-2 complex FFT (both kernel
// signs), the two split steps and the exported butterflies. The portable
// loops in rfft_q31.cpp are the reference; the vector forms beside them
// (rfft_q31_x86.cpp, rfft_q31_neon.cpp) give the same outputs bit for bit.
// The bit reversal moves points and has no vector form.
#pragma once

#include <cstdint>

#include "dsp/kernel_forms.h"

namespace zdsp {

using Twiddles = const int32_t (*)[2];

struct RfftKernels {
    const char* name;
    // In-place N-point complex FFT, output bit-reversed, scaled by 1/(2N); N a
    // power of two of at least 8, twiddle entries at multiples of step.
    int32_t* (*radix2)(int32_t* buf, int32_t n, Twiddles twiddle, int32_t step);
    int32_t* (*radix2_inverse)(int32_t* buf, int32_t n, Twiddles twiddle, int32_t step);
    // The split steps of the real transforms (coefficients at multiples of step).
    void (*split_forward)(const int32_t* z, int32_t n, Twiddles coef_a, Twiddles coef_b, int32_t* y,
                          int32_t step);
    void (*split_inverse)(const int32_t* x, int32_t n, Twiddles coef_a, Twiddles coef_b, int32_t* g,
                          int32_t step);
    // One and two middle-stage butterflies with any twiddle pairs.
    void (*butterfly)(int32_t* a, int32_t* b, const int32_t* w1, const int32_t* w2);
    void (*butterfly_2x2)(int32_t* a0, int32_t* b0, int32_t* a1, int32_t* b1, const int32_t* w1,
                          const int32_t* w2);
};

// ---- steps every form shares -----------------------------------------------

// Bin k of the forward split (Y[k] and its conjugate Y[2N - k]), 1 <= k < N.
void split_forward_bin(const int32_t* z, int32_t n, Twiddles coef_a, Twiddles coef_b, int32_t* y,
                       int32_t step, int32_t k);
// Bins 0 and N of the forward split.
void split_forward_ends(const int32_t* z, int32_t n, int32_t* y);
// Point k of the inverse split, 0 <= k < N.
void split_inverse_bin(const int32_t* x, int32_t n, Twiddles coef_a, Twiddles coef_b, int32_t* g,
                       int32_t step, int32_t k);

extern const RfftKernels kRfftPortable;
#if defined(__x86_64__)
extern const RfftKernels kRfftSse41, kRfftAvx2;
#endif
#if defined(__ARM_NEON) && defined(__aarch64__)
extern const RfftKernels kRfftNeon;
#endif

const zk::Forms<RfftKernels>& rfft_forms();

}  // namespace zdsp
