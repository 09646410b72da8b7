// Stand-ins: entry points of this module that the lifecycle visits before the
// module itself is built. They do the least their callers rely on.
#include "core/module_api.h"

extern "C" {

int32_t ENH_API_Init_DMNR_spk(SCH_ctx* ctx) {
    (void)ctx;
    return 0;
}

int32_t ENH_API_Update_DMNR_spk(SCH_ctx* ctx, ENH_ctrl* host) {
    (void)ctx;
    (void)host;
    return 0;
}

int32_t ENH_API_Reset_DMNR_spk(SCH_ctx* ctx) {
    (void)ctx;
    return 0;
}

int32_t ENH_API_Free_DMNR_spk(SCH_ctx* ctx) {
    ctx->dmnr_spk = nullptr;
    return 1;
}

}  // extern "C"
