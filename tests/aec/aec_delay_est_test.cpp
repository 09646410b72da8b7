#include "aec/aec_delay_est.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "aec/aec_loopback.h"
#include "mainroutine/mr_struct.h"

namespace {

constexpr int kHist = 350;
constexpr int16_t kCodes[4] = {2048, 3072, 5120, 13312};

// Complex noise of amplitude amp, one sample per history entry or block.
std::vector<std::pair<int16_t, int16_t>> noise(int n, int amp, uint32_t seed) {
    std::mt19937 g(seed);
    std::uniform_int_distribution<int> u(-amp, amp);
    std::vector<std::pair<int16_t, int16_t>> x(static_cast<size_t>(n));
    for (auto& v : x) v = {int16_t(u(g)), int16_t(u(g))};
    return x;
}

// An instance's estimator on its own ring, as the loop-back resets lay it,
// with a main-routine record that says how many blocks the frame has.
struct Rig {
    std::unique_ptr<AEC_struct> aec{new AEC_struct()};
    std::unique_ptr<MR_struct> mr{new MR_struct()};
    std::unique_ptr<whistle_delay_struct> ring{new whistle_delay_struct()};

    explicit Rig(uint16_t ch23_on = 1, uint16_t pair = 0) {
        zaec::setup_ring(ring.get(), 0);  // loop delay 453
        zaec::setup_estimator(aec.get(), ring.get(), ch23_on, pair);
        mr->blocks = 0;  // the histories stay as prepared
        aec->blk_idx = 13;
    }
    // The channel's band in the frame's last block loud (or quiet).
    void loud(int c, bool on = true) {
        const int band = zaec::estimator_band(aec.get(), c);
        aec->blk_band_stat[aec->blk_idx][band].mic_energy = on ? 1000 : 0;
        aec->mic_exp[band] = 0;
    }
    // Histories of channel c in which the near-end entry j equals the
    // reference entry j + d (the reference d blocks older), scaled by amp.
    void prepare(int c, int d, int amp, uint32_t seed = 7) {
        const auto s = noise(kHist + 2 * 349, amp, seed);
        for (int i = 0; i < kHist; ++i) {
            ring->ref_hist[c][i][0] = s[size_t(i + 349)].first;
            ring->ref_hist[c][i][1] = s[size_t(i + 349)].second;
            ring->ne_hist[c][i][0] = s[size_t(i + d + 349)].first;
            ring->ne_hist[c][i][1] = s[size_t(i + d + 349)].second;
        }
    }
    // One frame as the main routines run it: flags cleared first.
    void frame() {
        for (int16_t& f : aec->est_flag) f = 0;
        New_Cal_correlation_FrameBase(aec.get(), mr.get(), ring.get());
    }
    void frame2() {
        for (int16_t& f : aec->est_flag) f = 0;
        Cal_correlation_FrameBase(aec.get(), mr.get(), ring.get());
    }
};

// ---- cross-correlation -----------------------------------------------------------------------

// The correlation as stated: every pair (i, j) adds 2 A[i] conj(B[j]) to the
// sum of lag i - j + 349; the sums saturate to 32 bits, the power to 2^63 - 1.
xcorr_result model_xcorr(const aec_cplx16* A, const aec_cplx16* B) {
    std::vector<int64_t> re(699, 0), im(699, 0);
    for (int i = 0; i < kHist; ++i)
        for (int j = 0; j < kHist; ++j) {
            re[size_t(i - j + 349)] +=
                2 * (int64_t(A[i][0]) * B[j][0] + int64_t(A[i][1]) * B[j][1]);
            im[size_t(i - j + 349)] +=
                2 * (int64_t(A[i][1]) * B[j][0] - int64_t(A[i][0]) * B[j][1]);
        }
    auto sat32 = [](int64_t v) {
        return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v);
    };
    int64_t best = 0;
    int lag = 0;
    for (int L = 0; L < 699; ++L) {
        const int64_t r = sat32(re[size_t(L)]), m = sat32(im[size_t(L)]);
        // r^2 + m^2 <= 2^63 fits unsigned; twice that beyond 2^63 - 1 saturates.
        const uint64_t half = uint64_t(r * r) + uint64_t(m * m);
        const int64_t p = half > uint64_t(INT64_MAX) / 2 ? INT64_MAX : int64_t(2 * half);
        if (p > best) best = p, lag = L;
    }
    auto energy = [](const aec_cplx16* h) {
        int64_t e = 0;
        for (int j = 0; j < kHist; ++j)
            e += 2 * (int64_t(h[j][0]) * h[j][0] + int64_t(h[j][1]) * h[j][1]);
        return e > INT32_MAX ? int64_t(INT32_MAX) : e;
    };
    int64_t eprod = ((2 * energy(B)) * energy(A)) >> 32;
    if (eprod > INT32_MAX) eprod = INT32_MAX;
    return {uint16_t(lag), int32_t(best >> 32), eprod};
}

