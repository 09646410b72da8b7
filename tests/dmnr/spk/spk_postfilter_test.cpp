// The loudspeaker post-filter: the 8-point transforms, the window, the
// headroom shift, the block lag and reconstruction, the pass-through with the
// post-filter off and its restart, the count's wrap, the clamp and the tone
// band, and the gain rule of a critical band.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "spk_fixture.h"

namespace {

using spktest::im;
using spktest::pack;
using spktest::re;
using spktest::Spk;

using C = std::complex<double>;

std::vector<int16_t> random_vector(std::mt19937& rng, int most) {
    std::uniform_int_distribution<int> u(-most, most);
    std::vector<int16_t> v(16);
    for (int16_t& x : v) x = int16_t(u(rng));
    return v;
}

void forward(std::vector<int16_t>& v) {
    ABF_FIXED_DFT_spk(v.data(), 3, 1, 0, dctcos_NB, dctcos_1_NB, dctcos_2_NB);
}
void inverse(std::vector<int16_t>& v) {
    ABF_FIXED_DFT_spk(v.data(), 3, 1, 1, dctcos_NB, dctcos_1_NB, dctcos_22_NB);
}

C dft_bin(const std::vector<int16_t>& v, int k, double sign) {
    C s = 0;
    for (int n = 0; n < 8; ++n)
        s += C(v[size_t(2 * n)], v[size_t(2 * n + 1)]) *
             std::polar(1.0, sign * 2 * M_PI * k * n / 8);
    return s;
}

TEST(SpeakerDft, TransformsByTheirDefinition) {
    std::mt19937 rng(1);
    for (int trial = 0; trial < 200; ++trial) {
        const std::vector<int16_t> x = random_vector(rng, 4095);  // 3 bits of headroom
        for (int dir = 0; dir < 2; ++dir) {
            std::vector<int16_t> y = x;
            dir == 0 ? forward(y) : inverse(y);
            for (int k = 0; k < 8; ++k) {
                const C want = dft_bin(x, k, dir == 0 ? -1 : 1);
                ASSERT_NEAR(y[size_t(2 * k)], want.real(), 2.0) << "bin " << k;
                ASSERT_NEAR(y[size_t(2 * k + 1)], want.imag(), 2.0) << "bin " << k;
            }
            // The radix-2 form gives the same transform.
            std::vector<int16_t> z = x;
            ABF_DIF_FFT(z.data(), int16_t(dir));
            for (int i = 0; i < 16; ++i) ASSERT_NEAR(z[size_t(i)], y[size_t(i)], 4.0) << i;
        }
        std::vector<int16_t> y = x;
        forward(y);
        inverse(y);
        for (int i = 0; i < 16; ++i) ASSERT_NEAR(y[size_t(i)], 8 * x[size_t(i)], 6.0) << i;
    }
}

TEST(SpeakerDft, SaturatesInsteadOfWrapping) {
    std::vector<int16_t> x(16);
    for (int n = 0; n < 8; ++n) {
        x[size_t(2 * n)] = 20000;
        x[size_t(2 * n + 1)] = -20000;
    }
    forward(x);
    EXPECT_EQ(x[0], 32767);
    EXPECT_EQ(x[1], -32768);
    EXPECT_NEAR(x[2], 0, 2);
}

TEST(SpeakerWindow, PairReconstructs) {
    for (int n = 0; n < 4; ++n) {
        const double s = double(ABF_KBD[n]) * ABF_KBD[n] + double(ABF_KBD[n + 4]) * ABF_KBD[n + 4];
        EXPECT_NEAR(s / (32767.0 * 32767.0), 1.0, 5e-5) << n;
    }
}

// The five rings of band 3 filled with constant slots of the given value.
void fill_rings(Spk& s, int16_t v) {
    for (int n = 0; n < 8; ++n) {
        const uint32_t w = pack(v, int16_t(-v));
        s.pf->ring_out[3][n] = s.pf->ring_mic1[3][n] = s.pf->ring_ref[3][n] = w;
        s.pf->ring_mic1_vt[3][n] = s.pf->ring_mic2[3][n] = w;
    }
}

TEST(SpeakerPostFilter, HeadroomShift) {
    const struct {
        int16_t v;
        uint16_t shift;
    } cases[] = {{0, 0}, {4095, 0}, {4200, 1}, {8400, 2}, {16500, 3}, {32767, 3}, {-32768, 3}};
    for (const auto& c : cases) {
        Spk s;
        s->blk_count = 4;
        fill_rings(s, c.v);
        EXPECT_EQ(PF_fill_buffer_and_calc_FFT_norm(s.b, 3), c.shift) << c.v;
        // The windowed middle slot, shifted by the returned count.
        const int16_t w = int16_t((2 * int32_t(c.v) * ABF_KBD[3] + 32768) >> 16);
        EXPECT_EQ(s.pf->work_out[3][0], w == 0 ? 0 : int16_t(w >> c.shift)) << c.v;
    }
}

// Microphone 1 with one value per band and block, through the beamformer (no
// spatial filter) and the post-filter at unity gains.
struct Chain {
    Spk s{{{13, 0x0003}}};  // post-filter on, floors at 0 dB
    std::mt19937 rng{5};
    std::vector<std::vector<uint32_t>> in, out;
    uint32_t step(int16_t scale = 3000) {
        std::normal_distribution<double> g(0, scale);
        std::vector<uint32_t> m1(32, 0), m2(32, 0), y(32);
        for (int k = 0; k < 16; ++k) m1[size_t(k)] = pack(int16_t(g(rng)), int16_t(g(rng)));
        s.block(m1.data(), m2.data(), y.data());
        in.push_back(m1);
        out.push_back(y);
        return y[0];
    }
};

double pw(uint32_t w) {
    return double(re(w)) * re(w) + double(im(w)) * im(w);
}

// The output is the input 8 blocks late (one of the beamformer's history, 7 of
// the post-filter), within the rounding of the transforms; after the reset the
// output is 0 until the first update block.
TEST(SpeakerPostFilter, EightBlocksLateAndReconstructed) {
    Chain c;
    for (int blk = 0; blk < 200; ++blk) c.step();
    for (int blk = 0; blk < 3; ++blk)
        for (int k = 0; k < 16; ++k) EXPECT_EQ(c.out[size_t(blk)][size_t(k)], 0u) << blk;
    double sig = 0, err = 0;
    for (size_t t = 20; t < 200; ++t)
        for (int k = 0; k < 16; ++k) {
            const uint32_t x = c.in[t - 8][size_t(k)], y = c.out[t][size_t(k)];
            sig += pw(x);
            const double dr = re(y) - re(x), di = im(y) - im(x);
            err += dr * dr + di * di;
        }
    const double snr = 10 * std::log10(sig / err);
    EXPECT_GT(snr, 45.0) << "reconstruction SNR " << snr << " dB";
}

// The count wraps from 2^31 - 1 to 0 and the rings run on without a jump.
TEST(SpeakerPostFilter, CountWrapKeepsTheRingsInStep) {
    Chain c;
    c.s->blk_count = 0x7FFFFFFF - 40;
    for (int blk = 0; blk < 120; ++blk) c.step();
    EXPECT_GE(c.s->blk_count, 0);
    EXPECT_LT(c.s->blk_count, 100);
    double sig = 0, err = 0;
    for (size_t t = 20; t < 120; ++t)
        for (int k = 0; k < 16; ++k) {
            const uint32_t x = c.in[t - 8][size_t(k)], y = c.out[t][size_t(k)];
            sig += pw(x);
            const double dr = re(y) - re(x), di = im(y) - im(x);
            err += dr * dr + di * di;
        }
    EXPECT_GT(10 * std::log10(sig / err), 45.0);
}

TEST(SpeakerPostFilter, OffPassesTheMainMicrophoneAndResumesEmpty) {
    Chain c;
    for (int blk = 0; blk < 40; ++blk) c.step();
    // Off: all 32 words of the previous block of the main microphone.
    c.s->pf_on = 0;
    const std::vector<uint32_t> ring =
        std::vector<uint32_t>(&c.s.pf->ring_out[0][0], &c.s.pf->ring_out[0][0] + 128);
    for (int blk = 0; blk < 12; ++blk) c.step();
    for (size_t t = 41; t < 52; ++t)
        for (int k = 0; k < 32; ++k) EXPECT_EQ(c.out[t][size_t(k)], c.in[t - 1][size_t(k)]) << t;
    EXPECT_EQ(ring, std::vector<uint32_t>(&c.s.pf->ring_out[0][0], &c.s.pf->ring_out[0][0] + 128));
    c.s->frame_main_mic = DMNR_MAIN_MIC2;  // microphone 2, silent here
    c.step();
    for (int k = 0; k < 32; ++k) EXPECT_EQ(c.out.back()[size_t(k)], 0u);
    c.s->frame_main_mic = DMNR_MAIN_MIC1;
    c.step(0);
    c.step(0);
    // On again with silence in: nothing of the blocks before the pause comes back.
    c.s->pf_on = 1;
    for (int blk = 0; blk < 12; ++blk) c.step(0);
    for (size_t t = c.out.size() - 12; t < c.out.size(); ++t)
        for (int k = 0; k < 16; ++k) EXPECT_EQ(c.out[t][size_t(k)], 0u) << t;
}

// applied_gain of every critical band set to v, the first n of them to low.
void gains(PF_spk* pf, int16_t v, int n, int16_t low) {
    int i_cb = 0;
    for (int k = 0; k < 16; ++k)
        for (int i = 0; i < 8; i += ABF_CB_width[k]) pf->applied_gain[k][i] = i_cb++ < n ? low : v;
}

TEST(SpeakerPostFilter, ClampNeedsFifteenLowBands) {
    for (int low : {14, 15}) {
        Spk s({{14, 0x0005}});
        s->blk_count = 8;
        s->vt.vt_vad_prob = 0;
        gains(s.pf, 32000, low, 1000);
        const int16_t thd = s.pf->clamp_thd;
        ASSERT_GT(32000, thd);
        apply_PF_and_calc_FFT(s.b);
        // Band 1's mean (taken before band 1 is clamped) caps the high gains.
        int32_t m1 = 0;
        for (int i = 0; i < 8; ++i) m1 += (i < low - 1 ? 1000 : 32000) >> 3;
        EXPECT_EQ(s.pf->applied_gain[15][0], low == 15 ? m1 : 32000) << low;
        EXPECT_EQ(s.pf->applied_gain[0][0], 1000);
    }
}

TEST(SpeakerPostFilter, ToneBandPassesAtUnityButCountsItsGain) {
    for (uint16_t tone : {0, 1}) {
        Spk s;
        s->blk_count = 8;
        s.pf->pf_tone_b2 = tone;
        gains(s.pf, 16384, 0, 0);
        for (int i = 0; i < 8; ++i) s.pf->applied_gain[2][i] = 0;
        for (int k = 0; k < 16; ++k)
            for (int i = 0; i < 8; ++i) s.pf->saved_spec[k][i] = pack(1000, 0);
        apply_PF_and_calc_FFT(s.b);
        // 27 critical bands in bands 0..7 weighted by 723: 8 of them at 0.
        EXPECT_EQ(s.pf->pf_gain_level, int32_t((2 * int64_t(723) * 16384 * 19) >> 16));
        bool passes = false;
        for (int n = 0; n < 4; ++n)
            passes = passes || s.pf->out_ring[2][n][0] != 0 || s.pf->ola_state[2][n][0] != 0;
        EXPECT_EQ(passes, tone == 1);
    }
}

// (xi + sqrt(xi^2 + xi (1 + xi) / gamma)) / (2 (1 + xi)).
double gain_rule(double xi, double gamma) {
    return (xi + std::sqrt(xi * xi + xi * (1 + xi) / gamma)) / (2 * (1 + xi));
}

TEST(SpeakerGain, SpectralGainRule) {
    // Within the range the Q9 values hold without saturation (1 + xi, xi / gamma
    // and 2 (1 + xi) below 64).
    const double xis[] = {0.05, 0.25, 1, 3, 10, 25};
    const double gammas[] = {0.5, 1, 2, 8, 30};
    for (double xi : xis)
        for (double gamma : gammas) {
            const int16_t g = PF_CB_calc_HGain_by_EM_rule(int16_t(std::lround(xi * 512)),
                                                          uint16_t(std::lround(gamma * 512)));
            if (xi / gamma >= 63) continue;
            EXPECT_NEAR(g / 32768.0, std::min(gain_rule(xi, gamma), 1.0), 0.01)
                << xi << " " << gamma;
        }
    EXPECT_EQ(PF_CB_calc_HGain_by_EM_rule(0, 128), 0);
    EXPECT_EQ(PF_CB_calc_post_SNR(1, 1), 128);               // silence: the 0.25 floor
    EXPECT_NEAR(PF_CB_calc_post_SNR(5000, 1000), 2560, 13);  // 5 in Q9
    EXPECT_EQ(PF_CB_calc_post_SNR(0x7FFFFFFF, 5), 32767);
}

TEST(SpeakerGain, StationaryNoiseIsTwiceTheSmallerWithItsOverEstimate) {
    const double factor[4] = {1.0, 1.5849, 2.5119, 4.0};
    for (uint16_t mode = 0; mode < 4; ++mode) {
        Spk s({{14, uint16_t(mode << 12)}});
        s->lt_noise_out[4][0] = 100000;
        s.pf->pow_out[4][0] = 300000;
        const int32_t n = PF_CB_update_stationary_noise(s.b, 4, 0, 0);
        EXPECT_NEAR(n / (2.0 * 100000 * factor[mode]), 1.0, 1e-3) << mode;
        s.pf->pow_out[4][0] = 50000;
        EXPECT_NEAR(PF_CB_update_stationary_noise(s.b, 4, 0, 0) / (2.0 * 50000 * factor[mode]), 1.0,
                    1e-3);
    }
    Spk s;
    s->pf_st_noise_on = 0;
    EXPECT_EQ(PF_CB_update_stationary_noise(s.b, 4, 0, 1), 5);
}

// A silent band: the gain rule gives 0, so the band gets the floor (raised by
// the loud mode), divided by the echo suppressor's gain of the band.
TEST(SpeakerGain, SilentBandGetsTheFloorAfterTheEchoGain) {
    struct Case {
        uint16_t loud_mode;
        int16_t es;
        int16_t expected;
    };
    const int16_t hmin = 10362;
    const int16_t raised = int16_t(4 * ((int32_t(hmin) * 18382) >> 16));
    const Case cases[] = {{0, 32767, int16_t((int32_t(hmin) * 32768) / 32767)},
                          {0, 20000, int16_t((int32_t(hmin) * 32768) / 20000)},
                          {0, 5000, 32767},
                          {0, 0, 32767},
                          {1, 32767, int16_t((int32_t(raised) * 32768) / 32767)}};
    for (const Case& c : cases) {
        Spk s({{14, uint16_t(0x0055 | (c.loud_mode << 8))}});
        s->blk_count = 4;
        s.pf->pf_hmin = hmin;
        s->loud_mode = c.loud_mode;
        s.pf->pf_gain_scale = 8192;
        std::vector<int16_t> es(16, c.es);
        int16_t z[16] = {};
        ABF_CB_post_filtering_spk(6, z, z, z, z, 0, es.data(), s.b);
        EXPECT_EQ(s.pf->gain_sm[6][0], 0);
        EXPECT_EQ(s.pf->applied_gain[6][0], c.expected) << c.loud_mode << " " << c.es;
    }
}

TEST(SpeakerGain, NoiseRatioStaysWithinItsBounds) {
    Spk s;
    PF_spk* pf = s.pf;
    pf->start_count = 0;
    s->vt.vt_vad_prob = 0;
    s->abm_speech = 0;
    // A quiet reference (below 128) with a low noise level pulls towards the minimum.
    pf->lt_pow_ref[4][0] = 100;
    pf->lt_pow_mic1[4][0] = 300;
    pf->ref_ratio[4][0] = 20000;
    for (int i = 0; i < 200; ++i) PF_CB_update_nonstationary_noise(s.b, 4, 0);
    EXPECT_LE(pf->ref_ratio[4][0], pf->ref_ratio_min + 2);
    // Microphone 1 (shifted) at or above the reference leaves the ratio alone.
    pf->lt_pow_ref[4][0] = 1000;
    pf->lt_pow_mic1[4][0] = 1000 << 5;
    const int16_t before = pf->ref_ratio[4][0];
    PF_CB_update_nonstationary_noise(s.b, 4, 0);
    EXPECT_EQ(pf->ref_ratio[4][0], before);
    // A loud reference: the ratio follows microphone 1 over the reference, below the maximum.
    pf->lt_pow_ref[4][0] = 1 << 20;
    pf->lt_pow_mic1[4][0] = (1 << 20) << 3;  // shift 3: ratio near 1
    for (int i = 0; i < 400; ++i) PF_CB_update_nonstationary_noise(s.b, 4, 0);
    EXPECT_LE(pf->ref_ratio[4][0], pf->ref_ratio_max);
    EXPECT_GT(pf->ref_ratio[4][0], 30000);
}

TEST(SpeakerGain, LongTermTrackersFreezeInSpeechAndOnlyFallWithTheFarEnd) {
    Spk s({{13, 0x0100}});
    PF_spk* pf = s.pf;
    pf->start_count = 0;
    s->lt_noise_out[5][0] = 1000;
    pf->pow_out[5][0] = 100000;
    s->vad1_lo = 4096;
    PF_update_long_term_noise(s.b, 5);
    EXPECT_EQ(s->lt_noise_out[5][0], 1000);
    s->vad1_lo = 0;
    s->fe_flag = 1;
    PF_update_long_term_noise(s.b, 5);
    EXPECT_LE(s->lt_noise_out[5][0], 1004);  // the rise factor is 32767: barely moves
    pf->pow_out[5][0] = 10;
    PF_update_long_term_noise(s.b, 5);
    EXPECT_LT(s->lt_noise_out[5][0], 1000);
}

TEST(SpeakerGain, ToneInTheLastBandKeepsTheNoiseSums) {
    Spk s;
    s->lt_noise_out[5][0] = 12345;
    s->lt_noise_sum_out = 77;
    s.pf->pf_tone_b2 = 1;
    int16_t z[16] = {};
    const std::vector<int16_t> es(16, 32767);
    ABF_CB_post_filtering_spk(15, z, z, z, z, 0, es.data(), s.b);
    EXPECT_EQ(s->lt_noise_sum_out, 77);
    s.pf->pf_tone_b2 = 0;
    ABF_CB_post_filtering_spk(15, z, z, z, z, 0, es.data(), s.b);
    EXPECT_EQ(s->lt_noise_sum_out, 12345);
}

}  // namespace
