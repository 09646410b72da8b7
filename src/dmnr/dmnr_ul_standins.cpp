// Stand-ins for the loudspeaker variant's stages around the uplink main
// routine until they are built: the microphone frames and the output pass
// unchanged and the bank records nothing.
#include "dmnr/dmnr_ul_stages.h"

extern "C" {

void ABF_cal_process_spk(DMNR_spk_bankB*, int16_t*, int16_t*, SCH_ctx*, uint16_t, uint16_t) {}

void ABF_mic2_blocking_detection_spk(DMNR_spk_bankB*, int32_t*, int32_t*) {}

void AGC_Reverse_Gain_Compensation_spk(int16_t*, DMNR_spk_bankB*) {}

void fb_ASLR_noise_esti_spk(int16_t*, uint16_t, uint16_t, DMNR_spk_bankB*) {}

}  // extern "C"
