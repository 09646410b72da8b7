// The CB's energy VADs through cb_update_stationary_noise and the single
// steps: presence levels, MCRA window and far-end count, the stationary noise
// and its sum, the single-microphone speech decision, the stationary-far-end-free
// flag and the stationary count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "cb/cb_stages.h"
#include "cb/cb_test_host.h"

namespace {

using cbtest::CbHost;

// Records set up by the lifecycle (handset dual-microphone use), fed frames of
// bin powers directly.
struct Vad : CbHost {
    Vad() { start(); }
    cb_energy_VAD& v1() { return pf()->evad1; }
    void frame(int32_t power) {
        std::fill(pf()->noisy_pow, pf()->noisy_pow + 256, power);
        cb_update_stationary_noise(cb());
    }
};

TEST(CbEnergyVad, LevelsRiseFastAndFallByAnEighth) {
    Vad v;
    v.frame(0);
    v.frame(0);
    EXPECT_EQ(v.v1().lvl_lo, 0);
    // A loud frame over a zero minimum: every bin present.
    v.frame(1 << 28);
    EXPECT_GE(v.v1().lvl_lo, 32700);
    EXPECT_GE(v.v1().lvl_hi, 32700);
    EXPECT_GE(v.v1().lvl_mid, 32700);
    EXPECT_EQ(v.cb()->data.evad_lo, uint16_t(v.v1().lvl_lo));
    EXPECT_EQ(v.cb()->data.evad_hi, uint16_t(v.v1().lvl_hi));
    // Back to silence: once the smoothed amplitudes have decayed to the minimum
    // the presence is 0 and the levels drop to an eighth per frame.
    // (the amplitude falls to an eighth per frame: a handful of frames).
    int frames = 0;
    while (v.v1().lvl_lo >= 32000 && frames < 10) {
        v.frame(0);
        ++frames;
    }
    EXPECT_LE(frames, 6);
    const int16_t lo = v.v1().lvl_lo;
    v.frame(0);
    EXPECT_EQ(v.v1().lvl_lo, lo / 8);
    v.frame(0);
    EXPECT_EQ(v.v1().lvl_lo, lo / 64);
}

TEST(CbEnergyVad, WindowIndexAndFarEndCount) {
    cb_energy_VAD v{};
    init_cb_energy_VAD(&v);
    v.mcra_win = 8;
    std::vector<int32_t> P(256, 1000);
    std::vector<uint16_t> idx;
    for (int f = 0; f < 9; ++f) {
        cb_postfiltering_calc_energy_VAD(&v, P.data(), 256, 0, 0);
        idx.push_back(v.win_idx);
    }
    EXPECT_EQ(idx, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 0, 1}));
    // A hold keeps the index, except that 0 becomes the last index of the window.
    cb_postfiltering_calc_energy_VAD(&v, P.data(), 256, 0, 1);
    EXPECT_EQ(v.win_idx, 1);
    v.win_idx = 0;
    cb_postfiltering_calc_energy_VAD(&v, P.data(), 256, 0, 1);
    EXPECT_EQ(v.win_idx, 7);
    // Activity counts up to 67 and down to 0.
    for (int f = 0; f < 70; ++f) cb_postfiltering_calc_energy_VAD(&v, P.data(), 256, 3, 0);
    EXPECT_EQ(v.fe_count, 67);
    for (int f = 0; f < 70; ++f) cb_postfiltering_calc_energy_VAD(&v, P.data(), 256, 0, 0);
    EXPECT_EQ(v.fe_count, 0);
}

