// Fixed-point routines of the noise-reduction block: stated edge cases and
// interior values from the formulas, evaluated here in floating point.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ndc/ndc_stages.h"

namespace {

// Checks the fixed-point helpers one at a time, holding each result either to an exact integer or
// to the same formula worked in floating point with a tolerance for truncation. Several tests run
// a table of cases through one routine and then pin its edge cases by hand. Block exponents travel
// as uint16_t, so a negative one wraps and is compared either wrapped or after a cast to int16_t.
// The tests share no state apart from this read-only coefficient table, which the square-root test
// passes in.
const int16_t kSqrtCoef[7] = {3401, 23837, -22035, 18134, -8790, 1837, 23171};

TEST(NdcRoutines, ShiftToMaxNormalisesTheBlock) {
    struct Case {
        std::vector<int32_t> in;
        uint16_t e;
        std::vector<int32_t> out;
        uint16_t e_out;
    } cases[] = {
        {{0, 0, 0}, 7, {0, 0, 0}, 7},                            // all zero: unchanged
        {{1}, 0, {1 << 30}, uint16_t(-30)},                      // shifted by 30
        {{-1, 0}, 5, {-1, 0}, 5},                                // all -1 / 0: unchanged
        {{3, -4}, 10, {3 << 29, INT32_MIN}, uint16_t(10 - 29)},  // both have 29 spare bits
        {{0x40000000, 1}, 3, {0x40000000, 1}, 3},                // no spare bit: unchanged
    };
    for (const Case& c : cases) {
        std::vector<int32_t> m = c.in;
        uint16_t e = c.e;
        // The shift is the smallest headroom found in the block and the exponent drops by the same
        // amount, so m * 2^e keeps its value. {3, -4} at exponent 10 becomes {3 << 29, INT32_MIN}
        // at -19, which is held as 65517.
        Shift_to_Max_Q_32(m.data(), &e, int32_t(m.size()));
        EXPECT_EQ(m, c.out);
        EXPECT_EQ(e, c.e_out);
    }
    // With a count of 0 neither the value nor the exponent may move, although a block holding just
    // 1 would be shifted by 30.
    int32_t one = 1;
    uint16_t e = 9;
    Shift_to_Max_Q_32(&one, &e, 0);
    EXPECT_EQ(one, 1);
    EXPECT_EQ(e, 9);
}

TEST(NdcRoutines, MinimumStatisticsAlignsToTheSmallerExponent) {
    // a at exponent 4, b at exponent 2: a counts 4 times as much per unit.
    const int32_t a[3] = {10, 0x30000000, -5};
    const int32_t b[3] = {50, 7, -30};
    int32_t out[3];
    uint16_t e = 99;
    Minimum_Statistics(out, &e, a, 4, b, 2, 3);
    // min(40, 50) = 40, min(saturated, 7) = 7, min(-20, -30) = -30; then normalised.
    int32_t expect[3] = {40, 7, -30};
    // Works out the headroom independently of the routine. Negative values are inverted first so
    // that -30 is measured as 29, and the limit of 31 ends the loop for a mantissa of 0. Here 40
    // leaves 25 bits, 7 leaves 28 and -30 leaves 26, so s = 25 and the exponent becomes 2 - 25 =
    // -23.
    int s = 31;
    for (int32_t v : expect) {
        int n = 0;
        uint32_t m = uint32_t(v < 0 ? ~v : v);
        while (n < 31 && m < 0x40000000u) m <<= 1, ++n;
        s = n < s ? n : s;
    }
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out[k], expect[k] * (1 << s)) << k;
    EXPECT_EQ(int16_t(e), 2 - s);
    // Shorter count: the exponent is set, nothing else.
    Minimum_Statistics(out, &e, a, 1, b, 6, 0);
    EXPECT_EQ(e, 1);
}

