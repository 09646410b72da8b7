// The host summary's dynamics rows: the RMS of the loudest tenth of the frames
// of each stream, in and out, and the usage text's note on the bounders' lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "cli.h"
#include "host.h"
#include "wav.h"

namespace zhost {
namespace {

std::vector<int32_t> frames_at(const std::vector<double>& rms, int n, double full) {
    std::vector<int32_t> x;
    for (double r : rms)
        for (int i = 0; i < n; ++i) x.push_back(int32_t(std::lround((i % 2 ? 1 : -1) * full * r)));
    return x;
}

TEST(HostDynamics, LoudestTenthOfTheFrames) {
    const double loud = std::pow(10, -6 / 20.0), soft = std::pow(10, -40 / 20.0);
    std::vector<double> levels(100, soft);
    for (int f = 0; f < 10; ++f) levels[size_t(7 * f + 3)] = loud;
    const std::vector<int32_t> x = frames_at(levels, 320, 32768);
    EXPECT_NEAR(loud_frames_rms_db(x, 1, 0, 16, 320), -6, 0.01);
    // Five loud frames among the loudest ten: the mean power of five and five.
    for (int f = 5; f < 10; ++f) levels[size_t(7 * f + 3)] = soft;
    const double mix = 10 * std::log10((5 * loud * loud + 5 * soft * soft) / 10);
    EXPECT_NEAR(loud_frames_rms_db(frames_at(levels, 320, 32768), 1, 0, 16, 320), mix, 0.01);
    // Channel 1 of a 24-bit stereo stream; fewer than ten frames take the loudest.
    std::vector<int32_t> st;
    const std::vector<int32_t> c1 = frames_at({soft, loud, soft}, 960, 8388608);
    for (int32_t v : c1) {
        st.push_back(0);
        st.push_back(v);
    }
    EXPECT_NEAR(loud_frames_rms_db(st, 2, 1, 24, 960), -6, 0.01);
    EXPECT_TRUE(std::isinf(loud_frames_rms_db(st, 2, 0, 24, 960)));
    EXPECT_TRUE(std::isinf(loud_frames_rms_db({}, 1, 0, 16, 320)));
}

TEST(HostDynamics, SummaryShowsWhatTheDownlinkBounderDid) {
    // A full-scale downlink tone with the downlink bounder at index 1 (-6 dB peak).
    const std::string path = testing::TempDir() + "zor_host_dynamics_dl.wav";
    Wav w;
    w.rate = 16000;
    w.channels = 1;
    w.bits = 16;
    for (int i = 0; i < 48000; ++i)
        w.samples.push_back(
            int32_t(std::lround(32767 * std::sin(2 * 3.14159265358979 * i / 16.0))));
    std::string err;
    ASSERT_TRUE(wav_write(path, w, &err)) << err;
    Options o;
    o.mode = ENH_MODE_SPEECH_16K;
    o.dl = path;
    o.progress = 0;
    o.feature_bits = kDefaultFeatureBits | 0x1E;  // the parameter words as given
    o.overrides.word[5] = 0x2004;
    Result r;
    testing::internal::CaptureStdout();
    ASSERT_EQ(run_host(o, &r, &err), 0) << err;
    const std::string out = testing::internal::GetCapturedStdout();
    std::remove(path.c_str());
    const double in_db = loud_frames_rms_db(r.in.dl, 1, 0, 16, 320);
    const double out_db = loud_frames_rms_db(r.dl, 1, 0, 16, 320);
    EXPECT_NEAR(in_db, -3.0, 0.05);
    EXPECT_LT(out_db, -8.5) << "the output peak is held at -6 dB";
    char row[96];
    std::snprintf(row, sizeof row, "  %-30s %7.1f %7.1f\n", "downlink", in_db, out_db);
    EXPECT_NE(out.find("  loudest 10% of frames, RMS (dBFS)  in     out\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find(row), std::string::npos) << out;
}

TEST(HostDynamics, UsageNamesTheBoundersLines) {
    const std::string path = testing::TempDir() + "zor_host_usage.txt";
    std::FILE* f = std::fopen(path.c_str(), "w+");
    ASSERT_NE(f, nullptr);
    print_usage(f);
    std::rewind(f);
    std::string text;
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) text += char(c);
    std::fclose(f);
    std::remove(path.c_str());
    EXPECT_NE(text.find("bounders' lines"), std::string::npos) << text;
    EXPECT_NE(text.find("standard\noutput"), std::string::npos) << text;
    EXPECT_NE(text.find("loudest 10% of frames"), std::string::npos);
}

}  // namespace
}  // namespace zhost
