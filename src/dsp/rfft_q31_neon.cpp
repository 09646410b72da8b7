// NEON forms of the Q31 real FFT kernels.
//
// A vector holds two complex points. The butterfly (cfft_radix2_bfly_neon_2x2)
// halves the sum with the halving add and rotates the difference with two-lane
// 64-bit products: floor(x w / 2^31) by an arithmetic shift, the two of a
// component added in 64 bits and narrowed with saturation, which is exact for
// any twiddle. The complex FFT runs two butterflies per pass in the first and
// middle stages and four in the last; the split steps two bins per pass, with
// floor(t / 2^32) the high word of each 64-bit product.
#include "dsp/rfft_q31_kernels.h"

#if defined(__ARM_NEON) && defined(__aarch64__)

#include <arm_neon.h>

#include <cstdint>

namespace zdsp {
namespace rfft_neon {
namespace {

// Real parts and imaginary parts of the two points of v.
inline int32x2_t re_of(int32x4_t v) {
    return vget_low_s32(vuzp1q_s32(v, v));
}
inline int32x2_t im_of(int32x4_t v) {
    return vget_low_s32(vuzp2q_s32(v, v));
}
inline int32x4_t points(int32x2_t re, int32x2_t im) {
    return vcombine_s32(vzip1_s32(re, im), vzip2_s32(re, im));
}

// sat32(floor(x w / 2^31) + floor(y u / 2^31)) per lane.
inline int32x2_t rotate_sum(int32x2_t x, int32x2_t w, int32x2_t y, int32x2_t u) {
    const int64x2_t p = vshrq_n_s64(vmull_s32(x, w), 31), q = vshrq_n_s64(vmull_s32(y, u), 31);
    return vqmovn_s64(vaddq_s64(p, q));
}

// Two butterflies: a' = floor((a + b) / 2), b' = (a - b) rotated by w1, w2
// (pairs per point: w1 feeds the real output, w2 the imaginary one).
inline void butterflies(int32x4_t* a, int32x4_t* b, int32x4_t w1, int32x4_t w2) {
    const int32x4_t d = vsubq_s32(*a, *b);
    *a = vhaddq_s32(*a, *b);
    const int32x2_t dr = re_of(d), di = im_of(d);
    const int32x2_t re = rotate_sum(dr, re_of(w1), di, im_of(w1));
    const int32x2_t im = rotate_sum(di, re_of(w2), dr, im_of(w2));
    *b = points(re, im);
}

// The halved twiddle pairs of points t[0] and t[stride]: forward (Wr', Wi')
// and (Wr', Wn'), inverse the other way round, Wn' = floor(-Wi / 2).
template <bool kInverse>
inline void half_twiddles(const int32_t (*t)[2], int32_t stride, int32x4_t* w1, int32x4_t* w2) {
    const int32x4_t w = vcombine_s32(vld1_s32(t[0]), vld1_s32(t[stride]));
    const int32x4_t h = vshrq_n_s32(w, 1);
    const int32x4_t n = vnegq_s32(vaddq_s32(h, vandq_s32(w, vdupq_n_s32(1))));
    const int32x4_t wi = h, wn = points(re_of(h), im_of(n));
    *w1 = kInverse ? wn : wi;
    *w2 = kInverse ? wi : wn;
}

template <bool kInverse>
int32_t* radix2(int32_t* buf, int32_t n, const int32_t (*twiddle)[2], int32_t step) {
    if (n < 8 || (n & (n - 1)) != 0) {
        return kInverse ? kRfftPortable.radix2_inverse(buf, n, twiddle, step)
                        : kRfftPortable.radix2(buf, n, twiddle, step);
    }
    int32x4_t w1, w2;
    const int32_t half_n = n / 2;
    for (int32_t i = 0; i < half_n; i += 2) {
        int32_t* pa = buf + 2 * i;
        int32_t* pb = buf + 2 * (i + half_n);
        int32x4_t a = vshrq_n_s32(vld1q_s32(pa), 2), b = vshrq_n_s32(vld1q_s32(pb), 2);
        half_twiddles<kInverse>(twiddle + i * step, step, &w1, &w2);
        butterflies(&a, &b, w1, w2);
        vst1q_s32(pa, a);
        vst1q_s32(pb, b);
    }
    int32_t stage_step = 2 * step;
    for (int32_t half = n / 4; half >= 2; half /= 2, stage_step *= 2) {
        for (int32_t j = 0; j < half; j += 2) {
            half_twiddles<kInverse>(twiddle + j * stage_step, stage_step, &w1, &w2);
            for (int32_t g = 0; g < n; g += 2 * half) {
                int32_t* pa = buf + 2 * (g + j);
                int32_t* pb = pa + 2 * half;
                int32x4_t a = vld1q_s32(pa), b = vld1q_s32(pb);
                butterflies(&a, &b, w1, w2);
                vst1q_s32(pa, a);
                vst1q_s32(pb, b);
            }
        }
    }
    // Last stage, four butterflies per pass: sum saturated, difference wrapping.
    for (int32_t g = 0; g < n; g += 4) {
        const int32x4_t y0 = vld1q_s32(buf + 2 * g), y1 = vld1q_s32(buf + 2 * g + 4);
        const int32x4_t a = vcombine_s32(vget_low_s32(y0), vget_low_s32(y1));
        const int32x4_t b = vcombine_s32(vget_high_s32(y0), vget_high_s32(y1));
        const int32x4_t s = vqaddq_s32(a, b), d = vsubq_s32(a, b);
        vst1q_s32(buf + 2 * g, vcombine_s32(vget_low_s32(s), vget_low_s32(d)));
        vst1q_s32(buf + 2 * g + 4, vcombine_s32(vget_high_s32(s), vget_high_s32(d)));
    }
    return buf;
}

int32_t* radix2_forward(int32_t* buf, int32_t n, const int32_t (*twiddle)[2], int32_t step) {
    return radix2<false>(buf, n, twiddle, step);
}
int32_t* radix2_inverse(int32_t* buf, int32_t n, const int32_t (*twiddle)[2], int32_t step) {
    return radix2<true>(buf, n, twiddle, step);
}

// floor(x w / 2^32) and floor(-(x w) / 2^32) per lane.
inline int32x2_t fl(int32x2_t x, int32x2_t w) {
    return vshrn_n_s64(vmull_s32(x, w), 32);
}
inline int32x2_t fl_neg(int32x2_t x, int32x2_t w) {
    return vshrn_n_s64(vnegq_s64(vmull_s32(x, w)), 32);
}

// Coefficients Ar, Ai and Br of entries at and at + step.
struct Coef {
    int32x2_t ar, ai, br;
};
inline Coef coef(const int32_t (*a)[2], const int32_t (*b)[2], int32_t at, int32_t step) {
    const int32x4_t av = vcombine_s32(vld1_s32(a[at]), vld1_s32(a[at + step]));
    const int32x4_t bv = vcombine_s32(vld1_s32(b[at]), vld1_s32(b[at + step]));
    return {re_of(av), im_of(av), re_of(bv)};
}

// Points n - k and n - k - 1.
inline int32x4_t mirrored(const int32_t* z, int32_t n, int32_t k) {
    const int32x4_t v = vld1q_s32(z + 2 * (n - k - 1));
    return vextq_s32(v, v, 2);
}

void split_forward(const int32_t* z, int32_t n, const int32_t (*coef_a)[2],
                   const int32_t (*coef_b)[2], int32_t* y, int32_t step) {
    int32_t k = 1;
    for (; k + 2 <= n; k += 2) {
        const int32x4_t zk = vld1q_s32(z + 2 * k), zm = mirrored(z, n, k);
        const int32x2_t zr = re_of(zk), zi = im_of(zk), mr = re_of(zm), mi = im_of(zm);
        const Coef c = coef(coef_a, coef_b, k * step, step);
        const int32x2_t re = vadd_s32(vadd_s32(fl(c.ar, zr), fl_neg(c.ai, zi)),
                                      vadd_s32(fl_neg(c.ai, mi), fl(c.br, mr)));
        const int32x2_t im = vadd_s32(vadd_s32(fl(c.ai, zr), fl(c.ar, zi)),
                                      vadd_s32(fl_neg(c.br, mi), fl_neg(c.ai, mr)));
        const int32x2_t yr = vadd_s32(re, re), yi = vadd_s32(im, im);
        vst1q_s32(y + 2 * k, points(yr, yi));
        // Y[2N - k] = conj(Y[k]), the negation wrapping; bins 2N - k - 1, 2N - k.
        const int32x4_t conj = points(yr, vneg_s32(yi));
        vst1q_s32(y + 2 * (2 * n - k - 1), vextq_s32(conj, conj, 2));
    }
    for (; k < n; ++k) split_forward_bin(z, n, coef_a, coef_b, y, step, k);
    split_forward_ends(z, n, y);
}

void split_inverse(const int32_t* x, int32_t n, const int32_t (*coef_a)[2],
                   const int32_t (*coef_b)[2], int32_t* g, int32_t step) {
    int32_t k = 0;
    for (; k + 2 <= n; k += 2) {
        const int32x4_t xk = vld1q_s32(x + 2 * k), xm = mirrored(x, n, k);
        const int32x2_t xr = re_of(xk), xi = im_of(xk), mr = re_of(xm), mi = im_of(xm);
        const Coef c = coef(coef_a, coef_b, k * step, step);
        const int32x2_t re =
            vadd_s32(vadd_s32(fl(c.ar, xr), fl(c.ai, xi)), vadd_s32(fl(c.ai, mi), fl(c.br, mr)));
        const int32x2_t im = vadd_s32(vsub_s32(fl(c.ar, xi), fl(c.ai, xr)),
                                      vadd_s32(fl_neg(c.br, mi), fl(c.ai, mr)));
        vst1q_s32(g + 2 * k, points(vadd_s32(re, re), vadd_s32(im, im)));
    }
    for (; k < n; ++k) split_inverse_bin(x, n, coef_a, coef_b, g, step, k);
}

void one_butterfly(int32_t* a, int32_t* b, const int32_t* w1, const int32_t* w2) {
    const int32x2_t zero = vdup_n_s32(0);
    int32x4_t va = vcombine_s32(vld1_s32(a), zero), vb = vcombine_s32(vld1_s32(b), zero);
    butterflies(&va, &vb, vcombine_s32(vld1_s32(w1), zero), vcombine_s32(vld1_s32(w2), zero));
    vst1_s32(a, vget_low_s32(va));
    vst1_s32(b, vget_low_s32(vb));
}

void two_butterflies(int32_t* a0, int32_t* b0, int32_t* a1, int32_t* b1, const int32_t* w1,
                     const int32_t* w2) {
    int32x4_t va = vcombine_s32(vld1_s32(a0), vld1_s32(a1));
    int32x4_t vb = vcombine_s32(vld1_s32(b0), vld1_s32(b1));
    butterflies(&va, &vb, vld1q_s32(w1), vld1q_s32(w2));
    vst1_s32(a0, vget_low_s32(va));
    vst1_s32(a1, vget_high_s32(va));
    vst1_s32(b0, vget_low_s32(vb));
    vst1_s32(b1, vget_high_s32(vb));
}

}  // namespace
}  // namespace rfft_neon

const RfftKernels kRfftNeon = {"neon",
                               rfft_neon::radix2_forward,
                               rfft_neon::radix2_inverse,
                               rfft_neon::split_forward,
                               rfft_neon::split_inverse,
                               rfft_neon::one_butterfly,
                               rfft_neon::two_butterflies};

}  // namespace zdsp

#endif  // __ARM_NEON && __aarch64__
