// Decisions of each handset block: the DMNR speech value and its smoothed copy,
// the spatial filter's speech gate and the loud-in-quiet flag; the vote for the
// main microphone; the microphone-2 blocking detector; and the uplink level
// gain that compensates the talker's level difference.
#include <algorithm>

#include "cb/cb_fixed.h"
#include "dmnr/handset/abf_fixed.h"

extern "C" {

// Turns the features and speech values of a block into slowly changing decisions.
// calc_ENH_DMNR_VAD merges the speech values into dmnr_vad, which also gates the noise tracking of
// the next block, and derives dmnr_speech, which the level gain reads. Microphone choice and
// blocking use counters that move one step per block, so a single odd block cannot flip a settled
// state, and both stand still while fe_vad_long reports far-end activity. Cal_DMNR_ASLR runs after
// them and publishes one Q12 gain.
const int16_t dmnr_aslr_gain_table[16] = {4096,  4596,  5157,  5786,  6492,  7284,  8173,  9170,
                                          10289, 11544, 12953, 14533, 16306, 18296, 20529, 23034};
// Each threshold is about 1.26 times the one before. A ratio of 1200 reaches the first four, so
// its level is 4; the limits 512 and 8192 in level_gain give 0 and 12.
const int16_t dmnr_aslr_level_thd[12] = {574,  723,  910,  1146, 1443, 1816,
                                         2287, 2879, 3624, 4563, 5744, 7232};

}  // extern "C"

