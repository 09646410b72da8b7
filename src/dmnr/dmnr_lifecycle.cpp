// Handset dual-microphone lifecycle: initialisation, reset, release, the
// service-level switches, the per-frame hand-over of the CB results and the
// derivations that follow every parameter update.
#include "dmnr/dmnr_lifecycle.h"

#include <cstring>

#include "cb/cb_struct.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "dmnr/dmnr_kernels.h"
#include "dmnr/handset/abf_stages.h"
#include "dsp/fixed_point.h"

extern "C" {

// clang-format off
const int16_t MMD_level_table[DMNR_MMD_ENTRIES] = {
    2, 3, 4, 5, 7, 8, 10, 13, 16, 21, 26, 33, 41, 52, 65, 82, 104, 130, 164, 207,
    260, 328, 413, 519, 654, 823, 1036, 1304, 1642, 2067, 2602, 3277, 4125, 5193, 6538, 8231,
    10362, 13045, 16422, 20675, 26028, 32767, 20624, 25965, 32692, 20578, 25906, 32613, 20529,
    24575};
// Read with the same index as MMD_level_table. Taken as mantissa x 2^shift, the pair goes on
// rising where 16 bits end: entry 41 is 32767, entry 42 is 20624 x 2 = 41248.
const int16_t MMD_shift_table[DMNR_MMD_ENTRIES] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3};
// Each entry is a shift and a Q15 mantissa. Entry 8 is 32612 / 32768 x 4 = 3.98, which is 12 dB as
// an amplitude ratio; neighbouring entries lie about 1 dB apart.
const DMNR_pd_thr_struct pd_thr_table[16] = {
    {1, 25966}, {1, 29135}, {1, 32690}, {2, 18339}, {2, 20577}, {2, 23088}, {2, 25905},
    {2, 29066}, {2, 32612}, {3, 18296}, {3, 20528}, {3, 23033}, {3, 25844}, {3, 28997},
    {3, 32535}, {4, 18252}};
const uint16_t abf_nlms_stepsize_normal[DMNR_BANDS] = {
    16384, 32767, 32767, 32767, 32767, 26214, 26214, 26214,
    26214, 26214, 26214, 26214, 26214, 26214, 26214, 26214};
const uint16_t abf_sb_pwr_bias_normal[DMNR_BANDS] = {
    512, 512, 256, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128};
// clang-format on
const uint16_t num_taps_abf = 16;
const uint16_t num_taps_shadow_abf = 20;
const uint16_t num_taps_shadow_stepsize_abf = 16;
const uint16_t abf_sb_pwr_bias_shadow = 768;
const uint16_t abf_sb_pwr_bias_shadow_stepsize = 768;

}  // extern "C"

