// The two loop-back echo-canceller instances: the downlink canceller (the
// phone's own earlier downlink coming back through the far end) and the uplink
// whistle canceller (the phone's own earlier uplink). Both are copies of the
// freshly reset uplink canceller with their own settings, and each reads its
// reference from a loop-back delay ring that also holds its delay estimator.
#pragma once

#include <cstdint>

#include "aec/aec_struct.h"

struct SCH_ctx;

extern "C" {

// Reference clip levels, -15 dB .. 0 dB in 1 dB steps.
extern const uint16_t Manual_clipping_table[16];
// Band step sizes (Q15, entry j for band j) of the two instances. Bands 0 and 1
// never adapt.
extern const uint16_t sb_nlms_stepsize_DL[17];
extern const uint16_t sb_nlms_stepsize_whistle[17];

// Clip level of clip index v (0..15; larger indices give 0 dB).
uint16_t AEC_clip_value(uint16_t v);

// Downlink canceller: off after init; the host's word 4 bit 7 switches it on.
int32_t ENH_API_Init_DL_AEC(SCH_ctx* ctx);
int32_t ENH_API_Update_DL_AEC(SCH_ctx* ctx);
int32_t ENH_API_Reset_DL_AEC(SCH_ctx* ctx);

// Whistle canceller: off after init; the host's word 3 bit 9 switches it on.
int32_t ENH_API_Init_whistle_AEC(SCH_ctx* ctx);
int32_t ENH_API_Update_whistle_AEC(SCH_ctx* ctx);
int32_t ENH_API_Reset_whistle_AEC(SCH_ctx* ctx);

}  // extern "C"

namespace zaec {

// Loop delay of a freshly set-up ring, in units of 16 samples: 453 plus the
// extra delay in ms, at most 980 (a request that does not fit gives 980).
int16_t ring_initial_delay(uint16_t extra_ms);

// Empties the ring part of the store and places the read index the initial
// delay behind the write index.
void setup_ring(whistle_delay_struct* ring, uint16_t extra_ms);

// Estimator bands of channels 2 and 3 for a band-pair setting (0..7; any other
// value gives the last pair).
void estimator_band_pair(uint16_t pair, int16_t* lo, int16_t* hi);

// Points the instance's estimator at the ring and clears the estimator state
// kept in both (histories, votes, results, countdowns, decision).
void setup_estimator(AEC_struct* aec, whistle_delay_struct* ring, uint16_t ch23_on,
                     uint16_t band_pair);

// Zeroes every adaptive filter of a loop-back instance over its tap count
// (band filters, shadow, additional and short shadows; 56-tap arrays).
void clear_loopback_filters(AEC_struct* aec);

// Empties the microphone-2 canceller of an instance: both arrays zero, every
// coefficient exponent -15.
void clear_mic2_canceller(AEC2_struct* aec2);

}  // namespace zaec
