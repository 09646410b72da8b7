// The CB post-filter through its exported steps: absence map and tests,
// presence probability, noise update, MMSE gain, runtime parameter sets, gain
// protection with its floor, echo-suppression compensation and protected band,
// and the gain from power. Expected values come from the stated constants and
// worked values, or from the real-valued formulas the steps approximate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "cb/cb_stages.h"
#include "cb/cb_test_host.h"
#include "dmnr/ntd_struct.h"

namespace {

using cbtest::CbHost;

// A value v as the Q15 ratio of two powers: q15_ratio(v * 65536, 32767 * 65536)
// is v for every v below 32767.
constexpr int32_t kRatioDen = 32767 * 65536;
int32_t ratio_num(int32_t v) {
    return v * 65536;
}

// Real-valued models of what the fixed-point steps approximate.
double real_presence(double q, double gamma, double xi) {
    return 1 / (1 + q / (1 - q) * (1 + xi) * std::exp(-gamma * xi / (1 + xi)));
}
double real_gain(double xi, double gamma) {
    return (xi + std::sqrt(xi * xi + (1 + xi) * xi / gamma)) / (2 * (1 + xi));
}

// ---- absence map -------------------------------------------------------------------

TEST(CbAbsence, MapOfTheRatioAgainstTheThreshold) {
    struct Case {
        int32_t r;
        uint16_t thd;
        int16_t bound;
        int16_t want;
    } cases[] = {
        {16384, 16384, 32767, 0},      // at the threshold
        {24576, 16384, 32767, 16385},  // (8192 x 32768) / 16383
        {32767, 16384, 32767, 32767},  // the whole way
        {32767, 16384, 20675, 20675},  // capped by the bound
        {100, 0, 32767, 100},          // (100 x 32768) / 32767
        {32767, 32767, 32767, 0},      // a threshold of 1.0 never reports absence
        {32767, 65535, 32767, 0},      // nor does the runtime default
    };
    for (const Case& c : cases) {
        const int32_t stat = c.r == 32767 ? kRatioDen : ratio_num(c.r);
        const int32_t noisy = kRatioDen;
        int16_t q = -1;
        cb_calc_speech_absence_prob_MCRA(&q, &noisy, &stat, 1, c.thd, c.bound);
        EXPECT_EQ(q, c.want) << "r " << c.r << " T " << c.thd;
    }
}

// The beam test compares the output with microphone 2 where the band selects
// it and with microphone 1 elsewhere; bins 248..255 (band 16) take microphone 1.
TEST(CbAbsence, BeamTestTakesTheReferenceOfTheBand) {
    std::vector<int32_t> mic1(256, kRatioDen), mic2(256, ratio_num(16384)),
        out(256, ratio_num(16384));
    uint16_t band_sel[16] = {};
    band_sel[3] = 1;  // bins 40..55
    int16_t q[256];
    std::fill(q, q + 256, int16_t(-7));
    cb_calc_speech_absence_prob_BM(q, band_sel, mic1.data(), mic2.data(), out.data(), 4, 256, 0,
                                   32767);
    EXPECT_EQ(q[3], -7) << "bins before the first are not written";
    for (int b = 4; b < 256; ++b) {
        // out / mic2 = 1.0 where selected, out / mic1 = 0.5 elsewhere.
        const int16_t want = (b >= 40 && b <= 55) ? 32767 : 16384;
        ASSERT_EQ(q[b], want) << b;
    }
}

TEST(CbAbsence, PowerDifferenceRisesToItsThreshold) {
    struct Case {
        int32_t mic2;
        int16_t thd, bound, want;
    } cases[] = {
        {0, 16384, 32767, 0},                     // no microphone-2 power: no absence
        {ratio_num(8192), 16384, 32767, 16384},   // half-way to the threshold
        {ratio_num(16384), 16384, 32767, 32767},  // at the threshold
        {ratio_num(16384), 16384, 26028, 26028},  // capped
    };
    for (const Case& c : cases) {
        const int32_t mic1 = kRatioDen;
        int16_t q = -1;
        cb_calc_speech_absence_prob_PD(&q, &mic1, &c.mic2, 0, 1, c.thd, c.bound);
        EXPECT_EQ(q, c.want) << c.mic2;
    }
}

// ---- presence ------------------------------------------------------------------------

TEST(CbPresence, TableOfStatedCasesAndTheRealFormula) {
    struct Case {
        int16_t q, gamma, xi;
        int16_t want;  // -1: compare with the real formula
    } cases[] = {
        {0, 512, 512, 32767},          // certainly present
        {0, 32767, 0, 32767},          //
        {32767, 512, 512, 0},          // certainly absent, whatever the SNRs
        {32767, 32767, 32767, 0},      //
        {32767, 512, 0, 0},            //
        {16384, 32767, 32767, 32767},  // e^(-nu) at 0
        {1000, 20000, 20000, 32767},   //
        {16384, 512, 512, 14812},      // worked value (the real formula gives 0.452)
        {8192, 1024, 256, -1},        {16384, 2048, 1024, -1}, {24576, 768, 2048, -1},
        {1000, 600, 100, -1},         {16384, 512, 0, -1},
    };
    for (const Case& c : cases) {
        int16_t p = -1;
        cb_calc_speech_presence_prob(&p, &c.q, &c.gamma, &c.xi, 1);
        if (c.want >= 0) {
            EXPECT_EQ(p, c.want) << c.q << " " << c.gamma << " " << c.xi;
        } else {
            const double real = 32768 * real_presence(c.q / 32768.0, c.gamma / 512.0, c.xi / 512.0);
            EXPECT_NEAR(p, real, 40) << c.q << " " << c.gamma << " " << c.xi;
        }
    }
}

// ---- noise update ----------------------------------------------------------------------

TEST(CbNoiseUpdate, FollowsTheScaledPowerUnlessSpeechIsPresent) {
    // y = 1000 x 2 x 24084 / 32768 = 1470 (floor); the weight on N is
    // c = 14000 + (2 (32767 - 14000) p + 32768) >> 16.
    auto c_of = [](int p) { return 14000 + ((2 * 18767 * p + 32768) >> 16); };
    auto mix = [](int64_t y, int64_t N, int64_t a) {
        return int32_t(((y * (32767 - a)) >> 15) + ((a * N) >> 15));
    };
    struct Case {
        int32_t N;
        int16_t p;
        uint16_t mode;
        int32_t want;
    } cases[] = {
        // No presence: N moves by 1 - 14000/32768 towards y.
        {0, 0, 0, mix(1470, 0, 14000)},
        // Full presence holds N.
        {5000, 32767, 0, mix(1470, 5000, c_of(32767))},
        {5000, 16384, 0, mix(1470, 5000, c_of(16384))},
        // With the mode set a falling estimate falls at the lower weight,
        {5000, 32767, 1, mix(1470, 5000, 14000)},
        // a rising one is still held by the presence.
        {1000, 32767, 1, mix(1470, 1000, c_of(32767))},
    };
    EXPECT_EQ(mix(1470, 5000, c_of(32767)), 4999);
    for (const Case& c : cases) {
        const int32_t Y = 1000;
        int32_t N = c.N;
        cb_postfiltering_calc_noise(&Y, &N, &c.p, 1, 14000, 1, 24084, c.mode);
        EXPECT_EQ(N, c.want) << c.N << " " << c.p << " " << c.mode;
    }
    // Shifts beyond the width saturate instead of overflowing.
    const int32_t Y = 0x40000000;
    int32_t N = 0;
    const int16_t p = 0;
    cb_postfiltering_calc_noise(&Y, &N, &p, 1, 0, 40, 32767, 0);
    EXPECT_GT(N, 0x7FF00000);
}

// ---- gain with uncertainty -------------------------------------------------------------

// A post-filter on records set up by the lifecycle, its noise frozen and no
// absence anywhere (zero stationary noise), so the chain gives the MMSE gain of
// the decision-directed SNRs.
struct Chain : CbHost {
    std::vector<int16_t> G = std::vector<int16_t>(256, 0);
    Chain() {
        start();
        cb_postfiltering* p = pf();
        p->bm_off = 32767;
        p->noise_freeze = 32767;
        p->start_bin = 0;
        p->mcra_thd = 16384;
        p->mcra_bound = 32767;
        p->dd_alpha_noise = 26214;  // 0.8
        p->noise_scale = 24084;     // 1.47 times the power
        p->noise_shift = 1;
        std::fill(p->evad1.stat_noise, p->evad1.stat_noise + 256, 0);
    }
    void run() { cb_postfiltering_with_uncertainty(&cb()->data, pf(), G.data(), 256); }
};

TEST(CbGain, MmseGainOfTheDecisionDirectedSnrs) {
    Chain c;
    cb_postfiltering* p = c.pf();
    // Posterior SNR 1 .. 40 across the bins, prior memories 0 .. 10.
    for (int b = 0; b < 256; ++b) {
        p->noise_pow[b] = 100000;
        p->noisy_pow[b] = 100000 + b * 15625;
        p->clean_snr[b] = int16_t(b * 20);
    }
    std::vector<int32_t> noise(p->noise_pow, p->noise_pow + 256);
    c.run();
    for (int b = 0; b < 256; ++b) {
        const double gamma = (100000.0 + b * 15625) / 100000;
        const double xi = 0.8 * b * 20 / 512.0 + 0.2 * std::max(gamma - 1, 0.0);
        const double g = real_gain(xi, gamma);
        ASSERT_NEAR(c.G[b], 32768 * g, 32768 * 0.01 + 8) << "bin " << b;
        ASSERT_NEAR(p->clean_snr[b], 512 * g * g * gamma, 512 * 0.02 * g * g * gamma + 4) << b;
        ASSERT_EQ(p->speech_prob[b], 32767) << b;
    }
    EXPECT_TRUE(std::equal(noise.begin(), noise.end(), p->noise_pow)) << "frozen noise moved";
}

TEST(CbGain, BinsBelowTheStartBinAreCertainlyEmpty) {
    Chain c;
    cb_postfiltering* p = c.pf();
    p->start_bin = 9;
    std::fill(p->noisy_pow, p->noisy_pow + 256, 1000000);
    std::fill(p->noise_pow, p->noise_pow + 256, 1000);
    c.run();
    for (int b = 0; b < 9; ++b) EXPECT_EQ(p->speech_prob[b], 0) << b;
    for (int b = 9; b < 256; ++b) ASSERT_EQ(p->speech_prob[b], 32767) << b;
}

// The noise update runs between two passes of the SNRs and the presence: with
// the noise rising to the noisy power, the second pass sees less SNR.
TEST(CbGain, UnfrozenNoiseIsUpdatedBeforeTheGain) {
    Chain frozen, moving;
    for (Chain* c : {&frozen, &moving}) {
        cb_postfiltering* p = c->pf();
        std::fill(p->noisy_pow, p->noisy_pow + 256, 400000);
        std::fill(p->noise_pow, p->noise_pow + 256, 10000);
        std::fill(p->evad1.stat_noise, p->evad1.stat_noise + 256, 400000);  // absent
    }
    moving.pf()->noise_freeze = 0;
    frozen.run();
    moving.run();
    EXPECT_EQ(frozen.pf()->noise_pow[100], 10000);
    // Absent bins: N = 400000 x 2 x 24084 / 32768 x (1 - 28000 / 32768) + 10000 x 28000 / 32768.
    const int32_t y = int32_t((int64_t(400000 * 2) * 24084) >> 15);
    EXPECT_EQ(moving.pf()->noise_pow[100], ((int64_t(y) * 4767) >> 15) + ((10000LL * 28000) >> 15));
    EXPECT_EQ(moving.pf()->speech_prob[100], 0);
    EXPECT_LT(moving.pf()->clean_snr[100], frozen.pf()->clean_snr[100]);
}

// ---- dual-microphone absence inside the chain -----------------------------------------------

struct DualChain : Chain {
    DualChain() {
        cb_postfiltering* p = pf();
        p->bm_off = 0;
        p->bm_thd_lo = p->bm_thd_hi = 0;
        p->bm_bound_lo = p->bm_bound_hi = 16384;
        std::fill(p->noisy_pow, p->noisy_pow + 256, 1000000);
        std::fill(p->noise_pow, p->noise_pow + 256, 1000000);
        // The beam test alone reports absence 1.0 everywhere.
        std::fill(p->pow_mic1, p->pow_mic1 + 256, 1000);
        std::fill(p->pow_mic2, p->pow_mic2 + 256, 1000);
        std::fill(p->pow_out, p->pow_out + 256, 1000);
        p->pd_thd = 0;
    }
    // The absence the chain used, from the presence at gamma 1 and xi 0:
    // p = 1 / (1 + q / (1 - q)), so q = 1 - p.
    int16_t absence_at(int b) { return int16_t(32767 - pf()->speech_prob[b]); }
};

TEST(CbGain, BeamBoundsApplyOnlyWithSpeech) {
    for (uint16_t speech : {uint16_t(0), uint16_t(8)}) {
        DualChain c;
        c.cb()->data.cb_speech = speech;
        c.run();
        // Without speech the beam test may push the absence to 1.0.
        const int16_t want = speech ? 16384 : 32767;
        EXPECT_NEAR(c.absence_at(100), want, 4) << speech;
        EXPECT_NEAR(c.absence_at(200), want, 4) << speech;
    }
}

// With speech, a high band well above the mid band keeps the beam test off the
// high bins, unless the harmonicity VAD is active.
TEST(CbGain, EnergyOverrideKeepsTheBeamOffTheHighBins) {
    for (uint16_t hvad_active : {uint16_t(0), uint16_t(32767)}) {
        DualChain c;
        c.cb()->data.cb_speech = 32767;
        c.cb()->data.hvad_active = hvad_active;
        c.pf()->ediff_thd = 2048;
        c.pf()->evad1.lvl_hi = 12000;
        c.pf()->evad1.lvl_mid = 9000;
        c.run();
        EXPECT_NEAR(c.absence_at(100), 16384, 4) << hvad_active;
        EXPECT_NEAR(c.absence_at(200), hvad_active ? 16384 : 0, 4) << hvad_active;
    }
}

// The beam test gives out / mic1 = 0.25 (absence 8192); the power-difference
// test caps it with mic2 / mic1 against its threshold 0.5, only when switched on.
TEST(CbGain, PowerDifferenceCapsTheAbsence) {
    struct Case {
        int16_t pd_thd;
        int32_t mic2;
        uint16_t speech;
        int16_t want;
    } cases[] = {
        {0, 100, 0, 8192},      // test off
        {16384, 250, 0, 8192},  // 0.25 / 0.5 -> 16384, above the beam's value
        {16384, 100, 0, 6552},  // 0.1 / 0.5 -> 6552
        {16384, 250, 8, 4096},  // with speech the bound 4096 applies
        {16384, 250, 7, 8192},  // 7 is not speech
    };
    for (const Case& k : cases) {
        DualChain c;
        c.cb()->data.cb_speech = k.speech;
        c.pf()->bm_bound_lo = c.pf()->bm_bound_hi = 32767;
        c.pf()->pd_thd = k.pd_thd;
        c.pf()->pd_bound = 4096;
        std::fill(c.pf()->pow_mic1, c.pf()->pow_mic1 + 256, 1000);
        std::fill(c.pf()->pow_mic2, c.pf()->pow_mic2 + 256, k.mic2);
        std::fill(c.pf()->pow_out, c.pf()->pow_out + 256, 250);
        c.run();
        EXPECT_NEAR(c.absence_at(50), k.want, 4) << k.pd_thd << " " << k.mic2 << " " << k.speech;
        EXPECT_NEAR(c.absence_at(200), k.want, 4) << k.pd_thd << " " << k.mic2 << " " << k.speech;
    }
}

// ---- runtime parameter sets -----------------------------------------------------------------

struct Runtime : CbHost {
    Runtime() {
        start();
        cb_ctrl& c = cb()->ctrl;
        c.hmin_normal = 10362;
        c.lb_mode_normal = 2;
        c.nscale_normal = 2;
        c.hmin_stationary = 11626;
        c.mcra_thd_normal = 12622;
        c.bm_thd_lo_normal = 26422;
        c.bm_thd_hi_normal = 16384;
        c.bm_bound_lo_normal = 20675;
        c.bm_bound_hi_normal = 26028;
        c.dd_alpha_speech_normal = 30500;
        c.dd_alpha_noise_normal = 32750;
        c.ediff_idx = 2;
        c.hmin_wide = 5193;
        c.lb_mode_wide = 3;
        c.nscale_wide = 1;
        c.mcra_thd_wide = 7123;
        c.bm_thd_lo_wide = 10933;
        c.bm_thd_hi_wide = 6553;
        c.bm_bound_lo_wide = 16384;
        c.bm_bound_hi_wide = 32767;
        c.dd_alpha_speech_wide = 31500;
        c.dd_alpha_noise_wide = 32600;
        c.hmin_vad = 16422;
        c.nscale_vad = 3;
        c.mcra_thd_vad = 26422;
        c.mcra_bound_vad = 20675;
        c.dd_alpha_vad = 32000;
        c.hmin_mic2 = 8231;
        c.lb_mode_mic2 = 1;
        c.nscale_mic2 = 0;
        c.mcra_thd_mic2 = 4096;
        c.hmin_mic2_sfr = 23197;
        c.hmin_blocked = 32767;
        c.nscale_blocked = 1;
        c.pd_thd_par = 20675;
        c.pd_bound_par = 26028;
    }
    cb_postfiltering* check(uint16_t mode) {
        cb()->data.cb_mode = mode;
        cb_postfiltering_runtime_check(cb());
        return pf();
    }
};

TEST(CbRuntime, ParameterSetByMode) {
    struct Case {
        uint16_t mode;
        int16_t hmin, lb_mode;
        uint16_t mcra_thd;
        int16_t mcra_bound;
        uint16_t bm_off, bm_thd_lo, bm_thd_hi;
        int16_t bound_lo, bound_hi;
        uint16_t dd_speech, dd_noise;
        int16_t scale, shift, ediff;
    } cases[] = {
        {CB_MODE_NORMAL, 10362, 2, 12622, 32767, 0, 26422, 16384, 20675, 26028, 30500, 32750, 24084,
         2, 4096},
        {CB_MODE_WIDE_ANGLE, 5193, 3, 7123, 32767, 0, 10933, 6553, 16384, 32767, 31500, 32600,
         32767, 1, 0},
        {CB_MODE_DMNR_VAD, 16422, 0, 26422, 20675, 32767, 65535, 65535, -1, -1, 32000, 32000, 32767,
         0, 0},
        {CB_MODE_MIC2_MAIN, 8231, 1, 4096, 32767, 32767, 65535, 65535, -1, -1, 31000, 32700, 24084,
         1, 0},
        // hmin_blocked 32767 takes the normal floor.
        {CB_MODE_MIC2_BLOCKED, 10362, 0, 12622, 32767, 32767, 65535, 65535, -1, -1, 31000, 32700,
         32767, 1, 0},
        {12345, 32767, 0, 16384, 32767, 0, 65535, 65535, -1, -1, 31000, 32700, 24084, 1, 0},
    };
    for (const Case& k : cases) {
        Runtime r;
        const cb_postfiltering* p = r.check(k.mode);
        EXPECT_EQ(p->lb_hmin, k.hmin) << k.mode;
        EXPECT_EQ(p->lb_mode, k.lb_mode) << k.mode;
        EXPECT_EQ(p->mcra_thd, k.mcra_thd) << k.mode;
        EXPECT_EQ(p->mcra_bound, k.mcra_bound) << k.mode;
        EXPECT_EQ(p->bm_off, k.bm_off) << k.mode;
        EXPECT_EQ(p->bm_thd_lo, k.bm_thd_lo) << k.mode;
        EXPECT_EQ(p->bm_thd_hi, k.bm_thd_hi) << k.mode;
        EXPECT_EQ(p->bm_bound_lo, k.bound_lo) << k.mode;
        EXPECT_EQ(p->bm_bound_hi, k.bound_hi) << k.mode;
        EXPECT_EQ(p->dd_alpha_speech, k.dd_speech) << k.mode;
        EXPECT_EQ(p->dd_alpha_noise, k.dd_noise) << k.mode;
        EXPECT_EQ(p->noise_scale, k.scale) << k.mode;
        EXPECT_EQ(p->noise_shift, k.shift) << k.mode;
        EXPECT_EQ(p->ediff_thd, k.ediff) << k.mode;
        EXPECT_EQ(p->pd_thd, 20675) << k.mode;
        EXPECT_EQ(p->pd_bound, 26028) << k.mode;
    }
}

TEST(CbRuntime, FloorVariantsOfTheSets) {
    {
        Runtime r;  // 31 stationary frames: the stationary floor with mode 0
        r.cb()->data.stat_count = 31;
        const cb_postfiltering* p = r.check(CB_MODE_NORMAL);
        EXPECT_EQ(p->lb_hmin, 11626);
        EXPECT_EQ(p->lb_mode, 0);
        r.cb()->data.stat_count = 30;
        EXPECT_EQ(r.check(CB_MODE_NORMAL)->lb_hmin, 10362);
    }
    {
        Runtime r;  // the stationary floor switched off
        r.cb()->ctrl.hmin_stationary = 32767;
        r.cb()->data.stat_count = 200;
        EXPECT_EQ(r.check(CB_MODE_NORMAL)->lb_hmin, 10362);
    }
    {
        Runtime r;  // single microphone: no beam test
        r.cb()->single_mic = 1;
        EXPECT_EQ(r.check(CB_MODE_NORMAL)->bm_off, 32767);
    }
    {
        Runtime r;  // stationary far-end-free: the microphone-2 floor for that case
        r.pf()->evad1.sfr_flag = 1;
        EXPECT_EQ(r.check(CB_MODE_MIC2_MAIN)->lb_hmin, 23197);
        r.cb()->ctrl.hmin_mic2_sfr = 0;
        EXPECT_EQ(r.check(CB_MODE_MIC2_MAIN)->lb_hmin, 8231);
    }
    {
        Runtime r;  // a blocked floor of its own
        r.cb()->ctrl.hmin_blocked = 4125;
        EXPECT_EQ(r.check(CB_MODE_MIC2_BLOCKED)->lb_hmin, 4125);
    }
    {
        Runtime r;  // 10 dB lower: (16422 x 10362 x 2 + 32768) >> 16
        r.cb()->ctrl.hmin_vad_minus10 = 1;
        EXPECT_EQ(r.check(CB_MODE_DMNR_VAD)->lb_hmin, (16422 * 10362 * 2 + 32768) >> 16);
    }
}

TEST(CbRuntime, NoiseTypeScalesTheNormalFloor) {
    struct Case {
        uint16_t mant, exp;
        int16_t want;
    } cases[] = {
        {32767, 0, 10362},                                             // 0 dB
        {20675, 1, int16_t(((2 * 10362 * 20675 + 32768) >> 16) * 2)},  // +2 dB
        {32767, uint16_t(-1), 10362 / 2},                              // -6 dB
        {26029, uint16_t(-2), ((2 * 10362 * 26029 + 32768) >> 16) >> 2},
        {32767, 20, 32767},  // saturates
        {0, 3, 0},
    };
    for (const Case& c : cases) {
        Runtime r;
        ntd_type_ctrl_struct spec{1, 0, c.mant, c.exp, 0, 0};
        r.cb()->data.ntd_spec = &spec;
        EXPECT_EQ(r.check(CB_MODE_NORMAL)->lb_hmin, c.want) << c.mant << " " << int16_t(c.exp);
        // Only the normal set is scaled.
        EXPECT_EQ(r.check(CB_MODE_WIDE_ANGLE)->lb_hmin, 5193);
    }
}

TEST(CbRuntime, FreezeAndPostResetPeriod) {
    Runtime r;
    r.cb()->ctrl.freeze_on_fe = 1;
    r.cb()->data.fe_flag = 0;
    EXPECT_EQ(r.check(CB_MODE_NORMAL)->noise_freeze, 0);
    r.cb()->data.fe_flag = 1;
    EXPECT_EQ(r.check(CB_MODE_NORMAL)->noise_freeze, 32767);
    r.cb()->ctrl.freeze_on_fe = 0;
    EXPECT_EQ(r.check(CB_MODE_NORMAL)->noise_freeze, 0);
    // During the post-reset period both estimates restart from the frame.
    r.cb()->reset_countdown = 5;
    for (int b = 0; b < 256; ++b) r.pf()->noisy_pow[b] = 1000 + b;
    r.check(CB_MODE_NORMAL);
    EXPECT_EQ(r.cb()->reset_countdown, 4);
    for (int b = 0; b < 256; ++b) {
        ASSERT_EQ(r.pf()->noise_pow[b], 1000 + b);
        ASSERT_EQ(r.pf()->evad1.stat_noise[b], 1000 + b);
    }
    r.cb()->reset_countdown = 0;
    r.pf()->noisy_pow[0] = 5;
    r.check(CB_MODE_NORMAL);
    EXPECT_EQ(r.pf()->noise_pow[0], 1000);
}

// ---- gain protection -----------------------------------------------------------------------

TEST(CbProtection, ScaleByTheSpeechDecisionAndTheTable) {
    struct Case {
        uint16_t fixed, idx, speech;
        int16_t in, want;
    } cases[] = {
        {0, 0, 0, 1001, 1000},     // unity: rounded to multiples of 4
        {0, 0, 0, 1003, 1004},     //
        {0, 0, 0, 32767, 32767},   // capped
        {1, 0, 0, 8192, 23200},    // fixed, no speech: 23198 / 8192
        {1, 0, 9, 8192, 32612},    // fixed, speech
        {0, 1, 0, 8192, 10976},    // no-speech table
        {0, 3, 0, 8192, 16384},    //
        {0, 4, 0, 8192, 8192},     // beyond the no-speech table: unity
        {0, 1, 9, 8192, 14636},    // speech table 14637, rounded to a multiple of 4
        {0, 7, 9, 4096, 16308},    //
        {0, 0, 9, 8192, 8192},     // index 0 (k = 65535): unity
        {0, 2, 8, 8192, 13044},    // 8 is not yet speech here
        {0, 0, 0, -8192, -8192},   //
        {1, 0, 9, -8300, -32768},  // below -8192 after scaling
        {0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        cb_ctrl par{};
        par.gp_fixed = c.fixed;
        par.gp_idx = c.idx;
        int16_t g = c.in;
        cb_less_gain_protection(&g, c.speech, &par, 1);
        EXPECT_EQ(g, c.want) << c.fixed << " " << c.idx << " " << c.speech << " " << c.in;
    }
}

TEST(CbProtection, EchoSuppressionCompensationPerBand) {
    uint16_t es[16];
    for (int k = 0; k < 16; ++k) es[k] = uint16_t(32767 - 1000 * k);
    es[2] = 16384;
    es[5] = 0;
    std::vector<int16_t> G(256, 8192);
    G[30] = 16384;
    G[31] = 20000;
    G[32] = 0;
    cb_apply_gain_buffer_AEC(G.data(), es, 16);
    // Band k covers bins 16k - 8 .. 16k + 7 (band 0 from bin 0).
    EXPECT_EQ(G[0], (8192 * 32768) / 32767);
    EXPECT_EQ(G[7], (8192 * 32768) / 32767);
    EXPECT_EQ(G[8], (8192 * 32768) / 31767);
    EXPECT_EQ(G[24], 16384);  // band 2 at 16384: 8192 -> 16384
    EXPECT_EQ(G[30], 32767);  // 16384 or more -> 32767
    EXPECT_EQ(G[31], 32767);
    EXPECT_EQ(G[32], 0);
    EXPECT_EQ(G[72], 32767);  // band 5 without a gain
    EXPECT_EQ(G[247], (8192 * 32768) / 17767);
    for (int b = 248; b < 256; ++b) EXPECT_EQ(G[b], 8192) << b;
}

// The whole protection: scale, floor, compensation, then the protected band.
TEST(CbProtection, StepsInOrderThroughTheFrameRecord) {
    CbHost h;
    h.start();
    cb_struct* cb = h.cb();
    cb->ctrl.gp_fixed = 0;
    cb->ctrl.gp_idx = 0;
    cb->ctrl.es_comp_off = 0;
    cb->data.snd_flag = 1;
    for (uint16_t& e : cb->data.es_gain_avg) e = 16384;
    h.pf()->lb_floor = 4000;
    h.pf()->lb_hmin = 4000;
    h.pf()->lb_mode = 0;
    std::vector<int16_t> G(256, 1000);
    G[100] = 6000;
    cb_postfiltering_gain_protection(G.data(), cb);
    EXPECT_EQ(h.pf()->lb_floor, 3999);  // towards 4000 by the floor weight
    EXPECT_EQ(G[0], 3999 * 2);          // raised to the floor, then compensated
    EXPECT_EQ(G[100], 12000);
    EXPECT_EQ(G[250], 3999);  // bins 248..255 are not compensated
    for (int b = 24; b < 40; ++b) EXPECT_EQ(G[b], 32767) << b;
    // Without compensation and special noise.
    cb->ctrl.es_comp_off = 1;
    cb->data.snd_flag = 0;
    std::fill(G.begin(), G.end(), int16_t(1000));
    cb_postfiltering_gain_protection(G.data(), cb);
    EXPECT_EQ(G[30], h.pf()->lb_floor);
}

TEST(CbProtection, SpecialNoiseBandAndOverEstimate) {
    std::vector<int16_t> G(256, 100);
    cb_SND_protection(G.data());
    for (int b = 0; b < 256; ++b) EXPECT_EQ(G[b], b >= 24 && b < 40 ? 32767 : 100) << b;
    int16_t v[5] = {0, 1, 3, -3, 32767};
    cb_init_over_est(v, 5);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2], 1);
    EXPECT_EQ(v[3], -2);
    EXPECT_EQ(v[4], 16383);
}

