// Fixed-point routines of the CB post-processor (see cb_fixed.h). Every shift,
// product and sum is total: shifts go through the clamping helpers, products are
// formed in 64 bits and results are saturated where the routine says so.
#include "cb/cb_fixed.h"

#include <algorithm>

#include "dsp/fixed_point.h"

namespace {

using zfx::cls_q15;
using zfx::cls_q31;

// x * 2^s for a shift that keeps x within 32 bits (s at most the sign-bit count).
int32_t scale_up(int32_t x, int s) {
    // The cast does not saturate, so an s above the sign-bit count would lose high bits.
    return static_cast<int32_t>(int64_t(x) * (int64_t(1) << s));
}

// (v * r * 2^17) >> 32 of the power polynomial, which is floor(v * r / 2^15).
int32_t mul_q15_poly(int32_t v, int32_t r) {
    return zfx::sat_q31((int64_t(v) * r) >> 15);
}

// A v of 32768 gives 2^31 and saturates to 2^31 - 1, so Fixed_sqrt can accept 32768 as the root of
// 2^31 - 1.
int32_t twice_square(int64_t v) {
    return zfx::sat_q31(2 * v * v);
}

}  // namespace

extern "C" {

const int16_t sqrt_coef[7] = {3401, 23837, -22035, 18134, -8790, 1837, 23171};

// One common shift keeps the ratio while the high words are divided: 1 / 2 is shifted by 29,
// giving 8192 * 32768 / 16384 = 16384.
int16_t q15_ratio(int32_t a, int32_t b) {
    const int s = std::min(cls_q31(a), cls_q31(b));
    const int32_t A = scale_up(a, s), B = scale_up(b, s);
    // Tested before the divisor, so 0 / 0 and a negative a both give 0.
    if (A < 65536) return 0;
    if ((A >> 16) >= (B >> 16) || B < 65536) return zfx::kQ15Max;
    return static_cast<int16_t>(((A >> 16) * 32768) / (B >> 16));
}

int16_t div_s_32_vot(int32_t a, int32_t b) {
    if (a >= 1) return q15_ratio(a, b);
    return static_cast<int16_t>(-q15_ratio(zfx::abs_q31(a), b));
}

// With a normalised one bit lower than b, the mantissa quotient stays below one and e carries the
// rest. For a = 3, b = 1, p = 2: 12288 / 16384 gives 24576, e is 2, and the final shift of 0
// leaves 3 * 2^13.
int16_t pack_div_prec(int16_t a, int16_t b, uint16_t p) {
    const int nb = cls_q15(b);
    const int16_t bn = b == 0 ? int16_t(0) : zfx::shl_q15(b, nb);
    const int na = cls_q15(a);
    int16_t an;
    int e;
    if (nb >= na) {
        an = na == 0 ? int16_t(a >> 1) : zfx::shl_q15(a, na - 1);
        e = nb - na + 1;
    } else {
        an = zfx::shl_q15(a, nb);
        e = 0;
    }
    if (an < 1) return 0;
    int16_t r = zfx::kQ15Max;
    // A zero or negative b fails this test and keeps 32767, which the last shift still scales.
    if (bn != 0 && an < bn) {
        r = static_cast<int16_t>((int32_t(an) * 32768) / bn);
        if (r == 0) return 0;
    }
    return zfx::shl_q15(r, e - int(p));
}

int32_t pack_div_s_32_32(int32_t a, int32_t b) {
    if (b == 0) return a >= 1 ? zfx::kQ31Max : 0;
    // One bit less than the full shift keeps a below the normalised b, so q15_ratio does not clip.
    // 3 / 1 gives 24576, then shifted left by 2 to 98304.
    const int na = cls_q31(a) - 1;
    const int nb = cls_q31(b);
    const int16_t r = q15_ratio(zfx::shl_q31(a, na), zfx::shl_q31(b, nb));
    if (r == 0) return 0;
    return zfx::shl_q31(r, nb - na);
}

int16_t calc_SNR(uint32_t y, int32_t n, uint16_t floor) {
    const int32_t d = std::max(n, int32_t(5));
    int32_t ys = static_cast<int32_t>(y);
    // Brings y below d before the division; e - 6 then turns Q15 into Q9. For y = 100, n = 10: e
    // is 4, y becomes 6, the ratio 19660 and the result 4915, against an exact 5120, because the
    // shift drops low bits of y.
    int e = cls_q31(d) - cls_q31(ys) + 1;
    if (e >= 1)
        ys >>= e;
    else
        e = 0;
    const int16_t r = q15_ratio(ys, d);
    const int16_t fl = static_cast<int16_t>(floor);
    if (r == 0) return fl > 0 ? fl : int16_t(0);
    return std::max(zfx::shl_q15(r, e - 6), fl);
}

int32_t Fixed_sqrt(uint32_t x) {
    const int32_t xi = static_cast<int32_t>(x);
    if (xi < 1) return 0;
    const int n = cls_q31(xi);
    const int16_t t = static_cast<int16_t>(scale_up(xi, n) >> 16);
    const int16_t t2 = zfx::mul_r_q15(t, t);
    const int16_t t3 = zfx::mul_r_q15(t2, t);
    const int16_t t4 = zfx::mul_r_q15(t3, t);
    const int16_t t5 = zfx::mul_r_q15(t4, t);
    const int64_t poly = int64_t(sqrt_coef[1]) * t + int64_t(sqrt_coef[2]) * t2 +
                         int64_t(sqrt_coef[3]) * t3 + int64_t(sqrt_coef[4]) * t4 +
                         int64_t(sqrt_coef[5]) * t5;
    // The first six coefficients add up to 16384, so the polynomial yields half the root of t; the
    // shifts by n below restore that factor and undo the normalisation. An odd n leaves a factor
    // sqrt(1/2), applied through the last coefficient.
    int32_t y = zfx::sat_q31(int64_t(sqrt_coef[0]) * 65536 + 2 * poly);
    int32_t s;
    if (n % 2 == 0) {
        y = zfx::shl_q31(y, 1 - n / 2);
        s = zfx::add_q31(y, 32768) >> 16;
    } else {
        y = zfx::shl_q31(y, (3 - n) / 2);
        const int64_t prod = int64_t(y) * sqrt_coef[6] * (int64_t(1) << 17);
        const int64_t z64 = (zfx::add_sat_i64(prod, int64_t(1) << 31) >> 32) + 32768;
        const int32_t z = z64 > zfx::kQ31Max ? zfx::kQ31Max : static_cast<int32_t>(z64);
        s = z >> 16;
        if ((z & 0x1FFFF) == 0) --s;
    }
    const int64_t d = int64_t(xi) - twice_square(s);
    // The estimate moves by one step at most, and one just above the root is kept: x = 15 has the
    // root 2.74, is estimated as 3 and stays 3.
    if (d < 0) return int64_t(xi) - twice_square(s - 1) < 0 ? s - 1 : s;
    if (d > 0) return int64_t(xi) - twice_square(s + 1) >= 0 ? s + 1 : s;
    return s;
}

int16_t Fixed_log2(int16_t x) {
    // The characteristic of a zero input saturates to the largest value.
    if (x == 0) return zfx::kQ15Max;
    const int n = cls_q15(x);
    int16_t m = zfx::shl_q15(x, n);
    // The normalised mantissa lies in [0.5, 1), hence the extra -1. Each squaring below doubles
    // the remaining logarithm and yields one fraction bit, from 1024 down to 1; 16384 sets none
    // and returns -2048.
    int32_t L = -(n + 1) * 2048;
    for (int32_t v = 1024; v >= 1; v >>= 1) {
        const int32_t P = twice_square(m);
        if (P >= (int32_t(1) << 30)) {
            L += v;
            m = static_cast<int16_t>((int64_t(P) + 32768) >> 16);
        } else {
            m = static_cast<int16_t>((int64_t(zfx::sat_q31(2 * int64_t(P))) + 32768) >> 16);
        }
    }
    return zfx::sat_q15(L);
}

int16_t Fixed_pow2(uint16_t x) {
    const int16_t xs = static_cast<int16_t>(x);
    const int16_t u = zfx::sat_q15(int32_t(xs) + 1024);
    // Rounds to the nearest whole exponent, so the polynomial mostly sees a remainder within half
    // an octave. An x of -2048 gives k = -1, r = 0 and the result 16383.
    const int k = u >> 11;
    const int32_t r = 16 * (int32_t(xs) - 2048 * k);
    const int32_t r3 = zfx::sat_q31((int64_t(r) * 925627) >> 12);
    const int32_t inner = zfx::add_q31(32562714, r3);
    const int32_t mid = zfx::add_q31(93047914, mul_q15_poly(inner, r));
    const int32_t P = zfx::add_q31(134208074, mul_q15_poly(mid, r));
    return zfx::sat_q15((int64_t(zfx::shl_q31(P, k + 4)) + 32768) >> 16);
}

int16_t thd_mapping(int32_t x, int32_t hi, int32_t lo) {
    if (x > hi) return zfx::kQ15Max;
    if (x < lo) return 0;
    // With x, hi and lo all equal this is 0 / 0, which gives 0.
    return q15_ratio(zfx::sub_q31(x, lo), zfx::sub_q31(hi, lo));
}

void cb_frequency_smoothing_Word32(int32_t* data, int32_t n, const int16_t* k_lo,
                                   const int16_t* k_hi) {
    n = zfx::clamp(n, int32_t(0), int32_t(256));
    int32_t pad[264];
    // The copy lets data be overwritten without smoothed values feeding later bins. It reads all
    // 256 entries even when n is smaller.
    zcb::pad_half_symmetric(data, pad);
    for (int32_t b = 0; b < n; ++b) {
        const int16_t* k = b < 128 ? k_lo : k_hi;
        int32_t acc = 0;
        for (int t = 0; t < 9; ++t)
            acc = zfx::add_q31(acc, zfx::sat_q31((int64_t(pad[b + t]) * k[t]) >> 15));
        data[b] = acc;
    }
}

}  // extern "C"
