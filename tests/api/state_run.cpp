/*
 * Drives the speech library through a whole call with reproducible input and stores what the host
 * can see after each step. all_configs lists the combinations, and run takes one of them through
 * allocation, initialisation, tuning, reset, the frame loop and release. Tuning and signal come
 * from generators seeded by the configuration, so two runs of one configuration get equal input
 * and may differ only through the library or the block's starting content. snapshot appends bytes
 * and labels to a Capture, and first_difference and Capture::where turn a mismatch into a frame
 * and an offset.
 */
#include "api/state_run.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "ZorSpeechEnh.h"

namespace zstate {
namespace {

constexpr size_t kLogWords = 8640;  // the largest log: 17280 bytes with 24-bit I/O
constexpr uint32_t kModes[] = {2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};
constexpr int32_t kRates[] = {8000, 16000, 48000};

// xorshift64*
struct Rng {
    uint64_t s;
    // The added 1 keeps seed 0 away from state 0, in which the shifts would produce zeros for
    // ever. The multiplier is odd, so different seeds give different states.
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 0x2545F4914F6CDD1Dull;
    }
    uint16_t word() { return uint16_t(next() >> 32); }
    // Both ends are included: range(-20, 50) takes the remainder by 71, so 0 gives -20 and 70
    // gives 50. hi must not be below lo, since hi - lo + 1 is the divisor.
    int32_t range(int32_t lo, int32_t hi) { return lo + int32_t(next() % uint64_t(hi - lo + 1)); }
};

template <typename T, size_t N>
void random_words(T (&a)[N], Rng& r) {
    for (T& v : a) v = T(r.word());
}
template <typename T, size_t N, size_t M>
void random_words(T (&a)[N][M], Rng& r) {
    for (auto& row : a) random_words(row, r);
}
// Must stay below the two-dimensional overload. For arrays of built-in types the inner call finds
// only overloads declared earlier, and the one-dimensional version cannot assign to a row.
template <typename T, size_t N, size_t M, size_t K>
void random_words(T (&a)[N][M][K], Rng& r) {
    for (auto& row : a) random_words(row, r);
}

// Unity microphone sections, the downlink canceller on, the main routine and
// the noise-reduction block switched on and no rate-block overrides.
void neutral_tuning(ENH_ctrl& h) {
    for (int set = 0; set < 3; ++set) h.rate_params[set][4] = 0x0080;
    // Five words per filter section, of which the last is set: indices 4, 9, 14 and 19. The other
    // coefficients keep the zeros with which run creates the records.
    for (int set = 0; set < 3; ++set)
        for (int mic = 0; mic < 2; ++mic)
            for (int sec = 0; sec < 4; ++sec)
                h.mic_iir_coef[set][mic][5 * sec + 4] = sec == 0 ? 16384 : 8192;
    h.feature_bits = 0x1FE;
}

// Every tuning field random. The control word keeps bypass and the start delay
// clear so that the frames are processed; odd seeds declare the extended,
// noise-type and calibration blocks present.
void random_tuning(ENH_ctrl& h, uint64_t seed) {
    // One generator feeds all fields in sequence, so adding, removing or reordering a draw changes
    // every later value for the same seed.
    Rng r(seed);
    random_words(h.rate_params, r);
    random_words(h.common_params, r);
    random_words(h.ext_params, r);
    random_words(h.cal_data, r);
    random_words(h.ntd_ctrl, r);
    random_words(h.fir_coef, r);
    random_words(h.mic_iir_coef, r);
    random_words(h.eq_coef, r);
    random_words(h.eq_common, r);
    // Index 6 of the block that starts at word 48. The mask clears bits 0 to 3 and bit 14, so
    // 0xFFFF becomes 0xBFF0. It has to follow the random fill, which would set the bits again.
    h.common_params[54 - 48] &= uint16_t(~0x400Fu);
    // The tags go in after the random fill, which covers the same words.
    if (seed & 1) {
        h.ext_params[0][43] = h.ext_params[1][43] = PARAM_VALID_TAG;
        h.ntd_ctrl[119] = PARAM_VALID_TAG;
        h.cal_data[71] = PARAM_VALID_TAG;
        h.cal_data[32] = uint16_t(r.range(0, 16));
    }
    h.agc_gain = r.range(-20, 50);
    h.device_flags = uint32_t(r.range(0, 7));
    // Bits 7 and 8 are set whatever was drawn, as they are in the neutral tuning's 0x1FE.
    h.feature_bits = uint32_t(r.word()) | 0x180u;
    h.tnr_level = uint32_t(r.range(0, 8));
    h.out_select = uint32_t(r.range(0, 3));
    h.host_info[0] = uint32_t(seed);
}

// A test signal on every PCM word: tones of different frequency per position
// with a little noise, in 16-bit and 24-bit form.
void fill_pcm(ENH_ctrl& h, int frame, Rng& noise) {
    for (int i = 0; i < ENH_PCM_WORDS; ++i) {
        // Runs on from the last word of one frame to the first of the next, so t itself has no
        // jump at a frame boundary.
        const double t = double(frame * ENH_PCM_WORDS + i);
        // The peak stays near 10023 (6000 + 3000 + 1023), which fits 16 bits, and times 256 it
        // still fits 24 bits. i / 320 is an integer division, so the second tone's phase steps by
        // one radian every 320 words.
        const double v =
            6000 * std::sin(0.031 * t) + 3000 * std::sin(0.173 * t + i / 320) + (noise.word() >> 6);
        h.pcm16[i] = int16_t(v);
        h.pcm32[i] = int32_t(v * 256) + int32_t(noise.word() & 0xFF);
    }
}

// The host record's bytes with the pointer fields (epl_buf, p_sch) blanked.
void append_record(std::vector<uint8_t>& out, const ENH_ctrl& h) {
    ENH_ctrl copy;
    // A byte copy takes the padding along too. The pointers are blanked in the copy because
    // addresses differ between runs that are otherwise equal.
    std::memcpy(&copy, &h, sizeof copy);
    copy.epl_buf = nullptr;
    copy.p_sch = nullptr;
    const auto* p = reinterpret_cast<const uint8_t*>(&copy);
    out.insert(out.end(), p, p + sizeof copy);
}

void snapshot(Capture& c, const char* entry, int frame, const ENH_ctrl* rec, int records,
              const uint16_t* log) {
    // The mark is stored before the bytes are appended, so its offset is the first byte of this
    // snapshot.
    c.marks.emplace_back(c.bytes.size(), std::string(entry) + " frame " + std::to_string(frame));
    for (int i = 0; i < records; ++i) append_record(c.bytes, rec[i]);
    const auto* p = reinterpret_cast<const uint8_t*>(log);
    c.bytes.insert(c.bytes.end(), p, p + kLogWords * 2);
}

}  // namespace

