// The microphone AGC of the call mode: through the uplink of a call (hold,
// one step down per loud block, the cap, the freeze bit), on prepared records
// (the 6 dB exponent step, the block position, the raise, the detector's
// floors, the square root) and the host's AGC setting at its limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "aec/aec_agc.h"
#include "aec/aec_stages.h"
#include "aec/echo_signals.h"
#include "api/lifecycle_fixture.h"
#include "cb/cb_fixed.h"
#include "core/sch_ctx.h"
#include "frontend/fe_struct.h"
#include "mainroutine/mr_struct.h"

namespace {

// Tests the microphone gain control in three ways: block by block inside a running call, directly
// on prepared records, and through the host's gain setting and calibration mode. In the
// block-by-block call test, on_stage copies gain and levels into the shared vector seen() and the
// test then replays the gain rule over those snapshots. The record tests start a host to obtain
// initialised structures, overwrite the fields that matter and call the kernels themselves. The
// hook reads its context through watched(), so that pointer has to be set before the hook is
// installed.
constexpr int kN = 320;
constexpr uint16_t kStartGain = 18200;
// The hold ends inside the eighth frame: the first seven carry 13 + 14 + 13 + 13 + 14 + 13 + 13 =
// 93 blocks, and the eighth brings the total to 107.
constexpr int kHoldBlocks = 106;
constexpr int32_t kPeakThr = 2647;

// ---- through the uplink of a call ----------------------------------------------------

// The microphone-1 gain and levels as each block's AGC call finds them.
struct BlockState {
    uint16_t gain;
    int32_t levels[13];
};
// The hook is a plain function that receives only a stage name, so its output and its context live
// in function statics. They outlast a test, hence the clear() before recording starts.
std::vector<BlockState>& seen() {
    static std::vector<BlockState> s;
    return s;
}
SCH_ctx*& watched() {
    static SCH_ctx* c = nullptr;
    return c;
}
void on_stage(const char* name) {
    if (std::string(name) != "AGC_function") return;
    SCH_ctx* c = watched();
    BlockState b{c->mr_sb->sw_gain[0], {}};
    std::copy(std::begin(c->aec2->agc_rec[0].agc_level), std::end(c->aec2->agc_rec[0].agc_level),
              b.levels);
    seen().push_back(b);
}

// A mode-2 call with the main routine on and the echo stages on, the front
// end, fade-in and NDC out of the way, agc_gain 0 dB.
struct AgcCall : testhost::Host {
    explicit AgcCall(uint16_t word3) : Host(ENH_MODE_SPEECH_16K) {
        for (int i = 0; i < 2; ++i) {
            rec[i].feature_bits = 0x11E;
            rec[i].agc_gain = 0;
        }
        word(3, word3);
        word(10, 0x0002);
        start();
    }
    // One frame of microphone 1 (silent reference and microphone 2).
    void frame(const std::vector<int16_t>& mic, int f) {
        int16_t* p = rec[0].pcm16;
        std::copy(mic.begin() + f * kN, mic.begin() + (f + 1) * kN, p);
        std::fill(p + kN, p + 4 * kN, int16_t(0));
        ENH_API_Process(&rec[0]);
    }
};

// The level is relative to 32768: -6 dBFS gives a standard deviation of about 16423, so peaks
// beyond two deviations clip. The clamp comes before the cast because converting an out-of-range
// double to int16_t is undefined.
std::vector<int16_t> white_noise(double rms_dbfs, int frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 32768 * std::pow(10.0, rms_dbfs / 20));
    std::vector<int16_t> x(size_t(frames) * kN);
    for (int16_t& v : x) v = int16_t(std::max(-32768.0, std::min(32767.0, std::round(g(rng)))));
    return x;
}

