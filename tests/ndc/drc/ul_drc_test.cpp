// Uplink DRC chain on signals through the uplink frame: the graphical DRC's
// curve, the peak bounder by index with its console lines, the static gain by
// DRC mode and noise index, the 8 kHz FIR shaping and the expander.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "drc_rig.h"

namespace {

using namespace drctest;

// The uplink rig of the curve: UL GDRC on with a one-frame average and -18 dB
// minimum, ratios 3, 15, 7, 15, 15 (slopes 1/4, 1, 1/2, 1, 1) and thresholds
// -6, -24, -40, -60 dB.
CallRig curve_rig(uint16_t w32) {
    return CallRig(join({{1, 0x0100}, {4, 0x1000}, {5, 0x2000}, {10, 0x000A}, {32, w32}},
                        curve_words(3, 15, 7, 15, 15)));
}

TEST(UplinkDrc, GraphicalCurveGainByInputLevel) {
    CallRig h = curve_rig(0x00C1);
    struct Step {
        double level, gain;
    } steps[] = {{-50, 12.5}, {-40, 12.5}, {-32, 8.5}, {-20, 4.5},
                 {-12, 4.5},  {-8, 4.5},   {-3, 0.0}};
    Tone tone = Tone::rms(1000, -50);
    for (const Step& s : steps) {
        tone.amp = Tone::rms(1000, s.level).amp;
        Meter in, out;
        for (int f = 0; f < 100; ++f) {
            tone.fill(h.ul(), kN);
            if (f >= 75) in.add(h.ul(), kN);
            ENH_API_Process(&h.rec[0]);
            if (f >= 75) out.add(h.ul(), kN);
        }
        EXPECT_NEAR(out.rms_db() - in.rms_db(), s.gain, 0.5) << "tone at " << s.level << " dBFS";
    }
}

// Output peak over the last 2 s of a 5 s full-scale tone through the bounder.
double bounded_peak(uint16_t bnd_idx, std::string* printed) {
    CallRig h = curve_rig(0);
    h.word(3, uint16_t(0x8000 | bnd_idx << 2));
    h.update();
    h.reset();
    Tone tone = Tone::peak(1000, 0);
    Meter out;
    testing::internal::CaptureStdout();
    for (int f = 0; f < 250; ++f) {
        tone.fill(h.ul(), kN);
        ENH_API_Process(&h.rec[0]);
        if (f >= 150) out.add(h.ul(), kN);
    }
    *printed = testing::internal::GetCapturedStdout();
    return out.peak_db();
}

TEST(UplinkDrc, BounderHoldsTheOutputPeakUnderTheIndexCeiling) {
    // The tone's negative peak -32767 reads P = 8192 in the work frame (the shift
    // rounds down): at 0 dB bounder gain the first decision sees L1 = 1.25 P =
    // 10240 and L2 = 2 P = 16384. Indexes 1 and 2 cut hard (L1 over their
    // ceilings 8192 and 9974), index 3 (13945) softly.
    struct Case {
        uint16_t idx;
        int16_t ceiling;
        const char* first_line;
    } cases[] = {{1, 8192, "UL Touch Bounder, Maxinput2=10240.\n"},
                 {2, 9974, "UL Touch Bounder, Maxinput2=10240.\n"},
                 {3, 13945, "UL Touch Bounder, Maxinput=16384.\n"}};
    for (const Case& c : cases) {
        std::string printed;
        const double p = bounded_peak(c.idx, &printed);
        const double ceiling = db(2 * c.ceiling / 32768.0);
        EXPECT_GE(p, ceiling - 2.7) << "index " << c.idx << ": peak " << p;
        EXPECT_LE(p, ceiling + 0.05) << "index " << c.idx << ": peak " << p;
        EXPECT_EQ(printed.compare(0, std::string(c.first_line).size(), c.first_line), 0)
            << printed.substr(0, 80);
    }
    std::string printed;
    EXPECT_NEAR(bounded_peak(0, &printed), db(32767 / 32768.0), 0.05) << "index 0 leaves the tone";
    EXPECT_EQ(printed, "") << "index 0 never attacks";
}

}  // namespace