namespace {

constexpr int16_t kUnitGain = 4096;

// Entries grow by about 1 dB from unity at index 0; a negative index also gives unity.
int16_t gain_entry(int32_t idx) {
    return dmnr_aslr_gain_table[zfx::clamp<int32_t>(idx, 0, 15)];
}

// A CB speech value less its 4088 offset, at least 0.
int16_t less_offset(uint16_t a, uint16_t b) {
    return static_cast<int16_t>(std::clamp<int32_t>(int32_t(std::max(a, b)) - 4088, 0, 32767));
}

// Each vote also takes one from the other side, and the cap of 510 bounds how long an old majority
// can last.
void vote(uint16_t* up, uint16_t* down) {
    *up = static_cast<uint16_t>(std::min<int32_t>(*up + 1, 510));
    *down = static_cast<uint16_t>(std::max<int32_t>(*down - 1, 0));
}
void vote_mic1(DMNR_mic_sel_struct& m) {
    vote(&m.mic_sel_vote1, &m.mic_sel_vote2);
}
void vote_mic2(DMNR_mic_sel_struct& m) {
    vote(&m.mic_sel_vote2, &m.mic_sel_vote1);
}

bool mic1_active(const DMNR_bankB* s) {
    return s->vad1_lo > int32_t(s->Mic_selection_VAD_THD) &&
           s->b1_pow_mic1 > int32_t(s->Mic_selection_power_thd_FB);
}
bool mic2_active(const DMNR_bankB* s) {
    return s->vad2_lo > int32_t(s->Mic_selection_VAD_THD) &&
           s->b1_pow_mic2 > int32_t(s->Mic_selection_power_thd_FB);
}

// The band powers say the talker is at microphone 2.
bool mic2_candidate(const DMNR_bankB* s) {
    const DMNR_mic_sel_struct& m = s->mic_sel;
    // A negative limit switches off the test of microphone 2's band-0 power; otherwise a limit of
    // 100 means a power below 6400.
    const auto lb_limit = static_cast<int16_t>(s->Mic_selection_powerB_thd_LB);
    const auto ab_thd = static_cast<int16_t>(m.Mic_selection_Power_A_B_ratio_band0_thd);
    return (lb_limit < 0 || int64_t(s->b0_pow_mic2) < 64 * int64_t(lb_limit)) &&
           s->b0_ratio_12 > ab_thd && s->hb_ratio < int32_t(s->Mic_selection_PD_thd_HB) &&
           s->b1_ratio < int32_t(m.Mic_selection_PD_thd_LB) &&
           int32_t(s->Mic_selection_power_thd_HB) >= std::min(s->hb_pow_mic1, int32_t(32767));
}

// A microphone-2 candidate: a confident GCC peak decides by the direction.
void candidate_vote(DMNR_bankB* s) {
    DMNR_mic_sel_struct& m = s->mic_sel;
    if (int32_t(m.Mic_selection_max_prob_thd) < zfx::extract_h(s->cb_gcc_peak)) {
        // With mic_delay 3 and mic_sel_opt_b 2, index 5 counts as front and index 4 votes for
        // microphone 2. A front result with mic_sel_opt_a set casts no vote.
        const bool front =
            int32_t(s->cb_dir_idx) - int32_t(s->delay.mic_delay) >= int32_t(m.mic_sel_opt_b);
        if (!front)
            vote_mic2(m);
        else if (m.mic_sel_opt_a == 0)
            vote_mic1(m);
    } else if (m.mic_sel_opt_c != 1) {
        vote_mic2(m);
    }
}

void speech_vote(DMNR_bankB* s) {
    if (mic2_candidate(s)) {
        candidate_vote(s);
        return;
    }
    const int32_t ba = s->mic_sel.Mic_selection_PD_B_A_thd;
    // A threshold of 0 disables the ratio test. When the condition fails, both counters stay as
    // they are.
    if ((ba == 0 || s->b0_ratio_21 > ba) && s->pd_vad[0].p1 >= 513) vote_mic1(s->mic_sel);
}

// Gain of the level-difference compensation in the wide-angle logic.
int16_t level_gain(DMNR_bankB* s) {
    DMNR_cds_struct& c = s->cds;
    // The hang counter climbs during speech, falls only when abm_vad_b is also low, and holds its
    // value in between.
    const bool speech = s->dmnr_speech >= 32701;
    if (speech)
        s->aslr_hang = static_cast<int16_t>(std::min(s->aslr_hang + 1, 256));
    else if (s->abm_vad_b <= 7)
        s->aslr_hang = static_cast<int16_t>(std::max(s->aslr_hang - 1, 0));
    const bool band1 = s->b1_share > 4096;
    if (band1) {
        const int16_t q = pack_div_prec(static_cast<int16_t>(s->pd_vad[0].r21),
                                        static_cast<int16_t>(s->pd_vad[0].comp), 6);
        s->aslr_ratio =
            static_cast<int16_t>((int32_t(s->aslr_ratio) * 32768 + int32_t(q) * 32766) >> 16);
    }
    if (s->aslr_ratio > 8192) s->aslr_ratio = 8192;
    if (s->aslr_ratio <= 511) s->aslr_ratio = 512;
    // 2 dB steps of the level ratio, averaged over 13 blocks.
    int16_t L = 0;
    for (int16_t t : dmnr_aslr_level_thd) L = static_cast<int16_t>(L + (s->aslr_ratio >= t));
    // Shift towards the end first, dropping the oldest level, so that entry 0 is free for the new
    // one.
    std::copy_backward(s->aslr_level_hist, s->aslr_level_hist + 12, s->aslr_level_hist + 13);
    s->aslr_level_hist[0] = L;
    int16_t sum = 0;
    for (int16_t h : s->aslr_level_hist) sum = zfx::add_q15(sum, h);
    s->aslr_level_sum = sum;
    // 20164 / 32768 is 8 / 13, so after the shift by 3 this divides by 13: a sum of 104 gives 13,
    // then 8.
    s->aslr_level_mean =
        sum == 0 ? int16_t(0) : zfx::mul_r_q15(static_cast<int16_t>(sum >> 3), 20164);
    // Outside confident speech the last index is held, so the gain does not drift in pauses.
    if (s->aslr_hang >= 1 && band1) {
        const bool normal = c.cal_set == DMNR_CAL_SET_NORMAL && speech;
        const bool wide =
            c.cal_set == DMNR_CAL_SET_WIDE && (s->abm_vad_b > 32700 || s->pd_vad_max >= 32701);
        if (normal || wide) s->aslr_level_idx = s->aslr_level_mean;
    }
    // The cap is 3 in the normal set; otherwise a wa_gain_cap of 2 allows index 8, and values from
    // 6 on allow 12.
    const int32_t cap =
        c.cal_set2 == DMNR_CAL_SET_NORMAL ? 3 : (c.wa_gain_cap < 6 ? c.wa_gain_cap + 6 : 12);
    c.aslr_gain_idx = static_cast<int16_t>(std::min<int32_t>(cap, s->aslr_level_idx));
    c.aslr_gain_target = gain_entry(c.aslr_gain_idx);
    const auto k =
        static_cast<int16_t>(c.aslr_gain_sm < c.aslr_gain_target ? c.wa_smooth : c.wa_half);
    c.aslr_gain_sm = zdmnr::track(c.aslr_gain_sm, c.aslr_gain_target, k);
    // The weights in track add up to 32767 and the result is truncated, so a gain resting at 4096
    // would slip to 4095 without this floor.
    if (c.aslr_gain_sm <= kUnitGain) c.aslr_gain_sm = kUnitGain;
    return c.aslr_gain_sm;
}

}  // namespace

