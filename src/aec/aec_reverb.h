// Reverb canceller internals (Reverb_process itself is declared with the
// other uplink stages in aec_ul_stages.h).
#pragma once

#include <cstdint>

#include "aec/aec_struct.h"

namespace zaec {

// Levels of a block in the reverb filter's band, 16-bit de-normalised: the
// band filter's smoothed echo estimate Y and error E, the microphone M, and
// the reverb filter's smoothed echo estimate R.
struct reverb_levels {
    int32_t Y, E, M, R;
};

// The tail detector of one block: moves reverb_state, the evidence count
// reverb_detect_cnt (at most 600) and the age count reverb_active_cnt, and
// counts reverb_fe_cnt down through the first blocks of a tail. fe_vad is the
// block's far-end VAD hangover flag.
void reverb_detector(AEC2_struct* b, const reverb_levels& v, bool fe_vad);

}  // namespace zaec
