#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "aec/aec_es.h"
#include "aec/aec_ul_stages.h"
#include "aec_es_fixture.h"
#include "api/lifecycle_fixture.h"
#include "mainroutine/mr_signal.h"

namespace {

using estest::Suppressor;

constexpr int kFrame = 320;

// The generator run on its own: seed = 31821 seed + 13849 modulo 2^16, read
// as signed; the white sample is its arithmetic shift by 8.
std::vector<int> white_samples(int n, int seed = 14631) {
    std::vector<int> w;
    for (int i = 0; i < n; ++i) {
        seed = (31821 * seed + 13849) % 65536;
        if (seed < 0) seed += 65536;
        const int s = seed >= 32768 ? seed - 65536 : seed;
        w.push_back(int(std::floor(s / 256.0)));
    }
    return w;
}

TEST(ComfortNoise, ResetLeavesTheGeneratorAndShapingAtTheirStart) {
    Suppressor s;
    const cng_struct& c = s.b2->cng;
    EXPECT_EQ(c.cng_level, 6 * 65536);
    EXPECT_EQ(c.cng_seed, 14631);
    EXPECT_EQ(c.cng_tilt_a, 32767);
    EXPECT_EQ(c.cng_tilt_b, -8780);
    EXPECT_EQ(c.cng_amp, 0);
    EXPECT_EQ(c.cng_lp, low_flt);
    EXPECT_EQ(c.cng_hp, high_flt_WB);
    EXPECT_TRUE(
        std::all_of(std::begin(c.cng_buf), std::end(c.cng_buf), [](int16_t v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(std::begin(c.cng_lp_hist), std::end(c.cng_lp_hist),
                            [](int16_t v) { return v == 0; }));
}

// Frames before the first reset find the record as a reset leaves it.
TEST(ComfortNoise, InitLeavesTheRecordAsItsReset) {
    testhost::Host h(ENH_MODE_SPEECH_16K);
    h.init();
    const cng_struct& c = h.ctx()->aec2->cng;
    EXPECT_EQ(c.cng_lp, low_flt);
    EXPECT_EQ(c.cng_hp, high_flt_WB);
    EXPECT_EQ(c.cng_seed, 14631);
    EXPECT_EQ(c.cng_level, 6 * 65536);
}

TEST(ComfortNoise, GeneratorStatesAndWhiteSamplesFromTheResetSeed) {
    Suppressor s;
    s.aec->frame_len = 1;
    const int16_t states[] = {19156, 26589, 32658, 19715, -11264};
    const int16_t white[] = {74, 103, 127, 77, -44};
    const std::vector<int> model = white_samples(5);
    for (int i = 0; i < 5; ++i) {
        int16_t out = 0;
        fixed_white_noise_gen(&out, s.aec);
        EXPECT_EQ(s.b2->cng.cng_seed, states[i]) << i;
        EXPECT_EQ(s.b2->cng.cng_lp_hist[0], white[i]) << i;
        EXPECT_EQ(model[size_t(i)], white[i]) << i;
    }
}

// The low-pass alone: every sample the rounded Q15 sum of the six taps over
// the newest white samples.
TEST(ComfortNoise, LowPassShapingIsTheSixTapFilterOfTheWhiteSamples) {
    Suppressor s;
    s.aec->cng_lowpass_only = 1;
    std::vector<int16_t> buf(kFrame);
    fixed_white_noise_gen(buf.data(), s.aec);
    const std::vector<int> w = white_samples(kFrame);
    for (int n = 0; n < kFrame; ++n) {
        double acc = 0;
        for (int j = 0; j < 6; ++j) acc += n - j >= 0 ? double(low_flt[j]) * w[size_t(n - j)] : 0.0;
        EXPECT_EQ(buf[size_t(n)], int16_t(std::floor(acc / 32768 + 0.5))) << n;
    }
}

// The generator and the shaping restart with the record: the same frames
// after every reset, and the shaped noise is not the low-pass noise alone.
TEST(ComfortNoise, NoiseSequenceRestartsAtEveryReset) {
    Suppressor s;
    std::vector<int16_t> first(2 * kFrame), again(2 * kFrame), plain(kFrame);
    for (int f = 0; f < 2; ++f) fixed_white_noise_gen(first.data() + f * kFrame, s.aec);
    init_cng_parms(&s.b2->cng, s.aec);
    for (int f = 0; f < 2; ++f) fixed_white_noise_gen(again.data() + f * kFrame, s.aec);
    EXPECT_EQ(first, again);
    init_cng_parms(&s.b2->cng, s.aec);
    s.aec->cng_lowpass_only = 1;
    fixed_white_noise_gen(plain.data(), s.aec);
    EXPECT_NE(std::vector<int16_t>(first.begin(), first.begin() + kFrame), plain);
    double p = 0;
    for (int16_t v : first) p += double(v) * v;
    EXPECT_GT(p / double(first.size()), 100.0) << "the shaped noise is not faint";
}

TEST(ComfortNoise, FarEndVariantIsSilentWithoutFarEnd) {
    Suppressor s;
    s.aec->cng_fe_only = 1;
    s.aec->blk_count = 1000;
    for (uint32_t& n : s.aec->noise2_sb) n = 300u << 16;
    for (uint16_t& g : s.b2->esp.es_gain_out) g = 16384;
    s.aec->fe_vad_rec.fe_active = 0;
    comfort_noise_generate(nullptr, s.aec);
    EXPECT_EQ(s.b2->cng.cng_amp, 0);
    EXPECT_TRUE(std::all_of(std::begin(s.b2->cng.cng_buf), std::end(s.b2->cng.cng_buf),
                            [](int16_t v) { return v == 0; }));
    // The plain sum of the 15 floors is the level the far-end blocks then use.
    EXPECT_EQ(s.b2->cng.cng_level, 15 * 300);
    s.aec->fe_vad_rec.fe_active = 1;
    comfort_noise_generate(nullptr, s.aec);
    // The removed share: the floors times the final gains (one half), times the NLP gain (1.0).
    const int32_t removed = (((15 * 300 * 16384 * 2 + 32768) >> 16) * 32767) >> 15;
    EXPECT_EQ(s.b2->cng.cng_amp, (15 * 300 - removed) >> 4);
    EXPECT_TRUE(std::any_of(std::begin(s.b2->cng.cng_buf), std::end(s.b2->cng.cng_buf),
                            [](int16_t v) { return v != 0; }));
    // Not before 35 blocks of the canceller.
    s.aec->blk_count = 34;
    comfort_noise_generate(nullptr, s.aec);
    EXPECT_EQ(s.b2->cng.cng_amp, 0);
}

// After a reset the level holds its reset value, a Q16 level of 6; a far-end
// block before the first quiet one reads it as 6, not as 393216.
TEST(ComfortNoise, FarEndVariantAfterAResetReadsTheResetLevelAsSix) {
    for (uint16_t param : {uint16_t(0), uint16_t(31)}) {
        Suppressor s;
        s.aec->cng_fe_only = 1;
        s.aec->cng_param = param;
        s.aec->blk_count = 100;
        s.aec->fe_vad_rec.fe_active = 1;
        comfort_noise_generate(nullptr, s.aec);
        EXPECT_EQ(s.b2->cng.cng_amp, std::max(6, 16 * param) >> 4) << param;
        int peak = 0;
        for (int16_t v : s.b2->cng.cng_buf) peak = std::max(peak, std::abs(int(v)));
        EXPECT_LT(peak, 1000) << "no near-full-scale noise at the start";
    }
}

TEST(ComfortNoise, ContinuousVariantTakesHalfTheCappedLevelWithoutAParameter) {
    Suppressor s;
    s.aec->start_countdown = 0;
    for (uint32_t& n : s.aec->noise2_sb) n = 3000u << 16;
    for (int f = 0; f < 20; ++f) comfort_noise_generate(nullptr, s.aec);
    EXPECT_EQ(s.b2->cng.cng_level >> 16, 2048) << "the high half is capped at 2048";
    // One more frame, compared with the generator run from the same state.
    const cng_struct before = s.b2->cng;
    comfort_noise_generate(nullptr, s.aec);
    const cng_struct after = s.b2->cng;
    s.b2->cng = before;
    std::vector<int16_t> raw(kFrame);
    fixed_white_noise_gen(raw.data(), s.aec);
    const int16_t A = int16_t((2 * int32_t(after.cng_amp) * 1024 + 32768) >> 16);
    for (int i = 0; i < kFrame; ++i)
        ASSERT_EQ(after.cng_buf[i], int16_t((int32_t(raw[size_t(i)]) * A) >> 6)) << i;
}

TEST(ComfortNoise, ContinuousVariantLevelTracking) {
    struct Case {
        bool far_end, near_end;
        int16_t countdown;
        int32_t noise, level_hi;  // per-band floor (high half) and the level before
        double f;                 // the factor the level moves with
    } cases[] = {
        {true, false, 0, 100, 50, 32702},    {true, false, 0, 100, 2000, 32734},
        {false, false, 0, 100, 2000, 32112}, {false, false, 0, 100, 50, 27852},
        {false, true, 0, 100, 50, 32440},    {false, false, 5, 100, 50, 32440},
    };
    for (const Case& c : cases) {
        Suppressor s;
        s.aec->fe_vad_rec.fe_active = c.far_end;
        s.aec->ne_vad_rec.ne_blk_mask = c.near_end ? 4 : 0;
        s.aec->start_countdown = c.countdown;
        for (uint32_t& n : s.aec->noise2_sb) n = uint32_t(c.noise) << 16;
        s.b2->cng.cng_level = c.level_hi << 16;
        comfort_noise_generate(nullptr, s.aec);
        const double N = 14.0 * c.noise;  // bands 1 .. 14
        const double want = N + c.f / 32768 * (c.level_hi - N);
        EXPECT_NEAR(s.b2->cng.cng_level / 65536.0, want, 0.01) << c.f;
    }
}

TEST(ComfortNoise, LoudspeakerAmplitudeIsAtLeastFourAndAddsToTheOutput) {
    for (bool handset : {false, true}) {
        Suppressor s(handset);
        for (uint32_t& n : s.aec->noise2_sb) n = 0;
        s.b2->cng.cng_level = 0;  // no background noise: the base level is 0
        comfort_noise_generate(nullptr, s.aec);
        std::vector<int16_t> out(kFrame, 0);
        add_comfort_noise(out.data(), s.aec);
        const bool silent = std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0; });
        EXPECT_EQ(silent, handset) << "a silent loudspeaker uplink carries comfort noise";
    }
    // The addition saturates.
    Suppressor s;
    std::fill(std::begin(s.b2->cng.cng_buf), std::end(s.b2->cng.cng_buf), int16_t(3000));
    std::vector<int16_t> out(kFrame, 31000);
    add_comfort_noise(out.data(), s.aec);
    EXPECT_EQ(out[0], 32767);
}

// ---- NLP ----------------------------------------------------------------------------------

// Envelope of a frame in double precision: rising with 61604 / 65536 of the
// gap kept per sample, falling with 65208 / 65536; at least 64 at the end.
double envelope(double env, const std::vector<int16_t>& x) {
    for (int16_t v : x) {
        const double a = std::abs(double(v));
        env = a + (a > env ? 61604.0 : 65208.0) / 65536 * (env - a);
    }
    return std::max(env, 64.0);
}

TEST(Nlp, LevelZeroLeavesTheFrameButTracksTheEnvelope) {
    Suppressor s;
    s.b2->es_set.nlp_level = 0;
    const auto x = mrtest::tone(500, 16000, 3000, kFrame);
    std::vector<int16_t> y = x;
    const double want = envelope(s.aec->nlp.nlp_env, x);
    uplink_nlp(y.data(), s.aec);
    EXPECT_EQ(y, x);
    EXPECT_NEAR(s.aec->nlp.nlp_env, want, 0.01 * want + 2);
    std::vector<int16_t> silence(kFrame, 0);
    for (int f = 0; f < 30; ++f) uplink_nlp(silence.data(), s.aec);
    EXPECT_EQ(s.aec->nlp.nlp_env, 64);
}

// A weak output against a loud far end: the gain target is the envelope over
// a threshold of L + (2 fe_env) k L with k from the quiet background.
TEST(Nlp, WeakOutputAgainstALoudFarEndIsAttenuated) {
    for (bool per_group : {false, true}) {
        SCOPED_TRACE(per_group);
        Suppressor s;
        s.b2->es_set.nlp_level = 255;
        s.aec->es_opt = per_group ? 1 : 0;
        s.aec->fe_vad_rec.fe_env = 20000;
        s.b2->cng.cng_level = 11 << 16;
        s.aec->blk_idx = 12;
        s.stat(12, 2).est_energy = 400;  // some echo estimate in the last block
        s.aec->est_exp[2] = 0;
        s.aec->nlp.nlp_env = 64;
        s.aec->nlp.nlp_gain = 32767;
        const auto x = mrtest::tone(700, 16000, 60, kFrame);
        std::vector<int16_t> y = x;
        uplink_nlp(y.data(), s.aec);
        // k = 64 x (511 - 11) = 32000; kL = 249; threshold 255 + (32767 x 249 x 2 >> 16) = 503.
        EXPECT_NEAR(s.aec->nlp.nlp_env, envelope(64, x), 2);
        EXPECT_EQ(s.aec->nlp.nlp_target, int32_t(s.aec->nlp.nlp_env) * 32768 / 503);
        const int32_t g = s.aec->nlp.nlp_gain;
        EXPECT_LT(g, 32767);
        if (!per_group) {
            // One step from 32767 with 57670 / 65536, and the gain on every sample.
            const double t = s.aec->nlp.nlp_target;
            EXPECT_NEAR(g, t + 57670.0 / 65536 * (32767 - t), 1);
            for (int i = 0; i < kFrame; ++i)
                ASSERT_EQ(y[size_t(i)], int16_t((2 * int32_t(x[size_t(i)]) * g + 32768) >> 16))
                    << i;
        } else {
            // 64 steps of five samples with 63570 / 65536, each rounded down.
            const double t = s.aec->nlp.nlp_target;
            const double want = t + std::pow(63570.0 / 65536, 64) * (32767 - t);
            EXPECT_LE(g, want + 1);
            EXPECT_GE(g, want - 64);
        }
    }
}

TEST(Nlp, WithoutAnEchoEstimateTheTargetIsOpen) {
    Suppressor s;
    s.b2->es_set.nlp_level = 255;
    s.aec->fe_vad_rec.fe_env = 20000;
    s.aec->nlp.nlp_gain = 20000;
    std::vector<int16_t> y(kFrame, 10);
    uplink_nlp(y.data(), s.aec);
    EXPECT_EQ(s.aec->nlp.nlp_target, 32767);
    EXPECT_NEAR(s.aec->nlp.nlp_gain, 32767 + 58980.0 / 65536 * (20000 - 32767), 1);
}

}  // namespace
