// Ambient-noise estimator: per uplink frame an envelope of the band-limited
// microphone signal, a minimum over windowed sub-minima, an activity measure, a
// non-stationary estimate and the smoothed noise floor.
#include "dsp/fixed_point.h"
#include "ndc/ndc_stages.h"

namespace {

constexpr int kSubFrames = 8;        // frames per sub-window before its minimum is kept
constexpr uint16_t kLoudEnv = 9236;  // envelope levels of the activity count
constexpr uint16_t kActiveEnv = 3278;
constexpr int16_t kActivityDecay = 31621;  // 0.965 per frame
constexpr uint16_t kNsnCeiling = 6539;     // envelopes from here on count as non-stationary
constexpr uint16_t kNsnTargetCap = 4629;

// At least one tap keeps the carried history length from going negative, and the upper limit keeps
// reads within the coefficient array.
int32_t taps_of(const ANE_struct* ane) {
    return zfx::clamp<int32_t>(ane->ane_fir_len, 1, ANE_FIR_TAPS);
}

uint16_t min_u16(uint16_t a, uint16_t b) {
    return a < b ? a : b;
}

}  // namespace

extern "C" {

// The history holds the last taps - 1 samples of the previous frame, then the n new ones, so the
// filter runs on across frame borders. The caller must ensure that taps - 1 + n fits in ane_hist;
// ANENoiseEst limits n for this.
uint16_t SearchEnvelope_frontend(const int16_t* pcm, ANE_struct* ane, int32_t n) {
    const int32_t taps = taps_of(ane);
    const int32_t kept = taps - 1;
    int16_t* hist = ane->ane_hist;
    for (int32_t i = 0; i < n; ++i) hist[kept + i] = pcm[i];
    // Starting at 1 keeps the peak above zero for a silent frame.
    int32_t peak = 1;
    for (int32_t i = 0; i < n; ++i) {
        int64_t acc = 0;
        for (int32_t j = 0; j < taps; ++j) acc += int64_t(hist[i + j]) * ane->ane_fir[taps - 1 - j];
        const int16_t y = static_cast<int16_t>(zfx::sat_q31((acc + 16384) >> 15));
        const int32_t mag = zfx::abs_q15(y);
        if (mag > peak) peak = mag;
    }
    for (int32_t k = 0; k < kept; ++k) hist[k] = hist[n + k];
    // p times the Q12 calibration gain, saturated.
    const int32_t scaled = zfx::shl_q31(zfx::sat_q31(2 * int64_t(peak) * ane->ane_cal_gain), 3);
    // A gain of 4096 is unity: peak 1000 gives 8192000, shifted by 3 it is 65536000, and the upper
    // half is 1000 again.
    return static_cast<uint16_t>(scaled >> 16);
}

int32_t FE_Minimum_Statistics(uint16_t current, uint16_t* counter, uint16_t* output,
                              ANE_struct* state) {
    // Eight frames only lower the output; the ninth closes the sub-window. That is the one point
    // where the minimum can rise, as the oldest sub-minimum drops out below.
    if (*counter < kSubFrames) {
        *output = min_u16(*output, current);
        state->min_run = min_u16(state->min_run, current);
        *counter = static_cast<uint16_t>(*counter + 1);
        return 0;
    }
    uint16_t m = min_u16(current, state->min_run);
    for (uint16_t v : state->min_sub) m = min_u16(m, v);
    *output = m;
    for (int k = ANE_SUB_WINDOWS - 1; k > 0; --k) state->min_sub[k] = state->min_sub[k - 1];
    state->min_sub[0] = state->min_run;
    state->min_run = current;
    *counter = 0;
    return 0;
}

// Walks from the newest envelope to the oldest. A quiet frame clears a count below 3, so one or
// two isolated moderate frames are forgotten, while a single loud frame already reaches 5.
int32_t UAD_FB(const uint16_t* env_hist, uint16_t* activity) {
    int32_t v = 0;
    for (int k = ANE_ENV_FRAMES - 1; k >= 0; --k) {
        const uint16_t e = env_hist[k];
        if (e >= kLoudEnv)
            v += 5;
        else if (e >= kActiveEnv)
            v += 1;
        else if (v < 3)
            v = 0;
    }
    // Counts of 2 to 4 leave the measure unchanged. After full activity it takes about 20 decaying
    // frames to fall below 16384, where ANENoiseEst resumes the non-stationary estimate.
    if (v >= 5)
        *activity = 32767;
    else if (v <= 1)
        *activity =
            static_cast<uint16_t>(zfx::mul_r_q15(static_cast<int16_t>(*activity), kActivityDecay));
    return 0;
}

int32_t Estimate_NonStationaryNoise(uint16_t oldest, uint16_t* state) {
    const int32_t s = *state;
    // An envelope at or above the ceiling is not followed; the estimate is drawn towards a quarter
    // of itself instead. Steps are 1/16 of the gap upwards and 1/32 downwards: from 1600 towards
    // 3200 it moves to 1700.
    const int32_t t = oldest < kNsnCeiling ? min_u16(oldest, kNsnTargetCap) : s >> 2;
    const int16_t d = static_cast<int16_t>(t - s);
    const int32_t c = d > 0 ? 2048 : 1024;
    *state = static_cast<uint16_t>(s + ((c * d + 16384) >> 15));
    return 0;
}

int32_t Smooth_NoiseFloor(uint16_t* floor, uint16_t minimum, uint16_t nsn) {
    const int32_t t = minimum > nsn ? minimum : nsn;
    const int16_t d = static_cast<int16_t>(t - *floor);
    int32_t step = 0;
    // Small gaps still move the floor by one: +100 and -100 step by 1 and -1, +1024 by 4.
    if (d > 0)
        step = (d >> 8) > 1 ? (d >> 8) : 1;
    else if (d < 0)
        step = d >> 8;
    const int32_t next = zfx::clamp<int32_t>(int32_t(*floor) + step, 0, 32767);
    *floor = static_cast<uint16_t>(next);
    return 0;
}

void ANENoiseEst(ANE_struct* ane, const int16_t* pcm, uint16_t fe_active, int32_t n) {
    (void)fe_active;  // the far-end flag does not steer the estimate
    // Room left after the carried samples; a longer frame is cut to it.
    const int32_t room = ANE_HIST_LEN - (taps_of(ane) - 1);
    const int32_t len = zfx::clamp<int32_t>(n, 0, room);
    const uint16_t env = SearchEnvelope_frontend(pcm, ane, len);
    for (int k = 0; k < ANE_ENV_FRAMES - 1; ++k) ane->env_hist[k] = ane->env_hist[k + 1];
    ane->env_hist[ANE_ENV_FRAMES - 1] = env;
    FE_Minimum_Statistics(env, &ane->min_cnt, &ane->min_level, ane);
    UAD_FB(ane->env_hist, &ane->ane_activity);
    // env_hist[0] is the oldest envelope, so the estimate lags the activity decision and can be
    // held before a burst's onset reaches it. Smoothing runs last because it takes the larger of
    // both estimates.
    if (ane->ane_activity < 16384) Estimate_NonStationaryNoise(ane->env_hist[0], &ane->nsn_level);
    Smooth_NoiseFloor(&ane->floor_level, ane->min_level, ane->nsn_level);
}

}  // extern "C"
