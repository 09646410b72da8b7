// Noise reduction of the CB on the uplink of a handset call in
// single-microphone use, against the same call without the CB: the CB's
// effect is the output against the reference delayed by 192 samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cb/cb_signal.h"

namespace {

using cbtest::kRate;
using cbtest::SingleMicCall;

constexpr int kDelay = 192;

// Power of out over [from, to) against that of ref 192 samples earlier, in dB.
double effect_db(const std::vector<int16_t>& out, const std::vector<int16_t>& ref, size_t from,
                 size_t to) {
    return cbtest::db(cbtest::power(out, from, to) /
                      cbtest::power(ref, from - kDelay, to - kDelay));
}

struct Pair {
    std::vector<int16_t> out, ref;
};
Pair run_pair(const std::vector<int16_t>& in, int hmin_idx) {
    SingleMicCall cb(true, hmin_idx), plain(false, hmin_idx);
    EXPECT_EQ(cb.cb()->single_mic, 1);
    return {cb.run(in), plain.run(in)};
}

// In stationary white noise most bins are found empty and sit at the floor,
// which rises from 8192 towards the setting (-10 dB for index 5, 0 dB for 0).
TEST(CbNoiseReduction, StationaryWhiteNoiseFallsToTheFloor) {
    const std::vector<int16_t> in = cbtest::pcm(cbtest::white(-30, 6 * kRate, 7));
    struct Case {
        int hmin_idx;
        double lo, hi;
    } cases[] = {{5, -11.0, -9.0}, {0, -0.5, 0.5}};
    for (const Case& c : cases) {
        const Pair p = run_pair(in, c.hmin_idx);
        const double e = effect_db(p.out, p.ref, 2 * kRate, 6 * kRate);
        EXPECT_GE(e, c.lo) << "floor index " << c.hmin_idx << ": " << e << " dB over 2-6 s";
        EXPECT_LE(e, c.hi) << "floor index " << c.hmin_idx << ": " << e << " dB over 2-6 s";
    }
}

// A 1 kHz tone at -20 dBFS for 200 ms every 600 ms over white noise at
// -40 dBFS: the tone bins stand far above the noise, so from 100 ms after each
// onset the burst passes at its level.
TEST(CbNoiseReduction, ToneBurstsPassOverQuietNoise) {
    const int n = 5 * kRate, period = 9600, on = 3200;
    std::vector<double> x = cbtest::white(-40, n, 11);
    const std::vector<double> tone = cbtest::sine(1000, -20, n);
    for (int t = 0; t < n; ++t)
        if (t % period < on) x[size_t(t)] += tone[size_t(t)];
    const Pair p = run_pair(cbtest::pcm(x), 5);
    int bursts = 0;
    for (int start = 0; start + on + kDelay <= n; start += period) {
        if (start < 2 * kRate) continue;
        const size_t from = size_t(start + on / 2 + kDelay), to = size_t(start + on + kDelay);
        const double e = effect_db(p.out, p.ref, from, to);
        EXPECT_NEAR(e, 0.0, 1.5) << "burst at " << start / double(kRate) << " s: " << e << " dB";
        ++bursts;
    }
    EXPECT_EQ(bursts, 4);
    // Between the bursts at 3.6 and 4.2 s (from 100 ms after the end of one to
    // 50 ms before the next) the noise is reduced.
    const size_t gap_from = 6 * period + on + 1600 + kDelay, gap_to = 7 * period - 800 + kDelay;
    const double gap = effect_db(p.out, p.ref, gap_from, gap_to);
    EXPECT_LT(gap, -6.0) << "between bursts: " << gap << " dB";
}

}  // namespace
