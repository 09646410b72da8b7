// Kernels of the handset dual-microphone stages: the power-difference VAD of
// one band and the complex NLMS kernels of the beamformer filters. Complex
// values are two i16 packed in one 32-bit word, real part in the low half.
#pragma once

#include <cstdint>

#include "dmnr/dmnr_struct.h"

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

// One part of the normalised NLMS step: the Q31 step q0 shifted left by sh and
// rounded (+-32767 when the shift overflows), then divided by the power mantissa
// m (Q15 quotient, at most 32767 in magnitude; 32767 for m = 0).
int16_t step_part(int32_t q0, int32_t sh, uint16_t m);
// A coefficient update term: u shifted by e (right when negative, saturating)
// and rounded to 16 bits.
int16_t update_term(int32_t u, int16_t e);
// Doubled complex product W v, each product and the pair sum saturated to 32 bits.
void cmul_q31(uint32_t W, uint32_t v, int32_t* pr, int32_t* pi);
}  // namespace zdmnr
