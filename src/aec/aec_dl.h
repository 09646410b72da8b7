// The downlink canceller instance: its per-block entry.
#pragma once

#include <cstdint>

#include "aec/aec_struct.h"

struct MR_sb_struct;

extern "C" {

// One block k of the downlink canceller (n blocks in the frame) on the current
// block slots; rate is the processing rate.
void sb_dl_aec(AEC_struct* aec, MR_sb_struct* sb, int32_t rate, int32_t k, int32_t n);

}  // extern "C"
