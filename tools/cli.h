// Command line of the host program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "params.h"

namespace zhost {

// Exit status for usage errors (bad or inconsistent options) and for file or
// run failures.
constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

constexpr uint32_t kDefaultFeatureBits = 0x181;  // 48 kHz high-pass, NDC and main routine on

// The environment variable that selects the library's kernel form for a run
// (portable, sse4.1, avx2, neon or best); main reads it once.
constexpr const char* kKernelsVariable = "ZOR_KERNELS";

struct Options {
    uint32_t mode = 2;
    int32_t rate = 0;  // 0: the inputs' rate, or the mode's default for the scenario
    uint32_t frame_ms = 20;
    uint32_t feature_bits = kDefaultFeatureBits;
    bool pcm24 = false;
    int32_t agc_gain = 0;
    uint32_t device_flags = 0;
    uint32_t out_select = 0;
    uint32_t ul_enhance = 1, dl_enhance = 1;
    std::string params_file;
    ParamWords overrides;  // --word / --ext, applied after the file
    std::string mic1, mic2, ref, dl, in;
    std::string out, dl_out, epl, save_inputs;
    double seconds = 10.0;
    uint64_t seed = 1;
    uint32_t loopback_ms = 0;  // scenario: the far end returns both streams after this (0: no)
    int progress = -1;  // -1: when stderr is a terminal and the run is long, 0 never, 1 always
    int32_t kernel_form = ENH_KERNEL_FORM_BEST;
    std::string kernels_setting;  // the ZOR_KERNELS value that chose kernel_form, if any
    bool quiet = false;
    bool layout = false;
    bool help = false;
    bool ste = false;  // run the stereo enhancer on every mode-8 output frame

    bool has_inputs() const {
        return !mic1.empty() || !mic2.empty() || !ref.empty() || !dl.empty() || !in.empty();
    }
};

// Fills *o from the arguments. Returns 0, or kExitUsage with a one-line reason in *err.
int parse_args(int argc, const char* const* argv, Options* o, std::string* err);

// Takes the value of ZOR_KERNELS (null when it is not set) into *o. Returns 0,
// or kExitUsage with a one-line reason in *err.
int parse_kernel_form(const char* value, Options* o, std::string* err);

void print_usage(std::FILE* f);

bool valid_mode(uint32_t mode);
bool valid_rate(int32_t rate);

}  // namespace zhost
