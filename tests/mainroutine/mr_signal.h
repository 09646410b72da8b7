// Test signals and measurements for the filterbank tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace mrtest {

constexpr double kPi = 3.14159265358979323846;

inline std::vector<int16_t> tone(double freq, double fs, double amp, int n, double phase = 0.3) {
    std::vector<int16_t> x(static_cast<size_t>(n));
    for (int t = 0; t < n; ++t)
        x[size_t(t)] = int16_t(std::lround(amp * std::sin(2 * kPi * freq * t / fs + phase)));
    return x;
}

// Uniform white noise in [-amp, amp] from a fixed seed.
inline std::vector<int16_t> noise(int amp, int n, uint32_t seed = 12345) {
    std::vector<int16_t> x(static_cast<size_t>(n));
    for (auto& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = int16_t(int32_t(seed >> 16) % (2 * amp + 1) - amp);
    }
    return x;
}

// SNR in dB of got against want over [from, to).
template <typename A, typename B>
double snr_db(const A& got, const B& want, size_t from, size_t to) {
    double s = 0, e = 0;
    for (size_t t = from; t < to; ++t) {
        s += double(want[t]) * double(want[t]);
        e += (double(got[t]) - double(want[t])) * (double(got[t]) - double(want[t]));
    }
    return 10 * std::log10(s / (e > 0 ? e : 1e-30));
}

// got(t) against g * x(t - delay) with the least-squares gain g, over [from, to).
struct DelayFit {
    double gain;
    double snr;
};
inline DelayFit fit_delayed(const std::vector<int16_t>& got, const std::vector<int16_t>& x,
                            int delay, size_t from, size_t to) {
    double gx = 0, xx = 0;
    for (size_t t = from; t < to; ++t) {
        const double d = x[t - size_t(delay)];
        gx += got[t] * d;
        xx += d * d;
    }
    const double g = gx / xx;
    double s = 0, e = 0;
    for (size_t t = from; t < to; ++t) {
        const double want = g * x[t - size_t(delay)];
        s += want * want;
        e += (got[t] - want) * (got[t] - want);
    }
    return {g, 10 * std::log10(s / (e > 0 ? e : 1e-30))};
}

}  // namespace mrtest
