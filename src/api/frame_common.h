// Pieces shared by the uplink branches.
#pragma once

#include "core/sch_ctx.h"
#include "dsp/fixed_point.h"
#include "frontend/fe_struct.h"
#include "ndc/ndc_struct.h"

namespace zor {

// Fixed channel stride of the paths that address channel 1 at S: 960 at 48 kHz, else 320.
inline int32_t fixed_stride(const SCH_ctx* c) {
    return c->proc_rate == 48000 ? 960 : 320;
}

inline void widen(const int16_t* in, int32_t* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = zfx::widen_q15_q23(in[i]);
}
inline void narrow(const int32_t* in, int16_t* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = zfx::narrow_q23_q15(in[i]);
}

// The two 16-bit channels the front end and the noise-reduction block work on.
inline void set_channels16(SCH_ctx* c, int16_t* ch0, int16_t* ch1) {
    if (c->fe_io) {
        c->fe_io->mic1 = ch0;
        c->fe_io->mic2 = ch1;
    }
    if (c->ndc_io) {
        c->ndc_io->ul_pcm = ch0;
        c->ndc_io->ch1_pcm = ch1;
    }
}

// The same with the two 32-bit channels of the record and low-latency paths.
inline void set_channels(SCH_ctx* c, int16_t* a16, int16_t* b16, int32_t* a32, int32_t* b32) {
    set_channels16(c, a16, b16);
    if (c->fe_io) {
        c->fe_io->mic1_32 = a32;
        c->fe_io->mic2_32 = b32;
    }
    if (c->ndc_io) {
        c->ndc_io->ul_pcm32 = a32;
        c->ndc_io->ch1_pcm32 = b32;
    }
}

}  // namespace zor
