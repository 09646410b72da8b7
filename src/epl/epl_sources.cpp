// Values the EPL log reads from the records of other modules. Each function
// reads one source record; where that record does not carry the value yet the
// function returns 0 (status words stay 0), so the log layout stays complete.
#include <algorithm>

#include "cb/cb_struct.h"
#include "core/sch_ctx.h"
#include "mainroutine/mr_struct.h"
#include "dmnr/dmnr_lifecycle.h"
#include "dmnr/dmnr_struct.h"
#include "dmnr/ntd_struct.h"
#include "epl/epl.h"

namespace {

// The CB record where the CB module runs, else null.
const cb_struct* cb_record(const SCH_ctx* ctx) {
    return zcb::cb_module_runs(ctx) ? ctx->cb : nullptr;
}

// The loudspeaker state where the shared regions hold it, else null.
const DMNR_spk_bankB* spk_bank(const SCH_ctx* ctx) {
    return ctx->carved_variant == SCH_CARVED_SPEAKER ? ctx->dmnr_spk : nullptr;
}

}  // namespace

extern "C" {

// Microphone software gains sw_gain[0], sw_gain[1] of the uplink main-routine
// workspace (instance 0).
uint16_t epl_src_ul_sw_gain(const SCH_ctx* ctx, int32_t mic) {
    if (ctx->mr_sb == nullptr || mic < 0 || mic > 1) return 0;
    return ctx->mr_sb->sw_gain[mic];
}

// Wide-angle logic switch of the handset dual-microphone state.
uint16_t epl_src_dmnr_wa_on(const SCH_ctx* ctx) {
    const DMNR_bankB* b = zdmnr::handset_bank(ctx);
    return b != nullptr ? b->cds.wa_on : 0;
}

// (sf_on << 5) | ((abm_alt == 0) << 6) of the handset dual-microphone state.
uint16_t epl_src_dmnr_sqos_bits(const SCH_ctx* ctx) {
    const DMNR_bankB* b = zdmnr::handset_bank(ctx);
    if (b == nullptr) return 0;
    return static_cast<uint16_t>(((b->sf.sf_on & 1u) << 5) | ((b->abm_vad.abm_alt == 0) << 6));
}

// (hr_allowed << 7) | (sqos_min_flag << 8) of the CB record, where the CB
// module runs (0 in the modes without it).
uint16_t epl_src_cb_sqos_bits(const SCH_ctx* ctx) {
    const cb_struct* cb = cb_record(ctx);
    if (cb == nullptr) return 0;
    return static_cast<uint16_t>(((cb->ctrl.hr.hr_allowed & 1u) << 7) |
                                 ((cb->ctrl.sqos_min_flag & 1u) << 8));
}

// Parameter-set code cb_mode of the CB record (0 in the modes without the CB).
uint16_t epl_src_cb_mode(const SCH_ctx* ctx) {
    const cb_struct* cb = cb_record(ctx);
    return cb != nullptr ? cb->data.cb_mode : 0;
}

// Main-microphone code of the loudspeaker bank's current frame.
uint16_t epl_src_spk_main_mic(const SCH_ctx* ctx) {
    const DMNR_spk_bankB* b = spk_bank(ctx);
    return b != nullptr ? b->frame_main_mic : 0;
}

// Reverberant lower-bound set active in the uplink suppressor (AEC2_struct).
uint16_t epl_src_ul_reverb_active(const SCH_ctx*) {
    return 0;
}

// Diagnostic words of the loudspeaker records: Q15 indicators and ratios in
// s1..s3, s14..s16, s18..s20; the upper halves of the correlation peak, the
// post-filter level and the long-term output noise in s4, s12, s13; the loud
// count in s6.
void epl_src_spk_status(const SCH_ctx* ctx, int16_t* s) {
    const DMNR_spk_bankB* b = spk_bank(ctx);
    if (b == nullptr || b->pf == nullptr) return;
    s[1] = b->vt.vt_vad_prob;
    s[2] = b->abm_speech;
    s[3] = b->vad1_lo;
    s[4] = static_cast<int16_t>(b->vt.vt_gcc_peak >> 16);
    s[6] = b->pf->pf_noise_level;
    s[12] = static_cast<int16_t>(b->pf->pf_gain_level >> 16);
    s[13] = static_cast<int16_t>(b->lt_noise_sum_out >> 16);
    s[14] = b->b1_ratio;
    s[15] = b->hb_ratio;
    s[16] = b->b0_ratio_12;
    s[18] = b->b0_ratio_21;
    s[19] = b->abm_ratio2_mean;
    s[20] = b->vt.m2b_ratio;
}

// Diagnostic words of the handset state with the beamformer active: DMNR_bankB
// and the noise-type detector. Q15 values in s1..s3, s14..s16, s18..s20; the
// level gain, the microphone-2 vote, the blocking count and 400 x the noise type
// in s4, s12, s13, s17.
void epl_src_dmnr_status(const SCH_ctx* ctx, int16_t* s) {
    const DMNR_bankB* b = zdmnr::handset_bank(ctx);
    if (b == nullptr) return;
    s[1] = static_cast<int16_t>(b->dmnr_speech);
    s[2] = b->welcal_vad;
    s[3] = b->abm_vad_b;
    s[4] = b->cds.dmnr_aslr_gain;
    s[12] = static_cast<int16_t>(b->mic_sel.mic_sel_vote2);
    s[13] = static_cast<int16_t>(b->mic2_block_count);
    s[14] = b->pd_vad_b1_sm;
    s[15] = b->pd_vad_b2_sm;
    s[16] = b->vad1_lo;
    const int32_t type = b->ntd != nullptr ? b->ntd->ntd_type : 4;
    s[17] = static_cast<int16_t>(400 * std::clamp<int32_t>(type, 0, 4));
    s[18] = b->vad2_lo;
    s[19] = b->abm_vad_a;
    s[20] = b->sf.sf_speech;
}

// Diagnostic words of the handset state without the beamformer: the CB alone.
void epl_src_cb_status(const SCH_ctx*, int16_t*) {}

}  // extern "C"
