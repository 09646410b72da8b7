// Handset dual-microphone parameters: the converters, module 6's descriptor
// table and ENH_API_Update_DMNR.
#include "dmnr/dmnr_params.h"

#include "ZorSpeechEnh.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "dmnr/dmnr_lifecycle.h"
#include "dsp/fixed_point.h"

namespace {

// A 16-bit threshold: the word itself, or its default for 0.
uint16_t or_default(int16_t v, uint16_t d) {
    // Because 0 selects the default, a threshold of exactly 0 can't be set. Negative values keep
    // their bit pattern, so -1 comes out as 65535.
    return v == 0 ? d : static_cast<uint16_t>(v);
}
// value x factor saturated to 16 bits (0 gives d).
uint16_t scaled(int16_t v, int32_t factor, uint16_t d) {
    // Tested before the product, so a default may lie above the results for small field values.
    if (v == 0) return d;
    // The product is formed in 32 bits and capped at 32767, so a large field value can't wrap to a
    // small or negative threshold.
    return static_cast<uint16_t>(zfx::sat_q15(int32_t(v) * factor));
}

using zdmnr::as_converter;
using zdmnr::checked;
using zdmnr::lookup;
using zdmnr::u16;

}  // namespace

extern "C" {

// Maps 0, 1, 2, 3 to 0, 3, 4, 5. The results 1 and 2 never occur, and values outside the range are
// first brought to its nearer end.
uint16_t DMNR_convert_SF_delay(int16_t v) {
    const int32_t c = zfx::clamp<int32_t>(v, 0, 3);
    return static_cast<uint16_t>(c == 0 ? 0 : c + 2);
}
uint16_t DMNR_convert_SF_max_band(int16_t v) {
    // The first entry also serves negative values, and the second serves everything from 1
    // upwards.
    static const uint16_t t[2] = {7, 2};
    return lookup(t, v);
}
uint16_t DMNR_convert_Mic_selection_VAD_THD(int16_t v) {
    // Each step halves the threshold: entry v is 16384 >> v.
    static const uint16_t t[4] = {16384, 8192, 4096, 2048};
    return lookup(t, v);
}
uint16_t DMNR_convert_QVAL_NOISE_THD(int16_t v) {
    // The scale is not monotonic at its start: 0 gives 96, but 1 gives 16, and only 6 reaches 96
    // again.
    return scaled(v, 16, 96);
}
uint16_t DMNR_convert_QVAL_POWER_THD(int16_t v) {
    // With a default of 0 the mapping is plainly linear. It saturates from 1024 on, where 1024 x
    // 32 = 32768 becomes 32767.
    return scaled(v, 32, 0);
}
uint16_t DMNR_convert_ABM_speed(int16_t v) {
    // Same mapping as the SF delay: 0 stays 0, and 1 to 3 become 3 to 5.
    const int32_t c = zfx::clamp<int32_t>(v, 0, 3);
    return static_cast<uint16_t>(c == 0 ? 0 : c + 2);
}
uint16_t DMNR_convert_SF_highSNR_thd(int16_t v) {
    return or_default(v, 100);
}
uint16_t DMNR_convert_Mic_selection_max_prob_thd(int16_t v) {
    static const uint16_t t[4] = {500, 1000, 2000, 3000};
    return lookup(t, v);
}
uint16_t DMNR_convert_Mic_selection_speed_thd(int16_t v) {
    // Entry 0 is not the smallest: 0 gives 300 and 1 drops to 150, so a larger field value doesn't
    // always mean a larger threshold.
    static const uint16_t t[4] = {300, 150, 400, 500};
    return lookup(t, v);
}
uint16_t DMNR_convert_Mic2_blocking_speed_thd(int16_t v) {
    // Agrees with the microphone-selection speed table for 0 and 1 only; 2 and 3 give 200 and 250
    // here instead of 400 and 500.
    static const uint16_t t[4] = {300, 150, 200, 250};
    return lookup(t, v);
}
uint16_t DMNR_convert_Mic_selection_PD_B_A_thd(int16_t v) {
    // Unlike the thresholds with a default for 0, field value 0 really yields a threshold of 0
    // here.
    static const uint16_t t[4] = {0, 1000, 2000, 3000};
    return lookup(t, v);
}
uint16_t DMNR_convert_Mic_selection_PD_thd_LB(int16_t v) {
    static const uint16_t t[4] = {20528, 32535, 12952, 8172};
    // A value outside 0 to 3 gives 0 instead of the nearest entry, unlike the clamped tables.
    return checked(t, v);
}
uint16_t DMNR_convert_Mic_selection_PD_thd_HB(int16_t v) {
    return or_default(v, 4096);
}
uint16_t DMNR_convert_Mic_selection_PD_thd2_HB(int16_t v) {
    return or_default(v, 10000);
}
uint16_t DMNR_convert_Mic_selection_Power_A_B_ratio_band0_thd(int16_t v) {
    // The last entry is the largest 16-bit value, which no unsigned 16-bit ratio can exceed. Read
    // as signed it would be -1, so the field has to stay unsigned.
    static const uint16_t t[4] = {500, 1500, 3000, 65535};
    return checked(t, v);
}
uint16_t DMNR_convert_Mic2_blocking_Power_A_B_ratio_band0_thd(int16_t v) {
    static const uint16_t t[4] = {6000, 4500, 3000, 32767};
    return checked(t, v);
}
uint16_t DMNR_convert_Mic2_blocking_Power_A_B_ratio_band0_thd2(int16_t v) {
    static const uint16_t t[4] = {15000, 10000, 20000, 25000};
    return checked(t, v);
}
uint16_t DMNR_convert_Mic2_selection_PowerB_HB(int16_t v) {
    return or_default(v, 1500);
}
uint16_t DMNR_convert_Mic2_selection_PowerB_FB(int16_t v) {
    // Shares the 10000 default of the converter it calls, so changing that default changes both
    // thresholds.
    return DMNR_convert_Mic_selection_PD_thd2_HB(v);
}
uint16_t DMNR_convert_Mic2_selection_PowerA_LB_Band0(int16_t v) {
    return or_default(v, 5000);
}
uint16_t DMNR_convert_Mic2_selection_PowerB_LB_Band0(int16_t v) {
    return or_default(v, 150);
}
uint16_t DMNR_convert_Mic2_selection_PowerB_LB_Band1(int16_t v) {
    return or_default(v, 20000);
}
uint16_t DMNR_convert_Mic_selection_power_thd_FB(int16_t v) {
    // Takes its default of 1500 from the microphone-2 power converter, so the two move together.
    return DMNR_convert_Mic2_selection_PowerB_HB(v);
}
uint16_t DMNR_convert_Mic_selection_power_thd_HB(int16_t v) {
    return or_default(v, 2000);
}
uint16_t DMNR_convert_Mic_selection_powerB_thd_LB(int16_t v) {
    return or_default(v, 7500);
}
uint16_t DMNR_covert_Mic_selection_ASLR_gain(int16_t v) {
    // The field is sign and magnitude, not two's complement: bit 3 is the sign and bits 0 to 2 the
    // size. 5 gives 5, 13 gives -5, and 8 gives 0.
    const int32_t mag = v & 7;
    // A negative gain leaves as its 16-bit pattern, -5 as 65531. The destination is a signed field
    // reached through u16, so it reads back as -5.
    return static_cast<uint16_t>((v & 8) != 0 ? -mag : mag);
}
uint16_t DMNR_convert_WA_handover_counter_step(int16_t v) {
    // Entry v is 84 / (v + 1).
    static const uint16_t t[4] = {84, 42, 28, 21};
    return lookup(t, v);
}
uint16_t DMNR_convert_WA_PR_THD_offset(int16_t v) {
    static const uint16_t t[8] = {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000};
    return lookup(t, v);
}
uint16_t DMNR_convert_WA_counter_step(int16_t v) {
    static const uint16_t t[4] = {96, 48, 24, 12};
    return lookup(t, v);
}
uint16_t DMNR_convert_ABM_regularization_handover(int16_t v) {
    // Entry 0 lies between its neighbours: 1 halves the 40 to 20, while 2 and 3 raise it to 80 and
    // 160.
    static const uint16_t t[4] = {40, 20, 80, 160};
    return lookup(t, v);
}

// Reads the parameter fields into the bank first, then loads calibration, then passes on the
// detector controls, and derives the modes last. Later steps read or override what earlier ones
// wrote, so the order matters. The result is 0 both after a full update and when there is no bank
// to update, so it doesn't tell the two apart.
int32_t ENH_API_Update_DMNR(SCH_ctx* ctx, ENH_ctrl* host) {
    DMNR_bankB* b = ctx != nullptr ? ctx->dmnr : nullptr;
    if (b == nullptr) return 0;
    // Built anew on the stack for each call, because its destinations point into this particular
    // bank.
    module_param_desc table[DMNR_PARAMS];
    zdmnr::param_table(b, table);
    update_module_params(&ctx->parser, ENH_MODULE_DMNR, table, DMNR_PARAMS);

    const uint16_t* cal = host != nullptr ? host->cal_data : nullptr;
    // Has to follow the parameter update, which writes wa_on itself and would otherwise undo this
    // override. Word 50 can only switch the feature off; a nonzero word leaves the parameter's
    // choice standing.
    if (cal != nullptr && cal[50] == 0) b->cds.wa_on = 0;
    // A null record fails this check too, so a missing host or record ends in the built-in
    // defaults.
    if (CheckCalibrationDataValid(cal))
        SetABFCalData(b, 1, cal);
    else
        SetDefaultABFCalData(b);
    // Follows either branch whenever the host supplies a record, since it works on top of what was
    // just loaded.
    if (cal != nullptr) Caldata_switch(b, 1, cal);
    // Tests wa_on after both the parameter and word 50 have had their say. When it is off, the
    // fields below keep the values they had.
    if (cal != nullptr && b->cds.wa_on != 0) {
        // Words 2 and 3 are stored unsigned in the record but hold signed parts, hence the casts.
        b->cds.wa_ref_weight[0] = static_cast<int16_t>(cal[2]);
        b->cds.wa_ref_weight[1] = static_cast<int16_t>(cal[3]);
        b->cds.wa_weight_shift = cal[33];
        // Reduces the set to two cases: normal stays normal, and any other value counts as wide.
        b->cds.cal_set2 =
            b->cds.cal_set == DMNR_CAL_SET_NORMAL ? DMNR_CAL_SET_NORMAL : DMNR_CAL_SET_WIDE;
    }
    // The detector is optional. Without a host it still gets a call, with null controls and a
    // sample rate of 0.
    if (b->ntd != nullptr)
        set_ntd_ctrl(b->ntd, host != nullptr ? host->ntd_ctrl : nullptr,
                     host != nullptr ? uint32_t(host->sample_rate) : 0u);
    // Comes last because it derives state from the parameters and calibration written above.
    abf_mode_update(host, b);
    return 0;
}

}  // extern "C"

