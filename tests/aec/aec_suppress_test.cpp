/*
 * Runs the echo suppressor and several of its helper stages on hand-filled records and compares
 * the gains, flags and published fields with values worked out separately. A typical test builds a
 * Suppressor, writes settings, band statistics and the far-end state into its aec, b2 and sb
 * records, processes one block and reads the same records back. The inputs of a block have to be
 * in place before the call, and gains, counters and flags carry over from block to block, so tests
 * that loop over cases build a new Suppressor for each. NonlinearModel is a second evaluation of
 * the harmonic echo estimate in 64-bit integers, against which the 16- and 32-bit stage must match
 * exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "aec/aec_es.h"
#include "aec/aec_ul_stages.h"
#include "aec_es_fixture.h"

namespace {

using estest::Suppressor;

constexpr int kBands = 16;
// Q15 share of the gap to the target that is left after one block, indexed by the fall selector:
// about 0.9, 0.6, 0.3 and 0. A smaller value is therefore faster, and selector 3 reaches the
// target in a single block.
const int16_t kFall[4] = {29490, 19661, 9830, 0};

// One step of the gain towards T with the Q15 factor a, in double precision.
double step_towards(double g, double T, double a) {
    // Factor a is the part of the gap that stays, not the part that is covered. With g = 1000, T =
    // 32767 and a = 9830 the gap of 31767 shrinks to about 9530, which gives 23237.
    return T + a / 32768.0 * (g - T);
}

// Every band of block k: a loud echo estimate against a small error, so that
// the residual estimate exceeds the canceller output wherever the residual
// multipliers are not zero.
void echo_dominates(Suppressor& s, int k) {
    // After block and band the arguments are microphone level, echo estimate, canceller error,
    // reference level and noise. The noise is a 32-bit value with its level in the high half, so
    // 64u << 16 means a level of 64.
    for (int b = 0; b < kBands; ++b) s.band(k, b, 20000, 20000, 1000, 8000, 64u << 16);
}

// One block k of that echo with the far-end flag given, through the suppressor.
void echo_block(Suppressor& s, int k, int16_t far_end) {
    // Statistics and flag go in first because suppress(k) reads them for block k. The gains it
    // leaves are the starting point of the next call on the same Suppressor.
    echo_dominates(s, k);
    s.far_end(k, far_end);
    s.suppress(k);
}

// Residual multipliers m in every band group, fall selector sel.
void configure(Suppressor& s, uint16_t m, uint16_t sel) {
    for (uint16_t& x : s.b2->es_set.es_res_mult) x = m;
    for (uint16_t& f : s.b2->es_set.es_fall_sel) f = sel;
}

// ---- gain targets and factors ------------------------------------------------------------

TEST(EchoSuppress, WithoutFarEndTheGainRisesTowardsOpenWithTheGroupFallFactor) {
    for (int sel = 0; sel < 4; ++sel) {
        SCOPED_TRACE(sel);
        Suppressor s;
        for (uint16_t& f : s.b2->es_set.es_fall_sel) f = uint16_t(sel);
        echo_dominates(s, 0);
        // Start gains from 1000 to 8500, different in each band, so that a band stepping from
        // another band's gain would miss its expected value.
        for (int b = 0; b < kBands; ++b) s.b2->esp.es_gain[b] = uint16_t(1000 + 500 * b);
        s.far_end(0, 0, 0);
        s.suppress(0);
        for (int b = 0; b < kBands; ++b) {
            // Without far end the target is fully open, 32767, although the echo estimate is loud.
            // For band 0 and selector 2 the expected gain is about 23237; for selector 3 it is
            // 32767 itself. The tolerance of 1 covers the fixed-point rounding.
            const double want = step_towards(1000 + 500 * b, 32767, kFall[sel]);
            EXPECT_NEAR(s.gain(b), want, 1.0) << "band " << b;
        }
    }
}

TEST(EchoSuppress, FarEndHangoverStillCountsAsFarEnd) {
    // The first argument selects handset use, the second a start without hold and with open gains.
    // As selector 3 jumps to the target at once, a gain below 32767 after one block shows that the
    // hangover alone lowered the target.
    Suppressor s(false, true);
    configure(s, 8, 3);
    echo_dominates(s, 0);
    s.far_end(0, 0, 5);  // no flag, but the canceller's hangover runs
    s.suppress(0);
    for (int b = 0; b < kBands; ++b) EXPECT_LT(s.gain(b), 32767) << b;
}

// With es_off the target is 32112 whatever the echo: from above the gain
// settles on it; from below the rounding down of every step stops it within
// nine steps of it (0.003 dB).
TEST(EchoSuppress, SuppressionOffSettlesTheGainsAt32112) {
    for (bool from_above : {true, false}) {
        SCOPED_TRACE(from_above);
        Suppressor s(false, true);
        s.b2->es_set.es_off = 1;
        configure(s, 128, 0);
        for (uint16_t& g : s.b2->esp.es_gain) g = from_above ? 32767 : 300;
        // 200 blocks are plenty even for the slowest factor, since 0.9 to the power of 200 leaves
        // nothing of the start gap. The last nine steps from below remain because a gap of 10
        // still shrinks by just over 1, while a gap of 9 would shrink by 0.9, which rounding down
        // discards. From above the same rounding helps and takes 32113 to 32112.
        for (int n = 0; n < 200; ++n) echo_block(s, n % 13, 1);
        for (int b = 0; b < kBands; ++b) {
            if (from_above)
                EXPECT_EQ(s.gain(b), 32112) << b;
            else
                EXPECT_NEAR(s.gain(b), 32112, 9) << b;
        }
    }
}

TEST(EchoSuppress, FallSelectorThreeJumpsToTheTargetBothWays) {
    Suppressor s(false, true);
    s.aec->epc_disable = 1;
    configure(s, 8, 3);
    echo_block(s, 0, 1);
    // Residual above the output: the target is the floor, 2 x 256 with the
    // lowest bounds.
    for (int b = 0; b < kBands; ++b) EXPECT_EQ(s.gain(b), 512) << b;
    // The same loud echo without the far-end flag moves the target from the floor to 32767, and
    // factor 0 takes the gain there in this one block.
    echo_block(s, 1, 0);
    for (int b = 0; b < kBands; ++b) EXPECT_EQ(s.gain(b), 32767) << b;
}

// The floor: twice the group's lower bound times 0.5 .. 1.0 by the
// comfort-noise level, held within 512 .. 23040.
TEST(EchoSuppress, FloorFollowsTheLowerBoundAndTheNoiseLevel) {
    struct Case {
        uint16_t bound;
        int32_t cng_level_hi;  // high half of the comfort-noise level
        int32_t floor;         // expected target with the residual above the output
    } cases[] = {
        {26, 0, 512},        // (16384 x 26 x 2) >> 16 = 13: held at 256
        {8231, 0, 8232},     // 0.5 x 8231 rounded = 4116
        {8231, 384, 16462},  // n = 768: f = 32767, 8231 x 32767 / 32768 rounded = 8231
        {8231, 100, 8232},   // n = 2 x 100 held at 256: the same as level 0
        {32767, 0, 23040},   // 16384 held at 11520
    };
    // One bound is used for all three groups, so a single expected floor holds for all 16 bands.
    // The multiplier of 8 puts the residual above the output, which makes the floor the target,
    // and selector 3 shows that target after one block.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bound);
        Suppressor s(false, true);
        s.aec->epc_disable = 1;
        Suppressor::set_bounds(s.b2->es_set.es_floor, c.bound, c.bound, c.bound);
        s.b2->cng.cng_level = c.cng_level_hi << 16;
        configure(s, 8, 3);
        echo_block(s, 0, 1);
        for (int b = 0; b < kBands; ++b) EXPECT_EQ(s.gain(b), c.floor) << b;
    }
}

TEST(EchoSuppress, ReverberantBoundsDropTheGainAtOnceAndRiseWith29490) {
    Suppressor s(false, true);
    s.aec->epc_disable = 1;
    // Selector 0 is the slowest fall. If it governed the drop, one block would only take 32767 to
    // about 31794, so reading 23040 below proves that the reverberant set bypasses it.
    configure(s, 8, 0);
    // Even at the lowest noise factor, 0.5, these bounds give 16384 and 13107. Both lie above the
    // limit of 11520, so the three groups share the same floor.
    Suppressor::set_bounds(s.b2->reverb_floor, 32767, 26213, 26213);
    s.b2->reverb_active = 1;
    s.b2->reverb_active_cnt = 0;
    s.b2->reverb_detect_cnt = 200;
    // The flag, the counters and this pointer are set together, in the state that
    // Get_Suppress_info leaves after switching on. The evidence of 200 is above the level of 150
    // below which the set is dropped again.
    s.aec->es_floor_ptr = s.b2->reverb_floor;
    for (uint16_t& g : s.b2->esp.es_gain) g = 32767;
    echo_block(s, 0, 1);
    // The reverberant bounds give the highest floor: 2 x 11520.
    for (int b = 0; b < kBands; ++b) EXPECT_EQ(s.gain(b), 23040) << b;
    echo_block(s, 1, 0);
    // The way up uses the slow factor: the gap of 9727 shrinks to about 8754, so the gain is near
    // 24013 after one block.
    for (int b = 0; b < kBands; ++b) EXPECT_NEAR(s.gain(b), step_towards(23040, 32767, 29490), 1.0);
}

TEST(EchoSuppress, NoGainEverFallsBelow256) {
    std::mt19937 rng(7);
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE(run);
        // Odd runs use the handset, and runs 4 and 5 start with open gains. The others start
        // closed at 0, so there the first block already has to lift the gains to 256.
        Suppressor s(run % 2 == 1, run >= 4);
        ES_set_struct& set = s.b2->es_set;
        set.es_lowband_opt = uint16_t(run & 1);
        set.nl_est_mode = uint16_t(run % 4);
        for (uint16_t& m : set.es_res_mult) m = 128;
        for (int g = 0; g < 3; ++g) set.es_fall_sel[g] = uint16_t((run + g) % 4);
        s.aec->lspk_dt_improv = uint16_t(run == 2);
        s.aec->es_echo_update_on = uint16_t(run == 3);
        for (uint16_t& w : set.est_echo_w) w = 22938;
        // With bounds of 0 the configured floor contributes nothing, which leaves the fixed lower
        // limit of 256 as the only thing that holds the gain up.
        Suppressor::set_bounds(set.es_floor, 0, 0, 0);
        std::uniform_int_distribution<int> mag(0, 32767), ex(-12, 4), bit(0, 1);
        for (int n = 0; n < 400; ++n) {
            const int k = n % 14;
            for (int b = 0; b < kBands; ++b) {
                // The order in which the arguments draw their numbers is left open by C++, so the
                // inputs may differ between compilers. That is harmless here because only limits
                // are checked, and they must hold for any input. The shift by 8 gives noise levels
                // from 0 to 127 in the high half.
                s.band(k, b, int16_t(mag(rng)), int16_t(mag(rng)), int16_t(mag(rng)),
                       int16_t(mag(rng)), uint32_t(mag(rng)) << 8);
                // Two random bits combined by AND set the echo-path-change flag in about a quarter
                // of the bands, so both branches run often and in changing order.
                s.stat(k, b).epc_flag = int16_t(bit(rng) & bit(rng));
                s.stat(k, b).erl_gain = int16_t(mag(rng));
                s.aec->est_exp[b] = int16_t(ex(rng));
            }
            s.aec->fe_vad_blk[k] = int16_t(bit(rng));
            s.aec->pre_ser_blk[k] = int16_t(mag(rng));
            s.far_end(k, int16_t(bit(rng)), int16_t(bit(rng) * 10));
            s.suppress(k);
            for (int b = 0; b < kBands; ++b) {
                // ASSERT ends the test at the first violation. Gains carry over, so later failures
                // would mostly repeat the first one.
                ASSERT_GE(s.gain(b), 256) << "block " << n << " band " << b;
                ASSERT_LE(s.gain(b), 32767) << "block " << n << " band " << b;
            }
        }
    }
}

// ---- start-up hold ------------------------------------------------------------------------

TEST(EchoSuppress, StartUpHoldSpendsItsBudgetOnFarEndBlocksOnly) {
    Suppressor s;
    EXPECT_EQ(s.b2->es_hold_left, 350);
    for (int b = 0; b < kBands; ++b) EXPECT_EQ(s.gain(b), 0) << "the suppressor starts closed";
    int held = 0;
    for (int n = 0; n < 400; ++n) {
        const int k = n % 13;
        // Only this flag alternates, while the far-end flag below is set in every block. The
        // budget therefore follows fe_vad_blk: the 200 odd blocks spend 200 of the 350, and 150
        // remain.
        s.aec->fe_vad_blk[k] = int16_t(n % 2);
        s.far_end(k, 1);
        s.suppress(k);
        held += s.sb->blk_es_hold[k];
        EXPECT_EQ(s.sb->blk_es_hold[k], s.b2->es_hold);
    }
    EXPECT_EQ(held, 200) << "one in two blocks had a far-end flag";
    EXPECT_EQ(s.b2->es_hold_left, 150);
    // A start without hold: nothing spent.
    Suppressor open(false, true);
    // The same flag that costs budget in a start with hold is set here, so the untouched 350 comes
    // from the open start and not from a missing far end.
    open.aec->fe_vad_blk[0] = 1;
    open.far_end(0, 1);
    open.suppress(0);
    EXPECT_EQ(open.b2->es_hold, 0);
    EXPECT_EQ(open.b2->es_hold_left, 350);
}

// During the hold the gain rises by 1 / 32768 of the way per block: the
// closed start stays near the floor of 256 for the hold's far-end blocks.
TEST(EchoSuppress, DuringTheHoldTheGainOpensOnlySlowly) {
    Suppressor s;
    // 100 flagged blocks stay well inside the budget of 350, so the hold lasts through the whole
    // loop. A step is (32767 - 256) / 32768, just under 1, which bounds the rise from 256 by 100.
    for (int n = 0; n < 100; ++n) {
        const int k = n % 13;
        s.aec->fe_vad_blk[k] = 1;
        s.far_end(k, 1);
        s.suppress(k);
    }
    for (int b = 0; b < kBands; ++b) EXPECT_LE(s.gain(b), 256 + 100) << b;
}

// ---- publication --------------------------------------------------------------------------

TEST(EchoSuppress, PublishesTheCancellerOutputAndTheGains) {
    Suppressor s(false, true);
    for (uint16_t& m : s.b2->es_set.es_res_mult) m = 4;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> v(-32768, 32767);
    for (int n = 0; n < 30; ++n) {
        const int k = n % 14;
        // Random values go into the output fields beforehand, so the comparisons below can only
        // succeed if suppress(k) overwrites them. The second index has 17 entries, one more than
        // there are bands.
        for (int b = 0; b < 17; ++b) s.sb->spec_mic1[k][b] = {int16_t(v(rng)), int16_t(v(rng))};
        for (int b = 0; b < 17; ++b) s.sb->blk_es_gain[k][b] = int16_t(v(rng));
        for (int b = 0; b < kBands; ++b) {
            s.aec->err_blk[k][b][0] = int16_t(v(rng));
            s.aec->err_blk[k][b][1] = int16_t(v(rng));
            // The remainder of a signed value runs from -7 to 7, so the exponents lie between -13
            // and 1.
            s.sb->bexp_mic1[k][b] = int16_t(v(rng) % 8 - 6);
        }
        echo_dominates(s, k);
        s.far_end(k, int16_t(n % 3 == 0));
        s.suppress(k);
        const MR_sb_struct* sb = s.sb;
        for (int b = 0; b < kBands; ++b) {
            ASSERT_EQ(sb->spec_mic1[k][b].re, s.aec->err_blk[k][b][0]);
            ASSERT_EQ(sb->spec_mic1[k][b].im, s.aec->err_blk[k][b][1]);
            ASSERT_EQ(sb->blk_es_echo[k][b], int16_t(s.gain(b)));
            ASSERT_EQ(sb->blk_es_gain[k][b], int16_t(s.b2->esp.es_gain_out[b]));
            // The final gain is the band gain times the hold's full-band gain.
            ASSERT_EQ(s.b2->esp.es_gain_out[b],
                      (2 * int32_t(s.gain(b)) * s.b2->fsh.fsh_gain) >> 16);
        }
        // Entry 16 belongs to no band. It is expected as zero signal with an open gain, whatever
        // was stored there before.
        EXPECT_EQ(sb->spec_mic1[k][16].re, 0);
        EXPECT_EQ(sb->spec_mic1[k][16].im, 0);
        EXPECT_EQ(sb->blk_es_gain[k][16], 32767);
        EXPECT_EQ(sb->blk_fsh_flag[k], s.b2->fsh.fsh_gain);
        EXPECT_EQ(sb->blk_es_hold[k], 0);
    }
}

TEST(EchoSuppress, LowBandOptionTakesTheLowBandHoldGainForBandsZeroAndOne) {
    Suppressor s(false, true);
    s.b2->es_set.es_lowband_opt = 1;
    s.b2->es_set.es_smooth_off = 1;  // the hold gains stay where the test puts them
    s.b2->fsh.fsh_gain = 20000;
    s.b2->fsh.fsh_gain_low = 10000;
    s.far_end(0, 0);
    s.suppress(0);
    for (int b = 0; b < kBands; ++b) {
        const int32_t full = b < 2 ? 10000 : 20000;
        // Both factors are Q15, so the doubled product has its result in the high half. A band
        // gain of 32767 gives 9999 with the low-band value and 19999 with the full-band one. The
        // doubled product fits 32 bits even for two factors of 32767.
        EXPECT_EQ(s.b2->esp.es_gain_out[b], (2 * int32_t(s.gain(b)) * full) >> 16) << b;
    }
}

TEST(EchoSuppress, HoldFlagOfBlockZeroIsTheFramesAndNothingHappensWithSmoothingOff) {
    Suppressor s(false, true);
    // 7 serves as a marker. It has to survive a block 0 with smoothing off and a block 1 with
    // smoothing on, and only the final block 0 with smoothing on may replace it by the hold flag.
    s.sb->es_fsh_frame = 7;
    s.b2->es_set.es_smooth_off = 1;
    s.suppress(0);
    EXPECT_EQ(s.sb->es_fsh_frame, 7) << "no hold without output tracking";
    for (int b = 0; b < kBands; ++b) EXPECT_EQ(s.b2->esp.es_out_mag[b], 0u);
    s.b2->es_set.es_smooth_off = 0;
    s.suppress(1);
    EXPECT_EQ(s.sb->es_fsh_frame, 7) << "only block 0 publishes the frame's flag";
    s.suppress(0);
    EXPECT_EQ(s.sb->es_fsh_frame, s.b2->fsh.fsh_hold);
}

TEST(EchoSuppress, BackgroundNoiseMasksSwitchTheSuppressionPerBlock) {
    Suppressor s(false, true);
    s.aec->bgnt_on = 1;
    // Bit k of a mask stands for block k. Block 3 must switch only the suppression off and block 5
    // only the smoothing, so the call for block 5 also has to take back what block 3 had set.
    s.b2->es_off_mask = 1u << 3;
    s.b2->es_smooth_off_mask = 1u << 5;
    s.suppress(3);
    EXPECT_NE(s.b2->es_set.es_off, 0);
    EXPECT_EQ(s.b2->es_set.es_smooth_off, 0);
    s.suppress(5);
    EXPECT_EQ(s.b2->es_set.es_off, 0);
    EXPECT_NE(s.b2->es_set.es_smooth_off, 0);
}

// ---- echo-path changes --------------------------------------------------------------------

TEST(EchoSuppress, EchoPathChangeStartsTheBoostCountdownAndPicksTheLouderEstimate) {
    struct Case {
        bool lspk_dt;
        int16_t count_before, count_after;
    } cases[] = {{false, 0, 2059}, {false, 10, 9}, {true, 0, 199}, {true, 1000, 199}};
    // A count of 0 is loaded with a new start value, while a running count of 10 simply goes on to
    // 9. With lspk_dt the start is much shorter, and a running count of 1000 is also brought down
    // to 199.
    for (const Case& c : cases) {
        Suppressor s(false, true);
        s.aec->lspk_dt_improv = c.lspk_dt;
        s.b2->es_epc_count = c.count_before;
        s.band(0, 5, 3000, 2000, 100, 0, 2000u << 16);
        int16_t work[2] = {0, 0};
        // Near end 3000 above a floor of 2000: 1000 >= 256, the weight stays.
        EXPECT_EQ(ES_EPC_process(s.aec, 5, work, s.b2), 1310);
        // The count is read before the second call below, which works on the same counter.
        EXPECT_EQ(s.b2->es_epc_count, c.count_after);
        EXPECT_EQ(work[0], 3000) << "the microphone level exceeds the echo estimate";
        s.band(0, 5, 2100, 2500, 100, 0, 2000u << 16);
        // Microphone level 2100 less floor 2000 leaves 100, under the limit of 256, so the
        // returned weight doubles from 1310 to 2620. The estimate of 2500 is now the louder level
        // and goes into work[0].
        EXPECT_EQ(ES_EPC_process(s.aec, 5, work, s.b2), 2620) << "100 above the floor";
        EXPECT_EQ(work[0], 2500);
    }
}

TEST(EchoSuppress, CountdownChoosesBetweenTheTclEstimateTheMicrophoneAndTheEstimate) {
    struct Case {
        int16_t mic, est, ref, erl;
        int16_t want;  // the fast estimate's plain level
    } cases[] = {
        {9000, 1000, 16384, 16384, 8192},  // TCL 8192 below the microphone, above the estimate
        {4000, 1000, 16384, 16384, 4000},  // TCL above the microphone: the microphone
        {8000, 9000, 16384, 16384, 9000},  // the estimate above both
    };
    // The expected level is the smaller of the TCL estimate and the microphone, but never less
    // than the echo estimate. The TCL estimate is the Q15 product of reference and echo-path gain,
    // 16384 x 16384 / 32768 = 8192, so the cases give 8192, 4000 and 9000.
    for (const Case& c : cases) {
        Suppressor s(false, true);
        // A count above 0 means the countdown is running; one call takes it from 5 to 4.
        s.b2->es_epc_count = 5;
        s.band(0, 3, c.mic, c.est, 100, c.ref, 0);
        s.stat(0, 3).erl_gain = c.erl;
        s.aec->erl_exp[3] = 0;
        int16_t work[2] = {0, 0};
        int32_t te = 0, md = 0;
        EPC_Count_On(s.aec, 3, work, &te, &md, s.b2);
        EXPECT_EQ(s.b2->es_epc_count, 4);
        // The level comes back as mantissa work[0] and exponent work[1], so it has to be
        // de-normalised before the comparison. Normalising may cost a fraction, hence the
        // tolerance of 1.
        EXPECT_NEAR(std::ldexp(double(work[0]), work[1]), c.want, 1.0) << c.mic << " " << c.est;
        EXPECT_EQ(md, int32_t(c.mic) << 16);
    }
}

// ---- harmonic (nonlinear) echo estimate ---------------------------------------------------

// The estimate's formulas evaluated on their own: 16-bit forms Y and high
// halves H of the de-normalised echo estimates, sums saturated at 32 bits.
struct NonlinearModel {
    int64_t Y[16], H[16];

    static int64_t sat(int64_t x) {
        return std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, x));
    }
    // Rounds at bit 16, saturates, then drops 21 bits, so a weight of 32768 counts as 1/64: 1000 x
    // 32768 gives 15. The test against 65536 changes the result only for negative sums, which
    // become 0 where the shift alone would give -1 or less. A saturated sum yields the largest
    // possible result, 1023.
    static int64_t R21(int64_t x) {
        const int64_t s = sat(sat(x) + 32768);
        return s < 65536 ? 0 : s >> 21;
    }
    NonlinearModel(const int16_t* m, const int16_t* e) {
        for (int b = 0; b < 16; ++b) {
            const double v = std::ldexp(double(m[b]), e[b]);
            // De-normalised values are rounded down and held in 16 bits. Mantissa 5 with exponent
            // -1 is 2.5 and gives Y = 2; mantissa 20000 with exponent 1 is 40000 and gives 32767.
            Y[b] = int64_t(std::max(-32768.0, std::min(32767.0, std::floor(v))));
            const double v32 =
                std::max(-2147483648.0, std::min(2147483647.0, std::floor(v * 65536)));
            H[b] = int64_t(std::floor(v32 / 65536));
        }
    }
    std::vector<int64_t> eval(int mode, bool handset, bool mic2) const {
        std::vector<int64_t> NL(16, 0);
        // The two shifts round separately, so they must not be merged into one rounded shift by
        // 21. Y[1] = 32000 gives 3199 after the first and 99 after the second.
        NL[1] = ((Y[1] * 6552 + 32768) >> 16) >> 5;
        if (handset && mic2) {
            const int64_t U = sat(26214 * Y[1] + 49152 * (Y[2] + Y[3] + Y[4]) + 32768);
            NL[1] = U < 65536 ? 0 : U >> 16;
            NL[0] = U < 65536 ? 0 : U >> 17;
        }
        NL[2] = Y[1] >> 2;
        NL[3] = R21(Y[1] * (1 << 18) + 19660 * Y[2]);
        NL[4] = R21(32768 * Y[2] + 22936 * Y[1] + 8192 * Y[3]);
        NL[5] = R21(22936 * (Y[1] + Y[2] + Y[3]));
        // The weights add up to 117962, so full-scale inputs exceed 32 bits and the sum has to
        // saturate. Modes 1 and 2 add further bands to this already limited value.
        const int64_t V = sat(52428 * Y[2] + 39320 * Y[3] + 26214 * Y[4]);
        // Handset use overrides the configured mode. mic2 has an effect only together with
        // handset, in the block for bands 0 and 1 above.
        if (handset) mode = 0;
        if (mode == 0) {
            NL[6] = R21(32768 * Y[2] + 22936 * Y[3] + 8192 * Y[4]);
            for (int j = 7; j <= 15; ++j) NL[j] = R21(52428 * Y[2] + 39320 * Y[3] + 26214 * Y[4]);
        } else if (mode == 1) {
            NL[6] = R21(32768 * Y[2] + 22936 * Y[3] + 8192 * Y[4]);
            for (int j = 7; j <= 9; ++j) NL[j] = R21(V);
            for (int j = 10; j <= 13; ++j) NL[j] = R21(sat(V + 4096 * Y[8]));
            // Shifting NL[3] left by 21 feeds the already truncated result back into the sum, so
            // this line depends on the common value computed before the mode branches. Adding to
            // the original unrounded sum could give a different last digit.
            NL[3] = R21(NL[3] * (1 << 21) + 32768 * Y[5] + 32768 * Y[6]);
            NL[4] = R21(NL[4] * (1 << 21) + 32768 * Y[5] + 32768 * Y[6]);
            NL[14] = NL[15] = R21(sat(V + 4096 * Y[8]) + 10486 * Y[6] + 3072 * Y[7]);
        } else if (mode == 2) {
            NL[2] = (Y[1] >> 3) + ((8192 * H[13] + 12288 * H[14] + 32768) >> 17);
            // The contribution stays 0 for small levels even after the condition is met: H[8] =
            // 300 still shifts down to 0, and 301 adds the first 1.
            if (1638 * H[8] + 32768 >= 65536) NL[2] += (1638 * H[8] + 32768) >> 19;
            NL[3] = R21((Y[1] >> 4) * (1 << 21) + 32768 * H[5] + 32768 * H[6]) +
                    ((10486 * H[9] + 4096 * H[8]) >> 16);
            NL[4] = R21(NL[4] * (1 << 21) + 32768 * H[5] + 32768 * H[6]);
            NL[6] = R21(32768 * Y[2] + 22936 * Y[3] + 8192 * Y[4]);
            NL[7] = R21(V);
            // Unlike R21 this drops only 19 bits, so bands 8 and 9 come out about four times as
            // large as the same sum would in the neighbouring bands.
            const int64_t s8 = sat(V + 10496 * H[7] + 32768);
            NL[8] = NL[9] = s8 < 65536 ? 0 : s8 >> 19;
            for (int j = 10; j <= 13; ++j) NL[j] = R21(sat(V + 4096 * H[8]));
            // Uses the finished NL[10], so it has to follow the loop that fills bands 10 to 13.
            // Likewise NL[0] must be set before it enters NL[1] further down.
            NL[14] = NL[15] = R21(sat(V + 4096 * H[8]) + 10486 * H[6] + 3072 * NL[10]);
            NL[0] = H[10] >> 1;
            // The low 16 bits of 9216 H9, added with 16-bit saturation.
            const int64_t low = int16_t(uint16_t((9216 * H[9]) & 0xFFFF));
            const int64_t s1 = std::max<int64_t>(-32768, std::min<int64_t>(32767, NL[1] + low));
            NL[1] = std::max<int64_t>(-32768, std::min<int64_t>(32767, s1 + NL[0] / 4));
        } else {
            NL[6] = R21(32768 * Y[2] + 22936 * Y[3] + 25990 * H[5] + 8192 * Y[4]);
            const int64_t V3 =
                sat(52428 * Y[2] + 39320 * Y[3] + 25990 * H[5] + 20972 * H[6] + 26214 * Y[4]);
            NL[7] = R21(V3);
            NL[8] = NL[9] = sat(20724 * Y[3] + 2048 * Y[2] + 1024 * Y[4] + 32768) >> 16;
            const int64_t V4 = sat(V3 + 5242 * H[7] + 6552 * H[8]);
            // Band 12 is left out here because it gets V4 with extra shares of bands 5 and 6 on
            // the next line. Band 15 uses neither V3 nor V4.
            NL[10] = NL[11] = NL[13] = NL[14] = R21(V4);
            NL[12] = R21(V4 + 25990 * H[5] + 10486 * H[6]);
            NL[15] = R21(20724 * Y[3] + 2048 * Y[2] + 1024 * Y[4] + 2620 * H[7] + 6552 * H[8]);
        }
        return NL;
    }
};

TEST(EchoSuppress, NonlinearEstimateMatchesItsFormulasInEveryMode) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> mag(0, 32767), ex(-14, 3);
    // Besides the four modes, the list checks that handset use turns mode 2 into mode 0, that
    // handset with microphone 2 takes the separate formula for bands 0 and 1, and that microphone
    // 2 without handset changes nothing.
    struct Variant {
        int mode;
        bool handset, mic2;
    } variants[] = {{0, false, false}, {1, false, false}, {2, false, false}, {3, false, false},
                    {2, true, false},  {0, true, true},   {3, false, true}};
    for (const Variant& v : variants) {
        for (int trial = 0; trial < 60; ++trial) {
            Suppressor s(v.handset);
            s.b2->es_set.nl_est_mode = uint16_t(v.mode);
            s.aec->mic_state = v.mic2 ? AEC_MIC2_MAIN : AEC_MIC1_MAIN;
            int16_t m[16], e[16];
            for (int b = 0; b < 16; ++b) {
                // Every fifth trial saturates: full-scale mantissas at high exponents.
                const bool full = trial % 5 == 0;
                m[b] = int16_t(full ? 32767 : mag(rng));
                e[b] = int16_t(full ? 3 : ex(rng));
                s.stat(0, b).est_energy = m[b];
                s.aec->est_exp[b] = e[b];
            }
            nonlinear_echo_est(s.aec, s.b2);
            const auto want = NonlinearModel(m, e).eval(v.mode, v.handset, v.mic2);
            // The expected value is capped at 65535 and then cut to 16 bits, so a negative NL[1]
            // of mode 2 is compared in the two's-complement form that an unsigned 16-bit field
            // holds.
            for (int j = 0; j < 16; ++j)
                ASSERT_EQ(s.b2->nl_echo[j],
                          uint16_t(std::min<int64_t>(65535, want[size_t(j)]) & 0xFFFF))
                    << "mode " << v.mode << " handset " << v.handset << " trial " << trial
                    << " band " << j;
        }
    }
}

// ---- block preparation --------------------------------------------------------------------

TEST(SuppressInfo, ReverberantSetSwitchesOnAndOffWithTheCanceller) {
    Suppressor s;
    AEC2_struct* b = s.b2;
    b->reverb_on = 1;
    // The evidence of 300 set next just reaches this threshold, so the missing flag of block 2 is
    // the only thing that prevents the switch in the first call.
    b->reverb_switch_speed = 300;
    // Evidence counted but block not flagged: nothing.
    b->reverb_detect_cnt = 300;
    s.block(2);
    Get_Suppress_info(s.aec, s.sb, b);
    EXPECT_EQ(b->reverb_active, 0);
    // A flagged block with enough evidence switches the bounds and forces the far-end flag.
    b->reverb_blk_flag[3] = 1;
    s.far_end(3, 0);
    s.block(3);
    Get_Suppress_info(s.aec, s.sb, b);
    EXPECT_EQ(b->reverb_active, 1);
    EXPECT_EQ(b->reverb_active_cnt, 0);
    EXPECT_EQ(s.aec->es_floor_ptr, b->reverb_floor);
    EXPECT_EQ(s.sb->blk_fe_flag[3], 1);
    EXPECT_EQ(s.aec->fe_vad_rec.fe_active, 1);
    // While on, flagged blocks carry the far-end flag; unflagged ones keep theirs.
    s.far_end(4, 0);
    s.block(4);
    Get_Suppress_info(s.aec, s.sb, b);
    EXPECT_EQ(s.sb->blk_fe_flag[4], 0);
    // Off after 450 blocks once the evidence has fallen below 150.
    b->reverb_active_cnt = 450;
    b->reverb_detect_cnt = 150;
    s.block(3);
    Get_Suppress_info(s.aec, s.sb, b);
    EXPECT_EQ(b->reverb_active, 1) << "evidence still at 150";
    b->reverb_detect_cnt = 149;
    // The earlier calls for block 3 left its flag forced to 1. It has to be cleared again, or the
    // last check could not tell a newly forced flag from the old one.
    s.far_end(3, 0);
    Get_Suppress_info(s.aec, s.sb, b);
    EXPECT_EQ(b->reverb_active, 0);
    EXPECT_EQ(s.aec->es_floor_ptr, b->es_set.es_floor);
    EXPECT_EQ(s.sb->blk_fe_flag[3], 0) << "no longer forced once off";
}

TEST(SuppressInfo, ReverberantTailLowersTheEvidenceDownTo80AndBlocksTheSwitch) {
    Suppressor s;
    AEC2_struct* b = s.b2;
    b->reverb_on = 1;
    b->reverb_detect_cnt = 300;
    b->reverb_blk_flag[0] = 1;
    // Band-0 error 1000 against a floor of 70: (1000 x 5042) >> 16 = 76 >= 70.
    s.stat(0, 0).err_mag_s = 1000;
    s.stat(0, 0).noise = 70u << 16;
    // The evidence has 220 steps to fall from 300 to 80. The loop runs longer than that at one
    // step per block, so it also shows that the count rests at 80.
    for (int n = 0; n < 400; ++n) {
        s.block(0);
        Get_Suppress_info(s.aec, s.sb, b);
        ASSERT_EQ(b->fsh.reverb_tail_flag, 1);
        ASSERT_EQ(b->reverb_active, 0) << "the tail keeps the set from switching";
    }
    EXPECT_EQ(b->reverb_detect_cnt, 80);
    // With neither the reverb canceller nor the automatic switch the flag keeps its value.
    b->reverb_on = 0;
    // With an error of 0 the tail condition no longer holds, yet the flag stays 1 because nothing
    // evaluates it. Once the automatic switch is on, the same input is evaluated and clears it.
    s.stat(0, 0).err_mag_s = 0;
    Get_Suppress_info(s.aec, s.sb, b);
    EXPECT_EQ(b->fsh.reverb_tail_flag, 1);
    b->es_set.reverb_bound_auto = 1;
    Get_Suppress_info(s.aec, s.sb, b);
    EXPECT_EQ(b->fsh.reverb_tail_flag, 0);
}

TEST(SuppressInfo, LatchesTheBlockFlagsAndClearsTheMasks) {
    Suppressor s;
    // Both masks start non-zero so that the zeros checked after the call prove they were cleared.
    s.aec->fe_vad_rec.fe_blk_mask = 0x1FFF;
    s.aec->ne_vad_rec.ne_blk_mask = 0x0F0F;
    s.far_end(6, 1, 23);
    s.block(6);
    Get_Suppress_info(s.aec, s.sb, s.b2);
    EXPECT_EQ(s.aec->fe_vad_rec.fe_active, 1);
    EXPECT_EQ(s.aec->fe_hang, 23);
    EXPECT_EQ(s.aec->fe_vad_rec.fe_blk_mask, 0);
    EXPECT_EQ(s.aec->ne_vad_rec.ne_blk_mask, 0);
}

// ---- helpers ----------------------------------------------------------------------------------

TEST(EchoSuppress, FullBandGainMultipliesBothPartsRounded) {
    int16_t out[2];
    // The packed input holds the imaginary part in the high half and the real part in the low
    // half, while out takes the real part first. A gain of 16384 is one half, so 10001 becomes
    // 5000.5 and rounds up to 5001.
    full_band_es(uint32_t(uint16_t(-20000)) << 16 | uint16_t(10001), out, 16384);
    EXPECT_EQ(out[0], 5001);
    EXPECT_EQ(out[1], -10000);
    // -32768 times -32768 is 32768 in Q15, one more than 16 bits can hold, so both parts must be
    // limited to 32767 and not wrap to a negative value.
    full_band_es(uint32_t(0x8000) << 16 | 0x8000u, out, -32768);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], 32767);
}

TEST(EchoSuppress, VowelTrackerMarksBlocksWithALoudLowBandReference) {
    Suppressor s;
    for (int b = 0; b < 3; ++b) s.aec->band_hist[b][0][0] = s.aec->band_hist[b][0][1] = 0;
    s.block(4);
    Cal_Ref_vowel(s.aec, s.b2);
    EXPECT_EQ(s.aec->vowel_blk_mask, 0);
    EXPECT_EQ(s.b2->vowel_state, 0u);
    // Band 1 at 1000 + 1000j: (2 x 10^6 x 2) rounded to Q15 = 61.
    s.aec->band_hist[1][0][0] = s.aec->band_hist[1][0][1] = 1000;
    int n = 0;
    // The bound of 20 ends the loop if the mask never gets set. One block is enough, since the
    // tracker goes from 0 to about 0.7 x 61 = 42, well above 6, and the mask then carries the bit
    // of block 4 chosen above.
    while (s.aec->vowel_blk_mask == 0 && n < 20) {
        Cal_Ref_vowel(s.aec, s.b2);
        ++n;
    }
    EXPECT_EQ(s.aec->vowel_blk_mask, 1u << 4);
    // The tracker rises with 9830 / 32768 of the gap kept per block: above 6 after one block.
    EXPECT_EQ(n, 1);
}

}  // namespace