// ---- adaptive floor -------------------------------------------------------------------------

struct Floor : CbHost {
    Floor() { start(); }
    int16_t run(std::vector<int16_t>& G, int16_t H, int16_t mode) {
        cb_postfiltering_lower_bound_gain(pf(), G.data(), H, mode);
        return pf()->lb_floor;
    }
};

TEST(CbFloor, ModeZeroAlwaysMovesTowardsTheTarget) {
    Floor f;
    f.pf()->lb_floor = 8192;
    f.pf()->lb_count = 0;
    std::vector<int16_t> G(256, 0);
    const int16_t F = f.run(G, 10362, 0);
    // 767/32768 of the gap per frame: (767 x 2 x 10362 + 2 x 32000 x 8192) >> 16.
    EXPECT_EQ(F, (767 * 2 * 10362 + 2 * 32000 * 8192) >> 16);
    EXPECT_EQ(f.pf()->lb_limit, 21 * 256);
    // Every bin was raised and spent a credit of the 5376 the mode gives.
    EXPECT_EQ(f.pf()->lb_count, 21 * 256 - 256);
    for (int16_t g : G) ASSERT_EQ(g, F);
    // A floor above the target falls by the decay weight.
    f.pf()->lb_floor = 20000;
    EXPECT_EQ(f.run(G, 10362, 0), (2767 * 2 * 10362 + 2 * 30000 * 20000) >> 16);
    // The DMNR VAD lets a low floor jump to the target.
    f.pf()->lb_floor = 100;
    f.pf()->dmnr_vad = 1;
    EXPECT_EQ(f.run(G, 10362, 0), (32767 * 2 * 10362) >> 16);
}

