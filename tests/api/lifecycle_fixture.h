// A host that owns the memory block and two host records, with a trace of the
// module functions the library visits.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ZorSpeechEnh.h"
#include "core/call_trace.h"
#include "core/sch_ctx.h"

namespace testhost {

inline std::vector<std::string>& trace_log() {
    static std::vector<std::string> log;
    return log;
}
inline void record_call(const char* name) {
    trace_log().push_back(name);
}

struct Host {
    size_t size = size_t(ENH_API_Get_Memory());
    std::unique_ptr<unsigned char[]> block{new unsigned char[size]};
    std::unique_ptr<ENH_ctrl[]> rec{new ENH_ctrl[2]};

    explicit Host(uint32_t mode, int32_t rate = 16000) {
        std::memset(block.get(), 0x5A, size);
        std::memset(rec.get(), 0, 2 * sizeof(ENH_ctrl));
        for (int i = 0; i < 2; ++i) {
            rec[i].app_mode = mode;
            rec[i].mem_size = int32_t(size);
            rec[i].sample_rate = rate;
            rec[i].frame_ms = 20;
            rec[i].feature_bits = 0x1FE;  // no rate-block overrides, NDC and main routine on
        }
        ENH_API_Alloc(&rec[0], block.get());
    }
    ~Host() { zor::g_trace_hook = nullptr; }

    SCH_ctx* ctx(int i = 0) { return rec[i].p_sch; }
    int set(int i = 0) const {
        return rec[i].sample_rate == 8000 ? 0 : (rec[i].sample_rate == 16000 ? 1 : 2);
    }
    // Parser word w of record i: rate words 0..47, common 48..59, extended 60..103.
    void word(int w, uint16_t v, int i = 0) {
        if (w < 48)
            rec[i].rate_params[set(i)][w] = v;
        else if (w < 60)
            rec[i].common_params[w - 48] = v;
        else {
            rec[i].ext_params[set(i) < 2 ? set(i) : 1][w - 60] = v;
            rec[i].ext_params[set(i) < 2 ? set(i) : 1][43] = PARAM_VALID_TAG;
        }
    }
    void start_trace() {
        trace_log().clear();
        zor::g_trace_hook = record_call;
    }
    std::vector<std::string> stop_trace() {
        zor::g_trace_hook = nullptr;
        return trace_log();
    }
    void init() { ENH_API_Init(ctx()); }
    void update() { ENH_API_Update_Parameter(&rec[0]); }
    void reset() { ENH_API_Reset(ctx()); }
    void start() {
        init();
        update();
        reset();
    }
};

}  // namespace testhost
