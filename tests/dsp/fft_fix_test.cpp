// Fixed-point complex FFT kernels: accuracy against a double-precision DFT,
// exact results on hand-checked inputs, saturation edges and index reversal.
#include "dsp/fft_fix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr int kN = 256;
constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kDif16Amp = 11584;  // largest input that never clips the radix-2 kernel

using Cvec = std::vector<std::complex<double>>;

// X[k] = sum_n x[n] e^(sign * j 2 pi n k / 256).
Cvec reference_dft(const Cvec& x, int sign) {
    Cvec out(kN);
    for (int k = 0; k < kN; ++k) {
        std::complex<double> acc = 0.0;
        for (int n = 0; n < kN; ++n) {
            const double a = sign * 2.0 * kPi * double((n * k) % kN) / kN;
            acc += x[n] * std::complex<double>(std::cos(a), std::sin(a));
        }
        out[k] = acc;
    }
    return out;
}

// Complex buffer of interleaved (re, im) words as doubles, times 2^exponent.
template <typename T>
Cvec to_complex(const std::vector<T>& buf, int exponent = 0) {
    Cvec out(kN);
    const double scale = std::ldexp(1.0, exponent);
    for (int k = 0; k < kN; ++k) out[k] = {buf[2 * k] * scale, buf[2 * k + 1] * scale};
    return out;
}

double snr_db(const Cvec& ref, const Cvec& got) {
    double sig = 0.0, err = 0.0;
    for (int k = 0; k < kN; ++k) {
        sig += std::norm(ref[k]);
        err += std::norm(ref[k] - got[k]);
    }
    return 10.0 * std::log10(sig / std::max(err, 1e-30));
}

// Uniform noise in [-amp, amp] on both components.
template <typename T>
std::vector<T> noise(int32_t amp, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> dist(-amp, amp);
    std::vector<T> buf(2 * kN);
    for (auto& v : buf) v = static_cast<T>(dist(rng));
    return buf;
}

// Complex tone amp * e^(sign * j 2 pi n bin / 256).
template <typename T>
std::vector<T> tone(double amp, int bin, int sign) {
    std::vector<T> buf(2 * kN);
    for (int n = 0; n < kN; ++n) {
        const double a = sign * 2.0 * kPi * n * bin / kN;
        buf[2 * n] = static_cast<T>(std::lround(amp * std::cos(a)));
        buf[2 * n + 1] = static_cast<T>(std::lround(amp * std::sin(a)));
    }
    return buf;
}

int peak_bin(const Cvec& x) {
    int best = 0;
    for (int k = 1; k < kN; ++k)
        if (std::abs(x[k]) > std::abs(x[best])) best = k;
    return best;
}

// Exponent change as a signed value (the word wraps modulo 2^16).
int exp_change(uint16_t before, uint16_t after) {
    return static_cast<int16_t>(static_cast<uint16_t>(after - before));
}

