// Stages of the dual-microphone noise reduction that the uplink main routine
// calls around its sub-band processing: the time-domain gain and delay
// matching before the analysis, the loudspeaker variant's microphone-2
// blocking detector per block, and the reverse gain compensation and the
// full-band noise estimate after the synthesis.
#pragma once

#include <cstdint>

#include "dmnr/dmnr_struct.h"

struct SCH_ctx;

extern "C" {

// Handset: equalises the two microphone frames' software gains and delays one
// microphone by the calibrated delay, in place (g1, g2: software gains).
void ABF_cal_process(DMNR_bankB* bank, int16_t* mic1, int16_t* mic2, SCH_ctx* ctx, int16_t g1,
                     int16_t g2);
// Its two steps: the gain equalisation (the gains follow the previous frame's
// ratio of g1 and g2) and the delay by the calibrated delay.
void ABF_AGC_Gain_Compensation(int16_t* mic1, int16_t* mic2, DMNR_bankB* bank, SCH_ctx* ctx,
                               int16_t g1, int16_t g2);
void ABF_Delay_Calibration(DMNR_bankB* bank, int16_t* mic1, int16_t* mic2);
// Delays the frame buf of n samples by d samples (0 < d <= 16, d <= n) through the
// history hist of d samples; other d change nothing.
void ABF_Integer_Delay(int16_t* buf, int16_t d, int16_t n, int16_t* hist);
// Loudspeaker: level equalisation of the two microphone frames, in place.
void ABF_cal_process_spk(DMNR_spk_bankB* bank, int16_t* mic1, int16_t* mic2, SCH_ctx* ctx,
                         uint16_t g1, uint16_t g2);
// Loudspeaker: microphone-2 blocking estimate from the block's 32-bit near-end
// samples of both microphones (newest first).
void ABF_mic2_blocking_detection_spk(DMNR_spk_bankB* bank, int32_t* ne_mic1, int32_t* ne_mic2);
// Reverse gain compensation of the output frame, in place.
void AGC_Reverse_Gain_Compensation(int16_t* out, DMNR_bankB* bank);
void AGC_Reverse_Gain_Compensation_spk(int16_t* out, DMNR_spk_bankB* bank);
// Full-band noise estimate from the frame's last block: per-band echo values
// (handset) or suppression gains (loudspeaker), with its hold gain, far-end
// flag and hangover.
void fb_ASLR_noise_esti(int16_t* band_values, uint16_t fsh_gain, uint16_t fe_flag, uint16_t fe_hang,
                        DMNR_bankB* bank);
void fb_ASLR_noise_esti_spk(int16_t* band_gains, uint16_t fe_flag, uint16_t fe_hang,
                            DMNR_spk_bankB* bank);

}  // extern "C"
