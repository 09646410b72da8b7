#include "aec/aec_struct.h"
#include "api/sch_ctx.h"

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
    return sizeof(AEC_struct) / 4;
}
int32_t ENH_API_AEC2_Alloc(SCH_ctx* ctx, void* block) {
    ctx->aec2 = static_cast<AEC2_struct*>(block);
    return sizeof(AEC2_struct) / 4;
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
    return sizeof(AEC_struct) / 4;
}
int32_t ENH_API_DL_AEC2_Alloc(SCH_ctx* ctx, void* block) {
    ctx->dl_aec2 = static_cast<AEC2_struct*>(block);
    return sizeof(AEC2_struct) / 4;
}
int32_t ENH_API_whistle_AEC_Alloc(SCH_ctx* ctx, void* block) {
    ctx->whistle_aec = static_cast<AEC_struct*>(block);
    return sizeof(AEC_struct) / 4;
}
int32_t ENH_API_whistle_AEC2_Alloc(SCH_ctx* ctx, void* block) {
    ctx->whistle_aec2 = static_cast<AEC2_struct*>(block);
    return sizeof(AEC2_struct) / 4;
}

}  // extern "C"
