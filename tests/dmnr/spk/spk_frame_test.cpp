// The loudspeaker stages around the sub-band processing: the gain equaliser on
// the PCM frames, the microphone-2 blocking probability, the output gain
// restoration and the full-band noise level with its far-end flag.
#include <gtest/gtest.h>

#include <vector>

#include "dmnr/handset/abf_stages.h"
#include "frontend/fe_struct.h"
#include "spk_fixture.h"

namespace {

using spktest::Spk;

struct Eq : Spk {
    std::unique_ptr<FE_struct> fe{new FE_struct()};
    Eq() { ctx->fe = fe.get(); }
    // One frame of the two microphones at a constant sample value.
    void frame(int16_t g1, int16_t g2, std::vector<int16_t>& m1, std::vector<int16_t>& m2) {
        m1.assign(320, 10000);
        m2.assign(320, -10000);
        ABF_cal_process_spk(b, m1.data(), m2.data(), ctx.get(), g1, g2);
    }
};

int16_t scaled(int32_t g, int16_t x) {
    return int16_t((2 * g * x + 32768) >> 16);
}

// The gains move a frame after the software gains change, in 32 steps of
// floor(d / 32), in both directions.
TEST(SpeakerGainEq, ActsAFrameLateIn32Steps) {
    Eq s;
    s.fe->hpf48_on = 1;  // feature bit 0: the host's gains
    std::vector<int16_t> m1, m2;
    s.frame(16384, 32767, m1, m2);  // microphone 2's gain is the larger: it is to be scaled
    for (int n = 0; n < 320; ++n) ASSERT_EQ(m2[size_t(n)], scaled(32767, -10000)) << n;
    const int16_t target = int16_t(-s->gain_ratio);
    EXPECT_EQ(target, 16384);
    s.frame(16384, 32767, m1, m2);
    const int down = (int(target) - 32767) >> 5;  // floor
    for (int n = 0; n < 320; ++n) {
        const int32_t g = 32767 + down * std::min(n + 1, 32);
        ASSERT_EQ(m2[size_t(n)], scaled(g, -10000)) << n;
        ASSERT_EQ(m1[size_t(n)], scaled(32767, 10000)) << n;
    }
    EXPECT_EQ(s->gain_cur2, 32767 + 32 * down);
    EXPECT_EQ(s->gain_mag, 16384);
    s.frame(16384, 16384, m1, m2);  // equal again: still the old ratio this frame
    EXPECT_EQ(s->gain_cur2, 32767 + 32 * down);
    s.frame(16384, 16384, m1, m2);
    const int up = (32767 - (32767 + 32 * down)) >> 5;
    EXPECT_EQ(s->gain_cur2, 32767 + 32 * down + 32 * up);
    EXPECT_LE(32767 - s->gain_cur2, 31);
}

TEST(SpeakerGainEq, EqualGainsWithoutTheHostsGainsOrWhileTheFarEndTalks) {
    {
        Eq s;  // feature bit 0 clear: equal gains
        std::vector<int16_t> m1, m2;
        for (int f = 0; f < 3; ++f) s.frame(8000, 30000, m1, m2);
        EXPECT_EQ(s->gain_cur1, 32767);
        EXPECT_EQ(s->gain_cur2, 32767);
        EXPECT_EQ(m2[100], scaled(32767, -10000));
    }
    {
        Eq s;
        s.fe->hpf48_on = 1;
        s->fe_flag = 1;  // microphone 1 is not scaled while the far end talks
        std::vector<int16_t> m1, m2;
        for (int f = 0; f < 3; ++f) s.frame(30000, 8000, m1, m2);
        EXPECT_EQ(s->gain_cur1, 32767);
        s->fe_flag = 0;
        for (int f = 0; f < 3; ++f) s.frame(30000, 8000, m1, m2);
        EXPECT_EQ(s->gain_tgt1, 8738);  // 8000 / 30000, at least 8192
        EXPECT_GT(s->gain_ratio_prev, 0);
    }
    {
        Eq s;
        s.fe->hpf48_on = 1;
        s->gain_eq_on = 0;
        std::vector<int16_t> m1, m2;
        s.frame(30000, 1000, m1, m2);
        s.frame(30000, 1000, m1, m2);
        EXPECT_EQ(m1[200], 10000);  // untouched
        EXPECT_EQ(s->gain_ratio, 0);
    }
}

// Peak level of a block: the largest 16-bit |16 x level| among 48.
std::vector<int32_t> levels(int16_t peak) {
    std::vector<int32_t> v(48, 0);
    v[17] = int32_t(peak) * 4096;
    return v;
}

TEST(SpeakerMic2Blocking, CoveredMicrophoneRaisesTheProbability) {
    struct Case {
        uint16_t code;  // word 102 bits 0-1
        int16_t peak2;  // against 10000 on microphone 1
        bool blocked;
    };
    // Thresholds of -20, -15, -25 and -30 dB in power.
    const Case cases[] = {{0, 900, true},   {0, 1100, false}, {1, 1700, true},
                          {1, 1900, false}, {2, 500, true},   {2, 600, false},
                          {3, 300, true},   {3, 340, false},  {0, 10000, false}};
    for (const Case& c : cases) {
        Spk s({{102, c.code}});
        const std::vector<int32_t> l1 = levels(10000), l2 = levels(c.peak2);
        for (int blk = 0; blk < 400; ++blk)
            ABF_mic2_blocking_detection_spk(s.b, l1.data(), l2.data());
        const int16_t p = s->vt.mic2_block_prob;
        EXPECT_EQ(p > 16384, c.blocked) << "code " << c.code << " peak " << c.peak2 << ": " << p;
        if (c.peak2 == 10000) {
            EXPECT_EQ(s->vt.m2b_ratio, 32767);
        }
    }
    // While covered the probability rises by a fifth of the remaining distance.
    Spk s;
    const std::vector<int32_t> l1 = levels(10000), l2 = levels(0);
    int32_t P = 0;
    for (int blk = 0; blk < 5; ++blk) {
        ABF_mic2_blocking_detection_spk(s.b, l1.data(), l2.data());
        P = (P * 26214 + 32767 * 6553) / 32768;
        EXPECT_EQ(s->vt.mic2_block_prob, P) << blk;
    }
}

TEST(SpeakerRestore, TargetsFromThePreviousFrame) {
    struct Case {
        int16_t comp_prev, mag_prev;
        uint16_t main;
        int16_t target;
    };
    const Case cases[] = {{16384, 16384, DMNR_MAIN_MIC1, 16384},
                          {-16384, 16384, DMNR_MAIN_MIC2, 16384},
                          {-16384, 16384, DMNR_MAIN_MIC1, 8192},
                          {0, 16384, DMNR_MAIN_MIC2, 8192}};
    for (const Case& c : cases) {
        Spk s;
        s->rg_comp_prev = c.comp_prev;
        s->rg_mag_prev = c.mag_prev;
        s->frame_main_mic = c.main;
        std::vector<int16_t> y(320, 1000);
        AGC_Reverse_Gain_Compensation_spk(y.data(), s.b);
        EXPECT_EQ(s->rg_target, c.target) << c.comp_prev << " " << c.main;
        // Unity passes the frame unchanged; twice the gain doubles it after the ramp.
        EXPECT_EQ(y[300], c.target == 8192 ? 1000 : 2000);
        EXPECT_EQ(y[10], 1000);  // the first 74 samples keep the old gain
    }
    Spk off;
    off->gain_eq_on = 0;
    off->rg_comp_prev = 16384;
    off->rg_mag_prev = 16384;
    std::vector<int16_t> y(320, 1000);
    AGC_Reverse_Gain_Compensation_spk(y.data(), off.b);
    EXPECT_EQ(off->rg_target, 8192);  // nothing ran
    EXPECT_EQ(y[300], 1000);
}

TEST(SpeakerFullBandNoise, LevelAndFarEndFlag) {
    struct Case {
        uint16_t fe, hang;
        int16_t gain;  // every band's suppression gain
        uint16_t flag;
    };
    const Case cases[] = {{1, 0, 32767, 1}, {0, 0, 0, 0}, {0, 1, 1000, 1}, {0, 1, 32767, 0}};
    for (const Case& c : cases) {
        Spk s;
        for (int k = 0; k < 17; ++k) s->aslr_mic1.noise_floor[k] = 1000;
        std::vector<int16_t> g(17, c.gain);
        fb_ASLR_noise_esti_spk(g.data(), c.fe, c.hang, s.b);
        EXPECT_EQ(s->fb_noise_flag, c.flag) << c.fe << " " << c.hang << " " << c.gain;
        EXPECT_EQ(s->aslr_mic1.fb_flag, c.flag);
        // 8 x the upper half of sum 2 x 1000 x w over the 16 weights.
        int64_t S = 0;
        for (int k = 0; k < 16; ++k) S += 2 * 1000 * int64_t(fb_noise_weight_16k[k]);
        EXPECT_EQ(s->aslr_mic1.fb_noise, 8 * (S >> 16));
        EXPECT_EQ(s->fb_noise_level, 8 * (S >> 16));
    }
    // The level is held while speech is likely.
    Spk s;
    s->fb_noise_level = 77;
    s->vt.vt_vad_prob = 8192;
    std::vector<int16_t> g(17, 32767);
    fb_ASLR_noise_esti_spk(g.data(), 0, 0, s.b);
    EXPECT_EQ(s->fb_noise_level, 77);
    EXPECT_EQ(s->aslr_mic1.fb_noise, 0);  // all-zero floors
}

}  // namespace
