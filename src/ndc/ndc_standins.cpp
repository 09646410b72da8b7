// Stand-ins: entry points of this module that the lifecycle visits before the
// module itself is built. They do the least their callers rely on.
#include "core/module_api.h"
#include "ndc/ndc_struct.h"

extern "C" {

int32_t ENH_API_Init_STE(SCH_ctx* ctx) {
    ndc_clear(ctx->ste_io);
    ndc_clear(ctx->ste);
    return 0;
}

// The record frame's switches start off: no record AGC, compressors and no GDRC.
int32_t ENH_API_Init_Compressor_48K(SCH_ctx* ctx) {
    ndc_clear(ctx->comp_front);
    ndc_clear(ctx->comp_rear);
    ctx->comp_front_off = ctx->comp_rear_off = 0;
    ctx->gdrc_on = 0;
    ctx->rec_agc_on = ctx->rec_agc_flag = 0;
    return 0;
}

int32_t ENH_API_Update_STE(SCH_ctx* ctx, ENH_ctrl* host) {
    (void)ctx;
    (void)host;
    return 0;
}

// The record frame runs the graphical DRC while the uplink GDRC switch is on.
int32_t ENH_API_Update_Compressor_48K(SCH_ctx* ctx, ENH_ctrl* host) {
    (void)host;
    ctx->gdrc_on = ctx->drc != nullptr ? (ctx->drc->ul_gdrc_on & 1) : 0;
    return 0;
}

int32_t ENH_API_Reset_STE(SCH_ctx* ctx) {
    (void)ctx;
    return 0;
}

int32_t ENH_API_Reset_Compressor_48K(SCH_ctx* ctx) {
    (void)ctx;
    return 0;
}

int32_t Set_TNR_Bound(SCH_ctx* ctx) {
    (void)ctx;
    return 0;
}

int32_t ENH_API_Free_STE(SCH_ctx* ctx) {
    ctx->ste_io = nullptr;
    ctx->ste = nullptr;
    return 1;
}

int32_t ENH_API_Free_Compressor_48K(SCH_ctx* ctx) {
    ctx->comp_front = nullptr;
    ctx->comp_rear = nullptr;
    return 1;
}

}  // extern "C"