TEST(CbFloor, CreditsDecideBetweenDecayAndTracking) {
    Floor f;
    f.pf()->lb_floor = 8000;
    f.pf()->lb_count = 100;  // fewer credits than bins: the floor decays
    std::vector<int16_t> G(256, 8000);
    G[0] = 100;    // raised: spends
    G[1] = 20000;  // above H: earns
    G[2] = 10000;  // equal to H: neither
    const int16_t F = f.run(G, 10000, 3);
    EXPECT_EQ(F, (2 * 8000 * 30000) >> 16);
    EXPECT_EQ(f.pf()->lb_limit, 256);
    EXPECT_EQ(G[0], F);
    EXPECT_EQ(G[3], 8000);  // at or above the floor: kept
    EXPECT_EQ(f.pf()->lb_count, 100 - 1 + 1);
    // With enough credits the floor tracks H and the count is capped by the limit.
    f.pf()->lb_count = 1000;
    f.pf()->lb_floor = 8000;
    std::vector<int16_t> H(256, 12000);
    f.run(H, 10000, 3);
    EXPECT_EQ(f.pf()->lb_count, 256 + 256);
    struct Limit {
        int16_t mode, limit;
    } limits[] = {{1, 21 * 256}, {2, 11 * 256}, {3, 256}};
    for (const Limit& l : limits) {
        f.run(H, 10000, l.mode);
        EXPECT_EQ(f.pf()->lb_limit, l.limit) << l.mode;
    }
}

