// Gain stages of the 16 kHz noise reducer: the gain rule against its closed
// form, the floor and its cap, the uplink low-band gate, the depth, the echo
// limit, the pass-through cases, the slow rise outside speech and the
// output-level detector.
#include <gtest/gtest.h>

#include <cmath>

#include "ndc/nr16/nr16_rig.h"

namespace {

using namespace nr16test;

// 32768 (x + sqrt(x^2 + (1 + x) x / g)) / (2 (1 + x)) with Q8 SNRs.
double closed_form_gain(double xi, double gamma) {
    const double x = xi / 256, g = gamma / 256;
    return 32768 * (x + std::sqrt(x * x + (1 + x) * x / g)) / (2 * (1 + x));
}

// Gain-estimate state at exponent 0 with noise N in every bin, no previous gain.
struct GainRig {
    Reducer r;
    int16_t hop[160] = {};
    nr_chan* ch;
    int16_t* gw;
    explicit GainRig(bool ul = false) : ch(r.prepare(ul, hop)), gw(zwb::gain_work_storage(r.nr)) {
        std::fill(r.spec(), r.spec() + 512, 0);
        ch->spec_exp = 0;
        ch->gain_noise_exp = -7;  // gamma = P2 / N / 4
        ch->prev_power_exp = 1;
        ch->prev_noise_exp = -7;
        ch->speech_flag = 1;  // no slow rise
        ch->loud_flag = 0;
        ch->music_flag = 0;
        ch->tone_cnt = 0;
        std::fill(ch->band_presence, ch->band_presence + 21, int16_t(32767));
        std::fill(ch->gain, ch->gain + 128, int16_t(0));
        std::fill(ch->prev_power, ch->prev_power + 128, int16_t(0));
        std::fill(ch->prev_noise, ch->prev_noise + 128, int16_t(1000));
        std::fill(r.nr->bin_work, r.nr->bin_work + 128, int16_t(1000));
    }
    void estimate() { WB_NR_SuppressGainEst(ch, r.nr, ch); }
};

TEST(WbNrGain, GainRuleFollowsItsClosedForm) {
    GainRig g;
    // Odd bins below the high-band step at amplitude 20000 (P2 = 8e8), each with
    // the noise that gives the posterior SNR of the row (gamma = P2 / N / 4).
    struct Row {
        int k;
        double gamma;  // Q8
        double tol;    // relative; the prior SNR is a whole Q8 value
    } rows[] = {{3, 32767, 0.01},  {5, 30000, 0.01},  {7, 25000, 0.01}, {9, 20000, 0.01},
                {11, 17000, 0.01}, {13, 16000, 0.03}, {15, 8000, 0.08}};
    for (const Row& row : rows) {
        set_bin(g.r.spec(), row.k, 20000);
        g.r.nr->bin_work[row.k] =
            row.gamma >= 32767 ? int16_t(0) : int16_t(std::lround(8e8 / 4 / row.gamma));
    }
    g.estimate();
    for (const Row& row : rows) {
        const double p2 = 8e8;
        const double n = g.r.nr->bin_work[row.k];
        const double gamma = n == 0 ? 32767 : std::min(32767.0, std::floor(p2 / n / 4));
        // No gain last hop: the prior SNR is the posterior SNR's share alone.
        const double xi = gamma > 16384 ? gamma : std::floor(248 * gamma / 65536);
        const double want = closed_form_gain(xi, gamma);
        EXPECT_NEAR(g.gw[row.k], want, row.tol * want)
            << "bin " << row.k << ", posterior SNR " << gamma;
    }
    EXPECT_EQ(g.gw[1], 0) << "zero power: the posterior SNR floor and no prior SNR";
    EXPECT_EQ(g.gw[0], g.gw[1]);
    EXPECT_EQ(g.gw[4], (g.gw[3] + g.gw[5]) / 2) << "even bins between their neighbours";
}

TEST(WbNrGain, DecisionDirectedTermUsesLastHopsGainAndPower) {
    GainRig g;
    // Bin 5 last hop: gain 1, power 200, noise 1000, weight 0.5; in Q8 the prior
    // SNR is (A x lf / 32768) / noise x 2^(1 - 1 + 7 - 9).
    g.ch->gain[5] = 32767;
    g.ch->prev_power[4] = 200;
    g.ch->level_factor = 16384;
    set_bin(g.r.spec(), 5, 2000);  // this hop's posterior SNR: 8e6 / 1000 / 4 = 2000
    g.estimate();
    const int64_t a = int64_t(((2LL * 32767 * 32767) >> 15) & ~1LL) * 200;
    const double b = std::round(double(a) * 16384 / 32768);
    const double xi_dd = std::floor(b / 1000 / 4);
    const double gamma = 2000;
    const double xi = std::floor((248 * gamma + 65288 * xi_dd) / 65536);
    const double want = closed_form_gain(xi, gamma);
    EXPECT_NEAR(g.gw[5], want, 0.01 * want) << "prior SNR " << xi;
    EXPECT_GT(g.gw[5], 28000) << "a bin that carried speech keeps a gain near 1";
    EXPECT_EQ(g.ch->prev_power[4], (2 * 2000 * 2000) >> 16) << "this hop's power kept";
    EXPECT_EQ(g.ch->prev_noise[4], 1000);
    EXPECT_EQ(g.ch->prev_power_exp, 1);
}

TEST(WbNrGain, SmallRisesOutsideSpeechAdvanceByAQuarter) {
    GainRig g;
    g.ch->speech_flag = 0;
    for (int k : {3, 7}) {
        set_bin(g.r.spec(), k, 20000);
        g.r.nr->bin_work[k] = 0;  // no noise: a gain near 1 whatever the past
    }
    g.ch->gain[3] = 30000;
    g.ch->gain[7] = 20000;
    g.estimate();
    const double full = closed_form_gain(32767, 32767);
    EXPECT_NEAR(g.gw[3], 30000 + (full - 30000) / 4, 0.0025 * full + 2)
        << "a rise below 10000 advances by a quarter";
    EXPECT_NEAR(g.gw[7], full, 0.01 * full) << "a rise of 10000 or more passes";
}

TEST(WbNrGain, FloorAndItsCap) {
    GainRig g;  // downlink: no low-band gate
    std::fill(g.gw, g.gw + 512, int16_t(0));
    WB_NR_SuppressGainSmoothing(g.ch, g.r.nr, g.ch);
    for (int k = 0; k < 128; ++k) {
        const int c = k < 86 ? 23198 : (k < 99 ? 16423 : 11627);
        EXPECT_EQ(g.gw[k], (c * 2 * 3277) >> 16) << "bin " << k;
        EXPECT_GE(g.gw[k], int(11627.0 * 3277 / 32768)) << "never below 0.0355";
    }
    EXPECT_EQ(g.ch->mean_gain, (2 * 723 * 64 * 2319) >> 16);
    // One silent bin among full gains: its floor reaches the cap 23198 x 9830 / 32768.
    std::fill(g.gw, g.gw + 512, int16_t(32767));
    g.gw[40] = 0;
    WB_NR_SuppressGainSmoothing(g.ch, g.r.nr, g.ch);
    EXPECT_EQ(g.gw[40], (23198 * 2 * 9830) >> 16);
    EXPECT_LE(g.gw[40], int(23198.0 * 9830 / 32768) + 1);
    EXPECT_EQ(g.ch->mean_gain, 32767) << "full gains saturate the mean";
}

TEST(WbNrGain, UplinkLowBandGate) {
    struct Case {
        bool ul;
        uint16_t gate_off;
        uint16_t tone;
        int16_t low_gain;
        bool halved;
    } cases[] = {{true, 0, 0, 8000, true},
                 {true, 0, 0, 20000, false},
                 {true, 1, 0, 8000, false},
                 {true, 0, 1, 8000, false},
                 {false, 0, 0, 8000, false}};
    for (const Case& c : cases) {
        GainRig g(c.ul);
        g.r.nr->lowband_gate_off = c.gate_off;
        g.ch->tone_cnt = c.tone;
        std::fill(g.gw, g.gw + 512, int16_t(8000));
        std::fill(g.gw + 2, g.gw + 14, c.low_gain);
        WB_NR_SuppressGainSmoothing(g.ch, g.r.nr, g.ch);
        EXPECT_EQ(g.gw[60], c.halved ? 4000 : 8000)
            << (c.ul ? "uplink" : "downlink") << " gate off " << c.gate_off << " tone " << c.tone
            << " low gains " << c.low_gain;
        EXPECT_EQ(g.gw[13], c.low_gain) << "the low band itself stays";
    }
}

// Gains and spectrum after WB_NR_SuppressGainApply with every intermediate gain g.
struct ApplyRig : GainRig {
    explicit ApplyRig(bool ul, int16_t g_all) : GainRig(ul) {
        std::fill(gw, gw + 512, g_all);
        for (int k = 0; k < 128; ++k) set_bin(r.spec(), k, 10000, -10000);
        r.spec()[1] = 0x12345678;  // the Nyquist value's slot
    }
    void apply() { WB_NR_SuppressGainApply(ch, r.nr); }
};

TEST(WbNrGain, DepthAndToneShield) {
    ApplyRig a(false, 16384);
    a.ch->nr_strength = 32767;
    a.ch->tone_hold = 32767;
    a.apply();
    EXPECT_EQ(a.ch->gain[5], 16383) << "full depth: the estimated gain";
    EXPECT_EQ(a.ch->gain[14], 32767) << "bins 14 to 19 shielded by the tone hold";
    EXPECT_EQ(a.ch->gain[19], 32767);
    EXPECT_EQ(a.ch->gain[20], 16383);
    EXPECT_EQ(a.r.spec()[2 * 5], int32_t((int64_t(10000) * 65536 * 16383) >> 15));
    EXPECT_EQ(a.r.spec()[0], 0) << "the real part of bin 0 is cleared";
    EXPECT_EQ(a.r.spec()[1], 0x12345678) << "the Nyquist value is left";
    ApplyRig none(false, 16384);
    none.ch->nr_strength = 0;
    none.apply();
    EXPECT_EQ(none.ch->gain[5], 32767) << "no depth: unity";
}

TEST(WbNrGain, EchoBandGainsCapTheUplinkGains) {
    ApplyRig a(true, 30000);
    a.ch->nr_strength = 32767;
    a.r.nr->es_gain_limit_on = 1;
    std::fill(a.r.nr->echo_band_gain, a.r.nr->echo_band_gain + 16, int16_t(32767));
    a.r.nr->echo_band_gain[5] = 0;
    a.r.nr->echo_band_gain[15] = 0;
    a.apply();
    for (int k = 0; k < 128; ++k) {
        const bool silenced = (k >= 37 && k <= 44) || (k >= 117 && k <= 124);
        EXPECT_EQ(a.ch->gain[k] == 0, silenced) << "bin " << k;
    }
}

TEST(WbNrGain, SpectrumPassesAtLevelSevenApplyOffAndInDownlinkQuiet) {
    struct Case {
        const char* name;
        uint16_t level;
        uint16_t apply_off;
        int32_t noise_level;
        bool quiet_pass;  // unity gains applied, bin 0's real part cleared
    } cases[] = {{"level 7", 7, 0, 1 << 20, false},
                 {"apply off", 3, 1, 1 << 20, false},
                 {"downlink quiet at level 5", 5, 0, 499, true}};
    for (const Case& c : cases) {
        ApplyRig a(false, 8000);
        a.ch->nr_strength = 32767;
        a.ch->nr_level = c.level;
        a.r.nr->nr_apply_off = c.apply_off;
        a.ch->noise_level = c.noise_level;
        int32_t before[256];
        std::copy(a.r.spec(), a.r.spec() + 256, before);
        a.apply();
        EXPECT_EQ(a.ch->gain[9], c.quiet_pass ? 32767 : 7999) << c.name << ": gains still computed";
        for (int w = 2; w < 256; ++w)
            ASSERT_NEAR(a.r.spec()[w], before[w], std::abs(before[w]) / 32768 + 1) << c.name;
        EXPECT_EQ(a.r.spec()[0] == 0, c.quiet_pass) << c.name;
    }
}

TEST(WbNrGain, OutputLevelDetector) {
    Reducer r({{8, 0}});
    int16_t hop[160] = {};
    nr_chan* ch = r.prepare(false, hop);
    r.drc->dl_gain.exp_level = 1000;
    ch->speech_flag = 1;
    // A loud output: the smoothed peak rises to 1501 above the expander level and more.
    std::fill(hop, hop + 160, int16_t(6000));
    for (int h = 0; h < 20; ++h) WB_NR_UAD(r.nr, r.drc, ch, ch);
    EXPECT_EQ(ch->loud_flag, 1);
    // Quiet non-speech hops count up; the flag clears once the level is within 999.
    std::fill(hop, hop + 160, int16_t(0));
    ch->speech_flag = 0;
    for (int h = 0; h < 60; ++h) WB_NR_UAD(r.nr, r.drc, ch, ch);
    EXPECT_EQ(ch->loud_flag, 0);
    EXPECT_EQ(ch->quiet_cnt, 60);
    // Restart of the minimum window once the output rises after a quiet stretch.
    ch->noise_level = 0;
    ch->mean_gain = 0;
    ch->out_level = 0;
    ch->min_a[3] = 777;
    ch->min_a_exp = -5;
    ch->nr_frame_cnt = 300;
    WB_NR_UAD(r.nr, r.drc, ch, ch);
    EXPECT_EQ(ch->min_restart_done, 0) << "re-armed";
    std::fill(hop, hop + 160, int16_t(20000));
    WB_NR_UAD(r.nr, r.drc, ch, ch);
    EXPECT_EQ(ch->min_restart_done, 1);
    EXPECT_EQ(ch->min_phase, (301 & 127) + 2);
    EXPECT_EQ(ch->min_b[3], 777);
    EXPECT_EQ(ch->min_b_exp, -5);
    ch->nr_frame_cnt = 16383;
    WB_NR_UAD(r.nr, r.drc, ch, ch);
    EXPECT_EQ(ch->nr_frame_cnt, 8192) << "the hop counter restarts at 8192";
}

}  // namespace
