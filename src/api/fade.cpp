// Start fade-in of the uplink output: three muted frames, then a ramp of
// +0.1 dB per fade_step samples up to full scale.
#include "ZorSpeechEnh.h"
#include "core/sch_ctx.h"
#include "dsp/fixed_point.h"

namespace {

constexpr int16_t kMuteThreshold = 913;
constexpr int16_t kMuteIncrement = 305;
constexpr int32_t kRampFactor = 33147;  // 10^(0.1/20) in Q15

int16_t ramp(int16_t g) {
    const int32_t p = int32_t(g) * kRampFactor;
    return p <= 0x3FFFFFFF ? static_cast<int16_t>(p >> 15) : zfx::kQ15Max;
}

int16_t scale16(int16_t x, int16_t g) {
    return zfx::mul_r_q15(g, x);
}
int32_t scale32(int32_t x, int16_t g) {
    return static_cast<int32_t>((int64_t(g) * x + 16384) >> 15);
}

// Shared by the 16-bit and the 24-bit forms; ch1 is null outside stereo recording.
template <typename T, T (*Scale)(T, int16_t)>
void fade(SCH_ctx* c, T* ch0, T* ch1, int16_t n) {
    int16_t g = c->fade_gain;
    if (g <= kMuteThreshold) {
        for (int i = 0; i < n; ++i) {
            ch0[i] = 0;
            if (ch1) ch1[i] = 0;
        }
        c->fade_gain = static_cast<int16_t>(g + kMuteIncrement);
        return;
    }
    if (g == zfx::kQ15Max || n < 1) return;
    // A step of zero would never advance; the ramp then runs sample by sample.
    const int step = c->fade_step >= 1 ? c->fade_step : 1;
    for (int done = 0; done < n; done += step) {
        const int end = done + step < n ? done + step : n;
        for (int i = done; i < end; ++i) {
            ch0[i] = Scale(ch0[i], g);
            if (ch1) ch1[i] = Scale(ch1[i], g);
        }
        g = ramp(g);
        c->fade_gain = g;
    }
}

}  // namespace

extern "C" {

void ENH_Mute_Begin_UL(ENH_ctrl* host, int16_t n) {
    if (host == nullptr || host->p_sch == nullptr) return;
    SCH_ctx* c = host->p_sch;
    if (n > 960) n = 960;  // a channel never extends past the fixed stereo stride
    int16_t* ch1 = c->app_mode == ENH_MODE_RECORD_STEREO ? host->pcm16 + 960 : nullptr;
    fade<int16_t, scale16>(c, host->pcm16, ch1, n);
}

void ENH_Mute_Begin_UL_24BIT(ENH_ctrl* host, int16_t n) {
    ENH_Mute_Begin_UL(host, n);
}

int32_t ENH_Record_Mute_Begin_UL(ENH_ctrl* host, int16_t n) {
    if (host == nullptr || host->p_sch == nullptr) return 0;
    SCH_ctx* c = host->p_sch;
    if (n > 960) n = 960;
    int32_t* ch1 = c->app_mode == ENH_MODE_RECORD_STEREO ? host->pcm32 + 960 : nullptr;
    fade<int32_t, scale32>(c, host->pcm32, ch1, n);
    return 0;
}

}  // extern "C"
