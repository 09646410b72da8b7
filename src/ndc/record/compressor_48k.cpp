// Record compressor module (module 11): memory, set-up, the parameter map with
// the two static curves, release and reset.
#include <cstring>
#include <initializer_list>

#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "dsp/fixed_point.h"
#include "ndc/record/record_stages.h"
#include "param/param_parser.h"

namespace {

constexpr uint32_t R = 1;  // the field resets its module when it changes

constexpr int32_t kRecordBytes = (sizeof(Compressor_48K_struct) + 15) / 16 * 16;

uint16_t* w16(int16_t& f) {
    return reinterpret_cast<uint16_t*>(&f);
}

int16_t diff16(int32_t a, int32_t b) {
    return static_cast<int16_t>(a - b);
}

// Limiter output levels (linear peaks) by limiter selector.
constexpr int16_t kFrontLimit[4] = {29205, 29205, 23198, 20675};  // -1, -1, -3, -4 dB
constexpr int16_t kRearLimit[4] = {32767, 29205, 26029, 23198};   //  0, -1, -2, -3 dB

int16_t pick_limit(const int16_t (&table)[4], uint16_t sel) {
    return table[sel < 4 ? sel : 0];
}

// The levels both records share: expander drop, floor index, -80 dB floor and
// the full-scale top.
void common_levels(Compressor_48K_struct* k) {
    k->exp_drop_level = db_mdb2(6);
    k->floor_gain_idx = static_cast<int16_t>(k->makeup_db > 6 ? k->makeup_db - 6 : 0);
    k->bottom_level = static_cast<int16_t>(-db_mdb2(80));
    k->top_level = static_cast<int16_t>(-db_mdb2(0));
}

// The static curve of a record: make-up M between the expander threshold E and
// the compression threshold K, a straight line from K + M to the limiter level A
// at full scale above K, and from M down to M - 6 dB between E and the floor X.
// Restarts the smoothed gains 12 dB below the make-up.
void compute_curve(Compressor_48K_struct* k, uint16_t cpsr_db) {
    const int makeup = zfx::clamp<int>(k->makeup_db, 0, 30);
    const int16_t M = db_mdb2(static_cast<int16_t>(makeup));
    const int16_t K = static_cast<int16_t>(-db_mdb2(static_cast<int16_t>(makeup + cpsr_db)));
    const int16_t A = k->limit_level, T = k->top_level, E = k->exp_thd, X = k->bottom_level;
    const int16_t P = k->exp_drop_level;
    k->makeup_level = M;
    k->comp_thd = K;
    const int16_t above = diff16(diff16(A, K), M);
    k->comp_slope = div_s_drc(above, diff16(T, K));
    k->comp_offset = static_cast<int16_t>(
        A + ((int32_t(above) * div_s_drc(static_cast<int16_t>(-T >> 1), diff16(T, K))) >> 14));
    const int16_t span4 = static_cast<int16_t>(4 * diff16(E, X));
    k->exp_slope = div_s_drc(static_cast<int16_t>(diff16(E, X) + P), span4);
    k->exp_offset = static_cast<int16_t>(
        M + ((int32_t(div_s_drc(static_cast<int16_t>(-E >> 2), span4)) * P) >> 11));
    const uint32_t start = DRC_gain_table[makeup > 12 ? makeup - 12 : 0];
    k->gain_ch0 = k->gain_ch1 = start << 16;
    k->flat_gain = DRC_gain_table[makeup];
}

void apply_maps(SCH_ctx* ctx, Compressor_48K_struct* f, Compressor_48K_struct* r) {
    const module_param_desc switches[] = {
        {&ctx->rec_agc_on, 0, 8, 1, R, nullptr},
        {&ctx->rec_agc_flag, 0, 9, 1, R, nullptr},
        {w16(ctx->rec_gain_floor), 5, 8, 4, R, AGC_low_bound},
        {&ctx->comp_front_off, 15, 9, 1, R, nullptr},
        {&ctx->comp_rear_off, 15, 10, 1, R, nullptr},
    };
    const module_param_desc front[] = {
        {w16(f->release_sel), 0, 10, 2, R, nullptr},  {w16(f->attack_sel), 0, 12, 2, R, nullptr},
        {&f->limiter_sel, 0, 14, 2, R, nullptr},      {&f->unlinked, 15, 15, 1, 0, nullptr},
        {w16(f->exp_thd), 6, 11, 2, R, set_expd_thd},
    };
    const module_param_desc rear[] = {
        {&r->boost_db, 9, 11, 1, R, DRC2_Add_10dB},
        {&r->cpsr_db, 6, 8, 3, R, set_cpsr_thd},
    };
    update_module_params(&ctx->parser, ENH_MODULE_COMPRESSOR_48K, switches, 5);
    update_module_params(&ctx->parser, ENH_MODULE_COMPRESSOR_48K, front, 5);
    update_module_params(&ctx->parser, ENH_MODULE_COMPRESSOR_48K, rear, 2);
    if (ctx->drc != nullptr) {
        const module_param_desc bounder[] = {{w16(ctx->drc->ul_bnd_idx), 3, 2, 2, R, nullptr}};
        update_module_params(&ctx->parser, ENH_MODULE_COMPRESSOR_48K, bounder, 1);
    }
}

// The fifth table: the record AGC's thresholds, rates and start offset.
void apply_agc_map(SCH_ctx* ctx, Compressor_48K_struct* f) {
    const module_param_desc agc[] = {
        {w16(f->exp_thd), 0, 0, 2, R, AGC_Release_THD},
        {w16(f->limit_level), 0, 6, 2, R, AGC_Limiter_THD},
        {&f->expander_on, 5, 0, 3, R, AGC_Releaserate},
        {w16(f->floor_gain_idx), 5, 4, 3, R, AGC_Limiter_changerate},
        {w16(f->comp_offset), 5, 12, 3, R, nullptr},
    };
    update_module_params(&ctx->parser, ENH_MODULE_COMPRESSOR_48K, agc, 5);
}

}  // namespace

