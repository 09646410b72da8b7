#include "api/sch_ctx.h"
#include "frontend/fe_struct.h"

namespace {
// FE_io_struct first, FE_struct right behind it; both padded to 16 bytes.
constexpr int32_t kIoBytes = (sizeof(FE_io_struct) + 15) / 16 * 16;
constexpr int32_t kFeBytes = (sizeof(FE_struct) + 15) / 16 * 16;
}  // namespace

extern "C" {

int32_t ENH_API_Get_FE_Memory(void) {
    return kIoBytes + kFeBytes;
}

int32_t ENH_API_FE_Alloc(SCH_ctx* ctx, void* base) {
    auto* p = static_cast<unsigned char*>(base);
    ctx->fe_io = reinterpret_cast<FE_io_struct*>(p);
    ctx->fe = reinterpret_cast<FE_struct*>(p + kIoBytes);
    return (kIoBytes + kFeBytes) / 4;
}

}  // extern "C"