TEST(AgcInCalls, HoldsThenLowersTheGainOneStepPerLoudBlock) {
    AgcCall h(0x8000);  // front end bypassed
    SCH_ctx* c = h.ctx();
    EXPECT_EQ(ENH_API_GetSWGain(c, 0), kStartGain);
    const int frames = 30;
    const auto mic = white_noise(-6.0, frames, 11);
    seen().clear();
    watched() = c;
    zor::g_trace_hook = on_stage;
    // A frame is not a whole number of blocks. Three frames are 960 samples and 40 blocks, 24
    // samples a block on average, so the count per frame cycles.
    const int blocks_of_frame[] = {13, 14, 13};
    int blocks = 0;
    for (int f = 0; f < frames; ++f) {
        h.frame(mic, f);
        blocks += blocks_of_frame[f % 3];
        if (f < 7) {
            EXPECT_EQ(ENH_API_GetSWGain(c, 0), kStartGain) << "frame " << f;
        }
    }
    zor::g_trace_hook = nullptr;
    ASSERT_EQ(int(seen().size()), blocks);
    // A closing entry with the final gain lets the loop read seen()[n + 1] for the last block too.
    // Its levels are only zeros, so for that block the loop takes the levels from the live record
    // instead.
    seen().push_back({ENH_API_GetSWGain(c, 0), {}});

    int lowered = 0;
    for (int n = 0; n < blocks; ++n) {
        const int32_t g = seen()[size_t(n)].gain, next = seen()[size_t(n) + 1].gain;
        ASSERT_LE(next, kStartGain) << "block " << n;
        if (n < kHoldBlocks) {
            ASSERT_EQ(next, kStartGain) << "hold, block " << n;
            continue;
        }
        // The levels after this block's measurement are what the next call finds.
        const int32_t* lv =
            n + 1 < blocks ? seen()[size_t(n) + 1].levels : c->aec2->agc_rec[0].agc_level;
        const int32_t peak = *std::max_element(lv, lv + 13);
        // The gain is a Q15 factor, so this is the loudest of the 13 levels after gain. At 18200 a
        // peak of 4767 gives 2647, which is not above the threshold, while 4768 gives 2648 and
        // counts as loud.
        const int32_t p = std::min<int32_t>(int32_t((int64_t(peak) * 2 * g) >> 16), 32767);
        if (n == kHoldBlocks) {
            ASSERT_GT(p, kPeakThr) << "the first block after the hold is loud";
        }
        if (p > kPeakThr) {
            ASSERT_EQ(next, (g * 31930) >> 15) << "block " << n << ", peak " << p;
            ++lowered;
        } else {
            // A block that is not loud may hold or move the gain, but by no more than one upward
            // step: at 17734 that is 18152 - 17734 = 418.
            ASSERT_LE(std::abs(next - g), ((g * 33541) >> 15) - g) << "block " << n;
        }
    }
    EXPECT_EQ(seen()[kHoldBlocks + 1].gain, 17734);
    EXPECT_GE(lowered, 3);
    EXPECT_EQ(ENH_API_GetSWGain(c, 0), seen().back().gain);
}

// After a loud passage has turned the gain down, quiet speech over a low
// noise floor raises it back to the cap, and never beyond.
TEST(AgcInCalls, QuietSpeechRaisesTheGainBackToTheCap) {
    AgcCall h(0x8000);
    SCH_ctx* c = h.ctx();
    const int loud_frames = 50, quiet_frames = 150;
    const auto loud = white_noise(-6.0, loud_frames, 3);
    for (int f = 0; f < loud_frames; ++f) h.frame(loud, f);
    const uint16_t low = ENH_API_GetSWGain(c, 0);
    // Each step multiplies by 31930 / 32768, so falling below half the start gain takes 27 steps.
    // The 50 frames hold several hundred blocks after the hold, which leaves ample room.
    EXPECT_LT(low, kStartGain / 2) << "the loud passage lowers the gain by more than 6 dB: " << low;
    const size_t n = size_t(quiet_frames) * kN;
    const auto speech = echorig::speech_bursts(n, std::pow(10.0, -30.0 / 20), 0, 4);
    const auto floor = white_noise(-65.0, quiet_frames, 9);
    std::vector<int16_t> quiet(n);
    // The speech is in units of full scale and is multiplied by 32768, while the noise floor is
    // already in sample units and is added unscaled.
    for (size_t i = 0; i < n; ++i)
        quiet[i] = int16_t(std::max(-32768.0, std::min(32767.0, speech[i] * 32768 + floor[i])));
    uint16_t prev = low;
    for (int f = 0; f < quiet_frames; ++f) {
        h.frame(quiet, f);
        const uint16_t g = ENH_API_GetSWGain(c, 0);
        ASSERT_LE(g, kStartGain) << "frame " << f;
        ASSERT_GE(g, prev) << "quiet speech never lowers the gain, frame " << f;
        prev = g;
    }
    EXPECT_EQ(prev, kStartGain) << "after 3 s of quiet speech: " << prev;
}

