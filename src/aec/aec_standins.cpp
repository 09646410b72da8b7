// Stand-ins: entry points of this module that the lifecycle visits before the
// module itself is built. They do the least their callers rely on.
#include "aec/aec_agc.h"
#include "aec/aec_params.h"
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

// The converters the suppressor's parameter update uses.
const uint16_t AES_overestimate_table[4] = {32767, 23197, 16384, 11626};
const uint16_t est_echo_weighting[4] = {0, 9830, 22938, 32767};

uint16_t AES_overestimation(uint16_t v) {
    return AES_overestimate_table[v < 3 ? v : 3];
}

uint16_t ES_estimated_echo_control(uint16_t v) {
    return est_echo_weighting[v < 3 ? v : 3];
}

uint16_t Residual_echo_cal(uint16_t v) {
    return v == 0 || v >= 16 ? 0 : uint16_t(1u << v);
}

uint16_t AEC_AES_bound(uint16_t v) {
    return uint16_t(uint32_t(v) * 2048u);
}

// Of the microphone AGC's reset only the setting, which the near-end front
// end scales the microphones by, and the band count.
void init_AGC_parms(AGC_struct* rec, int32_t db, int32_t bands, int32_t) {
    update_AGC_gain(&rec->agc_setting, db);
    rec->agc_bands = static_cast<int16_t>(bands);
}

}  // extern "C"
