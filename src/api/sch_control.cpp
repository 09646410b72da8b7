// Control module (start-up, bypass, logging switches, record FIR states) and
// the host's small controls.
#include <cstring>

#include "ZorSpeechEnh.h"
#include "aec/aec_agc.h"
#include "aec/aec_lifecycle.h"
#include "api/sch_instances.h"
#include "cb/cb_struct.h"
#include "core/call_trace.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "dsp/fixed_point.h"
#include "epl/epl.h"
#include "frontend/fe_filters.h"
#include "mainroutine/mr_struct.h"

extern "C" {

// Holds the control module and the small calls by which the host steers a running instance. Init
// puts the switches and counters in their starting state, and update loads them from the parser
// and prepares the two record FIRs and the fade-in. The setters and getters work directly on the
// context they are given and accept null. An init clears the whole context, so values set by the
// host, such as mutes or the log function, have to be set again after it.
SCH_ctx* ENH_API_Init_SCH(SCH_ctx* ctx) {
    ctx->allow_spk_dmnr = 0;
    ctx->nr_off_req = 0;
    ctx->dl_frame_cnt = 0;
    ctx->start_delay = 0;
    ctx->ul_frame_cnt = 0;
    for (auto& f : ctx->dev_flag) f = 0;
    ctx->bypass = 1;
    ctx->epl_pos = 0;
    return ctx;
}

int32_t ENH_API_Update_SCH(SCH_ctx* ctx, ENH_ctrl* host) {
    init_EPL_logger(&ctx->epl, host->common_params[0]);
    update_EPL_logger(&ctx->epl);

    const module_param_desc table[] = {
        {&ctx->bypass, 54, 14, 1, 0, nullptr},
        {reinterpret_cast<uint16_t*>(&ctx->start_delay), 54, 0, 4, 0, nullptr},
        {&ctx->dmnr_info_log, 54, 4, 1, 0, nullptr},
        {&ctx->allow_spk_dmnr, 54, 5, 1, 0, nullptr},
        {&ctx->sqos_copy_off, 54, 6, 1, 0, nullptr},
        {&ctx->no_fade_in, 10, 1, 1, 0, nullptr},
    };
    update_module_params(&ctx->parser, ENH_MODULE_SCH, table, 6);
    // Zero keeps meaning no delay, while 3 becomes 53. advance_start_counter compares before it
    // counts, so with 53 the first 53 calls report 0 and the 54th reports 1.
    if (ctx->start_delay != 0) ctx->start_delay = static_cast<int16_t>(ctx->start_delay + 50);

    FIR_Q15_INIT(&ctx->fir_a, SCH_FIR_TAPS, host->fir_coef[2][0], ctx->fir_a_hist, SCH_FIR_BLOCK);
    FIR_Q15_INIT(&ctx->fir_b, SCH_FIR_TAPS, host->fir_coef[2][1], ctx->fir_b_hist, SCH_FIR_BLOCK);
    // The record FIR stage keeps a 32-bit history in the first 90 words of each area.
    std::memset(ctx->fir_a_hist, 0, 90 * sizeof(int32_t));
    // 90 32-bit words are 360 bytes, the space of 180 of the 16-bit entries that FIR_Q15_INIT
    // takes as history.
    std::memset(ctx->fir_b_hist, 0, 90 * sizeof(int32_t));
    ctx->fir_a.data = ctx->fir_a_data;
    ctx->fir_b.data = ctx->fir_b_data;

    ctx->run_flags = 0;
    // 24 samples at 48 kHz; 8 at every other rate.
    ctx->fade_step = ctx->proc_rate == 48000 ? 24 : 8;
    ctx->ref_hpf_on = 0;
    // Depends on no_fade_in from the table above. 32767 is full scale in Q15, so the fade is
    // already complete; 0 starts it from silence, again on each update.
    ctx->fade_gain = ctx->no_fade_in ? 32767 : 0;
    return 0;
}

int32_t ENH_API_Reset_SCH(SCH_ctx*) {
    return 0;
}

// Keeps the low 8 bits, so 256 is stored as 0.
void ENH_API_Set_ul_enhance(uint32_t value, SCH_ctx* ctx) {
    if (ctx) ctx->ul_enhance = static_cast<uint8_t>(value);
}
void ENH_API_Set_dl_enhance(uint32_t value, SCH_ctx* ctx) {
    if (ctx) ctx->dl_enhance = static_cast<uint8_t>(value);
}
uint8_t ENH_API_Get_ul_enh_value(SCH_ctx* ctx) {
    return ctx ? ctx->ul_enhance : 0;
}
uint8_t ENH_API_Get_dl_enh_value(SCH_ctx* ctx) {
    return ctx ? ctx->dl_enhance : 0;
}
void ENH_API_Set_ul_mute(uint32_t value, SCH_ctx* ctx) {
    if (ctx) ctx->ul_mute = static_cast<uint8_t>(value);
}
void ENH_API_Set_dl_mute(uint32_t value, SCH_ctx* ctx) {
    if (ctx) ctx->dl_mute = static_cast<uint8_t>(value);
}

// Not a plain getter: each call advances the uplink counter, so it should be called once per
// frame.
int32_t ENH_API_Get_UL_enh_start_flag(ENH_ctrl* host) {
    if (host == nullptr || host->p_sch == nullptr) return 0;
    SCH_ctx* c = host->p_sch;
    return zor::advance_start_counter(&c->ul_frame_cnt, c->start_delay) ? 1 : 0;
}
int32_t ENH_API_Get_DL_enh_start_flag(ENH_ctrl* host) {
    if (host == nullptr || host->p_sch == nullptr) return 0;
    SCH_ctx* c = host->p_sch;
    return zor::advance_start_counter(&c->dl_frame_cnt, c->start_delay) ? 1 : 0;
}

uint16_t ENH_API_GetSWGain(SCH_ctx* ctx, uint32_t index) {
    const uint16_t i = static_cast<uint16_t>(index);
    // 65530 stands for no gain available, and callers have to test for it.
    if (ctx == nullptr || ctx->mr_sb == nullptr || i > 1) return 65530;
    return ctx->mr_sb->sw_gain[i];
}

ENH_ctrl* ENH_API_Get_ENH_ctrl_ptr(SCH_ctx* ctx) {
    return ctx ? ctx->p_host : nullptr;
}
uint16_t ENH_API_Get_frame_length(SCH_ctx* ctx) {
    return ctx ? static_cast<uint16_t>(ctx->frame_length) : 0;
}
uint16_t ENH_API_Get_EPL_data_size(SCH_ctx* ctx) {
    return ctx ? ctx->EPL_data_size : 0;
}
int32_t ENH_API_Get_Version(void) {
    return 0;
}

int32_t SET_SCH_mem_print_log(SCH_ctx* ctx, ENH_print_log_fn fn) {
    if (ctx == nullptr) return 0;
    // A null function is stored too and removes the logger.
    ctx->print_log = fn;
    return fn ? fn("set ENH print_log ptr\n") : 0;
}

void ENH_API_update_AGC_GAIN(SCH_ctx* ctx, ENH_ctrl* host) {
    if (ctx == nullptr || host == nullptr) return;
    auto apply = [](SCH_ctx* c, int32_t db) {
        if (c->aec2 == nullptr) return;
        update_AGC_gain(&c->aec2->agc_rec[0].agc_setting, db);
        update_AGC_gain(&c->aec2->agc_rec[1].agc_setting, db);
    };
    apply(ctx, host->agc_gain);
    if (ctx->dmnr_on && !ctx->dmnr_spk_mode && zcb::cb_module_runs(ctx))
        ENH_VISIT(ENH_CB_set_hvad_gain_index, ctx, host->agc_gain);
    // host must be the first record of the pair, as the second instance takes its gain from
    // host[1].
    SCH_ctx* c2 = zor::second_instance(ctx, ctx->app_mode);
    if (c2 != nullptr) apply(c2, host[1].agc_gain);
}

void Reverse_PlaybackGain(const int32_t* in, int16_t* out, int16_t gain, int16_t n) {
    if (in == nullptr || out == nullptr) return;
    const int e = gain == 0 ? 0 : zfx::norm_q15(gain);
    const int16_t m = zfx::shl_q15(gain, e);
    // 2^29 / m is the reciprocal in Q14. At m = 16384 it would be 32768, one too many for Q15, so
    // it is capped; the test on 0 also avoids dividing by zero.
    const int32_t inv = (gain == 0 || m <= 16384) ? 32767 : (int32_t(1) << 29) / m;
    for (int i = 0; i < n; ++i) {
        int32_t p = static_cast<int32_t>((int64_t(inv) * in[i]) >> 15);
        // The offset of 2 puts unity at a gain of 4096, where e is 2 and no shift remains. A gain
        // of 8192 halves the signal and 2048 doubles it.
        if (p != 0) p = e >= 2 ? zfx::shl_q31(p, e - 2) : (p >> (2 - e));
        // Rounds to the upper 16 bits: 98304 becomes 2. The 64-bit sum keeps the rounding from
        // overflowing near full scale.
        out[i] = zfx::sat_q15((int64_t(p) + 32768) >> 16);
    }
}

}  // extern "C"
