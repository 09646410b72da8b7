// A 48 kHz record host for the record chain's tests: modes 4 and 8 with
// feature bits 0..4 set (no rate-word overrides, the 48 kHz high-pass
// available), the parameter words a test names, 16-bit I/O, and signal makers
// and level measurements for whole runs.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

#include "api/lifecycle_fixture.h"

namespace recrig {

constexpr int kN = 960;  // samples per channel of a frame
constexpr double kFs = 48000.0;
constexpr double kPi = 3.14159265358979323846;

using Signal = std::vector<double>;  // 16-bit sample units

struct RecordHost : testhost::Host {
    // Words not named are 0.
    RecordHost(uint32_t mode, std::initializer_list<std::pair<int, uint16_t>> words,
               int32_t agc_gain = 0)
        : Host(mode, 48000) {
        rec[0].feature_bits = 0x1F;
        rec[0].agc_gain = agc_gain;
        for (const auto& w : words) word(w.first, w.second);
    }
    int channels() const { return rec[0].app_mode == ENH_MODE_RECORD_STEREO ? 2 : 1; }

    // Runs the frames of both inputs (channel 1 may be empty) and returns the
    // two output channels.
    std::pair<Signal, Signal> run(const Signal& a, const Signal& b) {
        const size_t frames = a.size() / kN;
        Signal out0(frames * kN), out1(frames * kN);
        for (size_t f = 0; f < frames; ++f) {
            for (int i = 0; i < kN; ++i) {
                rec[0].pcm16[i] = to16(a[f * kN + size_t(i)]);
                rec[0].pcm16[kN + i] = b.empty() ? 0 : to16(b[f * kN + size_t(i)]);
            }
            ENH_API_Process(&rec[0]);
            for (int i = 0; i < kN; ++i) {
                out0[f * kN + size_t(i)] = rec[0].pcm16[i];
                out1[f * kN + size_t(i)] = rec[0].pcm16[kN + i];
            }
        }
        return {out0, out1};
    }
    static int16_t to16(double v) {
        return int16_t(std::lround(std::max(-32768.0, std::min(32767.0, v))));
    }
};

inline double amplitude(double dbfs) {
    return 32768.0 * std::pow(10.0, dbfs / 20);
}

inline Signal tone(double freq, double peak_dbfs, size_t n, double phase = 0.2) {
    Signal x(n);
    const double a = amplitude(peak_dbfs);
    for (size_t t = 0; t < n; ++t) x[t] = a * std::sin(2 * kPi * freq * double(t) / kFs + phase);
    return x;
}

inline Signal white(double rms_dbfs, size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> d(0.0, amplitude(rms_dbfs));
    Signal x(n);
    for (double& v : x) v = d(gen);
    return x;
}

inline double rms_db(const Signal& x, size_t from, size_t to) {
    double e = 0;
    for (size_t t = from; t < to; ++t) e += x[t] * x[t];
    return 10 * std::log10(e / double(to - from) / (32768.0 * 32768.0));
}

inline double peak_db(const Signal& x, size_t from, size_t to) {
    double p = 0;
    for (size_t t = from; t < to; ++t) p = std::max(p, std::fabs(x[t]));
    return 20 * std::log10(p / 32768.0);
}

}  // namespace recrig
