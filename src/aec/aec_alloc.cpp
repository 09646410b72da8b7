// Sizes and placement of the echo-canceller records in the host's block.
#include "aec/aec_struct.h"
#include "core/sch_ctx.h"

namespace {

constexpr int32_t kAecWords = AEC_STRUCT_BYTES / 4;
constexpr int32_t kAec2Words = AEC2_STRUCT_BYTES / 4;

// The loop-back instances report fixed word counts; they are the record sizes.
constexpr int32_t kLoopbackAecWords = 3368;
constexpr int32_t kLoopbackAec2Words = 2816;
static_assert(kLoopbackAecWords * 4 == sizeof(AEC_struct), "loop-back AEC_struct words");
static_assert(kLoopbackAec2Words * 4 == sizeof(AEC2_struct), "loop-back AEC2_struct words");

// Stores the second record of an instance and links it from the first one.
int32_t place_aec2(AEC2_struct** slot, AEC_struct* owner, void* block, int32_t words) {
    *slot = static_cast<AEC2_struct*>(block);
    if (owner != nullptr) owner->p_aec2 = *slot;
    return words;
}

}  // namespace

extern "C" {

int32_t ENH_API_Get_AEC_Memory(void) {
    return sizeof(AEC_struct);
}
int32_t ENH_API_Get_AEC2_Memory(void) {
    return sizeof(AEC2_struct);
}
int32_t ENH_API_Get_BT_EC_Memory(void) {
    return sizeof(BT_EC_struct);
}
int32_t ENH_API_Get_BUF_Memory(void) {
    return sizeof(DELAY_BUF_struct);
}

int32_t ENH_API_AEC_Alloc(SCH_ctx* ctx, void* block) {
    ctx->aec = static_cast<AEC_struct*>(block);
    return kAecWords;
}
int32_t ENH_API_AEC2_Alloc(SCH_ctx* ctx, void* block) {
    return place_aec2(&ctx->aec2, ctx->aec, block, kAec2Words);
}
int32_t ENH_API_BT_EC_Alloc(SCH_ctx* ctx, void* block) {
    ctx->bt_ec = static_cast<BT_EC_struct*>(block);
    return sizeof(BT_EC_struct) / 4;
}
int32_t ENH_API_DELAY_BUF_Alloc(SCH_ctx* ctx, void* block) {
    ctx->delay_buf = static_cast<DELAY_BUF_struct*>(block);
    return sizeof(DELAY_BUF_struct) / 4;
}
int32_t ENH_API_DL_AEC_Alloc(SCH_ctx* ctx, void* block) {
    ctx->dl_aec = static_cast<AEC_struct*>(block);
    return kLoopbackAecWords;
}
int32_t ENH_API_DL_AEC2_Alloc(SCH_ctx* ctx, void* block) {
    return place_aec2(&ctx->dl_aec2, ctx->dl_aec, block, kLoopbackAec2Words);
}
int32_t ENH_API_whistle_AEC_Alloc(SCH_ctx* ctx, void* block) {
    ctx->whistle_aec = static_cast<AEC_struct*>(block);
    return kLoopbackAecWords;
}
int32_t ENH_API_whistle_AEC2_Alloc(SCH_ctx* ctx, void* block) {
    return place_aec2(&ctx->whistle_aec2, ctx->whistle_aec, block, kLoopbackAec2Words);
}

}  // extern "C"
