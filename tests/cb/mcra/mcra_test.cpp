#include <gtest/gtest.h>

#include <cstdint>

#include "cb/mcra/mcra.h"

namespace {

struct TestCase {
    mcra_test test;
    const char* name;
    int16_t s, s_min;
    int16_t want;
};

TEST(McraTests, DecisionTable) {
    const TestCase cases[] = {
        {LLR_test_18dB, "18dB", 9, 1, 32767},
        {LLR_test_18dB, "18dB", 8, 1, 16384},  // exactly 8 times: the comparisons are strict
        {LLR_test_18dB, "18dB", 4, 1, 0},
        {LLR_test_18dB, "18dB", 1, 0, 32767},  // no minimum: any positive value
        {LLR_test_18dB, "18dB", 0, 0, 0},
        {LLR_test_18dB, "18dB", 32767, 5000, 16384},  // 8 x 5000 saturates at 32767
        {LLR_test_12dB, "12dB", 5, 1, 32767},
        {LLR_test_12dB, "12dB", 4, 1, 16384},
        {LLR_test_12dB, "12dB", 2, 1, 0},
        {LLR_test_12dB, "12dB", 7, 0, 32767},
        {LLR_test_12dB, "12dB", 0, 0, 0},
        {LLR_test_9dB, "9dB", 284, 100, 32767},
        {LLR_test_9dB, "9dB", 283, 100, 16384},
        {LLR_test_9dB, "9dB", 200, 100, 0},
        {LLR_test_6dB_soft, "6dB", 3, 2, 21845},  // 1.5 times the minimum
        {LLR_test_6dB_soft, "6dB", 4, 2, 32767},
        {LLR_test_6dB_soft, "6dB", 2, 2, 0},
        {LLR_test_6dB_soft, "6dB", 0, 0, 32767},  // no minimum
        {LLR_test_6dB_soft, "6dB", 5, -3, 32767},
        {LLR_test_6dB_soft, "6dB", 0, 5, 0},
    };
    for (const TestCase& c : cases)
        EXPECT_EQ(c.test(c.s, c.s_min), c.want) << c.name << " (" << c.s << ", " << c.s_min << ")";
}

TEST(McraTests, SoftTestFallsLinearlyBetweenTwiceAndOnceTheMinimum) {
    const int16_t s_min = 1000;
    int16_t last = 32767;
    for (int s = 2000; s > 1000; s -= 10) {
        const int16_t v = LLR_test_6dB_soft(int16_t(s), s_min);
        const double want = 32767.0 * (2.0 - 2.0 * s_min / s);
        ASSERT_NEAR(v, want, 3.0) << s;
        ASSERT_LE(v, last) << s;
        last = v;
    }
}

TEST(McraTests, TableListsTheTestsByIndex) {
    EXPECT_EQ(mcra_test_table[0], &LLR_test_18dB);
    EXPECT_EQ(mcra_test_table[1], &LLR_test_12dB);
    EXPECT_EQ(mcra_test_table[2], &LLR_test_9dB);
    EXPECT_EQ(mcra_test_table[3], &LLR_test_6dB_soft);
}

TEST(McraBin, StartValuesSmoothingMinimumAndPresence) {
    mcra_bin_rec r{1, 2, 3, 4};
    init_MCRA(&r);
    EXPECT_EQ(r.s_tmp, 32767);
    EXPECT_EQ(r.s_min, 32767);
    EXPECT_EQ(r.s_sm, 0);
    EXPECT_EQ(r.speech_p, 32767);
    const int16_t smoothed[] = {875, 984, 998, 1000};
    for (int k = 0; k < 20; ++k) {
        const int16_t p = update_MCRA_prob(&r, 1000, int16_t(k), 0, LLR_test_18dB, 31);
        EXPECT_EQ(r.s_sm, smoothed[k < 4 ? k : 3]) << k;
        EXPECT_EQ(r.s_min, 875) << k;
        EXPECT_EQ(p, 0) << k;
        EXPECT_EQ(r.speech_p, p);
    }
    // A step to ten times the amplitude stands far above the tracked minimum.
    EXPECT_EQ(update_MCRA_prob(&r, 10000, 20, 0, LLR_test_18dB, 31), 32765);
    EXPECT_EQ(r.s_sm, 8875);
    EXPECT_EQ(r.s_min, 875);
}

TEST(McraBin, WindowBoundaryTakesTheSmallerOfTheFinishedWindowAndTheCurrentValue) {
    mcra_bin_rec r;
    init_MCRA(&r);
    for (int k = 0; k < 8; ++k) update_MCRA_prob(&r, 1000, int16_t(k), 0, LLR_test_18dB, 7);
    ASSERT_EQ(r.s_min, 875);
    // A louder window: its running minimum restarts at its first smoothed value,
    // while the test keeps the smaller minimum of the window before.
    for (int k = 8; k < 16; ++k) update_MCRA_prob(&r, 2000, int16_t(k), 0, LLR_test_18dB, 7);
    ASSERT_EQ(r.s_sm, 2000);
    EXPECT_EQ(r.s_min, 875);
    EXPECT_EQ(r.s_tmp, 1875);
    mcra_bin_rec quiet = r;
    // At the next window start the finished window's minimum takes over ...
    update_MCRA_prob(&r, 2000, 16, 0, LLR_test_18dB, 7);
    EXPECT_EQ(r.s_min, 1875);
    EXPECT_EQ(r.s_tmp, 2000);
    // ... unless the current smoothed value lies below it.
    update_MCRA_prob(&quiet, 500, 16, 0, LLR_test_18dB, 7);
    EXPECT_EQ(quiet.s_sm, 687);
    EXPECT_EQ(quiet.s_min, 687);
}

TEST(McraBin, HoldFreezesTheMinimaButNotTheSmoothingOrTheTest) {
    mcra_bin_rec r;
    init_MCRA(&r);
    update_MCRA_prob(&r, 1000, 0, 0, LLR_test_18dB, 31);
    const int16_t s_min = r.s_min, s_tmp = r.s_tmp;
    for (int k = 1; k < 6; ++k) {
        const int16_t p = update_MCRA_prob(&r, 9000, int16_t(k), 1, LLR_test_18dB, 31);
        EXPECT_EQ(r.s_min, s_min) << k;
        EXPECT_EQ(r.s_tmp, s_tmp) << k;
        EXPECT_EQ(p, 32765) << k;  // the smoothed value stands above 8 x 875
    }
    EXPECT_GT(r.s_sm, 8900);
}

}  // namespace
