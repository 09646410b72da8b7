// The 48 kHz noise reducer's analysis-side stages: tone detection, band
// energies with the initial fill, MCRA presence, the VAD's hysteresis, the
// fixed noise estimate and the level calibration.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ndc/ndc_stages.h"
#include "ndc/nr48/nr48_fixture.h"

namespace {

using nr48test::Chan;
constexpr double kPi = 3.14159265358979323846;

std::vector<int32_t> sine_half(double bin, double amp, int half_index) {
    std::vector<int32_t> x(480);
    for (int i = 0; i < 480; ++i) {
        const double t = 480.0 * half_index + i;
        x[size_t(i)] = int32_t(std::lround(amp * std::sin(2 * kPi * bin * t / 1024.0)));
    }
    return x;
}

std::vector<int32_t> noise_half(double amp, uint32_t& seed) {
    std::vector<int32_t> x(480);
    for (int32_t& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = int32_t((int64_t(seed >> 8) - (1 << 23)) * int64_t(amp) / (1 << 23));
    }
    return x;
}

// A steady tone at 1406 Hz (bin 30) is marked; the MCRA smoothing then decays
// by 0.95 per half-frame and the fixed noise is frozen. Noise is not a tone.
TEST(Nr48Tone, SteadyToneFreezesTheTrackers) {
    Chan c;
    for (int k = 0; k < 12; ++k) c.half(sine_half(30, 2e6, k));
    EXPECT_EQ(c.ch->tone_cnt, 2);
    std::vector<int32_t> smooth(c.ch->band_smooth, c.ch->band_smooth + 28);
    std::vector<int32_t> fixed(c.ch->noise_band, c.ch->noise_band + 28);
    const int16_t exp = c.ch->band_smooth_exp, nexp = c.ch->noise_exp;
    c.half(sine_half(30, 2e6, 12));
    ASSERT_EQ(c.ch->tone_cnt, 2);
    for (int b = 0; b < 28; ++b) {
        EXPECT_EQ(c.ch->band_smooth[b], int32_t((int64_t(smooth[size_t(b)]) * 31129) >> 15)) << b;
        EXPECT_EQ(c.ch->noise_band[b], fixed[size_t(b)]) << b;
    }
    EXPECT_EQ(c.ch->band_smooth_exp, exp);
    EXPECT_EQ(c.ch->noise_exp, nexp);

    uint32_t seed = 3;
    c.half(noise_half(2e6, seed));
    EXPECT_EQ(c.ch->tone_cnt, 1) << "the hangover counts down";
    c.half(noise_half(2e6, seed));
    EXPECT_EQ(c.ch->tone_cnt, 0);
    // A tone range with no significant bin (silence) is no tone either.
    c.ch->tone_cnt = 2;
    c.half(std::vector<int32_t>(480, 0));
    c.half(std::vector<int32_t>(480, 0));
    EXPECT_EQ(c.ch->tone_cnt, 0);
}

// During the first half-frames, with the fast-initialisation switch (5) or the
// option (20), all four trackers take the band energies.
TEST(Nr48Bands, InitialFill) {
    struct Case {
        uint16_t w4, w10;
        uint16_t last;  // the last counter value that fills
    } cases[] = {{0x0101, 0x020A, 5}, {0x0301, 0x000A, 20}, {0x0101, 0x000A, 0}};
    for (const Case& k : cases) {
        Chan c({{4, k.w4}, {10, k.w10}, {15, 0x0E00}});
        uint32_t seed = 9;
        for (uint16_t n : {uint16_t(0), k.last, uint16_t(k.last + 1)}) {
            c.ch->nr_frame_cnt = n;
            for (int32_t* t : {c.ch->min_a, c.ch->min_b, c.ch->mcra_noise, c.ch->noise_band})
                t[3] = -5;
            c.q23 = noise_half(1e6, seed);
            c.wire();
            NR_SbAnalysis_48K_Q23(c.ch, c.nr);
            c.ch->nr_frame_cnt = n;
            NR_CriticalBandEnergyEst(c.ch, c.ch, c.nr);
            const bool fill = k.last > 0 && n <= k.last;
            for (int32_t* t : {c.ch->min_a, c.ch->min_b, c.ch->mcra_noise, c.ch->noise_band}) {
                if (fill)
                    EXPECT_EQ(t[3], int32_t(c.nr->band_energy[3])) << "count " << n;
                else
                    EXPECT_EQ(t[3], -5) << "count " << n << ", option " << k.w4;
            }
            if (fill) {
                EXPECT_EQ(c.ch->noise_exp, c.ch->band_energy_exp);
            }
        }
        EXPECT_EQ(c.nr->init_hops, k.w4 & 0x200 ? 20 : 5);
        EXPECT_EQ(c.nr->min_win_mask, k.w4 & 0x200 ? 127 : 31);
    }
}

TEST(Nr48Bands, EnergyIsTheBandMeanOfThePower) {
    Chan c;
    for (int i = 0; i < 2048; ++i) c.ch->spec[i] = int16_t((i * 37) % 2001 - 1000);
    c.ch->spec_exp = 4;
    NR_CriticalBandEnergyEst(c.ch, c.ch, c.nr);
    EXPECT_EQ(c.ch->spec[1], c.ch->spec[1024]) << "bin 0 carries the Nyquist bin";
    int k = 0;
    for (int b = 0; b < 28; ++b) {
        double mean = 0;
        for (int j = 0; j < c.nr->band_size[b]; ++j, ++k)
            mean += double(c.ch->spec[2 * k]) * c.ch->spec[2 * k] +
                    double(c.ch->spec[2 * k + 1]) * c.ch->spec[2 * k + 1];
        mean /= c.nr->band_size[b];
        EXPECT_NEAR(c.nr->band_energy[b], mean, 0.002 * mean + 1) << "band " << b;
    }
    EXPECT_EQ(k, 512);
    EXPECT_EQ(c.ch->band_energy_exp, 2 * 4 - 15);
}

// A band's presence follows its power-to-minimum ratio unless the power lies
// below the absolute floor.
TEST(Nr48Mcra, PresenceAndTheAbsoluteFloor) {
    for (int16_t e : {int16_t(0), int16_t(-20)}) {
        Chan c;
        c.ch->tone_cnt = 1;  // the smoothing only decays, nothing is renormalised
        for (int b = 0; b < 28; ++b) {
            c.ch->band_smooth[b] = 1000;
            c.ch->min_a[b] = c.ch->min_b[b] = 10;
            c.ch->band_presence[b] = 0;
        }
        c.ch->band_smooth_exp = c.ch->min_a_exp = c.ch->min_b_exp = c.ch->mcra_noise_exp = e;
        c.ch->nr_frame_cnt = 5;
        c.ch->min_phase = 0;
        NR_MCRANoiseEst(c.ch, c.ch, c.nr);
        // 950 against 10: both ratio tests say speech, 0.4 + 0.4 of 32767.
        const int want = e == 0 ? 26214 : 0;
        EXPECT_EQ(c.ch->band_presence[7], want) << "exponent " << e;
    }
}

TEST(Nr48Vad, HysteresisBetweenTwoThresholds) {
    struct Case {
        int16_t prob, presence;
        uint16_t flag_in, flag_out;
    } cases[] = {{8000, 6000, 0, 0},
                 {8000, 6000, 1, 1},
                 {20000, 30000, 0, 1},
                 {3000, 0, 1, 0},
                 {15000, 9000, 1, 1}};
    for (const Case& k : cases) {
        Chan c;
        c.ch->speech_prob = k.prob;
        c.ch->speech_flag = k.flag_in;
        for (int b = 0; b < 28; ++b) c.ch->band_presence[b] = k.presence;
        NR_FixedVAD(c.ch, c.ch, c.nr);
        // The band average, weighted 1560 / 32768 per band and capped at 1.
        const double pbar = std::min(1.0, 28 * 1560 / 32768.0 * k.presence / 32768.0);
        const double v = k.prob / 32768.0;
        const double next = v < pbar ? 0.5 * v + 0.5 * pbar : 0.8 * v + 0.2 * pbar;
        EXPECT_NEAR(c.ch->speech_prob / 32768.0, next, 0.001) << k.prob << " " << k.presence;
        EXPECT_EQ(c.ch->speech_flag, k.flag_out) << "probability " << next;
    }
}

TEST(Nr48FixedNoise, FrozenBySpeechToneAndMusic) {
    struct Case {
        int16_t prob;
        uint16_t tone, music;
        bool updates;
    } cases[] = {{11468, 0, 0, true}, {11469, 0, 0, false}, {0, 1, 0, false}, {0, 0, 1, false}};
    for (const Case& k : cases) {
        Chan c;
        uint32_t seed = 4;
        c.half(noise_half(1e6, seed));
        std::vector<int32_t> before(c.ch->noise_band, c.ch->noise_band + 28);
        const int16_t e = c.ch->noise_exp;
        c.ch->speech_prob = k.prob;
        c.ch->tone_cnt = k.tone;
        c.ch->music_flag = k.music;
        NR_FixedNoiseEst(c.ch, c.nr, c.ch);
        const bool same =
            std::equal(before.begin(), before.end(), c.ch->noise_band) && e == c.ch->noise_exp;
        EXPECT_EQ(!same, k.updates) << k.prob << " " << k.tone << " " << k.music;
        EXPECT_EQ(c.ch->gain_noise_exp, c.ch->noise_exp);
        EXPECT_GE(c.ch->noise_exp, -64);
    }
}

// Each band's noise mantissa reaches its bins with a shift of 0, or of 4 when
// only its lower bits are set.
TEST(Nr48FixedNoise, ExpansionToBins) {
    Chan c;
    c.ch->speech_prob = 32767;  // no update, only the expansion
    for (int b = 0; b < 28; ++b) c.ch->noise_band[b] = 0;
    c.ch->noise_band[0] = 5 << 16;
    c.ch->noise_band[1] = 7 << 12;
    c.ch->noise_band[2] = 100;
    NR_FixedNoiseEst(c.ch, c.nr, c.ch);
    const int16_t* bn = znr48::bin_noise(c.nr);
    const uint16_t* bs = znr48::bin_noise_shift(c.nr);
    EXPECT_EQ(bn[1], 5);
    EXPECT_EQ(bs[1], 0);
    EXPECT_EQ(bn[2], 7);
    EXPECT_EQ(bs[3], 4);
    EXPECT_EQ(bn[5], 1) << "below 2^12: the smallest noise";
    EXPECT_EQ(bs[5], 0);
    EXPECT_EQ(bn[511], 1);
}

TEST(Nr48Level, CalibrationInQuarterDecibels) {
    for (int i = 0; i < 16; ++i) EXPECT_EQ(level_db_table[i], NDC_DG_gain_t[i]);
    EXPECT_EQ(NDC_Signal_Level_Calibration_48k(1234, 0, 0, 1), 1234);
    struct Case {
        int16_t q, db, mode;
        double gain_db;
    } cases[] = {{40, 0, 1, 10}, {1, 0, 1, 0.25}, {0, 6, 1, 6}, {8, 3, 2, 10}, {20, 0, 2, 10}};
    for (const Case& k : cases) {
        const int16_t got = NDC_Signal_Level_Calibration_48k(1000, k.q, k.db, k.mode);
        EXPECT_NEAR(20 * std::log10(got / 1000.0), k.gain_db, 0.05)
            << "quarter " << k.q << ", dB " << k.db << ", mode " << k.mode;
    }
}

// The exported helpers nothing in the chain calls.
TEST(Nr48Helpers, MaximumThermalNoiseAndPeakSearch) {
    const int32_t a[3] = {100, 7, -40};
    const int32_t b[3] = {20, 20, -10};
    int32_t out[3];
    uint16_t e = 0;
    Maximum_Statistics(out, &e, a, 2, b, 4, 3);  // b brought to exponent 2: 80, 80, -40
    const double got[3] = {out[0] * std::ldexp(1.0, int16_t(e)),
                           out[1] * std::ldexp(1.0, int16_t(e)),
                           out[2] * std::ldexp(1.0, int16_t(e))};
    EXPECT_EQ(got[0], 400);
    EXPECT_EQ(got[1], 320);
    EXPECT_EQ(got[2], -160);
    Fixed_ThermalNoise(out, &e, nullptr, 0, b, 5, 3);
    EXPECT_EQ(out[0] * std::ldexp(1.0, int16_t(e)), 20 * 32.0);
    EXPECT_EQ(out[2] * std::ldexp(1.0, int16_t(e)), -10 * 32.0);

    // A higher level is taken at once, a lower one moves the peak by an eighth.
    std::vector<int16_t> rec(33101, 0);
    for (int bin = 0; bin < 64; ++bin) rec[size_t(33033 + bin)] = 32767;
    rec[33099] = 32767;
    rec[33097] = 0;
    std::vector<int16_t> x(256, 0);
    for (int i = 0; i < 32; ++i) x[size_t(i)] = 4000;  // group 0: bins 0..7
    const int16_t root = Search_Max(x.data(), 0, rec.data(), 16384);
    EXPECT_GT(root, 0);
    const int16_t high = rec[33100];
    EXPECT_GT(high, 0);
    for (int16_t& v : x) v = 0;
    Search_Max(x.data(), 0, rec.data(), 16384);
    EXPECT_EQ(rec[33100], high + ((0 - high) >> 3));
}

}  // namespace
