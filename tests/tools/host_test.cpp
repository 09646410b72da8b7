// The host run through the library: frame plumbing of every PCM layout (checked
// where the library leaves PCM untouched), files, the EPL log and input errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host.h"
#include "wav.h"

namespace zhost {
namespace {

std::string temp(const std::string& name) {
    return testing::TempDir() + "zor_host_" + name;
}

Options quiet(uint32_t mode, double seconds) {
    Options o;
    o.mode = mode;
    o.seconds = seconds;
    o.quiet = true;
    o.progress = 0;
    return o;
}

std::vector<int32_t> interleave(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
    std::vector<int32_t> y;
    for (size_t i = 0; i < a.size(); ++i) {
        y.push_back(a[i]);
        y.push_back(b[i]);
    }
    return y;
}

void write_wav(const std::string& path, int32_t rate, int channels, int bits,
               std::vector<int32_t> samples) {
    Wav w;
    w.rate = rate;
    w.channels = channels;
    w.bits = bits;
    w.samples = std::move(samples);
    std::string err;
    ASSERT_TRUE(wav_write(path, w, &err)) << err;
}

// With bypass (word 54 bit 14) the call path and the downlink leave the PCM
// untouched, so the outputs must equal the inputs sample for sample, including
// the zero-padded last frame being cut off again.
TEST(HostRun, BypassedCallReturnsTheInputsExactly) {
    Options o = quiet(ENH_MODE_SPEECH_16K, 0.51);
    o.overrides.word[54] = 0x4000;
    Result r;
    std::string err;
    ASSERT_EQ(run_host(o, &r, &err), 0) << err;
    EXPECT_EQ(r.plan.n, 320);
    EXPECT_EQ(r.in.length, 8160u);
    EXPECT_EQ(r.frames, 26u);
    EXPECT_EQ(r.ul, r.in.ch[0]);
    EXPECT_EQ(r.dl, r.in.dl);
    EXPECT_GE(r.ul_us, 0.0);
}

// Lag in 0..max_lag at which y best matches x (normalised cross-correlation).
int best_lag(const std::vector<int32_t>& x, const std::vector<int32_t>& y, int max_lag) {
    int best = -1;
    double best_c = -2;
    for (int lag = 0; lag <= max_lag; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = size_t(lag); i < y.size() && i - size_t(lag) < x.size(); ++i) {
            const double a = x[i - size_t(lag)], b = y[i];
            xy += a * b, xx += a * a, yy += b * b;
        }
        const double c = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
        if (c > best_c) best_c = c, best = lag;
    }
    return best;
}

// The built-in call runs both streams through the sub-band domain: each output
// is its input delayed by the frame carry plus the filterbank (16 + 201 samples
// at 16 kHz), not a copy of it. The downlink pre-filter is off (word 3 bit 10,
// kept by feature bit 3), so its phase does not move the downlink's best lag.
TEST(HostRun, BuiltInCallGoesThroughTheSubBandDomain) {
    Options o = quiet(ENH_MODE_SPEECH_16K, 1.0);
    o.feature_bits |= 0x8;
    o.overrides.word[3] = 0x400;
    Result r;
    std::string err;
    ASSERT_EQ(run_host(o, &r, &err), 0) << err;
    ASSERT_EQ(r.ul.size(), r.in.ch[0].size());
    EXPECT_NE(r.ul, r.in.ch[0]);
    EXPECT_NE(r.dl, r.in.dl);
    EXPECT_EQ(best_lag(r.in.ch[0], r.ul, 400), 217);
    EXPECT_EQ(best_lag(r.in.dl, r.dl, 400), 217);
}

// A silent reference leaves only the far-end detector's start-up: its initial
// envelope (687) is a detection in the first blocks after the reset, held for
// 32 blocks, which is well under one per cent of a 20 s call.
TEST(HostRun, SilentReferenceGivesNoFarEndShare) {
    const std::vector<int32_t> silent(16000 * 20, 0);
    write_wav(temp("silent.wav"), 16000, 1, 16, silent);
    Options o = quiet(ENH_MODE_SPEECH_16K, 1);
    o.mic1 = temp("silent.wav");
    o.ref = temp("silent.wav");
    o.feature_bits = 0x183;  // loudspeaker use: no handset veto of the flag
    Result r;
    std::string err;
    ASSERT_EQ(run_host(o, &r, &err), 0) << err;
    EXPECT_EQ(r.ul_blocks, 13333u) << "14, 13, 13 blocks in every three frames";
    EXPECT_LE(r.fe_blocks, 64u);
    EXPECT_EQ(r.ref_active_frames, 0u);
    EXPECT_EQ(far_end_line(r),
              "far end: flagged in 0 % of uplink blocks; reference active in 0 % of frames");
}

// In loudspeaker use (no handset veto) the built-in far end talks some 10 dB
// above what a detection needs at the initial floor, and a detection holds the
// block flag for 32 blocks: the flagged share is at least half the share of
// frames with an active reference.
TEST(HostRun, BuiltInCallFlagsTheFarEnd) {
    Options o = quiet(ENH_MODE_SPEECH_16K, 6.0);
    o.feature_bits = 0x183;
    Result r;
    std::string err;
    ASSERT_EQ(run_host(o, &r, &err), 0) << err;
    ASSERT_GT(r.ul_blocks, 0u);
    ASSERT_GT(r.ref_frames, 0u);
    const double flagged = double(r.fe_blocks) / double(r.ul_blocks);
    const double active = double(r.ref_active_frames) / double(r.ref_frames);
    EXPECT_GT(active, 0.2);
    EXPECT_GE(flagged, 0.5 * active) << "flagged " << flagged << ", active " << active;
    EXPECT_EQ(far_end_line(r).rfind("far end: flagged in ", 0), 0u) << far_end_line(r);
}

// The summary's echo line: with the default feature bits the rate block's
// word 1 becomes 479, whose bit 8 switches the echo stages off, and the line
// says so; with bit 1 set the words stay as written (zero: loudspeaker use,
// echo stages on) and the echo reduction over the scenario's far-end-only
// windows is measured against a run with the reference silenced, in total and
// for the canceller alone (a run with the suppression off).
TEST(HostRun, EchoLineGivesTheEchoReductionOrSaysTheStagesAreOff) {
    Options o = quiet(ENH_MODE_SPEECH_16K, 6.0);
    Result r;
    std::string err;
    ASSERT_EQ(run_host(o, &r, &err), 0) << err;
    EXPECT_FALSE(r.echo_stages);
    EXPECT_EQ(echo_line(r),
              "echo:   echo stages off: with feature bit 1 clear word 1 becomes 479 (bit 8 set), "
              "no echo reduction");
    o.feature_bits = 0x183;
    o.overrides.word[1] = 0x0100;
    ASSERT_EQ(run_host(o, &r, &err), 0) << err;
    EXPECT_EQ(echo_line(r), "echo:   echo stages off (parameter word 1 bit 8), no echo reduction");
    o.overrides.word[1] = -1;
    ASSERT_EQ(run_host(o, &r, &err), 0) << err;
    EXPECT_TRUE(r.echo_stages);
    // Far end alone in 0.03 T .. 0.36 T and 0.75 T .. 0.83 T (and 0.96 T .. 0.98 T).
    EXPECT_NEAR(r.erle_seconds, 6.0 * (0.33 + 0.08 + 0.02), 0.02);
    EXPECT_GE(r.erle_db, 6.0) << "echo reduction " << r.erle_db << " dB";
    // All-zero words set no residual multiplier: the suppressor adds nothing
    // but the 0.18 dB of its off gain that the canceller's run carries.
    EXPECT_NEAR(r.canceller_db, r.erle_db, 0.3) << r.canceller_db << " " << r.erle_db;
    EXPECT_EQ(echo_line(r).rfind("echo:   far-end-only echo reduction ", 0), 0u) << echo_line(r);
    // Files give no far-end-only windows, so nothing is measured.
    const std::vector<int32_t> tone(16000, 1000);
    write_wav(temp("tone.wav"), 16000, 1, 16, tone);
    Options f = quiet(ENH_MODE_SPEECH_16K, 1);
    f.mic1 = f.ref = temp("tone.wav");
    f.feature_bits = 0x183;
    ASSERT_EQ(run_host(f, &r, &err), 0) << err;
    EXPECT_TRUE(std::isnan(r.erle_db));
    EXPECT_EQ(echo_line(r), "");
    EXPECT_EQ(near_end_line(r), "");
}

// With residual multipliers of 128 the suppressor adds to the canceller's
// reduction and lowers the near end in double talk; near end alone it passes.
TEST(HostRun, SuppressorShareAndTheNearEndLevels) {
    Options o = quiet(ENH_MODE_SPEECH_16K, 4.0);
    o.feature_bits = 0x103;  // words as written, NDC off
    Result plain, suppressed;
    std::string err;
    ASSERT_EQ(run_host(o, &plain, &err), 0) << err;
    o.overrides.word[2] = 0x8000;
    o.overrides.word[16] = 0x3F3F;
    o.overrides.word[17] = 0x003F;
    ASSERT_EQ(run_host(o, &suppressed, &err), 0) << err;
    EXPECT_GE(suppressed.erle_db, suppressed.canceller_db - 0.3)
        << "total " << suppressed.erle_db << ", canceller " << suppressed.canceller_db;
    // Near end alone 0.42 T .. 0.72 T; double talk 0.36 T .. 0.42 T and 0.83 T .. 0.96 T.
    EXPECT_NEAR(plain.near_only_seconds, 4.0 * 0.30, 0.02);
    EXPECT_NEAR(plain.double_talk_seconds, 4.0 * 0.19, 0.02);
    EXPECT_NEAR(suppressed.near_only_db, plain.near_only_db, 0.5)
        << suppressed.near_only_db << " against " << plain.near_only_db;
    EXPECT_LT(suppressed.double_talk_db, plain.double_talk_db - 0.5)
        << suppressed.double_talk_db << " against " << plain.double_talk_db;
    EXPECT_EQ(near_end_line(plain).rfind("near:   near-end level ", 0), 0u) << near_end_line(plain);
}

struct Layout {
    uint32_t mode;
    int32_t rate;
    uint32_t frame_ms;
    bool pcm24;
    int n, ch1, channels;
};

// With the uplink enhance switch off the record, low-latency and ASR paths
// leave the PCM untouched: what comes back shows where the host put each channel.
TEST(HostRun, TwoChannelLayoutsComeBackUntouchedWithEnhanceOff) {
    const Layout cases[] = {
        {ENH_MODE_RECORD_STEREO, 48000, 20, false, 960, 960, 2},
        {ENH_MODE_RECORD_STEREO, 48000, 20, true, 960, 960, 2},
        {ENH_MODE_LOW_LATENCY, 48000, 10, true, 480, 960, 2},
        {ENH_MODE_LOW_LATENCY, 16000, 5, false, 80, 320, 2},
        {ENH_MODE_TWO_MIC_ASR, 48000, 20, false, 320, 320, 2},
        {ENH_MODE_RECORD_MONO, 48000, 20, true, 960, 960, 1},
    };
    for (const Layout& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.pcm24 ? " pcm24" : ""));
        Options o = quiet(c.mode, 0.1);
        o.rate = c.rate;
        o.frame_ms = c.frame_ms;
        o.pcm24 = c.pcm24;
        o.ul_enhance = 0;
        Result r;
        std::string err;
        ASSERT_EQ(run_host(o, &r, &err), 0) << err;
        EXPECT_EQ(r.plan.n, c.n);
        EXPECT_EQ(r.plan.ch1, c.ch1);
        EXPECT_EQ(r.plan.io24, c.pcm24);
        EXPECT_EQ(r.in.bits, c.pcm24 ? 24 : 16);
        ASSERT_EQ(r.plan.ul_channels, c.channels);
        EXPECT_EQ(r.ul, c.channels == 2 ? interleave(r.in.ch[0], r.in.ch[1]) : r.in.ch[0]);
    }
}

