// Gain and delay matching of the two microphone frames before the analysis.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "dmnr/dmnr_lifecycle.h"
#include "dmnr/dmnr_test_host.h"
#include "dmnr/dmnr_ul_stages.h"

namespace {

using dmnrtest::DmnrHost;

// A carved, initialised and reset handset record (uncalibrated unless asked).
struct Matching : DmnrHost {
    // The calibration is written before start(), after which the delay is found in the bank's
    // mic_delay.
    explicit Matching(uint16_t delay = 0, uint32_t mode = ENH_MODE_SPEECH_16K, int32_t rate = 16000)
        : DmnrHost(mode, rate) {
        calibrated(delay);
        start();
    }
    // Works in place, so callers refill the frames when they need fresh input. Ratio, gains and
    // delay history stay in the bank and carry over to the next call.
    void run(std::vector<int16_t>* m1, std::vector<int16_t>* m2, int16_t g1, int16_t g2) {
        ABF_cal_process(bank(), m1->data(), m2->data(), ctx(), g1, g2);
    }
};

std::vector<int16_t> constant(int16_t v) {
    return std::vector<int16_t>(320, v);
}

// Q15 product rounded to nearest, the reference for the gain stage: a gain of 16383 on 10000 gives
// (327660000 + 32768) >> 16 = 5000.
int16_t q15(int32_t g, int32_t x) {
    int32_t v = (2 * g * x + 0x8000) >> 16;
    return int16_t(v > 32767 ? 32767 : v);
}

// The ratio is the smaller gain over the larger in Q15, and its sign selects the microphone to
// attenuate: positive for microphone 1, negative for microphone 2. Gains 20000 and 10000 give
// +16384, so target 1 is halved; 4000 and 32000 give -4096, an eighth, which the target raises to
// 8192. A gain of zero or below gives ratio 0 and leaves both targets at unity.
TEST(GainMatching, RatioOfTheSoftwareGains) {
    const struct {
        int16_t g1, g2;
        int16_t ratio;
        uint16_t target1, target2, mag;
    } cases[] = {
        {18200, 18200, -32767, 32767, 32767, 32767},
        {20000, 10000, 16384, 16384, 32767, 16384},
        {4000, 32000, -4096, 32767, 8192, 8192},  // at least a quarter
        {20000, 0, 0, 32767, 32767, 0},
        {0, 5000, 0, 32767, 32767, 0},
        {-5, 3, 0, 32767, 32767, 0},
        {30000, 29999, 32766, 32766, 32767, 32766},
    };
    for (const auto& c : cases) {
        // A new record for each case, because the targets depend on the ratio left by the previous
        // call.
        Matching h;
        auto m1 = constant(1000), m2 = constant(1000);
        h.run(&m1, &m2, c.g1, c.g2);
        const DMNR_agc_comp_struct& a = h.bank()->agc_comp;
        EXPECT_EQ(a.gc_ratio, c.ratio) << c.g1 << ", " << c.g2;
        // The targets follow one frame later.
        EXPECT_EQ(a.gc_target1, 32767);
        EXPECT_EQ(a.gc_target2, 32767);
        // The second call takes its targets from the ratio the first one stored.
        h.run(&m1, &m2, c.g1, c.g2);
        EXPECT_EQ(a.gc_ratio_prev, c.ratio);
        EXPECT_EQ(a.gc_target1, c.target1) << c.g1 << ", " << c.g2;
        EXPECT_EQ(a.gc_target2, c.target2) << c.g1 << ", " << c.g2;
        EXPECT_EQ(a.gc_mag, c.mag) << c.g1 << ", " << c.g2;
    }
}

// Unity gain (32767) is exact for -16383 <= x <= 16384 (the rounded product
// (65536 x - 2 x + 32768) >> 16) and within 1 LSB beyond.
TEST(GainMatching, UnityBeforeTheFirstRatioArrives) {
    for (int16_t x : {int16_t(16384), int16_t(-16383), int16_t(1), int16_t(-1), int16_t(0),
                      int16_t(-16384), int16_t(30000), int16_t(-32768), int16_t(32767)}) {
        // Each value needs a fresh record: on a second call the gains 20000 and 10000 would
        // already pull microphone 1 down.
        Matching h;
        auto m1 = constant(x), m2 = constant(x);
        h.run(&m1, &m2, 20000, 10000);
        for (int i = 0; i < 320; ++i) {
            // The product falls short by 2x before rounding. At 16384 that is 32768, just covered
            // by the rounding constant; at 16385 it is 32770 and the result drops to 16384.
            if (x >= -16383 && x <= 16384) {
                ASSERT_EQ(m1[i], x) << i;
                ASSERT_EQ(m2[i], x) << i;
            } else {
                ASSERT_LE(std::abs(m1[i] - x), 1) << x;
                ASSERT_LE(std::abs(m2[i] - x), 1) << x;
            }
        }
    }
}

TEST(GainMatching, GlideOverThirtyTwoSamplesThenHold) {
    // The step is the distance to the target divided by 32 and rounded down, so the glide can end
    // one below the target: (16384 - 32767) / 32 becomes -512, and 32 such steps lead to 16383.
    const struct {
        int16_t g1, g2;
        uint16_t end1, end2;  // gains after the glide
    } cases[] = {
        {20000, 10000, 16383, 32767},  // 32 x -512
        {4000, 32000, 32767, 8191},    // 32 x -768
    };
    for (const auto& c : cases) {
        Matching h;
        auto m1 = constant(10000), m2 = constant(10000);
        // This first run only registers the ratio; the glide starts in the second, on refilled
        // frames.
        h.run(&m1, &m2, c.g1, c.g2);
        m1 = constant(10000), m2 = constant(10000);
        h.run(&m1, &m2, c.g1, c.g2);
        const int32_t step1 = (int32_t(c.end1) - 32767) / 32,
                      step2 = (int32_t(c.end2) - 32767) / 32;
        for (int i = 0; i < 320; ++i) {
            // The gain moves before it is applied, so sample 0 already has one step (32767 - 512 =
            // 32255) and sample 31 has all 32.
            const int k = i < 32 ? i + 1 : 32;
            ASSERT_EQ(m1[i], q15(32767 + k * step1, 10000)) << i;
            ASSERT_EQ(m2[i], q15(32767 + k * step2, 10000)) << i;
        }
        EXPECT_EQ(h.bank()->agc_comp.gc_gain1, c.end1);
        EXPECT_EQ(h.bank()->agc_comp.gc_gain2, c.end2);
        // The next frames hold: (target - gain) / 32 rounds to the remainder's floor.
        for (int f = 0; f < 3; ++f) {
            // The remaining distance is 16384 - 16383 = 1, and 1 / 32 rounds down to 0, so the
            // gain never closes the last unit.
            m1 = constant(10000), m2 = constant(10000);
            h.run(&m1, &m2, c.g1, c.g2);
            EXPECT_EQ(h.bank()->agc_comp.gc_gain1, c.end1) << f;
            EXPECT_EQ(h.bank()->agc_comp.gc_gain2, c.end2) << f;
            EXPECT_EQ(m1[0], q15(c.end1, 10000));
            EXPECT_EQ(m2[319], q15(c.end2, 10000));
        }
    }
}

// For each delay, microphone 1 comes out as its input delayed by exactly d
// samples across frames; microphone 2 passes unchanged.
TEST(DelayMatching, MicrophoneOneDelayedAcrossFrames) {
    std::mt19937 rng(7);
    // Inputs stay in the range where unity gain is exact, so the delayed samples can be compared
    // for equality.
    std::uniform_int_distribution<int> pcm(-16383, 16384);
    for (uint16_t d = 0; d <= 16; ++d) {
        Matching h(d);
        ASSERT_EQ(h.bank()->delay.mic_delay, d);
        std::vector<int16_t> in1(3 * 320), in2(3 * 320);
        for (auto& v : in1) v = int16_t(pcm(rng));
        for (auto& v : in2) v = int16_t(pcm(rng));
        for (int f = 0; f < 3; ++f) {
            std::vector<int16_t> m1(in1.begin() + 320 * f, in1.begin() + 320 * (f + 1));
            std::vector<int16_t> m2(in2.begin() + 320 * f, in2.begin() + 320 * (f + 1));
            h.run(&m1, &m2, 18200, 18200);
            for (int i = 0; i < 320; ++i) {
                // A negative source index occurs only at the start of the first frame, where the
                // history is still zero. With d = 16, sample 0 of the second frame must be input
                // 304, which comes from the history.
                const int src = 320 * f + i - d;
                ASSERT_EQ(m1[i], src < 0 ? 0 : in1[size_t(src)]) << "d " << d << " at " << src;
                ASSERT_EQ(m2[i], in2[size_t(320 * f + i)]) << "d " << d;
            }
        }
    }
}

// The delay acts for d from 1 to 16, the size of the history, and only if the block holds at least
// d samples; otherwise the buffer stays as it was. For d = 3 and n = 10 the block becomes -1, -2,
// -3, 100 to 106, and the history keeps 107, 108, 109 for the next call.
TEST(DelayMatching, IntegerDelayActsOnlyWithinItsRange) {
    const struct {
        int16_t d, n;
        bool acts;
    } cases[] = {{3, 10, true},   {16, 16, true},  {0, 10, false},
                 {-2, 10, false}, {17, 40, false}, {5, 4, false}};
    for (const auto& c : cases) {
        int16_t buf[40], hist[16];
        for (int i = 0; i < 40; ++i) buf[i] = int16_t(100 + i);
        for (int i = 0; i < 16; ++i) hist[i] = int16_t(-1 - i);
        ABF_Integer_Delay(buf, c.d, c.n, hist);
        if (!c.acts) {
            for (int i = 0; i < 40; ++i) ASSERT_EQ(buf[i], 100 + i) << c.d << "/" << c.n;
            continue;
        }
        for (int i = 0; i < c.n; ++i)
            EXPECT_EQ(buf[i], i < c.d ? -1 - i : 100 + i - c.d) << c.d << "/" << c.n;
        for (int i = 0; i < c.d; ++i) EXPECT_EQ(hist[i], 100 + c.n - c.d + i);
        // The sample just past the block must keep its value; the guard avoids reading beyond the
        // 40-sample buffer.
        if (c.n < 40) {
            EXPECT_EQ(buf[c.n], 100 + c.n);
        }
    }
}

// At 8 kHz (mode 64) the matching stays inside the main routine's 160 samples.
TEST(DelayMatching, EightKilohertzFramesStopAtTheMainRoutinesFrame) {
    Matching h(4, ENH_MODE_SPEECH_2MIC, 8000);
    ASSERT_EQ(h.bank()->delay.mic_delay, 4);
    auto m1 = constant(5000), m2 = constant(5000);
    // The second half holds its own indices, so a write past sample 159 would show up.
    for (int i = 160; i < 320; ++i) m1[i] = m2[i] = int16_t(i);
    h.run(&m1, &m2, 20000, 10000);
    // The ratio takes effect only in this call, where microphone 1 glides to 16383 and 5000
    // becomes 2500. The history is expected to hold that scaled value, which means the gain is
    // applied before the delay.
    h.run(&m1, &m2, 20000, 10000);
    for (int i = 160; i < 320; ++i) {
        ASSERT_EQ(m1[i], i);
        ASSERT_EQ(m2[i], i);
    }
    // The delay's history holds samples 156..159 of the first frame's output.
    EXPECT_EQ(h.bank()->delay.dly_hist[0], q15(16383, 5000));
    EXPECT_LT(m1[159], 5000);
}

}  // namespace
