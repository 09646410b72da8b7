// Echo-canceller set-up: record initialisers, the uplink instance's init,
// reset and release, and the process-wide tap and bias tables.
#pragma once

#include <cstdint>

#include "aec/aec_struct.h"

struct SCH_ctx;

extern "C" {

// Tap counts and power biases of the sub-band filters. sb_pwr_bias (entries
// 8..16) and num_taps_additional_shadow are rewritten by every uplink reset and
// are shared by every instance in the process.
extern const uint16_t num_taps[17];
extern const uint16_t num_taps_shadow;
extern uint16_t num_taps_additional_shadow;
extern const uint16_t num_taps_additional_shadow_st;
extern uint16_t sb_pwr_bias[17];
extern const uint16_t sb_pwr_bias_normal[17];
extern const uint16_t sb_pwr_bias_shadow;
extern const uint16_t sb_pwr_bias_additional_shadow[2];
extern const uint16_t sb_pwr_bias_additional_shadow_st[3];

// Record initialisers.
SB_NLMS_struct* init_sb_nlms(SB_NLMS_struct* rec, uint16_t taps, uint16_t bias);
NLP_struct* init_nlp_parms(NLP_struct* rec);
void init_vad_sb(vad_sb_struct* rec);
vad_hb_struct* init_vad_fe_HB(vad_hb_struct* rec);
void init_vad_DMNR(vad_DMNR_struct* rec_long, vad_DMNR_struct* rec_short);
vad_fe_struct* init_vad_fe(vad_fe_struct* rec);
vad_ne_struct* init_vad_ne(vad_ne_struct* rec);

// Uplink instance.
void ENH_API_Init_AEC(SCH_ctx* ctx);
int32_t ENH_API_Reset_AEC(SCH_ctx* ctx);
void ENH_API_Init_AEC2(SCH_ctx* ctx);
void ENH_API_Reset_AEC2(SCH_ctx* ctx);
int32_t ENH_API_Free_AEC(SCH_ctx* ctx);

// Copies one instance's records over another's (the loop-back instances start
// as copies of the freshly reset uplink records). Every pointer that pointed
// into the source records is moved to the same place in the destination ones
// and the destination's second record is linked from its first; pointers to
// shared storage (long-filter store, delay rings, tables) are kept.
void aec_copy_instance(AEC_struct* dst, AEC2_struct* dst2, const AEC_struct* src,
                       const AEC2_struct* src2);

}  // extern "C"

// Filter-array helpers shared by the three instances' resets.
namespace zaec {

// Zeroes the first `taps` complex entries of arr, at most `capacity` of them.
void clear_taps(aec_cplx16* arr, uint16_t taps, int capacity);

// Points the band filters and the shadow / additional-shadow filters at their
// arrays. Long layout: band k uses the grouped first half of the long-filter
// store (56 taps); the shadow and the two additional shadows take the
// band-filter area at the head of the record (histories in its first half,
// coefficients in its second, 56 entries each). Short layout: every filter uses
// its own 16-tap arrays in the record.
void lay_filter_arrays(AEC_struct* a, BT_EC_struct* bt, bool long_mode);

// Points the band filters into one 32-array part of the long-filter store in
// the grouped layout: for bands 4g..4g+3 the four histories, then the four
// coefficient arrays.
void lay_grouped_bands(AEC_struct* a, aec_cplx16 (*part)[AEC_LONG_TAPS]);
// Entries each band, shadow and additional-shadow array holds as they are
// laid out: 16 when the band filters use the record's own arrays, else 56.
int filter_capacity(const AEC_struct* a);

}  // namespace zaec
