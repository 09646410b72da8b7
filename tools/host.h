// The host side of a run: inputs, frame geometry, the library's lifecycle and
// frame loop, outputs and the summary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cb_watch.h"
#include "cli.h"
#include "dmnr_state.h"
#include "loop_return.h"
#include "loop_watch.h"

namespace zhost {

// How the frames of a run map onto the host record's PCM areas.
struct Plan {
    uint32_t mode = 0;
    int32_t rate = 0;       // host sample_rate
    int32_t proc_rate = 0;  // rate of the frames (and of the WAV files)
    int n = 0;              // frame_length
    int stride = 0;         // fixed channel stride: 960 at 48 kHz processing, else 320
    int ch1 = 0;            // sample (or word) index of channel 1: stride in mode 128, else n
    bool io24 = false;      // PCM travels in pcm32 (pcm24 in modes 4, 8, 128)
    bool uses_ref = false;  // the uplink path reads the echo reference slot
    int ul_channels = 1;    // channels of the uplink output
};

// Frame geometry for a mode and host rate (both valid).
Plan make_plan(const Options& o, int32_t rate, bool two_channels);

// The streams the host feeds, at the run's rate: microphone channels at the
// I/O width (24-bit with io24, else 16-bit), reference and downlink 16-bit.
struct Inputs {
    std::vector<int32_t> ch[2], ref, dl;
    bool has_ch[2] = {false, false};
    bool has_ref = false, has_dl = false;
    int bits = 16;
    size_t length = 0;  // samples per stream (the longest input)
    std::string source;
    // Built-in scenario: the windows (seconds) in which only the far end, only
    // the near end or both talk, and the near-end talker alone at the
    // microphones' width.
    std::vector<std::pair<double, double>> far_only, near_only, double_talk;
    std::vector<std::pair<double, double>> far_on, near_on;  // where each talker may speak
    std::vector<int32_t> near;
};

struct Level {
    double rms_db;   // dBFS, -inf for silence
    double peak_db;  // dBFS
};
// Level of channel ch of an interleaved stream of integer samples of the given width.
Level measure(const std::vector<int32_t>& x, int channels, int ch, int bits);
// RMS in dBFS over the loudest tenth (at least one) of the n-sample frames of
// channel ch: the level the dynamics stages work on. -inf for silence.
double loud_frames_rms_db(const std::vector<int32_t>& x, int channels, int ch, int bits, int n);

// Noise floor in dBFS of channel ch of an interleaved stream: the RMS over the
// quietest 10 % (at least one) of its 20 ms frames at the given rate; -inf for silence.
double noise_floor_db(const std::vector<int32_t>& x, int channels, int ch, int bits, int32_t rate);

// Noise floors of a stream whose noise reducer ran, at its input and output.
struct NoiseFloors {
    bool ran = false;
    double in_db = 0, out_db = 0;
};

struct Result {
    Plan plan;
    Inputs in;
    std::vector<int32_t> ul;  // interleaved, plan.ul_channels
    std::vector<int32_t> dl;
    size_t frames = 0;
    double ul_us = 0, dl_us = 0, max_us = 0;  // mean per frame, slowest frame
    uint64_t epl_bytes = 0;
    std::string kernels;  // the kernel form of each family, as the library reports it
    LoopStats loop[2];    // the uplink and downlink loop-back rings (LoopRing order)
    LoopReturns returns;  // with --loopback: the loop-back cancellers' return-loss enhancement
    CbStats cb;           // the CB post-processor's frames
    // The ambient-noise estimate at the end of the run, when the estimator ran.
    bool ane_ran = false;
    unsigned ane_floor = 0, ane_min = 0, ul_noise_idx = 0, dl_noise_idx = 0;
    // Uplink blocks the sub-band main routine ran, and those the echo
    // canceller's far-end detector flagged; frames with an active reference.
    size_t ul_blocks = 0, fe_blocks = 0;
    size_t ref_frames = 0, ref_active_frames = 0;
    // The uplink's echo stages (parameter word 1 bit 8 clear) in the last frame,
    // and the ERLE over the far-end-only windows of the built-in scenario: the
    // output power of a second run with the reference silenced over that of
    // the run (NaN when not measured).
    bool echo_stages = false;
    double erle_db = std::numeric_limits<double>::quiet_NaN();
    double erle_seconds = 0;
    // The same with the suppression off (parameter word 1 bit 1), a pass of
    // its own: the canceller's share of the echo reduction.
    double canceller_db = std::numeric_limits<double>::quiet_NaN();
    // Built-in scenario: the uplink output over the near-end talker alone in
    // the near-end-only and the double-talk windows (dB), and their lengths.
    double near_only_db = std::numeric_limits<double>::quiet_NaN();
    double double_talk_db = std::numeric_limits<double>::quiet_NaN();
    double near_only_seconds = 0, double_talk_seconds = 0;
    uint32_t feature_bits = 0;  // of the run: bit 1 clear rewrites words 0 and 1
    // The microphone AGC gains (ENH_API_GetSWGain, microphones 1 and 2) after
    // the reset and at the end of the run; agc_ran when the sub-band main
    // routine or the microphone-level calibration, which adapt them, ran.
    bool agc_ran = false;
    uint16_t agc_start[2] = {0, 0}, agc_end[2] = {0, 0};
    DmnrState dmnr;     // the handset dual-microphone state at the end of the run
    NoiseFloors nr[2];  // uplink (channel 0), downlink
    // The stereo enhancer ran on every output frame (--ste), with these levels
    // (widening, richening, bass).
    bool ste_ran = false;
    unsigned ste_levels[3] = {0, 0, 0};
};

// Frame statistics of one channel of an interleaved stream, in frames of n
// samples: the noise floor (RMS over the quietest 10 % of the frames by RMS)
// and the loud peak (the lowest frame peak among the 10 % of frames with the
// highest peaks), in dBFS (-inf for silence).
struct FrameStats {
    double floor_db;
    double peak_db;
};
FrameStats frame_stats(const std::vector<int32_t>& x, int channels, int ch, int bits, int n);

// The summary's record lines (modes 4 and 8): per channel the noise floor and
// the loud peak of the input and of the output; empty in the other modes.
std::vector<std::string> record_lines(const Result& r);

// The summary's far-end line: the share of uplink blocks with the far-end flag
// beside the share of frames in which the reference is active (RMS at least
// kActiveRefDb); empty when the main routine ran no uplink block.
constexpr double kActiveRefDb = -50.0;
std::string far_end_line(const Result& r);
// The summary's echo line: the far-end-only echo reduction of the canceller
// and in total, or that the echo stages are off (and why); empty when the main
// routine ran no uplink block or nothing was measured.
std::string echo_line(const Result& r);
// The summary's near-end line: the near end's level change in the near-end-only
// and the double-talk windows of the built-in scenario; empty otherwise.
std::string near_end_line(const Result& r);
// The summary's AGC line: the microphone AGC gain at the start and the end of
// the run in dB (of 2 x sw_gain / 32768), microphone 2 too when the run has a
// second microphone; empty when no stage adapted the gains.
std::string agc_line(const Result& r);

// Runs the whole host: inputs, lifecycle, frames, outputs and (unless quiet)
// the summary on stdout. Returns 0, kExitFailure or kExitUsage with a one-line
// reason in *err. *result (when given) receives the streams of the run.
int run_host(const Options& o, Result* result, std::string* err);

// Prints the block layout of the library for a mode (the --layout option).
int print_layout(uint32_t mode, std::string* err);

}  // namespace zhost