TEST(HostRun, FilesInFilesOutAndTheLogSizePerFrame) {
    std::vector<int32_t> mic(16000 * 3 / 10), dl(mic.size());
    for (size_t i = 0; i < mic.size(); ++i) {
        mic[i] = int32_t(8000 * std::sin(0.05 * double(i)));
        dl[i] = int32_t(-3000 * std::sin(0.031 * double(i)));
    }
    write_wav(temp("mic.wav"), 16000, 1, 16, mic);
    write_wav(temp("dl.wav"), 16000, 1, 16, dl);
    struct Case {
        uint32_t mode;
        bool pcm24;
        uint64_t bytes_per_frame;  // EPL_data_size of the mode
    } cases[] = {{ENH_MODE_SPEECH_16K, false, 9600},
                 {ENH_MODE_SPEECH_16K, true, 17280},
                 {ENH_MODE_TWO_MIC_ASR, false, 11520}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Options o = quiet(c.mode, 1);
        o.mic1 = temp("mic.wav");
        o.dl = temp("dl.wav");
        o.out = temp("ul_out.wav");
        o.dl_out = temp("dl_out.wav");
        o.epl = temp("epl.bin");
        o.pcm24 = c.pcm24;
        o.overrides.word[54] = 0x4000;
        o.ul_enhance = c.mode == ENH_MODE_TWO_MIC_ASR ? 0 : 1;
        Result r;
        std::string err;
        ASSERT_EQ(run_host(o, &r, &err), 0) << err;
        Wav ul, dlo;
        ASSERT_TRUE(wav_read(o.out, &ul, &err)) << err;
        ASSERT_TRUE(wav_read(o.dl_out, &dlo, &err)) << err;
        EXPECT_EQ(ul.rate, 16000);
        EXPECT_EQ(ul.bits, 16);
        const std::vector<int32_t> silent(mic.size(), 0);
        EXPECT_EQ(ul.samples, c.mode == ENH_MODE_TWO_MIC_ASR ? interleave(mic, silent) : mic);
        EXPECT_EQ(dlo.samples, dl);
        std::ifstream log(o.epl, std::ios::binary | std::ios::ate);
        EXPECT_EQ(uint64_t(log.tellg()), r.frames * c.bytes_per_frame);
        EXPECT_EQ(r.epl_bytes, r.frames * c.bytes_per_frame);
    }
}

