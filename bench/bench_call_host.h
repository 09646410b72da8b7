// A call-mode host for the benchmarks: one memory block and two host records
// in application mode 2 at 16 kHz, taken through Init; the caller sets the
// feature bits and parameter words, then starts it (update and reset). And a
// call with an echo of band-limited noise on it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "ZorSpeechEnh.h"
#include "aec/echo_signals.h"

namespace zbench {

struct CallHost {
    size_t size = size_t(ENH_API_Get_Memory());
    std::unique_ptr<uint64_t[]> block{new uint64_t[size / 8 + 1]()};
    std::unique_ptr<ENH_ctrl[]> rec{new ENH_ctrl[2]()};

    explicit CallHost(uint32_t feature_bits) {
        ENH_ctrl& h = rec[0];
        h.app_mode = ENH_MODE_SPEECH_16K;
        h.mem_size = int32_t(size);
        ENH_API_Alloc(&h, block.get());
        ENH_API_Init(h.p_sch);
        h.sample_rate = 16000;
        h.frame_ms = 20;
        h.feature_bits = feature_bits;
    }
    ENH_ctrl& host() { return rec[0]; }
    SCH_ctx* ctx() { return rec[0].p_sch; }
    // Parameter word w of the 16 kHz rate block.
    void word(int w, uint16_t v) { rec[0].rate_params[1][w] = v; }
    void start() {
        ENH_API_Update_Parameter(&rec[0]);
        ENH_API_Reset(ctx());
    }
};

// A loudspeaker call (echo stages on, front end and fade-in bypassed, no NDC)
// with a far end of band-limited noise and its echo through a path of the
// given tail; further parameter words (word, value) over the set-up's.
struct EchoCall : CallHost {
    using Words = std::vector<std::pair<int, uint16_t>>;
    std::vector<int16_t> mic, ref;
    size_t at = 0;

    EchoCall(uint16_t word1, uint16_t word12, double path_ms)
        : EchoCall(Words{{1, word1}, {12, word12}}, path_ms) {}
    EchoCall(const Words& words, double path_ms) : CallHost(0x11F) {
        word(3, 0xC000);
        word(10, 0x0002);
        for (const auto& w : words) word(w.first, w.second);
        start();
        const size_t n = size_t(4 * echorig::kFs);
        const auto far = echorig::band_noise(n, 1000, 7000, 0.178, 0, 3);
        const size_t tail = size_t(path_ms * echorig::kFs / 1000);
        mic = echorig::pcm(echorig::convolve(far, echorig::echo_path(48, tail, -10.0, 7)));
        ref = echorig::pcm(far);
    }
    // One call frame, uplink then downlink.
    void frame() {
        const int n = echorig::kN;
        int16_t* p = host().pcm16;
        std::memcpy(p, &mic[at], sizeof(int16_t) * size_t(n));
        std::memset(p + n, 0, sizeof(int16_t) * 2 * size_t(n));
        std::memcpy(p + 3 * n, &ref[at], sizeof(int16_t) * size_t(n));
        ENH_API_Process(&host());
        ENH_API_DL_Process(&host());
        at = at + 2 * size_t(n) <= mic.size() ? at + size_t(n) : 0;
    }
};

}  // namespace zbench
