#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cb/cb_stages.h"
#include "cb/cb_signal.h"
#include "cb/cb_test_host.h"

namespace {

using cbtest::CbHost;
const double kPi = 3.14159265358979323846;

// 440 Hz at 8000 and 3170 Hz at 6000 peak, 16 kHz.
std::vector<int16_t> two_tones(int n) {
    std::vector<int16_t> v(n);
    for (int t = 0; t < n; ++t)
        v[t] = int16_t(std::lround(8000 * std::sin(2 * kPi * 440 * t / 16000) +
                                   6000 * std::sin(2 * kPi * 3170 * t / 16000 + 1)));
    return v;
}

// A CB host after the lifecycle that runs frames of its own buffer.
struct Cb : CbHost {
    int16_t frame[320] = {};
    explicit Cb(uint16_t w79 = 0) {
        word(79, w79);
        start();
        cb()->data.cb_frame = frame;
    }
    void run(const int16_t* in, int16_t* out) {
        std::memcpy(frame, in, sizeof frame);
        ENH_API_Run_CB(cb());
        std::memcpy(out, frame, sizeof frame);
    }
    std::vector<int16_t> run_all(const std::vector<int16_t>& in) {
        std::vector<int16_t> out(in.size());
        for (size_t f = 0; f + 320 <= in.size(); f += 320) run(&in[f], &out[f]);
        return out;
    }
};

TEST(CbFrame, ZerosAfterAResetGiveZeros) {
    Cb c(0x0001);  // expander on
    const std::vector<int16_t> zeros(3 * 320, 0);
    const std::vector<int16_t> out = c.run_all(zeros);
    EXPECT_EQ(out, zeros);
}

TEST(CbFrame, WritePositionCyclesThroughTheRing) {
    Cb c;
    const int16_t want[] = {320, 128, 448, 256, 64, 384, 192, 0};
    int16_t in[320] = {}, out[320];
    EXPECT_EQ(c.cb()->in_pos, 0);
    for (int16_t p : want) {
        c.run(in, out);
        EXPECT_EQ(c.cb()->in_pos, p);
    }
    // A position outside the ring is taken modulo its length.
    c.cb()->in_pos = -192;
    c.run(in, out);
    EXPECT_EQ(c.cb()->in_pos, 128);
}

// With the floor held at unity (floor 1.0 and a 0 dB floor setting) every gain
// is unity after the protection, so the frame comes back only delayed.
TEST(CbFrame, TonesComeBackDelayedWithTheFloorAtUnityAndTheExpanderOff) {
    Cb c;
    c.pf()->lb_floor = 32767;
    const std::vector<int16_t> in = two_tones(6 * 320);
    const std::vector<int16_t> out = c.run_all(in);
    int worst = 0;
    for (size_t t = 0; t < in.size(); ++t)
        worst = std::max(worst, std::abs(out[t] - (t < 192 ? 0 : in[t - 192])));
    EXPECT_LE(worst, 16) << "largest deviation from the input 192 samples earlier: " << worst;
    // The tail of the last frame waits in the output buffer.
    EXPECT_EQ(c.cb()->data.cb_frame, c.frame);
}

TEST(CbFrame, VadOnlyLeavesTheFrameAndTheOutputStateAlone) {
    Cb c;
    c.cb()->vad_only = 1;
    c.cb()->out_buf[400] = 1234;
    const cb_expander before = c.cb()->expander;
    const std::vector<int16_t> in = two_tones(320);
    int16_t out[320];
    c.run(in.data(), out);
    EXPECT_TRUE(std::equal(in.begin(), in.end(), out));
    EXPECT_EQ(c.cb()->out_buf[400], 1234);
    EXPECT_EQ(std::memcmp(&before, &c.cb()->expander, sizeof before), 0);
    // The ring took the frame and the analysis ran on it.
    EXPECT_EQ(c.cb()->in_pos, 320);
    int32_t want[512][2];
    cb_analysis(cb_window_table, want, c.cb()->in_ring, 320);
    EXPECT_EQ(std::memcmp(want, c.fft()->work, sizeof want), 0);
}

TEST(CbFrame, HarmonicitySpeechSetsTheSpeechDecisionOutsideThePostResetPeriod) {
    for (uint16_t countdown : {uint16_t(0), uint16_t(3)}) {
        Cb c;
        c.cb()->data.hvad_speech = 32767;
        c.cb()->data.cb_speech = 0;
        c.cb()->reset_countdown = countdown;
        int16_t in[320] = {}, out[320];
        c.run(in, out);
        EXPECT_EQ(c.cb()->data.cb_speech, countdown == 0 ? 32767 : 0) << countdown;
    }
}

TEST(CbFrame, ExpanderInputsByMode) {
    struct Case {
        uint16_t mode;
        int16_t speech, speech2;
    } cases[] = {
        // The levels of a frame without speech presence fall to an eighth.
        {CB_MODE_NORMAL, 92, 16000 / 8 - 8192},
        {CB_MODE_WIDE_ANGLE, 92, 16000 / 8 - 8192},
        {CB_MODE_MIC2_MAIN, 100, 100},
        {CB_MODE_DMNR_VAD, 100, 100},
    };
    for (const Case& k : cases) {
        Cb c;
        c.cb()->data.cb_mode = k.mode;
        c.cb()->data.cb_speech = 100;
        c.cb()->data.fe_flag = 3;
        c.cb()->data.snd_flag = 1;
        c.pf()->evad1.lvl_lo = 16000;
        c.pf()->evad1.lvl_hi = 2000;
        int16_t in[320] = {}, out[320];
        c.run(in, out);
        const cb_expander& e = c.cb()->expander;
        EXPECT_EQ(e.exp_speech, k.speech) << k.mode;
        EXPECT_EQ(e.exp_speech2, k.speech2) << k.mode;
        EXPECT_EQ(e.exp_fe_flag, 3);
        EXPECT_EQ(e.exp_snd_flag, 1);
    }
}

// The expander runs in blocks of its length from sample 0; lengths that do not
// divide the frame end with a shorter block, a zero length counts as 320.
TEST(CbFrame, ExpanderBlocksCoverTheFrameOnly) {
    struct Case {
        uint16_t block;
        int blocks;
    } cases[] = {{320, 1}, {40, 8}, {0, 1}, {7, 46}, {1000, 1}};
    for (const Case& k : cases) {
        Cb c(0x0001);
        c.cb()->expander.exp_block = k.block;
        c.cb()->data.cb_speech = 32767;  // speech: the counter grows by 320 per block
        int16_t in[320] = {}, out[320];
        c.run(in, out);
        EXPECT_EQ(c.cb()->expander.exp_count, std::min(320 * k.blocks, 32000)) << k.block;
    }
}

TEST(CbFrame, PauseIsAttenuatedToTheExpanderFloor) {
    const std::vector<int16_t> in = two_tones(8 * 320);
    Cb plain, expanded(0x0001);
    const std::vector<int16_t> a = plain.run_all(in), b = expanded.run_all(in);
    // No speech indication: the gain falls to 16383, then to the floor 11627.
    double ea = 0, eb = 0;
    for (size_t t = 2 * 320; t < in.size(); ++t)
        ea += double(a[t]) * a[t], eb += double(b[t]) * b[t];
    const double ratio = std::sqrt(eb / ea);
    EXPECT_NEAR(ratio, 11627.0 / 32768, 0.002) << "level ratio " << ratio;
    EXPECT_EQ(expanded.cb()->expander.exp_gain, 11627);
}

// Through the uplink frame in single-microphone use (no dual-microphone stages
// between the two calls): the tones on microphone 1 leave 192 samples later
// than without the post-processor and, with its floor held at unity and a 0 dB
// floor setting, otherwise unchanged.
TEST(CbFrame, UplinkCallIsDelayedBy192Samples) {
    auto run = [](bool cb_on, const std::vector<int16_t>& in) {
        cbtest::SingleMicCall h(cb_on, 0);
        EXPECT_EQ(h.ctx()->dmnr_on, cb_on ? 1 : 0);
        if (cb_on) h.pf()->lb_floor = 32767;
        return h.run(in);
    };
    const std::vector<int16_t> in = two_tones(12 * 320);
    const std::vector<int16_t> ref = run(false, in), cb = run(true, in);
    // Cross-correlation over one fixed stretch of the output for every lag.
    int best_lag = -1;
    double best = 0;
    for (int lag = 0; lag <= 400; ++lag) {
        double s = 0;
        for (size_t t = 720; t < in.size(); ++t) s += double(cb[t]) * ref[t - lag];
        if (s > best) best = s, best_lag = lag;
    }
    EXPECT_EQ(best_lag, 192);
    int worst = 0;
    for (size_t t = 320; t < in.size(); ++t)
        worst = std::max(worst, std::abs(cb[t] - ref[t - 192]));
    EXPECT_LE(worst, 16) << "largest deviation from the call without the CB: " << worst;
}

}  // namespace
