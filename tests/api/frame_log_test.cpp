// The frame entries and the EPL log together, and robustness of the whole
// host boundary against arbitrary host data.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "aec/aec_struct.h"
#include "api/lifecycle_fixture.h"
#include "epl/epl.h"
#include "mainroutine/mr_struct.h"

namespace {

using testhost::Host;
// Log buffers are pre-filled with this value, so a word that still holds it was not written by any
// frame so far.
constexpr uint16_t kHostFill = 0xBEEF;

// Each of the four slots gets a sine with its own pitch and offset, so a record taken from the
// wrong slot shows up in a comparison. The phase runs on frame * n + i, so consecutive frame
// numbers join without a jump. pcm16 must have room for 4 * n samples, 1280 at n = 320.
void tone(ENH_ctrl& r, int n, int frame) {
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < n; ++i)
            r.pcm16[k * n + i] =
                int16_t(6000 * std::sin(0.03 * (k + 2) * (frame * n + i)) - 50 * k);
}

// Call it after start(): it writes through the context's aec, dl_aec and mr pointers without
// checking them. The fade test calls it a second time after its update.
void quiet_defaults(SCH_ctx* c) {
    c->whistle_off = 1;
    c->dl_aec_off = 1;
    for (AEC_struct* a : {c->aec, c->dl_aec}) {
        a->ref_clip_on = a->ref_gain_on = 0;
        a->fe_vad_rec.fe_hang_cnt = 100;
    }
    c->mr->cal_mode = 0;
}

// Front end bypassed, so the microphones reach the later stages as they are.
struct FlatHost : Host {
    // Front end bypassed; the uplink DRC at 0 dB without its FIR.
    explicit FlatHost(uint32_t mode, int32_t rate = 16000) : Host(mode, rate) {
        // The constructor stops short of start(), so a test can still write further words first,
        // as the layout-7 test does with words 48 and 10.
        word(3, 0x8000);
        word(4, 0x1000);
    }
};

TEST(FrameLog, BypassPassesEveryCallModeAndTheDownlink) {
    for (uint32_t mode : {2u, 32u, 64u, 256u}) {
        Host h(mode);
        h.word(54, 0x4000);
        h.start();
        quiet_defaults(h.ctx());
        for (int f = 0; f < 3; ++f) {
            tone(h.rec[0], 320, f);
            // The copy spans all four slots, so the comparison after both entries also catches a
            // change to the second microphone, the downlink or the reference.
            std::vector<int16_t> in(h.rec[0].pcm16, h.rec[0].pcm16 + 1280);
            ENH_API_Process(&h.rec[0]);
            ENH_API_DL_Process(&h.rec[0]);
            ASSERT_TRUE(std::equal(in.begin(), in.end(), h.rec[0].pcm16)) << mode;
        }
    }
}

TEST(FrameLog, UpdateRestartsTheFadeButNotTheGate) {
    Host h(ENH_MODE_SPEECH_16K);
    h.word(54, 0x0001);  // start delay 51
    h.start();
    quiet_defaults(h.ctx());
    // Sixty frames take the counter past the start delay of 51, so the gate is already open when
    // the update comes.
    for (int f = 0; f < 60; ++f) ENH_API_Process(&h.rec[0]);
    h.update();  // the counter keeps running
    quiet_defaults(h.ctx());
    tone(h.rec[0], 320, 0);
    ENH_API_Process(&h.rec[0]);
    // Silence here shows both things at once: a closed gate would pass the tone through unchanged,
    // and a finished fade would let it be heard.
    for (int i = 0; i < 320; ++i) ASSERT_EQ(h.rec[0].pcm16[i], 0) << "fade restarted";
    EXPECT_EQ(h.ctx()->ul_frame_cnt, 61);
}

