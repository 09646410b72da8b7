// The handset block chain on small fixtures: the output's delay through the
// bypass line, the features of silence, the noise-floor schedule, the
// wide-angle hold after a set change, the post-filter's vote and the CB
// reference it selects.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "abf_fixture.h"

namespace {

using abftest::Bank;
using abftest::pack;

// A block of 32 words with values of its own.
std::vector<uint32_t> tagged(int n) {
    std::vector<uint32_t> v(MR_BINS);
    for (int k = 0; k < MR_BINS; ++k)
        v[size_t(k)] = pack(int16_t(50 * n + k + 1), int16_t(-(30 * n + k + 1)));
    return v;
}

TEST(HandsetChain, BypassLineDelaysEachBandAndLeavesTheUpperWordsZero) {
    struct Case {
        uint16_t delay;
        int calls;  // the output of a call is the input of this many calls earlier
    } cases[] = {{0, 1}, {3, 4}, {4, 5}, {5, 6}};
    for (const Case& c : cases) {
        Bank bk;
        bk->sf.sf_on = 0;
        bk->sf_on_cfg = 1;
        bk->sf.SF_delay = c.delay;
        std::vector<std::vector<uint32_t>> in;
        for (int n = 0; n < 20; ++n) {
            in.push_back(tagged(n));
            std::vector<uint32_t> out(MR_BINS);
            bk.block(in.back().data(), tagged(100 + n).data(), out.data());
            for (int k = 0; k < DMNR_BANDS; ++k) {
                const uint32_t want = n >= c.calls ? in[size_t(n - c.calls)][size_t(k)] : 0u;
                ASSERT_EQ(out[size_t(k)], want)
                    << "delay " << c.delay << " call " << n << " band " << k;
            }
            for (int k = DMNR_BANDS; k < MR_BINS; ++k)
                ASSERT_EQ(out[size_t(k)], 0u) << "word " << k;
        }
    }
}

// Silence on both microphones: every ratio whose floors are equal is full
// scale; the band-1 ratio compares 32 / 8 with 32 and the high-group ratio the
// floors 1 and 16.
TEST(HandsetChain, SilenceGivesTheFloorRatiosAndNoDominance) {
    Bank bk;
    const std::vector<uint32_t> zero(MR_BINS, 0u);
    for (int n = 0; n < 60; ++n) bk.block(zero.data(), zero.data());
    EXPECT_EQ(bk->b0_ratio_12, 32767);
    EXPECT_EQ(bk->b0_ratio_21, 32767);
    EXPECT_EQ(bk->hb_ratio_21, 32767);
    EXPECT_EQ(bk->hb_ratio, 2048);  // 1 / 16
    EXPECT_EQ(bk->b1_ratio, 4096);  // (32 >> 3) / 32
    EXPECT_EQ(bk->b1_dom, 0);
    EXPECT_EQ(bk->b2_dom, 0);
    EXPECT_EQ(bk->dmnr_frame_flag, 0);
}

// The trackers run on every 6th block from the 6th on; their first 10 updates
// take the raw magnitude (4 (|re| + |im|)) of the previous block; the 64th
// update ends a window: the floor becomes the smaller of the window's minimum
// and the smoothed magnitude.
TEST(HandsetChain, NoiseFloorScheduleStartUpAndWindows) {
    Bank bk;
    auto in = [](int n) {
        std::vector<uint32_t> v(MR_BINS, 0u);
        v[3] = pack(int16_t(100 + 10 * (n % 9)), int16_t(-40));
        return v;
    };
    const std::vector<uint32_t> m2(MR_BINS, pack(7, 7));
    const sb_aslr_rec& r = bk->aslr[0];
    for (int n = 1; n <= 60; ++n) {
        bk.block(in(n).data(), m2.data());
        const int updates = n / 6;
        ASSERT_EQ(r.init_count, updates) << "block " << n;
        if (n % 6 == 0) {
            const int raw = 4 * (100 + 10 * ((n - 1) % 9) + 40);  // the previous block's value
            ASSERT_EQ(r.noise_floor[3], raw) << "block " << n;
            ASSERT_EQ(r.run_min[3], raw) << "block " << n;
        }
    }
    // Updates 11 to 63 keep the running minima; the 64th ends the window.
    for (int n = 61; n < 6 * 64; ++n) bk.block(in(n).data(), m2.data());
    const uint16_t run_min = r.run_min[3];
    ASSERT_EQ(r.upd_count, 63);
    bk.block(in(6 * 64).data(), m2.data());
    EXPECT_EQ(r.upd_count, 0);
    EXPECT_EQ(r.run_min[3], r.sm_mag[3]);
    EXPECT_EQ(r.noise_floor[3], std::min(run_min, r.sm_mag[3]));
}

// After a change of the calibration set no other change follows for
// ceil(hold length / hold step) blocks.
TEST(HandsetChain, WideAngleHoldAfterASetChange) {
    struct Case {
        uint16_t hold_step;
        int blocks;
    } cases[] = {{40, 700}, {84, 334}};  // reset values; parameter word 72 bits 1-2 = 0
    for (const Case& c : cases) {
        Bank bk;
        DMNR_cds_struct& cds = bk->cds;
        cds.wa_on = 1;
        cds.WA_handover_counter_step = c.hold_step;
        bk->welcal.wa_level = 8000;
        bk->cb_hvad_sure = 32767;
        for (int k = 0; k < DMNR_BANDS; ++k) bk->mic1_prev[k] = bk->mic1_cur[k] = pack(3000, 1000);
        auto step = [&] {
            wide_angle_caldata_selection(bk.get());
            calibration_data_switch(bk.get());
        };
        // The ratio of the difference beam rises above the level: wide.
        int n = 0;
        while (cds.cal_set != DMNR_CAL_SET_WIDE && n < 2000) {
            step();
            ++n;
        }
        ASSERT_EQ(cds.cal_set, DMNR_CAL_SET_WIDE);
        // The talker now dominates the power difference: normal votes, held back.
        bk->pd_vad_now = 32767;
        int held = 0;
        while (cds.cal_set == DMNR_CAL_SET_WIDE && held < 2000) {
            step();
            ++held;
        }
        EXPECT_EQ(held, c.blocks) << "hold step " << c.hold_step;
    }
}

// A vote window: the band's reference becomes blocking filter B with more than
// 6 of its 13 blocks voting for it, else the difference beam.
TEST(HandsetChain, PostFilterVoteSelectsTheReference) {
    for (int votes : {6, 7}) {
        Bank bk;
        bk->mic_sel.frame_main_mic = DMNR_MAIN_MIC2;  // the leakage ratios hold
        const std::vector<uint32_t> m1(MR_BINS, pack(2000, -500)), m2(MR_BINS, pack(900, 300));
        for (int n = 1; n <= 13; ++n) {
            for (DMNR_pf_struct& p : bk->pf) {
                p.leak_abmb = n <= votes ? 100 : 300;
                p.leak_bm = 200;
            }
            bk.block(m1.data(), m2.data());
        }
        for (int k = 0; k < DMNR_BANDS; ++k) {
            ASSERT_EQ(bk->out_sel[k], votes > 6 ? 1 : 0) << votes << " votes, band " << k;
            ASSERT_EQ(bk->band_ref_out[k], votes > 6 ? bk->abm_out_b[k] : bk->bm_out[k]);
            ASSERT_NE(bk->abm_out_b[k], bk->bm_out[k]);
        }
    }
}

TEST(HandsetChain, WideAngleSetTakesBlockingFilterBInEveryBand) {
    Bank bk;
    bk->cds.cal_set = DMNR_CAL_SET_WIDE;
    const std::vector<uint32_t> m1(MR_BINS, pack(2000, -500)), m2(MR_BINS, pack(900, 300));
    bk.block(m1.data(), m2.data());
    for (int k = 0; k < DMNR_BANDS; ++k) {
        EXPECT_EQ(bk->out_sel[k], 1);
        EXPECT_EQ(bk->band_ref_out[k], bk->abm_out_b[k]);
    }
}

}  // namespace
