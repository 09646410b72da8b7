// The record, low-latency, dual-NR and two-microphone ASR branches of the uplink entry.
#include <gtest/gtest.h>

#include <cmath>

#include "aec/aec_struct.h"
#include "api/lifecycle_fixture.h"
#include "epl/epl.h"
#include "frontend/fe_struct.h"
#include "mainroutine/mr_struct.h"
#include "ndc/ndc_struct.h"

namespace {

using testhost::Host;
using Calls = std::vector<std::string>;

// Host set up so that the uplink branches change the samples as little as possible, which lets the
// tests expect exact values. A test overrides tuning words after construction and before ready(),
// and changes context switches after it.
struct PathHost : Host {
    PathHost(uint32_t mode, int32_t rate) : Host(mode, rate) {
        for (int r = 0; r < 2; ++r) {
            word(10, 0xA, r);    // no fade-in and no uplink DRC FIR,
            word(4, 0x1000, r);  // the uplink DRC at 0 dB: the signal stays as it is,
            word(3, 0x8000, r);  // and no front end on the speech paths
        }
    }
    // The switches below live in the context, so they can be set only once start() has run. ctx()
    // is the first instance here, and the ASR test repeats some of the settings for the second.
    void ready() {
        start();
        SCH_ctx* c = ctx();
        c->whistle_off = 1;
        c->dl_aec_off = 1;
        c->aec->ref_clip_on = c->aec->ref_gain_on = 0;
        c->dl_aec->ref_clip_on = c->dl_aec->ref_gain_on = 0;
        c->mr->cal_mode = 0;
    }
    // Two channels back to back, a sine at 0 and a negated cosine at n. The phase uses frame * n +
    // i, so consecutive frames join without a jump.
    void stereo16(int n, int frame) {
        for (int i = 0; i < n; ++i) {
            rec[0].pcm16[i] = int16_t(9000 * std::sin(0.01 * (frame * n + i)));
            rec[0].pcm16[n + i] = int16_t(-7000 * std::cos(0.013 * (frame * n + i)));
        }
    }
};

TEST(RecordPath, MonoCopiesChannel0OverChannel1) {
    // Runs once per sample width. Both PCM areas are filled each time, and only the selected one
    // is checked.
    for (uint16_t pcm24 : {0, 1}) {
        PathHost h(ENH_MODE_RECORD_MONO, 48000);
        h.word(10, 0x000A);  // no fade-in, record FIR skipped (the bank is off)
        h.word(15, 0x0600);  // both record compressors off
        h.ready();
        h.rec[0].pcm24 = pcm24;
        ASSERT_EQ(h.ctx()->frame_length, 960);
        h.stereo16(960, 0);
        for (int i = 0; i < 960; ++i) {
            // The product peaks at 959 * 7919 = 7594321, below the modulus, so the samples rise
            // from -4000000 to 3594321 and stay inside 24 bits. The odd step varies the low bits,
            // so a loss of precision would show. Channel 1 gets different values, which makes the
            // copy visible.
            h.rec[0].pcm32[i] = (i * 7919) % 8000000 - 4000000;
            h.rec[0].pcm32[960 + i] = -i;
        }
        // Processing works in place, so the input has to be saved first.
        const std::vector<int16_t> in16(h.rec[0].pcm16, h.rec[0].pcm16 + 960);
        const std::vector<int32_t> in32(h.rec[0].pcm32, h.rec[0].pcm32 + 960);
        ENH_API_Process(&h.rec[0]);
        for (int i = 0; i < 960; ++i) {
            if (pcm24) {
                ASSERT_EQ(h.rec[0].pcm32[960 + i], h.rec[0].pcm32[i]) << i;
                ASSERT_EQ(h.rec[0].pcm32[i], in32[i]) << "24-bit samples pass unchanged";
            } else {
                ASSERT_EQ(h.rec[0].pcm16[960 + i], h.rec[0].pcm16[i]) << i;
                ASSERT_EQ(h.rec[0].pcm16[i], in16[i]) << "widen and narrow are exact";
            }
        }
        EXPECT_EQ(h.ctx()->run_flags & 0x80, 0x80);
    }
}

TEST(RecordPath, StageOrderAndSwitches) {
    PathHost h(ENH_MODE_RECORD_STEREO, 48000);
    h.ready();
    SCH_ctx* c = h.ctx();
    // Set after ready(), directly in the context, to choose the stages without going through the
    // tuning words.
    c->rec_agc_on = 0;
    c->comp_front_off = 0;
    c->gdrc_on = 1;
    // Cleared by hand, so the 1 expected after the call proves that this call set it.
    c->ndc->front_comp_ran = 0;
    h.start_trace();
    ENH_API_Process(&h.rec[0]);
    EXPECT_EQ(h.stop_trace(),
              (Calls{"UL_FrontEnd_48k", "ENH_API_Run_BKF_UL", "ENH_API_Run_Compressor_48K_Front",
                     "ENH_API_Run_Ndc_UL", "ENH_API_Run_Graphical_UI_DRC_48K",
                     "ENH_Record_Mute_Begin_UL"}));
    EXPECT_EQ(c->ndc->front_comp_ran, 1);
    // At 48 kHz a channel is 960 samples long, so channel 1 starts at word 960. The front
    // compressor is given the 32-bit area, the rear one the 16-bit area.
    EXPECT_EQ(c->comp_front->frame32_ch1, h.rec[0].pcm32 + 960);
    EXPECT_EQ(c->comp_rear->frame16_ch1, h.rec[0].pcm16 + 960);
    // comp_front_off is still 0, yet the second trace has AGCGainREC where the front compressor
    // was: with the record AGC on, it takes that place.
    c->rec_agc_on = 1;
    c->gdrc_on = 0;
    c->comp_rear_off = 1;
    h.start_trace();
    ENH_API_Process(&h.rec[0]);
    EXPECT_EQ(h.stop_trace(), (Calls{"UL_FrontEnd_48k", "ENH_API_Run_BKF_UL", "AGCGainREC",
                                     "ENH_API_Run_Ndc_UL", "ENH_Record_Mute_Begin_UL"}));
}

TEST(RecordPath, EnhanceOffLeavesBothChannelsButLogsThem) {
    PathHost h(ENH_MODE_RECORD_STEREO, 48000);
    h.word(48, 7);
    h.ready();
    ENH_API_Set_ul_enhance(0, h.ctx());
    // The filler marks words that were never written. Each record is one channel of 960 words:
    // record 15 starts at 1920, record 16 at 2880.
    std::vector<uint16_t> log(4800, 0xEEEE);
    h.rec[0].epl_buf = log.data();
    h.stereo16(960, 3);
    // Holds both channels, 2 * 960 words, since neither may change with enhancement off.
    const std::vector<int16_t> in(h.rec[0].pcm16, h.rec[0].pcm16 + 1920);
    ENH_API_Process(&h.rec[0]);
    EXPECT_TRUE(std::equal(in.begin(), in.end(), h.rec[0].pcm16));
    for (int i = 0; i < 960; ++i) {
        ASSERT_EQ(int16_t(log[1920 + i]), in[i]) << "record 15";
        ASSERT_EQ(int16_t(log[2880 + i]), in[960 + i]) << "record 16";
    }
}

TEST(RecordPath, AtSixteenKilohertzNothingReachesPastTheChannels) {
    PathHost h(ENH_MODE_RECORD_STEREO, 16000);
    h.ready();
    ASSERT_EQ(h.ctx()->frame_length, 320);
    // The channels take words 0 to 639 at 320 samples each. The words behind them hold their own
    // index, so a stage that used the 48 kHz channel stride of 960 would overwrite some of them.
    for (int i = 640; i < 1280; ++i) h.rec[0].pcm16[i] = int16_t(i);  // downlink and reference
    h.stereo16(320, 0);
    ENH_API_Process(&h.rec[0]);
    for (int i = 640; i < 1280; ++i) ASSERT_EQ(h.rec[0].pcm16[i], int16_t(i)) << i;
}

TEST(LowLatencyPath, SubFramesCollectInTheLog) {
    PathHost h(ENH_MODE_LOW_LATENCY, 16000);
    // Has to be set before ready(): 10 ms at 16 kHz makes the frame length 160.
    h.rec[0].frame_ms = 10;
    h.rec[0].agc_gain = -2;  // the low-latency DRC's make-up is then 0 dB
    h.word(48, 7);
    h.ready();
    ASSERT_EQ(h.ctx()->frame_length, 160);
    std::vector<uint16_t> log(4800, 0);
    h.rec[0].epl_buf = log.data();
    // Four sub-frames make two full log cycles, so the restart after a closed log is covered too.
    for (int f = 0; f < 4; ++f) {
        for (int i = 0; i < 160; ++i) {
            // Channel 1 is filled from word 320, not 160: its offset stays that of a 20 ms frame
            // although only 160 samples are processed. The values differ from frame to frame, so
            // stale data would be noticed.
            h.rec[0].pcm16[i] = int16_t(100 * f + i);
            h.rec[0].pcm16[320 + i] = int16_t(-100 * f - i);
        }
        h.start_trace();
        ENH_API_Process(&h.rec[0]);
        EXPECT_EQ(h.stop_trace(),
                  (Calls{"UL_FrontEnd_16k_24BIT", "ENH_API_Run_Low_Latency_24BIT"}));
        EXPECT_EQ(h.rec[0].pcm16[5], int16_t(100 * f + 5)) << "round trip through 24 bits";
        // Each frame hands over what it added, moved to the buffer start: the
        // first sub-frame its 160 words, the second (which closes the log) the
        // rest of the log behind the first sub-frame.
        EXPECT_EQ(int16_t(log[7]), int16_t(100 * f + 7)) << "input record, frame " << f;
        if (f % 2 == 0) {
            // epl_pos counts words and EPL_data_size counts bytes, hence 160 here and 320 below.
            EXPECT_EQ(h.ctx()->epl_pos, 160) << f;
            EXPECT_EQ(h.ctx()->EPL_data_size, 2 * 160) << f;
        } else {
            // The rest of the log is 4640 words, or 9280 bytes. Moving it to the buffer start also
            // puts the sync word 160 positions lower than in an unmoved log.
            EXPECT_EQ(h.ctx()->EPL_data_size, 2 * (4800 - 160)) << f;
            EXPECT_EQ(log[EPL_SYNC_POS - 160], EPL_SYNC_WORD) << "closed log moved by 160 words";
        }
    }
}

TEST(LowLatencyPath, TwentyFourBitChannelsAtTheFixedStride) {
    PathHost h(ENH_MODE_LOW_LATENCY, 48000);
    h.rec[0].agc_gain = -2;  // the low-latency DRC's make-up is then 0 dB
    h.ready();
    h.rec[0].pcm24 = 1;
    // One ramp over both channels, up to 1919000, which fits 24 bits. Its last word, the end of
    // channel 1, must come back unchanged.
    for (int i = 0; i < 1920; ++i) h.rec[0].pcm32[i] = i * 1000;
    h.start_trace();
    ENH_API_Process(&h.rec[0]);
    EXPECT_EQ(h.stop_trace(), (Calls{"UL_FrontEnd_48k", "ENH_API_Run_Low_Latency_24BIT"}));
    EXPECT_EQ(h.ctx()->fe_io->mic2_32, h.rec[0].pcm32 + 960);
    EXPECT_EQ(h.rec[0].pcm32[1919], 1919 * 1000);
}

TEST(DualNrPath, OutSelectCopiesOneChannelOverTheOther) {
    struct Case {
        uint32_t sel;
        int16_t expect0, expect1;
    } cases[] = {{0, 8, 22}, {1, 8, 8}, {2, 22, 22}, {3, 8, 22}};
    // The downlink DRC cores 2 steps and halves the sample for headroom: 11 comes
    // back as 8; the uplink at 0 dB keeps 22.
    for (const Case& c : cases) {
        PathHost h(ENH_MODE_DUAL_NR, 16000);
        h.ready();
        // After noise reduction channel 0 holds 8 and channel 1 holds 22. Value 1 copies channel 0
        // over channel 1, value 2 copies the other way, and 0 and 3 leave both as they are.
        h.rec[0].out_select = c.sel;
        for (int i = 0; i < 320; ++i) {
            h.rec[0].pcm16[i] = 11;
            h.rec[0].pcm16[320 + i] = 22;
        }
        h.start_trace();
        ENH_API_Process(&h.rec[0]);
        // The uplink pass comes before the downlink pass, although the uplink works on the second
        // channel.
        EXPECT_EQ(h.stop_trace(), (Calls{"ENH_API_Run_Ndc_UL", "ENH_API_Run_Ndc_DL"}));
        EXPECT_EQ(h.ctx()->ndc_io->ul_pcm, h.rec[0].pcm16 + 320) << "uplink NR on channel 1";
        EXPECT_EQ(h.ctx()->ndc_io->dl_pcm, h.rec[0].pcm16);
        EXPECT_EQ(h.rec[0].pcm16[100], c.expect0) << c.sel;
        // Word 420 is sample 100 of channel 1 (320 + 100), the counterpart of the check above.
        EXPECT_EQ(h.rec[0].pcm16[420], c.expect1) << c.sel;
    }
}

TEST(AsrPath, BothInstancesRunOnTheirOwnMicrophone) {
    PathHost h(ENH_MODE_TWO_MIC_ASR, 16000);
    h.word(48, 7);
    // Without the main routine each instance's primary comes back as it went in.
    for (int r = 0; r < 2; ++r) h.rec[r].feature_bits &= ~0x100u;
    h.ready();
    // ready() adjusts the first instance only, so the second one's calibration mode and reference
    // switches are cleared here.
    SCH_ctx* c2 = h.ctx(1);
    c2->mr->cal_mode = 0;
    c2->aec->ref_clip_on = c2->aec->ref_gain_on = 0;
    std::vector<uint16_t> log(5760, 0);
    h.rec[0].epl_buf = log.data();
    // Each word holds its own index, so a copy from a wrong offset cannot go unnoticed.
    for (int i = 0; i < 1280; ++i) h.rec[0].pcm16[i] = int16_t(i);
    h.start_trace();
    ENH_API_Process(&h.rec[0]);
    const Calls calls = h.stop_trace();
    // One call per instance, from a single call of the entry with the first record.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ENH_API_TWO_MIC_ASR"), 2);
    EXPECT_EQ(h.rec[0].asr_index, 1);
    EXPECT_EQ(h.rec[1].asr_index, 1);
    // The second record receives the whole PCM input, 1280 words, and its instance then reads
    // microphone 2 from that copy at word 320.
    for (int i = 0; i < 1280; ++i) ASSERT_EQ(h.rec[1].pcm16[i], int16_t(i)) << "input copy";
    for (int i = 0; i < 640; ++i) ASSERT_EQ(h.rec[0].pcm16[i], int16_t(i));
    EXPECT_EQ(h.ctx(1)->fe_io->mic1, h.rec[1].pcm16 + 320) << "instance 1 takes microphone 2";
    EXPECT_EQ(h.ctx(0)->fe_io->mic1, h.rec[0].pcm16);
    // Word 329 is sample 9 of log record 1, which starts at 320. It must hold 329, the value at
    // that place in the input ramp.
    EXPECT_EQ(int16_t(log[320 + 9]), int16_t(320 + 9)) << "instance 1's primary in record 1";
    // The same run flag is expected in both contexts, which shows that each instance went through
    // the ASR branch.
    EXPECT_EQ(h.ctx(0)->run_flags & 0x200, 0x200);
    EXPECT_EQ(h.ctx(1)->run_flags & 0x200, 0x200);
}

}  // namespace
