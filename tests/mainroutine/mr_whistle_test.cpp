#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/fixed_point.h"
#include "mr_signal.h"
#include "mr_uplink_fixture.h"

namespace {

using mrtest::UplinkHost;

constexpr int kFrame = 320;

// Puts frame f of x where the uplink ring will be read next.
void into_ring(SCH_ctx* c, const std::vector<int16_t>& x, int f) {
    whistle_delay_struct& ring = c->ul_ring;
    for (int i = 0; i < kFrame; ++i)
        ring.dly_buf[(ring.rd_idx + i) % WHISTLE_RING_LEN] = x[size_t(f * kFrame + i)];
}

TEST(MrWhistle, ReferenceIsAnalysedBlockForBlockLikeTheUplinkReference) {
    // The ring hands back the same frames the uplink gets as its reference:
    // the whistle instance, a copy of the uplink one, must find the same
    // spectra in the same blocks, carries included.
    UplinkHost h;
    SCH_ctx* c = h.ctx();
    h.whistle_on();
    const int frames = 7;
    const auto r = mrtest::noise(8000, kFrame * frames, 17);
    const auto m = mrtest::noise(3000, kFrame * frames, 18);
    for (int f = 0; f < frames; ++f) {
        SCOPED_TRACE(f);
        into_ring(c, r, f);
        h.run(m, m, r, f);
        EXPECT_EQ(c->whistle_mr->blocks, h.mr()->blocks);
        EXPECT_EQ(c->whistle_mr->in_left, h.mr()->in_left);
        for (int k = 0; k < h.mr()->blocks; ++k) {
            ASSERT_EQ(std::memcmp(c->whistle_aec->ref_blk[k], c->aec->ref_blk[k],
                                  sizeof(c->aec->ref_blk[k])),
                      0)
                << "block " << k;
        }
        EXPECT_EQ(c->whistle_aec->fe_env_blk[h.mr()->blocks - 1],
                  c->whistle_aec->fe_vad_rec.fe_env);
    }
}

TEST(MrWhistle, CarryStaysWithinAHopAndRejoinsTheUplinkWhenSwitchedOn) {
    for (int16_t stale : {int16_t(40), int16_t(-7), int16_t(3)}) {
        SCOPED_TRACE(stale);
        UplinkHost h;
        SCH_ctx* c = h.ctx();
        h.whistle_on();
        c->whistle_off = 1;  // the uplink runs on alone for a while
        const auto x = mrtest::noise(5000, kFrame * 4, 2);
        h.run(x, x, x, 0);
        h.run(x, x, x, 1);
        c->whistle_mr->in_left = stale;
        c->whistle_off = 0;
        const int16_t rd = c->ul_ring.rd_idx;
        // The whistle analysis runs before the uplink's: it must start from the
        // uplink's carry and end where the uplink ends.
        h.run(x, x, x, 2);
        EXPECT_EQ(c->whistle_mr->in_left, h.mr()->in_left);
        EXPECT_EQ(c->ul_ring.rd_idx, (rd + kFrame) % WHISTLE_RING_LEN);
        h.run(x, x, x, 3);
        EXPECT_EQ(c->whistle_mr->in_left, h.mr()->in_left);
    }
}

TEST(MrWhistle, RealignmentOnlyWhileTheWhistleFarEndIsQuiet) {
    struct Case {
        int16_t code, hang, env;
        bool reset;
    } cases[] = {{2048, 0, 5000, true}, {2048, 15, 159, true}, {2048, 15, 160, false},
                 {2048, 16, 0, false},  {1024, 0, 0, false},   {3072, 0, 0, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code * 100000 + k.hang * 1000 + k.env);
        UplinkHost h;
        SCH_ctx* c = h.ctx();
        h.whistle_on();
        c->ul_ring.delay_code = k.code;
        c->whistle_aec->fe_vad_rec.fe_hang_cnt = k.hang;
        c->whistle_aec->fe_vad_rec.fe_env = k.env;
        for (int16_t& f : c->whistle_aec->est_flag) f = 25;
        // Quiet estimator bands: the estimator at the end of the frame raises no flag.
        std::memset(c->whistle_aec->blk_band_stat, 0, sizeof c->whistle_aec->blk_band_stat);
        const auto x = mrtest::noise(100, kFrame, 2);
        const mrtest::Calls calls = mrtest::names(h.traced(x, x, x, 0));
        EXPECT_EQ(mrtest::count(calls, "whistle_delay_Reset"), k.reset ? 1 : 0);
        if (k.reset) {
            EXPECT_EQ(calls.front(), "whistle_delay_Reset");
        }
        // The estimator's activity flags start every frame cleared.
        for (int16_t f : c->whistle_aec->est_flag) EXPECT_EQ(f, 0);
    }
}

TEST(MrWhistle, NearEndLevelReachesTheEstimatorOnlyWithoutFarEnd) {
    for (uint16_t fe : {uint16_t(0), uint16_t(1)}) {
        UplinkHost h;
        SCH_ctx* c = h.ctx();
        h.whistle_on();
        const auto x = mrtest::noise(6000, kFrame, 2);
        // A silent reference at the floor: only the hangover keeps the far end active.
        c->aec->fe_vad_rec.fe_env = 128;
        c->aec->fe_vad_rec.fe_hang_cnt = fe ? 100 : 0;
        h.run(x, x, mrtest::noise(0, kFrame, 1), 0);
        EXPECT_EQ(c->aec->fe_vad_rec.fe_active, fe);
        EXPECT_EQ(c->whistle_aec->ne_vad_rec.ne_env, fe ? 0 : c->aec->ne_vad_rec.ne_env);
        EXPECT_GT(c->aec->ne_vad_rec.ne_env, 128);
    }
}

// ---- one block of the whistle canceller --------------------------------------------------------

// The uplink block and the whistle block exponent as the whistle canceller
// finds them when it is called.
struct AtCanceller {
    SCH_ctx* c = nullptr;
    int k = 0;
    bool seen = false;
    cplx16 spec[32];
    int16_t bexp[32];
    int16_t exp = 0;
    MR_blk_slots slots{};  // the whistle workspace's
};
AtCanceller& at_canceller() {
    static AtCanceller a;
    return a;
}
void snapshot_at_canceller(const char* name) {
    AtCanceller& a = at_canceller();
    if (std::string(name) != "sb_whistle_aec" || a.c == nullptr) return;
    std::memcpy(a.spec, a.c->mr_sb->spec_mic1[a.k], sizeof a.spec);
    std::memcpy(a.bexp, a.c->mr_sb->bexp_mic1[a.k], sizeof a.bexp);
    a.exp = a.c->whistle_mr_sb->exp_mic1[a.k];
    a.slots = a.c->whistle_mr_sb->MR_cur_blk;
    a.seen = true;
}

struct MrWhistleBlock : ::testing::Test {
    UplinkHost h;
    SCH_ctx* c = nullptr;
    MR_sb_struct* up = nullptr;
    const int k = 4;