TEST(NdcRoutines, FixedDivideQuotientAndExponent) {
    struct Case {
        int32_t num;
        int16_t den;
        int16_t num_e, den_e;
    } cases[] = {{1 << 20, 3000, 0, 0}, {123456789, 12345, 3, 5}, {5000000, 20000, 2, 1},
                 {70000, 30000, 0, 9},  {1 << 28, 100, 0, 30},    {99999, 7, 1, 1}};
    for (const Case& c : cases) {
        // The exponent difference scales the ratio: 123456789 / 12345 is about 10000.5, and 3 - 5
        // divides that by 4, so about 2500 is expected.
        const double q = double(c.num) / c.den * std::pow(2.0, c.num_e - c.den_e);
        const uint16_t r = Fixed_Divide(c.num, c.den, uint16_t(c.num_e), uint16_t(c.den_e));
        const double want = q >= 32767 ? 32767 : q;
        // Truncating normalised quotient: within a part in 2^14 of the true ratio.
        EXPECT_NEAR(double(r), want, std::max(1.0, want / 16384.0) + 1e-9) << c.num << "/" << c.den;
    }
    // A zero denominator gives the largest result even when the numerator is zero too, so it takes
    // precedence over the zero-numerator rule.
    EXPECT_EQ(Fixed_Divide(1000, 0, 0, 0), 32767);
    EXPECT_EQ(Fixed_Divide(0, 0, 0, 0), 32767);
    EXPECT_EQ(Fixed_Divide(0, 5, 0, 0), 0);
    // A negative numerator is 32767 shifted by the exponent rule: s = 3 - 0 - 1 - (q - p).
    const int p = 0, q = 2;  // norm32(-(1 << 30)) = 1 -> p = 0; norm16(5000) = 2
    // With these values the shift is 3 - 0 - 1 - 2 = 0, so the full 32767 comes back.
    EXPECT_EQ(Fixed_Divide(-(1 << 30), 5000, 0, 3), 32767 >> (3 - 0 - 1 - (q - p)));
}

TEST(NdcRoutines, SquareRootsFollowTheirRoots) {
    EXPECT_EQ(NR_Fixed_sqrt(0, kSqrtCoef), 0);
    EXPECT_EQ(NR_Fixed_sqrt(0x80000000u, kSqrtCoef), 0) << "negative as i32";
    for (uint32_t x : {2u, 100u, 12345u, 1u << 20, 987654321u, 0x40000000u, 0x7FFFFFFFu}) {
        const double r = std::sqrt(x / 2.0);  // 2 r^2 = x
        // The permitted error is one unit plus 0.02 % of the root. For 0x40000000 the root is
        // about 23170.5 and the margin about 5.6.
        EXPECT_NEAR(NR_Fixed_sqrt(x, kSqrtCoef), r, 1.0 + r * 2e-4) << x;
    }
    EXPECT_EQ(NDC_app_sqrt(0), 64);
    EXPECT_EQ(NDC_app_sqrt(16384), 24576);
    // Interior: h = floor((norm16 - 1) / 2), (8192 >> h) + (x << h).
    EXPECT_EQ(NDC_app_sqrt(4096), (8192 >> 0) + (4096 << 0));  // norm16 = 2 -> h = 0
    // Before truncation the two terms multiply to 8192 * x whatever h is, so their sum is never
    // below sqrt(32768 * x). For 1000 it is 2048 + 4000 = 6048, against a root of about 5724.
    EXPECT_EQ(NDC_app_sqrt(1000), (8192 >> 2) + (1000 << 2));  // norm16 = 5 -> h = 2
}

TEST(NdcRoutines, SmoothWeighsTheOldValue) {
    struct Case {
        int16_t s, target, up, down;
    } cases[] = {{100, 1000, 0, 0},     {1000, 100, 0, 0},     {100, 1000, 32767, 32767},
                 {100, 1000, 16384, 0}, {1000, 100, 0, 29491}, {-500, 700, 6554, 32022}};
    for (const Case& c : cases) {
        int16_t s = c.s;
        EXPECT_EQ(NDC_Smooth(&s, c.target, c.up, c.down), 1);
        // The direction of the move picks the weight. From -500 to 700 the up weight 6554 applies,
        // about 0.2, so the result is near 0.2 * -500 + 0.8 * 700 = 460. The two weights add up to
        // 32767, not 32768, which is why a tolerance of 1 is needed.
        const double a = (c.s < c.target ? c.up : c.down) / 32768.0;
        const double want = a * c.s + (32767 / 32768.0 - a) * c.target;
        EXPECT_NEAR(s, want, 1.0) << c.s << "->" << c.target;
    }
    int16_t s = 1234;
    NDC_Smooth(&s, 20000, 0, 0);
    EXPECT_NEAR(s, 20000, 1) << "weight 0 jumps to the target";
    s = 1234;
    NDC_Smooth(&s, 20000, 32767, 0);
    // 1234 * 32767 / 32768 is 1233.96, so an exact 1234 rules out plain truncation.
    EXPECT_EQ(s, 1234);
}

