// A mono record with the 48 kHz noise reducer set up, and its channel-0 record
// wired to half-frame buffers of the test, for direct stage calls.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "ndc/ndc_stages.h"
#include "ndc/nr48/nr48.h"
#include "ndc/record_rig.h"

namespace nr48test {

struct Chan {
    recrig::RecordHost h;
    NR_struct* nr;
    nr_chan* ch;
    std::vector<int32_t> q23 = std::vector<int32_t>(480);
    std::vector<int16_t> pcm = std::vector<int16_t>(480);
    explicit Chan(std::initializer_list<std::pair<int, uint16_t>> words = {{4, 0x0101},
                                                                           {10, 0x000A},
                                                                           {15, 0x0E00}})
        : h(ENH_MODE_RECORD_MONO, words) {
        h.start();
        nr = h.ctx()->nr;
        ch = &nr->ul_chan;
        wire();
    }
    void wire() {
        ch->pcm_q23 = q23.data();
        ch->pcm = pcm.data();
    }
    // One half-frame through the whole reducer.
    void half(const std::vector<int32_t>& x) {
        q23 = x;
        for (size_t i = 0; i < 480; ++i) pcm[i] = recrig::RecordHost::to16(x[i] / 256.0);
        wire();
        NR_agg_mode_setting(ch, nr);
        NDC_NRDRC(nr, h.ctx()->drc, ch, ch);
    }
};

}  // namespace nr48test
