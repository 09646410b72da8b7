// MCRA bin update and its four decision tests (see mcra.h).
#include "cb/mcra/mcra.h"

#include <algorithm>

#include "dsp/fixed_point.h"

namespace {

constexpr int16_t kPresent = 32767;
constexpr int16_t kMaybe = 16384;

// Above 2^k times the minimum (strict), the minimum's multiple saturated to 16 bits.
bool above(int16_t s, int16_t s_min, int k) {
    return zfx::shl_q15(s_min, k) < s;
}

// Two-level test: present above 2^hi times the minimum, maybe above 2^lo times.
int16_t two_level(int16_t s, int16_t s_min, int hi, int lo) {
    if (above(s, s_min, hi)) return kPresent;
    if (above(s, s_min, lo)) return kMaybe;
    return 0;
}

}  // namespace

extern "C" {

const mcra_test mcra_test_table[MCRA_TESTS] = {LLR_test_18dB, LLR_test_12dB, LLR_test_9dB,
                                               LLR_test_6dB_soft};

void init_MCRA(mcra_bin_rec* r) {
    *r = {zfx::kQ15Max, zfx::kQ15Max, 0, zfx::kQ15Max};
}

int16_t update_MCRA_prob(mcra_bin_rec* r, int16_t amp, int16_t frame_idx, int16_t hold,
                         mcra_test test, int16_t win_mask) {
    // About 0.125 old + 0.875 new, rounded.
    r->s_sm = static_cast<int16_t>(
        zfx::sat_q31(int64_t(r->s_sm) * 8192 + int64_t(amp) * 57342 + 32768) >> 16);
    if (hold < 1) {
        if ((frame_idx & win_mask) == 0) {
            r->s_min = std::min(r->s_tmp, r->s_sm);
            r->s_tmp = r->s_sm;
        } else {
            r->s_min = std::min(r->s_min, r->s_sm);
            r->s_tmp = std::min(r->s_tmp, r->s_sm);
        }
    }
    const int16_t indicator = test(r->s_sm, r->s_min);
    // Almost entirely the indicator; the old value contributes at most one unit.
    r->speech_p = static_cast<int16_t>(
        zfx::sat_q31(2 * int64_t(r->speech_p) + 65532 * int64_t(indicator)) >> 16);
    return r->speech_p;
}

int16_t LLR_test_18dB(int16_t s, int16_t s_min) {
    return two_level(s, s_min, 3, 2);
}

int16_t LLR_test_12dB(int16_t s, int16_t s_min) {
    return two_level(s, s_min, 2, 1);
}

int16_t LLR_test_9dB(int16_t s, int16_t s_min) {
    // s x 46396 / 65536 is s / 1.41: 2.83 times the minimum.
    if (above(static_cast<int16_t>((int32_t(s) * 46396) >> 16), s_min, 1)) return kPresent;
    if (above(s, s_min, 1)) return kMaybe;
    return 0;
}

int16_t LLR_test_6dB_soft(int16_t s, int16_t s_min) {
    if (s_min <= 0) return kPresent;
    if (s == 0 || s <= s_min) return 0;
    const int32_t r = (int32_t(s_min) * 32768) / s;  // the ratio in Q15, below 32768
    const int32_t d = r - 16384;
    if (d <= 0) return kPresent;
    if (d > 16382) return 0;
    return static_cast<int16_t>(32767 - (d * 32768) / 16383);
}

}  // extern "C"
