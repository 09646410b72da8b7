// The harmonic reconstruction through its exports: enabling, the parameter
// sets by CB mode, the clean source, the non-linearity, the cepstral
// manipulation with its history, the strength, the envelopes and the harmonic
// reference, the gain rework, the comb and the fundamental boost; and on
// signals through the single-microphone uplink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cb/cb_fixed.h"
#include "cb/cb_signal.h"
#include "cb/cb_stages.h"

namespace {

using cbtest::CbHost;
using cbtest::kFrame;
using cbtest::kPi;

using Spectrum = std::vector<int32_t>;  // 512 complex values, two words each

Spectrum spectrum() {
    return Spectrum(2 * 512, 0);
}
int32_t (*as_work(Spectrum& s))[2] {
    return reinterpret_cast<int32_t(*)[2]>(s.data());
}
double magnitude(const Spectrum& s, int k) {
    return std::hypot(double(s[size_t(2 * k)]), double(s[size_t(2 * k + 1)]));
}

// A CB after the lifecycle; parameter words 62 and 73..75 as given.
struct Hr : CbHost {
    explicit Hr(uint16_t w62 = 0, uint16_t w73 = 0, uint16_t w74 = 0, uint16_t w75 = 0) {
        word(62, w62);
        word(73, w73);
        word(74, w74);
        word(75, w75);
        start();
    }
};

// The analysed spectrum of 512 samples of x (the CB window applied).
Spectrum analysed(const std::vector<int16_t>& x) {
    Spectrum s = spectrum();
    std::vector<int16_t> ring(x.begin(), x.begin() + 512);
    cb_analysis(cb_window_table, as_work(s), ring.data(), 0);
    return s;
}

// ---- enabling and parameters ------------------------------------------------------

TEST(CbHrSetup, RunsOnlyWithAStrengthOutsideThePostResetPeriodWhenAllowed) {
    struct Case {
        uint16_t idx[3];
        uint16_t countdown, allowed;
        int16_t want;
    } cases[] = {
        {{0, 0, 0}, 0, 1, 0},     {{1, 0, 0}, 0, 1, 32767}, {{0, 0, 3}, 0, 1, 32767},
        {{0, 2, 0}, 0, 1, 32767}, {{1, 1, 1}, 5, 1, 0},     {{1, 1, 1}, 0, 0, 0},
    };
    for (const Case& k : cases) {
        Hr h;
        for (int s = 0; s < 3; ++s) h.cb()->ctrl.hr.hr_set[s][CB_HR_STRENGTH_IDX] = k.idx[s];
        h.cb()->reset_countdown = k.countdown;
        h.cb()->ctrl.hr.hr_allowed = k.allowed;
        EXPECT_EQ(cb_HR_check_enablity(h.cb()), k.want)
            << k.idx[0] << k.idx[1] << k.idx[2] << " countdown " << k.countdown;
    }
}

TEST(CbHrSetup, FramesWithoutTheReconstructionLeaveItsRecordAlone) {
    Hr h;  // no parameter set has a strength
    int16_t frame[320];
    h.cb()->data.cb_frame = frame;
    const std::vector<int16_t> x =
        cbtest::pcm(cbtest::harmonic_complex(200, 4000, -20, 4 * 320, 1));
    const std::vector<unsigned char> before = cbtest::bytes(h.hr());
    for (int f = 0; f < 4; ++f) {
        std::memcpy(frame, &x[size_t(320 * f)], sizeof frame);
        ENH_API_Run_CB(h.cb());
    }
    EXPECT_EQ(cbtest::bytes(h.hr()), before);
}

TEST(CbHrSetup, CommonFieldsFromWord62) {
    struct Case {
        uint16_t w62;
        uint16_t max_bin, peak_gain;
        int16_t peak_shift;
        uint16_t src_thd, decay;
    } cases[] = {
        {0x0000, 192, 32767, 1, 0, 4096},
        {0x0555, 256, 26422, 2, 8192, 8192},  // every selector 1
        {0x0AAA, 128, 32767, 2, 16384, 12192},
        {0x0FFF, 64, 26422, 3, 24576, 16384},
    };
    for (const Case& k : cases) {
        Hr h(k.w62);
        EXPECT_EQ(h.hr()->hr_max_bin, k.max_bin) << std::hex << k.w62;
        EXPECT_EQ(h.hr()->hr_peak_gain, k.peak_gain) << std::hex << k.w62;
        EXPECT_EQ(h.hr()->hr_peak_shift, k.peak_shift) << std::hex << k.w62;
        EXPECT_EQ(h.hr()->hr_src_thd, k.src_thd) << std::hex << k.w62;
        EXPECT_EQ(h.hr()->hr_cep_decay, k.decay) << std::hex << k.w62;
    }
    // Selectors outside 0..3 in the record are held to the table.
    Hr h;
    h.cb()->ctrl.hr.hr_max_sel = 9;
    h.cb()->ctrl.hr.hr_peak_sel = 0xFFFF;
    update_cb_hr(h.hr(), &h.cb()->ctrl.hr);
    EXPECT_EQ(h.hr()->hr_max_bin, 64);
    EXPECT_EQ(h.hr()->hr_peak_shift, 3);
}

TEST(CbHrSetup, RuntimeParametersFollowTheSetOfTheMode) {
    // Word 62: boost selector 1 (46286), comb selector 2 (15604).
    const uint16_t w62 = (1 << 2) | (2 << 4);
    // Normal: strength 2, boost and comb on, source index 2, threshold 4 (700),
    // envelope noise 1. Wide angle: strength 1, boost and comb off. Microphone 2
    // main: strength 3, source index 1, threshold 7 (1000).
    const uint16_t w73 = 2 | 4 | 8 | (2 << 4) | (4 << 6) | (1 << 9);
    const uint16_t w74 = 1;
    const uint16_t w75 = 3 | (1 << 4) | (7 << 6);
    struct Case {
        uint16_t mode;
        int32_t boost;
        uint16_t comb, scale, shift, thd, env, strength;
    } cases[] = {
        {CB_MODE_NORMAL, 46286, 15604, 26422, 2, 700, 1, 8192},
        {CB_MODE_WIDE_ANGLE, 32768, 0, 26422, 1, 300, 0, 16384},
        {CB_MODE_MIC2_MAIN, 32768, 0, 32767, 1, 1000, 0, 0},
        {CB_MODE_MIC2_BLOCKED, 32768, 0, 32767, 0, 32767, 0, 32767},
        {CB_MODE_DMNR_VAD, 32768, 0, 32767, 0, 32767, 0, 32767},
        {12345, 32768, 0, 32767, 0, 32767, 0, 32767},
    };
    for (const Case& k : cases) {
        Hr h(w62, w73, w74, w75);
        h.cb()->data.cb_mode = k.mode;
        h.pf()->dd_alpha_speech = 30500;
        ASSERT_EQ(cb_HR_check_enablity(h.cb()), 32767);
        cb_HR_set_runtime_parameters(h.cb());
        const cb_hr* r = h.hr();
        EXPECT_EQ(r->hr_boost, k.boost) << k.mode;
        EXPECT_EQ(r->hr_comb_depth, k.comb) << k.mode;
        EXPECT_EQ(r->hr_src_scale, k.scale) << k.mode;
        EXPECT_EQ(r->hr_src_shift, k.shift) << k.mode;
        EXPECT_EQ(r->hr_thd, k.thd) << k.mode;
        EXPECT_EQ(r->hr_env_noise_sel, k.env) << k.mode;
        EXPECT_EQ(r->hr_strength, k.strength) << k.mode;
        EXPECT_EQ(r->hr_src_alpha, 30500) << k.mode;
    }
}

// ---- strength ---------------------------------------------------------------------

TEST(CbHrStrength, PeakAboveTheThresholdKeepsTheTargetAndFarEndForcesNoEffect) {
    // Threshold 500 shifted by 1 and scaled by 32767/32768: 1000.
    struct Case {
        int16_t peak;
        uint16_t fe;
        uint16_t strength_after;
    } cases[] = {{1001, 0, 0}, {1000, 0, 32767}, {30000, 1, 32767}, {-5, 0, 32767}};
    for (const Case& k : cases) {
        Hr h;
        h.hr()->hr_thd = 500;
        h.hr()->hr_peak_shift = 1;
        h.hr()->hr_peak_gain = 32767;
        h.hr()->hr_strength = 0;
        h.hr()->hr_strength_s = 20000;
        h.cb()->data.fe_flag = k.fe;
        cb_HR_set_strength(h.cb(), k.peak);
        EXPECT_EQ(h.hr()->hr_strength, k.strength_after) << k.peak << " " << k.fe;
        const double target = k.strength_after;
        // 49150 / 65536 is a little below three quarters.
        EXPECT_NEAR(h.hr()->hr_strength_s, 20000 / 4.0 + 3 * target / 4, 3.0) << k.peak;
    }
}

TEST(CbHrStrength, AfterAFarEndFlagTheSmoothedStrengthClimbsByThreeQuarters) {
    Hr h;
    h.hr()->hr_thd = 300;
    h.hr()->hr_strength = 0;
    h.hr()->hr_strength_s = 0;
    h.cb()->data.fe_flag = 1;
    double s = 0;
    for (int f = 0; f < 8; ++f) {
        cb_HR_set_strength(h.cb(), 30000);
        s = s / 4 + 3 * 32767.0 / 4;
        EXPECT_NEAR(h.hr()->hr_strength_s, s, 3.0) << "frame " << f;
        EXPECT_EQ(h.hr()->hr_strength, 32767);
    }
    EXPECT_GE(h.hr()->hr_strength_s, 32760);
}

// ---- comb and boost ---------------------------------------------------------------

TEST(CbHrComb, GainsFollowTheCombFormula) {
    struct Case {
        uint16_t depth;
        int16_t period;
    } cases[] = {{10888, 160}, {10888, 80}, {19619, 47}, {5603, 200}, {15604, 111}};
    for (const Case& k : cases) {
        int16_t out[256];
        get_comb_filter_coeff(out, k.depth, k.period);
        const double d = k.depth / 32768.0;
        for (int b = 0; b < 256; ++b) {
            const double want = 32768 *
                                (1 + d * d + 2 * d * std::cos(2 * kPi * b * k.period / 512)) /
                                ((1 + d) * (1 + d));
            EXPECT_NEAR(out[b], std::min(want, 32767.0), 3)
                << "depth " << k.depth << " period " << k.period << " bin " << b;
        }
    }
    // Period 160: peaks on the multiples of 3.2 bins.
    int16_t out[256];
    get_comb_filter_coeff(out, 10888, 160);
    for (int b : {0, 16, 32}) EXPECT_GE(out[b], 32760) << b;
    // Depth 0: no comb. A negative or wrapped period counts modulo 512.
    get_comb_filter_coeff(out, 0, 160);
    for (int b = 0; b < 256; ++b) ASSERT_EQ(out[b], 32767) << b;
    int16_t a[256], b2[256], c[256];
    get_comb_filter_coeff(a, 10888, 160);
    get_comb_filter_coeff(b2, 10888, -160);
    get_comb_filter_coeff(c, 10888, 160 + 512);
    EXPECT_TRUE(std::equal(a, a + 256, b2));
    EXPECT_TRUE(std::equal(a, a + 256, c));
}

TEST(CbHrBoost, RaisesTheThreeBinsAroundTheFundamentalWithinTheLimit) {
    Hr h;
    cb_hr* r = h.hr();
    r->hr_boost = 46286;
    r->hr_strength = 0;
    r->hr_f0_bin = 6;
    Spectrum Y = spectrum(), X = spectrum();
    for (int k = 0; k < 256; ++k) {
        Y[size_t(2 * k)] = 100000;
        Y[size_t(2 * k + 1)] = -50000;
        X[size_t(2 * k)] =
            k == 5 ? 1000000 : (k == 6 ? 101000 : 10);  // far above, a little above, below
    }
    const Spectrum before = Y;
    cb_HR_pitch_boost(r, as_work(Y), as_work(X));
    for (int k = 0; k < 256; ++k) {
        const double g = magnitude(Y, k) / magnitude(before, k);
        if (k < 5 || k > 7) {
            ASSERT_EQ(Y[size_t(2 * k)], before[size_t(2 * k)]) << k;
            continue;
        }
        EXPECT_GE(g, 32767 / 32768.0 - 1e-4) << k;
        EXPECT_LE(g, 46286 / 32768.0 + 1e-4) << k;
    }
    EXPECT_NEAR(magnitude(Y, 5) / magnitude(before, 5), 46286 / 32768.0, 1e-3) << "limited";
    EXPECT_NEAR(magnitude(Y, 7) / magnitude(before, 7), 32767 / 32768.0, 1e-3) << "never lowered";
    // No boost without a limit above 0 dB or without a strength.
    for (int variant = 0; variant < 2; ++variant) {
        r->hr_boost = variant == 0 ? 32768 : 46286;
        r->hr_strength = variant == 0 ? 0 : 32767;
        Spectrum y = before;
        cb_HR_pitch_boost(r, as_work(y), as_work(X));
        EXPECT_EQ(y, before) << variant;
    }
    // A fundamental at the edges touches only bins inside the spectrum.
    r->hr_strength = 0;
    for (int16_t L : {int16_t(0), int16_t(255), int16_t(300), int16_t(-4)}) {
        r->hr_f0_bin = L;
        Spectrum y = before;
        cb_HR_pitch_boost(r, as_work(y), as_work(X));
        for (int k = 0; k < 256; ++k) {
            if (k < L - 1 || k > L + 1) {
                ASSERT_EQ(y[size_t(2 * k)], before[size_t(2 * k)]) << L << " " << k;
            }
        }
    }
}

// ---- source, non-linearity and cepstrum --------------------------------------------

TEST(CbHrSource, LowerHalfOnlyWithWeakBinsShrunk) {
    Hr h;
    cb_hr* r = h.hr();
    r->hr_src_thd = 16384;  // half the strongest bin
    r->hr_src_alpha = 32700;
    r->hr_src_scale = 32767;
    r->hr_src_shift = 0;
    for (int16_t& m : r->hr_src_mem) m = 32767;  // a confident memory: gains near 1
    Spectrum X = spectrum();
    std::vector<int32_t> P(256), N(256, 1);
    for (int k = 0; k < 256; ++k) {
        X[size_t(2 * k)] = k == 40 ? 800000 : (k == 41 ? 200000 : 600000);
        P[size_t(k)] = zcb::bin_power(X[size_t(2 * k)], 0);
    }
    cb_HR_clean_source(r, P.data(), N.data(), as_work(X), 256);
    const double g = X[80] / 800000.0;  // the strongest bin keeps its gain
    EXPECT_GT(g, 0.99);
    EXPECT_NEAR(X[2 * 10], 600000 * g, 600000 * 0.002) << "above half the strongest: kept";
    EXPECT_NEAR(X[2 * 41], 200000 * g * (200000.0 / 400000), 200) << "below: scaled by m / T";
    for (int k = 128; k < 256; ++k) ASSERT_EQ(X[size_t(2 * k)], 0) << k;
}

// The sequence without its Nyquist component, which a half spectrum does not carry.
std::vector<double> without_nyquist(std::vector<double> v) {
    double c = 0;
    for (size_t n = 0; n < v.size(); ++n) c += (n % 2 ? -v[n] : v[n]) / double(v.size());
    for (size_t n = 0; n < v.size(); ++n) v[n] -= n % 2 ? -c : c;
    return v;
}

TEST(CbHrNonlinearity, RectifiesAndFiltersTheTimeSignal) {
    // A real sequence, its spectrum, then the non-linearity.
    std::vector<double> s(512);
    for (int n = 0; n < 512; ++n)
        s[size_t(n)] = std::round(3000 * std::sin(2 * kPi * 7 * n / 512) + 800 * std::cos(0.9 * n));
    Spectrum X = spectrum();
    for (int n = 0; n < 512; ++n) X[size_t(2 * n)] = int32_t(s[size_t(n)]);
    CB_FFT(as_work(X));
    Hr h;
    cb_HR_NL(h.cb(), as_work(X));
    CB_IFFT(as_work(X));
    // The model: half-wave rectification, then y[n] = x[n] - 0.91552734375 y[n - 1].
    const std::vector<double> x = without_nyquist(s);
    std::vector<double> y(512);
    double prev = 0;
    for (int n = 0; n < 512; ++n)
        prev = y[size_t(n)] = std::max(x[size_t(n)], 0.0) - 0.91552734375 * prev;
    y = without_nyquist(y);
    double worst = 0;
    for (int n = 0; n < 512; ++n)
        worst = std::max(worst, std::fabs(X[size_t(2 * n)] - y[size_t(n)]));
    // A round trip through the two transforms alone differs by up to about 4 on
    // this sequence (peak 3800); the recursion and a second round trip add to it.
    EXPECT_LE(worst, 16.0) << "largest deviation from the rectified, filtered sequence";
}

std::vector<int16_t> voiced(double f0, int n) {
    return cbtest::pcm(cbtest::harmonic_complex(f0, 4000, -20, n, 11));
}

TEST(CbHrCepstrum, FindsThePitchPeriodOfAVoicedSpectrum) {
    struct Case {
        double f0;
        int16_t f0_bin;
    } cases[] = {{200, 6}, {100, 3}, {160, 5}};
    for (const Case& k : cases) {
        Hr h;
        h.hr()->hr_comb_depth = 10888;
        Spectrum X = analysed(voiced(k.f0, 512));
        cb_HR_NL(h.cb(), as_work(X));
        const int16_t V = cb_HR_cem(h.hr(), as_work(X));
        EXPECT_EQ(h.hr()->hr_f0_bin, k.f0_bin) << "f0 " << k.f0;
        EXPECT_GE(V, 164) << "f0 " << k.f0;
        double energy = 0;
        for (int b = 0; b < 256; ++b) energy += magnitude(X, b);
        EXPECT_GT(energy, 0.0) << "f0 " << k.f0 << ": a source was kept";
        EXPECT_EQ(X[0], 0);
        EXPECT_EQ(X[1], 0);
        // The comb takes the period: near 1 at the first harmonics, near its
        // floor (1 - d)^2 / (1 + d)^2 = 0.25 halfway between them.
        const double spacing = 512 * k.f0 / 16000;
        const int16_t* c = h.hr()->hr_comb;
        for (int m = 1; m <= 3; ++m) {
            EXPECT_GE(c[std::lround(m * spacing)], 28000) << "f0 " << k.f0 << " harmonic " << m;
            EXPECT_LE(c[std::lround((m + 0.5) * spacing)], 16000)
                << "f0 " << k.f0 << " after " << m;
        }
    }
}

TEST(CbHrCepstrum, NoPitchPeakEmptiesTheSource) {
    Hr h;
    Spectrum X = spectrum();
    for (int k = 0; k < 256; ++k) X[size_t(2 * k)] = 500000;  // flat: no period
    cb_HR_cem(h.hr(), as_work(X));
    for (int k = 0; k < 256; ++k) {
        ASSERT_EQ(X[size_t(2 * k)], 0) << k;
        ASSERT_EQ(X[size_t(2 * k + 1)], 0) << k;
    }
}

TEST(CbHrCepstrum, HistoryOfAConstantPeakStaysBoundedAtTwiceThePeak) {
    Hr h;
    cb_hr* r = h.hr();
    r->hr_cep_decay = 16384;
    r->hr_peak_shift = 3;
    r->hr_peak_gain = 26422;
    std::memset(r->hr_cep_hist, 0, sizeof r->hr_cep_hist);
    Spectrum source = analysed(voiced(200, 512));
    cb_HR_NL(h.cb(), as_work(source));
    auto peak_entry = [r] {
        int q = 0;
        for (int i = 1; i < CB_HR_QUEFRENCIES; ++i)
            if (std::abs(r->hr_cep_hist[i][0]) > std::abs(r->hr_cep_hist[q][0])) q = i;
        return q;
    };
    Spectrum X = source;
    cb_HR_cem(r, as_work(X));
    const int q = peak_entry();
    const double peak = r->hr_cep_hist[q][0];
    ASSERT_GT(peak, 0);
    for (int f = 0; f < 40; ++f) {
        X = source;
        cb_HR_cem(r, as_work(X));
        ASSERT_EQ(peak_entry(), q);
        EXPECT_LE(r->hr_cep_hist[q][0], 2 * peak + 2) << "frame " << f;
        for (int i = 0; i < CB_HR_QUEFRENCIES; ++i) {
            if (i != q) {
                ASSERT_EQ(r->hr_cep_hist[i][0], 0) << i;
            }
        }
    }
    EXPECT_GE(r->hr_cep_hist[q][0], 2 * peak - 4) << "settles at twice the peak";
}

// ---- envelopes and the harmonic reference ------------------------------------------

TEST(CbHrEnvelope, CleanEnvelopeSumsThirtyThreeBinsWithMirroredEdges) {
    Hr h;
    std::vector<int32_t> P(256, 100), N(256, 100);
    // Clean power 2 x 4000^2 at bin 0 and at bin 255: sqrt(x / 2) = 4000.
    const int16_t c = int16_t((2 * 4000 * 992 + 32768) >> 16);
    P[0] = P[255] = 100 + 2 * 4000 * 4000;
    cb_HR_calc_clean_envelop(P.data(), N.data(), h.hr(), 256);
    const int16_t* env = h.hr()->hr_clean_env;
    for (int k = 0; k < 256; ++k) {
        int count = 0;
        if (k <= 15) count = 2;  // bin 0 and its mirror (bin -1)
        if (k == 16) count = 1;
        if (k >= 239) count = k - 238;  // bin 255 stands in for the bins past the end
        ASSERT_EQ(env[k], count * c) << k;
    }
    // Noise above the power gives nothing; the largest clean power does not wrap.
    std::fill(P.begin(), P.end(), 50);
    cb_HR_calc_clean_envelop(P.data(), N.data(), h.hr(), 256);
    for (int k = 0; k < 256; ++k) ASSERT_EQ(env[k], 0) << k;
    std::fill(P.begin(), P.end(), 2147483647);
    std::fill(N.begin(), N.end(), -100);
    cb_HR_calc_clean_envelop(P.data(), N.data(), h.hr(), 256);
    for (int k = 0; k < 256; ++k) ASSERT_EQ(env[k], 33 * 992) << k;
}

TEST(CbHrEnvelope, HarmonicEnvelopeRisesFastAndFallsSlower) {
    Spectrum X = spectrum();
    for (int k = 0; k < 256; ++k) X[size_t(2 * k)] = 65536;  // |X| = 65536 / 64 = 1024
    ASSERT_EQ(Fixed_sqrt(uint32_t(zcb::spectrum_power(X[0], 0))), 1024);
    const int32_t a = 33 * ((2 * 1024 * (32767 / 33) + 32768) >> 16);
    std::vector<int16_t> env(256, 0);
    calc_envelop_Cmplx32(as_work(X), env.data(), 0, 256, 16);
    const int16_t rise = int16_t((30719 * a) >> 15);
    for (int k = 0; k < 256; ++k) ASSERT_EQ(env[size_t(k)], rise) << k;
    Spectrum silent = spectrum();
    calc_envelop_Cmplx32(as_work(silent), env.data(), 0, 256, 16);
    for (int k = 0; k < 256; ++k) ASSERT_EQ(env[size_t(k)], (16384 * rise) >> 15) << k;
    // Only bins start..end-1 move.
    std::vector<int16_t> part(256, 0);
    calc_envelop_Cmplx32(as_work(X), part.data(), 10, 20, 16);
    for (int k = 0; k < 256; ++k) ASSERT_EQ(part[size_t(k)] != 0, k >= 10 && k < 20) << k;
}

TEST(CbHrReference, RatiosAndTheirLimit) {
    const int16_t a[6] = {100, 100, 100, 100, 0, 50};
    const int16_t b[6] = {100, 100, 100, 100, 0, 0};
    uint32_t r[6];
    cb_calc_envelop_ratio(r, a, b, 6);
    EXPECT_EQ(r[0], 0u);
    EXPECT_EQ(r[2], 0u);
    EXPECT_EQ(r[3], 32768u);
    EXPECT_EQ(r[4], 0u) << "no clean envelope over no harmonic envelope: no rise";
    EXPECT_EQ(r[5], 2147483647u);
    // L = 4: bins 0..2 cleared, 3..5 kept, the rest scaled with the limit.
    Spectrum X = spectrum();
    for (int k = 0; k < 256; ++k) X[size_t(2 * k)] = X[size_t(2 * k + 1)] = 1000;
    std::vector<uint32_t> ratio(256, 16384);
    ratio[100] = 2147483647u;
    cb_apply_envelop_ratio(ratio.data(), as_work(X), 256, 4, 0x400000);
    for (int k = 0; k < 256; ++k) {
        const int32_t want = k <= 2 ? 0 : (k <= 5 ? 1000 : (k == 100 ? 128000 : 500));
        ASSERT_EQ(X[size_t(2 * k)], want) << k;
        ASSERT_EQ(X[size_t(2 * k + 1)], want) << k;
    }
    // A fundamental outside the spectrum clears or scales only bins that exist.
    for (int16_t L : {int16_t(300), int16_t(-10)}) {
        Spectrum y = spectrum();
        for (int k = 0; k < 256; ++k) y[size_t(2 * k)] = 1000;
        cb_apply_envelop_ratio(ratio.data(), as_work(y), 256, L, 0x400000);
        EXPECT_EQ(y[2 * 200], L > 0 ? 0 : 500) << L;
    }
}

// Repeated on fresh copies of a flat spectrum, the reference takes the shape of
// the clean envelope.
TEST(CbHrReference, RescalesTheSpectrumToTheCleanEnvelope) {
    Hr h;
    cb_hr* r = h.hr();
    r->hr_f0_bin = 3;
    for (int k = 0; k < 256; ++k) r->hr_clean_env[k] = int16_t(3000 + 40 * k);
    Spectrum out;
    for (int f = 0; f < 30; ++f) {
        out = spectrum();
        for (int k = 0; k < 256; ++k) out[size_t(2 * k)] = 40000 * 32;
        cb_HR_calc_harmonic_reference(r, as_work(out), 256);
    }
    // In the envelope's units a bin's magnitude is |X| / 64 and an envelope is
    // the 33-bin sum of magnitude / 33.
    for (int k = 40; k < 216; ++k) {
        double sum = 0;
        for (int j = k - 16; j <= k + 16; ++j) sum += magnitude(out, j) / 64 / 33;
        EXPECT_NEAR(sum, r->hr_clean_env[k], 0.03 * r->hr_clean_env[k]) << k;
    }
    EXPECT_EQ(out[0], 0);
}

// ---- gain rework ------------------------------------------------------------------

struct GainRig {
    Hr h;
    std::vector<int32_t> P, N;
    std::vector<int16_t> G;
    GainRig() : P(256), N(256), G(256) {
        for (int k = 0; k < 256; ++k) {
            N[size_t(k)] = 100000;
            P[size_t(k)] = 100000 * (2 + k % 7);
            G[size_t(k)] = int16_t(8000 + 50 * (k % 11));
        }
        h.hr()->hr_max_bin = 192;
        for (int16_t& c : h.hr()->hr_comb) c = 32767;
    }
    // The reworked gains with the reference at |X|^2 = scale x P.
    std::vector<int16_t> rework(uint16_t strength, double scale) {
        h.hr()->hr_strength = strength;
        h.hr()->hr_strength_s = strength;
        Spectrum X = spectrum();
        for (int k = 0; k < 256; ++k)
            X[size_t(2 * k)] = int32_t(std::lround(std::sqrt(scale * P[size_t(k)] * 2048.0)));
        std::vector<int16_t> g = G;
        cb_HR_calc_gain(g.data(), h.hr(), P.data(), N.data(), as_work(X));
        return g;
    }
};

TEST(CbHrGain, PullsTheGainsTowardsTheReference) {
    GainRig rig;
    const std::vector<int16_t> none = rig.rework(32767, 1.0);
    const std::vector<int16_t> strong = rig.rework(0, 4.0);
    const std::vector<int16_t> empty = rig.rework(0, 0.0);
    for (int k = 4; k < 128; ++k) {
        EXPECT_GT(strong[size_t(k)], none[size_t(k)]) << k;
        EXPECT_LT(empty[size_t(k)], none[size_t(k)]) << k;
    }
    // Above bin 128 the effect fades out towards hr_max_bin.
    EXPECT_GT(strong[130] - none[130], strong[188] - none[188]);
    for (int k : {0, 1, 2, 3, 192, 200, 255})
        for (const auto* g : {&none, &strong, &empty})
            EXPECT_EQ((*g)[size_t(k)], rig.G[size_t(k)]) << k;
}

TEST(CbHrGain, CombShapesTheGainsOnlyWithAStrength) {
    GainRig rig;
    for (int16_t& c : rig.h.hr()->hr_comb) c = 16384;
    const std::vector<int16_t> none = rig.rework(32767, 1.0);
    const std::vector<int16_t> half = rig.rework(8192, 1.0);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(none[size_t(k)], rig.G[size_t(k)]) << k;
        EXPECT_NEAR(half[size_t(k)], rig.G[size_t(k)] / 2.0, 1) << k;
    }
    for (int k = 192; k < 256; ++k) ASSERT_EQ(half[size_t(k)], rig.G[size_t(k)]) << k;
    // Without bins to rework (hr_max_bin 5) only the comb acts; with 0 nothing.
    rig.h.hr()->hr_max_bin = 5;
    const std::vector<int16_t> five = rig.rework(8192, 1.0);
    for (int k = 0; k < 256; ++k)
        ASSERT_NEAR(five[size_t(k)], k < 5 ? rig.G[size_t(k)] / 2.0 : rig.G[size_t(k)], 1) << k;
    rig.h.hr()->hr_max_bin = 0;
    EXPECT_EQ(rig.rework(8192, 1.0), rig.G);
    // A record value beyond the spectrum stops at its last bin.
    rig.h.hr()->hr_max_bin = 1000;
    const std::vector<int16_t> all = rig.rework(8192, 1.0);
    EXPECT_NEAR(all[255], rig.G[255] / 2.0, rig.G[255] / 2.0);
}

