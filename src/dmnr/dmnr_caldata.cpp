// Microphone calibration record: validity, loading into the handset record, the
// built-in default and the re-application of the host's record after a load.
#include <algorithm>

#include "ZorSpeechEnh.h"
#include "cb/cb_fixed.h"
#include "dmnr/dmnr_params.h"
#include "dsp/fixed_point.h"

extern "C" {

int16_t BMG_table[16] = {5554, 8140, 9451, 15590, 11120, 5021, 6890, 16126, 0, 0, 0, 0, 0, 0, 0, 0};

}  // extern "C"

namespace {

// Words of the calibration record.
enum CalWord {
    kWeights = 0,   // 0..31: band weights (real, imaginary)
    kDelay = 32,    // microphone delay in samples
    kShift = 33,    // weight shift
    kWcvRef0 = 38,  // reference pair of the well-calibrated VAD
    kWcvRef1 = 39,
    kSpeechBand = 40,  // level of the speech-band set
    kWideLevel = 50,   // wide-angle level
    kBmg = 52,         // 52..67: blocking-matrix gains
    kTag = 71,         // PARAM_VALID_TAG when measured
    kLevels = 72,      // levels of an uncalibrated record
    kGainStep = 73,    // bits 0-2: microphone-gain step
};

constexpr int16_t kDefaultLevel = 6;
// Wide-angle levels of an uncalibrated record, -3.5 dB down to -21.5 dB (Q15).
const uint16_t kWideLevels[10] = {21897, 17394, 13819, 10974, 8717, 6925, 5500, 4369, 3470, 2756};
// Level (dB) by the integer part of the linear weight magnitude, 0..19.
const int16_t kLevelByMagnitude[20] = {6,  6,  6,  10, 12, 14, 16, 17, 18, 19,
                                       20, 21, 22, 22, 23, 24, 24, 25, 25, 25};

void copy_weights(DMNR_bankB* b, const uint16_t* cal) {
    for (int k = 0; k < DMNR_BANDS; ++k) {
        b->cal_weight[k][0] = static_cast<int16_t>(cal[kWeights + 2 * k]);
        b->cal_weight[k][1] = static_cast<int16_t>(cal[kWeights + 2 * k + 1]);
    }
}

// The well-calibrated VAD's reference pair and shift, and the second VAD set's level.
void copy_wcv(DMNR_bankB* b, const uint16_t* cal) {
    b->wcv_ref[0] = cal[kWcvRef0];
    for (uint16_t& w : b->wcv_aux) w = 0;
    b->wcv_ref[1] = cal[kWcvRef1];
    b->wcv_shift = b->cal_weight_shift = cal[kShift];
    b->welcal_rec2.pr_base_cal = cal[kSpeechBand];
}

// The defaults of an uncalibrated record (w72 its level word).
void uncalibrated_defaults(DMNR_bankB* b, uint16_t w72) {
    for (auto& w : b->cal_weight) {
        w[0] = 8192;
        w[1] = 0;
    }
    b->cal_weight_shift = 4;
    b->delay.mic_delay = 1;
    b->welcal.speech_band_on = 0;
    const int idx = (w72 >> 4) & 15;
    const int k = (idx >= 1 && idx <= 10) ? idx - 1 : 3;
    b->welcal.wa_level = kWideLevels[k];
}

}  // namespace

namespace zdmnr {

int16_t cal_weight_level(int16_t w_re, int16_t w_im, uint16_t s) {
    const int32_t sq = zfx::add_q31(zfx::mul_q15_q31(w_re, w_re), zfx::mul_q15_q31(w_im, w_im));
    const int32_t m = zcb::sqrt_q15(static_cast<uint32_t>(sq));
    // Integer part of the linear magnitude m x 2^(s - 15).
    const int up = zfx::clamp<int>(int(s) - 15, -16, 16);
    const int32_t n = std::min<int32_t>(zfx::sat_q15(zfx::shl_q31(m, up)), 19);
    int16_t level = m == 0 ? kDefaultLevel : kLevelByMagnitude[n < 0 ? 0 : n];
    // Below 3: refined in tenths of the magnitude.
    const int32_t p = zfx::sat_q31(int64_t(m) * 40960);
    if (level == kDefaultLevel && p >= 65536) {
        const int32_t q = zfx::shl_q31(p >> 16, zfx::clamp<int>(int(s) - 11, -16, 16));
        if (q >= 21 && q <= 23) level = 7;
        if (q >= 24 && q <= 26) level = 8;
        if (q >= 27 && q <= 29) level = 9;
    }
    return level;
}

}  // namespace zdmnr

extern "C" {

int32_t CheckCalibrationDataValid(const uint16_t* cal) {
    if (cal == nullptr) return 0;
    return cal[kDelay] < 17 ? 1 : 0;
}

void SetDefaultABFCalData(DMNR_bankB* bank) {
    uint16_t rec[DMNR_CAL_WORDS] = {};
    rec[kLevels] = 68;
    SetABFCalData(bank, 0, rec);
}

void SetABFCalData(DMNR_bankB* b, int32_t, const uint16_t* cal) {
    copy_weights(b, cal);
    b->delay.mic_delay = static_cast<uint16_t>(
        zfx::clamp<int32_t>(static_cast<int16_t>(cal[kDelay]), 0, DMNR_DLY_MAX));
    copy_wcv(b, cal);
    b->welcal.wa_level = cal[kWideLevel];
    for (int i = 0; i < 16; ++i) BMG_table[i] = static_cast<int16_t>(cal[kBmg + i]);
    b->cal_missing = static_cast<uint16_t>(PARAM_VALID_TAG - cal[kTag]);
    b->mic_gain_step = cal[kGainStep] & 7;
    if (b->cal_missing == 0) {
        const uint16_t s = cal[kShift];
        b->mmd_level[0].level[0] = zdmnr::cal_weight_level(int16_t(cal[2]), int16_t(cal[3]), s);
        b->mmd_level[0].level[1] = zdmnr::cal_weight_level(int16_t(cal[4]), int16_t(cal[5]), s);
        return;
    }
    const int32_t v = static_cast<int16_t>(cal[kLevels]) >> 4;
    const int16_t a = static_cast<int16_t>((v >= 1 && v <= 10) ? v + 2 : 6);
    for (int i = 0; i < 5; ++i) {
        b->mmd_level[0].level[i] = a;
        b->mmd_level[1].level[i] = static_cast<int16_t>(a + 3);
    }
    uncalibrated_defaults(b, cal[kLevels]);
}

void Caldata_switch(DMNR_bankB* b, int32_t, const uint16_t* cal) {
    copy_weights(b, cal);
    copy_wcv(b, cal);
    b->welcal.wa_level = cal[kWideLevel];
    b->welcal.speech_band_on =
        (cal[kWcvRef0] != 0 && cal[kWcvRef1] != 0 && cal[kSpeechBand] != 0) ? 1 : 0;
    if (b->cal_missing != 0) uncalibrated_defaults(b, cal[kLevels]);
}

}  // extern "C"