// ---- gain from power -------------------------------------------------------------------------

TEST(CbGain, GainByPowerIsTheWienerGainOfTheDecisionDirectedSnr) {
    std::vector<uint32_t> P(256);
    std::vector<int32_t> N(256, 5000);
    std::vector<int16_t> mem(256);
    std::vector<uint16_t> G(256);
    for (int b = 0; b < 256; ++b) {
        P[b] = uint32_t(10000 + 4000 * b);
        mem[b] = int16_t(50 * b);
    }
    // The noise is scaled by 32767 x 2^1 / 32768 (2.0).
    cb_postfiltering_calc_gain_by_power(G.data(), P.data(), N.data(), mem.data(), 29491, 32767, 1);
    for (int b = 0; b < 256; ++b) {
        // The posterior SNR lies in 1 .. 64 (Q9 saturates).
        const double gamma = std::clamp((10000.0 + 4000 * b) / 9999, 1.0, 32767 / 512.0);
        const double xi = 0.9 * 50 * b / 512.0 + 0.1 * (gamma - 1);
        ASSERT_NEAR(G[b], 32768 * xi / (1 + xi), 40) << b;
        ASSERT_NEAR(mem[b], 512 * xi * xi / ((1 + xi) * (1 + xi)) * gamma, 6 + 0.02 * mem[b]) << b;
    }
    EXPECT_EQ(G[0], 0);  // xi 0: no gain
}