    void SetUp() override {
        c = h.ctx();
        h.whistle_on();
        up = c->mr_sb;
        zmr::point_block_slots(up, k, false);
        for (int b = 0; b < 32; ++b)
            up->spec_mic1[k][b] = {int16_t(1000 * b - 9000), int16_t(77 * b - 1234)};
        c->whistle_mr_sb->exp_mic1[k] = -9;
    }
    void run() { SB_whistle_AECinblk(nullptr, 0, 0, c, k); }
    // The same, keeping what the whistle canceller is handed.
    const AtCanceller& run_seen() {
        at_canceller() = AtCanceller{};
        at_canceller().c = c;
        at_canceller().k = k;
        zor::g_trace_hook = snapshot_at_canceller;
        run();
        zor::g_trace_hook = nullptr;
        EXPECT_TRUE(at_canceller().seen);
        return at_canceller();
    }
};

TEST_F(MrWhistleBlock, EqualExponentsLeaveTheSpectrumAsItIs) {
    std::fill(up->bexp_mic1[k], up->bexp_mic1[k] + 32, int16_t(-4));
    cplx16 before[32];
    std::memcpy(before, up->spec_mic1[k], sizeof before);
    const AtCanceller& seen = run_seen();
    EXPECT_EQ(std::memcmp(before, seen.spec, sizeof before), 0);
    EXPECT_EQ(seen.exp, -4);
    const MR_blk_slots& s = seen.slots;
    EXPECT_EQ(s.cur_mic1_in, up->spec_mic1[k]) << "the whistle stages work on the uplink block";
    EXPECT_EQ(s.cur_mic1_out, up->spec_mic1[k]);
    EXPECT_EQ(s.cur_mic1_bexp, up->bexp_mic1[k]);
    EXPECT_EQ(s.cur_ref, c->whistle_mr_sb->ref_park);
    EXPECT_EQ(s.cur_es_gain, c->whistle_mr_sb->blk_es_gain[k]);
}

TEST_F(MrWhistleBlock, LowerBinsAreRescaledToTheLargestExponent) {
    std::fill(up->bexp_mic1[k], up->bexp_mic1[k] + 32, int16_t(-5));
    up->bexp_mic1[k][0] = -2;
    up->bexp_mic1[k][20] = 3;  // beyond the 16 echo bands: not looked at
    cplx16 before[32];
    std::memcpy(before, up->spec_mic1[k], sizeof before);
    const AtCanceller& seen = run_seen();
    EXPECT_EQ(seen.exp, -2);
    EXPECT_EQ(seen.spec[0].re, before[0].re);
    for (int b = 1; b < 16; ++b) {
        // v at -5 expressed at -2: v / 8, rounded half up.
        EXPECT_EQ(seen.spec[b].re, int16_t(std::floor(before[b].re / 8.0 + 0.5))) << b;
        EXPECT_EQ(seen.spec[b].im, int16_t(std::floor(before[b].im / 8.0 + 0.5))) << b;
        EXPECT_EQ(seen.bexp[b], -2);
    }
    // Beyond the 16 echo bands neither the rescaling nor the whistle stages
    // touch the block.
    for (int b = 16; b < 32; ++b) {
        EXPECT_EQ(seen.spec[b].re, before[b].re);
        EXPECT_EQ(up->spec_mic1[k][b].re, before[b].re);
        EXPECT_EQ(up->bexp_mic1[k][b], b == 20 ? 3 : -5);
    }
}

TEST_F(MrWhistleBlock, SwitchedOnBeforeItsResetOnlySetsTheExponents) {
    c->whistle_mr->echo_off = 1;
    std::fill(up->bexp_mic1[k], up->bexp_mic1[k] + 32, int16_t(-5));
    up->bexp_mic1[k][0] = -2;
    cplx16 before[32];
    std::memcpy(before, up->spec_mic1[k], sizeof before);
    h.start_trace();
    run();
    EXPECT_TRUE(h.stop_trace().empty()) << "neither canceller nor suppressor";
    EXPECT_EQ(std::memcmp(before, up->spec_mic1[k], sizeof before), 0);
    for (int b = 0; b < 32; ++b) EXPECT_EQ(up->bexp_mic1[k][b], -9);
}

TEST_F(MrWhistleBlock, WhistleGainsMultiplyTheUplinkGainsOfTheBlock) {
    std::fill(up->bexp_mic1[k], up->bexp_mic1[k] + 32, int16_t(-4));
    const uint16_t w[] = {32767, 16384, 0, 20000};
    for (int b = 0; b < 16; ++b) {
        c->whistle_aec2->esp.es_gain[b] = w[b % 4];
        c->aec2->esp.es_gain[b] = 20000;
        up->blk_es_gain[k][b] = int16_t(12000 + b);
    }
    up->blk_es_gain[k][16] = 777;
    run();
    // The whistle suppressor has moved its gains from the values above (bands
    // 0..2 pass at 32767); the uplink's take the moved ones.
    int differing = 0;
    for (int b = 0; b < 16; ++b) {
        const int64_t wg = c->whistle_aec2->esp.es_gain[b];
        differing += wg != 32767 ? 1 : 0;
        // (g w 2) >> 16: a whistle gain of one costs at most one unit.
        EXPECT_EQ(c->aec2->esp.es_gain[b], uint16_t((int64_t(20000) * wg * 2) >> 16)) << b;
        EXPECT_EQ(up->blk_es_gain[k][b], int16_t((int64_t(12000 + b) * wg * 2) >> 16)) << b;
    }
    EXPECT_GT(differing, 8);
    EXPECT_EQ(c->aec2->esp.es_gain[0], 19999);
    EXPECT_EQ(up->blk_es_gain[k][16], 777) << "bin 16 carries no echo band";
}

// ---- whole-frame variant
// -------------------------------------------------------------------------

TEST(MrWhistle, WholeFrameVariantReplacesTheBandsWithTheCancellerOutput) {
    for (uint16_t off : {uint16_t(0), uint16_t(1)}) {
        SCOPED_TRACE(off);
        UplinkHost h;
        SCH_ctx* c = h.ctx();
        h.whistle_on();
        c->whistle_mr->echo_off = off;
        MR_sb_struct* up = c->mr_sb;
        MR_sb_struct* w = c->whistle_mr_sb;
        c->whistle_mr->blocks = 13;
        // Learnt whistle filters whose estimate takes something off every band
        // of every block (the history entry moves one tap further each block).
        AEC_struct* wa = c->whistle_aec;
        for (int b = 0; b < 16; ++b) {
            wa->band_hist[b][0][0] = 12000;
            for (int t = 1; t <= 13; ++t) wa->band_coef[b][t][0] = 2048;
            wa->band[b].coef_exp = -2;
        }
        for (int k = 0; k < 13; ++k) {
            for (int b = 0; b < 32; ++b) up->spec_mic1[k][b] = {int16_t(3000 + b), int16_t(-200)};
            std::fill(w->bexp_mic1[k], w->bexp_mic1[k] + 32, int16_t(0));
            w->exp_mic1[k] = 1;
        }
        h.start_trace();
        SB_whistle_AEC(nullptr, nullptr, nullptr, c, 16000);
        EXPECT_EQ(mrtest::count(h.stop_trace(), "sb_whistle_aec"), off ? 0 : 13);
        for (int k = 0; k < 13; ++k) {
            SCOPED_TRACE(k);
            if (off) {
                // Every per-bin exponent is the block's: the bins come back doubled.
                EXPECT_EQ(w->bexp_mic1[k][7], 1);
                EXPECT_EQ(up->spec_mic1[k][7].re, 2 * (3000 + 7));
                continue;
            }
            // 3000 + b and -200 normalise by 3: every bin at exponent -3.
            EXPECT_EQ(w->exp_mic1[k], -3);
            // The canceller's output of the block, de-normalised with the
            // exponents it left.
            for (int b = 0; b < 15; ++b) {
                const int e = w->bexp_mic1[k][b];
                const auto plain = [e](int16_t v) {
                    return int16_t(std::floor(std::ldexp(double(v), e) + 0.5));
                };
                EXPECT_EQ(up->spec_mic1[k][b].re, plain(wa->err_blk[k][b][0])) << b;
                EXPECT_EQ(up->spec_mic1[k][b].im, plain(wa->err_blk[k][b][1])) << b;
                EXPECT_LT(up->spec_mic1[k][b].re, 3000 + b) << "the estimate is taken off";
            }
            EXPECT_EQ(up->spec_mic1[k][15].re, 0) << "the last band is cleared";
            EXPECT_EQ(up->spec_mic1[k][15].im, 0);
            EXPECT_EQ(up->spec_mic1[k][16].re, 3016) << "bin 16 at exponent 0 stays";
        }
    }
}

}  // namespace
