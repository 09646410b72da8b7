// Option parsing and usage text.
#include "cli.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ZorSpeechEnh.h"
#include "util.h"

namespace zhost {
namespace {

// Turns the command line into an Options record. parse_args splits each argument into name and
// value, looks the name up in the two lists, and sets a flag itself or hands the value to
// take_value, which converts it through number() or seconds_value(). Once all arguments are read,
// check() judges the settings together, so their order does not matter. Errors go to err as text,
// and the options read before an error stay set. parse_kernel_form handles one further setting
// that does not come from the argument list.
template <typename T>
bool number(const std::string& opt, const std::string& v, int64_t lo, int64_t hi, T* out,
            std::string* err) {
    int64_t x = 0;
    // The range test comes before the cast to T, so the limits passed by the caller must fit T or
    // the value would be changed silently.
    if (!parse_int(v, lo, hi, &x)) {
        // Only short ranges are spelled out: a bad --loopback value shows (20..2000), while --seed
        // gets no range.
        const std::string range =
            hi <= 100000 ? " (" + std::to_string(lo) + ".." + std::to_string(hi) + ")" : "";
        return fail(err, "bad number '" + v + "' for " + opt + range);
    }
    *out = T(x);
    return true;
}

bool seconds_value(const std::string& v, double* out, std::string* err) {
    char* end = nullptr;
    // strtod sets errno on overflow or underflow but does not clear it, so an older error would
    // otherwise look like a bad number.
    errno = 0;
    const double x = std::strtod(v.c_str(), &end);
    // Every part is needed: empty text also leaves end at a terminator, trailing letters stop the
    // conversion early, and strtod accepts "inf" and "nan".
    if (v.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(x) || x <= 0 || x > 120)
        return fail(err, "bad number '" + v + "' for --seconds (more than 0, at most 120)");
    *out = x;
    return true;
}

// Applies one option that takes a value.
bool take_value(const std::string& opt, const std::string& v, Options* o, std::string* err) {
    const int64_t u32 = 0xFFFFFFFFll;
    // Any 32-bit number passes here; check() decides later whether it is a mode.
    if (opt == "--mode") return number(opt, v, 0, u32, &o->mode, err);
    if (opt == "--rate") return number(opt, v, 1, 0x7FFFFFFF, &o->rate, err);
    if (opt == "--frame-ms") return number(opt, v, 1, 1000, &o->frame_ms, err);
    if (opt == "--feature-bits") return number(opt, v, 0, u32, &o->feature_bits, err);
    if (opt == "--agc-gain") return number(opt, v, -0x80000000ll, 0x7FFFFFFF, &o->agc_gain, err);
    if (opt == "--device-flags") return number(opt, v, 0, u32, &o->device_flags, err);
    if (opt == "--out-select") return number(opt, v, 0, u32, &o->out_select, err);
    if (opt == "--ul-enhance") return number(opt, v, 0, 255, &o->ul_enhance, err);
    if (opt == "--dl-enhance") return number(opt, v, 0, 255, &o->dl_enhance, err);
    if (opt == "--seed") return number(opt, v, 0, 0x7FFFFFFFFFFFFFFFll, &o->seed, err);
    if (opt == "--seconds") return seconds_value(v, &o->seconds, err);
    if (opt == "--loopback") return number(opt, v, 20, 2000, &o->loopback_ms, err);
    if (opt == "--word" || opt == "--ext" || opt == "--cal") {
        std::string why;
        // Brings the three options into the form of a parameter-file line: --ext with 43=26299
        // becomes "ext 43=26299", and --word passes its text on as it is. The assignments land in
        // overrides, apart from the file named by --params.
        const std::string text = opt == "--word" ? v : opt.substr(2) + " " + v;
        // The test for '=' runs first, and if it fails the parser is not called. The reason then
        // stays empty and the general hint is shown.
        if (v.find('=') == std::string::npos || !parse_param_assignment(text, &o->overrides, &why))
            return fail(err,
                        "bad " + opt + " '" + v + "': " + (why.empty() ? "expected N=VALUE" : why));
        return true;
    }
    // Maps each file option to the string it fills, so a new one needs a row here and an entry in
    // kValueOptions. A repeated option overwrites the earlier name.
    struct Path {
        const char* name;
        std::string* dest;
    } paths[] = {{"--params", &o->params_file},
                 {"--mic1", &o->mic1},
                 {"--mic2", &o->mic2},
                 {"--ref", &o->ref},
                 {"--dl", &o->dl},
                 {"--in", &o->in},
                 {"--out", &o->out},
                 {"--dl-out", &o->dl_out},
                 {"--epl", &o->epl},
                 {"--save-inputs", &o->save_inputs}};
    for (const Path& p : paths)
        if (opt == p.name) {
            // An empty string in Options means that no file was given, so an empty name would look
            // as if the option were absent.
            if (v.empty()) return fail(err, std::string("empty file name for ") + p.name);
            *p.dest = v;
            return true;
        }
    return fail(err, "unknown option '" + opt + "'");  // not reached: parse_args checks first
}

// Names that take no value. Each also needs its own test in parse_args, since a name listed only
// here would be accepted and do nothing.
const char* const kFlags[] = {"--pcm24", "--progress", "--no-progress", "--quiet", "-q", "--layout",
                              "--help",  "-h",         "--ste"};
// Names that take a value. This list must match take_value: a name missing here is refused before
// take_value sees it.
const char* const kValueOptions[] = {
    "--mode",         "--rate",       "--frame-ms",   "--feature-bits", "--agc-gain",
    "--device-flags", "--out-select", "--ul-enhance", "--dl-enhance",   "--seed",
    "--seconds",      "--word",       "--ext",        "--cal",          "--params",
    "--mic1",         "--mic2",       "--ref",        "--dl",           "--in",
    "--out",          "--dl-out",     "--epl",        "--save-inputs",  "--loopback"};

// The array length K is deduced from the argument, so the lists can grow without a count to
// maintain. Names must match in full; abbreviations are not accepted.
template <size_t K>
bool listed(const char* const (&list)[K], const std::string& opt) {
    for (const char* name : list)
        if (opt == name) return true;
    return false;
}

// Rules that involve several options or need the final values. The order matters: help passes
// whatever else was given, and the layout needs a valid mode but none of the later checks.
bool check(const Options& o, std::string* err) {
    if (o.help) return true;
    if (!valid_mode(o.mode))
        return fail(err, "mode " + std::to_string(o.mode) +
                             " is not an application mode (2 4 8 16 32 64 128 256 512 1024)");
    if (o.layout) return true;
    // Zero stands for a rate that was not given and passes. It cannot come from the command line,
    // where --rate starts at 1.
    if (o.rate != 0 && !valid_rate(o.rate))
        return fail(err, "rate " + std::to_string(o.rate) +
                             " Hz is not a host rate (8000 16000 32000 48000)");
    // In the low-latency mode only the upper limit is tested, because take_value already refuses
    // anything below 1. So 5 passes there and fails in the other modes.
    if (o.mode == ENH_MODE_LOW_LATENCY ? o.frame_ms > 20 : o.frame_ms != 20)
        return fail(err, "--frame-ms " + std::to_string(o.frame_ms) + " in mode " +
                             std::to_string(o.mode) + " (20 ms frames; 1..20 in mode 128)");
    if (!o.in.empty() && (!o.mic1.empty() || !o.mic2.empty()))
        return fail(err,
                    "--in gives both microphone channels; do not combine it with --mic1/--mic2");
    // The loop feeds the phone's own output back into the signals while the call runs, which fixed
    // recordings do not allow for.
    if (o.loopback_ms != 0 && o.has_inputs())
        return fail(err, "--loopback closes the loop of the built-in scenario, not of input files");
    if (o.loopback_ms != 0 && o.mode != ENH_MODE_SPEECH_16K && o.mode != ENH_MODE_SPEECH_1MIC &&
        o.mode != ENH_MODE_SPEECH_2MIC && o.mode != ENH_MODE_SPEECH_NATIVE)
        return fail(err, "--loopback in mode " + std::to_string(o.mode) +
                             ": only the call modes 2 32 64 256 have both loop-back cancellers");
    return true;
}

}  // namespace

// Accepts single modes only: the values are powers of two but are not combined, so 6 is refused,
// and so is 1.
bool valid_mode(uint32_t mode) {
    switch (mode) {
        case 2:
        case 4:
        case 8:
        case 16:
        case 32:
        case 64:
        case 128:
        case 256:
        case 512:
        case 1024:
            return true;
        default:
            return false;
    }
}

// Zero is not valid here; a caller that uses it for "not given" has to test for it first, as
// check() does.
bool valid_rate(int32_t rate) {
    return rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000;
}

// A null value means the setting is absent: it succeeds and leaves the options untouched.
// Otherwise the name must match exactly, including case, so "AVX2" is refused. Only the name is
// judged here, not whether the machine can run that form.
int parse_kernel_form(const char* value, Options* o, std::string* err) {
    if (value == nullptr) return 0;
    const std::string v = value;
    const struct {
        const char* name;
        int32_t form;
    } forms[] = {{"best", ENH_KERNEL_FORM_BEST},         {"", ENH_KERNEL_FORM_BEST},
                 {"portable", ENH_KERNEL_FORM_PORTABLE}, {"sse4.1", ENH_KERNEL_FORM_SSE41},
                 {"avx2", ENH_KERNEL_FORM_AVX2},         {"neon", ENH_KERNEL_FORM_NEON}};
    for (const auto& f : forms) {
        if (v == f.name) {
            o->kernel_form = f.form;
            // The text is kept beside the code, so the setting can still be shown as it was
            // written.
            o->kernels_setting = v;
            return 0;
        }
    }
    // The result of fail() is dropped because this function reports through an exit code and not a
    // bool.
    fail(err, std::string(kKernelsVariable) + "=" + v +
                  " is not a kernel form (portable sse4.1 avx2 neon best)");
    return kExitUsage;
}

// Returns 0 or kExitUsage and leaves printing to the caller. Parsing stops at the first error, so
// err describes one problem.
int parse_args(int argc, const char* const* argv, Options* o, std::string* err) {
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        std::string value;
        bool inline_value = false;
        // The first '=' splits the argument, so a value may contain more of them:
        // "--word=54=0x4005" gives the name --word and the value 54=0x4005.
        const size_t eq = opt.find('=');
        // Only names with two dashes are split. "-q=1" stays whole and is refused as an unknown
        // option.
        if (opt.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            // The value must be copied before erase(eq), which cuts everything from the '=' on.
            value = opt.substr(eq + 1);
            opt.erase(eq);
            inline_value = true;
        }
        // Values given as separate arguments are consumed further down, so a word without a dash
        // that arrives here belongs to no option.
        if (opt.empty() || opt[0] != '-') {
            if (err) *err = "unexpected argument '" + opt + "' (inputs are given with --mic1 etc.)";
            return kExitUsage;
        }
        if (listed(kFlags, opt)) {
            if (inline_value) {
                if (err) *err = "option '" + opt + "' takes no value";
                return kExitUsage;
            }
            if (opt == "--pcm24") o->pcm24 = true;
            // Both switches write the same field, so the later one on the command line wins.
            if (opt == "--progress") o->progress = 1;
            if (opt == "--no-progress") o->progress = 0;
            if (opt == "--quiet" || opt == "-q") o->quiet = true;
            if (opt == "--layout") o->layout = true;
            if (opt == "--help" || opt == "-h") o->help = true;
            if (opt == "--ste") o->ste = true;
            continue;
        }
        if (!listed(kValueOptions, opt)) {
            if (err) *err = "unknown option '" + opt + "'";
            return kExitUsage;
        }
        if (!inline_value) {
            if (i + 1 >= argc) {
                if (err) *err = "option '" + opt + "' needs a value";
                return kExitUsage;
            }
            // The next argument is taken as it stands, even with a leading dash. That lets
            // "--agc-gain -6" work, but it also makes "--out --quiet" write to a file named
            // --quiet.
            value = argv[++i];
        }
        if (!take_value(opt, value, o, err)) return kExitUsage;
    }
    // Has to wait for the end of the loop: --frame-ms 5, for example, is right or wrong depending
    // on a --mode that may come after it.
    return check(*o, err) ? 0 : kExitUsage;
}