extern "C" {

void calc_ENH_DMNR_VAD(DMNR_bankB* s) {
    const bool wide = s->cds.cal_set == DMNR_CAL_SET_WIDE;
    int16_t v = wide ? s->abm_vad_b1 : s->welcal_vad;
    if (!wide && s->dmnr_vad_floor_on != 0) v = std::max(v, s->abm_vad_b1);
    s->dmnr_vad_cand = v;
    const int16_t u = std::max(v, s->abm_vad_b);
    int16_t w;
    if (s->mic_sel.frame_main_mic == DMNR_MAIN_MIC2) {
        w = less_offset(s->cb_mic2_vad_a, s->cb_mic2_vad_b);
    } else {
        w = std::max(u, s->pd_vad_max);
        // With microphone 2 blocked, the decisions that compare both microphones are replaced by
        // the CB's own speech values.
        if (s->mic2_blocked != 0) w = less_offset(s->cb_evad_a, s->cb_evad_b);
    }
    if (s->cb_hvad_speech != 0) w = 32767;
    if (s->cds.cal_set == DMNR_CAL_SET_NORMAL)
        w = static_cast<int16_t>(
            std::clamp<int32_t>(std::max<int32_t>(w, s->cb_dir_flag), -32768, 32767));
    // Uses u rather than w, so the main microphone, blocking and the CB's overrides do not reach
    // the spatial filter's gate.
    s->sf.sf_speech = static_cast<int16_t>(std::max<int32_t>(u, s->dir_in_window));
    s->dmnr_vad = w;
    if ((v > 8 || s->pd_vad_max >= 9) && s->loud_in_quiet != 0) s->sf.dmnr_vad_flag = 1;
    // The old value has a weight of only 2 / 65536: one block at 32767 already gives 32765, above
    // the 32701 that level_gain asks for.
    s->dmnr_speech =
        static_cast<uint16_t>((2 * int32_t(s->dmnr_speech) + 65532 * int32_t(w)) >> 16);
}

void Cal_mic_selection(DMNR_bankB* s) {
    DMNR_mic_sel_struct& m = s->mic_sel;
    const bool no_far_end = s->fe_vad_long == 0;
    if ((mic1_active(s) || mic2_active(s)) && no_far_end)
        speech_vote(s);
    else if (s->b1_ratio <= 99 && s->b1_pow_mic1 <= 49 && no_far_end)
        vote_mic2(m);  // microphone 1 almost silent against microphone 2
    if (!no_far_end) return;
    // Microphone 1 wins if both counters are over their thresholds; if neither is, the earlier
    // choice stays.
    if (m.mic_sel_vote1 > m.Mic_selection_speed_thd[0])
        m.sel_main_mic = m.sel_main_mic_req = DMNR_MAIN_MIC1;
    else if (m.mic_sel_vote2 > m.Mic_selection_speed_thd[1])
        m.sel_main_mic = m.sel_main_mic_req = DMNR_MAIN_MIC2;
}

void Cal_mic2_blocking(DMNR_bankB* s) {
    uint16_t* c = s->m2b_flags;
    // Powers are capped at 32767 before they are compared with the thresholds.
    const int32_t b0_1 = std::min(s->b0_pow_mic1, int32_t(32767));
    c[0] = s->b0_ratio_12 < int32_t(s->Mic2_blocking_Power_A_B_ratio_band0_thd);
    c[1] = s->hb_ratio_21 < int32_t(s->Mic2_blocking_PD_thd_HB);
    c[2] = int64_t(s->b0_pow_mic2) > 64 * int64_t(s->Mic2_selection_PowerB_LB_Band0);
    c[3] = int32_t(s->Mic2_selection_PowerA_LB_Band0) < b0_1;
    c[4] = int32_t(s->Mic2_selection_PowerB_LB_Band1) >= std::min(s->b1_pow_mic2, int32_t(32767));
    c[5] = int32_t(s->Mic2_selection_PowerB_HB) > std::min(s->hb_pow_mic2, int32_t(32767));
    c[6] = s->b0_ratio_12 < int32_t(s->Mic2_blocking_Power_A_B_ratio_band0_thd2);
    c[7] = s->hb_ratio_21 < int32_t(s->Mic_selection_PD_thd2_HB);
    c[8] = int32_t(s->Mic2_selection_PowerB_FB) >= std::min(s->fb_pow_mic2, int32_t(32767));
    const bool no_far_end = s->fe_vad_long == 0;
    s->mic2_block_clear = 0;
    if ((mic1_active(s) || mic2_active(s)) && no_far_end) {
        const bool blocked = (c[0] && c[2] && c[3]) || (c[4] && c[1] && c[5] && c[8]) ||
                             (c[5] && c[2] && c[6] && c[7]);
        if (blocked) {
            s->mic2_block_count = static_cast<uint16_t>(std::min(s->mic2_block_count + 1, 510));
        } else {
            s->mic2_block_count = static_cast<uint16_t>(std::max(s->mic2_block_count - 1, 0));
            // Set only in a block that was active and judged unblocked, not when the test was
            // skipped.
            s->mic2_block_clear = 1;
        }
    }
    if (no_far_end) s->mic2_blocked = s->mic2_block_count > s->Mic2_blocking_speed_thd ? 1 : 0;
    // Clears the decision but not the counter, so the count goes on underneath.
    if (s->m2b_opt != 0 && s->cds.cal_set == DMNR_CAL_SET_NORMAL) s->mic2_blocked = 0;
}

void Cal_DMNR_ASLR(DMNR_bankB* s) {
    DMNR_cds_struct& c = s->cds;
    const int16_t gain = (c.wa_on == 1 && c.wa_aslr_on == 1) ? level_gain(s) : kUnitGain;
    c.dmnr_aslr_gain = gain;
    // The table gain replaces the level gain, but level_gain has already run, so its history and
    // smoothing stay current.
    if (s->mic_sel.frame_main_mic == DMNR_MAIN_MIC2)
        c.dmnr_aslr_gain =
            gain_entry(int32_t(s->mic_sel.aslr_level) - s->mic_sel.Mic_selection_ASLR_gain);
    // Comes last so that it overrides both gains above.
    if (s->mic_sel.aslr_stat_reset_on == 1 && s->cb_stat_count >= 31) c.dmnr_aslr_gain = kUnitGain;
}

}  // extern "C"
