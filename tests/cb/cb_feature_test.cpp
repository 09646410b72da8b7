// The CB feature path: band rotation, slot history, 20-point DFT, fine-grid
// folding and resampling onto the CB bins, the smoothed powers, and the
// GCC-PHAT search, on prepared rings and on microphone signals through the
// uplink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cb/cb_signal.h"
#include "cb/cb_stages.h"
#include "cb/cb_test_host.h"

namespace {

using cbtest::CbHost;
using cbtest::kFrame;
using cbtest::kPi;

uint32_t pack(int re, int im) {
    return uint32_t(uint16_t(int16_t(re))) | (uint32_t(uint16_t(int16_t(im))) << 16);
}
int16_t re_of(uint32_t w) {
    return int16_t(uint16_t(w & 0xFFFF));
}
int16_t im_of(uint32_t w) {
    return int16_t(uint16_t(w >> 16));
}
uint32_t* flat(cb_sb_ring* r) {
    return reinterpret_cast<uint32_t*>(r);
}

// A CB after the lifecycle in handset dual-microphone use, whose rings the
// tests fill before running the feature path on them.
struct Feature : CbHost {
    Feature() { start(); }
    cb_sb_ring* ring(int i) {
        cb_sb_ring* r[3] = {pf()->ring_mic1, pf()->ring_mic2, pf()->ring_out};
        return r[i];
    }
    void clear_rings() {
        for (int i = 0; i < 3; ++i) std::memset(ring(i), 0, sizeof(cb_sb_ring));
    }
    void run(uint32_t mr_phase) {
        cb()->mr_phase = mr_phase;
        cb_feature_to_power_interpolation(cb(), pf());
    }
};

// ---- tables by their rules -------------------------------------------------------

TEST(CbFeatureTables, FollowTheirRules) {
    for (int m = 0; m < 40; ++m)
        EXPECT_EQ(zcb::rot_tab[m], std::lround(32768 * std::cos(kPi * (2 * m + 1) / 40))) << m;
    for (int m = 0; m < 400; ++m)
        EXPECT_EQ(dctcos_NB_ABF[m], std::lround(32767 * std::cos(2 * kPi * m / 20))) << m;
    for (int m = 0; m < 480; ++m)
        EXPECT_EQ(phasor_re_NOR[m],
                  std::min(32767L, std::lround(32768 * std::cos(2 * kPi * m / 480))))
            << m;
    for (int k = 0; k < 15; ++k) EXPECT_EQ(zcb::resample_w[k], (2 * k + 1) * 1024) << k;
    for (int i = 0; i < 512; ++i)
        EXPECT_EQ(zcb::cb_comb_cos[i], std::lround(32767 * std::cos(2 * kPi * i / 512))) << i;
    // The stated first entries of the rotation table.
    const int16_t first[10] = {32667, 31863, 30274, 27939, 24917, 21281, 17121, 12540, 7650, 2571};
    EXPECT_TRUE(std::equal(first, first + 10, zcb::rot_tab));
}

// ---- the 20-point DFT ------------------------------------------------------------

TEST(CbFeatureDft, ResolvesAComplexToneIntoItsBin) {
    for (int bin : {0, 3, 10, 17}) {
        uint32_t row[20];
        for (int n = 0; n < 20; ++n) {
            const double a = 2 * kPi * bin * n / 20;
            row[n] =
                pack(int(std::lround(1000 * std::cos(a))), int(std::lround(1000 * std::sin(a))));
        }
        ABF_FIXED_DFT(row, dctcos_NB_ABF);
        for (int k = 0; k < 20; ++k) {
            if (k == bin) {
                EXPECT_NEAR(re_of(row[k]), 20000, 20) << "bin " << bin;
                EXPECT_NEAR(im_of(row[k]), 0, 20) << "bin " << bin;
            } else {
                EXPECT_LE(std::max(std::abs(re_of(row[k])), std::abs(im_of(row[k]))), 20)
                    << "tone in bin " << bin << ", leakage into bin " << k;
            }
        }
    }
}

TEST(CbFeatureDft, AnImpulseGivesAFlatSpectrumAndFullScaleSaturates) {
    uint32_t row[20] = {pack(1234, -567)};
    ABF_FIXED_DFT(row, dctcos_NB_ABF);
    for (int k = 0; k < 20; ++k) {
        EXPECT_NEAR(re_of(row[k]), 1234, 1) << k;
        EXPECT_NEAR(im_of(row[k]), -567, 1) << k;
    }
    // Twenty full-scale samples sum far beyond 16 bits: bin 0 saturates, the
    // other bins cancel.
    uint32_t full[20];
    for (uint32_t& w : full) w = pack(32767, -32768);
    ABF_FIXED_DFT(full, dctcos_NB_ABF);
    EXPECT_EQ(re_of(full[0]), 32767);
    EXPECT_EQ(im_of(full[0]), -32768);
    for (int k = 1; k < 20; ++k) EXPECT_LE(std::abs(re_of(full[k])), 8) << k;
}

// Rows of random samples (full scale included) against the sums written out:
// Y[k].re = sum 2 re T[nk] + 2 im (-T[nk + 5]), Y[k].im = sum 2 im T[nk] + 2 re T[nk + 5],
// saturated to 32 bits, rounded to the high half.
TEST(CbFeatureDft, MatchesTheWrittenSumsOnRandomRows) {
    std::mt19937 gen(5);
    auto cosine = [](int m) { return int64_t(std::lround(32767 * std::cos(2 * kPi * m / 20))); };
    for (int trial = 0; trial < 200; ++trial) {
        uint32_t row[20], in[20];
        for (int n = 0; n < 20; ++n) {
            const int lim = trial % 4 == 0 ? 32768 : 3000;
            auto draw = [&] { return int(gen() % uint32_t(2 * lim)) - lim; };
            in[n] = row[n] = trial == 1 ? pack(-32768, 32767) : pack(draw(), draw());
        }
        ABF_FIXED_DFT(row, dctcos_NB_ABF);
        for (int k = 0; k < 20; ++k) {
            int64_t re = 0, im = 0;
            for (int n = 0; n < 20; ++n) {
                const int64_t zr = re_of(in[n]), zi = im_of(in[n]);
                re += 2 * zr * cosine(n * k) + 2 * zi * -cosine(n * k + 5);
                im += 2 * zi * cosine(n * k) + 2 * zr * cosine(n * k + 5);
            }
            auto round16 = [](int64_t v) {
                const int64_t s =
                    std::max<int64_t>(std::min<int64_t>(v, 2147483647), -2147483648LL);
                return int(std::min<int64_t>(s + 32768, 2147483647) >> 16);
            };
            ASSERT_EQ(re_of(row[k]), round16(re)) << "trial " << trial << " bin " << k;
            ASSERT_EQ(im_of(row[k]), round16(im)) << "trial " << trial << " bin " << k;
        }
    }
}

// ---- rotation and history ----------------------------------------------------------

// The rotation of one sample by the rule: the conjugate of z e^(j pi (2p + 1) / 40).
uint32_t rotated(uint32_t z, int p) {
    const int64_t ca = std::lround(32768 * std::cos(kPi * (2 * p + 1) / 40));
    const int64_t sa = std::lround(32768 * std::sin(kPi * (2 * p + 1) / 40));
    const int64_t re = re_of(z), im = im_of(z);
    return pack(int((2 * re * ca - 2 * im * sa + 32768) >> 16),
                int(-((2 * re * sa + 2 * im * ca + 32768) >> 16)));
}

struct FrameCase {
    uint32_t mr_phase;
    int first;  // first slot this frame wrote
};
const FrameCase kFrames[] = {{0, 7}, {2, 7}, {1, 6}};

TEST(CbFeatureRotation, NewSlotsTurnByTheirGroupsPhaseAndTheHistoryKeepsTheLastSeven) {
    const int step[4] = {19, 29, 39, 9};
    for (const FrameCase& fc : kFrames) {
        Feature c;
        uint32_t z[3][16][20];
        for (int r = 0; r < 3; ++r)
            for (int b = 0; b < 16; ++b)
                for (int s = 0; s < 20; ++s) {
                    z[r][b][s] = pack(1000 * (r + 1) + 37 * b - 11 * s, 500 - 23 * b + 7 * s);
                    c.ring(r)->slot[b][s] = z[r][b][s];
                }
        const int32_t start[4] = {19, 29, 39, 9};
        ASSERT_TRUE(std::equal(start, start + 4, c.pf()->rot_phase));
        c.run(fc.mr_phase);
        for (int g = 0; g < 4; ++g) {
            int p = start[g];
            for (int s = fc.first; s < 20; ++s) {
                p = ((p - step[g]) % 40 + 40) % 40;
                if (s < 13) continue;
                for (int r = 0; r < 3; ++r)
                    for (int b = g; b < 16; b += 4)
                        ASSERT_EQ(c.pf()->slot_hist[r][b][s - 13], rotated(z[r][b][s], p))
                            << "first slot " << fc.first << " ring " << r << " band " << b
                            << " slot " << s;
            }
            EXPECT_EQ(c.pf()->rot_phase[g], p) << "group " << g;
        }
    }
}

// With the frame's own slots silent, bin 0 of each band is the sum of the slots
// restored from the history, which are not rotated again: entries 0..6 of a
// constant history for a 13-block frame, entries 1..6 for a 14-block frame.
TEST(CbFeatureRotation, OlderSlotsComeFromTheHistoryUnrotated) {
    for (const FrameCase& fc : kFrames) {
        Feature c;
        c.clear_rings();
        for (int r = 0; r < 3; ++r)
            for (int b = 0; b < 16; ++b) {
                for (int s = 0; s < fc.first; ++s) c.ring(r)->slot[b][s] = pack(9999, 9999);
                for (int e = 0; e < 7; ++e)
                    c.pf()->slot_hist[r][b][e] = pack(e == 0 ? 4000 : 1000, 0);
            }
        c.run(fc.mr_phase);
        const int64_t sum = fc.first == 7 ? 4000 + 6 * 1000 : 6 * 1000;
        const int64_t bin0 = (2 * sum * 32767 + 32768) >> 16;
        const int64_t half = bin0 >> 1;
        const uint32_t want = uint32_t(2 * half * half + 1);
        for (int r = 0; r < 3; ++r)
            for (int B = 1; B < 16; ++B)
                EXPECT_EQ(flat(c.ring(r))[20 * B - 10], want)
                    << "first slot " << fc.first << " ring " << r << " band " << B;
        // The history now holds the frame's last seven slots: silence.
        for (int r = 0; r < 3; ++r)
            for (int b = 0; b < 16; ++b)
                for (int e = 0; e < 7; ++e) EXPECT_EQ(c.pf()->slot_hist[r][b][e], 0u);
    }
}

TEST(CbFeatureRotation, EachGroupsPhaseReturnsAfterFramesOf13_13And14Blocks) {
    Feature c;
    const std::vector<int32_t> start(c.pf()->rot_phase, c.pf()->rot_phase + 4);
    for (uint32_t phase : {0u, 2u, 1u}) {
        c.clear_rings();
        c.run(phase);
        if (phase != 1u) {
            for (int g = 0; g < 4; ++g) EXPECT_NE(c.pf()->rot_phase[g], start[size_t(g)]) << g;
        }
    }
    EXPECT_EQ(std::vector<int32_t>(c.pf()->rot_phase, c.pf()->rot_phase + 4), start);
    // A phase outside 0..39 is taken modulo 40 first.
    c.pf()->rot_phase[0] = -21;  // 19
    c.pf()->rot_phase[1] = 2147483647;
    c.clear_rings();
    c.run(0);
    EXPECT_EQ(c.pf()->rot_phase[0], ((19 - 13 * 19) % 40 + 40) % 40);
    EXPECT_EQ(c.pf()->rot_phase[1], ((2147483647 % 40 - 13 * 29) % 40 + 40) % 40);
}

// ---- powers, folding and resampling ------------------------------------------------

bool overlapped(int f) {
    return f < 225 && f % 15 >= 5 && f % 15 <= 9;  // bins 15..19 of band B and 0..4 of B + 1
}

TEST(CbFeaturePowers, SilentRingsGiveUnitPowersThatSettleAtZeroOrOne) {
    Feature c;
    for (int32_t* p : {c.pf()->pow_mic1, c.pf()->pow_mic2, c.pf()->pow_out})
        for (int n = 0; n < 256; ++n) p[n] = 1000000000;
    c.gcc()->steer_dir = 7;
    c.cb()->data.gcc_dir = 7;
    for (int f = 0; f < 12; ++f) {
        c.clear_rings();
        c.run(uint32_t(f % 3));
    }
    for (int r = 0; r < 3; ++r) {
        const uint32_t* E = flat(c.ring(r));
        for (int i = 0; i < 320; ++i)
            ASSERT_EQ(E[i], i < 310 ? 1u : 0u) << "ring " << r << " entry " << i;
        int32_t Q[235];
        zcb::fold_fine_grid(E, Q);
        for (int f = 0; f < 235; ++f) ASSERT_EQ(Q[f], overlapped(f) ? 2 : 1) << "fine point " << f;
    }
    for (const int32_t* p : {c.pf()->pow_mic1, c.pf()->pow_mic2, c.pf()->pow_out}) {
        const int zeros = int(std::count(p, p + 256, 0)), ones = int(std::count(p, p + 256, 1));
        EXPECT_EQ(zeros, 181);
        EXPECT_EQ(ones, 75);
        for (int n = 247; n < 256; ++n) EXPECT_EQ(p[n], 0) << n;
    }
    // No look direction responds to silence.
    EXPECT_EQ(c.gcc()->steer_dir, 7);
    EXPECT_EQ(c.cb()->data.gcc_dir, 7);
}

TEST(CbFeaturePowers, ResamplingPreservesPowerAndLeavesTheTopBinsEmpty) {
    // A flat fine grid: every interior CB bin is 15/16 of a fine point wide.
    std::vector<int32_t> Q(235, 1 << 20);
    int32_t T[256];
    zcb::resample_cb_bins(Q.data(), T);
    EXPECT_EQ(T[0], (int64_t(1 << 20) * 61440) >> 16);
    for (int n = 1; n < 247; ++n) EXPECT_NEAR(T[n], (1 << 20) * 15.0 / 16, 2) << n;
    for (int n = 247; n < 256; ++n) EXPECT_EQ(T[n], 0) << n;
    // One fine point's power is split over the CB bins that overlap it.
    for (int f : {1, 7, 8, 100, 221}) {
        std::fill(Q.begin(), Q.end(), 0);
        Q[size_t(f)] = 1 << 24;
        zcb::resample_cb_bins(Q.data(), T);
        int64_t sum = 0;
        int used = 0;
        for (int n = 0; n < 256; ++n) {
            sum += T[n];
            used += T[n] != 0;
        }
        EXPECT_NEAR(double(sum), double(1 << 24), 2) << "fine point " << f;
        EXPECT_LE(used, 3) << "fine point " << f;
    }
    // Saturated powers stay saturated instead of wrapping.
    std::fill(Q.begin(), Q.end(), 2147483647);
    zcb::resample_cb_bins(Q.data(), T);
    for (int n = 1; n < 247; ++n) EXPECT_GT(T[n], 2000000000) << n;
}

// ---- GCC-PHAT on prepared rings ----------------------------------------------------

// Re-indexed rings with the same value in every searched entry of both
// microphones: coherent, no delay. Settled: after a few hundred updates the
// smoothed phase transform no longer moves.
constexpr int kSettle = 300;
struct Gcc : Feature {
    uint32_t E1[340] = {}, E2[340] = {};
    Gcc() {
        for (int i = 15; i < 160; ++i) E1[i] = E2[i] = pack(8000, 3000);
    }
    void update(int times = 1) {
        for (int t = 0; t < times; ++t) DFT_update_GCC(cb(), E1, E2);
    }
};

TEST(CbFeatureGcc, CoherentMicrophonesPointAtNoDelay) {
    Gcc c;
    c.update(kSettle);
    EXPECT_EQ(c.gcc()->steer_dir, 12);
    EXPECT_EQ(c.cb()->data.gcc_dir, 12);
    EXPECT_EQ(c.cb()->data.gcc_peak, c.gcc()->steer[12]);
    EXPECT_GT(c.gcc()->steer_max, 0);
    for (int d = 0; d < 25; ++d) EXPECT_LE(c.gcc()->steer[d], c.gcc()->steer[12]) << d;
    for (int k = 0; k < 145; ++k) EXPECT_GE(c.gcc()->cross_mag[k], 1) << k;
    // Entries 20..39 are fully coherent: each adds about (32767 >> 4) x 0.8.
    EXPECT_NEAR(c.gcc()->coh_sum, 20 * 1637, 40);
}

TEST(CbFeatureGcc, BeamFlagAndRangePeak) {
    struct Case {
        uint16_t beam_dir;
        int thd_offset;  // beam_thd relative to the high word of steer[beam_dir]
        uint16_t want;
    } cases[] = {
        {0, -1000, 0},    // beam direction 0: off whatever the response
        {12, -1, 32767},  // threshold below the response
        {12, 0, 0},       // equal is not below
        {12, 500, 0},
    };
    for (const Case& k : cases) {
        Gcc c;
        c.update(kSettle);
        const int high = c.gcc()->steer[k.beam_dir] >> 16;
        c.cb()->ctrl.beam_dir = k.beam_dir;
        c.cb()->ctrl.beam_thd = uint16_t(high + k.thd_offset);
        c.update();
        EXPECT_EQ(c.cb()->data.beam_flag, k.want) << k.beam_dir << " " << k.thd_offset;
        EXPECT_EQ(uint16_t(c.gcc()->beam_flag), k.want);
    }
    struct Range {
        uint16_t start, end;
        int expect_dir_lo, expect_dir_hi;
    } ranges[] = {{9, 13, 9, 13}, {14, 9, 14, 14}, {12, 12, 12, 12}};
    for (const Range& r : ranges) {
        Gcc c;
        c.cb()->ctrl.gcc_range_start = r.start;
        c.cb()->ctrl.gcc_range_end = r.end;
        c.update(kSettle);
        int32_t want = 0;
        for (int d = r.expect_dir_lo; d <= r.expect_dir_hi; ++d)
            want = std::max(want, c.gcc()->steer[d]);
        EXPECT_EQ(c.gcc()->range_max, want) << r.start << ".." << r.end;
        EXPECT_EQ(c.cb()->data.gcc_range_peak, uint16_t(want >> 16)) << r.start << ".." << r.end;
    }
}

TEST(CbFeatureGcc, FarEndActivityFreezesTheSearchButNotThePowers) {
    Feature c;
    // Microphone 1 carries a tone in band 2, microphone 2 the same tone.
    auto fill = [&c] {
        for (int r = 0; r < 2; ++r)
            for (int s = 0; s < 20; ++s) {
                const double a = 2 * kPi * 3 * s / 20;
                c.ring(r)->slot[2][s] = pack(int(4000 * std::cos(a)), int(4000 * std::sin(a)));
            }
    };
    c.clear_rings();
    fill();
    c.run(0);
    const cb_GCC gcc_before = *c.gcc();
    const cb_data data_before = c.cb()->data;
    ASSERT_GT(gcc_before.steer_max, 0);
    c.cb()->data.fe_flag = 3;
    std::vector<int32_t> pow_before(c.pf()->pow_mic1, c.pf()->pow_mic1 + 256);
    for (int f = 0; f < 3; ++f) {
        c.clear_rings();
        fill();
        c.ring(1)->slot[2][19] = pack(-4000, 1234);  // would change the cross spectrum
        c.run(uint32_t(f));
    }
    EXPECT_EQ(std::memcmp(&gcc_before, c.gcc(), sizeof gcc_before), 0);
    EXPECT_EQ(c.cb()->data.gcc_dir, data_before.gcc_dir);
    EXPECT_EQ(c.cb()->data.gcc_peak, data_before.gcc_peak);
    EXPECT_EQ(c.cb()->data.beam_flag, data_before.beam_flag);
    EXPECT_EQ(c.cb()->data.gcc_range_peak, data_before.gcc_range_peak);
    EXPECT_NE(std::vector<int32_t>(c.pf()->pow_mic1, c.pf()->pow_mic1 + 256), pow_before);
}

// ---- microphone signals through the uplink ---------------------------------------

using cbtest::DualMicCall;

// Entry f of the search holds the fine frequency of about 3f/4 points of
// 33.3 Hz, while direction d steers by f (12 - d) / 480 turns: a delay of tau
// samples shows at about 12 - 3 tau / 4.
TEST(CbFeatureSignal, DirectionFollowsTheDelayBetweenTheMicrophones) {
    const int frames = 50;  // 1 s
    const int n = frames * kFrame;
    const std::vector<double> x = cbtest::white(-26, n + 16, 7);
    std::vector<int> dir;
    for (int tau = -8; tau <= 8; ++tau) {
        std::vector<double> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
        for (int t = 0; t < n; ++t) {
            a[size_t(t)] = x[size_t(t + 8)];
            b[size_t(t)] = x[size_t(t + 8 - tau)];
        }
        const std::vector<int16_t> m1 = cbtest::pcm(a), m2 = cbtest::pcm(b);
        DualMicCall call;
        ASSERT_EQ(call.cb()->single_mic, 0);
        for (int f = 0; f < frames; ++f)
            call.frame(&m1[size_t(f * kFrame)], &m2[size_t(f * kFrame)]);
        dir.push_back(call.cb()->data.gcc_dir);
    }
    std::string all;
    for (int d : dir) all += std::to_string(d) + " ";
    EXPECT_EQ(dir[8], 12) << "directions for delays -8..8: " << all;
    const int sigma = dir.front() > dir.back() ? -1 : 1;
    for (int tau = -8; tau <= 8; ++tau) {
        const double want = 12 + sigma * 0.75 * tau;
        EXPECT_LE(std::fabs(dir[size_t(tau + 8)] - want), 1.0)
            << "delay " << tau << ": directions for delays -8..8: " << all;
        if (tau > -8) {
            EXPECT_GE(sigma * (dir[size_t(tau + 8)] - dir[size_t(tau + 7)]), 0)
                << "not monotone at delay " << tau << ": " << all;
        }
    }
}

TEST(CbFeatureSignal, ToneOnMicrophoneOneShowsAtItsCbBin) {
    const int frames = 25;  // 0.5 s
    const std::vector<int16_t> tone = cbtest::pcm(cbtest::sine(1000, -20, frames * kFrame));
    const std::vector<int16_t> silence(kFrame, 0);
    DualMicCall call;
    for (int f = 0; f < frames; ++f) call.frame(&tone[size_t(f * kFrame)], silence.data());
    const int32_t* p1 = call.pf()->pow_mic1;
    const int32_t* p2 = call.pf()->pow_mic2;
    const int peak = int(std::max_element(p1, p1 + 256) - p1);
    EXPECT_NEAR(peak, 32, 1) << "1000 Hz / 31.25 Hz = bin 32";
    const double margin = 10 * std::log10(double(p1[peak]) / std::max(p2[peak], 1));
    EXPECT_GE(margin, 40.0) << "microphone 2 at the tone's bin: " << margin << " dB below";
}

}  // namespace
