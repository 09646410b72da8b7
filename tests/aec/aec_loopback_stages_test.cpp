// The block stages of the two loop-back cancellers (downlink and whistle) on
// records their resets leave, with the block's spectra and flags the tests
// prepare; the step-control variants nothing calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "aec/aec_bfp.h"
#include "aec/aec_canceller.h"
#include "aec/aec_dl.h"
#include "aec/aec_lifecycle.h"
#include "aec/aec_loopback.h"
#include "aec/aec_ul_stages.h"
#include "aec/canceller_fixture.h"
#include "api/lifecycle_fixture.h"
#include "core/sch_ctx.h"
#include "mainroutine/mr_struct.h"

namespace {

constexpr int kBlock = 5;

// A call host with both loop-back cancellers on, taken through their resets.
struct Loopbacks : testhost::Host {
    uint16_t saved_bias[17];
    explicit Loopbacks(uint16_t word1 = 0x0402) : Host(ENH_MODE_SPEECH_16K) {
        std::memcpy(saved_bias, sb_pwr_bias, sizeof saved_bias);
        for (int i = 0; i < 2; ++i) rec[i].feature_bits = 0x11F;
        word(1, word1);
        word(3, 0xC200);  // front end bypassed, whistle canceller on
        word(4, 0x0080);  // downlink canceller on
        start();
    }
    ~Loopbacks() { std::memcpy(sb_pwr_bias, saved_bias, sizeof saved_bias); }
};

// One loop-back instance with the slots of block k: its records, its workspace
// and, for the whistle, the uplink block its slots lead to.
struct Block {
    AEC_struct* a;
    MR_sb_struct* sb;
    cplx16* spec;  // the near-end spectrum the slots point at
    int16_t* bexp;
    int16_t* exp;
    int k;

