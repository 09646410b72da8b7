// Low-latency DRC of application mode 128: the static curve measured on tones
// through the frame entry, the flat mode, the parameter map, the gain
// conversions and the 16-bit host entry.
#include <gtest/gtest.h>

#include "core/module_api.h"
#include "drc_rig.h"
#include "param/param_parser.h"

namespace {

using namespace drctest;

// Mode 128 with the front end off (word 0 bit 9 clear), 10 ms frames.
struct LowLatencyRig : testhost::Host {
    LowLatencyRig(int32_t rate, uint16_t w0, int32_t agc_gain = 0)
        : Host(ENH_MODE_LOW_LATENCY, rate) {
        rec[0].feature_bits = 0x1E;
        rec[0].frame_ms = 10;
        rec[0].agc_gain = agc_gain;
        word(0, w0);
        start();
    }
    int n() { return ctx()->frame_length; }
    int16_t* left() { return rec[0].pcm16; }
    int16_t* right() { return rec[0].pcm16 + (ctx()->proc_rate == 48000 ? 960 : 320); }
};

// Output peak (dBFS) of a 1 kHz tone of `peak` dBFS after 1 s.
double ll_output_peak(uint16_t w0, double peak, int32_t rate = 16000) {
    LowLatencyRig h(rate, w0);
    Tone l = Tone::peak(1000, peak), r = Tone::peak(1000, peak);
    Meter out;
    for (int f = 0; f < 100; ++f) {
        l.fill(h.left(), h.n(), rate);
        r.fill(h.right(), h.n(), rate);
        ENH_API_Process(&h.rec[0]);
        if (f >= 50) out.add(h.left(), h.n());
    }
    return out.peak_db();
}

TEST(LowLatencyDrc, CurveOfModeOne) {
    // Make-up 2 dB less 20: -18 dB, made good by the +18 dB of the power
    // segments; above a peak of -15.5 dBFS the peak segment's slope is 5/16.
    for (double p : {-60.0, -40.0, -20.0}) {
        const double o = ll_output_peak(0x0100, p);
        EXPECT_NEAR(o, p, 0.3) << "peak " << p << " out " << o;
    }
    for (double p : {-12.0, -6.0, 0.0}) {
        const double o = ll_output_peak(0x0100, p);
        EXPECT_NEAR(o, (p + 16) * 5 / 16 - 16, 1.0) << "peak " << p << " out " << o;
    }
}

TEST(LowLatencyDrc, ModeZeroIsAFlatMakeUp) {
    // Every segment gives 0: the output is the input times the make-up
    // (agc_gain + UL gain index + 2 dB), also at 48 kHz.
    for (int32_t rate : {16000, 48000}) {
        for (int32_t agc : {-2, 4}) {
            LowLatencyRig h(rate, 0, agc);
            Tone tone = Tone::peak(700, -20);
            Meter in, out;
            for (int f = 0; f < 20; ++f) {
                tone.fill(h.left(), h.n(), rate);
                in.add(h.left(), h.n());
                ENH_API_Process(&h.rec[0]);
                out.add(h.left(), h.n());
            }
            const double want = db(Low_Latency_D2T_GainCheck(int16_t(2 * (agc + 2))) / 1024.0);
            EXPECT_NEAR(out.rms_db() - in.rms_db(), want, 0.05) << rate << " " << agc;
            EXPECT_EQ(h.ctx()->drc->ul_gstate.gdrc_gain, 1024);
        }
    }
}

TEST(LowLatencyDrc, HalfDbGainConversion) {
    struct Case {
        int16_t v, q;
        int16_t lin;
    } cases[] = {{0, 0, 1024},  {-11, 0, 546},  {-12, 1, 512}, {12, 1, 2048},
                 {-120, 10, 1}, {59, 5, 31392}, {-500, 10, 1}, {300, 5, 31392}};
    for (const Case& c : cases) {
        EXPECT_EQ(Low_Latency_D2T_Normalized(c.v), c.q) << c.v;
        EXPECT_EQ(Low_Latency_D2T_GainCheck(c.v), c.lin) << c.v;
        EXPECT_NEAR(Low_Latency_D2T_GainCheck(c.v),
                    1024 * std::pow(2.0, std::max(-120, std::min(59, int(c.v))) / 12.0),
                    std::max(2.0, 0.02 * c.lin));
    }
    EXPECT_EQ(Low_Latency_Normalized_Division(100, 7), 14);
    EXPECT_EQ(Low_Latency_Normalized_Division(-100, 7), 14);
    EXPECT_EQ(Low_Latency_Normalized_Division(5, 7), 0);
    EXPECT_EQ(Low_Latency_Normalized_Division(0, 7), 0);
    EXPECT_EQ(Low_Latency_Normalized_Division(7, 0), 0);
}

TEST(LowLatencyDrc, ParameterMapAndRestartOfTheGains) {
    LowLatencyRig h(16000, 0x0100);
    h.word(7, 0x5300 | 2);  // channel 0 attack 3, release 5; UL gain index 2
    h.word(15, 0xB700);     // channel 1 attack 7, release 11
    h.update();
    const DRC_struct* d = h.ctx()->drc;
    EXPECT_EQ(d->ll_ar_idx[0], 3);
    EXPECT_EQ(d->ll_ar_idx[1], 5);
    EXPECT_EQ(d->ll_ar_idx[4], 7);
    EXPECT_EQ(d->ll_ar_idx[5], 11);
    EXPECT_EQ(h.ctx()->nr->ll_drc_mode, 1);
    EXPECT_EQ(h.ctx()->nr->drc_makeup_db, 4) << "agc_gain 0 + index 2 + 2";
    EXPECT_EQ(d->ul_gstate.gdrc_gain, 10240);
    EXPECT_EQ(d->dl_gstate.gdrc_gain, 10240);
    EXPECT_EQ(h.ctx()->parser.triggered[ENH_MODULE_LOW_LATENCY], 1) << "every field resets";
    h.word(0, 0);
    h.update();
    EXPECT_EQ(d->ul_gstate.gdrc_gain, 1024);
}

TEST(LowLatencyDrc, SilenceIsDecidedByThePowerSegments) {
    // An all-zero frame reads a peak far below -67 half-dB and the lowest
    // power: mode 1 gives the gain 0 dB there (G = 0 under p = -200), which
    // leaves silence silent; the running exponent is set by the first frame.
    LowLatencyRig h(16000, 0x0100);
    for (int i = 0; i < h.n(); ++i) h.left()[i] = h.right()[i] = 0;
    ENH_API_Process(&h.rec[0]);
    for (int i = 0; i < h.n(); ++i) ASSERT_EQ(h.left()[i], 0);
    EXPECT_EQ(h.ctx()->drc->ul_gstate.gdrc_hist_exp, 31 + 2 * 31);
    EXPECT_LT(h.ctx()->drc->ul_gstate.gdrc_gain, 10240) << "moving towards 1024";
}

TEST(LowLatencyDrc, SixteenBitEntryRunsBothChannelsOnTheirOwnStates) {
    LowLatencyRig h(16000, 0x0100);
    h.word(15, 0x0F00);  // channel 1 with the slowest attack
    h.update();
    std::vector<int16_t> l(160), r(160);
    Tone a = Tone::peak(1000, -3), b = Tone::peak(1000, -3);
    a.fill(l.data(), 160);
    b.fill(r.data(), 160);
    ENH_API_Run_Low_Latency(&h.rec[0], l.data(), r.data());
    const DRC_struct* d = h.ctx()->drc;
    // Both start at 10240 and attack towards the same target, the left faster.
    EXPECT_LT(d->ul_gstate.gdrc_gain, d->dl_gstate.gdrc_gain);
    EXPECT_LT(d->dl_gstate.gdrc_gain, 10240);
    EXPECT_EQ(h.ctx()->nr->frame_ptr, r.data());
}

TEST(LowLatencyDrc, OtherRatesLeaveTheFrame) {
    LowLatencyRig h(16000, 0x0100);
    h.ctx()->nr->drc_rate = 32000;
    std::vector<int32_t> l(160, 123456), r(160, -98765);
    ENH_API_Run_Low_Latency_24BIT(&h.rec[0], l.data(), r.data());
    for (int i = 0; i < 160; ++i) {
        ASSERT_EQ(l[size_t(i)], 123456);
        ASSERT_EQ(r[size_t(i)], -98765);
    }
}

}  // namespace
