// Q31 real FFT family: radix-2 complex FFT, bit reversal, split steps and the real
// transforms of 1024, 512, 256 and 32 points built from them.
#include "dsp/rfft_q31.h"

#include "dsp/fixed_point.h"
#include "dsp/rfft_q31_kernels.h"

namespace {

using zfx::sat_q31;
using zfx::wrap_q31;

// Halved twiddle pairs of the butterfly: w1 feeds the real output, w2 the imaginary one.
// Forward (d conj(W) / 2): w1 = (Wr', Wi'), w2 = (Wr', Wn'); inverse (d W / 2): w1 =
// (Wr', Wn'), w2 = (Wr', Wi'), where Wr' = floor(Wr/2), Wi' = floor(Wi/2) and
// Wn' = floor(-Wi/2) (negated before halving, so Wn' is not always -Wi').
struct HalfTwiddle {
    int32_t w1[2];
    int32_t w2[2];
};

template <bool kInverse>
inline HalfTwiddle half_twiddle(const int32_t* w) {
    const int32_t wr = static_cast<int32_t>(static_cast<int64_t>(w[0]) >> 1);
    const int32_t wi = static_cast<int32_t>(static_cast<int64_t>(w[1]) >> 1);
    const int32_t wn = static_cast<int32_t>((-static_cast<int64_t>(w[1])) >> 1);
    if (kInverse) return {{wr, wn}, {wr, wi}};
    return {{wr, wi}, {wr, wn}};
}

// P(x, w) = floor(x w / 2^31), the doubling high-half product. With halved twiddles
// (|w| <= 2^30) it stays within 31 bits; only the sum of two is saturated.
inline int64_t high_product(int32_t x, int32_t w) {
    return (static_cast<int64_t>(x) * w) >> 31;
}

// a' = floor((a + b) / 2); b' = (a - b) rotated by the halved twiddle pair.
inline void butterfly(int32_t* a, int32_t* b, const int32_t* w1, const int32_t* w2) {
    const int32_t dr = wrap_q31(static_cast<int64_t>(a[0]) - b[0]);
    const int32_t di = wrap_q31(static_cast<int64_t>(a[1]) - b[1]);
    a[0] = static_cast<int32_t>((static_cast<int64_t>(a[0]) + b[0]) >> 1);
    a[1] = static_cast<int32_t>((static_cast<int64_t>(a[1]) + b[1]) >> 1);
    b[0] = sat_q31(high_product(dr, w1[0]) + high_product(di, w1[1]));
    b[1] = sat_q31(high_product(di, w2[0]) + high_product(dr, w2[1]));
}

// Decimation-in-frequency radix-2 FFT, output in bit-reversed order, scaled by 1/(2N).
template <bool kInverse>
int32_t* radix2_fft(int32_t* buf, int32_t n, const int32_t (*twiddle)[2], int32_t step) {
    // First stage: pre-shift by 2 so that no later difference can leave 32 bits; both
    // outputs carry 1/8 of the butterfly.
    const int32_t half_n = n / 2;
    for (int32_t i = 0; i < half_n; ++i) {
        int32_t* a = buf + 2 * i;
        int32_t* b = buf + 2 * (i + half_n);
        a[0] >>= 2;
        a[1] >>= 2;
        b[0] >>= 2;
        b[1] >>= 2;
        const HalfTwiddle w = half_twiddle<kInverse>(twiddle[i * step]);
        butterfly(a, b, w.w1, w.w2);
    }
    // Middle stages, each scaled by 1/2; the twiddle step doubles per stage.
    int32_t stage_step = 2 * step;
    for (int32_t half = n / 4; half >= 2; half /= 2, stage_step *= 2) {
        const int32_t span = 2 * half;
        for (int32_t j = 0; j < half; ++j) {
            const HalfTwiddle w = half_twiddle<kInverse>(twiddle[j * stage_step]);
            for (int32_t g = 0; g + span <= n; g += span) {
                butterfly(buf + 2 * (g + j), buf + 2 * (g + j + half), w.w1, w.w2);
            }
        }
    }
    // Last stage: twiddle 1, no scaling; the sum saturates, the difference wraps.
    for (int32_t g = 0; g + 1 < n; g += 2) {
        int32_t* a = buf + 2 * g;
        int32_t* b = a + 2;
        for (int c = 0; c < 2; ++c) {
            const int64_t sum = static_cast<int64_t>(a[c]) + b[c];
            const int64_t diff = static_cast<int64_t>(a[c]) - b[c];
            a[c] = sat_q31(sum);
            b[c] = wrap_q31(diff);
        }
    }
    return buf;
}

inline void swap_points(int32_t* buf, int32_t i, int32_t j) {
    int32_t* p = buf + 2 * i;
    int32_t* q = buf + 2 * j;
    const int32_t re = p[0];
    const int32_t im = p[1];
    p[0] = q[0];
    p[1] = q[1];
    q[0] = re;
    q[1] = im;
}

// Bit-reversal permutation walking the even i < N/2 with j = rev(i): the four points i,
// i + 1, i + N/2, i + N/2 + 1 map to j, j + N/2, j + 1, j + N/2 + 1, so each visit settles
// (i, j) and (i + N/2 + 1, j + N/2 + 1) once (when i < j) and (i + 1, j + N/2) always; the
// pair (i + N/2, j + 1) is the (i + 1, j + N/2) pair of the visit at i = j.
void bit_reverse(int32_t* buf, int32_t n, int32_t table_step, const uint16_t* table) {
    const int32_t half_n = n / 2;
    int32_t j = 0;
    for (int32_t i = 0; i < half_n; i += 2) {
        if (i > 0) {
            j = *table;
            table += table_step;
        }
        // A table entry that does not belong to this size would swap outside the buffer.
        if (j > half_n - 2) continue;
        if (i < j) {
            swap_points(buf, i, j);
            swap_points(buf, i + half_n + 1, j + half_n + 1);
        }
        swap_points(buf, i + 1, j + half_n);
    }
}

// floor(t / 2^32) of a 64-bit product; a negated product is floored as its own term.
inline int64_t fl(int64_t t) {
    return t >> 32;
}
inline int64_t prod(int64_t a, int32_t b) {
    return a * b;
}

// The coefficients a split step uses at one entry: Ar, Ai and Br (-Ai stands in for Bi).
struct SplitCoef {
    int32_t ar;
    int32_t ai;
    int32_t br;
};
inline SplitCoef split_coef(const int32_t (*coef_a)[2], const int32_t (*coef_b)[2], int32_t at) {
    return {coef_a[at][0], coef_a[at][1], coef_b[at][0]};
}

void split_forward(const int32_t* z, int32_t n, const int32_t (*coef_a)[2],
                   const int32_t (*coef_b)[2], int32_t* y, int32_t step) {
    for (int32_t k = 1; k < n; ++k) zdsp::split_forward_bin(z, n, coef_a, coef_b, y, step, k);
    zdsp::split_forward_ends(z, n, y);
}

void split_inverse(const int32_t* x, int32_t n, const int32_t (*coef_a)[2],
                   const int32_t (*coef_b)[2], int32_t* g, int32_t step) {
    for (int32_t k = 0; k < n; ++k) zdsp::split_inverse_bin(x, n, coef_a, coef_b, g, step, k);
}

int32_t* radix2_forward(int32_t* buf, int32_t n, const int32_t (*twiddle)[2], int32_t step) {
    return radix2_fft<false>(buf, n, twiddle, step);
}
int32_t* radix2_inverse(int32_t* buf, int32_t n, const int32_t (*twiddle)[2], int32_t step) {
    return radix2_fft<true>(buf, n, twiddle, step);
}

void butterfly_2x2(int32_t* a0, int32_t* b0, int32_t* a1, int32_t* b1, const int32_t* w1,
                   const int32_t* w2) {
    butterfly(a0, b0, w1, w2);
    butterfly(a1, b1, w1 + 2, w2 + 2);
}

const zdsp::RfftKernels& kernels() {
    return zdsp::rfft_forms().active();
}

// Parameters of one member: N complex points; the twiddle step 4096 / N doubles as the
// bit-reversal table step; split coefficient step 512 / N.
template <int32_t kPoints>
struct Member {
    static constexpr int32_t kStep = 4096 / kPoints;
    static constexpr int32_t kSplitStep = 512 / kPoints;
    static_assert(kPoints >= 8 && (kPoints & (kPoints - 1)) == 0, "power of two, at least 8");
};

template <int32_t kPoints>
int32_t* real_fft(int32_t* in, int32_t* out) {
    using M = Member<kPoints>;
    const zdsp::RfftKernels& k = kernels();
    k.radix2(in, kPoints, asdwTwiddleCoefQ31, M::kStep);
    bit_reverse(in, kPoints, M::kStep, awBitRevTable + M::kStep - 1);
    k.split_forward(in, kPoints, asdwRealCoefAQ31, asdwRealCoefBQ31, out, M::kSplitStep);
    return in;
}

template <int32_t kPoints>
void real_ifft(const int32_t* spectrum, int32_t* out) {
    using M = Member<kPoints>;
    const zdsp::RfftKernels& k = kernels();
    k.split_inverse(spectrum, kPoints, asdwRealCoefAQ31, asdwRealCoefBQ31, out, M::kSplitStep);
    k.radix2_inverse(out, kPoints, asdwTwiddleCoefQ31, M::kStep);
    bit_reverse(out, kPoints, M::kStep, awBitRevTable + M::kStep - 1);
}

// Sizes and steps handed to the exported building blocks. A call whose size or
// step would take it outside the library's own tables (or outside any sensible
// range) is refused and leaves its buffers untouched.
constexpr int32_t kTwiddleRows = 3072;
constexpr int32_t kRealCoefRows = 512;
constexpr int32_t kBitRevEntries = 1024;

bool fft_size_ok(int32_t n) {
    return n >= 8 && n % 8 == 0 && n <= 4096;
}

bool twiddle_ok(int32_t n, const int32_t (*twiddle)[2], int32_t step) {
    if (!fft_size_ok(n) || twiddle == nullptr || step < 1) return false;
    if (twiddle != asdwTwiddleCoefQ31) return true;  // the caller's own table
    return int64_t(n / 2 - 1) * step < kTwiddleRows;
}

bool split_ok(int32_t n, const int32_t (*coef_a)[2], const int32_t (*coef_b)[2], int32_t step) {
    if (n < 1 || n > 4096 || coef_a == nullptr || coef_b == nullptr || step < 0) return false;
    const int64_t last = int64_t(n - 1) * step;
    if (coef_a == asdwRealCoefAQ31 && last >= kRealCoefRows) return false;
    if (coef_b == asdwRealCoefBQ31 && last >= kRealCoefRows) return false;
    return true;
}

bool bitrev_ok(int32_t n, int32_t table_step, const uint16_t* table) {
    if (n < 4 || n > 4096 || (n & (n - 1)) != 0 || table == nullptr || table_step < 1) return false;
    const uintptr_t t = reinterpret_cast<uintptr_t>(table);
    const uintptr_t lo = reinterpret_cast<uintptr_t>(awBitRevTable);
    const uintptr_t hi = reinterpret_cast<uintptr_t>(awBitRevTable + kBitRevEntries);
    if (t < lo || t >= hi) return true;  // the caller's own table
    const int64_t reads = n / 4 - 1;     // entries read for i = 2, 4, ..., N/2 - 2
    return reads <= 0 || int64_t(table - awBitRevTable) + (reads - 1) * table_step < kBitRevEntries;
}

}  // namespace