uint32_t rev8(uint32_t x) {
    static const uint8_t kNibble[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    return uint32_t(kNibble[x & 15]) << 4 | kNibble[(x >> 4) & 15];
}

int sign_bits16(int32_t v) {
    int n = 0;
    while (n < 15 && v * (1 << (n + 1)) >= -32768 && v * (1 << (n + 1)) <= 32767) ++n;
    return n;
}

int min_sign_bits16(const std::vector<int16_t>& buf) {
    int m = 15;
    for (int16_t v : buf) m = std::min(m, sign_bits16(v));
    return m;
}

// ---- tables ------------------------------------------------------------------

TEST(FftFixTables, Radix2TwiddlesAreRoundedQ15) {
    for (int m = 1; m <= 128; ++m) {
        const double a = 2.0 * kPi * m / 256.0;
        EXPECT_EQ(Wn_r_256[m - 1], std::lround(32768.0 * std::cos(a))) << "m=" << m;
        EXPECT_EQ(Wn_i_256[m - 1], std::lround(-32768.0 * std::sin(a))) << "m=" << m;
    }
    EXPECT_EQ(Wn_r_256[127], -32768);
    EXPECT_EQ(Wn_i_256[63], -32768);
    EXPECT_EQ(Wn_r_256[63], 0);
    EXPECT_EQ(Wn_i_256[127], 0);
}

TEST(FftFixTables, Radix4TwiddlesAreRoundedQ14) {
    for (int k = 0; k < 64; ++k) {
        for (int p = 1; p <= 3; ++p) {
            const double a = 2.0 * kPi * p * k / 256.0;
            EXPECT_EQ(twid_tab256_fast[k][2 * p - 2], std::lround(16384.0 * std::cos(a)));
            EXPECT_EQ(twid_tab256_fast[k][2 * p - 1], std::lround(16384.0 * std::sin(a)));
        }
    }
    const int16_t row0[6] = {16384, 0, 16384, 0, 16384, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(twid_tab256_fast[0][i], row0[i]);
}

// ---- block normalisation -----------------------------------------------------

struct ScalingCase {
    const char* name;
    int16_t peak;  // placed in an imaginary word: both parts must be scanned
    int32_t last;
    int16_t peak_after;
    int16_t small_after;  // a word of 3 elsewhere
    int exp_delta;
};

TEST(FftScaling, ShiftsToTwoOrZeroSignBits) {
    const ScalingCase cases[] = {
        {"intermediate, 0 sign bits -> right 2", 16384, 0, 4096, 0, 2},
        {"intermediate, -32768", -32768, 0, -8192, 0, 2},
        {"intermediate, 1 sign bit -> right 1", -8193, 0, -4097, 1, 1},
        {"intermediate, 2 sign bits unchanged", 8191, 0, 8191, 3, 0},
        {"intermediate, 8 sign bits -> left 6", 100, 0, 6400, 192, -6},
        {"final, 0 sign bits unchanged", 16384, 1, 16384, 3, 0},
        {"final, 1 sign bit -> left 1", -8193, 1, -16386, 6, -1},
        {"final, 8 sign bits -> left 8", 100, 7, 25600, 768, -8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> buf(2 * kN, 0);
        buf[7] = c.peak;
        buf[100] = 3;
        uint16_t exp = 1000;
        FFT_scaling(buf.data(), c.last, &exp);
        EXPECT_EQ(buf[7], c.peak_after);
        EXPECT_EQ(buf[100], c.small_after);
        EXPECT_EQ(exp_change(1000, exp), c.exp_delta);
        EXPECT_EQ(buf[0], 0);  // zeros stay zero
    }
}

TEST(FftScaling, ZeroBlockAndExponentWrap) {
    std::vector<int16_t> buf(2 * kN, 0);
    uint16_t exp = 5;
    FFT_scaling(buf.data(), 0, &exp);
    EXPECT_EQ(exp_change(5, exp), -13);
    FFT_scaling(buf.data(), 1, &exp);
    EXPECT_EQ(exp_change(5, exp), -13 - 15);
    for (int16_t v : buf) ASSERT_EQ(v, 0);

    buf[0] = 32767;
    exp = 0xFFFF;
    FFT_scaling(buf.data(), 0, &exp);
    EXPECT_EQ(exp, 1);  // wraps modulo 2^16
}

TEST(FftScaling, LeavesExactlyTheTargetHeadroomAtEveryLevel) {
    for (int bits = 1; bits <= 16; ++bits) {
        for (int32_t last = 0; last <= 1; ++last) {
            auto buf = noise<int16_t>((1 << (bits - 1)) - 1 + (bits == 1), 40 + bits);
            const Cvec before = to_complex(buf);
            uint16_t exp = 0;
            FFT_scaling(buf.data(), last, &exp);
            EXPECT_EQ(min_sign_bits16(buf), last ? 0 : 2) << "bits=" << bits;
            // A left shift is exact; a right shift only drops bits below the scale.
            const Cvec after = to_complex(buf, exp_change(0, exp));
            for (int k = 0; k < kN; ++k)
                ASSERT_LE(std::abs(before[k] - after[k]),
                          2.0 * std::ldexp(1.0, exp_change(0, exp)));
        }
    }
}

// ---- DIF_FFT_Fix16 -------------------------------------------------------------

TEST(DifFftFix16, ZeroBlockStaysZeroAndLoses106) {
    std::vector<int16_t> buf(2 * kN, 0);
    uint16_t exp = 0;
    DIF_FFT_Fix16(buf.data(), 8, &exp);
    for (int16_t v : buf) ASSERT_EQ(v, 0);
    EXPECT_EQ(exp_change(0, exp), -106);  // 7 x 13 + 15
}

TEST(DifFftFix16, ConstantInputGivesOnlyADcBin) {
    struct Case {
        int16_t level, dc;
        int exp_delta;
    };
    const Case cases[] = {
        // Stage 1 gives 200, shifted left 5 to 6400; each later stage doubles it
        // and the block is halved again, until the final pass doubles 12800.
        {100, 25600, 0},
        // Every first-stage sum clips at 32767 instead of 65534: the DC bin comes
        // out at half the true value 256 * 32767. The block is shifted right by 2
        // after the first stage (32767), by 1 after stages 2..7 (16382) and left
        // by 1 at the end: 32764 * 2^7.
        {32767, 32764, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        std::vector<int16_t> buf(2 * kN);
        for (int n = 0; n < kN; ++n) buf[2 * n] = c.level, buf[2 * n + 1] = 0;
        uint16_t exp = 77;
        DIF_FFT_Fix16(buf.data(), 8, &exp);
        EXPECT_EQ(buf[0], c.dc);
        EXPECT_EQ(buf[1], 0);
        for (int k = 1; k < kN; ++k) {
            ASSERT_EQ(buf[2 * k], 0) << k;
            ASSERT_EQ(buf[2 * k + 1], 0) << k;
        }
        EXPECT_EQ(exp_change(77, exp), c.exp_delta);
    }
}

TEST(DifFftFix16, ImpulseGivesFlatSpectrumJustBelowFullScale) {
    std::vector<int16_t> buf(2 * kN, 0);
    buf[0] = 4096;
    uint16_t exp = 0;
    DIF_FFT_Fix16(buf.data(), 8, &exp);
    EXPECT_EQ(buf[0], 16384);
    EXPECT_EQ(buf[1], 0);
    int16_t lowest = 16384;
    for (int k = 1; k < kN; ++k) {
        // The zero-angle twiddle is 32767 and every product rounds down.
        ASSERT_LE(buf[2 * k], 16384) << k;
        ASSERT_GE(buf[2 * k], 16384 - 32) << k;
        ASSERT_EQ(buf[2 * k + 1], 0) << k;
        lowest = std::min(lowest, buf[2 * k]);
    }
    EXPECT_LT(lowest, 16384);
    EXPECT_EQ(exp_change(0, exp), -2);
}

struct Stage1Case {
    const char* name;
    int top;  // index of the top point (the bottom one is top + 128)
    int16_t a[2], b[2];
    int16_t sum[2];   // top output, found at rev8(top)
    int16_t diff[2];  // bottom output, found at rev8(top + 128)
    int exp_delta;
};

TEST(DifFftFix16, FirstStageButterflyEdges) {
    const Stage1Case cases[] = {
        // a - b = 65535 clamps to 32767, doubled 65534, times 32767 / 2^16, down.
        {"difference clamps", 0, {32767, 0}, {-32768, 0}, {-1, 0}, {32766, 0}, 0},
        // W = (0, -32768) at a quarter turn: both products saturate to 2^31 - 1.
        {"products saturate", 64, {-32768, -32768}, {32767, 32767}, {-1, -1}, {-32768, 32767}, 0},
        // (0 - 1) * 32767 / 32768 rounds down to -1; the final pass shifts left 14.
        {"product rounds down", 0, {0, 0}, {1, 0}, {16384, 0}, {-16384, 0}, -14},
        // 16384 * 32767 / 32768 = 16383.5: a half rounds down too.
        {"half rounds down", 0, {16384, 16384}, {0, 0}, {16384, 16384}, {16383, 16383}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> buf(2 * kN, 0);
        buf[2 * c.top] = c.a[0], buf[2 * c.top + 1] = c.a[1];
        buf[2 * (c.top + 128)] = c.b[0], buf[2 * (c.top + 128) + 1] = c.b[1];
        uint16_t exp = 0;
        DIF_FFT_Fix16(buf.data(), 1, &exp);
        const int s = rev8(c.top), d = rev8(c.top + 128);
        EXPECT_EQ(buf[2 * s], c.sum[0]);
        EXPECT_EQ(buf[2 * s + 1], c.sum[1]);
        EXPECT_EQ(buf[2 * d], c.diff[0]);
        EXPECT_EQ(buf[2 * d + 1], c.diff[1]);
        EXPECT_EQ(exp_change(0, exp), c.exp_delta);
    }
}

TEST(DifFftFix16, MatchesDoubleDftOnNoise) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        // The first stage rotates a - b, up to 2 * amp per component: below
        // 2^14 / sqrt(2) neither the sums nor the rotated differences clip.
        auto buf = noise<int16_t>(kDif16Amp, seed);
        const Cvec ref = reference_dft(to_complex(buf), -1);
        uint16_t exp = 0;
        DIF_FFT_Fix16(buf.data(), 8, &exp);
        // About 1 LSB of truncation per stage at a block peak of 2^12..2^13.
        EXPECT_GT(snr_db(ref, to_complex(buf, exp_change(0, exp))), 50.0) << seed;
        EXPECT_EQ(min_sign_bits16(buf), 0);  // the final pass uses the full range
    }
}

TEST(DifFftFix16, ToneLandsInTheNegativeFrequencyBin) {
    auto buf = tone<int16_t>(8000.0, 5, -1);
    uint16_t exp = 0;
    DIF_FFT_Fix16(buf.data(), 8, &exp);
    const Cvec out = to_complex(buf, exp_change(0, exp));
    EXPECT_EQ(peak_bin(out), 251);
    EXPECT_NEAR(std::abs(out[251]), 256.0 * 8000.0, 0.01 * 256.0 * 8000.0);
    for (int k = 0; k < kN; ++k) {
        if (k == 251) continue;
        ASSERT_LT(std::abs(out[k]), 1e-3 * std::abs(out[251])) << k;
    }
}

TEST(DifFftFix16, ZeroStagesOnlyReordersTheIndices) {
    auto buf = noise<int16_t>(30000, 9);
    const auto in = buf;
    uint16_t exp = 123;
    DIF_FFT_Fix16(buf.data(), 0, &exp);
    EXPECT_EQ(exp, 123);
    for (int n = 0; n < kN; ++n) {
        ASSERT_EQ(buf[2 * rev8(n)], in[2 * n]);
        ASSERT_EQ(buf[2 * rev8(n) + 1], in[2 * n + 1]);
    }
}

TEST(DifFftFix16, StagesBeyondEightOnlyRenormalise) {
    // After the eighth intermediate pass the block is normalised, so further
    // passes change nothing: any count above 9 ends like 10.
    const auto in = noise<int16_t>(kDif16Amp, 11);
    auto ten = in;
    uint16_t exp_ten = 0;
    DIF_FFT_Fix16(ten.data(), 10, &exp_ten);
    for (uint32_t stages : {20u, 1000u, 0xFFFFFFFFu}) {
        auto buf = in;
        uint16_t exp = 0;
        DIF_FFT_Fix16(buf.data(), stages, &exp);
        EXPECT_EQ(buf, ten) << stages;
        EXPECT_EQ(exp, exp_ten) << stages;
    }
    // Nine stages: the eighth pass is intermediate, the ninth final.
    auto nine = in;
    uint16_t exp9 = 0;
    DIF_FFT_Fix16(nine.data(), 9, &exp9);
    EXPECT_GT(snr_db(reference_dft(to_complex(in), -1), to_complex(nine, exp_change(0, exp9))),
              50.0);

    // A zero block loses 13 per intermediate pass and 15 at the end, wrapping.
    for (uint32_t stages : {9u, 20u, 0xFFFFFFFFu}) {
        std::vector<int16_t> zero(2 * kN, 0);
        uint16_t exp = 0;
        DIF_FFT_Fix16(zero.data(), stages, &exp);
        const uint16_t want = static_cast<uint16_t>(0u - 13u * (stages - 1u) - 15u);
        EXPECT_EQ(exp, want) << stages;
    }
}

// ---- DIF_FFT_Fix32_256 ---------------------------------------------------------

TEST(DifFftFix32, ImpulseGivesFlatSpectrumAndIgnoresThirdArgument) {
    std::vector<int32_t> buf(2 * kN, 0);
    buf[0] = 1000;
    uint16_t untouched = 0xABCD;
    DIF_FFT_Fix32_256(buf.data(), 8, &untouched);
    for (int k = 0; k < kN; ++k) {
        ASSERT_GE(buf[2 * k], 992) << k;
        ASSERT_LE(buf[2 * k], 1000) << k;
        ASSERT_EQ(buf[2 * k + 1], 0) << k;
    }
    EXPECT_EQ(untouched, 0xABCD);
}

TEST(DifFftFix32, FirstStageButterflyEdges) {
    struct Case {
        const char* name;
        int top;
        int32_t a[2], b[2], sum[2], diff[2];
    };
    const Case cases[] = {
        // a - b saturates to 2^31 - 1; times 32767 / 32768 rounded down.
        {"difference saturates", 0, {kI32Max, 0}, {kI32Min, 0}, {-1, 0}, {2147418111, 0}},
        // W = (0, -32768) with d = -2^31: the exact product 2^31 saturates only
        // where it is not cancelled.
        {"extreme product",
         64,
         {kI32Min, kI32Min},
         {1, 1},
         {kI32Min + 1, kI32Min + 1},
         {kI32Min, kI32Max}},
        // (2^31 - 2) * 32767 / 32768 and (1 - 2^31) * 32767 / 32768, rounded down.
        {"sum saturates",
         0,
         {kI32Max, kI32Min},
         {1, -1},
         {kI32Max, kI32Min},
         {2147418110, -2147418112}},
        {"product rounds down", 0, {0, 0}, {1, 0}, {1, 0}, {-1, 0}},
        {"half rounds down", 0, {16384, 16384}, {0, 0}, {16384, 16384}, {16383, 16383}},
        // W = (32758, -804): im = floor(32758 / 32768) + floor(-804 / 32768) = -1,
        // where flooring the sum would give 0.
        {"each product floors", 1, {1, 1}, {0, 0}, {1, 1}, {1, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> buf(2 * kN, 0);
        buf[2 * c.top] = c.a[0], buf[2 * c.top + 1] = c.a[1];
        buf[2 * (c.top + 128)] = c.b[0], buf[2 * (c.top + 128) + 1] = c.b[1];
        DIF_FFT_Fix32_256(buf.data(), 1, nullptr);
        const int s = rev8(c.top), d = rev8(c.top + 128);
        EXPECT_EQ(buf[2 * s], c.sum[0]);
        EXPECT_EQ(buf[2 * s + 1], c.sum[1]);
        EXPECT_EQ(buf[2 * d], c.diff[0]);
        EXPECT_EQ(buf[2 * d + 1], c.diff[1]);
    }
}

TEST(DifFftFix32, MatchesDoubleDftUnscaled) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        auto buf = noise<int32_t>(1 << 22, seed);  // 256x growth stays below 2^31
        const Cvec ref = reference_dft(to_complex(buf), -1);
        DIF_FFT_Fix32_256(buf.data(), 8, nullptr);
        const Cvec got = to_complex(buf);
        // Limited by the Q15 twiddles (and the zero-angle 32767), not by the
        // rounding of the products: about 2^-15 per stage.
        EXPECT_GT(snr_db(ref, got), 75.0) << seed;
    }
}

TEST(DifFftFix32, StageCounts) {
    const auto in = noise<int32_t>(1 << 20, 5);
    auto zero_stages = in;
    DIF_FFT_Fix32_256(zero_stages.data(), 0, nullptr);
    for (int n = 0; n < kN; ++n) ASSERT_EQ(zero_stages[2 * rev8(n)], in[2 * n]);

    auto eight = in;
    DIF_FFT_Fix32_256(eight.data(), 8, nullptr);
    for (uint32_t stages : {9u, 64u, 0xFFFFFFFFu}) {
        auto buf = in;
        DIF_FFT_Fix32_256(buf.data(), stages, nullptr);
        EXPECT_EQ(buf, eight) << stages;
    }
}

// ---- 16-bit radix-4 ------------------------------------------------------------

TEST(Rad4fft256, MatchesDoubleDftWithPositiveKernel) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        auto buf = noise<int16_t>(8191, seed);  // four-point sums stay in range
        const Cvec ref = reference_dft(to_complex(buf), +1);
        uint16_t exp = 0;
        Rad4fft256(buf.data(), &exp);
        EXPECT_GT(snr_db(ref, to_complex(buf, exp_change(0, exp))), 50.0) << seed;
        EXPECT_EQ(min_sign_bits16(buf), 0);
    }
}

TEST(Rad4fft256, ToneLandsInThePositiveBinUnlikeTheRadix2Kernel) {
    auto r4 = tone<int16_t>(4000.0, 5, -1);
    auto r2 = r4;
    uint16_t e4 = 0, e2 = 0;
    Rad4fft256(r4.data(), &e4);
    DIF_FFT_Fix16(r2.data(), 8, &e2);
    EXPECT_EQ(peak_bin(to_complex(r4)), 5);
    EXPECT_EQ(peak_bin(to_complex(r2)), 251);
    // Same magnitude from both once the exponents are applied.
    EXPECT_NEAR(std::abs(to_complex(r4, exp_change(0, e4))[5]), 256.0 * 4000.0, 0.01 * 256 * 4000);
}

TEST(Rad4fft256, ComplexMultRoundsToNearestAndSaturates) {
    struct Case {
        int16_t xr, xi, wr, wi, re, im;
    };
    const Case cases[] = {
        {16384, 0, 16384, 0, 8192, 0},              // x * 1.0 / 2
        {1, 0, 16384, 0, 1, 0},                     // 0.5 rounds up
        {-1, 0, 16384, 0, 0, 0},                    // -0.5 rounds up
        {3, -3, 0, 16384, 2, 2},                    // (3 - 3j) * j / 2 = 1.5 + 1.5j
        {32767, 32767, 16384, 16384, 0, 32767},     // (1 + j)^2 / 2
        {-32768, -32768, -32768, 32767, 32767, 1},  // products and difference saturate
    };
    for (const auto& c : cases) {
        int16_t re = 0, im = 0;
        Complex_mult(c.xr, c.xi, c.wr, c.wi, &re, &im);
        EXPECT_EQ(re, c.re) << c.xr << "," << c.xi << " x " << c.wr << "," << c.wi;
        EXPECT_EQ(im, c.im) << c.xr << "," << c.xi << " x " << c.wr << "," << c.wi;
    }
}

TEST(Rad4fft256, FirstStageSaturatesAndRenormalises) {
    // Four full-scale points sum to 4 * 32767, clipped at 32767, then the block
    // is shifted right by 2.
    std::vector<int16_t> buf(2 * kN);
    for (int n = 0; n < kN; ++n) buf[2 * n] = 32767, buf[2 * n + 1] = 0;
    uint16_t exp = 0;
    Radix4FirstStage(256, buf.data(), &exp);
    EXPECT_EQ(exp_change(0, exp), 2);
    for (int n = 0; n < kN; ++n) {
        ASSERT_EQ(buf[2 * n], n % 4 == 0 ? 8191 : 0) << n;
        ASSERT_EQ(buf[2 * n + 1], 0) << n;
    }
}

TEST(Rad4fft256, FirstStageStaysInsideTheBuffer) {
    // A point count above 256 is held to the 256 points of the buffer.
    auto big = noise<int16_t>(8000, 21);
    big.resize(4 * kN, 1234);
    auto ref = std::vector<int16_t>(big.begin(), big.begin() + 2 * kN);
    uint16_t e_big = 0, e_ref = 0;
    Radix4FirstStage(512, big.data(), &e_big);
    Radix4FirstStage(256, ref.data(), &e_ref);
    EXPECT_EQ(std::vector<int16_t>(big.begin(), big.begin() + 2 * kN), ref);
    EXPECT_EQ(e_big, e_ref);
    for (int i = 2 * kN; i < 4 * kN; ++i) ASSERT_EQ(big[i], 1234) << i;
}

// ---- 32-bit radix-4 ------------------------------------------------------------

TEST(Rad4fft256Test32, MatchesDoubleDftAndEndsWithSixteenBits) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        auto buf = noise<int32_t>(1 << 24, seed);  // growth of 32 stays below 2^31
        const Cvec ref = reference_dft(to_complex(buf), +1);
        uint16_t exp = 0;
        Rad4fft256_test32(buf.data(), &exp);
        EXPECT_GT(snr_db(ref, to_complex(buf, exp_change(0, exp))), 60.0) << seed;
        int32_t peak = 0;
        for (int32_t v : buf) {
            ASSERT_GE(v, -32768);
            ASSERT_LE(v, 32767);
            peak = std::max(peak, v < 0 ? -v : v);
        }
        EXPECT_GE(peak, 16384);
    }
}

