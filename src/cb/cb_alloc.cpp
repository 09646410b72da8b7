#include <cstring>

#include "cb/cb_struct.h"
#include "core/sch_ctx.h"

namespace {
constexpr int32_t round16(int32_t n) {
    return (n + 15) / 16 * 16;
}
constexpr int32_t kCoreBytes = round16(sizeof(cb_struct));
constexpr int32_t kPfBytes = round16(sizeof(cb_postfiltering));
constexpr int32_t kFftBytes = round16(sizeof(cb_fft_struct)) + round16(sizeof(cb_GCC));
}  // namespace

extern "C" {

int32_t ENH_API_Get_CB_Memory_Core(void) {
    return kCoreBytes;
}
int32_t ENH_API_Get_CB_Memory_PF(void) {
    return kPfBytes;
}
int32_t ENH_API_Get_CB_Memory_FFT(void) {
    return kFftBytes;
}

int32_t ENH_API_CB_Alloc_Core(SCH_ctx* ctx, void* block) {
    ctx->cb = static_cast<cb_struct*>(block);
    ctx->cb->hr_ptr = static_cast<unsigned char*>(block) + round16(sizeof(cb_struct));
    return kCoreBytes / 4;
}
int32_t ENH_API_CB_Alloc_PF(SCH_ctx* ctx, void* block) {
    ctx->cb->pf_ptr = static_cast<cb_postfiltering*>(block);
    ctx->cb->hvad_ptr = nullptr;
    return kPfBytes / 4;
}
int32_t ENH_API_CB_Alloc_FFT(SCH_ctx* ctx, void* block) {
    ctx->cb->fft_ptr = static_cast<cb_fft_struct*>(block);
    ctx->cb->gcc_ptr = reinterpret_cast<cb_GCC*>(static_cast<unsigned char*>(block) +
                                                 round16(sizeof(cb_fft_struct)));
    return kFftBytes / 4;
}

void cb_clear_records(cb_struct* cb) {
    if (cb == nullptr) return;
    const cb_struct links = *cb;
    std::memset(cb, 0, kCoreBytes);
    if (links.pf_ptr != nullptr) std::memset(links.pf_ptr, 0, kPfBytes);
    if (links.fft_ptr != nullptr) std::memset(links.fft_ptr, 0, sizeof(cb_fft_struct));
    if (links.gcc_ptr != nullptr) std::memset(links.gcc_ptr, 0, sizeof(cb_GCC));
    cb->hr_ptr = links.hr_ptr;
    cb->pf_ptr = links.pf_ptr;
    cb->hvad_ptr = links.hvad_ptr;
    cb->fft_ptr = links.fft_ptr;
    cb->gcc_ptr = links.gcc_ptr;
}

}  // extern "C"
