// Echo suppressor: its parameter sets and state, the per-block preparation,
// the per-band suppression gains, the frequency-selective hold, and the
// time-domain finish of the uplink frame (comfort noise, NLP).
//
// The suppressor does not touch the spectrum: Echo_Suppress publishes the
// canceller output and the gains through the current-block slots, and the
// main routine applies the gains later. Gains are Q15 (32767 = 1.0); the
// canceller statistics it combines are block-floating mantissas with one
// exponent per band.
#pragma once

#include <cstdint>

#include "aec/aec_struct.h"

struct MR_sb_struct;

extern "C" {

// Lower bounds of the suppression gain, about 2 dB apart (index 31 = 0 dB).
extern const uint16_t ES_lower_bound_table[32];
// Per-band thresholds of the hold's output-to-microphone ratio.
extern const uint16_t ESR_THD[16];
// Comfort-noise shaping: a symmetric 6-tap low-pass (Q15) and a high-pass
// biquad (Q14: feedback a1, a2, then b0, b1, b2).
extern const int16_t low_flt[6];
extern const int16_t high_flt_WB[5];

// ---- parameter sets and state ------------------------------------------------------
// The gains start closed (0) unless es_no_hold; every final gain 32767.
void init_esp_parms(ESP_struct* esp, AEC_struct* aec);
// Full-band hold gains open, thresholds from ESR_THD.
void init_FSH_parms(FSH_struct* fsh, AEC_struct* aec);
// Block preparation (block blk_idx): the lower-bound set (normal or
// reverberant), the block's far-end flag and hangover, the VAD block masks.
void Get_Suppress_info(AEC_struct* aec, MR_sb_struct* mr_sb, AEC2_struct* aec2);

// ---- per-band suppression ------------------------------------------------------------
// Harmonic (nonlinear) echo estimate of every band of the current block.
void nonlinear_echo_est(AEC_struct* aec, AEC2_struct* aec2);
// Updates es_gain[b] of the current block.
void cal_es_gain(int32_t b, AEC_struct* aec, AEC2_struct* aec2);
// The six echo statistics of band b the two estimates below replace, in this
// order: echo-estimate magnitude and exponent, error magnitude and exponent,
// slow echo estimate and exponent.
typedef int16_t es_saved_stats[6];
// The band's echo statistics replaced by the echo-path-gain (TCL) estimate.
void Estimate_Echo_by_tcl(int32_t b, AEC_struct* aec, int16_t* save);
// The measured echo estimate moved towards the TCL estimate by the Q15 weight w.
void Estimate_Echo_update(int32_t b, AEC_struct* aec, int16_t* save, int16_t w);
// During an echo-path change: the fast echo estimate (work[0] mantissa,
// work[1] exponent) and the estimate weight (1310 or 2620).
int16_t ES_EPC_process(AEC_struct* aec, int32_t b, int16_t* work, AEC2_struct* aec2);
// While the echo-path-change boost counts down: the same choice, between the
// TCL estimate (its de-normalised level in *tcl_echo), the microphone level
// (*mic_level) and the measured estimate.
int16_t EPC_Count_On(AEC_struct* aec, int32_t b, int16_t* work, int32_t* tcl_echo,
                     int32_t* mic_level, AEC2_struct* aec2);
// Loudspeaker double talk: raises the estimate weight *w to 2620 in blocks
// where the linear estimate alone is not to be trusted.
void LinearEcho_weight(AEC_struct* aec, int32_t b, int16_t* w);
// Loudspeaker double talk in band b (1): a hold that lets the gain rise
// faster while the near end starts.
void LSPK_DT_improvBNAD1(AEC_struct* aec, int32_t b, int16_t* rise, int16_t floor, int16_t target,
                         AEC2_struct* aec2);
// Packed complex value (real in the low half) times the Q15 gain g into out.
void full_band_es(uint32_t value, int16_t* out, int16_t g);

// ---- frequency-selective hold -----------------------------------------------------------
// Full-band hold of the current block; rate is the processing rate. Returns
// the smoothed full-band gain.
int32_t FSH(FSH_struct* fsh, AEC_struct* aec, int32_t rate, AEC2_struct* aec2);

// ---- comfort noise ------------------------------------------------------------------------
void init_cng_parms(cng_struct* cng, AEC_struct* aec);
// frame_len samples of shaped noise into buf.
void fixed_white_noise_gen(int16_t* buf, AEC_struct* aec);

}  // extern "C"
