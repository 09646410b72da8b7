// Signals and a mode-2 call rig for the 16 kHz noise reducer's tests: speech-like
// bursts, white noise and tones at stated levels, and runs of whole streams
// through the uplink or downlink entry.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

#include "api/lifecycle_fixture.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "ndc/nr16/nr16_stages.h"

namespace nr16test {

constexpr double kFs = 16000.0;
constexpr double kPi = 3.14159265358979323846;
constexpr int kFrame = 320;
constexpr int kDelay = 96;  // samples the reducer's output lags its input

inline double amp_of_dbfs(double dbfs) {
    return 32768.0 * std::pow(10.0, dbfs / 20.0);
}

// Burst timing: 400 ms pause, then 400 ms of speech, repeated.
constexpr double kPeriod = 0.8;
constexpr double kOn = 0.4;
inline bool in_burst(double t) {
    return std::fmod(t, kPeriod) >= kPeriod - kOn;
}

// Speech-like bursts: harmonics of a pitch gliding between 150 and 250 Hz, up
// to 4 kHz, falling 6 dB per octave, under a syllable envelope; `dbfs` is the
// RMS level inside the bursts.
inline std::vector<double> speech_bursts(size_t n, double dbfs) {
    std::vector<double> x(n, 0.0);
    std::vector<double> phase(40, 0.0);
    double e = 0;
    size_t on = 0;
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / kFs;
        const double f0 = 200.0 + 50.0 * std::sin(2 * kPi * 1.3 * t);
        double v = 0;
        for (int h = 1; h < 40; ++h) {
            phase[h] += 2 * kPi * h * f0 / kFs;
            if (h * f0 <= 4000.0) v += std::sin(phase[h]) / h;
        }
        if (!in_burst(t)) continue;
        const double tau = std::fmod(t, kPeriod) - (kPeriod - kOn);
        const double env = std::sin(kPi * tau / kOn) * (0.75 + 0.25 * std::cos(2 * kPi * 5 * tau));
        x[i] = v * env;
        e += x[i] * x[i];
        ++on;
    }
    const double g = amp_of_dbfs(dbfs) / std::sqrt(e / double(on ? on : 1));
    for (double& v : x) v *= g;
    return x;
}

inline std::vector<double> white_noise(size_t n, double dbfs, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> d(0.0, amp_of_dbfs(dbfs));
    std::vector<double> x(n);
    for (double& v : x) v = d(gen);
    return x;
}

inline std::vector<double> tone(size_t n, double hz, double dbfs) {
    std::vector<double> x(n);
    const double a = amp_of_dbfs(dbfs) * std::sqrt(2.0);
    for (size_t i = 0; i < n; ++i) x[i] = a * std::sin(2 * kPi * hz * double(i) / kFs);
    return x;
}

inline std::vector<int16_t> pcm(const std::vector<double>& x) {
    std::vector<int16_t> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const double v = std::round(x[i]);
        y[i] = int16_t(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
    }
    return y;
}

inline std::vector<double> sum(std::vector<double> a, const std::vector<double>& b) {
    for (size_t i = 0; i < a.size(); ++i) a[i] += b[i];
    return a;
}

// Mean power in dB (re 1 LSB^2) of x[from, to).
template <typename T>
double power_db(const std::vector<T>& x, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < to; ++i) e += double(x[i]) * double(x[i]);
    return 10 * std::log10(e / double(to - from) + 1e-12);
}

// A mode-2 call at 16 kHz with the parameter words given (all others 0).
struct CallRig : testhost::Host {
    CallRig(uint32_t feature_bits, std::initializer_list<std::pair<int, uint16_t>> words)
        : Host(ENH_MODE_SPEECH_16K) {
        rec[0].feature_bits = feature_bits;
        rec[0].fir_coef[1][0][0] = rec[0].fir_coef[1][1][0] = 32767;  // unit FIRs
        for (const auto& w : words) word(w.first, w.second);
        start();
    }
    std::vector<int16_t> run_ul(const std::vector<int16_t>& in) { return run(in, 0); }
    std::vector<int16_t> run_dl(const std::vector<int16_t>& in) { return run(in, PCM_SLOT_DL); }

  private:
    std::vector<int16_t> run(const std::vector<int16_t>& in, int slot) {
        std::vector<int16_t> out(in.size(), 0);
        int16_t* io = rec[0].pcm16 + slot * kFrame;
        for (size_t f = 0; f + kFrame <= in.size(); f += kFrame) {
            for (int i = 0; i < kFrame; ++i) io[i] = in[f + i];
            if (slot == 0)
                ENH_API_Process(&rec[0]);
            else
                ENH_API_DL_Process(&rec[0]);
            for (int i = 0; i < kFrame; ++i) out[f + i] = io[i];
        }
        return out;
    }
};

// The reducer's records after a mode-2 set-up, for driving its stages directly.
struct Reducer {
    CallRig rig;
    NR_struct* nr;
    DRC_struct* drc;
    explicit Reducer(std::initializer_list<std::pair<int, uint16_t>> words = {})
        : rig(0x9E, words), nr(rig.ctx()->nr), drc(rig.ctx()->drc) {}
    nr_chan* chan(bool ul) { return ul ? &nr->ul_chan : &nr->dl_chan; }
    int32_t* spec() { return nr->nr_work.area2; }
    // Points the record at the hop and the spectrum storage, as the frames do.
    nr_chan* prepare(bool ul, int16_t* pcm) {
        nr->nr_dir = ul ? NR_DIR_UL : NR_DIR_DL;
        nr_chan* ch = chan(ul);
        ch->fft_buf = spec();
        ch->pcm = pcm;
        return ch;
    }
    // One hop of 160 samples in place.
    void hop(bool ul, int16_t* pcm) {
        nr_chan* ch = prepare(ul, pcm);
        WB_NR_Schedule(nr, drc, ch, ch);
    }
    // Whole stream in hops; returns the output.
    std::vector<int16_t> run(bool ul, const std::vector<int16_t>& x) {
        std::vector<int16_t> y(x);
        for (size_t at = 0; at + 160 <= y.size(); at += 160) hop(ul, y.data() + at);
        return y;
    }
};

// Bin k of the 32-bit spectrum view with the given 16-bit mantissas.
inline void set_bin(int32_t* spec, int k, int16_t re, int16_t im = 0) {
    spec[2 * k] = int32_t(re) * 65536;
    spec[2 * k + 1] = int32_t(im) * 65536;
}

}  // namespace nr16test