extern "C" {

int32_t ENH_API_Get_Compressor_48K_Memory(void) {
    return 2 * kRecordBytes;
}

int32_t ENH_API_Compressor_48K_Alloc(SCH_ctx* ctx, void* block) {
    if (ctx != nullptr && block != nullptr) {
        unsigned char* at = static_cast<unsigned char*>(block);
        ctx->comp_front = reinterpret_cast<Compressor_48K_struct*>(at);
        ctx->comp_rear = reinterpret_cast<Compressor_48K_struct*>(at + kRecordBytes);
    }
    return 2 * kRecordBytes / 4;
}

// Both records and the module's context fields start from zero; then the
// channel count and the curve switch.
int32_t ENH_API_Init_Compressor_48K(SCH_ctx* ctx) {
    if (ctx == nullptr || ctx->comp_front == nullptr || ctx->comp_rear == nullptr) return 0;
    for (Compressor_48K_struct* k : {ctx->comp_front, ctx->comp_rear}) {
        std::memset(k, 0, sizeof *k);
        k->stereo = ctx->app_mode == ENH_MODE_RECORD_STEREO ? 1 : 0;
        k->curve_on = 1;
    }
    ctx->comp_front_off = ctx->comp_rear_off = ctx->gdrc_on = 0;
    ctx->rec_agc_on = ctx->rec_agc_flag = 0;
    std::memset(ctx->over_hist, 0, sizeof ctx->over_hist);
    std::memset(ctx->dec_hist, 0, sizeof ctx->dec_hist);
    ctx->over_level_thd = 0;
    ctx->rec_gain_floor = 0;
    return 0;
}

int32_t ENH_API_Update_Compressor_48K(SCH_ctx* ctx, ENH_ctrl* host) {
    if (ctx == nullptr || host == nullptr || ctx->comp_front == nullptr ||
        ctx->comp_rear == nullptr)
        return 0;
    Compressor_48K_struct* f = ctx->comp_front;
    Compressor_48K_struct* r = ctx->comp_rear;
    apply_maps(ctx, f, r);

    r->limiter_sel = f->limiter_sel;
    r->attack_sel = f->attack_sel;
    r->release_sel = f->release_sel;
    r->unlinked = f->unlinked;
    r->gain_idx_copy = ctx->drc != nullptr ? static_cast<uint16_t>(ctx->drc->ul_gain.gain_idx) : 0;
    ctx->gdrc_on = ctx->drc != nullptr ? ctx->drc->ul_gdrc_on & 1 : 0;

    const int16_t front_db = static_cast<int16_t>(static_cast<int16_t>(host->agc_gain) - 7);
    f->makeup_db = static_cast<uint16_t>(zfx::clamp<int16_t>(front_db, 0, 30));
    const int16_t rear_db = static_cast<int16_t>(r->gain_idx_copy + r->boost_db + 9);
    r->makeup_db = static_cast<uint16_t>(zfx::clamp<int16_t>(rear_db, 0, 30));
    for (Compressor_48K_struct* k : {f, r}) {
        k->expander_on = 1;
        k->exp_drop_db = 6;
    }

    common_levels(f);
    f->limit_level = linear_mdb2(pick_limit(kFrontLimit, f->limiter_sel));
    if (f->exp_thd == 0) {
        f->exp_thd = static_cast<int16_t>(-db_mdb2(72));
        f->expander_on = r->expander_on = 0;
    }
    if (ctx->rec_agc_on) {
        apply_agc_map(ctx, f);
        Set_AGC_48K(ctx, host, f->makeup_db);
    } else {
        compute_curve(f, r->cpsr_db);
    }

    common_levels(r);
    r->exp_thd = static_cast<int16_t>(-db_mdb2(72));
    r->limit_level = linear_mdb2(pick_limit(kRearLimit, r->limiter_sel));
    compute_curve(r, r->cpsr_db);
    return 0;
}

// A module reset leaves the records as the last update set them.
int32_t ENH_API_Reset_Compressor_48K(SCH_ctx*) {
    return 0;
}

void free_compressor_48K(SCH_ctx* ctx) {
    for (Compressor_48K_struct* k : {ctx->comp_front, ctx->comp_rear}) {
        if (k == nullptr) continue;
        k->flat_gain = 0;
        k->makeup_level = 0;
        k->gain_ch0 = k->gain_ch1 = 0;
        k->limit_level = k->comp_thd = k->exp_thd = k->exp_slope = k->exp_offset = 0;
        k->comp_offset = k->comp_slope = k->bottom_level = k->top_level = 0;
    }
    ctx->comp_front = nullptr;
    ctx->comp_rear = nullptr;
}

int32_t ENH_API_Free_Compressor_48K(SCH_ctx* ctx) {
    if (ctx != nullptr) free_compressor_48K(ctx);
    return 1;
}

// Other empty bodies of the library share the reset's.
int32_t DMNR_analysis_filter_spk(SCH_ctx*) __attribute__((alias("ENH_API_Reset_Compressor_48K")));
int32_t debug_dump(SCH_ctx*) __attribute__((alias("ENH_API_Reset_Compressor_48K")));
int32_t debug_mkdir(SCH_ctx*) __attribute__((alias("ENH_API_Reset_Compressor_48K")));
int32_t debug_read(SCH_ctx*) __attribute__((alias("ENH_API_Reset_Compressor_48K")));
int32_t debug_set_dump_dir(SCH_ctx*) __attribute__((alias("ENH_API_Reset_Compressor_48K")));

}  // extern "C"
