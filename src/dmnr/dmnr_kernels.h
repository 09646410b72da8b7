// Kernels of the handset dual-microphone stages: the power-difference VAD of
// one band and the complex NLMS kernels of the beamformer filters. Complex
// values are two i16 packed in one 32-bit word, real part in the low half.
#pragma once

#include <cstdint>

#include "dmnr/dmnr_struct.h"
#include "dsp/fixed_point.h"

extern "C" {

// ---- power-difference VAD ----------------------------------------------------------
void init_power_difference_struct(DMNR_pd_vad_struct* rec);
void reset_power_difference_struct(DMNR_pd_vad_struct* rec);
// One block: a, b the band's packed values of microphone 1 and microphone 2.
void update_power_difference(DMNR_pd_vad_struct* rec, uint32_t a, uint32_t b);
// 32767 when the compensated microphone-1 power, raised by the threshold gain
// thr_mant x 2^thr_shift (Q15 mantissa), exceeds the microphone-2 power; else 0.
int16_t get_power_difference_VAD(const DMNR_pd_vad_struct* rec, uint16_t thr_shift,
                                 int16_t thr_mant);

// ---- NLMS kernels -----------------------------------------------------------------
// Normalised divisor of an NLMS control record from its window power for an input
// of block exponent s; mode 1 adds `bias`, else 1, to the power (upper half). When
// the power would not fit after the shift, scales `mu` down and makes the divisor
// neutral.
void shl_pwr_bias_abf(DMNR_nlms_ctl_struct* rec, int16_t s, int16_t mode, uint16_t bias);
// Filters the packed desired value d through L = 4 x taps4 complex taps w over the
// ring x (read from `start` on, wrapping), writes the estimate into out[0..1] and
// returns the packed error; unless no_update, adapts w with step mu, the
// normalised power (e, m), the error shift 2k and the output exponent ye. p4 and
// p8 are not read.
uint32_t nlms_abf(uint32_t d, uint16_t mu, int16_t taps4, uint16_t p4, int16_t* out,
                  const uint32_t* x, int16_t* w, uint16_t p8, int16_t e, uint16_t m,
                  uint16_t no_update, uint16_t k, uint16_t ye, int32_t start);
// The same for four taps (a ring of four entries); p3 and p7 are not read.
uint32_t nlms_abf_ABM(uint32_t d, uint16_t mu, uint16_t p3, int16_t* out, const uint32_t* x,
                      int16_t* w, uint16_t p7, int16_t e, uint16_t m, uint16_t no_update,
                      uint16_t k, uint16_t ye, int32_t start);
// Fixed-beamformer and blocking-matrix outputs of the complex weight W:
// fbf = (c + W a 2^s) / 2, bm = (e - W b 2^s) / 2; with bypass c / 2 and a / 2.
void ABF_Complex_FBF_and_BM(uint32_t* fbf, uint32_t* bm, uint32_t c, uint32_t a, uint32_t e,
                            uint32_t b, uint32_t W, uint16_t bypass, int16_t s);

// Sets up an NLMS filter record over `taps` taps with its history and coefficient
// areas and its three shifts.
void init_nlms_struct(nlms_rec* rec, uint16_t taps, uint32_t* hist, uint32_t* coef,
                      uint16_t shift_a, uint16_t shift_b, uint16_t shift_c);

}  // extern "C"

namespace zdmnr {
// Real and imaginary part of a packed complex value, and the packing.
inline int16_t re(uint32_t v) {
    return static_cast<int16_t>(v & 0xFFFF);
}
inline int16_t im(uint32_t v) {
    return static_cast<int16_t>(v >> 16);
}
inline uint32_t pack(int16_t r, int16_t i) {
    return uint32_t(uint16_t(r)) | (uint32_t(uint16_t(i)) << 16);
}

// Normalised power of an NLMS filter: the exponent, the mantissa and 32767 >> exp.
struct power_norm {
    int16_t exp;
    uint16_t mant;
    uint16_t inv;
};
// The normaliser of a window power P for an input of block exponent s: the upper
// half of (P << 2s, low half cleared) + bias << 16, brought to 16384..32767.
// When P would not fit after the shift, *mu is scaled down instead and the
// divisor made neutral (exponent 0, mantissa 32767).
power_norm normalise_power(int32_t P, int16_t s, uint16_t bias, uint16_t* mu);

// The settings of one NLMS step: step size, normaliser (e, m), the error shift
// 2k, the output exponent ye, and no_update to leave the taps.
struct nlms_step {
    uint16_t mu;
    int16_t e;
    uint16_t m;
    uint16_t no_update;
    uint16_t k;
    uint16_t ye;
};
// The packed error of an NLMS step from its Q31 estimate (Yr, Yi), and, unless
// st.no_update, the update of the n complex taps w (re, im pairs) with the ring
// x read from p0 on (wrapping at n).
uint32_t nlms_error_update(uint32_t d, int32_t Yr, int32_t Yi, const nlms_step& st, int n,
                           const uint32_t* x, int p0, int16_t* w);

// One part of the normalised NLMS step: the Q31 step q0 shifted left by sh and
// rounded (+-32767 when the shift overflows), then divided by the power mantissa
// m (Q15 quotient, at most 32767 in magnitude; 32767 for m = 0).
int16_t step_part(int32_t q0, int32_t sh, uint16_t m);
// A coefficient update term: u shifted by e (right when negative, saturating)
// and rounded to 16 bits.
inline int16_t update_term(int32_t u, int16_t e) {
    return zfx::round_q31_q15(zfx::shl_q31(u, e));
}
// Doubled complex product W v, each product and the pair sum saturated to 32 bits.
void cmul_q31(uint32_t W, uint32_t v, int32_t* pr, int32_t* pi);
}  // namespace zdmnr
