// Sub-band NLMS filters of the echo canceller: the kernel that runs one
// complex filter over one block, the coefficient renormalisation, the power
// normalisation of the step, and the step tables of the band and detector
// filters.
//
// A history holds the filter's reference samples newest first (complex int16,
// real first, plain Q15). Coefficients are complex int16 mantissas with the
// record's coef_exp, read as Q15: a tap's gain is w * 2^(coef_exp - 15).
// Complex values passed by value are packed into 32 bits, real part in the
// low half.
#pragma once

#include <cstdint>

#include "aec/aec_struct.h"

extern "C" {

// Band step sizes (Q15, entry j for band j): handset use, loudspeaker use with
// the double-talk improvements, loudspeaker use otherwise.
extern const uint16_t sb_nlms_stepsize_normal[17];
extern const uint16_t sb_nlms_stepsize[17];
extern const uint16_t sb_nlms_stepsize_2[17];
// Steps of the detector filters.
extern const uint16_t sb_shadow_stepsize_normal;  // handset use
extern const uint16_t sb_shadow_stepsize;         // loudspeaker use
extern const uint16_t sb_additional_shadow_stepsize[2];
extern const uint16_t sb_additional_shadow_stepsize_st[3];

// One filter over one block. Forms the echo estimate of the history x under
// the coefficients w (written to echo_est), brings it and the near-end sample
// d to a common exponent (written to *out_exp) and returns the error d - echo.
// Mode 0 then adapts w (when the far-end flag is set or fe_hang is above 32)
// with the normalised step; modes 1 and 2 do not adapt and, from band 7 on,
// return d itself when the error would be larger than d; mode 3 does not
// adapt and clears a filter whose estimate exceeds 64 times d; any other
// mode returns the plain error and changes nothing. pwr_inv, blk_count and
// tap_sel are not read.
uint32_t nlms_sb_n(uint16_t fe_flag, uint32_t d, uint16_t step, int16_t taps, int16_t band,
                   int16_t* echo_est, const aec_cplx16* x, aec_cplx16* w, int16_t pwr_inv,
                   int16_t pwr_shift, int16_t pwr_norm, int16_t mode, int16_t* coef_exp,
                   int16_t d_exp, int16_t* out_exp, int16_t fe_hang, uint32_t blk_count,
                   int16_t tap_sel);

// The kernel of the two loop-back cancellers (downlink and whistle). Mode 0
// is the adapting pass of nlms_sb_n. Mode 2 (second pass of the band
// filters) returns the error when its power 2 re^2 + 2 im^2 is at most that
// of d at the output exponent, else d. Every other mode returns the plain
// error. No mode clears the coefficients.
uint32_t nlms_whistle(uint16_t fe_flag, uint32_t d, uint16_t step, int16_t taps, int16_t band,
                      int16_t* echo_est, const aec_cplx16* x, aec_cplx16* w, int16_t pwr_inv,
                      int16_t pwr_shift, int16_t pwr_norm, int16_t mode, int16_t* coef_exp,
                      int16_t d_exp, int16_t* out_exp, int16_t fe_hang, uint32_t blk_count,
                      int16_t tap_sel);

// Shifts the record's taps coefficients so that the largest part lies three
// bits below full scale (2048..4095 in magnitude), adjusting *coef_exp; all
// zero coefficients get exponent -15.
void coef_normalization(SB_NLMS_struct* rec, aec_cplx16* w, int16_t* coef_exp);

// Power normalisation of a filter's step from its window power: below 2^25
// the normalised power (with the bias) goes to pwr_norm / pwr_shift; from
// 2^25 on the step is scaled by 2^25 / power instead. A band filter
// (is_shadow 0) adapts at 0.65 of its step while the far end hangs over or the
// reference envelope is low.
void shl_pwr_bias(SB_NLMS_struct* rec, int32_t is_shadow, AEC_struct* aec);
// The same for a given power, writing only pwr_shift and pwr_norm.
void step1_shl_pwr_bias(SB_NLMS_struct* rec, int32_t power);

}  // extern "C"

namespace zaec {

// Packed complex values.
inline uint32_t pack_cplx(int16_t re, int16_t im) {
    return uint32_t(uint16_t(re)) | (uint32_t(uint16_t(im)) << 16);
}
inline int16_t re_of(uint32_t v) {
    return static_cast<int16_t>(v & 0xFFFFu);
}
inline int16_t im_of(uint32_t v) {
    return static_cast<int16_t>(v >> 16);
}
// |re| + |im|, saturated.
int16_t cplx_mag(int16_t re, int16_t im);

// Puts (re, im) at the head of a history of `taps` entries (the oldest drops
// out) and returns the window power: the saturated sum over the history of
// 2 ((re >> 3)^2 + (im >> 3)^2).
int32_t push_history(aec_cplx16* hist, int taps, int16_t re, int16_t im);
// The same with the window power kept as a running sum: *power gains the new
// entry's term and loses the term of the entry that drops out, held to
// 0 .. 2^31 - 1.
void slide_history(aec_cplx16* hist, int taps, int16_t re, int16_t im, int32_t* power);
// coef_normalization of `taps` coefficients (a filter whose tap count is not
// its record's).
void normalise_coefs(aec_cplx16* w, int taps, int16_t* coef_exp);

}  // namespace zaec