// The text is one format string with a single argument, the default feature bits. A literal
// percent sign in it must therefore be doubled, as in "10%%". Options, limits and defaults are
// repeated here by hand and have to be kept in step with the lists and checks above.
void print_usage(std::FILE* f) {
    std::fprintf(
        f,
        "usage: zor_host [options]\n"
        "Runs the speech-enhancement library as a phone's audio host would: lifecycle, then\n"
        "one uplink and one downlink frame per 20 ms. Without input files it runs a built-in\n"
        "call scenario (far end, near end, echo, noise).\n"
        "\n"
        "Inputs (WAV, 16- or 24-bit PCM; each optional, missing streams are silent):\n"
        "  --mic1 FILE         microphone 1 / record left channel (mono)\n"
        "  --mic2 FILE         microphone 2 / record right channel (mono)\n"
        "  --in FILE           both microphone channels from one mono or stereo file\n"
        "  --ref FILE          echo reference (mono; call modes and 1024)\n"
        "  --dl FILE           downlink (mono)\n"
        "Outputs:\n"
        "  --out FILE          uplink output (stereo in modes 8, 512, 1024, and 128 with two\n"
        "                      channels; 24-bit with --pcm24 in modes 4, 8, 128)\n"
        "  --dl-out FILE       downlink output (mono, 16-bit)\n"
        "  --epl FILE          EPL log: the log bytes the library reports after every frame\n"
        "  --save-inputs PFX   also write the frames' inputs as PFX-mic1.wav etc.\n"
        "Setup:\n"
        "  --mode N            2 4 8 16 32 64 128 256 512 1024 (default 2)\n"
        "  --rate HZ           host rate 8000 16000 32000 48000 (default: the inputs' rate;\n"
        "                      scenario 16000, or 48000 in modes 4, 8, 128)\n"
        "  --frame-ms N        frame duration: 20 (mode 128: 1..20)\n"
        "  --feature-bits N    host feature bits (default 0x%X)\n"
        "  --pcm24             24-bit I/O in pcm32 (record and low-latency modes)\n"
        "  --ste               mode 8: run the stereo enhancer on every output frame (its\n"
        "                      levels from word 6; on 16-bit copies with --pcm24)\n"
        "  --agc-gain DB       microphone AGC gain (default 0)\n"
        "  --device-flags N    device flags (default 0)\n"
        "  --out-select N      mode 512 channel copy (default 0)\n"
        "  --ul-enhance 0|1    uplink enhance switch (default 1); --dl-enhance likewise\n"
        "  --params FILE       parameter words, lines 'N = V' (N 0..59: rate block of the\n"
        "                      host rate, then common words 48..59), 'ext N = V'\n"
        "                      (extended block 0..119; ext 43 = 0x66BB marks it valid)\n"
        "                      and 'cal N = V' (microphone calibration record 0..75);\n"
        "                      values decimal or 0x hex, '#' comments; words not given\n"
        "                      keep a neutral tuning (unity microphone sections,\n"
        "                      word 4 = 0x0080: downlink canceller on), others are 0\n"
        "  --word N=V          set parser word N (after --params); --ext N=V and\n"
        "                      --cal N=V likewise\n"
        "Scenario:\n"
        "  --seconds S         length, up to 120 (default 10)   --seed N   seed (default 1)\n"
        "  --loopback MS       the far end returns the phone's own uplink (into microphone 1)\n"
        "                      and downlink after MS ms (20..2000), 24 dB down; the whistle\n"
        "                      canceller is switched on (word 3 bit 9) and the summary gives\n"
        "                      both loop-back cancellers' return-loss enhancement\n"
        "Other:\n"
        "  --progress, --no-progress   progress on stderr (default: on a terminal, long runs)\n"
        "  --quiet             no summary          --layout   print the block layout and exit\n"
        "The summary shows each stream's levels in and out and, for the dynamics stages,\n"
        "the RMS of the loudest 10%% of frames in and out. The library itself prints the\n"
        "bounders' lines ('UL Touch Bounder, ...', 'DL Touch Bounder, ...') on standard\n"
        "output when they cut hard.\n"
        "Environment:\n"
        "  ZOR_KERNELS=F       kernel form: portable, sse4.1, avx2, neon or best (default);\n"
        "                      every form gives the same output\n"
        "Exit status: 0 done, 1 file or run failure, 2 usage error.\n",
        unsigned(kDefaultFeatureBits));
}

}  // namespace zhost
