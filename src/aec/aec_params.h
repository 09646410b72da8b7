// Parameter words of the echo canceller: the converters that map a parameter
// bit field to the value a stage uses, and their tables. ENH_API_Update_AEC
// (declared with the other lifecycle entries in core/module_api.h) reads the
// canceller's fields through them; AEC_clip_value and Manual_clipping_table
// are declared in aec_loopback.h.
#pragma once

#include <cstdint>

extern "C" {

// Over-estimation factors of the full-band hold (Q15), indices 0..3.
extern const uint16_t AES_overestimate_table[4];
// Weights of the background-noise step control (Q15), indices 0..3.
extern const uint16_t BGNT_stepsize_weighting_table[4];
// Weights of the suppressor's TCL-based echo update (Q15), indices 0..3.
extern const uint16_t est_echo_weighting[4];

// Table converters: an index beyond the table takes its last entry.
uint16_t AES_overestimation(uint16_t v);
uint16_t BGNT_stepsize_weighting_value(uint16_t v);
uint16_t ES_estimated_echo_control(uint16_t v);
// 0 for 0, else 1 << v (low 16 bits: 0 from v = 16 on).
uint16_t Residual_echo_cal(uint16_t v);
// v x 2048, low 16 bits.
uint16_t AEC_AES_bound(uint16_t v);
// Two-way switches: 0 and 1 map to the two settings, any other value stays.
uint16_t Reverb_band_Switch(uint16_t v);   // 5, 7
uint16_t Reverb_switch_speed(uint16_t v);  // 300, 200
uint16_t DT_thd_value(uint16_t v);         // 2000, 21700

}  // extern "C"
