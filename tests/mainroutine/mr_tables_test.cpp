/*
 * Recomputes the filterbank's fixed-point tables from floating-point cosines and sines and demands
 * exact equality, entry by entry. The prototypes have no formula here, so mirror symmetry and a
 * few spot values hold them instead. Most expected values pass through one rounding rule, which
 * settles how exact halves fall.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "mainroutine/mr_struct.h"
#include "mr_signal.h"

namespace {

// Nearest integer; an exact half (such as 32767 cos(pi/3)) away from zero.
int32_t rule(double v) {
    const double f = std::floor(v);
    // The tolerance catches halves that floating point misses by a hair. For 16383.5, f is 16383
    // and f + 1 is returned; for -16383.5, f is -16384, which already lies away from zero.
    if (std::fabs(v - f - 0.5) < 1e-6) return int32_t(v > 0 ? f + 1 : f);
    return int32_t(std::floor(v + 0.5));
}
double c32(int i) {
    // Reducing the index first keeps the angle within one turn, so a product such as 31 * 31 = 961
    // gives the same double as index 1.
    return std::cos(2 * mrtest::kPi * (i % 32) / 32);
}
double s32(int i) {
    return std::sin(2 * mrtest::kPi * (i % 32) / 32);
}

TEST(MrTables, PrototypesAreSymmetricLowPassFilters) {
    for (int i = 0; i < 112; ++i) ASSERT_EQ(pf_WB[i], pf_WB[223 - i]) << i;
    for (int i = 0; i < 64; ++i) ASSERT_EQ(pf_NB[i], pf_NB[127 - i]) << i;
    // Ends and centres as tabulated.
    EXPECT_EQ(pf_WB[0], -40);
    EXPECT_EQ(pf_WB[56], -268);
    EXPECT_EQ(pf_WB[111], 7138);
    EXPECT_EQ(pf_NB[0], 32);
    EXPECT_EQ(pf_NB[19], 0);
    EXPECT_EQ(pf_NB[63], 7051);
}

TEST(MrTables, ForwardKernelHoldsHalfScaleTwiddlesByOutputAndInputParity) {
    for (int k = 0; k < 32; ++k) {
        for (int j = 0; j < 16; ++j) {
            const int even = 2 * j * k, odd = (2 * j + 1) * k;
            // Each output k owns 16 pairs of cosine and negated sine: k = 1, j = 2 lies at 36 and
            // 37.
            const int at = (k * 16 + j) * 2;
            ASSERT_EQ(dctcos_1_WB[at], rule(16384 * c32(even))) << k << " " << j;
            ASSERT_EQ(dctcos_1_WB[at + 1], rule(-16384 * s32(even))) << k << " " << j;
            ASSERT_EQ(dctcos_2_WB[at], rule(16384 * c32(odd))) << k << " " << j;
            ASSERT_EQ(dctcos_2_WB[at + 1], rule(-16384 * s32(odd))) << k << " " << j;
        }
    }
}

TEST(MrTables, SynthesisKernelHoldsFullScaleCosinesAndSines) {
    for (int n = 0; n < 32; ++n) {
        for (int m = 0; m < 32; ++m) {
            const int at = (n * 32 + m) * 2;
            ASSERT_EQ(dctcos_3_WB[at], rule(32767 * c32(n * m))) << n << " " << m;
            ASSERT_EQ(dctcos_3_WB[at + 1], dctcos_3_WB[at]) << n << " " << m;
            ASSERT_EQ(dctcos_4_WB[at], rule(32767 * s32(n * m))) << n << " " << m;
            ASSERT_EQ(dctcos_4_WB[at + 1], rule(-32767 * s32(n * m))) << n << " " << m;
        }
    }
}

TEST(MrTables, CosineRowsRepeat32Times) {
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(dctcos2_WB[i], rule(16384 * c32(i))) << i;
        ASSERT_EQ(dctcos_WB[i], rule(32767 * c32(i))) << i;
    }
}

TEST(MrTables, SpeechBandCosineRoundsHalvesAwayFromZero) {
    for (int n = 0; n < 96; ++n)
        ASSERT_EQ(band0pb_cos_table[n], rule(32767 * std::cos(2 * mrtest::kPi * n / 96))) << n;
    EXPECT_EQ(band0pb_cos_table[0], 32767);
    EXPECT_EQ(band0pb_cos_table[16], 16384);   // 16383.5
    EXPECT_EQ(band0pb_cos_table[32], -16384);  // -16383.5
    EXPECT_EQ(band0pb_cos_table[24], 0);
    EXPECT_EQ(band0pb_cos_table[48], -32767);
}

}  // namespace
