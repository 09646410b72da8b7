// The summary's AGC line: the microphone AGC gain at the start and the end of
// a run, in dB of 2 x sw_gain / 32768.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "host.h"
#include "wav.h"

namespace zhost {
namespace {

Options quiet(uint32_t mode, double seconds) {
    Options o;
    o.mode = mode;
    o.seconds = seconds;
    o.quiet = true;
    o.progress = 0;
    return o;
}

std::string db_text(double g) {
    char t[32];
    std::snprintf(t, sizeof t, "%+.1f dB", 20 * std::log10(2 * g / 32768));
    return t;
}

// The call-mode start gain 18200 is +0.9 dB; the built-in call's levels
// leave it where it is.
TEST(HostAgc, BuiltInCallStartsAtTheCallModeGain) {
    Options o = quiet(ENH_MODE_SPEECH_16K, 2.0);
    Result r;
    std::string err;
    ASSERT_EQ(run_host(o, &r, &err), 0) << err;
    EXPECT_TRUE(r.agc_ran);
    EXPECT_EQ(r.agc_start[0], 18200);
    EXPECT_EQ(db_text(18200), "+0.9 dB");
    EXPECT_EQ(agc_line(r).rfind("agc:    microphone 1 gain +0.9 dB at the start, ", 0), 0u)
        << agc_line(r);
    EXPECT_NE(agc_line(r).find("; microphone 2 +0.9 dB, "), std::string::npos) << agc_line(r);
}

// A loud microphone (white noise at -6 dBFS) turns the gain down; without the
// sub-band main routine (bypass) nothing adapts it and the line is left out.
TEST(HostAgc, LoudMicrophoneEndsLowerAndBypassHasNoLine) {
    std::mt19937 rng(2);
    std::normal_distribution<double> g(0.0, 16384.0);
    std::vector<int32_t> loud(16000 * 2);
    for (int32_t& v : loud) v = int32_t(std::max(-32768.0, std::min(32767.0, std::round(g(rng)))));
    Wav w;
    w.rate = 16000;
    w.channels = 1;
    w.bits = 16;
    w.samples = loud;
    std::string err;
    const std::string path = testing::TempDir() + "zor_host_agc_loud.wav";
    ASSERT_TRUE(wav_write(path, w, &err)) << err;
    Options o = quiet(ENH_MODE_SPEECH_16K, 2.0);
    o.mic1 = path;
    o.feature_bits = 0x103;  // words as written, main routine on, NDC off
    Result r;
    ASSERT_EQ(run_host(o, &r, &err), 0) << err;
    ASSERT_TRUE(r.agc_ran);
    EXPECT_LT(r.agc_end[0], r.agc_start[0] / 2) << "more than 6 dB down: " << r.agc_end[0];
    EXPECT_EQ(agc_line(r), "agc:    microphone 1 gain " + db_text(r.agc_start[0]) +
                               " at the start, " + db_text(r.agc_end[0]) + " at the end");
    o.overrides.word[54] = 0x4000;  // bypass
    ASSERT_EQ(run_host(o, &r, &err), 0) << err;
    EXPECT_FALSE(r.agc_ran);
    EXPECT_EQ(agc_line(r), "");
}

}  // namespace
}  // namespace zhost
