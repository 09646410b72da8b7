// Microphone AGC: the host's AGC setting, the block AGC of the call mode (level,
// gain estimate, voice detector) and the time-domain gain estimate of the
// microphone-level calibration.
#pragma once

#include <cstdint>

#include "aec/aec_struct.h"

struct cplx16;

extern "C" {

// Q11 gains for 0..30 dB (2048 = 0 dB).
extern const uint16_t AGC_dB2Linear_pos[31];
// Q11 gains for 0..-24 dB: floor(2048 x 10^(-d / 20)), entry d.
extern const uint16_t AGC_dB2Linear_neg[25];
// Coefficients of the square-root polynomial (Q15; the last is sqrt(1/2)).
extern const int16_t AGC_sqrt_coef[7];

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

// ---- block AGC (one call per sub-band block) -------------------------------------------
// Raises the exponent of each of the record's agc_bands bins by one (6 dB) and
// returns the block level, stored as agc_level[pos].
int32_t AGC_cal_power(const cplx16* block, int16_t* bexp, AGC_struct* rec, int32_t pos);
// Adapts the gain *g from the last 13 block levels (unless freeze, which
// keeps the per-block steps but not the direct raises) and applies it to the
// block's agc_bands bins. The third argument is not read.
void AGCGainEst(cplx16* block, AGC_struct* rec, int32_t unused, uint16_t* g, int32_t freeze);
// Voice detector over the 13 levels of the last blocks: tracked energy,
// minimum-statistics floors and the speech flags; sens (word 3 bit 13)
// lowers the speech threshold. The third and fourth arguments are not read.
void VoiceDetector(const int32_t* levels, AGC_vad_struct* vad, int32_t unused1, int32_t unused2,
                   int32_t sens);

// Q15 square root of x / 2^31 (about sqrt(x / 2)), at most 32767; 0 for 0 and
// 32767 for a negative x.
int16_t AGC_Fixed_sqrt(int32_t x);
// x times the Q11 gain of dB (AGC_dB2Linear_pos or AGC_dB2Linear_neg), dB held
// to -24..30.
int32_t dB_Mult(int16_t x, int32_t db);

}  // extern "C"

namespace zaec {

// The Q11 gain of a whole-dB step: AGC_dB2Linear_pos for 0..30 dB,
// AGC_dB2Linear_neg for -1..-24 dB, the step held to that range.
uint16_t agc_db_gain(int32_t db);

}  // namespace zaec
