/*
 * Runs single uplink and downlink frames and checks three things: which stages they call and in
 * what order, what they do to the samples, and how they move counters, fade gain and ring indices.
 * A test builds a host, writes parameter words and record fields, calls ready(), and only then
 * overrides context fields, because the set-up comes from start(). Stage order is read from a call
 * trace opened just before the frame and closed just after it. Expected samples come from small
 * fixed-point models of the fade, or from a copy of the input taken before the in-place call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "aec/aec_struct.h"
#include "cb/cb_struct.h"
#include "api/lifecycle_fixture.h"
#include "core/module_api.h"
#include "dmnr/dmnr_struct.h"
#include "mainroutine/mr_struct.h"

namespace {

using testhost::Host;
using Calls = std::vector<std::string>;

int count(const Calls& v, const char* name) {
    return int(std::count(v.begin(), v.end(), name));
}
// The frame entry's own calls: what the uplink main routine visits inside
// ENH_API_Run_MR_UL (up to the next stage of the frame entry) is left out.
Calls frame_level(const Calls& v) {
    // These are the stages that can follow the main routine in the frame entry; the first of them
    // seen ends the skipped stretch. A new stage placed directly after the main routine has to be
    // added here, or it is dropped from the result.
    static const char* const after_mr[] = {"ENH_API_CB_Get_Data", "ENH_API_Run_CB",
                                           "ENH_API_Run_Ndc_UL", "ENH_Mute_Begin_UL",
                                           "delay_signal"};
    Calls out;
    bool inside = false;
    for (const std::string& name : v) {
        // The end of the stretch is tested before the push and its start after it, so both
        // ENH_API_Run_MR_UL and the stage that ends the stretch are kept.
        if (inside)
            inside =
                std::find(std::begin(after_mr), std::end(after_mr), name) == std::end(after_mr);
        if (!inside) out.push_back(name);
        if (name == "ENH_API_Run_MR_UL") inside = true;
    }
    return out;
}
// Compares first occurrences, and is false when either name is missing, so a true result also
// proves that both stages ran.
bool before(const Calls& v, const char* a, const char* b) {
    auto ia = std::find(v.begin(), v.end(), a), ib = std::find(v.begin(), v.end(), b);
    return ia != v.end() && ib != v.end() && ia < ib;
}

// A running frame of test signal: a tone on every slot, different per slot.
void fill(ENH_ctrl& r, int n, int frame) {
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < n; ++i)
            r.pcm16[k * n + i] =
                int16_t(8000 * std::sin(0.05 * (k + 1) * (frame * n + i)) + 100 * k);
}

// The fade gain after a ramp step, as stated: g * 33147 / 32768, capped at full scale.
int16_t ramp_step(int16_t g) {
    // One step multiplies by about 1.0116 and truncates: 915 * 33147 >> 15 = 925. The largest gain
    // that still takes the product path is 32393, which already gives 32767; anything above it is
    // capped.
    const int32_t p = int32_t(g) * 33147;
    return p <= 0x3FFFFFFF ? int16_t(p >> 15) : int16_t(32767);
}
int16_t faded(int16_t x, int16_t g) {
    // This is g * x / 32768 rounded to nearest, with the product doubled so that the result sits
    // in the upper 16 bits. With g = 915 and x = 8000 it is (14640000 + 32768) >> 16 = 223. For
    // gains of 0 to 32767 the sum stays inside 32 bits.
    const int32_t v = (2 * int32_t(g) * x + 32768) >> 16;
    return int16_t(std::min(32767, std::max(-32768, v)));
}

// The constructor only prepares the parameters. A test adds its own words and record fields before
// ready(), and changes to context fields belong after it.
struct CallHost : Host {
    explicit CallHost(uint32_t mode = ENH_MODE_SPEECH_16K, int32_t rate = 16000)
        : Host(mode, rate) {
        // Front end bypassed (the microphones reach the later stages as they are),
        // the downlink pre-filter off, and the uplink DRC at 0 dB without its FIR
        // (the uplink NDC passes the frame).
        word(3, 0x8400);
        word(4, 0x1000);
        word(10, 0x8);
    }
    // The overrides follow start() because they are written into the context and its modules. A
    // test that needs clipping or the loop-back ring switches it back on after this call.
    void ready() {
        start();
        ctx()->whistle_off = 1;
        ctx()->dl_aec_off = 1;
        // Echo-canceller switches at their defaults (no clipping).
        for (AEC_struct* a : {ctx()->aec, ctx()->dl_aec}) {
            a->ref_clip_on = a->ref_gain_on = 0;
            a->fe_vad_rec.fe_hang_cnt = 100;
        }
        ctx()->mr->cal_mode = 0;
    }
    int n() { return ctx()->frame_length; }
};

TEST(UplinkFrame, UnconfiguredInstanceLeavesEverythingUntouched) {
    CallHost h;
    h.init();  // no update yet
    fill(h.rec[0], 320, 0);
    // A byte copy of the whole record catches a write to any field, not just to the samples.
    ENH_ctrl before;
    std::memcpy(&before, &h.rec[0], sizeof before);
    ENH_API_Process(&h.rec[0]);
    ENH_API_DL_Process(&h.rec[0]);
    EXPECT_EQ(std::memcmp(&before, &h.rec[0], sizeof before), 0);
    EXPECT_EQ(h.ctx()->ul_frame_cnt, 0);
    // An update with a rate of 44100 must leave the instance unconfigured too. Only pcm16 is
    // compared this time, since the test itself has changed the record's rate.
    h.rec[0].sample_rate = 44100;
    h.update();
    ENH_API_Process(&h.rec[0]);
    EXPECT_EQ(std::memcmp(&before.pcm16, &h.rec[0].pcm16, sizeof before.pcm16), 0);
    EXPECT_EQ(h.ctx()->ul_frame_cnt, 0);
    ENH_ctrl orphan{};
    ENH_API_Process(&orphan);  // no context: nothing happens
    ENH_API_DL_Process(&orphan);
}

TEST(UplinkFrame, StartGateThenThreeMutedFramesThenTheRamp) {
    CallHost h;
    // The low bits of word 54 add to a base of 50 frames: 5 gives 55 here, as 1 gives 51 in the
    // log test.
    h.word(54, 0x0005);                // start delay 55
    h.rec[0].feature_bits &= ~0x100u;  // without the main routine the ramp meets the input
    h.ready();
    const int n = h.n();
    // The model starts the ramp at 915 and is carried across frames, so one wrong step makes all
    // later samples disagree.
    int16_t g = 915;
    for (int f = 0; f < 70; ++f) {
        fill(h.rec[0], n, f);
        std::vector<int16_t> in(h.rec[0].pcm16, h.rec[0].pcm16 + n);
        ENH_API_Process(&h.rec[0]);
        const int16_t* out = h.rec[0].pcm16;
        if (f < 55) {
            ASSERT_TRUE(std::equal(in.begin(), in.end(), out)) << "gate closed, frame " << f;
        } else if (f < 58) {
            for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], 0) << "muted frame " << f;
        } else {
            // The gain holds for 8 samples and then steps, which makes 40 steps in a frame of 320.
            for (int b = 0; b < n; b += 8) {
                for (int i = b; i < b + 8; ++i) ASSERT_EQ(out[i], faded(in[i], g)) << f << ":" << i;
                g = ramp_step(g);
            }
        }
        // Seven ramp frames are 280 steps, which raise 915 by a factor of at most about 25, to
        // below 23000. The cap is reached during the next 40 steps.
        if (f == 58 + 6) {
            EXPECT_LT(h.ctx()->fade_gain, 32767) << "seventh ramp frame";
        }
        if (f == 58 + 7) {
            EXPECT_EQ(h.ctx()->fade_gain, 32767) << "full scale in the eighth";
        }
    }
    // A new update restarts the fade from silence.
    h.update();
    fill(h.rec[0], n, 0);
    ENH_API_Process(&h.rec[0]);
    // The input at sample 10 is 8000 * sin(0.5) = 3835, so a zero here can only come from the
    // mute. Sample 0 of this signal is zero anyway and would prove nothing.
    EXPECT_EQ(h.rec[0].pcm16[10], 0);
}

TEST(UplinkFrame, FadeEdges) {
    {
        CallHost h;
        h.word(10, 0xA);                   // no fade-in
        h.rec[0].feature_bits &= ~0x100u;  // and no main routine: the input comes back
        h.ready();
        for (int f = 0; f < 5; ++f) {
            fill(h.rec[0], 320, f);
            std::vector<int16_t> in(h.rec[0].pcm16, h.rec[0].pcm16 + 320);
            ENH_API_Process(&h.rec[0]);
            ASSERT_TRUE(std::equal(in.begin(), in.end(), h.rec[0].pcm16)) << f;
        }
    }
    {
        CallHost h;
        h.rec[0].feature_bits &= ~0x100u;
        h.ready();
        // From 32000 the gain goes to 32370, 32744 and then 32767, so the last sample of the frame
        // is scaled at full gain. Full gain is 32767 / 32768, not 1, which is why -32768 comes out
        // as -32767.
        h.ctx()->fade_gain = 32000;
        for (int i = 0; i < 320; ++i) h.rec[0].pcm16[i] = -32768;
        ENH_API_Process(&h.rec[0]);
        EXPECT_EQ(h.rec[0].pcm16[319], -32767) << "-32768 at full gain";
    }
    {
        // Stereo record fade on 24-bit samples reaches both channels.
        CallHost h(ENH_MODE_RECORD_STEREO, 48000);
        h.ready();
        h.ctx()->fade_gain = 20000;
        for (int i = 0; i < 1920; ++i) h.rec[0].pcm32[i] = 1 << 20;
        ENH_Record_Mute_Begin_UL(&h.rec[0], 960);
        // The product needs 64 bits: 20000 * 2^20 is about 2.1e10. The result is 20000 * 32 =
        // 640000.
        const int32_t first = int32_t((int64_t(20000) * (1 << 20) + 16384) >> 15);
        EXPECT_EQ(h.rec[0].pcm32[0], first);
        EXPECT_EQ(h.rec[0].pcm32[960], first);
        // A step covers 24 samples at 960 per channel, against 8 at 320, so a frame has 40 steps
        // in both cases and the ramp lasts equally many frames.
        EXPECT_EQ(h.ctx()->fade_step, 24);
        // One step takes 20000 to 20231, so samples from 24 on become 20231 * 32 = 647392, while
        // sample 23 still has the first gain.
        const int32_t second = int32_t((int64_t(ramp_step(20000)) * (1 << 20) + 16384) >> 15);
        EXPECT_EQ(h.rec[0].pcm32[24], second);
        EXPECT_EQ(h.rec[0].pcm32[23], first);
    }
}

TEST(UplinkFrame, PassThroughSwitches) {
    struct Case {
        const char* what;
        // Each case closes one switch and leaves the other open, so neither can hide a failure of
        // the other.
        uint16_t w54;
        uint32_t enhance;
    } cases[] = {{"bypass", 0x4000, 1}, {"enhance off", 0x0000, 0}};
    for (const Case& c : cases) {
        CallHost h;
        h.word(54, c.w54);
        h.ready();
        ENH_API_Set_ul_enhance(c.enhance, h.ctx());
        h.start_trace();
        for (int f = 0; f < 4; ++f) {
            fill(h.rec[0], 320, f);
            std::vector<int16_t> in(h.rec[0].pcm16, h.rec[0].pcm16 + 4 * 320);
            ENH_API_Process(&h.rec[0]);
            ASSERT_TRUE(std::equal(in.begin(), in.end(), h.rec[0].pcm16)) << c.what;
        }
        // Equal samples alone would not show that the stages were skipped; the empty trace does.
        EXPECT_TRUE(h.stop_trace().empty()) << c.what;
        EXPECT_EQ(h.ctx()->ul_frame_cnt, 4) << "counters still advance";
        EXPECT_EQ(h.ctx()->frame_cnt, 4);
    }
}

TEST(UplinkFrame, CallPathStageOrder) {
    CallHost h;
    h.rec[0].device_flags = 1;
    h.word(13, 1);  // handset dual-microphone NR
    h.ready();
    // ready() has switched the ring write and the clipping off, so both are switched back on here;
    // otherwise delay_signal and aec_clipping would be absent from the trace.
    h.ctx()->whistle_off = 0;
    h.ctx()->aec->ref_clip_on = 1;
    h.start_trace();
    ENH_API_Process(&h.rec[0]);
    const Calls calls = frame_level(h.stop_trace());
    const Calls expect = {"aec_delay_compensate", "UL_FrontEnd_16k",       "aec_clipping",
                          "ENH_API_Run_HVAD",     "ENH_API_DMNR_Get_Data", "ENH_API_Run_MR_UL",
                          "ENH_API_CB_Get_Data",  "ENH_API_Run_CB",        "ENH_API_Run_Ndc_UL",
                          "ENH_Mute_Begin_UL",    "delay_signal"};
    EXPECT_EQ(calls, expect);
    EXPECT_EQ(h.ctx()->cb_result, 0);
    // The post-processor works on the first slot of the host's own buffer, not on a copy.
    EXPECT_EQ(h.ctx()->cb->data.cb_frame, h.rec[0].pcm16);

    // Microphone 2 as main microphone skips the raw-frame VAD only.
    h.ctx()->main_mic_req = DMNR_MAIN_MIC2;
    h.ctx()->aec->ref_clip_on = 0;
    h.ctx()->aec->ref_gain_on = 0;
    h.rec[0].feature_bits = 0x1E;  // neither the main routine nor the NDC
    h.start_trace();
    ENH_API_Process(&h.rec[0]);
    // The unfiltered trace is used here: it also proves that the main routine is absent.
    const Calls c2 = h.stop_trace();
    EXPECT_EQ(count(c2, "ENH_API_Run_HVAD"), 0);
    EXPECT_EQ(count(c2, "ENH_API_DMNR_Get_Data"), 1);
    EXPECT_EQ(count(c2, "aec_clipping"), 0);
    EXPECT_EQ(count(c2, "ENH_API_Run_MR_UL"), 0);
    EXPECT_EQ(count(c2, "ENH_API_Run_Ndc_UL"), 0);
    EXPECT_EQ(count(c2, "ENH_API_Run_CB"), 1);
    EXPECT_EQ(h.ctx()->main_mic, DMNR_MAIN_MIC2);
}

TEST(UplinkFrame, PostProcessorOnlyWhereItsModuleIsEnabled) {
    for (uint32_t mode : {32u, 64u}) {
        CallHost h(mode);
        h.rec[0].device_flags = 1;
        h.word(13, 1);
        h.ready();
        // Dual-microphone NR has to be on, or the missing post-processor calls could be put down
        // to the set-up and not to the mode.
        ASSERT_EQ(h.ctx()->dmnr_on, 1);
        h.start_trace();
        ENH_API_Process(&h.rec[0]);
        const Calls calls = h.stop_trace();
        EXPECT_EQ(count(calls, "ENH_API_Run_CB"), 0) << mode;
        EXPECT_EQ(count(calls, "ENH_API_CB_Get_Data"), 0) << mode;
        EXPECT_TRUE(before(calls, "ENH_API_Run_MR_UL", "ENH_API_Run_Ndc_UL"));
    }
}

TEST(UplinkFrame, HandsetDualMicrophoneUseStartsOnMicrophoneOne) {
    // The handset bank requests microphone 1 from its set-up on: the frames keep
    // microphone 1 as the main microphone, and its samples reach the output.
    CallHost h;
    h.rec[0].device_flags = 1;
    h.word(13, 1);
    h.rec[0].feature_bits = 0x1FE;
    h.ready();
    SCH_ctx* x = h.ctx();
    ASSERT_EQ(x->dmnr_active, 1);
    // Full gain skips the muted frames and the ramp, so the four frames run as in an established
    // call.
    x->fade_gain = 32767;
    for (int f = 0; f < 4; ++f) {
        fill(h.rec[0], 320, f);
        ENH_API_Process(&h.rec[0]);
        EXPECT_EQ(x->main_mic_req, DMNR_MAIN_MIC1) << f;
        EXPECT_EQ(x->main_mic, DMNR_MAIN_MIC1) << f;
    }
    EXPECT_EQ(x->aec->mic_state, DMNR_MAIN_MIC1);
}

TEST(UplinkFrame, DualMicrophoneStatusExchange) {
    {
        CallHost h;  // dual-microphone NR off
        h.ready();
        SCH_ctx* x = h.ctx();
        // The values planted here differ from the expected ones, so the checks below can pass only
        // if the frame writes the fields.
        x->main_mic = x->main_mic_req = 1;
        x->fe_vad_thr_long = x->fe_vad_thr_short = 2;
        h.rec[0].sqos_ctrl = 2;
        ENH_API_Process(&h.rec[0]);
        EXPECT_EQ(x->main_mic, 15000);
        EXPECT_EQ(x->main_mic_req, 15000);
        EXPECT_EQ(x->fe_vad_thr_long, 0);
        EXPECT_EQ(x->fe_vad_thr_short, 8192);
        // sqos_ctrl is 2 in the record, but it is not taken over while dual-microphone NR is off.
        EXPECT_EQ(x->sqos_mode, 0);
    }
    struct Case {
        uint16_t w54;
        uint16_t sqos;
    } cases[] = {{0x0000, 2}, {0x0040, 0}};  // sqos_copy_off keeps 0
    // Both cases expect the same microphone and thresholds; bit 0x40 of word 54 blocks only the
    // copy of sqos_ctrl.
    for (const Case& c : cases) {
        CallHost h;
        h.rec[0].device_flags = 1;
        h.word(13, 1);
        h.word(54, c.w54);
        h.ready();
        SCH_ctx* x = h.ctx();
        x->dmnr->fe_thr_long_cfg = 1234;
        x->dmnr->fe_thr_short_cfg = 4321;
        x->main_mic_req = DMNR_MAIN_MIC2;
        h.rec[0].sqos_ctrl = 2;
        ENH_API_Process(&h.rec[0]);
        EXPECT_EQ(x->main_mic, DMNR_MAIN_MIC2);
        EXPECT_EQ(x->fe_vad_thr_long, 1234);
        EXPECT_EQ(x->fe_vad_thr_short, 4321);
        EXPECT_EQ(x->sqos_mode, c.sqos);
    }
    {
        CallHost h;  // single-microphone use writes none of the fields
        h.rec[0].device_flags = 1;
        h.word(13, 1);
        h.word(68, 1);
        h.ready();
        SCH_ctx* x = h.ctx();
        // 7 and 9 are markers: they must survive the frame.
        x->main_mic = 7;
        x->fe_vad_thr_short = 9;
        h.start_trace();
        ENH_API_Process(&h.rec[0]);
        const Calls calls = h.stop_trace();
        EXPECT_EQ(x->main_mic, 7);
        EXPECT_EQ(x->fe_vad_thr_short, 9);
        EXPECT_EQ(count(calls, "ENH_API_DMNR_Get_Data"), 0);
        EXPECT_EQ(count(calls, "ENH_API_Run_CB"), 1) << "the CB still runs";
    }
}

TEST(UplinkFrame, CalibrationModeSkipsTheGates) {
    CallHost h(ENH_MODE_MIC_CAL);
    h.word(54, 0x4005);  // bypass and a start delay: both ignored in this mode
    h.ready();
    // The flags are cleared so that bit 0x200, checked after the frame, must have been set by that
    // frame.
    h.ctx()->run_flags = 0;
    h.ctx()->mr->cal_mode = 0;
    h.start_trace();
    ENH_API_Process(&h.rec[0]);
    Calls calls = frame_level(h.stop_trace());
    // Stages run on the very first frame, although word 54 asks for a bypass and a delay of 55
    // frames. Compared with the call path, the raw-frame VAD, the post-processor and the ring
    // write are absent.
    EXPECT_EQ(calls, (Calls{"aec_delay_compensate", "UL_FrontEnd_16k", "ENH_API_Run_MR_UL",
                            "ENH_API_Run_Ndc_UL", "ENH_Mute_Begin_UL"}));
    EXPECT_EQ(h.ctx()->run_flags & 0x200, 0x200);
    // With cal_mode set the frame takes another route: the calibration comes first, and neither
    // the main routine nor the NDC nor the fade is called.
    h.ctx()->mr->cal_mode = 1;
    h.start_trace();
    ENH_API_Process(&h.rec[0]);
    EXPECT_EQ(h.stop_trace(), (Calls{"ENH_API_CALIBRATION", "UL_FrontEnd_16k", "AGC_time_GainEst",
                                     "AGC_time_GainEst"}));
}

TEST(UplinkFrame, FinishedFrameGoesIntoTheUplinkRing) {
    CallHost h;
    // This replaces the constructor's value for word 10 and turns the fade-in off; a muted first
    // frame would leave only zeros to compare.
    h.word(10, 0x2);
    h.ready();
    SCH_ctx* x = h.ctx();
    x->whistle_off = 0;
    // One frame before the end of the ring: 15680 + 320 = 16000, so this write fills the last
    // samples and brings the index back to 0.
    x->ul_ring.wr_idx = 15680;
    fill(h.rec[0], 320, 3);
    ENH_API_Process(&h.rec[0]);
    // The output is read after the call, so the ring must hold the processed frame and not the
    // microphone input.
    for (int i = 0; i < 320; ++i) ASSERT_EQ(x->ul_ring.dly_buf[15680 + i], h.rec[0].pcm16[i]);
    EXPECT_EQ(x->ul_ring.wr_idx, 0) << "wraps at 16000";
}

TEST(UplinkFrame, FrameCountersWrap) {
    CallHost h;
    h.ready();
    h.ctx()->frame_cnt = 16383;
    h.ctx()->frame_mod3 = 2;
    ENH_API_Process(&h.rec[0]);
    // The counter wraps to 8192 and not to 0, so after a wrap it never looks like that of a fresh
    // start.
    EXPECT_EQ(h.ctx()->frame_cnt, 8192);
    EXPECT_EQ(h.ctx()->frame_mod3, 0);
}

// ---- downlink ----------------------------------------------------------------

TEST(DownlinkFrame, SwitchesAndOutputClip) {
    {
        CallHost h;
        h.ready();
        ENH_API_Set_dl_enhance(0, h.ctx());
        h.start_trace();
        ENH_API_DL_Process(&h.rec[0]);
        EXPECT_TRUE(h.stop_trace().empty());
        // The downlink has its own counter, which moves even when the enhancement is off; the
        // shared frame_cnt moves only for a frame that is processed.
        EXPECT_EQ(h.ctx()->dl_frame_cnt, 1);
        EXPECT_EQ(h.ctx()->frame_cnt, 0);
    }
    {
        CallHost h;
        h.word(54, 0x4000);  // bypass
        h.ready();
        fill(h.rec[0], 320, 1);
        std::vector<int16_t> in(h.rec[0].pcm16, h.rec[0].pcm16 + 1280);
        ENH_API_DL_Process(&h.rec[0]);
        EXPECT_TRUE(std::equal(in.begin(), in.end(), h.rec[0].pcm16));
        EXPECT_EQ(h.ctx()->frame_cnt, 0) << "a bypassed frame does not advance the counter";
    }
    {
        CallHost h;
        h.ready();
        AEC_struct* a = h.ctx()->aec;
        // The gain switch alone must be enough for the limit to apply, so the clip switch stays
        // off.
        a->ref_gain_on = 1;
        a->ref_clip_on = 0;
        a->ref_clip_level = 8231;
        int16_t* dl = h.rec[0].pcm16 + 2 * 320;
        dl[0] = -9000;
        dl[1] = 9000;
        dl[2] = 8000;
        ENH_API_DL_Process(&h.rec[0]);
        // The limit comes out exactly, with no coring step taken off it, and it is symmetric:
        // -9000 and 9000 end at -8231 and 8231.
        EXPECT_EQ(dl[0], -8231);
        EXPECT_EQ(dl[1], 8231);
        EXPECT_EQ(dl[2], 7998) << "the downlink DRC cores the two smallest steps";
        EXPECT_EQ(h.ctx()->frame_cnt, 1);
    }
}

TEST(DownlinkFrame, StageOrderAndNdcOnlyInTheCallModes) {
    struct Case {
        uint32_t mode;
        int32_t rate;
        bool ndc;
        bool canceller;  // the mode's reset sets the downlink canceller up
    } cases[] = {{2, 16000, true, true},    {32, 16000, true, true},    {64, 16000, true, true},
                 {256, 16000, false, true}, {16, 16000, false, true},   {4, 16000, false, false},
                 {8, 16000, false, false},  {128, 16000, false, false}, {1024, 16000, false, true}};
    for (const Case& c : cases) {
        CallHost h(c.mode, c.rate);
        h.ready();
        // The downlink canceller is switched on for every mode, so where its stages are missing
        // the reason is the mode and not the switch.
        h.ctx()->dl_aec_off = 0;
        // A delay code of 0 leaves no decision pending, so no whistle_delay_Reset appears in the
        // expected order.
        h.ctx()->dl_ring.delay_code = 0;
        h.ctx()->dl_ring.rd_idx = 0;
        h.ctx()->dl_ring.wr_idx = 0;
        h.start_trace();
        ENH_API_DL_Process(&h.rec[0]);
        Calls expect;
        // The expected order is built from the two flags: mode 2 gives all five stages, mode 256
        // leaves out the NDC, and mode 4 gives an empty list.
        if (c.canceller) expect = {"whistle_add", "aec_clipping", "ENH_API_Run_MR_DL"};
        if (c.ndc) expect.push_back("ENH_API_Run_Ndc_DL");
        if (c.canceller) expect.push_back("delay_signal");
        // The frame entry's own stages; the main routine's block stages are left out.
        const Calls block_stages = {"AEC_fe_sample_based_processing",
                                    "AEC_Ne_sample_based_processing",
                                    "vad_frontend_aec",
                                    "DL_AF",
                                    "sb_dl_aec",
                                    "Echo_Suppress",
                                    "AGC_function",
                                    "New_Cal_correlation_FrameBase",
                                    "apply_sup_gain",
                                    "DL_SF"};
        Calls frame_level;
        // Block stages are removed by name, not by position, so one that is new to the downlink
        // main routine has to be added to the list above.
        for (const std::string& name : h.stop_trace()) {
            if (std::find(block_stages.begin(), block_stages.end(), name) == block_stages.end())
                frame_level.push_back(name);
        }
        EXPECT_EQ(frame_level, expect) << c.mode;
    }
}

TEST(DownlinkFrame, PendingDelayDecisionRealignsTheRing) {
    CallHost h;
    h.ready();
    SCH_ctx* x = h.ctx();
    x->dl_aec_off = 0;
    x->dl_ring.rd_idx = x->dl_ring.wr_idx = 0;
    // A nonzero delay code is a pending decision. It is carried out only once the far end is
    // quiet, which the low hang count and envelope below stand for.
    x->dl_ring.delay_code = 2048;
    x->dl_aec->fe_vad_rec.fe_hang_cnt = 10;
    x->dl_aec->fe_vad_rec.fe_env = 100;
    // The countdown and the flags start out nonzero so that their clearing by the realignment can
    // be seen.
    x->aec->fe_countdown = 55;
    for (auto& e : x->dl_aec->est_flag) e = 1;
    // Quiet estimator bands: the estimator at the end of the frame raises no flag.
    std::memset(x->dl_aec->blk_band_stat, 0, sizeof x->dl_aec->blk_band_stat);
    h.start_trace();
    ENH_API_DL_Process(&h.rec[0]);
    const Calls calls = h.stop_trace();
    // The realignment has to come before everything else in the frame, so that the ring read that
    // follows already uses the new position.
    EXPECT_EQ(calls.front(), "whistle_delay_Reset");
    EXPECT_EQ(x->aec->fe_countdown, 0);
    for (int16_t e : x->dl_aec->est_flag) EXPECT_EQ(e, 0);
    // Far end still active: no realignment.
    x->dl_aec->fe_vad_rec.fe_hang_cnt = 20;
    h.start_trace();
    ENH_API_DL_Process(&h.rec[0]);
    EXPECT_EQ(count(h.stop_trace(), "whistle_delay_Reset"), 0);
}

// ---- loop-back ring -------------------------------------------------------------

TEST(LoopbackRing, OutputReturnsAfterTheLoopDelay) {
    CallHost h;
    h.ready();
    SCH_ctx* x = h.ctx();
    whistle_delay_struct& r = x->dl_ring;
    // A cleared ring makes the samples read before the first written one arrives come back as
    // zeros.
    std::fill(r.dly_buf, r.dly_buf + 16000, int16_t(0));
    const int d = 453;  // smallest initial delay: 16 x 453 = 7248 samples
    // The read index trails the write index by the delay. 8432 is not a multiple of 320, so one
    // read straddles the end of the ring: the frame starting at 15792 takes 208 samples there and
    // 112 from the start.
    r.rd_idx = int16_t(15680 - 16 * d);
    r.wr_idx = 15680;
    EXPECT_EQ(r.rd_idx, 8432);
    std::vector<int16_t> sent, got;
    int16_t frame[320], ref[320];
    for (int f = 0; f < 40; ++f) {
        // The values run from 1 to 12800 without a repeat or a zero, so a shift by even one sample
        // is caught.
        for (int i = 0; i < 320; ++i) frame[i] = int16_t(f * 320 + i + 1);
        whistle_add(x, ref, &r);  // the read precedes the write
        delay_signal(x, frame, &r);
        sent.insert(sent.end(), frame, frame + 320);
        got.insert(got.end(), ref, ref + 320);
    }
    for (int i = 0; i < 7248; ++i) ASSERT_EQ(got[i], 0) << i;
    // The first sample sent returns at position 7248: got[7248] = sent[0] = 1, which falls at
    // offset 208 of frame 22.
    for (size_t i = 7248; i < got.size(); ++i) ASSERT_EQ(got[i], sent[i - 7248]) << i;
    const int16_t rd = r.rd_idx, wr = r.wr_idx;
    // With an empty frame both functions must leave their index where it is.
    x->frame_length = 0;
    whistle_add(x, ref, &r);
    delay_signal(x, frame, &r);
    EXPECT_EQ(r.rd_idx, rd);
    EXPECT_EQ(r.wr_idx, wr);
    x->frame_length = 320;
    r.wr_idx = -5;  // a ring never set up restarts at 0 instead of writing outside
    delay_signal(x, frame, &r);
    EXPECT_EQ(r.wr_idx, 320);
}

}  // namespace

// At 960 samples a frame pcm16 has room for slots 0 and 1 only, since slot 2 would start at 2 *
// 960 = 1920.
TEST(DownlinkFrame, NoDownlinkSlotInA960SampleFrame) {
    // Slot 2 of a 48 kHz frame would begin at the end of pcm16: the entry leaves
    // the record, the counters and the log alone.
    for (uint32_t mode : {4u, 8u, 512u}) {
        CallHost h(mode, 48000);
        h.ready();
        std::vector<uint16_t> log(8640, 0x1234);
        h.rec[0].epl_buf = log.data();
        // Distinct values in the 32-bit buffer let the byte comparison catch a write there as
        // well.
        for (int i = 0; i < 1920; ++i) h.rec[0].pcm32[i] = 1000 * i;
        ENH_ctrl before;
        std::memcpy(&before, &h.rec[0], sizeof before);
        // The count is taken after ready(), so the check concerns the downlink call alone.
        const int16_t dl_cnt = h.ctx()->dl_frame_cnt;
        ENH_API_DL_Process(&h.rec[0]);
        EXPECT_EQ(std::memcmp(&before, &h.rec[0], sizeof before), 0) << mode;
        EXPECT_EQ(h.ctx()->dl_frame_cnt, dl_cnt) << mode;
        EXPECT_TRUE(std::all_of(log.begin(), log.end(), [](uint16_t w) { return w == 0x1234; }))
            << mode;
    }
}

TEST(FrameEntries, SixteenBitPathsWriteNothingPastPcm16) {
    // The 16-bit paths keep every slot inside pcm16: frames of both entries
    // leave pcm32 as it was, at every rate and frame length (a slot past the
    // end of pcm16 would land in pcm32).
    for (uint32_t mode : {2u, 16u, 32u, 64u, 256u, 512u, 1024u})
        for (int32_t rate : {8000, 16000, 32000, 48000})
            for (uint32_t ms : {10u, 20u}) {
                Host h(mode, rate);
                // Both records get the same frame length, so modes that use the second record run
                // with matching frames.
                h.rec[0].frame_ms = h.rec[1].frame_ms = ms;
                h.word(4, 0x0080);  // downlink canceller on: the downlink frame is rewritten
                h.start();
                for (int i = 0; i < ENH_PCM_WORDS; ++i) h.rec[0].pcm16[i] = int16_t(37 * i);
                // The guard value fills all of pcm32, the buffer that a slot running over the end
                // of pcm16 would reach.
                for (int32_t& w : h.rec[0].pcm32) w = 0x55AA55AA;
                for (int f = 0; f < 3; ++f) {
                    ENH_API_Process(&h.rec[0]);
                    ENH_API_DL_Process(&h.rec[0]);
                }
                // The scan stops at the first changed word, so a failure names its position; with
                // nothing written it ends at ENH_PCM_WORDS.
                int at = 0;
                while (at < ENH_PCM_WORDS && h.rec[0].pcm32[at] == 0x55AA55AA) ++at;
                EXPECT_EQ(at, ENH_PCM_WORDS) << "mode " << mode << " at " << rate << " Hz, " << ms
                                             << " ms: pcm32[" << at << "] written";
            }
}