TEST(HostRun, StereoAndTwentyFourBitFilesFeedTheRecordChannels) {
    std::vector<int32_t> st(2 * 48000 / 10);
    for (size_t i = 0; i < st.size(); ++i) st[i] = int32_t((i * 7919) % 4000000) - 2000000;
    write_wav(temp("rec24.wav"), 48000, 2, 24, st);
    Options o = quiet(ENH_MODE_RECORD_STEREO, 1);
    o.in = temp("rec24.wav");
    o.pcm24 = true;
    o.ul_enhance = 0;
    o.out = temp("rec_out.wav");
    Result r;
    std::string err;
    ASSERT_EQ(run_host(o, &r, &err), 0) << err;
    EXPECT_EQ(r.plan.rate, 48000);
    Wav w;
    ASSERT_TRUE(wav_read(o.out, &w, &err)) << err;
    EXPECT_EQ(w.bits, 24);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.samples, st);
    // Without --pcm24 the same file is narrowed to 16 bits (arithmetic shift by 8).
    o.pcm24 = false;
    ASSERT_EQ(run_host(o, &r, &err), 0) << err;
    ASSERT_TRUE(wav_read(o.out, &w, &err)) << err;
    EXPECT_EQ(w.bits, 16);
    ASSERT_EQ(w.samples.size(), st.size());
    for (size_t i = 0; i < st.size(); ++i) ASSERT_EQ(w.samples[i], st[i] >> 8) << i;
}

