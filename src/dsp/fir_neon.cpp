// NEON forms of the FIR kernels.
//
// Block sums: eight 16 x 16-bit products at a time, exact in 32-bit lanes,
// added pairwise into two 64-bit lanes: the exact sum for any tap count.
// Q23 frame: the history and the frame laid out as one sample line; two
// outputs per pair of 64-bit lanes, c[k] times x[m - k] and x[m + 1 - k].
#include "dsp/fir_kernels.h"

#if defined(__ARM_NEON) && defined(__aarch64__)

#include <arm_neon.h>

#include <cstdint>
#include <cstring>

#include "dsp/fir.h"
#include "dsp/fixed_point.h"

namespace zdsp {
namespace fir_neon {
namespace {

constexpr int32_t kMaxTaps = 256;  // longer Q23 filters take the portable loop

inline int64_t dot(const int16_t* c, const int16_t* h, int32_t taps) {
    int64x2_t acc = vdupq_n_s64(0);
    int32_t k = 0;
    for (; k + 8 <= taps; k += 8) {
        const int16x8_t cv = vld1q_s16(c + k), hv = vld1q_s16(h + k);
        acc = vpadalq_s32(acc, vmull_s16(vget_low_s16(cv), vget_low_s16(hv)));
        acc = vpadalq_s32(acc, vmull_high_s16(cv, hv));
    }
    int64_t s = vaddvq_s64(acc);
    for (; k < taps; ++k) s += int32_t(c[k]) * h[k];
    return s;
}

void block(const int16_t* c, int32_t taps, const int16_t* h, int32_t count, int32_t shift,
           int32_t* sums, int16_t* out) {
    if (shift < 0 || shift > 15) return kFirPortable.block(c, taps, h, count, shift, sums, out);
    for (int32_t i = 0; i < count; ++i) {
        sums[i] = zfx::sat_q31(dot(c, h + i, taps) + 16384);
        out[i] = zfx::sat_q15(sums[i] >> (15 - shift));
    }
}

void q23(int32_t* buf, const int16_t* coef, int32_t* history, int32_t taps) {
    if (taps < 2 || taps > kMaxTaps) return kFirPortable.q23(buf, coef, history, taps);
    constexpr int32_t kFrame = FIR_48K_FRAME;
    const int32_t past = taps - 1;
    // line[past + m] = x[m]; line[past - 1 - i] = x[-1 - i] = history[i].
    alignas(16) int32_t line[kMaxTaps - 1 + kFrame];
    for (int32_t i = 0; i < past; ++i) line[past - 1 - i] = history[i];
    std::memcpy(line + past, buf, sizeof(int32_t) * kFrame);
    for (int32_t m0 = 0; m0 < kFrame; m0 += 8) {
        const int32_t* x = line + past + m0;
        int64x2_t a0 = vdupq_n_s64(0), a1 = a0, a2 = a0, a3 = a0;
        for (int32_t k = 0; k < taps; ++k) {
            const int32x4_t lo = vld1q_s32(x - k), hi = vld1q_s32(x + 4 - k);
            a0 = vmlal_n_s32(a0, vget_low_s32(lo), coef[k]);
            a1 = vmlal_high_n_s32(a1, lo, coef[k]);
            a2 = vmlal_n_s32(a2, vget_low_s32(hi), coef[k]);
            a3 = vmlal_high_n_s32(a3, hi, coef[k]);
        }
        const int64x2_t acc[4] = {a0, a1, a2, a3};
        for (int v = 0; v < 4; ++v) {
            buf[m0 + 2 * v] = zfx::sat_q31((vgetq_lane_s64(acc[v], 0) + 16384) >> 15);
            buf[m0 + 2 * v + 1] = zfx::sat_q31((vgetq_lane_s64(acc[v], 1) + 16384) >> 15);
        }
    }
    // The history keeps the frame's last taps + 1 inputs, newest first.
    for (int32_t j = 0; j <= taps; ++j) history[j] = line[past + kFrame - 1 - j];
}

}  // namespace
}  // namespace fir_neon

const FirKernels kFirNeon = {"neon", fir_neon::block, fir_neon::q23};

}  // namespace zdsp

#endif  // __ARM_NEON && __aarch64__