// ---- on signals -------------------------------------------------------------------

using cbtest::SingleMicCall;

// Single-microphone call with the normal set at strength index 3, boost and comb
// on: 1 s of noise, then bursts of a harmonic complex (300 ms on, 300 ms off).
struct Bursts {
    static constexpr int kNoise = 50, kOn = 15, kOff = 15, kCount = 4;
    std::vector<int16_t> in;
    std::vector<bool> on;
    Bursts(double f0, uint32_t seed) {
        const int frames = kNoise + kCount * (kOn + kOff);
        const int n = frames * kFrame;
        std::vector<double> x = cbtest::white(-36, n, seed);
        const std::vector<double> h = cbtest::harmonic_complex(f0, 4000, -26, n, seed + 1);
        on.assign(size_t(frames), false);
        for (int b = 0; b < kCount; ++b) {
            const int first = kNoise + b * (kOn + kOff);
            for (int t = first * kFrame; t < (first + kOn) * kFrame; ++t)
                x[size_t(t)] += h[size_t(t)];
            for (int f = 0; f < kOn; ++f) on[size_t(first + f)] = true;
        }
        in = cbtest::pcm(x);
    }
    // A burst frame that starts at least 50 ms after its burst's onset.
    // A frame between bursts that starts at least 60 ms after the last one ended.
    bool quiet(int f) const {
        return !on[size_t(f)] && !on[size_t(f - 1)] && !on[size_t(f - 2)] && !on[size_t(f - 3)];
    }
    bool settled(int f) const {
        return on[size_t(f)] && on[size_t(f - 1)] && on[size_t(f - 2)] && on[size_t(f - 3)];
    }
};

