// Per-frame work of the record compressor: the peak of the frame's 16-bit copy,
// the target gain of the static curve, and a smoothed gain with level-dependent
// attack and release steps applied to the 24-bit samples.
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "dsp/fixed_point.h"
#include "ndc/record/record_stages.h"

namespace {

constexpr int32_t kQ23Max = 8388607;
constexpr int32_t kQ23Min = -8388608;

int16_t frame_peak(const int16_t* x) {
    int16_t peak = 0;
    for (int i = 0; i < REC_FRAME; ++i) {
        const int16_t a = zfx::abs_q15(x[i]);
        if (a > peak) peak = a;
    }
    return peak;
}

// Q15 step coefficient of a frame by the output level estimate and by whether
// the gain lies above its target.
uint16_t step_coefficient(const Compressor_48K_struct* k, int32_t lev, bool above) {
    static const uint16_t kAttack[4] = {32022, 32393, 32580, 32674};
    static const uint16_t kRelease[4] = {32784, 32799, 32815, 32862};
    if (lev >= 16424) return above ? kAttack[k->attack_sel & 3] : 32770;
    if (lev >= 11628) return above ? 32580 : kRelease[k->release_sel & 3];
    if (lev >= 8232) return above ? 32674 : 32799;
    if (lev >= 105) return above ? 32721 : 32815;
    return above ? 32765 : 32776;
}

// One channel: target, coefficient, then every fourth sample a gain step that
// moves towards the target without reaching or passing it.
int32_t compress_channel(const Compressor_48K_struct* k, uint32_t* gain, int32_t* x, int16_t peak) {
    const int32_t g = calcTargetGain(k, peak);
    const uint32_t target = uint32_t(zfx::clamp<int32_t>(g, 0, 65535)) << 16;
    uint32_t G = *gain;
    const int32_t lev = int32_t((int64_t(G >> 16) * peak) >> 11);
    const uint64_t c = step_coefficient(k, lev, target < G);
    for (int i = 0; i < REC_FRAME; ++i) {
        if ((i & 3) == 0) {
            const uint64_t next = (c * G) >> 15;
            if ((G < next && next < target) || (target < next && next < G)) G = uint32_t(next);
        }
        const int64_t y = (int64_t(x[i]) * int64_t(G >> 1)) >> 26;
        x[i] = int32_t(zfx::clamp<int64_t>(y, kQ23Min, kQ23Max));
    }
    *gain = G;
    return g;
}

int32_t run_record(SCH_ctx* ctx, Compressor_48K_struct* k) {
    if (!zrec::record_frame(ctx) || k == nullptr) return 0;
    return compressor_48K_sub_process(k);
}

}  // namespace

extern "C" {

int32_t calcTargetGain(const Compressor_48K_struct* k, int16_t peak) {
    if (!k->curve_on) return k->flat_gain;
    const int16_t L = linear_mdb2(peak);
    int16_t x = 0;  // gain exponent in 1/512 octave
    if (k->top_level < L) {
        x = static_cast<int16_t>(k->limit_level - L);
    } else if (k->comp_thd < L) {
        x = static_cast<int16_t>(k->comp_offset - L +
                                 (zfx::sat_q31(2 * int64_t(L) * k->comp_slope) >> 16));
    } else if (k->bottom_level > L && k->expander_on) {
        return DRC_gain_table[zfx::clamp<int16_t>(k->floor_gain_idx, 0, 30)];
    } else if (k->exp_thd > L && k->expander_on) {
        x = static_cast<int16_t>(k->exp_offset - L +
                                 4 * (zfx::sat_q31(2 * int64_t(L) * k->exp_slope) >> 16));
    } else {
        return k->flat_gain;
    }
    return (int32_t(zrec::pow2_mdb2(x > 0 ? x : 0)) * 2048) >> 8;
}

int32_t compressor_48K_sub_process(Compressor_48K_struct* k) {
    if (k == nullptr || k->frame16_ch0 == nullptr || k->frame32_ch0 == nullptr) return 0;
    int16_t peak0 = frame_peak(k->frame16_ch0);
    int16_t peak1 = 0;
    const bool stereo = k->stereo && k->frame16_ch1 != nullptr && k->frame32_ch1 != nullptr;
    if (stereo) {
        peak1 = frame_peak(k->frame16_ch1);
        if (!k->unlinked) peak0 = peak1 = peak0 > peak1 ? peak0 : peak1;
    }
    const int32_t g0 = compress_channel(k, &k->gain_ch0, k->frame32_ch0, peak0);
    if (stereo) compress_channel(k, &k->gain_ch1, k->frame32_ch1, peak1);
    return g0;
}

int32_t compressor_48K_0(SCH_ctx* ctx) {
    return ctx != nullptr ? run_record(ctx, ctx->comp_front) : 0;
}
int32_t compressor_48K_1(SCH_ctx* ctx) {
    return ctx != nullptr ? run_record(ctx, ctx->comp_rear) : 0;
}

int32_t ENH_API_Run_Compressor_48K_Front(SCH_ctx* ctx) {
    return compressor_48K_0(ctx);
}
int32_t ENH_API_Run_Compressor_48K_Rear(SCH_ctx* ctx) {
    return compressor_48K_1(ctx);
}

}  // extern "C"
