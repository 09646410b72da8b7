// The host's run: inputs, lifecycle, frame loop, outputs and summary.
#include "host.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>

#include "ZorSpeechEnh.h"
#include "aec/aec_struct.h"
#include "core/sch_ctx.h"
#include "frontend/fe_struct.h"
#include "mainroutine/mr_struct.h"
#include "ndc/ndc_struct.h"
#include "ndc/ste/ste.h"
#include "scenario.h"
#include "wav.h"

namespace zhost {
namespace {

// run_frames allocates the log buffer with this many words and caps what it writes per frame at
// twice the number in bytes.
constexpr size_t kEplWords = 8640;  // the largest log: 17280 bytes with 24-bit I/O

bool is_mode(uint32_t mode, std::initializer_list<uint32_t> list) {
    return std::find(list.begin(), list.end(), mode) != list.end();
}

// Stores the reason when the caller wants one and hands the code back, so a failing step can
// report and return in a single statement. A null err is accepted.
int fail_with(std::string* err, int code, const std::string& why) {
    if (err) *err = why;
    return code;
}

const char* mode_name(uint32_t mode) {
    switch (mode) {
        case ENH_MODE_SPEECH_16K:
            return "call, 16 kHz";
        case ENH_MODE_RECORD_MONO:
            return "record mono";
        case ENH_MODE_RECORD_STEREO:
            return "record stereo";
        case ENH_MODE_MIC_CAL:
            return "microphone calibration";
        case ENH_MODE_SPEECH_1MIC:
            return "call, one microphone";
        case ENH_MODE_SPEECH_2MIC:
            return "call, two microphones";
        case ENH_MODE_LOW_LATENCY:
            return "low latency";
        case ENH_MODE_SPEECH_NATIVE:
            return "call, host rate";
        case ENH_MODE_DUAL_NR:
            return "dual NR";
        case ENH_MODE_TWO_MIC_ASR:
            return "two-microphone ASR";
        default:
            return "?";
    }
}

// Widening scales by 256, so 1000 becomes 256000 and the 16-bit extremes still fit 24 bits.
// Narrowing rounds towards minus infinity: 255 becomes 0 and -1 stays -1. With equal widths, or
// any other pair, the samples are copied unchanged.
std::vector<int32_t> convert_width(const std::vector<int32_t>& x, int from, int to) {
    std::vector<int32_t> y(x);
    if (from == 16 && to == 24)
        for (int32_t& v : y) v *= 256;
    else if (from == 24 && to == 16)
        for (int32_t& v : y) v >>= 8;  // arithmetic shift, as the library narrows
    return y;
}

// Notes go to stderr, which keeps them out of the summary that is printed on stdout.
void note(const Options& o, const std::string& text) {
    if (!o.quiet) std::fprintf(stderr, "zor_host: note: %s\n", text.c_str());
}

// ---- kernel forms -----------------------------------------------------------------

// Selects the kernel form of the run (the best one unless ZOR_KERNELS asked for
// another) and notes which form each kernel family runs in.
void select_kernels(const Options& o, Result* r) {
    // A returned form that differs from the requested one means the request was not met. A request
    // for the best form is exempt from that test, because it names no particular form that could
    // be missing.
    if (ENH_API_Set_Kernel_Form(o.kernel_form) != o.kernel_form &&
        o.kernel_form != ENH_KERNEL_FORM_BEST) {
        ENH_API_Set_Kernel_Form(ENH_KERNEL_FORM_BEST);
        note(o, std::string(kKernelsVariable) + "=" + o.kernels_setting +
                    ": this processor or build has no such form; the best one runs");
    }
    // The names are read back after the selection is final, so the summary shows what really runs,
    // not what was asked for.
    char text[256];
    ENH_API_Get_Kernel_Forms(text, sizeof text);
    r->kernels = text;
}

// ---- inputs -----------------------------------------------------------------

int load_inputs(const Options& o, Inputs* in, int32_t* file_rate, std::string* err) {
    // Reads each file named in the options and sorts its samples into the microphone, reference
    // and downlink streams. The caller must have set in->bits beforehand, since the microphone
    // samples are converted to that width here. On failure *in may already hold the files read so
    // far.
    struct Source {
        const std::string& path;
        const char* option;
        int target;  // 0 mic 1, 1 mic 2, 2 reference, 3 downlink, 4 both microphones
    } sources[] = {{o.mic1, "--mic1", 0},
                   {o.mic2, "--mic2", 1},
                   {o.ref, "--ref", 2},
                   {o.dl, "--dl", 3},
                   {o.in, "--in", 4}};
    // The path of the first file read, kept so that a rate mismatch can name both files involved.
    std::string first;
    *file_rate = 0;
    for (const Source& s : sources) {
        if (s.path.empty()) continue;
        Wav w;
        if (!wav_read(s.path, &w, err)) return kExitFailure;
        // A file for a single stream must be mono; --in alone may bring several channels, which
        // are split further down.
        if (s.target != 4 && w.channels != 1)
            return fail_with(err, kExitFailure,
                             s.path + ": " + std::to_string(w.channels) + " channels, but " +
                                 s.option + " takes a mono file (--in takes a stereo pair)");
        // There is no resampling, so every file must share the rate of the first one. A rate of 0
        // means that no file has been read yet.
        if (*file_rate != 0 && w.rate != *file_rate)
            return fail_with(err, kExitFailure,
                             s.path + ": " + std::to_string(w.rate) + " Hz, but " + first + " is " +
                                 std::to_string(*file_rate) + " Hz");
        if (*file_rate == 0) {
            *file_rate = w.rate;
            first = s.path;
        }
        // Microphone samples take the width of the run's audio I/O, while the reference and the
        // downlink are converted to 16 bits whatever that width is.
        const int io_bits = in->bits;
        if (s.target == 4) {
            for (int c = 0; c < w.channels; ++c) {
                // Picks one channel out of the interleaved samples: in a stereo file, frame 3 has
                // its left sample at index 6 and its right one at index 7. A mono file runs the
                // loop once and fills microphone 1 alone.
                std::vector<int32_t> one(w.frames());
                for (size_t i = 0; i < one.size(); ++i)
                    one[i] = w.samples[i * size_t(w.channels) + size_t(c)];
                in->ch[c] = convert_width(one, w.bits, io_bits);
                in->has_ch[c] = true;
            }
        } else if (s.target < 2) {
            in->ch[s.target] = convert_width(w.samples, w.bits, io_bits);
            in->has_ch[s.target] = true;
        } else {
            (s.target == 2 ? in->ref : in->dl) = convert_width(w.samples, w.bits, 16);
            (s.target == 2 ? in->has_ref : in->has_dl) = true;
        }
        // The longest file sets the length of the run. Shorter streams are not padded here;
        // put_frame supplies zeros past their end.
        in->length = std::max(in->length, w.frames());
        in->source = in->source.empty() ? s.path : in->source + ", " + s.path;
    }
    return 0;
}

// Builds the signals at the processing rate, not the host rate, because that is the rate of the
// frames handed to the library. The plan must therefore exist before this is called, and in->bits
// must be set.
void synthesise_inputs(const Options& o, const Plan& p, Inputs* in) {
    const Scenario s = make_call_scenario(p.proc_rate, o.seconds, o.seed);
    in->ch[0] = quantize(s.mic1, in->bits);
    in->ch[1] = quantize(s.mic2, in->bits);
    in->ref = quantize(s.ref, 16);
    in->dl = quantize(s.dl, 16);
    in->has_ch[0] = in->has_ch[1] = in->has_ref = in->has_dl = true;
    in->length = s.mic1.size();
    in->far_only = s.far_only;
    // Near-only time is the near end's talk minus the far end's, and double talk is what remains
    // of the near end's talk after that. With the near end on from 2 to 5 s and the far end from 4
    // to 7 s, near-only is 2 to 4 s and double talk 4 to 5 s.
    in->near_only = subtract_windows(s.near_on, s.far_on);
    in->double_talk = subtract_windows(s.near_on, in->near_only);
    // The near-end talker by itself is kept as the yardstick for measure_near_end. It has the
    // microphones' width, so its power compares directly with that of the output.
    in->near = quantize(s.near, in->bits);
    in->far_on = s.far_on;
    in->near_on = s.near_on;
    char text[96];
    std::snprintf(text, sizeof text, "built-in call scenario (seed %llu, %.2f s)",
                  static_cast<unsigned long long>(o.seed), o.seconds);
    in->source = text;
}

// Writes one mono file per stream that is present, at the processing rate, so the set can be fed
// back through the file options. The option value is a prefix: "run" gives "run-mic1.wav" and so
// on. The reference is left out when the mode does not use it.
int save_inputs(const Options& o, const Plan& p, const Inputs& in, std::string* err) {
    struct Item {
        const char* suffix;
        const std::vector<int32_t>& x;
        bool present;
        int bits;
    } items[] = {{"-mic1.wav", in.ch[0], in.has_ch[0], in.bits},
                 {"-mic2.wav", in.ch[1], in.has_ch[1], in.bits},
                 {"-ref.wav", in.ref, in.has_ref && p.uses_ref, 16},
                 {"-dl.wav", in.dl, in.has_dl, 16}};
    for (const Item& it : items) {
        if (!it.present) continue;
        Wav w;
        w.rate = p.proc_rate;
        w.channels = 1;
        w.bits = it.bits;
        w.samples = it.x;
        if (!wav_write(o.save_inputs + it.suffix, w, err)) return kExitFailure;
    }
    return 0;
}

// ---- the frame loop ------------------------------------------------------------

int16_t* pcm16_area(ENH_ctrl* r) {
    // The address is formed from the start of the record plus the member's offset. Callers index
    // it in slots of N samples, with the slot numbers taken from the PCM_SLOT constants.
    return reinterpret_cast<int16_t*>(reinterpret_cast<unsigned char*>(r) +
                                      offsetof(ENH_ctrl, pcm16));
}
// At 48 kHz this area shares storage with the later pcm16 slots, so the order in which run_frames
// fills and empties the two matters.
int32_t* pcm32_area(ENH_ctrl* r) {
    return reinterpret_cast<int32_t*>(reinterpret_cast<unsigned char*>(r) +
                                      offsetof(ENH_ctrl, pcm32));
}

// Copies n samples starting at `at` and writes zeros beyond the end of the source. This pads the
// last partial frame, and it also turns an absent stream, whose vector is empty, into silence.
// T(...) converts without clamping, so the samples must already fit the slot's width.
template <typename T>
void put_frame(T* dst, const std::vector<int32_t>& src, size_t at, int n) {
    for (int i = 0; i < n; ++i) dst[i] = T(at + size_t(i) < src.size() ? src[at + size_t(i)] : 0);
}

// The inverse of put_frame for one channel: sample i of the frame goes to (at + i) x channels +
// ch. With two channels, at 320, i 1 and channel 1 that is index 643. The destination must already
// have its full size, since nothing is appended.
template <typename T>
void get_frame(const T* src, std::vector<int32_t>* dst, size_t at, int n, int channels, int ch) {
    for (int i = 0; i < n; ++i) (*dst)[(at + size_t(i)) * size_t(channels) + size_t(ch)] = src[i];
}

// Progress display on stderr for one pass of the frame loop. On a terminal it rewrites a single
// line, and elsewhere it prints separate lines, so a captured log holds no carriage returns.
class Progress {
  public:
    Progress(const Options& o, size_t frames) : frames_(frames), tty_(isatty(2) != 0) {
        // The automatic setting needs both a terminal and at least 250 frames; the value 1 forces
        // the display on and 0 leaves it off.
        on_ = o.progress == 1 || (o.progress == -1 && tty_ && frames >= 250);
        // Aims at about 100 updates on a terminal and 10 elsewhere: 500 frames give a step of 5 or
        // 50. The lower bound of 1 keeps the modulo in update from dividing by zero in short runs.
        step_ = std::max<size_t>(1, frames / (tty_ ? 100 : 10));
    }
    void update(size_t done) {
        // The last frame is reported even when it is not a multiple of the step, so the display
        // ends at 100%.
        if (!on_ || (done % step_ != 0 && done != frames_)) return;
        const int pct = int(100 * done / frames_);
        if (tty_)
            std::fprintf(stderr, "\rzor_host: frame %zu/%zu (%d%%)", done, frames_, pct);
        else
            std::fprintf(stderr, "zor_host: frame %zu/%zu (%d%%)\n", done, frames_, pct);
    }
    // Erases the terminal line when the object goes out of scope, which covers the early error
    // returns of run_frames as well as its normal end.
    ~Progress() {
        if (on_ && tty_) std::fprintf(stderr, "\r\033[K");
    }

