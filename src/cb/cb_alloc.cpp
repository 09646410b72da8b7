// Memory sizes of the CB post-processor's three blocks and their placement:
// each block starts with its main record, the second record follows at the next
// 16-byte boundary, and every block is a multiple of 16 bytes.
#include "cb/cb_struct.h"
#include "core/sch_ctx.h"

namespace {

constexpr int32_t round16(size_t n) {
    return int32_t((n + 15) / 16 * 16);
}
constexpr int32_t kCoreHead = round16(sizeof(cb_struct));
constexpr int32_t kPfHead = round16(sizeof(cb_postfiltering));
constexpr int32_t kFftHead = round16(sizeof(cb_fft_struct));
constexpr int32_t kCoreBytes = kCoreHead + round16(sizeof(cb_hr));
constexpr int32_t kPfBytes = kPfHead + round16(sizeof(cb_hVAD));
constexpr int32_t kFftBytes = kFftHead + round16(sizeof(cb_GCC));

template <typename T>
T* behind(void* block, int32_t head) {
    return reinterpret_cast<T*>(static_cast<unsigned char*>(block) + head);
}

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
    ctx->cb->hr_ptr = behind<cb_hr>(block, kCoreHead);
    return kCoreBytes / 4;
}
int32_t ENH_API_CB_Alloc_PF(SCH_ctx* ctx, void* block) {
    ctx->cb->pf_ptr = static_cast<cb_postfiltering*>(block);
    ctx->cb->hvad_ptr = behind<cb_hVAD>(block, kPfHead);
    return kPfBytes / 4;
}
int32_t ENH_API_CB_Alloc_FFT(SCH_ctx* ctx, void* block) {
    ctx->cb->fft_ptr = static_cast<cb_fft_struct*>(block);
    ctx->cb->gcc_ptr = behind<cb_GCC>(block, kFftHead);
    return kFftBytes / 4;
}

}  // extern "C"
