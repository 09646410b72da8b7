// The reverb canceller: every branch of its tail detector on prepared levels,
// the block stage on prepared records (when the detector runs, the block
// flag, the divergence check, the tail the long filter learns), and the
// stage in the uplink with the echo stages off.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "aec/aec_reverb.h"
#include "aec/aec_struct.h"
#include "aec/aec_ul_stages.h"
#include "aec/echo_rig.h"
#include "api/lifecycle_fixture.h"
#include "core/sch_ctx.h"
#include "mainroutine/mr_struct.h"
#include "mainroutine/mr_signal.h"
#include "mainroutine/mr_uplink_fixture.h"

namespace {

// ---- the detector ------------------------------------------------------------------

struct DetectorCase {
    const char* name;
    int16_t s, D, A, fe_cnt;
    bool fe_vad;
    zaec::reverb_levels v;  // Y, E, M, R
    int16_t want_s, want_D, want_A, want_fe_cnt;
};

TEST(ReverbDetector, EveryBranchMovesStateAndCountersAsDesigned) {
    const DetectorCase cases[] = {
        // No usable estimate (R < 1 or R > M): only the aging.
        {"R 0, state 2: evidence", 2, 10, 7, 33, true, {200, 100, 1000, 0}, 2, 11, 7, 33},
        {"R above M, state -3: aged", -3, 10, 7, 33, false, {200, 100, 50, 60}, -3, 8, 9, 33},
        {"R 0, state -3, D 1", -3, 1, 7, 33, true, {200, 100, 1000, 0}, -3, 1, 9, 33},
        {"R 0, state 0: nothing", 0, 10, 7, 33, true, {200, 100, 1000, 0}, 0, 10, 7, 33},
        // Negative state: a weak estimate below the error with the far-end flag.
        {"weak estimate", -1, 10, 7, 33, true, {100, 9, 1000, 4}, -3, 10, 8, 33},
        {"weak estimate, no far end", -1, 10, 7, 33, false, {100, 9, 1000, 4}, -1, 10, 8, 33},
        // Estimate between half the error and the error.
        {"E/2..E, low", 0, 10, 7, 33, false, {100, 60, 1000, 40}, 0, 11, 7, 33},
        {"E/2..E, 51", 0, 10, 7, 33, false, {200, 100, 1000, 60}, 1, 13, 7, 33},
        {"E/2..E, 81", 0, 10, 7, 33, false, {200, 100, 1000, 90}, 2, 15, 7, 33},
        // Estimate above the error.
        {"above E, 51", 0, 10, 7, 33, false, {200, 50, 1000, 60}, 1, 13, 7, 33},
        {"above E, 81", 0, 10, 7, 33, false, {200, 50, 1000, 100}, 3, 15, 7, 33},
        // Estimate below half the error.
        {"below E/2, state 1", 1, 10, 7, 33, false, {200, 100, 1000, 20}, 1, 11, 7, 33},
        {"below E/2, state 0", 0, 5, 7, 33, false, {200, 100, 1000, 20}, -1, 4, 8, 33},
        // The first blocks of a tail.
        {"tail start", 0, 10, 7, 40, false, {200, 20, 1000, 30}, 4, 11, 7, 39},
        {"tail start, echo estimate larger",
         0,
         10,
         7,
         40,
         false,
         {200, 10, 1000, 30},
         -2,
         11,
         8,
         39},
        {"tail count runs, no start", 0, 10, 7, 40, false, {200, 100, 1000, 60}, 1, 13, 7, 39},
        // Settling against the band filter's estimate.
        {"R at least Y in state -2", -2, 10, 7, 33, false, {30, 60, 1000, 40}, -2, 8, 8, 33},
        {"error far below R", 0, 10, 7, 33, false, {200, 20, 1000, 60}, -2, 13, 8, 33},
        // The evidence count is held at 600.
        {"cap", 0, 599, 7, 33, false, {200, 100, 1000, 90}, 2, 600, 7, 33},
    };
    for (const DetectorCase& c : cases) {
        AEC2_struct b{};
        b.reverb_state = c.s;
        b.reverb_detect_cnt = c.D;
        b.reverb_active_cnt = c.A;
        b.reverb_fe_cnt = c.fe_cnt;
        zaec::reverb_detector(&b, c.v, c.fe_vad);
        EXPECT_EQ(b.reverb_state, c.want_s) << c.name;
        EXPECT_EQ(b.reverb_detect_cnt, c.want_D) << c.name;
        EXPECT_EQ(b.reverb_active_cnt, c.want_A) << c.name;
        EXPECT_EQ(b.reverb_fe_cnt, c.want_fe_cnt) << c.name;
    }
}

TEST(ReverbDetector, AgeCountHoldsAtItsLargestValue) {
    AEC2_struct b{};
    b.reverb_state = -3;
    b.reverb_active_cnt = 32766;
    zaec::reverb_detector(&b, {200, 100, 1000, 0}, true);
    EXPECT_EQ(b.reverb_active_cnt, 32767);
}

// ---- the block stage on prepared records ---------------------------------------------

constexpr int kBand = 5;

// A reset uplink canceller with the reverb filter in band 5 and the slots of
// block k pointed at the workspace.
struct ReverbRecords : testhost::Host {
    ReverbRecords() : Host(ENH_MODE_SPEECH_16K) {
        word(11, 0x1000);  // reverb canceller on, band 5
        start();
    }
    AEC_struct* a() { return ctx()->aec; }
    AEC2_struct* b() { return ctx()->aec2; }
    MR_sb_struct* sb() { return ctx()->mr_sb; }
    // Block k with the band's reference x, microphone d (exponent 0), the far-end flags.
    void block(int k, cplx16 x, cplx16 d, bool fe_flag, bool fe_vad, uint16_t step = 0) {
        zmr::point_block_slots(sb(), k, false);
        a()->ref_blk[k][kBand][0] = x.re;
        a()->ref_blk[k][kBand][1] = x.im;
        sb()->spec_mic1[k][kBand] = d;
        sb()->exp_mic1[k] = 0;
        sb()->blk_fe_flag[k] = fe_flag ? 1 : 0;
        sb()->blk_fe_hang[k] = 0;
        a()->fe_vad_blk[k] = fe_flag ? 1 : 0;
        a()->step_blk[k][kBand] = step;
        b()->reverb_fe_vad[k] = fe_vad ? 1 : 0;
        Reverb_process(a(), sb(), k);
    }
};

TEST(ReverbStage, ResetLeavesTheFilterInItsBand) {
    ReverbRecords r;
    EXPECT_EQ(r.b()->reverb_band, kBand);
    EXPECT_EQ(r.b()->reverb_flt.taps, AEC_REVERB_TAPS);
    EXPECT_EQ(r.b()->reverb_on, 1);
}

TEST(ReverbStage, DetectorRestsAfterTheTailWindow) {
    ReverbRecords r;
    AEC2_struct* b = r.b();
    r.block(0, {0, 0}, {0, 0}, true, false);  // far end active: the window starts
    EXPECT_EQ(b->reverb_tail_cnt, 400);
    // Quiet blocks: a filter level of 0 counts as R < 1, so from state -3 the
    // detector only ages A and D, in each of the 400 window blocks.
    b->reverb_state = -3;
    b->reverb_detect_cnt = 600;
    b->reverb_active_cnt = 0;
    for (int n = 0; n < 400; ++n) {
        r.block(n % 13, {0, 0}, {100, -100}, false, false);
        ASSERT_EQ(b->reverb_tail_win, 1) << n;
        ASSERT_EQ(b->reverb_active_cnt, 2 * (n + 1)) << n;
    }
    EXPECT_EQ(b->reverb_detect_cnt, 0) << "D falls by 2 per block while it is at least 2";
    const AEC2_struct before = *b;
    for (int n = 0; n < 50; ++n) {
        b->reverb_blk_flag[n % 13] = 1234;
        r.block(n % 13, {0, 0}, {100, -100}, false, false);
        ASSERT_EQ(b->reverb_tail_win, 0) << n;
        ASSERT_EQ(b->reverb_blk_flag[n % 13], 0) << n;
    }
    EXPECT_EQ(b->reverb_state, before.reverb_state);
    EXPECT_EQ(b->reverb_detect_cnt, before.reverb_detect_cnt);
    EXPECT_EQ(b->reverb_active_cnt, before.reverb_active_cnt);
    // The far-end VAD hangover flag alone runs it again.
    r.block(0, {0, 0}, {100, -100}, false, true);
    EXPECT_EQ(b->reverb_active_cnt, before.reverb_active_cnt + 2);
}

TEST(ReverbStage, BlockFlagWhenTheLongEstimateExceedsTheBandFiltersOne) {
    ReverbRecords r;
    AEC_struct* a = r.a();
    AEC2_struct* b = r.b();
    const int k = 4;
    // The band filter's smoothed estimate: 1000 at exponent 0; the
    // reverb filter's: 20000 at exponent 0 before this block's smoothing.
    a->blk_band_stat[k][kBand].est_energy = 1000;
    a->est_exp[kBand] = 0;
    a->blk_band_stat[k][kBand].mic_energy = 30000;
    a->mic_exp[kBand] = 0;
    b->reverb_y_mag = 20000;
    b->reverb_y_exp = 0;
    r.block(k, {0, 0}, {0, 0}, false, true);
    EXPECT_EQ(b->reverb_blk_flag[k], 8192);
    // Below the band filter's estimate the flag stays clear.
    b->reverb_y_mag = 0;
    b->reverb_y_exp = -15;
    r.block(k, {0, 0}, {0, 0}, false, true);
    EXPECT_EQ(b->reverb_blk_flag[k], 0);
}

TEST(ReverbStage, DivergenceCheckClearsTheCoefficients) {
    ReverbRecords r;
    AEC2_struct* b = r.b();
    for (int t = 0; t < AEC_REVERB_TAPS; ++t) {
        b->reverb_hist[t][0] = 8000;
        b->reverb_hist[t][1] = -8000;
        b->reverb_coef[t][0] = 3000;
        b->reverb_coef[t][1] = 1000;
    }
    b->reverb_flt.coef_exp = 0;
    r.a()->second_pass_on = 1;  // the second pass every block
    r.a()->second_pass = 1;
    r.block(2, {8000, -8000}, {1, 1}, false, false);
    for (int t = 0; t < AEC_REVERB_TAPS; ++t)
        ASSERT_TRUE(b->reverb_coef[t][0] == 0 && b->reverb_coef[t][1] == 0) << t;
    EXPECT_EQ(b->reverb_flt.coef_exp, -15);
}

// A reference tail far beyond the band filters' 16 blocks: the microphone
// carries the band's reference 60 blocks late. The long filter's tap of that
// lag is the one that grows.
TEST(ReverbStage, LongFilterLearnsALagBeyondTheBandFilters) {
    ReverbRecords r;
    AEC2_struct* b = r.b();
    const int lag = 60, blocks = 3000;
    std::mt19937 rng(3);
    std::normal_distribution<double> g(0.0, 3000.0);
    std::vector<cplx16> x(static_cast<size_t>(blocks));
    for (cplx16& v : x) v = {int16_t(g(rng)), int16_t(g(rng))};
    for (int n = 0; n < blocks; ++n) {
        const cplx16 d = n >= lag ? cplx16{int16_t(x[size_t(n - lag)].re / 2),
                                           int16_t(x[size_t(n - lag)].im / 2)}
                                  : cplx16{0, 0};
        r.block(n % 14, x[size_t(n)], d, true, false, 26214);
    }
    double at_lag = 0, largest_other = 0;
    for (int t = 0; t < AEC_REVERB_TAPS; ++t) {
        const double m = std::hypot(b->reverb_coef[t][0], b->reverb_coef[t][1]);
        if (t == lag)
            at_lag = m;
        else
            largest_other = std::max(largest_other, m);
    }
    EXPECT_GT(at_lag, 3 * largest_other)
        << "tap " << lag << ": " << at_lag << ", others up to " << largest_other;
}

// ---- in the uplink ------------------------------------------------------------------------

// With the echo stages off the reverb filter still runs in every block while
// its switch is on, and the output does not change: it acts only through the
// suppressor, which does not run then.
TEST(ReverbUplink, RunsEveryBlockWithTheEchoStagesOffAndLeavesTheOutputAlone) {
    const int frames = 12;
    const auto mic = mrtest::noise(6000, 320 * frames, 5);
    const auto ref = mrtest::noise(8000, 320 * frames, 6);
    std::vector<int16_t> out[2];
    for (int on = 0; on < 2; ++on) {
        mrtest::UplinkHost h;
        h.mr()->echo_off = 1;
        h.ctx()->aec2->reverb_on = uint16_t(on);
        for (int f = 0; f < frames; ++f) {
            const auto calls = mrtest::names(h.traced(mic, mic, ref, f));
            ASSERT_EQ(mrtest::count(calls, "Reverb_process"), on ? h.mr()->blocks : 0) << f;
            const auto y = h.mic1;
            out[on].insert(out[on].end(), y.begin(), y.end());
        }
        if (on) {
            EXPECT_GT(h.ctx()->aec2->reverb_flt.win_pwr, 0) << "the filter saw the reference";
        }
    }
    EXPECT_EQ(out[0], out[1]);
}

// No step control writes the band steps while the echo stages are off: the
// reverb filter then finds them as the reset leaves them, zero, and does not
// adapt, whatever the canceller's steps were before.
TEST(ReverbUplink, ResetClearsTheBandStepsTheFilterReadsWithTheEchoStagesOff) {
    echorig::Call c(echorig::Call::Words{{1, 0x4402}, {11, 0x1000}});
    const size_t n = 60 * echorig::kN;
    const auto far = echorig::band_noise(n, 1000, 7000, 0.1, 0, 3);
    const auto mic = echorig::pcm(echorig::convolve(far, echorig::echo_path(48, 160, -10.0, 7)));
    c.run(mic, echorig::pcm(far));
    uint32_t steps = 0;
    for (const auto& blk : c.ctx()->aec->step_blk)
        for (uint16_t v : blk) steps += v;
    ASSERT_GT(steps, 0u) << "the canceller wrote its steps";
    c.word(1, 0x4402 | 0x0100);  // echo stages off
    c.update();
    c.reset();
    for (const auto& blk : c.ctx()->aec->step_blk)
        for (uint16_t v : blk) ASSERT_EQ(v, 0);
    c.run(mic, echorig::pcm(far));
    const AEC2_struct* b = c.ctx()->aec2;
    for (int t = 0; t < AEC_REVERB_TAPS; ++t)
        ASSERT_TRUE(b->reverb_coef[t][0] == 0 && b->reverb_coef[t][1] == 0) << t;
    EXPECT_GT(b->reverb_flt.win_pwr, 0) << "the filter ran on the reference";
}

}  // namespace
