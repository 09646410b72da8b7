// Handset dual-microphone parameters: the converters of module 6's descriptor
// table and the microphone calibration record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dmnr/dmnr_struct.h"
#include "dsp/fixed_point.h"
#include "param/param_parser.h"

extern "C" {

// ---- converters (field value in, 16-bit field out) ----------------------------------
uint16_t DMNR_convert_SF_delay(int16_t v);
uint16_t DMNR_convert_SF_max_band(int16_t v);
uint16_t DMNR_convert_Mic_selection_VAD_THD(int16_t v);
uint16_t DMNR_convert_QVAL_NOISE_THD(int16_t v);
uint16_t DMNR_convert_QVAL_POWER_THD(int16_t v);
uint16_t DMNR_convert_ABM_speed(int16_t v);
uint16_t DMNR_convert_SF_highSNR_thd(int16_t v);
uint16_t DMNR_convert_Mic_selection_max_prob_thd(int16_t v);
uint16_t DMNR_convert_Mic_selection_speed_thd(int16_t v);
uint16_t DMNR_convert_Mic2_blocking_speed_thd(int16_t v);
uint16_t DMNR_convert_Mic_selection_PD_B_A_thd(int16_t v);
uint16_t DMNR_convert_Mic_selection_PD_thd_LB(int16_t v);
uint16_t DMNR_convert_Mic_selection_PD_thd_HB(int16_t v);
uint16_t DMNR_convert_Mic_selection_PD_thd2_HB(int16_t v);
uint16_t DMNR_convert_Mic_selection_Power_A_B_ratio_band0_thd(int16_t v);
uint16_t DMNR_convert_Mic2_blocking_Power_A_B_ratio_band0_thd(int16_t v);
uint16_t DMNR_convert_Mic2_blocking_Power_A_B_ratio_band0_thd2(int16_t v);
uint16_t DMNR_convert_Mic2_selection_PowerB_HB(int16_t v);
uint16_t DMNR_convert_Mic2_selection_PowerB_FB(int16_t v);
uint16_t DMNR_convert_Mic2_selection_PowerA_LB_Band0(int16_t v);
uint16_t DMNR_convert_Mic2_selection_PowerB_LB_Band0(int16_t v);
uint16_t DMNR_convert_Mic2_selection_PowerB_LB_Band1(int16_t v);
uint16_t DMNR_convert_Mic_selection_power_thd_FB(int16_t v);
uint16_t DMNR_convert_Mic_selection_power_thd_HB(int16_t v);
uint16_t DMNR_convert_Mic_selection_powerB_thd_LB(int16_t v);
uint16_t DMNR_covert_Mic_selection_ASLR_gain(int16_t v);
uint16_t DMNR_convert_WA_handover_counter_step(int16_t v);
uint16_t DMNR_convert_WA_PR_THD_offset(int16_t v);
uint16_t DMNR_convert_WA_counter_step(int16_t v);
uint16_t DMNR_convert_ABM_regularization_handover(int16_t v);

// ---- microphone calibration record ---------------------------------------------------
// Blocking-matrix gains of the last calibration load (shared by every instance;
// the last load wins).
extern int16_t BMG_table[16];
// 1 when cal is given and its delay word 32 is below 17, else 0.
int32_t CheckCalibrationDataValid(const uint16_t* cal);
// Loads the built-in default record (valid, uncalibrated).
void SetDefaultABFCalData(DMNR_bankB* bank);
// Loads a calibration record (the flag is not read).
void SetABFCalData(DMNR_bankB* bank, int32_t flag, const uint16_t* cal);
// Applies the host's record again after a load (the flag is not read).
void Caldata_switch(DMNR_bankB* bank, int32_t flag, const uint16_t* cal);

}  // extern "C"

namespace zdmnr {
// Table converters index their table with the value brought into the table.
template <size_t N>
uint16_t lookup(const uint16_t (&table)[N], int16_t v) {
    return table[zfx::clamp<int32_t>(v, 0, int32_t(N) - 1)];
}
// The converters with a range check give 0 outside their four-entry table.
inline uint16_t checked(const uint16_t (&table)[4], int16_t v) {
    return (v >= 0 && v <= 3) ? table[v] : 0;
}
// The descriptor walk hands the field as 16 bits; the converters read it signed.
template <uint16_t (*F)(int16_t)>
uint16_t as_converter(uint16_t v) {
    return F(static_cast<int16_t>(v));
}
// A signed 16-bit field as the descriptor's destination.
inline uint16_t* u16(int16_t* p) {
    return reinterpret_cast<uint16_t*>(p);
}

// Module 6's descriptor table over the fields of bank.
void param_table(DMNR_bankB* bank, module_param_desc (&t)[DMNR_PARAMS]);
// Level (dB) of a calibration weight with weight shift s: 6 to 25 by the weight's
// linear magnitude.
int16_t cal_weight_level(int16_t w_re, int16_t w_im, uint16_t s);
}  // namespace zdmnr
