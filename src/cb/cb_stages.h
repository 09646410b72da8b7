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

// 32767 cos(2 pi m / 20), m = 0..399: the 20-point transform reads entry n x k.
extern const int16_t dctcos_NB_ABF[400];
// 32768 cos(2 pi m / 480) saturated to 32767: the phasors of the steered response.
extern const int16_t phasor_re_NOR[480];

// The hand-over rings of the frame become the smoothed 256-bin powers pow_mic1,
// pow_mic2 and pow_out, and the microphone rings feed the GCC-PHAT update.
// Afterwards the first 310 entries of each ring (read as one array) hold the
// powers of the fine sub-band bins, entries 310..319 are 0.
void cb_feature_to_power_interpolation(cb_struct* cb, cb_postfiltering* pf);
// 20-point forward DFT in place of one ring row (20 packed complex samples,
// real part in the low half), kernel e^(-j 2 pi n k / 20), with `table` the
// cosine table dctcos_NB_ABF.
void ABF_FIXED_DFT(uint32_t* row, const int16_t* table);
// GCC-PHAT update over the re-indexed rings of microphone 1 and 2 (entries
// 15..159): smoothed cross-spectrum magnitude and phase transform, coherence
// sum, steered response over the 25 look directions and the results in the
// frame data; nothing changes during far-end activity.
void DFT_update_GCC(cb_struct* cb, const uint32_t* ring_mic1, const uint32_t* ring_mic2);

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
// Spectra are half spectra in the layout of the transform work area.

// 32767 when the harmonic reconstruction runs this frame (outside the post-reset
// period, allowed by the service level, some parameter set with a strength), else 0.
int16_t cb_HR_check_enablity(cb_struct* cb);
// The frame's strength, boost, comb depth and source-gain settings from the
// parameter set of the current cb_mode (the neutral settings without a set).
void cb_HR_set_runtime_parameters(cb_struct* cb);
// Rough clean source of the lower 4 kHz: the power-driven Wiener gain applied,
// bins from 128 on cleared and bins weaker than a fraction of the strongest shrunk.
void cb_HR_clean_source(cb_hr* hr, const int32_t* noisy, const int32_t* noise, int32_t (*x)[2],
                        int16_t n);
// Harmonics regenerated in the time domain: half-wave rectification and a
// one-pole recursion, then back to the spectrum.
void cb_HR_NL(cb_struct* cb, int32_t (*x)[2]);
// Cepstral excitation manipulation of the spectrum in place (pitch peak raised,
// the rest lowered, smoothed over frames); sets the comb gains and hr_f0_bin and
// returns the smoothed cepstral peak.
int16_t cb_HR_cem(cb_hr* hr, int32_t (*x)[2]);
// The frame's strength target and the smoothed strength from the cepstral peak.
void cb_HR_set_strength(cb_struct* cb, int16_t peak);
// hr_clean_env: 33-bin sums of the clean magnitude sqrt(max(P - N, 0)) / 33.
void cb_HR_calc_clean_envelop(const int32_t* noisy, const int32_t* noise, cb_hr* hr, int16_t n);
// The harmonic spectrum rescaled to the clean envelope (bins below the
// fundamental cleared, the three around it kept).
void cb_HR_calc_harmonic_reference(cb_hr* hr, int32_t (*x)[2], int16_t n);
// The gains pulled towards the harmonic reference with the frame's strength,
// then shaped by the comb gains.
void cb_HR_calc_gain(int16_t* gains, cb_hr* hr, const int32_t* noisy, const int32_t* noise,
                     int32_t (*x)[2]);
// The gained spectrum y raised towards the reference x at the three bins around
// the fundamental, by at most hr_boost.
void cb_HR_pitch_boost(cb_hr* hr, int32_t (*y)[2], int32_t (*x)[2]);
// Moving-average magnitude envelope over 2R + 1 bins of bins start..end-1,
// smoothed over frames (fast rise, slower fall).
void calc_envelop_Cmplx32(int32_t (*x)[2], int16_t* env, int16_t start, int16_t end, int16_t R);
// Comb gains (1 + d^2 + 2 d cos(2 pi k q / 512)) / (1 + d)^2 of 256 bins, Q15.
void get_comb_filter_coeff(int16_t* out, uint16_t depth, int16_t period);
// Both parts of a packed complex pair (real part in the low word) shifted left
// by s (right for a negative s), saturating, and multiplied by the Q15 factor g.
// The second argument is not read.
uint64_t boost_cepstrum(uint64_t c, int32_t unused, int16_t s, uint16_t g);
// out[k] = a[k] / b[k] in Q15 for k > 2, else 0.
void cb_calc_envelop_ratio(uint32_t* out, const int16_t* a, const int16_t* b, int16_t n);
// Bins 0..L-2 cleared, bins L+2..n-1 scaled by their ratio limited to `max`.
void cb_apply_envelop_ratio(const uint32_t* r, int32_t (*x)[2], int16_t n, int16_t L, int32_t max);

// ---- expander --------------------------------------------------------------------

// Gain of one block (32767 while the expander is off); updates the envelope,
// peak, threshold, counter and level, not the stored gain.
uint16_t cb_expander_update(cb_expander* e, const int16_t* x, int16_t n);
// Applies g to the block with a ramp from the stored gain and stores g; nothing
// while the expander is off.
void cb_expander_apply(cb_expander* e, int16_t* x, int16_t n, uint16_t g);

}  // extern "C"

namespace zcb {
// 32768 cos(pi (2m + 1) / 40), m = 0..39: the phasors of the band rotation.
extern const int16_t rot_tab[40];
// (2k + 1) / 32 in Q15: the overlap weights of the resampling onto the CB bins.
extern const int32_t resample_w[15];
// 32767 cos(2 pi i / 512): the comb gains' cosine table.
extern const int16_t cb_comb_cos[512];

// Steps of the feature path on one ring read as a flat array of 340 entries.
// The fine sub-band powers of entries 0..309 in place (entries 310..319 cleared).
void feature_powers(uint32_t* E);
// The 235 points of the fine 33.3 Hz grid from the powers of the sub-band bins.
void fold_fine_grid(const uint32_t* E, int32_t* Q);
// The 256 CB bins from the fine grid (power-preserving overlap weights).
void resample_cb_bins(const int32_t* Q, int32_t* T);

// MMSE gain under speech-presence uncertainty (Q15) from the prior SNR xi and
// the posterior SNR gamma (Q9): (xi + sqrt(xi^2 + (1 + xi) xi / gamma)) / (2 (1 + xi)).
int16_t mmse_gain(int16_t xi, int16_t gamma);
}  // namespace zcb
