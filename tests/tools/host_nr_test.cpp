// The host summary's noise-reducer lines: the noise floor (quietest tenth of the
// 20 ms frames) before and after each reducer that ran, and their difference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "host.h"

namespace zhost {
namespace {

TEST(HostNr, NoiseFloorIsTheQuietestTenthOfTheFrames) {
    // 100 frames of 320 samples: ten at -50 dBFS, the rest at -20 dBFS (square waves).
    std::vector<int32_t> x;
    for (int f = 0; f < 100; ++f) {
        const double amp = 32768 * std::pow(10.0, (f % 10 == 3 ? -50 : -20) / 20.0);
        for (int i = 0; i < 320; ++i) x.push_back(int32_t(std::lround(i % 2 ? amp : -amp)));
    }
    EXPECT_NEAR(noise_floor_db(x, 1, 0, 16, 16000), -50.0, 0.05);
    // Interleaved as channel 1 of two, 24-bit scale.
    std::vector<int32_t> two;
    for (int32_t v : x) {
        two.push_back(0);
        two.push_back(v * 256);
    }
    EXPECT_NEAR(noise_floor_db(two, 2, 1, 24, 16000), -50.0, 0.05);
    EXPECT_TRUE(std::isinf(noise_floor_db(std::vector<int32_t>(3200, 0), 1, 0, 16, 16000)));
    EXPECT_TRUE(std::isinf(noise_floor_db({}, 1, 0, 16, 16000))) << "no whole frame";
}

std::string run_capture(const Options& o, Result* r) {
    std::string err;
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_host(o, r, &err), 0) << err;
    return testing::internal::GetCapturedStdout();
}

TEST(HostNr, SummaryShowsEachReducerThatRan) {
    Options o;
    o.mode = ENH_MODE_SPEECH_16K;
    o.seconds = 3.0;
    o.progress = 0;
    o.feature_bits = 0x19E;
    o.overrides.word[4] = 0x1085;  // both reducers, uplink DRC mode 1, downlink canceller
    Result r;
    const std::string out = run_capture(o, &r);
    ASSERT_TRUE(r.nr[0].ran);
    ASSERT_TRUE(r.nr[1].ran);
    EXPECT_GT(r.nr[0].in_db - r.nr[0].out_db, 6.0) << "the uplink's background noise is reduced";
    char line[160];
    std::snprintf(line, sizeof line,
                  "nr:     uplink noise floor %.1f dBFS in, %.1f dBFS out: %.1f dB attenuation",
                  r.nr[0].in_db, r.nr[0].out_db, r.nr[0].in_db - r.nr[0].out_db);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_NE(out.find("nr:     downlink noise floor"), std::string::npos) << out;
}

TEST(HostNr, NoLineWithoutAReducer) {
    Options o;
    o.mode = ENH_MODE_SPEECH_16K;
    o.seconds = 1.0;
    o.progress = 0;
    Result r;
    const std::string out = run_capture(o, &r);
    EXPECT_FALSE(r.nr[0].ran);
    EXPECT_FALSE(r.nr[1].ran);
    EXPECT_EQ(out.find("nr:"), std::string::npos) << out;
}

}  // namespace
}  // namespace zhost
