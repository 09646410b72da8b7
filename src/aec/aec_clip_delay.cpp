// Time-domain helpers ahead of the sub-band canceller: the reference clip and
// rescale, and the microphone delay line.
//
// A loudspeaker that clips makes an echo of the clipped signal; clipping the
// reference at the same level, and bringing that level to full scale, lets the
// canceller see a reference that matches the echo. A reference that reaches
// the library late is lined up with its echo by delaying both microphones.
#include <algorithm>
#include <cstring>

#include "aec/aec_struct.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "dsp/fixed_point.h"

namespace {

constexpr int kFrame = AEC_FRAME_LEN;  // samples per microphone; microphone 2 at this stride
constexpr int kMaxDelay = AEC_FRAME_LEN;
constexpr int kDelayUnit = 8;  // samples per step of the parameter, before the shift
constexpr int kMaxShift = 15;

// |x| * 32768 / L below the level, full scale at and beyond it.
int16_t rescale(int32_t x, int32_t level) {
    if (x == 0) return 0;
    const int32_t m = x < 0 ? -x : x;
    const int32_t y = m < level ? int32_t((int64_t(m) * 32768) / level) : zfx::kQ15Max;
    return static_cast<int16_t>(x < 0 ? -y : y);
}

// Delay in samples: (mic_delay x 8) << shift, at most one frame; 0 for none.
int delay_samples(const SCH_ctx* ctx, const AEC_struct* aec) {
    const int steps = ctx->mic_delay;
    if (steps * kDelayUnit <= 0) return 0;
    const int shift = zfx::clamp<int>(aec->mic_delay_shift, 0, kMaxShift);
    return int(std::min<int64_t>(int64_t(steps * kDelayUnit) << shift, kMaxDelay));
}

// One microphone frame x[0..319] delayed by d through its line (2d entries used:
// the samples due next frame, then the staging area).
void delay_channel(int16_t* x, int16_t* line, int d) {
    const size_t n = sizeof(int16_t);
    std::memcpy(line + d, x + (kFrame - d), n * size_t(d));
    std::memmove(x + d, x, n * size_t(kFrame - d));
    std::memcpy(x, line, n * size_t(d));
    std::memcpy(line, line + d, n * size_t(d));
}

}  // namespace

extern "C" {

void aec_clipping(int16_t* samples, AEC_struct* aec, int16_t count, uint16_t clip_on) {
    if (samples == nullptr || aec == nullptr || count < 1) return;
    if (clip_on == 0 && aec->ref_gain_on == 0) return;
    const int32_t level = std::max<int32_t>(aec->ref_clip_level, 0);
    for (int i = 0; i < count; ++i) {
        int32_t x = samples[i];
        if (clip_on != 0) x = zfx::clamp<int32_t>(x, -level, level);
        samples[i] = rescale(x, level);
    }
}

int16_t* aec_delay_compensate(int16_t* result, int16_t*, int16_t*, AEC_struct* aec, ENH_ctrl*,
                              SCH_ctx* ctx) {
    // Microphone 2 lies at a fixed stride of one 320-sample frame, so only such
    // frames are delayed.
    if (aec == nullptr || ctx == nullptr || ctx->p_host == nullptr || ctx->delay_buf == nullptr ||
        ctx->frame_length != kFrame)
        return result;
    const int d = delay_samples(ctx, aec);
    if (d == 0) return result;
    int16_t* pcm = ctx->p_host->pcm16;
    for (int mic = 0; mic < 2; ++mic)
        delay_channel(pcm + mic * kFrame, ctx->delay_buf->line[mic], d);
    return result;
}

}  // extern "C"
