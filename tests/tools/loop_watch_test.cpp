// The host's view of the loop-back rings: loop delay, delay decisions and
// realignments, through the library's frame entries and in the summary.
#include "loop_watch.h"

#include <gtest/gtest.h>

#include <string>

#include "aec/aec_struct.h"
#include "api/lifecycle_fixture.h"
#include "core/sch_ctx.h"
#include "host.h"

namespace zhost {
namespace {

// A call-mode host with the downlink canceller on (front end bypassed).
struct HostLoopWatch : ::testing::Test {
    testhost::Host h{ENH_MODE_SPEECH_16K};
    SCH_ctx* x = nullptr;
    void SetUp() override {
        h.word(3, 0x8000);
        h.word(4, 0x0080);
        h.start();
        x = h.ctx();
    }
    // A decision of channel c pending for lag0 with the far end quiet, so the
    // next downlink frame applies it.
    void pending(int16_t code, int c, int16_t lag0, int16_t lag1) {
        x->dl_ring.delay_code = code;
        x->dl_ring.vote_lag[c][0] = lag0;
        x->dl_ring.vote_lag[c][1] = lag1;
        x->dl_aec->fe_vad_rec.fe_hang_cnt = 0;
    }
    void downlink_frame(LoopWatch& w) {
        w.begin(kDownlinkRing);
        ENH_API_DL_Process(&h.rec[0]);
        w.end();
    }
};

TEST_F(HostLoopWatch, RealignmentsOfTheFrameEntryAreCountedWithTheNewDelay) {
    LoopWatch w(x);
    downlink_frame(w);  // nothing pending
    pending(3072, 1, 379, 0);
    downlink_frame(w);
    LoopStats s = w.stats(kDownlinkRing);
    EXPECT_TRUE(s.on);
    EXPECT_EQ(s.realignments, 1);
    EXPECT_EQ(s.decisions, 0);
    // 26 blocks late: 453 + floor(39) units of 16 samples, 1 ms each at 16 kHz.
    EXPECT_DOUBLE_EQ(s.delay_ms, 492.0);
    // A decision dropped because its runner-up sits at the target is no realignment.
    pending(2048, 0, 370, 353);
    downlink_frame(w);
    s = w.stats(kDownlinkRing);
    EXPECT_EQ(x->dl_ring.delay_code, 0);
    EXPECT_EQ(s.realignments, 1);
    EXPECT_DOUBLE_EQ(s.delay_ms, 492.0);
    // The other ring's canceller is off and saw nothing.
    const LoopStats u = w.stats(kUplinkRing);
    EXPECT_FALSE(u.on);
    EXPECT_EQ(u.realignments, 0);
}

TEST_F(HostLoopWatch, DecisionsCountWhenTheEstimatorLeavesACodeThatWasNotPending) {
    LoopWatch w(x);
    whistle_delay_struct& r = x->ul_ring;
    auto estimator_posts = [&](int16_t code) {
        w.begin(kUplinkRing);
        w.on_stage("New_Cal_correlation_FrameBase");
        r.delay_code = code;
        w.end();
    };
    estimator_posts(5120);
    EXPECT_EQ(w.stats(kUplinkRing).decisions, 1);
    estimator_posts(5120);  // still the pending decision
    EXPECT_EQ(w.stats(kUplinkRing).decisions, 1);
    estimator_posts(13312);  // another channel decides
    EXPECT_EQ(w.stats(kUplinkRing).decisions, 2);
    // An entry whose estimator did not run posts nothing.
    w.begin(kUplinkRing);
    r.delay_code = 2048;
    w.end();
    EXPECT_EQ(w.stats(kUplinkRing).decisions, 2);
    // After a realignment the same code is a new decision.
    w.begin(kUplinkRing);
    w.on_stage("whistle_delay_Reset");
    r.delay_code = 2;
    w.on_stage("whistle_add");
    w.on_stage("New_Cal_correlation_FrameBase");
    r.delay_code = 2048;
    w.end();
    const LoopStats s = w.stats(kUplinkRing);
    EXPECT_EQ(s.decisions, 3);
    EXPECT_EQ(s.realignments, 1);
    EXPECT_EQ(w.stats(kDownlinkRing).decisions, 0);
}

TEST(HostLoopRings, RunReportsTheRingsWhoseCancellersAreOn) {
    struct Case {
        const char* what;
        int w3, w4, w15, w51;
        uint32_t feature_bits;
        bool ul_on, dl_on;
        double ul_ms, dl_ms;
    } cases[] = {
        {"default tuning: downlink canceller", -1, -1, -1, -1, 0x181, false, true, 0, 453},
        {"downlink extra delay", -1, -1, -1, 100, 0x181, false, true, 0, 553},
        {"whistle on, downlink off", 0x200, 0, 20, -1, 0x189, true, false, 473, 0},
    };
    for (const Case& k : cases) {
        Options o;
        o.mode = ENH_MODE_SPEECH_16K;
        o.seconds = 0.4;  // shorter than the loop delay: the references are still silent
        o.quiet = true;
        o.progress = 0;
        o.feature_bits = k.feature_bits;
        const int words[4][2] = {{3, k.w3}, {4, k.w4}, {15, k.w15}, {51, k.w51}};
        for (const auto& wv : words)
            if (wv[1] >= 0) o.overrides.word[wv[0]] = wv[1];
        Result r;
        std::string err;
        ASSERT_EQ(run_host(o, &r, &err), 0) << err;
        EXPECT_EQ(r.loop[kUplinkRing].on, k.ul_on) << k.what;
        EXPECT_EQ(r.loop[kDownlinkRing].on, k.dl_on) << k.what;
        if (k.ul_on) {
            EXPECT_DOUBLE_EQ(r.loop[kUplinkRing].delay_ms, k.ul_ms) << k.what;
        }
        if (k.dl_on) {
            EXPECT_DOUBLE_EQ(r.loop[kDownlinkRing].delay_ms, k.dl_ms) << k.what;
        }
        for (const LoopStats& s : r.loop) {
            EXPECT_EQ(s.decisions, 0) << k.what;
            EXPECT_EQ(s.realignments, 0) << k.what;
        }
    }
}

TEST(HostLoopRings, SummaryShowsOneLinePerRingThatIsOn) {
    Options o;
    o.mode = ENH_MODE_SPEECH_16K;
    o.seconds = 0.2;
    o.progress = 0;
    o.overrides.word[51] = 100;
    std::string err;
    testing::internal::CaptureStdout();
    const int rc = run_host(o, nullptr, &err);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0) << err;
    EXPECT_NE(
        out.find("loop:   downlink ring (downlink canceller): delay 553 ms, 0 delay decisions, "
                 "0 realignments\n"),
        std::string::npos)
        << out;
    EXPECT_EQ(out.find("uplink ring"), std::string::npos) << out;
}

}  // namespace
}  // namespace zhost