// Twenty frames are 267 blocks, well past the 106-block hold, so an unchanged gain here comes from
// the extra bit 0x4000 in word 3 and not from the hold.
TEST(AgcInCalls, FreezeBitKeepsTheStartGain) {
    AgcCall h(0xC000);  // front end bypassed, AGC frozen
    const auto mic = white_noise(-6.0, 20, 12);
    for (int f = 0; f < 20; ++f) h.frame(mic, f);
    EXPECT_EQ(ENH_API_GetSWGain(h.ctx(), 0), kStartGain);
}

// ---- on prepared records ---------------------------------------------------------------

struct Records : testhost::Host {
    Records() : Host(ENH_MODE_SPEECH_16K) {
        start();
        zmr::point_block_slots(sb(), 2, false);
    }
    MR_sb_struct* sb() { return ctx()->mr_sb; }
    AGC_struct& rec(int m) { return ctx()->aec2->agc_rec[m]; }
};

// Each call adds one to the exponents of the 16 processed bins, doubling their value, whatever the
// gain is. Thirty calls take the 13-entry level ring round twice and leave the position at 4, so
// the wrap is covered.
TEST(AgcRecords, EveryCallRaisesTheProcessedExponentsAndCountsTheBlockInMicrophoneOne) {
    Records r;
    MR_sb_struct* sb = r.sb();
    for (int b = 0; b < MR_BINS; ++b) {
        sb->bexp_mic1[2][b] = int16_t(-6 + b % 5);
        sb->bexp_mic2[2][b] = int16_t(-3 - b % 4);
        sb->spec_mic1[2][b] = {int16_t(1000 + 37 * b), int16_t(-900)};
        sb->spec_mic2[2][b] = {int16_t(-700), int16_t(20 * b)};
    }
    int16_t e1[MR_BINS], e2[MR_BINS];
    std::copy(sb->bexp_mic1[2], sb->bexp_mic1[2] + MR_BINS, e1);
    std::copy(sb->bexp_mic2[2], sb->bexp_mic2[2] + MR_BINS, e2);
    ASSERT_EQ(r.rec(0).agc_bands, 16);
    for (int call = 1; call <= 30; ++call) {
        sb->sw_gain[0] = sb->sw_gain[1] = uint16_t(1000 * call);  // any gain
        AGC_function(sb, r.ctx()->aec, 1);
        EXPECT_EQ(r.rec(0).agc_blk, call % 13) << call;
        EXPECT_EQ(r.rec(1).agc_blk, 0) << "the microphone-1 record counts for both";
        for (int b = 0; b < MR_BINS; ++b) {
            const int step = b < 16 ? call : 0;
            ASSERT_EQ(sb->bexp_mic1[2][b], e1[b] + step) << call << " " << b;
            ASSERT_EQ(sb->bexp_mic2[2][b], e2[b] + step) << call << " " << b;
        }
    }
    // With one microphone the second is left alone.
    AGC_function(sb, r.ctx()->aec, 0);
    EXPECT_EQ(sb->bexp_mic2[2][0], e2[0] + 30);
    EXPECT_EQ(sb->bexp_mic1[2][0], e1[0] + 31);
}

