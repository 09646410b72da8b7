// ENH_API_CB_Get_Data: what the CB takes of each frame from the main routine
// and the handset dual-microphone state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "cb/cb_signal.h"
#include "cb/cb_test_host.h"
#include "core/module_api.h"
#include "dmnr/dmnr_struct.h"
#include "dmnr/ntd_struct.h"
#include "mainroutine/mr_struct.h"

namespace {

using cbtest::CbHost;

struct Gather : CbHost {
    explicit Gather(bool single) {
        start();
        cb()->single_mic = single ? 1 : 0;
        // What a previous frame may have left.
        cb_data& d = cb()->data;
        d.cb_speech = 555;
        d.snd_flag = 1;
        d.cb_mode = CB_MODE_WIDE_ANGLE;
        d.fe_flag = 77;
        std::fill(d.band_sel, d.band_sel + 16, uint16_t(9));
        std::fill(d.es_gain_avg, d.es_gain_avg + 16, uint16_t(1));
    }
    MR_struct* mr() { return ctx()->mr; }
    MR_sb_struct* sb() { return ctx()->mr_sb; }
    void gains(int blocks, int16_t g) {
        mr()->blocks = blocks;
        for (auto& row : sb()->blk_es_gain) std::fill(row, row + MR_BINS, g);
    }
    void get() { ENH_API_CB_Get_Data(ctx()); }
};

// The mean of the frame's blocks: each adds (2 (32767 / n) g + 32768) >> 16.
TEST(CbFrameData, FrameMeanOfTheEchoSuppressionGains) {
    struct Case {
        int blocks;
        int16_t gain;
        uint16_t want;
    } cases[] = {
        {13, 32767, 32760}, {14, 32767, 32760}, {0, 1000, 32767},
        {-3, 1000, 32767},  {20, 32767, 32760},  // counts as 14
        {13, 16384, 16380}, {14, 0, 0},
    };
    for (const Case& c : cases) {
        Gather g(true);
        g.ctx()->single_mic_avg = 1;
        g.gains(c.blocks, c.gain);
        g.get();
        for (int b = 0; b < 16; ++b)
            ASSERT_EQ(g.cb()->data.es_gain_avg[b], c.want) << c.blocks << " " << c.gain << " " << b;
    }
    // Each band on its own, blocks beyond n not read.
    Gather g(true);
    g.ctx()->single_mic_avg = 1;
    g.gains(13, 32767);
    for (int k = 0; k < 14; ++k) g.sb()->blk_es_gain[k][5] = int16_t(k < 13 ? 2000 * k : -32768);
    g.get();
    int want = 0;
    for (int k = 0; k < 13; ++k) want += (2 * (32767 / 13) * 2000 * k + 32768) >> 16;
    EXPECT_EQ(g.cb()->data.es_gain_avg[5], want);
    EXPECT_EQ(g.cb()->data.es_gain_avg[4], 32760);
}

TEST(CbFrameData, SingleMicrophoneFrame) {
    Gather g(true);
    g.gains(13, 8000);
    g.mr()->cycle3 = 2;
    g.sb()->es_fsh_frame = 0;
    std::fill(g.sb()->blk_fe_flag, g.sb()->blk_fe_flag + 14, int16_t(9));
    g.sb()->blk_fe_flag[12] = 5;  // the last block of 13
    g.get();
    const cb_data& d = g.cb()->data;
    EXPECT_EQ(d.cb_speech, 0);
    EXPECT_EQ(d.snd_flag, 0);
    EXPECT_EQ(d.cb_mode, CB_MODE_NORMAL);
    EXPECT_EQ(d.ntd_spec, nullptr);
    EXPECT_EQ(d.fe_flag, 5) << "the last block's flag, whatever the earlier ones carried";
    EXPECT_EQ(g.cb()->mr_phase, 2u);
    for (int b = 0; b < 16; ++b) {
        EXPECT_EQ(d.es_gain_avg[b], 32767) << "without averaging every band is unity";
        EXPECT_EQ(d.band_sel[b], 1);
    }
    // The frame's hold flag when it is larger, and alone without blocks.
    g.sb()->es_fsh_frame = 7;
    g.get();
    EXPECT_EQ(g.cb()->data.fe_flag, 7);
    g.sb()->es_fsh_frame = 3;
    g.mr()->blocks = 0;
    g.get();
    EXPECT_EQ(g.cb()->data.fe_flag, 3);
}

TEST(CbFrameData, DualMicrophoneFrame) {
    Gather g(false);
    DMNR_bankB* dm = g.ctx()->dmnr;
    ASSERT_NE(dm, nullptr);
    dm->dmnr_speech = 12000;
    dm->sf.dmnr_vad_flag = 1;
    dm->fe_flag = 4;
    dm->dmnr_frame_flag = 1;
    for (int b = 0; b < 16; ++b) dm->out_sel[b] = uint16_t(b % 3 == 0);
    ntd_type_ctrl_struct stale{1, 0, 32767, 0, 32767, 0};
    g.cb()->data.ntd_spec = &stale;  // left by an earlier frame
    g.gains(14, 16384);
    g.mr()->cycle3 = 1;  // after a frame of 14 blocks
    g.cb()->reset_countdown = 0;
    g.get();
    const cb_data& d = g.cb()->data;
    EXPECT_EQ(d.cb_speech, 12000);
    EXPECT_EQ(g.pf()->dmnr_vad, 1);
    EXPECT_EQ(d.fe_flag, 4);
    EXPECT_EQ(d.snd_flag, 1);
    EXPECT_EQ(d.ntd_spec, nullptr) << "no noise type is reported yet";
    for (int b = 0; b < 16; ++b) EXPECT_EQ(d.band_sel[b], b % 3 == 0 ? 1 : 0) << b;
    EXPECT_EQ(g.cb()->mr_phase, 1u);
    EXPECT_EQ(d.es_gain_avg[0], 14 * ((2 * (32767 / 14) * 16384 + 32768) >> 16));
    // During the post-reset period the speech indicator is cleared on both sides.
    g.cb()->reset_countdown = 3;
    g.get();
    EXPECT_EQ(g.cb()->data.cb_speech, 0);
    EXPECT_EQ(dm->dmnr_speech, 0);
}

// The parameter set: the first case of the table that applies.
TEST(CbFrameData, ModeByTheFirstCaseThatApplies) {
    struct Case {
        uint16_t main_mic, blocked, vad_on, cal_set, vad_flag, want;
    } cases[] = {
        {DMNR_MAIN_MIC2, 1, 1, DMNR_CAL_SET_NORMAL, 1, CB_MODE_MIC2_MAIN},  // even when blocked
        {DMNR_MAIN_MIC1, 1, 1, DMNR_CAL_SET_NORMAL, 1, CB_MODE_MIC2_BLOCKED},
        {DMNR_MAIN_MIC1, 0, 1, DMNR_CAL_SET_NORMAL, 1, CB_MODE_DMNR_VAD},
        {DMNR_MAIN_MIC1, 0, 1, DMNR_CAL_SET_NORMAL, 0, CB_MODE_NORMAL},
        {DMNR_MAIN_MIC1, 0, 1, DMNR_CAL_SET_WIDE, 1, CB_MODE_WIDE_ANGLE},  // not the VAD set
        {DMNR_MAIN_MIC1, 0, 0, DMNR_CAL_SET_WIDE, 0, CB_MODE_WIDE_ANGLE},
        {DMNR_MAIN_MIC1, 0, 0, DMNR_CAL_SET_NORMAL, 1, CB_MODE_NORMAL},
        {DMNR_MAIN_MIC1, 0, 1, 0, 1, CB_MODE_NORMAL},  // neither set
    };
    for (const Case& c : cases) {
        Gather g(false);
        DMNR_bankB* dm = g.ctx()->dmnr;
        g.ctx()->main_mic = c.main_mic;
        dm->mic2_blocked = c.blocked;
        dm->cb_dmnr_vad_on = c.vad_on;
        dm->cds.cal_set = c.cal_set;
        dm->sf.dmnr_vad_flag = c.vad_flag;
        g.get();
        EXPECT_EQ(g.cb()->data.cb_mode, c.want) << c.main_mic << " " << c.blocked << " " << c.vad_on
                                                << " " << c.cal_set << " " << c.vad_flag;
    }
}

// Through the uplink: the frame phase the CB takes is 1 exactly after the
// frames of 14 blocks (one in three), and single-microphone frames are normal.
TEST(CbFrameData, UplinkFramesHandTheirPhaseOver) {
    cbtest::SingleMicCall call(true, 5);
    const std::vector<int16_t> in(320, 100);
    std::vector<int> phases, blocks;
    for (int f = 0; f < 6; ++f) {
        call.run(in);
        phases.push_back(int(call.cb()->mr_phase));
        blocks.push_back(call.ctx()->mr->blocks);
        EXPECT_EQ(call.cb()->data.cb_mode, CB_MODE_NORMAL);
    }
    for (int f = 0; f < 6; ++f) EXPECT_EQ(phases[size_t(f)] == 1, blocks[size_t(f)] == 14) << f;
    EXPECT_EQ(std::count(blocks.begin(), blocks.end(), 14), 2);
}

}  // namespace