TEST(NdcRoutines, LevelCalibrationScalesByTheInterpolatedGains) {
    EXPECT_EQ(NDC_Signal_Level_Calibration(1234, 0, 0, 1), 1234) << "unity gains";
    EXPECT_EQ(NDC_Signal_Level_Calibration(-777, 0, 0, 2), -777);
    struct Case {
        int16_t x, qdb, db, mode;
    } cases[] = {
        {1000, 40, 0, 1}, {1000, 13, 3, 1}, {500, 22, 6, 2}, {-2000, 7, 1, 1}, {30000, 40, 15, 1}};
    // Quarter steps interpolate the whole-dB gains linearly.
    auto whole = [](int k) { return std::pow(10.0, k / 20.0); };
    for (const Case& c : cases) {
        const int i = c.qdb / 4;
        const double frac = (c.qdb % 4) / 4.0;
        // For qdb = 13 and db = 3 the index is 3 and the fraction 0.25: 1.4125 + 0.25 * (1.5849 -
        // 1.4125) is about 1.456, times 1.4125 gives 2.056, so 1000 becomes about 2056. Mode 2
        // applies the gain squared.
        const double g = (whole(i) + (whole(i + 1) - whole(i)) * frac) * whole(c.db);
        double want = c.x * (c.mode == 2 ? g * g : g);
        want = std::max(-32768.0, std::min(32767.0, want));
        EXPECT_NEAR(NDC_Signal_Level_Calibration(c.x, c.qdb, c.db, c.mode), want,
                    1.5 + std::fabs(want) * 2e-3)
            << c.x << " " << c.qdb << " " << c.db;
    }
    // Indexes past the table take its ends: no out-of-range read.
    EXPECT_EQ(NDC_Signal_Level_Calibration(100, 200, 40, 1),
              NDC_Signal_Level_Calibration(100, 59, 15, 1));
}

TEST(NdcRoutines, NormalizeGainAndNoiseCalibration) {
    int16_t db = 8;
    uint16_t steps = 0;
    // Each counted step takes 6 dB off: 8 - 2 * 6 = -4.
    EXPECT_EQ(NDC_Normalize_Gain_dB(&db, &steps), 20626);
    EXPECT_EQ(db, -4);
    EXPECT_EQ(steps, 2);
    // The count starts at 5 so that a routine which cleared it, rather than leaving it alone,
    // would fail here.
    db = -3, steps = 5;
    EXPECT_EQ(NDC_Normalize_Gain_dB(&db, &steps), 23143) << "-3 dB left as it is";
    EXPECT_EQ(steps, 5);
    db = 100, steps = 0;
    EXPECT_EQ(NDC_Normalize_Gain_dB(&db, &steps), 29135) << "clamped to the table's end";
    EXPECT_EQ(steps, 6);
    // (2ab * c) >> 15 on the low 32 bits.
    EXPECT_EQ(Noise_Level_Calibration(1000, 2000, 300), uint32_t(2 * 1000 * 2000 * 300LL) >> 15);
    // -32768 * -32768 * 2 is 2^31, one more than an int32_t holds, so the product is limited to
    // 0x7FFFFFFF before c multiplies it. Doubled, that is 0xFFFFFFFE, and the shift leaves 131071.
    EXPECT_EQ(Noise_Level_Calibration(-32768, -32768, 2),
              uint32_t(uint64_t(int64_t(0x7FFFFFFF) * 2)) >> 15);
}

TEST(NdcRoutines, SpectralSmoothingStaysInsideTheSpectrum) {
    // The output is longer than the 128 bins and pre-filled with a marker, so a start of -5 or a
    // count of 140 that leaked past the spectrum would show.
    std::vector<uint16_t> in(128), out(140, 0xBEEF);
    for (int k = 0; k < 128; ++k) in[k] = uint16_t(100 * k);
    const int16_t kernel[3] = {8191, 16383, 8191};
    int16_t count = 140;
    Fixed_Spectral_Smoothing(-5, kernel, 1, in.data(), out.data(), &count);
    // The kernel sums to 32765 / 32768.
    for (int k = 1; k < 127; ++k) EXPECT_NEAR(out[k], 100.0 * k * 32765 / 32768, 1.0) << k;
    // in[0] is 0, so only the right-hand neighbour contributes: 8191 * 100 / 32768 is about 25.
    EXPECT_NEAR(out[0], (8191.0 * 0 + 16383.0 * 0 + 8191.0 * 100) / 32768, 1.0);
    for (int k = 128; k < 140; ++k) EXPECT_EQ(out[k], 0xBEEF) << "only bins 0..127 are written";
    count = 0;
    out.assign(140, 7);
    Fixed_Spectral_Smoothing(0, kernel, 1, in.data(), out.data(), &count);
    EXPECT_EQ(out[0], 7);
}

}  // namespace
