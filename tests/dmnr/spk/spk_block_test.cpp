// The loudspeaker beamformer's block chain: the ratio of two powers, the
// band-2 tone test, the main-microphone votes, the voice-tracking probability,
// the post-filter's gain scale, the pivot reorder, the noise-floor schedule and
// the delayed microphone 1 without the spatial filter.
#include <gtest/gtest.h>

#include "spk_fixture.h"

namespace {

using spktest::pack;
using spktest::Spk;

// min(1, n / d) in Q15 from the upper halves of both brought up together.
int16_t ratio_model(int64_t n, int64_t d) {
    int s = 0;
    while (std::max(n, d) << (s + 1) <= 0x7FFFFFFF && std::max(n, d) != 0 && s < 31) ++s;
    const int64_t nh = (n << s) >> 16, dh = (d << s) >> 16;
    if (nh < 1) return 0;
    if (dh == 0 || nh >= dh) return 32767;
    return int16_t(nh * 32768 / dh);
}

TEST(SpeakerBlock, RatioOfTwoPowers) {
    const int32_t cases[][2] = {
        {0, 5},          {5, 0},          {8, 8},        {100, 200},
        {200, 100},      {1, 3},          {32, 1000000}, {123456789, 987654321},
        {0x7FFFFFFF, 3}, {3, 0x7FFFFFFF}, {65535, 65536}};
    for (const auto& c : cases)
        EXPECT_EQ(ratio16(c[0], c[1]), ratio_model(c[0], c[1])) << c[0] << " / " << c[1];
    EXPECT_EQ(ratio16(8, 8), 32767);  // silence: the +8 floors give unity
}

TEST(SpeakerBlock, ToneFlagWantsBandTwoAboveTheOthers) {
    struct Case {
        int16_t b1, b2, b3;
        uint16_t flag;
    };
    const Case cases[] = {{0, 8000, 0, 1},    {2000, 8000, 0, 1}, {3000, 8000, 0, 0},
                          {8000, 8000, 0, 0}, {0, 8000, 6000, 0}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        Spk s;
        uint32_t m[32] = {};
        m[1] = pack(c.b1, 0);
        m[2] = pack(c.b2, 0);
        m[3] = pack(0, c.b3);
        for (int blk = 0; blk < 400; ++blk) s.block(m, m);
        EXPECT_EQ(s->tone_b2_flag, c.flag) << c.b1 << " " << c.b2 << " " << c.b3;
    }
}

// A block state that votes for microphone 2: microphone 2 active, both band
// ratios low.
void mic2_voting(Spk& s) {
    s->vad2_lo = 20000;
    s->b1_pow_mic2 = 100000;
    s->b1_ratio = 0;
    s->hb_ratio = 0;
    s->b0_ratio_21 = 32767;
}

TEST(SpeakerBlock, MainMicrophoneFollowsTheVotes) {
    Spk s({{31, 0x0F00}});  // 500 votes needed either way
    mic2_voting(s);
    int switched = 0;
    for (int blk = 1; blk <= 600; ++blk) {
        Cal_mic_selection_spk(s.b);
        if (switched == 0 && s->sel_main_mic == DMNR_MAIN_MIC2) switched = blk;
    }
    EXPECT_EQ(switched, 501);
    EXPECT_EQ(s->mic_sel_vote2, 510);
    EXPECT_EQ(s->sel_main_mic_req, DMNR_MAIN_MIC2);
    EXPECT_EQ(s->mic_switch_flag, 0);
    // Far-end speech stops the votes.
    s->fe_vad_long = 1;
    s->b1_ratio = 32767;
    for (int blk = 0; blk < 50; ++blk) Cal_mic_selection_spk(s.b);
    EXPECT_EQ(s->mic_sel_vote2, 510);
    // Votes for microphone 1 bring it back, and say so once.
    s->fe_vad_long = 0;
    s->hb_ratio = 32767;
    for (int blk = 0; blk < 1200; ++blk) Cal_mic_selection_spk(s.b);
    EXPECT_EQ(s->mic_sel_vote1, 510);
    EXPECT_EQ(s->mic_sel_vote2, 0);
    EXPECT_EQ(s->sel_main_mic, DMNR_MAIN_MIC1);
    EXPECT_EQ(s->mic_switch_flag, 1);
}

TEST(SpeakerBlock, BandZeroTestAndItsDisabledCode) {
    for (uint16_t code : {0, 3}) {
        Spk s({{31, uint16_t(code << 6)}});
        mic2_voting(s);
        s->b1_ratio = 32767;  // the band-1 test votes for microphone 1
        s->b0_ratio_21 = 0;   // below every threshold of the band-0 test
        Cal_mic_selection_spk(s.b);
        EXPECT_EQ(s->mic_sel_vote2, code == 3 ? 0 : 1) << "code " << code;
        EXPECT_EQ(s->mic_sel_vote1, code == 3 ? 1 : 0) << "code " << code;
    }
}

TEST(SpeakerBlock, VoiceTrackingProbabilityNeedsPeakAndDirection) {
    Spk s({{30, 0x3000}});  // threshold 512
    vt_rec& vt = s->vt;
    vt.vt_gcc_peak = 600 << 16;
    vt.vt_direction_flag = 10000;
    VT_VAD_process(s.b);
    EXPECT_EQ(vt.vt_hold_dir, 160);
    EXPECT_EQ(vt.vt_vad_prob, (32767 * 6553) / 32768);  // a fifth of the way up
    for (int i = 0; i < 100; ++i) VT_VAD_process(s.b);
    EXPECT_GT(vt.vt_vad_prob, 32000);
    // The direction goes: the hold keeps the target for 160 more updates.
    vt.vt_direction_flag = 0;
    for (int i = 0; i < 159; ++i) VT_VAD_process(s.b);
    EXPECT_GT(vt.vt_vad_prob, 32000);
    VT_VAD_process(s.b);
    const int16_t p = vt.vt_vad_prob;
    VT_VAD_process(s.b);
    EXPECT_EQ(vt.vt_vad_prob, (int32_t(p) * 29490) / 32768);
    // A peak below the threshold never raises it.
    vt.vt_gcc_peak = 500 << 16;
    vt.vt_direction_flag = 10000;
    for (int i = 0; i < 10; ++i) VT_VAD_process(s.b);
    EXPECT_LT(vt.vt_vad_prob, p);
}

TEST(SpeakerBlock, GainScaleOfTheBlock) {
    struct Case {
        uint16_t scale_on, mode, quiet_unity;
        int16_t prob;
        int16_t expected;
    };
    const Case cases[] = {
        {1, 2, 0, 9000, 32612}, {1, 2, 1, 8192, 23198}, {0, 1, 0, 9000, 14637},
        {0, 2, 0, 9000, 20675}, {0, 3, 0, 9000, 32767}, {0, 1, 0, 8192, 10976},
        {0, 2, 0, 0, 13045},    {0, 3, 0, 0, 8192},     {0, 0, 0, 9000, 1111},
        {0, 0, 1, 0, 8192},     {0, 2, 1, 9000, 20675}, {0, 1, 1, 100, 8192},
    };
    for (const Case& c : cases) {
        Spk s;
        s->vt_scale_on = c.scale_on;
        s->loud_mode = c.mode;
        s->quiet_unity = c.quiet_unity;
        s->vt.vt_vad_prob = c.prob;
        s.pf->pf_gain_scale = 1111;
        calc_PF_gain_modifier(s.b);
        EXPECT_EQ(s.pf->pf_gain_scale, c.expected)
            << c.scale_on << " " << c.mode << " " << c.quiet_unity << " " << c.prob;
    }
    // The loud choice follows the loud count.
    Spk s({{30, 0x0090}, {14, 0x0105}});  // automatic, loud mode 2 above, floor code 1 loud
    s.pf->pf_noise_level = 1333;
    calc_PF_gain_modifier(s.b);
    EXPECT_EQ(s->loud_mode, 2);
    EXPECT_EQ(s.pf->pf_hmin, s.pf->pf_hmin_loud);
    s.pf->pf_noise_level = 1332;
    calc_PF_gain_modifier(s.b);
    EXPECT_EQ(s->loud_mode, 1);
    EXPECT_EQ(s.pf->pf_hmin, s.pf->pf_hmin_normal);
}

TEST(SpeakerBlock, PivotReorder) {
    uint32_t x[8];
    for (uint32_t i = 0; i < 8; ++i) x[i] = i;
    ABF_FFT_Swap_spk(x, 0, 0);  // pivot 4
    const uint32_t want[8] = {4, 3, 2, 1, 0, 7, 6, 5};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(x[i], want[i]);
    for (int16_t band = 0; band < 16; ++band) {
        uint32_t y[8];
        for (uint32_t i = 0; i < 8; ++i) y[i] = 10 * i;
        ABF_FFT_Swap_spk(y, 0, band);
        const int s = ABF_CB_swap_table_spk[band];
        for (int m = 0; m < 8; ++m) EXPECT_EQ(y[m], uint32_t(10 * ((s - m + 8) % 8)));
        ABF_FFT_Swap_spk(y, 0, band);
        for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(y[i], 10 * i);
    }
}

TEST(SpeakerBlock, NoiseFloorsFromTheSixthBlock) {
    Spk s;
    uint32_t m[32] = {};
    for (int k = 0; k < 16; ++k) m[k] = pack(int16_t(100 * (k + 1)), int16_t(-50));
    for (int blk = 1; blk <= 5; ++blk) {
        s.block(m, m);
        EXPECT_EQ(s->aslr_mic1.upd_count, 0) << blk;
        EXPECT_EQ(s->aslr_mic1.noise_floor[3], 0) << blk;
    }
    s.block(m, m);
    EXPECT_EQ(s->aslr_mic1.upd_count, 1);
    EXPECT_EQ(s->aslr_mic1.blk_count6, 0);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(s->aslr_mic1.noise_floor[k], 4 * (100 * (k + 1) + 50));
    EXPECT_EQ(s->aslr_mic2.upd_count, 1);
}

TEST(SpeakerBlock, WithoutTheSpatialFilterTheDelayedBlockPasses) {
    for (int blocked = 0; blocked < 2; ++blocked) {
        // Spatial filter off, or on with microphone 2 judged covered.
        Spk s({{13, uint16_t(blocked ? 0x0201 : 0x0001)}});
        if (blocked) s->vt.mic2_block_prob = 16384;
        for (int blk = 0; blk < 3; ++blk) {
            for (int k = 0; k < 32; ++k)
                s.ws->spec_mic1[0][k] = {int16_t(blk * 1000 + k), int16_t(-k)};
            adaptive_beamforming_spk(s.ws.get(), s.b, 0, 0, 0);
        }
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(s.ws->spec_mic1[0][k].re, 1000 + k) << k;
            EXPECT_EQ(s.ws->spec_mic1[0][k].im, -k) << k;
        }
        for (int k = 16; k < 32; ++k) EXPECT_EQ(s.ws->spec_mic1[0][k].re, 0) << k;
    }
}

}  // namespace
