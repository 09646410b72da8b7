// Loudspeaker dual-microphone lifecycle: initialisation, reset and release of
// the two banks, the constants derived after every parameter update, and the
// set-up functions of the state's parts.
#include <cstring>

#include "ZorSpeechEnh.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "dmnr/dmnr_lifecycle.h"
#include "dmnr/spk/spk_stages.h"

extern "C" {

// Entry 1 is about -8 dB and each further entry is 1 dB lower, down to about -22 dB. Entry 0 is
// not read, because clamp_threshold treats index 0 as a request to derive the value.
const int16_t Hgain_smooth_threshold_table_spk[16] = {
    0, 13045, 11626, 10362, 9235, 8231, 7336, 6538, 5827, 5193, 4629, 4125, 3677, 3277, 2920, 2603};

}  // extern "C"

namespace {

using zdmnr::clear;
using zdmnr::fill;

constexpr int16_t kQ15One = 32767;
constexpr int16_t kBandInit = 127;  // start value of the per-band speech indicators
constexpr int16_t kUnityQ13 = 8192;
constexpr int16_t kSfGainInit = 2048;
constexpr int16_t kRefRatioInit = 512;

// Init and Reset go through this check because they write through the linked parts of the state,
// not just the state itself.
DMNR_spk_bankB* carved_state(SCH_ctx* ctx) {
    return ctx != nullptr && zdmnr::spk_carved(ctx->dmnr_spk) ? ctx->dmnr_spk : nullptr;
}

// ---- reset groups, in the order of the state --------------------------------------------

void reset_filters(DMNR_spk_bankB* b) {
    for (int k = 0; k < DMNR_BINS; ++k) {
        // The spatial filters are counted in bins but the bias table in bands, so a bin past the
        // last band reuses that band's bias instead of reading beyond the table.
        const uint16_t bias = abf_sb_pwr_bias_normal[k < DMNR_BANDS ? k : DMNR_BANDS - 1];
        init_abf_nlms_spk(&b->sf_main[k], DMNR_SPK_SF_TAPS, bias);
        init_abf_nlms_spk(&b->sf_shadow[k], DMNR_SPK_SF_TAPS, abf_sb_pwr_bias_shadow_stepsize);
    }
    for (int k = 0; k < DMNR_BANDS; ++k) {
        init_abf_nlms_spk(&b->abm2[k], DMNR_ABM_TAPS, abf_sb_pwr_bias_normal[k]);
        init_abf_nlms_spk(&b->abm1[k], DMNR_ABM_TAPS, abf_sb_pwr_bias_normal[k]);
    }
}

void reset_gains(DMNR_spk_bankB* b) {
    b->gain_ratio_prev = b->gain_mag = b->gain_ratio = 0;
    b->rg_ramp_end = 0;
    // Current and target gains start equal at unity, so no ramp is pending after a reset. The
    // equaliser's unity is 32767 and the restoring side's is 8192, and the two must not be mixed.
    b->gain_tgt1 = b->gain_cur1 = b->gain_tgt2 = b->gain_cur2 = kQ15One;
    b->rg_target = b->rg_gain = kUnityQ13;
    b->rg_comp_prev = b->rg_mag_prev = 0;
}

void reset_blocks(DMNR_spk_bankB* b) {
    clear(b->mic1_prev);
    clear(b->mic1_cur);
    clear(b->mic2_prev);
    clear(b->mic2_cur);
    clear(b->abf_out);
    clear(b->lt_noise_out);
    clear(b->lt_noise_mic2);
    clear(b->lt_noise_mic1);
    clear(b->vad1_mag);
    fill(b->vad1_band, kBandInit);
    clear(b->vad2_mag);
    fill(b->vad2_band, kBandInit);
    clear(b->abm_err1);
    clear(b->abm_out);
}

void reset_frame_values(DMNR_spk_bankB* b) {
    b->lt_noise_sum_out = b->lt_noise_sum_mic2 = 0;
    // Full scale reads as speech. Unless start_count is set, output_factors and mic2_factors
    // freeze the noise trackers while the low mean is 4096 or more, so tracking begins only after
    // about ten quiet blocks have brought it down.
    b->vad1_lo = b->vad1_hi = b->vad2_lo = b->vad2_hi = kQ15One;
    b->fb_noise_flag = 0;
    b->fb_noise_level = 0;
    b->abm_frames = 0;
}

void reset_noise_ratios(PF_spk* pf) {
    for (auto& row : pf->ref_ratio) fill(row, kRefRatioInit);
    // This minimum is provisional. PF_CB_update_nonstationary_noise replaces it when it learns,
    // with 256 for the shift of 3 set below.
    pf->ref_ratio_min = kRefRatioInit;
    pf->ref_ratio_max = kQ15One;
    fill(pf->ref_shift, int16_t(3));
    fill(pf->ref_shift_cfg, int16_t(3));
}

// ---- derived constants of abf_mode_update_spk ------------------------------------------

// x * k / 65536, times m, saturated to 32767.
int16_t scaled_floor(int16_t x, int32_t k, int32_t m) {
    // k / 65536 stays below 1, so gains above unity need the extra factor m. A floor of 10362 with
    // k = 52054 and m = 1 gives 8230, which is 2 dB less; a large floor with m = 4 saturates at
    // 32767.
    const int64_t p = zfx::sat_q31(int64_t(x) * k);
    return zfx::sat_q15(m * (p >> 16));
}

int16_t loud_floor(int16_t hmin, uint16_t code) {
    switch (code & 7) {
        case 1:
            return scaled_floor(hmin, 52054, 1);  // -2 dB
        case 2:
            return scaled_floor(hmin, 41350, 1);  // -4 dB
        case 3:
            return scaled_floor(hmin, 18382, 2);  // -5 dB
        case 4:
            return scaled_floor(hmin, 51932, 2);  // +4 dB
        case 5:
            return scaled_floor(hmin, 65378, 2);  // +6 dB
        case 6:
            return scaled_floor(hmin, 41154, 4);  // +8 dB
        case 7:
            return scaled_floor(hmin, 51810, 4);  // +10 dB
        default:
            return hmin;
    }
}

// A non-zero index picks a fixed threshold. Otherwise it follows the floor, times about 2.5 in
// decision mode 3 and 2.87 in the others: a floor of 8231 gives 20576 or 23644.
int16_t clamp_threshold(const DMNR_spk_bankB* b, int16_t hmin) {
    if (b->clamp_thd_idx != 0) return Hgain_smooth_threshold_table_spk[b->clamp_thd_idx & 15];
    return scaled_floor(hmin, b->pf_dd_mode == 3 ? 40958 : 47064, 4);
}

int16_t gain_scale_of_mode(uint16_t loud_mode) {
    // These are Q13 starting values, 1.0 to 2.0. calc_PF_gain_modifier may replace them block by
    // block, and a mode above 3 falls back to unity.
    static const int16_t scale[4] = {8192, 10976, 13045, 16384};
    return loud_mode <= 3 ? scale[loud_mode] : scale[0];
}

}  // namespace

