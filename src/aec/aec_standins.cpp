// Stand-ins: entry points of this module that the lifecycle visits before the
// module itself is built. They do the least their callers rely on.
#include "aec/aec_agc.h"
#include "core/module_api.h"

extern "C" {

// Of the suppressor's update only the AGC settings of both microphones: the
// near-end front end scales the microphones by the microphone-1 setting.
int32_t ENH_API_Update_ES(SCH_ctx* ctx) {
    if (ctx->aec2 == nullptr || ctx->p_host == nullptr) return 0;
    update_AGC_gain(&ctx->aec2->agc_rec[0].agc_setting, ctx->p_host->agc_gain);
    update_AGC_gain(&ctx->aec2->agc_rec[1].agc_setting, ctx->p_host->agc_gain);
    return 0;
}

int32_t ENH_API_Reset_ES(SCH_ctx* ctx) {
    (void)ctx;
    return 0;
}

}  // extern "C"
