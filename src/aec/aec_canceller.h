// The linear echo canceller of one block (sb_aec, declared with the other
// uplink stages in aec_ul_stages.h; the loop-back instances' sb_dl_aec and
// sb_whistle_aec in aec_dl.h and aec_ul_stages.h) and its stages: preparation, the
// detector filters, the band filters, the step-size control and the
// double-talk, noise-floor, echo-path-gain and echo-path-change control. Every
// stage finds the block through the record's blk_idx and the workspace's
// current-block slots.
#pragma once

#include <cstdint>

#include "aec/aec_struct.h"

struct MR_sb_struct;

extern "C" {

// ---- filters ------------------------------------------------------------------------------
// Block counters, the reference of the block (bands 13..15 doubled with
// ref_hb_boost), the far-end hangover, the table steps and the second-pass switch.
void Pre_nlms(AEC_struct* aec, MR_sb_struct* mr_sb);
// The short shadows (reference six blocks back), the shadow of band 1 and the
// two additional shadows; the reference and near-end magnitudes of every band
// and the block's SER, pre-SER and NSER values.
void Shadow_process(AEC_struct* aec, MR_sb_struct* mr_sb, int16_t tap_sel, int16_t st_tap_sel);
// The 16 band filters: their steps, the error spectrum of the block and the
// estimate, error and magnitude statistics.
void Normal_flt_process(AEC_struct* aec, MR_sb_struct* mr_sb, int16_t tap_sel);

// ---- loop-back instances ---------------------------------------------------------------
// Downlink canceller: the preparation without the far-end hangover, the steps
// from the downlink table; the shadow alone among the detectors (with the
// reference and near-end magnitudes and the SER values); the band filters at
// the table step, after the capture of the estimator's near-end samples.
void Pre_nlms_dl(AEC_struct* aec, MR_sb_struct* mr_sb);
void Shadow_process_dl(AEC_struct* aec, MR_sb_struct* mr_sb, int16_t tap_sel);
void Normal_flt_process_dl(AEC_struct* aec, MR_sb_struct* mr_sb, int16_t tap_sel);
// Whistle canceller: the same preparation with the whistle table; every
// detector, the additional shadows always on bands 2 and 3 and the SER
// lowered by the second one; the band filters at the table step.
void Pre_nlms_whistle(AEC_struct* aec, MR_sb_struct* mr_sb);
void Shadow_process_whistle(AEC_struct* aec, MR_sb_struct* mr_sb, int16_t tap_sel,
                            int16_t st_tap_sel);
void Normal_flt_process_whistle(AEC_struct* aec, MR_sb_struct* mr_sb, int16_t tap_sel);

// ---- step-size control --------------------------------------------------------------------
// Lower bounds of the band step factor (Q15, entry j for band j).
extern const uint16_t stepsize_slow_bound[17];
// Scales the step of band j by its control factor: the echo share of the
// microphone signal, raised by the SER tests, bounded and thresholded.
void modify_stepsize_tcl(SB_NLMS_struct* rec, int16_t j, AEC_struct* aec);
// Variants of the loop-back instances (nothing calls them). The downlink's
// scales the step of bands 0, 1 and 5 up by the SER and the reference level;
// the whistle's is the control above without the background-noise branch and
// the handset bound, with thresholds of its own.
void modify_stepsize_tcl_DL(SB_NLMS_struct* rec, int16_t j, AEC_struct* aec);
void modify_stepsize_tcl_whistle(SB_NLMS_struct* rec, int16_t j, AEC_struct* aec);
// F raised by w (and by 24576 above band 2, or w) unless both SERs are high.
int16_t Echo_est_control(AEC_struct* aec, int16_t j, int16_t F, int16_t w);
// F raised when the short shadow of band j sees echo beyond the band filter.
int16_t DT_EPC_shadow_st_handling(AEC_struct* aec, int16_t j, int16_t F);

// ---- control ------------------------------------------------------------------------------
// Far-end detector on bands 8..15 of the reference (run with hb_vad_on).
void vad_fe_HB(AEC_struct* aec, MR_sb_struct* mr_sb, vad_hb_struct* hb);
// After the filters: NSER and pre-SER, double talk, noise floors, echo-path
// gains and ratio floors, echo-path change; returns the block's NSER.
int32_t Cal_POS_NSER(AEC_struct* aec);
void noise_estimation(AEC_struct* aec);
int32_t tcl_erl_update(AEC_struct* aec);
int32_t EPC_handling(AEC_struct* aec);
// Loudspeaker echo-path-change tests with the short and additional shadows;
// each returns its evidence count n (the last returns G).
int16_t LSPK_DT_improv_EPC(AEC_struct* aec, int16_t T1, int16_t T2);
int16_t LSPK_DT_improv_EPC_st(AEC_struct* aec, int16_t T1, int16_t n);
int16_t LSPK_DT_improv_EPC_count(AEC_struct* aec, int16_t i, int16_t T3, int16_t T4, int16_t n);
int16_t LSPK_DT_improv_EPC_inst(AEC_struct* aec, int16_t i, int16_t T1, int16_t n);
int16_t LSPK_DT_improv_EPC_est(AEC_struct* aec, int16_t G, int16_t eG, int16_t j, int16_t unused,
                               int16_t n_st, int32_t near_excess, int16_t thr, int16_t n_add);
// The floor updates of the noise estimation for one band: the second floor
// (from the error magnitude at four times the scale) and the error floor; with
// reset set (the start countdown running) the floor takes the input.
void sub_band_CNG_nf_compute(uint32_t* floor, int16_t x, int16_t active, int16_t run,
                             int16_t reset);
void sub_band_sig_nf_compute(uint32_t* floor, int16_t x, uint32_t floor2, int16_t run,
                             int16_t floor_min, int16_t reset);

}  // extern "C"

namespace zaec {

// The canceller's block statistics as a reset leaves them: magnitudes zero
// with exponent -15, echo-path gains 8192 (1024 with tcl_low_init; band 0 256)
// normalised, far-end hangover and the per-block flag arrays clear.
void reset_canceller_statistics(AEC_struct* aec);

}  // namespace zaec
