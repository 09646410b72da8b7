// Per-sample and per-block stages of the echo canceller that the main routines
// call on every instance (uplink, downlink, whistle).
#pragma once

#include <cstdint>

#include "aec/aec_struct.h"

struct MR_struct;
struct MR_sb_struct;

extern "C" {

// Reference sample x of block k: envelopes of the far end; *out receives the
// sample the analysis takes (x >> 2).
void AEC_fe_sample_based_processing(AEC_struct* aec, int16_t x, int16_t* out, int32_t k);
// Microphone sample x: *out32 receives the sample scaled by the microphone-1 AGC
// setting, *headroom the block exponent raised to cover it; is_mic2 = 0 for the
// microphone whose near-end level is tracked.
void AEC_Ne_sample_based_processing(AEC_struct* aec, int16_t x, int32_t* out32, int16_t* headroom,
                                    int32_t is_mic2);
// Far-end and near-end voice-activity flags of block k.
void vad_frontend_aec(AEC_struct* aec, int32_t k);
// Echo suppression of the current block (slots set by the caller).
void Echo_Suppress(AEC_struct* aec, MR_sb_struct* sb, int32_t rate, int32_t k);
// Microphone AGC of the current block; two_mic = 1 processes microphone 2 too.
void AGC_function(MR_sb_struct* sb, AEC_struct* aec, int32_t two_mic);
// Once per frame: the loop-delay estimator on the instance's delay ring.
void New_Cal_correlation_FrameBase(AEC_struct* aec, MR_struct* mr, whistle_delay_struct* ring);

}  // extern "C"
