// The host's view of the dual-microphone noise reduction: calibration words in
// parameter files and options, and the summary's calibration state, delay and
// mismatch levels after a run that updates again after its reset, the frames on
// microphone 2 and with it blocked, and the last noise type; in the loudspeaker
// variant the frames on microphone 2 and with it blocked and the locked lag.
#include "dmnr_state.h"

#include <gtest/gtest.h>

#include <string>

#include "cli.h"
#include "host.h"
#include "params.h"
#include "wav.h"

namespace zhost {
namespace {

TEST(HostCalibrationWords, TextAndOptionsAndPlacement) {
    ParamWords p;
    std::string err;
    ASSERT_TRUE(parse_param_text("cal 32 = 3\ncal\t71 = 0x66BB\ncal 0 = -1\n", "c.txt", &p, &err))
        << err;
    EXPECT_EQ(p.cal[32], 3);
    EXPECT_EQ(p.cal[71], PARAM_VALID_TAG);
    EXPECT_EQ(p.cal[0], 0xFFFF);
    EXPECT_EQ(p.cal[1], -1) << "not given";
    EXPECT_FALSE(parse_param_text("cal 76 = 1\n", "c.txt", &p, &err));
    EXPECT_NE(err.find("calibration word '76' is not an index 0..75"), std::string::npos) << err;

    const char* argv[] = {"zor_host", "--cal", "33=4", "--cal=2=9000"};
    Options o;
    ASSERT_EQ(parse_args(4, argv, &o, &err), 0) << err;
    EXPECT_EQ(o.overrides.cal[33], 4);
    EXPECT_EQ(o.overrides.cal[2], 9000);

    ENH_ctrl rec{};
    apply_params(p, 16000, &rec);
    EXPECT_EQ(rec.cal_data[32], 3);
    EXPECT_EQ(rec.cal_data[71], PARAM_VALID_TAG);
    EXPECT_EQ(rec.cal_data[1], 0);
}

// A short call with handset dual-microphone noise reduction on.
Options handset_call() {
    Options o;
    o.seconds = 0.2;
    o.progress = 0;
    o.device_flags = 1;
    o.feature_bits = 0x19F;  // no forced parameter words
    o.overrides.word[13] = 1;
    o.overrides.word[14] = (1 << 11) | (1 << 10);  // microphone selection and blocking
    return o;
}

std::string run_and_capture(const Options& o, Result* r) {
    std::string err;
    testing::internal::CaptureStdout();
    const int rc = run_host(o, r, &err);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0) << err;
    return out;
}

TEST(HostDmnrSummary, CalibrationStateDelayAndMismatchLevels) {
    const struct {
        const char* what;
        std::vector<std::pair<int, int>> cal;
        const char* line;
    } cases[] = {
        {"no record",
         {},
         "dmnr:   handset, calibration uncalibrated, microphone delay 1 sample, mismatch -18.0 "
         "dB (band 1), -18.0 dB (band 2)\n"},
        {"invalid delay",
         {{32, 20}},
         "dmnr:   handset, calibration defaulted, microphone delay 1 sample, mismatch -18.0 dB "
         "(band 1), -18.0 dB (band 2)\n"},
        // Levels 12 and 8 dB: mismatch indexes 29 and 33, 2 dB per step below index 41.
        {"measured",
         {{71, PARAM_VALID_TAG}, {33, 4}, {2, 9000}, {4, 5200}, {32, 3}},
         "dmnr:   handset, calibration calibrated, microphone delay 3 samples, mismatch -24.0 "
         "dB (band 1), -16.0 dB (band 2)\n"},
    };
    for (const auto& c : cases) {
        Options o = handset_call();
        for (const auto& w : c.cal) o.overrides.cal[w.first] = w.second;
        Result r;
        const std::string out = run_and_capture(o, &r);
        EXPECT_NE(out.find(c.line), std::string::npos) << c.what << ":\n" << out;
        EXPECT_NE(out.find("        parameters updated again after the reset, which leaves "
                           "microphone selection and microphone-2 blocking off\n"),
                  std::string::npos)
            << out;
        // The second update brought selection and blocking back.
        EXPECT_TRUE(r.dmnr.updated_after_reset);
        EXPECT_TRUE(r.dmnr.selection_on) << c.what;
        EXPECT_TRUE(r.dmnr.blocking_on) << c.what;
    }
}

void write_mono(const std::string& path, const std::vector<int32_t>& samples) {
    Wav w;
    w.rate = 16000;
    w.channels = 1;
    w.bits = 16;
    w.samples = samples;
    std::string err;
    ASSERT_TRUE(wav_write(path, w, &err)) << err;
}

// Microphone 1 silent and noise on microphone 2: the selection moves the call
// to microphone 2 within the first second.
TEST(HostDmnrSummary, FramesOnMicrophoneTwoBlockedAndNoiseType) {
    const size_t n = 3 * 16000;
    std::vector<int32_t> silent(n, 0), noise(n);
    uint32_t x = 12345;
    for (int32_t& v : noise) {
        x = x * 1664525u + 1013904223u;
        v = int32_t((x >> 16) % 4001) - 2000;
    }
    Options o = handset_call();
    o.mic1 = testing::TempDir() + "zor_dmnr_mic1.wav";
    o.mic2 = testing::TempDir() + "zor_dmnr_mic2.wav";
    write_mono(o.mic1, silent);
    write_mono(o.mic2, noise);
    Result r;
    const std::string out = run_and_capture(o, &r);
    EXPECT_EQ(r.dmnr.frames, r.frames);
    EXPECT_GT(r.dmnr.frames_mic2, r.frames - 50) << "frames on microphone 2";
    EXPECT_EQ(r.dmnr.noise_type, 4);
    const std::string line = "        microphone 2 main in " + std::to_string(r.dmnr.frames_mic2) +
                             " of " + std::to_string(r.frames) + " frames, blocked in " +
                             std::to_string(r.dmnr.frames_blocked) + "; last noise type none\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;
}

// A loudspeaker call: noise bursts on microphone 2 alone for two seconds, then
// on microphone 1 alone: the selection moves the call to microphone 2, and the
// blocking detector sees microphone 2 covered in the second half.
TEST(HostDmnrSummary, LoudspeakerFramesOnMicrophoneTwoBlockedAndLockedLag) {
    const size_t n = 4 * 16000;
    std::vector<int32_t> m1(n, 0), m2(n, 0);
    uint32_t x = 777;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        const bool on = i % 8000 < 3200;  // 200 ms bursts every half second
        const int32_t v = on ? int32_t((x >> 16) % 8001) - 4000 : 0;
        // Microphone 2 for two seconds, then microphone 1 with microphone 2 covered.
        (i < 2 * 16000 ? m2 : m1)[i] = v;
    }
    Options o;
    o.progress = 0;
    o.device_flags = 2;  // loudspeaker variant allowed
    o.feature_bits = 0x19F;
    o.overrides.word[9] = 0x0002;   // ... and selected
    o.overrides.word[13] = 0x0401;  // main-microphone selection
    o.mic1 = testing::TempDir() + "zor_spk_mic1.wav";
    o.mic2 = testing::TempDir() + "zor_spk_mic2.wav";
    write_mono(o.mic1, m1);
    write_mono(o.mic2, m2);
    Result r;
    const std::string out = run_and_capture(o, &r);
    ASSERT_TRUE(r.dmnr.on && r.dmnr.speaker) << out;
    EXPECT_FALSE(r.dmnr.updated_after_reset);
    EXPECT_EQ(r.dmnr.frames, r.frames);
    EXPECT_GT(r.dmnr.frames_mic2, 50u);
    EXPECT_GT(r.dmnr.frames_blocked, 10u);
    std::string lag = "no locked lag";
    if (r.dmnr.locked) lag = "locked lag " + std::to_string(r.dmnr.locked_lag) + " samples";
    const std::string line = "dmnr:   loudspeaker, microphone 2 main in " +
                             std::to_string(r.dmnr.frames_mic2) + " of " +
                             std::to_string(r.frames) + " frames, blocked in " +
                             std::to_string(r.dmnr.frames_blocked) + "; " + lag + "\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;
}

TEST(HostDmnrSummary, LoudspeakerLockedLagLine) {
    DmnrState s;
    s.on = s.speaker = true;
    s.frames = 50;
    s.frames_mic2 = 20;
    s.frames_blocked = 3;
    s.locked = true;
    s.locked_lag = -2;
    EXPECT_EQ(dmnr_summary(s),
              "dmnr:   loudspeaker, microphone 2 main in 20 of 50 frames, blocked in 3; locked lag "
              "-2 samples\n");
    s.locked_lag = 1;
    EXPECT_NE(dmnr_summary(s).find("locked lag 1 sample\n"), std::string::npos);
}

TEST(HostDmnrSummary, NoLineWithoutHandsetNoiseReduction) {
    Options o = handset_call();
    o.device_flags = 0;  // the handset rule switches it off without the device flag
    Result r;
    const std::string out = run_and_capture(o, &r);
    EXPECT_EQ(out.find("dmnr:"), std::string::npos) << out;
    EXPECT_FALSE(r.dmnr.on);
    EXPECT_FALSE(r.dmnr.updated_after_reset);
}

}  // namespace
}  // namespace zhost
