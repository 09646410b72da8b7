// Constant tables of the Q31 real FFT family, computed by the compiler.
//
// The trigonometric values come from Taylor series on the first octant, reached by exact
// integer symmetries of the angle index, evaluated in long double and rounded to the
// nearest integer (halves away from zero); a value that rounds to +2^31 or beyond is
// stored as 0x7FFFFFFF. The definitions are constexpr, so the tables are fixed at compile
// time and live in read-only data.
#include "dsp/rfft_q31.h"

namespace {

constexpr long double kPi = 3.14159265358979323846264338327950288L;

// Series for |x| <= pi/4; 20 terms are far below long double resolution there.
constexpr long double sin_octant(long double x) {
    long double term = x;
    long double sum = x;
    for (int k = 1; k < 20; ++k) {
        term *= -x * x / static_cast<long double>((2 * k) * (2 * k + 1));
        sum += term;
    }
    return sum;
}
constexpr long double cos_octant(long double x) {
    long double term = 1.0L;
    long double sum = 1.0L;
    for (int k = 1; k < 20; ++k) {
        term *= -x * x / static_cast<long double>((2 * k - 1) * (2 * k));
        sum += term;
    }
    return sum;
}

// cos or sin of 2 pi m / 4096 for any integer m >= 0.
struct CosSin {
    long double c;
    long double s;
};
constexpr CosSin turn4096(int m) {
    const int q = (m / 1024) % 4;  // quadrant
    int r = m % 1024;              // 0 .. 1023 within the quadrant
    long double c = 0.0L;
    long double s = 0.0L;
    if (r <= 512) {
        const long double x = 2.0L * kPi * static_cast<long double>(r) / 4096.0L;
        c = cos_octant(x);
        s = sin_octant(x);
    } else {
        r = 1024 - r;  // second octant: swap sine and cosine
        const long double x = 2.0L * kPi * static_cast<long double>(r) / 4096.0L;
        c = sin_octant(x);
        s = cos_octant(x);
    }
    switch (q) {
        case 1:
            return {-s, c};
        case 2:
            return {-c, -s};
        case 3:
            return {s, -c};
        default:
            return {c, s};
    }
}

constexpr int32_t round_to_i32(long double v) {
    if (v >= 2147483647.0L) return 0x7FFFFFFF;
    if (v <= -2147483648.0L) return static_cast<int32_t>(-2147483647 - 1);
    const long long r =
        v >= 0 ? static_cast<long long>(v + 0.5L) : -static_cast<long long>(-v + 0.5L);
    return r > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(r);
}

constexpr long double kTwo31 = 2147483648.0L;
constexpr long double kTwo30 = 1073741824.0L;

constexpr int32_t tw_re(int m) {
    return round_to_i32(kTwo31 * turn4096(m).c);
}
constexpr int32_t tw_im(int m) {
    return round_to_i32(kTwo31 * turn4096(m).s);
}
// pi k / 512 is entry 4k of the 4096-step circle.
constexpr int32_t coef_a_re(int k) {
    return round_to_i32(kTwo30 * (1.0L - turn4096(4 * k).s));
}
constexpr int32_t coef_a_im(int k) {
    return round_to_i32(-kTwo30 * turn4096(4 * k).c);
}
constexpr int32_t coef_b_re(int k) {
    return round_to_i32(kTwo30 * (1.0L + turn4096(4 * k).s));
}
constexpr int32_t coef_b_im(int k) {
    return round_to_i32(kTwo30 * turn4096(4 * k).c);
}

constexpr uint16_t reverse11(int v) {
    int r = 0;
    for (int bit = 0; bit < 11; ++bit) r |= ((v >> bit) & 1) << (10 - bit);
    return static_cast<uint16_t>(r);
}

}  // namespace

// Initialiser lists of consecutive entries F(m), F(m + 1), ...
#define ZOR_X4(F, m) F(m), F((m) + 1), F((m) + 2), F((m) + 3)
#define ZOR_X16(F, m) ZOR_X4(F, m), ZOR_X4(F, (m) + 4), ZOR_X4(F, (m) + 8), ZOR_X4(F, (m) + 12)
#define ZOR_X64(F, m) \
    ZOR_X16(F, m), ZOR_X16(F, (m) + 16), ZOR_X16(F, (m) + 32), ZOR_X16(F, (m) + 48)
#define ZOR_X256(F, m) \
    ZOR_X64(F, m), ZOR_X64(F, (m) + 64), ZOR_X64(F, (m) + 128), ZOR_X64(F, (m) + 192)
#define ZOR_X512(F, m) ZOR_X256(F, m), ZOR_X256(F, (m) + 256)
#define ZOR_X1024(F, m) ZOR_X512(F, m), ZOR_X512(F, (m) + 512)

#define ZOR_TWIDDLE(m) \
    { tw_re(m), tw_im(m) }
#define ZOR_COEF_A(k) \
    { coef_a_re(k), coef_a_im(k) }
#define ZOR_COEF_B(k) \
    { coef_b_re(k), coef_b_im(k) }
#define ZOR_BITREV(i) reverse11((i) + 1)

extern "C" {

constexpr int32_t asdwTwiddleCoefQ31[3072][2] = {
    ZOR_X1024(ZOR_TWIDDLE, 0), ZOR_X1024(ZOR_TWIDDLE, 1024), ZOR_X1024(ZOR_TWIDDLE, 2048)};

constexpr int32_t asdwRealCoefAQ31[512][2] = {ZOR_X512(ZOR_COEF_A, 0)};

constexpr int32_t asdwRealCoefBQ31[512][2] = {ZOR_X512(ZOR_COEF_B, 0)};

constexpr uint16_t awBitRevTable[1024] = {ZOR_X1024(ZOR_BITREV, 0)};

}  // extern "C"

#undef ZOR_X4
#undef ZOR_X16
#undef ZOR_X64
#undef ZOR_X256
#undef ZOR_X512
#undef ZOR_X1024
#undef ZOR_TWIDDLE
#undef ZOR_COEF_A
#undef ZOR_COEF_B
#undef ZOR_BITREV
