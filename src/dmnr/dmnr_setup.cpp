// Set-up functions of the parts of the handset record (and of the small records
// the loudspeaker variant shares with it). The reset calls those whose writes it
// needs unchanged; the others are exported for the variants that use them.
#include <cstring>

#include "dmnr/dmnr_kernels.h"
#include "dmnr/dmnr_lifecycle.h"
#include "dsp/fixed_point.h"

namespace {

// Gives the sub-records their starting values in place, without allocating or reporting errors.
// Some functions clear a whole record and then set its non-zero fields; others write selected
// fields, so parameters and calibration values outside that selection survive the call. The
// spatial and blocking filters are spread over several functions: taps, input histories and
// statistics are reset separately. In Q15 fields, kHalf stands for 0.5 and kUnit for the largest
// positive value.
constexpr uint16_t kHalf = 16384;
constexpr uint16_t kUnit = 32767;

using zdmnr::clear;
using zdmnr::fill;

}  // namespace

extern "C" {

void init_abf_nlms(DMNR_nlms_ctl_struct* rec, uint16_t taps, uint16_t bias) {
    clear(*rec);
    rec->taps = taps;
    rec->pwr_bias = bias;
}

void init_ASLR(DMNR_ASLR_struct* rec) {
    for (auto& p : rec->gain_pair) {
        p[0] = 4096;
        p[1] = 0;
    }
    clear(rec->level);
    clear(rec->acc);
}

// Needs num_bins set beforehand: 20 is limited to the 17 slots, while 0 leaves all three arrays as
// they were. fb_noise, upd_count and init_count are not reset here.
void init_ASLR_parms(sb_aslr_rec* rec, const DMNR_bankB* bank) {
    const int n = zfx::clamp<int>(bank->num_bins, 0, DMNR_BINS);
    for (int b = 0; b < n; ++b) rec->sm_mag[b] = rec->noise_floor[b] = rec->run_min[b] = 0;
    rec->blk_count6 = 0;
    rec->fb_flag = 0;
}

void init_GCC_parms(DMNR_GCC_struct* rec) {
    clear(*rec);
}

void init_cds(DMNR_cds_struct* rec) {
    clear(*rec);
    rec->cal_set = DMNR_CAL_SET_NORMAL;
    rec->cal_set2 = DMNR_CAL_SET_WIDE;
    rec->dmnr_aslr_gain = rec->aslr_gain_target = 4096;
    rec->WA_counter_step = 30;
    rec->wa_vote_max = 28000;
    rec->wa_hold_len = 28000;
    rec->WA_handover_counter_step = 40;
}

void init_Mic_selection_parms(DMNR_mic_sel_struct* rec) {
    clear(*rec);
    // These codes are non-zero (15000 or 30000), so the cleared record would name neither
    // microphone without this line.
    rec->frame_main_mic = rec->sel_main_mic = rec->sel_main_mic_req = DMNR_MAIN_MIC1;
    for (auto& p : rec->mic_sel_ref) p[0] = p[1] = kUnit;
}

void init_Mic2_blocking_parms(DMNR_mic2_blocking_struct* rec) {
    clear(*rec);
}

// The NLMS record works on arrays inside this same record, so a bytewise copy would still point
// into the source. level_q, coef_fall and coef_pr are left to the caller.
void init_shadow_vad_struct(DMNR_shadow_vad_struct* rec) {
    init_nlms_struct(&rec->nlms, DMNR_WCV_TAPS, rec->hist, rec->coef, 2, 3, 0);
    clear(rec->coef);
    clear(rec->hist);
    rec->coef_pow = rec->coef_pow_fast = rec->coef_floor = rec->est_pow = rec->win_count = 0;
    rec->win_len = 511;
    // Starting the minima at the maximum lets the first smaller power replace them.
    rec->win_min = rec->win_floor = zfx::kQ31Max;
}

void init_SD_vad(DMNR_SD_vad_struct* rec) {
    clear(*rec);
}

void init_PR_vad(DMNR_PR_vad_struct* rec) {
    rec->head = 0;
    fill(rec->ratio, kHalf);
    rec->tail = 0;
}

// mic_delay is not written, so the calibrated delay outlives a history reset.
void init_delay(DMNR_delay_struct* rec) {
    clear(rec->dly_hist);
    rec->dly_aux = 0;
}

// The caller must supply at least 11 entries, the length of vad_flags.
void init_vad3(int32_t* flags) {
    for (int i = 0; i < 11; ++i) flags[i] = 1;
}

void init_welcal_vad_struct(DMNR_welcal_struct* rec) {
    rec->pow_bm = rec->pow_fbf = 0;
    rec->ratio_min = rec->ratio2_min = rec->ratio2_slow = rec->ratio_aux = kHalf;
    rec->pr_vad = 0;
    for (int i = 0; i < 2; ++i) {
        DMNR_shadow_vad_struct& s = rec->shadow[i];
        init_shadow_vad_struct(&s);
        fill(s.level_q, kHalf);
        // As Q15 falling factors, these take a coefficient power of 1000 to about 993 in one step
        // for the first shadow filter, but to 500 for the second.
        s.coef_fall = i == 0 ? 32550 : kHalf;
        s.coef_pr = 0;
    }
    rec->speech_band_on = 0;
    rec->welcal_res_on = 1;
    rec->wcv_limit_on = 0;
    rec->wcv_store_on = 0;
}

void init_agc_comp(DMNR_agc_comp_struct* rec) {
    rec->gc_ratio_prev = rec->gc_ratio = 0;
    rec->gc_mag = rec->gc_aux = 0;
    rec->gc_target1 = rec->gc_gain1 = rec->gc_target2 = rec->gc_gain2 = kUnit;
    // 8192 is 1.0 in Q13; equal gain and target leave no change to ramp.
    rec->rg_gain = rec->rg_target = 8192;
    rec->rg_comp_prev = rec->rg_mag_prev = 0;
    rec->rg_ramp_end = 0;
}

void init_agc_comp_spk(DMNR_agc_comp_struct* rec) {
    init_agc_comp(rec);
}

void init_PF(DMNR_PF_rec_struct* rec) {
    clear(*rec);
}

void init_ABM_vad(DMNR_abm_vad_struct* rec, const DMNR_bankB*) {
    rec->abm_alt = 1;
    rec->abm_r_thd = rec->abm_q_thd = kHalf;
    rec->abm_ratio_a_min = kHalf;
    fill(rec->abm_ratio_a, int16_t(kHalf));
    fill(rec->abm_ratio_b, int16_t(kHalf));
    rec->abm_ratio_b_agg = rec->abm_ratio_b1 = kHalf;
    clear(rec->mic2_pow_lb);
    clear(rec->abm_pow_a_lb);
    clear(rec->abm_pow_b_lb);
    clear(rec->abm_diff_pow);
    clear(rec->abm_outb_pow);
    clear(rec->abm_band_acc);
    rec->abm_hold = 0;
    rec->abm_hold_aux = 0;
    // In Q15 this is about 0.998, so one leakage step takes 10000 to roughly 9979.
    rec->abm_leak = 32700;
    rec->abm_hold_len = 28000;
    rec->abm_vad_opt = 0;
}

void init_MMD(DMNR_MMD_struct* rec) {
    clear(*rec);
}

// Restarts the statistics and the microphone ring only; the filter taps are cleared by
// init_bankA_parms_DMNR and the reference ring by init_bankB_parms_DMNR.
void init_SF_parms(DMNR_sf_struct* sf, DMNR_bankB* bank) {
    clear(sf->sf_shadow_mag);
    clear(sf->sf_out_mag);
    clear(sf->sf_spare);
    clear(sf->sf_ref_pow);
    clear(sf->sf_mic_pow);
    clear(sf->sf_ref_lt);
    clear(sf->sf_mic_lt);
    fill(sf->sf_gain, int16_t(2048));
    sf->dmnr_vad_flag = 0;
    sf->sf_aux = 0;
    sf->sf_on = 0;
    sf->sf_wide_opt = 0;
    sf->sf_mu_base = 6553;
    sf->sf_opt_a = sf->sf_opt_b = 0;
    sf->sf_band_limit_on = 1;
    sf->SF_max_band = 15;
    sf->SF_delay = 0;
    sf->sf_speech = int16_t(kUnit);
    clear(bank->sf_mic_line);
}

void init_bankA_parms_DMNR(DMNR_bankB* bank) {
    clear(bank->w_sf_shadow);
    clear(bank->w_sf_main);
    clear(bank->abm_coef_b);
    clear(bank->abm_coef_a);
    for (auto& p : bank->bank_a_pair) {
        p[0] = 1;
        p[1] = 0;
    }
}

// Clears input histories but no taps, so a filter restarted from zero needs init_bankA_parms_DMNR
// as well.
void init_bankB_parms_DMNR(DMNR_bankB* bank) {
    clear(bank->ref_line);
    clear(bank->abm_tdl_a);
    clear(bank->abm_tdl_b);
    bank->abm_q_idx_wide = 1;
}

}  // extern "C"
