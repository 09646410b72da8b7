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

// y against x delayed by lag over [from, from + len): the SNR of y after the
// best gain against the residual, and the level of y over x, in dB.
struct Match {
    int lag = 0;
    double snr_db = 0;
    double level_db = 0;
};
// Sums of x^2, y^2 and x y with y delayed by lag, over [from, from + len).
struct Sums {
    double xx = 0, yy = 0, xy = 0;
};
inline Sums sums(const std::vector<int16_t>& x, const std::vector<int16_t>& y, size_t from,
                 size_t len, int lag) {
    Sums s;
    for (size_t i = from; i < from + len; ++i) {
        const double a = x[i], b = y[i + size_t(lag)];
        s.xx += a * a;
        s.yy += b * b;
        s.xy += a * b;
    }
    return s;
}

inline Match at_lag(const std::vector<int16_t>& x, const std::vector<int16_t>& y, size_t from,
                    size_t len, int lag) {
    const Sums s = sums(x, y, from, len, lag);
    const double g = s.xy / s.xx;
    const double err = s.yy - 2 * g * s.xy + g * g * s.xx;
    Match m;
    m.lag = lag;
    m.snr_db = 10 * std::log10(g * g * s.xx / std::fmax(err, 1e-9));
    m.level_db = 10 * std::log10(s.yy / s.xx);
    return m;
}

// The same at the lag (0..max_lag) of the normalised cross-correlation's peak,
// so that a gated tone gives one peak where the two onsets meet.
inline Match match(const std::vector<int16_t>& x, const std::vector<int16_t>& y, size_t from,
                   size_t len, int max_lag) {
    int best = 0;
    double top = -2;
    for (int l = 0; l <= max_lag; ++l) {
        const Sums s = sums(x, y, from, len, l);
        const double c = s.xy / std::sqrt(std::fmax(s.xx * s.yy, 1e-9));
        if (c > top) {
            top = c;
            best = l;
        }
    }
    return at_lag(x, y, from, len, best);
}

}  // namespace spkrig
