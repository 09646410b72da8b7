// The 48 kHz noise reducer's gain side: the division and root, the gain rule,
// the floor, the time smoothing, the strength with tones, the low-band pull,
// the tilt, the output-level detector and the band bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ndc/ndc_stages.h"
#include "ndc/nr48/nr48_fixture.h"

namespace {

using nr48test::Chan;

TEST(Nr48Arith, DivideAndRoot) {
    struct Case {
        int32_t num;
        int16_t den;
        int32_t exp;
        uint16_t q;
    } cases[] = {{1 << 20, 1000, 0, 8}, {123456789, 4321, -3, 8},
                 {70000, 3, 4, 8},      {1 << 30, 3, 8, 8},
                 {5, 0, 12, 0},         {40000, 7, 0, 0},
                 {1 << 16, 1, 0, 8},    {999999, 32767, 10, 8}};
    for (const Case& k : cases) {
        const double exact = double(k.num) / std::max<int>(k.den, 1) * std::pow(2.0, k.exp - k.q);
        const double want = std::min(32767.0, std::floor(exact));
        EXPECT_NEAR(Fixed_Divide_48K(k.num, k.den, k.exp, k.q), want, std::max(1.0, want / 16384))
            << k.num << " / " << k.den << " * 2^" << (k.exp - k.q);
    }
    EXPECT_EQ(Fixed_Divide_48K(0, 5, 0, 8), 0);
    EXPECT_EQ(Fixed_Divide_48K(-1000000, 5, 0, 8), 0);
    EXPECT_EQ(Fixed_Divide_48K(int32_t(0x7FFFFFFF), 16384, 0, 0), 32767)
        << "a quotient above the 16-bit range saturates";
    const int16_t* coef = NDC_Cnst_Table + 62;
    for (uint32_t x = 1; x < 0x7FFFFFFFu; x = x * 3 + 17)
        ASSERT_EQ(Fixed_sqrt_NDC(x, coef), NR_Fixed_sqrt(x, coef)) << x;
}

// The rule's gain against its real form, nu and gamma on the scale where 256 is 1.
TEST(Nr48Gain, RuleAgainstItsFormula) {
    const int16_t* coef = NDC_Cnst_Table + 62;
    // (nu / gamma is an integer on the 256 scale, so nu is kept above 16.)
    for (int32_t nu : {20, 128, 256, 1000, 4000, 16383}) {
        for (int16_t gamma :
             {int16_t(64), int16_t(256), int16_t(700), int16_t(5000), int16_t(32767)}) {
            const double n = nu / 256.0, g = gamma / 256.0;
            const double want = (n + std::sqrt(n * n + (n + 0.5) * n / g)) / (2 * (n + 0.5));
            const double got = znr48::suppression_gain(nu, gamma, coef) / 32768.0;
            EXPECT_NEAR(got, std::min(want, 32767 / 32768.0), 0.01 + 0.01 * want)
                << "nu " << nu << ", gamma " << gamma;
        }
    }
    EXPECT_EQ(znr48::suppression_gain(0, 100, coef), 0);
}

// A half-frame whose spectrum and history are silent: both SNRs lie below 1,
// the half SNR is 0 with the SNR floor under 256, every raw gain is 0, and the
// floor lifts them to 1036.
TEST(Nr48Gain, SilentBinsSitAtTheFloor) {
    Chan c;
    for (int i = 0; i < 2048; ++i) c.ch->spec[i] = 0;
    for (int k = 0; k < 512; ++k) {
        c.nr->bin_work[k] = 1000;
        c.ch->prev_power[k] = 0;
        c.ch->gain[k] = 32767;
        znr48::bin_noise_shift(c.nr)[k] = 0;
    }
    c.ch->snr_floor = 205;
    c.ch->spec_exp = 5;
    c.ch->gain_noise_exp = 0;
    NR_agg_mode_setting(c.ch, c.nr);
    NR_SuppressGainEst(c.ch, c.nr, c.ch);
    EXPECT_EQ(c.ch->gain_work, znr48::bin_noise(c.nr));
    for (int k = 0; k < 512; ++k) ASSERT_EQ(c.ch->gain_work[k], 0) << k;
    NR_SuppressGainSmoothing(c.ch, c.nr);
    for (int k = 0; k < 512; ++k) ASSERT_EQ(c.ch->gain_work[k], 1036) << k;
    EXPECT_EQ(c.ch->mean_gain, (256 * 2 * 1036 * 723) >> 16);
}

// With the smoothing bypassed the floor is max(g, clamp(g, 1036, 9830)).
TEST(Nr48Gain, FloorRaisesOnlyTheSmallGains) {
    Chan c;
    ASSERT_EQ(c.nr->smooth_bypass, 1);
    NR_agg_mode_setting(c.ch, c.nr);
    c.ch->gain_work = znr48::bin_noise(c.nr);
    for (int k = 0; k < 512; ++k) c.ch->gain_work[k] = int16_t(k * 64);
    NR_SuppressGainSmoothing(c.ch, c.nr);
    for (int k = 0; k < 512; ++k) ASSERT_EQ(c.ch->gain_work[k], std::max(k * 64, 1036)) << k;
}

// A strong bin over a small noise: the posterior SNR saturates and the half
// SNR is half of it, so the raw gain is close to 1. In a noise-only half-frame
// a moderate rise against the last gain is slowed to a quarter (weight 24576
// on the old gain); a rise of 10000 passes.
TEST(Nr48Gain, StrongBinsAndTimeSmoothing) {
    auto raw_gain = [](int16_t previous, uint16_t smooth) {
        Chan c({{4, 0x0101}, {9, uint16_t(smooth << 6)}, {10, 0x000A}, {15, 0x0E00}});
        for (int i = 0; i < 2048; ++i) c.ch->spec[i] = 0;
        c.ch->spec[2 * 101] = 20000;
        c.ch->spec[2 * 101 + 1] = -15000;
        for (int k = 0; k < 512; ++k) {
            c.nr->bin_work[k] = 10;
            c.ch->gain[k] = previous;
            c.ch->prev_power[k] = 0;
            znr48::bin_noise_shift(c.nr)[k] = 0;
        }
        c.ch->spec_exp = 10;
        c.ch->gain_noise_exp = 0;
        c.ch->speech_flag = 0;
        c.ch->loud_flag = 0;
        NR_agg_mode_setting(c.ch, c.nr);
        NR_SuppressGainEst(c.ch, c.nr, c.ch);
        return c.ch->gain_work[101];
    };
    const int16_t g = raw_gain(0, 0);
    EXPECT_GT(g, 32000) << "posterior SNR above 64";
    EXPECT_EQ(raw_gain(int16_t(g - 9999), 1),
              int16_t((int64_t(g) * 8191 * 2 + int64_t(g - 9999) * 24576 * 2) >> 16));
    EXPECT_EQ(raw_gain(int16_t(g - 10000), 1), g);
    EXPECT_EQ(raw_gain(int16_t(g - 9999), 0), g) << "the switch off: no smoothing";
}

struct FinalGain : Chan {
    FinalGain() {
        ch->gain_work = znr48::bin_noise(nr);
        for (int k = 0; k < 512; ++k) ch->gain_work[k] = 16384;
        ch->nr_strength = NR_Strength_Table48k[0];
        ch->speech_prob = 0;
        nr->lowband_gate_off = 1;
    }
    double strength_at(int k, int32_t s) const {
        return (2.0 * ch->gain_work[k] * s / 65536.0 + (32767 - s) / 2.0) * 2 / 32768.0;
    }
};

TEST(Nr48Final, StrengthAndTones) {
    FinalGain f;
    f.ch->tone_cnt = 0;
    NR_PreSuppressGainEst(f.ch, f.nr, f.ch);
    const int s = 32185;
    EXPECT_EQ(f.ch->gain[30], int16_t((2 * 16384 * s + ((32767 - s) << 16)) >> 16));
    EXPECT_EQ(f.ch->gain[100], f.ch->gain[30]) << "below the first tilt edge";
    // During a tone the strength of bins 0..76 is lowered by the tone hold.
    f.ch->tone_cnt = 2;
    f.ch->tone_hold = 3000;
    NR_PreSuppressGainEst(f.ch, f.nr, f.ch);
    const int held = s - 3000;
    EXPECT_EQ(f.ch->gain[76], int16_t((2 * 16384 * held + ((32767 - held) << 16)) >> 16));
    EXPECT_EQ(f.ch->gain[77], int16_t((2 * 16384 * s + ((32767 - s) << 16)) >> 16));
    f.ch->tone_hold = 32767;
    NR_PreSuppressGainEst(f.ch, f.nr, f.ch);
    EXPECT_EQ(f.ch->gain[0], 32767) << "strength 0: unity";
}

TEST(Nr48Final, LowBandPull) {
    struct Case {
        int16_t prob;
        uint16_t loud, gate_off;
        double share;  // of the low band's scaled mean in the upper bins
    } cases[] = {{32767, 0, 0, 1.0}, {16384, 0, 0, 0.5}, {32767, 1, 0, 0.125}, {32767, 0, 1, 0}};
    for (const Case& k : cases) {
        FinalGain f;
        for (int b = 0; b < 512; ++b) f.ch->gain_work[b] = int16_t(b >= 5 && b < 19 ? 32767 : 0);
        f.ch->nr_strength = 32767;
        f.ch->speech_prob = k.prob;
        f.ch->loud_flag = k.loud;
        f.nr->lowband_gate_off = k.gate_off;
        f.ch->tone_cnt = 0;
        NR_PreSuppressGainEst(f.ch, f.nr, f.ch);
        // 14 bins of 32767 weighted 1424 / 32768: 0.61 of full scale.
        const double pull = 14 * 1424 / 32768.0;
        EXPECT_NEAR(f.ch->gain[60] / 32768.0, k.share * pull, 0.002)
            << k.prob << k.loud << k.gate_off;
        EXPECT_NEAR(f.ch->gain[10] / 32768.0, 1.0, 0.001);
    }
}

TEST(Nr48Final, TiltModes) {
    for (uint16_t mode = 0; mode < 4; ++mode) {
        Chan c({{4, 0x0101}, {6, uint16_t(mode << 6)}, {10, 0x000A}, {15, 0x0E00}});
        c.ch->gain_work = znr48::bin_noise(c.nr);
        for (int k = 0; k < 512; ++k) c.ch->gain_work[k] = 20000;
        c.ch->nr_strength = 32767;
        c.ch->tone_cnt = 0;
        c.nr->lowband_gate_off = 1;
        NR_PreSuppressGainEst(c.ch, c.nr, c.ch);
        const double g = ((2 * 20000 * 32767) >> 16) / 32768.0;
        // Bin k in [b_i, b_(i+1)) takes h_i + (k - b_i + 1)(h_(i+1) - h_i) / (b_(i+1) - b_i).
        const double h[4][5] = {{1, 1, 1, 1, 1},
                                {1, 0.5, 0.5, 0.5, 0.5},
                                {1, 0.25, 0.25, 1, 1},
                                {1, 0.25, 0.25, 0.25, 0.25}};
        const int b[5] = {128, 171, 298, 320, 512};
        for (int k : {0, 127, 128, 150, 170, 171, 250, 297, 298, 310, 319, 320, 400, 511}) {
            double factor = 1;
            for (int i = 0; i < 4; ++i)
                if (k >= b[i] && k < (i < 3 ? b[i + 1] : 512))
                    factor = h[mode][i] +
                             (k - b[i] + 1) * (h[mode][i + 1] - h[mode][i]) / (b[i + 1] - b[i]);
            EXPECT_NEAR(c.ch->gain[k] / 32768.0, factor * g, 0.001)
                << "mode " << mode << ", bin " << k;
        }
    }
}

TEST(Nr48Uad, LoudFlagQuietCountAndMinimumRestart) {
    Chan c;
    for (int i = 0; i < 480; ++i) c.pcm[size_t(i)] = int16_t(i % 2 ? 3000 : -3000);
    c.ch->out_level = 0;
    c.ch->speech_flag = 1;
    NR_UAD(c.ch, c.nr, c.h.ctx()->drc, c.ch);
    EXPECT_EQ(c.ch->out_level, int16_t((2 * 32767 * 3000 - 2 * 6554 * 3000 + 32768) >> 16))
        << "rises with weight 0.8";
    // The levels calibrated by the noise index (40: +10 dB) decide.
    EXPECT_EQ(c.ch->loud_flag, 1);
    EXPECT_EQ(c.ch->quiet_cnt, 0);
    EXPECT_EQ(c.ch->min_restart_done, 1);
    for (int16_t& v : c.pcm) v = 0;
    c.ch->speech_flag = 0;
    for (int k = 0; k < 6; ++k) NR_UAD(c.ch, c.nr, c.h.ctx()->drc, c.ch);
    EXPECT_EQ(c.ch->quiet_cnt, 6);
    // Quiet noise, low output and small gains allow a restart of the minimum
    // window, which the next louder half-frame takes.
    c.ch->noise_level = 5;
    c.ch->out_level = 10;
    c.ch->mean_gain = 100;
    for (int b = 0; b < 28; ++b) c.ch->min_a[b] = 1000 + b;
    c.ch->min_a_exp = 3;
    c.ch->nr_frame_cnt = 300;
    NR_UAD(c.ch, c.nr, c.h.ctx()->drc, c.ch);
    EXPECT_EQ(c.ch->min_restart_done, 0);
    for (int i = 0; i < 480; ++i) c.pcm[size_t(i)] = 400;
    c.ch->out_level = 400;
    NR_UAD(c.ch, c.nr, c.h.ctx()->drc, c.ch);
    EXPECT_EQ(c.ch->min_restart_done, 1);
    EXPECT_EQ(c.ch->min_phase, (300 & 127) + 2);
    EXPECT_EQ(c.ch->min_b[27], 1027);
    EXPECT_EQ(c.ch->min_b_exp, 3);
}

// Band bounds from the stated lambdas by the host's level, the record FIR, the
// stereo enhancer and the floor offsets.
struct Bounds {
    Chan c;
    explicit Bounds(uint32_t tnr,
                    std::initializer_list<std::pair<int, uint16_t>> w = {{4, 0x0101},
                                                                         {10, 0x000A},
                                                                         {15, 0x0E00}})
        : c(w) {
        c.h.rec[0].tnr_level = tnr;
        c.h.ctx()->ndc->fir_a_coef = nullptr;  // no filter response
        c.h.ctx()->ndc->fir_b_coef = nullptr;
        Set_TNR_Bound(c.h.ctx());
    }
    double ratio(int b, int ch = 0) const {
        const nr_chan& r = ch == 0 ? c.nr->ul_chan : c.nr->dl_chan;
        return double(r.band_floor[b]) / NR_cr_lambda_n[b];
    }
};

TEST(Nr48Bounds, LevelSteps) {
    struct Case {
        uint32_t tnr;
        int db;  // 2 dB steps of the table: (tnr - 192) / 4 truncated, held to +-19
    } cases[] = {{192, 0},  {191, 0},  {196, 1},   {188, -1},
                 {268, 19}, {400, 19}, {116, -19}, {0, -19}};
    for (const Case& k : cases) {
        Bounds b(k.tnr);
        const double want = NR_48K_DB_LINEAR[19 + k.db] / 256.0;
        for (int band : {0, 13, 27}) {
            EXPECT_NEAR(b.ratio(band), want, 1.0 / NR_cr_lambda_n[band] + 1e-9)
                << "tnr_level " << k.tnr << ", band " << band;
            EXPECT_EQ(b.c.nr->dl_chan.band_floor[band], b.c.nr->ul_chan.band_floor[band]);
        }
        EXPECT_EQ(b.c.nr->ul_chan.band_floor_shift, 8);
        EXPECT_EQ(b.c.nr->ul_chan.band_floor_lo[5], b.c.nr->ul_chan.band_floor[5] >> 5);
        EXPECT_EQ(b.c.nr->ul_chan.band_floor_ptr, b.c.nr->ul_chan.band_floor);
    }
    Bounds b(192);
    EXPECT_EQ(b.c.nr->smooth_bypass, 1);
    EXPECT_EQ(b.c.nr->ul_chan.snr_floor, 300);
    EXPECT_EQ(b.c.nr->ul_chan.snr_floor_max, 300);
    EXPECT_EQ(b.c.nr->tilt_bin[4], 512);
    EXPECT_EQ(b.c.nr->quiet_thr_hi, (2 * 16384 * 5178 + 32768) >> 16);
    EXPECT_EQ(b.c.nr->quiet_thr_lo, (2 * 16384 * 3006 + 32768) >> 16);
}

// The global offset on every band; with the low boost an extra step on bands
// 0..2 (offset + 3 per boost step), and only then the mid boost on bands 3..8
// (that offset + 3 per step).
TEST(Nr48Bounds, OffsetsAndBoosts) {
    constexpr int kNone = 100;
    struct Case {
        uint16_t w6, w9;
        int global, low, mid;  // table steps; kNone: no extra scaling
    } cases[] = {{0, 0, 0, kNone, kNone},
                 {4 << 13, 0, -4, kNone, kNone},
                 {0, 1 << 9, 0, kNone, kNone},  // the mid boost alone does nothing
                 {0, (1 << 14) | (1 << 9), 0, 3, 6},
                 {1 << 13, (2 << 14) | (3 << 9), 3, 9, 18}};
    auto step = [](int s) { return s == kNone ? 1.0 : NR_48K_DB_LINEAR[19 + s] / 256.0; };
    for (const Case& k : cases) {
        Bounds b(192, {{4, 0x0101}, {6, k.w6}, {9, k.w9}, {10, 0x000A}, {15, 0x0E00}});
        const double low = step(k.global) * step(k.low), mid = step(k.global) * step(k.mid);
        EXPECT_NEAR(b.ratio(1), low, 0.02 * low) << k.w6 << " " << k.w9;
        EXPECT_NEAR(b.ratio(5), mid, 0.02 * mid) << k.w6 << " " << k.w9;
        EXPECT_NEAR(b.ratio(20), step(k.global), 0.02 * step(k.global)) << k.w6 << " " << k.w9;
    }
}

TEST(Nr48Bounds, FilterAndEnhancerResponses) {
    // A unit record FIR raises the bounds by 1.5, a half-gain FIR by 1.5 / 4 (the
    // shift by 8 before the squares truncates a bin of 2^14 to 63 / 64 of it).
    for (int16_t tap : {int16_t(32767), int16_t(16384)}) {
        Chan c;
        c.h.rec[0].fir_coef[2][0][0] = tap;
        c.h.rec[0].fir_coef[2][1][3] = tap;
        c.h.rec[0].tnr_level = 192;
        Set_TNR_Bound(c.h.ctx());
        const double want = 1.5 * (tap / 32768.0) * (tap / 32768.0);
        for (int band : {0, 10, 27}) {
            const double r0 = double(c.nr->ul_chan.band_floor[band]) / NR_cr_lambda_n[band];
            const double r1 = double(c.nr->dl_chan.band_floor[band]) / NR_cr_lambda_n[band];
            EXPECT_NEAR(r0, want, 0.04 * want + 2.0 / NR_cr_lambda_n[band])
                << tap << " band " << band;
            EXPECT_NEAR(r1, want, 0.04 * want + 2.0 / NR_cr_lambda_n[band])
                << "delayed tap, band " << band;
        }
    }
    // Widening 2 and bass 1: rows 1 and 6 added band by band.
    Bounds b(192, {{4, 0x0101}, {6, 0x0012}, {10, 0x000A}, {15, 0x0E00}});
    for (int band : {0, 1, 5, 27}) {
        const int d = NR_48K_STE_RESPONSE[1][band] + NR_48K_STE_RESPONSE[6][band];
        const double want = NR_48K_DB_LINEAR[19 + d] / 256.0;
        EXPECT_NEAR(b.ratio(band), want, 0.01 * want + 1.0 / NR_cr_lambda_n[band]) << band;
    }
}

}  // namespace
