// Stages of the loudspeaker dual-microphone noise reduction. Per sub-band block
// adaptive_beamforming_spk keeps a one-block history of both microphones,
// refreshes the noise floors every 6th block, runs the level VADs and ABF_SB_spk
// (features, voice-tracking VAD, blocking matrix, gain scale, microphone
// selection, spatial filter); ABF_postfiltering_spk then post-filters the block
// on an 8-point DFT grid and, every 4th block, runs the GCC-PHAT voice tracking.
// Complex values are packed words (real part in the low half) or (re, im) pairs.
#pragma once

#include <cstdint>
#include <utility>

#include "dmnr/dmnr_struct.h"
#include "dmnr/handset/abf_fixed.h"

struct SCH_ctx;
struct ENH_ctrl;

extern "C" {

// ---- state and lifecycle ------------------------------------------------------------
// Gain thresholds -8 .. -22 dB of the clamp count (entry 0 unused).
extern const int16_t Hgain_smooth_threshold_table_spk[16];
void abf_init_spk(DMNR_spk_bankB* b);
void abf_reset_spk(DMNR_spk_bankB* b);
void abf_mode_update_spk(DMNR_spk_bankB* b, ENH_ctrl* host);
// The spatial filter's block of the state: magnitudes, line, powers, gains.
void init_SF_parms_spk(DMNR_spk_bankB* b);
// Clears one record of the taps type (the taps in bank A or the delay lines).
void init_bankA_parms_DMNR_spk(abf_coef_rec* rec);
void init_bankB_parms_DMNR_spk(abf_coef_rec* rec);
int32_t free_memory_DMNR_spk(SCH_ctx* ctx);
// Pieces of the reset on their own, with the reset's values.
void init_Mic_selection_parms_spk(DMNR_spk_bankB* b);
void init_SND(DMNR_spk_bankB* b);
void init_ASLR_parms_spk(sb_aslr_spk_rec* rec);
void init_ABM_vad_spk(DMNR_spk_bankB* b);
void init_abf_nlms_spk(nlms_band_rec* rec, int16_t taps, uint16_t pwr_bias);
// Clears 16-bit words 3..8, 10, 12, 21 and 22 of a control record and sets word 11.
void init_ctrl_spk(uint16_t* rec);
// Carves bank B and the taps directly behind it from one block and adds their
// words to the context's allocation count (the post-filter is not placed).
int32_t allocate_memory_DMNR_spk(SCH_ctx* ctx, void* block);

// ---- parameter converters --------------------------------------------------------------
uint16_t DMNR_convert_PF_Hmin_SPK(int16_t v);
uint16_t DMNR_convert_PF_ABM_underest_SPK(int16_t v);
uint16_t DMNR_convert_VT_VAD_prob_THD(int16_t v);
uint16_t DMNR_convert_PF_fixed_alpha_rise(int16_t v);
uint16_t DMNR_convert_Mic_selection_VAD_THD_SPK(int16_t v);
uint16_t DMNR_convert_Mic_selection_speed_thd_SPK(int16_t v);
uint16_t DMNR_convert_Mic_selection_PD_thd_LB_SPK(int16_t v);
uint16_t DMNR_convert_Mic_selection_PD_B_A_thd_SPK(int16_t v);
uint16_t DMNR_convert_Mic_selection_PD_thd_HB_SPK(int16_t v);
uint16_t DMNR_convert_Mic_selection_PD_thd_FB_SPK(int16_t v);
uint16_t DMNR_convert_max_index_VAD_thd(int16_t v);
uint16_t DMNR_convert_mic2_block_thd_SPK(int16_t v);
uint16_t PF_convert_stationary_tracking_VAD_THD_SPK(int16_t v);

// ---- beamformer block chain ----------------------------------------------------------
void ABF_SB_spk(DMNR_spk_bankB* b);
void sb_ASLR_noise_esti_spk(sb_aslr_spk_rec* r, const uint32_t* block, DMNR_spk_bankB* b);
void DMNR_mic1_VAD_spk(const uint32_t* block, const uint16_t* floor, DMNR_spk_bankB* b);
void DMNR_mic2_VAD_spk(const uint32_t* block, const uint16_t* floor, DMNR_spk_bankB* b);
void Cal_parameter_1_spk(DMNR_spk_bankB* b);
void VT_VAD_process(DMNR_spk_bankB* b);
void Cal_mic_selection_spk(DMNR_spk_bankB* b);
// The loud-mode choice and the post-filter's gain scale of the block.
void calc_PF_gain_modifier(DMNR_spk_bankB* b);
// Q15 ratio min(1, n / d) of two non-negative values.
int16_t ratio16(int32_t n, int32_t d);
// Reorders the 8 complex values of x in place with the pivot s of the band:
// element m takes element (s - m) mod 8.
void ABF_FFT_Swap_spk(uint32_t* x, int16_t unused, int16_t band);
extern const int16_t ABF_CB_swap_table_spk[16];

// ---- blocking matrix and spatial filter ---------------------------------------------------
void ABM_process(DMNR_spk_bankB* b);
void spatial_filter_spk(DMNR_spk_bankB* b);
// The normaliser of a filter's input power for a step shift sh (mode 1 adds the
// record's bias, else 1); may reduce the record's step.
void shl_pwr_bias_abf_spk(nlms_band_rec* r, int16_t sh, int16_t mode);
// One complex NLMS step over n taps of the line x (newest first) with the taps
// w: returns the packed error, writes the estimate to y_out and, unless
// no_update, adapts w. The fourth and eighth arguments are not read.
uint32_t nlms_abf_spk(uint32_t d, uint16_t mu, int16_t n, uint16_t unused4, int16_t* y_out,
                      const uint32_t* x, uint32_t* w, uint16_t unused8, int16_t norm_exp,
                      uint16_t norm_mant, uint16_t no_update, uint16_t sh, uint16_t y_shift,
                      uint16_t y_scale);

// ---- gain equalising and microphone-2 blocking --------------------------------------------
void ABF_AGC_Gain_Compensation_spk(int16_t* mic1, int16_t* mic2, DMNR_spk_bankB* b, SCH_ctx* ctx,
                                   int16_t g1, int16_t g2);

// ---- post-filter driver and transforms --------------------------------------------------
void init_PF_spk(PF_spk* pf, const DMNR_spk_bankB* b);
uint16_t PF_fill_buffer_and_calc_FFT_norm(DMNR_spk_bankB* b, int16_t band);
void calc_FFT_spk(DMNR_spk_bankB* b, uint16_t band);
void apply_PF_and_calc_FFT(DMNR_spk_bankB* b);
// In-place 8-point DFT of 8 complex i16 (re, im) with the cosine and sine tables;
// the sine table decides the direction. The other arguments are not read.
void ABF_FIXED_DFT_spk(int16_t* buf, int16_t a, int16_t c, int16_t dir, const int16_t* dct,
                       const int32_t* table_cos, const int32_t* table_sin);
// In-place 8-point radix-2 FFT (inverse when `inverse` is non-zero), no scaling.
void ABF_DIF_FFT(int16_t* buf, int16_t inverse);
void ABF_DIF_FFT_spk(int16_t* buf, int16_t inverse);
void calc_MicSwitch_NoiseEstimate(DMNR_spk_bankB* b);
void calc_PF_ABM_underestmiation(DMNR_spk_bankB* b, int16_t band);
extern const int16_t ABF_KBD[8];
extern const int16_t ABF_CB_width[16];
extern const int32_t dctcos_1_NB[128];
extern const int32_t dctcos_2_NB[128];
extern const int32_t dctcos_22_NB[128];
extern const int16_t dctcos_NB[16];
extern const int16_t ABF_FFT_Cos[4];
extern const int16_t ABF_FFT_Sin[4];
extern const int16_t ABF_FFT_Sin_Inv[4];

// ---- post-filter gain estimation ----------------------------------------------------------
void calc_PF_Pre_parameters(DMNR_spk_bankB* b);
void ABF_CB_post_filtering_spk(int16_t band, int16_t* work_out, int16_t* work_ref,
                               int16_t* work_mic1, int16_t* work_mic2, uint16_t norm_shift,
                               const int16_t* es_gain, DMNR_spk_bankB* b);
void PF_update_energy(DMNR_spk_bankB* b, int16_t band, const int16_t* work_out,
                      const int16_t* work_ref, const int16_t* work_mic1, const int16_t* work_mic2,
                      uint16_t norm_shift);
void PF_update_long_term_noise(DMNR_spk_bankB* b, int16_t band);
int32_t PF_CB_update_nonstationary_noise(DMNR_spk_bankB* b, int16_t band, int16_t bin);
int32_t PF_CB_update_stationary_noise(DMNR_spk_bankB* b, int16_t band, int16_t bin, int16_t which);
int16_t PF_CB_calc_post_SNR(int32_t power, int32_t noise);
int16_t PF_CB_calc_HGain_by_EM_rule(int16_t xi, uint16_t gamma);
int16_t PF_CB_calc_prior_SNR(int16_t prev, int16_t alpha, uint16_t gamma);
void PF_calc_fb_stationary_noise(DMNR_spk_bankB* b);
void PF_calc_SNR_NS_Gain(DMNR_spk_bankB* b);
extern const int16_t ABF_sb_PF_Smoothing_S[16];
extern const int16_t ABF_sb_PF_Smoothing_N[16];
extern const int16_t ABF_PF_Under_Estimation[16];

// ---- voice tracking -----------------------------------------------------------------------
void calc_phat(DMNR_spk_bankB* b);
void phase_calibration(DMNR_spk_bankB* b);
void calc_gcc(DMNR_spk_bankB* b);
void detect_direction(DMNR_spk_bankB* b);
void check_lock(DMNR_spk_bankB* b);
void gcc_phat_vt_vad(DMNR_spk_bankB* b);
void gcc_phat(DMNR_spk_bankB* b);
void init_voice_tracking(vt_rec* vt);
// y[n] = sum_k h[k] x[(n - k) mod 32] over 32 complex values (low 16 bits kept).
void circular_conv(const uint32_t* x, const int16_t* h, int16_t* y);
// 32767 cos(2 pi k / 256), rounded (entry 128 is -32768).
extern const int16_t phasor_re[256];

}  // extern "C"

namespace zdmnr {

// Smoothing of a 32-bit tracker y towards x that keeps the share a / 32768 of
// the old value (a in 0..32767): floor(y a / 32768) + x - floor(x a / 32768),
// saturated.
inline int32_t smooth_q15(int32_t y, int32_t x, int32_t a) {
    return smooth(y, x, a * 65536);
}

// A loudspeaker state with its parts linked by both carvings (the taps, the
// post-filter and the delay lines).
inline bool spk_carved(const DMNR_spk_bankB* b) {
    return b != nullptr && b->bank_a != nullptr && b->pf != nullptr && b->line_rec != nullptr;
}

// Reorders 8 elements with the pivot s: element m takes element (s - m) mod 8
// (an involution).
template <typename T>
void pivot_reorder(T* x, int s) {
    for (int j = s / 2; j <= s / 2 + 3; ++j) std::swap(x[j], x[(s - j + 8) & 7]);
}

// The critical bands of band b: first fine bins 0, w, 2w, ... of width w.
inline int cb_width(int b) {
    return ABF_CB_width[b & 15];
}

}  // namespace zdmnr