TEST(AgcRecords, BlockLevelIsTheRootOfAThirdOfTheMeanBinPower) {
    Records r;
    AGC_struct& a = r.rec(0);
    cplx16 block[MR_BINS] = {};
    int16_t bexp[MR_BINS];
    double p = 0;
    for (int b = 0; b < 16; ++b) {
        block[b] = {int16_t(3000 + 100 * b), int16_t(-2000)};
        bexp[b] = -2;
        // Plain values at the raised exponent: m / 2.
        const double re = std::round(block[b].re / 2.0), im = std::round(block[b].im / 2.0);
        p += re * re + im * im;
    }
    const int32_t level = AGC_cal_power(block, bexp, &a, 4);
    EXPECT_EQ(a.agc_level[4], level);
    // The factor 5461 / 32768 is about one sixth, and the further halving matches AGC_Fixed_sqrt,
    // which returns the root of half its argument. Bin 0 contributes 1500 squared plus 1000
    // squared, its parts being halved at the raised exponent -1.
    EXPECT_NEAR(level, std::sqrt(p * 5461 / 32768 / 2), 1.0);
    for (int b = 0; b < 16; ++b) EXPECT_EQ(bexp[b], -1);
}

TEST(AgcRecords, FullScaleBlockSaturatesTheLevelWithoutOverflow) {
    Records r;
    AGC_struct& a = r.rec(0);
    a.agc_bands = MR_BINS;
    cplx16 block[MR_BINS];
    int16_t bexp[MR_BINS];
    for (int b = 0; b < MR_BINS; ++b) {
        block[b] = {-32768, 32767};
        bexp[b] = 32767;  // the raise and the shift saturate
    }
    EXPECT_EQ(AGC_cal_power(block, bexp, &a, 99), 32767);
    EXPECT_EQ(a.agc_level[12], 32767) << "the position is held to the ring";
}

// Clears the hold and sets the detector flags by hand, so the gain depends on the call count
// alone. The peak after gain is (700 x 2 x 12000) >> 16 = 256, far below the loud threshold, so no
// lowering interferes. Calls 26 to 39 raise the gain 14 times, the first from 12000 to 12283, and
// end near 16600, still under the cap.
TEST(AgcRecords, StrongSpeechCountRaisesTheGainFromTwentySix) {
    Records r;
    AGC_struct& a = r.rec(0);
    a.agc_hold = 0;
    for (int32_t& l : a.agc_level) l = 700;  // mean (13 x 700 x 788) >> 15 = 218
    a.agc_vad.vad_speech = 1;
    a.agc_vad.vad_weak = 0;
    a.agc_vad.vad_bg_low = 1;
    uint16_t g = 12000;  // mean after gain 79: between 50 and agc_mean_lo
    cplx16 block[MR_BINS] = {};
    for (int n = 1; n <= 40; ++n) {
        const uint16_t before = g;
        AGCGainEst(block, &a, 0, &g, 0);
        if (n < 26) {
            ASSERT_EQ(g, before) << n;
        } else if (n <= 39) {
            ASSERT_EQ(g, std::min<int32_t>((33541 * before) >> 15, 18200)) << n;
        }
        // With the count back at 13, call 40 is below 26 again and does not raise; the accumulator
        // total of 14 x 415 checked below confirms it.
        if (n == 39) {
            EXPECT_EQ(a.agc_up_cnt, 13) << "the count restarts at 13";
        }
    }
    EXPECT_EQ(a.agc_started, 13);
    EXPECT_EQ(a.agc_vad.vad_speech_prev, 1);
    EXPECT_EQ(a.agc_vad.agc_db_acc, 14 * 415) << "a raise in each of blocks 26 to 39";
}

