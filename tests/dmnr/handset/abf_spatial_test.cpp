// The spatial filter on sub-band signals made in the test: coherent noise that
// reaches microphone 2 as a per-band phase turn (a 6-sample delay) and a near
// talker 30 dB lower on microphone 2. With a noise reference that keeps the
// noise (blocking filter B holding speech-trained taps) the filter cancels the
// noise between talker bursts and keeps the talker's level.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "abf_fixture.h"

namespace {

using abftest::Bank;
using abftest::im;
using abftest::pack;
using abftest::re;
using cd = std::complex<double>;

constexpr int kBlocksPerSecond = 667;  // 16 kHz / 24
constexpr int kBurst = 267;            // 400 ms
constexpr double kNoiseSd = 330;       // per part
constexpr int kSeconds = 14;

uint32_t q(cd v) {
    auto part = [](double x) {
        return int16_t(std::lround(std::fmax(-32768.0, std::fmin(32767.0, x))));
    };
    return pack(part(v.real()), part(v.imag()));
}

double pw(uint32_t w) {
    return double(re(w)) * re(w) + double(im(w)) * im(w);
}

struct Signals {
    std::vector<std::vector<uint32_t>> mic1, mic2;  // [block][band]
};

// Noise in every band; a talker 15 dB above it in bands 1..7 during the first
// 400 ms of every second.
Signals make() {
    std::mt19937 rng(21);
    std::normal_distribution<double> g(0.0, kNoiseSd);
    const int n = kSeconds * kBlocksPerSecond;
    const double a = kNoiseSd * std::sqrt(2.0) * std::pow(10.0, 15.0 / 20);
    Signals s;
    for (int k = 0; k < n; ++k) {
        const bool burst = k % kBlocksPerSecond < kBurst;
        std::vector<uint32_t> m1(DMNR_BLK_WORDS, 0u), m2(DMNR_BLK_WORDS, 0u);
        for (int b = 0; b < DMNR_BANDS; ++b) {
            const cd noise(g(rng), g(rng));
            const cd turn = std::polar(1.0, -2 * M_PI * b * 6 / 32.0);
            cd talk = 0;
            if (burst && b >= 1 && b <= 7) talk = std::polar(a, 0.9 * k * (b + 1) + b);
            m1[size_t(b)] = q(noise + talk);
            m2[size_t(b)] =
                q(noise * turn + 0.0316 * talk * std::polar(1.0, -2 * M_PI * b * 2 / 32.0));
        }
        s.mic1.push_back(m1);
        s.mic2.push_back(m2);
    }
    return s;
}

TEST(HandsetSpatialFilter, CancelsCoherentNoiseBetweenBurstsAndKeepsTheTalker) {
    const Signals s = make();
    Bank bk;
    bk->sf.sf_on = 1;
    bk->sf.SF_max_band = 15;
    // The speech values hold (as the chain's do through such gaps): the main
    // filter adapts at its base step and the magnitudes stay.
    bk->sf.sf_speech = 32767;
    bk->dmnr_vad_cand = 32767;
    const int n = int(s.mic1.size());
    std::vector<double> out(size_t(n), 0), dry(size_t(n), 0);
    for (int k = 0; k < n; ++k) {
        std::copy(bk->mic1_cur, bk->mic1_cur + DMNR_BLK_WORDS, bk->mic1_prev);
        std::copy(s.mic1[size_t(k)].begin(), s.mic1[size_t(k)].end(), bk->mic1_cur);
        std::copy(s.mic2[size_t(k)].begin(), s.mic2[size_t(k)].end(), bk->mic2_cur);
        std::copy(s.mic2[size_t(k)].begin(), s.mic2[size_t(k)].end(), bk->abm_out_b);
        spatial_filter(bk.get());
        for (int b = 0; b < DMNR_BANDS; ++b) {
            out[size_t(k)] += pw(bk->abf_out[b]);
            dry[size_t(k)] += pw(bk->mic1_prev[b]);
        }
    }
    auto db = [&](const std::vector<double>& x, int a, int b) {
        double e = 0;
        for (int k = a; k < b; ++k) e += x[size_t(k)];
        return 10 * std::log10(e / (b - a));
    };
    double worst_cut = 1e9, worst_level = 0;
    for (int sec = 4; sec < kSeconds; ++sec) {
        const int start = sec * kBlocksPerSecond + 1;  // the output is one block late
        const int g0 = start + kBurst + 200, g1 = start + kBlocksPerSecond;
        if (g1 > n) break;
        worst_cut = std::fmin(worst_cut, db(dry, g0, g1) - db(out, g0, g1));
        const int s0 = start + 33, s1 = start + kBurst;
        worst_level = std::fmax(worst_level, std::fabs(db(out, s0, s1) - db(dry, s0, s1)));
    }
    EXPECT_GE(worst_cut, 10.0) << "noise between bursts lowered by only " << worst_cut << " dB";
    EXPECT_LE(worst_level, 1.5) << "talker level moved by " << worst_level << " dB";
}

}  // namespace
