// NEON forms of the sub-band NLMS kernels, four taps (eight parts) per vector.
//
// The echo-estimate sums take the 32-bit products of the parts and add them in
// pairs into two 64-bit lanes (one per tap of a pair of taps), exact for any
// input. The update forms each tap's product parts from two products in 32-bit
// lanes and narrows them with the rounding saturating shift by 15, which is
// (v + 16384) >> 15 saturated; the re-expression is the rounding shift.
#include "aec/aec_nlms_kernels.h"

#if defined(__ARM_NEON) && defined(__aarch64__)

#include <arm_neon.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "aec/aec_bfp.h"
#include "aec/aec_nlms.h"
#include "aec/aec_struct.h"
#include "dsp/fixed_point.h"

namespace zaec {
namespace nlms_neon {
namespace {

constexpr int kT = 4;  // taps per vector

inline int16x8_t load(const aec_cplx16* p) {
    return vld1q_s16(&p[0][0]);
}
inline void store(aec_cplx16* p, int16x8_t v) {
    vst1q_s16(&p[0][0], v);
}

// Real sums: x_re w_re and x_im w_im added per tap. Imaginary sums: x times the
// swapped coefficients (w_im, w_re) gives (x_re w_im, x_im w_re), whose first
// product is negated in 32 bits (where -2^30 fits) before the pairwise add.
void estimate(const aec_cplx16* x, const aec_cplx16* w, int L, int64_t* re, int64_t* im) {
    const int32x4_t neg_first = {-1, 1, -1, 1};
    int64x2_t ar = vdupq_n_s64(0), ai = ar;
    int t = 0;
    for (; t + kT <= L; t += kT) {
        const int16x8_t xv = load(x + t), wv = load(w + t);
        const int16x8_t ws = vrev32q_s16(wv);
        ar = vpadalq_s32(ar, vmull_s16(vget_low_s16(xv), vget_low_s16(wv)));
        ar = vpadalq_s32(ar, vmull_high_s16(xv, wv));
        ai = vpadalq_s32(ai, vmulq_s32(vmull_s16(vget_low_s16(xv), vget_low_s16(ws)), neg_first));
        ai = vpadalq_s32(ai, vmulq_s32(vmull_high_s16(xv, ws), neg_first));
    }
    int64_t tail_re = 0, tail_im = 0;
    if (t < L) nlms_portable::estimate(x + t, w + t, L - t, &tail_re, &tail_im);
    *re = vaddvq_s64(ar) + tail_re;
    *im = vaddvq_s64(ai) + tail_im;
}

// v_re = x_re g_re + x_im (-g_im), v_im = x_re g_im + x_im g_re: two products
// per tap added pairwise in 32 bits (exact, as |g| < 32768).
void update(const aec_cplx16* x, aec_cplx16* w, int L, int16_t g_re, int16_t g_im) {
    const int16x4_t gr = {g_re, int16_t(-g_im), g_re, int16_t(-g_im)};
    const int16x4_t gi = {g_im, g_re, g_im, g_re};
    int t = 0;
    for (; t + kT <= L; t += kT) {
        const int16x8_t xv = load(x + t);
        const int16x4_t xl = vget_low_s16(xv), xh = vget_high_s16(xv);
        const int32x4_t vr = vpaddq_s32(vmull_s16(xl, gr), vmull_s16(xh, gr));
        const int32x4_t vi = vpaddq_s32(vmull_s16(xl, gi), vmull_s16(xh, gi));
        const int16x4_t ur = vqrshrn_n_s32(vr, 15), ui = vqrshrn_n_s32(vi, 15);
        const int16x8_t u = vcombine_s16(vzip1_s16(ur, ui), vzip2_s16(ur, ui));
        store(w + t, vqaddq_s16(load(w + t), u));
    }
    if (t < L) nlms_portable::update(x + t, w + t, L - t, g_re, g_im);
}

// ((w 65536) >> d + 0x8000) >> 16 is (w + 2^(d-1)) >> d, the rounding shift.
void rescale(aec_cplx16* w, int L, int d) {
    if (d < 1 || d > 15) return nlms_portable::rescale(w, L, d);
    const int16x8_t n = vdupq_n_s16(int16_t(-d));
    int t = 0;
    for (; t + kT <= L; t += kT) store(w + t, vrshlq_s16(load(w + t), n));
    if (t < L) nlms_portable::rescale(w + t, L - t, d);
}

// Squares of the shifted parts (2^24 at most) summed in 32-bit lanes: at most
// 72 of them per lane for 144 taps.
int64_t power(const aec_cplx16* h, int L) {
    int32x4_t acc = vdupq_n_s32(0);
    int t = 0;
    for (; t + kT <= L; t += kT) {
        const int16x8_t r = vshrq_n_s16(load(h + t), 3);
        acc = vmlal_s16(acc, vget_low_s16(r), vget_low_s16(r));
        acc = vmlal_high_s16(acc, r, r);
    }
    return vaddlvq_s32(acc) + (t < L ? nlms_portable::power(h + t, L - t) : 0);
}

void extremes(const aec_cplx16* w, int L, int32_t* hi, int32_t* lo) {
    int t = 0;
    if (L >= kT) {
        int16x8_t mx = load(w), mn = mx;
        for (t = kT; t + kT <= L; t += kT) {
            const int16x8_t v = load(w + t);
            mx = vmaxq_s16(mx, v);
            mn = vminq_s16(mn, v);
        }
        *hi = std::max<int32_t>(*hi, vmaxvq_s16(mx));
        *lo = std::min<int32_t>(*lo, vminvq_s16(mn));
    }
    if (t < L) nlms_portable::extremes(w + t, L - t, hi, lo);
}

// vshlq shifts left for a positive count (bits beyond 16 drop) and right,
// arithmetic, for a negative one.
void shift(aec_cplx16* w, int L, int s) {
    if (s < -15 || s > 15) return nlms_portable::shift(w, L, s);
    const int16x8_t n = vdupq_n_s16(int16_t(s));
    int t = 0;
    for (; t + kT <= L; t += kT) store(w + t, vshlq_s16(load(w + t), n));
    if (t < L) nlms_portable::shift(w + t, L - t, s);
}

#include "aec/aec_nlms_body.h"

}  // namespace
}  // namespace nlms_neon

const NlmsKernels kNlmsNeon = {"neon", nlms_neon::filter, nlms_neon::push, nlms_neon::normalise};

}  // namespace zaec

#endif  // __ARM_NEON && __aarch64__
