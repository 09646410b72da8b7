// Per-block and per-frame stages of the handset dual-microphone noise
// reduction. adaptive_beamforming runs one block: the noise-floor trackers
// (every 6th block), the level VADs, then ABF_SB's sequence (wide-angle
// selection, features, blocking matrix, well-calibrated VADs, decisions,
// spatial filter), the output copy and the sub-band post-filter. Complex
// values are two i16 packed in one 32-bit word, real part in the low half.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dmnr/dmnr_struct.h"
#include "dmnr/ntd_struct.h"

struct MR_sb_struct;

extern "C" {

// ---- block chain --------------------------------------------------------------
void ABF_SB(DMNR_bankB* s);
// Noise-floor tracker of one microphone from a block.
void sb_ASLR_noise_esti(sb_aslr_rec* r, const uint32_t* block, const DMNR_bankB* s);
// Level VADs of the previous blocks against the trackers' floors.
void DMNR_mic1_VAD(const uint32_t* block, const uint16_t* floor, DMNR_bankB* s);
void DMNR_mic2_VAD(const uint32_t* block, const uint16_t* floor, DMNR_bankB* s);
// Indicator that microphone 1 is well above microphone 2.
void DMNR_mic1_mic2_difference_VAD(DMNR_bankB* s, const uint32_t* block1, const uint32_t* block2);

// ---- inter-microphone features ---------------------------------------------------
// Returns the band-2 power-difference decision (0 or 32767).
int16_t Cal_parameter_1(DMNR_bankB* s);

// ---- well-calibrated VADs --------------------------------------------------------
// Returns the block's welcal_vad.
int16_t Well_cal_Cal_VAD(DMNR_bankB* s);
// Shadow NLMS of one VAD set: x the difference beam, d the fixed beam; returns the
// coefficient norm.
int32_t calc_shadow_VAD(DMNR_shadow_vad_struct* r, uint32_t x, uint32_t d, int32_t count,
                        int16_t pr, uint16_t early);
// Power-ratio VAD of a head record (its pr_base_param read as given).
void calc_PR_VAD(DMNR_welcal_head_struct* h, uint32_t x, uint32_t d, int32_t est_pow,
                 uint16_t offset);
int16_t calc_instant_welcal_VAD(int16_t pr, int16_t coef_pr, int16_t res);
// High-band VAD of vad12_diff (a), vad1_hi (b) and vad1_lo (c).
int16_t calc_HB_VAD(uint16_t a, uint16_t b, uint16_t c);
void nlms_change_coeff(uint32_t** field, uint32_t* coef);
uint32_t nlms_update_TDL(nlms_rec* r, uint32_t x);
void nlms_update_sig_pwr(nlms_rec* r, uint32_t x_new, uint32_t x_old);
uint32_t nlms_update(nlms_rec* r, uint32_t d, uint16_t posterior);
void update_nlms_pwr(nlms_rec* r, uint32_t d);

// ---- decisions -----------------------------------------------------------------
void calc_ENH_DMNR_VAD(DMNR_bankB* s);
void Cal_mic_selection(DMNR_bankB* s);
void Cal_mic2_blocking(DMNR_bankB* s);
void Cal_DMNR_ASLR(DMNR_bankB* s);
// Uplink level gains 4096 x 10^(k / 20), k = 0..15 dB.
extern const int16_t dmnr_aslr_gain_table[16];
// Level-ratio thresholds of the 2 dB level steps (Q9).
extern const int16_t dmnr_aslr_level_thd[12];

// ---- wide-angle calibration selection -----------------------------------------------
int32_t wide_angle_caldata_selection(DMNR_bankB* s);
void calibration_data_switch(DMNR_bankB* s);
// Power 2 re^2 + 2 im^2 (each and the sum saturated) of a packed word whose halves
// are shifted right by s (left, saturating, by at most 16 when s < 0).
int32_t norm_r_shift_32(uint32_t w, int16_t s);

// ---- spatial filter ----------------------------------------------------------------
int32_t spatial_filter(DMNR_bankB* s);

// ---- parameter converters --------------------------------------------------------
uint16_t DMNR_convert_SingleNR_bound(int16_t v);
// Reverses the 48 words of blk in place.
void swap_blk(uint16_t* blk);

// ---- adaptive blocking matrix -----------------------------------------------------
void ABM_runtime_check(DMNR_bankB* s);
void ABM_calc_nlms(DMNR_bankB* s);
void ABM_calc_VAD(DMNR_bankB* s);
void ABM_update_nlms_stepsize(DMNR_bankB* s);
// One-tap complex NLMS (Q14 tap): returns d - w x, writes the estimate to est and,
// unless freeze, adapts w with step mu, the normalised power (e_shift, p_mant) and
// the step shift 2 s.
uint32_t nlms_abf_1(uint32_t d, uint16_t mu, int16_t* est, const uint32_t* x, int16_t* w,
                    int16_t e_shift, uint16_t p_mant, uint16_t freeze, uint16_t s);
// Per-band step shifts and the residual thresholds of filter B.
extern const uint16_t abm_step_shift[DMNR_BANDS];
extern const uint16_t abm_q_thd_normal[4];
extern const uint16_t abm_q_thd_wide[4];

// ---- sub-band post-filter and full-band noise level --------------------------------
void sb_postfiltering(uint16_t* count, DMNR_pf_struct* band, DMNR_bankB* s);
void Cal_parameter_3(DMNR_bankB* s, int16_t trigger);
void ABF_postfiltering(MR_sb_struct* sb, int16_t* band_gains, DMNR_bankB* s, int16_t trigger);
void HGain_time_smoothing(int16_t g, int16_t* h);
void HGain_time_smoothing_spk(int16_t g, int16_t* h);
// Q15 band weights of the full-band noise level.
extern const int16_t fb_noise_weight_16k[16];
extern const int16_t fb_noise_weight_8k[8];

// ---- output gain restoration ------------------------------------------------------
void AGC_Reverse_Gain_Compensation_Org(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d,
                                       DMNR_bankB* s);

}  // extern "C"

