// Memory sizing and the carving of the host's block into instance records.
#include <cstring>

#include "aec/aec_struct.h"
#include "api/sch_instances.h"
#include "core/sch_ctx.h"
#include "cb/cb_struct.h"
#include "dmnr/dmnr_struct.h"
#include "frontend/fe_struct.h"
#include "mainroutine/mr_struct.h"
#include "ndc/ndc_struct.h"

namespace {

// Computes how much memory an instance needs and cuts the host's block into its records. The
// layout table is walked with alloc_words as a cursor in 32-bit words: each allocator gets the
// current address and returns the words it took. ENH_API_Alloc does this once per instance and
// links context and host record both ways; clear_instance repeats the walk after zeroing. The byte
// total and the table must describe the same regions, or records run past the size reported to the
// host.
int32_t max_i32(int32_t a, int32_t b) {
    return a > b ? a : b;
}

// One variant occupies the bank at a time, so the region is sized for the larger of the two.
int32_t bank_b_bytes() {
    return max_i32(ENH_API_Get_DMNR_spk_Memory_BankB(), ENH_API_Get_DMNR_Memory_BankB());
}
int32_t bank_a_bytes() {
    return max_i32(ENH_API_Get_DMNR_spk_Memory_BankA(), ENH_API_Get_CB_Memory_FFT());
}

// One row of the instance layout: an allocator, or a reserved shared region.
struct LayoutRow {
    ENH_module_allocator alloc;
    int bank;  // 0 = allocator row, 'B' / 'A' = shared region
};

// Row order fixes the addresses. The context's row comes first because the context itself sits at
// the base.
const LayoutRow kLayout[] = {
    {ENH_API_SCH_Alloc, 0},
    {ENH_API_FE_Alloc, 0},
    {ENH_API_MR_Alloc, 0},
    {ENH_API_AEC_Alloc, 0},
    {ENH_API_AEC2_Alloc, 0},
    {ENH_API_BT_EC_Alloc, 0},
    {nullptr, 'B'},
    {nullptr, 'A'},
    {ENH_API_NDC_Alloc_NR, 0},
    {ENH_API_NDC_Alloc_DRC, 0},
    {ENH_API_DELAY_BUF_Alloc, 0},
    {ENH_API_Compressor_48K_Alloc, 0},
    {ENH_API_STE_Alloc, 0},
    {ENH_API_DL_MR_Alloc, 0},
    {ENH_API_DL_AEC_Alloc, 0},
    {ENH_API_DL_AEC2_Alloc, 0},
    {ENH_API_whistle_MR_Alloc, 0},
    {ENH_API_whistle_AEC_Alloc, 0},
    {ENH_API_whistle_AEC2_Alloc, 0},
    {ENH_API_CB_Alloc_Core, 0},
    {ENH_API_CB_Alloc_PF, 0},
};
static_assert(sizeof(kLayout) / sizeof(kLayout[0]) == 21, "21 regions per instance");

}  // namespace

namespace zor {

// Matches kLayout row for row, 21 sizes in all: the doubled MR, AEC and AEC2 terms cover the
// downlink and whistle rows. A new row needs its term here.
int32_t instance_bytes() {
    return ENH_API_Get_SCH_Memory() + ENH_API_Get_FE_Memory() + ENH_API_Get_MR_Memory() +
           ENH_API_Get_AEC_Memory() + ENH_API_Get_AEC2_Memory() + ENH_API_Get_BT_EC_Memory() +
           bank_b_bytes() + bank_a_bytes() + ENH_API_Get_NDC_Memory() + ENH_API_Get_DRC_Memory() +
           ENH_API_Get_BUF_Memory() + ENH_API_Get_Compressor_48K_Memory() +
           ENH_API_Get_STE_Memory() + 2 * ENH_API_Get_MR_Memory() + 2 * ENH_API_Get_AEC_Memory() +
           2 * ENH_API_Get_AEC2_Memory() + ENH_API_Get_CB_Memory_Core() +
           ENH_API_Get_CB_Memory_PF();
}

void carve_instance(SCH_ctx* ctx, unsigned char* base) {
    ctx->alloc_words = 0;
    for (const LayoutRow& row : kLayout) {
        // If the first row returns 100 words, the next region starts at base + 400. Bank rows just
        // reserve space; update_dual_mic fills them later. Bank sizes have to be multiples of 4,
        // since the cursor counts whole words.
        unsigned char* at = base + 4 * size_t(ctx->alloc_words);
        if (row.alloc != nullptr) {
            ctx->alloc_words += static_cast<uint32_t>(row.alloc(ctx, at));
        } else if (row.bank == 'B') {
            ctx->p_bank_b = at;
            ctx->alloc_words += static_cast<uint32_t>(bank_b_bytes() / 4);
        } else {
            ctx->p_bank_a = at;
            ctx->alloc_words += static_cast<uint32_t>(bank_a_bytes() / 4);
        }
    }
}

}  // namespace zor

extern "C" {

int32_t ENH_API_Get_SCH_Memory(void) {
    return sizeof(SCH_ctx);
}

int32_t ENH_API_SCH_Alloc(SCH_ctx*, void*) {
    return sizeof(SCH_ctx) / 4;
}

// Room for two instances whatever the mode, so the host can ask before choosing one.
int32_t ENH_API_Get_Memory(void) {
    return 2 * zor::instance_bytes();
}

int32_t ENH_API_Module_Alloc(SCH_ctx* ctx, void* base, ENH_module_allocator allocator) {
    if (ctx == nullptr || allocator == nullptr) return 0;
    const int32_t words =
        allocator(ctx, static_cast<unsigned char*>(base) + 4 * size_t(ctx->alloc_words));
    ctx->alloc_words += static_cast<uint32_t>(words);
    return words;
}

int32_t ENH_API_Alloc(ENH_ctrl* host, void* block) {
    if (host == nullptr) return 0;
    const bool two = host->app_mode == ENH_MODE_TWO_MIC_ASR;
    ENH_ctrl* second = host + 1;
    if (block == nullptr) {
        host->p_sch = nullptr;
        if (two) second->p_sch = nullptr;
        return 0;
    }
    auto* base = static_cast<unsigned char*>(block);
    if (two && host->mem_size < ENH_API_Get_Memory()) {
        // The second instance would overlap the first: configure neither.
        host->p_sch = nullptr;
        second->p_sch = nullptr;
        return 0;
    }
    const int instances = two ? 2 : 1;
    for (int i = 0; i < instances; ++i) {
        // Half of mem_size rounded down to whole words: 100004 gives 12500 * 4 = 50000.
        // second_instance repeats this formula to find the context, so the two must change
        // together.
        unsigned char* inst = i == 0 ? base : base + size_t(host->mem_size >> 3) * 4;
        ENH_ctrl* rec = i == 0 ? host : second;
        auto* ctx = reinterpret_cast<SCH_ctx*>(inst);
        zor::carve_instance(ctx, inst);
        rec->p_sch = ctx;
        ctx->p_host = rec;
    }
    return 1;
}

}  // extern "C"
