// Small stages and routines of the handset chain, each on a table of stated
// cases: the band power routine, the merged well-calibrated VAD, the high-band
// rule, the shadow filter's norm limit, the microphone vote and the blocking
// decision under far-end speech, the level gain's table index, the full-band
// noise level and its flag, the gain smoothing and the converters.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "abf_fixture.h"
#include "dmnr/dmnr_ul_stages.h"

namespace {

using abftest::Bank;
using abftest::pack;

TEST(HandsetStages, BandPowerOfShiftedHalves) {
    struct Case {
        int16_t re, im, s;
        int32_t want;
    } cases[] = {
        {1000, -2000, 0, 2 * 1000 * 1000 + 2 * 2000 * 2000},
        {1000, -2000, 1, 2 * 500 * 500 + 2 * 1000 * 1000},
        {-3, 5, 3, 2 * 1 + 0},  // -3 >> 3 = -1, 5 >> 3 = 0
        {1000, 0, -2, 2 * 4000 * 4000},
        {1, 0, -20, 2 * 32767 * 32767},  // left by 16 only, saturated to 16 bits
        {-32768, 0, 0, 2147483647},      // 2 (-32768)^2 saturates
        {-32768, -32768, 0, 2147483647},
    };
    for (const Case& c : cases)
        EXPECT_EQ(norm_r_shift_32(pack(c.re, c.im), c.s), c.want)
            << c.re << "," << c.im << " >> " << c.s;
}

// Full while (1 - mix)^2 < 0.8, i.e. mix above about 0.106, then linear in (1 - mix)^2.
TEST(HandsetStages, MergedVadIsFullAboveAMixOfAbout0106) {
    EXPECT_EQ(calc_instant_welcal_VAD(0, 0, 0), 7);  // mix 0: (1 - 0)^2 = 1 gives 32767 - 8 x 4095
    EXPECT_EQ(calc_instant_welcal_VAD(int16_t(0.11 * 32768), 0, 0), 32767);
    EXPECT_LT(calc_instant_welcal_VAD(int16_t(0.10 * 32768), 0, 0), 32767);
    // mix = res cp + (1 - res) pr
    EXPECT_EQ(calc_instant_welcal_VAD(0, 32767, int16_t(0.2 * 32768)), 32767);
    for (double mix = 0; mix < 0.1; mix += 0.01) {
        const double u = 1 - mix, expected = std::fmax(0.0, 32767 - 5 * 32768 * (u * u - 0.8));
        EXPECT_NEAR(calc_instant_welcal_VAD(int16_t(mix * 32768), 0, 0), expected, 80) << mix;
    }
}

TEST(HandsetStages, HighBandRuleRampsFrom14000) {
    struct Case {
        int16_t diff, hi, lo, want;
    } cases[] = {
        {0, 0, 0, 0},
        {28000, 0, 0, 0},                                // X = 14000
        {28002, 0, 0, 1},                                // X = 14001: 32768 / 18767 truncated
        {30000, 20000, -20000, 32766},                   // X = 15000 + 16383
        {-32768, 32767, -32768, (2383 * 32768) / 18767}  // X = -16384 + 16383 + ... below the start
    };
    for (const Case& c : cases) {
        const int32_t X = (c.diff >> 1) + (std::clamp<int32_t>(c.hi - c.lo, -32768, 32767) >> 1);
        const int16_t want =
            X - 14000 < 1 ? 0 : (X - 14000 >= 18767 ? 32767 : int16_t((X - 14000) * 32768 / 18767));
        EXPECT_EQ(calc_HB_VAD(uint16_t(c.diff), uint16_t(c.hi), uint16_t(c.lo)), want) << c.diff;
    }
    // Without its switch the rule never raises the block's value.
    Bank bk;
    bk->vad12_diff = 32767;
    bk->vad1_hi = 32767;
    bk->vad1_lo = -32768;
    bk->welcal.wcv_store_on = 0;
    bk->cal_missing = 1;
    Well_cal_Cal_VAD(bk.get());
    EXPECT_LT(bk->welcal_vad, 32767);
    bk->welcal.wcv_store_on = 1;
    Well_cal_Cal_VAD(bk.get());
    EXPECT_EQ(bk->welcal_vad, calc_HB_VAD(32767, 32767, uint16_t(-32768)));
}

TEST(HandsetStages, ShadowFilterNormStaysNearItsLimit) {
    Bank bk;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> v(-20000, 20000);
    DMNR_shadow_vad_struct& r = bk->welcal.shadow[0];
    for (int n = 0; n < 400; ++n) {
        // A difference beam far weaker than the fixed beam drives the taps large.
        const uint32_t x = pack(int16_t(v(rng) / 40), int16_t(v(rng) / 40));
        const uint32_t d = pack(int16_t(v(rng)), int16_t(v(rng)));
        calc_shadow_VAD(&r, x, d, 0, 0, 0);
        double e = 0;
        for (int k = 4; k < DMNR_WCV_TAPS; ++k) {
            const double cr = abftest::re(r.coef[k]) >> 3, ci = abftest::im(r.coef[k]) >> 3;
            e += 2 * (cr * cr + ci * ci);
        }
        ASSERT_LE(std::sqrt(e / 2), 13313 * 1.01) << "block " << n;
    }
}

TEST(HandsetStages, FarEndSpeechHoldsMainMicrophoneAndBlockingResult) {
    Bank bk;
    bk->Mic_selection_VAD_THD = 16384;
    bk->Mic_selection_power_thd_FB = 1500;
    bk->Mic2_blocking_Power_A_B_ratio_band0_thd = 6000;
    bk->vad1_lo = bk->vad2_lo = 0;  // neither microphone active
    bk->Mic2_blocking_speed_thd = 300;
    bk->mic_sel.Mic_selection_speed_thd[0] = bk->mic_sel.Mic_selection_speed_thd[1] = 300;
    // Microphone 1 silent against microphone 2: a vote for microphone 2 each block.
    bk->b1_ratio = 50;
    bk->b1_pow_mic1 = 10;
    for (int n = 0; n < 301; ++n) Cal_mic_selection(bk.get());
    EXPECT_EQ(bk->mic_sel.mic_sel_vote2, 301);
    EXPECT_EQ(bk->mic_sel.sel_main_mic_req, DMNR_MAIN_MIC2);
    bk->mic_sel.sel_main_mic = bk->mic_sel.sel_main_mic_req = DMNR_MAIN_MIC1;
    bk->fe_vad_long = 1;
    for (int n = 0; n < 10; ++n) Cal_mic_selection(bk.get());
    EXPECT_EQ(bk->mic_sel.sel_main_mic_req, DMNR_MAIN_MIC1);
    bk->mic2_block_count = 400;
    bk->mic2_blocked = 0;
    bk->b0_ratio_12 = 0;
    Cal_mic2_blocking(bk.get());
    EXPECT_EQ(bk->mic2_blocked, 0);
    EXPECT_EQ(bk->m2b_flags[0], 1);  // the conditions are still stored
    bk->fe_vad_long = 0;
    Cal_mic2_blocking(bk.get());
    EXPECT_EQ(bk->mic2_blocked, 1);
}

// With microphone 2 main the gain is the table entry at the calibrated level less
// the parameter, brought into the table.
TEST(HandsetStages, LevelGainTableIndexIsClamped) {
    struct Case {
        int16_t level, adjust, want;
    } cases[] = {{6, 0, 8173}, {6, 3, 5786}, {6, -7, 18296}, {2, 7, 4096}, {20, -7, 23034}};
    for (const Case& c : cases) {
        Bank bk;
        bk->mic_sel.frame_main_mic = DMNR_MAIN_MIC2;
        bk->mic_sel.aslr_level = c.level;
        bk->mic_sel.Mic_selection_ASLR_gain = c.adjust;
        Cal_DMNR_ASLR(bk.get());
        EXPECT_EQ(bk->cds.dmnr_aslr_gain, c.want) << c.level << " - " << c.adjust;
    }
}

TEST(HandsetStages, FullBandNoiseLevelAndFlag) {
    struct Case {
        uint16_t fe, hang;
        int16_t values;  // every band value
        uint16_t flag;
    } cases[] = {
        {1, 0, 32767, 1},
        {0, 0, 0, 0},
        {0, 1, 0, 1},      // attenuating during the hangover
        {0, 1, 32767, 0},  // 14 x 4096 x 32767 >> 16 is not below 28650
    };
    for (const Case& c : cases) {
        Bank bk;
        int16_t v[16];
        for (int16_t& x : v) x = c.values;
        fb_ASLR_noise_esti(v, 0, c.fe, c.hang, bk.get());
        EXPECT_EQ(bk->fb_noise_flag, c.flag) << c.fe << " " << c.hang << " " << c.values;
        EXPECT_EQ(bk->aslr[0].fb_flag, c.flag);
        EXPECT_EQ(bk->aslr[0].fb_noise, 0);  // all-zero floors
    }
    Bank bk;
    for (int b = 0; b < 16; ++b) bk->aslr[0].noise_floor[b] = 1000;
    int16_t v[16] = {};
    fb_ASLR_noise_esti(v, 0, 0, 0, bk.get());
    int64_t S = 0;
    for (int16_t w : fb_noise_weight_16k) S += 2 * 1000 * int64_t(w);
    EXPECT_EQ(bk->aslr[0].fb_noise, std::min<int64_t>(8 * (S >> 16), 32767));
}

TEST(HandsetStages, GainSmoothingAndConverters) {
    struct Case {
        int16_t g, h, want;
    } cases[] = {{5000, 4000, 5000},
                 {5000, 6000, int16_t(((6000 * 6552) >> 16) + ((5000 * 58980) >> 16))},
                 {3000, 1000, int16_t(((1000 * 6552) >> 16) + ((3000 * 58980) >> 16))}};
    for (const Case& c : cases) {
        int16_t h = c.h;
        HGain_time_smoothing(c.g, &h);
        EXPECT_EQ(h, c.want);
        h = c.h;
        HGain_time_smoothing_spk(c.g, &h);
        EXPECT_EQ(h, c.want);
    }
    EXPECT_EQ(DMNR_convert_SingleNR_bound(0), 32767);
    EXPECT_EQ(DMNR_convert_SingleNR_bound(1), 9738);
    EXPECT_EQ(DMNR_convert_SingleNR_bound(2), 9738);
    EXPECT_EQ(DMNR_convert_SingleNR_bound(3), 11626);
    uint16_t blk[48], orig[48];
    for (int i = 0; i < 48; ++i) blk[i] = orig[i] = uint16_t(i * 7 + 1);
    swap_blk(blk);
    for (int i = 0; i < 48; ++i) ASSERT_EQ(blk[i], orig[47 - i]);
    swap_blk(blk);
    for (int i = 0; i < 48; ++i) ASSERT_EQ(blk[i], orig[i]);
}

}  // namespace
