// Stereo enhancer frame: sixteen blocks of 60 samples per channel, each taken
// from left/right to centre/side, widened, richened and taken back.
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "dsp/fixed_point.h"
#include "ndc/ste/ste.h"

namespace {

// Integer division: only whole blocks are processed, so REC_FRAME has to be a multiple of
// STE_BLOCK for the last samples to be covered.
constexpr int kBlocks = REC_FRAME / STE_BLOCK;

void run_frame(SCH_ctx* ctx) {
    STE_io_struct* io = ctx->ste_io;
    STE_struct* s = ctx->ste;
    if (io->ste_left == nullptr || io->ste_right == nullptr) return;
    for (int b = 0; b < kBlocks; ++b) {
        int16_t* l = io->ste_left + b * STE_BLOCK;
        int16_t* r = io->ste_right + b * STE_BLOCK;
        // The state holds one block of centre and side at a time, so all four steps must finish
        // before the next block overwrites it.
        LR2CS(l, r, s);
        StereoWiden(s);
        StereoRichen(s, ctx->ste_scratch_a, ctx->ste_scratch_b);
        CS2LR(l, r, s);
    }
}

bool ready(const SCH_ctx* ctx) {
    return ctx != nullptr && ctx->ste != nullptr && ctx->ste_io != nullptr;
}

}  // namespace

extern "C" {

void ENH_API_Run_Ste(SCH_ctx* ctx) {
    if (!ready(ctx)) return;
    // ENH_API_Update_STE zeroes the three levels unless the mode is 3. StereoEnhance runs the same
    // frame but leaves the mode as it finds it.
    ctx->ste_io->ste_mode = 3;
    run_frame(ctx);
}

int32_t StereoEnhance(SCH_ctx* ctx) {
    if (ready(ctx)) run_frame(ctx);
    return 0;
}

void LR2CS(const int16_t* left, const int16_t* right, STE_struct* s) {
    for (int i = 0; i < STE_BLOCK; ++i) {
        // Summing in 32 bits and halving keeps both results within 16 bits. Left 100 and right 40
        // give centre 70 and side 30, which CS2LR turns back into 100 and 40; an odd sum loses its
        // lowest bit.
        s->ste_c[i] = static_cast<int16_t>((int32_t(left[i]) + right[i]) >> 1);
        s->ste_s[i] = static_cast<int16_t>((int32_t(left[i]) - right[i]) >> 1);
    }
}

void CS2LR(int16_t* left, int16_t* right, const STE_struct* s) {
    for (int i = 0; i < STE_BLOCK; ++i) {
        left[i] = zfx::add_q15(s->ste_c[i], s->ste_s[i]);
        right[i] = zfx::sub_q15(s->ste_c[i], s->ste_s[i]);
    }
}

}  // extern "C"