TEST(Rad4fft256Test32, ToneLandsInThePositiveBin) {
    auto buf = tone<int32_t>(1 << 22, 5, -1);
    uint16_t exp = 0;
    Rad4fft256_test32(buf.data(), &exp);
    const Cvec out = to_complex(buf, exp_change(0, exp));
    EXPECT_EQ(peak_bin(out), 5);
    EXPECT_NEAR(std::abs(out[5]), 256.0 * (1 << 22), 0.001 * 256.0 * (1 << 22));
}

TEST(Rad4fft256Test32, FirstStageSumsWrap) {
    std::vector<int32_t> buf(2 * kN, 0);
    buf[0] = kI32Max;  // x0
    buf[2] = 1;        // x1
    Radix4FirstStageNDC_test32(256, buf.data());
    EXPECT_EQ(buf[0], kI32Min);      // x0 + x1 wraps
    EXPECT_EQ(buf[2], kI32Max - 1);  // x0 - x1
    EXPECT_EQ(buf[4], kI32Min);
    EXPECT_EQ(buf[6], kI32Max - 1);
    for (int i = 8; i < 2 * kN; ++i) ASSERT_EQ(buf[i], 0);
}

TEST(Rad4fft256Test32, ComplexMultFloorsAndReadsPackedTwiddle) {
    struct Case {
        int32_t xr, xi;
        int16_t wr, wi;
        int32_t re, im;
    };
    const Case cases[] = {
        {kI32Min, 0, -32768, 0, kI32Max, 0},  // exact 2^31, saturated
        {-1, 0, 1, 0, -1, 0},                 // floor, not truncation
        {1, 0, 1, 0, 0, 0},
        {0, 32768, 0, 16384, -16384, 0},                // imaginary twiddle from the high half
        {kI32Min, kI32Max, 32767, 32767, kI32Min, -1},  // difference saturates
    };
    for (const auto& c : cases) {
        const uint32_t w = uint32_t(uint16_t(c.wr)) | uint32_t(uint16_t(c.wi)) << 16;
        int32_t re = 0, im = 0;
        Complex_mult_test32_smmul(&c.xr, &c.xi, &w, &re, &im);
        EXPECT_EQ(re, c.re) << c.xr << "," << c.xi << " x " << c.wr << "," << c.wi;
        EXPECT_EQ(im, c.im) << c.xr << "," << c.xi << " x " << c.wr << "," << c.wi;
    }
}

