// Microphone AGC: the host's AGC setting and the time-domain gain estimate of
// the microphone-level calibration.
#pragma once

#include <cstdint>

#include "aec/aec_struct.h"

extern "C" {

// Q11 gains for 0..30 dB (2048 = 0 dB).
extern const uint16_t AGC_dB2Linear_pos[31];

// setting = AGC_dB2Linear_pos[dB] x 5/8, with dB held to 0..30.
void update_AGC_gain(uint16_t* agc_setting, int32_t db);
// Call-mode start of an AGC record: setting from the dB value, bands bins
// processed, sens the voice detector's sensitivity option.
void init_AGC_parms(AGC_struct* rec, int32_t db, int32_t bands, int32_t sens);
// Calibration-mode start of an AGC record: cap and gain from the dB setting.
void init_AGC_time_parms(AGC_struct* rec, int32_t db);
// Adapts the record's time-domain gain on n samples and applies it in place.
// flags bit 0 forces the speech flags, bit 1 starts an 8-frame hold.
void AGC_time_GainEst(int16_t* pcm, AGC_vad_struct* vad, int16_t n, AGC_struct* rec, int32_t flags);

}  // extern "C"
