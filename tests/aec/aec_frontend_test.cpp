/*
 * Drives the canceller's per-sample front end and its per-block activity detectors directly, with
 * no filter or suppressor stage run. Each case builds a fresh canceller, so nothing carries over
 * between cases. Samples move the far-end and near-end envelopes; the block detectors then read
 * those envelopes, update the noise floors and set flags with hangovers. Many detector tests skip
 * the samples and write an envelope or floor themselves, which makes the threshold under test
 * exact. The last argument of the sample calls is a block slot for the far end but a microphone
 * index for the near end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "ZorSpeechEnh.h"
#include "aec/aec_lifecycle.h"
#include "aec/aec_stages.h"
#include "aec/aec_struct.h"
#include "core/sch_ctx.h"

namespace {

// An uplink canceller as its init leaves it, in a laid-out host block.
struct Canceller {
    size_t size = size_t(ENH_API_Get_Memory());
    // The block is counted in 64-bit words, which gives 8-byte alignment, and the extra word
    // covers the remainder of the division: 20 bytes give 20 / 8 + 1 = 3 words, or 24 bytes. The
    // pointer aec refers to memory laid out by the allocation and owns nothing, so it must not
    // outlive this object.
    std::unique_ptr<uint64_t[]> raw{new uint64_t[size / 8 + 1]};
    std::unique_ptr<ENH_ctrl> rec{new ENH_ctrl()};
    AEC_struct* aec = nullptr;

    Canceller() {
        // A non-zero fill keeps a field that the init leaves unwritten from passing as a proper
        // zero.
        std::memset(raw.get(), 0x5A, size);
        rec->app_mode = ENH_MODE_SPEECH_16K;
        rec->mem_size = int32_t(size);
        // The mode and the size go into the record before this call, and p_sch is read after it,
        // since the contexts are reached through the record.
        ENH_API_Alloc(rec.get(), raw.get());
        SCH_ctx* ctx = rec->p_sch;
        ENH_API_Init_AEC(ctx);
        aec = ctx->aec;
        aec->fe_countdown = 0;
        aec->fe_env3 = 0;
        aec->aec_handset_mode = 1;
        aec->fe_vad_opt = 0;
        // With a zero threshold the long and short flags follow far-end activity itself; the
        // dual-microphone test sets its own thresholds.
        aec->fe_vad_long.vad_thr = aec->fe_vad_short.vad_thr = 0;
        // At 1280 a sample of 1000 becomes 2 x 1000 x 1280 = 2,560,000, the figure the headroom
        // and envelope tests build on.
        aec->p_aec2->agc_rec[0].agc_setting = 1280;
        aec->p_aec2->agc_rec[1].agc_setting = 0;  // only microphone 1's setting scales
    }
    vad_fe_struct& fe() { return aec->fe_vad_rec; }
    vad_ne_struct& ne() { return aec->ne_vad_rec; }
    // The floor is kept with 16 fraction bits, so the shift gives it on the scale of the
    // envelopes.
    int32_t fe_floor() { return int32_t(fe().fe_floor >> 16); }
};

// First-order envelope in double precision: env + (1 - f / 65536) (a - env) per sample.
double envelope(double env, double a, double f, int n) {
    // The factor is the share of the old distance that remains: 61604 closes about 6 % of the gap
    // per sample, 65208 about 0.5 %.
    for (int i = 0; i < n; ++i) env = a + f / 65536.0 * (env - a);
    return env;
}

TEST(AecFrontEnd, ReferenceSampleKeepsAQuarterAndTracksTheFarEndEnvelopes) {
    Canceller c;
    for (int16_t x : {int16_t(0), int16_t(5), int16_t(-5), int16_t(32767), int16_t(-32768)}) {
        int16_t out = 1;
        AEC_fe_sample_based_processing(c.aec, x, &out, 0);
        // The shift rounds towards minus infinity, so 5 gives 1 but -5 gives -2; a division by 4
        // would give -1 and fail here.
        EXPECT_EQ(out, int16_t(x >> 2)) << x;
    }
    // A step up to 10000 rises with 61604/65536 per sample, a step down falls
    // with 65208/65536 and stops at 128; the third envelope has no floor.
    c.fe().fe_env = 687;
    // The sign alternates while the magnitude stays at 10000, so the envelope sees a constant
    // step. The sample output is not needed and is passed as null.
    for (int i = 0; i < 40; ++i)
        AEC_fe_sample_based_processing(c.aec, i % 2 ? 10000 : -10000, nullptr, 3);
    // The integer tracker stays within 1 / (1 - f) of the exact one.
    EXPECT_NEAR(c.fe().fe_env, envelope(687, 10000, 61604, 40), 17);
    EXPECT_EQ(c.aec->fe_level_blk[3], c.aec->fe_env3);
    const int16_t top = c.fe().fe_env;
    for (int i = 0; i < 100; ++i) AEC_fe_sample_based_processing(c.aec, 0, nullptr, 3);
    // The slower fall allows more accumulated rounding: 65536 / (65536 - 65208) is just under 200.
    EXPECT_NEAR(c.fe().fe_env, envelope(top, 0, 65208, 100), 200);
    for (int i = 0; i < 20000; ++i) AEC_fe_sample_based_processing(c.aec, 0, nullptr, 3);
    EXPECT_EQ(c.fe().fe_env, 128);
    EXPECT_EQ(c.fe().fe_env2, 128);
    EXPECT_EQ(c.aec->fe_env3, 0);
    EXPECT_EQ(c.aec->fe_level_blk[3], 0);
}

TEST(AecFrontEnd, FarEndCountdownRunsPerSampleOnlyWithMicrophoneOneMain) {
    struct Case {
        uint16_t mic_state, active;
        int16_t want;
    } cases[] = {{AEC_MIC1_MAIN, 1, 0}, {AEC_MIC1_MAIN, 0, 5}, {AEC_MIC2_MAIN, 1, 5}};
    for (const Case& k : cases) {
        Canceller c;
        c.aec->mic_state = k.mic_state;
        c.fe().fe_active = k.active;
        c.aec->fe_countdown = 5;
        // The marker -1 tells a slot that was not written from one that received the countdown.
        // With microphone 1 main and no far-end activity the slot still gets the unchanged 5; with
        // microphone 2 main it keeps -1.
        c.aec->fe_countdown_blk[2] = -1;
        // Seven samples against a count of five also run past the end, where the count must stay
        // at 0.
        for (int i = 0; i < 7; ++i) AEC_fe_sample_based_processing(c.aec, 100, nullptr, 2);
        EXPECT_EQ(c.aec->fe_countdown, k.want) << "never below 0";
        EXPECT_EQ(c.aec->fe_countdown_blk[2], k.mic_state == AEC_MIC1_MAIN ? k.want : -1);
    }
}

TEST(AecFrontEnd, MicrophoneSampleIsScaledByTheAgcSettingWithItsHeadroom) {
    Canceller c;
    int32_t out = 0;
    // The block exponent starts at its low end and can rise with each louder sample, so a caller
    // has to set it back to -15 for a new block.
    int16_t headroom = -15;
    AEC_Ne_sample_based_processing(c.aec, 0, &out, &headroom, 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(headroom, -15) << "a zero sample leaves the block exponent";
    AEC_Ne_sample_based_processing(c.aec, 1000, &out, &headroom, 0);
    EXPECT_EQ(out, 2 * 1000 * 1280);
    // The left shifts that normalise 2,560,000 into [2^30, 2^31): 30 - floor(log2).
    EXPECT_EQ(headroom, -(30 - int(std::floor(std::log2(2560000.0)))));
    // A sample of 10 scales to 25,600, which alone would need 16 shifts; -16 lies below the -9
    // already held, so the exponent stays.
    AEC_Ne_sample_based_processing(c.aec, 10, &out, &headroom, 0);
    EXPECT_EQ(headroom, -9) << "the largest sample of the block decides";
    c.aec->p_aec2->agc_rec[0].agc_setting = 40000;
    // 2 x 32767 x 40000 is about 2.62 x 10^9 and exceeds 32 bits, so the result must saturate
    // instead of wrapping. The microphone index is 1 here, yet the scale comes from record 0:
    // record 1 holds 0 and would give silence.
    AEC_Ne_sample_based_processing(c.aec, 32767, &out, &headroom, 1);
    EXPECT_EQ(out, INT32_MAX);
    AEC_Ne_sample_based_processing(c.aec, -32768, &out, &headroom, 1);
    EXPECT_EQ(out, INT32_MIN);
    EXPECT_EQ(headroom, 0);
}

TEST(AecFrontEnd, OnlyTheMainMicrophoneMovesTheNearEndEnvelopes) {
    Canceller c;
    c.ne().ne_env = c.ne().ne_env2 = 687;
    int32_t out;
    int16_t headroom = -15;
    for (int i = 0; i < 50; ++i) AEC_Ne_sample_based_processing(c.aec, 1000, &out, &headroom, 1);
    EXPECT_EQ(c.ne().ne_env, 687);
    EXPECT_EQ(c.ne().ne_env2, 687);
    // The tracked magnitude is the high half of 64 times the scaled sample: 2500.
    for (int i = 0; i < 50; ++i) AEC_Ne_sample_based_processing(c.aec, 1000, &out, &headroom, 0);
    EXPECT_NEAR(c.ne().ne_env, envelope(687, 2500, 61604, 50), 17);
    // The second envelope uses a smaller factor and closes about 10 % of the gap per sample, so it
    // reaches 2500 sooner.
    EXPECT_NEAR(c.ne().ne_env2, envelope(687, 2500, 58982, 50), 17);
    // Beyond -2^25 the magnitude saturates at 32767.
    c.aec->p_aec2->agc_rec[0].agc_setting = 40000;
    for (int i = 0; i < 400; ++i) AEC_Ne_sample_based_processing(c.aec, -32768, &out, &headroom, 0);
    // The rounding of the tracker stops a rising envelope 16 short of its input, here at 32751, so
    // the bound leaves some room below 32767.
    EXPECT_GE(c.ne().ne_env, 32700);
}

// ---- block detectors ------------------------------------------------------------------------

TEST(AecVad, SilenceStaysAtTheFloorsWithoutDetection) {
    Canceller c;
    for (int k = 0; k < 200; ++k) {
        // Each block gets 24 samples before its detector call, and the slot index wraps after 14
        // blocks, so slots are reused as in a long run.
        for (int i = 0; i < 24; ++i) AEC_fe_sample_based_processing(c.aec, 0, nullptr, k % 14);
        vad_frontend_aec(c.aec, k % 14);
    }
    EXPECT_EQ(c.fe().fe_env, 128);
    EXPECT_EQ(c.fe_floor(), 128);
    EXPECT_EQ(c.fe().fe_active, 0);
    EXPECT_EQ(c.aec->fe_vad_blk[13], 0);
}

TEST(AecVad, DetectionHoldsFarEndActivityFor64BlocksAndTheBlockFlagFor32) {
    Canceller c;
    c.fe().fe_env = 20000;  // far above the floor of 128
    // Saved beforehand because the call uses this factor for the decision and then overwrites it.
    const uint16_t act = c.fe().fe_thr_act;
    vad_frontend_aec(c.aec, 0);
    EXPECT_EQ(c.fe().fe_active, 1);
    EXPECT_EQ(c.fe().fe_hang_cnt, 64);
    EXPECT_EQ(c.aec->fe_vad_blk[0], 1);
    EXPECT_EQ(c.fe().fe_thr, act) << "the factor after a detection, as it stood";
    EXPECT_EQ(c.fe().fe_thr_act, 6553) << "then renewed from the floor";
    EXPECT_EQ(c.aec->p_aec2->reverb_state, 0);
    int active = 0, flagged = 0;
    // Eighty quiet blocks outlast both hangovers, so the sums show where each flag drops and not
    // just that it was held. The detecting block itself is not counted.
    for (int j = 1; j <= 80; ++j) {
        c.fe().fe_env = 128;  // quiet from now on
        vad_frontend_aec(c.aec, j % 14);
        active += c.fe().fe_active;
        flagged += c.aec->fe_vad_blk[j % 14];
    }
    EXPECT_EQ(active, 64);
    EXPECT_EQ(flagged, 32);
    EXPECT_EQ(c.fe().fe_thr, c.fe().fe_thr_norm);
}

TEST(AecVad, FloorsAreCappedAndChooseTheThresholds) {
    struct Case {
        int32_t floor;
        uint16_t act, norm;
    } cases[] = {{200, 6553, 8192}, {300, 7281, 8192}, {600, 8192, 9362}, {3000, 8192, 9362}};
    // The rows straddle two steps: 200 gives the lowest pair, 300 raises the activity factor
    // alone, and 600 raises both. A floor of 3000 is cut to 2048 and keeps the highest pair.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.floor);
        Canceller c;
        c.fe().fe_floor = c.ne().ne_floor = uint32_t(k.floor) << 16;
        c.fe().fe_env = c.ne().ne_env = int16_t(k.floor);  // the floor stays where it is
        vad_frontend_aec(c.aec, 0);
        EXPECT_EQ(c.fe_floor(), std::min(k.floor, 2048));
        EXPECT_EQ(int32_t(c.ne().ne_floor >> 16), std::min(k.floor, 2048));
        EXPECT_EQ(c.fe().fe_thr_act, k.act);
        EXPECT_EQ(c.fe().fe_thr_norm, k.norm);
        EXPECT_EQ(c.ne().ne_thr_act, k.act);
        EXPECT_EQ(c.ne().ne_thr_norm, k.norm);
    }
}

TEST(AecVad, NearEndBitOfTheBlock) {
    struct Case {
        int16_t env;
        bool bit;
    } cases[] = {{400, false}, {511, false}, {9000, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.env);
        Canceller c;
        c.ne().ne_blk_mask = 0;
        c.ne().ne_hang = 10;  // a running hangover marks the block unless the envelope is low
        // The floor lies above all three envelopes, so the level gives no ground for a detection
        // and the bit at 9000 comes from the running hangover.
        c.ne().ne_floor = uint32_t(20000) << 16;
        c.ne().ne_env = k.env;
        vad_frontend_aec(c.aec, 5);
        // The mask holds one bit per block slot, here bit 5 for slot 5.
        EXPECT_EQ((c.ne().ne_blk_mask >> 5) & 1, k.bit ? 1 : 0);
    }
    // A loud near end in handset use vetoes the block's far-end flag.
    for (uint16_t opt : {uint16_t(0), uint16_t(1)}) {
        Canceller c;
        c.aec->fe_vad_opt = opt;
        c.fe().fe_env = 20000;
        // 2001 is the first near-end level that counts as loud. The veto clears the block flag but
        // leaves far-end activity and its hangover running, and a non-zero fe_vad_opt turns it
        // off.
        c.ne().ne_env = 2001;
        vad_frontend_aec(c.aec, 4);
        EXPECT_EQ(c.fe().fe_active, 1);
        EXPECT_EQ(c.aec->fe_vad_blk[4], opt ? 1 : 0);
    }
}

TEST(AecVad, DualMicrophoneFarEndFlagsKeepTheirHangovers) {
    Canceller c;
    c.aec->fe_vad_long.vad_thr = 8192;
    c.aec->fe_vad_short.vad_thr = 8192;
    c.fe().fe_env = 20000;
    vad_frontend_aec(c.aec, 0);
    EXPECT_EQ(c.aec->fe_vad_long.vad_flag, 1);
    EXPECT_EQ(c.aec->fe_vad_short.vad_flag, 1);
    int long_on = 0, short_on = 0;
    for (int j = 1; j <= 80; ++j) {
        c.fe().fe_env = 128;
        vad_frontend_aec(c.aec, j % 14);
        long_on += c.aec->fe_vad_long.vad_flag;
        short_on += c.aec->fe_vad_short.vad_flag;
    }
    EXPECT_EQ(long_on, 64);
    EXPECT_EQ(short_on, 6);
    // Without a threshold the flag is the far-end activity itself.
    c.aec->fe_vad_long.vad_thr = 0;
    // The quiet blocks have used up the far-end hangover, so it is restarted by hand; otherwise
    // the comparison below would merely match two zeros.
    c.fe().fe_hang_cnt = 3;
    vad_frontend_aec(c.aec, 0);
    EXPECT_EQ(c.aec->fe_vad_long.vad_flag, int16_t(c.fe().fe_active));
    EXPECT_EQ(c.aec->fe_vad_long.vad_flag, 1);
}

TEST(AecVad, WhistleDetectorNeedsItsOwnThreshold) {
    for (int16_t env : {int16_t(1600), int16_t(1700)}) {
        SCOPED_TRACE(env);
        Canceller c;
        c.aec->whistle_vad_thr = 1655;
        c.fe().fe_env = env;  // well above the floor of 128 either way
        c.aec->ref_blk[2][1][0] = -300;
        c.aec->ref_blk[2][1][1] = 100;
        c.aec->ref_bin1_mag = 0;
        vad_frontend_whistle(c.aec, 2);
        EXPECT_EQ(c.fe().fe_active, env > 1655 ? 1 : 0);
        EXPECT_EQ(c.aec->fe_vad_blk[2], env > 1655 ? 1 : 0);
        // |re| + |im| of bin 1 smoothed by 58980/65536 from 0.
        EXPECT_NEAR(c.aec->ref_bin1_mag, 400 * (1 - 58980 / 65536.0), 1);
    }
}

// "/ 65536" of the tracker is the arithmetic shift of the product: a rising
// envelope stops 16 below a constant input (61604 x d / 65536 rounds down to
// -16 for d = -16), a falling one reaches it.
TEST(AecFrontEnd, ConstantReferenceSettlesBelowFromUnderAndOnItFromAbove) {
    for (int16_t start : {int16_t(687), int16_t(20000)}) {
        Canceller c;
        c.fe().fe_env = start;
        for (int i = 0; i < 4000; ++i) AEC_fe_sample_based_processing(c.aec, 10000, nullptr, 0);
        // From below the envelope rests at 10000 - 16 = 9984. From above the distance is positive
        // and the shift drops its fraction: a distance of 1 becomes 65208 >> 16 = 0, which lands
        // on the input.
        EXPECT_EQ(c.fe().fe_env, start < 10000 ? 9984 : 10000) << "from " << start;
    }
}

TEST(AecFrontEnd, CountdownEndsAfterExactly4000FarEndSamples) {
    Canceller c;
    c.aec->mic_state = AEC_MIC1_MAIN;
    c.aec->fe_countdown = 4000;
    c.fe().fe_active = 1;
    for (int i = 0; i < 3999; ++i) AEC_fe_sample_based_processing(c.aec, 500, nullptr, i / 24 % 14);
    EXPECT_EQ(c.aec->fe_countdown, 1);
    // Slot 9 was last written 64 samples before the end of the count, so the 0 checked below can
    // come from this call alone.
    AEC_fe_sample_based_processing(c.aec, 500, nullptr, 9);
    EXPECT_EQ(c.aec->fe_countdown, 0);
    EXPECT_EQ(c.aec->fe_countdown_blk[9], 0);
}

TEST(AecVad, WhistleDetectorAtBothThresholds) {
    for (uint16_t thr : {uint16_t(160), uint16_t(1655)})
        for (int d : {0, 1}) {
            Canceller c;
            c.aec->whistle_vad_thr = thr;
            // An envelope of 161 is about eight times a floor of 20 but barely above 128, so the
            // lower floor leaves whistle_vad_thr to decide. The comparison is strict: a level
            // equal to the threshold is no detection.
            c.fe().fe_floor = 20u << 16;  // low enough for the level test to pass
            c.fe().fe_env = int16_t(thr + d);
            vad_frontend_whistle(c.aec, 1);
            EXPECT_EQ(c.fe().fe_active, d) << thr << " + " << d;
        }
}

TEST(AecVad, UncalledHelpers) {
    for (int16_t env : {int16_t(2000), int16_t(2001)}) {
        Canceller c;
        c.ne().ne_env = env;
        // Preset to 1 because the helper clears the flag for a loud near end and otherwise leaves
        // it as it was.
        int16_t flag = 1;
        vad_DT(&c.ne(), &flag);
        EXPECT_EQ(flag, env >= 2001 ? 0 : 1) << env;
    }
    struct Case {
        int16_t base;
        int32_t floor;
        uint16_t act, norm;
    } cases[] = {
        {256, 255, 6553, 8192},       {256, 256, 7281, 8192},     {256, 511, 7281, 8192},
        {256, 512, 8192, 9362},       {20000, 19999, 6553, 8192}, {20000, 20000, 7281, 8192},
        {20000, 39999, 7281, 8192},   {20000, 40000, 8192, 9362}, {-16385, -40000, 8192, 9362},
        {-16384, -40000, 6553, 8192},
    };
    // For the positive bases the activity factor steps up once the floor reaches the base, and
    // both factors are at their highest from twice the base: with 20000 the changes fall at 20000
    // and 40000.
    for (const Case& k : cases) {
        Canceller c;
        dynamic_noise_threshold(k.base, k.floor, &c.fe());
        EXPECT_EQ(c.fe().fe_thr_act, k.act) << k.base << " " << k.floor;
        EXPECT_EQ(c.fe().fe_thr_norm, k.norm) << k.base << " " << k.floor;
    }
    // The argument selects one of two bands. In the helpers with two numbers in their names, 0
    // gives the first and 1 the second, even where the first is the higher band.
    EXPECT_EQ(delay_observe_band(0), 6);
    EXPECT_EQ(delay_observe_band(1), 13);
    EXPECT_EQ(delay_observe_band_7_11(0), 7);
    EXPECT_EQ(delay_observe_band_7_11(1), 11);
    EXPECT_EQ(delay_observe_band_13_2(0), 13);
    EXPECT_EQ(delay_observe_band_13_2(1), 2);
}

}  // namespace
