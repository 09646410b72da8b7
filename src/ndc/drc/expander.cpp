// Expander of both chains: it follows a floor level of the frame peaks outside
// speech, tones and music, and pulls frames that stay near the floor down
// towards a target level, smoothed frame by frame.
#include "dsp/fixed_point.h"
#include "ndc/drc/drc_stages.h"

namespace {

constexpr int32_t kN = DRC_FRAME;
constexpr int16_t kHoldOn = 1639;  // peak this far over the floor marks activity
constexpr int16_t kHoldOff = 326;  // below this the activity value decays
constexpr int16_t kHoldDecay = 393;
constexpr int16_t kFloorRate = 2768;
constexpr int16_t kQuietActivity = 8192;

bool uplink(const NR_struct* nr) {
    return (nr->nr_dir & 1) == 0;
}

struct Weights {
    int16_t v;
    int16_t rise;
    int16_t fall;
};

// Target level and smoothing weights of the expander gain.
Weights target(const GainControl_struct* g, int16_t p1, int16_t lv, bool far, bool quiet,
               int16_t echo_thd) {
    if (g->exp_hold < 1) {
        if (far && p1 < echo_thd) return {0, 0, 3277};
        if (!quiet && g->exp_mode == 3) return {0, 32700, 26029};
        return {lv, 0, 26029};
    }
    int16_t rise = 0;
    if (g->exp_peak >= p1) {
        rise = 32767;
    } else if (g->exp_peak != 0 && 2 * int32_t(g->exp_peak) > p1) {
        const int32_t q = int32_t((int64_t(g->exp_peak) * 32768) / p1);
        const int64_t r = 2 * int64_t(q - 16384) * 19660 * 8;
        rise = static_cast<int16_t>((r > zfx::kQ31Max ? zfx::kQ31Max : r) >> 16);
    }
    return {lv, rise, 26029};
}

void apply_gain(NR_struct* nr, GainControl_struct* g, int16_t* x) {
    const bool ramp = uplink(nr) ? nr->ul_exp_ramp_on != 0 : nr->dl_exp_ramp_on != 0;
    if (ramp) {
        const int32_t step = (int32_t(g->exp_gain) - g->exp_prev_gain) / 80;
        for (int32_t m = 0; m < kN / 4; ++m) {
            const int32_t gm = g->exp_prev_gain + (m + 1) * step;
            for (int32_t j = 4 * m; j < 4 * m + 4; ++j)
                x[j] = zfx::sat_q15((int64_t(gm) * x[j] + 16384) >> 15);
        }
        g->exp_prev_gain = g->exp_gain;
        return;
    }
    for (int32_t i = 0; i < kN; ++i)
        x[i] = zfx::sat_q15((int32_t(g->exp_gain) * x[i] + 16384) >> 15);
    if (!uplink(nr) || !nr->ul_coring_on || g->exp_hold != 0) return;
    const int32_t c = nr->ul_coring_level;
    for (int32_t i = 0; i < kN; ++i) {
        const int32_t v = x[i];
        x[i] = static_cast<int16_t>(v >= c ? v - c : (v <= -c ? v + c : 0));
    }
}

}  // namespace

extern "C" {

int32_t Expender(NR_struct* nr, GainControl_struct* g, nr_chan* chan, int16_t s, int16_t far_in,
                 int16_t quiet) {
    int16_t* x = nr->frame_ptr;
    if (x == nullptr) return 0;
    // 1. Frame peak over the floor.
    int16_t p = 0;
    for (int32_t i = 0; i < kN; ++i) p = zfx::abs_q15(x[i]) > p ? zfx::abs_q15(x[i]) : p;
    const int16_t p1 = zfx::add_q15(p, 1);
    const int32_t d = p1 - g->exp_level > 0 ? p1 - g->exp_level : 0;
    // 2. Activity value.
    if (d >= kHoldOn)
        g->exp_hold = static_cast<int16_t>(d);
    else if (d <= kHoldOff)
        g->exp_hold = static_cast<int16_t>(
            zfx::clamp<int32_t>(g->exp_hold - (kHoldDecay - d), 0, zfx::kQ15Max));
    if (uplink(nr) && nr->dmnr_nr_mode[1])
        g->exp_hold = static_cast<int16_t>(nr->dmnr_speech_in >= 8 ? nr->dmnr_speech_in : 0);
    // 3. Floor, outside tones, music, output activity, speech and far-end speech.
    const bool tone = chan->tone_cnt != 0, music = chan->music_flag != 0;
    if (!tone && !music && chan->loud_flag == 0 && s < kQuietActivity && nr->fe_active == 0) {
        const int16_t diff = zfx::sub_q15(p1, g->exp_level);
        const int32_t lv = g->exp_level + ((int32_t(diff) * kFloorRate + 16384) >> 15);
        g->exp_level = static_cast<int16_t>(zfx::clamp<int32_t>(lv, 1, zfx::kQ15Max));
    }
    // 4. Threshold and level by mode.
    const int32_t mode = zfx::clamp<int32_t>(g->exp_mode, 0, 3);
    if (mode == 0) return 0;
    int16_t thr = 0, lv = 0;
    if (mode == 1) {
        thr = zfx::add_q15(g->exp_level, 1);
        lv = p1;
    } else {
        thr = zfx::add_q15(int16_t((int32_t(g->exp_level) * g->exp_factor) >> 15), 1);
        lv = zfx::sub_q15(p1, g->exp_level);
    }
    // 5-6. Far-end echo and the target with its weights.
    const int16_t echo_thd = static_cast<int16_t>(nr->exp_echo_thd);
    const bool far = far_in == 1 && p1 < echo_thd;
    Weights w = target(g, p1, lv, far, quiet != 0, echo_thd);
    // 7-8. Gain target, at least half the factor outside an echo tail.
    int16_t v = w.v > thr ? w.v : thr;
    int32_t G = 0;
    if (v != 0) G = v < p1 ? int32_t((int64_t(v) * 32768) / p1) : 32767;
    if (!tone && !music) {
        if (!far) G = G > (g->exp_factor >> 1) ? G : (g->exp_factor >> 1);
    } else {
        G = 32767;
        w.rise = 100;
    }
    // 9. Smoothed gain and peak.
    NDC_Smooth(&g->exp_gain, static_cast<int16_t>(G), w.rise, w.fall);
    NDC_Smooth(&g->exp_peak, p1, 1000, 20000);
    // 10. Apply.
    apply_gain(nr, g, x);
    return 0;
}

}  // extern "C"
