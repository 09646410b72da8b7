// Graphical DRC on prepared work frames (levels, history, hysteresis, curve,
// ceiling, look-ahead and gain steps) and the record variants through the
// record chain's entry (make-up, look-ahead, stereo linking).
#include <gtest/gtest.h>

#include <random>

#include "core/module_api.h"
#include "drc_rig.h"
#include "dsp/fixed_point.h"

namespace {

using namespace drctest;

// The uplink curve words: thresholds -6, -24, -40, -60 dB and one ratio
// setting (value + 1 sixteenths of a dB per dB) for every segment.
CallRig curve_rig(uint16_t w32, uint16_t ratio) {
    return CallRig(join({{4, 0x1000}, {5, 0x2000}, {10, 0x000A}, {32, w32}},
                        curve_words(ratio, ratio, ratio, ratio, ratio)));
}

void run_gdrc(CallRig& h, std::vector<int32_t>& work, int16_t* out) {
    h.nr()->frame_ptr = out;
    Graphical_UI_DRC(work.data(), h.drc(), h.nr(), &h.drc()->ul_gain, &h.drc()->ul_gstate,
                     h.drc()->ul_gdrc_delay_buf);
}

void fill_db(std::vector<int32_t>& w, double db) {
    std::fill(w.begin(), w.end(), int32_t(2097152 * std::pow(10, db / 20)));
}

TEST(GraphicalDrc, LevelsOfFullScaleConstantAndSine) {
    // A constant at 2^21 reads 0 dB as peak and as mean square; a sine of that
    // peak reads -3 dB mean square. Levels are 1/32 octave apart (~0.1 dB).
    std::vector<int32_t> c(kN, 1 << 21), s(kN);
    for (int i = 0; i < kN; ++i) s[i] = int32_t((1 << 21) * std::sin(2 * kPi * i / 32.0));
    EXPECT_NEAR(zdrc::peak_level(c.data(), kN), 0, 25);
    int32_t e = 0;
    int16_t m = 0;
    zdrc::frame_power(c.data(), kN, &e, &m);
    EXPECT_NEAR(zdrc::level_of(m, e), 0, 25);
    zdrc::frame_power(s.data(), kN, &e, &m);
    EXPECT_NEAR(zdrc::level_of(m, e), -771, 25);
    EXPECT_EQ(zdrc::level_of(0, 62), Table_T2D[0] - 32382) << "nothing reads the floor";
    // Linear gains: 9 dB is 2896; +29.5 dB and -60 dB are the clamp ends.
    EXPECT_EQ(zdrc::lin_gain(9 * 256), 2896);
    EXPECT_EQ(zdrc::lin_gain(0), 1024);
    EXPECT_EQ(zdrc::lin_gain(20000), zdrc::lin_gain(7552));
    EXPECT_NEAR(zdrc::lin_gain(-1541), 512, 1) << "one doubling of amplitude down";
}

TEST(GraphicalDrc, ZeroFramesEmptyTheHistoryAfterTheAverageLength) {
    CallRig h = curve_rig(0x0001 | 2 << 1, 15);  // average of 2 frames
    GainState_struct* gs = &h.drc()->ul_gstate;
    std::vector<int32_t> w(kN);
    int16_t out[kN];
    fill_db(w, -10);
    run_gdrc(h, w, out);
    const int16_t loud_exp = gs->gdrc_hist_exp;
    ASSERT_LT(loud_exp, 31);
    std::fill(w.begin(), w.end(), 0);
    for (int f = 1; f <= 3; ++f) {
        run_gdrc(h, w, out);
        if (f < 3) {
            EXPECT_EQ(gs->gdrc_quiet_cnt, f);
            EXPECT_EQ(gs->gdrc_hist_exp, loud_exp);
        }
    }
    // The third zero frame exceeds the average length: the scale empties, and
    // the older entry is rescaled to it in the same frame.
    EXPECT_EQ(gs->gdrc_quiet_cnt, 0);
    EXPECT_EQ(gs->gdrc_hist_exp, 31);
    EXPECT_EQ(gs->gdrc_rescale, 0);
    run_gdrc(h, w, out);
    EXPECT_EQ(gs->gdrc_quiet_cnt, 0) << "later zero frames leave the count at 0";
    for (int16_t v : out) ASSERT_EQ(v, 0);
}

TEST(GraphicalDrc, OneFrameAverageAndHysteresis) {
    // Slope 1 everywhere (ratio 15): a flat curve through 0 dB; one-frame average.
    CallRig h = curve_rig(0x0001, 15);
    GainState_struct* gs = &h.drc()->ul_gstate;
    std::vector<int32_t> w(kN);
    int16_t out[kN];
    fill_db(w, -30);
    run_gdrc(h, w, out);
    const int16_t held = gs->gdrc_level;
    EXPECT_NEAR(held, -30 * 256, 30) << "the frame's own level";
    // Hysteresis of 1 dB on the level's segment (segment 2): a change of at
    // most 256 keeps the held level, a larger one takes the new level.
    gs->gdrc_hysteresis[gs->gdrc_segment] = 1;
    fill_db(w, -29.1);
    run_gdrc(h, w, out);
    EXPECT_EQ(gs->gdrc_level, held);
    fill_db(w, -28.5);
    run_gdrc(h, w, out);
    EXPECT_NEAR(gs->gdrc_level, -28.5 * 256, 30);
}

TEST(GraphicalDrc, LookAheadDelaysTheOutputByTwiceTheSetting) {
    CallRig h = curve_rig(0x0001 | 3 << 4, 15);  // look-ahead 3: D = 120
    ASSERT_EQ(h.drc()->ul_gstate.gdrc_delay, 120);
    std::mt19937 gen(5);
    std::uniform_int_distribution<int> sample(-16000, 16000);
    std::vector<int16_t> in, got;
    std::vector<int32_t> w(kN);
    int16_t out[kN];
    for (int f = 0; f < 4; ++f) {
        for (int i = 0; i < kN; ++i) {
            const int16_t x = int16_t(sample(gen));
            in.push_back(x);
            w[i] = x * 64;
        }
        run_gdrc(h, w, out);
        got.insert(got.end(), out, out + kN);
    }
    // The flat curve keeps 0 dB (the ceiling stays above the peaks); samples
    // under 2^14 pass the 16-bit delay line exactly.
    for (size_t t = 0; t < got.size(); ++t) ASSERT_EQ(got[t], t < 240 ? 0 : in[t - 240]) << t;
    // Without the setting no line is touched.
    CallRig g = curve_rig(0x0001, 15);
    for (int i = 0; i < kN; ++i) w[i] = 64 * in[size_t(i)];
    run_gdrc(g, w, out);
    for (int i = 0; i < kN; ++i) ASSERT_EQ(out[i], in[size_t(i)]) << i;
    for (int16_t v : g.drc()->ul_gdrc_delay_buf) ASSERT_EQ(v, 0);
}

TEST(GraphicalDrc, CeilingLimitsTheGainAndTheMinimumGainOverridesIt) {
    // Slope 1/16 above -6 dB and 1 below: the curve lifts -6 .. -24 dB by 5.6 dB.
    struct Case {
        uint16_t bnd_idx, min_sel;
        double level, want_db;
    } cases[] = {
        {2, 3, -8, (-1101 + 8 * 256) / 256.0},  // the -4.3 dB ceiling over a -8 dB peak
        {3, 3, -3, (-358 + 3 * 256) / 256.0},   // the -1.4 dB ceiling over a -3 dB peak
        {3, 0, 9, -6},                          // the -6 dB minimum beats the ceiling's -10.4 dB
    };
    for (const Case& c : cases) {
        CallRig h(join({{4, 0x1000},
                        {5, 0x2000},
                        {3, uint16_t(0x8000 | c.bnd_idx << 2)},
                        {32, uint16_t(0x0001 | c.min_sel << 6)}},
                       curve_words(0, 15, 15, 15, 15)));
        std::vector<int32_t> w(kN);
        int16_t out[kN];
        for (int f = 0; f < 20; ++f) {
            fill_db(w, c.level);
            run_gdrc(h, w, out);
        }
        const double g = db(h.drc()->ul_gstate.gdrc_gain / 1024.0);
        EXPECT_NEAR(g, c.want_db, 0.25) << c.bnd_idx << " " << c.level;
    }
}

TEST(GraphicalDrc, MultiBandFormLeavesTheMiddleSegmentsEmpty) {
    CallRig h = curve_rig(0x0001, 15);
    GainState_struct* gs = &h.drc()->ul_gstate;
    // -50 dB lies in segment 3 normally; with T3 and T4 replaced by T2 (-24 dB)
    // it falls into segment 4.
    EXPECT_EQ(zdrc::curve_gain(gs, -50 * 256, false, true), 0);
    EXPECT_EQ(gs->gdrc_segment, 3);
    zdrc::curve_gain(gs, -50 * 256, true, true);
    EXPECT_EQ(gs->gdrc_segment, 4);
    zdrc::curve_gain(gs, -30 * 256, true, true);
    EXPECT_EQ(gs->gdrc_segment, 4);
    // At or below -100 dB the gain is 0 and the segment stays.
    EXPECT_EQ(zdrc::curve_gain(gs, -25600, false, true), 0);
    EXPECT_EQ(gs->gdrc_segment, 4);
}

TEST(GraphicalDrc, GainMovesAUnitWhereTheSmootherStalls) {
    // Release index 7 (the slowest, coefficient 35): from one unit under a 0 dB
    // target the smoothed step rounds to nothing and the gain moves one unit.
    CallRig h = curve_rig(0x0001, 15);
    GainState_struct* gs = &h.drc()->ul_gstate;
    for (uint16_t& r : gs->gdrc_release_idx) r = 7;
    gs->gdrc_gain = 1000;
    std::vector<int32_t> w(kN);
    int16_t out[kN];
    fill_db(w, -20);
    run_gdrc(h, w, out);
    EXPECT_EQ(gs->gdrc_gain, 1024) << "24 units in 320 samples";
}

// --- record variants ----------------------------------------------------------------

struct RecordRig : testhost::Host {
    std::vector<int32_t> ch[2] = {std::vector<int32_t>(960), std::vector<int32_t>(960)};
    std::vector<int16_t> ch16[2] = {std::vector<int16_t>(960), std::vector<int16_t>(960)};
    explicit RecordRig(uint32_t mode, uint16_t w32) : Host(mode, 48000) {
        word(15, 0x0A00);
        word(32, w32);
        for (const auto& c : curve_words(3, 15, 7, 15, 15)) word(c.first, c.second);
        start();
        Compressor_48K_struct* io = ctx()->comp_rear;
        io->frame16_ch0 = ch16[0].data();
        io->frame16_ch1 = ch16[1].data();
        io->frame32_ch0 = ch[0].data();
        io->frame32_ch1 = ch[1].data();
    }
    void frame() { ENH_API_Run_Graphical_UI_DRC_48K(ctx(), &rec[0]); }
};

// Q23 tone frame at `dbfs` peak.
void q23_tone(std::vector<int32_t>& x, double dbfs, double hz, long t0) {
    const double a = 8388607 * std::pow(10, dbfs / 20);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = int32_t(std::lround(a * std::sin(2 * kPi * hz * double(t0 + long(i)) / 48000)));
}

TEST(RecordGdrc, StereoBlocksCarryOneGainFromTheLouderChannelOnTheDelayedMadeUpInput) {
    RecordRig a(ENH_MODE_RECORD_STEREO, 0x0031);  // on, look-ahead 3 (D = 360)
    RecordRig b(ENH_MODE_RECORD_STEREO, 0x0031);
    ASSERT_EQ(a.ctx()->drc->ul_gstate.gdrc_delay, 360);
    std::vector<int32_t> in0, in1;
    std::vector<int32_t> out0, out1, out_b1;
    for (int f = 0; f < 6; ++f) {
        q23_tone(a.ch[0], -40, 700, 960L * f);
        q23_tone(a.ch[1], -6, 1100, 960L * f);
        in0.insert(in0.end(), a.ch[0].begin(), a.ch[0].end());
        in1.insert(in1.end(), a.ch[1].begin(), a.ch[1].end());
        q23_tone(b.ch[0], -6, 1100, 960L * f);
        q23_tone(b.ch[1], -6, 1100, 960L * f);
        a.frame();
        b.frame();
        out0.insert(out0.end(), a.ch[0].begin(), a.ch[0].end());
        out1.insert(out1.end(), a.ch[1].begin(), a.ch[1].end());
        out_b1.insert(out_b1.end(), b.ch[1].begin(), b.ch[1].end());
    }
    // The made-up input (9 dB: 2896 / 1024) 720 samples earlier times one gain
    // per block of 4, the same on both channels.
    auto made_up = [](const std::vector<int32_t>& x, size_t t) {
        return t < 720 ? int64_t(0) : (int64_t(x[t - 720]) * 2896) >> 10;
    };
    auto out_of = [](int64_t v, int32_t g) {
        return int32_t(
            std::max<int64_t>(-8388608, std::min<int64_t>(8388607, (v * g + 512) >> 10)));
    };
    for (size_t blk = 720; blk + 4 <= out1.size(); blk += 4) {
        // The gain of the block, estimated from its largest sample that the
        // 24-bit limit leaves alone.
        int64_t m = 0;
        int32_t o = 0;
        for (size_t t = blk; t < blk + 4; ++t)
            for (int c = 0; c < 2; ++c) {
                const int64_t v = made_up(c ? in1 : in0, t);
                const int32_t y = (c ? out1 : out0)[t];
                if (std::llabs(v) > std::llabs(m) && std::abs(y) < 8388607) m = v, o = y;
            }
        ASSERT_NE(m, 0) << blk;
        const int32_t g0 = int32_t(std::llround(double(o) * 1024 / double(m)));
        bool found = false;
        for (int32_t g = g0 - 2; g <= g0 + 2 && !found; ++g) {
            bool all = true;
            for (size_t t = blk; t < blk + 4; ++t)
                all = all && out1[t] == out_of(made_up(in1, t), g) &&
                      out0[t] == out_of(made_up(in0, t), g);
            found = all;
        }
        ASSERT_TRUE(found) << "block at " << blk << ", gain near " << g0;
    }
    // Channel 1 sets the gain: the same channel 1 with a loud channel 0 gets the
    // same output.
    EXPECT_EQ(out1, out_b1);
    EXPECT_GT(a.ctx()->nr->gdrc_ch_level[1], a.ctx()->nr->gdrc_ch_level[0]);
}

TEST(RecordGdrc, SixteenBitStereoVariantCarriesOneGainPerBlock) {
    RecordRig h(ENH_MODE_RECORD_STEREO, 0x0001);
    NR_struct* nr = h.ctx()->nr;
    DRC_struct* d = h.ctx()->drc;
    nr->drc_makeup_db = 9;
    nr->drc_rate = 48000;
    nr->drc_frame_ms = 20;
    nr->drc_frame_len = 960;
    Compressor_48K_struct* io = h.ctx()->comp_rear;
    for (int f = 0; f < 4; ++f) {
        std::vector<int16_t> in[2] = {std::vector<int16_t>(960), std::vector<int16_t>(960)};
        for (int i = 0; i < 960; ++i) {
            const double t = 960.0 * f + i;
            in[0][size_t(i)] = int16_t(300 * std::sin(2 * kPi * 700 * t / 48000));
            in[1][size_t(i)] = int16_t(12000 * std::sin(2 * kPi * 1100 * t / 48000));
        }
        h.ch16[0] = in[0];
        h.ch16[1] = in[1];
        for (uint16_t code : {0, 1}) {
            nr->drc_ch_code = code;
            Graphical_UI_DRC_Stereo(io, d->gdrc_level_buf[0], d->gdrc_level_buf[1], d, nr,
                                    &d->ul_gain, &d->ul_gstate);
        }
        // Each block of 4: (made-up sample x gain + 32768) >> 16 on both
        // channels with one gain; the made-up sample is x x 2896 >> 4.
        for (int b = 0; b < 960; b += 4) {
            int64_t big = 0;
            int32_t y = 0;
            for (int t = b; t < b + 4; ++t) {
                const int64_t m = (int64_t(in[1][size_t(t)]) * 2896) >> 4;
                if (std::llabs(m) > std::llabs(big)) big = m, y = h.ch16[1][size_t(t)];
            }
            ASSERT_NE(big, 0);
            const int32_t g0 = int32_t(std::llround(double(y) * 65536 / double(big)));
            bool found = false;
            for (int32_t g = g0 - 40; g <= g0 + 40 && !found; ++g) {
                bool all = true;
                for (int t = b; t < b + 4 && all; ++t)
                    for (int c = 0; c < 2 && all; ++c) {
                        const int64_t m = (int64_t(in[c][size_t(t)]) * 2896) >> 4;
                        all = h.ch16[c][size_t(t)] == zfx::sat_q15((m * g + 32768) >> 16);
                    }
                found = all;
            }
            ASSERT_TRUE(found) << "frame " << f << " block " << b;
        }
    }
}

TEST(RecordGdrc, MonoLeavesChannelOneAndStartsWithAnEmptyLookAhead) {
    RecordRig h(ENH_MODE_RECORD_MONO, 0x0031);
    q23_tone(h.ch[0], -20, 1000, 0);
    for (size_t i = 0; i < 960; ++i) h.ch[1][i] = int32_t(i) * 77 - 30000;
    const std::vector<int32_t> ch1 = h.ch[1];
    h.frame();
    EXPECT_EQ(h.ch[1], ch1);
    for (int i = 0; i < 720; ++i) ASSERT_EQ(h.ch[0][size_t(i)], 0) << "zeros for 2D samples";
    EXPECT_EQ(h.ctx()->nr->drc_ch_code, 2);
    EXPECT_EQ(h.ctx()->nr->drc_makeup_db, 9);
}

TEST(RecordGdrc, FullScaleInputIsHeldUnderTheCeiling) {
    // A full-scale input with 9 dB make-up reads about +9 dB peak; the 0 dB
    // ceiling limits the gain to about -9 dB.
    RecordRig h(ENH_MODE_RECORD_MONO, 0x00C1);  // -18 dB minimum
    for (int f = 0; f < 10; ++f) {
        q23_tone(h.ch[0], 0, 1000, 960L * f);
        h.frame();
    }
    EXPECT_NEAR(db(h.ctx()->drc->ul_gstate.gdrc_gain / 1024.0), -9, 0.3);
}

}  // namespace
