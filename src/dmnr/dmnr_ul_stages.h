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
// Loudspeaker: level equalisation of the two microphone frames, in place, with
// the software gains g1, g2 (equal gains unless feature bit 0 is set).
void ABF_cal_process_spk(DMNR_spk_bankB* bank, int16_t* mic1, int16_t* mic2, SCH_ctx* ctx,
                         int16_t g1, int16_t g2);
// Loudspeaker: microphone-2 blocking estimate from the block's 48 32-bit near-end
// levels of both microphones.
void ABF_mic2_blocking_detection_spk(DMNR_spk_bankB* bank, const int32_t* ne_mic1,
                                     const int32_t* ne_mic2);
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

namespace zdmnr {

// Samples of the frame the matching covers: the record's frame length n, never
// more than 320 or the main routine's frame.
int matched_frame(int n, const SCH_ctx* ctx);

// The fields of a gain equaliser: the ratio applied in this frame, the ratio of
// this frame's gains, the magnitude applied, and target and current gain of
// each microphone (Q15).
struct gain_eq_view {
    int16_t* ratio_prev;
    int16_t* ratio;
    int16_t* mag;
    int16_t* tgt1;
    int16_t* cur1;
    int16_t* tgt2;
    int16_t* cur2;
};
// One frame of gain equalisation with the software gains g1, g2: the ratio of
// the previous frame sets the targets (the larger gain's microphone is scaled
// down by the ratio, at least 8192), the gains glide there in ramp_len steps of
// (target - gain) >> ramp_shift, and the n samples of both frames are scaled.
void equalise_gains(const gain_eq_view& v, int16_t g1, int16_t g2, int16_t* mic1, int16_t* mic2,
                    int n, int ramp_len, int ramp_shift);

}  // namespace zdmnr
