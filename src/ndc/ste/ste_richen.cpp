// Stereo richening and bass: centre and side split into a high and a low band
// by first-order sections; the centre's high band attenuated and delayed by two
// samples, the side's passed through an all-pass section; both recombined at
// double level; a band-pass bass band of the centre added.
#include <cstring>

#include "dsp/fixed_point.h"
#include "ndc/ste/ste.h"

namespace {

// Interleaved split tables: b0 high, b0 low, b1 high, b1 low, a1 high, a1 low.
enum { kB0Hi, kB0Lo, kB1Hi, kB1Lo, kA1Hi, kA1Lo };

// Feed-forward part of a first-order section: sat(sat(2 b0 x) + sat(2 b1 x1)).
int32_t feed_forward(int16_t b0, int16_t b1, int16_t x, int16_t x1) {
    return zfx::add_q31(zfx::mul_q15_q31(b0, x), zfx::mul_q15_q31(b1, x1));
}

int16_t round_out(int32_t y) {
    return static_cast<int16_t>(zfx::add_q31(y, 32768) >> 16);
}

void push(ste_section& st, int16_t x, int32_t y) {
    st.x[1] = st.x[0];
    st.x[0] = x;
    st.y = y;
}

// One first-order section step; the feedback subtraction wraps (the split's
// own arithmetic) or saturates (the exported single-section kernel).
template <bool kSaturate>
int16_t section_step(ste_section& st, int16_t b0, int16_t b1, int16_t a1, int16_t x) {
    const int32_t acc = feed_forward(b0, b1, x, st.x[0]);
    const int64_t y64 = int64_t(acc) - ((int64_t(st.y) * a1) >> 15);
    const int32_t y = kSaturate ? zfx::sat_q31(y64) : zfx::wrap_q31(y64);
    push(st, x, y);
    return round_out(y);
}

// High and low band of a block through the split's working sections.
void split(ste_split_state& st, const int16_t* coef, const int16_t* in, int16_t* hi, int16_t* lo) {
    st.hi_work = st.hi;
    st.lo_work = st.lo;
    for (int i = 0; i < STE_BLOCK; ++i) {
        hi[i] = section_step<false>(st.hi_work, coef[kB0Hi], coef[kB1Hi], coef[kA1Hi], in[i]);
        lo[i] = section_step<false>(st.lo_work, coef[kB0Lo], coef[kB1Lo], coef[kA1Lo], in[i]);
    }
    st.hi = st.hi_work;
    st.lo = st.lo_work;
}

// Biquad with b0, b1, b2, a1, a2; the bass form doubles the recursion's output
// (Q14 coefficients).
template <bool kBass>
void biquad(const int16_t* in, int16_t* out, int32_t n, int16_t* xh, int32_t* yh,
            const int16_t* c) {
    n -= n % 6;
    for (int32_t i = 0; i < n; ++i) {
        const int16_t x = in[i];
        int32_t acc = feed_forward(c[0], c[1], x, xh[0]);
        acc = zfx::add_q31(acc, zfx::mul_q15_q31(c[2], xh[1]));
        acc = zfx::sat_q31(int64_t(acc) - ((int64_t(c[3]) * yh[0]) >> 15));
        int32_t y = zfx::sat_q31(int64_t(acc) - ((int64_t(c[4]) * yh[1]) >> 15));
        if (kBass) y = zfx::add_q31(y, y);
        out[i] = round_out(y);
        xh[1] = xh[0];
        xh[0] = x;
        yh[1] = yh[0];
        yh[0] = y;
    }
}

int16_t twice_sum(int16_t a, int16_t b) {
    const int16_t s = zfx::add_q15(a, b);
    return zfx::add_q15(s, s);
}

void richen_centre(STE_struct* s, int16_t* h, int16_t* l) {
    split(s->rich_c_state, STE_Richen_Center_HL_t, s->ste_c, h, l);
    for (int i = 0; i < STE_BLOCK; ++i) h[i] = zfx::mul_q15(h[i], s->ste_rich_gain);
    for (int i = 0; i < STE_BLOCK; ++i) {
        const int16_t delayed = i >= 2 ? h[i - 2] : s->rich_c_hi_dly[i];
        s->ste_c[i] = twice_sum(l[i], delayed);
    }
    s->rich_c_hi_dly[0] = h[STE_BLOCK - 2];
    s->rich_c_hi_dly[1] = h[STE_BLOCK - 1];
}

void add_bass(STE_struct* s, int16_t* b) {
    biquad<true>(s->ste_c, b, STE_BLOCK, s->bass_x, s->bass_y, STE_Richen_Center_B_t);
    for (int i = 0; i < STE_BLOCK; ++i) {
        const int16_t band = zfx::sat_q15(4 * ((int32_t(b[i]) * s->ste_bass_gain) >> 15));
        s->ste_c[i] = zfx::add_q15(s->ste_c[i], band);
    }
}

void richen_side(STE_struct* s, int16_t* h, int16_t* l) {
    split(s->rich_s_state, STE_Richen_Side_HL_t, s->ste_s, h, l);
    biquad<false>(h, s->ste_s, STE_BLOCK, s->rich_s_ap_x, s->rich_s_ap_y, STE_Richen_Side_A_t);
    for (int i = 0; i < STE_BLOCK; ++i) s->ste_s[i] = twice_sum(s->ste_s[i], l[i]);
}

}  // namespace

