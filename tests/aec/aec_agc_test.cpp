/*
 * Checks the gain control from its tables up to a full processing run. The first tests compare
 * settings and products with exact table values, including inputs outside the dB range. The
 * TimeAgc tests then feed tone frames straight into the time-domain gain loop, which scales the
 * samples in place and keeps its state in the fixture's record between frames. The host tests go
 * through the public calls and read the resulting gains from the context.
 */
#include "aec/aec_agc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "api/lifecycle_fixture.h"
#include "cb/cb_fixed.h"
#include "mainroutine/mr_struct.h"

namespace {

TEST(AgcSetting, FiveEighthsOfTheTableGainWithTheRangeHeld) {
    // The expected values truncate: 4086 x 5 / 8 = 2553. At 30 dB the result is 40476, which fits
    // only because the setting is unsigned.
    struct Case {
        int32_t db;
        uint16_t expect;
    } cases[] = {{0, 2048 * 5 / 8},   {6, 4086 * 5 / 8},     {30, 64763 * 5 / 8},
                 {31, 64763 * 5 / 8}, {1000, 64763 * 5 / 8}, {-3, 2048 * 5 / 8}};
    for (const Case& c : cases) {
        uint16_t s = 0;
        update_AGC_gain(&s, c.db);
        EXPECT_EQ(s, c.expect) << c.db;
    }
    // The table is 10^(dB/20) in Q11.
    for (int db = 0; db <= 30; ++db)
        EXPECT_NEAR(AGC_dB2Linear_pos[db], 2048 * std::pow(10.0, db / 20.0), 1.0) << db;
}

TEST(AgcTables, NegativeGainsAndWholeDbProducts) {
    for (int d = 0; d <= 24; ++d)
        EXPECT_EQ(AGC_dB2Linear_neg[d], uint16_t(std::floor(2048 * std::pow(10.0, -d / 20.0))))
            << d;
    // The last four cases lie outside -24 to 30 dB and must give the end entries; the integer
    // extremes catch arithmetic done on the dB value before it is limited.
    struct Case {
        int32_t db;
        int32_t factor;
    } cases[] = {{-24, 129}, {-1, 1825},  {0, 2048},        {30, 64763},
                 {-25, 129}, {31, 64763}, {INT32_MIN, 129}, {INT32_MAX, 64763}};
    for (const Case& c : cases) {
        EXPECT_EQ(dB_Mult(1000, c.db), 1000 * c.factor) << c.db;
        // The product is returned unshifted, still with the factor's 11 fraction bits. Even -32768
        // x 64763 = -2122153984 fits in 32 bits.
        EXPECT_EQ(dB_Mult(-32768, c.db), -32768 * c.factor) << c.db;
    }
    for (int i = 0; i < 7; ++i) EXPECT_EQ(AGC_sqrt_coef[i], sqrt_coef[i]) << i;
}

TEST(AgcSetting, HostUpdateReachesBothMicrophonesOfBothInstances) {
    testhost::Host h(ENH_MODE_TWO_MIC_ASR);
    h.start();
    h.rec[0].agc_gain = 12;
    h.rec[1].agc_gain = 3;
    // One call with the first handle must serve both instances, each from its own handle: 12 dB
    // gives 5095 on the first and 3 dB gives 1807 on the second.
    ENH_API_update_AGC_GAIN(h.ctx(), &h.rec[0]);
    for (int m = 0; m < 2; ++m) {
        EXPECT_EQ(h.ctx(0)->aec2->agc_rec[m].agc_setting, 8153 * 5 / 8);
        EXPECT_EQ(h.ctx(1)->aec2->agc_rec[m].agc_setting, 2892 * 5 / 8);
    }
}

struct TimeAgc : ::testing::Test {
    AGC_struct rec{};
    void SetUp() override { init_AGC_time_parms(&rec, 20); }
    std::vector<int16_t> frame(int amp) {
        std::vector<int16_t> x(320);
        // Each frame holds 8.8 periods and starts again at phase zero, so all frames of one
        // amplitude are identical.
        for (int i = 0; i < 320; ++i) x[i] = int16_t(amp * std::sin(2 * M_PI * 440 * i / 16000.0));
        return x;
    }
};

TEST_F(TimeAgc, StartValuesFromTheDbSetting) {
    // 20 dB is a factor of ten: 2048 x 10 = 20480, used for both the cap and the starting gain.
    EXPECT_EQ(rec.agc_cap, 20480);
    EXPECT_EQ(rec.agc_time_gain, 20480);
    AGC_struct hot{};
    init_AGC_time_parms(&hot, 27);
    EXPECT_EQ(hot.agc_cap, 32767) << "45849 does not fit the 16-bit gain";
    AGC_struct low{};
    init_AGC_time_parms(&low, -40);
    EXPECT_EQ(low.agc_cap, 1026) << "held at the -6 dB entry";
}

TEST_F(TimeAgc, HoldsForEightFramesThenLowersALoudInput) {
    init_AGC_time_parms(&rec, 0);  // gain 2048: samples x 4
    for (int f = 0; f < 8; ++f) {
        std::vector<int16_t> x = frame(3000);
        // The call overwrites x, so the input is kept to work out the expected output.
        const std::vector<int16_t> in = x;
        AGC_time_GainEst(x.data(), &rec.agc_vad, 320, &rec, 1);
        EXPECT_EQ(rec.agc_time_gain, 2048) << "hold, frame " << f;
        for (int i = 0; i < 320; ++i)
            ASSERT_EQ(x[i], std::max(-32768, std::min(32767, in[i] * 2048 >> 9)));
    }
    // Peak 3000 x 2048 / 1024 = 6000 is below the 14602 threshold: louder input lowers the gain.
    std::vector<int16_t> x = frame(9000);
    const std::vector<int16_t> in = x;
    AGC_time_GainEst(x.data(), &rec.agc_vad, 320, &rec, 1);
    int32_t g = 2048;
    for (int b = 0; b < 20; ++b) {
        // The gain drops once per 16 samples, before they are scaled, and truncates each time:
        // 2048 becomes 1995 in the first step. Computing the whole frame's drop at once would give
        // different samples.
        g = (31930 * g) >> 15;
        for (int i = 16 * b; i < 16 * b + 16; ++i)
            ASSERT_EQ(x[i], std::max(-32768, std::min(32767, in[i] * g >> 9))) << i;
    }
    EXPECT_EQ(rec.agc_time_gain, g);
    EXPECT_EQ(rec.agc_vad.agc_db_acc, -2);
}

TEST_F(TimeAgc, QuietSpeechRaisesTheGainUpToTheCap) {
    init_AGC_time_parms(&rec, 0);
    // Initialisation sets the cap equal to the starting gain, which would leave no room to rise;
    // 4096 allows one doubling.
    rec.agc_cap = 4096;
    int16_t prev = rec.agc_time_gain;
    for (int f = 0; f < 200; ++f) {
        std::vector<int16_t> x = frame(300);
        AGC_time_GainEst(x.data(), &rec.agc_vad, 320, &rec, 1);
        // Equality is allowed because the gain stands still during the hold and again once it
        // reaches the cap.
        ASSERT_GE(rec.agc_time_gain, prev) << f;
        ASSERT_LE(rec.agc_time_gain, 4096) << f;
        prev = rec.agc_time_gain;
    }
    EXPECT_EQ(rec.agc_time_gain, 4096);
}

TEST(Calibration, SoftwareGainsFollowTheAgcGains) {
    testhost::Host h(ENH_MODE_MIC_CAL);
    h.word(3, 0x8000);
    h.start();
    SCH_ctx* c = h.ctx();
    c->mr->cal_mode = 1;
    // Both gains start at 0 dB, which is 2048, so the final comparison proves a real drop.
    for (AGC_struct& r : c->aec2->agc_rec) init_AGC_time_parms(&r, 0);
    // Thirty frames outlast the eight-frame hold seen in the time-domain test.
    for (int f = 0; f < 30; ++f) {
        for (int i = 0; i < 640; ++i) h.rec[0].pcm16[i] = int16_t(i % 2 ? 9000 : -9000);
        ENH_API_Process(&h.rec[0]);
    }
    for (int m = 0; m < 2; ++m) {
        EXPECT_EQ(ENH_API_GetSWGain(c, uint32_t(m)), uint16_t(c->aec2->agc_rec[m].agc_time_gain));
        EXPECT_LT(c->aec2->agc_rec[m].agc_time_gain, 2048) << "a loud microphone is turned down";
    }
}

}  // namespace
