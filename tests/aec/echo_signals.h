// Signals of the echo tests: band-limited noise as a far end, an echo path
// with a decaying random tail, speech-like bursts, and the conversions between
// full-scale doubles and 16-bit PCM. Only the standard library: the benchmarks
// use them too.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace echorig {

constexpr int kN = 320;
constexpr int kFs = 16000;
constexpr double kPi = 3.14159265358979323846;

// White noise band-limited to lo..hi Hz (windowed-sinc band-pass, 255 taps),
// scaled to the given RMS (full scale 1.0), after `delay` samples of silence.
inline std::vector<double> band_noise(size_t n, double lo, double hi, double rms, size_t delay,
                                      unsigned seed) {
    const int taps = 255, mid = taps / 2;
    std::vector<double> h(taps);
    for (int i = 0; i < taps; ++i) {
        const double t = i - mid;
        const auto sinc = [&](double f) {
            return t == 0 ? 2 * f / kFs : std::sin(2 * kPi * f * t / kFs) / (kPi * t);
        };
        const double w = 0.42 - 0.5 * std::cos(2 * kPi * i / (taps - 1)) +
                         0.08 * std::cos(4 * kPi * i / (taps - 1));
        h[size_t(i)] = (sinc(hi) - sinc(lo)) * w;
    }
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<double> w(n + taps), y(n, 0.0);
    for (double& v : w) v = g(rng);
    double e = 0;
    for (size_t i = delay; i < n; ++i) {
        double acc = 0;
        for (int k = 0; k < taps; ++k) acc += h[size_t(k)] * w[i + size_t(k)];
        y[i] = acc;
        e += acc * acc;
    }
    const double s = n > delay ? rms / std::sqrt(e / double(n - delay)) : 0;
    for (double& v : y) v *= s;
    return y;
}

// Echo path: `delay` samples, then a random tail of `tail` samples decaying as
// e^(-3 t / tail), scaled to the given energy gain in dB.
inline std::vector<double> echo_path(size_t delay, size_t tail, double gain_db, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<double> h(delay + tail, 0.0);
    double e = 0;
    for (size_t i = 0; i < tail; ++i) {
        h[delay + i] = g(rng) * std::exp(-3.0 * double(i) / double(tail));
        e += h[delay + i] * h[delay + i];
    }
    const double s = std::sqrt(std::pow(10.0, gain_db / 10) / e);
    for (double& v : h) v *= s;
    return h;
}

inline std::vector<double> convolve(const std::vector<double>& x, const std::vector<double>& h) {
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n) {
        if (x[n] == 0) continue;
        for (size_t k = 0; k < h.size() && n + k < x.size(); ++k) y[n + k] += x[n] * h[k];
    }
    return y;
}

inline std::vector<int16_t> pcm(const std::vector<double>& x) {
    std::vector<int16_t> y(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        y[i] = int16_t(std::max(-32768.0, std::min(32767.0, std::round(x[i] * 32768))));
    return y;
}

// Speech-like bursts: harmonics of a gliding pitch under a syllable-rate
// envelope (4 Hz), scaled to the RMS over the voiced parts, from sample `from` on.
inline std::vector<double> speech_bursts(size_t n, double rms, size_t from, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 2 * kPi);
    std::vector<double> y(n, 0.0);
    double phase = u(rng), e = 0;
    size_t voiced = 0;
    for (size_t i = from; i < n; ++i) {
        const double t = double(i) / kFs;
        const double f0 = 140 + 30 * std::sin(2 * kPi * 0.7 * t);
        phase += 2 * kPi * f0 / kFs;
        const double env = std::max(0.0, std::sin(2 * kPi * 4.0 * t));
        double v = 0;
        for (int k = 1; k <= 12; ++k) v += std::sin(k * phase + k) / k;
        y[i] = env * env * v;
        if (env > 0) {
            e += y[i] * y[i];
            ++voiced;
        }
    }
    const double s = voiced > 0 ? rms / std::sqrt(e / double(voiced)) : 0;
    for (double& v : y) v *= s;
    return y;
}

}  // namespace echorig
