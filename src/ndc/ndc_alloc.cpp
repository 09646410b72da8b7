// Memory of the noise-reduction block: sizes, carving and release.
#include <cstring>

#include "core/sch_ctx.h"
#include "ndc/ndc_stages.h"
#include "ndc/ndc_struct.h"

namespace {
constexpr int32_t round16(int32_t n) {
    return (n + 15) / 16 * 16;
}
constexpr int32_t kNdc = round16(sizeof(NDC_struct));
constexpr int32_t kNdcIo = round16(sizeof(NDC_io_struct));
constexpr int32_t kNr = round16(sizeof(NR_struct));
constexpr int32_t kDrc = round16(sizeof(DRC_struct));

unsigned char* at(void* block, int32_t off) {
    return static_cast<unsigned char*>(block) + off;
}
}  // namespace

extern "C" {

int32_t ENH_API_Get_NDC_Memory(void) {
    return kNdc + kNdcIo + kNr;
}
int32_t ENH_API_Get_DRC_Memory(void) {
    return kDrc;
}

// The settings record is cleared when carved: modes whose set-up writes none of
// its settings then run the 16 kHz kind without the uplink chain, whatever the
// host's block held.
int32_t ENH_API_NDC_Alloc_NR(SCH_ctx* ctx, void* block) {
    if (ctx != nullptr && block != nullptr) {
        ctx->ndc = reinterpret_cast<NDC_struct*>(at(block, 0));
        ctx->ndc_io = reinterpret_cast<NDC_io_struct*>(at(block, kNdc));
        ctx->nr = reinterpret_cast<NR_struct*>(at(block, kNdc + kNdcIo));
        std::memset(ctx->ndc, 0, sizeof(NDC_struct));
    }
    return ENH_API_Get_NDC_Memory() / 4;
}
int32_t ENH_API_NDC_Alloc_DRC(SCH_ctx* ctx, void* block) {
    if (ctx != nullptr) ctx->drc = static_cast<DRC_struct*>(block);
    return kDrc / 4;
}

// Drops the reducer and DRC records; the settings and frame records stay.
int32_t ENH_API_Free_NDC(SCH_ctx* ctx) {
    if (ctx != nullptr) {
        ctx->nr = nullptr;
        ctx->drc = nullptr;
    }
    return 1;
}
void free_NDC_memory(SCH_ctx* ctx) {
    ENH_API_Free_NDC(ctx);
}

}  // extern "C"
