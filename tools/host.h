// The host side of a run: inputs, frame geometry, the library's lifecycle and
// frame loop, outputs and the summary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli.h"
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

struct Result {
    Plan plan;
    Inputs in;
    std::vector<int32_t> ul;  // interleaved, plan.ul_channels
    std::vector<int32_t> dl;
    size_t frames = 0;
    double ul_us = 0, dl_us = 0, max_us = 0;  // mean per frame, slowest frame
    uint64_t epl_bytes = 0;
    LoopStats loop[2];  // the uplink and downlink loop-back rings (LoopRing order)
    // The ambient-noise estimate at the end of the run, when the estimator ran.
    bool ane_ran = false;
    unsigned ane_floor = 0, ane_min = 0, ul_noise_idx = 0, dl_noise_idx = 0;
};

// Runs the whole host: inputs, lifecycle, frames, outputs and (unless quiet)
// the summary on stdout. Returns 0, kExitFailure or kExitUsage with a one-line
// reason in *err. *result (when given) receives the streams of the run.
int run_host(const Options& o, Result* result, std::string* err);

// Prints the block layout of the library for a mode (the --layout option).
int print_layout(uint32_t mode, std::string* err);

}  // namespace zhost
