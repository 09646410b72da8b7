#include "dmnr_state.h"

#include <cmath>
#include <cstdio>

#include "ZorSpeechEnh.h"
#include "core/sch_ctx.h"
#include "dmnr/dmnr_lifecycle.h"
#include "dmnr/dmnr_params.h"

namespace zhost {
namespace {

const char* cal_name(CalState c) {
    switch (c) {
        case CalState::kCalibrated:
            return "calibrated";
        case CalState::kUncalibrated:
            return "uncalibrated";
        default:
            return "defaulted";
    }
}

// mantissa x 2^shift / 32768 in dB.
double level_db(uint16_t mant, uint16_t shift) {
    if (mant == 0) return -INFINITY;
    return 20 * std::log10(double(mant) * std::pow(2.0, shift) / 32768.0);
}

}  // namespace

DmnrState read_dmnr_state(const SCH_ctx* ctx, const ENH_ctrl& host) {
    DmnrState s;
    const DMNR_bankB* b = zdmnr::handset_bank(ctx);
    if (b == nullptr || ctx->dmnr_on == 0 || ctx->dmnr_spk_mode != 0 || ctx->dmnr_active == 0)
        return s;
    s.on = true;
    if (CheckCalibrationDataValid(host.cal_data) == 0)
        s.cal = CalState::kDefaulted;
    else
        s.cal = b->cal_missing == 0 ? CalState::kCalibrated : CalState::kUncalibrated;
    s.mic_delay = b->delay.mic_delay;
    for (int i = 0; i < 2; ++i)
        s.mismatch_db[i] = level_db(b->pd_vad[i].mm_level, b->pd_vad[i].mm_shift);
    s.selection_on = b->mic_sel.mic_sel_on != 0;
    s.blocking_on = b->m2b_on != 0;
    return s;
}

std::string dmnr_summary(const DmnrState& s) {
    if (!s.on) return "";
    char line[256];
    std::snprintf(line, sizeof line,
                  "dmnr:   handset, calibration %s, microphone delay %d sample%s, mismatch "
                  "%.1f dB (band 1), %.1f dB (band 2)\n",
                  cal_name(s.cal), s.mic_delay, s.mic_delay == 1 ? "" : "s", s.mismatch_db[0],
                  s.mismatch_db[1]);
    std::string out = line;
    if (s.updated_after_reset)
        out +=
            "        parameters updated again after the reset, which leaves microphone "
            "selection and microphone-2 blocking off\n";
    return out;
}

}  // namespace zhost
