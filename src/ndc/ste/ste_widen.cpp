// Stereo widening: the centre and side of a block through two 36-tap
// linear-phase filters, the centre scaled, and the unfiltered centre of 184
// samples earlier fed into the side.
#include <cstring>

#include "dsp/fir.h"
#include "dsp/fixed_point.h"
#include "ndc/ste/ste.h"

namespace {

// The four symmetric tables are listed by their first half.
#define STE_MIRROR(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r)                         \
    a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, r, q, p, o, n, m, l, k, j, i, h, g, f, \
        e, d, c, b, a

// Cross-feed gain of the side gain: 1032, 2064 or 3261 for levels 1 to 3.
int32_t cross_feed_gain(int16_t s_gain) {
    // 8192 x 8256 >> 16 = 1032, about an eighth of the side gain. The largest 16-bit gain still
    // keeps the product within 32 bits.
    return (int32_t(s_gain) * 129 * 64) >> 16;
}

}  // namespace

extern "C" {

const int16_t STE_Widen_Center_t[STE_WIDEN_TAPS] = {STE_MIRROR(77, 393, -100, -144, -134, 595, 281,
                                                               -166, 211, 220, 30, -2209, -2053,
                                                               -691, 3018, 1639, -3400, 12117)};
const int16_t STE_Widen_Side01_t[STE_WIDEN_TAPS] = {
    STE_MIRROR(-418, 655, -278, -1017, -784, 627, 666, 158, -131, -144, -806, -4369, -4765, -4388,
               2971, -1440, -7868, 24716)};
const int16_t STE_Widen_Side02_t[STE_WIDEN_TAPS] = {
    STE_MIRROR(-1836, -1214, -1280, -520, 17, 820, 747, 380, -438, 651, -419, -1435, -2400, 350,
               3376, 2385, -5008, 15767)};
const int16_t STE_Widen_Side03_t[STE_WIDEN_TAPS] = {STE_MIRROR(-30, 168, -260, -277, -110, 389, 238,
                                                               45, -63, 105, 464, -1335, -773, 353,
                                                               3683, 2257, -3160, 13455)};

// Works in place on ste_c and ste_s. The early return leaves the ring and both its positions
// untouched as well, so the delay between them survives a pause.
void StereoWiden(STE_struct* s) {
    const int32_t gx = cross_feed_gain(s->ste_s_gain);
    if (s->ste_widen == 0 || s->wid_c_fir.coefficients == nullptr ||
        s->wid_s_fir.coefficients == nullptr)
        return;
    // STE_RING itself is a valid stored position, since the loop wraps before it writes. The read
    // position is used directly and must stay below it.
    int wr = zfx::clamp<int16_t>(s->wid_ring_wr, 0, STE_RING);
    for (int j = 0; j < STE_BLOCK; ++j) {
        if (wr >= STE_RING) wr = 0;
        // The ring takes the centre before the filter result replaces it. The whole block is
        // written before any is read, so the ring needs room for the delay plus a block, 184 + 60
        // = 244 samples.
        s->wid_ring[wr++] = s->ste_c[j];
    }
    s->wid_ring_wr = static_cast<int16_t>(wr);
    FIR_Q15_36tap(&s->wid_c_fir, s->ste_c, s->wid_c_out, STE_BLOCK);
    FIR_Q15_36tap(&s->wid_s_fir, s->ste_s, s->wid_s_out, STE_BLOCK);
    std::memcpy(s->ste_c, s->wid_c_out, sizeof s->ste_c);
    std::memcpy(s->ste_s, s->wid_s_out, sizeof s->ste_s);
    const int rd = zfx::clamp<int16_t>(s->wid_ring_rd, 0, STE_RING - 1);
    for (int j = 0; j < STE_BLOCK; ++j) {
        const int16_t d = s->wid_ring[(rd + j) % STE_RING];
        // The Q15 gain is applied at double level: at level 2 a sample of 10000 becomes 7940 and
        // then 15880.
        s->ste_c[j] =
            zfx::sat_q15(2 * int32_t(zfx::sat_q15((int32_t(s->ste_c[j]) * s->ste_c_gain) >> 15)));
        // At level 2, gx is 2064, so a delayed sample of 10000 adds 4 x 629 = 2516 to the side.
        // The filtered side itself is not scaled here.
        const int16_t feed = zfx::sat_q15(4 * ((int32_t(d) * gx) >> 15));
        s->ste_s[j] = zfx::add_q15(s->ste_s[j], feed);
    }
    s->wid_ring_rd = static_cast<int16_t>((rd + STE_BLOCK) % STE_RING);
}

// Filters data in place. The ring must hold taps samples, and it and pos carry the history, so
// successive calls need the same pair and the same taps.
void STE_FIR(int16_t* data, int32_t n, int16_t* ring, int16_t* pos, const int16_t* coef,
             int32_t taps) {
    if (data == nullptr || ring == nullptr || pos == nullptr || coef == nullptr || taps < 1) return;
    int32_t p = zfx::clamp<int32_t>(*pos, 0, taps - 1);
    for (int32_t i = 0; i < n; ++i) {
        ring[p] = data[i];
        const int32_t newest = p;
        if (++p >= taps) p = 0;
        int64_t sum = 0;
        for (int32_t k = 0; k < taps; ++k) {
            // Adding taps keeps the index from going negative: with 36 taps, newest 0 and k 1 it
            // gives 35.
            const int32_t at = (newest - k + taps) % taps;
            sum += zfx::mul_q15_q31(coef[k], ring[at]);
        }
        // The 64-bit sum is reduced to 32 bits once, by wrapping; 32768 then rounds the upper
        // half.
        data[i] = static_cast<int16_t>(zfx::add_q31(zfx::wrap_q31(sum), 32768) >> 16);
    }
    *pos = static_cast<int16_t>(p);
}

uint64_t ModifyW32W16_mult_STE(int32_t a, int16_t b) {
    // A negative product is sign-extended before the cast, so a = -1 and b = 1 return all ones.
    return static_cast<uint64_t>((int64_t(a) * b) >> 31);
}

}  // extern "C"