// Without presence the estimate settles at noise_bias x 2^pow_shift / 32768 of
// the power (1.47 for the first VAD); the sum covers bins 24 and up.
TEST(CbEnergyVad, StationaryNoiseSettlesAtTheBiasedPower) {
    cb_energy_VAD v{};
    init_cb_energy_VAD(&v);
    v.track_alpha = 16000;
    for (mcra_bin_rec& r : v.mcra) r.speech_p = 0;
    std::vector<int32_t> P(256, 100000);
    int32_t sum = 0;
    for (int f = 0; f < 60; ++f) sum = cb_postfiltering_calc_stationary_noise(&v, P.data(), 256);
    const double want = 100000.0 * 2 * 24084 / 32768;
    EXPECT_NEAR(v.stat_noise[0], want, want * 0.002);
    EXPECT_NEAR(sum, 232 * want, 232 * want * 0.002);
    EXPECT_EQ(sum, v.noise_sum);
    EXPECT_EQ(cb_postfiltering_calc_stationary_noise(&v, P.data(), 24), 0);
    // Full presence holds the estimate: it moves by less than 1/10000 of the gap.
    for (mcra_bin_rec& r : v.mcra) r.speech_p = 32767;
    std::vector<int32_t> loud(256, 1 << 24);
    const double before = v.stat_noise[5], target = (1 << 24) * 2.0 * 24084 / 32768;
    cb_postfiltering_calc_stationary_noise(&v, loud.data(), 256);
    EXPECT_LE(v.stat_noise[5] - before, (target - before) * 1e-4);
}

TEST(CbEnergyVad, LevelGateHoldsEachHalf) {
    cb_energy_VAD v{};
    init_cb_energy_VAD(&v);
    v.ns_gate = 1;
    v.ns_thd_lo = 10000;
    v.ns_thd_hi = 10000;
    v.lvl_lo = 10001;  // the low half is held
    v.lvl_hi = 10000;  // the high half learns
    std::vector<int32_t> P(256, 5000);
    cb_postfiltering_calc_stationary_noise(&v, P.data(), 256);
    EXPECT_EQ(v.stat_noise[127], 0);
    EXPECT_GT(v.stat_noise[128], 0);
    v.ns_gate = 0;
    cb_postfiltering_calc_stationary_noise(&v, P.data(), 256);
    EXPECT_GT(v.stat_noise[127], 0);
}

TEST(CbEnergyVad, StationaryFarEndFreeFlag) {
    struct Case {
        int16_t hi, lo;
        int32_t sum, thd;
        uint16_t fe, fe_count, want;
    } cases[] = {
        {4097, 0, 100, 101, 0, 0, 1},     // high band speech: sum below the threshold
        {4097, 0, 101, 101, 0, 0, 0},     // not below
        {4097, 0, 100, 101, 2, 0, 0},     // far end active
        {4097, 0, 100, 101, 0, 1, 0},     // far end counted recently
        {4096, 4097, 100, 101, 0, 0, 1},  // low high band: the low band must speak
        {4096, 4096, 100, 101, 0, 0, 0},
    };
    for (const Case& c : cases) {
        cb_energy_VAD v{};
        v.lvl_hi = c.hi;
        v.lvl_lo = c.lo;
        v.fe_count = c.fe_count;
        EXPECT_EQ(cb_postfiltering_calc_SFR_flag(&v, c.sum, c.thd, c.fe), c.want)
            << c.hi << " " << c.lo << " " << c.sum << " " << c.fe << " " << c.fe_count;
        EXPECT_EQ(v.sfr_flag, c.want);
    }
}

// stat_limit 0 acts as 150: the count climbs above 150 x 65536, falls below
// 0.8 of that and holds in between (the sum is kept while special noise is on).
TEST(CbEnergyVad, StationaryCountAgainstTheLimit) {
    struct Case {
        uint16_t limit;
        int32_t sum;
        uint16_t count, want;
    } cases[] = {
        {0, 9830401, 10, 11}, {0, 9830400, 10, 10},   {0, 7864200, 10, 10},
        {0, 7864199, 10, 9},  {0, 9830401, 200, 200}, {0, 0, 0, 0},
        {10, 655361, 10, 11}, {10, 524280, 10, 10},   {10, 524279, 10, 9},
    };
    for (const Case& c : cases) {
        Vad v;
        v.cb()->ctrl.stat_limit = c.limit;
        v.cb()->data.snd_flag = 1;
        v.cb()->data.stat_sum = c.sum;
        v.cb()->data.stat_count = c.count;
        v.frame(1000);
        EXPECT_EQ(v.cb()->data.stat_sum, c.sum);
        EXPECT_EQ(v.cb()->data.stat_count, c.want) << c.limit << " " << c.sum << " " << c.count;
    }
}

