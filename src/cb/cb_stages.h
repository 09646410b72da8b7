// Per-frame stages of the CB post-processor: the frame driver, the 512-point
// short-time transform, the harmonicity VAD, the energy VADs, the post-filter,
// feature-path and harmonic-reconstruction steps the driver calls, and the
// expander.
//
// A transform work area is 512 complex points of two int32 (real first).
#pragma once

#include <cstdint>

#include "cb/cb_struct.h"

extern "C" {

// ---- tables ----------------------------------------------------------------------

// Q15 twiddles of the 512-point transform: entry j - 1 (j = 1..256) is
// round(32768 cos(2 pi j / 512)) and round(-32768 sin(2 pi j / 512)).
extern const int16_t cb_twiddle_cos[256];
extern const int16_t cb_twiddle_sin[256];
// Rising half of the analysis and synthesis window (power-complementary, Q15).
extern const int16_t cb_window_table[CB_OVERLAP];

// ---- frame driver ----------------------------------------------------------------

void cb_main(cb_struct* cb);
void ENH_API_Run_CB(cb_struct* cb);

// ---- transform -------------------------------------------------------------------

// In-place radix-2 decimation-in-frequency FFT, kernel e^(-j 2 pi n k / 512),
// natural order in and out, saturating butterflies, no scaling.
void DIF_FFT_Fix32_512(int32_t (*x)[2]);
void CB_FFT(int32_t (*work)[2]);
// Inverse of a half spectrum (bins 0..255, the Nyquist real part in the imaginary
// part of bin 0): the real parts become the time samples at the input scale.
void CB_IFFT(int32_t (*work)[2]);
// Completes a half spectrum to the full Hermitian spectrum without transforming.
void CB_FFT_REFLECT(int32_t (*work)[2]);
// Windows the 512 ring samples from `pos` (the oldest) into `work` and transforms.
void cb_analysis(const int16_t* window, int32_t (*work)[2], const int16_t* ring, int16_t pos);
// Synthesis window and overlap-add into `out` (320 output samples, then the
// 192-sample tail that the next frame adds).
void cb_OLA(const int16_t* window, int32_t (*work)[2], int16_t* out);
void cb_synthesis(const int16_t* window, int32_t (*work)[2], int16_t* out);

// ---- harmonicity VAD -------------------------------------------------------------

// Runs the harmonicity VAD on a raw 320-sample frame or on 256 bin powers
// (the frame when both are given, nothing when neither) and sets hvad_speech
// (confidence above 20000) and hvad_active (cleared at 8192 or less).
void ENH_API_Run_HVAD(cb_struct* cb, const int16_t* frame, const int32_t* power);
// Gains n samples into the VAD's ring, analyses the ring and writes `bins` powers.
void cb_hVAD_calc_pwr(cb_hVAD* hv, const int16_t* pcm, uint32_t* pwr, int16_t n, int16_t bins);
// Updates the confidence from 256 powers (the count is not read); the powers are
// modified in place (every bin that is not a peak or beside one is cleared).
void cb_hVAD_calc_confidence(cb_hVAD* hv, uint32_t* pwr, int16_t bins);

// ---- feature path ----------------------------------------------------------------

void cb_feature_to_power_interpolation(cb_struct* cb, cb_postfiltering* pf);

// ---- energy VADs -----------------------------------------------------------------

// noisy_pow from the analysed spectrum: (re^2 + im^2) / 2048 + 1 per bin.
void cb_update_SN_energy(cb_struct* cb, int32_t (*work)[2]);
// The frame's noise and VAD stage: both energy VADs, the stationary noise, the
// single-microphone speech decision, the stationary-far-end-free flag and the
// stationary count.
void cb_update_stationary_noise(cb_struct* cb);
// One energy-VAD update over n bins; act is the activity input, hold holds the
// MCRA window.
void cb_postfiltering_calc_energy_VAD(cb_energy_VAD* v, const int32_t* P, int16_t n, uint16_t act,
                                      uint16_t hold);
// Stationary-noise update over n bins; returns the sum over bins 24..n-1.
int32_t cb_postfiltering_calc_stationary_noise(cb_energy_VAD* v, const int32_t* P, int16_t n);
// Stores and returns the stationary-far-end-free flag.
uint16_t cb_postfiltering_calc_SFR_flag(cb_energy_VAD* v, int32_t stat_sum, int32_t thd,
                                        uint16_t fe_flag);

// ---- post-filter -----------------------------------------------------------------

// Runtime check, gain with uncertainty and the presence weighting of 256 gains.
void cb_postfiltering_calc_gain(int16_t* gains, cb_struct* cb, int32_t (*work)[2]);
// Selects the frame's parameter set by cb_mode into the runtime block.
void cb_postfiltering_runtime_check(cb_struct* cb);
// Absence and presence probabilities, noise update and MMSE gains of n bins.
void cb_postfiltering_with_uncertainty(const cb_data* d, cb_postfiltering* pf, int16_t* gains,
                                       int16_t n);
// Absence tests into q: MCRA over n bins; beam and power difference over
// first..end-1, each capped at `bound`.
void cb_calc_speech_absence_prob_MCRA(int16_t* q, const int32_t* noisy, const int32_t* stat,
                                      int16_t n, uint16_t thd, int16_t bound);
void cb_calc_speech_absence_prob_BM(int16_t* q, const uint16_t* band_sel, const int32_t* mic1,
                                    const int32_t* mic2, const int32_t* out, int16_t first,
                                    int16_t end, uint16_t thd, int16_t bound);
void cb_calc_speech_absence_prob_PD(int16_t* q, const int32_t* mic1, const int32_t* mic2,
                                    int16_t first, int16_t end, int16_t thd, int16_t bound);
// Presence probability from absence q, posterior gamma and prior xi (Q9).
void cb_calc_speech_presence_prob(int16_t* p, const int16_t* q, const int16_t* gamma,
                                  const int16_t* xi, int16_t n);
// Noise update of N from Y with presence p, lower weight a0, the power scaled by
// scale x 2^shift / 32768; with mode set a falling estimate is not slowed.
void cb_postfiltering_calc_noise(const int32_t* Y, int32_t* N, const int16_t* p, int16_t n,
                                 uint16_t a0, int16_t shift, int16_t scale, uint16_t mode);
// Scale, adaptive floor, echo-suppression compensation and protected band.
void cb_postfiltering_gain_protection(int16_t* gains, cb_struct* cb);
// Adaptive floor towards H with the bin credit of `mode` (0..3).
void cb_postfiltering_lower_bound_gain(cb_postfiltering* pf, int16_t* gains, int16_t H,
                                       int16_t mode);
void cb_postfiltering_apply_gain(const int16_t* gains, int32_t (*work)[2], int16_t n);
// Wiener gain with a decision-directed prior SNR from powers and a noise
// estimate scaled by scale x 2^shift / 32768; mem keeps G^2 gamma.
void cb_postfiltering_calc_gain_by_power(uint16_t* gains, const uint32_t* P, const int32_t* N,
                                         int16_t* mem, uint16_t alpha, int16_t scale,
                                         int16_t shift);
// Single steps: each gain times p; the protection scale; the echo-suppression
// compensation of `bands` bands; the protected band 24..39; every non-zero gain
// halved.
void cb_postfiltering_apply_uncertainty(int16_t* gains, const int16_t* p, int16_t n);
void cb_less_gain_protection(int16_t* gains, uint16_t cb_speech, const cb_ctrl* par, int16_t n);
void cb_apply_gain_buffer_AEC(int16_t* gains, const uint16_t* band_gains, int16_t bands);
void cb_SND_protection(int16_t* gains);
void cb_init_over_est(int16_t* gains, int16_t n);

// ---- harmonic reconstruction -----------------------------------------------------

// 32767 when the harmonic reconstruction runs this frame, else 0.
int16_t cb_HR_check_enablity(cb_struct* cb);
void cb_HR_set_runtime_parameters(cb_struct* cb);
void cb_HR_clean_source(cb_hr* hr, const int32_t* noisy, const int32_t* noise, int32_t (*x)[2],
                        int16_t n);
void cb_HR_NL(cb_struct* cb, int32_t (*x)[2]);
int16_t cb_HR_cem(cb_hr* hr, int32_t (*x)[2]);
void cb_HR_set_strength(cb_struct* cb, int16_t peak);
void cb_HR_calc_clean_envelop(const int32_t* noisy, const int32_t* noise, cb_hr* hr, int16_t n);
void cb_HR_calc_harmonic_reference(cb_hr* hr, int32_t (*x)[2], int16_t n);
void cb_HR_calc_gain(int16_t* gains, cb_hr* hr, const int32_t* noisy, const int32_t* noise,
                     int32_t (*x)[2]);
void cb_HR_pitch_boost(cb_hr* hr, int32_t (*y)[2], int32_t (*x)[2]);

// ---- expander --------------------------------------------------------------------

// Gain of one block (32767 while the expander is off); updates the envelope,
// peak, threshold, counter and level, not the stored gain.
uint16_t cb_expander_update(cb_expander* e, const int16_t* x, int16_t n);
// Applies g to the block with a ramp from the stored gain and stores g; nothing
// while the expander is off.
void cb_expander_apply(cb_expander* e, int16_t* x, int16_t n, uint16_t g);

}  // extern "C"
