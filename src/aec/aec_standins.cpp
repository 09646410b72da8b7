// Stand-ins: entry points of this module that the lifecycle visits before the
// module itself is built. They do the least their callers rely on.
#include "aec/aec_agc.h"
#include "core/module_api.h"

extern "C" {

// Of the canceller's update only its table of context switches, which other
// modules read (front-end reference high-pass, filter length, ring delay,
// microphone delay).
int32_t ENH_API_Update_AEC(SCH_ctx* ctx, ENH_ctrl*) {
    const module_param_desc table[] = {
        {&ctx->ref_hpf_on, 12, 6, 1, 1, nullptr},
        {&ctx->long_filter_on, 12, 15, 1, 1, nullptr},
        {&ctx->whistle_init_delay, 15, 0, 8, 1, nullptr},
        {reinterpret_cast<uint16_t*>(&ctx->mic_delay), 15, 8, 4, 1, nullptr},
    };
    update_module_params(&ctx->parser, ENH_MODULE_AEC, table, 4);
    return 0;
}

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