TEST(DelayEstimatorXcorr, MatchesTheStatedSumsOnQuietLoudAndFullScaleHistories) {
    struct Case {
        int amp;
        int d;  // near-end entry j = reference entry j + d
    } cases[] = {{1000, 4}, {1000, -120}, {300, 200}, {1500, -349}, {32767, 17}, {32767, 0}};
    Rig rig;
    for (const Case& k : cases) {
        rig.prepare(0, k.d, k.amp, uint32_t(k.amp + k.d));
        const xcorr_result got = zaec::xcorr_cmplx(rig.ring->ref_hist[0], rig.ring->ne_hist[0]);
        const xcorr_result want = model_xcorr(rig.ring->ref_hist[0], rig.ring->ne_hist[0]);
        EXPECT_EQ(got.lag, want.lag) << k.amp << " " << k.d;
        EXPECT_EQ(got.peak, want.peak) << k.amp << " " << k.d;
        EXPECT_EQ(got.eprod, want.eprod) << k.amp << " " << k.d;
        if (k.amp <= 1500 && std::abs(k.d) <= 200) {
            EXPECT_EQ(got.lag, 349 + k.d) << "the shift is found below saturation";
        }
    }
}

TEST(DelayEstimatorXcorr, SilentHistoriesGiveNoLag) {
    const std::vector<int16_t> zero(2 * kHist, 0);
    const auto* z = reinterpret_cast<const aec_cplx16*>(zero.data());
    const xcorr_result r = zaec::xcorr_cmplx(z, z);
    EXPECT_EQ(r.lag, 0);
    EXPECT_EQ(r.peak, 0);
    EXPECT_EQ(r.eprod, 0);
}

TEST(DelayEstimatorXcorr, FullScaleSumsSaturateAndTheEarliestLargestLagWins) {
    // Reference (32767, 32767) against near end (-16384, 0): every pair adds
    // about -2^30 to both parts. With one pair (lag 0) the power stays below
    // 2^63; from two pairs on it reaches 2^64 and saturates at 2^63 - 1, and
    // from three pairs on the parts saturate at -2^31 as well.
    std::vector<int16_t> a(2 * kHist, 32767), b(2 * kHist, 0);
    for (int j = 0; j < kHist; ++j) b[size_t(2 * j)] = -16384;
    const auto* A = reinterpret_cast<const aec_cplx16*>(a.data());
    const auto* B = reinterpret_cast<const aec_cplx16*>(b.data());
    const xcorr_result r = zaec::xcorr_cmplx(A, B);
    EXPECT_EQ(r.lag, 1);
    EXPECT_EQ(r.peak, INT32_MAX);
    // Both energies limited to 2^31 - 1: ((2^32 - 2) x (2^31 - 1)) >> 32.
    EXPECT_EQ(r.eprod, 2147483646);
    // The most negative samples everywhere.
    std::vector<int16_t> m(2 * kHist, -32768);
    const auto* M = reinterpret_cast<const aec_cplx16*>(m.data());
    const xcorr_result s = zaec::xcorr_cmplx(M, M);
    const xcorr_result w = model_xcorr(M, M);
    EXPECT_EQ(s.lag, w.lag);
    EXPECT_EQ(s.peak, w.peak);
    EXPECT_EQ(s.eprod, 2147483646);
}

// ---- voting ------------------------------------------------------------------------------------

