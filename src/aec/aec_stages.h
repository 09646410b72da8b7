// Per-block stages of the echo engine that the uplink and downlink main
// routines share: the sample-by-sample front end, the block voice-activity
// detectors, the echo suppressor and the microphone AGC.
#pragma once

#include <cstdint>

#include "aec/aec_struct.h"

struct MR_struct;
struct MR_sb_struct;

extern "C" {

// ---- sample front end (one call per sample of the block) -------------------------
// Reference sample x of block k: tracks the far-end envelopes and the far-end
// countdown, and stores x >> 2 in *out (the block buffer of the main routine).
void AEC_fe_sample_based_processing(AEC_struct* aec, int16_t x, int16_t* out, int32_t k);
// Microphone sample x: *out32 = 2 x agc_setting (microphone-1 AGC record,
// saturated); *headroom is raised to the negated normalisation shift of *out32.
// is_mic2 = 0 marks the main microphone, whose near-end envelopes are tracked.
void AEC_Ne_sample_based_processing(AEC_struct* aec, int16_t x, int32_t* out32, int16_t* headroom,
                                    int32_t is_mic2);

// ---- block voice-activity detectors ----------------------------------------------------
// Far-end and near-end detectors of block k with their floors, hangovers and
// floor-dependent thresholds (uplink and downlink cancellers).
void vad_frontend_aec(AEC_struct* aec, int32_t k);
// The far-end detector of the whistle canceller (its reference is the
// delayed uplink output).
void vad_frontend_whistle(AEC_struct* aec, int32_t k);
void vad_fe(AEC_struct* aec, vad_fe_struct* rec, int32_t k, AEC_struct* owner);
void vad_ne(void* unused, vad_ne_struct* rec, int32_t k, AEC_struct* aec);

// Clears *flag when the near-end record's envelope shows a loud near end
// (the handset veto of the far-end flag); nothing in the library calls it.
void vad_DT(const vad_ne_struct* vad, int16_t* flag);
// Writes the detector's threshold pair for a floor level by the three-level
// rule with `base` in place of 256 (the pair of the highest level when base
// is below -16384); nothing in the library calls it.
void dynamic_noise_threshold(int16_t base, int32_t floor, vad_fe_struct* rec);
// Observation bands of a delay estimator by a switch (13 / 6, 11 / 7, 2 / 13);
// nothing in the library calls them.
int16_t delay_observe_band(int16_t f);
int16_t delay_observe_band_7_11(int16_t f);
int16_t delay_observe_band_13_2(int16_t f);

// ---- suppression and gain ------------------------------------------------------------
// Residual-echo suppression gains of block k, published through the
// workspace's current-block slots; rate is the processing rate.
void Echo_Suppress(AEC_struct* aec, MR_sb_struct* mr_sb, int32_t rate, int32_t k);
// Microphone AGC of the current block (microphone 2 too when two_mic is 1).
void AGC_function(MR_sb_struct* mr_sb, AEC_struct* aec, int32_t two_mic);

// ---- loop-delay estimator ---------------------------------------------------------------
// Once per frame: the correlation estimator on the instance's delay ring.
void New_Cal_correlation_FrameBase(AEC_struct* aec, MR_struct* mr, whistle_delay_struct* ring);

}  // extern "C"
