// Per-frame stages of the CB post-processor: the frame driver, the 512-point
// short-time transform, the post-filter, feature-path and harmonic-reconstruction
// steps the driver calls, and the expander.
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

// ---- harmonicity VAD frame entry -------------------------------------------------

// Runs the harmonicity VAD on a raw 320-sample frame or on 256 bin powers
// (exactly one of the two is given) and sets hvad_speech and hvad_active.
void ENH_API_Run_HVAD(cb_struct* cb, const int16_t* frame, const int32_t* power);

// ---- feature path ----------------------------------------------------------------

void cb_feature_to_power_interpolation(cb_struct* cb, cb_postfiltering* pf);

// ---- post-filter -----------------------------------------------------------------

void cb_update_SN_energy(cb_struct* cb, int32_t (*work)[2]);
void cb_update_stationary_noise(cb_struct* cb);
void cb_postfiltering_calc_gain(int16_t* gains, cb_struct* cb, int32_t (*work)[2]);
void cb_postfiltering_gain_protection(int16_t* gains, cb_struct* cb);
void cb_postfiltering_apply_gain(const int16_t* gains, int32_t (*work)[2], int16_t n);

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