TEST(Rad4fft256Test32, ScalingTo16BitsTable) {
    struct Case {
        int32_t peak, peak_after;
        int exp_delta;
    };
    const Case cases[] = {
        {1 << 20, 1 << 14, 6},               // 10 sign bits: right 6
        {kI32Min, -32768, 16},               // 0 sign bits: right 16
        {32767, 32767, 0},                   // 16 sign bits: unchanged
        {8191, 32764, -2},                   // 18 sign bits: left 2
        {100, 25600, -8},      {0, 0, -15},  // zero block: 31 sign bits
    };
    for (const auto& c : cases) {
        std::vector<int32_t> buf(2 * kN, 0);
        buf[301] = c.peak;
        uint16_t exp = 500;
        FFT_scaling_32to16bit(buf.data(), &exp);
        EXPECT_EQ(buf[301], c.peak_after) << c.peak;
        EXPECT_EQ(exp_change(500, exp), c.exp_delta) << c.peak;
    }
}

// ---- index reversal ------------------------------------------------------------

TEST(BitRev, ReversesTheLowEightBits) {
    for (uint32_t x = 0; x < 1024; ++x) {
        ASSERT_EQ(BitRev(x), rev8(x)) << x;
        ASSERT_EQ(BitRev(BitRev(x)), x & 0xFF) << x;
    }
    EXPECT_EQ(BitRev(1), 128u);
    EXPECT_EQ(BitRev(0xFFFFFF00u), 0u);
}

