// 256-point fixed-point complex FFT kernels.
//
// Buffers hold 256 complex points, real part first: int16 pairs (1024 bytes)
// for the 16-bit kernels, int32 pairs (2048 bytes) for the 32-bit kernels.
// Every kernel works in place and keeps no state between calls.
//
// Block exponent: the 16-bit kernels (and the 32-bit radix-4 variant, whose
// output is brought to 16 significant bits) add the exponent change of the call
// to a caller-owned uint16 word, wrapping modulo 2^16; the true transform is the
// output times 2^(amount added).
//
//   DIF_FFT_Fix16      radix-2 DIF, kernel e^(-j2pi nk/256), block floating point
//   DIF_FFT_Fix32_256  radix-2 DIF, kernel e^(-j2pi nk/256), saturating, unscaled
//   Rad4fft256         radix-4 DIT, kernel e^(+j2pi nk/256), block floating point
//   Rad4fft256_test32  the same radix-4 transform on 32-bit data
#pragma once

#include <cstdint>

extern "C" {

// Q15 radix-2 twiddles: entry m - 1 (m = 1..128) is
// round(32768 cos(2 pi m / 256)) and round(-32768 sin(2 pi m / 256)).
// The twiddle of angle zero is not stored; the kernels use (32767, 0).
extern const int16_t Wn_r_256[128];
extern const int16_t Wn_i_256[128];

// Q14 radix-4 twiddles: row k holds cos t, sin t, cos 2t, sin 2t, cos 3t, sin 3t
// with t = 2 pi k / 256, i.e. the pairs W1, W2, W3.
extern const int16_t twid_tab256_fast[64][6];

// ---- radix-2 transforms ----------------------------------------------------

// Forward transform of `stages` radix-2 DIF stages (8 for the full transform),
// the block renormalised after every stage, natural order in and out. Inputs of
// magnitude 2^14 or more can saturate the first stage.
void DIF_FFT_Fix16(int16_t* buf, uint32_t stages, uint16_t* exp);

// Forward transform with saturating butterflies and no scaling: the output is
// the plain DFT, so the caller pre-scales the input. `unused` is not read.
void DIF_FFT_Fix32_256(int32_t* buf, uint32_t stages, void* unused);

// Block normalisation of a 256-point 16-bit buffer. Intermediate (last == 0):
// shift so that the smallest count of redundant sign bits is 2. Final
// (last != 0): shift left to full scale. The shift goes into *exp.
void FFT_scaling(int16_t* buf, int32_t last, uint16_t* exp);

// ---- 16-bit radix-4 transform ----------------------------------------------

void Rad4fft256(int16_t* buf, uint16_t* exp);
// First radix-4 stage over npoints / 4 groups of consecutive points (at most the
// 256 points of the buffer), then an intermediate normalisation.
void Radix4FirstStage(uint32_t npoints, int16_t* buf, uint16_t* exp);
// The three remaining radix-4 stages, each followed by a normalisation
// (the last one final). `unused` is not read.
void Radix4BflyFast(uint32_t unused, int16_t* buf, const int16_t (*twid)[6], uint16_t* exp);
// Rounded product of x and a Q14 twiddle w: x * w / 2 in Q15.
void Complex_mult(int16_t xr, int16_t xi, int16_t wr, int16_t wi, int16_t* re, int16_t* im);

// ---- 32-bit radix-4 transform ----------------------------------------------

// Output fits in 16 bits (in 32-bit words); *exp grows by 19 - norm32.
void Rad4fft256_test32(int32_t* buf, uint16_t* exp);
// First radix-4 stage on 32-bit words, sums wrapping modulo 2^32.
void Radix4FirstStageNDC_test32(uint32_t npoints, int32_t* buf);
// The three remaining radix-4 stages on 32-bit words, no normalisation.
void Radix4BflyFastNDC_test32_smmul(uint32_t unused, int32_t* buf, const int16_t (*twid)[6]);
// Shift the block to exactly 16 redundant sign bits; *exp grows by 16 - norm32.
void FFT_scaling_32to16bit(int32_t* buf, uint16_t* exp);
// x * w with floor(x * w / 2^15) per product, the pair combined with saturation.
// The twiddle word packs the real part in its low and the imaginary part in its
// high 16 bits.
void Complex_mult_test32_smmul(const int32_t* xr, const int32_t* xi, const uint32_t* w, int32_t* re,
                               int32_t* im);

// ---- index reversal --------------------------------------------------------

// Move points 1 .. n - 2 to the 8-bit reversal of their index (n <= 256).
void SlowBitReverse256(int16_t* buf, uint32_t n);
void SlowBitReverse256_test32(int32_t* buf, uint32_t n);
// The low 8 bits of x in reversed order.
uint32_t BitRev(uint32_t x);

}  // extern "C"
