// Downlink DRC chain: the bounder's ceilings and console line through the
// downlink frame, the soft FIR cross-fade after a parameter update, the DL AGC,
// the look-ahead, the power limiter and the quiet-frame coring, on signals the
// tests make.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/module_api.h"
#include "drc_rig.h"

namespace {

using namespace drctest;

// Output peak over the last 2 s of a 5 s full-scale downlink tone.
double dl_bounded_peak(uint16_t bnd_idx, uint16_t gain_idx, std::string* printed) {
    CallRig h({{3, 0x0400}, {5, uint16_t(0x2000 + 4 * bnd_idx)}, {7, uint16_t(gain_idx << 4)}});
    Tone tone = Tone::peak(1000, 0);
    Meter out;
    testing::internal::CaptureStdout();
    for (int f = 0; f < 250; ++f) {
        tone.fill(h.dl(), kN);
        ENH_API_DL_Process(&h.rec[0]);
        if (f >= 150) out.add(h.dl(), kN);
    }
    *printed = testing::internal::GetCapturedStdout();
    return out.peak_db();
}

TEST(DownlinkDrc, BounderHoldsTheOutputPeakUnderTheIndexCeiling) {
    // Ceilings 16384, 19973, 27889 of a Q15 peak; a quarter of the output peak
    // above a quarter of the ceiling attacks, within 0.5 dB under it the gain holds.
    struct Case {
        uint16_t idx;
        int16_t ceiling;
    } cases[] = {{1, 16384}, {2, 19973}, {3, 27889}};
    for (const Case& c : cases) {
        for (uint16_t gain_idx : {0, 15}) {
            std::string printed;
            const double p = dl_bounded_peak(c.idx, gain_idx, &printed);
            const double ceiling = db(c.ceiling / 32768.0);
            EXPECT_GE(p, ceiling - 0.6) << "index " << c.idx << " +" << gain_idx << " dB: " << p;
            EXPECT_LE(p, ceiling + 0.05) << "index " << c.idx << " +" << gain_idx << " dB: " << p;
            // Only a level over 2 dB under the ceiling (a quarter of the output
            // peak) prints; the first decision after +15 dB sees the level 32767.
            if (gain_idx == 15)
                EXPECT_EQ(printed.rfind("DL Touch Bounder, Maxinput=32767.\n", 0), 0u)
                    << printed.substr(0, 60);
            else
                EXPECT_EQ(printed, "") << "a full-scale input at 0 dB stays under -2 dB";
        }
    }
    for (uint16_t gain_idx : {0, 15}) {
        std::string printed;
        EXPECT_GT(dl_bounded_peak(0, gain_idx, &printed), -0.1) << "index 0 never attacks";
        EXPECT_EQ(printed, "");
    }
}

// Weight k of the cross-fade table, from its stated rule.
int32_t fade_weight(int k) {
    if (k < 16) return 1024 * k;
    if (k == 16) return 16383;
    if (k < 32) return 1024 * k - 1;
    return 32767;
}

TEST(DownlinkDrc, NewFirFadesInOverThirtyThreeQuietFrames) {
    // The DL FIR runs; every frame is quiet (the quiet threshold of setting 0).
    CallRig h({{3, 0x0400}, {5, 0x2000}, {10, 0x0022}});
    for (int f = 0; f < 3; ++f) ENH_API_DL_Process(&h.rec[0]);
    const GainControl_struct& g = h.drc()->dl_gain;
    std::vector<int16_t> old(g.fir_taps, g.fir_taps + 90), fresh(90);
    std::mt19937 gen(3);
    std::uniform_int_distribution<int> tap(-12000, 12000);
    for (int16_t& t : fresh) t = int16_t(tap(gen));
    std::copy(fresh.begin(), fresh.end(), h.rec[0].fir_coef[1][1]);
    h.update();
    for (int j = 1; j <= 33; ++j) {
        ENH_API_DL_Process(&h.rec[0]);
        for (int i = 0; i < 90; ++i) {
            const int32_t want =
                j == 33
                    ? fresh[i]
                    : int16_t((old[i] * fade_weight(33 - j) + fresh[i] * fade_weight(j - 1)) >> 15);
            ASSERT_EQ(g.fir_taps[i], want) << "frame " << j << " tap " << i;
        }
        ASSERT_EQ(g.xfade_cnt, 33 - j);
    }
    ENH_API_DL_Process(&h.rec[0]);
    EXPECT_TRUE(std::equal(fresh.begin(), fresh.end(), g.fir_taps)) << "the new table stays";
}

// A downlink DRC call on a prepared frame of the rig's instance.
void run_dl(CallRig& h, int16_t* frame) {
    NR_struct* nr = h.nr();
    DRC_struct* d = h.drc();
    nr->frame_ptr = frame;
    DL_DRC(d, nr, d, nr->aslr_rec.dl_noise_idx, &d->dl_gain, &d->mbpl_rec, &nr->dl_chan,
           &nr->dl_chan);
}

TEST(DownlinkDrc, LookAheadDelaysByOneFrameAndStartsSilent) {
    CallRig h({{3, 0x0400}, {5, 0x2000}, {6, 0x8000}});
    Tone tone = Tone::rms(500, -20);
    std::vector<int16_t> prev(kN);
    int16_t frame[kN];
    for (int f = 0; f < 4; ++f) {
        tone.fill(frame, kN);
        const std::vector<int16_t> in(frame, frame + kN);
        run_dl(h, frame);
        for (int i = 0; i < kN; ++i) {
            // The previous frame after coring and the 6 dB headroom (an odd value
            // loses its last bit).
            const int32_t x = prev[i];
            const int32_t cored = x >= 2 ? x - 2 : (x <= -2 ? x + 2 : 0);
            ASSERT_EQ(frame[i], int16_t((cored >> 1) * 2)) << "frame " << f << " sample " << i;
        }
        prev = in;
    }
}

TEST(DownlinkDrc, CoringSilencesTheSmallestStepsAndMakesTheFrameQuiet) {
    CallRig h({{3, 0x0400}, {5, 0x2000}, {25, 0x2000}});  // quiet threshold 413
    int16_t frame[kN];
    for (int i = 0; i < kN; ++i) frame[i] = int16_t(i % 3 - 1);
    run_dl(h, frame);
    for (int16_t v : frame) ASSERT_EQ(v, 0);
    EXPECT_EQ(h.drc()->dl_gain.quiet, 16384);
    for (int i = 0; i < kN; ++i) frame[i] = int16_t(i % 2 ? 3000 : -3000);
    run_dl(h, frame);
    EXPECT_EQ(h.drc()->dl_gain.quiet, 0) << "a mean magnitude of 2998 x 204 / 65536 is over 413";
}

TEST(DownlinkDrc, PowerLimiterHoldsALoudToneBetweenItsReleaseAndHoldBounds) {
    // Setting 2 (power_limit_x): the output power settles where E >> 16 lies
    // between entries 9 and 8 (1362 .. 1795), E the sum of 2 (out / 16)^2 over
    // the frame: the mean square is 26214.4 times that.
    CallRig h({{3, 0x0400}, {5, 0x2000 | 2 << 10}});
    Tone tone = Tone::peak(1000, 0);
    Meter out;
    for (int f = 0; f < 300; ++f) {
        tone.fill(h.dl(), kN);
        ENH_API_DL_Process(&h.rec[0]);
        if (f >= 250) out.add(h.dl(), kN);
    }
    const double lo = 10 * std::log10(1362 * 26214.4 / (32768.0 * 32768.0));
    const double hi = 10 * std::log10(1795 * 26214.4 / (32768.0 * 32768.0));
    EXPECT_GE(out.rms_db(), lo - 0.3) << out.rms_db();
    EXPECT_LE(out.rms_db(), hi + 0.3) << out.rms_db();
    EXPECT_LT(h.drc()->dl_gain.pwr_gain, 32767);
}

TEST(DownlinkDrc, AgcCutsAnOverloadThenReleasesAfterMostlyQuietFrames) {
    // AGC on, gain index 6 (cap +6 dB), bounder index 1 (AGC ceiling 18416).
    CallRig h({{3, 0x0400}, {5, 0x2000 | 1 << 2}, {7, 6 << 4}, {10, 0x0003}});
    dl_agc_struct& a = h.drc()->dl_agc;
    Tone tone = Tone::peak(1000, -1);
    for (int f = 0; f < 5; ++f) {
        tone.fill(h.dl(), kN);
        ENH_API_DL_Process(&h.rec[0]);
    }
    EXPECT_LT(a.dagc_gain, 2048) << "an overloaded frame attacks: " << a.dagc_gain;
    EXPECT_EQ(a.dagc_dec_ring[4], -1);
    EXPECT_EQ(a.dagc_over_cnt, 5) << "five frames over the peak threshold";
    // A soft tone: the overload ring holds the gain for five more frames (while
    // more than four of its ten entries are set), then every frame votes to rise,
    // and the 67th vote among the last 100 releases.
    tone = Tone::peak(1000, -40);
    const int16_t held = a.dagc_gain;
    for (int f = 1; f <= 5 + 66; ++f) {
        tone.fill(h.dl(), kN);
        ENH_API_DL_Process(&h.rec[0]);
        ASSERT_EQ(a.dagc_gain, held) << f;
    }
    tone.fill(h.dl(), kN);
    ENH_API_DL_Process(&h.rec[0]);
    EXPECT_EQ(a.dagc_factor, 33242) << "the 67th rising vote releases";
    EXPECT_GT(a.dagc_gain, held);
    for (int f = 0; f < 200; ++f) {
        tone.fill(h.dl(), kN);
        ENH_API_DL_Process(&h.rec[0]);
    }
    EXPECT_EQ(a.dagc_gain, int16_t(dB2Linear_pos[6])) << "capped at the index's gain";
}

}  // namespace
