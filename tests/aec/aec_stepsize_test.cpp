// The band filters' step control: the echo share, its raises, bounds and
// thresholds, and the far-end countdown.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "aec/canceller_fixture.h"

namespace {

using cantest::Canceller;

// Step after the control for a table step of 32768 (1.0): the factor itself.
int factor(Canceller& c, int j) {
    SB_NLMS_struct rec = c.a()->band[j];
    rec.step = 32768;
    modify_stepsize_tcl(&rec, int16_t(j), c.a());
    return rec.step;
}

int16_t q15(int v, int f) {  // round(v x f / 32768)
    return int16_t((v * f + 16384) >> 15);
}

// Both SERs high: the share passes Echo_est_control as it is.
void plain_share(Canceller& c) {
    c.a()->ser_s = 8192;
    c.a()->pre_ser_blk[c.k()] = 8192;
}

TEST(StepControl, EchoShareOfTheMicrophoneSignal) {
    struct Case {
        int32_t mic, noise;
        uint16_t low_init;
        double share;  // (Y / 2) / (Y / 2 + max(M - Y, 0) + noise term)
    } cases[] = {
        {16384, 0, 0, 1024.0 / 3072},     // Y = 2048, M = 4096
        {16384, 8000, 0, 1024.0 / 4072},  // the noise counts an eighth
        {12288, 0, 0, 1024.0 / 2048},
        {8192, 0, 0, 1.0},                                        // no near-end excess
        {65536, 0, 1, 4096.0 / (4096 + 65536 - 8192)},            // x 4 estimate, whole near end
        {65536, 8000, 1, 4096.0 / (4096 + 65536 - 8192 + 4000)},  // noise halved
    };
    for (const Case& k : cases) {
        Canceller c;
        c.a()->aec_handset_mode = 0;
        c.a()->tcl_low_init = k.low_init;
        plain_share(c);
        c.set_ref(0, 8192);
        c.set_gain(0, 8192);  // 0.25: Y = 2 x 8192 x 8192 / 65536
        c.set_mic(0, k.mic);
        c.a()->noise_sb[0] = uint32_t(k.noise) << 16;
        const double want = std::min(1.0, k.share) * 32768 * (1 + 4916 / 32768.0);
        const int got = factor(c, 0);
        if (want <= 11467) {
            EXPECT_EQ(got, 0) << k.mic << " " << k.noise << ": below the threshold";
        } else {
            EXPECT_NEAR(got, std::min(want, 32767.0), 0.002 * want) << k.mic << " " << k.noise;
        }
    }
}

TEST(StepControl, EchoEstimateControlRaises) {
    struct Case {
        int16_t ser, pre, j, F, want;
    } cases[] = {
        {8192, 8192, 5, 10000, 10000},  // both ratios high: unchanged
        {8192, 8191, 5, 10000, 12000},  // + 10000 x 6553 / 32768
        {8191, 8192, 2, 10000, 14400},  // twice by w up to band 2
        {8191, 8192, 3, 10000, 21000},  // then by 24576 from band 3
        {8191, 0, 9, 30000, 32767},     // saturated
    };
    for (const Case& k : cases) {
        Canceller c;
        c.a()->ser_s = k.ser;
        c.a()->pre_ser_blk[c.k()] = k.pre;
        EXPECT_EQ(Echo_est_control(c.a(), k.j, k.F, 6553), k.want) << k.ser << " " << k.j;
    }
}

TEST(StepControl, ShortShadowBoostWhenItSeesMoreEcho) {
    struct Case {
        uint32_t st_floor, band_floor;
        int32_t est;
        bool boost;
    } cases[] = {{2000, 8192, 600, true},   // below 8192 x 20724 / 65536 = 2590
                 {2590, 8192, 600, false},  // not 10 dB better
                 {2000, 8192, 512, false},  // too little echo in the short shadow
                 {2000, 8192, 513, true}};
    for (const Case& k : cases) {
        for (int16_t j : {int16_t(2), int16_t(3)}) {
            Canceller c;
            SB_NLMS_struct& st = c.a()->st_shadow[j - 1];
            st.erle_floor = k.st_floor << 16;
            c.a()->band[j].erle_floor = k.band_floor << 16;
            Canceller::bfp(k.est, &st.est_energy, &st.est_energy_exp);
            c.a()->st_boost[j] = 0;
            const int16_t F = DT_EPC_shadow_st_handling(c.a(), j, 10000);
            EXPECT_EQ(F, k.boost ? 10000 + q15(10000, 14418) : 10000) << k.st_floor << " " << k.est;
            EXPECT_EQ(c.a()->st_boost[j], k.boost ? 1 : 0);
        }
    }
}

// With no echo share left the factor is the band's slow bound, reduced by the
// handset use, a low reference and a good shadow SER.
TEST(StepControl, SlowBoundsAndTheirReductions) {
    const int cut = 26214, three_quarters = 24576;
    auto chain = [&](int s, int n) {
        for (int i = 0; i < n; ++i) s = q15(s, cut);
        return s;
    };
    const int handset_bound = q15(q15(23166, three_quarters), three_quarters);
    ASSERT_EQ(handset_bound, 13031);
    ASSERT_EQ(chain(13031, 2), 8340);
    ASSERT_EQ(chain(13031, 3), 6672);
    ASSERT_EQ(chain(23166, 4), 9489);
    struct Case {
        uint16_t handset;
        int32_t R;
        int16_t ser;
        int want;
    } cases[] = {
        {0, 2000, 4096, 23166}, {0, 500, 26215, 9489},   // four reductions keep 9489
        {0, 10, 26215, 9489},                            // even without a reference
        {1, 2000, 4096, 13031}, {1, 1000, 13108, 8340},  // two reductions pass 8192
        {1, 500, 4096, 8340},   {1, 1000, 26215, 0},     // three: 6672, zeroed
        {1, 500, 13108, 0},
    };
    for (const Case& k : cases) {
        Canceller c;
        c.a()->aec_handset_mode = k.handset;
        c.a()->ser_s = k.ser;
        c.a()->pre_ser_blk[c.k()] = 8192;
        for (int j = 4; j < 16; j += 5) {
            c.set_ref(j, k.R);
            c.set_gain(j, 0);  // no TCL echo estimate: no share
            c.set_mic(j, 20000);
            EXPECT_EQ(factor(c, j), k.want) << k.handset << " R " << k.R << " ser " << k.ser;
        }
    }
}

// Sweeping the near-end level moves the factor over its range; the threshold
// leaves no factor between zero and it.
TEST(StepControl, ThresholdsLeaveNoSmallFactor) {
    struct Case {
        int j;
        uint16_t handset, mic_state;
        int thr;  // factors 1..thr never occur
    } cases[] = {{0, 0, AEC_MIC1_MAIN, 11467},
                 {1, 0, AEC_MIC1_MAIN, 11467},
                 {1, 1, AEC_MIC1_MAIN, 11467},
                 {1, 1, AEC_MIC2_MAIN, 1143},
                 {0, 1, AEC_MIC2_MAIN, 11467}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "band " << k.j << " handset " << k.handset);
        int zero = 0, above = 0, between = 0;
        Canceller c;
        c.a()->aec_handset_mode = k.handset;
        c.a()->mic_state = k.mic_state;
        plain_share(c);
        c.set_ref(k.j, 8192);
        c.set_gain(k.j, 8192);
        for (int32_t mic = 1000; mic < 4000000; mic = mic * 21 / 20 + 1) {
            c.set_mic(k.j, mic);
            const int F = factor(c, k.j);
            ASSERT_FALSE(F >= 1 && F <= k.thr) << "factor " << F << " at mic " << mic;
            zero += F == 0;
            above += F > 11467;
            between += F > k.thr && F <= 11467;
        }
        EXPECT_GT(zero, 0);
        EXPECT_GT(above, 0);
        if (k.thr < 11467) {
            EXPECT_GT(between, 0) << "microphone 2 main: band 1 adapts from 1144";
        }
    }
}

