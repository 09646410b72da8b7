// Signals for the CB tests (levels in dB relative to a full-scale RMS of 32768)
// and the single-microphone call rig that runs them through the uplink.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "ZorSpeechEnh.h"
#include "cb/cb_test_host.h"

namespace cbtest {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 16000;
constexpr int kFrame = 320;

inline double rms_of_dbfs(double db) {
    return 32768.0 * std::pow(10.0, db / 20.0);
}

inline int16_t to_pcm(double v) {
    return int16_t(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v))));
}

// Gaussian white noise (Box-Muller on a fixed generator) of the given RMS level.
inline std::vector<double> white(double dbfs, int n, uint32_t seed) {
    std::mt19937 g(seed);
    auto uni = [&g] { return (double(g()) + 0.5) / 4294967296.0; };
    const double rms = rms_of_dbfs(dbfs);
    std::vector<double> x(size_t(n), 0.0);
    for (int t = 0; t < n; t += 2) {
        const double r = std::sqrt(-2 * std::log(uni())), a = 2 * kPi * uni();
        x[size_t(t)] = rms * r * std::cos(a);
        if (t + 1 < n) x[size_t(t) + 1] = rms * r * std::sin(a);
    }
    return x;
}

// A sine of the given RMS level.
inline std::vector<double> sine(double freq, double dbfs, int n, double phase = 0.0) {
    const double amp = std::sqrt(2.0) * rms_of_dbfs(dbfs);
    std::vector<double> x(static_cast<size_t>(n));
    for (int t = 0; t < n; ++t) x[size_t(t)] = amp * std::sin(2 * kPi * freq * t / kRate + phase);
    return x;
}

// Equal-level harmonics of f0 up to fmax with random phases, total RMS level dbfs.
inline std::vector<double> harmonic_complex(double f0, double fmax, double dbfs, int n,
                                            uint32_t seed) {
    std::mt19937 g(seed);
    const int count = int(fmax / f0);
    const double amp = std::sqrt(2.0 / count) * rms_of_dbfs(dbfs);
    std::vector<double> x(size_t(n), 0.0);
    for (int h = 1; h <= count; ++h) {
        const double ph = 2 * kPi * (double(g()) / 4294967296.0);
        for (int t = 0; t < n; ++t)
            x[size_t(t)] += amp * std::sin(2 * kPi * f0 * h * t / kRate + ph);
    }
    return x;
}

inline std::vector<int16_t> pcm(const std::vector<double>& x) {
    std::vector<int16_t> y(x.size());
    for (size_t t = 0; t < x.size(); ++t) y[t] = to_pcm(x[t]);
    return y;
}

// Mean power of x over samples [from, to).
template <typename T>
double power(const std::vector<T>& x, size_t from, size_t to) {
    double s = 0;
    for (size_t t = from; t < to; ++t) s += double(x[t]) * double(x[t]);
    return s / double(to - from);
}

inline double db(double ratio) {
    return 10 * std::log10(ratio);
}

// A handset call at 16 kHz with the uplink reduced to the CB's path: echo
// stages off, AGC frozen, front end bypassed, no fade-in, NDC off; the device
// flag (bit 0: two microphones) and word 13 (bit 0: dual-microphone noise
// reduction, the floor index above it) as given, word 73 the normal
// harmonic-reconstruction set.
inline void quiet_call(CbHost& h, uint32_t device_flags, uint16_t w13, uint16_t w73) {
    h.rec[0].device_flags = device_flags;
    h.rec[0].agc_gain = 0;
    h.rec[0].feature_bits = 0x11E;
    h.word(1, 0x0100);
    h.word(3, 0xC000);
    h.word(10, 0x0002);
    h.word(13, w13);
    h.word(73, w73);
}

// The uplink of a handset call at 16 kHz with the CB in single-microphone use
// (no dual-microphone stages or feature path; the harmonic reconstruction runs
// when word 73 gives the normal parameter set a strength): echo stages off, AGC
// frozen, front end bypassed, no fade-in, NDC off. With `cb_on` false the same
// call runs without the dual-microphone noise reduction and so without the CB:
// the reference.
struct SingleMicCall : CbHost {
    SingleMicCall(bool cb_on, int hmin_idx, uint16_t w73 = 0) {
        quiet_call(*this, 0, uint16_t((cb_on ? 1 : 0) + (hmin_idx << 1)), w73);
        word(68, 0x0001);
        start();
    }
    // Microphone 1 in, uplink out, frame by frame.
    std::vector<int16_t> run(const std::vector<int16_t>& in) {
        std::vector<int16_t> out(in.size(), 0);
        for (size_t f = 0; f + kFrame <= in.size(); f += kFrame) {
            std::memset(rec[0].pcm16, 0, 4 * kFrame * sizeof(int16_t));
            std::memcpy(rec[0].pcm16, &in[f], kFrame * sizeof(int16_t));
            ENH_API_Process(&rec[0]);
            std::memcpy(&out[f], rec[0].pcm16, kFrame * sizeof(int16_t));
        }
        return out;
    }
};

// The uplink of a handset call at 16 kHz with handset dual-microphone noise
// reduction and the CB in dual-microphone use (feature path on), reduced as in
// quiet_call, with a calibrated microphone record with delay 0, so the
// calibration stage delays neither microphone.
struct DualMicCall : CbHost {
    explicit DualMicCall(uint16_t w73 = 0) {
        quiet_call(*this, 1, 0x0001, w73);
        rec[0].cal_data[32] = 0;
        rec[0].cal_data[71] = PARAM_VALID_TAG;
        start();
    }
    // One frame of both microphones; the CB record is read after it.
    void frame(const int16_t* mic1, const int16_t* mic2) {
        std::memset(rec[0].pcm16, 0, 4 * kFrame * sizeof(int16_t));
        std::memcpy(rec[0].pcm16, mic1, kFrame * sizeof(int16_t));
        std::memcpy(rec[0].pcm16 + kFrame, mic2, kFrame * sizeof(int16_t));
        ENH_API_Process(&rec[0]);
    }
};

}  // namespace cbtest
