// The handset chain through the host entry with every stage on (wide-angle
// logic with its level gain, microphone selection and blocking, spatial filter
// with its delay, speech-band VAD set, four-tap blocking matrix, noise-type
// detector): full-scale and silent microphones, and the status words it logs.
#include <gtest/gtest.h>

#include <random>

#include "dmnr_test_host.h"
#include "dmnr/ntd_struct.h"
#include "epl/epl.h"

namespace {

struct AllStages : dmnrtest::DmnrHost {
    AllStages() {
        word(13, 0x0021);  // dual-microphone noise reduction, spatial filter
        word(14, 0x0E07);  // high-band rule, filter delay 5, band-2 VAD, blocking, selection
        word(15, 0xB000);  // level gain, cap index 3
        word(30, 0x0021);  // wide-angle logic, filter in the wide set
        word(54, 0x0010);  // status words in the log
        calibrated();
        cal()[38] = 12000;
        cal()[39] = 300;
        cal()[40] = 9000;
        cal()[50] = 11000;
        uint16_t* n = rec[0].ntd_ctrl;
        n[0] = 0x0002;  // on at 16 kHz
        for (int t = 0; t < 4; ++t) n[1 + t] = 0x0123;
        n[119] = PARAM_VALID_TAG;
        start();
        update();  // the reset left the switches it clears off
    }
    void run(int frames, const std::function<int16_t(int, int)>& sample) {
        for (int f = 0; f < frames; ++f) {
            for (int i = 0; i < 320; ++i) {
                rec[0].pcm16[i] = sample(0, 320 * f + i);
                rec[0].pcm16[320 + i] = sample(1, 320 * f + i);
            }
            ENH_API_Process(&rec[0]);
        }
    }
};

TEST(HandsetChainHost, FullScaleAndSilentMicrophonesRunThrough) {
    {
        AllStages h;
        ASSERT_NE(h.bank(), nullptr);
        ASSERT_EQ(h.bank()->cds.wa_on, 1);
        ASSERT_EQ(h.bank()->welcal.speech_band_on, 1);
        std::mt19937 rng(9);
        h.run(150, [&](int mic, int i) -> int16_t {
            if ((i / 700) % 3 == 0) return (i / 13) % 2 ? int16_t(32767) : int16_t(-32768);
            return int16_t(int(rng() % 65536) - 32768 + mic);
        });
        EXPECT_GT(h.bank()->blk_count, 1000);
    }
    {
        AllStages h;
        h.run(150, [](int, int) { return int16_t(0); });
        for (int i = 0; i < 320; ++i)
            ASSERT_EQ(h.rec[0].pcm16[i], 0) << "silence came out as signal at " << i;
    }
}

// The logged status words carry the handset chain's values of the frame.
TEST(HandsetChainHost, StatusWordsCarryTheChainsValues) {
    AllStages h;
    std::mt19937 rng(4);
    h.run(60, [&](int mic, int) { return int16_t(int(rng() % 8000) - 4000 + 100 * mic); });
    int16_t s[21] = {};
    uint16_t info[160];
    for (int w = 0; w < 160; ++w) info[w] = h.info(w);
    ENH_INFO_DMNR_decompresss(s, info);
    const DMNR_bankB* b = h.bank();
    auto top5 = [](int v) { return int16_t(v & 0x7C00); };
    EXPECT_EQ(s[1], top5(b->dmnr_speech));
    EXPECT_EQ(s[2], top5(b->welcal_vad));
    EXPECT_EQ(s[3], top5(b->abm_vad_b));
    EXPECT_EQ(s[4], b->cds.dmnr_aslr_gain);
    EXPECT_EQ(s[12], int16_t(b->mic_sel.mic_sel_vote2));
    EXPECT_EQ(s[13], int16_t(b->mic2_block_count));
    EXPECT_EQ(s[14], top5(b->pd_vad_b1_sm));
    EXPECT_EQ(s[15], top5(b->pd_vad_b2_sm));
    EXPECT_EQ(s[16], top5(b->vad1_lo));
    EXPECT_EQ(s[17], 400 * b->ntd->ntd_type);
    EXPECT_EQ(s[18], top5(b->vad2_lo));
    EXPECT_EQ(s[19], top5(b->abm_vad_a));
    EXPECT_EQ(s[20], top5(b->sf.sf_speech));
}

}  // namespace
