// Power-difference VAD on bands of fixed magnitude and rotating phase: the
// decision against the level difference of the two microphones, the mismatch
// compensation and the power smoothing.
#include <gtest/gtest.h>

#include <cmath>

#include "dmnr/dmnr_kernels.h"

namespace {

uint32_t band(double mag, int k, double turn) {
    const double ph = turn * k;
    return zdmnr::pack(int16_t(std::lround(mag * std::cos(ph))),
                       int16_t(std::lround(mag * std::sin(ph))));
}

// A record with the mismatch level (mantissa, shift) as the last update and
// reset leave it.
DMNR_pd_vad_struct record(uint16_t level, uint16_t shift, uint16_t freeze) {
    DMNR_pd_vad_struct r;
    init_power_difference_struct(&r);
    r.mm_level = level;
    r.mm_shift = shift;
    r.ratio_floor = uint16_t(level >> 1);
    r.freeze = freeze;
    reset_power_difference_struct(&r);
    return r;
}

// Microphone 1 `db` louder than microphone 2 (magnitude m2) for n blocks.
void feed(DMNR_pd_vad_struct* r, double db, int n, double m2 = 2000) {
    const double m1 = m2 * std::pow(10.0, db / 20);
    for (int k = 0; k < n; ++k) update_power_difference(r, band(m1, k, 0.37), band(m2, k, 0.61));
}

constexpr uint16_t kThrShift = 2;  // 12 dB
constexpr int16_t kThrMant = 32612;

// With comp = 4125 (0.126) and 12 dB of threshold gain the decision needs
// p2 / p1 < 3.98 x 0.126 = 0.50: microphone 1 at least 3 dB louder.
TEST(PowerDifferenceVad, DecisionAgainstTheLevelDifference) {
    const struct {
        uint16_t level;
        double db;
        int16_t want;
    } cases[] = {
        {4125, 5, 32767},   {4125, 6, 32767},  {4125, 12, 32767}, {4125, 20, 32767},
        {4125, 1, 0},       {4125, 0, 0},      {4125, -3, 0},     {4125, -10, 0},
        {32767, -3, 32767}, {32767, 0, 32767}, {32767, -7, 0},
    };
    for (const auto& c : cases) {
        DMNR_pd_vad_struct r = record(c.level, 0, 1);
        feed(&r, c.db, 300);
        EXPECT_EQ(r.comp, c.level) << "frozen";
        EXPECT_EQ(get_power_difference_VAD(&r, kThrShift, kThrMant), c.want)
            << "mm_level " << c.level << ", microphone 1 at " << c.db << " dB, p2/p1 "
            << double(r.p2) / r.p1;
    }
}

TEST(PowerDifferenceVad, CompensationFollowsTheSmallestRatio) {
    // +18 dB: p2/p1 = 0.016 lies below the floor 2062, where comp stays.
    DMNR_pd_vad_struct r = record(4125, 0, 0);
    feed(&r, 18, 200);
    EXPECT_EQ(r.comp, 2062);
    EXPECT_EQ(r.comp_shift, 0);
    feed(&r, 18, 200);
    EXPECT_EQ(r.comp, 2062);
    // An overshooting compensation comes down to the observed ratio, 6 dB (8230).
    r = record(32767, 0, 0);
    r.ratio_floor = 2048;
    feed(&r, 6, 300);
    EXPECT_NEAR(r.comp, 32768 / std::pow(10.0, 0.6), 40) << "comp " << r.comp;
    EXPECT_EQ(r.comp_shift, 0);
    // ... but not below the floor.
    r = record(32767, 0, 0);
    feed(&r, 6, 300);
    EXPECT_EQ(r.comp, 16383);
    // A compensation above 1 (2.51 as 20578 << 2) with microphone 2 louder (its
    // power 1.26 times microphone 1's): the ratio as p2 / 2 over p1 with shift 1,
    // for small powers and for large ones.
    for (double m : {400.0, 2000.0}) {
        r = record(20578, 2, 0);
        feed(&r, -1, 300, m);
        EXPECT_EQ(r.r21, 32767);
        EXPECT_EQ(r.comp_shift, 1) << "magnitude " << m;
        EXPECT_NEAR(2.0 * r.comp / 32768, double(r.p2) / r.p1, 0.02) << "magnitude " << m;
    }
    // Frozen: the mismatch level of the last reset stays.
    r = record(4125, 0, 1);
    feed(&r, 18, 200);
    EXPECT_EQ(r.comp, 4125);
}

TEST(PowerDifferenceVad, EqualPowersAndASilentMicrophoneTwo) {
    for (const auto& c : {std::pair<uint16_t, int16_t>{4125, 0}, {16384, 32767}}) {
        DMNR_pd_vad_struct r = record(c.first, 0, 0);
        for (int k = 0; k < 300; ++k)
            update_power_difference(&r, band(3000, k, 0.3), band(3000, k, 0.3));
        EXPECT_EQ(r.p1, r.p2);
        EXPECT_EQ(r.r21, 32767);
        EXPECT_EQ(r.r12, 32767);
        EXPECT_EQ(r.comp, c.first) << "comp below 1 is left as it is";
        EXPECT_EQ(get_power_difference_VAD(&r, kThrShift, kThrMant), c.second) << c.first;
    }
    DMNR_pd_vad_struct r = record(4125, 0, 1);
    feed(&r, 6, 100);
    for (int k = 0; k < 2000; ++k) update_power_difference(&r, band(4000, k, 0.3), 0);
    EXPECT_EQ(r.p2, 32);
    EXPECT_EQ(r.r21, r.ratio_floor);
    EXPECT_EQ(r.r12, 32767);
    EXPECT_EQ(get_power_difference_VAD(&r, kThrShift, kThrMant), 32767);
    r.on = 0;
    EXPECT_EQ(get_power_difference_VAD(&r, kThrShift, kThrMant), 0);
}

// The power follows a rise with 0.9 per block and a fall with 0.977.
TEST(PowerDifferenceVad, FastRiseSlowFall) {
    DMNR_pd_vad_struct r = record(8192, 0, 1);
    const double P = 2.0 * 4000 * 4000 / 4;  // 2 (m / 2)^2
    for (int k = 1; k <= 20; ++k) {
        update_power_difference(&r, band(4000, k, 0.0), band(10, k, 0.0));
        const double want = P * (1 - std::pow(0.9, k));
        ASSERT_NEAR(r.p1, want, 0.002 * P) << "block " << k;
    }
    for (int k = 0; k < 300; ++k) update_power_difference(&r, band(4000, k, 0.0), 0);
    const double top = r.p1;
    for (int k = 1; k <= 40; ++k) {
        update_power_difference(&r, 0, 0);
        ASSERT_NEAR(r.p1, top * std::pow(32000.0 / 32768, k), 0.002 * top) << "block " << k;
    }
}

}  // namespace
