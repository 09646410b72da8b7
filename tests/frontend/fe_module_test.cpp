/*
 * Checks how the front end lays out its records, sets them up, resets them and takes over settings
 * from the host and from other modules. Most tests build an Instance for a mode, plant values in
 * the host record or the context, call update() and then read the FE_io_struct and FE_struct
 * fields it leaves. An update parses the parameter words first and runs the front end second, so
 * values have to be planted before the call, and the parser's trigger flag describes the last
 * update alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "frontend/fe_struct.h"
#include "fe_test_support.h"
#include "ndc/ndc_struct.h"

namespace {

using fe_test::Instance;

// floor(2048 * 10^(dB / 20)), the Q11 gain of a whole-dB setting.
uint16_t q11_gain(int db) {
    // The result needs the unsigned type: +27 dB gives 45849, above the int16_t limit. Flooring
    // shows at the other end, where -6 dB is 1026.4 and becomes 1026.
    return uint16_t(std::floor(2048.0 * std::pow(10.0, db / 20.0)));
}

TEST(FrontEndTables, GainTableIsQ11FromMinus6ToPlus27Db) {
    for (int k = 0; k < 34; ++k) EXPECT_EQ(dB2Linear_pos[k], q11_gain(k - 6)) << k;
    EXPECT_EQ(dB2Linear_pos[0], 1026);
    EXPECT_EQ(dB2Linear_pos[6], 2048);
    EXPECT_EQ(dB2Linear_pos[33], 45849);
}

TEST(FrontEndMemory, RecordsBackToBackInAlignedRegion) {
    const int32_t bytes = ENH_API_Get_FE_Memory();
    EXPECT_EQ(bytes % 16, 0);
    std::vector<uint64_t> region(size_t(bytes) / 8 + 2, 0);
    SCH_ctx* ctx = static_cast<SCH_ctx*>(operator new(sizeof(SCH_ctx)));
    auto* base = reinterpret_cast<unsigned char*>(region.data());
    EXPECT_EQ(ENH_API_FE_Alloc(ctx, base), bytes / 4);
    auto* io = reinterpret_cast<unsigned char*>(ctx->fe_io);
    auto* fe = reinterpret_cast<unsigned char*>(ctx->fe);
    EXPECT_EQ(io, base);
    // The second record starts at the first one's size rounded up to 16: a size of 40, say, would
    // put it at 48.
    EXPECT_EQ(size_t(fe - base), (sizeof(FE_io_struct) + 15) / 16 * 16);
    EXPECT_LE(size_t(fe - base) + sizeof(FE_struct), size_t(bytes));
    operator delete(ctx);
}

TEST(FrontEndInit, GivesEveryFieldADefinedValue) {
    Instance in(ENH_MODE_SPEECH_16K);
    // A nonzero fill makes a field that Init skips show up; zeroed memory would hide it.
    std::memset(in.io, 0xA5, sizeof(FE_io_struct));
    std::memset(in.fe, 0xA5, sizeof(FE_struct));
    ENH_API_Init_FE(in.ctx);

    EXPECT_EQ(in.io->two_mic, 0);
    EXPECT_EQ(in.io->mic1, nullptr);
    EXPECT_EQ(in.io->mic2, nullptr);
    EXPECT_EQ(in.io->mic1_32, nullptr);
    EXPECT_EQ(in.io->mic2_32, nullptr);
    EXPECT_EQ(in.io->fe_frame_len, 0);
    EXPECT_EQ(in.io->ane_out[0], 0);
    EXPECT_EQ(in.io->ane_out[1], 0);

    FE_struct expected;
    std::memset(&expected, 0, sizeof expected);
    expected.ane.ane_fir_len = 90;
    // Compares raw bytes, padding included, so Init has to clear the record as a whole; setting
    // the members one by one could leave 0xA5 between them.
    EXPECT_EQ(std::memcmp(in.fe, &expected, sizeof expected), 0);
}

TEST(FrontEndReset, RestartsTheEstimatorAndKeepsTheFilters) {
    Instance in(ENH_MODE_SPEECH_16K);
    FE_struct& fe = *in.fe;
    // Starts the fields at nonzero values, so that both clearing and keeping can be seen.
    std::memset(&fe, 0x5A, sizeof fe);
    fe.ane.ane_fir_len = 90;
    fe.ane.ane_cal_gain = 3245;
    const FE_struct before = fe;
    ENH_API_Reset_FE(in.ctx);

    const ANE_struct& a = fe.ane;
    for (int16_t v : a.ane_hist) ASSERT_EQ(v, 0);
    for (uint16_t v : a.env_hist) ASSERT_EQ(v, 0);
    for (uint16_t v : a.min_sub) ASSERT_EQ(v, 0);
    EXPECT_EQ(a.nsn_level, 0);
    EXPECT_EQ(a.min_level, 0);
    EXPECT_EQ(a.min_run, 0);
    EXPECT_EQ(a.floor_level, 0);
    EXPECT_EQ(a.min_cnt, 0);
    EXPECT_EQ(a.ane_activity, 0);
    EXPECT_EQ(a.ane_fir_pos, 0);
    EXPECT_EQ(a.ane_cnt[0], 45);
    EXPECT_EQ(a.ane_cnt[1], 91);
    // Taps, length and gain stay; so do every filter state and the switches.
    EXPECT_EQ(std::memcmp(a.ane_fir, before.ane.ane_fir, sizeof a.ane_fir), 0);
    EXPECT_EQ(a.ane_fir_len, 90);
    EXPECT_EQ(a.ane_cal_gain, 3245);
    EXPECT_EQ(std::memcmp(fe.shared_sec, before.shared_sec, sizeof fe.shared_sec), 0);
    EXPECT_EQ(std::memcmp(fe.mic1_sec, before.mic1_sec, sizeof fe.mic1_sec), 0);
    EXPECT_EQ(std::memcmp(fe.mic2_sec, before.mic2_sec, sizeof fe.mic2_sec), 0);
    EXPECT_EQ(fe.ane_on, before.ane_on);
    EXPECT_EQ(fe.fe_bypass, before.fe_bypass);
}

TEST(FrontEndUpdate, FrameLengthAndHighPassSwitch) {
    Instance in(ENH_MODE_RECORD_STEREO, 48000);
    in.rec().feature_bits = 0x1;
    in.update();
    EXPECT_EQ(in.io->fe_frame_len, 960);
    EXPECT_EQ(in.fe->hpf48_on, 1);
    in.rec().feature_bits = 0xFFFFFFFEu;  // every other bit set
    in.update();
    EXPECT_EQ(in.fe->hpf48_on, 0);
}

struct TwoMicCase {
    uint32_t mode;
    uint16_t before;
    uint16_t after;
};

TEST(FrontEndUpdate, TwoMicrophoneFlagByMode) {
    // Mode 512 appears twice because it leaves the flag as found; the other modes force it to 1 or
    // 0 from the opposite value.
    const TwoMicCase cases[] = {
        {2, 0, 1}, {8, 0, 1},  {16, 0, 1},   {64, 0, 1},  {128, 0, 1}, {256, 0, 1},
        {4, 1, 0}, {32, 1, 0}, {1024, 1, 0}, {512, 1, 1}, {512, 0, 0},
    };
    for (const TwoMicCase& c : cases) {
        Instance in(c.mode);
        // The dual-microphone step of the parameter update runs earlier and may
        // have set the flag; the listed modes override it.
        in.io->two_mic = c.before;
        in.update();
        EXPECT_EQ(in.io->two_mic, c.after) << "mode " << c.mode;
    }
}

struct BypassCase {
    uint32_t mode;
    int word;
    int bit;
    bool bit_set_means_on;  // the low-latency mode's switch turns the front end on
};

TEST(FrontEndUpdate, BypassSwitchPerModeAndItsResetTrigger) {
    const BypassCase cases[] = {
        {ENH_MODE_RECORD_MONO, 15, 11, false}, {ENH_MODE_RECORD_STEREO, 15, 11, false},
        {ENH_MODE_LOW_LATENCY, 0, 9, true},    {ENH_MODE_SPEECH_16K, 3, 15, false},
        {ENH_MODE_SPEECH_1MIC, 3, 15, false},  {ENH_MODE_MIC_CAL, 3, 15, false},
        {ENH_MODE_DUAL_NR, 3, 15, false},      {ENH_MODE_TWO_MIC_ASR, 3, 15, false},
    };
    for (const BypassCase& c : cases) {
        SCOPED_TRACE(c.mode);
        Instance in(c.mode);
        in.update();  // the first update triggers every module
        // The words are still zero here, which leaves the front end running, except in the
        // low-latency mode, where a clear bit means bypass.
        EXPECT_EQ(in.fe->fe_bypass, c.bit_set_means_on ? 1 : 0);
        EXPECT_EQ(in.ctx->parser.triggered[ENH_MODULE_FE], 1);

        // Microphone 2's own block: word 3 bit 12, not a reset cause.
        in.words()[3] |= 1u << 12;
        in.update();
        EXPECT_EQ(in.fe->mic2_own_coef, 1);
        EXPECT_EQ(in.ctx->parser.triggered[ENH_MODULE_FE], 0);

        // Toggling one bit keeps its neighbours: for the modes that use word 3, bit 12 set above
        // survives, as the mic2_own_coef check below needs.
        in.words()[c.word] ^= uint16_t(1u << c.bit);
        in.update();
        EXPECT_EQ(in.fe->fe_bypass, c.bit_set_means_on ? 0 : 1);
        EXPECT_EQ(in.ctx->parser.triggered[ENH_MODULE_FE], 1);
        EXPECT_EQ(in.fe->mic2_own_coef, 1);
    }
}

TEST(FrontEndUpdate, OtherModesIgnoreTheCallModeBypassBit) {
    Instance in(ENH_MODE_RECORD_MONO);
    in.words()[3] = 0x8000;
    in.update();
    EXPECT_EQ(in.fe->fe_bypass, 0);
}

struct AneCase {
    uint32_t mode;
    uint16_t dmnr_on;
    uint16_t asie_on;
    uint16_t ul_drc_mode;
    uint16_t ane_on;
};

TEST(FrontEndUpdate, EstimatorSwitchInCallModes) {
    // The rows amount to this: in modes 2, 32 and 64 the estimator runs if dmnr_on is 0 and either
    // asie_on is set or ul_drc_mode is 2 or 3. In the other modes listed it stays off.
    const AneCase cases[] = {
        {2, 0, 1, 0, 1},  {2, 0, 0, 2, 1}, {2, 0, 0, 3, 1},   {2, 0, 0, 1, 0},
        {2, 0, 0, 0, 0},  {2, 1, 1, 2, 0}, {32, 0, 1, 0, 1},  {64, 0, 0, 2, 1},
        {64, 1, 0, 0, 0}, {4, 0, 1, 2, 0}, {128, 0, 1, 2, 0}, {512, 0, 1, 2, 0},
    };
    for (const AneCase& c : cases) {
        Instance in(c.mode);
        // These settings live in other modules' records. Instance::update() runs the parser and
        // the front end alone, so the planted values are what the update reads.
        in.ctx->dmnr_on = c.dmnr_on;
        in.ctx->nr->asie_rec.asie_on = c.asie_on;
        in.ctx->nr->ul_drc_mode = c.ul_drc_mode;
        in.update();
        EXPECT_EQ(in.fe->ane_on, c.ane_on) << "mode " << c.mode << " dmnr " << c.dmnr_on << " asie "
                                           << c.asie_on << " drc " << c.ul_drc_mode;
    }
}

TEST(FrontEndUpdate, LevelSettingsCopiedOnlyInCallModes) {
    for (uint32_t mode : {2u, 32u, 64u, 4u, 128u}) {
        Instance in(mode);
        in.ctx->drc->ul_gain.gain_idx = 7;
        in.ctx->nr->ul_drc_mode = 1;
        in.ctx->nr->ul_noise_offset = 3;
        in.update();
        const bool call = mode == 2 || mode == 32 || mode == 64;
        EXPECT_EQ(in.fe->ane_level, call ? 7 : 0) << mode;
        EXPECT_EQ(in.fe->ane_ul_mode, call ? 1 : 0) << mode;
        EXPECT_EQ(in.fe->ane_opt, call ? 3 : 0) << mode;
        // Outside the call modes the settings keep their set-up values (0, 0, 0):
        // index 10, +4 dB.
        EXPECT_EQ(in.fe->ane.ane_cal_gain, call ? q11_gain(11 - 6) : q11_gain(10 - 6)) << mode;
    }
}

TEST(FrontEndUpdate, NewUplinkFirIsCopiedAndRestartsTheEstimator) {
    Instance in(ENH_MODE_SPEECH_16K);
    // Distinct values from -4000 to 4900, so a shifted or shortened copy would not compare equal.
    for (int i = 0; i < 90; ++i) in.ctx->p_params.fir[i] = int16_t(100 * i - 4000);
    in.update();
    EXPECT_EQ(std::memcmp(in.fe->ane.ane_fir, in.ctx->p_params.fir, 180), 0);

    // Same taps, same words: nothing forces a reset and the position stays.
    in.fe->ane.ane_fir_pos = 7;
    in.update();
    EXPECT_EQ(in.ctx->parser.triggered[ENH_MODULE_FE], 0);
    EXPECT_EQ(in.fe->ane.ane_fir_pos, 7);

    // The last tap changes from 4900 while the words stay the same, so the reset must come from
    // the taps alone, and the last of the 90 counts too.
    in.ctx->p_params.fir[89] = 1234;
    in.update();
    EXPECT_EQ(in.fe->ane.ane_fir[89], 1234);
    EXPECT_EQ(in.fe->ane.ane_fir_pos, 0);
    EXPECT_EQ(in.ctx->parser.triggered[ENH_MODULE_FE], 1);

    // Outside the call modes the copy is not kept up to date.
    Instance rec(ENH_MODE_RECORD_MONO);
    rec.ctx->p_params.fir[0] = 99;
    rec.update();
    EXPECT_EQ(rec.fe->ane.ane_fir[0], 0);
}

struct GainCase {
    uint16_t level;
    uint16_t ul_mode;
    uint16_t opt;
    int idx;  // the table index the settings select, after holding it to -6 .. 33
};

TEST(FrontEndUpdate, CalibrationGainFromLevelModeAndOffset) {
    // The index is level, plus 10 unless ul_mode is 1, plus 0, -4, 8 or 4 for opt 0 to 3, held to
    // -6 .. 33. Settings 3, 2, 1 give 3 + 10 - 4 = 9. The level counts as a signed 16-bit number:
    // 0xFFFF is -1, so -1 + 10 = 9, and 0xFFF0 is -16, so -16 - 4 = -20 is held to -6.
    const GainCase cases[] = {
        {0, 1, 1, -4},
        {15, 0, 2, 33},
        {0, 1, 0, 0},
        {0, 1, 3, 4},
        {5, 0, 0, 15},
        {3, 2, 1, 9},
        {1, 1, 1, -3},
        {15, 3, 3, 29},
        {15, 1, 2, 23},
        {0, 1, 2, 8},
        // out of the parameter field widths: held to the table
        {40, 0, 2, 33},
        {0xFFF0, 1, 1, -6},
        {0xFFFF, 0, 0, 9},
    };
    for (const GainCase& c : cases) {
        Instance in(ENH_MODE_SPEECH_16K);
        in.ctx->drc->ul_gain.gain_idx = c.level;
        in.ctx->nr->ul_drc_mode = c.ul_mode;
        in.ctx->nr->ul_noise_offset = c.opt;
        in.ctx->nr->asie_rec.asie_on = 1;
        in.update();
        // Non-negative index: the gain of idx - 6 dB; negative: half the gain of idx dB.
        const uint16_t want = c.idx >= 0 ? q11_gain(c.idx - 6) : uint16_t(q11_gain(c.idx) >> 1);
        EXPECT_EQ(in.fe->ane.ane_cal_gain, want) << c.level << " " << c.ul_mode << " " << c.opt;
    }
    // The worked values.
    EXPECT_EQ(q11_gain(-4) >> 1, 646);
    EXPECT_EQ(q11_gain(27), 45849);
}

}  // namespace