TEST(DelayEstimatorVoting, CandidatesJoinReplaceAndReorderAsStated) {
    struct Case {
        const char* what;
        std::vector<int16_t> votes;
        int16_t lag[3], cnt[3];
    } cases[] = {
        {"close votes join one candidate", {100, 101, 102}, {100, 0, 0}, {3, 0, 0}},
        {"a vote three away starts a new one", {100, 103}, {103, 100, 0}, {1, 0, 0}},
        {"a first vote of 1 joins the empty candidate at 0", {1}, {0, 0, 0}, {1, 0, 0}},
        {"a first vote of 2 joins it too", {2}, {0, 0, 0}, {1, 0, 0}},
        {"counts stop at three", {400, 400, 400, 400, 400}, {400, 0, 0}, {3, 0, 0}},
        {"a runner-up that draws level takes the lead", {100, 200}, {200, 100, 0}, {1, 0, 0}},
        {"the third candidate", {100, 100, 200, 300}, {100, 300, 200}, {2, 1, 1}},
        {"a full table overwrites the last slot",
         {100, 100, 200, 300, 400},
         {100, 400, 300},
         {2, 1, 1}},
        {"the new leader keeps its count",
         {100, 100, 200, 300, 400, 401},
         {400, 100, 300},
         {2, 0, 0}},
        {"an emptied candidate still joins by its lag",
         {100, 100, 200, 300, 400, 401, 301},
         {400, 300, 100},
         {2, 1, 0}},
    };
    for (const Case& k : cases) {
        int16_t lag[3] = {}, cnt[3] = {};
        for (int16_t v : k.votes) zaec::New_delay_voting(v, lag, cnt);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(lag[i], k.lag[i]) << k.what << ", candidate " << i;
            EXPECT_EQ(cnt[i], k.cnt[i]) << k.what << ", candidate " << i;
        }
    }
}

TEST(DelayEstimatorVoting, DamagedCountsStayWithinTheirRange) {
    int16_t lag[3] = {100, 200, 300}, cnt[3] = {32767, 32767, -4};
    zaec::New_delay_voting(100, lag, cnt);
    EXPECT_EQ(cnt[0], 3);
    EXPECT_LE(cnt[1], 3);
    EXPECT_LE(cnt[2], 3);
}

// ---- decisions ---------------------------------------------------------------------------------

TEST(DelayEstimator, TargetAlignmentIsFoundThroughTheFramesAndNeverDecides) {
    // The near end is the reference four blocks later, frame by frame with 14,
    // 13, 13 blocks: the histories line up at lag 353, which only confirms.
    Rig rig(0);
    const auto s = noise(30 * 14, 1000, 3);
    int g = 0;
    for (int f = 0; f < 30; ++f) {
        rig.mr->blocks = f % 3 == 0 ? 14 : 13;
        for (int k = 0; k < rig.mr->blocks; ++k, ++g) {
            rig.aec->ref_blk[k][5][0] = s[size_t(g)].first;
            rig.aec->ref_blk[k][5][1] = s[size_t(g)].second;
            rig.aec->est_ne_samp[0][k][0] = g >= 4 ? s[size_t(g - 4)].first : int16_t(0);
            rig.aec->est_ne_samp[0][k][1] = g >= 4 ? s[size_t(g - 4)].second : int16_t(0);
        }
        rig.loud(0);
        rig.frame();
        EXPECT_EQ(rig.ring->delay_code, 0) << "frame " << f;
    }
    EXPECT_EQ(rig.aec->est_xc[0].lag, 353);
    EXPECT_EQ(rig.ring->vote_lag[0][0], 353);
    EXPECT_EQ(rig.ring->vote_cnt[0][0], 3);
}

TEST(DelayEstimator, LagsNineOrMoreFromTheTargetDecideAfterThreeVotes) {
    for (int L = 335; L <= 371; ++L) {
        Rig rig(0);
        rig.prepare(0, L - 349, 1000, uint32_t(L));
        rig.loud(0);
        const bool decides = std::abs(L - 353) >= 9;
        for (int f = 0; f < 4; ++f) {
            rig.frame();
            const int16_t want = decides && f >= 2 ? 2048 : 0;
            ASSERT_EQ(rig.ring->delay_code, want) << "lag " << L << ", frame " << f;
        }
        EXPECT_EQ(rig.aec->est_xc[0].lag, L);
        EXPECT_EQ(rig.ring->vote_lag[0][0], L);
    }
}

