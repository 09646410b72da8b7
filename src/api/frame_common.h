// Pieces shared by the uplink branches.
#pragma once

#include "api/sch_ctx.h"
#include "dsp/fixed_point.h"

namespace zor {

// Fixed channel stride of the paths that address channel 1 at S: 960 at 48 kHz, else 320.
inline int32_t fixed_stride(const SCH_ctx* c) { return c->proc_rate == 48000 ? 960 : 320; }

inline void widen(const int16_t* in, int32_t* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = zfx::widen_q15_q23(in[i]);
}
inline void narrow(const int32_t* in, int16_t* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = zfx::narrow_q23_q15(in[i]);
}

}  // namespace zor
