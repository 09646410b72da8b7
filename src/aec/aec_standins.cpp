// Stand-ins: entry points of this module that the lifecycle visits before the
// module itself is built. They do the least their callers rely on.
#include "aec/aec_agc.h"
#include "aec/aec_canceller.h"
#include "aec/aec_struct.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "mainroutine/mr_struct.h"

extern "C" {

// Of the suppressor's update the words other stages read: the NLP level (the
// main routine), the suppression-off switches (the canceller's step control
// keeps their block masks), the low-band tracking switch (the canceller) and
// the AGC settings of both microphones (the near-end front end scales the
// microphones by the microphone-1 setting).
int32_t ENH_API_Update_ES(SCH_ctx* ctx) {
    if (ctx->aec2 == nullptr || ctx->p_host == nullptr) return 0;
    ES_set_struct& set = ctx->aec2->es_set;
    const module_param_desc table[] = {
        {reinterpret_cast<uint16_t*>(&set.nlp_level), 0, 0, 8, 0, nullptr},
        {&set.es_off, 1, 1, 1, 0, nullptr},
        {&set.vowel_on, 1, 9, 1, 0, nullptr},
        {&set.es_smooth_off, 1, 14, 1, 0, nullptr},
    };
    update_module_params(&ctx->parser, ENH_MODULE_AEC, table, 4);
    ctx->aec2->es_off_param = set.es_off;
    ctx->aec2->es_smooth_off_param = set.es_smooth_off;
    for (AGC_struct& rec : ctx->aec2->agc_rec) {
        update_AGC_gain(&rec.agc_setting, ctx->p_host->agc_gain);
        if (ctx->mr != nullptr && ctx->mr->cal_mode != 0)
            init_AGC_time_parms(&rec, ctx->p_host->agc_gain);
    }
    return 0;
}

// Of the suppressor's reset the canceller's block statistics and flags, which
// the canceller carries from block to block, and the microphone AGC records.
int32_t ENH_API_Reset_ES(SCH_ctx* ctx) {
    if (ctx == nullptr || ctx->aec == nullptr) return 0;
    zaec::reset_canceller_statistics(ctx->aec);
    const int32_t db = ctx->p_host != nullptr ? ctx->p_host->agc_gain : 0;
    if (ctx->aec2 != nullptr)
        for (AGC_struct& rec : ctx->aec2->agc_rec)
            init_AGC_parms(&rec, db, ctx->aec->num_bands, ctx->aec->agc_vad_opt);
    return 0;
}

}  // extern "C"
