// The host's view of the CB post-processor: its frames per parameter set and
// the harmonicity VAD's speech frames, through the trace hook and in the summary.
#include "cb_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/lifecycle_fixture.h"
#include "cb/cb_struct.h"
#include "core/call_trace.h"
#include "core/sch_ctx.h"
#include "host.h"

namespace zhost {
namespace {

std::vector<std::string>& seen() {
    static std::vector<std::string> names;
    return names;
}
void earlier_hook(const char* name) {
    seen().push_back(name);
}

TEST(HostCbWatch, CountsFramesInWhichTheCbRanByModeAndSpeech) {
    testhost::Host h{ENH_MODE_SPEECH_16K};
    h.start();
    cb_data& d = h.ctx()->cb->data;
    zor::g_trace_hook = earlier_hook;
    seen().clear();
    {
        CbWatch w(h.ctx());
        struct Frame {
            bool ran;
            uint16_t mode, speech;
        } frames[] = {
            {true, CB_MODE_NORMAL, 32767},  {true, CB_MODE_WIDE_ANGLE, 0},
            {false, CB_MODE_NORMAL, 32767},  // the CB did not run: not counted
            {true, CB_MODE_DMNR_VAD, 0},    {true, CB_MODE_MIC2_BLOCKED, 32767},
            {true, CB_MODE_MIC2_MAIN, 0},   {true, 12345, 0},
        };
        for (const Frame& f : frames) {
            w.begin();
            zor::trace("ENH_API_CB_Get_Data");
            if (f.ran) zor::trace("ENH_API_Run_CB");
            d.cb_mode = f.mode;
            d.hvad_speech = f.speech;
            w.end();
        }
        const CbStats& s = w.stats();
        EXPECT_EQ(s.frames, 6);
        EXPECT_EQ(std::vector<int>(s.mode, s.mode + kCbModes), (std::vector<int>{1, 1, 1, 1, 1}));
        EXPECT_EQ(s.other_mode, 1);
        EXPECT_EQ(s.hvad_speech, 2);
    }
    // The hook installed before the watcher saw every call and is back in place.
    EXPECT_EQ(seen().size(), 13u);
    EXPECT_EQ(zor::g_trace_hook, &earlier_hook);
    zor::g_trace_hook = nullptr;
}

// The built-in call with the CB in single-microphone use (word 13: noise
// reduction on with a -10 dB floor; extended word 8 = parser word 68:
// single-microphone use).
Options cb_call(double seconds, bool cb_on) {
    Options o;
    o.mode = ENH_MODE_SPEECH_16K;
    o.seconds = seconds;
    o.progress = 0;
    o.feature_bits = 0x11E;
    o.overrides.word[13] = cb_on ? 0x000B : 0x000A;
    o.overrides.ext[8] = 1;
    o.overrides.ext[43] = PARAM_VALID_TAG;
    return o;
}

TEST(HostCbWatch, RunCountsEveryProcessedFrame) {
    for (bool cb_on : {true, false}) {
        Options o = cb_call(0.4, cb_on);
        o.quiet = true;
        Result r;
        std::string err;
        ASSERT_EQ(run_host(o, &r, &err), 0) << err;
        EXPECT_EQ(r.cb.frames, cb_on ? 20 : 0);
        EXPECT_EQ(r.cb.mode[0], cb_on ? 20 : 0);
        EXPECT_LE(r.cb.hvad_speech, r.cb.frames);
    }
}

TEST(HostCbWatch, SummaryLineOnlyWhenTheCbRan) {
    for (bool cb_on : {true, false}) {
        std::string err;
        testing::internal::CaptureStdout();
        const int rc = run_host(cb_call(0.2, cb_on), nullptr, &err);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(rc, 0) << err;
        const std::string line =
            "cb:     10 frames (normal 10, mic-2 main 0, mic-2 blocked 0, wide angle 0, DMNR VAD "
            "0), harmonicity speech in ";
        EXPECT_EQ(out.find(line) != std::string::npos, cb_on) << out;
        EXPECT_EQ(out.find("cb:") != std::string::npos, cb_on) << out;
    }
}

}  // namespace
}  // namespace zhost