namespace {

constexpr int16_t kQ15One = 32767;
constexpr int16_t kBandInit = 127;  // start value of the per-band speech indicators
constexpr uint16_t kHoldStart = 4000;
constexpr int kDefaultThrIndex = 8;  // 12 dB

using zdmnr::clear;
using zdmnr::fill;

// The handset record the shared region B holds, or null.
DMNR_bankB* carved_bank(const SCH_ctx* ctx) {
    // Region B can be carved for another variant, so the pointer counts only while the variant tag
    // says handset. The result can still be null after a release.
    if (ctx == nullptr || ctx->carved_variant != SCH_CARVED_HANDSET) return nullptr;
    return ctx->dmnr;
}

// ---- reset groups, in the order abf_reset runs them --------------------------------

void clear_blocks(DMNR_bankB* b) {
    clear(b->fbf_out);
    clear(b->blk_spare);
    clear(b->abf_out);
    clear(b->mic1_prev);
    clear(b->mic1_cur);
    clear(b->mic2_prev);
    clear(b->mic2_cur);
    clear(b->bm_out);
    clear(b->abm_out_a);
    clear(b->abm_out_b);
    clear(b->band_ref_out);
    clear(b->sf_delay_line);
    clear(b->m2b_flags);
}

void set_up_filters(DMNR_bankB* b) {
    // There is a single shadow control record for the whole bank, so it is set up outside the band
    // loop; the other filters have one record per band.
    init_abf_nlms(&b->abf_shadow_ctl, num_taps_shadow_abf, abf_sb_pwr_bias_shadow);
    for (int k = 0; k < DMNR_BANDS; ++k) {
        init_abf_nlms(&b->abf_ctl[k], num_taps_abf, abf_sb_pwr_bias_normal[k]);
        init_abf_nlms(&b->abf_step_ctl[k], num_taps_shadow_stepsize_abf,
                      abf_sb_pwr_bias_shadow_stepsize);
        init_abf_nlms(&b->abm_ctl_a[k], 1, abf_sb_pwr_bias_normal[k]);
        init_abf_nlms(&b->abm_ctl_b[k], 1, abf_sb_pwr_bias_normal[k]);
    }
}

void reset_flags_and_delay(DMNR_bankB* b) {
    init_vad3(b->vad_flags);
    init_delay(&b->delay);
}

void reset_welcal(DMNR_bankB* b) {
    init_welcal_vad_struct(&b->welcal);
    DMNR_welcal_head_struct& h = b->welcal_rec2;
    h.pow_bm = h.pow_fbf = 0;
    h.ratio_min = h.ratio2_min = h.ratio2_slow = 16384;
    h.pr_vad = 0;
}

void reset_cds(DMNR_bankB* b) {
    DMNR_cds_struct& c = b->cds;
    c.wide_bm_pow = c.wide_fbf_pow = 0;
    c.wa_ratio = c.wa_wide_vote = c.wa_normal_vote = c.wa_hold = 0;
    c.dmnr_aslr_gain = c.aslr_gain_target = 4096;
    c.aslr_gain_idx = c.aslr_gain_sm = 0;
    c.cal_set = DMNR_CAL_SET_NORMAL;
    c.cal_set2 = DMNR_CAL_SET_WIDE;
    c.WA_counter_step = 30;
    c.wa_vote_max = 28000;
    c.wa_hold_len = 28000;
    c.WA_handover_counter_step = 40;
}

void reset_pd_vads(DMNR_bankB* b) {
    for (DMNR_pd_vad_struct& v : b->pd_vad) reset_power_difference_struct(&v);
}

void reset_hand_over(DMNR_bankB* b) {
    b->cb_gcc_win_max = 0;
    b->cb_gcc_peak = 0;
    b->cb_dir_idx = 0;
    b->fe_flag = 0;
}

void reset_mic_selection(DMNR_bankB* b) {
    DMNR_mic_sel_struct& m = b->mic_sel;
    m.mic_sel_on = 0;
    m.mic_sel_vote1 = m.mic_sel_vote2 = 0;
    m.frame_main_mic = m.sel_main_mic = m.sel_main_mic_req = DMNR_MAIN_MIC1;
    for (auto& p : m.mic_sel_ref) p[0] = p[1] = kQ15One;
    clear(m.mic_sel_aux);
    m.mic_sel_opt_a = 0;
    b->m2b_on = 0;
    b->mic2_block_count = 0;
    b->mic2_blocked = 0;
    b->mic2_block_clear = 0;
    b->mic2_block_flag = 0;
}

void reset_smoothing(DMNR_bankB* b) {
    clear(b->vad1_mag);
    fill(b->vad1_band, kBandInit);
    fill(b->vad2_band, kBandInit);
    b->vad1_lo = b->vad1_hi = b->vad2_lo = b->vad2_hi = kQ15One;
    b->cb_mic2_vad_a = b->cb_mic2_vad_b = kQ15One;
    clear(b->vad2_mag);
    fill(b->vad12_band, kBandInit);
    b->vad12_lo = b->vad12_diff = kQ15One;
    b->cb_evad_a = b->cb_evad_b = kQ15One;
}

void reset_frame_fields(DMNR_bankB* b) {
    // An uncalibrated record has no measured delay and uses the same one-sample default as
    // uncalibrated_defaults. init_delay has already run by now, so it cannot overwrite this value.
    if (b->cal_missing != 0) b->delay.mic_delay = 1;
    b->blk_count = 3;
    clear(b->cal_w72);
    b->frame_aux = 0;
    b->hold_count = kHoldStart;
    b->hold_active = 0;
    for (int k = 0; k < DMNR_BANDS; ++k) b->abf_step[k] = abf_nlms_stepsize_normal[k];
}

void reset_noise_levels(DMNR_bankB* b) {
    // The sums start at the threshold and each band at a sixteenth of it, so that sixteen bands
    // add up to about the same total: t = 1000 gives 62 per band, 992 together. The threshold must
    // therefore hold its value before the reset reaches this point.
    const int32_t t = b->QVAL_NOISE_THD;
    b->noise_sum_sm = b->pow_sum_sm = t;
    for (int32_t& n : b->noise_pow) n = t >> 4;
    b->loud_in_quiet = 0;
    b->dmnr_vad = kQ15One;
    clear(b->sbpf_votes);
}

void reset_detector_and_frame_area(DMNR_bankB* b) {
    // The detector record belongs to the main routine and is absent when the context had no such
    // record at set-up.
    if (b->ntd != nullptr) reset_ntd_struct(b->ntd);
    clear(b->reserved_32);
    b->cb_stat_count = 0;
    b->cb_hvad_speech = b->cb_hvad_sure = 0;
}

// ---- derivations after a parameter update ----------------------------------------

// Mismatch level of one power-difference VAD from its calibration level (dB).
void set_mismatch(DMNR_pd_vad_struct* v, int32_t index) {
    // Calibration levels and the gain step can push the index past either end of the tables, so it
    // is clamped. The floor is half the mantissa and leaves out the shift: index 35 gives level
    // 8231 and floor 4115.
    const int i = zfx::clamp<int32_t>(index, 0, DMNR_MMD_ENTRIES - 1);
    v->mm_level = static_cast<uint16_t>(MMD_level_table[i]);
    v->mm_shift = static_cast<uint16_t>(MMD_shift_table[i]);
    v->ratio_floor = static_cast<uint16_t>(MMD_level_table[i] >> 1);
}

void derive_mismatch_levels(DMNR_bankB* b) {
    // Set 1 is for uncalibrated records, where SetABFCalData fills it 3 above set 0; set 0 holds
    // the measured levels.
    const DMNR_mmd_set& set = b->mmd_level[b->cal_missing != 0 ? 1 : 0];
    const int32_t l1 = set.level[0], l2 = set.level[1];
    // Taken from set 0 even when the mismatch levels below come from set 1.
    b->mic_sel.aslr_level = b->mmd_level[0].level[0];
    const int32_t g = b->mic_gain_step & 7;
    // Entry 41 is full scale and one entry down is about 1 dB less power. Level 6 with gain step 0
    // gives index 35, 8231 or -6 dB; step 2 moves it to 37, step 6 to 33. Step 4 has the same
    // effect as step 0.
    set_mismatch(&b->pd_vad[0], 41 - l1 + (g != 0 ? 4 - g : 0));
    set_mismatch(&b->pd_vad[1], 41 - l2);
}

void derive_threshold(DMNR_bankB* b) {
    // Index 0 means no choice was made and selects the default entry; larger values than the table
    // holds end at entry 15. The result replaces the start value set in abf_init.
    const int k = b->pd_thr_idx != 0 ? zfx::clamp<int>(b->pd_thr_idx, 0, 15) : kDefaultThrIndex;
    b->pd_thr = pd_thr_table[k];
}

void derive_wide_angle(DMNR_bankB* b) {
    static const uint16_t kSmooth[4] = {32000, 32500, 32650, 32700};
    // With the wide-angle mode off, the earlier values are left as they are.
    if (b->cds.wa_on == 0) return;
    // The mask keeps the selector inside the four entries: 5 picks entry 1.
    b->cds.wa_smooth = kSmooth[b->cds.wa_smooth_sel & 3];
    b->cds.wa_half = 16384;
}

}  // namespace

