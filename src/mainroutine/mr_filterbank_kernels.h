// Kernels of the sub-band filterbank: the transforms, the polyphase sums, the
// synthesis overlap-add and the gain multiply. The portable loops in
// mr_filterbank.cpp are the reference; the vector forms beside them
// (mr_filterbank_x86.cpp, mr_filterbank_neon.cpp) give the same outputs bit for
// bit. The filterbank calls them through the table of the chosen form.
#pragma once

#include <cstdint>

#include "dsp/fixed_point.h"
#include "dsp/kernel_forms.h"
#include "mainroutine/mr_struct.h"

namespace zmr {

struct FbKernels {
    const char* name;
    // N-point forward transform (N = 16 or 32) of the real parts of X[0..N-1]:
    // X[k] = round16(sum of 2 x[n] (16384 W_N^(kn))) for k < N/2, from the (re, im)
    // pairs of row k of the even-input (and, for N = 32, odd-input) table;
    // X[N/2] = the alternating sum with half_cos, not rounded; the upper half by
    // conjugate symmetry. X[N..31] are left as they are.
    void (*forward)(cplx16* X, int N, const int16_t* half_cos, const int32_t* cos_even,
                    const int32_t* cos_odd);
    // N-point synthesis transform: Y[n] = round16(sum of 2 X[m] (32767 W_N^(nm)))
    // from the cosine and sine tables, in place on X[0..N-1].
    void (*synthesis)(cplx16* X, int N, const int32_t* cos3, const int32_t* cos4);
    // Polyphase sums of the newest-first history h: X[m] = (round16(a_m), 0) for
    // m < M, a_m the sum over i = m, m + M, ... < L of 2 proto[i] h[i], saturated
    // to 32 bits at every step.
    void (*polyphase)(const int16_t* h, cplx16* X, int L, int M, const int16_t* proto);
    // Overlap-add of a synthesised block: y[n] = sat16(y[n] + mult_r(X[n mod M].re,
    // proto[n])) for n < L, then y[n] = 4 y[n] within +-32767 for n < R.
    void (*overlap_add)(int16_t* y, const cplx16* X, int L, int M, int R, const int16_t* proto);
    // X[b] := (mult_r(g[b], X[b].re), mult_r(g[b], X[b].im)) for b < bins.
    void (*gain)(cplx16* X, const int16_t* g, int bins);
    // Ageing of a newest-first history of L samples by R (0 < R < L): h[i] :=
    // f(h[i - R]) for i = L - 1 down to R, f the saturating shift shl_q15(., n)
    // (age_shift) or the rounded scaling by 2^-n, round_q31_q15(shl_q31(., 16 - n))
    // (age_round).
    void (*age_shift)(int16_t* h, int L, int R, int n);
    void (*age_round)(int16_t* h, int L, int R, int n);
};

// ---- steps every form shares -----------------------------------------------

// Rounds a 64-bit transform sum: + 0x8000, clamped to 32 bits, high half.
inline int16_t round_sum(int64_t a) {
    return static_cast<int16_t>(zfx::sat_q31(a + 0x8000) >> 16);
}
// The rest of a forward transform once bins 0..N/2-1 are in X: bin N/2 from the
// alternating sum of the doubled inputs x2 (not rounded, imaginary part 0) and
// bins N/2+1..N-1 as the conjugates of bins N/2-1..1.
void forward_fold(cplx16* X, int N, const int32_t* x2, const int16_t* half_cos);

extern const FbKernels kFbPortable;
#if defined(__x86_64__)
extern const FbKernels kFbSse41, kFbAvx2;
#endif
#if defined(__ARM_NEON) && defined(__aarch64__)
extern const FbKernels kFbNeon;
#endif

// Every form's table; fb_forms().active() is the one the filterbank uses.
const zk::Forms<FbKernels>& fb_forms();

}  // namespace zmr
