// Stages of the echo engine that only the uplink main routine calls: the
// canceller, the reverb and microphone-2 cancellers, comfort noise and the
// NLP, the parameter-set switches of a main-microphone change, the loop-delay
// estimator and the whistle canceller with its suppressor.
#pragma once

#include <cstdint>

#include "aec/aec_struct.h"

struct MR_struct;
struct MR_sb_struct;

extern "C" {

// One block of the sub-band canceller; returns the block's noise-compensated SER.
int32_t sb_aec(AEC_struct* aec, MR_sb_struct* mr_sb, int32_t rate, int32_t k, int32_t n_blocks);
// Low-band reference energy of the block for the suppressor's hold (run by the
// canceller when the suppressor set asks for it).
void Cal_Ref_vowel(AEC_struct* aec, AEC2_struct* aec2);
// The 144-tap reverb-tail detector of one block.
void Reverb_process(AEC_struct* aec, MR_sb_struct* mr_sb, int32_t k);
// The microphone-2 canceller of one block (writes cur_mic2_out, cur_mic2_bexp).
int32_t Mic2_process(AEC_struct* aec, MR_sb_struct* mr_sb, int32_t k);

// Time-domain finish of the uplink frame.
void comfort_noise_generate(int16_t* out, AEC_struct* aec);
void uplink_nlp(int16_t* out, AEC_struct* aec);
void add_comfort_noise(int16_t* out, AEC_struct* aec);

// Main-microphone change: handset and loudspeaker restart of the canceller,
// and the exchange of the suppressor's parameter set with its alternate.
void Switch_ECrelated(AEC_struct* aec, MR_sb_struct* mr_sb);
void Switch_SPK_ECrelated(AEC_struct* aec, MR_sb_struct* mr_sb);
AEC_struct* Change_ESrelated(AEC_struct* aec);
// Coefficient moves and rounding that no stage calls: Switch_coef moves 16
// coefficients with their exponent to dst and leaves src empty (exponent
// -15); Set_coefValue copies 16 coefficients and sets the exponent to e;
// round_s rounds half away from zero to 16 bits, saturating.
void Switch_coef(aec_cplx16* src, int16_t* src_exp, aec_cplx16* dst, int16_t* dst_exp);
void Set_coefValue(aec_cplx16* dst, int16_t* dst_exp, const aec_cplx16* src, int16_t e);
int16_t round_s(float x);

// Whistle canceller and suppressor of one uplink block (whistle workspace).
int32_t sb_whistle_aec(AEC_struct* aec, MR_sb_struct* mr_sb, int32_t rate, int32_t k, int32_t n);
int32_t whistle_suppress(AEC_struct* aec, MR_sb_struct* mr_sb, int32_t k);

}  // extern "C"
