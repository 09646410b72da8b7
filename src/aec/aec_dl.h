// The downlink canceller instance: its per-block entry and the suppressor
// variant of the instance.
#pragma once

#include <cstdint>

#include "aec/aec_struct.h"

struct MR_sb_struct;

extern "C" {

// One block k of the downlink canceller (n blocks in the frame) on the current
// block slots; rate is the processing rate.
void sb_dl_aec(AEC_struct* aec, MR_sb_struct* sb, int32_t rate, int32_t k, int32_t n);

// A stand-by variant of the suppressor (nothing calls it): block k's
// canceller output at a fixed gain of 27659 (about -1.5 dB) into cur_mic1_out,
// the last bin cleared.
void BypassEcho_Suppress(AEC_struct* aec, MR_sb_struct* sb, int32_t unused, int32_t k);

}  // extern "C"
