/*
 * Checks the expander's gain decision and its application to 16-bit blocks, using exact sample
 * values. The fixture initialises an expander and its control record, and tests then overwrite
 * state fields to force pause, speech, far-end activity or special noise. cb_expander_update
 * analyses a block and returns the target gain; cb_expander_apply must follow it, because it ramps
 * from the stored exp_gain to that target and then stores the target for the next block.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "cb/cb_stages.h"

namespace {

// Reference for one scaled sample: a Q15 product rounded to nearest and clipped to 16 bits. For x
// = 10000 and g = 16383, (327660000 + 32768) >> 16 gives 5000. The 64-bit product keeps the
// doubling from overflowing.
int16_t scaled(int16_t x, int32_t g) {
    const int32_t v = int32_t((2 * int64_t(x) * g + 32768) >> 16);
    return int16_t(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// An expander after its initialisation and an update with word 79 bit 0 set
// (320-sample blocks, floor 11627, depth 16423, threshold -60 dB).
struct Expander {
    cb_expander e;
    explicit Expander(bool on = true) {
        // The non-zero fill keeps the tests from relying on storage that happens to be zero.
        std::memset(&e, 0x77, sizeof e);
        init_cb_expander(&e);
        cb_ctrl par;
        init_cb_ctrl(&par);
        par.exp_on_par = on ? 1 : 0;
        update_cb_expander(&e, &par);
    }
    // Call this before setting a single flag, since it clears both of them and makes both speech
    // measures negative.
    void pause() {
        e.exp_fe_flag = e.exp_snd_flag = 0;
        e.exp_speech = -8;
        e.exp_speech2 = -8192;
    }
};

// Period of four samples (a, 0, -a, 0), so the scaling is checked for both signs and for zero.
std::vector<int16_t> tone(int n, int16_t a) {
    std::vector<int16_t> v(n);
    for (int i = 0; i < n; ++i) v[i] = int16_t(i % 4 == 0 ? a : (i % 4 == 2 ? -a : 0));
    return v;
}

TEST(CbExpander, OffReturnsUnityLeavesTheBlockAndStillTracks) {
    Expander x(false);
    x.pause();
    // A gain other than unity shows that the off state neither returns nor overwrites the stored
    // value.
    x.e.exp_gain = 20000;
    std::vector<int16_t> block = tone(320, 3000);
    const std::vector<int16_t> before = block;
    const uint16_t g = cb_expander_update(&x.e, block.data(), 320);
    EXPECT_EQ(g, 32767);
    cb_expander_apply(&x.e, block.data(), 320, 1000);
    EXPECT_EQ(block, before);
    EXPECT_EQ(x.e.exp_gain, 20000);
    // The envelope and level follow the block all the same.
    EXPECT_GT(x.e.exp_env, 0);
    EXPECT_GT(x.e.exp_lvl, 0);
}

TEST(CbExpander, PauseFallsToTheFloorWithAFourStepRamp) {
    Expander x;
    x.pause();
    ASSERT_EQ(x.e.exp_gain, 32767);
    const std::vector<int16_t> in = tone(320, 10000);
    std::vector<int16_t> block = in;
    const uint16_t g = cb_expander_update(&x.e, block.data(), 320);
    EXPECT_EQ(g, 16383);
    cb_expander_apply(&x.e, block.data(), 320, g);
    // The step is (16383 - 32767) / 4 = -4096, taken before the first group, so no sample keeps
    // the old gain.
    const int32_t steps[4] = {28671, 24575, 20479, 16383};
    for (int i = 0; i < 320; ++i) ASSERT_EQ(block[i], scaled(in[i], steps[i / 80])) << i;
    EXPECT_EQ(x.e.exp_gain, 16383);
    for (int k = 0; k < 5; ++k) {
        block = in;
        const uint16_t gk = cb_expander_update(&x.e, block.data(), 320);
        EXPECT_EQ(gk, 11627) << "block " << k + 1;
        cb_expander_apply(&x.e, block.data(), 320, gk);
    }
    // Only the first of the five blocks ramps, from 16383 to 11627; in this last one both ends are
    // equal and the scale is constant.
    for (int i = 0; i < 320; ++i) ASSERT_EQ(block[i], scaled(in[i], 11627)) << i;
    EXPECT_EQ(x.e.exp_count, 0);
}

TEST(CbExpander, FarEndActivityOrSpecialNoiseReachUnityInOneBlock) {
    for (uint16_t from : {uint16_t(0), uint16_t(11627), uint16_t(20000), uint16_t(32767)}) {
        for (int which = 0; which < 2; ++which) {
            Expander x;
            x.pause();
            x.e.exp_gain = from;
            (which == 0 ? x.e.exp_fe_flag : x.e.exp_snd_flag) = 1;
            std::vector<int16_t> block = tone(320, 5000);
            EXPECT_EQ(cb_expander_update(&x.e, block.data(), 320), 32766)
                << "from " << from << (which == 0 ? " far end" : " special noise");
        }
    }
}

TEST(CbExpander, RampSteps) {
    struct Case {
        uint16_t g0, g;
        int32_t groups[4];
    } cases[] = {
        {20000, 20000, {20000, 20000, 20000, 20000}},  // equal gains: a constant scale
        {32767, 16384, {28672, 24577, 20482, 16387}},  // -16383 / 4 rounds towards zero
        {11627, 32766, {16911, 22195, 27479, 32763}},  // the last group ends below g
    };
    for (const Case& c : cases) {
        Expander x;
        x.e.exp_gain = c.g0;
        const std::vector<int16_t> in = tone(320, 20000);
        std::vector<int16_t> block = in;
        cb_expander_apply(&x.e, block.data(), 320, c.g);
        for (int i = 0; i < 320; ++i)
            ASSERT_EQ(block[i], scaled(in[i], c.groups[i / 80]))
                << c.g0 << " -> " << c.g << " at " << i;
        // The target is stored, not the last group's gain (16387 against 16384 in the second
        // case), so the truncated remainder does not carry into the next ramp.
        EXPECT_EQ(x.e.exp_gain, c.g);
    }
}

TEST(CbExpander, ApplyStaysInsideTheBlockItIsGiven) {
    Expander x;
    x.e.exp_gain = 16000;
    std::vector<int16_t> buf(320, 1000);
    // 100 samples end 20 into the second 80-sample group.
    cb_expander_apply(&x.e, buf.data(), 100, 16000);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(buf[i], scaled(1000, 16000)) << i;
    for (int i = 100; i < 320; ++i) ASSERT_EQ(buf[i], 1000) << i;
    // No ramp steps: only the gain is stored.
    x.e.exp_sub_cnt = 0;
    cb_expander_apply(&x.e, buf.data(), 100, 5);
    // The sample keeps its value from the first call, 488, as the gain of 5 never reaches it.
    EXPECT_EQ(buf[0], scaled(1000, 16000));
    EXPECT_EQ(x.e.exp_gain, 5);
}

TEST(CbExpander, SpeechAboveTheThresholdKeepsUnity) {
    Expander x;
    x.e.exp_speech = x.e.exp_speech2 = 100;
    for (int k = 0; k < 10; ++k) {
        // Each pass starts from a fresh block, so earlier scaling cannot lower the level the
        // update sees.
        std::vector<int16_t> block = tone(320, 8000);
        const uint16_t g = cb_expander_update(&x.e, block.data(), 320);
        cb_expander_apply(&x.e, block.data(), 320, g);
        EXPECT_GE(g, 32766) << k;
    }
    EXPECT_EQ(x.e.exp_count, 3200);  // the block length per speech block
}

}  // namespace
