// Radix-2 decimation-in-frequency building blocks shared by the fixed-point
// complex transforms of every size: the stage loop over a Q15 twiddle table, the
// saturating 32-bit butterfly and the final bit-reversal permutation.
#pragma once

#include <cstdint>

#include "dsp/fixed_point.h"

namespace zfft {

struct Twiddle {
    int16_t re, im;
};

// Twiddle of butterfly k (0-based) in a stage with table step `step`: the tables
// hold the angle 2 pi j / N at entry j - 1; k = 0 takes (32767, 0).
inline Twiddle radix2_twiddle(const int16_t* wr, const int16_t* wi, uint32_t k, uint32_t step) {
    if (k == 0) return {zfx::kQ15Max, 0};
    const uint32_t j = k * step - 1;
    return {wr[j], wi[j]};
}

// Runs `bfly(top, bottom, w)` over every butterfly of DIF stage s (1..log2 N) of
// an N-point transform on interleaved (re, im) points.
template <uint32_t N, typename T, typename Bfly>
void radix2_stage(T* buf, uint32_t s, const int16_t* wr, const int16_t* wi, Bfly bfly) {
    const uint32_t span = N >> (s - 1);
    const uint32_t half = span / 2;
    const uint32_t step = 1u << (s - 1);
    for (uint32_t k = 0; k < half; ++k) {
        const Twiddle w = radix2_twiddle(wr, wi, k, step);
        for (uint32_t p = k; p < N; p += span) bfly(buf + 2 * p, buf + 2 * (p + half), w);
    }
}

// floor(w * x / 2^15), exact for every pair of operands.
inline int64_t mul_floor15(int32_t x, int16_t w) {
    return (int64_t(x) * w) >> 15;
}

// a' = a + b; b' = (a - b) * W with each product rounded down, every part saturated.
inline void bfly32(int32_t* a, int32_t* b, Twiddle w) {
    const int32_t dr = zfx::sub_q31(a[0], b[0]);
    const int32_t di = zfx::sub_q31(a[1], b[1]);
    a[0] = zfx::add_q31(a[0], b[0]);
    a[1] = zfx::add_q31(a[1], b[1]);
    b[0] = zfx::sat_q31(mul_floor15(dr, w.re) - mul_floor15(di, w.im));
    b[1] = zfx::sat_q31(mul_floor15(di, w.re) + mul_floor15(dr, w.im));
}

// The low `bits` bits of x in reversed order.
inline uint32_t bit_reverse(uint32_t x, int bits) {
    uint32_t r = 0;
    for (int i = 0; i < bits; ++i) r |= ((x >> i) & 1u) << (bits - 1 - i);
    return r;
}

// Swaps every point with the point at its bit-reversed index (N = 2^Bits).
template <int Bits, typename T>
void swap_points_bitrev(T* buf) {
    constexpr uint32_t kN = 1u << Bits;
    for (uint32_t n = 0; n < kN; ++n) {
        const uint32_t r = bit_reverse(n, Bits);
        if (n < r) {
            const T re = buf[2 * n], im = buf[2 * n + 1];
            buf[2 * n] = buf[2 * r];
            buf[2 * n + 1] = buf[2 * r + 1];
            buf[2 * r] = re;
            buf[2 * r + 1] = im;
        }
    }
}

}  // namespace zfft