namespace zdmnr {

// Sets the block stages' state as the module reset leaves it (the fields the
// records' own set-up functions do not cover).
void reset_block_stages(DMNR_bankB* s);

// The fields of an output gain restoration: the Q13 gain in use, its target,
// the equaliser's ratio and magnitude of the previous frame and the ramp end,
// with the equaliser's ratio and magnitude of this frame.
struct restore_view {
    int16_t* gain;
    int16_t* target;
    int16_t* comp_prev;
    int16_t* mag_prev;
    int16_t* ramp_end;
    int16_t ratio_prev;
    int16_t mag;
};
// The restoration ramp on an output frame of n samples (main: the frame's
// main-microphone code). Shared by both variants.
void reverse_gain_frame(const restore_view& v, int16_t* out, int n, uint16_t main,
                        uint16_t ramp_len, uint16_t ramp_shift);

// The full-band noise level of a microphone-1 tracker over n bands with weights w.
int16_t weighted_noise_level(const sb_aslr_rec* r, const int16_t* w, int n);

// The level VAD of one microphone's 16 bands against the tracker's floors: the
// smoothed magnitudes mag, the per-band indicators band and, when sum is given,
// the saturated sum of the magnitudes.
void level_bands(const uint32_t* x, const uint16_t* floor, uint16_t* mag, int16_t* band,
                 uint16_t* sum);
// hi of the saturated sum of band[lo..hi-1] x scale.
int16_t band_mean(const int16_t* band, int lo, int hi, int32_t scale);

// The one-block history of a bank's two microphones moves on: the current
// blocks become the previous ones and the given blocks (`words` packed words
// each) the current ones.
template <class Bank>
void take_blocks(Bank* b, const void* mic1, const void* mic2, int words) {
    const size_t bytes = sizeof(uint32_t) * size_t(words);
    std::memcpy(b->mic1_prev, b->mic1_cur, bytes);
    std::memcpy(b->mic1_cur, mic1, bytes);
    std::memcpy(b->mic2_prev, b->mic2_cur, bytes);
    std::memcpy(b->mic2_cur, mic2, bytes);
}

}  // namespace zdmnr