  private:
    size_t frames_, step_ = 1;
    bool tty_, on_ = false;
};

// After an uplink frame: when the sub-band main routine ran (it advances its
// frame counter modulo 3), the blocks of the frame and those the far-end
// detector of the echo canceller flagged.
void count_far_end_blocks(const SCH_ctx* ctx, int32_t cycle_before, Result* r) {
    const MR_struct* mr = ctx->mr;
    const AEC_struct* aec = ctx->aec;
    // An unchanged counter means the main routine did not run on this frame, so the detector flags
    // are left over from an earlier one and must not be counted again.
    if (mr == nullptr || aec == nullptr || mr->cycle3 == cycle_before) return;
    // The block count indexes fe_vad_blk, so it is held between 0 and the array's length.
    const int blocks = std::min<int>(std::max<int>(mr->blocks, 0), AEC_MAX_BLOCKS);
    r->ul_blocks += size_t(blocks);
    for (int k = 0; k < blocks; ++k) r->fe_blocks += aec->fe_vad_blk[k] != 0 ? 1 : 0;
}

// Frames of the reference whose RMS reaches kActiveRefDb.
void count_active_reference(const Inputs& in, int n, Result* r) {
    // The dB threshold becomes a 16-bit amplitude once, ahead of the loop; a threshold of -20 dB,
    // for example, would be 3276.8.
    const double floor = 32768.0 * std::pow(10.0, kActiveRefDb / 20);
    for (size_t at = 0; at < in.ref.size(); at += size_t(n)) {
        const size_t end = std::min(in.ref.size(), at + size_t(n));
        double e = 0;
        for (size_t i = at; i < end; ++i) e += double(in.ref[i]) * in.ref[i];
        ++r->ref_frames;
        // The energy is divided by the full frame length even for a short last frame, which treats
        // the missing samples as the zeros that put_frame delivers.
        if (std::sqrt(e / double(n)) >= floor) ++r->ref_active_frames;
    }
}

// A neutral tuning that parameter files and --word override: the front end's
// four microphone sections per rate set pass the signal at unity gain (the
// first section makes up the halving at the front end's input; sections are
// {a2, a1, b2, b1, b0}, Q13), the six FIR tables are unit impulses, the
// downlink canceller is on (word 4 bit 7) and the uplink DRC runs in mode 1
// (word 4 bits 12-13: 0 dB), so default runs keep their level. With the
// scenario's loop the whistle canceller is on too (word 3 bit 9).
constexpr uint16_t kDefaultWord3Loop = 0x0200, kDefaultWord4 = 0x1080;
// Must run before apply_params, which lays the user's words over these values. It writes nonzero
// entries alone and relies on the record having been zeroed when it was allocated; that is what
// makes the FIR tables impulses and the filter sections pure gains.
void set_default_tuning(ENH_ctrl* h, bool loop) {
    for (int set = 0; set < 3; ++set) {
        h->rate_params[set][4] = kDefaultWord4;
        if (loop) h->rate_params[set][3] = kDefaultWord3Loop;
    }
    for (int set = 0; set < 3; ++set)
        for (int dir = 0; dir < 2; ++dir) h->fir_coef[set][dir][0] = 32767;
    // Index 5 x sec + 4 is the b0 of each section, at 4, 9, 14 and 19. In Q13, 16384 is a gain of
    // 2 and 8192 a gain of 1, so the chain doubles the signal once.
    for (int set = 0; set < 3; ++set)
        for (int mic = 0; mic < 2; ++mic)
            for (int sec = 0; sec < 4; ++sec)
                h->mic_iir_coef[set][mic][5 * sec + 4] = sec == 0 ? 16384 : 8192;
}

// The stereo enhancer on the uplink output frame of mode 8, in place (24-bit
// output through 16-bit copies).
void run_ste(SCH_ctx* ctx, const Plan& p, int16_t* p16, int32_t* p32) {
    // Without an I/O record there is nowhere to hand the buffers over, so the frame is left as it
    // is.
    STE_io_struct* io = ctx->ste_io;
    if (io == nullptr) return;
    // With 16-bit output the enhancer gets pointers into the record and overwrites both channels
    // there; the right one starts at ch1.
    if (!p.io24) {
        io->ste_left = p16;
        io->ste_right = p16 + p.ch1;
        ENH_API_Run_Ste(ctx);
        return;
    }
    // The 24-bit path works on temporary 16-bit copies. Sample 0x123456 goes in as 0x1234 and, if
    // left unchanged, comes back as 0x123400, so the low eight bits are lost on this path.
    std::vector<int16_t> l(size_t(p.n)), rgt(size_t(p.n));
    auto narrow = [](int32_t v) { return int16_t(std::min(32767, std::max(-32768, v >> 8))); };
    for (int i = 0; i < p.n; ++i) {
        l[size_t(i)] = narrow(p32[i]);
        rgt[size_t(i)] = narrow(p32[p.ch1 + i]);
    }
    io->ste_left = l.data();
    io->ste_right = rgt.data();
    ENH_API_Run_Ste(ctx);
    for (int i = 0; i < p.n; ++i) {
        p32[i] = int32_t(l[size_t(i)]) * 256;
        p32[p.ch1 + i] = int32_t(rgt[size_t(i)]) * 256;
    }
    // The copies end with this call, so the pointers to them are cleared before the library could
    // meet them again.
    io->ste_left = io->ste_right = nullptr;
}

// Takes one library instance through its whole life: allocate, initialise, set parameters, reset,
// process each frame, collect statistics and free. It reads r->plan and r->in and fills in the
// rest of *r. measure_echo_reduction and measure_loop_returns call it again through rerun, so it
// writes no audio files and prints no summary.
int run_frames(const Options& o, const ParamWords& words, Result* r, std::string* err) {
    const Plan& p = r->plan;
    const Inputs& in = r->in;
    select_kernels(o, r);
    const int32_t size = ENH_API_Get_Memory();
    if (size <= 0) return fail_with(err, kExitFailure, "the library reports no memory size");
    // Both the library's block and the control records start out zeroed. The block is owned here
    // and has to outlive each call made on ctx.
    std::unique_ptr<unsigned char[]> block(new unsigned char[size_t(size)]());
    std::unique_ptr<ENH_ctrl[]> rec(new ENH_ctrl[2]());
    // Both records get the mode and the memory size, although the API calls below are given the
    // address of the first.
    for (int i = 0; i < 2; ++i) {
        rec[i].app_mode = p.mode;
        rec[i].mem_size = size;
    }
    if (ENH_API_Alloc(&rec[0], block.get()) != 1 || rec[0].p_sch == nullptr)
        return fail_with(err, kExitFailure, "the library could not lay out its memory block");
    SCH_ctx* ctx = rec[0].p_sch;
    ENH_API_Init(ctx);

    // The two-microphone ASR mode has two instances, and each one takes its settings from its own
    // record, so the loop fills the second record as well.
    const int records = p.mode == ENH_MODE_TWO_MIC_ASR ? 2 : 1;
    for (int i = 0; i < records; ++i) {
        ENH_ctrl& h = rec[i];
        // The order sets the precedence: neutral tuning first, then the words from the file and
        // the command line on top.
        set_default_tuning(&h, o.loopback_ms != 0);
        apply_params(words, p.rate, &h);
        h.agc_gain = o.agc_gain;
        h.device_flags = o.device_flags;
        h.sample_rate = p.rate;
        h.frame_ms = o.frame_ms;
        h.feature_bits = o.feature_bits;
        h.out_select = o.out_select;
    }
    rec[0].pcm24 = o.pcm24 ? 1 : 0;  // after Init, which clears it

    // The buffer and the file are owned by smart pointers, so an early return closes the file and
    // releases the memory.
    std::unique_ptr<uint16_t[]> epl;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> epl_file(nullptr, std::fclose);
    if (!o.epl.empty()) {
        epl_file.reset(std::fopen(o.epl.c_str(), "wb"));
        if (!epl_file) return fail_with(err, kExitFailure, "cannot create '" + o.epl + "'");
        epl.reset(new uint16_t[kEplWords]());
        rec[0].epl_buf = epl.get();
    }

    // The parameters go in before the reset, so the reset already works with the configured
    // values.
    ENH_API_Update_Parameter(&rec[0]);
    ENH_API_Reset(ctx);
    // The handset reset leaves microphone selection and microphone-2 blocking
    // off until the next parameter update: the host runs it again.
    const DmnrState after_reset = read_dmnr_state(ctx, rec[0]);
    const bool handset = after_reset.on && !after_reset.speaker;
    if (handset) ENH_API_Update_Parameter(&rec[0]);
    // Read after the reset and the repeated update, so these are the gains with which the first
    // frame starts.
    for (uint32_t m = 0; m < 2; ++m) r->agc_start[m] = ENH_API_GetSWGain(ctx, m);
    ENH_API_Set_ul_enhance(o.ul_enhance, ctx);
    ENH_API_Set_dl_enhance(o.dl_enhance, ctx);
    // The frame length doubles as the test of the setup: a length other than the planned one would
    // put the samples into the wrong slots. The instance is freed before the error is returned.
    const int lib_n = ENH_API_Get_frame_length(ctx);
    if (lib_n != p.n) {
        ENH_API_Free(ctx);
        return fail_with(err, kExitFailure,
                         "the library did not accept the setup (frame length " +
                             std::to_string(lib_n) + ", expected " + std::to_string(p.n) + ")");
    }

    LoopWatch watch(ctx);
    CbWatch cb_watch(ctx);  // after the loop watch: its hook hands each call on
    DmnrState frames_seen;
    const size_t n = size_t(p.n);
    // Rounds up so that the tail is processed too: 1000 samples in frames of 320 make 4 frames, or
    // 1280 samples. The extra 280 are cut off again after the run.
    r->frames = (in.length + n - 1) / n;
    const size_t padded = r->frames * n;
    // Sized and zeroed in advance because get_frame writes by index, and because the loop-back
    // reads earlier output from these same vectors.
    r->ul.assign(padded * size_t(p.ul_channels), 0);
    r->dl.assign(padded, 0);
    int16_t* const p16 = pcm16_area(&rec[0]);
    int32_t* const p32 = pcm32_area(&rec[0]);
    using clock = std::chrono::steady_clock;
    clock::duration ul_time{}, dl_time{}, slowest{};
    Progress progress(o, r->frames);
    const LoopBack loop = o.loopback_ms != 0 ? LoopBack(o.loopback_ms, p.proc_rate) : LoopBack();
    std::vector<int32_t> returned;  // a frame with the loop's return in it
    for (size_t f = 0; f < r->frames; ++f) {
        const size_t at = f * n;
        // Uplink: microphones (record / low-latency channels) and the echo reference.
        if (p.io24) {
            // With 24-bit I/O the microphones go into the 32-bit area, the second channel at ch1.
            put_frame(p32, in.ch[0], at, p.n);
            put_frame(p32 + p.ch1, in.ch[1], at, p.n);
        } else if (loop.on()) {
            // Microphone 1 gets the uplink's own output mixed back in. `returned` holds a single
            // frame, hence the offset of 0 in the copy that follows.
            loop.frame_with_return(in.ch[0], r->ul, p.ul_channels, at, p.n, &returned);
            put_frame(p16 + PCM_SLOT_MIC1 * p.n, returned, 0, p.n);
            put_frame(p16 + p.ch1, in.ch[1], at, p.n);
        } else {
            put_frame(p16 + PCM_SLOT_MIC1 * p.n, in.ch[0], at, p.n);
            put_frame(p16 + p.ch1, in.ch[1], at, p.n);
        }
        // At 48 kHz the reference slot lies over pcm32, so only paths that read it get it.
        if (p.uses_ref) put_frame(p16 + PCM_SLOT_REF * p.n, in.ref, at, p.n);
        // The counter must be sampled before the call, since count_far_end_blocks tells from its
        // change whether the main routine ran.
        const int32_t cycle = ctx->mr != nullptr ? ctx->mr->cycle3 : 0;
        // The clock is read inside the watches' begin and end calls, so their bookkeeping at the
        // frame's edges does not count as processing time.
        watch.begin(kUplinkRing);
        cb_watch.begin();
        const clock::time_point t0 = clock::now();
        ENH_API_Process(&rec[0]);
        const clock::time_point t1 = clock::now();
        cb_watch.end();
        watch.end();
        count_far_end_blocks(ctx, cycle, r);
        count_dmnr_frame(ctx, &frames_seen);
        // Runs before the output is taken, so the result holds the enhanced frame. It lies outside
        // the timed span, and the reported uplink time does not include it.
        if (o.ste && p.mode == ENH_MODE_RECORD_STEREO && ctx->ste != nullptr) {
            run_ste(ctx, p, p16, p32);
            r->ste_ran = true;
        }
        // Interleaves the uplink channels into the result. This has to come before the downlink
        // slot is filled, which can lie over the 24-bit output.
        for (int c = 0; c < p.ul_channels; ++c) {
            const int off = c == 0 ? 0 : p.ch1;
            if (p.io24)
                get_frame(p32 + off, &r->ul, at, p.n, p.ul_channels, c);
            else
                get_frame(p16 + off, &r->ul, at, p.n, p.ul_channels, c);
        }
        // Downlink, after the uplink output has been taken (slot 2 overlays pcm32 at 48 kHz).
        if (loop.on()) {
            // The same loop for the other direction: the downlink input receives the downlink's
            // own earlier output.
            loop.frame_with_return(in.dl, r->dl, 1, at, p.n, &returned);
            put_frame(p16 + PCM_SLOT_DL * p.n, returned, 0, p.n);
        } else {
            put_frame(p16 + PCM_SLOT_DL * p.n, in.dl, at, p.n);
        }
        watch.begin(kDownlinkRing);
        const clock::time_point t2 = clock::now();
        ENH_API_DL_Process(&rec[0]);
        const clock::time_point t3 = clock::now();
        watch.end();
        // The downlink is processed in place: its output is read from the slot that held its
        // input.
        get_frame(p16 + PCM_SLOT_DL * p.n, &r->dl, at, p.n, 1, 0);
        ul_time += t1 - t0;
        dl_time += t3 - t2;
        // The slowest frame is judged by uplink and downlink together, so it need not be the
        // slowest in either direction.
        slowest = std::max(slowest, (t1 - t0) + (t3 - t2));
        if (epl_file) {
            // The library reports how much of the log is valid for this frame. The cap keeps the
            // write within the buffer allocated above.
            const size_t bytes = std::min<size_t>(ENH_API_Get_EPL_data_size(ctx), 2 * kEplWords);
            if (std::fwrite(epl.get(), 1, bytes, epl_file.get()) != bytes) {
                ENH_API_Free(ctx);
                return fail_with(err, kExitFailure, "cannot write '" + o.epl + "'");
            }
            r->epl_bytes += bytes;
        }
        progress.update(f + 1);
    }
    // From here to the free call everything of interest is copied out of the library's state,
    // because none of it may be read afterwards.
    for (LoopRing ring : {kUplinkRing, kDownlinkRing}) r->loop[ring] = watch.stats(ring);
    // The reducers ran when they were switched on and their NR block ran.
    if (ctx->nr != nullptr) {
        // The run flags are read once, after the last frame, so these results describe the state
        // in which the run ended.
        r->nr[0].ran = ctx->nr->ul_nr_on != 0 && (ctx->run_flags & 0x2) != 0;
        r->nr[1].ran = (ctx->run_flags & 0x10) != 0;
    }
    r->cb = cb_watch.stats();
    // The estimator ran when it was switched on and the uplink NR block ran.
    if (ctx->fe != nullptr && ctx->nr != nullptr && ctx->fe->ane_on && (ctx->run_flags & 0x2)) {
        // Without this flag the four values below stay unset in the result, and the summary leaves
        // out its noise line.
        r->ane_ran = true;
        r->ane_floor = ctx->fe->ane.floor_level;
        r->ane_min = ctx->fe->ane.min_level;
        r->ul_noise_idx = ctx->nr->aslr_rec.ul_noise_idx;
        r->dl_noise_idx = ctx->nr->aslr_rec.dl_noise_idx;
    }
    r->echo_stages = ctx->mr != nullptr && ctx->aec != nullptr && ctx->mr->echo_off == 0;
    // The loop-back cancellers ran when switched on and their instances' echo
    // stages were on (the downlink's follows the uplink's).
    r->returns.on[0] = ctx->whistle_off == 0 && ctx->whistle_mr != nullptr &&
                       ctx->whistle_mr->echo_off == 0 && ctx->whistle_aec != nullptr;
    // The downlink canceller must also have been set up, not just left switched on, before its
    // echo stage says anything.
    r->returns.on[1] = ctx->dl_aec_off == 0 && ctx->dl_aec_set_up != 0 && ctx->dl_mr != nullptr &&
                       ctx->dl_mr->echo_off == 0;
    for (uint32_t m = 0; m < 2; ++m) r->agc_end[m] = ENH_API_GetSWGain(ctx, m);
    // Either some uplink blocks were processed or the run flag is set; in other runs the gains
    // would be shown though nothing applied them.
    r->agc_ran = r->ul_blocks > 0 || (ctx->run_flags & 0x200) != 0;
    // Reads the final state as a fresh object whose counters are zero, so the counts gathered
    // frame by frame are copied into it next.
    r->dmnr = read_dmnr_state(ctx, rec[0]);
    r->dmnr.updated_after_reset = handset;
    r->dmnr.frames = frames_seen.frames;
    r->dmnr.frames_mic2 = frames_seen.frames_mic2;
    r->dmnr.frames_blocked = frames_seen.frames_blocked;
    if (r->ste_ran) {
        r->ste_levels[0] = ctx->ste->ste_widen;
        r->ste_levels[1] = ctx->ste->ste_richen;
        r->ste_levels[2] = ctx->ste->ste_bass;
    }
    ENH_API_Free(ctx);
    // Closed by hand to catch a failure to flush the last data, which the smart pointer would
    // swallow. Releasing the pointer first prevents a second close.
    if (epl_file && std::fclose(epl_file.release()) != 0)
        return fail_with(err, kExitFailure, "cannot write '" + o.epl + "'");
    if (p.uses_ref && in.has_ref) count_active_reference(in, p.n, r);
    // Drops the padding of the last frame, so the outputs are as long as the inputs.
    r->ul.resize(in.length * size_t(p.ul_channels));
    r->dl.resize(in.length);
    // The floors are measured after the trim, so padding zeros cannot pass for a quiet background.
    // Input and output are each scaled by their own width.
    if (r->nr[0].ran) {
        r->nr[0].in_db = noise_floor_db(in.ch[0], 1, 0, in.bits, p.proc_rate);
        r->nr[0].out_db = noise_floor_db(r->ul, p.ul_channels, 0, p.io24 ? 24 : 16, p.proc_rate);
    }
    if (r->nr[1].ran) {
        r->nr[1].in_db = noise_floor_db(in.dl, 1, 0, 16, p.proc_rate);
        r->nr[1].out_db = noise_floor_db(r->dl, 1, 0, 16, p.proc_rate);
    }
    // The lower bound of 1 avoids a division by zero when there were no frames.
    const double frames = double(std::max<size_t>(1, r->frames));
    r->ul_us = std::chrono::duration<double, std::micro>(ul_time).count() / frames;
    r->dl_us = std::chrono::duration<double, std::micro>(dl_time).count() / frames;
    r->max_us = std::chrono::duration<double, std::micro>(slowest).count();
    return 0;
}

// Power of channel 0 of an interleaved stream of `ch` channels over the
// windows (seconds); the seconds covered.
double window_power(const Result& r, const std::vector<std::pair<double, double>>& windows,
                    const std::vector<int32_t>& ul, double* seconds, int ch) {
    const size_t n = ul.size() / size_t(ch);
    double e = 0;
    size_t count = 0;
    for (const auto& w : windows) {
        // Window edges in seconds become sample indices, held between 0 and the length of the
        // stream. At 16 kHz a window from 1.5 to 2 s covers samples 24000 to 31999.
        const size_t a = size_t(std::max(0.0, w.first) * r.plan.proc_rate);
        const size_t b = std::min(n, size_t(std::max(0.0, w.second) * r.plan.proc_rate));
        for (size_t i = a; i < b; ++i) {
            const double v = ul[i * size_t(ch)];
            e += v * v;
        }
        // The indices are unsigned, so a window that starts at or past the end of the stream must
        // add 0 and not a wrapped difference.
        count += b > a ? b - a : 0;
    }
    *seconds = double(count) / r.plan.proc_rate;
    // With no samples covered the power is 0, which power_ratio_db turns into "not measurable".
    return count > 0 ? e / double(count) : 0;
}

// NaN marks a ratio that could not be formed; the report lines test for it and leave the figure
// out. A power ratio of 100 to 1 gives 20 dB.
double power_ratio_db(double num, double den) {
    return num > 0 && den > 0 ? 10 * std::log10(num / den)
                              : std::numeric_limits<double>::quiet_NaN();
}

// Another run with the run's plan on the given inputs and words (no log, no progress).
int rerun(const Options& o, const ParamWords& words, const Result& r, const Inputs& in,
          Result* again, std::string* err) {
    // Works on a copy of the options so that a repeat does not overwrite the log of the real run.
    // The plan and the inputs are copied too, so the repeat shares no state with *r.
    Options quiet_run = o;
    quiet_run.epl.clear();
    quiet_run.progress = 0;
    again->plan = r.plan;
    again->in = in;
    return run_frames(quiet_run, words, again, err);
}

// Echo reduction over the far-end-only windows of the built-in scenario: the
// output of a run with the reference silenced over that of the run (in total)
// and over that of a run with the suppression off (the canceller's share).
int measure_echo_reduction(const Options& o, const ParamWords& words, Result* r, std::string* err) {
    // Leaves the figures unset, without an error, when there is no echo stage, no far-end-only
    // stretch, no reference or no processed block. Files given as input carry no window
    // information, so they end here as well.
    if (!r->echo_stages || r->in.far_only.empty() || !r->plan.uses_ref || r->ul_blocks == 0)
        return 0;
    const int ch = r->plan.ul_channels;
    Result silenced;
    silenced.in = r->in;
    // With a silent reference the echo stays in the microphones but cannot be modelled, so this
    // run shows the output with the echo left in.
    std::fill(silenced.in.ref.begin(), silenced.in.ref.end(), 0);
    if (const int rc = rerun(o, words, *r, silenced.in, &silenced, err)) return rc;
    ParamWords es_off = words;
    // A negative word means "not set" and counts as 0 before the bit is added: -1 becomes 2 and
    // 0x0100 becomes 0x0102. Other bits the user chose are kept.
    es_off.word[1] = (es_off.word[1] < 0 ? 0 : es_off.word[1]) | 0x0002;
    Result canceller_only;
    if (const int rc = rerun(o, es_off, *r, r->in, &canceller_only, err)) return rc;
    double seconds = 0;
    // The three powers cover the same windows on streams of equal length, so each call stores the
    // same number of seconds.
    const double with = window_power(*r, r->in.far_only, r->ul, &seconds, ch);
    const double without = window_power(*r, r->in.far_only, silenced.ul, &seconds, ch);
    const double cancelled = window_power(*r, r->in.far_only, canceller_only.ul, &seconds, ch);
    // Both figures share one numerator. If the powers were 100 with the echo left in, 10 with the
    // canceller alone and 1 for the full run, they would read 20 dB in total and 10 dB for the
    // canceller.
    r->erle_db = power_ratio_db(without, with);
    r->canceller_db = power_ratio_db(without, cancelled);
    r->erle_seconds = seconds;
    return 0;
}

// With the scenario's loop: the output over the stretches that carry only
// returns, in a run with both loop-back cancellers off (words 3 bit 9 and 4
// bit 7 clear) against the run. The downlink carries the far end alone; the
// uplink's return-only stretches also leave out the far end's talk, whose
// echo is in the microphones.
int measure_loop_returns(const Options& o, const ParamWords& words, Result* r, std::string* err) {
    // The windows needed here come from the built-in scenario; with input files far_on is empty
    // and nothing is measured.
    if (o.loopback_ms == 0 || r->in.far_on.empty()) return 0;
    ParamWords off = words;
    // An unset word stands for the host's default tuning, so the default has to be filled in
    // before single bits are cleared; starting from 0 would also change the DRC mode.
    const int32_t w3 = words.word[3] >= 0 ? words.word[3] : kDefaultWord3Loop;
    const int32_t w4 = words.word[4] >= 0 ? words.word[4] : kDefaultWord4;
    off.word[3] = w3 & ~0x0200;
    // Clears one bit and keeps the rest: 0x1080 becomes 0x1000, which still selects DRC mode 1.
    off.word[4] = w4 & ~0x0080;
    Result open;
    if (const int rc = rerun(o, off, *r, r->in, &open, err)) return rc;
    LoopReturns& lr = r->returns;
    lr.measured = true;
    lr.delay_ms = o.loopback_ms;
    const double delay_s = o.loopback_ms / 1000.0;
    // The talk comes back one loop delay later, and these windows keep the parts of the returned
    // talk in which no listed talker is active.
    const Windows ul = return_only_windows(r->in.near_on, {&r->in.near_on, &r->in.far_on}, delay_s);
    const Windows dl = return_only_windows(r->in.far_on, {&r->in.far_on}, delay_s);
    const int ch = r->plan.ul_channels;
    double s = 0;
    // The run with the cancellers off goes into the numerator, so a positive figure is the
    // return's reduction in dB. The duration is kept from the call on the real run, and the other
    // goes to a throw-away variable.
    lr.rle_db[0] = power_ratio_db(window_power(*r, ul, open.ul, &s, ch),
                                  window_power(*r, ul, r->ul, &lr.seconds[0], ch));
    lr.rle_db[1] = power_ratio_db(window_power(*r, dl, open.dl, &s, 1),
                                  window_power(*r, dl, r->dl, &lr.seconds[1], 1));
    return 0;
}

// The near end's level change: the output over the near-end talker alone, in
// the near-end-only and the double-talk windows.
void measure_near_end(Result* r) {
    // The near-end talker by itself is known for the built-in scenario alone; with input files the
    // figures stay unset.
    if (r->in.near.empty()) return;
    const int ch = r->plan.ul_channels;
    double s_out = 0, s_near = 0;
    // Output and talker have the same sample width, so their powers divide without any scaling. 0
    // dB means the near end kept its level, and a negative value means it was attenuated.
    const double near_out = window_power(*r, r->in.near_only, r->ul, &s_out, ch);
    const double near_in = window_power(*r, r->in.near_only, r->in.near, &s_near, 1);
    r->near_only_db = power_ratio_db(near_out, near_in);
    r->near_only_seconds = s_near;
    const double dt_out = window_power(*r, r->in.double_talk, r->ul, &s_out, ch);
    const double dt_in = window_power(*r, r->in.double_talk, r->in.near, &s_near, 1);
    r->double_talk_db = power_ratio_db(dt_out, dt_in);
    r->double_talk_seconds = s_near;
}

// Writes the files that were asked for, at the processing rate. The downlink is 16-bit mono even
// when the uplink has 24 bits or two channels.
int write_outputs(const Options& o, const Result& r, std::string* err) {
    Wav w;
    w.rate = r.plan.proc_rate;
    if (!o.out.empty()) {
        w.channels = r.plan.ul_channels;
        w.bits = r.plan.io24 ? 24 : 16;
        w.samples = r.ul;
        if (!wav_write(o.out, w, err)) return kExitFailure;
    }
    if (!o.dl_out.empty()) {
        w.channels = 1;
        w.bits = 16;
        w.samples = r.dl;
        if (!wav_write(o.dl_out, w, err)) return kExitFailure;
    }
    return 0;
}

// ---- summary ---------------------------------------------------------------------

void level_row(const char* dir, const std::string& name, const std::vector<int32_t>& x,
               int channels, int ch, int bits) {
    const Level l = measure(x, channels, ch, bits);
    // A channel of zeros has a level of minus infinity, so the row shows a word in place of a
    // number.
    if (!std::isfinite(l.rms_db)) {
        std::printf("  %-3s %-26s %7s %7s\n", dir, name.c_str(), "silent", "-");
        return;
    }
    std::printf("  %-3s %-26s %7.1f %7.1f\n", dir, name.c_str(), l.rms_db, l.peak_db);
}

void loud_row(const std::string& name, const std::vector<int32_t>& in, int in_channels, int in_ch,
              int in_bits, const std::vector<int32_t>& out, int out_channels, int out_ch,
              int out_bits, int n) {
    const double a = loud_frames_rms_db(in, in_channels, in_ch, in_bits, n);
    const double b = loud_frames_rms_db(out, out_channels, out_ch, out_bits, n);
    // Both branches fill seven characters, which keeps the in and out columns aligned when one of
    // them is silent.
    auto cell = [](double v) {
        char s[16];
        if (std::isfinite(v))
            std::snprintf(s, sizeof s, "%7.1f", v);
        else
            std::snprintf(s, sizeof s, "%7s", "silent");
        return std::string(s);
    };
    std::printf("  %-30s %s %s\n", name.c_str(), cell(a).c_str(), cell(b).c_str());
}

// What the dynamics did: per stream the RMS of the loudest tenth of the frames,
// in and out.
void print_dynamics(const Result& r) {
    const Plan& p = r.plan;
    const Inputs& in = r.in;
    const int out_bits = p.io24 ? 24 : 16;
    std::printf("  loudest 10%% of frames, RMS (dBFS)  in     out\n");
    // Uplink channel c is set against microphone c. An output channel with no input behind it has
    // nothing to be compared with and gets no row.
    for (int c = 0; c < p.ul_channels; ++c)
        if (in.has_ch[c])
            loud_row(p.ul_channels == 2 ? (c ? "uplink channel 1" : "uplink channel 0") : "uplink",
                     in.ch[c], 1, 0, in.bits, r.ul, p.ul_channels, c, out_bits, p.n);
    if (in.has_dl) loud_row("downlink", in.dl, 1, 0, 16, r.dl, 1, 0, 16, p.n);
}

const char* plural(int n) {
    return n == 1 ? "" : "s";
}

// The loop-back rings whose cancellers are on: the loop delay the run ended
// with, and the estimator's decisions and the realignments along the way.
void print_loop_rings(const Result& r) {
    // The names are indexed by the ring value, so their order must follow LoopRing.
    const char* names[2] = {"uplink ring (whistle canceller)",
                            "downlink ring (downlink canceller)"};
    for (LoopRing ring : {kUplinkRing, kDownlinkRing}) {
        const LoopStats& s = r.loop[ring];
        if (!s.on) continue;
        std::printf("loop:   %s: delay %.0f ms, %d delay decision%s, %d realignment%s\n",
                    names[ring], s.delay_ms, s.decisions, plural(s.decisions), s.realignments,
                    plural(s.realignments));
    }
}

// One line per stream whose noise reducer ran: the noise floor before and after.
void print_noise_floors(const Result& r) {
    const char* names[2] = {"uplink", "downlink"};
    for (int s = 0; s < 2; ++s) {
        const NoiseFloors& f = r.nr[s];
        if (!f.ran) continue;
        // An infinite floor on either side would make the difference meaningless, so words replace
        // the numbers. This happens when the quietest tenth of a stream is all zeros.
        if (!std::isfinite(f.in_db) || !std::isfinite(f.out_db)) {
            std::printf("nr:     %s noise floor %s in, %s out\n", names[s],
                        std::isfinite(f.in_db) ? "audible" : "silent",
                        std::isfinite(f.out_db) ? "audible" : "silent");
            continue;
        }
        // Input minus output: -60 dBFS in and -72 dBFS out print as 12 dB of attenuation.
        std::printf("nr:     %s noise floor %.1f dBFS in, %.1f dBFS out: %.1f dB attenuation\n",
                    names[s], f.in_db, f.out_db, f.in_db - f.out_db);
    }
}

// The CB post-processor, when it ran: its frames per parameter set and the
// frames in which the harmonicity VAD reported speech.
void print_cb(const Result& r) {
    const CbStats& s = r.cb;
    if (s.frames == 0) return;
    std::string sets;
    for (int m = 0; m < kCbModes; ++m)
        sets += std::string(m ? ", " : "") + kCbModeNames[m] + " " + std::to_string(s.mode[m]);
    // Frames with a parameter set outside the named ones are listed separately, so that they do
    // not vanish from the total.
    if (s.other_mode > 0) sets += ", other " + std::to_string(s.other_mode);
    std::printf("cb:     %d frame%s (%s), harmonicity speech in %d\n", s.frames, plural(s.frames),
                sets.c_str(), s.hvad_speech);
}

// Prints the report to stdout in a fixed order: setup, levels, what each stage did, timing and
// files written. A stage that did not run returns an empty text or fails its test here, so its
// line is simply missing.
void print_summary(const Options& o, const Result& r) {
    const Plan& p = r.plan;
    const Inputs& in = r.in;
    // In these modes the two inputs are labelled as recording channels instead of microphones.
    const bool record =
        is_mode(p.mode, {ENH_MODE_RECORD_MONO, ENH_MODE_RECORD_STEREO, ENH_MODE_LOW_LATENCY});
    const double audio_s = double(r.frames) * p.n / p.proc_rate;
    std::printf(
        "zor_host: mode %u (%s), host rate %d Hz, %u ms frames of %d samples at %d Hz, "
        "%d-bit I/O\n",
        p.mode, mode_name(p.mode), p.rate, o.frame_ms, p.n, p.proc_rate, p.io24 ? 24 : 16);
    std::printf("input:  %s\n", in.source.c_str());
    std::printf("frames: %zu (%.2f s of audio)\n", r.frames, audio_s);
    std::printf("  level (dBFS)                      RMS    peak\n");
    const char* ch_name[2] = {record ? "channel 0" : "microphone 1",
                              record ? "channel 1" : "microphone 2"};
    for (int c = 0; c < 2; ++c)
        if (in.has_ch[c]) level_row("in", ch_name[c], in.ch[c], 1, 0, in.bits);
    if (in.has_ref && p.uses_ref) level_row("in", "echo reference", in.ref, 1, 0, 16);
    if (in.has_dl) level_row("in", "downlink", in.dl, 1, 0, 16);
    const int out_bits = p.io24 ? 24 : 16;
    for (int c = 0; c < p.ul_channels; ++c) {
        std::string name = "uplink";
        if (p.ul_channels == 2)
            name += p.mode == ENH_MODE_TWO_MIC_ASR ? (c ? " (instance 1)" : " (instance 0)")
                                                   : (c ? " channel 1" : " channel 0");
        level_row("out", name, r.ul, p.ul_channels, c, out_bits);
    }
    level_row("out", "downlink", r.dl, 1, 0, 16);
    print_dynamics(r);
    print_loop_rings(r);
    const std::string returns = loopback_line(r.returns);
    if (!returns.empty()) std::printf("%s\n", returns.c_str());
    print_cb(r);
    if (r.ane_ran)
        std::printf("noise:  ambient floor %u, minimum %u; level index uplink %u, downlink %u\n",
                    r.ane_floor, r.ane_min, r.ul_noise_idx, r.dl_noise_idx);
    // Each helper returns an empty string when it has nothing to report, which would otherwise
    // print as a blank line.
    for (const std::string& line : {far_end_line(r), echo_line(r), near_end_line(r), agc_line(r)})
        if (!line.empty()) std::printf("%s\n", line.c_str());
    std::fputs(dmnr_summary(r.dmnr).c_str(), stdout);
    print_noise_floors(r);
    for (const std::string& line : record_lines(r)) std::printf("%s\n", line.c_str());
    if (r.ste_ran)
        std::printf(
            "ste:    stereo enhancer on every output frame (widen %u, richen %u, bass %u)\n",
            r.ste_levels[0], r.ste_levels[1], r.ste_levels[2]);
    const double total_us = r.ul_us + r.dl_us;
    // The text for the setting is a temporary string; it lives until the end of the full printf
    // call, so its c_str() may be passed on directly.
    std::printf(
        "kernels: %s%s\n", r.kernels.c_str(),
        o.kernels_setting.empty()
            ? ""
            : (std::string(" (") + kKernelsVariable + "=" + o.kernels_setting + ")").c_str());
    std::printf("time:   %.1f us per frame (uplink %.1f, downlink %.1f; slowest frame %.1f)\n",
                total_us, r.ul_us, r.dl_us, r.max_us);
    // The playing time of a frame in microseconds: 320 samples at 16 kHz last 20000. If processing
    // takes 200, the real-time factor is 0.01, or 100 times real time.
    const double frame_us = 1e6 * p.n / p.proc_rate;
    if (total_us > 0)
        std::printf("speed:  real-time factor %.5f (%.0f x real time)\n", total_us / frame_us,
                    frame_us / total_us);
    std::string wrote;
    // Joins the entries with commas; the first one gets none because the text is still empty.
    auto add = [&wrote](const std::string& s) { wrote += (wrote.empty() ? "" : ", ") + s; };
    if (!o.out.empty())
        add(o.out + " (" + (p.ul_channels == 2 ? "stereo" : "mono") + ", " +
            std::to_string(out_bits) + "-bit)");
    if (!o.dl_out.empty()) add(o.dl_out);
    if (!o.epl.empty()) add(o.epl + " (" + std::to_string(r.epl_bytes) + " bytes)");
    if (!o.save_inputs.empty()) add(o.save_inputs + "-*.wav");
    if (!wrote.empty()) std::printf("wrote:  %s\n", wrote.c_str());
}

}  // namespace

// Derives the geometry of a run from the options: processing rate, frame length, slot offsets,
// sample width and channel count. Nothing is validated here; run_host checks the rate and the slot
// space, and run_frames compares the frame length with the library's.
Plan make_plan(const Options& o, int32_t rate, bool two_channels) {
    Plan p;
    p.mode = o.mode;
    p.rate = rate;
    // These two modes process 16 kHz frames whatever the host rate is; the others process at the
    // host rate.
    p.proc_rate = is_mode(o.mode, {ENH_MODE_SPEECH_16K, ENH_MODE_TWO_MIC_ASR}) ? 16000 : rate;
    // Samples per millisecond times the frame length: 20 ms make 960 samples at 48 kHz and 320 at
    // 16 kHz.
    p.n = int(o.frame_ms) * (p.proc_rate == 48000 ? 48 : 16);
    p.stride = p.proc_rate == 48000 ? 960 : 320;
    // In the low-latency mode the second channel sits at a fixed distance, not right behind the
    // first. A 10 ms frame at 48 kHz has 480 samples, yet channel 1 starts at 960.
    p.ch1 = o.mode == ENH_MODE_LOW_LATENCY ? p.stride : p.n;
    const bool wide_io =
        is_mode(o.mode, {ENH_MODE_RECORD_MONO, ENH_MODE_RECORD_STEREO, ENH_MODE_LOW_LATENCY});
    // A request for 24 bits in another mode leaves the audio at 16 bits; run_host prints a note
    // about it.
    p.io24 = o.pcm24 && wide_io;
    p.uses_ref =
        is_mode(o.mode, {ENH_MODE_SPEECH_16K, ENH_MODE_MIC_CAL, ENH_MODE_SPEECH_1MIC,
                         ENH_MODE_SPEECH_2MIC, ENH_MODE_SPEECH_NATIVE, ENH_MODE_TWO_MIC_ASR});
    // Three modes deliver two channels whatever the input; the low-latency mode does so when a
    // second input channel exists.
    if (is_mode(o.mode, {ENH_MODE_RECORD_STEREO, ENH_MODE_DUAL_NR, ENH_MODE_TWO_MIC_ASR}))
        p.ul_channels = 2;
    else if (o.mode == ENH_MODE_LOW_LATENCY && two_channels)
        p.ul_channels = 2;
    return p;
}

std::string far_end_line(const Result& r) {
    // Without processed blocks there is no share to compute, and this return also guards the
    // division below.
    if (r.ul_blocks == 0) return "";
    char text[160];
    // 30 flagged blocks out of 120 give 25 %.
    const double share = 100.0 * double(r.fe_blocks) / double(r.ul_blocks);
    if (r.ref_frames == 0) {
        std::snprintf(text, sizeof text, "far end: flagged in %.0f %% of uplink blocks", share);
    } else {
        const double ref = 100.0 * double(r.ref_active_frames) / double(r.ref_frames);
        std::snprintf(text, sizeof text,
                      "far end: flagged in %.0f %% of uplink blocks; reference active in %.0f %% "
                      "of frames",
                      share, ref);
    }
    return text;
}

std::string echo_line(const Result& r) {
    if (r.ul_blocks == 0) return "";
    // Stages that were off get their own line stating the cause. Feature bit 1 is tested first,
    // because clearing it sets word 1 bit 8 as a consequence, and naming the word alone would hide
    // the real reason.
    if (!r.echo_stages) {
        if ((r.feature_bits & 0x2) == 0)
            return "echo:   echo stages off: with feature bit 1 clear word 1 becomes 479 "
                   "(bit 8 set), no echo reduction";
        return "echo:   echo stages off (parameter word 1 bit 8), no echo reduction";
    }
    // An unset figure means measure_echo_reduction did not measure or found no power to compare,
    // so no line is printed.
    if (!std::isfinite(r.erle_db)) return "";
    char text[160];
    if (std::isfinite(r.canceller_db))
        std::snprintf(text, sizeof text,
                      "echo:   far-end-only echo reduction %.1f dB, canceller alone %.1f dB "
                      "(%.1f s)",
                      r.erle_db, r.canceller_db, r.erle_seconds);
    else
        std::snprintf(text, sizeof text, "echo:   far-end-only echo reduction %.1f dB (%.1f s)",
                      r.erle_db, r.erle_seconds);
    return text;
}

namespace {

// A microphone AGC gain in dB: 2 x g / 32768 (the gain scales a spectrum whose
// exponent the AGC raises by one).
std::string agc_db(uint16_t g) {
    // A gain of 0 has no logarithm and silences the signal, hence the word. 16384 gives 2 x 16384
    // / 32768 = 1, or +0.0 dB, and 32767 gives about +6.0 dB.
    if (g == 0) return "muted";
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f dB", 20 * std::log10(2.0 * g / 32768));
    return text;
}

}  // namespace

std::string agc_line(const Result& r) {
    if (!r.agc_ran) return "";
    std::string line = "agc:    microphone 1 gain " + agc_db(r.agc_start[0]) + " at the start, " +
                       agc_db(r.agc_end[0]) + " at the end";
    // The second microphone is mentioned when the run had an input for it; otherwise its gain
    // would describe a silent channel.
    if (r.in.has_ch[1])
        line += "; microphone 2 " + agc_db(r.agc_start[1]) + ", " + agc_db(r.agc_end[1]);
    return line;
}

std::string near_end_line(const Result& r) {
    // Near-end figures appear for runs that processed uplink blocks and had a measurable near-only
    // stretch. The double-talk part is added just when it could be measured too.
    if (r.ul_blocks == 0 || !std::isfinite(r.near_only_db)) return "";
    char text[160];
    if (std::isfinite(r.double_talk_db))
        std::snprintf(text, sizeof text,
                      "near:   near-end level %+.1f dB alone (%.1f s), %+.1f dB in double talk "
                      "(%.1f s)",
                      r.near_only_db, r.near_only_seconds, r.double_talk_db, r.double_talk_seconds);
    else
        std::snprintf(text, sizeof text, "near:   near-end level %+.1f dB alone (%.1f s)",
                      r.near_only_db, r.near_only_seconds);
    return text;
}

// Estimates the background level as the mean power of the quietest tenth of 20 ms windows, so talk
// in most of the stream does not raise it. The result is in dBFS of the given width, or minus
// infinity for silence or for a stream shorter than one window.
double noise_floor_db(const std::vector<int32_t>& x, int channels, int ch, int bits, int32_t rate) {
    const size_t len = size_t(std::max(1, rate / 50));
    const size_t samples = x.size() / size_t(std::max(1, channels));
    std::vector<double> power;
    // Takes whole windows alone; a shorter tail is dropped. At 16 kHz a window has 320 samples.
    for (size_t at = 0; at + len <= samples; at += len) {
        double e = 0;
        for (size_t i = at; i < at + len; ++i) {
            const double v = x[i * size_t(channels) + size_t(ch)];
            e += v * v;
        }
        power.push_back(e / double(len));
    }
    if (power.empty()) return -std::numeric_limits<double>::infinity();
    std::sort(power.begin(), power.end());
    // At least one window is used, even with fewer than ten: 95 windows give 9 and 5 windows give
    // 1.
    const size_t quiet = std::max<size_t>(1, power.size() / 10);
    double e = 0;
    for (size_t k = 0; k < quiet; ++k) e += power[k];
    const double full = bits == 24 ? 8388608.0 : 32768.0;
    const double rms = std::sqrt(e / double(quiet));
    return rms > 0 ? 20 * std::log10(rms / full) : -std::numeric_limits<double>::infinity();
}

// Finds a quiet floor and a loud peak per stream from its frames. Unlike noise_floor_db it uses
// the run's own frame length and keeps a short last frame, averaged over the samples it really
// has.
FrameStats frame_stats(const std::vector<int32_t>& x, int channels, int ch, int bits, int n) {
    const double full = bits == 24 ? 8388608.0 : 32768.0;
    const size_t len = x.size() / size_t(std::max(channels, 1));
    std::vector<double> power, peak;
    // The test on n stops a frame length of 0 from looping forever.
    for (size_t at = 0; n > 0 && at < len; at += size_t(n)) {
        const size_t end = std::min(len, at + size_t(n));
        double e = 0, pk = 0;
        for (size_t i = at; i < end; ++i) {
            const double v = x[i * size_t(channels) + size_t(ch)];
            e += v * v;
            pk = std::max(pk, std::fabs(v));
        }
        power.push_back(e / double(end - at));
        peak.push_back(pk);
    }
    const double ninf = -std::numeric_limits<double>::infinity();
    if (power.empty()) return {ninf, ninf};
    const size_t tenth = std::max<size_t>(1, power.size() / 10);
    // Power and peak are sorted separately, so after this the same index no longer refers to the
    // same frame in both.
    std::sort(power.begin(), power.end());
    std::sort(peak.begin(), peak.end());
    double quiet = 0;
    for (size_t i = 0; i < tenth; ++i) quiet += power[i];
    const double rms = std::sqrt(quiet / double(tenth));
    // The smallest peak within the loudest tenth: with 50 frames the tenth is 5 and the index 45,
    // so four louder frames do not affect the figure. A single click therefore does not set it in
    // a longer run.
    const double loud = peak[peak.size() - tenth];
    return {rms > 0 ? 20 * std::log10(rms / full) : ninf,
            loud > 0 ? 20 * std::log10(loud / full) : ninf};
}

std::vector<std::string> record_lines(const Result& r) {
    std::vector<std::string> lines;
    const Plan& p = r.plan;
    // Other modes get an empty list, and the summary prints nothing for them.
    if (p.mode != ENH_MODE_RECORD_MONO && p.mode != ENH_MODE_RECORD_STEREO) return lines;
    auto db = [](double v) {
        char t[16];
        if (!std::isfinite(v)) return std::string("silent");
        std::snprintf(t, sizeof t, "%.1f", v);
        return std::string(t);
    };
    const int out_bits = p.io24 ? 24 : 16;
    for (int c = 0; c < p.ul_channels; ++c) {
        // An output channel without an input of its own has no "before" value, so it is skipped.
        if (!r.in.has_ch[c]) continue;
        const FrameStats in = frame_stats(r.in.ch[c], 1, 0, r.in.bits, p.n);
        const FrameStats out = frame_stats(r.ul, p.ul_channels, c, out_bits, p.n);
        lines.push_back("record: channel " + std::to_string(c) + ": noise floor " +
                        db(in.floor_db) + " -> " + db(out.floor_db) + " dBFS, loud peak " +
                        db(in.peak_db) + " -> " + db(out.peak_db) + " dBFS");
    }
    return lines;
}

// RMS and peak of one channel over the whole stream, speech pauses included. An empty or all-zero
// channel gives minus infinity for both.
Level measure(const std::vector<int32_t>& x, int channels, int ch, int bits) {
    const double full = bits == 24 ? 8388608.0 : 32768.0;
    double e = 0, peak = 0;
    size_t count = 0;
    // Starts at the channel's own sample and steps over the others; channel 1 of a stereo stream
    // visits 1, 3, 5 and so on.
    for (size_t i = size_t(ch); i < x.size(); i += size_t(channels)) {
        const double v = x[i];
        e += v * v;
        peak = std::max(peak, std::fabs(v));
        ++count;
    }
    const double rms = count ? std::sqrt(e / double(count)) : 0.0;
    const double ninf = -std::numeric_limits<double>::infinity();
    return {rms > 0 ? 20 * std::log10(rms / full) : ninf,
            peak > 0 ? 20 * std::log10(peak / full) : ninf};
}

// The counterpart of the noise floor: the RMS over the loudest tenth of the frames. Pauses do not
// pull it down, which makes it suitable for judging gain and compression. `channels` must not be
// 0, as it divides the length.
double loud_frames_rms_db(const std::vector<int32_t>& x, int channels, int ch, int bits, int n) {
    const double full = bits == 24 ? 8388608.0 : 32768.0;
    std::vector<double> frames;
    const size_t step = size_t(channels), len = x.size() / step;
    for (size_t at = 0; n > 0 && at < len; at += size_t(n)) {
        double e = 0;
        const size_t end = std::min(len, at + size_t(n));
        for (size_t i = at; i < end; ++i) {
            const double v = x[i * step + size_t(ch)];
            e += v * v;
        }
        frames.push_back(e / double(end - at));
    }
    if (frames.empty()) return -std::numeric_limits<double>::infinity();
    const size_t k = std::max<size_t>(1, frames.size() / 10);
    // Just the k largest powers need to be in order, so the remaining frames are left unsorted.
    std::partial_sort(frames.begin(), frames.begin() + long(k), frames.end(),
                      std::greater<double>());
    double e = 0;
    for (size_t i = 0; i < k; ++i) e += frames[i];
    const double rms = std::sqrt(e / double(k));
    return rms > 0 ? 20 * std::log10(rms / full) : -std::numeric_limits<double>::infinity();
}

// Runs the host from parsed options to printed summary. The order is fixed by what each step
// needs: width, inputs, rate, plan, parameters, the run itself, then the measurements that repeat
// it. The first failing step ends the run with its exit code and a reason in *err.
int run_host(const Options& o, Result* result, std::string* err) {
    if (o.layout) return print_layout(o.mode, err);
    Result local;
    // A caller that does not want the result may pass null. A result passed in is cleared first,
    // so nothing from an earlier run remains.
    Result& r = result ? *result : local;
    r = Result();
    const bool wide_io =
        is_mode(o.mode, {ENH_MODE_RECORD_MONO, ENH_MODE_RECORD_STEREO, ENH_MODE_LOW_LATENCY});
    // Must be set before any input is loaded or generated, since both convert the samples to this
    // width.
    r.in.bits = o.pcm24 && wide_io ? 24 : 16;

    int32_t rate = o.rate;
    if (o.has_inputs()) {
        int32_t file_rate = 0;
        if (const int rc = load_inputs(o, &r.in, &file_rate, err)) return rc;
        // Without --rate the files decide, except in the modes with fixed 16 kHz frames, where the
        // host rate becomes 16000.
        if (rate == 0)
            rate = is_mode(o.mode, {ENH_MODE_SPEECH_16K, ENH_MODE_TWO_MIC_ASR}) ? 16000 : file_rate;
        if (!valid_rate(rate))
            return fail_with(err, kExitFailure,
                             "the inputs are at " + std::to_string(file_rate) +
                                 " Hz, not a host rate (8000 16000 32000 48000)");
        // A trial plan made just to learn the processing rate. The channel flag does not affect
        // that rate, so a fixed value will do here.
        const int32_t frames_rate = make_plan(o, rate, false).proc_rate;
        // The samples go to the library as they are, so the file rate must equal the rate of the
        // frames, not merely be a valid host rate.
        if (file_rate != frames_rate) {
            const bool fixed = is_mode(o.mode, {ENH_MODE_SPEECH_16K, ENH_MODE_TWO_MIC_ASR});
            return fail_with(err, kExitFailure,
                             "the inputs are at " + std::to_string(file_rate) + " Hz, but mode " +
                                 std::to_string(o.mode) + " processes " +
                                 std::to_string(frames_rate) + " Hz frames" +
                                 (fixed ? "" : " at host rate " + std::to_string(rate) + " Hz"));
        }
        if (r.in.length == 0)
            return fail_with(err, kExitFailure, "the input files hold no samples");
    } else {
        // With generated inputs no file can supply the rate, so the modes with 24-bit capability
        // default to 48 kHz and the others to 16 kHz.
        if (rate == 0) rate = wide_io ? 48000 : 16000;
    }
    // The built-in scenario supplies both microphones, so it counts as two channels.
    const bool two = o.has_inputs() ? r.in.has_ch[1] : true;
    r.plan = make_plan(o, rate, two);
    const Plan& p = r.plan;
    // The library keeps its slots inside pcm16: the paths with an echo reference
    // need four slots of N samples, which 960-sample frames do not leave room for.
    if (p.uses_ref && 4 * p.n > ENH_PCM_WORDS)
        return fail_with(err, kExitFailure,
                         "mode " + std::to_string(p.mode) + " at " + std::to_string(p.rate) +
                             " Hz: frames of " + std::to_string(p.n) +
                             " samples leave no room in pcm16 for the echo reference slot");
    // Comes after the plan because the scenario is generated at the plan's processing rate.
    if (!o.has_inputs()) synthesise_inputs(o, p, &r.in);

    // The notes from here on point out options that have no effect in this setup; the run goes on
    // regardless.
    if (!o.ref.empty() && !p.uses_ref)
        note(o, "mode " + std::to_string(p.mode) + " has no echo reference; --ref is not used");
    if (o.loopback_ms != 0 && (o.feature_bits & 0x8) == 0)
        note(o,
             "--loopback with feature bit 3 clear: word 3 becomes 0, so the whistle canceller "
             "stays off");
    if (o.ste && p.mode != ENH_MODE_RECORD_STEREO)
        note(o, "--ste runs on the output frames of mode 8; not used in mode " +
                    std::to_string(p.mode));
    if (o.pcm24 && !p.io24)
        note(o, "--pcm24 in mode " + std::to_string(p.mode) +
                    " changes only the log; the audio stays 16-bit");
    if (is_mode(p.mode, {ENH_MODE_RECORD_MONO, ENH_MODE_RECORD_STEREO}) && p.rate != 48000)
        note(o, "the record modes work on 48 kHz frames; this run is at " + std::to_string(p.rate) +
                    " Hz");

    ParamWords words;
    if (!o.params_file.empty() && !read_param_file(o.params_file, &words, err)) return kExitFailure;
    // Command-line words replace those from the file one at a time. A negative value means "not
    // given", so an explicit 0 on the command line still wins over the file.
    for (int w = 0; w < kParserWords; ++w)
        if (o.overrides.word[w] >= 0) words.word[w] = o.overrides.word[w];
    for (int w = 0; w < ENH_EXT_WORDS; ++w)
        if (o.overrides.ext[w] >= 0) words.ext[w] = o.overrides.ext[w];
    for (int w = 0; w < kCalWords; ++w)
        if (o.overrides.cal[w] >= 0) words.cal[w] = o.overrides.cal[w];
    // Extended words take effect under two conditions, a rate set that has the block and a valid
    // tag in word 43. The rate set is tested first, since the tag does not matter without the
    // block.
    if (words.any_ext()) {
        if (rate_set(p.rate) == 2)
            note(o, "the 32/48 kHz rate set has no extended block; the ext words are not used");
        else if (words.ext[43] != PARAM_VALID_TAG)
            note(o, "ext 43 is not 0x66BB (26299), so the library ignores the extended words");
    }

    // Saved before the run, so the inputs are on disk even when processing fails.
    if (!o.save_inputs.empty())
        if (const int rc = save_inputs(o, p, r.in, err)) return rc;
    if (const int rc = run_frames(o, words, &r, err)) return rc;
    // Kept in the result because echo_line needs it to explain why the echo stages were off.
    r.feature_bits = o.feature_bits;
    // The measurements need the finished result of the main run as their reference. The first two
    // may each process the whole input again, so a measured run takes several times as long as a
    // plain one.
    if (const int rc = measure_echo_reduction(o, words, &r, err)) return rc;
    if (const int rc = measure_loop_returns(o, words, &r, err)) return rc;
    measure_near_end(&r);
    // The files hold the output of the main run; the repeats keep theirs in separate results.
    if (const int rc = write_outputs(o, r, err)) return rc;
    if (!o.quiet) print_summary(o, r);
    return 0;
}

}  // namespace zhost
