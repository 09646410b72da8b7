// Arithmetic shared by the handset block stages: the first-order smoothers,
// the two-weight Q15 mix, the magnitude and power measures of a packed band
// value and the calibrated beams.
#pragma once

#include <algorithm>
#include <cstdint>

#include "dmnr/dmnr_kernels.h"
#include "dmnr/handset/abf_stages.h"
#include "dsp/fixed_point.h"

namespace zdmnr {

// Smoothing factors in Q31 (a Q32 factor of the design is twice the Q31 one).
constexpr int32_t kC08 = 0x66660000;   // 0.8 (0xCCCC0000 as Q32)
constexpr int32_t kC09 = 0x73320000;   // 0.9 (0xE6640000 as Q32)
constexpr int32_t kC099 = 0x7EB70000;  // 0.99
constexpr int32_t kC125 = 0x7D000000;  // 125/128 (0xFA000000 as Q32)

// x <- c x + (1 - c) p: the products are the upper halves of the doubled 32 x 32
// products, the (1 - c) part formed as p - c p, the sum saturated.
inline int32_t smooth(int32_t x, int32_t p, int32_t c) {
    return zfx::add_q31(zfx::mul_q31(x, c), zfx::sub_q31(p, zfx::mul_q31(p, c)));
}

// hi(2 x cx + 2 y cy), the doubled products and their sum saturated.
inline int16_t mix(int16_t x, int16_t cx, int16_t y, int16_t cy) {
    return zfx::extract_h(zfx::add_q31(zfx::mul_q15_q31(x, cx), zfx::mul_q15_q31(y, cy)));
}

// Tracker towards y with weight c on the old value: hi(2 (x c + y (32767 - c))).
inline int16_t track(int16_t x, int16_t y, int16_t c) {
    return mix(x, c, y, static_cast<int16_t>(32767 - c));
}

// min(|re| + |im|, 32767) of a packed value (|-32768| counts as 32767).
inline int16_t mag1(uint32_t w) {
    const int32_t m = int32_t(zfx::abs_q15(re(w))) + zfx::abs_q15(im(w));
    return static_cast<int16_t>(std::min<int32_t>(m, 32767));
}

// Both halves of a packed value shifted by n (left with saturation, right when
// negative).
inline uint32_t shift_halves(uint32_t w, int n) {
    return pack(zfx::shl_q15(re(w), n), zfx::shl_q15(im(w), n));
}

// Fixed and difference beam of a band with the complex weight W and the shift s
// of the weighted microphone-2 value: fbf from the pair (m1_fbf, m2_fbf), bm from
// (m1_bm, m2_bm); without calibration (bypass) the halves of m1_fbf and m2_fbf.
inline void beams(uint32_t* fbf, uint32_t* bm, uint32_t m1_fbf, uint32_t m2_fbf, uint32_t m1_bm,
                  uint32_t m2_bm, uint32_t W, bool bypass, int16_t s) {
    ABF_Complex_FBF_and_BM(fbf, bm, m1_fbf, m2_fbf, m1_bm, m2_bm, W, bypass ? 1 : 0, s);
}

// a x 32768 / b for 0 < a < b (a truncated Q15 quotient).
inline int16_t frac_q15(int32_t a, int32_t b) {
    return static_cast<int16_t>((int64_t(a) * 32768) / b);
}

// 0 when x < lo (or x - lo < 1), 32767 from lo + span on, linear in between.
inline int16_t ramp_q15(int32_t x, int32_t lo, int32_t span) {
    const int32_t t = x - lo;
    if (t < 1) return 0;
    if (t >= span) return 32767;
    return frac_q15(t, span);
}

}  // namespace zdmnr