    MR_blk_slots& s() const { return sb->MR_cur_blk; }
    cplx16* ref() const { return reinterpret_cast<cplx16*>(a->ref_blk[k]); }
    void far_end(int16_t flag) const {
        *s().cur_fe_flag = flag;
        a->fe_vad_blk[k] = flag;
    }
};

Block downlink_block(SCH_ctx* c, int k) {
    MR_sb_struct* sb = c->dl_mr_sb;
    zmr::point_block_slots(sb, k, false);
    c->dl_aec->blk_idx = int16_t(k);
    return {c->dl_aec, sb, sb->spec_mic1[k], sb->bexp_mic1[k], &sb->exp_mic1[k], k};
}

// The whistle slots as the uplink main routine sets them: the microphone-1
// slots and per-bin exponents lead to the uplink block.
Block whistle_block(SCH_ctx* c, int k) {
    MR_sb_struct* sb = c->whistle_mr_sb;
    zmr::point_block_slots(sb, k, false);
    MR_blk_slots& s = sb->MR_cur_blk;
    s.cur_mic1_in = s.cur_mic1_out = c->mr_sb->spec_mic1[k];
    s.cur_mic1_bexp = c->mr_sb->bexp_mic1[k];
    c->whistle_aec->blk_idx = int16_t(k);
    return {c->whistle_aec,   sb, c->mr_sb->spec_mic1[k], c->mr_sb->bexp_mic1[k],
            &sb->exp_mic1[k], k};
}

// Random complex bands in +-a for the near end and the reference of every block.
void fill_block(const Block& b, std::mt19937& rng, int a) {
    std::uniform_int_distribution<int> d(-a, a);
    for (int j = 0; j < MR_BINS; ++j) b.spec[j] = {int16_t(d(rng)), int16_t(d(rng))};
    for (int j = 0; j < AEC_NUM_BANDS; ++j) b.ref()[j] = {int16_t(d(rng)), int16_t(d(rng))};
}

bool all_zero(const aec_cplx16* p, int n) {
    for (int i = 0; i < n; ++i)
        if (p[i][0] != 0 || p[i][1] != 0) return false;
    return true;
}

// v x 2^e at plain scale: saturated for e >= 0, shifted right otherwise.
int16_t plain(int16_t v, int e) {
    const double x = e >= 0 ? std::ldexp(double(v), std::min(e, 16)) : std::floor(std::ldexp(v, e));
    return int16_t(std::max(-32768.0, std::min(32767.0, x)));
}

// ---- both instances ---------------------------------------------------------------------------

// Bands 0 and 1 have step 0 in both tables: after many far-end blocks of a
// reference that the near end follows, their coefficients are still zero and
// their error is the near-end sample; the bands above have learnt.
TEST(LoopbackStages, BandsZeroAndOneNeverAdapt) {
    for (bool whistle : {false, true}) {
        SCOPED_TRACE(whistle ? "whistle" : "downlink");
        Loopbacks h;
        SCH_ctx* c = h.ctx();
        std::mt19937 rng(3);
        for (int n = 0; n < 60; ++n) {
            const int k = n % 13;
            const Block b = whistle ? whistle_block(c, k) : downlink_block(c, k);
            fill_block(b, rng, 6000);
            // The near end is the reference itself (at exponent -2).
            for (int j = 0; j < AEC_NUM_BANDS; ++j) b.spec[j] = b.ref()[j];
            *b.exp = -2;
            std::fill(b.bexp, b.bexp + MR_BINS, int16_t(-2));
            b.far_end(1);
            if (whistle)
                sb_whistle_aec(b.a, b.sb, 16000, k, 13);
            else
                sb_dl_aec(b.a, b.sb, 16000, k, 13);
            for (int j = 0; j < 2; ++j) {
                ASSERT_EQ(b.a->err_blk[k][j][0], b.spec[j].re) << "block " << n << " band " << j;
                ASSERT_EQ(b.a->err_blk[k][j][1], b.spec[j].im) << "block " << n << " band " << j;
                ASSERT_EQ(b.bexp[j], -2);
            }
        }
        const AEC_struct* a = whistle ? c->whistle_aec : c->dl_aec;
        for (int j = 0; j < AEC_NUM_BANDS; ++j)
            EXPECT_EQ(all_zero(a->band_coef[j], AEC_LONG_TAPS), j < 2) << "band " << j;
    }
}

// The near-end samples of the estimator's bands (5, 6 and the band pair) are
// kept at plain Q15: the downlink's from its input at the block exponent, the
// whistle's from the uplink block at its common exponent (bin 0's).
TEST(LoopbackStages, EstimatorSamplesAtPlainScale) {
    for (int e : {3, 0, -2, 20}) {
        for (bool whistle : {false, true}) {
            SCOPED_TRACE(testing::Message() << (whistle ? "whistle " : "downlink ") << e);
            Loopbacks h;
            SCH_ctx* c = h.ctx();
            const Block b = whistle ? whistle_block(c, kBlock) : downlink_block(c, kBlock);
            b.a->est_band_lo = 11;
            b.a->est_band_hi = 13;
            std::memset(b.ref(), 0, sizeof(cplx16) * AEC_NUM_BANDS);
            for (int j = 0; j < AEC_NUM_BANDS; ++j)
                b.spec[j] = {int16_t(1000 * j - 7001), int16_t(-300 * j + 5)};
            b.far_end(0);
            if (whistle) {
                // The common exponent in every bin; the block exponent
                // differs, so only bin 0's can give the result.
                std::fill(b.bexp, b.bexp + MR_BINS, int16_t(e));
                *b.exp = int16_t(e - 5);
                Normal_flt_process_whistle(b.a, b.sb, 0);
            } else {
                *b.exp = int16_t(e);
                std::fill(b.bexp, b.bexp + MR_BINS, int16_t(e + 7));
                Normal_flt_process_dl(b.a, b.sb, 0);
            }
            const int bands[4] = {5, 6, 11, 13};
            for (int ch = 0; ch < 4; ++ch) {
                const int j = bands[ch];
                EXPECT_EQ(b.a->est_ne_samp[ch][kBlock][0], plain(int16_t(1000 * j - 7001), e))
                    << ch;
                EXPECT_EQ(b.a->est_ne_samp[ch][kBlock][1], plain(int16_t(-300 * j + 5), e)) << ch;
            }
        }
    }
}

// ---- downlink canceller ----------------------------------------------------------------------

// With second_pass a band keeps whichever of error and near-end sample has
// the smaller power: a filter that overshoots gives back the near-end sample,
// one that fits keeps its small error.
TEST(DownlinkStages, SecondPassReturnsTheNearEndWhereTheErrorIsLouder) {
    Loopbacks h;
    SCH_ctx* c = h.ctx();
    const Block b = downlink_block(c, kBlock);
    AEC_struct* a = b.a;
    a->second_pass_on = 1;
    for (int j = 0; j < AEC_NUM_BANDS; ++j) {
        b.ref()[j] = {8000, 0};
        b.spec[j] = {1000, 200};
        std::memset(a->band_coef[j], 0, sizeof(aec_cplx16) * AEC_LONG_TAPS);
        std::memset(a->band_hist[j], 0, sizeof(aec_cplx16) * AEC_LONG_TAPS);
        // Odd bands: a gain of -1 on the newest sample, the error d + 8000.
        // Even bands: (1000 + 200i) / 8000, which takes d off.
        a->band_coef[j][0][0] = int16_t(j % 2 ? -32768 : 4096);
        a->band_coef[j][0][1] = int16_t(j % 2 ? 0 : -819);
        a->band[j].coef_exp = 0;
    }
    *b.exp = 0;
    b.far_end(0);  // no adaptation
    Pre_nlms_dl(a, b.sb);
    ASSERT_EQ(a->second_pass, 1);
    Normal_flt_process_dl(a, b.sb, 0);
    for (int j = 0; j < AEC_NUM_BANDS; ++j) {
        SCOPED_TRACE(j);
        const double lsb = std::ldexp(1.0, b.bexp[j]);
        const double re = a->err_blk[kBlock][j][0] * lsb, im = a->err_blk[kBlock][j][1] * lsb;
        if (j % 2) {
            EXPECT_NEAR(re, 1000, lsb);
            EXPECT_NEAR(im, 200, lsb);
        } else {
            EXPECT_LT(std::fabs(re) + std::fabs(im), 40) << "the fitting filter's error";
        }
    }
}

// Without its control stages the instance keeps what the reset left: the
// double-talk hangover, the noise floors, the echo-path gains and the far-end
// hangover, through downlink frames with a far end and its return.
TEST(DownlinkStages, ControlStateStaysAsTheResetLeftIt) {
    Loopbacks h;
    SCH_ctx* c = h.ctx();
    const AEC_struct* a = c->dl_aec;
    const auto before = std::make_unique<AEC_struct>(*a);
    std::mt19937 rng(9);
    std::normal_distribution<double> g(0, 3000);
    std::vector<int16_t> out(7400 + 320 * 40, 0);
    for (int f = 0; f < 40; ++f) {
        int16_t* dl = h.rec[0].pcm16 + PCM_SLOT_DL * 320;
        for (int i = 0; i < 320; ++i) {
            const size_t at = size_t(f * 320 + i);
            const double far = f % 8 < 4 ? g(rng) : 0.0;
            const double loop = at >= 7344 ? 0.3 * out[at - 7344] : 0.0;
            dl[i] = int16_t(std::max(-32768.0, std::min(32767.0, far + loop)));
        }
        ENH_API_DL_Process(&h.rec[0]);
        std::copy(dl, dl + 320, out.begin() + f * 320);
    }
    EXPECT_GT(a->blk_count, before->blk_count + 400) << "the canceller ran";
    EXPECT_EQ(a->dt_hang, before->dt_hang);
    EXPECT_EQ(a->dt_cnt, before->dt_cnt);
    EXPECT_EQ(a->fe_hang, before->fe_hang);
    EXPECT_EQ(a->noise_fb, before->noise_fb);
    EXPECT_EQ(std::memcmp(a->noise_sb, before->noise_sb, sizeof a->noise_sb), 0);
    EXPECT_EQ(std::memcmp(a->noise2_sb, before->noise2_sb, sizeof a->noise2_sb), 0);
    EXPECT_EQ(std::memcmp(a->noise_cnt, before->noise_cnt, sizeof a->noise_cnt), 0);
    EXPECT_EQ(std::memcmp(a->erl_exp, before->erl_exp, sizeof a->erl_exp), 0);
    for (int k = 0; k < AEC_MAX_BLOCKS; ++k)
        for (int j = 0; j < AEC_NUM_BANDS; ++j)
            ASSERT_EQ(a->blk_band_stat[k][j].erl_gain, before->blk_band_stat[k][j].erl_gain);
}

// The downlink canceller takes the suppressor's background-noise masks from
// its own switches (the uplink step control, which fills them, does not run).
TEST(DownlinkStages, BackgroundNoiseMasksFollowTheInstancesSwitches) {
    for (uint16_t off : {uint16_t(0), uint16_t(1)}) {
        Loopbacks h;
        SCH_ctx* c = h.ctx();
        const Block b = downlink_block(c, 0);
        b.a->bgnt_on = 1;
        AEC2_struct* b2 = b.a->p_aec2;
        b2->es_set.es_off = off;
        b2->es_set.es_smooth_off = uint16_t(1 - off);
        b2->es_off_mask = 0x1234;
        b2->es_smooth_off_mask = 0x0F0F;
        std::memset(b.ref(), 0, sizeof(cplx16) * AEC_NUM_BANDS);
        sb_dl_aec(b.a, b.sb, 16000, 0, 13);
        EXPECT_EQ(b2->es_off_mask, off ? 0x3FFF : 0);
        EXPECT_EQ(b2->es_smooth_off_mask, off ? 0 : 0x3FFF);
    }
}

TEST(DownlinkStages, StandBySuppressorScalesTheOutputAndClearsTheLastBin) {
    Loopbacks h;
    SCH_ctx* c = h.ctx();
    for (int16_t bins : {int16_t(17), int16_t(40), int16_t(5)}) {
        SCOPED_TRACE(bins);
        const Block b = downlink_block(c, kBlock);
        AEC_struct* a = b.a;
        a->num_bins = bins;
        const int16_t values[] = {-32768, -12345, -1, 0, 1, 2, 777, 32767};
        for (int j = 0; j < AEC_NUM_BANDS; ++j) {
            a->err_blk[kBlock][j][0] = values[j % 8];
            a->err_blk[kBlock][j][1] = values[(j + 3) % 8];
        }
        for (int j = 0; j < MR_BINS; ++j) b.spec[j] = {4444, -4444};
        BypassEcho_Suppress(a, b.sb, 0, kBlock);
        const int n = std::min<int>(bins, 17);
        for (int j = 0; j < n - 1; ++j) {
            for (int p = 0; p < 2; ++p) {
                const int64_t v = a->err_blk[kBlock][j][p];
                const int64_t want = std::max<int64_t>(
                    -32768, std::min<int64_t>(32767, (2 * v * 27659 + 32768) >> 16));
                EXPECT_EQ(p ? b.spec[j].im : b.spec[j].re, want) << j;
            }
        }
        EXPECT_EQ(b.spec[n - 1].re, 0);
        EXPECT_EQ(b.spec[n - 1].im, 0);
        for (int j = n; j < MR_BINS; ++j) EXPECT_EQ(b.spec[j].re, 4444) << j;
    }
}

// ---- whistle canceller --------------------------------------------------------------------------

// A detector with empty filters and a silent reference, whose smoothed error
// and estimate are set so that its SER after this block's update is about ser.
void set_detector_ser(SB_NLMS_struct& f, aec_cplx16* hist, aec_cplx16* coef, double ser,
                      cplx16* mic_band) {
    std::memset(hist, 0, sizeof(aec_cplx16) * f.taps);
    std::memset(coef, 0, sizeof(aec_cplx16) * f.taps);
    *mic_band = {8000, 0};  // the error of the block: |d| = 8000 at exponent 0
    f.err_energy = 16000;   // 8000 at exponent -1: the error energy stays
    f.err_energy_exp = -1;
    // The estimate decays by 0.9 in the block: SER = 8000 / (0.9 E).
    const double E = 8000 / (0.9 * ser / 32768);
    f.est_energy = int16_t(E / 2);
    f.est_energy_exp = 1;
}

// The whistle's SER: the shadow's, lowered to the second additional shadow's
// when the shadow's is at least 24501 and the other is smaller.
TEST(WhistleStages, SecondAdditionalShadowLowersAHighShadowSer) {
    struct Case {
        double shadow, add1;
        bool lowered;
    } cases[] = {{30000, 20000, true}, {20000, 10000, false}, {30000, 31500, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.shadow);
        Loopbacks h;
        SCH_ctx* c = h.ctx();
        const Block b = whistle_block(c, kBlock);
        AEC_struct* a = b.a;
        std::memset(b.ref(), 0, sizeof(cplx16) * AEC_NUM_BANDS);
        for (int j = 0; j < MR_BINS; ++j) b.spec[j] = {0, 0};
        *b.exp = 0;
        b.far_end(0);
        Pre_nlms_whistle(a, b.sb);
        set_detector_ser(a->shadow, a->shadow_hist, a->shadow_coef, k.shadow, &b.spec[1]);
        set_detector_ser(a->add_shadow[1], a->add_shadow_hist[1], a->add_shadow_coef[1], k.add1,
                         &b.spec[3]);
        Shadow_process_whistle(a, b.sb, 0, 0);
        const int16_t s_sh = Caluate_ser(&a->shadow), s_add = Caluate_ser(&a->add_shadow[1]);
        EXPECT_NEAR(s_sh, k.shadow, 300);
        EXPECT_NEAR(s_add, k.add1, 300);
        EXPECT_EQ(a->ser_s, k.lowered ? s_add : s_sh);
    }
}

// The additional shadows run on bands 2 and 3 in every use (the uplink's move
// to bands 2 and 4 in handset use and without the loudspeaker improvements).
TEST(WhistleStages, AdditionalShadowsAlwaysOnBandsTwoAndThree) {
    for (uint16_t handset : {uint16_t(0), uint16_t(1)}) {
        for (uint16_t improv : {uint16_t(0), uint16_t(1)}) {
            SCOPED_TRACE(testing::Message() << handset << improv);
            Loopbacks h;
            SCH_ctx* c = h.ctx();
            const Block b = whistle_block(c, kBlock);
            AEC_struct* a = b.a;
            a->aec_handset_mode = handset;
            a->lspk_dt_improv = improv;
            std::memset(b.ref(), 0, sizeof(cplx16) * AEC_NUM_BANDS);
            for (int j = 0; j < MR_BINS; ++j) b.spec[j] = {int16_t(100 * j + 1), int16_t(-j)};
            *b.exp = 0;
            b.far_end(0);
            Pre_nlms_whistle(a, b.sb);
            Shadow_process_whistle(a, b.sb, 0, 0);
            // Empty filters: each shadow's error is its band's near-end sample.
            for (int i = 0; i < 2; ++i) {
                EXPECT_EQ(a->add_shadow[i].err[0], 100 * (2 + i) + 1) << i;
                EXPECT_EQ(a->add_shadow[i].err[1], -(2 + i)) << i;
            }
            EXPECT_EQ(a->shadow.err[0], 101) << "the shadow on band 1";
        }
    }
}

// The band steps are the table's whatever the power normalisation does: a
// window power above 2^25 leaves 32767 from band 9 on (the downlink canceller
// keeps the normalised step).
TEST(WhistleStages, BandsGetTheTableStepWhateverTheWindowPower) {
    Loopbacks h;
    SCH_ctx* c = h.ctx();
    for (bool whistle : {true, false}) {
        for (int n = 0; n < 56; ++n) {
            const Block b = whistle ? whistle_block(c, n % 13) : downlink_block(c, n % 13);
            for (int j = 0; j < AEC_NUM_BANDS; ++j) {
                b.ref()[j] = {20000, -20000};
                b.spec[j] = {0, 0};
            }
            *b.exp = 0;
            b.far_end(0);
            if (whistle) {
                Pre_nlms_whistle(b.a, b.sb);
                Normal_flt_process_whistle(b.a, b.sb, 0);
            } else {
                Pre_nlms_dl(b.a, b.sb);
                Normal_flt_process_dl(b.a, b.sb, 0);
            }
        }
        const AEC_struct* a = whistle ? c->whistle_aec : c->dl_aec;
        for (int j = 0; j < AEC_NUM_BANDS; ++j) {
            SCOPED_TRACE(testing::Message() << (whistle ? "whistle " : "downlink ") << j);
            ASSERT_GE(a->band[j].win_pwr >> 16, 512);
            EXPECT_EQ(a->band[j].pwr_norm, 32767);
            const uint16_t table = whistle ? sb_nlms_stepsize_whistle[j] : sb_nlms_stepsize_DL[j];
            if (whistle) {
                EXPECT_EQ(a->band[j].step, table);
                EXPECT_EQ(table, j < 2 ? 0 : (j < 9 ? 30473 : 32767));
            } else {
                EXPECT_LT(a->band[j].step, j < 2 ? 1 : table) << "scaled by 512 / P";
            }
        }
    }
}

// ---- the step-control variants --------------------------------------------------------------

TEST(LoopbackStepControl, DownlinkVariantScalesByReferenceLevelAndSer) {
    cantest::Canceller cx;
    AEC_struct* a = cx.a();
    struct Case {
        int16_t j;
        int32_t m;
        int16_t ser;
        int32_t f;  // -1: unchanged
    } cases[] = {
        {0, 9000, 13107, -1},    {1, 5600, 13108, 32767}, {0, 5599, 20000, 26213},
        {1, 5600, 26215, 26213}, {0, 100, 26215, 20970},  {2, 10, 30000, -1},
        {4, 400, 30000, -1},     {5, 49, 0, 0},           {7, 50, 0, 20970},
        {9, 142, 0, 20970},      {15, 143, 0, 26213},     {6, 357, 0, 26213},
        {5, 358, 0, -1},
    };
    for (uint16_t step : {uint16_t(20000), uint16_t(65535)}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << k.j << " " << k.m << " " << k.ser << " " << step);
            SB_NLMS_struct rec = a->band[k.j];
            rec.ref_mag = uint32_t(k.m) << 16;
            rec.step = step;
            a->ser_s = k.ser;
            modify_stepsize_tcl_DL(&rec, k.j, a);
            const int64_t want =
                k.f < 0 ? step : std::min<int64_t>((2 * int64_t(step) * k.f + 32768) >> 16, 32767);
            EXPECT_EQ(rec.step, want);
        }
    }
}

