/*
 * Builds canceller state by hand, runs FSH on block 0 and checks the band ratios, the hold
 * decision, the gain target and the smoothed gains. Each test starts from a Hold object, whose
 * untouched state makes the hold engage, and then disturbs the inputs under study. Magnitudes and
 * settings have to be in place before run(), and results are read through f() afterwards. The
 * gains and the hold carry over between runs on one object, which the multi-block tests depend on,
 * so the table tests build a new object for each case.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "aec/aec_es.h"
#include "aec_es_fixture.h"

namespace {

using estest::Suppressor;

constexpr int kBands = 16;

// Block 0 of a canceller whose bands are all echo only: no microphone signal
// above the (zero) noise floors, a loud far end.
struct Hold : Suppressor {
    Hold() {
        for (int b = 0; b < kBands; ++b) band(0, b, 0, 0, 0);
        // Far above the far-end limit: a level of 20 blocks the hold and 21 allows it.
        aec->fe_level_blk[0] = 1000;
        b2->fsh.fsh_ratio[0] = 0;
    }
    // Band b with the microphone 1000 above its floor and an output that
    // makes the ratio 1.0: never at or below a threshold.
    void not_echo_only(int b) {
        band(0, b, 1000, 0, 2000);
        // Band 1 takes its output from the shadow filter's error, not from the band's own output.
        // Without these two values its ratio would be 0 and the band would still count as echo
        // only.
        if (b == 1) {
            aec->sh_err_energy_blk[0] = 2000;
            aec->sh_err_exp_blk[0] = 0;
        }
    }
    // The same magnitude in every band's noise floor (high half) and tracked output.
    void sums(int32_t noise, int32_t out) {
        // With 16 equal bands the sum shifted down by 4 is the per-band value again: 48 per band
        // gives 768, then 48.
        for (int b = 0; b < kBands; ++b) {
            stat(0, b).noise = uint32_t(noise) << 16;
            b2->esp.es_out_mag[b] = uint32_t(out) << 16;
        }
    }
    int32_t run(int32_t rate = 16000) { return FSH(&b2->fsh, aec, rate, b2); }
    const FSH_struct& f() const { return b2->fsh; }
};

TEST(Fsh, EightKilohertzExaminesBandsOneToFiveOnly) {
    for (int32_t rate : {8000, 16000, 32000}) {
        SCOPED_TRACE(rate);
        Hold h;
        // Bands 1 to 5 stay echo only. At 8000 they are all that is examined, so 5 of 5 engage the
        // hold; at the higher rates 5 of 14 do not.
        for (int b = 6; b < kBands; ++b) h.not_echo_only(b);
        // A marker that survives only if band 6 is not written.
        h.b2->fsh.fsh_ratio[6] = 1234;
        h.run(rate);
        if (rate == 8000) {
            EXPECT_EQ(h.f().fsh_count, 5);
            EXPECT_EQ(h.f().fsh_hold, 1);
            EXPECT_EQ(h.f().fsh_ratio[6], 1234) << "band 6 is not examined";
        } else {
            EXPECT_EQ(h.f().fsh_count, 5) << "bands 1 .. 5 of 14";
            EXPECT_EQ(h.f().fsh_hold, 0);
            EXPECT_EQ(h.f().fsh_ratio[6], 32767);
            EXPECT_EQ(h.f().fsh_ratio[15], 0) << "band 15 is never examined";
        }
    }
}

TEST(Fsh, HoldNeedsALoudFarEndAndAQuietBackground) {
    // The background limit of 48 applies only in handset mode, where 47 still passes. A tail flag
    // blocks the hold only together with automatic bounds.
    struct Case {
        int16_t fe_level;
        bool handset;
        int32_t noise;  // per band: the sum of 16 bands is shifted down by 4
        bool auto_bounds, tail;
        uint16_t hold;
    } cases[] = {
        {20, false, 0, false, false, 0},  {21, false, 0, false, false, 1},
        {21, true, 47, false, false, 1},  {21, true, 48, false, false, 0},
        {21, false, 48, false, false, 1}, {21, false, 0, true, true, 0},
        {21, false, 0, false, true, 1},
    };
    for (const Case& c : cases) {
        Hold h;
        h.aec->fe_level_blk[0] = c.fe_level;
        h.aec->aec_handset_mode = c.handset;
        h.sums(c.noise, 0);
        h.b2->es_set.reverb_bound_auto = c.auto_bounds;
        h.b2->fsh.reverb_tail_flag = c.tail;
        h.run();
        EXPECT_EQ(h.f().fsh_sum_ref, (16 * c.noise) >> 4);
        EXPECT_EQ(h.f().fsh_hold, c.hold) << c.fe_level << " " << c.handset << " " << c.noise;
    }
}

// Band 1's threshold opens from 32767 at an excess of 32 down to its table
// value (16384) at 96: 32511 at 33, 24575 at 64. The ratio is half the output
// excess over the microphone excess.
TEST(Fsh, BandOneThresholdRampsWithTheMicrophoneExcess) {
    // D is the microphone excess and Q the shadow error. The threshold falls by about 256 per step
    // of D, and a ratio equal to it still counts: 96 over 96 gives 16384 against 16384. The other
    // bands are echo only, so band 1 alone decides the hold.
    struct Case {
        int16_t D, Q;
        bool counted;
    } cases[] = {
        {33, 65, true}, {33, 66, false},  // ratio 32270 and 32767 around 32511
        {64, 95, true}, {64, 96, false},  // 24320 and 24576 around 24575
        {96, 96, true}, {96, 97, false},  // 16384 and 16554 around 16384
    };
    for (const Case& c : cases) {
        Hold h;
        h.band(0, 1, c.D, 0, 0);
        h.aec->sh_err_energy_blk[0] = c.Q;
        h.aec->sh_err_exp_blk[0] = 0;
        h.run();
        EXPECT_EQ(h.f().fsh_hold, c.counted ? 1 : 0)
            << "D " << c.D << " Q " << c.Q << " ratio " << h.f().fsh_ratio[1];
    }
}

TEST(Fsh, RatioIsHalfTheOutputExcessOverTheMicrophoneExcess) {
    // 50 / (2 * 100) is 0.25, or 8192 in Q15. A ratio of 1.0 saturates at 32767, and a microphone
    // excess of 32 gives 0 however large the output is.
    struct Case {
        int16_t mic, err;
        int16_t ratio;
    } cases[] = {{100, 50, 8192},     {1000, 1000, 16384}, {20000, 5000, 4096}, {40, 20, 8192},
                 {1000, 2000, 32767}, {1000, 0, 0},        {32, 5000, 0}};
    for (const Case& c : cases) {
        Hold h;
        h.band(0, 4, c.mic, 0, c.err);
        h.run();
        EXPECT_EQ(h.f().fsh_ratio[4], c.ratio) << c.mic << " " << c.err;
    }
}

TEST(Fsh, HeldTargetIsTheNoiseOverTheOutputAboveTheFloor) {
    // The target is overest * noise / out, raised to the floor if it falls below: 100 / 400 of
    // 32767 is about 8192, which a floor of 10240 lifts to 10240. Noise above the output, or an
    // output of zero, saturates at 32767.
    struct Case {
        int32_t noise, out;
        uint16_t overest, floor;
        double want;
    } cases[] = {
        {100, 400, 32767, 0, 32767 * 0.25}, {100, 400, 16384, 0, 16384 * 0.25},
        {100, 400, 32767, 10240, 10240},    {5, 3000, 32767, 0, 32767 * 5.0 / 3000},
        {400, 100, 32767, 0, 32767},        {100, 0, 32767, 0, 32767},
    };
    for (const Case& c : cases) {
        Hold h;
        h.b2->es_set.fsh_overest = c.overest;
        h.b2->es_set.fsh_floor = c.floor;
        h.sums(c.noise, c.out);
        h.run();
        ASSERT_EQ(h.f().fsh_hold, 1);
        EXPECT_NEAR(h.f().fsh_gain_target, c.want, 0.01 * c.want + 2) << c.noise << " " << c.out;
        EXPECT_EQ(h.f().fsh_sum_out, (16 * c.out) >> 4);
    }
}

TEST(Fsh, FastHoldFollowsItsTargetInEveryBlock) {
    Hold h;
    h.b2->es_set.fsh_fast = 1;
    const int32_t outs[] = {400, 800, 200, 3000, 150, 1000};
    for (int n = 0; n < 12; ++n) {
        // Odd blocks release the hold through band 3 and even blocks restore it, so both paths
        // have to skip the smoothing.
        if (n % 2 == 1)
            h.not_echo_only(3);
        else
            h.band(0, 3, 0, 0, 0);
        h.sums(100, outs[n % 6]);
        h.run();
        EXPECT_EQ(h.f().fsh_gain, h.f().fsh_gain_target) << n;
    }
}

TEST(Fsh, WhileHeldTheGainDoesNotRise) {
    Hold h;
    h.sums(100, 400);  // target about 8192
    h.b2->fsh.fsh_gain = 4000;
    for (int n = 0; n < 20; ++n) {
        h.run();
        ASSERT_EQ(h.f().fsh_hold, 1);
        EXPECT_NEAR(h.f().fsh_gain, 4000, 1) << n;
    }
    // Released, it rises with 21299 / 32768 of the gap kept per block.
    h.not_echo_only(2);
    // One block takes the gain from 4000 to about 14069, since 0.65 of the gap of 28767 remains.
    h.run();
    EXPECT_NEAR(h.f().fsh_gain, 32767 + 21299.0 / 32768 * (4000 - 32767), 1);
    // A falling target is followed with 27852 held or not.
    h.band(0, 2, 0, 0, 0);
    // Read before the run overwrites it. From about 14069 towards 8192 the gain falls to about
    // 13187.
    const int16_t before = h.f().fsh_gain;
    h.run();
    const double target = h.f().fsh_gain_target;
    EXPECT_NEAR(h.f().fsh_gain, target + 27852.0 / 32768 * (before - target), 1);
}

TEST(Fsh, LowBandGainOpensWhileTheBandOneOutputIsLarge) {
    // The reference has to exceed 8192, not just reach it, and the shadow output has to be large
    // against the microphone: 1000 opens the low-band gain, 200 does not. With mic and shadow both
    // 1000 the ratio is 16384, exactly band 1's threshold, so the hold stays on and the rise comes
    // from the low-band rule alone.
    struct Case {
        int16_t ref;  // band-1 reference magnitude
        int16_t mic, shadow;
        bool opens;
    } cases[] = {{9000, 1000, 1000, true}, {8192, 1000, 1000, false}, {9000, 1000, 200, false}};
    for (const Case& c : cases) {
        Hold h;
        h.b2->es_set.es_lowband_opt = 1;
        h.sums(100, 400);
        h.band(0, 1, c.mic, 0, 0, c.ref, 100u << 16);
        h.aec->sh_err_energy_blk[0] = c.shadow;
        h.aec->sh_err_exp_blk[0] = 0;
        h.b2->fsh.fsh_gain = h.b2->fsh.fsh_gain_low = 4000;
        h.run();
        ASSERT_EQ(h.f().fsh_hold, 1) << "band 1 at ratio " << h.f().fsh_ratio[1];
        if (c.opens)
            EXPECT_NEAR(h.f().fsh_gain_low, 32767 + 21299.0 / 32768 * (4000 - 32767), 1);
        else
            EXPECT_LE(h.f().fsh_gain_low, 4001);
    }
}

}  // namespace
