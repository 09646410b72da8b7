// Fixed-point routines of the CB post-processor, shared with the harmonicity VAD,
// the harmonic reconstruction and the handset dual-microphone stages: Q15
// divisions, the posterior-SNR quotient, square root, base-2 logarithm and power,
// a threshold map and a 9-tap smoothing of 32-bit arrays. One copy of each.
#pragma once

#include <cstdint>

#include "dsp/fixed_point.h"

extern "C" {

// Coefficients of the square-root polynomial (Q15; the last is sqrt(1/2)).
extern const int16_t sqrt_coef[7];

// Q15 quotient a / b of two non-negative values, 0..32767: 0 when a is
// negligible after the common normalisation, 32767 when a is not below b.
int16_t q15_ratio(int32_t a, int32_t b);
// Signed Q15 quotient a / b (b positive), -32767..32767.
int16_t div_s_32_vot(int32_t a, int32_t b);
// (a / b) x 2^(15 - p), saturated to 32767.
int16_t pack_div_prec(int16_t a, int16_t b, uint16_t p);
// (a / b) x 2^15, saturated to 32 bits; 2^31 - 1 for a >= 1 and b = 0.
int32_t pack_div_s_32_32(int32_t a, int32_t b);
// Q9 quotient y / max(n, 5), saturated to 32767 and at least `floor`.
int16_t calc_SNR(uint32_t y, int32_t n, uint16_t floor);
// floor(sqrt(x / 2)) or one more, as 32 bits (2^31 - 1 gives 32768); 0 for x of 0
// or with bit 31 set.
int32_t Fixed_sqrt(uint32_t x);
// log2(x / 32768) in Q11, truncated; 32767 for x = 0.
int16_t Fixed_log2(int16_t x);
// About 2^(x / 2048) in Q15 for x read as signed Q11, saturated to 32767.
int16_t Fixed_pow2(uint16_t x);
// Linear map of x from [lo, hi] onto [0, 32767].
int16_t thd_mapping(int32_t x, int32_t hi, int32_t lo);
// 9-tap smoothing in place of data[0..n-1] of a 256-entry array (n clamped to
// 0..256), with half-sample symmetric edges: k_lo for entries below 128, k_hi above.
void cb_frequency_smoothing_Word32(int32_t* data, int32_t n, const int16_t* k_lo,
                                   const int16_t* k_hi);

}  // extern "C"

namespace zcb {
// The 256 entries of a bin array with four half-sample symmetric entries on
// either side: pad[4 + i] = data[i], positions -1..-4 repeat data[0..3] and
// positions 256..259 repeat data[255..252].
template <typename T>
void pad_half_symmetric(const T* data, T (&pad)[264]) {
    for (int i = 0; i < 256; ++i) pad[4 + i] = data[i];
    for (int i = 0; i < 4; ++i) {
        pad[3 - i] = data[i];
        pad[260 + i] = data[255 - i];
    }
}

// Fixed_sqrt saturated to 16 bits, for callers that keep the root in an i16.
inline int16_t sqrt_q15(uint32_t x) {
    const int32_t s = Fixed_sqrt(x);
    return static_cast<int16_t>(s > 32767 ? 32767 : s);
}

// One part of a bin's power: the part scaled by 1024 (saturated), squared and
// doubled (saturated), rounded to its high word.
inline int64_t scaled_square_hi(int32_t x) {
    const int64_t s = zfx::sat_q31(int64_t(x) * 1024);
    const int64_t sq = s * s > (INT64_MAX >> 1) ? INT64_MAX : 2 * s * s;
    return zfx::add_sat_i64(sq, int64_t(1) << 31) >> 32;
}

// |X|^2 of one spectrum bin, (re^2 + im^2) / 2048, saturated.
inline int32_t spectrum_power(int32_t re, int32_t im) {
    return zfx::sat_q31(scaled_square_hi(re) + scaled_square_hi(im));
}

// Power of one analysed bin, (re^2 + im^2) / 2048 + 1.
inline int32_t bin_power(int32_t re, int32_t im) {
    return zfx::sat_q31(scaled_square_hi(re) + scaled_square_hi(im) + 1);
}

// Spectral peak picking over 256 bins: bin k (1..255) is a peak when it is not
// below either neighbour (the bin above 255 counts as 0); a peak keeps itself
// and both neighbours, and every other bin becomes `fill`.
template <typename T>
void keep_peaks(T* v, T fill) {
    bool mark[256] = {};
    for (int k = 1; k < 256; ++k) {
        const T next = k + 1 < 256 ? v[k + 1] : T(0);
        if (v[k] >= v[k - 1] && v[k] >= next) {
            mark[k - 1] = mark[k] = true;
            if (k + 1 < 256) mark[k + 1] = true;
        }
    }
    for (int k = 0; k < 256; ++k)
        if (!mark[k]) v[k] = fill;
}
}  // namespace zcb
