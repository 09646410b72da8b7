/*
 * Checks the fixed-point helpers in two ways: exact results for chosen inputs, which pin rounding,
 * saturation and zero divisors, and sweeps that compare the integer result with the same formula
 * in double precision. The tolerances follow the bits each helper keeps, so a sweep accepts
 * truncation but not a wrong scale. Random sweeps use constant seeds, which makes a failure
 * repeatable. The tests share only the two limits and the case record, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "cb/cb_fixed.h"

namespace {

constexpr int32_t kMax32 = 0x7FFFFFFF;
// Written as a subtraction because 2147483648 does not fit a 32-bit int and so cannot be negated
// as one.
constexpr int32_t kMin32 = -kMax32 - 1;

struct Ratio {
    int32_t a, b;
    int32_t want;
};

TEST(CbFixed, Q15RatioStatedCases) {
    // One half is 16384 in Q15, and 10/10 would be 32768, so it saturates at 32767. 1/3 is
    // 10922.67 and truncates. A zero divisor gives the maximum, except that 0/0 gives 0.
    const Ratio cases[] = {{5, 10, 16384}, {10, 10, 32767}, {0, 10, 0},     {7, 0, 32767},
                           {0, 0, 0},      {1, 3, 10922},   {30, 10, 32767}};
    for (const Ratio& c : cases) EXPECT_EQ(q15_ratio(c.a, c.b), c.want) << c.a << "/" << c.b;
}

TEST(CbFixed, Q15RatioFollowsTheQuotientWithinTheNormalisedPrecision) {
    std::mt19937 rng(7);
    // Starting at 65536 gives both operands at least 17 bits, so the shift has to drop some.
    std::uniform_int_distribution<int32_t> big(65536, kMax32);
    for (int i = 0; i < 20000; ++i) {
        int32_t a = big(rng), b = big(rng);
        // Keeps the quotient at or below 1; larger ones would only test saturation.
        if (a > b) std::swap(a, b);
        const double exact = 32768.0 * a / b;
        const int r = q15_ratio(a, b);
        // The larger value keeps 15 significant bits after the common shift; the
        // truncation of the smaller one costs up to 2 units.
        ASSERT_NEAR(r, std::min(exact, 32767.0), 3.0 + exact / 16384) << a << "/" << b;
    }
}

TEST(CbFixed, SignedDivisionStatedCases) {
    // The negative limit is -32767, not -32768, so the range is symmetric even for kMin32.
    const Ratio cases[] = {{5, 10, 16384}, {-5, 10, -16384},  {kMin32, 1, -32767},
                           {0, 10, 0},     {-10, 10, -32767}, {10, 10, 32767}};
    for (const Ratio& c : cases) EXPECT_EQ(div_s_32_vot(c.a, c.b), c.want) << c.a << "/" << c.b;
}

TEST(CbFixed, PackDivPrecStatedCasesAndScale) {
    // p lowers the scale from 2^15 to 2^(15 - p): a ratio of 1 saturates with p = 0 and gives 2^9
    // = 512 with p = 6. A negative numerator gives 0.
    EXPECT_EQ(pack_div_prec(16384, 16384, 0), 32767);
    EXPECT_EQ(pack_div_prec(16384, 16384, 6), 512);
    EXPECT_EQ(pack_div_prec(0, 100, 0), 0);
    EXPECT_EQ(pack_div_prec(100, 0, 6), 32767);
    EXPECT_EQ(pack_div_prec(-5, 100, 0), 0);
    // (a / b) 2^(15 - p) for positive operands, within the 14-bit precision.
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> v(1, 32767);
    for (int p : {0, 6}) {
        for (int i = 0; i < 20000; ++i) {
            const int a = v(rng), b = v(rng);
            const double exact = std::ldexp(double(a) / b, 15 - p);
            ASSERT_NEAR(pack_div_prec(int16_t(a), int16_t(b), uint16_t(p)),
                        std::min(exact, 32767.0), 1.0 + exact / 4096)
                << a << "/" << b << " p " << p;
        }
    }
}

TEST(CbFixed, PackDiv32StatedCasesAndScale) {
    // The result is Q15 in 32 bits, so 1.0 is exactly 32768 and 3.0 is 98304, where the 16-bit
    // ratios saturate.
    const Ratio cases[] = {{1, 1, 32768},  {1, 2, 16384}, {3, 1, 98304},
                           {5, 0, kMax32}, {0, 0, 0},     {-5, 0, 0}};
    for (const Ratio& c : cases) EXPECT_EQ(pack_div_s_32_32(c.a, c.b), c.want) << c.a << "/" << c.b;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int32_t> v(1, kMax32);
    for (int i = 0; i < 20000; ++i) {
        // The shift of 0 to 23 varies the divisor's size, so quotients run from below 1 up to
        // saturation. It can also leave 0, which the next line skips.
        const int32_t a = v(rng), b = v(rng) >> (i % 24);
        if (b == 0) continue;
        const double exact = 32768.0 * a / b;
        // The numerator enters with 14 significant bits, the quotient with 13 or more.
        ASSERT_NEAR(double(pack_div_s_32_32(a, b)), std::min(exact, double(kMax32)),
                    1.0 + exact / 3000)
            << a << "/" << b;
    }
}

TEST(CbFixed, CalcSnrStatedCases) {
    struct Case {
        uint32_t y;
        int32_t n;
        uint16_t floor;
        int32_t want;
    } cases[] = {
        {640, 10, 512, 32767},    // 64 times the noise saturates
        {320, 0, 512, 26214},     // the shift of y drops bits: 2 / 5 instead of 64
        {0, 0, 512, 512},         // the floor
        {3000, 1000, 512, 1536},  // 3.0 in Q9
        {1000, 1000, 512, 512},   // 1.0 in Q9
        {1000000, 1000, 512, 32767},
        {400, 1000, 512, 512},  // below the floor
        {400, 1000, 1, 204},    // 0.4 in Q9, truncated by the shifts
        {0x80000000u, 10, 512, 512},
    };
    for (const Case& c : cases) EXPECT_EQ(calc_SNR(c.y, c.n, c.floor), c.want) << c.y << "/" << c.n;
}

TEST(CbFixed, SquareRootStatedCases) {
    // The function computes sqrt(x / 2), and may return one above the floor: 2^29 / 2 = 2^28 has
    // the root 16384, and 16385 is expected. Inputs with the top bit set give 0.
    EXPECT_EQ(Fixed_sqrt(1u << 30), 23171);
    EXPECT_EQ(Fixed_sqrt(1u << 29), 16385);
    EXPECT_EQ(Fixed_sqrt(1), 1);
    EXPECT_EQ(Fixed_sqrt(0), 0);
    EXPECT_EQ(Fixed_sqrt(0x7FFFFFFFu), 32768);
    EXPECT_EQ(Fixed_sqrt(0x80000000u), 0);
    EXPECT_EQ(Fixed_sqrt(0xFFFFFFFFu), 0);
    // One less than Fixed_sqrt gives for the same input, which keeps the root within int16_t.
    EXPECT_EQ(zcb::sqrt_q15(0x7FFFFFFFu), 32767);
}

TEST(CbFixed, SquareRootIsTheFloorOrOneMore) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<uint32_t> v(1, 0x7FFFFFFFu);
    for (int i = 0; i < 100000; ++i) {
        // The first 1000 passes take 1 to 1000 in turn, where one unit matters most; later ones
        // shift by 0 to 30 to reach every magnitude.
        const uint32_t x = i < 1000 ? uint32_t(i + 1) : v(rng) >> (i % 31);
        if (x == 0) continue;
        const int64_t f = int64_t(std::floor(std::sqrt(x / 2.0)));
        const int32_t s = Fixed_sqrt(x);
        ASSERT_TRUE(s == f || s == f + 1) << x << " gives " << s << ", floor " << f;
    }
}

TEST(CbFixed, LogarithmStatedCasesAndAccuracy) {
    // The result is log2(x / 32768) in Q11, so halving x subtracts 2048. Zero has no logarithm and
    // returns the positive 32767.
    EXPECT_EQ(Fixed_log2(16384), -2048);
    EXPECT_EQ(Fixed_log2(8192), -4096);
    EXPECT_EQ(Fixed_log2(0), 32767);
    EXPECT_EQ(Fixed_log2(5), -25965);
    EXPECT_EQ(Fixed_log2(1), -30720);
    for (int x = 1; x <= 32767; ++x) {
        const double exact = 2048.0 * std::log2(x / 32768.0);
        ASSERT_NEAR(Fixed_log2(int16_t(x)), exact, 2.0) << x;
    }
}

TEST(CbFixed, PowerStatedCasesAndAccuracy) {
    // The argument is a signed Q11 exponent carried in a uint16_t, hence the casts: -2048 means
    // 2^-1. Results may sit just under the exact value, as 16383 for 16384.
    EXPECT_EQ(Fixed_pow2(0), 32766);
    EXPECT_EQ(Fixed_pow2(uint16_t(-2048)), 16383);
    EXPECT_EQ(Fixed_pow2(uint16_t(-4096)), 8191);
    EXPECT_EQ(Fixed_pow2(uint16_t(-32768)), 0);
    EXPECT_EQ(Fixed_pow2(uint16_t(-1024)), 23169);
    for (int x = 1; x <= 32767; x += 97) EXPECT_EQ(Fixed_pow2(uint16_t(x)), 32767) << x;
    // Steps of 97 from 1 end at 32690, so the largest argument needs its own check.
    EXPECT_EQ(Fixed_pow2(32767), 32767);
    for (int x = -32768; x <= 0; ++x) {
        const double exact = 32768.0 * std::exp2(x / 2048.0);
        // The cubic stays within 0.02 % of 2^f; the shifts truncate.
        ASSERT_NEAR(Fixed_pow2(uint16_t(x)), exact, 1.5 + exact * 2e-4) << x;
    }
}

TEST(CbFixed, ThresholdMapping) {
    // Maps the first value's position between the third argument and the second to Q15, clamped at
    // both ends: 50 between 0 and 100 gives 16384.
    EXPECT_EQ(thd_mapping(50, 100, 0), 16384);
    EXPECT_EQ(thd_mapping(101, 100, 0), 32767);
    EXPECT_EQ(thd_mapping(-1, 100, 0), 0);
    EXPECT_EQ(thd_mapping(100, 100, 0), 32767);
    EXPECT_EQ(thd_mapping(0, 100, 0), 0);
    EXPECT_EQ(thd_mapping(kMax32, kMax32, kMin32), 32767);  // differences saturate
}

// Bin b of the output takes input bin b - 4 + t with kernel tap t.
TEST(CbFixed, FrequencySmoothingKernelsEdgesAndLength) {
    // The kernels mirror each other, so using the wrong one for either half of the spectrum
    // changes the result.
    const int16_t lo[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const int16_t hi[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    const int32_t X = 1 << 20;  // 32 x tap after >> 15
    {
        std::vector<int32_t> d(256, 0);
        // One impulse in each half, too far apart for their nine-bin responses to overlap.
        d[50] = X;
        d[200] = X;
        cb_frequency_smoothing_Word32(d.data(), 256, lo, hi);
        for (int t = 0; t < 9; ++t) {
            EXPECT_EQ(d[50 + 4 - t], 32 * lo[t]) << t;
            EXPECT_EQ(d[200 + 4 - t], 32 * hi[t]) << t;
        }
        EXPECT_EQ(d[45], 0);
        EXPECT_EQ(d[55], 0);
    }
    {
        // Half-sample symmetric edges: position -1 repeats bin 0, 256 repeats bin 255.
        std::vector<int32_t> d(256, 0);
        d[0] = X;
        d[255] = X;
        cb_frequency_smoothing_Word32(d.data(), 256, lo, hi);
        // Taps 4 and 3 both read bin 0, the latter through the mirrored position -1: 32 x (5 + 4)
        // = 288.
        EXPECT_EQ(d[0], 32 * (lo[4] + lo[3]));
        EXPECT_EQ(d[3], 32 * (lo[1] + lo[0]));
        EXPECT_EQ(d[255], 32 * (hi[4] + hi[5]));
        EXPECT_EQ(d[252], 32 * (hi[7] + hi[8]));
    }
    {
        // The count is clamped to 0..256; entries from the count on stay.
        std::vector<int32_t> d(300, 7 << 15);
        const std::vector<int32_t> before = d;
        cb_frequency_smoothing_Word32(d.data(), -3, lo, hi);
        EXPECT_EQ(d, before);
        cb_frequency_smoothing_Word32(d.data(), 300, lo, hi);
        for (int b = 0; b < 256; ++b) ASSERT_EQ(d[b], 7 * 45) << b;  // both kernels sum to 45
        for (int b = 256; b < 300; ++b) ASSERT_EQ(d[b], 7 << 15) << b;
    }
    {
        // Partial sums saturate.
        std::vector<int32_t> d(256, kMax32);
        // Nine near-unity taps on full-scale input sum to about nine times the 32-bit range, so a
        // wrapping sum would miss kMax32.
        const int16_t full[9] = {32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767};
        cb_frequency_smoothing_Word32(d.data(), 256, full, full);
        EXPECT_EQ(d[100], kMax32);
    }
}

}  // namespace
