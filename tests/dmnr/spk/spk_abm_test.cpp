// The loudspeaker blocking matrix and spatial filter: the step normaliser, the
// NLMS kernel's path identification and its overflowing step, silence, the
// blocking of coherent sound, and the spatial filter's cancellation with its
// output guard.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "spk_fixture.h"

namespace {

using spktest::im;
using spktest::pack;
using spktest::re;
using spktest::Spk;

TEST(SpeakerNlms, StepNormaliser) {
    struct Case {
        int32_t pow;
        int16_t sh, mode;
        uint16_t bias, mu;
        int16_t exp;
        uint16_t mant, mu_after;
    };
    const Case cases[] = {
        {0, 5, 0, 768, 29490, 14, 16384, 29490},          // silence: the +65536 floor
        {0, 2, 1, 512, 22937, 5, 16384, 22937},           // the bias instead
        {1 << 20, 2, 0, 0, 1000, 6, 257 << 6, 1000},      // (2^24 >> 16) + 1, brought up
        {2048 << 16, 2, 1, 512, 22937, 0, 32767, 22936},  // at the limit: 32767 / 32768
        {4096 << 16, 2, 1, 512, 22937, 0, 32767, 11469},  // twice the limit: half the step
    };
    for (const Case& c : cases) {
        nlms_band_rec r{};
        r.pow_acc = c.pow;
        r.pwr_bias = c.bias;
        r.mu = c.mu;
        shl_pwr_bias_abf_spk(&r, c.sh, c.mode);
        EXPECT_EQ(r.norm_exp, c.exp) << c.pow;
        EXPECT_EQ(r.norm_mant, c.mant) << c.pow;
        EXPECT_EQ(r.mu, c.mu_after) << c.pow;
    }
}

// 2 (re^2 + im^2) of a packed value.
double pw(uint32_t w) {
    return 2.0 * (double(re(w)) * re(w) + double(im(w)) * im(w));
}

TEST(SpeakerNlms, IdentifiesAFourTapPath) {
    std::mt19937 rng(3);
    std::normal_distribution<double> g(0, 3000);
    const double h[4][2] = {{0.6, 0.2}, {-0.3, 0.1}, {0.15, -0.05}, {0.05, 0.0}};
    uint32_t line[4] = {}, w[4] = {};
    int16_t y[2];
    double e_first = 0, e_last = 0, d_last = 0;
    for (int n = 0; n < 3000; ++n) {
        for (int t = 3; t > 0; --t) line[t] = line[t - 1];
        line[0] = pack(int16_t(g(rng)), int16_t(g(rng)));
        double dr = 0, di = 0;  // d = sum conj(h) x
        for (int t = 0; t < 4; ++t) {
            dr += h[t][0] * re(line[t]) + h[t][1] * im(line[t]);
            di += h[t][0] * im(line[t]) - h[t][1] * re(line[t]);
        }
        const uint32_t d = pack(int16_t(std::lround(dr)), int16_t(std::lround(di)));
        nlms_band_rec r{};
        r.pwr_bias = 128;
        r.mu = 16384;
        for (uint32_t x : line) r.pow_acc += int32_t(pw(x));
        shl_pwr_bias_abf_spk(&r, 2, 1);
        const uint32_t e =
            nlms_abf_spk(d, r.mu, 4, 0, y, line, w, 0, r.norm_exp, r.norm_mant, 0, 2, 0, 0);
        if (n < 100) e_first += pw(e);
        if (n >= 2900) {
            e_last += pw(e);
            d_last += pw(d);
        }
    }
    const double erle = 10 * std::log10(d_last / e_last);
    EXPECT_GT(erle, 30.0) << "the error ends only " << erle << " dB below the desired signal";
    EXPECT_GT(e_first, 10 * e_last);
}

// A step whose shifted value overflows is the largest step of its own sign: the
// taps move towards the desired value in both directions.
TEST(SpeakerNlms, OverflowingStepKeepsItsDirection) {
    for (int sign : {1, -1}) {
        uint32_t x[1] = {pack(16000, 0)};
        uint32_t w[1] = {0};
        int16_t y[2];
        const uint32_t d = pack(int16_t(sign * 30000), 0);
        nlms_abf_spk(d, 32767, 1, 0, y, x, w, 0, 0, 16384, 0, 3, 0, 0);
        EXPECT_EQ(re(w[0]) > 0 ? 1 : -1, sign) << "tap " << re(w[0]);
        EXPECT_GT(std::abs(re(w[0])), 1000);
    }
}

TEST(SpeakerAbm, SilenceMovesNothing) {
    Spk s({{13, 0x0203}});
    const uint32_t zero[32] = {};
    for (int blk = 0; blk < 300; ++blk) s.block(zero, zero);
    // The powers stay 0, so the ratios of the +8 floors stay unity (the tracker
    // towards 32767 settles two units below it).
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(s->abm_pow_mic2[k], 0);
        EXPECT_GE(s->abm_ratio1[k], 32765);
        EXPECT_GE(s->abm_ratio2[k], 32765);
    }
    for (int k = 1; k < 16; ++k) {
        EXPECT_EQ(s->sf_shadow[k].norm_mant, 16384);
        EXPECT_EQ(s->sf_shadow[k].norm_exp, 14);
    }
    for (int k = 0; k < 16; ++k)
        for (int t = 0; t < 4; ++t) EXPECT_EQ(s->bank_a->w_abm1[k][t], 0u);
    for (int k = 0; k < 17; ++k)
        for (int t = 0; t < 8; ++t) EXPECT_EQ(s->bank_a->w_sf_main[k][t], 0u);
}

