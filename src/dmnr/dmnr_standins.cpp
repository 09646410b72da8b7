// Stand-ins: entry points of this module that the lifecycle visits before the
// module itself is built. They do the least their callers rely on.
#include <cstring>

#include "core/module_api.h"
#include "dmnr/dmnr_struct.h"

namespace {

void clear_spk_banks(SCH_ctx* ctx) {
    DMNR_spk_bankB* bank = ctx->dmnr_spk;
    if (bank == nullptr) return;
    PF_spk* const pf = bank->pf;  // bank A's post-filter record, linked by its allocator
    std::memset(bank, 0, sizeof *bank);
    if (pf != nullptr) std::memset(pf, 0, sizeof *pf);
    bank->pf = pf;
    bank->spk_main_mic_req = DMNR_MAIN_MIC1;
}

}  // namespace

extern "C" {

int32_t ENH_API_Init_DMNR_spk(SCH_ctx* ctx) {
    clear_spk_banks(ctx);
    return 0;
}

int32_t ENH_API_Update_DMNR_spk(SCH_ctx* ctx, ENH_ctrl* host) {
    (void)ctx;
    (void)host;
    return 0;
}

int32_t ENH_API_Reset_DMNR_spk(SCH_ctx* ctx) {
    if (ctx->dmnr_spk != nullptr) ctx->dmnr_spk->spk_main_mic_req = DMNR_MAIN_MIC1;
    return 0;
}

int32_t ENH_API_Free_DMNR_spk(SCH_ctx* ctx) {
    ctx->dmnr_spk = nullptr;
    return 1;
}

}  // extern "C"