namespace zdsp {

void split_forward_bin(const int32_t* z, int32_t n, Twiddles coef_a, Twiddles coef_b, int32_t* y,
                       int32_t step, int32_t k) {
    const auto [ar, ai, br] = split_coef(coef_a, coef_b, k * step);
    const int32_t* zk = z + 2 * k;
    const int32_t* zm = z + 2 * (n - k);
    const int64_t re =
        fl(prod(ar, zk[0])) + fl(-prod(ai, zk[1])) + fl(-prod(ai, zm[1])) + fl(prod(br, zm[0]));
    const int64_t im =
        fl(prod(ai, zk[0])) + fl(prod(ar, zk[1])) + fl(-prod(br, zm[1])) + fl(-prod(ai, zm[0]));
    const int32_t yr = wrap_q31(2 * re);
    const int32_t yi = wrap_q31(2 * im);
    y[2 * k] = yr;
    y[2 * k + 1] = yi;
    y[2 * (2 * n - k)] = yr;
    y[2 * (2 * n - k) + 1] = wrap_q31(-static_cast<int64_t>(yi));
}

void split_forward_ends(const int32_t* z, int32_t n, int32_t* y) {
    y[0] = wrap_q31(static_cast<int64_t>(z[0]) + z[1]);
    y[1] = 0;
    y[2 * n] = wrap_q31(static_cast<int64_t>(z[0]) - z[1]);
    y[2 * n + 1] = 0;
}

void split_inverse_bin(const int32_t* x, int32_t n, Twiddles coef_a, Twiddles coef_b, int32_t* g,
                       int32_t step, int32_t k) {
    const auto [ar, ai, br] = split_coef(coef_a, coef_b, k * step);
    const int32_t* xk = x + 2 * k;
    const int32_t* xm = x + 2 * (n - k);
    const int64_t re =
        fl(prod(ar, xk[0])) + fl(prod(ai, xk[1])) + fl(prod(ai, xm[1])) + fl(prod(br, xm[0]));
    const int64_t im =
        fl(prod(ar, xk[1])) - fl(prod(ai, xk[0])) + fl(-prod(br, xm[1])) + fl(prod(ai, xm[0]));
    g[2 * k] = wrap_q31(2 * re);
    g[2 * k + 1] = wrap_q31(2 * im);
}

const RfftKernels kRfftPortable = {"portable",    radix2_forward, radix2_inverse, split_forward,
                                   split_inverse, butterfly,      butterfly_2x2};

const zk::Forms<RfftKernels>& rfft_forms() {
    static constexpr zk::Forms<RfftKernels> kForms =
        ZK_FORMS(kRfftPortable, kRfftSse41, kRfftAvx2, kRfftNeon);
    return kForms;
}

}  // namespace zdsp

