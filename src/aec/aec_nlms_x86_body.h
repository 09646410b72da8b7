// x86 vector forms of the sub-band NLMS kernels, written against one vector
// width `W`. No include guard: aec_nlms_x86.cpp compiles it once for SSE4.1
// and once for AVX2.
//
// A complex tap is one 32-bit lane (real part in the low half), so a vector
// holds kT taps; the taps beyond the last whole vector run the portable steps.

constexpr int kT = W::kLanes32;  // taps per vector

// Byte indices that swap the two halves of every 32-bit word of a 64-bit pair.
constexpr int64_t kSwapHalves = 0x0504070601000302;

// The exact sum of the 32-bit lanes of a, when the sums of its even and of its
// odd lanes both fit 32 bits.
ZSIMD_INLINE int64_t lane_sum(V a) {
    const uint64_t eo = uint64_t(W::sum_pairs32(a));
    return int64_t(int32_t(uint32_t(eo))) + int32_t(uint32_t(eo >> 32));
}

// The same for lanes that hold no negative sums, when the sums of the even and
// of the odd lanes fit 32 bits unsigned.
ZSIMD_INLINE int64_t lane_sum_unsigned(V a) {
    const uint64_t eo = uint64_t(W::sum_pairs32(a));
    return int64_t(uint32_t(eo)) + int64_t(eo >> 32);
}

// The 32-bit word of 16-bit halves (lo, hi).
ZSIMD_INLINE int32_t pair16(int16_t lo, int16_t hi) {
    return int32_t(uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16);
}

// The echo-estimate sums. The history is split into its high bytes (x >> 8,
// signed) and low bytes (x & 255): x = 256 h + l. Against a coefficient pair
// each byte pair gives one multiply-add per lane, and a lane meets at most
// 144 / kT taps, so every lane sum stays exact in 32 bits. The imaginary sums
// take the swapped and negated bytes (x_im, -x_re) against (w_re, w_im); a
// negated byte cannot overflow, as a negated -32768 would. The even (and the
// odd) lanes of a vector together meet at most 72 taps: their sum fits too.
void estimate(const aec_cplx16* x, const aec_cplx16* w, int L, int64_t* re, int64_t* im) {
    const V low_byte = W::set1_16(0x00FF);
    const V neg_high = W::set1_32(pair16(1, -1));
    V ar = W::zero(), br = W::zero(), ai = W::zero(), bi = W::zero();
    int t = 0;
    for (; t + kT <= L; t += kT) {
        const V xv = W::load(x + t), wv = W::load(w + t);
        const V h = W::sra16<8>(xv), l = W::and_(xv, low_byte);
        ar = W::add32(ar, W::madd16(h, wv));
        br = W::add32(br, W::madd16(l, wv));
        const V hs = W::sign16(W::shuffle8(h, kSwapHalves), neg_high);
        const V ls = W::sign16(W::shuffle8(l, kSwapHalves), neg_high);
        ai = W::add32(ai, W::madd16(hs, wv));
        bi = W::add32(bi, W::madd16(ls, wv));
    }
    int64_t tail_re = 0, tail_im = 0;
    if (t < L) nlms_portable::estimate(x + t, w + t, L - t, &tail_re, &tail_im);
    *re = 256 * lane_sum(ar) + lane_sum(br) + tail_re;
    *im = 256 * lane_sum(ai) + lane_sum(bi) + tail_im;
}

// The update in 32-bit lanes per tap: v_re = (x_re, x_im) . (g_re, -g_im) and
// v_im = (x_re, x_im) . (g_im, g_re), one multiply-add each and exact (-g_im
// fits, as |g| < 32768); + 16384, >> 15, packed to 16 bits with saturation and
// interleaved back into (re, im) pairs, then added with saturation.
void update(const aec_cplx16* x, aec_cplx16* w, int L, int16_t g_re, int16_t g_im) {
    const V gr = W::set1_32(pair16(g_re, int16_t(-g_im)));
    const V gi = W::set1_32(pair16(g_im, g_re));
    const V half = W::set1_32(16384);
    int t = 0;
    for (; t + kT <= L; t += kT) {
        const V xv = W::load(x + t);
        const V vr = W::sra32<15>(W::add32(W::madd16(xv, gr), half));
        const V vi = W::sra32<15>(W::add32(W::madd16(xv, gi), half));
        const V u = W::unpacklo16(W::packs32(vr, vr), W::packs32(vi, vi));
        W::store(w + t, W::adds16(W::load(w + t), u));
    }
    if (t < L) nlms_portable::update(x + t, w + t, L - t, g_re, g_im);
}

// ((w 65536) >> d + 0x8000) >> 16 is w 2^-d rounded half up: the rounding
// high-half multiply by 2^(15 - d).
void rescale(aec_cplx16* w, int L, int d) {
    if (d < 1 || d > 15) return nlms_portable::rescale(w, L, d);
    const V m = W::set1_16(int16_t(1 << (15 - d)));
    int t = 0;
    for (; t + kT <= L; t += kT) W::store(w + t, W::mulhrs16(W::load(w + t), m));
    if (t < L) nlms_portable::rescale(w + t, L - t, d);
}

// One multiply-add of the shifted parts with themselves per tap, 2^25 at most:
// a lane meets at most 36 taps (2^30.2), the even (and the odd) lanes together
// at most 72 (2^31.2, not negative).
int64_t power(const aec_cplx16* h, int L) {
    V acc = W::zero();
    int t = 0;
    for (; t + kT <= L; t += kT) {
        const V r = W::sra16<3>(W::load(h + t));
        acc = W::add32(acc, W::madd16(r, r));
    }
    return lane_sum_unsigned(acc) + (t < L ? nlms_portable::power(h + t, L - t) : 0);
}

void extremes(const aec_cplx16* w, int L, int32_t* hi, int32_t* lo) {
    int t = 0;
    if (L >= kT) {
        V mx = W::load(w), mn = mx;
        for (t = kT; t + kT <= L; t += kT) {
            const V v = W::load(w + t);
            mx = W::max16(mx, v);
            mn = W::min16(mn, v);
        }
        *hi = std::max<int32_t>(*hi, W::hmax16(mx));
        *lo = std::min<int32_t>(*lo, W::hmin16(mn));
    }
    if (t < L) nlms_portable::extremes(w + t, L - t, hi, lo);
}

void shift(aec_cplx16* w, int L, int s) {
    if (s < -15 || s > 15) return nlms_portable::shift(w, L, s);
    int t = 0;
    if (s > 0) {
        for (; t + kT <= L; t += kT) W::store(w + t, W::sll16_by(W::load(w + t), s));
    } else if (s < 0) {
        for (; t + kT <= L; t += kT) W::store(w + t, W::sra16_by(W::load(w + t), -s));
    }
    if (t < L) nlms_portable::shift(w + t, L - t, s);
}

#include "aec/aec_nlms_body.h"
