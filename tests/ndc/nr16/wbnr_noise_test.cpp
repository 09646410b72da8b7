// Band stages of the 16 kHz noise reducer: speech probability and its
// hysteresis, the band presence floor, the noise update and its freeze, the
// total noise level's asymmetric tracking, the suppression depth and its slew.
#include <gtest/gtest.h>

#include <cmath>

#include "ndc/nr16/nr16_rig.h"

namespace {

using namespace nr16test;

TEST(WbNrBands, SpeechProbabilityAndItsHysteresis) {
    struct Case {
        int16_t presence;  // in every band
        int16_t prob;
        uint16_t flag;
        int16_t want_prob;
        uint16_t want_flag;
    } cases[] = {
        // Full presence: 17 x 2458 + 4 x 4916 saturates; half the gap is closed.
        {32767, 0, 0, 16384, 1},
        {32767, 10000, 0, 10000 + 11384, 1},
        // No presence: a fifth of the gap, down to the band between the thresholds.
        {0, 9000, 1, 7200, 1},
        {0, 9000, 0, 7200, 0},
        {0, 8000, 1, 6400, 0},
        // Partial presence: 17 x 819 + 4 x 1638, already reached.
        {20000, 20475, 0, 20475, 1},
    };
    for (const Case& c : cases) {
        Reducer r;
        nr_chan* ch = r.chan(true);
        std::fill(ch->band_presence, ch->band_presence + 21, c.presence);
        ch->speech_prob = c.prob;
        ch->speech_flag = c.flag;
        WB_NR_SpeechProbEst(ch, ch, r.nr);
        EXPECT_EQ(ch->speech_prob, c.want_prob) << "presence " << c.presence << " from " << c.prob;
        EXPECT_EQ(ch->speech_flag, c.want_flag) << "presence " << c.presence << " from " << c.prob;
    }
}

TEST(WbNrBands, StrengthSlewsAtMost164PerHop) {
    // Downlink, level 5, no noise: the strength table's last entry.
    Reducer r({{8, 5 << 9}});
    r.nr->nr_dir = NR_DIR_DL;
    nr_chan* ch = r.chan(false);
    ch->noise_level = 0;
    ch->nr_strength = 32767;
    int hops = 0;
    while (ch->nr_strength != 10000 && hops < 1000) {
        const int16_t before = ch->nr_strength;
        WB_NR_SetLevel(ch, r.nr, ch);
        ASSERT_LE(before - ch->nr_strength, 164);
        ++hops;
    }
    EXPECT_EQ(hops, 139) << "(32767 - 10000) / 164 rounded up";
    WB_NR_SetLevel(ch, r.nr, ch);
    EXPECT_EQ(ch->nr_strength, 10000) << "it stops on the target";
}

TEST(WbNrBands, StrengthAndWeightByNoiseLevel) {
    struct Case {
        bool ul;
        uint16_t level;
        int32_t noise_upper;  // upper half of noise_level
        uint16_t quiet_pass_off;
        int16_t want_strength;
        int16_t want_factor;
    } cases[] = {
        {true, 7, 2000, 0, 12911, 32767},  // entry 10
        {true, 7, 600, 0, 17465, 16384},   // entry 9
        {true, 0, 100, 0, 31490, 13045},   // entry 2
        {true, 0, 20, 0, 30573, 13045},    // entry 3
        {true, 0, 12, 0, 30573, 20675},   {true, 0, 0, 0, 30573, 32767},
        {false, 5, 0, 0, 10000, 32767},  // downlink quiet: the deepest entry
        {false, 5, 0, 1, 21037, 32767},  // unless the quiet pass is off
        {true, 5, 0, 0, 21037, 32767},   // and never on the uplink
    };
    for (const Case& c : cases) {
        Reducer r;
        r.nr->nr_dir = c.ul ? NR_DIR_UL : NR_DIR_DL;
        r.nr->dl_quiet_pass_off = c.quiet_pass_off;
        nr_chan* ch = r.chan(c.ul);
        ch->nr_level = c.level;
        ch->noise_level = c.noise_upper * 65536;
        for (int h = 0; h < 200; ++h) WB_NR_SetLevel(ch, r.nr, ch);
        EXPECT_EQ(ch->nr_strength, c.want_strength)
            << "level " << c.level << " noise " << c.noise_upper;
        EXPECT_EQ(ch->level_factor, c.want_factor)
            << "level " << c.level << " noise " << c.noise_upper;
    }
}

TEST(WbNrBands, ToneHoldRisesAndFalls) {
    Reducer r;
    nr_chan* ch = r.chan(true);
    ch->tone_cnt = 2;
    for (int h = 0; h < 22; ++h) WB_NR_SetLevel(ch, r.nr, ch);
    EXPECT_EQ(ch->tone_hold, 32767) << "1500 per hop, saturating";
    ch->tone_cnt = 0;
    WB_NR_SetLevel(ch, r.nr, ch);
    EXPECT_EQ(ch->tone_hold, 32267);
    for (int h = 0; h < 100; ++h) WB_NR_SetLevel(ch, r.nr, ch);
    EXPECT_EQ(ch->tone_hold, 0);
}

// Band arrays at exponent 0: energy, smooth, noise.
void set_bands(Reducer& r, nr_chan* ch, int32_t energy, int32_t smooth, int32_t noise) {
    for (int b = 0; b < 21; ++b) {
        r.nr->band_energy[b] = uint32_t(energy);
        ch->band_smooth[b] = smooth;
        ch->noise_band[b] = noise;
    }
    ch->band_energy_exp = ch->band_smooth_exp = ch->noise_exp = 0;
}

// Noise of band 0 at exponent 0.
double noise0(const nr_chan* ch) {
    return ch->noise_band[0] * std::pow(2.0, ch->noise_exp);
}

TEST(WbNrBands, NoiseUpdateBySpeedAndPresence) {
    struct Case {
        uint16_t speed;
        int16_t presence;
        double want;  // band 0 noise after one update from 2^24 toward energy 2^26
    } cases[] = {
        {3, 0, 16777216 + 0.5 * 50331648},   // 0.5 of the gap
        {0, 0, 16777216 + 0.03 * 50331648},  // 0.03
        {2, 2620, 16777216 + 0.3 * 50331648},
        // Middle presence: the weight 1438 - 2876 T / 65536 (Q15) toward the smoothed energy.
        {0, 8000, 16777216 + (1438.0 - 2876.0 * 8000 / 65536) / 32768 * (33554432 - 16777216)},
        {0, 16384, 16777216},  // speech-like presence: unchanged
    };
    for (const Case& c : cases) {
        Reducer r;
        r.nr->noise_speed = c.speed;
        nr_chan* ch = r.chan(true);
        set_bands(r, ch, 1 << 26, 1 << 25, 1 << 24);
        std::fill(ch->band_presence, ch->band_presence + 21, c.presence);
        ch->speech_prob = 0;
        WB_NR_NoiseEst(r.nr, ch, ch);
        EXPECT_NEAR(noise0(ch), c.want, c.want * 0.003)
            << "speed " << c.speed << " presence " << c.presence;
    }
}

TEST(WbNrBands, NoiseFreezesForSpeechTonesAndMusic) {
    struct Case {
        const char* name;
        bool ul;
        uint16_t fast_freeze;
        int16_t prob;
        uint16_t tone, music;
        bool frozen;
    } cases[] = {
        {"uplink adapts up to 11468", true, 0, 11468, 0, 0, false},
        {"uplink freezes at 11469", true, 0, 11469, 0, 0, true},
        {"fast freeze at 4917", true, 1, 4917, 0, 0, true},
        {"downlink freezes at 4917", false, 0, 4917, 0, 0, true},
        {"downlink adapts at 4916", false, 0, 4916, 0, 0, false},
        {"tone", true, 0, 0, 1, 0, true},
        {"music", true, 0, 0, 0, 717, true},
    };
    for (const Case& c : cases) {
        Reducer r;
        r.nr->nr_dir = c.ul ? NR_DIR_UL : NR_DIR_DL;
        r.nr->ul_fast_freeze = c.fast_freeze;
        nr_chan* ch = r.chan(c.ul);
        set_bands(r, ch, 1 << 26, 1 << 25, 1 << 24);
        std::fill(ch->band_presence, ch->band_presence + 21, int16_t(0));
        ch->speech_prob = c.prob;
        ch->tone_cnt = c.tone;
        ch->music_flag = c.music;
        WB_NR_NoiseEst(r.nr, ch, ch);
        EXPECT_EQ(noise0(ch) == double(1 << 24), c.frozen) << c.name;
    }
}

TEST(WbNrBands, SmoothedBandsDecayDuringATone) {
    Reducer r;
    nr_chan* ch = r.chan(true);
    set_bands(r, ch, 1 << 26, 1 << 28, 1 << 24);
    ch->tone_cnt = 1;
    WB_NR_Subband_VAD(ch, ch, r.nr);
    const double s = ch->band_smooth[3] * std::pow(2.0, ch->band_smooth_exp);
    // The stated multiplier 2040070144 / 2^31, rounded.
    const int64_t want = (2 * int64_t(2040070144) * (1 << 28) + (int64_t(1) << 31)) >> 32;
    EXPECT_EQ(s, double(want)) << "about 5 % per hop, the hop's energy left out";
}

TEST(WbNrBands, PresenceAgainstTheMinimumAndTheAbsoluteFloor) {
    struct Case {
        int32_t smooth;  // band_smooth (exponent 0); the minimum is 2^20
        int16_t presence_before;
        int16_t want;
    } cases[] = {
        {1 << 20, 0, 0},             // at the minimum: no step
        {(1 << 20) * 10, 0, 13107},  // 0.1259 of it above the minimum: one step
        {(1 << 20) * 20, 0, 26214},  // above twice the minimum: two steps
        {(1 << 20) * 6, 10000, 13107 + (10000 * 13106 >> 16)},  // 0.2518 once present
        {20, 32767, 0},  // tiny band: below the absolute floor
    };
    for (const Case& c : cases) {
        Reducer r;
        nr_chan* ch = r.chan(true);
        for (int b = 0; b < 21; ++b) {
            r.nr->band_energy[b] = uint32_t(c.smooth);
            ch->band_smooth[b] = c.smooth;
            ch->min_a[b] = ch->min_b[b] = 1 << 20;
            ch->band_presence[b] = c.presence_before;
        }
        ch->band_energy_exp = ch->band_smooth_exp = ch->min_a_exp = ch->min_b_exp = 0;
        ch->tone_cnt = 0;
        ch->loud_flag = 0;
        ch->nr_frame_cnt = 5;  // inside a minimum window
        ch->min_phase = 0;
        WB_NR_Subband_VAD(ch, ch, r.nr);
        EXPECT_EQ(ch->band_presence[4], c.want) << "smoothed " << c.smooth;
    }
}

TEST(WbNrBands, TotalNoiseRisesAtOnceAndFallsSlowly) {
    Reducer r({{8, 0}});
    nr_chan* ch = r.chan(false);
    r.nr->nr_dir = NR_DIR_DL;
    ch->speech_prob = 32767;  // frozen band noise: only the total moves
    auto total_for = [&](int32_t band_noise) {
        for (int b = 0; b < 21; ++b) ch->noise_band[b] = band_noise;
        ch->noise_exp = -16 + 3;  // shift s = 0 at the downlink with the 16 kHz layout
        WB_NR_NoiseEst(r.nr, ch, ch);
        return ch->noise_level;
    };
    // t = sum over bands of 2 x (upper half) x width = 2 x 1000 x 128.
    EXPECT_EQ(total_for(1000 << 16), 256000) << "rises at once";
    ch->noise_level = 600 << 16;
    const int32_t before = ch->noise_level;
    const int32_t after = total_for(1000 << 16);
    EXPECT_EQ(after, before + ((256000 - before) >> 10)) << "falls by 1/1024 of the gap";
    ch->noise_level = 500 << 16;
    EXPECT_EQ(total_for(1000 << 16), 256000) << "below 512 in level units it follows at once";
}

TEST(WbNrBands, FastInitTakesTheFirstHopsAsNoise) {
    Reducer r({{10, 0x0200}});  // uplink fast init
    ASSERT_EQ(r.nr->ul_fast_init, 1);
    nr_chan* ch = r.chan(true);
    int16_t hop[160];
    const std::vector<int16_t> x = pcm(white_noise(160, -30, 2));
    std::copy(x.begin(), x.end(), hop);
    ch = r.prepare(true, hop);
    ch->nr_frame_cnt = 10;
    WB_NR_SbAnalysis(r.nr, r.drc, ch);
    WB_NR_EstCriticalBandEnergy(ch, r.nr);
    for (int b = 0; b < 21; ++b) {
        EXPECT_EQ(ch->noise_band[b], int32_t(r.nr->band_energy[b]));
        EXPECT_EQ(ch->min_a[b], int32_t(r.nr->band_energy[b]));
    }
    EXPECT_EQ(ch->noise_exp, 2 * ch->spec_exp + 1);
    ch->nr_frame_cnt = 11;
    ch->noise_band[0] = 5;
    WB_NR_EstCriticalBandEnergy(ch, r.nr);
    EXPECT_EQ(ch->noise_band[0], 5) << "after ten hops the copy stops";
}

}  // namespace
