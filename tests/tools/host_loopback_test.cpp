// The built-in scenario's loop-back option: the far end sends the phone's own
// uplink and downlink back; the summary gives each loop-back canceller's
// return-loss enhancement over the stretches that carry only returns.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cli.h"
#include "host.h"
#include "loop_return.h"

namespace zhost {
namespace {

TEST(HostLoopback, ReturnIsTheOutputOfTheDelayEarlierTwentyFourDecibelsDown) {
    const LoopBack loop(30, 16000);  // 480 samples
    EXPECT_EQ(loop.delay, 480u);
    EXPECT_NEAR(20 * std::log10(loop.gain), -24.0, 1e-9);
    std::vector<int32_t> x(1000, 100), y(2 * 1000, 0);
    for (size_t t = 0; t < 1000; ++t) y[2 * t] = int32_t(t) * 30;  // channel 0 of two
    y[2 * 100 + 1] = 32767;                                        // channel 1: not returned
    x[680] = 32700;  // with the return of y[200] above full scale
    std::vector<int32_t> frame;
    loop.frame_with_return(x, y, 2, 560, 160, &frame);
    for (int i = 0; i < 160; ++i) {
        const size_t t = 560 + size_t(i);
        const double want = x[t] + loop.gain * y[2 * (t - 480)];
        EXPECT_EQ(frame[size_t(i)], std::lround(std::min(32767.0, want))) << t;
    }
    EXPECT_EQ(frame[680 - 560], 32767) << "saturated";
    loop.frame_with_return(x, y, 2, 0, 320, &frame);
    EXPECT_EQ(frame[100], 100) << "before the delay nothing comes back";
    loop.frame_with_return(x, y, 2, 990, 20, &frame);
    EXPECT_EQ(frame[15], std::lround(loop.gain * y[2 * (1005 - 480)])) << "past the stream's end";
}

TEST(HostLoopback, ReturnOnlyStretchesAreTheActivityMovedLessWhatIsBusy) {
    const Windows active = {{1.0, 2.0}, {3.0, 3.2}};
    const Windows other = {{2.2, 2.3}};
    const Windows got = return_only_windows(active, {&active, &other}, 0.5);
    const Windows want = {{2.0, 2.2}, {2.3, 2.5}, {3.5, 3.7}};
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_DOUBLE_EQ(got[i].first, want[i].first) << i;
        EXPECT_DOUBLE_EQ(got[i].second, want[i].second) << i;
    }
}

TEST(HostLoopback, OptionIsForTheScenarioOfTheCallModes) {
    struct Case {
        std::vector<const char*> args;
        bool ok;
    } cases[] = {
        {{"--loopback", "480"}, true},
        {{"--loopback=20", "--mode", "256"}, true},
        {{"--loopback", "19"}, false},
        {{"--loopback", "2001"}, false},
        {{"--loopback", "480", "--mic1", "x.wav"}, false},
        {{"--loopback", "480", "--mode", "4"}, false},
        {{"--loopback", "480", "--mode", "1024"}, false},
    };
    for (const Case& k : cases) {
        std::vector<const char*> argv = {"zor_host"};
        argv.insert(argv.end(), k.args.begin(), k.args.end());
        Options o;
        std::string err;
        const int rc = parse_args(int(argv.size()), argv.data(), &o, &err);
        EXPECT_EQ(rc == 0, k.ok) << k.args[0] << " " << k.args[1] << ": " << err;
    }
}

// A run with the loop: both cancellers on (echo stages kept by feature bit 1,
// word 3 by bit 3), the return-only stretches of the 6 s scenario measured,
// and the summary's line.
TEST(HostLoopback, SummaryGivesBothCancellersReturnLossEnhancement) {
    Options o;
    o.seconds = 6.0;
    o.quiet = true;
    o.progress = 0;
    o.feature_bits = 0x18B;
    o.loopback_ms = 480;
    Result r;
    std::string err;
    ASSERT_EQ(run_host(o, &r, &err), 0) << err;
    const LoopReturns& lr = r.returns;
    ASSERT_TRUE(lr.measured);
    EXPECT_TRUE(lr.on[0]) << "whistle canceller";
    EXPECT_TRUE(lr.on[1]) << "downlink canceller";
    EXPECT_TRUE(r.loop[kUplinkRing].on);
    // Far end in 0.03 T .. 0.42 T and 0.75 T .. 0.98 T, near end in 0.36 T ..
    // 0.72 T and 0.83 T .. 0.96 T: the downlink carries only returns in
    // 2.52 .. 3.0 s and 5.88 .. 6 s; the uplink in 4.32 .. 4.5 s and 5.88 .. 6 s.
    EXPECT_NEAR(lr.seconds[1], 0.48 + 0.12, 0.01);
    EXPECT_NEAR(lr.seconds[0], 0.18 + 0.12, 0.01);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(std::isfinite(lr.rle_db[i])) << i;
    const std::string line = loopback_line(lr);
    EXPECT_EQ(line.rfind("loop:   own uplink and downlink back after 480 ms, 24 dB down; "
                         "return-loss enhancement: whistle canceller ",
                         0),
              0u)
        << line;
    EXPECT_NE(line.find(", downlink canceller "), std::string::npos) << line;
    // With the default feature bits word 3 becomes 0 and the echo stages are off.
    o.feature_bits = kDefaultFeatureBits;
    ASSERT_EQ(run_host(o, &r, &err), 0) << err;
    EXPECT_EQ(loopback_line(r.returns),
              "loop:   own uplink and downlink back after 480 ms, 24 dB down; return-loss "
              "enhancement: whistle canceller off, downlink canceller off");
    o.loopback_ms = 0;
    ASSERT_EQ(run_host(o, &r, &err), 0) << err;
    EXPECT_EQ(loopback_line(r.returns), "");
}

}  // namespace
}  // namespace zhost
