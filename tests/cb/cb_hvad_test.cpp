// The harmonicity VAD through its exports and ENH_API_Run_HVAD: peak picking,
// the input gain, the three confidence branches, the warm-up reference, the
// decisions, and voiced speech against noise on raw frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cb/cb_signal.h"
#include "cb/cb_stages.h"

namespace {

using cbtest::CbHost;
using cbtest::kFrame;
using cbtest::kRate;

// The VAD as the lifecycle leaves it (gain index agc_gain + 1 = 1, offsets
// 6500 and 1500, window 32 frames).
struct Hvad : CbHost {
    Hvad() { start(); }
    cb_hVAD* hv() { return hvad(); }
    // One update on a copy of the given powers.
    void update(const std::vector<uint32_t>& P) {
        std::vector<uint32_t> p = P;
        cb_hVAD_calc_confidence(hv(), p.data(), 256);
    }
    void run(const std::vector<int32_t>& P) { ENH_API_Run_HVAD(cb(), nullptr, P.data()); }
};

// The tracking state of two VADs is the same (the window pointer aside).
void expect_same_state(const cb_hVAD* a, const cb_hVAD* b) {
    EXPECT_EQ(std::memcmp(a->hv_ring, b->hv_ring, sizeof a->hv_ring), 0);
    EXPECT_EQ(a->hv_pos, b->hv_pos);
    EXPECT_EQ(a->hv_conf, b->hv_conf);
    EXPECT_EQ(a->hv_peak, b->hv_peak);
    EXPECT_EQ(a->hv_level, b->hv_level);
    EXPECT_EQ(a->hv_min, b->hv_min);
    EXPECT_EQ(a->hv_min_run, b->hv_min_run);
    EXPECT_EQ(a->hv_w_rise, b->hv_w_rise);
    EXPECT_EQ(a->hv_w_fall, b->hv_w_fall);
    EXPECT_EQ(a->hv_warm, b->hv_warm);
}

// Powers with peaks every five bins (a 156.25 Hz pitch) on a low floor.
std::vector<uint32_t> harmonic_powers() {
    std::vector<uint32_t> P(256, 10);
    for (int k = 5; k < 256; k += 5) P[size_t(k)] = 20000000;
    return P;
}

TEST(CbHvad, PeakPickingKeepsPeaksAndTheirNeighbours) {
    Hvad h;
    std::vector<uint32_t> flat(256, 777);
    std::vector<uint32_t> p = flat;
    cb_hVAD_calc_confidence(h.hv(), p.data(), 256);
    EXPECT_EQ(p, flat) << "equal powers: every bin is a peak";
    // One maximum at bin 100 on a slope that rises to it and falls after it.
    for (int k = 0; k < 256; ++k) p[size_t(k)] = uint32_t(1000 + 10 * (k <= 100 ? k : 200 - k));
    cb_hVAD_calc_confidence(h.hv(), p.data(), 256);
    for (int k = 0; k < 256; ++k) ASSERT_EQ(p[size_t(k)] != 0, k >= 99 && k <= 101) << k;
    // A rising spectrum peaks at its last bin (the bin past the end counts as 0).
    for (int k = 0; k < 256; ++k) p[size_t(k)] = uint32_t(k + 1);
    cb_hVAD_calc_confidence(h.hv(), p.data(), 256);
    for (int k = 0; k < 256; ++k) ASSERT_EQ(p[size_t(k)] != 0, k >= 254) << k;
}

// The input gain is about 6 + g dB for index g = 0..30; indices outside are clamped.
TEST(CbHvad, InputGainByIndex) {
    const std::vector<int16_t> x = cbtest::pcm(cbtest::sine(1000, -40, kFrame));
    auto bin32 = [&x](int16_t idx) {
        Hvad h;
        h.hv()->hv_gain_idx = idx;
        std::vector<uint32_t> p(256);
        for (int f = 0; f < 2; ++f) cb_hVAD_calc_pwr(h.hv(), x.data(), p.data(), kFrame, 256);
        return double(p[32]);
    };
    const double base = bin32(0);
    EXPECT_NEAR(cbtest::db(bin32(20) / base), 20.0, 0.1);
    EXPECT_NEAR(cbtest::db(bin32(7) / base), 7.0, 0.1);
    EXPECT_EQ(bin32(-5), base);
    EXPECT_EQ(bin32(40), bin32(30));
}

TEST(CbHvad, RingPositionAdvancesModuloItsLength) {
    Hvad h;
    std::vector<int16_t> x(kFrame, 100);
    std::vector<uint32_t> p(256);
    cb_hVAD_calc_pwr(h.hv(), x.data(), p.data(), kFrame, 256);
    EXPECT_EQ(h.hv()->hv_pos, 320);
    cb_hVAD_calc_pwr(h.hv(), x.data(), p.data(), kFrame, 256);
    EXPECT_EQ(h.hv()->hv_pos, 128);
    h.hv()->hv_pos = -5;
    cb_hVAD_calc_pwr(h.hv(), x.data(), p.data(), 10, 256);
    EXPECT_EQ(h.hv()->hv_pos, 517 % 512);
    EXPECT_EQ(h.hv()->hv_ring[507], (2 * 400 * 18383 + 32768) >> 16);  // 100 << 2, times 18383
}

// A steady harmonic spectrum becomes its own reference: after the warm-up the
// window minimum follows the level up to the peak and the confidence falls.
TEST(CbHvad, SteadyPeakBecomesItsOwnReference) {
    Hvad h;
    const std::vector<uint32_t> P = harmonic_powers();
    for (int f = 0; f < 400; ++f) h.update(P);
    const cb_hVAD* hv = h.hv();
    EXPECT_EQ(hv->hv_warm, 2 * 32 + 1);
    EXPECT_LE(hv->hv_peak - hv->hv_min, 1500) << "peak " << hv->hv_peak << " min " << hv->hv_min;
    h.hv()->hv_conf = 20000;
    std::vector<int16_t> conf;
    for (int f = 0; f < 3; ++f) {
        h.update(P);
        conf.push_back(h.hv()->hv_conf);
    }
    EXPECT_EQ(conf, (std::vector<int16_t>{2500, 312, 39}));
}

TEST(CbHvad, VoicedBranchSettlesAt32765) {
    Hvad h;
    h.hv()->hv_direct = 1;  // the peak takes the new value at once
    h.hv()->hv_conf = 32767;
    std::vector<int16_t> conf;
    for (int f = 0; f < 4; ++f) {
        h.update(harmonic_powers());
        conf.push_back(h.hv()->hv_conf);
    }
    EXPECT_EQ(conf, (std::vector<int16_t>{32766, 32765, 32765, 32765}));
    // The weights stay while the peak is taken directly.
    EXPECT_EQ(h.hv()->hv_w_rise, 16384);
    EXPECT_EQ(h.hv()->hv_w_fall, 16384);
    EXPECT_GT(h.hv()->hv_peak, 6500);
    // From a low confidence a voiced frame lifts it above the speech threshold.
    Hvad low;
    low.hv()->hv_direct = 1;
    low.hv()->hv_conf = 0;
    low.update(harmonic_powers());
    EXPECT_EQ(low.hv()->hv_conf, (28671 * 65534) >> 16);
}

TEST(CbHvad, UndecidedBranchSettlesAt16383) {
    for (int16_t start : {int16_t(32767), int16_t(0)}) {
        Hvad h;
        h.hv()->hv_direct = 1;
        h.hv()->hv_off_lo = 0;      // every peak above the reference is at least undecided
        h.hv()->hv_off_hi = 32767;  // and none is voiced
        h.hv()->hv_conf = start;
        for (int f = 0; f < 40; ++f) h.update(harmonic_powers());
        EXPECT_EQ(h.hv()->hv_conf, 16383) << start;
    }
}

// A rise from p to m: p' = (w p + (32767 - w) m) / 32768 with the rise weight,
// which then shrinks by the step d = m - p' (not below 4096) while the fall
// weight grows by 2 d (not above 32767); a fall mirrors it.
TEST(CbHvad, PeakSmoothingWeightsAdapt) {
    const std::vector<uint32_t> P = harmonic_powers();
    Hvad direct;
    direct.hv()->hv_direct = 1;
    direct.update(P);
    const int32_t m = direct.hv()->hv_peak;  // the frame's template peak
    Hvad h;
    const cb_hVAD* hv = h.hv();
    h.hv()->hv_w_fall = 10000;
    h.update(P);
    const int32_t p1 = (16383 * m) >> 15, d1 = m - p1;
    EXPECT_EQ(hv->hv_peak, p1);
    EXPECT_EQ(hv->hv_w_rise, std::max(16384 - d1, 4096));
    EXPECT_EQ(hv->hv_w_fall, std::min(10000 + 2 * d1, 32767));
    // Zero powers give a template peak below the smoothed one: a fall.
    Hvad zero;
    zero.hv()->hv_direct = 1;
    zero.update(std::vector<uint32_t>(256, 0));
    const int32_t m0 = zero.hv()->hv_peak;
    ASSERT_LT(m0, p1);
    const int32_t wr = hv->hv_w_rise, wf = hv->hv_w_fall;
    h.update(std::vector<uint32_t>(256, 0));
    const int32_t p2 = (int64_t(wf) * p1 + int64_t(32767 - wf) * m0) >> 15, d2 = p2 - m0;
    EXPECT_EQ(hv->hv_peak, p2);
    EXPECT_EQ(hv->hv_w_fall, std::max(wf - d2, 4096));
    EXPECT_EQ(hv->hv_w_rise, std::min(wr + 2 * d2, 32767));
}

TEST(CbHvad, NotReadyDoesNothingAndDecidesNothing) {
    Hvad h;
    h.hv()->hv_ready = 0;
    h.hv()->hv_conf = 32767;
    const std::vector<unsigned char> before = cbtest::bytes(h.hv());
    std::vector<int32_t> P(256, 5000);
    h.run(P);
    EXPECT_EQ(cbtest::bytes(h.hv()), before);
    EXPECT_EQ(h.cb()->data.hvad_speech, 0);
    EXPECT_EQ(h.cb()->data.hvad_active, 32767);
}

// The decisions: speech above 20000, active unless at or below 8192. The
// undecided branch halves the way to 16383: (K + 16383) / 2 from K >= 16384,
// K / 4 + 12287.5 below.
TEST(CbHvad, DecisionThresholds) {
    struct Case {
        int16_t before, conf;
        uint16_t speech, active;
    } cases[] = {
        {23617, 20000, 0, 32767},
        {23619, 20001, 32767, 32767},
        {-16382, 8192, 0, 0},
        {-16378, 8193, 0, 32767},
    };
    const std::vector<uint32_t> U = harmonic_powers();
    const std::vector<int32_t> P(U.begin(), U.end());
    for (const Case& c : cases) {
        Hvad h;
        h.hv()->hv_direct = 1;
        h.hv()->hv_off_lo = 0;
        h.hv()->hv_off_hi = 32767;
        h.hv()->hv_conf = c.before;
        h.run(P);
        EXPECT_EQ(h.hv()->hv_conf, c.conf) << c.before;
        EXPECT_EQ(h.cb()->data.hvad_speech, c.speech) << c.before;
        EXPECT_EQ(h.cb()->data.hvad_active, c.active) << c.before;
    }
}

TEST(CbHvad, FramePowerOrNothing) {
    const std::vector<int16_t> x = cbtest::pcm(cbtest::white(-30, kFrame, 3));
    Hvad both, frame_only, neither;
    std::vector<int32_t> P(256, 123456);
    ENH_API_Run_HVAD(both.cb(), x.data(), P.data());
    ENH_API_Run_HVAD(frame_only.cb(), x.data(), nullptr);
    expect_same_state(both.hv(), frame_only.hv());
    EXPECT_EQ(both.hv()->hv_pos, 320);
    const std::vector<unsigned char> before = cbtest::bytes(neither.hv());
    const cb_data data = neither.cb()->data;
    ENH_API_Run_HVAD(neither.cb(), nullptr, nullptr);
    EXPECT_EQ(cbtest::bytes(neither.hv()), before);
    EXPECT_EQ(std::memcmp(&data, &neither.cb()->data, sizeof data), 0);
    // The power path leaves the ring alone and works on the given powers.
    Hvad power;
    ENH_API_Run_HVAD(power.cb(), nullptr, P.data());
    EXPECT_EQ(power.hv()->hv_pos, 0);
    Hvad direct;
    std::vector<uint32_t> U(P.begin(), P.end());
    cb_hVAD_calc_confidence(direct.hv(), U.data(), 256);
    expect_same_state(power.hv(), direct.hv());
}

// Raw frames as the uplink hands them over: a harmonic complex (156.25 Hz and
// every harmonic up to 4 kHz, -26 dBFS) after 2 s of white noise at -46 dBFS.
TEST(CbHvad, VoicedComplexAfterNoise) {
    const int noise_frames = 2 * kRate / kFrame, voiced_frames = 2 * kRate / kFrame;
    const int warm = 2 * 31 + 3;
    int alarms = 0, counted = 0;
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        const int n = (noise_frames + voiced_frames) * kFrame;
        std::vector<double> x = cbtest::white(-46, n, seed);
        const std::vector<double> v =
            cbtest::harmonic_complex(156.25, 4000, -26, voiced_frames * kFrame, seed + 100);
        for (size_t t = 0; t < v.size(); ++t) x[size_t(noise_frames * kFrame) + t] += v[t];
        const std::vector<int16_t> in = cbtest::pcm(x);
        Hvad h;
        int onset = -1, held = 0;
        for (int f = 0; f < noise_frames + voiced_frames; ++f) {
            ENH_API_Run_HVAD(h.cb(), &in[size_t(f * kFrame)], nullptr);
            const bool speech = h.cb()->data.hvad_speech != 0;
            const int k = f - noise_frames;
            if (k < 0 && f >= warm) {
                ++counted;
                alarms += speech ? 1 : 0;
            }
            if (k >= 0 && speech && onset < 0) onset = k;
            if (k >= 0 && k < 75 && speech) ++held;
        }
        EXPECT_GE(onset, 0) << "seed " << seed << ": never detected";
        EXPECT_LT(onset, 5) << "seed " << seed << ": detected in frame " << onset;
        EXPECT_EQ(held, 75 - onset) << "seed " << seed << ": set in " << held << " of the first 75";
    }
    EXPECT_LE(alarms, counted / 20) << alarms << " alarms in " << counted << " noise frames";
}

}  // namespace