TEST(HostRun, BadInputsFailWithStatusOneAndAReason) {
    write_wav(temp("m16.wav"), 16000, 1, 16, std::vector<int32_t>(800, 5));
    write_wav(temp("m8.wav"), 8000, 1, 16, std::vector<int32_t>(800, 5));
    write_wav(temp("m48.wav"), 48000, 1, 16, std::vector<int32_t>(800, 5));
    write_wav(temp("st16.wav"), 16000, 2, 16, std::vector<int32_t>(800, 5));
    write_wav(temp("empty.wav"), 16000, 1, 16, {});
    write_wav(temp("m44.wav"), 44100, 1, 16, std::vector<int32_t>(800, 5));
    {
        std::ofstream(temp("garbage.wav"), std::ios::binary) << "RIFF\x10\0\0\0WAVEfmt junk";
        std::ofstream(temp("bad_params.txt")) << "54 = 0x4000\n99 = 1\n";
    }
    struct Case {
        const char* name;
        void (*set)(Options&);
        const char* reason;
    } cases[] = {
        {"garbage", [](Options& o) { o.mic1 = temp("garbage.wav"); }, "garbage.wav"},
        {"missing", [](Options& o) { o.mic1 = temp("nope.wav"); }, "cannot open"},
        {"rates differ",
         [](Options& o) {
             o.mic1 = temp("m16.wav");
             o.dl = temp("m8.wav");
         },
         "8000 Hz, but"},
        {"stereo mic", [](Options& o) { o.mic1 = temp("st16.wav"); }, "mono"},
        {"mode 2 at 48 kHz", [](Options& o) { o.mic1 = temp("m48.wav"); }, "16000 Hz frames"},
        {"rate option differs",
         [](Options& o) {
             o.mode = ENH_MODE_SPEECH_NATIVE;
             o.rate = 8000;
             o.mic1 = temp("m16.wav");
         },
         "8000 Hz frames"},
        {"not a host rate",
         [](Options& o) {
             o.mode = ENH_MODE_SPEECH_NATIVE;
             o.mic1 = temp("m44.wav");
         },
         "44100"},
        {"empty", [](Options& o) { o.mic1 = temp("empty.wav"); }, "no samples"},
        {"parameter file", [](Options& o) { o.params_file = temp("bad_params.txt"); },
         "bad_params.txt:2:"},
        {"output directory", [](Options& o) { o.out = temp("no_dir/x/out.wav"); }, "cannot create"},
        {"call at 48 kHz",
         [](Options& o) {
             o.mode = ENH_MODE_SPEECH_1MIC;
             o.rate = 48000;
         },
         "no room in pcm16 for the echo reference slot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options o = quiet(ENH_MODE_SPEECH_16K, 0.1);
        c.set(o);
        std::string err;
        EXPECT_EQ(run_host(o, nullptr, &err), kExitFailure);
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    }
}

TEST(HostLevels, FullScaleSineAndSilence) {
    std::vector<int32_t> sine(4800), st;
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] =
            int32_t(std::lround(16384 * std::sin(2 * 3.14159265358979323846 * double(i) / 48.0)));
    const Level l = measure(sine, 1, 0, 16);
    EXPECT_NEAR(l.rms_db, 20 * std::log10(0.5 / std::sqrt(2.0)), 0.01);
    EXPECT_NEAR(l.peak_db, 20 * std::log10(0.5), 0.001);
    for (int32_t v : sine) {
        st.push_back(0);
        st.push_back(v * 256);
    }
    EXPECT_NEAR(measure(st, 2, 1, 24).rms_db, l.rms_db, 0.001);
    EXPECT_TRUE(std::isinf(measure(st, 2, 0, 24).rms_db));
}

// ---- the AGC line: the microphone AGC gain at the start and end, in dB of
// 2 x sw_gain / 32768 ----------------------------------------------------------------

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
    write_wav(temp("agc_loud.wav"), 16000, 1, 16, loud);
    std::string err;
    Options o = quiet(ENH_MODE_SPEECH_16K, 2.0);
    o.mic1 = temp("agc_loud.wav");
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
