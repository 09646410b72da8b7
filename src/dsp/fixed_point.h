// Saturating fixed-point helpers shared by every module.
//
// Names carry the Q formats of their operands and result:
//   q15 = int16_t (32767 = 1.0), q31 = int32_t, q23 = 24-bit sample in an int32_t.
// Every helper is total: no overflow, no shift by an out-of-range count, no
// division by zero reaches undefined behaviour.
#pragma once

#include <cstdint>

namespace zfx {

constexpr int16_t kQ15Max = 32767;
constexpr int16_t kQ15Min = -32768;
constexpr int32_t kQ31Max = 0x7FFFFFFF;
constexpr int32_t kQ31Min = static_cast<int32_t>(0x80000000u);

// ---- saturation -----------------------------------------------------------
inline int16_t sat_q15(int32_t x) {
    return x > kQ15Max ? kQ15Max : (x < kQ15Min ? kQ15Min : static_cast<int16_t>(x));
}
inline int16_t sat_q15(int64_t x) {
    return x > kQ15Max ? kQ15Max : (x < kQ15Min ? kQ15Min : static_cast<int16_t>(x));
}
inline int32_t sat_q31(int64_t x) {
    return x > kQ31Max ? kQ31Max : (x < kQ31Min ? kQ31Min : static_cast<int32_t>(x));
}

// ---- 16-bit arithmetic ----------------------------------------------------
inline int16_t add_q15(int16_t a, int16_t b) {
    return sat_q15(int32_t(a) + b);
}
inline int16_t sub_q15(int16_t a, int16_t b) {
    return sat_q15(int32_t(a) - b);
}
inline int16_t neg_q15(int16_t a) {
    return a == kQ15Min ? kQ15Max : int16_t(-a);
}
inline int16_t abs_q15(int16_t a) {
    return a == kQ15Min ? kQ15Max : int16_t(a < 0 ? -a : a);
}

// Q15 x Q15 -> Q15, truncating: (a*b) >> 15 with saturation (only -1 x -1 saturates).
inline int16_t mul_q15(int16_t a, int16_t b) {
    return sat_q15((int32_t(a) * b) >> 15);
}
// Q15 x Q15 -> Q15, rounding: the doubled product rounded by 0x8000 before >> 16.
inline int16_t mul_r_q15(int16_t a, int16_t b) {
    return sat_q15((int64_t(a) * b * 2 + 0x8000) >> 16);
}

// Unsigned 16-bit value (a step size, say) times a Q15 factor, rounded and
// saturated to 0..65535.
inline uint16_t mul_r_u16_q15(uint16_t a, int16_t b) {
    const int64_t v = (int64_t(a) * b + 16384) >> 15;
    return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
}

// ---- 32-bit arithmetic ----------------------------------------------------
inline int32_t add_q31(int32_t a, int32_t b) {
    return sat_q31(int64_t(a) + b);
}
inline int32_t sub_q31(int32_t a, int32_t b) {
    return sat_q31(int64_t(a) - b);
}
inline int32_t neg_q31(int32_t a) {
    return a == kQ31Min ? kQ31Max : -a;
}
inline int32_t abs_q31(int32_t a) {
    return a == kQ31Min ? kQ31Max : (a < 0 ? -a : a);
}

// Q15 x Q15 -> Q31: product doubled and saturated (-1 x -1 gives 0x7FFFFFFF).
inline int32_t mul_q15_q31(int16_t a, int16_t b) {
    return sat_q31(int64_t(a) * b * 2);
}
// Q31 accumulate of a doubled Q15 product, saturating at every step.
inline int32_t mac_q15_q31(int32_t acc, int16_t a, int16_t b) {
    return add_q31(acc, mul_q15_q31(a, b));
}
inline int32_t msu_q15_q31(int32_t acc, int16_t a, int16_t b) {
    return sub_q31(acc, mul_q15_q31(a, b));
}
// Q31 -> Q15 with rounding: add 0x8000, take the high half (saturating the add).
inline int16_t round_q31_q15(int32_t x) {
    return static_cast<int16_t>(add_q31(x, 0x8000) >> 16);
}
// Q31 -> Q15 truncating (high half).
inline int16_t extract_h(int32_t x) {
    return static_cast<int16_t>(x >> 16);
}
inline int16_t extract_l(int32_t x) {
    return static_cast<int16_t>(x & 0xFFFF);
}

// Q31 x Q15 -> Q31: (a*b) >> 15, saturated.
inline int32_t mul_q31_q15(int32_t a, int16_t b) {
    return sat_q31((int64_t(a) * b) >> 15);
}
// Q31 times a Q15 factor held in 32 bits (a ratio that may exceed 1.0, or an
// unsigned Q15 weight): (a*b) >> 15, saturated.
inline int32_t mul_q31_q15_wide(int32_t a, int32_t b) {
    return sat_q31((int64_t(a) * b) >> 15);
}
// Q31 x Q31 -> Q31: (a*b) >> 31, saturated.
inline int32_t mul_q31(int32_t a, int32_t b) {
    return sat_q31((int64_t(a) * b) >> 31);
}
// High word of the 64-bit product (a*b) >> 32 (the "smmul" form).
inline int32_t smmul(int32_t a, int32_t b) {
    return static_cast<int32_t>((int64_t(a) * b) >> 32);
}
// (a*b + 2^31) >> 32 (the rounding "smmulr" form).
inline int32_t smmulr(int32_t a, int32_t b) {
    return static_cast<int32_t>((int64_t(a) * b + (int64_t(1) << 31)) >> 32);
}

// ---- shifts with a signed count -------------------------------------------
// Positive counts shift left with saturation, negative counts shift right
// arithmetically. Counts beyond the width saturate (left) or give the sign (right).
inline int16_t shl_q15(int16_t x, int n) {
    if (n <= 0) {
        if (n <= -15) return x < 0 ? int16_t(-1) : int16_t(0);
        return static_cast<int16_t>(x >> -n);
    }
    if (x == 0) return 0;
    if (n >= 15) return x > 0 ? kQ15Max : kQ15Min;
    return sat_q15(int32_t(x) * (int32_t(1) << n));
}
inline int16_t shr_q15(int16_t x, int n) {
    return n <= -32768 ? shl_q15(x, 32767) : shl_q15(x, -n);
}
inline int32_t shl_q31(int32_t x, int n) {
    if (n <= 0) {
        if (n <= -31) return x < 0 ? -1 : 0;
        return x >> -n;
    }
    if (x == 0) return 0;
    if (n >= 31) return x > 0 ? kQ31Max : kQ31Min;
    return sat_q31(int64_t(x) * (int64_t(1) << n));
}
inline int32_t shr_q31(int32_t x, int n) {
    return n <= -32768 ? shl_q31(x, 32767) : shl_q31(x, -n);
}
// Right shift with rounding (add half an LSB of the result first); n >= 0.
inline int32_t shr_r_q31(int32_t x, int n) {
    if (n <= 0) return shl_q31(x, -n);
    if (n >= 32) return 0;
    return static_cast<int32_t>((int64_t(x) + (int64_t(1) << (n - 1))) >> n);
}
// Arithmetic right shift of a 64-bit value by a clamped count.
inline int64_t shr_i64(int64_t x, int n) {
    if (n <= 0) return x;
    if (n >= 63) return x < 0 ? -1 : 0;
    return x >> n;
}

// ---- normalisation ----------------------------------------------------------
// Left shifts that bring x to the range [16384, 32767] or [-32768, -16385];
// 0 for x == 0 and for -1 ... by the usual convention norm(0) = 0.
// (Counted from the leading zeros of x, or of ~x for negative x.)
inline int norm_q15(int16_t x) {
    if (x == 0) return 0;
    if (x == -1) return 15;
    const uint32_t v = static_cast<uint32_t>(x < 0 ? ~int32_t(x) : int32_t(x));
    return __builtin_clz(v) - 17;
}
inline int norm_q31(int32_t x) {
    if (x == 0) return 0;
    if (x == -1) return 31;
    const uint32_t v = static_cast<uint32_t>(x < 0 ? ~x : x);
    return __builtin_clz(v) - 1;
}

// ---- sample conversions -----------------------------------------------------
// 16-bit PCM to 24-bit-in-32 (Q23) and back with saturation.
inline int32_t widen_q15_q23(int16_t x) {
    return int32_t(x) * 256;
}
inline int16_t narrow_q23_q15(int32_t x) {
    if (x < -8388608) return kQ15Min;
    int32_t y = x >> 8;
    return y > kQ15Max ? kQ15Max : static_cast<int16_t>(y);
}

// ---- guarded division -------------------------------------------------------
// Integer quotient that returns the largest value of the result type for a zero
// denominator (and never overflows for INT32_MIN / -1).
inline int32_t div_guard_i32(int32_t num, int32_t den) {
    if (den == 0) return kQ31Max;
    if (num == kQ31Min && den == -1) return kQ31Max;
    return num / den;
}

// Clamp helpers for indices derived from outside data.
template <typename T>
inline T clamp(T v, T lo, T hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// ---- 64-bit accumulation ----------------------------------------------------
// 64-bit addition that saturates instead of overflowing.
inline int64_t add_sat_i64(int64_t a, int64_t b) {
    if (b > 0 && a > INT64_MAX - b) return INT64_MAX;
    if (b < 0 && a < INT64_MIN - b) return INT64_MIN;
    return a + b;
}

// ---- modular arithmetic -------------------------------------------------------
// Low 32 bits of x read as a signed value: sums and differences taken modulo 2^32,
// as the wrapping steps of the FFT kernels need them.
inline int32_t wrap_q31(int64_t x) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(x)));
}

// ---- redundant sign bits ------------------------------------------------------
// Largest n for which x * 2^n still fits the type; unlike norm_q15/norm_q31,
// 0 counts like -1 (15 for 16-bit, 31 for 32-bit values).
inline int cls_q15(int16_t x) {
    return x == 0 ? 15 : norm_q15(x);
}
inline int cls_q31(int32_t x) {
    return x == 0 ? 31 : norm_q31(x);
}
}  // namespace zfx
