/*
 * Turns the library's dual-microphone state into a plain DmnrState and the text printed from it. A
 * reading tries the loudspeaker bank first and the handset bank second, and with neither active
 * the state stays at its defaults with `on` false. The per-frame counter repeats the same choice
 * and touches the frame counts alone, which the state reader leaves at zero, so a caller wanting
 * both in one state has to copy the counts across. The summary works from the DmnrState alone and
 * needs no library context.
 */
#include "dmnr_state.h"

#include <cmath>
#include <cstdio>

#include "ZorSpeechEnh.h"
#include "core/sch_ctx.h"
#include "dmnr/dmnr_lifecycle.h"
#include "dmnr/dmnr_params.h"
#include "dmnr/ntd_struct.h"

namespace zhost {
namespace {

// The default branch also serves kDefaulted, so a new CalState value would print as "defaulted"
// until it gets its own case.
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
    // Zero has no logarithm, so it is reported as minus infinity. Otherwise mantissa 16384 with
    // shift 1 gives 32768 / 32768 = 1, or 0 dB.
    if (mant == 0) return -INFINITY;
    return 20 * std::log10(double(mant) * std::pow(2.0, shift) / 32768.0);
}

// The loudspeaker state where the regions hold it and its noise reduction runs.
const DMNR_spk_bankB* speaker_bank(const SCH_ctx* ctx) {
    // All four conditions must hold; a null result sends both callers on to the handset bank.
    if (ctx->carved_variant != SCH_CARVED_SPEAKER || ctx->dmnr_on == 0 || ctx->dmnr_spk_mode != 1 ||
        ctx->dmnr_active == 0)
        return nullptr;
    return ctx->dmnr_spk;
}

}  // namespace

DmnrState read_dmnr_state(const SCH_ctx* ctx, const ENH_ctrl& host) {
    DmnrState s;
    if (const DMNR_spk_bankB* spk = speaker_bank(ctx)) {
        s.on = s.speaker = true;
        s.locked = spk->vt.vt_locked != 0;
        // The stored lag is offset by 8, so a stored 11 reads as +3 samples and a stored 5 as -3.
        s.locked_lag = spk->vt.vt_lock_lag - 8;
        return s;
    }
    const DMNR_bankB* b = zdmnr::handset_bank(ctx);
    if (b == nullptr || ctx->dmnr_on == 0 || ctx->dmnr_spk_mode != 0 || ctx->dmnr_active == 0)
        return s;
    s.on = true;
    // The host's calibration data is checked first; the bank's own cal_missing flag decides just
    // when that data passes.
    if (CheckCalibrationDataValid(host.cal_data) == 0)
        s.cal = CalState::kDefaulted;
    else
        s.cal = b->cal_missing == 0 ? CalState::kCalibrated : CalState::kUncalibrated;
    s.mic_delay = b->delay.mic_delay;
    for (int i = 0; i < 2; ++i)
        s.mismatch_db[i] = level_db(b->pd_vad[i].mm_level, b->pd_vad[i].mm_shift);
    s.selection_on = b->mic_sel.mic_sel_on != 0;
    s.blocking_on = b->m2b_on != 0;
    // Without a detector the type stays at 4, which the summary prints as "none".
    if (b->ntd != nullptr) s.noise_type = b->ntd->ntd_type;
    return s;
}

void count_dmnr_frame(const SCH_ctx* ctx, DmnrState* s) {
    if (const DMNR_spk_bankB* spk = speaker_bank(ctx)) {
        ++s->frames;
        if (spk->frame_main_mic == DMNR_MAIN_MIC2) ++s->frames_mic2;
        // The threshold is inclusive: a value of exactly 16384 counts as blocked.
        if (spk->vt.mic2_block_prob >= 16384) ++s->frames_blocked;
        return;
    }
    const DMNR_bankB* b = zdmnr::handset_bank(ctx);
    if (b == nullptr || ctx->dmnr_on == 0 || ctx->dmnr_spk_mode != 0 || ctx->dmnr_active == 0)
        return;
    ++s->frames;
    if (b->mic_sel.frame_main_mic == DMNR_MAIN_MIC2) ++s->frames_mic2;
    if (b->mic2_blocked != 0) ++s->frames_blocked;
}

std::string dmnr_summary(const DmnrState& s) {
    if (!s.on) return "";
    char line[256];
    if (s.speaker) {
        char lag[48] = "no locked lag";
        if (s.locked)
            std::snprintf(lag, sizeof lag, "locked lag %d sample%s", s.locked_lag,
                          s.locked_lag == 1 || s.locked_lag == -1 ? "" : "s");
        std::snprintf(line, sizeof line,
                      "dmnr:   loudspeaker, microphone 2 main in %zu of %zu frames, blocked in "
                      "%zu; %s\n",
                      s.frames_mic2, s.frames, s.frames_blocked, lag);
        return line;
    }
    std::snprintf(line, sizeof line,
                  "dmnr:   handset, calibration %s, microphone delay %d sample%s, mismatch "
                  "%.1f dB (band 1), %.1f dB (band 2)\n",
                  cal_name(s.cal), s.mic_delay, s.mic_delay == 1 ? "" : "s", s.mismatch_db[0],
                  s.mismatch_db[1]);
    // The text is copied out here because the same buffer is formatted again below.
    std::string out = line;
    char type[16] = "none";
    if (s.noise_type >= 0 && s.noise_type < 4) std::snprintf(type, sizeof type, "%d", s.noise_type);
    std::snprintf(
        line, sizeof line,
        "        microphone 2 main in %zu of %zu frames, blocked in %zu; last noise type %s\n",
        s.frames_mic2, s.frames, s.frames_blocked, type);
    out += line;
    if (s.updated_after_reset)
        out +=
            "        parameters updated again after the reset, which leaves microphone "
            "selection and microphone-2 blocking off\n";
    return out;
}

}  // namespace zhost
