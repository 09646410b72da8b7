// The 48 kHz noise reducer on a stereo record: speech-like bursts in white noise,
// with the reducer on against the same chain with it off.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ndc/record_rig.h"

namespace {

using recrig::kFs;
using recrig::kPi;
using recrig::RecordHost;
using recrig::Signal;

constexpr double kPeriod = 0.8;  // 400 ms burst, 400 ms pause
constexpr double kBurst = 0.4;

// Voiced bursts: harmonics of a fundamental gliding between 150 and 250 Hz up
// to 4 kHz (falling 6 dB per octave), shaped by syllables at 5 Hz with 10 ms
// edges, at rms_dbfs over each burst.
Signal speech_bursts(double rms_dbfs, size_t n, double f0_from, double f0_to) {
    Signal x(n, 0.0);
    double phase[40] = {};
    double e = 0;
    size_t on = 0;
    for (size_t t = 0; t < n; ++t) {
        const double s = double(t) / kFs;
        const double in = std::fmod(s, kPeriod);
        if (in >= kBurst) continue;
        const double f0 = f0_from + (f0_to - f0_from) * in / kBurst;
        const double edge = std::min(1.0, std::min(in, kBurst - in) / 0.01);
        const double env = edge * (0.65 + 0.35 * std::cos(2 * kPi * 5 * in));
        double v = 0;
        for (int k = 1; k < 40 && k * f0 <= 4000; ++k) {
            phase[k] += 2 * kPi * k * f0 / kFs;
            v += std::sin(phase[k] + 0.7 * k) / k;
        }
        x[t] = env * v;
        e += x[t] * x[t];
        ++on;
    }
    const double g = recrig::amplitude(rms_dbfs) / std::sqrt(e / double(on));
    for (double& v : x) v *= g;
    return x;
}

double energy(const Signal& x, size_t from, size_t to) {
    double e = 0;
    for (size_t t = from; t < to && t < x.size(); ++t) e += x[t] * x[t];
    return e;
}

TEST(Nr48Rig, PausesLoseTheNoiseAndBurstsKeepTheirLevel) {
    const size_t n = size_t(6.4 * kFs);
    Signal a = speech_bursts(-26, n, 150, 250), b = speech_bursts(-26, n, 240, 160);
    const Signal na = recrig::white(-41, n, 11), nb = recrig::white(-41, n, 12);
    for (size_t t = 0; t < n; ++t) {
        a[t] += na[t];
        b[t] += nb[t];
    }
    auto run = [&](uint16_t w4) {
        RecordHost h(ENH_MODE_RECORD_STEREO, {{4, w4}, {8, 0}, {10, 0x000A}, {15, 0x0E00}});
        h.start();
        return h.run(a, b);
    };
    const auto on = run(0x0101);
    const auto off = run(0x0100);
    const size_t delay = 480;  // the reducer's half-frame
    for (int c = 0; c < 2; ++c) {
        const Signal& with = c == 0 ? on.first : on.second;
        const Signal& without = c == 0 ? off.first : off.second;
        for (double start = 3.2; start + kPeriod <= 6.4 + 1e-9; start += kPeriod) {
            const size_t b0 = size_t((start + 0.05) * kFs), b1 = size_t((start + kBurst) * kFs);
            const size_t p0 = size_t((start + kBurst + 0.05) * kFs), p1 = p0 + size_t(0.3 * kFs);
            const double burst =
                10 * std::log10(energy(with, b0 + delay, b1 + delay) / energy(without, b0, b1));
            const double pause =
                10 * std::log10(energy(without, p0, p1) / energy(with, p0 + delay, p1 + delay));
            EXPECT_NEAR(burst, 0.0, 2.0) << "channel " << c << ", burst at " << start << " s";
            EXPECT_GE(pause, 15.0) << "channel " << c << ", pause after " << start << " s";
        }
    }
}

}  // namespace