extern "C" {

// ---- lifecycle -------------------------------------------------------------------------

int32_t ENH_API_Init_DMNR(SCH_ctx* ctx) {
    DMNR_bankB* b = ctx != nullptr ? ctx->dmnr : nullptr;
    if (b == nullptr) return 0;
    // Wipes the whole record, including the detector link set at allocation and any parameters
    // already loaded. The link is fetched again next, before abf_init uses it.
    clear(*b);
    b->ntd = zdmnr::uplink_ntd(ctx);
    b->blk_words = DMNR_BLK_WORDS;
    b->num_bins = DMNR_BINS;
    b->frame_samples = 320;
    // Length and shift belong together: the step is the gain distance >> 5 and is added 32 times,
    // so changing one alone makes the glide miss its target.
    b->gain_ramp_len = 32;
    b->gain_ramp_shift = 5;
    // Sets only calibration defaults and detectors; the filters and the other start values come
    // with abf_reset, which is not called here.
    abf_init(b);
    return 0;
}

int32_t ENH_API_Reset_DMNR(SCH_ctx* ctx) {
    DMNR_bankB* b = ctx != nullptr ? ctx->dmnr : nullptr;
    if (b == nullptr) return 0;
    abf_reset(b);
    // abf_reset sets only the record's own microphone choice, so the context's copies are brought
    // into line here.
    ctx->main_mic = ctx->main_mic_req = DMNR_MAIN_MIC1;
    // Must follow abf_reset, whose reset_cds leaves this field at the wide set.
    b->cds.cal_set2 = DMNR_CAL_SET_NORMAL;
    for (DMNR_pf_struct& p : b->pf) {
        p.sm_mic1 = p.sm_mic2 = p.sm_bm = p.sm_abmb = 0;
        p.leak_bm = p.leak_abmb = kQ15One;
    }
    clear(b->out_sel);
    return 0;
}

int32_t free_memory_DMNR(SCH_ctx* ctx) {
    // Only the link is dropped; the memory stays with whoever provided the region. The result is 1
    // even when there was nothing to release.
    if (ctx != nullptr && ctx->dmnr != nullptr) ctx->dmnr = nullptr;
    return 1;
}

int32_t ENH_API_Free_DMNR(SCH_ctx* ctx) {
    return free_memory_DMNR(ctx);
}

int32_t ENH_API_Set_SQoS_ctrl_parameters(SCH_ctx* ctx) {
    DMNR_bankB* b = ctx != nullptr ? ctx->dmnr : nullptr;
    if (b == nullptr) return 0;
    // Copies the switches as they stand at this call into separate fields. The second copy is
    // inverted: abm_alt = 0 gives 1, any other value gives 0.
    b->sf_on_cfg = b->sf.sf_on;
    b->abm_alt_cfg_off = b->abm_vad.abm_alt == 0 ? 1 : 0;
    return 0;
}

void ENH_API_DMNR_Get_Data(SCH_ctx* ctx) {
    DMNR_bankB* b = carved_bank(ctx);
    if (b == nullptr) return;
    // When the CB module does not run, the record keeps the values of the last hand-over; only the
    // flag after this block is cleared on every call that finds a handset record.
    if (zcb::cb_module_runs(ctx)) {
        const cb_data& d = ctx->cb->data;
        b->cb_gcc_win_max = static_cast<int16_t>(d.gcc_range_peak);
        b->cb_dir_flag = static_cast<int16_t>(d.beam_flag);
        b->cb_gcc_peak = d.gcc_peak;
        b->cb_dir_idx = static_cast<uint16_t>(d.gcc_dir);
        b->cb_dir_hi = ctx->cb->ctrl.gcc_range_end;
        b->cb_dir_lo = ctx->cb->ctrl.gcc_range_start;
        b->cb_hvad_speech = d.hvad_speech;
        b->cb_hvad_sure = d.hvad_active;
        b->cb_stat_count = d.stat_count;
        b->cb_stat_noise = d.stat_sum;
        b->cb_evad_a = d.evad_lo;
        b->cb_evad_b = d.evad_hi;
        // These two get no value from the CB data and are held at full scale, as after a reset.
        b->cb_mic2_vad_a = b->cb_mic2_vad_b = kQ15One;
    }
    b->sf.dmnr_vad_flag = 0;
}

// ---- record set-up ------------------------------------------------------------------

void abf_init(DMNR_bankB* b) {
    b->cal_missing = 0;
    // The weight value is w x 2^(shift - 15), so 8192 with shift 4 is a real gain of 4, about 12
    // dB. uncalibrated_defaults uses the same pair.
    b->cal_weight_shift = 4;
    for (auto& w : b->cal_weight) {
        w[0] = 8192;
        w[1] = 0;
    }
    b->cds.cal_set = DMNR_CAL_SET_NORMAL;
    b->cds.cal_set2 = DMNR_CAL_SET_WIDE;
    // A start value of almost 4, in force until abf_mode_update derives the threshold from its
    // index.
    b->pd_thr = {2, 32767};
    for (DMNR_pd_vad_struct& v : b->pd_vad) {
        init_power_difference_struct(&v);
        v.freeze = 0;
    }
    b->dmnr_frame_flag = 0;
    if (b->ntd != nullptr) init_ntd_struct(b->ntd);
    b->cb_dmnr_vad_on = 0;
}

// Does not wipe the record as a whole: cal_missing and QVAL_NOISE_THD are read by later groups, so
// they must be valid on entry. The bank itself must not be null.
void abf_reset(DMNR_bankB* b) {
    clear_blocks(b);
    set_up_filters(b);
    reset_flags_and_delay(b);
    reset_welcal(b);
    reset_cds(b);
    reset_pd_vads(b);
    reset_hand_over(b);
    init_agc_comp(&b->agc_comp);
    init_ABM_vad(&b->abm_vad, b);
    init_SF_parms(&b->sf, b);
    init_bankA_parms_DMNR(b);
    init_bankB_parms_DMNR(b);
    for (sb_aslr_rec& r : b->aslr) clear(r);
    reset_mic_selection(b);
    reset_smoothing(b);
    reset_frame_fields(b);
    reset_noise_levels(b);
    reset_detector_and_frame_area(b);
    zdmnr::reset_block_stages(b);
}

void abf_mode_update(ENH_ctrl* host, DMNR_bankB* b) {
    // Without a host or context only the record's own values are derived; b must be valid in
    // either case.
    SCH_ctx* ctx = host != nullptr ? host->p_sch : nullptr;
    if (ctx != nullptr) {
        ctx->cb_result = 0;
        ctx->nr_off_req = (ctx->dev_flag[0] != 0 || ctx->single_mic_mode != 0) ? 1 : 0;
    }
    const bool limit = b->welcal.wcv_limit_on != 0;
    // The caps sit in the upper 16 bits, so 700 becomes 45875200. With the limit off, the largest
    // 32-bit value means that no power is capped.
    b->welcal.coef_pow_cap[0] = limit ? 700 << 16 : zfx::kQ31Max;
    b->welcal.coef_pow_cap[1] = limit ? 4000 << 16 : zfx::kQ31Max;
    // Has to run again whenever the calibration levels, cal_missing or the gain step change, since
    // the VADs hold only the derived levels.
    derive_mismatch_levels(b);
    derive_threshold(b);
    derive_wide_angle(b);
    // Bands count from 0 to 15, so 15 lifts the limit.
    if (b->sf.sf_band_limit_on == 0) b->sf.SF_max_band = 15;
    b->dmnr_frame_flag = 0;
    b->dmnr_speech = 0;
    for (DMNR_shadow_vad_struct& s : b->welcal.shadow)
        s.bias_idx = static_cast<int16_t>(b->welcal.wcv_w72);
    // Only the first VAD's setting counts; the copy keeps both in step and overwrites a separate
    // value in the second.
    b->pd_vad[1].freeze = b->pd_vad[0].freeze;
    if (b->ntd != nullptr) update_ntd_struct(b->ntd);
}

}  // extern "C"

namespace zdmnr {
// Gives callers elsewhere the same variant check as carved_bank; they must still handle null.
DMNR_bankB* handset_bank(const SCH_ctx* ctx) {
    return carved_bank(ctx);
}
}  // namespace zdmnr
