// Downward expander at the end of the CB post-processor: per block a broadband
// gain from the block peak, a level envelope and the frame's speech indications,
// applied with a four-step ramp. It holds unity through speech and far-end
// activity and attenuates pauses down to its floor.
#include <algorithm>

#include "cb/cb_fixed.h"
#include "cb/cb_stages.h"
#include "dsp/fixed_point.h"

namespace {

// Indexes of the block-length constants.
enum Tc {
    kEnvRise = 0,
    kEnvFall = 1,
    kPeakDecay = 2,
    kCountStep = 3,
    kRiseToUnity = 4,
    kFallAtUnity = 5,
    kLevelRise = 6,
    kLevelFall = 7,
    kRatioOffset = 8,
    kRiseShift = 9,
    kRiseScale = 10,
    kRiseFreshSpeech = 11,
    kRiseBelowThd = 12,
    kFallOffsetBelowThd = 13,
    kFallInPause = 14,
};

constexpr int32_t kCountMax = 32000;
constexpr int32_t kFreshSpeechCount = 7999;

int16_t q15(uint16_t v) {
    return zfx::sat_q15(int32_t(v));
}

// w old + (1 - w) x of 16-bit values: saturating doubled products, high half.
int32_t weigh16(int32_t w, int32_t old, int32_t x) {
    const int32_t a = zfx::sat_q31(2 * int64_t(w) * old);
    const int32_t b = zfx::sat_q31(2 * int64_t(32767 - w) * x);
    return zfx::add_q31(a, b) >> 16;
}

// The same for 32-bit values: each term the upper half of 2 x (w << 16) in 64
// bits, which is floor(x w / 2^15), the sum saturated.
int32_t weigh32(int32_t w, int32_t old, int32_t x) {
    const int32_t a = zfx::sat_q31((int64_t(old) * w) >> 15);
    const int32_t b = zfx::sat_q31((int64_t(x) * (32767 - w)) >> 15);
    return zfx::add_q31(a, b);
}

// Largest magnitude of the block (at least 1, -32768 counted as 32767).
int16_t block_peak(const int16_t* x, int n) {
    int16_t p = 1;
    for (int i = 0; i < n; ++i) p = std::max(p, zfx::abs_q15(x[i]));
    return p;
}

struct Target {
    int32_t gain;
    int32_t rise;
    int32_t fall;
};

// The gain the block moves towards and the weights it moves with.
Target target(const cb_expander* e, int32_t a) {
    const uint16_t* tc = e->exp_tc;
    Target t{32767, tc[kRiseToUnity], tc[kFallAtUnity]};
    if (e->exp_fe_flag || e->exp_snd_flag) return t;
    const bool above = e->exp_env >= e->exp_thd;
    const int16_t level_ratio = q15_ratio(e->exp_lvl, a);
    if (above && e->exp_speech2 >= 1) {
        const int16_t d =
            zfx::sat_q15(std::max(int32_t(level_ratio) - tc[kRatioOffset], int32_t(0)));
        const int16_t p = zfx::mul_r_q15(d, q15(tc[kRiseScale]));
        t.rise = zfx::shl_q15(p, static_cast<int16_t>(tc[kRiseShift]));
        if (e->exp_speech <= 0 && e->exp_count <= kFreshSpeechCount) t.rise = tc[kRiseFreshSpeech];
        return t;
    }
    if (e->exp_speech < 1) return {0, tc[kRiseToUnity], tc[kFallInPause]};
    if (above) return t;
    // Speech below the threshold: a gain that follows the envelope's distance to it.
    const int16_t q = q15_ratio(e->exp_env, e->exp_thd);
    t.gain = zfx::mul_r_q15(q, q15(e->exp_depth));
    t.rise = tc[kRiseBelowThd];
    t.fall = std::max(int32_t(tc[kFallOffsetBelowThd]) - level_ratio, int32_t(0));
    return t;
}

}  // namespace

extern "C" {

uint16_t cb_expander_update(cb_expander* e, const int16_t* x, int16_t n) {
    const uint16_t* tc = e->exp_tc;
    const int32_t a = zfx::add_q15(block_peak(x, n), 1);
    const int32_t P = zfx::sat_q31(2 * int64_t(a) * a);  // block power, Q31

    e->exp_env = weigh32(e->exp_env < P ? tc[kEnvRise] : tc[kEnvFall], e->exp_env, P);
    e->exp_peak = std::max(e->exp_peak, e->exp_env);
    if (!e->exp_snd_flag && !e->exp_fe_flag && e->exp_speech < 0 && e->exp_speech2 < 0)
        e->exp_peak = zfx::sat_q31((int64_t(e->exp_peak) * tc[kPeakDecay]) >> 15);
    // (2 level peak + 2^31) >> 32, exact in 64 bits for every operand.
    e->exp_thd = zfx::sat_q31((int64_t(e->exp_level_thd) * e->exp_peak + (int64_t(1) << 30)) >> 31);

    int32_t count = e->exp_count;
    if (e->exp_speech >= 1)
        count = std::min(count + tc[kCountStep], kCountMax);
    else if (e->exp_speech2 < 0)
        count = 0;
    else
        count = std::max(count - tc[kCountStep], int32_t(0));
    e->exp_count = static_cast<uint16_t>(count);

    const int32_t lvl = e->exp_lvl;
    e->exp_lvl = static_cast<uint16_t>(weigh16(lvl < a ? tc[kLevelRise] : tc[kLevelFall], lvl, a));

    const Target t = target(e, a);
    const int32_t w = e->exp_gain < t.gain ? t.rise : t.fall;
    const int32_t g = zfx::sat_q15(weigh16(w, e->exp_gain, t.gain));
    if (!e->exp_on) return 32767;
    return static_cast<uint16_t>(std::max(g, int32_t(e->exp_floor)));
}

void cb_expander_apply(cb_expander* e, int16_t* x, int16_t n, uint16_t g) {
    if (!e->exp_on) return;
    const int32_t steps = e->exp_sub_cnt;
    if (steps >= 1) {
        const int32_t step = (int32_t(g) - int32_t(e->exp_gain)) / steps;
        const int32_t len = std::min(int32_t(n), steps * e->exp_sub);
        int32_t gi = e->exp_gain;
        for (int32_t i = 0; i < len; ++i) {
            if (i % e->exp_sub == 0) gi += step;
            x[i] = zfx::sat_q15((2 * int64_t(x[i]) * gi + 32768) >> 16);
        }
    }
    e->exp_gain = g;
}

}  // extern "C"
