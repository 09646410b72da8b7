// The 16 kHz noise reducer on streams the test makes, through the uplink and
// downlink entries of a mode-2 call: pass-through at level 7, noise removed
// between speech-like bursts while the bursts keep their level, and a steady
// tone that is not taken for noise.
#include <gtest/gtest.h>

#include <cstdio>

#include "ndc/nr16/nr16_rig.h"

namespace {

using namespace nr16test;

// Difference of y against x delayed by the reducer, in dB below x.
double delayed_error_db(const std::vector<int16_t>& x, const std::vector<int16_t>& y, size_t from) {
    // Both sums run over the same samples, so the result is a signal-to-error ratio and larger
    // means closer. The caller must pass a from of at least kDelay, since i - kDelay would
    // otherwise index before the start of x. The 1e-9 keeps the quotient finite when the streams
    // match exactly.
    double ex = 0, ed = 0;
    for (size_t i = from; i < y.size(); ++i) {
        const double d = double(y[i]) - double(x[i - kDelay]);
        ex += double(x[i - kDelay]) * x[i - kDelay];
        ed += d * d;
    }
    return 10 * std::log10(ex / (ed + 1e-9));
}

struct PassCase {
    const char* name;
    bool uplink;
    // Only a view of the pairs: the braces in the cases array keep the backing storage alive as
    // long as that array, so a PassCase copied beyond its scope would dangle.
    std::initializer_list<std::pair<int, uint16_t>> words;
};

TEST(WbNrSignal, LevelSevenAndApplyOffPassTheDelayedInput) {
    const std::vector<int16_t> x = pcm(speech_bursts(size_t(kFs * 1.6), -20));
    const PassCase cases[] = {
        {"downlink level 7", false, {{3, 0x0400}, {4, 0x0004}, {5, 0x2000}, {8, 0x0E00}}},
        {"downlink apply off",
         false,
         {{3, 0x0400}, {4, 0x0004}, {5, 0x2000}, {8, 0x0000}, {11, 0x4000}}},
        {"uplink level 7",
         true,
         {{1, 0x0100}, {3, 0x8000}, {4, 0x1001}, {5, 0x2000}, {8, 0x01C0}, {10, 0x000A}}},
    };
    for (const PassCase& c : cases) {
        // A new rig for each case, so no reducer state carries over from one setting to the next.
        CallRig rig(c.uplink ? 0x9E : 0x18, c.words);
        const std::vector<int16_t> y = c.uplink ? rig.run_ul(x) : rig.run_dl(x);
        const double db = delayed_error_db(x, y, kFrame);
        // 50 dB allows an error power of at most 1/100000 of the input's.
        EXPECT_GE(db, 50.0) << c.name << ": difference " << db << " dB below the input";
    }
}

// The reducer-off run, lined up with the reducer's 96-sample delay.
std::vector<int16_t> delayed(const std::vector<int16_t>& y) {
    // The length stays that of y: the first kDelay samples are zeros and the last kDelay samples
    // of y drop out.
    std::vector<int16_t> d(y.size(), 0);
    for (size_t i = kDelay; i < d.size(); ++i) d[i] = y[i - kDelay];
    return d;
}

struct Figures {
    double pause_drop_min = 1e9;  // dB, the smallest over the pauses
    double burst_diff_max = 0;    // dB, the largest |difference| over the bursts
};

// Pause and burst power of the reducer-on run against the reducer-off run, from 3 s on.
Figures compare(const std::vector<int16_t>& on, const std::vector<int16_t>& off) {
    Figures f;
    const size_t n = on.size();
    for (double start = 0; start + kPeriod <= double(n) / kFs; start += kPeriod) {
        if (start < 3.0) continue;
        // Each period is read as a pause followed by a burst of kOn seconds. Both windows start
        // 0.05 s after their edge, which keeps the transitions out, and shift by kDelay because
        // both streams are late by that much.
        const size_t p0 = size_t((start + 0.05) * kFs) + kDelay;
        const size_t p1 = p0 + size_t(0.3 * kFs);
        const size_t b0 = size_t((start + kPeriod - kOn + 0.05) * kFs) + kDelay;
        const size_t b1 = size_t((start + kPeriod) * kFs) + kDelay;
        // The loop condition bounds the undelayed period only; with kDelay added, the last burst
        // window can pass the end of the streams.
        if (b1 > n) break;
        const double drop = power_db(off, p0, p1) - power_db(on, p0, p1);
        const double diff = std::fabs(power_db(off, b0, b1) - power_db(on, b0, b1));
        // Keeping the worst period stops one poor pause or burst from hiding in an average.
        f.pause_drop_min = std::min(f.pause_drop_min, drop);
        f.burst_diff_max = std::max(f.burst_diff_max, diff);
    }
    return f;
}

TEST(WbNrSignal, UplinkRemovesNoiseBetweenBursts) {
    const size_t n = size_t(kFs * 5.6);
    const std::vector<int16_t> x = pcm(sum(speech_bursts(n, -26), white_noise(n, -41, 3)));
    CallRig on(0x9E, {{1, 0x0100}, {3, 0x8000}, {4, 0x1001}, {5, 0x2000}, {10, 0x000A}});
    // Differs from the other rig only in bit 0 of word 4, so the figures show the reducer alone.
    CallRig off(0x9E, {{1, 0x0100}, {3, 0x8000}, {4, 0x1000}, {5, 0x2000}, {10, 0x000A}});
    const Figures f = compare(on.run_ul(x), delayed(off.run_ul(x)));
    std::printf("uplink: pauses %.1f dB lower at least, bursts within %.2f dB\n", f.pause_drop_min,
                f.burst_diff_max);
    // A drop of 10 dB leaves at most a tenth of the noise power.
    EXPECT_GE(f.pause_drop_min, 10.0) << "pause attenuation " << f.pause_drop_min << " dB";
    EXPECT_LE(f.burst_diff_max, 2.0) << "burst level change " << f.burst_diff_max << " dB";
}

TEST(WbNrSignal, DownlinkRemovesNoiseBetweenBursts) {
    const size_t n = size_t(kFs * 5.6);
    const std::vector<int16_t> x = pcm(sum(speech_bursts(n, -26), white_noise(n, -41, 5)));
    CallRig on(0x9E, {{3, 0x0400}, {4, 0x0004}, {5, 0x2000}});
    // For the downlink the two rigs differ in bit 2 of word 4 instead.
    CallRig off(0x9E, {{3, 0x0400}, {4, 0x0000}, {5, 0x2000}});
    const Figures f = compare(on.run_dl(x), delayed(off.run_dl(x)));
    std::printf("downlink: pauses %.1f dB lower at least, bursts within %.2f dB\n",
                f.pause_drop_min, f.burst_diff_max);
    EXPECT_GE(f.pause_drop_min, 10.0) << "pause attenuation " << f.pause_drop_min << " dB";
    EXPECT_LE(f.burst_diff_max, 2.0) << "burst level change " << f.burst_diff_max << " dB";
}

TEST(WbNrSignal, SteadyToneKeepsItsLevel) {
    const size_t n = size_t(kFs * 10);
    const std::vector<int16_t> x = pcm(tone(n, 1000, -30));
    CallRig on(0x9E, {{1, 0x0100}, {3, 0x8000}, {4, 0x1001}, {5, 0x2000}, {10, 0x000A}});
    CallRig off(0x9E, {{1, 0x0100}, {3, 0x8000}, {4, 0x1000}, {5, 0x2000}, {10, 0x000A}});
    const std::vector<int16_t> y_on = on.run_ul(x);
    const std::vector<int16_t> y_off = delayed(off.run_ul(x));
    double worst = 0;
    // The first half second is skipped, then each whole frame is measured by itself, so a brief
    // dip counts in full.
    for (size_t f = size_t(0.5 * kFs); f + kFrame <= n; f += kFrame) {
        const double d = std::fabs(power_db(y_on, f, f + kFrame) - power_db(y_off, f, f + kFrame));
        worst = std::max(worst, d);
    }
    std::printf("tone: level within %.2f dB of the reducer-off run\n", worst);
    // 1 dB lets a frame's power differ by a factor of about 1.26 at most.
    EXPECT_LE(worst, 1.0) << "tone level change " << worst << " dB";
}

}  // namespace
