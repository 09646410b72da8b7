// Loudspeaker dual-microphone parameters: module 6's descriptor table of the
// loudspeaker variant, its converters and ENH_API_Update_DMNR_spk.
#include "ZorSpeechEnh.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "dmnr/dmnr_params.h"
#include "dmnr/spk/spk_stages.h"

namespace {

using zdmnr::as_converter;
using zdmnr::checked;
using zdmnr::lookup;
using zdmnr::u16;

uint16_t reverse_bit_converter(uint16_t v) {
    return reverse_bit(v);
}

// Module 6's 38 descriptors over the loudspeaker banks, in table order.
void param_table(DMNR_spk_bankB* b, module_param_desc (&t)[DMNR_SPK_PARAMS]) {
    using D = module_param_desc;
    // The descriptors point straight into this state and its post-filter, so the table is valid
    // for this one state only and pf must be linked before it is built.
    PF_spk* pf = b->pf;
    vt_rec& vt = b->vt;
    // One converter serves both microphones' floors, so equal codes give equal floors; the two
    // vote thresholds share theirs in the same way.
    const param_converter hmin = as_converter<DMNR_convert_PF_Hmin_SPK>;
    const param_converter speed = as_converter<DMNR_convert_Mic_selection_speed_thd_SPK>;
    // clang-format off
    const D table[DMNR_SPK_PARAMS] = {
        {&b->pf_on, 13, 1, 1, 0, nullptr},
        {&b->pf_abm_underest_mode, 13, 2, 2, 0, nullptr},
        {&b->pf_dd_mode, 13, 4, 2, 1, nullptr},
        {&b->pf_start_mode, 13, 6, 2, 0, nullptr},
        {&b->pf_stationary_only, 13, 8, 1, 1, nullptr},
        {&b->spk_sf_on, 13, 9, 1, 1, nullptr},
        {&b->mic_sel_on, 13, 10, 1, 0, nullptr},
        {u16(&pf->ref_underest_cfg), 13, 12, 2, 0, as_converter<DMNR_convert_PF_ABM_underest_SPK>},
        {u16(&b->mic_sel_vad_thd), 13, 14, 2, 0, as_converter<DMNR_convert_Mic_selection_VAD_THD_SPK>},
        {u16(&pf->pf_hmin_mic1), 14, 0, 4, 0, hmin},
        {u16(&pf->pf_hmin_mic2), 14, 4, 4, 0, hmin},
        {&b->loud_mode, 14, 8, 2, 0, nullptr},
        {&b->pf_ns_overest, 14, 10, 2, 0, nullptr},
        {&b->pf_st_overest, 14, 12, 2, 0, nullptr},
        {&b->vt_abm_gate_off, 30, 0, 1, 0, nullptr},
        {&b->quiet_unity, 30, 1, 1, 0, nullptr},
        {&b->auto_loud, 30, 4, 1, 0, nullptr},
        {&b->loud_thd_low_set, 30, 5, 1, 0, nullptr},
        {&b->loud_mode_alt, 30, 6, 2, 0, nullptr},
        {u16(&pf->pf_hmin_loud), 30, 8, 3, 0, nullptr},
        {&b->pf_lt_noise_mic1, 30, 11, 1, 0, nullptr},
        {u16(&b->vt_vad_prob_thd), 30, 12, 2, 0, as_converter<DMNR_convert_VT_VAD_prob_THD>},
        {u16(&pf->lt_alpha_rise), 30, 14, 2, 0, as_converter<DMNR_convert_PF_fixed_alpha_rise>},
        {&b->speech_vad_always, 31, 1, 1, 0, nullptr},
        {&b->vt_peak_test_on, 31, 2, 1, 0, nullptr},
        {u16(&b->vt_peak_thd), 31, 3, 3, 0, as_converter<DMNR_convert_max_index_VAD_thd>},
        {u16(&b->mic_sel_pd_b_a_thd), 31, 6, 2, 0, as_converter<DMNR_convert_Mic_selection_PD_B_A_thd_SPK>},
        {u16(&b->mic_sel_speed_thd1), 31, 8, 2, 0, speed},
        {u16(&b->mic_sel_speed_thd2), 31, 10, 2, 0, speed},
        {u16(&b->mic_sel_pd_thd_lb), 31, 12, 2, 0, as_converter<DMNR_convert_Mic_selection_PD_thd_LB_SPK>},
        {u16(&b->mic_sel_pd_thd_hb), 31, 14, 2, 0, as_converter<DMNR_convert_Mic_selection_PD_thd_HB_SPK>},
        {&b->pf_clamp_off, 53, 4, 1, 1, nullptr},
        {&b->vt_scale_on, 53, 9, 1, 0, nullptr},
        {&b->clamp_thd_idx, 53, 12, 4, 0, nullptr},
        {u16(&b->mic_sel_pd_thd_fb), 101, 0, 16, 0, as_converter<DMNR_convert_Mic_selection_PD_thd_FB_SPK>},
        {&vt.mic2_block_thd, 102, 0, 2, 0, as_converter<DMNR_convert_mic2_block_thd_SPK>},
        {&vt.ref_fb_gate, 102, 2, 1, 0, reverse_bit_converter},
        {&vt.ref_block_gate, 102, 3, 1, 0, reverse_bit_converter},
    };
    // clang-format on
    for (int i = 0; i < DMNR_SPK_PARAMS; ++i) t[i] = table[i];
}

}  // namespace

