// NEON forms of the filterbank kernels.
//
// The transforms multiply the 32-bit table entries by the doubled inputs in
// two-lane 64-bit multiply-accumulates, (re, im) of a table pair against the
// input in both lanes, which are exact for any table. The polyphase sums use
// the saturating doubling multiply-accumulate, which saturates the doubled
// product and the sum at every step like the portable loop; the synthesis
// overlap-add and the gains use the rounding doubling high-half multiply,
// which is mult_r.
#include "mainroutine/mr_filterbank_kernels.h"

#if defined(__ARM_NEON) && defined(__aarch64__)

#include <arm_neon.h>

#include <algorithm>
#include <cstdint>

#include "dsp/fixed_point.h"
#include "mainroutine/mr_struct.h"

namespace zmr {
namespace fb_neon {
namespace {

constexpr int kRow = 32;  // 32-bit words of a forward table row: 16 (re, im) pairs

// Sum of the (re, im) pairs of n words of row t, pair j against x[j] in both lanes.
inline int64x2_t row_sum(int64x2_t acc, const int32_t* t, const int32_t* xd, int n) {
    for (int q = 0; q < n; q += 4) {
        const int32x4_t tv = vld1q_s32(t + q), xv = vld1q_s32(xd + q);
        acc = vmlal_s32(acc, vget_low_s32(tv), vget_low_s32(xv));
        acc = vmlal_high_s32(acc, tv, xv);
    }
    return acc;
}

void forward(cplx16* X, int N, const int16_t* half_cos, const int32_t* cos_even,
             const int32_t* cos_odd) {
    if (N != 16 && N != 32) return kFbPortable.forward(X, N, half_cos, cos_even, cos_odd);
    int32_t x2[32];
    for (int n = 0; n < N; ++n) x2[n] = 2 * int32_t(X[n].re);
    // Input of pair j in both words of the pair: 2j and 2j + 1 at 32 points,
    // j (even table only) at 16.
    alignas(16) int32_t xe[kRow], xo[kRow];
    for (int j = 0; j < 16; ++j) {
        xe[2 * j] = xe[2 * j + 1] = N == 32 ? x2[2 * j] : x2[j];
        xo[2 * j] = xo[2 * j + 1] = N == 32 ? x2[2 * j + 1] : 0;
    }
    for (int k = 0; k < N / 2; ++k) {
        int64x2_t acc = row_sum(vdupq_n_s64(0), cos_even + k * kRow, xe, kRow);
        if (N == 32) acc = row_sum(acc, cos_odd + k * kRow, xo, kRow);
        X[k] = {round_sum(vgetq_lane_s64(acc, 0)), round_sum(vgetq_lane_s64(acc, 1))};
    }
    forward_fold(X, N, x2, half_cos);
}

void synthesis(cplx16* X, int N, const int32_t* cos3, const int32_t* cos4) {
    if (N != 16 && N != 32) return kFbPortable.synthesis(X, N, cos3, cos4);
    // Pair m' = m step of a row: (c, c') meets (2 re, 2 im) and (s, s') meets
    // (2 im, 2 re): re = sum 2 re c + 2 im s, im = sum 2 im c' + 2 re s'.
    alignas(16) int32_t xc[2 * kRow], xs[2 * kRow];
    for (int m = 0; m < N; ++m) {
        xc[2 * m] = xs[2 * m + 1] = 2 * int32_t(X[m].re);
        xc[2 * m + 1] = xs[2 * m] = 2 * int32_t(X[m].im);
    }
    const int step = 32 / N;
    for (int n = 0; n < N; ++n) {
        const int32_t* c = cos3 + n * 2 * kRow;
        const int32_t* s = cos4 + n * 2 * kRow;
        int64x2_t acc = vdupq_n_s64(0);
        if (N == 32) {
            acc = row_sum(acc, c, xc, 2 * kRow);
            acc = row_sum(acc, s, xs, 2 * kRow);
        } else {
            for (int m = 0; m < N; ++m) {
                acc = vmlal_s32(acc, vld1_s32(c + 2 * step * m), vld1_s32(xc + 2 * m));
                acc = vmlal_s32(acc, vld1_s32(s + 2 * step * m), vld1_s32(xs + 2 * m));
            }
        }
        X[n] = {round_sum(vgetq_lane_s64(acc, 0)), round_sum(vgetq_lane_s64(acc, 1))};
    }
}

void polyphase(const int16_t* h, cplx16* X, int L, int M, const int16_t* proto) {
    if (M % 4 != 0 || M <= 0 || M > 32 || L < 0) return kFbPortable.polyphase(h, X, L, M, proto);
    alignas(16) int32_t acc[32];
    const int rows = L / M;
    for (int mb = 0; mb < M; mb += 4) {
        int32x4_t a = vdupq_n_s32(0);
        for (int j = 0; j < rows; ++j) {
            const int i = j * M + mb;
            a = vqdmlal_s16(a, vld1_s16(proto + i), vld1_s16(h + i));
        }
        vst1q_s32(acc + mb, a);
    }
    // A last, partial row for the first L mod M bands.
    for (int m = 0; rows * M + m < L; ++m) {
        const int i = rows * M + m;
        acc[m] = zfx::mac_q15_q31(acc[m], proto[i], h[i]);
    }
    for (int mb = 0; mb < M; mb += 4) {
        const int32x4_t r = vshrq_n_s32(vqaddq_s32(vld1q_s32(acc + mb), vdupq_n_s32(0x8000)), 16);
        // (round16(a), 0): the rounded value in the low half of each word.
        vst1q_s32(reinterpret_cast<int32_t*>(X + mb), vandq_s32(r, vdupq_n_s32(0xFFFF)));
    }
}

void overlap_add(int16_t* y, const cplx16* X, int L, int M, int R, const int16_t* proto) {
    if (M % 8 != 0 || M <= 0 || M > 32) return kFbPortable.overlap_add(y, X, L, M, R, proto);
    alignas(16) int16_t xr[32];
    for (int m = 0; m < M; ++m) xr[m] = X[m].re;
    int n = 0;
    for (; n + 8 <= L; n += 8) {
        const int16x8_t g = vqrdmulhq_s16(vld1q_s16(xr + n % M), vld1q_s16(proto + n));
        vst1q_s16(y + n, vqaddq_s16(vld1q_s16(y + n), g));
    }
    for (; n < L; ++n) y[n] = zfx::sat_q15(int32_t(y[n]) + zfx::mul_r_q15(xr[n % M], proto[n]));
    // Output gain of 4 within +-32767: a saturating shift, then the floor.
    n = 0;
    for (; n + 8 <= R; n += 8)
        vst1q_s16(y + n, vmaxq_s16(vqshlq_n_s16(vld1q_s16(y + n), 2), vdupq_n_s16(-32767)));
    for (; n < R; ++n) y[n] = static_cast<int16_t>(zfx::clamp(4 * y[n], -32767, 32767));
}

void gain(cplx16* X, const int16_t* g, int bins) {
    int b = 0;
    for (; b + 4 <= bins; b += 4) {
        const int16x4_t g4 = vld1_s16(g + b);
        const int16x8_t gg = vcombine_s16(vzip1_s16(g4, g4), vzip2_s16(g4, g4));  // (g, g) per bin
        int16_t* x = reinterpret_cast<int16_t*>(X + b);
        vst1q_s16(x, vqrdmulhq_s16(gg, vld1q_s16(x)));
    }
    for (; b < bins; ++b) X[b] = {zfx::mul_r_q15(g[b], X[b].re), zfx::mul_r_q15(g[b], X[b].im)};
}

// History ageing from the top down (see the x86 forms): the saturating shift
// by a signed count, and the rounding shift right.
void age_shift(int16_t* h, int L, int R, int n) {
    if (n >= 15 || R <= 0 || R >= L) return kFbPortable.age_shift(h, L, R, n);
    const int16x8_t c = vdupq_n_s16(int16_t(std::max(n, -15)));
    int i = L - 8;
    for (; i >= R; i -= 8) vst1q_s16(h + i, vqshlq_s16(vld1q_s16(h + i - R), c));
    if (i + 8 > R) kFbPortable.age_shift(h, i + 8, R, n);
}

void age_round(int16_t* h, int L, int R, int n) {
    if (n < 1 || n > 15 || R <= 0 || R >= L) return kFbPortable.age_round(h, L, R, n);
    const int16x8_t c = vdupq_n_s16(int16_t(-n));
    int i = L - 8;
    for (; i >= R; i -= 8) vst1q_s16(h + i, vrshlq_s16(vld1q_s16(h + i - R), c));
    if (i + 8 > R) kFbPortable.age_round(h, i + 8, R, n);
}

}  // namespace
}  // namespace fb_neon

const FbKernels kFbNeon = {
    "neon",        fb_neon::forward,   fb_neon::synthesis, fb_neon::polyphase, fb_neon::overlap_add,
    fb_neon::gain, fb_neon::age_shift, fb_neon::age_round};

}  // namespace zmr

#endif  // __ARM_NEON && __aarch64__