// A lag that would need a loop delay below the shortest (400) is never
// decided: the reference would still come after its return. From loop delay
// 453 that is every lag below 318 (floor(3 x (318 - 353) / 2) = -53), as the
// lag at which the stream's own signal shows, one ring delay later in the
// reference. Long loops still decide, the realignment holding them at the
// longest.
TEST(DelayEstimator, LagsTheRingCannotFollowDownwardsAreNotDecided) {
    struct Case {
        int lag;
        int16_t total_delay;
        bool decides;
    } cases[] = {
        {318, 453, true}, {317, 453, false}, {200, 453, false}, {317, 460, true}, {500, 900, true}};
    for (const Case& k : cases) {
        Rig rig(0);
        rig.ring->total_delay = k.total_delay;
        rig.prepare(0, k.lag - 349, 1000, uint32_t(k.lag));
        rig.loud(0);
        for (int f = 0; f < 6; ++f) rig.frame();
        EXPECT_EQ(rig.ring->vote_lag[0][0], k.lag) << "it votes";
        EXPECT_EQ(rig.ring->vote_cnt[0][0], 3);
        EXPECT_EQ(rig.ring->delay_code, k.decides ? 2048 : 0) << k.lag << " from " << k.total_delay;
    }
}

TEST(DelayEstimator, EachChannelReportsItsCodeAndTheStrongestOfSeveralWins) {
    struct Case {
        const char* what;
        int amp[4];  // 0: channel silent
        int16_t code;
    } cases[] = {
        {"channel 0", {1000, 0, 0, 0}, 2048},
        {"channel 1", {0, 1000, 0, 0}, 3072},
        {"channel 2", {0, 0, 1000, 0}, 5120},
        {"channel 3", {0, 0, 0, 1000}, 13312},
        {"the larger peak", {600, 1000, 0, 0}, 3072},
        {"a tie keeps the lower channel", {1000, 1000, 0, 0}, 2048},
        {"a tie keeps the lower channel (2 and 3)", {0, 0, 900, 900}, 5120},
        {"the largest of four", {700, 800, 600, 1200}, 13312},
    };
    for (const Case& k : cases) {
        Rig rig;
        for (int c = 0; c < 4; ++c) {
            if (k.amp[c] == 0) continue;
            rig.prepare(c, 30, k.amp[c], 11);  // the same noise, so equal amplitudes tie
            rig.loud(c);
        }
        for (int f = 0; f < 3; ++f) rig.frame();
        EXPECT_EQ(rig.ring->delay_code, k.code) << k.what;
    }
}

TEST(DelayEstimator, ChannelsTwoAndThreeOffAreNeitherCorrelatedNorReportedButFilled) {
    Rig rig(0);
    for (int c : {2, 3}) {
        rig.prepare(c, 30, 1000);
        rig.loud(c);
        rig.aec->est_xc[c].lag = 777;
    }
    for (int f = 0; f < 4; ++f) rig.frame();
    EXPECT_EQ(rig.ring->delay_code, 0);
    for (int c : {2, 3}) {
        EXPECT_EQ(rig.aec->est_xc[c].lag, 777) << "channel " << c << " not correlated";
        EXPECT_EQ(rig.ring->vote_cnt[c][0], 0) << c;
    }
    // A frame of blocks still enters every channel's histories.
    rig.mr->blocks = 14;
    for (int k = 0; k < 14; ++k)
        for (int b = 0; b < AEC_NUM_BANDS; ++b) {
            rig.aec->ref_blk[k][b][0] = int16_t(100 * b + k);
            rig.aec->ref_blk[k][b][1] = int16_t(-b);
        }
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 14; ++k) rig.aec->est_ne_samp[c][k][0] = int16_t(1000 * c + k);
    rig.frame();
    for (int c : {2, 3}) {
        const int band = c == 2 ? 2 : 7;  // band pair 0
        for (int k = 0; k < 14; ++k) {
            EXPECT_EQ(rig.ring->ref_hist[c][k][0], 100 * band + 13 - k) << c << " " << k;
            EXPECT_EQ(rig.ring->ne_hist[c][k][0], 1000 * c + 13 - k) << c << " " << k;
        }
    }
}