// Microphone 2 a scaled copy of microphone 1: the first filter predicts it and
// its error, the noise reference, falls far below microphone 2.
TEST(SpeakerAbm, BlockingMatrixCancelsCoherentSound) {
    Spk s;
    std::mt19937 rng(9);
    std::normal_distribution<double> g(0, 2500);
    double mic2 = 0, err = 0;
    for (int blk = 0; blk < 2000; ++blk) {
        uint32_t m1[32] = {}, m2[32] = {};
        for (int k = 0; k < 16; ++k) {
            const int16_t r = int16_t(g(rng)), i = int16_t(g(rng));
            m1[k] = pack(r, i);
            m2[k] = pack(int16_t(0.7 * r - 0.2 * i), int16_t(0.7 * i + 0.2 * r));
        }
        s.block(m1, m2);
        if (blk >= 1800)
            for (int k = 0; k < 16; ++k) {
                mic2 += pw(m2[k]);
                err += pw(s->abm_err1[k]);
            }
    }
    const double cut = 10 * std::log10(mic2 / err);
    EXPECT_GT(cut, 30.0) << "the noise reference is only " << cut << " dB below microphone 2";
}

// Microphone 1 is the reference one block later: with the blocking matrix
// trusted and no speech, the spatial filter learns the one-tap path and its
// output falls far below its input.
TEST(SpeakerSpatial, CancelsTheNoiseReference) {
    Spk s({{13, 0x0201}});
    std::mt19937 rng(4);
    std::normal_distribution<double> g(0, 2000);
    s->abm_frames = 1000;
    double in = 0, out = 0;
    for (int blk = 0; blk < 3000; ++blk) {
        for (int k = 0; k < 16; ++k) {
            const uint32_t v = pack(int16_t(g(rng)), int16_t(g(rng)));
            s->mic1_prev[k] = s->mic1_cur[k];
            s->mic1_cur[k] = v;
            s->abm_out[k] = v;
        }
        s->vt.vt_vad_prob = 0;
        s->abm_speech = 0;
        spatial_filter_spk(s.b);
        if (blk >= 2800)
            for (int k = 1; k < 16; ++k) {
                in += pw(s->mic1_prev[k]);
                out += pw(s->abf_out[k]);
            }
    }
    const double cut = 10 * std::log10(in / out);
    EXPECT_GT(cut, 25.0) << "the spatial filter cut only " << cut << " dB";
    EXPECT_EQ(s->abf_out[0], s->mic1_prev[0]);  // band 0 is not filtered
    EXPECT_EQ(s->sf_active, 1);
}

// An output well above its input is replaced by the delayed input.
TEST(SpeakerSpatial, OutputAboveItsInputGivesTheInput) {
    Spk s({{13, 0x0201}});
    s->abm_frames = 1000;
    for (int k = 1; k < 16; ++k) {
        // A main filter that doubles the reference.
        s->bank_a->w_sf_main[k][0] = pack(32767, 0);
        s->line_rec->w_sf_shadow[k][0] = 0;
        s->abm_out[k] = pack(-8000, 0);
        s->mic1_prev[k] = pack(100, 0);
    }
    s->vt.vt_vad_prob = 20000;  // no rerun, no step change
    spatial_filter_spk(s.b);
    for (int k = 1; k < 16; ++k) EXPECT_EQ(s->abf_out[k], pack(100, 0)) << k;
}

}  // namespace
