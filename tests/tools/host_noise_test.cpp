// The host summary's ambient-noise line: shown when the estimator ran, with
// the downlink level index consistent with the floor it reports.
#include <gtest/gtest.h>

#include <string>

#include "host.h"
#include "ndc/ndc_stages.h"

namespace zhost {
namespace {

// Both tests run the host on a 16 kHz call of a given length, capture what it prints and compare
// the text with the fields of the filled Result. One run switches the estimator on through a
// parameter word, the other leaves the words alone and expects no noise line.
Options call(double seconds) {
    Options o;
    o.mode = ENH_MODE_SPEECH_16K;
    o.seconds = seconds;
    o.progress = 0;
    return o;
}

TEST(HostNoise, SummaryShowsTheEstimateWhenTheEstimatorRan) {
    // Five seconds outlast the 3.78 s after which the minimum is known, so the check for a
    // non-zero minimum can hold.
    Options o = call(5.0);
    o.overrides.word[4] = 0x2080;  // uplink DRC mode 2 switches the estimator on
    Result r;
    std::string err;
    testing::internal::CaptureStdout();
    ASSERT_EQ(run_host(o, &r, &err), 0) << err;
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.ane_ran);
    EXPECT_GT(r.ane_min, 0u) << "the minimum is known after 3.78 s";
    EXPECT_GE(r.ul_noise_idx, 1u);
    EXPECT_LE(r.ul_noise_idx, 40u);
    unsigned below = 0;
    // Counts the entries 12 to 60 that the floor reaches; an equal entry counts, so the index runs
    // from 0 to 49.
    for (int k = 0; k < 49; ++k) below += r.ane_floor >= unsigned(NDC_Cnst_Table[12 + k]);
    EXPECT_EQ(r.dl_noise_idx, below);
    const std::string line = "noise:  ambient floor " + std::to_string(r.ane_floor) + ", minimum " +
                             std::to_string(r.ane_min) + "; level index uplink " +
                             std::to_string(r.ul_noise_idx) + ", downlink " +
                             std::to_string(r.dl_noise_idx);
    EXPECT_NE(out.find(line), std::string::npos) << out;
}

TEST(HostNoise, NeutralTuningLeavesTheEstimatorOff) {
    // One second is enough here, as no minimum has to settle.
    Options o = call(1.0);
    Result r;
    std::string err;
    testing::internal::CaptureStdout();
    ASSERT_EQ(run_host(o, &r, &err), 0) << err;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(r.ane_ran) << "uplink DRC mode 1 without the ASIE";
    EXPECT_EQ(out.find("noise:"), std::string::npos) << out;
}

}  // namespace
}  // namespace zhost
