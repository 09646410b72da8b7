// The record AGC: converters and set-up, the frame decisions with their
// histories, and a tone settling through the record frame.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "frontend/fe_struct.h"
#include "ndc/ndc_stages.h"
#include "ndc/record/record_stages.h"
#include "ndc/record_rig.h"

namespace {

using recrig::kN;
using recrig::RecordHost;

TEST(RecordAgc, Converters) {
    const uint16_t release[4] = {22, 13, 8, 31};
    const uint16_t limit[4] = {5827, 4125, 3676, 3276};
    const uint16_t rate[8] = {32799, 32805, 32813, 32829, 32835, 32843, 32858, 32873};
    const uint16_t change[8] = {32677, 32700, 32722, 32737, 32745, 32752, 32760, 32764};
    const uint16_t floor[16] = {513,  575,  646,  724,  813,  912,  1026, 1151,
                                1292, 1449, 1626, 1825, 2048, 2297, 2578, 2892};
    for (uint16_t v = 0; v < 4; ++v) {
        EXPECT_EQ(AGC_Release_THD(v), release[v]);
        EXPECT_EQ(AGC_Limiter_THD(v), limit[v]);
    }
    for (uint16_t v = 0; v < 8; ++v) {
        EXPECT_EQ(AGC_Releaserate(v), rate[v]);
        EXPECT_EQ(AGC_Limiter_changerate(v), change[v]);
    }
    for (uint16_t v = 0; v < 16; ++v) {
        EXPECT_EQ(AGC_low_bound(v), floor[v]) << v;
        EXPECT_NEAR(20 * std::log10(AGC_low_bound(v) / 1024.0), v - 6.0, 0.05) << v;
    }
}

// The AGC's state as named fields of the front record.
struct AgcHost : RecordHost {
    std::vector<int16_t> a16 = std::vector<int16_t>(kN), b16 = std::vector<int16_t>(kN);
    std::vector<int32_t> a32 = std::vector<int32_t>(kN), b32 = std::vector<int32_t>(kN);
    AgcHost(uint32_t mode, std::initializer_list<std::pair<int, uint16_t>> w, int32_t agc)
        : RecordHost(mode, w, agc) {
        start();
        ctx()->fade_gain = 32767;  // the start fade-in is over
        Compressor_48K_struct* f = ctx()->comp_front;
        f->frame16_ch0 = a16.data();
        f->frame16_ch1 = b16.data();
        ctx()->fir_a.data = a32.data();
        ctx()->fir_b.data = b32.data();
    }
    Compressor_48K_struct* f() { return ctx()->comp_front; }
    uint16_t gain() { return f()->flat_gain; }
    uint16_t max_gain() { return f()->makeup_db; }
    // A square wave of the given amplitudes (mean magnitude = amplitude).
    void frame(int16_t amp_a, int16_t amp_b) {
        for (int i = 0; i < kN; ++i) {
            a16[size_t(i)] = int16_t(i % 2 ? amp_a : -amp_a);
            b16[size_t(i)] = int16_t(i % 2 ? amp_b : -amp_b);
            a32[size_t(i)] = a16[size_t(i)] * 256;
            b32[size_t(i)] = b16[size_t(i)] * 256;
        }
        AGCGainREC(ctx());
    }
    // The gain after one block step with factor c from G.
    uint16_t step(uint16_t G, uint32_t c) {
        int32_t g = int32_t((uint32_t(G) * c) >> 15);
        int32_t n = g > max_gain() ? max_gain() : std::max<int32_t>(g, ctx()->rec_gain_floor);
        n = std::min(n, 32767);
        if (n == G && c > 32768) n = G + 1;
        return uint16_t(n);
    }
    uint16_t frame_steps(uint16_t G, uint32_t c) {
        for (int b = 0; b < 10; ++b) G = step(G, c);
        return G;
    }
};

TEST(RecordAgc, SetUpFromTheMakeUpAndTheStartOffset) {
    struct Case {
        uint16_t w0, w5;
        int32_t agc_gain;
        uint16_t gain_idx;
        int k, start;  // dB2Linear_pos index of the ceiling and of the start gain
    } cases[] = {{0x0300, 0x0000, 0, 0, 0, 0},
                 {0x0100, 0x0000, 0, 0, 6, 6},
                 {0x0300, 0x3000, 20, 4, 17, 14},
                 {0x0300, 0x7000, 40, 15, 33, 26},
                 {0x0300, 0x7000, 7, 0, 0, 0}};
    for (const Case& c : cases) {
        AgcHost h(ENH_MODE_RECORD_MONO, {{0, c.w0}, {5, c.w5}, {7, c.gain_idx}}, c.agc_gain);
        EXPECT_EQ(h.max_gain(), std::min<int>(32767, dB2Linear_pos[c.k])) << c.agc_gain;
        EXPECT_EQ(h.gain(), dB2Linear_pos[c.start]) << c.agc_gain;
        EXPECT_EQ(h.ctx()->over_level_thd, 11616);
        EXPECT_EQ(h.f()->release_sel, 0);
    }
}

TEST(RecordAgc, QuietFramesCreepUpBelowSixDecibels) {
    AgcHost h(ENH_MODE_RECORD_MONO, {{0, 0x0300}, {5, 0x7000}}, 17);  // ceiling 10 dB, start 3 dB
    const uint16_t g0 = h.gain();
    ASSERT_EQ(g0, 1449);
    h.frame(0, 0);
    EXPECT_EQ(h.gain(), g0 + 10) << "one per block";
    EXPECT_EQ(h.ctx()->dec_hist[0], 2);
    h.f()->flat_gain = 2050;
    h.frame(0, 0);
    EXPECT_EQ(h.gain(), 2050) << "held at or above +6 dB";
    EXPECT_EQ(h.ctx()->dec_hist[1], -2);
}

TEST(RecordAgc, CeilingRuleAndLoudFrames) {
    AgcHost h(ENH_MODE_RECORD_MONO, {{0, 0x0300}}, 0);  // ceiling = start = 1026
    ASSERT_EQ(h.gain(), h.max_gain());
    // At the ceiling a factor above unity ends a block one above it; the next
    // block's step brings it back.
    h.frame(0, 0);
    EXPECT_EQ(h.gain(), h.frame_steps(1026, 32769));
    EXPECT_LE(h.gain(), h.max_gain() + 1);
    // A loud frame always takes 32587.
    for (int k = 0; k < 10; ++k) h.ctx()->over_hist[k] = 1;
    const uint16_t before = h.gain();
    h.frame(20000, 0);
    EXPECT_EQ(h.gain(), h.frame_steps(before, 32587));
    EXPECT_EQ(h.ctx()->dec_hist[1], -3);
}

TEST(RecordAgc, OverLevelHistoryAndSlowRises) {
    AgcHost h(ENH_MODE_RECORD_MONO, {{0, 0x0300}, {5, 0x7010}}, 37);  // limit rate 32700
    const uint16_t g0 = h.gain();
    // Peaks above the limiter threshold (5827 after the gain) but below -9 dB:
    // two flags hold, the third starts the limiting steps.
    const int16_t amp = int16_t(6500 * 1024 / g0);
    h.frame(amp, 0);
    h.frame(amp, 0);
    EXPECT_EQ(h.gain(), g0) << "mean above 1036: held";
    h.frame(amp, 0);
    EXPECT_EQ(h.gain(), h.frame_steps(g0, 32700));
    EXPECT_EQ(h.f()->attack_sel, 3) << "three flags";
    // More than ten slow rises among the last twenty decisions switch a rise to the
    // release rate (word 5 bits 0-2 = 0: 32799).
    for (int k = 0; k < 10; ++k) h.ctx()->over_hist[k] = 0;
    for (int k = 0; k < 20; ++k) h.ctx()->dec_hist[k] = k < 11 ? 1 : 0;
    h.f()->release_sel = 15;  // writes over a 0: the frame's own decision is a rise too
    h.f()->flat_gain = 2000;
    const int16_t quiet = int16_t(500 * 1024 / 2000);  // mean after the gain 500: a slow rise
    h.frame(quiet, 0);
    EXPECT_EQ(h.gain(), h.frame_steps(2000, 32799));
}

TEST(RecordAgc, StereoLinksMonoMeasuresChannelZero) {
    for (uint32_t mode : {ENH_MODE_RECORD_MONO, ENH_MODE_RECORD_STEREO}) {
        AgcHost h(mode, {{0, 0x0300}}, 37);
        const uint16_t g0 = h.gain();
        // Channel 1 over level: only the stereo AGC sees it.
        h.frame(100, 20000);
        const uint16_t G = h.gain();
        if (mode == ENH_MODE_RECORD_STEREO) {
            EXPECT_EQ(G, h.frame_steps(g0, 32587));
            const int64_t y1 = (int64_t(h.b16[kN - 1]) * 256 * G) >> 10;
            EXPECT_EQ(h.b32[kN - 1], std::max<int64_t>(-8388608, std::min<int64_t>(8388607, y1)));
        } else {
            EXPECT_EQ(G, g0) << "mono: channel 1 neither measured";
            EXPECT_EQ(h.b32[kN - 1], h.b16[kN - 1] * 256) << "nor processed";
        }
        const int64_t y = (int64_t(h.a16[kN - 1]) * 256 * G) >> 10;
        EXPECT_EQ(h.a32[kN - 1], std::max<int64_t>(-8388608, std::min<int64_t>(8388607, y)));
    }
}

TEST(RecordAgc, FadeInHoldsTheDecisions) {
    AgcHost h(ENH_MODE_RECORD_MONO, {{0, 0x0300}, {5, 0x0400}}, 20);  // floor -2 dB
    h.ctx()->fade_gain = 914;
    h.f()->flat_gain = 100;  // below the floor
    h.frame(20000, 0);
    EXPECT_EQ(h.gain(), h.ctx()->rec_gain_floor) << "brought to the floor, no loud step";
    EXPECT_EQ(h.f()->limiter_sel, 0) << "no flag recorded";
    EXPECT_EQ(h.f()->release_sel, 0) << "no decision recorded";
}

// A 1 kHz tone at -12 dBFS: above the -15 dBFS limiter threshold the flags start
// 0.24 dB cuts per frame; once below, the count falls under three within eight
// frames (up to 1.9 dB more); the mean then holds the gain.
TEST(RecordAgc, ToneSettlesBelowTheLimiterThreshold) {
    RecordHost h(ENH_MODE_RECORD_MONO, {{0, 0x0300}, {10, 0x000A}, {15, 0x0C00}}, 0);
    h.start();
    const size_t n = size_t(10 * recrig::kFs);
    const recrig::Signal y = h.run(recrig::tone(1000, -12, n), {}).first;
    double lo = 0, hi = -200;
    for (size_t f = n / 2; f + kN <= n; f += kN) {
        const double p = recrig::peak_db(y, f, f + kN);
        lo = std::min(lo, p);
        hi = std::max(hi, p);
    }
    EXPECT_GE(lo, -17.2) << "frame peaks over the last 5 s from " << lo << " to " << hi;
    EXPECT_LE(hi, -15.0) << "frame peaks over the last 5 s from " << lo << " to " << hi;
}

TEST(RecordAgc, ShiftedCeilingAndHalvingHelper) {
    AgcHost h(ENH_MODE_RECORD_STEREO, {{0, 0x0100}}, 0);
    std::vector<int16_t> a(960, -7), b(960, 9);
    EXPECT_EQ(PseudoQ_Record(a.data(), b.data(), h.ctx()), a.data());
    EXPECT_EQ(a[0], -4);
    EXPECT_EQ(b[959], 4);
    h.ctx()->rec_agc_flag = 1;
    PseudoQ_Record(a.data(), b.data(), h.ctx());
    EXPECT_EQ(a[0], -4) << "no-shift switch set: unchanged";
}

}  // namespace
