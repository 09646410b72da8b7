// Output gain restoration: the Q13 target from the previous frame's equaliser
// ratio, the ramp after 74 samples, the saturating Q13 scaling, and the frames
// that pass unchanged.
#include <gtest/gtest.h>

#include <vector>

#include "abf_fixture.h"
#include "dmnr/dmnr_ul_stages.h"

namespace {

using abftest::Bank;

struct Frame {
    int16_t gain;       // rg_gain on entry
    int16_t comp_prev;  // the equaliser's ratio of the previous frame
    int16_t mag_prev;
    uint16_t main;
    int16_t target;  // expected
};

// Q13 scaling as the design states it: round(2 g x / 65536), then 4 x, saturated.
int16_t q13(int16_t g, int16_t x) {
    const int32_t v = (2 * int32_t(g) * x + 32768) >> 16;
    if (v == 0) return 0;
    if (v < -8192) return -32768;
    return int16_t(std::min<int32_t>(4 * v, 32767));
}

TEST(HandsetGainRestore, TargetsAndRamp) {
    const Frame cases[] = {
        {8192, 16384, 16384, DMNR_MAIN_MIC1, 16384},   // microphone 1 was halved: x2
        {8192, -16384, 16384, DMNR_MAIN_MIC1, 8192},   // microphone 2 was scaled: unity
        {8192, -16384, 16384, DMNR_MAIN_MIC2, 16384},  // ... but it is the main one now
        {8192, 20000, 8192, DMNR_MAIN_MIC1, 32767},    // a quarter or less: the largest gain
        {8192, 0, 16384, DMNR_MAIN_MIC2, 8192},        // nothing was scaled
        {16384, 16384, 16384, DMNR_MAIN_MIC1, 16384},  // unchanged target
        {20000, 0, 0, DMNR_MAIN_MIC1, 8192},           // back to unity
    };
    for (const Frame& c : cases) {
        Bank bk;
        DMNR_agc_comp_struct& a = bk->agc_comp;
        a.rg_gain = c.gain;
        a.rg_comp_prev = c.comp_prev;
        a.rg_mag_prev = c.mag_prev;
        a.gc_ratio_prev = 1234;
        a.gc_mag = 9999;
        bk->mic_sel.frame_main_mic = c.main;
        std::vector<int16_t> x(320), y(320);
        for (int i = 0; i < 320; ++i) x[size_t(i)] = int16_t(((i * 37) % 2001) - 1000);
        y = x;
        AGC_Reverse_Gain_Compensation(y.data(), bk.get());
        SCOPED_TRACE(testing::Message() << "gain " << c.gain << " ratio " << c.comp_prev
                                        << " magnitude " << c.mag_prev << " main " << c.main);
        EXPECT_EQ(a.rg_target, c.target);
        EXPECT_EQ(a.rg_comp_prev, 1234);  // kept for the next frame
        EXPECT_EQ(a.rg_mag_prev, 9999);
        // 74 samples with the old gain, then 32 equal steps, then the gain reached.
        const int step = (int(c.target) - c.gain) >> 5;
        int16_t g = c.gain;
        for (int i = 0; i < 320; ++i) {
            if (i >= 74 && i < 106) g = int16_t(g + step);
            const int16_t want =
                (c.gain == 8192 && c.target == 8192) ? x[size_t(i)] : q13(g, x[size_t(i)]);
            ASSERT_EQ(y[size_t(i)], want) << "sample " << i;
        }
        EXPECT_EQ(a.rg_gain, g);
        EXPECT_LE(std::abs(a.rg_gain - c.target), 31);
    }
}

TEST(HandsetGainRestore, Q13ScalingSaturates) {
    Bank bk;
    DMNR_agc_comp_struct& a = bk->agc_comp;
    a.rg_gain = 16384;  // x2, held
    a.rg_comp_prev = 16384;
    a.rg_mag_prev = 16384;
    a.gc_ratio_prev = 16384;
    a.gc_mag = 16384;
    std::vector<int16_t> y(320);
    for (int i = 0; i < 320; ++i) y[size_t(i)] = int16_t(i % 2 ? 16384 : -16384);
    AGC_Reverse_Gain_Compensation(y.data(), bk.get());
    for (int i = 0; i < 320; ++i) ASSERT_EQ(y[size_t(i)], i % 2 ? 32767 : -32768) << i;
}

}  // namespace
