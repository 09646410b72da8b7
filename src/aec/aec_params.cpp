// The echo canceller's parameter update: three descriptor tables (the
// canceller record, its second record, the context switches), then the
// halving of the reference clip level; and the small converters of the echo
// engine's parameter fields.
#include "aec/aec_params.h"

#include "aec/aec_loopback.h"
#include "aec/aec_struct.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "param/param_parser.h"

extern "C" {

const uint16_t AES_overestimate_table[4] = {32767, 23197, 16384, 11626};
const uint16_t BGNT_stepsize_weighting_table[4] = {32767, 26214, 20972, 16777};
const uint16_t est_echo_weighting[4] = {0, 9830, 22938, 32767};

}  // extern "C"

namespace {

constexpr uint16_t kLastIndex = 3;  // last entry of the four-entry tables

uint16_t from_table(const uint16_t (&table)[4], uint16_t v) {
    return table[v < kLastIndex ? v : kLastIndex];
}

// A two-way switch: 0 and 1 select the settings, any other value passes.
uint16_t two_way(uint16_t v, uint16_t off, uint16_t on) {
    return v == 0 ? off : (v == 1 ? on : v);
}

// The parameter bit clears the halving of the clip level.
uint16_t clip_half_of(uint16_t bit) {
    return reverse_bit(bit);
}

uint16_t* u16(int16_t* p) {
    return reinterpret_cast<uint16_t*>(p);
}

// Fields of the canceller record.
void update_canceller(param_parser* p, AEC_struct* a) {
    const module_param_desc table[] = {
        {&a->es_opt, 0, 10, 2, 0, nullptr},
        {&a->epc_sens, 0, 12, 2, 0, nullptr},
        {&a->lspk_dt_improv, 0, 14, 1, 0, nullptr},
        {&a->ref_clip_on, 0, 15, 1, 1, nullptr},
        {&a->aec_handset_mode, 1, 0, 1, 1, nullptr},
        {&a->cng_add_on, 1, 5, 1, 0, nullptr},
        {&a->second_pass_on, 1, 7, 1, 0, nullptr},
        {&a->es_no_hold, 1, 10, 1, 0, nullptr},
        {&a->nlp_opt, 1, 11, 1, 0, nullptr},
        {&a->epc_disable, 1, 13, 1, 0, nullptr},
        {&a->es_echo_update_on, 2, 15, 1, 0, nullptr},
        {&a->ref_gain_on, 5, 14, 1, 1, nullptr},
        {u16(&a->ref_clip_level), 6, 0, 4, 1, AEC_clip_value},
        {&a->cng_param, 12, 0, 5, 0, nullptr},
        {&a->low_level_mode, 12, 7, 1, 1, nullptr},
        {&a->dt_mode, 17, 8, 2, 0, nullptr},
        {&a->tcl_low_init, 18, 15, 1, 1, nullptr},
        {&a->agc_freeze, 3, 14, 1, 1, nullptr},
        {&a->agc_vad_opt, 3, 13, 1, 1, nullptr},
        {&a->fe_vad_opt, 0, 8, 1, 0, nullptr},
        {&a->ref_hb_boost, 1, 4, 1, 1, nullptr},
        {&a->cng_fe_only, 12, 5, 1, 0, nullptr},
        {&a->es_alt_set.fsh_overest, 9, 11, 2, 0, AES_overestimation},
        {&a->hb_vad_on, 12, 8, 1, 1, nullptr},
        {&a->ref_clip_half, 1, 6, 1, 1, clip_half_of},
        {&a->bgnt_on, 7, 15, 1, 0, nullptr},
        {&a->bgnt_weight, 7, 13, 2, 0, BGNT_stepsize_weighting_value},
        {&a->cng_lowpass_only, 11, 9, 1, 0, nullptr},
    };
    static_assert(sizeof table / sizeof table[0] == 28, "28 canceller fields");
    update_module_params(p, ENH_MODULE_AEC, table, 28);
}

// Reverb-filter fields of the second record.
void update_reverb(param_parser* p, AEC2_struct* b) {
    const module_param_desc table[] = {
        {&b->reverb_on, 11, 12, 1, 0, nullptr},
        {u16(&b->reverb_band), 11, 13, 1, 1, Reverb_band_Switch},
        {&b->reverb_floor[0], 29, 0, 5, 0, nullptr},
        {&b->reverb_floor[1], 29, 5, 5, 0, nullptr},
        {&b->reverb_floor[2], 29, 10, 5, 0, nullptr},
        {&b->reverb_switch_speed, 29, 15, 1, 0, Reverb_switch_speed},
    };
    update_module_params(p, ENH_MODULE_AEC, table, 6);
}

// Switches of the context that other modules read: the reference high-pass of
// the front end, the filter length, the ring delay and the microphone delay.
void update_context(SCH_ctx* c) {
    const module_param_desc table[] = {
        {&c->ref_hpf_on, 12, 6, 1, 1, nullptr},
        {&c->long_filter_on, 12, 15, 1, 1, nullptr},
        {&c->whistle_init_delay, 15, 0, 8, 1, nullptr},
        {u16(&c->mic_delay), 15, 8, 4, 1, nullptr},
    };
    update_module_params(&c->parser, ENH_MODULE_AEC, table, 4);
}

}  // namespace

extern "C" {

int32_t ENH_API_Update_AEC(SCH_ctx* ctx, ENH_ctrl*) {
    if (ctx == nullptr) return 0;
    AEC_struct* a = ctx->aec;
    if (a != nullptr) {
        a->dmnr_on_copy = ctx->dmnr_on;
        update_canceller(&ctx->parser, a);
        if (a->p_aec2 != nullptr) update_reverb(&ctx->parser, a->p_aec2);
    }
    update_context(ctx);
    // The level is converted afresh at every update, so it is never halved twice.
    if (a != nullptr && a->ref_clip_half != 0) a->ref_clip_level = int16_t(a->ref_clip_level >> 1);
    return 0;
}

uint16_t AES_overestimation(uint16_t v) {
    return from_table(AES_overestimate_table, v);
}

uint16_t BGNT_stepsize_weighting_value(uint16_t v) {
    return from_table(BGNT_stepsize_weighting_table, v);
}

uint16_t ES_estimated_echo_control(uint16_t v) {
    return from_table(est_echo_weighting, v);
}

uint16_t Residual_echo_cal(uint16_t v) {
    return v == 0 || v >= 16 ? 0 : uint16_t(1u << v);
}

uint16_t AEC_AES_bound(uint16_t v) {
    return uint16_t(uint32_t(v) * 2048u);
}

uint16_t Reverb_band_Switch(uint16_t v) {
    return two_way(v, 5, 7);
}

uint16_t Reverb_switch_speed(uint16_t v) {
    return two_way(v, 300, 200);
}

uint16_t DT_thd_value(uint16_t v) {
    return two_way(v, 2000, 21700);
}

}  // extern "C"