TEST(CbEnergyVad, StationarySumLearnsOnlyWithoutFarEndAndSpecialNoise) {
    struct Case {
        uint16_t snd, fe;
        bool learns;
    } cases[] = {{0, 0, true}, {1, 0, false}, {0, 1, false}};
    for (const Case& c : cases) {
        Vad v;
        v.cb()->data.snd_flag = c.snd;
        v.cb()->data.fe_flag = c.fe;
        v.cb()->data.stat_sum = -5;
        v.frame(100000);
        EXPECT_EQ(v.cb()->data.stat_sum != -5, c.learns) << c.snd << " " << c.fe;
    }
}

TEST(CbEnergyVad, SingleMicrophoneSpeechDecision) {
    struct Case {
        uint16_t thd_lo, thd_hi, countdown, want;
    } cases[] = {
        {1999, 32767, 0, 32767},  // the low level (16000 / 8 after the frame) above
        {2000, 32767, 0, 0},      // not above
        {32767, 249, 0, 32767},   // the high level (2000 / 8) above
        {1999, 32767, 3, 0},      // never during the post-reset period
    };
    for (const Case& c : cases) {
        Vad v;
        v.cb()->single_mic = 1;
        v.cb()->reset_countdown = c.countdown;
        v.v1().ns_thd_lo = c.thd_lo;
        v.v1().ns_thd_hi = c.thd_hi;
        v.v1().lvl_lo = 16000;
        v.v1().lvl_hi = 2000;
        v.cb()->data.cb_speech = 12345;
        v.frame(0);
        EXPECT_EQ(v.cb()->data.cb_speech, c.want) << c.thd_lo << " " << c.thd_hi;
    }
    // In dual-microphone use the decision is the DMNR's and stays.
    Vad dual;
    dual.cb()->data.cb_speech = 12345;
    dual.frame(0);
    EXPECT_EQ(dual.cb()->data.cb_speech, 12345);
}

TEST(CbEnergyVad, SecondVadAndTheVadOnlyStage) {
    Vad v;
    cb_struct* cb = v.cb();
    cb->vad2_on = 1;
    cb->vad_only = 1;
    cb->ctrl.vad2_fe_src = 1;
    cb->ctrl.vad2_hvad_hold = 1;
    cb->evad2.mcra_win = 32;
    cb->evad2.win_idx = 5;
    cb->data.hvad_speech = 32767;
    const std::vector<unsigned char> first = cbtest::bytes(&v.v1());
    v.frame(100000);
    // Only the second VAD ran: its window held by the harmonicity VAD.
    EXPECT_EQ(cbtest::bytes(&v.v1()), first);
    EXPECT_EQ(cb->evad2.win_idx, 5);
    EXPECT_GT(cb->evad2.stat_noise[10], 0);
    // Far-end activity (taken as its input) holds its noise.
    cb->data.fe_flag = 1;
    cb->data.hvad_speech = 0;
    const int32_t held = cb->evad2.stat_noise[10];
    v.frame(900000);
    EXPECT_EQ(cb->evad2.stat_noise[10], held);
    EXPECT_EQ(cb->evad2.fe_count, 1);
    EXPECT_EQ(cb->evad2.win_idx, 6);
    // Without the far-end source the activity input is 0 and the noise learns.
    cb->ctrl.vad2_fe_src = 0;
    v.frame(900000);
    EXPECT_GT(cb->evad2.stat_noise[10], held);
    // Switched off, the second VAD does nothing.
    cb->vad2_on = 0;
    const std::vector<unsigned char> second = cbtest::bytes(&cb->evad2);
    v.frame(5);
    EXPECT_EQ(cbtest::bytes(&cb->evad2), second);
}

}  // namespace