extern "C" {

int32_t* RFFT_1024_Q31(int32_t* in, int32_t* out) {
    return real_fft<512>(in, out);
}
int32_t* RFFT_512_Q31(int32_t* in, int32_t* out) {
    return real_fft<256>(in, out);
}
int32_t* RFFT_256_Q31(int32_t* in, int32_t* out) {
    return real_fft<128>(in, out);
}
int32_t* RFFT_32_Q31(int32_t* in, int32_t* out) {
    return real_fft<16>(in, out);
}

void RIFFT_1024_Q31(const int32_t* spectrum, int32_t* out) {
    real_ifft<512>(spectrum, out);
}
void RIFFT_512_Q31(const int32_t* spectrum, int32_t* out) {
    real_ifft<256>(spectrum, out);
}
void RIFFT_256_Q31(const int32_t* spectrum, int32_t* out) {
    real_ifft<128>(spectrum, out);
}
void RIFFT_32_Q31(const int32_t* spectrum, int32_t* out) {
    real_ifft<16>(spectrum, out);
}

int32_t* Radix2_Bfly_Q31(int32_t* buf, int32_t n, const int32_t (*twiddle)[2], int32_t step) {
    if (buf == nullptr || !twiddle_ok(n, twiddle, step)) return buf;
    return kernels().radix2(buf, n, twiddle, step);
}

int32_t* Radix2_Bfly_Inv_Q31(int32_t* buf, int32_t n, const int32_t (*twiddle)[2], int32_t step) {
    if (buf == nullptr || !twiddle_ok(n, twiddle, step)) return buf;
    return kernels().radix2_inverse(buf, n, twiddle, step);
}

void Bitreversal_Q31(int32_t* buf, int32_t n, int32_t table_step, const uint16_t* table) {
    if (buf == nullptr || !bitrev_ok(n, table_step, table)) return;
    bit_reverse(buf, n, table_step, table);
}

int32_t* SPLIT_RFFT_Q31(int32_t* z, int32_t n, const int32_t (*coef_a)[2],
                        const int32_t (*coef_b)[2], int32_t* y, int32_t step) {
    if (z == nullptr || y == nullptr || !split_ok(n, coef_a, coef_b, step)) return z;
    kernels().split_forward(z, n, coef_a, coef_b, y, step);
    return z;
}

void SPLIT_RIFFT_Q31(const int32_t* x, int32_t n, const int32_t (*coef_a)[2],
                     const int32_t (*coef_b)[2], int32_t* g, int32_t step) {
    if (x == nullptr || g == nullptr || !split_ok(n, coef_a, coef_b, step)) return;
    kernels().split_inverse(x, n, coef_a, coef_b, g, step);
}

void cfft_radix2_bfly_neon(int32_t* a, int32_t* b, const int32_t* w1, const int32_t* w2) {
    kernels().butterfly(a, b, w1, w2);
}

void cfft_radix2_bfly_neon_2x2(int32_t* a0, int32_t* b0, int32_t* a1, int32_t* b1,
                               const int32_t* w1, const int32_t* w2) {
    kernels().butterfly_2x2(a0, b0, a1, b1, w1, w2);
}

}  // extern "C"