std::string RunConfig::name() const {
    return "mode " + std::to_string(mode) + " at " + std::to_string(rate) + " Hz, " +
           (pcm24 ? "24" : "16") + "-bit, " + std::to_string(frame_ms) + " ms, " +
           (tuning == 0 ? std::string("neutral tuning") : "tuning " + std::to_string(tuning));
}

// With one random tuning the list holds 126 entries: 10 modes x 3 rates x 2 widths x 2 tunings,
// plus 6 variants with 10 ms frames. With none it holds 60, because the 10 ms variant hangs on
// tuning 1.
std::vector<RunConfig> all_configs(int random_tunings) {
    std::vector<RunConfig> out;
    for (uint32_t mode : kModes)
        for (int32_t rate : kRates)
            for (int bits = 0; bits < 2; ++bits)
                for (int t = 0; t <= random_tunings; ++t) {
                    RunConfig c;
                    c.mode = mode;
                    c.rate = rate;
                    c.pcm24 = bits == 1;
                    c.tuning = uint64_t(t);
                    out.push_back(c);
                    if (mode == 128 && t == 1) {
                        c.frame_ms = 10;
                        out.push_back(c);
                    }
                }
    return out;
}

std::string Capture::where(size_t at) const {
    // Searches from the back for the last snapshot that starts at or before the byte. With marks
    // at 0 and 1000, byte 1200 is reported as byte 200 of the second.
    for (size_t i = marks.size(); i-- > 0;)
        if (marks[i].first <= at)
            return marks[i].second + ", byte " + std::to_string(at - marks[i].first);
    return "byte " + std::to_string(at);
}