// ---- noisy power and application ------------------------------------------------------------

TEST(CbGain, NoisyPowerAndApplication) {
    CbHost h;
    h.start();
    int32_t work[512][2] = {};
    work[0][0] = 2048;
    work[1][0] = 1000;
    work[1][1] = -3000;
    work[2][0] = 0x7FFFFFFF;
    work[2][1] = 0x7FFFFFFF;
    cb_update_SN_energy(h.cb(), work);
    // Each part: (2 (1024 x)^2 + 2^31) >> 32, about x^2 / 2048.
    auto part = [](int64_t x) { return (2 * (1024 * x) * (1024 * x) + (int64_t(1) << 31)) >> 32; };
    const int32_t* p = h.pf()->noisy_pow;
    EXPECT_EQ(p[0], 2048 + 1);
    EXPECT_EQ(p[1], part(1000) + part(-3000) + 1);
    EXPECT_EQ(p[2], 0x7FFFFFFF);
    EXPECT_EQ(p[3], 1);
    int16_t G[256];
    std::fill(G, G + 256, int16_t(16384));
    work[3][0] = -7;
    cb_postfiltering_apply_gain(G, work, 3);
    EXPECT_EQ(work[0][0], 1024);
    EXPECT_EQ(work[1][1], -1500);
    EXPECT_EQ(work[2][0], 0x3FFFFFFF);
    EXPECT_EQ(work[3][0], -7) << "bins from n on are not touched";
    int16_t p2[2] = {32767, 16384}, g2[2] = {20000, 20000};
    cb_postfiltering_apply_uncertainty(g2, p2, 2);
    EXPECT_EQ(g2[0], 19999);
    EXPECT_EQ(g2[1], 10000);
}

}  // namespace
