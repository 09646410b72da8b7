// A call-mode host for the benchmarks: one memory block and two host records
// in application mode 2 at 16 kHz, taken through Init; the caller sets the
// feature bits and parameter words, then starts it (update and reset).
#pragma once

#include <cstdint>
#include <memory>

#include "ZorSpeechEnh.h"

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

}  // namespace zbench
