// The built-in call scenario: determinism, echo path, talkers, pauses and the
// second microphone, measured on the synthesised signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "scenario.h"

namespace zhost {
namespace {

// Measures the scenario generator's output with energies in decibels and correlation peaks instead
// of comparing it with stored samples. The signals are doubles with full scale at 1.0, and a frame
// of 320 samples is 20 ms at 16 kHz. Most measurements share one six-second call built by
// scenario(), while the seed and window tests build calls of their own. The last two tests check
// the window arithmetic and the step to integer samples.
constexpr int32_t kFs = 16000;
constexpr size_t kFrame = 320;

// Built on the first call and then reused, so the tests share one synthesis. It is const, which
// keeps the result of a test independent of the order they run in.
const Scenario& scenario() {
    static const Scenario s = make_call_scenario(kFs, 6.0, 1);
    return s;
}

// Returns a sum, not a mean, so divide by the count to get a power. Testing i - from against n,
// instead of i against from + n, keeps the default n from overflowing.
double energy(const std::vector<double>& x, size_t from = 0, size_t n = ~size_t(0)) {
    double e = 0;
    for (size_t i = from; i < x.size() && i - from < n; ++i) e += x[i] * x[i];
    return e;
}

// For ratios of energy or power; an amplitude gain needs 20 * log10 instead. A silent frame gives
// minus infinity, which still compares correctly as below a threshold.
double db(double ratio) {
    return 10 * std::log10(ratio);
}

// Pitch of the loudest frame of x, from the autocorrelation peak between 70 and 400 Hz.
double loudest_pitch(const std::vector<double>& x) {
    size_t best = 0;
    double best_e = -1;
    // The bound f + 2 leaves room for the two frames the correlation reads from the chosen start.
    for (size_t f = 0; (f + 2) * kFrame <= x.size(); ++f) {
        const double e = energy(x, f * kFrame, kFrame);
        if (e > best_e) best_e = e, best = f;
    }
    const size_t at = best * kFrame, n = 2 * kFrame;
    double best_r = -1e300;
    size_t lag = 0;
    // The lags run from 16000 / 400 = 40 to 16000 / 70 = 228 samples. Even the longest leaves 640
    // - 228 = 412 products to sum.
    for (size_t l = kFs / 400; l <= kFs / 70; ++l) {
        double r = 0;
        for (size_t i = 0; i + l < n; ++i) r += x[at + i] * x[at + i + l];
        if (r > best_r) best_r = r, lag = l;
    }
    return double(kFs) / double(lag);
}

TEST(Scenario, SameSeedSameSignalsOtherSeedOtherSignals) {
    const Scenario a = make_call_scenario(kFs, 1.0, 5);
    const Scenario b = make_call_scenario(kFs, 1.0, 5);
    const Scenario c = make_call_scenario(kFs, 1.0, 6);
    EXPECT_EQ(a.mic1, b.mic1);
    EXPECT_EQ(a.mic2, b.mic2);
    EXPECT_EQ(a.dl, b.dl);
    EXPECT_NE(a.mic1, c.mic1);
    EXPECT_EQ(a.mic1.size(), size_t(kFs));
    EXPECT_EQ(a.ref, a.dl);  // the far end is both the downlink and the echo reference
}

TEST(Scenario, EchoPathIsADelayedDecayingTailAtMinusTenDecibels) {
    const std::vector<double>& h = scenario().echo_path;
    ASSERT_EQ(h.size(), size_t(0.02 * kFs));
    // The sum of the squared taps is the power gain for white input. Speech is coloured, so the
    // measured echo below gets a margin of 3 dB.
    EXPECT_NEAR(db(energy(h)), -10.0, 1e-9);
    for (size_t i = 0; i < size_t(0.001 * kFs); ++i) EXPECT_EQ(h[i], 0.0);
    const size_t half = h.size() / 2;
    EXPECT_GT(db(energy(h, 0, half) / energy(h, half)), 10.0);
    // Over the call the echo in microphone 1 stays near the path's gain.
    EXPECT_NEAR(db(energy(scenario().echo) / energy(scenario().far)), -10.0, 3.0);
}

TEST(Scenario, TalkersAreSpeechLikeWithPausesAndDoubleTalk) {
    const Scenario& s = scenario();
    EXPECT_NEAR(loudest_pitch(s.far), 118.0, 30.0);
    EXPECT_NEAR(loudest_pitch(s.near), 210.0, 45.0);
    size_t far_on = 0, near_on = 0, both = 0, onsets = 0, frames = s.far.size() / kFrame;
    bool was_on = false;
    for (size_t f = 0; f < frames; ++f) {
        // Mean power per sample against -60 dB of full scale decides whether a talker is active in
        // this frame.
        const bool fo = db(energy(s.far, f * kFrame, kFrame) / kFrame) > -60;
        const bool no = db(energy(s.near, f * kFrame, kFrame) / kFrame) > -60;
        far_on += fo;
        near_on += no;
        both += fo && no;
        // Counts only the change from off to on, so a phrase without a gap adds one however long
        // it lasts.
        onsets += fo && !was_on;
        was_on = fo;
    }
    EXPECT_GT(far_on, frames / 5);
    EXPECT_LT(far_on, frames * 4 / 5);
    EXPECT_GT(near_on, frames / 5);
    EXPECT_GT(both, 0u);
    EXPECT_GE(onsets, 5u);  // syllables and phrases, not one long tone
    // The far end's voiced level is the stated -24 dBFS.
    double e = 0;
    size_t n = 0;
    // Zero samples are left out, so the pauses do not pull the measured level down.
    for (double v : s.far)
        if (v != 0) e += v * v, ++n;
    EXPECT_NEAR(db(e / double(n)), -24.0, 0.01);
}

TEST(Scenario, SecondMicrophoneIsADelayedAttenuatedCopy) {
    const Scenario& s = scenario();
    ASSERT_GE(s.mic2_delay, 1u);
    size_t best = 0;
    double best_r = -1e300;
    // Shifts microphone 1 until it matches microphone 2 best. The true delay has to stay below 40
    // samples for this search to find it.
    for (size_t lag = 0; lag < 40; ++lag) {
        double r = 0;
        for (size_t i = lag; i < s.mic1.size(); ++i) r += s.mic2[i] * s.mic1[i - lag];
        if (r > best_r) best_r = r, best = lag;
    }
    EXPECT_EQ(best, s.mic2_delay);
    EXPECT_NEAR(db(energy(s.mic2) / energy(s.mic1)), 20 * std::log10(s.mic2_gain), 0.5);
}

TEST(Scenario, FarEndOnlyWindowsLeaveOutTheNearEnd) {
    EXPECT_EQ(subtract_windows({{1, 5}}, {{2, 3}}), (Windows{{1, 2}, {3, 5}}));
    // The first window loses 1..2 and 4..5 and keeps 2..4; the second loses 6..7 and keeps 7..8.
    // One removed window can thus cut two others.
    EXPECT_EQ(subtract_windows({{1, 5}, {6, 8}}, {{0, 2}, {4, 7}}), (Windows{{2, 4}, {7, 8}}));
    EXPECT_EQ(subtract_windows({{1, 2}}, {{1, 2}}), Windows{});
    EXPECT_EQ(subtract_windows({{1, 2}}, {{3, 4}}), (Windows{{1, 2}}));
    const Scenario s = make_call_scenario(16000, 10.0, 1);
    const Windows want = {{0.3, 3.6}, {7.5, 8.3}, {9.6, 9.8}};
    ASSERT_EQ(s.far_only.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(s.far_only[i].first, want[i].first, 1e-9);
        EXPECT_NEAR(s.far_only[i].second, want[i].second, 1e-9);
    }
}

TEST(Scenario, QuantizeRoundsAndSaturates) {
    const std::vector<double> x = {0.0,         1.0,          -1.0, 2.0,
                                   0.5 / 32768, -0.5 / 32768, 0.25, 1.4 / 32768};
    // Full scale 1.0 would be 32768 and is held at 32767, while -1.0 fits exactly. Halves round
    // away from zero, so 0.5 and -0.5 of a step become 1 and -1, and 1.4 steps become 1.
    EXPECT_EQ(quantize(x, 16), (std::vector<int32_t>{0, 32767, -32768, 32767, 1, -1, 8192, 1}));
    EXPECT_EQ(quantize({1.0, -1.0, 0.25}, 24), (std::vector<int32_t>{8388607, -8388608, 2097152}));
}

}  // namespace
}  // namespace zhost