TEST(StepControl, FarEndCountdownGivesTheFullStep) {
    std::mt19937 rng(3);
    for (int i = 0; i < 40; ++i) {
        Canceller c;
        c.a()->aec_handset_mode = uint16_t(i % 2);
        c.a()->ser_s = int16_t(rng() % 32768);
        const int j = int(rng() % 16);
        c.set_ref(j, int32_t(rng() % 3000));
        c.set_gain(j, int32_t(rng() % 20000));
        c.set_mic(j, int32_t(rng() % 200000));
        c.a()->fe_countdown = int16_t(1 + rng() % 4000);
        EXPECT_EQ(factor(c, j), 32767) << i;
    }
}

TEST(StepControl, BackgroundNoiseWeightAndTheSuppressorMasks) {
    struct Case {
        int32_t noise;
        uint16_t off_param;
        bool weighted;
    } cases[] = {{6, 1, false}, {6, 0, false}, {7, 1, true}};
    for (const Case& k : cases) {
        Canceller c;
        AEC2_struct* b = c.a()->p_aec2;
        c.a()->bgnt_on = 1;
        c.a()->bgnt_weight = 16777;
        c.a()->blk_idx = 5;
        b->es_off_param = k.off_param;
        b->es_smooth_off_param = 1;
        b->es_off_mask = b->es_smooth_off_mask = 0;
        c.a()->noise_sb[1] = uint32_t(k.noise) << 16;
        plain_share(c);
        c.set_ref(0, 8192);
        c.set_gain(0, 8192);
        c.set_mic(0, 8192);  // share 1.0: 32767 after the raise; band 0 has no lower bound
        const int F = factor(c, 0);
        EXPECT_EQ(F, k.weighted ? q15(32767, 16777) : 32767) << k.noise;
        EXPECT_EQ(b->es_off_mask, k.weighted || k.off_param ? 1 << 5 : 0);
        EXPECT_EQ(b->es_smooth_off_mask, 1 << 5);
    }
}

}  // namespace