TEST(AgcRecords, GainIsAppliedRoundedToTheProcessedBins) {
    Records r;
    AGC_struct& a = r.rec(0);
    cplx16 block[MR_BINS];
    // The products fit 16 bits only up to bin 31, where 1001 x 32 = 32032; a larger MR_BINS would
    // need a smaller factor.
    for (int b = 0; b < MR_BINS; ++b) block[b] = {int16_t(1001 * (b + 1)), int16_t(-1001 * b)};
    uint16_t g = 18200;
    AGCGainEst(block, &a, 0, &g, 0);  // still in the hold: the gain stays
    EXPECT_EQ(g, 18200);
    for (int b = 0; b < MR_BINS; ++b) {
        const int32_t re = 1001 * (b + 1), im = -1001 * b;
        const bool on = b < 16;
        // The added 16384 rounds to nearest. For bin 0, 1001 x 18200 / 32768 is 555.97, which
        // gives 556 here and would give 555 by truncation.
        EXPECT_EQ(block[b].re, on ? (re * 18200 + 16384) >> 15 : re) << b;
        EXPECT_EQ(block[b].im, on ? (im * 18200 + 16384) >> 15 : im) << b;
    }
}

TEST(AgcRecords, DetectorFloorStaysInItsRange) {
    for (int32_t level : {0, 1, 5000, 32767, INT32_MAX}) {
        AGC_vad_struct v{};
        v.vad_floor1 = v.vad_floor2 = v.vad_level = 256;
        v.vad_min = 65792;
        int32_t levels[13];
        std::fill(levels, levels + 13, level);
        for (int call = 0; call < 40; ++call) {
            // The sign alternates every call and the last argument is set every third call, so the
            // first four calls already cover all four combinations of the two.
            v.agc_db_acc = int16_t(call % 2 ? 30000 : -30000);  // large rescales both ways
            VoiceDetector(levels, &v, 0, 0, call % 3 == 0);
            ASSERT_GE(v.vad_floor1, 256) << level << " " << call;
            ASSERT_LE(v.vad_floor1, 1 << 23) << level << " " << call;
            ASSERT_EQ(v.agc_db_acc, 0);
        }
    }
}

TEST(AgcRecords, DetectorFlagsSpeechAboveItsFloor) {
    AGC_vad_struct v{};
    v.vad_floor1 = v.vad_floor2 = v.vad_level = 256;
    v.vad_min = 65792;
    int32_t quiet[13], loud[13];
    std::fill(quiet, quiet + 13, 20);
    std::fill(loud, loud + 13, 1000);
    for (int call = 0; call < 24; ++call) VoiceDetector(quiet, &v, 0, 0, 0);
    EXPECT_EQ(v.vad_speech, 0);
    // The floor follows the quiet energy (932 x 20 held above 256).
    EXPECT_NEAR(v.vad_floor1, 932 * 20, 932 * 20 / 10);
    VoiceDetector(loud, &v, 0, 0, 0);
    EXPECT_EQ(v.vad_speech, 1) << "a level 50 times the quiet one";
    EXPECT_EQ(v.vad_weak, 1);
    EXPECT_EQ(v.vad_bg_low, 1);
}

TEST(AgcRecords, SquareRootWithinOneOfTheExactRoot) {
    EXPECT_EQ(AGC_Fixed_sqrt(0), 0);
    // Negative input returns the largest result instead of zero. INT32_MAX has an exact value near
    // 32768, which no int16_t holds, so it reads 32767 as well.
    EXPECT_EQ(AGC_Fixed_sqrt(-1), 32767);
    EXPECT_EQ(AGC_Fixed_sqrt(INT32_MIN), 32767);
    EXPECT_EQ(AGC_Fixed_sqrt(INT32_MAX), 32767);
    std::mt19937 rng(5);
    std::vector<int32_t> xs = {1, 2, 3, 1 << 29, 1 << 30, 5461, 65535};
    for (int sh = 0; sh < 31; ++sh) {
        // Draws 200 values from each power-of-two range, so small arguments are tested as densely
        // as large ones. The top range ends at INT32_MAX because 2 << 30 would overflow.
        std::uniform_int_distribution<int32_t> d(1 << sh, sh == 30 ? INT32_MAX : (2 << sh) - 1);
        for (int i = 0; i < 200; ++i) xs.push_back(d(rng));
    }
    for (int32_t x : xs) {
        const double want = std::sqrt(x / 2.0);
        ASSERT_LE(std::fabs(AGC_Fixed_sqrt(x) - want), 1.0) << x;
    }
}

// ---- the host's AGC setting ----------------------------------------------------------------

