// Parameter converters and set-up values of the speech-intelligibility stage.
#include "dsp/fixed_point.h"
#include "ndc/ndc_stages.h"

namespace {

// The range matches applySubbandDBGain, which adds 9 to reach its 22-entry table: -9 selects entry
// 0 and 12 selects entry 21.
constexpr int16_t kNoiseDbGain[8] = {-9, -6, -3, 0, 3, 6, 9, 12};
constexpr int16_t kEnhanceLevel[4] = {0, 2730, 5460, 16383};
constexpr int16_t kSafeGainLevel[4] = {0, 1, 3, 7};
constexpr int16_t kLoudNoiseThd[4] = {12032, 13312, 14592, 15872};  // 47 .. 62 dB, Q8
// Step counts for the divisor in safeGainControl; 0 disables the attack ramp there, so the
// smoothed gain is returned at once.
constexpr int16_t kAttackSteps[4] = {0, 50, 100, 150};
constexpr int16_t kReleaseSteps[4] = {100, 200, 300, 400};
constexpr int16_t kSiiSmoothThd[4] = {9830, 13107, 16384, 19660};

}  // namespace

extern "C" {

// The return type is unsigned, so -9 travels as 65527 and has to be read back as a signed 16-bit
// value.
uint16_t ASIE_convert_noiseDBGain(uint16_t v) {
    return zndc::pick(kNoiseDbGain, v);
}
uint16_t ASIE_convert_enhanceLevel(uint16_t v) {
    return zndc::pick(kEnhanceLevel, v);
}
uint16_t ASIE_convert_safeGainLevel(uint16_t v) {
    return zndc::pick(kSafeGainLevel, v);
}
uint16_t ASIE_convert_isLoudNoiseThd(uint16_t v) {
    return zndc::pick(kLoudNoiseThd, v);
}
uint16_t ASIE_convert_attackTime(uint16_t v) {
    return zndc::pick(kAttackSteps, v);
}
uint16_t ASIE_convert_releaseTime(uint16_t v) {
    return zndc::pick(kReleaseSteps, v);
}
uint16_t ASIE_convert_sii_smooth_thd(uint16_t v) {
    return zndc::pick(kSiiSmoothThd, v);
}

// Needs a valid record and hands the same pointer back.
asie_struct* ASIE_prms_init(asie_struct* a) {
    a->asie_on = 1;
    a->enhance_level = 16383;
    // 52 dB in Q8, the second entry of kLoudNoiseThd.
    a->loud_noise_thd = 13312;
    a->noise_db_gain = 0;
    a->safe_gain_level = 3;
    a->attack_steps = 0;
    a->release_steps = 200;
    a->lpf_weight = 2730;
    a->gain_lower_bound = 8192;
    a->sii_target = 16384;
    a->asie_speech = 0;
    a->asie_fe_vad_max = 0;
    a->asie_mic_gain = 710;
    a->asie_ul_gain = 1024;
    a->asie_dl_gain_idx = 0;
    a->asie_dl_opt = 0;
    a->sii = 0;
    a->sii_demand = 0;
    // The output, target and ramp gains all start at Q12 unity, so the first ramp sets out from no
    // amplification.
    a->asie_gain = 4096;
    a->asie_gain_target = 4096;
    // 42 dB in Q8, the lowest level checkIsLoudNoise assigns to a hop.
    a->noise_level_db = 10752;
    a->sii_smooth = 16384;
    // One in Q11, so powerNormalize starts from an unscaled spectrum.
    a->pn_ratio = 2048;
    a->attack_gain = 4096;
    a->release_gain = 4096;
    a->smooth_gain = 4096;
    for (int32_t& v : a->noise_ob_smooth) v = 0;
    a->attack_cnt = 0;
    a->release_cnt = 0;
    a->prev_loud = 0;
    return a;
}

}  // extern "C"