extern "C" {

const int16_t STE_Richen_Center_HL_t[6] = {20269, 612, -20269, 612, -25144, -31527};
const int16_t STE_Richen_Side_HL_t[6] = {23847, 821, -23847, 821, -5442, -30691};
const int16_t STE_Richen_Center_B_t[5] = {91, 0, -91, -32579, 16197};
const int16_t STE_Richen_Side_A_t[5] = {1400, -12374, 32767, -12374, 1400};

void StereoRichen(STE_struct* s, int16_t* scratch_a, int16_t* scratch_b) {
    if (s == nullptr || scratch_a == nullptr || scratch_b == nullptr) return;
    if (s->ste_richen != 0) richen_centre(s, scratch_a, scratch_b);
    if (s->ste_bass != 0) add_bass(s, scratch_a);
    if (s->ste_richen != 0) richen_side(s, scratch_a, scratch_b);
}

void STE_2nd_IIR(const int16_t* in, int16_t* out, int32_t n, int16_t* x_hist, int32_t* y_hist,
                 const int16_t* coef) {
    biquad<false>(in, out, n, x_hist, y_hist, coef);
}

void STE_2nd_IIR_Bass(const int16_t* in, int16_t* out, int32_t n, int16_t* x_hist, int32_t* y_hist,
                      const int16_t* coef) {
    biquad<true>(in, out, n, x_hist, y_hist, coef);
}

void STE_1st_IIR(const int16_t* in, int16_t* out, int32_t n, int16_t* x_hist, int32_t* y_hist,
                 const int16_t* coef) {
    ste_section st{{x_hist[0], x_hist[1]}, y_hist[0]};
    for (int32_t i = 0; i < n; ++i)
        out[i] = section_step<true>(st, coef[0], coef[1], coef[2], in[i]);
    x_hist[0] = st.x[0];
    x_hist[1] = st.x[1];
    y_hist[0] = st.y;
}

void STE_1st_IIR_Stereo(const int16_t* in, int32_t* out, int32_t n, int16_t* x_hist,
                        int32_t* y_hist, const int16_t* coef) {
    ste_section hi{{x_hist[0], x_hist[2]}, y_hist[0]};
    ste_section lo{{x_hist[1], x_hist[3]}, y_hist[1]};
    n -= n % 4;
    for (int32_t i = 0; i < n; ++i) {
        out[2 * i] = section_step<false>(hi, coef[kB0Hi], coef[kB1Hi], coef[kA1Hi], in[i]);
        out[2 * i + 1] = section_step<false>(lo, coef[kB0Lo], coef[kB1Lo], coef[kA1Lo], in[i]);
    }
    x_hist[0] = hi.x[0];
    x_hist[1] = lo.x[0];
    x_hist[2] = hi.x[1];
    x_hist[3] = lo.x[1];
    y_hist[0] = hi.y;
    y_hist[1] = lo.y;
}

}  // extern "C"
