// Ambient-noise estimator on frames the test makes: envelope scale, the
// minimum's start-up, the floor's approach, activity and the non-stationary
// estimate.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ndc/ndc_stages.h"

namespace {

constexpr int kN = 320;

ANE_struct unit_estimator(uint16_t cal_gain) {
    ANE_struct a;
    std::memset(&a, 0, sizeof a);
    a.ane_fir[0] = 32767;  // y = x * 32767 / 32768, rounded
    a.ane_fir_len = 90;
    a.ane_cal_gain = cal_gain;
    return a;
}

std::vector<int16_t> square(int16_t amp) {
    std::vector<int16_t> x(kN);
    for (int i = 0; i < kN; ++i) x[i] = (i / 8) % 2 ? amp : int16_t(-amp);
    return x;
}

TEST(AmbientNoise, SilenceGivesTheGainFloorAndNoNoiseFloor) {
    ANE_struct a = unit_estimator(8192);
    const std::vector<int16_t> zero(kN, 0);
    EXPECT_EQ(SearchEnvelope_frontend(zero.data(), &a, kN), 2) << "p = 1 times 8192 / 4096";
    ANE_struct b = unit_estimator(3000);
    EXPECT_EQ(SearchEnvelope_frontend(zero.data(), &b, kN), 0) << "gains below 4096 give 0";
    for (int f = 0; f < 400; ++f) {
        ANENoiseEst(&a, zero.data(), 0, kN);
        ANENoiseEst(&b, zero.data(), 0, kN);
    }
    EXPECT_EQ(b.floor_level, 0) << "an envelope of 0 leaves the floor at 0";
    EXPECT_EQ(a.floor_level, 2) << "the floor settles on the silent envelope";
}

TEST(AmbientNoise, EnvelopeIsThePeakTimesTheGain) {
    ANE_struct a = unit_estimator(4096 * 2);
    const auto x = square(1000);
    // The unit tap rounds 1000 * 32767 / 32768 back to 1000; the gain doubles it.
    EXPECT_EQ(SearchEnvelope_frontend(x.data(), &a, kN), 2000);
    // The FIR input history keeps the last L - 1 samples of the frame.
    EXPECT_EQ(a.ane_hist[88], x[kN - 1]);
    EXPECT_EQ(a.ane_hist[0], x[kN - 89]);
}

TEST(AmbientNoise, MinimumStartsAtTheTwentyFirstSubWindow) {
    ANE_struct a = unit_estimator(4096);
    const auto x = square(1000);
    for (int f = 1; f <= 188; ++f) {
        ANENoiseEst(&a, x.data(), 0, kN);
        ASSERT_EQ(a.min_level, 0) << "frame " << f;
    }
    ANENoiseEst(&a, x.data(), 0, kN);
    EXPECT_EQ(a.min_level, 1000) << "frame 189";
    // From here the floor closes at least 1/256 of its gap (and 1) per frame.
    for (int f = 0; f < 50; ++f) {
        const int before = a.floor_level;
        const int target = a.min_level > a.nsn_level ? a.min_level : a.nsn_level;
        ANENoiseEst(&a, x.data(), 0, kN);
        const int gap = target - before;
        const int step = int(a.floor_level) - before;
        if (gap > 0) {
            EXPECT_GE(step, gap / 256 > 1 ? gap / 256 : 1) << f;
            EXPECT_LE(step, gap);
        }
    }
}

TEST(AmbientNoise, ActivityAndNonStationaryEstimate) {
    // Newest entries loud: full activity, the non-stationary estimate frozen.
    uint16_t hist[16] = {};
    for (int k = 10; k < 16; ++k) hist[k] = 9236;
    uint16_t act = 1000;
    UAD_FB(hist, &act);
    EXPECT_EQ(act, 32767);
    ANE_struct a = unit_estimator(4096 * 8);
    const auto loud = square(5000);  // envelope 32767 (saturated)
    for (int f = 0; f < 20; ++f) ANENoiseEst(&a, loud.data(), 0, kN);
    EXPECT_EQ(a.ane_activity, 32767);
    EXPECT_EQ(a.nsn_level, 0) << "frozen while active";
    // Few active entries decay the activity by 0.965.
    uint16_t quiet[16] = {};
    act = 20000;
    UAD_FB(quiet, &act);
    EXPECT_NEAR(act, 20000 * 31621.0 / 32768, 1.0);
    // An oldest entry of 6539 or more pulls the estimate toward a quarter of itself.
    uint16_t s = 4000;
    Estimate_NonStationaryNoise(6539, &s);
    EXPECT_NEAR(s, 4000 + (1000 - 4000) / 32.0, 1.0);
    s = 1000;
    Estimate_NonStationaryNoise(5000, &s);  // target min(5000, 4629): rises by 1/16
    EXPECT_NEAR(s, 1000 + (4629 - 1000) / 16.0, 1.0);
}

TEST(AmbientNoise, FloorNeverGoesBelowZeroAndFallsByAtLeastOne) {
    uint16_t floor = 0;
    Smooth_NoiseFloor(&floor, 0, 0);
    EXPECT_EQ(floor, 0);
    floor = 100;
    Smooth_NoiseFloor(&floor, 50, 0);
    EXPECT_EQ(floor, 99) << "d in -256..-1 steps by -1";
    floor = 5000;
    Smooth_NoiseFloor(&floor, 0, 0);
    EXPECT_EQ(floor, 5000 + (-5000 >> 8));
}

TEST(AmbientNoise, LongFramesAreHeldToTheHistory) {
    ANE_struct a = unit_estimator(4096);
    std::vector<int16_t> big(2000, 300);
    ANENoiseEst(&a, big.data(), 0, 2000);  // at most 410 - 89 samples are taken
    EXPECT_EQ(a.env_hist[15], 300);
}

}  // namespace
