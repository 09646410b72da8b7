// The echo suppressor's parameter sets and reset: the host's parameter words
// fill the active set in the second canceller record and, in loudspeaker use,
// the alternate set a change of main microphone swaps in; the lower bounds
// (normal, alternate, reverberant) are mapped from 5-bit indices; the reset
// starts the gains, the hold, the block statistics and the AGC records.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "aec/aec_agc.h"
#include "aec/aec_es.h"
#include "aec/aec_params.h"
#include "aec/aec_canceller.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "dsp/fixed_point.h"
#include "mainroutine/mr_struct.h"
#include "param/param_parser.h"

extern "C" {

const uint16_t ES_lower_bound_table[32] = {26,   33,   41,    52,    65,    82,    104,   130,
                                           164,  207,  260,   328,   413,   519,   654,   823,
                                           1036, 1304, 1642,  2067,  2603,  3277,  4125,  5193,
                                           6538, 8231, 10362, 13045, 16388, 20675, 26028, 32767};

const uint16_t ESR_THD[16] = {16384, 16384, 16384, 16384, 16384, 16384, 16384, 24600,
                              24600, 24600, 24600, 24600, 24600, 24600, 24600, 24600};

}  // extern "C"

namespace {

constexpr int16_t kZeroExp = -15;
constexpr uint16_t kHoldBlocks = 350;      // start-up hold budget in far-end blocks
constexpr int32_t kFourFifths = 52428;     // 0.8 in Q16
constexpr int16_t kFourFifthsQ15 = 26214;  // 0.8 in Q15
constexpr int kLowNibble = 15;

uint16_t* u16(int16_t* p) {
    return reinterpret_cast<uint16_t*>(p);
}

// The words a main-microphone change swaps: nlp_level .. est_echo_w[2] (all
// but the over-estimation factor, which has its own parameter field).
constexpr size_t kCopiedWords =
    offsetof(ES_set_struct, fsh_overest) - offsetof(ES_set_struct, nlp_level);
static_assert(kCopiedWords == offsetof(ES_alt_set_struct, fsh_overest), "same order in both sets");

// A bound triple from three 5-bit indices: the first as listed, the other two
// at 0.8 of their entry.
void map_bounds(uint16_t* bound) {
    for (int g = 0; g < 3; ++g) {
        const uint16_t t = ES_lower_bound_table[zfx::clamp<int>(bound[g], 0, 31)];
        bound[g] = g == 0 ? t : uint16_t((uint32_t(t) * kFourFifths + 32768) >> 16);
    }
}

void active_set(param_parser* p, ES_set_struct* s) {
    const module_param_desc table[] = {
        {u16(&s->nlp_level), 0, 0, 8, 0, nullptr},
        {&s->es_lowband_opt, 0, 9, 1, 0, nullptr},
        {&s->es_off, 1, 1, 1, 0, nullptr},
        {&s->nl_est_mode, 1, 2, 2, 0, nullptr},
        {&s->vowel_on, 1, 9, 1, 0, nullptr},
        {&s->fsh_fast, 1, 12, 1, 0, nullptr},
        {&s->es_smooth_off, 1, 14, 1, 0, nullptr},
        {&s->reverb_bound_auto, 1, 15, 1, 0, nullptr},
        {&s->fsh_floor, 12, 11, 4, 0, AEC_AES_bound},
        {&s->es_res_mult[0], 16, 0, 3, 0, Residual_echo_cal},
        {&s->es_res_mult[1], 16, 3, 3, 0, Residual_echo_cal},
        {&s->es_fall_sel[0], 16, 6, 2, 0, nullptr},
        {&s->es_res_mult[2], 16, 8, 3, 0, Residual_echo_cal},
        {&s->es_res_mult[3], 16, 11, 3, 0, Residual_echo_cal},
        {&s->es_fall_sel[1], 16, 14, 2, 0, nullptr},
        {&s->es_res_mult[4], 17, 0, 3, 0, Residual_echo_cal},
        {&s->es_res_mult[5], 17, 3, 3, 0, Residual_echo_cal},
        {&s->es_fall_sel[2], 17, 6, 2, 0, nullptr},
        {&s->est_echo_w[0], 17, 10, 2, 0, ES_estimated_echo_control},
        {&s->est_echo_w[1], 17, 12, 2, 0, ES_estimated_echo_control},
        {&s->est_echo_w[2], 17, 14, 2, 0, ES_estimated_echo_control},
        {&s->es_floor[0], 18, 0, 5, 0, nullptr},
        {&s->es_floor[1], 18, 5, 5, 0, nullptr},
        {&s->es_floor[2], 18, 10, 5, 0, nullptr},
        {&s->fsh_overest, 12, 9, 2, 0, AES_overestimation},
    };
    static_assert(sizeof table / sizeof table[0] == 25, "25 suppressor fields");
    update_module_params(p, ENH_MODULE_AEC, table, 25);
}

void alternate_set(param_parser* p, ES_alt_set_struct* s) {
    const module_param_desc table[] = {
        {&s->es_res_mult[0], 26, 0, 3, 0, Residual_echo_cal},
        {&s->es_res_mult[1], 26, 3, 3, 0, Residual_echo_cal},
        {&s->es_fall_sel[0], 26, 6, 2, 0, nullptr},
        {&s->es_res_mult[2], 26, 8, 3, 0, Residual_echo_cal},
        {&s->es_res_mult[3], 26, 11, 3, 0, Residual_echo_cal},
        {&s->es_fall_sel[1], 26, 14, 2, 0, nullptr},
        {&s->es_res_mult[4], 27, 0, 3, 0, Residual_echo_cal},
        {&s->es_res_mult[5], 27, 3, 3, 0, Residual_echo_cal},
        {&s->es_fall_sel[2], 27, 6, 2, 0, nullptr},
        {&s->est_echo_w[0], 27, 10, 2, 0, ES_estimated_echo_control},
        {&s->est_echo_w[1], 27, 12, 2, 0, ES_estimated_echo_control},
        {&s->est_echo_w[2], 27, 14, 2, 0, ES_estimated_echo_control},
        {&s->es_floor[0], 28, 0, 5, 0, nullptr},
        {&s->es_floor[1], 28, 5, 5, 0, nullptr},
        {&s->es_floor[2], 28, 10, 5, 0, nullptr},
    };
    static_assert(sizeof table / sizeof table[0] == 15, "15 alternate fields");
    update_module_params(p, ENH_MODULE_AEC, table, 15);
}

// In handset use the alternate set is the active one (all but the
// over-estimation factor).
void copy_to_alternate(const ES_set_struct& s, ES_alt_set_struct* alt) {
    std::memcpy(alt, &s.nlp_level, kCopiedWords);
}

// The one-word set of word 2: floors and multipliers from its fields, no fall
// selectors and no TCL weights.
void one_word_set(ES_set_struct* s, int16_t w) {
    s->es_floor[0] = uint16_t(w);
    s->es_floor[1] = s->es_floor[2] = uint16_t(zfx::mul_r_q15(w, kFourFifthsQ15));
    for (int g = 0; g < 3; ++g) {
        s->es_res_mult[2 * g] = uint16_t(w & kLowNibble);
        s->es_res_mult[2 * g + 1] = uint16_t((w >> 4) & kLowNibble);
        s->es_fall_sel[g] = 0;
        s->est_echo_w[g] = 0;
    }
}

}  // namespace

