/*
 * Sizes and carves the memory regions that the caller provides for the handset and loudspeaker
 * records, and keeps the resulting pointers in the context. The getters report bytes, while the
 * carving functions return the size in 32-bit words. For the loudspeaker, bank B has to be carved
 * before bank A, because bank A's links are stored inside the record that bank B's carving puts
 * into the context and whose links it clears.
 */
#include "core/sch_ctx.h"
#include "dmnr/dmnr_lifecycle.h"
#include "dmnr/dmnr_struct.h"
#include "mainroutine/mr_struct.h"

namespace {
constexpr int32_t round16(int32_t n) {
    // Rounds up to a multiple of 16: 1 to 16 give 16, 17 gives 32, 0 stays 0.
    return (n + 15) / 16 * 16;
}
}  // namespace

extern "C" {

int32_t get_memory_DMNR_BankB(void) {
    return sizeof(DMNR_bankB);
}
int32_t get_memory_DMNR_BankA(void) {
    return 0;
}

int32_t ENH_API_Get_DMNR_Memory_BankB(void) {
    return get_memory_DMNR_BankB();
}
int32_t ENH_API_DMNR_Alloc_BankB(SCH_ctx* ctx, void* region) {
    ctx->dmnr = static_cast<DMNR_bankB*>(region);
    // Stays null while ctx->mr is not set; ENH_API_Init_DMNR fetches the link again.
    if (ctx->dmnr != nullptr) ctx->dmnr->ntd = zdmnr::uplink_ntd(ctx);
    return sizeof(DMNR_bankB) / 4;
}

// Bank B: the loudspeaker main state, then the delay lines.
int32_t ENH_API_Get_DMNR_spk_Memory_BankB(void) {
    return round16(sizeof(DMNR_spk_bankB) + sizeof(abf_line_rec));
}
// Bank A: the taps, then the post-filter.
int32_t ENH_API_Get_DMNR_spk_Memory_BankA(void) {
    return round16(sizeof(DMNR_spk_bankA));
}

int32_t ENH_API_DMNR_spk_Alloc_BankB(SCH_ctx* ctx, void* region) {
    auto* b = static_cast<DMNR_spk_bankB*>(region);
    ctx->dmnr_spk = b;
    if (b != nullptr) {
        b->line_rec = reinterpret_cast<abf_line_rec*>(static_cast<char*>(region) + sizeof *b);
        // Bank A's links come with its own carving.
        b->bank_a = nullptr;
        b->pf = nullptr;
    }
    return ENH_API_Get_DMNR_spk_Memory_BankB() / 4;
}
int32_t ENH_API_DMNR_spk_Alloc_BankA(SCH_ctx* ctx, void* region) {
    auto* a = static_cast<DMNR_spk_bankA*>(region);
    if (ctx->dmnr_spk != nullptr && a != nullptr) {
        ctx->dmnr_spk->bank_a = &a->coef;
        ctx->dmnr_spk->pf = &a->pf;
    }
    return ENH_API_Get_DMNR_spk_Memory_BankA() / 4;
}

}  // extern "C"

namespace zdmnr {
ntd_struct* uplink_ntd(const SCH_ctx* ctx) {
    return ctx->mr != nullptr ? &ctx->mr->ntd_struct : nullptr;
}
}  // namespace zdmnr