namespace zdmnr {

// Fills t with one row per field. The destinations are addresses inside b, so the rows serve that
// bank only and must not outlive it. The row count must equal DMNR_PARAMS: extra rows don't
// compile, but missing ones would silently leave empty entries at the end.
void param_table(DMNR_bankB* b, module_param_desc (&t)[DMNR_PARAMS]) {
    using D = module_param_desc;
    // After the destination, a row gives the parameter word, the lowest bit and the width. For
    // example, 81, 4, 2 takes bits 4 and 5 of word 81. Several fields share a word, so a new row
    // must not overlap its neighbours' bits.
    DMNR_mic_sel_struct& ms = b->mic_sel;
    DMNR_cds_struct& cds = b->cds;
    // These three converters each serve two rows. The wrapper turns the unsigned field into a
    // signed value, so a 16-bit threshold of 40000 passes through as -25536 and comes out as 40000
    // again.
    const param_converter pd_thd_hb = as_converter<DMNR_convert_Mic_selection_PD_thd_HB>;
    const param_converter abm_hold = as_converter<DMNR_convert_ABM_regularization_handover>;
    const param_converter speed = as_converter<DMNR_convert_Mic_selection_speed_thd>;
    // clang-format off
    const D table[DMNR_PARAMS] = {
        {&cds.wa_smooth_sel, 9, 6, 2, 0, nullptr},
        {&b->sf.sf_on, 13, 5, 1, 1, nullptr},
        {&b->welcal.wcv_store_on, 14, 0, 1, 0, nullptr},
        {&b->sf.SF_delay, 14, 1, 2, 1, as_converter<DMNR_convert_SF_delay>},
        {&b->pd_vad[0].freeze, 14, 3, 1, 0, nullptr},
        {&b->pd_thr_idx, 14, 5, 4, 0, nullptr},
        {&b->pd_vad[1].on, 14, 9, 1, 0, nullptr},
        {&b->m2b_on, 14, 10, 1, 1, nullptr},
        {&ms.mic_sel_on, 14, 11, 1, 1, nullptr},
        {&b->Mic_selection_VAD_THD, 14, 12, 2, 0, as_converter<DMNR_convert_Mic_selection_VAD_THD>},
        {&cds.wa_gain_cap, 15, 12, 3, 0, nullptr},
        {&cds.wa_aslr_on, 15, 15, 1, 0, nullptr},
        {&cds.wa_on, 30, 0, 1, 1, nullptr},
        {&b->sf.sf_wide_opt, 30, 5, 1, 0, nullptr},
        {&b->abm_vad.abm_gcc_sel, 31, 6, 2, 0, nullptr},
        {&b->abm_vad.ABM_speed, 31, 8, 2, 0, as_converter<DMNR_convert_ABM_speed>},
        {&b->sf.SF_max_band, 53, 3, 1, 1, as_converter<DMNR_convert_SF_max_band>},
        {&b->sf.sf_band_limit_on, 60, 0, 1, 0, nullptr},
        {&b->abm_vad.abm_alt, 60, 1, 1, 0, nullptr},
        {&b->pf_gate_on, 60, 2, 1, 0, nullptr},
        {&b->welcal.wcv_limit_on, 60, 3, 1, 0, nullptr},
        {&b->abm_vad.abm_vad_opt, 60, 4, 1, 0, nullptr},
        {u16(&b->QVAL_NOISE_THD), 61, 0, 8, 0, as_converter<DMNR_convert_QVAL_NOISE_THD>},
        {u16(&b->QVAL_POWER_THD), 61, 8, 8, 0, as_converter<DMNR_convert_QVAL_POWER_THD>},
        {&b->dmnr_vad_floor_on, 63, 0, 1, 0, nullptr},
        {&b->cb_dmnr_vad_on, 63, 13, 1, 0, nullptr},
        {&b->welcal.wcv_w64, 64, 0, 16, 0, nullptr},
        {&b->welcal.wcv_w66, 66, 0, 16, 0, nullptr},
        {&b->SF_highSNR_thd, 67, 0, 16, 0, as_converter<DMNR_convert_SF_highSNR_thd>},
        {&b->ABM_regularization_handover[0], 70, 9, 2, 0, abm_hold},
        {&b->abm_q_idx, 70, 11, 2, 0, nullptr},
        {&b->sf.sf_opt_a, 70, 15, 1, 0, nullptr},
        {&b->ABM_regularization_handover[1], 71, 9, 2, 0, abm_hold},
        {&b->abm_q_idx_wide, 71, 11, 2, 0, nullptr},
        {&b->sf.sf_opt_b, 71, 15, 1, 0, nullptr},
        {&b->abm_vad.abm_step_opt, 72, 0, 1, 0, nullptr},
        {&cds.WA_handover_counter_step, 72, 1, 2, 0, as_converter<DMNR_convert_WA_handover_counter_step>},
        {&cds.WA_PR_THD_offset, 72, 3, 3, 0, as_converter<DMNR_convert_WA_PR_THD_offset>},
        {&cds.WA_counter_step, 72, 6, 2, 0, as_converter<DMNR_convert_WA_counter_step>},
        {&b->welcal.wcv_w72, 72, 14, 2, 0, nullptr},
        {&ms.Mic_selection_speed_thd[0], 80, 8, 2, 0, speed},
        {&ms.Mic_selection_speed_thd[1], 80, 10, 2, 0, speed},
        {&ms.Mic_selection_max_prob_thd, 80, 14, 2, 0, as_converter<DMNR_convert_Mic_selection_max_prob_thd>},
        {u16(&ms.Mic_selection_ASLR_gain), 81, 0, 4, 0, as_converter<DMNR_covert_Mic_selection_ASLR_gain>},
        {&ms.Mic_selection_PD_thd_LB, 81, 4, 2, 0, as_converter<DMNR_convert_Mic_selection_PD_thd_LB>},
        {&ms.Mic_selection_PD_B_A_thd, 81, 8, 2, 0, as_converter<DMNR_convert_Mic_selection_PD_B_A_thd>},
        {&ms.mic_sel_opt_a, 81, 10, 1, 0, nullptr},
        {&ms.mic_sel_opt_b, 81, 11, 4, 0, nullptr},
        {&b->par1_opt_a, 81, 15, 1, 0, nullptr},
        {&b->par1_opt_b, 83, 0, 1, 0, nullptr},
        {&ms.mic_sel_opt_c, 83, 1, 1, 0, nullptr},
        {&ms.Mic_selection_Power_A_B_ratio_band0_thd, 83, 2, 2, 0, as_converter<DMNR_convert_Mic_selection_Power_A_B_ratio_band0_thd>},
        {&ms.aslr_stat_reset_on, 83, 4, 1, 0, nullptr},
        {&b->Mic2_blocking_Power_A_B_ratio_band0_thd, 83, 5, 2, 0, as_converter<DMNR_convert_Mic2_blocking_Power_A_B_ratio_band0_thd>},
        {&b->Mic2_blocking_Power_A_B_ratio_band0_thd2, 83, 7, 2, 0, as_converter<DMNR_convert_Mic2_blocking_Power_A_B_ratio_band0_thd2>},
        {&b->Mic2_blocking_speed_thd, 83, 9, 2, 0, as_converter<DMNR_convert_Mic2_blocking_speed_thd>},
        {&b->m2b_opt, 83, 11, 1, 0, nullptr},
        {&b->Mic_selection_PD_thd_HB, 84, 0, 16, 0, pd_thd_hb},
        {&b->Mic_selection_power_thd_FB, 85, 0, 16, 0, as_converter<DMNR_convert_Mic_selection_power_thd_FB>},
        {&b->Mic_selection_power_thd_HB, 86, 0, 16, 0, as_converter<DMNR_convert_Mic_selection_power_thd_HB>},
        {&b->fe_thr_long_cfg, 87, 0, 16, 0, nullptr},
        {&b->Mic2_blocking_PD_thd_HB, 88, 0, 16, 0, pd_thd_hb},
        {&b->Mic_selection_PD_thd2_HB, 89, 0, 16, 0, as_converter<DMNR_convert_Mic_selection_PD_thd2_HB>},
        {&b->Mic2_selection_PowerB_HB, 90, 0, 16, 0, as_converter<DMNR_convert_Mic2_selection_PowerB_HB>},
        {&b->Mic2_selection_PowerA_LB_Band0, 91, 0, 16, 0, as_converter<DMNR_convert_Mic2_selection_PowerA_LB_Band0>},
        {&b->Mic2_selection_PowerB_LB_Band0, 92, 0, 16, 0, as_converter<DMNR_convert_Mic2_selection_PowerB_LB_Band0>},
        {&b->Mic2_selection_PowerB_LB_Band1, 93, 0, 16, 0, as_converter<DMNR_convert_Mic2_selection_PowerB_LB_Band1>},
        {&b->Mic2_selection_PowerB_FB, 94, 0, 16, 0, as_converter<DMNR_convert_Mic2_selection_PowerB_FB>},
        {&b->Mic_selection_powerB_thd_LB, 96, 0, 16, 0, as_converter<DMNR_convert_Mic_selection_powerB_thd_LB>},
        {&b->fe_thr_short_cfg, 100, 0, 16, 0, nullptr},
    };
    // clang-format on
    for (int i = 0; i < DMNR_PARAMS; ++i) t[i] = table[i];
}

}  // namespace zdmnr