template <typename T>
void reverse(std::vector<T>& buf, uint32_t n);
template <>
void reverse(std::vector<int16_t>& buf, uint32_t n) {
    SlowBitReverse256(buf.data(), n);
}
template <>
void reverse(std::vector<int32_t>& buf, uint32_t n) {
    SlowBitReverse256_test32(buf.data(), n);
}

template <typename T>
class SlowBitReverse : public ::testing::Test {};
using WordTypes = ::testing::Types<int16_t, int32_t>;
TYPED_TEST_SUITE(SlowBitReverse, WordTypes);

TYPED_TEST(SlowBitReverse, FullPermutationAndRoundTrip) {
    const auto in = noise<TypeParam>(30000, 3);
    auto buf = in;
    reverse(buf, 256);
    for (int n = 0; n < kN; ++n) {
        ASSERT_EQ(buf[2 * rev8(n)], in[2 * n]) << n;
        ASSERT_EQ(buf[2 * rev8(n) + 1], in[2 * n + 1]) << n;
    }
    reverse(buf, 256);
    EXPECT_EQ(buf, in);
}

TYPED_TEST(SlowBitReverse, ShortCountsMoveOnlyTheirPoints) {
    const auto in = noise<TypeParam>(30000, 4);
    for (uint32_t n : {0u, 1u, 2u}) {
        auto buf = in;
        reverse(buf, n);
        EXPECT_EQ(buf, in) << n;
    }
    // n = 4: points 1 and 2 go to 128 and 64; every other point stays.
    auto buf = in;
    reverse(buf, 4);
    for (int p = 0; p < kN; ++p) {
        const int src = p == 128 ? 1 : p == 64 ? 2 : p;
        ASSERT_EQ(buf[2 * p], in[2 * src]) << p;
        ASSERT_EQ(buf[2 * p + 1], in[2 * src + 1]) << p;
    }
    // Counts above the 256 points of the buffer act as 256.
    auto big = in;
    auto full = in;
    reverse(big, 100000);
    reverse(full, 256);
    EXPECT_EQ(big, full);
}

}  // namespace
