// Double-talk, noise-floor, echo-path-gain and echo-path-change control, the
// high-band far-end detector, and the canceller's block entry.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "aec/aec_lifecycle.h"
#include "aec/aec_nlms.h"
#include "aec/aec_stages.h"
#include "aec/aec_ul_stages.h"
#include "aec/canceller_fixture.h"
#include "mainroutine/mr_struct.h"

namespace {

using cantest::Canceller;

int32_t level(uint32_t q16) {
    return int32_t(q16 >> 16);
}
int32_t value(int16_t m, int16_t e) {
    return int32_t(std::lround(std::ldexp(m, e)));
}

TEST(CancellerControl, DoubleTalkFromTheThirdHighPreSerThenHangsOver) {
    Canceller c;
    AEC_struct* a = c.a();
    c.set_gain(0, 0);  // no echo estimate: the near end is all excess
    c.set_mic(0, 400000);
    const int16_t want_hang[] = {0, 0, 8, 8};
    for (int b = 0; b < 4; ++b) {
        Cal_POS_NSER(a);
        EXPECT_EQ(a->pre_ser, 32767);
        EXPECT_EQ(a->dt_cnt, b + 1);
        EXPECT_EQ(a->dt_hang, want_hang[b]) << "block " << b;
        EXPECT_EQ(a->dt_blk[c.k()], want_hang[b] > 0 ? 1 : 0);
    }
    EXPECT_EQ(a->dt_seen_blk[c.k()], 1);
    c.set_mic(0, 0);
    for (int16_t h = 7; h >= 0; --h) {
        Cal_POS_NSER(a);
        EXPECT_EQ(a->pre_ser, 0);
        EXPECT_EQ(a->dt_cnt, 0);
        EXPECT_EQ(a->dt_hang, h);
    }
    EXPECT_EQ(a->dt_blk[c.k()], 0);
}

// A far end with the gate open: loud reference envelope, the shadow's SER low.
void far_end_active(Canceller& c) {
    AEC_struct* a = c.a();
    a->fe_vad_rec.fe_active = 1;
    a->fe_vad_rec.fe_env = 3000;
    a->ser_s = 4096;
    for (int j = 0; j < 16; ++j) {
        c.set_ref(j, 2000);
        c.set_mic(j, 30000);
        c.set_est(j, 10000);
        c.set_err(j, 1000);
    }
    // Detector filters no better than the band filters.
    for (SB_NLMS_struct* f : {&a->shadow, &a->add_shadow[0], &a->add_shadow[1]})
        Canceller::bfp(1000, &f->err_energy, &f->err_energy_exp);
}

TEST(CancellerControl, EchoPathGainsAndRatioFloorsMoveFromTheNinthBlock) {
    Canceller c;
    AEC_struct* a = c.a();
    far_end_active(c);
    const int16_t g0 = c.stat(5).erl_gain, e0 = a->erl_exp[5];
    const uint32_t floor0 = a->band[5].erle_floor;
    for (int b = 1; b <= 8; ++b) {
        tcl_erl_update(a);
        EXPECT_EQ(a->erl_cnt, b);
        EXPECT_EQ(a->erl_est_cnt, b);
        ASSERT_EQ(c.stat(5).erl_gain, g0) << "block " << b;
        ASSERT_EQ(a->erl_exp[5], e0);
        ASSERT_EQ(a->band[5].erle_floor, floor0);
    }
    tcl_erl_update(a);
    EXPECT_EQ(a->erl_cnt, 8) << "held at 8";
    EXPECT_NE(value(c.stat(5).erl_gain, a->erl_exp[5]), value(g0, e0)) << "the gain moves";
    EXPECT_LT(a->band[5].erle_floor, floor0) << "the ratio floor follows 1000 / 10000 down";
    EXPECT_EQ(a->band[5].erle_inst, 1000 * 8192 / 10000);
    // The gain follows the measured near-end-over-reference ratio: (30000 / 4) /
    // 2001 in Q15 is far above 0.25, so it rises slowly (about 200 / 32768 per block).
    const int32_t before = value(c.stat(5).erl_gain, a->erl_exp[5]);
    for (int b = 0; b < 100; ++b) tcl_erl_update(a);
    const int32_t after = value(c.stat(5).erl_gain, a->erl_exp[5]);
    EXPECT_GT(after, before);
    EXPECT_LT(after, before * 2);
    // A low reference envelope closes the gate and restarts the count.
    a->fe_vad_rec.fe_env = 2048;
    tcl_erl_update(a);
    EXPECT_EQ(a->erl_cnt, 0);
    a->fe_vad_rec.fe_active = 0;
    tcl_erl_update(a);
    EXPECT_EQ(a->erl_est_cnt, 0);
}

TEST(CancellerControl, GainFallsToItsFloor) {
    for (uint16_t low : {uint16_t(0), uint16_t(1)}) {
        Canceller c;
        AEC_struct* a = c.a();
        a->tcl_low_init = low;
        far_end_active(c);
        for (int j = 0; j < 16; ++j) c.set_mic(j, 0);  // no near end: the ratio is the minimum
        for (int b = 0; b < 3000; ++b) tcl_erl_update(a);
        for (int j = 0; j < 16; ++j)
            EXPECT_EQ(value(c.stat(j).erl_gain, a->erl_exp[j]), low ? 8 : 32) << j;
    }
}

TEST(CancellerControl, CountersHoldAtTheirTop) {
    Canceller c;
    AEC_struct* a = c.a();
    far_end_active(c);
    c.set_gain(0, 0);
    c.set_mic(0, 400000);          // pre-SER high
    a->band[3].err_mag_s = 20000;  // far above its floor
    a->noise_sb[3] = 10u << 16;
    a->fe_vad_rec.fe_blk_mask = uint16_t(1u << c.k());
    a->dt_cnt = a->noise_cnt[3] = a->fe_run_blk[c.k()] = a->erl_est_cnt = 32766;
    for (int b = 0; b < 3; ++b) {
        a->noise_sb[3] = 10u << 16;
        Cal_POS_NSER(a);
        EXPECT_EQ(a->dt_cnt, 32767);
        EXPECT_EQ(a->noise_cnt[3], 32767);
        EXPECT_EQ(a->fe_run_blk[c.k()], 32767);
        EXPECT_EQ(a->erl_est_cnt, 32767);
    }
    a->fe_vad_rec.fe_blk_mask = 0;
    Cal_POS_NSER(a);
    EXPECT_EQ(a->fe_run_blk[c.k()], 0);
}

TEST(CancellerControl, EchoPathChangeStageGate) {
    struct Case {
        uint16_t disable, update, dt_mode;
        bool runs;
    } cases[] = {{0, 0, 0, true}, {1, 0, 0, false}, {1, 0, 3, false}, {1, 1, 0, false},
                 {1, 1, 1, true}, {0, 1, 0, false}, {0, 1, 2, true},  {0, 0, 1, true}};
    for (const Case& k : cases) {
        for (int16_t env : {int16_t(3000), int16_t(2048)}) {
            Canceller c;
            AEC_struct* a = c.a();
            far_end_active(c);
            a->fe_vad_rec.fe_env = env;
            a->epc_disable = k.disable;
            a->es_echo_update_on = k.update;
            a->dt_mode = k.dt_mode;
            for (int16_t& f : a->epc_band) f = 7;
            a->epc_count = 7;
            Cal_POS_NSER(a);
            EXPECT_EQ(a->epc_band[0] != 7, k.runs)
                << k.disable << k.update << k.dt_mode << " env " << env;
            EXPECT_EQ(a->epc_count != 7, k.runs);
        }
    }
}

// A shadow far below band 1's error, low double-talk evidence: an echo-path
// change. Bands with a reference get the EPC flag and their gains rise
// halfway towards the measured ratio; a ratio of 1.0 marks the block.
TEST(CancellerControl, EchoPathChangeRaisesFlagsAndGains) {
    Canceller c;
    AEC_struct* a = c.a();
    far_end_active(c);
    c.set_err(1, 2000);
    Canceller::bfp(100, &a->shadow.err_energy, &a->shadow.err_energy_exp);
    a->nser_sh_blk[c.k()] = 1000;
    a->nser_add_blk[c.k()][0] = a->nser_add_blk[c.k()][1] = 1000;
    for (int j = 0; j < 16; ++j) {
        c.set_mic(j, 4000);  // (4000 / 4) / 2001: a ratio of about 0.5
        c.set_gain(j, 100);
    }
    c.set_mic(1, 100);       // band 1's near end low: the gains may rise
    c.set_ref(7, 20);        // too little reference for a flag
    c.set_mic(9, 40000000);  // a ratio beyond 1.0
    const int32_t g_before = value(c.stat(4).erl_gain, a->erl_exp[4]);
    EPC_handling(a);
    EXPECT_GE(a->epc_count, 1);
    EXPECT_EQ(a->epc_count2, 1);
    for (int j = 0; j < 16; ++j) EXPECT_EQ(a->epc_band[j], j == 7 || j == 9 ? 0 : 1) << j;
    EXPECT_EQ(a->epc_blk[c.k()], 1) << "band 9's ratio saturates";
    // Halfway from 100 towards 1000 x 32768 / 2001.
    const int32_t g_after = value(c.stat(4).erl_gain, a->erl_exp[4]);
    EXPECT_NEAR(g_after, (g_before + 1000 * 32768 / 2001) / 2, 20);
    EXPECT_EQ(value(c.stat(9).erl_gain, a->erl_exp[9]), 100) << "a saturated ratio raises nothing";
    // Without the shadow's lead nothing is flagged.
    Canceller d;
    far_end_active(d);
    d.set_err(1, 2000);
    Canceller::bfp(1995, &d.a()->shadow.err_energy, &d.a()->shadow.err_energy_exp);
    EPC_handling(d.a());
    EXPECT_EQ(d.a()->epc_count, 0);
    for (int j = 0; j < 16; ++j) EXPECT_EQ(d.a()->epc_band[j], 0);
}

TEST(CancellerControl, LoudspeakerShortShadowTestCountsItsEvidence) {
    struct Case {
        uint32_t st_floor;
        int16_t want_n;
    } cases[] = {{1000, 2}, {1500, 1}, {3000, 0}, {5000, 0}, {9000, 0}};
    // Band 1's floor 8192: ratios 4000, 6000, 12000, 20000 against T1 8192, T2 16384.
    for (const Case& k : cases) {
        Canceller c;
        AEC_struct* a = c.a();
        far_end_active(c);
        c.set_err(1, 2000);
        a->st_shadow[0].erle_floor = k.st_floor << 16;
        a->band[1].erle_floor = 8192u << 16;
        a->st_shadow[0].erle_inst = a->band[1].erle_inst = 4000;  // equal: no instant evidence
        a->epc_count = 0;
        EXPECT_EQ(LSPK_DT_improv_EPC(a, 8192, 16384), k.want_n) << k.st_floor;
        EXPECT_EQ(a->epc_count, k.st_floor <= 3000 ? 1 : 0) << k.st_floor;
    }
}

// Band floors driven by arbitrary error magnitudes stay within their limits.
TEST(CancellerControl, NoiseFloorsStayWithinTheirLimits) {
    for (uint16_t low : {uint16_t(0), uint16_t(1)}) {
        Canceller c;
        AEC_struct* a = c.a();
        a->noise_floor_min = low ? 1 : 4;
        a->start_countdown = 100;
        std::mt19937 rng(low + 7u);
        int32_t prev[16];
        for (int j = 0; j < 16; ++j) prev[j] = level(a->noise_sb[j]);
        for (int b = 0; b < 4000; ++b) {
            if (a->start_countdown > 0) --a->start_countdown;
            a->fe_vad_rec.fe_active = uint16_t(rng() % 2);
            for (int j = 0; j < 16; ++j) {
                const int burst = b % 300 < 40 ? 32767 : 60;
                a->band[j].err_mag_s = int16_t(rng() % uint32_t(burst + 1));
                a->band[j].err_mag_s4 = int16_t(std::min<int>(4 * a->band[j].err_mag_s, 32767));
            }
            a->band[1].mic_mag_s = int16_t(rng() % 30000);
            noise_estimation(a);
            for (int j = 0; j < 16; ++j) {
                const int32_t f = level(a->noise_sb[j]);
                ASSERT_GE(f, low ? 1 : 4) << "block " << b << " band " << j;
                ASSERT_FALSE(f > 1024 && prev[j] > 1024) << "block " << b << " band " << j;
                ASSERT_GE(level(a->noise2_sb[j]), 1);
                prev[j] = f;
            }
            ASSERT_GE(level(uint32_t(a->noise_fb)), a->start_countdown > 0 ? 0 : 8);
            ASSERT_LE(level(uint32_t(a->noise_fb)), 1024);
        }
    }
}

// The high-band detector flags a far end that only the upper bands carry.
TEST(CancellerControl, HighBandDetectorHoldsItsFlag) {
    Canceller c;
    AEC_struct* a = c.a();
    MR_sb_struct* sb = c.ctx()->mr_sb;
    init_vad_fe_HB(&a->hb_vad);
    a->hb_vad.hb_hang = 0;
    int flagged = 0, active = 0, quiet_from = -1;
    for (int b = 0; b < 400; ++b) {
        const int k = b % 14;
        a->blk_idx = int16_t(k);
        for (int j = 0; j < 16; ++j) {
            const int16_t v = b < 100 && j >= 8 ? 1500 : 0;
            a->ref_blk[k][j][0] = v;
            a->ref_blk[k][j][1] = int16_t(-v);
        }
        sb->MR_cur_blk.cur_ref = reinterpret_cast<cplx16*>(a->ref_blk[k]);
        sb->MR_cur_blk.cur_fe_flag = &sb->blk_fe_flag[k];
        sb->blk_fe_flag[k] = 0;
        a->fe_vad_blk[k] = 0;
        a->fe_vad_rec.fe_active = 0;
        vad_fe_HB(a, sb, &a->hb_vad);
        if (b == 99) {
            EXPECT_EQ(a->hb_vad.hb_flag, 1);
            EXPECT_EQ(a->hb_vad.hb_hang, 64);
        }
        if (b < 100) {
            ASSERT_EQ(a->fe_vad_blk[k], 1) << b;
            continue;
        }
        // The level decays until the floor catches up; from then on the hangover runs.
        if (quiet_from < 0 && a->hb_vad.hb_hang < 64) quiet_from = b;
        if (quiet_from >= 0) {
            flagged += a->fe_vad_blk[k];
            active += a->fe_vad_rec.fe_active;
        } else {
            ASSERT_EQ(a->fe_vad_blk[k], 1) << b;
        }
        EXPECT_EQ(sb->blk_fe_flag[k], int16_t(a->fe_vad_rec.fe_active));
    }
    // The block flag holds for 32 blocks of the hangover, the activity for all 64.
    EXPECT_GT(quiet_from, 100);
    EXPECT_EQ(flagged, 32);
    EXPECT_EQ(active, 64);
}

// ---- the block entry -------------------------------------------------------------------------

// Blocks of random spectra through sb_aec: the block's statistics entries and
// slots, and with the second pass the band errors from band 7 on never exceed
// the microphone sample.
TEST(CancellerBlock, SecondPassBoundsTheErrorAndTheBlockIsPublished) {
    Canceller c(0x0080);  // word 1 bit 7: second pass
    AEC_struct* a = c.a();
    ASSERT_EQ(a->second_pass_on, 1);
    a->fe_countdown = 4000;
    MR_sb_struct* sb = c.ctx()->mr_sb;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> v(-12000, 12000);
    for (int b = 0; b < 300; ++b) {
        const int k = b % 13;
        zmr::point_block_slots(sb, k, false);
        MR_blk_slots& s = sb->MR_cur_blk;
        for (int j = 0; j < 16; ++j) {
            a->ref_blk[k][j][0] = int16_t(v(rng));
            a->ref_blk[k][j][1] = int16_t(v(rng));
            s.cur_mic1_in[j] = {int16_t(v(rng)), int16_t(v(rng))};
        }
        *s.cur_mic1_exp = int16_t(-2 + int(rng() % 5));
        *s.cur_fe_flag = 1;
        a->fe_vad_blk[k] = 1;
        a->fe_countdown_blk[k] = 4000;
        cplx16 m[16];
        std::copy(s.cur_mic1_in, s.cur_mic1_in + 16, m);
        sb_aec(a, sb, 16000, k, 13);
        ASSERT_EQ(a->blk_idx, k);
        ASSERT_EQ(*s.cur_fe_hang, a->fe_hang);
        for (int j = 7; j < 16; ++j) {
            const double e = std::ldexp(
                std::abs(a->err_blk[k][j][0]) + std::abs(a->err_blk[k][j][1]), s.cur_mic1_bexp[j]);
            const double d = std::ldexp(std::abs(m[j].re) + std::abs(m[j].im), *s.cur_mic1_exp);
            ASSERT_LE(e, d + std::ldexp(2.0, s.cur_mic1_bexp[j])) << "block " << b << " band " << j;
        }
        for (int j = 0; j < 16; ++j) {
            ASSERT_EQ(a->blk_band_stat[k][j].ref_mag, a->band[j].ref_mag);
            ASSERT_EQ(a->blk_band_stat[k][j].noise, a->noise_sb[j]);
            ASSERT_EQ(a->step_blk[k][j], a->band[j].step);
        }
        ASSERT_EQ(a->sh_err_energy_blk[k], a->shadow.err_energy);
        ASSERT_EQ(a->mic0_lvl_blk[k], a->mic0_hist[6]);
    }
    EXPECT_EQ(a->blk_per_frame, 13);
    EXPECT_EQ(a->blk_count, 300u);
}

// The short-shadow rings keep turning once the block count holds at its top.
TEST(CancellerBlock, ShortShadowRingsTurnPastTheCountersTop) {
    Canceller c;
    AEC_struct* a = c.a();
    MR_sb_struct* sb = c.ctx()->mr_sb;
    a->blk_count = 2147483640u;
    int16_t last = -1;
    for (int b = 0; b < 20; ++b) {
        a->blk_idx = 0;
        Pre_nlms(a, sb);
        if (last >= 0) {
            ASSERT_EQ(a->st_ring_pos, (last + 1) % 6) << b;
        }
        ASSERT_LT(a->st_ring_pos, 6);
        last = int16_t(a->st_ring_pos);
    }
    EXPECT_EQ(a->blk_count, 2147483647u);
}

}  // namespace
