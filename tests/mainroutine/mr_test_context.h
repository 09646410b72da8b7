// A context laid out by ENH_API_Alloc with the main-routine instances set up
// for one processing rate, shared by the main-routine tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "ZorSpeechEnh.h"
#include "core/call_trace.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "mainroutine/mr_struct.h"
#include "param/param_parser.h"

namespace mrtest {

constexpr unsigned char kJunk = 0x5A;  // fill of the host block: nothing may rely on zeroed memory

struct Context {
    size_t size = size_t(ENH_API_Get_Memory());
    std::unique_ptr<std::max_align_t[]> raw{
        new std::max_align_t[size / sizeof(std::max_align_t) + 1]};
    std::unique_ptr<ENH_ctrl> host{new ENH_ctrl()};
    SCH_ctx* ctx = nullptr;

    explicit Context(int32_t rate = 16000, uint32_t mode = ENH_MODE_SPEECH_16K) {
        std::memset(raw.get(), kJunk, size);
        host->app_mode = mode;
        host->mem_size = int32_t(size);
        ENH_API_Alloc(host.get(), raw.get());
        ctx = host->p_sch;
        ctx->app_mode = mode;  // the mode the instance was initialised in
        init_param_parser(&ctx->parser);
        ctx->proc_rate = rate;
        parse();
        ENH_API_Init_MR(ctx);
        ENH_API_Update_MR(ctx, host.get());
        ENH_API_Reset_MR(ctx);
    }

    // Hands the host's 16 kHz parameter block to the parser.
    void parse() {
        update_param_parser(&ctx->parser, host->rate_params[1], host->common_params, nullptr);
    }

    MR_struct* mr() const { return ctx->mr; }
    MR_sb_struct* sb() const { return ctx->mr_sb; }
    MR_hist_struct* hist() const { return ctx->mr->p_hist; }
};

// First byte of the instance that holds mr, and a test whether p lies inside it.
inline const unsigned char* instance_base(const MR_struct* mr) {
    return reinterpret_cast<const unsigned char*>(mr);
}
inline bool inside(const void* p, const MR_struct* mr) {
    const auto b = reinterpret_cast<uintptr_t>(mr);
    const auto q = reinterpret_cast<uintptr_t>(p);
    return q >= b && q < b + MR_INSTANCE_BYTES;
}

// Suppression gains of every block held at one value, whatever the suppressor
// computes: the trace hook rewrites the 16 gains the suppressor has just
// published when the next stage of the block (the AGC) is visited, with the
// block's slots still set. Other hooks chain to forced_gain_hook.
struct ForcedGain {
    MR_sb_struct* sb = nullptr;
    int16_t gain = 32767;
};
inline ForcedGain& forced_gain() {
    static ForcedGain f;
    return f;
}
inline void forced_gain_hook(const char* name) {
    const ForcedGain& f = forced_gain();
    if (f.sb == nullptr || std::strcmp(name, "AGC_function") != 0) return;
    int16_t* g = f.sb->MR_cur_blk.cur_es_gain;
    if (g != nullptr) std::fill(g, g + 16, f.gain);
}
struct GainOverride {
    GainOverride(MR_sb_struct* sb, int16_t gain) {
        forced_gain() = {sb, gain};
        zor::g_trace_hook = forced_gain_hook;
    }
    ~GainOverride() {
        zor::g_trace_hook = nullptr;
        forced_gain() = {};
    }
};

}  // namespace mrtest