TEST(CbHrSignal, FundamentalBinOfHarmonicBursts) {
    struct Case {
        double f0;
        int16_t f0_bin;
    } cases[] = {{200, 6}, {100, 3}};
    for (const Case& k : cases) {
        const Bursts b(k.f0, 3);
        SingleMicCall call(true, 5, 0x000F);
        ASSERT_EQ(call.cb()->single_mic, 1);
        int frames = 0, hits = 0;
        for (size_t f = 0; f < b.on.size(); ++f) {
            std::memcpy(call.rec[0].pcm16, &b.in[f * kFrame], kFrame * sizeof(int16_t));
            ENH_API_Process(&call.rec[0]);
            if (f >= 3 && b.settled(int(f))) {
                ++frames;
                hits += call.hr()->hr_f0_bin == k.f0_bin;
            }
        }
        EXPECT_GE(hits, 0.9 * frames) << "f0 " << k.f0 << ": fundamental bin " << k.f0_bin << " in "
                                      << hits << " of " << frames << " burst frames";
    }
}

// The reconstruction gives the voiced bursts back some of the level the
// post-filter took, without lifting the noise between them.
TEST(CbHrSignal, VoicedBurstsKeepMoreOfTheirLevel) {
    const Bursts b(200, 5);
    auto level = [&b](uint16_t w73) {
        SingleMicCall call(true, 5, w73);
        const std::vector<int16_t> out = call.run(b.in);
        double burst = 0, noise = 0;
        for (size_t f = Bursts::kNoise; f < b.on.size(); ++f) {
            const double p = cbtest::power(out, f * kFrame, (f + 1) * kFrame);
            if (b.settled(int(f)))
                burst += p;
            else if (b.quiet(int(f)))
                noise += p;
        }
        return std::make_pair(burst, noise);
    };
    const auto off = level(0), on = level(0x000F);
    const double burst_db = cbtest::db(on.first / off.first),
                 noise_db = cbtest::db(on.second / off.second);
    EXPECT_GE(burst_db, 1.5) << "bursts with the reconstruction: " << burst_db << " dB";
    EXPECT_LE(std::fabs(noise_db), 1.5) << "noise between the bursts: " << noise_db << " dB";
}

}  // namespace
