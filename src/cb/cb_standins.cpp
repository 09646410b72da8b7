// Stand-ins: entry points of this module that the lifecycle visits before the
// module itself is built. They do the least their callers rely on.
#include "api/module_api.h"

extern "C" {

int32_t ENH_API_Init_CB(SCH_ctx* ctx) {
    (void)ctx;
    return 0;
}

int32_t ENH_API_Update_CB(SCH_ctx* ctx, ENH_ctrl* host) {
    (void)ctx;
    (void)host;
    return 0;
}

int32_t ENH_API_Reset_CB(SCH_ctx* ctx) {
    (void)ctx;
    return 0;
}

void ENH_CB_set_hvad_gain_index(SCH_ctx* ctx, int32_t agc_gain_db) {
    (void)ctx;
    (void)agc_gain_db;
}

}  // extern "C"
