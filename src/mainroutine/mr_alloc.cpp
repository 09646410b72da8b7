#include "api/sch_ctx.h"
#include "mainroutine/mr_struct.h"

namespace {
int32_t place(void* block, MR_struct** mr, MR_sb_struct** sb) {
    auto* base = static_cast<unsigned char*>(block);
    *mr = reinterpret_cast<MR_struct*>(base);
    *sb = reinterpret_cast<MR_sb_struct*>(base + sizeof(MR_struct));
    return MR_INSTANCE_BYTES / 4;
}
}  // namespace

extern "C" {

int32_t ENH_API_Get_MR_Memory(void) {
    return MR_INSTANCE_BYTES;
}
int32_t ENH_API_MR_Alloc(SCH_ctx* ctx, void* block) {
    return place(block, &ctx->mr, &ctx->mr_sb);
}
int32_t ENH_API_DL_MR_Alloc(SCH_ctx* ctx, void* block) {
    return place(block, &ctx->dl_mr, &ctx->dl_mr_sb);
}
int32_t ENH_API_whistle_MR_Alloc(SCH_ctx* ctx, void* block) {
    return place(block, &ctx->whistle_mr, &ctx->whistle_mr_sb);
}

}  // extern "C"