TEST(FrameLog, CallFrameRecordsHeaderSyncAndUntouchedWords) {
    FlatHost h(ENH_MODE_SPEECH_16K);
    h.word(48, 7);    // layout 7
    h.word(10, 0xA);  // no fade and no uplink DRC FIR: the output equals the input
    h.start();
    quiet_defaults(h.ctx());
    std::vector<uint16_t> log(4800, kHostFill);
    h.rec[0].epl_buf = log.data();
    tone(h.rec[0], 320, 1);
    // The frame is processed in place, so the input has to be saved before the call to be compared
    // with the log.
    std::vector<int16_t> in(h.rec[0].pcm16, h.rec[0].pcm16 + 1280);
    ENH_API_Process(&h.rec[0]);
    for (int i = 0; i < 320; ++i) {
        ASSERT_EQ(int16_t(log[i]), in[i]) << "record 0 at 0";
        ASSERT_EQ(int16_t(log[320 + i]), in[320 + i]) << "record 1 at 320";
        ASSERT_EQ(int16_t(log[1920 + i]), h.rec[0].pcm16[i]) << "record 5 at 1920";
        ASSERT_EQ(int16_t(log[2240 + i]), h.rec[0].pcm16[i]) << "record 6 at 2240";
        ASSERT_EQ(int16_t(log[2880 + i]), in[960 + i])
            << "record 10: reference after the front end";
        ASSERT_EQ(log[1600 + i], kHostFill) << "no downlink frame yet";
    }
    EXPECT_EQ(log[EPL_SYNC_POS], EPL_SYNC_WORD);
    EXPECT_EQ(log[EPL_HEADER_POS], ENH_MODE_SPEECH_16K) << "header starts with the mode";
    for (int w = EPL_HEADER_POS + EPL_HEADER_WORDS; w < EPL_SYNC_POS; ++w)
        ASSERT_EQ(log[w], kHostFill) << "word " << w << " is never written";
    EXPECT_EQ(log[EPL_SYNC_POS + 1], kHostFill);
    // The size is in bytes: 4800 log words of two bytes each.
    EXPECT_EQ(ENH_API_Get_EPL_data_size(h.ctx()), 9600);
    // The downlink frame adds its input record at 1600.
    ENH_API_DL_Process(&h.rec[0]);
    // The downlink slot is slot 2, at 2 * 320 = 640. It still holds the input saved before the
    // uplink frame, so that frame must leave the slot alone.
    for (int i = 0; i < 320; ++i) ASSERT_EQ(int16_t(log[1600 + i]), in[640 + i]);
}

TEST(FrameLog, TwoInstanceModeLogsBothSyncWords) {
    Host h(ENH_MODE_TWO_MIC_ASR);
    h.start();
    // 5760 words are the 11520 bytes expected below; the larger buffer makes room for the second
    // sync word.
    std::vector<uint16_t> log(5760, kHostFill);
    h.rec[0].epl_buf = log.data();
    ENH_API_Process(&h.rec[0]);
    EXPECT_EQ(log[EPL_SYNC_POS], EPL_SYNC_WORD);
    EXPECT_EQ(log[EPL_SYNC_POS_2], EPL_SYNC_WORD);
    EXPECT_EQ(ENH_API_Get_EPL_data_size(h.ctx()), 11520);
}

// Nothing a frame produces may depend on memory no step wrote: the block is
// filled with two different patterns before the layout and the results compared.
TEST(FrameLog, OutputAndLogDoNotDependOnTheBlockContent) {
    for (uint32_t mode : {2u, 16u, 32u}) {
        std::vector<std::vector<int16_t>> pcm(2);
        std::vector<std::vector<uint16_t>> logs(2);
        for (int run = 0; run < 2; ++run) {
            Host h(mode);
            // The fill wipes whatever the block held, so ENH_API_Alloc has to lay it out again
            // before start() uses it.
            std::memset(h.block.get(), run ? 0xA5 : 0x00, h.size);
            ENH_API_Alloc(&h.rec[0], h.block.get());
            h.start();
            quiet_defaults(h.ctx());
            // Both runs start from the same log fill, so words that no frame writes compare equal
            // and only written words can differ.
            logs[run].assign(4800, kHostFill);
            h.rec[0].epl_buf = logs[run].data();
            for (int f = 0; f < 8; ++f) {
                tone(h.rec[0], 320, f);
                ENH_API_Process(&h.rec[0]);
                ENH_API_DL_Process(&h.rec[0]);
                pcm[run].insert(pcm[run].end(), h.rec[0].pcm16, h.rec[0].pcm16 + 1280);
            }
        }
        EXPECT_EQ(pcm[0], pcm[1]) << mode;
        for (size_t w = 0; w < logs[0].size(); ++w)
            ASSERT_EQ(logs[0][w], logs[1][w]) << "mode " << mode << " word " << w;
    }
}

