// The host in the record modes: the summary's per-channel noise floor and loud
// peak, and the stereo enhancer on the output frames (--ste).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cli.h"
#include "host.h"
#include "wav.h"

namespace zhost {
namespace {

Options record(uint32_t mode, double seconds) {
    Options o;
    o.mode = mode;
    o.seconds = seconds;
    o.quiet = true;
    o.progress = 0;
    o.feature_bits = 0x1F;
    o.overrides.word[10] = 0x000A;  // no fade-in, record FIR skipped
    o.overrides.word[15] = 0x0E00;  // both compressors off, front end bypassed
    return o;
}

TEST(HostRecord, FrameStatsTakeTheQuietAndTheLoudTenth) {
    // 100 frames of 10 samples: frames 0..9 at +-10, the rest at +-1000, frame k
    // of those peaking at 100 k.
    std::vector<int32_t> x;
    for (int f = 0; f < 100; ++f)
        for (int i = 0; i < 10; ++i) {
            int v = f < 10 ? 10 : 1000;
            if (f >= 10 && i == 0) v = 100 * f;
            x.push_back(i % 2 ? -v : v);
        }
    const FrameStats s = frame_stats(x, 1, 0, 16, 10);
    EXPECT_NEAR(s.floor_db, 20 * std::log10(10 / 32768.0), 1e-9);
    EXPECT_NEAR(s.peak_db, 20 * std::log10(9000 / 32768.0), 1e-9) << "lowest of the top ten peaks";
    // Channel 1 of an interleaved pair, 24-bit full scale.
    std::vector<int32_t> st;
    for (int i = 0; i < 400; ++i) {
        st.push_back(0);
        st.push_back(i < 200 ? 8388608 / 2 : -8388608 / 4);
    }
    const FrameStats t = frame_stats(st, 2, 1, 24, 100);
    EXPECT_NEAR(t.floor_db, 20 * std::log10(0.25), 1e-9);
    EXPECT_NEAR(t.peak_db, 20 * std::log10(0.5), 1e-9);
    EXPECT_FALSE(std::isfinite(frame_stats(st, 2, 0, 24, 100).floor_db)) << "silence";
}

TEST(HostRecord, SummaryLinesPerChannel) {
    for (uint32_t mode : {ENH_MODE_RECORD_MONO, ENH_MODE_RECORD_STEREO}) {
        Options o = record(mode, 1);
        Result r;
        std::string err;
        ASSERT_EQ(run_host(o, &r, &err), 0) << err;
        const std::vector<std::string> lines = record_lines(r);
        ASSERT_EQ(lines.size(), mode == ENH_MODE_RECORD_STEREO ? 2u : 1u);
        // The chain passes the samples: the output's figures are the input's.
        const FrameStats in = frame_stats(r.in.ch[0], 1, 0, 16, r.plan.n);
        char want[160];
        std::snprintf(
            want, sizeof want,
            "record: channel 0: noise floor %.1f -> %.1f dBFS, loud peak %.1f -> %.1f dBFS",
            in.floor_db, in.floor_db, in.peak_db, in.peak_db);
        EXPECT_EQ(lines[0], want);
    }
    Options call = record(ENH_MODE_SPEECH_16K, 0.2);
    Result r;
    std::string err;
    ASSERT_EQ(run_host(call, &r, &err), 0) << err;
    EXPECT_TRUE(record_lines(r).empty());
}

// A mono pair (left = right) through a passing mode-8 chain: with --ste and
// widening 1 the side becomes a quarter of the centre of 184 samples earlier.
TEST(HostRecord, StereoEnhancerOnTheOutputFrames) {
    std::vector<int32_t> st;
    uint32_t seed = 5;
    for (int i = 0; i < 48000 / 2; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const int32_t v = int32_t(seed >> 20) - 2048;
        st.push_back(v);
        st.push_back(v);
    }
    const std::string path = testing::TempDir() + "zor_host_mono_pair.wav";
    Wav w;
    w.rate = 48000;
    w.channels = 2;
    w.bits = 16;
    w.samples = st;
    std::string err;
    ASSERT_TRUE(wav_write(path, w, &err)) << err;
    for (bool ste : {false, true}) {
        Options o = record(ENH_MODE_RECORD_STEREO, 1);
        o.in = path;
        o.overrides.word[6] = 0x0001;
        o.ste = ste;
        Result r;
        ASSERT_EQ(run_host(o, &r, &err), 0) << err;
        EXPECT_EQ(r.ste_ran, ste);
        double xy = 0, xx = 0, dd = 0;
        for (size_t t = 960; t < r.ul.size() / 2; ++t) {
            const double d = r.ul[2 * t] - r.ul[2 * t + 1];
            const double c = st[2 * (t - 184)];
            xy += d * c;
            xx += c * c;
            dd += d * d;
        }
        if (!ste) {
            EXPECT_EQ(dd, 0.0) << "without the enhancer the pair stays mono";
        } else {
            EXPECT_NEAR(xy / xx, 0.252, 0.01);
            EXPECT_EQ(r.ste_levels[0], 1u);
            EXPECT_EQ(r.ste_levels[1], 0u);
        }
    }
}

TEST(HostRecord, SteOption) {
    const char* args[] = {"zor_host", "--mode", "8", "--ste"};
    Options o;
    std::string err;
    ASSERT_EQ(parse_args(4, args, &o, &err), 0) << err;
    EXPECT_TRUE(o.ste);
    const char* bad[] = {"zor_host", "--ste=1"};
    EXPECT_EQ(parse_args(2, bad, &o, &err), kExitUsage);
}

}  // namespace
}  // namespace zhost
