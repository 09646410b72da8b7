// Stand-ins for the loudspeaker variant's block stages until they are built:
// the beamformer leaves the block as it is (its output equals its input) and
// keeps the requested main microphone.
#include "dmnr/dmnr_struct.h"

extern "C" {

void adaptive_beamforming_spk(MR_sb_struct*, DMNR_spk_bankB*, uint16_t, uint16_t, uint16_t) {}

void ABF_postfiltering_spk(MR_sb_struct*, int16_t*, DMNR_spk_bankB*) {}

}  // extern "C"
