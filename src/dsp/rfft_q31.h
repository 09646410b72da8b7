// Q31 real FFT family.
//
// A real signal of L samples (L = 1024, 512, 256 or 32) is transformed as N = L/2 complex
// points z[n] = x[2n] + j x[2n+1] (the samples in natural order, read as int32 pairs):
// an N-point radix-2 decimation-in-frequency complex FFT, a bit reversal into natural
// order and a split step that separates the spectra of the even and odd samples.
//
// Scaling:
//   forward  Y[k] = DFT_L(x)[k] / L                     (kernel e^(-j2pi nk/L)), L bins
//   inverse  x[n] = (1/(2L)) sum_k S[k] e^(+j2pi nk/L)  over the Hermitian S given by
//            its bins 0..L/2
// so a forward transform followed by the inverse returns x / (2L).
//
// Complex values are (real, imaginary) int32 pairs. Every kernel is a pure function of
// its buffers and the constant tables below; none keeps state.
#pragma once

#include <cstdint>

extern "C" {

// ---- constant tables ---------------------------------------------------------------

// Entry m: (round(2^31 cos(2 pi m / 4096)), round(2^31 sin(2 pi m / 4096))); the value
// +2^31 (cos at m = 0, sin at m = 1024) is stored as 0x7FFFFFFF. The FFTs read entries
// 0..2047 with the entry step 4096 / N.
extern const int32_t asdwTwiddleCoefQ31[3072][2];
// Split coefficient A_k = (1 - sin t - j cos t) / 2, t = pi k / 512:
// (round(2^30 (1 - sin t)), round(-2^30 cos t)).
extern const int32_t asdwRealCoefAQ31[512][2];
// Split coefficient B_k = (1 + sin t + j cos t) / 2: (round(2^30 (1 + sin t)) capped at
// 0x7FFFFFFF, round(2^30 cos t)). The split steps read only its real part.
extern const int32_t asdwRealCoefBQ31[512][2];
// Entry i: the 11-bit index reversal of i + 1 (entry 0 is 1024, entry 1023 is 1). For an
// N = 2^b point transform the reversal of index i >= 1 is entry i * 2^(11 - b) - 1.
extern const uint16_t awBitRevTable[1024];

// ---- real transforms ---------------------------------------------------------------

// Forward real FFTs. `in` holds the L samples and is used as work space: on return it holds
// the N-point complex FFT of z scaled by 1/(2N), in natural order; every member stays
// within the L words of `in`. `out` (separate from `in`) receives the full L-bin spectrum, 2L
// words; bin L - k is the exact conjugate of bin k and bins 0 and L/2 have imaginary part 0.
// Returns `in`.
int32_t* RFFT_1024_Q31(int32_t* in, int32_t* out);
int32_t* RFFT_512_Q31(int32_t* in, int32_t* out);
int32_t* RFFT_256_Q31(int32_t* in, int32_t* out);
int32_t* RFFT_32_Q31(int32_t* in, int32_t* out);

// Inverse real FFTs. `spectrum` holds bins 0..L/2 (L + 2 words) and is only read; `out`
// (separate from `spectrum`) receives the L real samples.
void RIFFT_1024_Q31(const int32_t* spectrum, int32_t* out);
void RIFFT_512_Q31(const int32_t* spectrum, int32_t* out);
void RIFFT_256_Q31(const int32_t* spectrum, int32_t* out);
void RIFFT_32_Q31(const int32_t* spectrum, int32_t* out);

// ---- building blocks ---------------------------------------------------------------

// In-place N-point complex FFT (N a power of two, at least 8), output in bit-reversed
// order, scaled by 1/(2N): the first stage divides by 8 (inputs pre-shifted by 2), every
// middle stage by 2, the last stage not at all. `step` is the twiddle entry step 4096 / N.
// Returns `buf`.
int32_t* Radix2_Bfly_Q31(int32_t* buf, int32_t n, const int32_t (*twiddle)[2], int32_t step);
// The same with conjugate twiddles (kernel e^(+j)), also scaled by 1/(2N).
int32_t* Radix2_Bfly_Inv_Q31(int32_t* buf, int32_t n, const int32_t (*twiddle)[2], int32_t step);

// In-place bit-reversal permutation of N complex points. `table` points at the entry of
// awBitRevTable that holds the reversal of index 2, and `table_step` is the entry distance
// between consecutive even indices (for N = 2^b: table_step = 2^(12 - b), table =
// awBitRevTable + table_step - 1).
void Bitreversal_Q31(int32_t* buf, int32_t n, int32_t table_step, const uint16_t* table);

// Forward split: from the natural-order N-point complex FFT `z` to the 2N-bin spectrum `y`
// of the real signal; coefficient entries are read at k * `step` (step = 512 / N).
// Returns `z`.
int32_t* SPLIT_RFFT_Q31(int32_t* z, int32_t n, const int32_t (*coef_a)[2],
                        const int32_t (*coef_b)[2], int32_t* y, int32_t step);
// Inverse split: from the half spectrum `x` (N + 1 bins) to the N complex points `g` whose
// inverse complex FFT is the signal.
void SPLIT_RIFFT_Q31(const int32_t* x, int32_t n, const int32_t (*coef_a)[2],
                     const int32_t (*coef_b)[2], int32_t* g, int32_t step);

// One middle-stage butterfly on the points `a` and `b` (two int32 each):
//   a' = floor((a + b) / 2), d = a - b (modulo 2^32),
//   b' = (sat(P(d.re, w1[0]) + P(d.im, w1[1])), sat(P(d.im, w2[0]) + P(d.re, w2[1])))
// with P(x, w) = floor(x w / 2^31). With a twiddle W = (Wr, Wi) halved to
// w1 = (Wr/2, Wi/2), w2 = (Wr/2, -Wi/2) this is the forward rotation d conj(W) / 2.
void cfft_radix2_bfly_neon(int32_t* a, int32_t* b, const int32_t* w1, const int32_t* w2);
// Two such butterflies, (a0, b0) with lanes 0-1 of the four-lane twiddle vectors and
// (a1, b1) with lanes 2-3 (normally a repeat of lanes 0-1).
void cfft_radix2_bfly_neon_2x2(int32_t* a0, int32_t* b0, int32_t* a1, int32_t* b1,
                               const int32_t* w1, const int32_t* w2);

}  // extern "C"