TEST(DelayEstimator, HistoriesMoveByTheFrameAndTakeTheirChannelsBands) {
    Rig rig(1, 5);  // band pair 5: channels 2 and 3 on bands 11 and 13
    const int bands[4] = {5, 6, 11, 13};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(zaec::estimator_band(rig.aec.get(), c), bands[c]);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < kHist; ++i) {
            rig.ring->ref_hist[c][i][0] = int16_t(i);
            rig.ring->ne_hist[c][i][1] = int16_t(-i);
        }
    for (int k = 0; k < 14; ++k)
        for (int b = 0; b < AEC_NUM_BANDS; ++b)
            rig.aec->ref_blk[k][b][0] = int16_t(1000 + 100 * b + k);
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 14; ++k) rig.aec->est_ne_samp[c][k][1] = int16_t(5000 + 100 * c + k);
    struct Step {
        int32_t blocks;
        int n;  // blocks entered
    } steps[] = {{13, 13}, {0, 0}, {99, 14}, {-5, 0}};
    std::vector<int> age(kHist);  // index of the original entry now at i (-1: entered)
    for (int i = 0; i < kHist; ++i) age[size_t(i)] = i;
    for (const Step& s : steps) {
        rig.mr->blocks = s.blocks;
        zaec::Fill_in_ref_buffer(rig.aec.get(), rig.mr.get());
        zaec::Fill_in_ne_buffer(rig.aec.get(), rig.mr.get());
        for (int i = kHist - 1; i >= 0; --i) age[size_t(i)] = i >= s.n ? age[size_t(i - s.n)] : -1;
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < kHist; ++i) {
                const int a = age[size_t(i)];
                // The newest frame sits newest first; older frames keep their entries.
                const int from_frame = i < s.n ? s.n - 1 - i : -1;
                if (a >= 0) {
                    ASSERT_EQ(rig.ring->ref_hist[c][i][0], a) << s.blocks << " " << c << " " << i;
                    ASSERT_EQ(rig.ring->ne_hist[c][i][1], -a) << s.blocks << " " << c << " " << i;
                } else if (from_frame >= 0) {
                    ASSERT_EQ(rig.ring->ref_hist[c][i][0], 1000 + 100 * bands[c] + from_frame);
                    ASSERT_EQ(rig.ring->ne_hist[c][i][1], 5000 + 100 * c + from_frame);
                }
            }
        // Entries of an earlier frame are no longer checked by their original age.
        for (int i = 0; i < s.n; ++i) age[size_t(i)] = -2;
    }
}

TEST(DelayEstimator, QuietChannelIsEvaluatedForSixteenMoreFramesThenSkipped) {
    Rig rig;
    rig.loud(1);
    std::vector<bool> evaluated;
    for (int f = 0; f < 20; ++f) {
        rig.aec->est_xc[1].lag = 777;
        rig.frame();
        evaluated.push_back(rig.aec->est_xc[1].lag != 777);
        rig.loud(1, false);
    }
    for (int f = 0; f < 20; ++f) EXPECT_EQ(evaluated[size_t(f)], f <= 16) << "frame " << f;
    // Loud again: evaluated at once.
    rig.loud(1);
    rig.aec->est_xc[1].lag = 777;
    rig.frame();
    EXPECT_NE(rig.aec->est_xc[1].lag, 777);
}

TEST(DelayEstimator, SilentHistoriesCastNoVote) {
    Rig rig;
    for (int c = 0; c < 4; ++c) rig.loud(c);
    for (int f = 0; f < 5; ++f) rig.frame();
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(rig.aec->est_xc[c].lag, 0);
        EXPECT_EQ(rig.ring->vote_cnt[c][0], 0);
        EXPECT_EQ(rig.ring->vote_lag[c][0], 0);
    }
    EXPECT_EQ(rig.ring->delay_code, 0);
}

TEST(DelayEstimator, UncorrelatedHistoriesCastNoVote) {
    // Independent noise: the normalised coherence stays far below 0.18.
    Rig rig;
    const auto a = noise(kHist, 1000, 1), b = noise(kHist, 1000, 2);
    for (int i = 0; i < kHist; ++i) {
        rig.ring->ref_hist[0][i][0] = a[size_t(i)].first;
        rig.ring->ref_hist[0][i][1] = a[size_t(i)].second;
        rig.ring->ne_hist[0][i][0] = b[size_t(i)].first;
        rig.ring->ne_hist[0][i][1] = b[size_t(i)].second;
    }
    rig.loud(0);
    rig.frame();
    const xcorr_result& r = rig.aec->est_xc[0];
    EXPECT_NE(r.lag, 0);
    EXPECT_LT(double(r.peak) / double(r.eprod), 6000.0 / 32767) << r.peak << " / " << r.eprod;
    EXPECT_EQ(rig.ring->vote_cnt[0][0], 0);
}

