// What the module reset sets in the block stages' own fields (the records'
// set-up functions cover the rest): the pair history and level smoothers, the
// feature trackers, the VAD results, the decisions' level history, the
// blocking matrix's block state, the spatial filter's ring position and the
// post-filter's vote cycle.
#include "dmnr/handset/abf_stages.h"
#include "dmnr/dmnr_lifecycle.h"

namespace {

using zdmnr::fill;

void reset_chain(DMNR_bankB* s) {
    s->sband1_prev = s->sband1_cur = s->sband2_prev = s->sband2_cur = 0;
    s->vad1_b1_sm = s->vad1_lo_sm = 0;
    s->vad1_mag_sum = s->b1_share = 0;
    s->high_snr = 0;
    s->sf_delay_pos = 0;
}

void reset_features(DMNR_bankB* s) {
    fill(s->lb_pow_mic1, int32_t(1));
    fill(s->lb_pow_mic2, int32_t(1));
    s->b1_pow_mic1 = s->b1_pow_mic2 = s->b0_pow_mic1 = s->b0_pow_mic2 = 0;
    s->hb_pow_mic1 = s->hb_pow_mic2 = s->hb_pow_mic2_b = s->fb_pow_mic2 = 0;
    s->pd_vad_b1_sm = s->pd_vad_b2_sm = s->pd_vad_max = s->pd_vad_now = 0;
    s->b1_ratio = s->b0_ratio_12 = s->b0_ratio_21 = s->hb_ratio = s->hb_ratio_21 = 32767;
}

void reset_vads(DMNR_bankB* s) {
    s->sband_bm = s->sband_fbf = 0;
    s->res_feat = s->res_feat2 = s->welcal_vad = 0;
}

void reset_decisions(DMNR_bankB* s) {
    s->dmnr_vad_cand = 0;
    s->aslr_hang = s->aslr_ratio = 0;
    fill(s->aslr_level_hist, int16_t(0));
    s->aslr_level_sum = s->aslr_level_mean = s->aslr_level_idx = 0;
}

void reset_blocking_matrix(DMNR_bankB* s) {
    s->abm_tap_pos = 0;
    s->abm_freeze = s->abm_in_shift = s->abm_speed_now = s->dir_in_window = 0;
    s->abm_vad_a = s->abm_vad_b = s->abm_vad_b1 = 0;
}

}  // namespace

namespace zdmnr {

void reset_block_stages(DMNR_bankB* s) {
    reset_chain(s);
    reset_features(s);
    reset_vads(s);
    reset_decisions(s);
    reset_blocking_matrix(s);
    s->sf_line_pos = 1;  // the first block writes ring slot 0
    s->sbpf_count = 0;
    s->fb_noise_flag = 0;
    s->rg_org_step = 0;
}

}  // namespace zdmnr
