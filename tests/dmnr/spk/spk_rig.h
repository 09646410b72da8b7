// A loudspeaker call for the signal tests of the loudspeaker variant: the
// handset rig's call (mode 2 at 16 kHz, sub-band routine on and NDC off, echo
// stages off, AGC frozen with the front end bypassed, no fade-in) with the
// loudspeaker variant allowed (device flag bit 1 instead of bit 0) and selected
// (word 9 bit 1). Word 13 and the other words are the test's.
#pragma once

#include <cmath>
#include <vector>

#include "dmnr/dmnr_rig.h"
#include "dmnr/dmnr_struct.h"

namespace spkrig {

using namespace dmnrrig;

struct SpkCall : Call {
    explicit SpkCall(uint16_t word13) : Call(word13) {
        rec[0].device_flags = 2;
        word(9, 0x0002);
    }
    DMNR_spk_bankB* bank() { return ctx()->dmnr_spk; }
    PF_spk* pf() { return ctx()->dmnr_spk->pf; }
};

// A tone of the given frequency and RMS.
inline std::vector<double> tone(size_t n, double hz, double rms) {
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = rms * std::sqrt(2.0) * std::sin(2 * M_PI * hz * double(i) / kRate);
    return v;
}

inline std::vector<double> scaled(std::vector<double> x, double db) {
    const double g = std::pow(10.0, db / 20);
    for (double& v : x) v *= g;
    return x;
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

// Cross-correlation lag (0..max_lag) and the residual of y against x delayed by
// that lag after the best gain: returns the SNR in dB and the level ratio y / x.
struct Match {
    int lag = 0;
    double snr_db = 0;
    double level_db = 0;
};
// The lag is the peak of the normalised cross-correlation, so a gated tone
// gives one peak where the two onsets meet.
inline Match match(const std::vector<int16_t>& x, const std::vector<int16_t>& y, size_t from,
                   size_t len, int max_lag) {
    Match m;
    double top = -2;
    for (int l = 0; l <= max_lag; ++l) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = from; i < from + len; ++i) {
            const double a = x[i], b = y[i + size_t(l)];
            xy += a * b;
            xx += a * a;
            yy += b * b;
        }
        const double c = xy / std::sqrt(std::fmax(xx * yy, 1e-9));
        if (c > top) {
            top = c;
            m.lag = l;
        }
    }
    double xx = 0, yy = 0, xy = 0;
    for (size_t i = from; i < from + len; ++i) {
        const double a = x[i], b = y[i + size_t(m.lag)];
        xx += a * a;
        yy += b * b;
        xy += a * b;
    }
    const double g = xy / xx;
    const double err = yy - 2 * g * xy + g * g * xx;
    m.snr_db = 10 * std::log10(g * g * xx / std::fmax(err, 1e-9));
    m.level_db = 10 * std::log10(yy / xx);
    return m;
}

}  // namespace spkrig