extern "C" {

int32_t ENH_API_Update_ES(SCH_ctx* ctx) {
    if (ctx == nullptr || ctx->aec == nullptr || ctx->aec2 == nullptr) return 0;
    AEC_struct* a = ctx->aec;
    AEC2_struct* b = ctx->aec2;
    ES_set_struct& s = b->es_set;
    const bool handset = a->aec_handset_mode != 0;

    active_set(&ctx->parser, &s);
    if (!handset) {
        alternate_set(&ctx->parser, &a->es_alt_set);
        map_bounds(a->es_alt_set.es_floor);
    }
    map_bounds(s.es_floor);
    if (a->es_echo_update_on == 0) {
        if (handset) copy_to_alternate(s, &a->es_alt_set);
        one_word_set(&s, int16_t(ctx->parser.param[2]));
    } else if (handset) {
        copy_to_alternate(s, &a->es_alt_set);
    }
    map_bounds(b->reverb_floor);

    const int32_t db = ctx->p_host != nullptr ? ctx->p_host->agc_gain : 0;
    for (AGC_struct& rec : b->agc_rec) {
        update_AGC_gain(&rec.agc_setting, db);
        if (ctx->mr != nullptr && ctx->mr->cal_mode != 0) init_AGC_time_parms(&rec, db);
    }
    b->es_off_param = s.es_off;
    b->es_smooth_off_param = s.es_smooth_off;
    return 0;
}

int32_t ENH_API_Reset_ES(SCH_ctx* ctx) {
    if (ctx == nullptr || ctx->aec == nullptr || ctx->aec2 == nullptr) return 0;
    AEC_struct* a = ctx->aec;
    AEC2_struct* b = ctx->aec2;
    b->vowel_state = 0;
    b->es_hold_events = 0;
    b->es_hold_left = kHoldBlocks;
    b->es_hold = 0;
    b->es_epc_count = 0;
    std::fill(std::begin(b->es_echo_slow), std::end(b->es_echo_slow), int16_t(0));
    std::fill(std::begin(b->es_echo_slow_exp), std::end(b->es_echo_slow_exp), kZeroExp);
    std::fill(std::begin(b->nl_echo), std::end(b->nl_echo), uint16_t(0));
    // The canceller's block statistics and flags (which the canceller carries
    // from block to block) start with the echo-path gains at their start value.
    zaec::reset_canceller_statistics(a);

    const int32_t db = ctx->p_host != nullptr ? ctx->p_host->agc_gain : 0;
    for (AGC_struct& rec : b->agc_rec) init_AGC_parms(&rec, db, a->num_bands, a->agc_vad_opt);

    init_esp_parms(&b->esp, a);
    init_FSH_parms(&b->fsh, a);
    return 0;
}

void init_esp_parms(ESP_struct* esp, AEC_struct* aec) {
    esp->es_gain_out16 = zfx::kQ15Max;
    const uint16_t start = aec != nullptr && aec->es_no_hold != 0 ? zfx::kQ15Max : 0;
    for (int b = 0; b < AEC_NUM_BANDS; ++b) {
        esp->es_gain_out[b] = zfx::kQ15Max;
        esp->es_gain[b] = start;
        esp->es_out_mag[b] = 0;
    }
    esp->es_dt_hold = 0;
}

void init_FSH_parms(FSH_struct* fsh, AEC_struct*) {
    for (int b = 0; b < AEC_NUM_BANDS; ++b) {
        fsh->fsh_ratio[b] = 0;
        fsh->fsh_thr[b] = ESR_THD[b];
    }
    fsh->fsh_count = 0;
    fsh->fsh_hold = 0;
    fsh->fsh_sum_ref = fsh->fsh_sum_out = 0;
    fsh->reverb_tail_flag = 0;
    fsh->fsh_gain_target = fsh->fsh_gain = fsh->fsh_gain_low = zfx::kQ15Max;
}

}  // extern "C"
