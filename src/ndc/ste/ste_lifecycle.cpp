// Stereo enhancer module: memory, set-up, the parameter map with the derived
// gains and widening filters, reset and release.
#include <cstring>

#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "dsp/fir.h"
#include "ndc/ste/ste.h"
#include "param/param_parser.h"

namespace {

constexpr uint32_t R = 1;       // the field resets its module when it changes
constexpr uint16_t kSetUp = 3;  // ste_mode while the enhancer is set up

constexpr int32_t round16(int32_t n) {
    return (n + 15) / 16 * 16;
}
constexpr int32_t kIoBytes = round16(sizeof(STE_io_struct));
constexpr int32_t kStateBytes = round16(sizeof(STE_struct));

// Gains and side table by widening level, and the richen and bass gains by
// their levels (level 0 first).
struct WidenLevel {
    int16_t c_gain, s_gain;
    const int16_t* side;
};
const WidenLevel kWiden[4] = {{32767, 0, nullptr},
                              {32767, 8192, STE_Widen_Side01_t},
                              {26018, 16384, STE_Widen_Side02_t},
                              {23167, 25887, STE_Widen_Side03_t}};
constexpr int16_t kRichGain[4] = {32767, 32767, 23199, 16345};
constexpr int16_t kBassGain[4] = {0, 8192, 17713, 32767};

uint16_t level(uint16_t v) {
    return v <= 3 ? v : 3;
}

}  // namespace

extern "C" {

int32_t StereoEnh_Get_Memory(void) {
    return kIoBytes + kStateBytes;
}

int32_t ENH_API_Get_STE_Memory(void) {
    return StereoEnh_Get_Memory();
}

int32_t ENH_API_STE_Alloc(SCH_ctx* ctx, void* block) {
    if (ctx != nullptr && block != nullptr) {
        unsigned char* at = static_cast<unsigned char*>(block);
        ctx->ste_io = reinterpret_cast<STE_io_struct*>(at);
        ctx->ste = reinterpret_cast<STE_struct*>(at + kIoBytes);
    }
    return StereoEnh_Get_Memory() / 4;
}

int32_t ENH_API_Init_STE(SCH_ctx* ctx) {
    if (ctx == nullptr || ctx->ste == nullptr || ctx->ste_io == nullptr) return 0;
    std::memset(ctx->ste, 0, sizeof *ctx->ste);
    ctx->ste_io->ste_mode = kSetUp;
    ctx->ste->wid_ring_wr = STE_RING_DELAY;
    ctx->ste->wid_ring_rd = 0;
    return 0;
}

int32_t ENH_API_Update_STE(SCH_ctx* ctx, ENH_ctrl*) {
    if (ctx == nullptr || ctx->ste == nullptr || ctx->ste_io == nullptr) return 0;
    STE_struct* s = ctx->ste;
    const module_param_desc table[] = {
        {&s->ste_widen, 6, 0, 2, R, nullptr},
        {&s->ste_richen, 6, 2, 2, R, nullptr},
        {&s->ste_bass, 6, 4, 2, R, nullptr},
    };
    update_module_params(&ctx->parser, ENH_MODULE_STE, table, 3);
    if (ctx->ste_io->ste_mode != kSetUp) s->ste_widen = s->ste_richen = s->ste_bass = 0;
    const WidenLevel& w = kWiden[level(s->ste_widen)];
    s->ste_c_gain = w.c_gain;
    s->ste_s_gain = w.s_gain;
    s->wid_s_coef = w.side;
    s->ste_rich_gain = kRichGain[level(s->ste_richen)];
    s->ste_bass_gain = kBassGain[level(s->ste_bass)];
    FIR_Q15_INIT(&s->wid_c_fir, STE_WIDEN_TAPS, STE_Widen_Center_t, s->wid_c_hist, STE_BLOCK);
    FIR_Q15_INIT(&s->wid_s_fir, STE_WIDEN_TAPS, s->wid_s_coef, s->wid_s_hist, STE_BLOCK);
    return 0;
}

// A module reset leaves the enhancer's states running.
int32_t ENH_API_Reset_STE(SCH_ctx*) {
    return 0;
}

void free_STE_memory(SCH_ctx* ctx) {
    if (ctx->ste != nullptr) ctx->ste = nullptr;
    if (ctx->ste_io != nullptr) ctx->ste_io = nullptr;
}

int32_t ENH_API_Free_STE(SCH_ctx* ctx) {
    if (ctx != nullptr) free_STE_memory(ctx);
    return 1;
}

}  // extern "C"