extern "C" {

uint16_t DMNR_convert_PF_Hmin_SPK(int16_t v) {
    // The gains fall by about 2 dB per code, from 0 dB at code 0 to about -30 dB at code 15: code
    // 4 gives 13045 / 32768 = 0.398, about -8 dB.
    static const uint16_t t[16] = {32767, 26029, 20675, 16422, 13045, 10362, 8231, 6538,
                                   5193,  4125,  3277,  2603,  2068,  1642,  1305, 1036};
    return lookup(t, v);
}
uint16_t DMNR_convert_PF_ABM_underest_SPK(int16_t v) {
    // The Q15 factors are about 0.2, 0.4, 0.8 and 1.0, so a higher code subtracts more of the
    // reference noise.
    static const uint16_t t[4] = {6522, 13044, 26088, 32767};
    return lookup(t, v);
}
uint16_t DMNR_convert_VT_VAD_prob_THD(int16_t v) {
    // VT_VAD_process compares this with the upper half of the correlation peak. Each code halves
    // the threshold, so a higher code accepts weaker peaks.
    static const uint16_t t[4] = {4096, 2048, 1024, 512};
    return lookup(t, v);
}
uint16_t DMNR_convert_PF_fixed_alpha_rise(int16_t v) {
    // Code 0 is not a factor: auto_rise takes values below 1 as a request to choose the factor
    // from the band's speech indicator. Code 3 gives 32767, which practically stops the noise
    // estimate from rising.
    static const uint16_t t[4] = {0, 32700, 32600, 32767};
    return lookup(t, v);
}
uint16_t DMNR_convert_Mic_selection_VAD_THD_SPK(int16_t v) {
    // This and several converters below forward to shared ones, so changing a shared table also
    // changes this variant.
    return DMNR_convert_Mic_selection_VAD_THD(v);
}
uint16_t DMNR_convert_Mic_selection_speed_thd_SPK(int16_t v) {
    return DMNR_convert_Mic_selection_speed_thd(v);
}
uint16_t DMNR_convert_Mic_selection_PD_thd_LB_SPK(int16_t v) {
    return DMNR_convert_Mic_selection_PD_thd_LB(v);
}
uint16_t DMNR_convert_Mic_selection_PD_B_A_thd_SPK(int16_t v) {
    return DMNR_convert_Mic_selection_Power_A_B_ratio_band0_thd(v);
}
uint16_t DMNR_convert_Mic_selection_PD_thd_HB_SPK(int16_t v) {
    // The values do not rise steadily with the code: 1/8, 1/16, about 0.18 and 1/4. A larger value
    // lets hb_ratio pass more easily and so favours votes for microphone 2.
    static const uint16_t t[4] = {4096, 2048, 5827, 8192};
    return checked(t, v);
}
uint16_t DMNR_convert_Mic_selection_PD_thd_FB_SPK(int16_t v) {
    // The result is the band-1 power that either microphone must exceed before
    // Cal_mic_selection_spk lets it vote.
    return DMNR_convert_Mic2_selection_PowerB_HB(v);
}
uint16_t DMNR_convert_max_index_VAD_thd(int16_t v) {
    static const uint16_t t[8] = {1024, 700, 650, 600, 550, 500, 450, 400};
    return lookup(t, v);
}
uint16_t DMNR_convert_mic2_block_thd_SPK(int16_t v) {
    // The Q15 power ratios are about -20, -15, -25 and -30 dB, again not in order of the code.
    // With code 0 and a microphone-1 peak power of 1000000 the limit is 10009, and a microphone 2
    // below it counts as blocked.
    static const uint16_t t[4] = {328, 1036, 104, 33};
    return lookup(t, v);
}
uint16_t PF_convert_stationary_tracking_VAD_THD_SPK(int16_t v) {
    static const uint16_t t[4] = {0, 4096, 3072, 2048};
    return lookup(t, v);
}

int32_t ENH_API_Update_DMNR_spk(SCH_ctx* ctx, ENH_ctrl* host) {
    DMNR_spk_bankB* b = ctx != nullptr ? ctx->dmnr_spk : nullptr;
    // The check must come before param_table, which follows b->pf to form addresses.
    if (!zdmnr::spk_carved(b)) return 0;  // nothing is read without a carved state
    module_param_desc table[DMNR_SPK_PARAMS];
    param_table(b, table);
    // The parser fills the raw and converted fields first. Both nr_off_req and abf_mode_update_spk
    // read them, and the latter turns the fresh pf_hmin_loud code into a floor, so this order
    // cannot be swapped.
    update_module_params(&ctx->parser, ENH_MODULE_DMNR, table, DMNR_SPK_PARAMS);
    ctx->nr_off_req = b->pf_on;
    abf_mode_update_spk(b, host);
    return 0;
}

}  // extern "C"