extern "C" {

// Init clears the state and sets the block geometry. The non-zero starting values, such as unity
// gains and filter lengths, come from ENH_API_Reset_DMNR_spk, so a reset must follow. The result
// is 0 with or without a state.
int32_t ENH_API_Init_DMNR_spk(SCH_ctx* ctx) {
    DMNR_spk_bankB* b = carved_state(ctx);
    if (b == nullptr) return 0;
    // The whole state first, keeping the links the allocators set.
    abf_coef_rec* const bank_a = b->bank_a;
    // The links lie inside the structure about to be cleared. Without saving them the memset would
    // lose the coefficient bank, the post-filter and the line record.
    PF_spk* const pf = b->pf;
    abf_line_rec* const line = b->line_rec;
    std::memset(b, 0, sizeof *b);
    std::memset(bank_a, 0, sizeof *bank_a);
    std::memset(pf, 0, sizeof *pf);
    std::memset(line, 0, sizeof *line);
    b->bank_a = bank_a;
    b->pf = pf;
    b->line_rec = line;
    abf_init_spk(b);
    return 0;
}

int32_t ENH_API_Reset_DMNR_spk(SCH_ctx* ctx) {
    if (ctx == nullptr) return 0;
    DMNR_spk_bankB* b = carved_state(ctx);
    if (b != nullptr) abf_reset_spk(b);
    // The context returns to microphone 1 even when there is no loudspeaker state to reset.
    ctx->main_mic = ctx->main_mic_req = DMNR_MAIN_MIC1;
    return 0;
}

int32_t ENH_API_Free_DMNR_spk(SCH_ctx* ctx) {
    free_memory_DMNR_spk(ctx);
    return 1;
}

int32_t free_memory_DMNR_spk(SCH_ctx* ctx) {
    // Only the link is dropped. The memory came from the caller of allocate_memory_DMNR_spk and
    // stays with that caller.
    if (ctx != nullptr && ctx->dmnr_spk != nullptr) ctx->dmnr_spk = nullptr;
    return 0;
}

void abf_init_spk(DMNR_spk_bankB* b) {
    b->ramp_shift = 5;
    b->fe_flag = b->fe_vad_long = b->fsh_frame = 0;
    b->n_words = DMNR_BLK_WORDS;
    b->n_bins = DMNR_BINS;
    b->frame_len = 320;
    // The ramp length must remain 2 to the power of ramp_shift, here 2^5 = 32, since the gain
    // stages receive both values.
    b->ramp_len = 32;
    b->blk_count = 0;
    b->lt_noise_count = 0;
}

// Needs a state whose post-filter is linked, because reset_noise_ratios writes through b->pf
// without a test. Parameters are derived separately by abf_mode_update_spk.
void abf_reset_spk(DMNR_spk_bankB* b) {
    init_Mic_selection_parms_spk(b);
    reset_filters(b);
    init_SND(b);
    init_ASLR_parms_spk(&b->aslr_mic1);
    init_ASLR_parms_spk(&b->aslr_mic2);
    reset_gains(b);
    init_ABM_vad_spk(b);
    reset_blocks(b);
    reset_frame_values(b);
    init_PF_spk(b->pf, b);
    init_SF_parms_spk(b);
    init_voice_tracking(&b->vt);
    b->vt.m2b_pow1 = b->vt.m2b_pow2 = 0;
    b->vt.m2b_ratio = 0;
    init_bankA_parms_DMNR_spk(b->bank_a);
    init_bankB_parms_DMNR_spk(b->line_rec);
    reset_noise_ratios(b->pf);
}

void init_SF_parms_spk(DMNR_spk_bankB* b) {
    // With this at 0 the noise-reference estimate uses full scale instead of the
    // ABF_PF_Under_Estimation entries.
    b->sf_active = 0;
    clear(b->sf_out_mag);
    clear(b->sf_shadow_mag);
    clear(b->sf_mic_line);
    clear(b->sf_mic_lt);
    clear(b->sf_ref_lt);
    clear(b->sf_ref_pow);
    clear(b->sf_mic_pow);
    fill(b->sf_gain, kSfGainInit);
}

void init_bankA_parms_DMNR_spk(abf_coef_rec* rec) {
    if (rec != nullptr) std::memset(rec, 0, sizeof *rec);
}

void init_bankB_parms_DMNR_spk(abf_coef_rec* rec) {
    init_bankA_parms_DMNR_spk(rec);
}

void abf_mode_update_spk(DMNR_spk_bankB* b, ENH_ctrl*) {
    PF_spk* pf = b->pf;
    b->gain_eq_on = 1;
    b->abm_speech_gate = 1;
    b->abm_hb_step_on = 1;
    b->pf_st_noise_on = 1;
    // The configured mode needs its own copy because automatic loudness overwrites loud_mode and
    // returns to this value when the noise falls.
    b->loud_mode_cfg = b->loud_mode;
    pf->out_fall_factor = 27853;
    pf->nb_weight_in = 19660;
    pf->nb_weight_cross = 16384;
    pf->clamp_thd = clamp_threshold(b, pf->pf_hmin_mic1);
    pf->pf_gain_scale = gain_scale_of_mode(b->loud_mode);
    // The two limits form a dead band: a noise sum between them leaves pf_noise_level unchanged,
    // so the loud state does not flicker around one value.
    pf->loud_thd_hi = b->loud_thd_low_set == 1 ? 250000 : 3000000;
    pf->loud_thd_lo = b->loud_thd_low_set == 1 ? 200000 : 600000;
    pf->pf_hmin_normal = pf->pf_hmin_mic1;
    // The field arrives as a 3-bit code and leaves as a floor. A second run without a fresh code
    // would take the low three bits of the floor for a code, so this function belongs directly
    // after a parameter update.
    pf->pf_hmin_loud = loud_floor(pf->pf_hmin_mic1, static_cast<uint16_t>(pf->pf_hmin_loud));
    b->tone_b2_flag = 0;
    b->spk_speech = 0;
    pf->pf_gain_level = 0;
}

void init_Mic_selection_parms_spk(DMNR_spk_bankB* b) {
    b->mic_sel_vote1 = b->mic_sel_vote2 = 0;
    b->mic_switch_flag = 0;
    // The selected, requested and frame microphones start equal, so no switch is pending.
    b->sel_main_mic = b->frame_main_mic = b->sel_main_mic_req = DMNR_MAIN_MIC1;
    b->b1_pow_mic1 = b->b1_pow_mic2 = 0;
    b->b1_ratio = b->hb_ratio = kQ15One;
    b->b0_pow_mic1 = b->b0_pow_mic2 = 0;
    b->b0_ratio_12 = b->b0_ratio_21 = kQ15One;
    b->hb_pow_mic1 = b->hb_pow_mic2 = 0;
}

void init_SND(DMNR_spk_bankB* b) {
    fill(b->lb_pow_mic1, int32_t(1));
}

void init_ASLR_parms_spk(sb_aslr_spk_rec* rec) {
    std::memset(rec, 0, sizeof *rec);
}

void init_ABM_vad_spk(DMNR_spk_bankB* b) {
    b->abm_ratio2_mean = 0;
    fill(b->abm_ratio1, kQ15One);
    fill(b->abm_ratio2, kQ15One);
    clear(b->abm_pow_err2);
    clear(b->abm_pow_err1);
    clear(b->abm_pow_mic2);
    fill(b->abm_dom_fast, kQ15One);
    fill(b->abm_dom_slow, int16_t(1024));
    clear(b->abm_diff_pow);
    clear(b->abm_ref_pow);
    b->abm_coherence = 0;
    b->abm_speech = 0;
}

void init_abf_nlms_spk(nlms_band_rec* rec, int16_t taps, uint16_t pwr_bias) {
    rec->taps = taps;
    rec->pwr_bias = pwr_bias;
    rec->pow_acc = 0;
    rec->y[0] = rec->y[1] = 0;
    rec->err[0] = rec->err[1] = 0;
    rec->mu = 0;
    rec->norm_exp = 0;
    rec->norm_mant = 0;
}

void init_ctrl_spk(uint16_t* rec) {
    if (rec == nullptr) return;
    // The highest index written is 22, so the record must hold at least 23 words. Words not named
    // here keep their contents.
    for (int w : {3, 4, 5, 6, 7, 8, 10, 12, 21, 22}) rec[w] = 0;
    rec[11] = 1;
}

// The caller's block is carved as the state, then the line record directly behind it, then the
// coefficient bank at offset bank_b. That offset has to cover the first two parts or they would
// overlap. The contents are not cleared here.
int32_t allocate_memory_DMNR_spk(SCH_ctx* ctx, void* block) {
    if (ctx == nullptr || block == nullptr) return 0;
    const int32_t bank_b = ENH_API_Get_DMNR_spk_Memory_BankB();
    auto* b = static_cast<DMNR_spk_bankB*>(block);
    ctx->dmnr_spk = b;
    b->line_rec = reinterpret_cast<abf_line_rec*>(static_cast<char*>(block) + sizeof *b);
    b->bank_a = reinterpret_cast<abf_coef_rec*>(static_cast<char*>(block) + bank_b);
    b->pf = nullptr;  // this carving places no post-filter
    const int32_t words = (bank_b + int32_t(sizeof(abf_coef_rec))) / 4;
    // The size is added in 4-byte words, so carving twice counts twice. The return value is the
    // same size, or 0 when nothing was carved.
    ctx->alloc_words += uint32_t(words);
    return words;
}

}  // extern "C"