Capture run(const RunConfig& cfg, Block how, unsigned char fill) {
    const size_t size = size_t(ENH_API_Get_Memory());
    std::unique_ptr<unsigned char[]> block(new unsigned char[size]);
    if (how == Block::kFilled) std::memset(block.get(), fill, size);
    // The trailing parentheses zero the records, and the log below likewise, so the block is the
    // one buffer whose starting content may vary.
    std::unique_ptr<ENH_ctrl[]> rec(new ENH_ctrl[2]());
    std::unique_ptr<uint16_t[]> log(new uint16_t[kLogWords]());
    const int records = cfg.mode == ENH_MODE_TWO_MIC_ASR ? 2 : 1;
    for (int i = 0; i < 2; ++i) {
        rec[i].app_mode = cfg.mode;
        rec[i].mem_size = int32_t(size);
    }
    Capture c;
    // A failed allocation gives an empty capture, which callers must check for: two empty captures
    // compare as equal.
    if (ENH_API_Alloc(&rec[0], block.get()) != 1) return c;
    SCH_ctx* ctx = rec[0].p_sch;
    ENH_API_Init(ctx);
    // Tuning 3 seeds the records with 6 and 7, so the two instances of the ASR mode get different
    // fields.
    for (int i = 0; i < records; ++i) {
        if (cfg.tuning == 0)
            neutral_tuning(rec[i]);
        else
            random_tuning(rec[i], cfg.tuning * 2 + uint64_t(i));
        rec[i].sample_rate = cfg.rate;
        rec[i].frame_ms = cfg.frame_ms;
    }
    rec[0].pcm24 = cfg.pcm24 ? 1 : 0;
    rec[0].epl_buf = log.get();
    ENH_API_Update_Parameter(&rec[0]);
    ENH_API_Reset(ctx);
    ENH_API_update_AGC_GAIN(ctx, &rec[0]);
    snapshot(c, "set-up", 0, rec.get(), records, log.get());

    // Separate generators keep the signal independent of how many control values are drawn.
    Rng noise(cfg.tuning + 77);
    Rng sqos(cfg.tuning + 5);
    // Samples per channel. The downlink slot is refilled below only if n is positive and three
    // slots of n words fit into the PCM area.
    const int n = ENH_API_Get_frame_length(ctx);
    for (int f = 0; f < cfg.frames; ++f) {
        fill_pcm(rec[0], f, noise);
        rec[0].sqos_ctrl = uint16_t(sqos.range(0, 2));
        ENH_API_Process(&rec[0]);
        snapshot(c, "uplink", f, rec.get(), records, log.get());
        // The host puts the downlink frame into its slot after taking the uplink output.
        if (n > 0 && 3 * n <= ENH_PCM_WORDS)
            for (int i = 0; i < n; ++i)
                rec[0].pcm16[PCM_SLOT_DL * n + i] = int16_t(noise.word() >> 3);
        ENH_API_DL_Process(&rec[0]);
        snapshot(c, "downlink", f, rec.get(), records, log.get());
        // With 12 frames this follows frame 6, so its effect shows in the snapshots from frame 7
        // on.
        if (f == cfg.frames / 2) {
            // A mid-call parameter update and reset with the same tuning.
            ENH_API_Update_Parameter(&rec[0]);
            ENH_API_Reset(ctx);
        }
    }
    c.marks.emplace_back(c.bytes.size(), "frame getters");
    // Twelve bytes at the end of the capture, read while the context is still valid, before Free.
    const uint16_t tail[] = {ENH_API_Get_frame_length(ctx), ENH_API_Get_EPL_data_size(ctx),
                             ENH_API_GetSWGain(ctx, 0),     ENH_API_GetSWGain(ctx, 1),
                             ENH_API_Get_ul_enh_value(ctx), ENH_API_Get_dl_enh_value(ctx)};
    const auto* p = reinterpret_cast<const uint8_t*>(tail);
    c.bytes.insert(c.bytes.end(), p, p + sizeof tail);
    ENH_API_Free(ctx);
    return c;
}

// Compares the common length first. If one capture is just the start of the other, the result is
// the shorter length: 100 and 120 bytes with equal beginnings give 100.
long first_difference(const Capture& a, const Capture& b) {
    const size_t n = a.bytes.size() < b.bytes.size() ? a.bytes.size() : b.bytes.size();
    for (size_t i = 0; i < n; ++i)
        if (a.bytes[i] != b.bytes[i]) return long(i);
    return a.bytes.size() == b.bytes.size() ? -1 : long(n);
}

}  // namespace zstate
