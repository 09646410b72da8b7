// Instance iteration: one instance, or two in the two-microphone ASR mode.
#pragma once

#include "core/sch_ctx.h"

namespace zor {

// Bytes of one instance: the context and every module's records.
int32_t instance_bytes();
// Lays one instance out from base (the context sits at base): every allocator
// stores its record pointers, alloc_words ends at the instance's size.
void carve_instance(SCH_ctx* ctx, unsigned char* base);

// The second context of the two-instance mode, or nullptr when the block holds
// one instance (or the second was never laid out).
inline SCH_ctx* second_instance(SCH_ctx* ctx, uint32_t app_mode) {
    if (ctx == nullptr || app_mode != ENH_MODE_TWO_MIC_ASR || ctx->p_host == nullptr)
        return nullptr;
    ENH_ctrl* rec2 = ctx->p_host + 1;
    auto* c2 = reinterpret_cast<SCH_ctx*>(reinterpret_cast<unsigned char*>(ctx) +
                                          size_t(ctx->p_host->mem_size >> 3) * 4);
    if (rec2->p_sch != c2 || c2->p_host != rec2) return nullptr;
    return c2;
}

// Advances a start counter (0..16383, wrapping to 0); true when the value before
// the advance had reached the start delay.
inline bool advance_start_counter(int16_t* cnt, int16_t start_delay) {
    const int16_t c = *cnt;
    if (c >= 16383)
        *cnt = static_cast<int16_t>(c - 16383);
    else if (c < -1)
        *cnt = static_cast<int16_t>(c + 16385);
    else
        *cnt = static_cast<int16_t>(c + 1);
    return c >= start_delay;
}

// Processed-frame counters shared by both streams: frame_cnt runs on to 16383
// and then continues at 8192; frame_mod3 counts frames modulo 3.
inline void advance_frame_counters(SCH_ctx* c) {
    c->frame_cnt =
        c->frame_cnt + 1 >= 16384 ? int16_t(8192) : static_cast<int16_t>(c->frame_cnt + 1);
    c->frame_mod3 = static_cast<uint16_t>((c->frame_mod3 + 1) % 3);
}

}  // namespace zor