bool in_table(int32_t v, const uint16_t* table, int n, int num = 1, int den = 1) {
    for (int i = 0; i < n; ++i)
        if (v == int32_t(table[i]) * num / den) return true;
    return false;
}

TEST(AgcSettingLimits, ExtremeSettingsKeepEverySettingAndCapInItsTable) {
    for (int32_t db : {-100, 100, INT32_MIN, INT32_MAX, -7, 28, 31}) {
        SCOPED_TRACE(db);
        for (uint32_t mode : {ENH_MODE_SPEECH_16K, ENH_MODE_MIC_CAL}) {
            testhost::Host h(mode);
            h.rec[0].agc_gain = db;
            if (mode == ENH_MODE_MIC_CAL) h.word(47, 0x8000);
            h.start();
            h.update();  // calibration: the update after the reset starts the time gain
            ENH_API_update_AGC_GAIN(h.ctx(), &h.rec[0]);
            for (int f = 0; f < 3; ++f) ENH_API_Process(&h.rec[0]);
            for (const AGC_struct& a : h.ctx()->aec2->agc_rec) {
                EXPECT_TRUE(in_table(a.agc_setting, AGC_dB2Linear_pos, 31, 5, 8));
                EXPECT_LE(a.agc_cap, 32767);
                if (mode == ENH_MODE_MIC_CAL) {
                    EXPECT_TRUE(a.agc_cap == 32767 || in_table(a.agc_cap, dB2Linear_pos, 34));
                    EXPECT_LE(a.agc_time_gain, a.agc_cap);
                } else {
                    EXPECT_EQ(a.agc_cap, 18200);
                }
            }
        }
    }
}

// ---- calibration mode ------------------------------------------------------------------------

TEST(AgcCalibration, TimeGainHoldsEightFramesThenStepsDownTwentyTimes) {
    testhost::Host h(ENH_MODE_MIC_CAL);
    h.rec[0].agc_gain = 0;
    h.word(3, 0x8000);  // front end bypassed
    h.word(47, 0x8000);
    h.init();
    h.update();
    h.reset();
    EXPECT_EQ(h.ctx()->mr->cal_mode, 0) << "the reset clears the calibration mode";
    h.update();
    ASSERT_EQ(h.ctx()->mr->cal_mode, 1);
    SCH_ctx* c = h.ctx();
    EXPECT_EQ(c->aec2->agc_rec[0].agc_time_gain, 2048);
    // A tone whose peak passes (2048 x peak) >> 10 > 14602: 8000 x 2 = 16000.
    std::vector<int16_t> tone(kN);
    // The period of 32 samples fits a frame ten times, so repeating the same buffer gives a
    // continuous tone with no jump at frame borders.
    for (int i = 0; i < kN; ++i) tone[size_t(i)] = int16_t(8000 * std::sin(2 * M_PI * i / 32.0));
    for (int f = 0; f < 9; ++f) {
        std::copy(tone.begin(), tone.end(), h.rec[0].pcm16);
        std::copy(tone.begin(), tone.end(), h.rec[0].pcm16 + kN);
        ENH_API_Process(&h.rec[0]);
        for (int m = 0; m < 2; ++m)
            ASSERT_EQ(ENH_API_GetSWGain(c, uint32_t(m)),
                      uint16_t(c->aec2->agc_rec[m].agc_time_gain))
                << f;
        if (f < 8) {
            ASSERT_EQ(ENH_API_GetSWGain(c, 0), 2048) << "hold, frame " << f;
        }
    }
    int32_t g = 2048;
    // Truncation at each step matters: a single multiplication by the twentieth power would give
    // about 1220, not 1211. After four steps the gain is 1844 and the scaled peak 14406, already
    // under 14602, yet the ninth frame still takes all twenty steps.
    for (int s = 0; s < 20; ++s) g = (g * 31930) >> 15;
    EXPECT_EQ(g, 1211);
    EXPECT_EQ(ENH_API_GetSWGain(c, 0), g);
    EXPECT_EQ(ENH_API_GetSWGain(c, 1), g);
}

}  // namespace