// The whistle variant of the step control: the uplink's without the
// background-noise branch and the handset bound, zeroing below 9490 in bands
// 4..8. With a reference below 15 the factor is the slow bound itself.
TEST(LoopbackStepControl, WhistleVariantBoundsAndThresholds) {
    const auto x08 = [](int32_t v) { return (v * 26214 * 2 + 32768) >> 16; };
    const auto x075 = [](int32_t v) { return (v * 24576 * 2 + 32768) >> 16; };
    const int32_t four_cuts = x08(x08(x08(x08(23166))));  // 9489
    const int32_t three_cuts = x08(x08(x08(23166)));
    const int32_t two_cuts = x08(x08(23166));
    const int32_t handset_cuts = x08(x08(x075(x075(23166))));  // 8340: above the threshold
    struct Case {
        int16_t j;
        int16_t ser;
        uint16_t handset, countdown;
        int32_t uplink, whistle;  // the factors
    } cases[] = {
        {5, 30000, 0, 0, four_cuts, 0},          // 8192 <= F < 9490
        {8, 30000, 0, 0, four_cuts, 0},          //
        {9, 30000, 0, 0, four_cuts, four_cuts},  // from band 9 the uplink's threshold
        {5, 20000, 0, 0, three_cuts, three_cuts},
        // Handset use: the uplink's bound is 3/4 x 3/4 lower.
        {5, 0, 1, 0, handset_cuts, two_cuts},
        {5, 30000, 0, 1, 32767, 32767},  // the far-end countdown
    };
    ASSERT_EQ(four_cuts, 9489);
    ASSERT_GE(handset_cuts, 8192);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.j << " " << k.ser << " " << k.handset);
        cantest::Canceller cx;
        AEC_struct* a = cx.a();
        a->aec_handset_mode = k.handset;
        a->mic_state = AEC_MIC1_MAIN;
        a->fe_countdown = k.countdown;
        a->ser_s = k.ser;
        a->bgnt_on = 0;
        cx.set_ref(k.j, 10);
        SB_NLMS_struct up = a->band[k.j], wh = a->band[k.j];
        up.step = wh.step = 30000;
        modify_stepsize_tcl(&up, k.j, a);
        modify_stepsize_tcl_whistle(&wh, k.j, a);
        const auto scaled = [](int32_t f) { return (int64_t(30000) * f + 16384) >> 15; };
        EXPECT_EQ(up.step, scaled(k.uplink));
        EXPECT_EQ(wh.step, scaled(k.whistle));
    }
    // In background noise the uplink's control weights the factor and marks
    // the suppressor's masks; the whistle's does neither.
    cantest::Canceller cx;
    AEC_struct* a = cx.a();
    a->bgnt_on = 1;
    a->bgnt_weight = 16384;
    a->noise_sb[1] = 100u << 16;
    a->ser_s = 0;
    a->fe_countdown = 0;
    cx.set_ref(9, 10);
    a->p_aec2->es_off_mask = a->p_aec2->es_smooth_off_mask = 0;
    SB_NLMS_struct wh = a->band[9];
    wh.step = 30000;
    modify_stepsize_tcl_whistle(&wh, 9, a);
    EXPECT_EQ(a->p_aec2->es_off_mask, 0);
    EXPECT_EQ(wh.step, (int64_t(30000) * x08(x08(23166)) + 16384) >> 15);
    SB_NLMS_struct up = a->band[9];
    up.step = 30000;
    modify_stepsize_tcl(&up, 9, a);
    EXPECT_EQ(a->p_aec2->es_off_mask, 1u << cx.k());
}

