// Wide-angle calibration selection: the band-1 power ratio of the calibrated
// difference and fixed beams, tracked slowly upwards, votes for the normal set
// while it stays below the calibrated level and for the wide set above it; a
// change holds the choice for a while. Also the band-power routine of packed
// complex words that the handset stages share.
#include <algorithm>

#include "cb/cb_fixed.h"
#include "dmnr/handset/abf_fixed.h"

namespace {

using zdmnr::im;
using zdmnr::re;

// Twice the square of a part, saturated to 32 bits.
int32_t twice_sq(int32_t v) {
    return zfx::sat_q31(2 * int64_t(v) * v);
}

int16_t shifted_part(int16_t v, int16_t s) {
    if (s > 0) return static_cast<int16_t>(v >> std::min<int>(s, 15));
    if (s < 0) return zfx::sat_q15(zfx::shl_q31(v, std::min<int>(-s, 16)));
    return v;
}

int16_t add_limited(int16_t v, int32_t d, int32_t lo, int32_t hi) {
    return static_cast<int16_t>(std::clamp<int32_t>(zfx::sat_q15(int32_t(v) + d), lo, hi));
}

// The vote step of the block from the CB's harmonicity decisions.
int16_t vote_step(const DMNR_bankB* s) {
    const int32_t step = s->cds.WA_counter_step;
    if (s->cb_hvad_speech != 0) return zfx::sat_q15(2 * step);
    if (s->cb_hvad_sure != 0) return zfx::sat_q15(step);
    return 0;
}

void votes(DMNR_bankB* s, int16_t step) {
    DMNR_cds_struct& c = s->cds;
    const int32_t level = s->welcal.wa_level;
    const int32_t vmax = static_cast<int16_t>(c.wa_vote_max);
    if (level > c.wa_ratio || s->pd_vad_now >= 32001) {
        c.wa_normal_vote = add_limited(c.wa_normal_vote, step, INT32_MIN, vmax);
        c.wa_wide_vote = add_limited(c.wa_wide_vote, -step, 0, INT32_MAX);
        return;
    }
    // The excess over the calibrated level earns up to the full step.
    const int32_t d = c.wa_ratio - level;
    const int32_t o = std::min<int32_t>(level + c.WA_PR_THD_offset, 32767) - level;
    const int16_t inc = zfx::mul_r_q15(zdmnr::ramp_q15(d, 0, o), step);
    c.wa_wide_vote = add_limited(c.wa_wide_vote, inc, INT32_MIN, vmax);
    c.wa_normal_vote = add_limited(c.wa_normal_vote, -inc, 0, INT32_MAX);
}

void change(DMNR_cds_struct& c) {
    if (c.wa_hold != 0) return;
    if (c.wa_wide_vote > c.wa_normal_vote && c.cal_set2 != DMNR_CAL_SET_WIDE) {
        c.cal_set = DMNR_CAL_SET_WIDE;
        c.wa_hold = static_cast<int16_t>(c.wa_hold_len);
        c.wa_normal_vote = 0;
    } else if (c.wa_normal_vote > c.wa_wide_vote && c.cal_set2 != DMNR_CAL_SET_NORMAL) {
        c.cal_set = DMNR_CAL_SET_NORMAL;
        c.wa_hold = static_cast<int16_t>(c.wa_hold_len);
        c.wa_wide_vote = 0;
    }
}

}  // namespace

extern "C" {

int32_t norm_r_shift_32(uint32_t w, int16_t s) {
    const int16_t r = shifted_part(re(w), s), i = shifted_part(im(w), s);
    return zfx::add_q31(twice_sq(r), twice_sq(i));
}

int32_t wide_angle_caldata_selection(DMNR_bankB* s) {
    DMNR_cds_struct& c = s->cds;
    uint32_t F, B;
    zdmnr::beams(&F, &B, s->mic1_prev[1], s->mic2_prev[1], s->mic1_cur[1], s->mic2_cur[1],
                 zdmnr::pack(c.wa_ref_weight[0], c.wa_ref_weight[1]), false,
                 static_cast<int16_t>(c.wa_weight_shift));
    c.wide_fbf_pow = zdmnr::smooth(c.wide_fbf_pow, norm_r_shift_32(F, 1), zdmnr::kC08);
    c.wide_bm_pow = zdmnr::smooth(c.wide_bm_pow, norm_r_shift_32(B, 1), zdmnr::kC08);
    const int16_t r = q15_ratio(zfx::add_q31(c.wide_bm_pow, 10), zfx::add_q31(c.wide_fbf_pow, 10));
    c.wa_ratio = zdmnr::track(c.wa_ratio, r, c.wa_ratio < r ? 32600 : 1);
    votes(s, vote_step(s));
    change(c);
    c.wa_hold =
        static_cast<int16_t>(std::max<int32_t>(0, c.wa_hold - int32_t(c.WA_handover_counter_step)));
    return c.wide_bm_pow;
}

void calibration_data_switch(DMNR_bankB* s) {
    DMNR_cds_struct& c = s->cds;
    if (c.cal_set != c.cal_set2)
        c.cal_set2 = c.cal_set == DMNR_CAL_SET_NORMAL ? DMNR_CAL_SET_NORMAL : DMNR_CAL_SET_WIDE;
}

}  // extern "C"
