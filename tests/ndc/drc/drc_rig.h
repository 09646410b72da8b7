// Hosts and signals for the dynamics tests: a mode-2 call host whose frames
// reach the NR block as the host wrote them, tones, and level measures.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "api/lifecycle_fixture.h"
#include "ndc/drc/drc_stages.h"

namespace drctest {

constexpr int kN = 320;
constexpr double kPi = 3.14159265358979323846;

using Words = std::vector<std::pair<int, uint16_t>>;

// The uplink graphical-DRC curve words: the ratio settings of the five segments
// (value + 1 sixteenths of a dB per dB) and thresholds -6, -24, -40, -60 dB.
inline Words curve_words(uint16_t r0, uint16_t r1, uint16_t r2, uint16_t r3, uint16_t r4) {
    return {{38, r0}, {39, r1}, {40, r2}, {41, r3}, {42, r4},
            {44, 12}, {45, 48}, {46, 80}, {47, 120}};
}
inline Words join(Words a, const Words& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Mode 2 with the front end bypassed, the sub-band stages off (feature bit 8
// clear), no fade-in and unit FIRs: the uplink and the downlink reach the NR
// block as the host wrote them. `words` are (word, value) pairs over the rig's own.
struct CallRig : testhost::Host {
    explicit CallRig(const Words& words = {}) : Host(ENH_MODE_SPEECH_16K) {
        rec[0].feature_bits = 0x9E;
        rec[0].fir_coef[1][0][0] = 32767;
        rec[0].fir_coef[1][1][0] = 32767;
        word(3, 0x8000);
        word(10, 0x0002);
        for (const auto& w : words) word(w.first, w.second);
        start();
    }
    int16_t* ul() { return rec[0].pcm16; }
    int16_t* dl() { return rec[0].pcm16 + PCM_SLOT_DL * kN; }
    NR_struct* nr() { return ctx()->nr; }
    DRC_struct* drc() { return ctx()->drc; }
};

// A tone of `dbfs` RMS (or peak) at `hz`, continuing over frames.
struct Tone {
    double hz;
    double amp;
    long t = 0;
    static Tone rms(double hz, double dbfs) {
        return {hz, 32768.0 * std::sqrt(2.0) * std::pow(10.0, dbfs / 20)};
    }
    static Tone peak(double hz, double dbfs) { return {hz, 32767.0 * std::pow(10.0, dbfs / 20)}; }
    double next(double rate = 16000) { return amp * std::sin(2 * kPi * hz * double(t++) / rate); }
    void fill(int16_t* x, int n, double rate = 16000) {
        for (int i = 0; i < n; ++i)
            x[i] = int16_t(std::lround(std::max(-32768.0, std::min(32767.0, next(rate)))));
    }
};

// Mean power and peak of collected samples.
struct Meter {
    double energy = 0;
    double peak = 0;
    long count = 0;
    void add(const int16_t* x, int n) {
        for (int i = 0; i < n; ++i) {
            energy += double(x[i]) * x[i];
            peak = std::max(peak, std::fabs(double(x[i])));
        }
        count += n;
    }
    double rms_db() const { return 10 * std::log10(energy / double(count) / (32768.0 * 32768.0)); }
    double peak_db() const { return 20 * std::log10(peak / 32768.0); }
};

inline double db(double ratio) {
    return 20 * std::log10(ratio);
}

}  // namespace drctest
