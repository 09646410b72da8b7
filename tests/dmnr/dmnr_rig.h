// A two-microphone handset call for the signal tests of the handset chain:
// application mode 2 (unless the test names another call mode) at 16 kHz with handset
// dual-microphone processing (device flag bit 0), the sub-band routine on and the NDC off (feature
// bits 0x11E), the echo stages off (word 1 = 0x0100), AGC frozen with the front end bypassed (word
// 3 = 0xC000), no fade-in (word 10 = 0x0002) and the default calibration (microphone 1 delayed one
// sample). Word 13 and the extra words are the test's.
#pragma once

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "aec/echo_rig.h"
#include "api/lifecycle_fixture.h"
#include "core/sch_ctx.h"
#include "dmnr/dmnr_struct.h"

namespace dmnrrig {

constexpr int kFrame = 320;
constexpr int kRate = 16000;

struct Call : testhost::Host {
    explicit Call(uint16_t word13, uint32_t mode = ENH_MODE_SPEECH_16K) : Host(mode, kRate) {
        rec[0].device_flags = 1;
        rec[0].feature_bits = 0x11E;
        word(1, 0x0100);
        word(3, 0xC000);
        word(10, 0x0002);
        word(13, word13);
    }
    DMNR_bankB* bank() { return ctx()->dmnr; }
    // One frame: mic1 and mic2 in, the uplink output back in out.
    void frame(const int16_t* mic1, const int16_t* mic2, int16_t* out) {
        std::memcpy(rec[0].pcm16, mic1, sizeof(int16_t) * kFrame);
        std::memcpy(rec[0].pcm16 + kFrame, mic2, sizeof(int16_t) * kFrame);
        std::memset(rec[0].pcm16 + 3 * kFrame, 0, sizeof(int16_t) * kFrame);  // no echo reference
        ENH_API_Process(&rec[0]);
        std::memcpy(out, rec[0].pcm16, sizeof(int16_t) * kFrame);
    }
    // Runs the whole signal pair through, frame by frame; `after` sees each frame.
    std::vector<int16_t> run(const std::vector<int16_t>& mic1, const std::vector<int16_t>& mic2,
                             const std::function<void(int)>& after = nullptr) {
        std::vector<int16_t> out(mic1.size());
        for (size_t f = 0; f + kFrame <= mic1.size(); f += kFrame) {
            frame(&mic1[f], &mic2[f], &out[f]);
            if (after) after(int(f / kFrame));
        }
        return out;
    }
};

// White Gaussian noise of the given RMS.
inline std::vector<double> white(size_t n, double rms, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, rms);
    std::vector<double> v(n);
    for (double& x : v) x = g(rng);
    return v;
}

// A harmonic talker: f0 200 Hz, harmonics 2..18 of equal amplitude (RMS rms
// while on), in 400 ms bursts that start each second at `onset`.
inline std::vector<double> talker(size_t n, double rms, double onset) {
    const double a = rms / std::sqrt(17.0 / 2.0);
    std::vector<double> v(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        const double phase = std::fmod(t, 1.0);
        if (phase < onset || phase >= onset + 0.4) continue;
        double s = 0;
        for (int h = 2; h <= 18; ++h) s += std::sin(2 * M_PI * 200.0 * h * t + 0.7 * h * h);
        v[i] = a * s;
    }
    return v;
}

// x delayed by d samples (zeros first).
inline std::vector<double> delayed(const std::vector<double>& x, int d) {
    std::vector<double> y(x.size(), 0.0);
    for (size_t i = size_t(d); i < x.size(); ++i) y[i] = x[i - size_t(d)];
    return y;
}

inline std::vector<int16_t> pcm(const std::vector<double>& a, const std::vector<double>& b = {}) {
    std::vector<int16_t> v(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        const double s = a[i] + (b.empty() ? 0.0 : b[i]);
        v[i] = int16_t(std::lround(std::fmax(-32768.0, std::fmin(32767.0, s))));
    }
    return v;
}

// Mean power of x over [t0, t1) seconds (16 kHz).
using echorig::power;

inline double db(double p) {
    return 10 * std::log10(std::fmax(p, 1e-12));
}

// dBFS of a mean power (full scale: a 32768 amplitude).
inline double dbfs(double p) {
    return db(p) - db(32768.0 * 32768.0);
}

// The lag (0..max_lag samples) at which y best matches x.
inline int best_lag(const std::vector<int16_t>& x, const std::vector<int16_t>& y, size_t from,
                    size_t len, int max_lag) {
    int best = 0;
    double top = -1;
    for (int l = 0; l <= max_lag; ++l) {
        double c = 0;
        for (size_t i = from; i < from + len && i + size_t(l) < y.size(); ++i)
            c += double(x[i]) * y[i + size_t(l)];
        if (c > top) {
            top = c;
            best = l;
        }
    }
    return best;
}

}  // namespace dmnrrig