TEST(DelayEstimator, PendingCodeStaysUntilAnotherDecision) {
    Rig rig;
    rig.ring->delay_code = 3072;
    rig.loud(0);
    rig.frame();
    EXPECT_EQ(rig.ring->delay_code, 3072) << "no channel decided";
    rig.prepare(0, 40, 1000);
    for (int f = 0; f < 3; ++f) rig.frame();
    EXPECT_EQ(rig.ring->delay_code, 2048);
}

// ---- loud bands ---------------------------------------------------------------------------------

TEST(DelayEstimator, BandEnergyOfTheLastBlockAtPlainScaleRaisesTheFlag) {
    struct Case {
        int16_t energy, exp;
        bool loud;
    } cases[] = {
        {151, 0, true},  {150, 0, false},      {302, -1, true},     {301, -1, false},
        {76, 1, true},   {75, 1, false},       {19328, -7, true},   {19327, -7, false},
        {1, 8, true},    {1, 7, false},        {32767, 40, true},   {-5, 3, false},
        {0, 100, false}, {30000, -200, false}, {-32768, 16, false}, {3, -32768, false},
    };
    for (const Case& k : cases) {
        Rig rig;
        AEC_struct* a = rig.aec.get();
        a->blk_band_stat[13][5].mic_energy = k.energy;
        a->mic_exp[5] = k.exp;
        a->blk_band_stat[12][6].mic_energy = 30000;  // not the last block
        zaec::Judge_delay(a);
        EXPECT_EQ(a->est_flag[0], k.loud ? 25 : 0) << k.energy << " x 2^" << k.exp;
        EXPECT_EQ(a->est_flag[1], 0);
    }
}

TEST(DelayEstimator, FlagIsNeverLoweredAndTheBlockIndexStaysInTheFrame) {
    Rig rig;
    AEC_struct* a = rig.aec.get();
    a->est_flag[0] = 25;
    a->est_flag[1] = 3;
    zaec::Judge_delay(a);
    EXPECT_EQ(a->est_flag[0], 25);
    EXPECT_EQ(a->est_flag[1], 3);
    // Block indices outside the frame read its first or last block.
    for (int16_t k : {int16_t(-3), int16_t(200)}) {
        std::memset(a->blk_band_stat, 0, sizeof a->blk_band_stat);
        a->blk_band_stat[k < 0 ? 0 : 13][6].mic_energy = 500;
        a->blk_idx = k;
        a->est_flag[1] = 0;
        zaec::Judge_delay(a);
        EXPECT_EQ(a->est_flag[1], 25) << k;
    }
    // Band settings outside the 16 bands read the nearest band.
    a->est_band_lo = -9;
    a->est_band_hi = 99;
    EXPECT_EQ(zaec::estimator_band(a, 2), 0);
    EXPECT_EQ(zaec::estimator_band(a, 3), 15);
}

// ---- two-channel variant -----------------------------------------------------------------------

TEST(DelayEstimatorTwoChannel, ChannelOneReportsUnlessChannelZeroHoldsTheStrongerDecision) {
    struct Case {
        const char* what;
        int amp0, amp1;
        int16_t before;
        int16_t code;
    } cases[] = {
        {"channel 0 alone", 1000, 0, 0, 2048},
        {"channel 1 alone", 0, 1000, 0, 3072},
        {"channel 1 stronger", 600, 1000, 0, 3072},
        {"channel 1 not stronger", 1000, 1000, 0, 2048},
        {"channel 1 over another pending code", 0, 1000, 5120, 3072},
    };
    for (const Case& k : cases) {
        Rig rig;
        rig.ring->delay_code = k.before;
        if (k.amp0) rig.prepare(0, 30, k.amp0, 11);
        if (k.amp1) rig.prepare(1, 30, k.amp1, 11);
        rig.loud(0);
        rig.loud(1);
        for (int f = 0; f < 3; ++f) rig.frame2();
        EXPECT_EQ(rig.ring->delay_code, k.code) << k.what;
    }
    // Channels 2 and 3 take no part.
    Rig rig;
    rig.prepare(2, 30, 1000);
    rig.loud(2);
    rig.aec->est_xc[2].lag = 777;
    for (int f = 0; f < 3; ++f) rig.frame2();
    EXPECT_EQ(rig.ring->delay_code, 0);
    EXPECT_EQ(rig.aec->est_xc[2].lag, 777);
}

}  // namespace