// ---- whistle suppressor ------------------------------------------------------------------------

// The whistle instance with its suppression gains at 2000 and residual
// multipliers that let a band's echo estimate pull its gain down; band b of
// block k set from plain levels (exponent 0) of near end, estimate and error.
struct WhistleSuppressor {
    Loopbacks h{0x0400};  // no start-up hold, suppression on
    SCH_ctx* c = h.ctx();
    Block b = whistle_block(c, kBlock);
    AEC_struct* a = b.a;
    AEC2_struct* b2 = a->p_aec2;

    WhistleSuppressor() {
        for (int j = 0; j < AEC_NUM_BANDS; ++j) {
            band(j, 50, 10, 100);  // quiet, neither dominated nor strong
            b2->esp.es_gain[j] = 2000;
        }
        for (uint16_t& m : b2->es_set.es_res_mult) m = 128;
        std::fill(b.bexp, b.bexp + MR_BINS, int16_t(0));
        for (int j = 0; j < AEC_NUM_BANDS; ++j) {
            a->err_blk[kBlock][j][0] = int16_t(300 + j);
            a->err_blk[kBlock][j][1] = int16_t(-j);
        }
        far_end(1);
    }
    void band(int j, int16_t mic, int16_t est, int16_t err) {
        aec_band_stat& st = a->blk_band_stat[kBlock][j];
        st.mic_energy = mic;
        st.est_energy = est;
        st.err_energy = err;
        a->mic_exp[j] = a->est_exp[j] = a->err_exp_sb[j] = 0;
    }
    void far_end(int16_t flag) {
        *b.s().cur_fe_flag = flag;
        *b.s().cur_fe_hang = 0;
    }
    void run() { whistle_suppress(a, b.sb, kBlock); }
    uint16_t gain(int j) const { return b2->esp.es_gain[j]; }
};

