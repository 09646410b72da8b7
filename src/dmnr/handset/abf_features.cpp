// Inter-microphone features of the current blocks: low-band power trackers,
// the quiet-block count, the dominance of microphone 1 in bands 1 and 2, the
// band-2 tone flag, the two power-difference decisions with the noise type's
// threshold, and the band, high-group and full-band powers with their ratios.
#include "cb/cb_fixed.h"
#include "dmnr/handset/abf_fixed.h"
#include "dmnr/ntd_struct.h"

namespace {

using zdmnr::kC09;
using zdmnr::kC099;
using zdmnr::smooth;

// p(w) = 2 ((re >> 1)^2 + (im >> 1)^2).
int32_t pw1(uint32_t w) {
    return norm_r_shift_32(w, 1);
}

// 0.99 while the power rises above the tracker, 0.9 while it falls.
int32_t rise_fall(int32_t x, int32_t p) {
    return smooth(x, p, x < p ? kC099 : kC09);
}

void low_band_trackers(DMNR_bankB* s) {
    for (int k = 0; k < 8; ++k)
        s->lb_pow_mic1[k] = rise_fall(s->lb_pow_mic1[k], pw1(s->mic1_cur[k]));
    for (int k = 0; k < 3; ++k)
        s->lb_pow_mic2[k] = rise_fall(s->lb_pow_mic2[k], pw1(s->mic2_cur[k]));
}

// Blocks with band-1 power but neither speech nor band-1 dominance (both of the
// previous block).
void quiet_count(DMNR_bankB* s) {
    if (s->lb_pow_mic1[1] < 10) {
        s->quiet_b1_count = 0;
    } else if (s->welcal.pr_vad == 0 && s->b1_dom == 0 &&
               s->quiet_b1_count < uint32_t(zfx::kQ31Max)) {
        ++s->quiet_b1_count;
    }
}

void dominance(DMNR_bankB* s) {
    const int32_t* E1 = s->lb_pow_mic1;
    const int32_t* E2 = s->lb_pow_mic2;
    // From 0 at a 2:1 power ratio to full scale at 4:1 (band 1), 1.2:1 to 4:1 (band 2).
    s->b1_dom = static_cast<uint16_t>(zdmnr::ramp_q15(q15_ratio(E1[1] >> 2, E2[1]), 16384, 16383));
    s->b2_dom = static_cast<uint16_t>(zdmnr::ramp_q15(q15_ratio(E1[2] >> 2, E2[2]), 9830, 22937));
    int32_t others = E1[1];
    for (int k = 3; k < 8; ++k) others = zfx::add_q31(others, E1[k]);
    const int32_t excess = zfx::sub_q31(zfx::sub_q31(E1[2], 3) >> 3, zfx::sub_q31(others, 23));
    s->dmnr_frame_flag = (s->b2_dom != 0 && excess > 0) ? 1 : 0;
}

// The power-difference decisions of bands 1 and 2 against the threshold gain,
// which a detected noise type scales by its second gain.
int16_t power_difference(DMNR_bankB* s) {
    update_power_difference(&s->pd_vad[0], s->mic1_cur[1], s->mic2_cur[1]);
    update_power_difference(&s->pd_vad[1], s->mic1_cur[2], s->mic2_cur[2]);
    int16_t shift = static_cast<int16_t>(s->pd_thr.shift);
    int16_t mant = static_cast<int16_t>(s->pd_thr.mant);
    s->b1_ratio = static_cast<int16_t>(s->pd_vad[0].r12);
    if (const ntd_type_ctrl_struct* t =
            s->ntd != nullptr ? ntd_get_current_spec(s->ntd) : nullptr) {
        mant = zfx::mul_r_q15(static_cast<int16_t>(t->gain2_mant), mant);
        shift = zfx::add_q15(static_cast<int16_t>(t->gain2_exp), shift);
    }
    const int16_t d1 = get_power_difference_VAD(&s->pd_vad[0], uint16_t(shift), mant);
    const int16_t d2 = get_power_difference_VAD(&s->pd_vad[1], uint16_t(shift), mant);
    s->pd_vad_b1_sm = zdmnr::track(s->pd_vad_b1_sm, d1, s->pd_vad_b1_sm < d1 ? 26214 : 29490);
    s->pd_vad_b2_sm =
        static_cast<int16_t>((int32_t(s->pd_vad_b2_sm) * 8192 + int32_t(d2) * 57342) >> 16);
    s->pd_vad_now = std::max(d1, d2);
    s->pd_vad_max = std::max(s->pd_vad_b1_sm, s->pd_vad_b2_sm);
    return d2;
}

int32_t floored(int32_t v, int32_t f) {
    return std::max(v, f);
}

void band_powers(DMNR_bankB* s) {
    if (s->par1_opt_a == 0) {
        s->b1_pow_mic1 = smooth(s->b1_pow_mic1, pw1(s->mic1_cur[1]), kC09);
        s->b1_pow_mic2 = floored(smooth(s->b1_pow_mic2, pw1(s->mic2_cur[1]), kC09), 32);
        s->b1_ratio = q15_ratio(floored(s->b1_pow_mic1, 32) >> 3, s->b1_pow_mic2);
    }
    s->b0_pow_mic1 = floored(smooth(s->b0_pow_mic1, pw1(s->mic1_cur[0]), kC09), 32);
    s->b0_pow_mic2 = floored(smooth(s->b0_pow_mic2, pw1(s->mic2_cur[0]), kC09), 32);
    s->b0_ratio_21 = q15_ratio(s->b0_pow_mic2, s->b0_pow_mic1);
    s->b0_ratio_12 = q15_ratio(s->b0_pow_mic1, s->b0_pow_mic2);
}

void high_group(DMNR_bankB* s) {
    const int first = s->par1_opt_b == 1 ? 3 : 5;
    int32_t S1 = 0, S2 = 0;
    for (int b = first; b < first + 4; ++b) {
        S1 = zfx::add_q31(S1, pw1(s->mic1_cur[b]) >> 2);
        S2 = zfx::add_q31(S2, pw1(s->mic2_cur[b]) >> 2);
    }
    s->hb_pow_mic1 = floored(smooth(s->hb_pow_mic1, S1, kC09), 1);
    s->hb_pow_mic2 = floored(smooth(s->hb_pow_mic2, S2, kC09), 16);
    s->hb_ratio = q15_ratio(s->hb_pow_mic1, s->hb_pow_mic2);
    s->hb_pow_mic2_b = floored(smooth(s->hb_pow_mic2_b, S2, kC09), 1);
    s->hb_ratio_21 = q15_ratio(s->hb_pow_mic2_b, s->hb_pow_mic1);
}

void full_band(DMNR_bankB* s) {
    int32_t sum = 0;
    for (int b = 0; b < DMNR_BANDS; ++b) sum = zfx::add_q31(sum, pw1(s->mic2_cur[b]) >> 4);
    s->fb_pow_mic2 = smooth(s->fb_pow_mic2, sum, kC09);
}

}  // namespace

extern "C" {

int16_t Cal_parameter_1(DMNR_bankB* s) {
    low_band_trackers(s);
    quiet_count(s);
    dominance(s);
    const int16_t d2 = power_difference(s);
    band_powers(s);
    high_group(s);
    full_band(s);
    return d2;
}

}  // extern "C"