// Arbitrary host data must never crash or write outside the host's buffers
// (the sanitizer build checks the latter).
TEST(HostBoundary, ArbitraryHostDataRunsClean) {
    // The fixed seed makes every run draw the same data, so a failing trial can be repeated.
    std::mt19937 rng(20261227);
    const uint32_t modes[] = {0, 1, 2, 3, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 0xFFFFFFFF};
    const int32_t rates[] = {8000, 16000, 32000, 48000, 0, -1, 44100, 96000};
    for (int trial = 0; trial < 60; ++trial) {
        const uint32_t mode = modes[rng() % (sizeof modes / sizeof modes[0])];
        Host h(mode, rates[rng() % (sizeof rates / sizeof rates[0])]);
        for (int r = 0; r < 2; ++r) {
            ENH_ctrl& c = h.rec[r];
            // Everything in front of app_mode is overwritten as raw 16-bit words. The fields from
            // app_mode on are not touched by this loop, and a few of them get random values one by
            // one below.
            auto* words = reinterpret_cast<uint16_t*>(&c);
            for (size_t i = 0; i < offsetof(ENH_ctrl, app_mode) / 2; ++i)
                words[i] = uint16_t(rng());
            // About one record in four gets a frame length of 0 to 63 ms; the others keep 20 ms,
            // so that many trials get past the set-up and run real frames.
            c.frame_ms = rng() % 4 == 0 ? rng() % 64 : 20;
            c.feature_bits = rng();
            c.agc_gain = int32_t(rng());
            c.device_flags = rng();
            c.out_select = rng() % 4;
        }
        std::vector<uint16_t> log(8640, 0);
        h.init();
        h.rec[0].pcm24 = uint16_t(rng() % 2);
        h.update();
        h.reset();
        // Some of the drawn modes and rates leave the instance unconfigured, and quiet_defaults
        // follows module pointers without a check.
        if (h.ctx()->configured) quiet_defaults(h.ctx());
        for (int f = 0; f < 3; ++f) {
            // The middle frame runs without a log buffer, so the log is switched off and on again
            // between frames.
            h.rec[0].epl_buf = f == 1 ? nullptr : log.data();
            for (auto& s : h.rec[0].pcm16) s = int16_t(rng());
            // The shift keeps the sign and brings the value into the 24-bit range, -8388608 to
            // 8388607.
            for (auto& s : h.rec[0].pcm32) s = int32_t(rng()) >> 8;
            ENH_API_Process(&h.rec[0]);
            ENH_API_DL_Process(&h.rec[0]);
        }
        // 17280 bytes are the 8640 words of the log above, so no reported size may exceed the
        // buffer the frames wrote to.
        ASSERT_LE(ENH_API_Get_EPL_data_size(h.ctx()), 17280);
        EXPECT_EQ(ENH_API_Free(h.ctx()), 1);
    }
}

}  // namespace

namespace {

TEST(FrameLog, FrontEndRecordsWithIdentitySectionsHoldHalfTheInput) {
    Host h(ENH_MODE_SPEECH_16K);
    h.word(48, 0);  // layout 0: record 3 at 640, record 4 at 960
    h.word(10, 0x2);
    // Each microphone has four sections of five coefficients, so b0 sits at indices 4, 9, 14 and
    // 19.
    for (int m = 0; m < 2; ++m)
        for (int s = 0; s < 4; ++s) h.rec[0].mic_iir_coef[1][m][5 * s + 4] = 8192;  // b0 = 1 (Q13)
    h.start();
    quiet_defaults(h.ctx());
    std::vector<uint16_t> log(4800, kHostFill);
    h.rec[0].epl_buf = log.data();
    tone(h.rec[0], 320, 2);
    const std::vector<int16_t> in(h.rec[0].pcm16, h.rec[0].pcm16 + 640);
    ENH_API_Process(&h.rec[0]);
    for (int i = 0; i < 320; ++i) {
        // The shift rounds down, so an input of 101 is logged as 50 and one of -101 as -51.
        ASSERT_EQ(int16_t(log[640 + i]), in[i] >> 1) << "record 3, sample " << i;
        ASSERT_EQ(int16_t(log[960 + i]), in[320 + i] >> 1) << "record 4, sample " << i;
    }
}

TEST(FrameLog, WithoutTheRecordHighPassWord6IsCleared) {
    // The two masks differ in bit 0 alone: 0x1FE must clear the word and 0x1FF must keep the
    // marker written before start().
    for (uint32_t bits : {0x1FEu, 0x1FFu}) {
        Host h(ENH_MODE_RECORD_STEREO, 48000);
        h.rec[0].rate_params[2][6] = 0x1234;
        h.rec[0].feature_bits = bits;
        h.start();
        EXPECT_EQ(h.rec[0].rate_params[2][6], (bits & 1) ? 0x1234 : 0) << std::hex << bits;
    }
}

}  // namespace
