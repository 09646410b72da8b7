// Stand-ins: entry points of this module that the lifecycle visits before the
// module itself is built. They do the least their callers rely on.
#include "api/module_api.h"

extern "C" {

int32_t ENH_API_Init_MR(SCH_ctx* ctx) {
    (void)ctx;
    return 0;
}

int32_t ENH_API_Update_MR(SCH_ctx* ctx, ENH_ctrl* host) {
    (void)ctx;
    (void)host;
    return 0;
}

int32_t ENH_API_Reset_MR(SCH_ctx* ctx) {
    (void)ctx;
    return 0;
}

int32_t ENH_API_Reset_DL_MR(SCH_ctx* ctx) {
    (void)ctx;
    return 0;
}

int32_t ENH_API_Init_whistle_MR(SCH_ctx* ctx) {
    (void)ctx;
    return 0;
}

int32_t ENH_API_Check_AEC_Mic_status(SCH_ctx* ctx) {
    (void)ctx;
    return 0;
}

int32_t ENH_API_Free_MR(SCH_ctx* ctx) {
    ctx->mr = nullptr;
    ctx->mr_sb = nullptr;
    return 1;
}

}  // extern "C"