namespace {

using namespace drctest;

// Static gain of the frame, Q10, from the stated rule: a level t in quarter dB
// by mode and noise index, interpolated in the 1 dB table, times the digital gain.
int32_t static_gain_model(int mode, int n, bool dual, int gain_idx) {
    static const int32_t dg[16] = {4096,  4596,  5157,  5786,  6492,  7284,  8173,  9170,
                                   10289, 11544, 12953, 14533, 16306, 18296, 20529, 23034};
    int32_t gn = 0;
    if (dual) {
        gn = mode == 1 ? 4096 : 12953;
    } else {
        int t = mode == 3   ? (n <= 32 ? int(std::floor(0.75 * n + 0.5)) : 2 * n - 40)
                : mode == 2 ? std::max(n, 24)
                : mode == 1 ? 0
                            : 40;
        const int i = t / 4, f = t % 4;
        gn = f == 0 ? dg[i] : dg[i] + int32_t(std::floor((dg[i + 1] - dg[i]) * f / 4.0 + 0.5));
    }
    return (dg[gain_idx] * gn) >> 14;
}

struct UplinkCall {
    CallRig h;
    int16_t frame[kN] = {};
    UplinkCall() : h({{4, 0x1000}, {5, 0x2000}, {10, 0x000A}}) {}
    void run(uint16_t noise_idx) {
        NR_struct* nr = h.nr();
        DRC_struct* d = h.drc();
        nr->frame_ptr = frame;
        UL_DRC(d, nr, d, noise_idx, &d->ul_gain, &nr->ul_chan, &nr->ul_chan);
    }
};

TEST(UplinkDrc, StaticGainByModeAndNoiseIndex) {
    struct Case {
        int mode, idx;
        bool dual;
        int gain_idx;
    } cases[] = {{3, 32, false, 0}, {3, 33, false, 0}, {3, 40, false, 0}, {3, 10, false, 3},
                 {2, 1, false, 0},  {2, 24, false, 0}, {2, 30, false, 0}, {2, 40, false, 15},
                 {0, 5, false, 0},  {1, 5, false, 7},  {2, 5, true, 0},   {1, 5, true, 0}};
    for (const Case& c : cases) {
        UplinkCall u;
        NR_struct* nr = u.h.nr();
        nr->ul_drc_mode = uint16_t(c.mode);
        nr->dmnr_nr_mode[0] = c.dual ? 1 : 0;
        u.h.drc()->ul_gain.gain_idx = int16_t(c.gain_idx);
        u.run(uint16_t(c.idx));
        EXPECT_EQ(nr->ul_dg_gain, static_gain_model(c.mode, c.idx, c.dual, c.gain_idx))
            << "mode " << c.mode << " index " << c.idx << " dual " << c.dual;
    }
    // Mode 3 at index 32 is +6 dB, at 33 +6.5 dB, at 40 +10 dB; mode 2 up to 24 +6 dB.
    EXPECT_NEAR(db(static_gain_model(3, 32, false, 0) / 1024.0), 6, 0.05);
    EXPECT_NEAR(db(static_gain_model(3, 33, false, 0) / 1024.0), 6.5, 0.05);
    EXPECT_NEAR(db(static_gain_model(3, 40, false, 0) / 1024.0), 10, 0.05);
    // A gain of 32768 or more keeps the previous one.
    UplinkCall u;
    u.h.nr()->ul_drc_mode = 0;
    u.h.drc()->ul_gain.gain_idx = 15;
    u.run(5);
    const uint16_t before = u.h.drc()->ul_gain.static_gain;
    u.h.nr()->dmnr_aslr_gain_in = 32767;  // x 4 on the noise gain
    u.run(5);
    EXPECT_EQ(u.h.drc()->ul_gain.static_gain, before);
    EXPECT_EQ(u.h.nr()->ul_dg_gain, int16_t(before));
}

TEST(UplinkDrc, NarrowbandShapingBlendsTheFirWithADelayAfter75Frames) {
    testhost::Host h(ENH_MODE_SPEECH_16K, 8000);
    h.rec[0].feature_bits = 0x9E;
    h.word(3, 0x8000);
    h.word(4, 0x1000);
    h.word(10, 0x0002);
    std::vector<int16_t> src(90);
    for (int j = 0; j < 90; ++j) src[size_t(j)] = int16_t(((j * 7919) % 20000) - 10000);
    std::copy(src.begin(), src.end(), h.rec[0].fir_coef[0][0]);
    h.start();
    const GainControl_struct& g = h.ctx()->drc->ul_gain;
    for (int f = 0; f <= 75; ++f) {
        ENH_API_Process(&h.rec[0]);
        ASSERT_EQ(g.fir_taps, h.ctx()->nr->ul_fir) << "the chain keeps the uplink FIR copy";
        for (int j = 0; j < 90; ++j) {
            // From frame 75 on: 10 % of a 45-sample delay, 90 % of the source.
            const int32_t want =
                f < 75 ? src[size_t(j)]
                       : ((j == 45 ? 32767 : 0) * 3277 + src[size_t(j)] * 29491) >> 15;
            ASSERT_EQ(FWB_FIR_Coef_Table[j], want) << "frame " << f << " tap " << j;
        }
    }
    EXPECT_EQ(g.shape_frames, 76);
    EXPECT_EQ(g.shape_w, 25);
}

TEST(UplinkDrc, ExpanderPullsFramesAtTheFloorDownAndLeavesLoudOnes) {
    // Floor subtraction (mode 2): frames at the floor keep about the factor of
    // their setting (-3, -9, -12, -15 dB); a tone far over the floor keeps
    // nearly all of its level.
    const double factors[4] = {23254, 11627, 8212, 5813};
    for (int setting = 0; setting < 4; ++setting) {
        CallRig h(
            {{3, uint16_t(0x8000 | 2 | setting << 4)}, {4, 0x1000}, {5, 0x2000}, {10, 0x000A}});
        NR_struct* nr = h.nr();
        GainControl_struct* g = &h.drc()->ul_gain;
        ASSERT_EQ(g->exp_factor, int16_t(factors[setting]));
        int16_t frame[kN];
        nr->frame_ptr = frame;
        std::mt19937 gen(11);
        std::normal_distribution<double> noise(0.0, 300.0);
        Meter in, out;
        nr->ul_chan.mean_gain = 0;  // the noise reducer reports noise
        for (int f = 0; f < 200; ++f) {
            for (int16_t& x : frame) x = int16_t(std::lround(noise(gen)));
            if (f >= 150) in.add(frame, kN);
            Expender(nr, g, &nr->ul_chan, nr->ul_chan.mean_gain, 0, 0);
            if (f >= 150) out.add(frame, kN);
        }
        const double want = db(factors[setting] / 32768.0);
        EXPECT_NEAR(out.rms_db() - in.rms_db(), want, 1.5) << "setting " << setting;
        nr->ul_chan.mean_gain = 32767;  // and speech: the floor stays
        Tone tone = Tone::peak(1000, -6);
        for (int f = 0; f < 30; ++f) {
            tone.fill(frame, kN);
            Expender(nr, g, &nr->ul_chan, nr->ul_chan.mean_gain, 0, 0);
        }
        EXPECT_GT(g->exp_gain, 30000) << "setting " << setting;
    }
}

TEST(UplinkDrc, ExpanderModeZeroAndTonesLeaveTheFrame) {
    UplinkCall u;
    NR_struct* nr = u.h.nr();
    GainControl_struct* g = &u.h.drc()->ul_gain;
    nr->frame_ptr = u.frame;
    nr->ul_chan.mean_gain = 0;
    // Mode 0: the floor and the activity follow the frame, the frame stays.
    g->exp_mode = 0;
    Tone tone = Tone::peak(500, -30);
    tone.fill(u.frame, kN);
    const std::vector<int16_t> in(u.frame, u.frame + kN);
    Expender(nr, g, &nr->ul_chan, 0, 0, 0);
    EXPECT_TRUE(std::equal(in.begin(), in.end(), u.frame));
    EXPECT_GT(g->exp_level, 1);
    EXPECT_EQ(g->exp_hold, 0) << "a peak 1037 over the floor is neither on nor off";
    // A tone (or music) in the channel drives the gain towards 0 dB.
    for (uint16_t* flag : {&nr->ul_chan.tone_cnt, &nr->ul_chan.music_flag}) {
        g->exp_mode = 3;
        g->exp_gain = 8000;
        *flag = 2;
        const int16_t level = g->exp_level;
        for (int f = 0; f < 5; ++f) {
            tone.fill(u.frame, kN);
            Expender(nr, g, &nr->ul_chan, 0, 0, 0);
        }
        EXPECT_GT(g->exp_gain, 32000) << "weight 100 on the old gain";
        EXPECT_EQ(g->exp_level, level) << "the floor holds during tones and music";
        *flag = 0;
    }
}

TEST(UplinkDrc, EndGainAndNoFirPath) {
    // End-gain setting 2 (-6 dB): the output is the 0 dB chain's times 16422 / 32768.
    CallRig h({{4, 0x1000}, {5, 0x2000}, {10, 0x000A}, {25, 0x0200}});
    EXPECT_EQ(h.drc()->ul_end_gain, 16422);
    Tone tone = Tone::rms(800, -20);
    for (int f = 0; f < 3; ++f) {
        tone.fill(h.ul(), kN);
        const std::vector<int16_t> in(h.ul(), h.ul() + kN);
        ENH_API_Process(&h.rec[0]);
        for (int i = 0; i < kN; ++i)
            ASSERT_EQ(h.ul()[i], int16_t(std::floor(16422.0 * in[size_t(i)] / 32768 + 0.5))) << i;
    }
}

}  // namespace

namespace {

TEST(UplinkDrc, NoiseFloorTrackerRisesSlowlyAndFallsByItsWeight) {
    struct Case {
        int32_t state;
        int16_t x, up, keep;
        int32_t want;
    } cases[] = {
        // Rising: E + 2 (E >> 17) x up.
        {100 << 16, 200, 1000, 16384, (100 << 16) + 2 * ((100 << 16) >> 17) * 1000},
        // Nothing is added while the level's upper bits are 0.
        {100, 5, 1000, 16384, 100},
        // Falling or equal: halfway to x with the weight one half.
        {1000 << 16, 500, 1000, 16384, 750 << 16},
        // A level at x stays.
        {1000 << 16, 1000, 1000, 32767, 1000 << 16},
    };
    for (const Case& c : cases) {
        int32_t e = c.state;
        compute_nf_energy(&e, c.x, c.up, c.keep);
        EXPECT_EQ(e, c.want) << c.state << " " << c.x;
    }
}

}  // namespace