// The group codes: which loud bands the echo estimate dominates (more than
// twice the error) or is strong in (above 0.8 of the level), and the bands
// each code lets pass.
TEST(WhistleSuppressor, GroupCodesOpenTheirBands) {
    struct Level {
        int j;
        int16_t mic, est, err;
    };
    const Level loud78[] = {{7, 600, 100, 100}, {8, 600, 100, 100}};
    struct Case {
        const char* what;
        uint16_t code;
        std::vector<Level> levels;
    } cases[] = {
        {"band 2 dominated", 2, {{2, 300, 5000, 100}}},
        {"band 3 dominated", 3, {{3, 300, 5000, 100}}},
        {"band 2 strong", 2, {{2, 300, 250, 300}}},
        {"band 5, with 7 and 8", 5, {{5, 1000, 5000, 100}, loud78[0], loud78[1]}},
        {"band 6, with 7 and 8 at 500",
         6,
         {{6, 1000, 5000, 100}, {7, 500, 100, 100}, {8, 500, 100, 100}}},
        {"band 5 strong, with 7 and 8", 5, {{5, 1000, 900, 1000}, loud78[0], loud78[1]}},
        {"band 5 without 8", 7, {{5, 1000, 5000, 100}, loud78[0], {8, 499, 100, 100}}},
        {"band 11 dominated", 10, {{11, 600, 5000, 100}}},
        {"loud, nothing dominated", 0, {{11, 600, 100, 100}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        WhistleSuppressor w;
        for (const Level& l : k.levels) w.band(l.j, l.mic, l.est, l.err);
        w.run();
        EXPECT_EQ(w.a->fe_vad_rec.fe_active, k.code);
        for (int j = 0; j < AEC_NUM_BANDS; ++j) {
            const bool open = j < 3 || (k.code >= 5 && (j < 4 || (k.code <= 9 && j >= k.code)));
            if (open)
                EXPECT_EQ(w.gain(j), 32767) << j;
            else
                EXPECT_LT(w.gain(j), 32767) << j;
        }
    }
}

// The bands a code leaves are cal_es_gain's: band 4 comes out the same under
// code 5 as under code 7, which also leaves bands 5 and 6.
TEST(WhistleSuppressor, BandsACodeLeavesKeepTheirBandGains) {
    uint16_t gains[2][AEC_NUM_BANDS];
    for (int run = 0; run < 2; ++run) {
        WhistleSuppressor w;
        w.band(5, 1000, 5000, 100);
        w.band(7, 600, 100, 100);
        w.band(8, run == 0 ? 600 : 400, 100, 100);
        w.run();
        ASSERT_EQ(w.a->fe_vad_rec.fe_active, run == 0 ? 5 : 7);
        std::copy(w.b2->esp.es_gain, w.b2->esp.es_gain + AEC_NUM_BANDS, gains[run]);
    }
    EXPECT_EQ(gains[0][4], gains[1][4]);
    EXPECT_LT(gains[0][4], 32767);
    EXPECT_EQ(gains[0][5], 32767);
    EXPECT_LT(gains[1][5], 32767);
    EXPECT_LT(gains[1][6], 32767);
}

// Without the far-end flag there is no group (loud dominated bands or not),
// and from band 3 up each gain rises towards 32767 by cal_es_gain's
// factor: G' = (32767 x 2^16 + 2 a (G - 32767)) >> 16, a = 29490.
TEST(WhistleSuppressor, NoFarEndGivesNoCodeAndThePlainBandGains) {
    WhistleSuppressor w;
    w.band(5, 1000, 5000, 100);
    w.band(7, 600, 100, 100);
    w.band(8, 600, 100, 100);
    w.far_end(0);
    for (int j = 0; j < AEC_NUM_BANDS; ++j) w.b2->esp.es_gain[j] = uint16_t(1000 * (j + 1));
    w.run();
    EXPECT_EQ(w.a->fe_vad_rec.fe_active, 0);
    for (int j = 0; j < AEC_NUM_BANDS; ++j) {
        const int64_t G = 1000 * (j + 1);
        const int64_t want = j < 3 ? 32767 : (32767 * 65536 + 2 * 29490 * (G - 32767)) >> 16;
        EXPECT_EQ(w.gain(j), want) << j;
        EXPECT_EQ(w.b2->esp.es_gain_out[j], w.gain(j)) << j;
    }
}

// Dominance is strict: an estimate of exactly twice the error energy (at the
// same scale) does not dominate; one unit more does.
TEST(WhistleSuppressor, EstimateOfExactlyTwiceTheErrorDoesNotDominate) {
    for (int16_t extra : {int16_t(0), int16_t(1)}) {
        WhistleSuppressor w;
        w.band(2, 4096, 0, 0);
        aec_band_stat& st = w.a->blk_band_stat[kBlock][2];
        st.est_energy = int16_t(16384 + extra);
        w.a->est_exp[2] = -3;  // 2048 (+ 1/8)
        st.err_energy = 16384;
        w.a->err_exp_sb[2] = -4;  // 1024
        w.run();
        // Not strong either: 2048 is below 0.8 x 4096.
        EXPECT_EQ(w.a->fe_vad_rec.fe_active, extra ? 2 : 0) << extra;
    }
}

// The output goes to the uplink block at plain Q15 (per-bin exponents 0): the
// canceller output brought from its exponent, rounded, times the band gain.
TEST(WhistleSuppressor, OutputIsPlainQ15TimesTheGain) {
    WhistleSuppressor w;
    const int16_t exps[] = {-3, 0, 2, 5, -20, 16, 1, -1};
    for (int j = 0; j < AEC_NUM_BANDS; ++j) {
        w.b.bexp[j] = exps[j % 8];
        w.a->err_blk[kBlock][j][0] = int16_t(j % 2 ? -12345 : 1234);
        w.a->err_blk[kBlock][j][1] = int16_t(777 * j - 3000);
    }
    w.b.bexp[16] = 9;
    w.b.spec[16] = {55, 66};
    int16_t err[AEC_NUM_BANDS][2];
    std::memcpy(err, w.a->err_blk[kBlock], sizeof err);
    w.run();
    const auto q15 = [](int16_t v, int e) {
        const double x = std::floor(std::ldexp(double(v), e) + 0.5);
        return int64_t(std::max(-32768.0, std::min(32767.0, x)));
    };
    for (int j = 0; j < AEC_NUM_BANDS; ++j) {
        SCOPED_TRACE(j);
        const int64_t g = w.gain(j);
        for (int p = 0; p < 2; ++p) {
            const int64_t v = q15(err[j][p], exps[j % 8]);
            const int64_t want =
                std::max<int64_t>(-32768, std::min<int64_t>(32767, (2 * v * g + 32768) >> 16));
            EXPECT_EQ(p ? w.b.spec[j].im : w.b.spec[j].re, want);
        }
        EXPECT_EQ(w.b.bexp[j], 0);
    }
    EXPECT_EQ(w.b.bexp[16], 9) << "bin 16 is left as it is";
    EXPECT_EQ(w.b.spec[16].re, 55);
}

// Full-scale statistics and outputs at extreme exponents: every level and
// product saturates (the sanitizer build checks the arithmetic).
TEST(WhistleSuppressor, FullScaleBlocksSaturate) {
    for (int16_t e : {int16_t(40), int16_t(-40), int16_t(32767), int16_t(-32768)}) {
        SCOPED_TRACE(e);
        WhistleSuppressor w;
        for (int j = 0; j < AEC_NUM_BANDS; ++j) {
            w.band(j, 32767, 32767, -32768);
            w.a->mic_exp[j] = w.a->est_exp[j] = e;
            w.a->err_exp_sb[j] = int16_t(-e / 2);
            w.a->err_blk[kBlock][j][0] = -32768;
            w.a->err_blk[kBlock][j][1] = 32767;
            w.b.bexp[j] = e;
        }
        w.run();
        for (int j = 0; j < AEC_NUM_BANDS; ++j) {
            if (e > 0) {
                // -32768 and 32767 saturated at 32767 times the gain.
                EXPECT_LE(w.b.spec[j].re, 0) << j;
                EXPECT_GE(w.b.spec[j].im, 0) << j;
            } else {
                EXPECT_EQ(w.b.spec[j].im, 0) << j;
            }
            EXPECT_EQ(w.b.bexp[j], 0);
        }
    }
}

}  // namespace
