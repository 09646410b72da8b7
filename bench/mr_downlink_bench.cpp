// Cost of one downlink frame of the call path in mode 2 with the downlink
// canceller on: reference from the delay ring, the sub-band main routine, the
// NDC stage and the ring store.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "ZorSpeechEnh.h"
#include "aec/aec_lifecycle.h"
#include "aec/aec_loopback.h"
#include "aec/aec_struct.h"
#include "core/sch_ctx.h"

namespace {

struct DownlinkCall {
    size_t size = size_t(ENH_API_Get_Memory());
    std::unique_ptr<std::max_align_t[]> raw{
        new std::max_align_t[size / sizeof(std::max_align_t) + 1]()};
    std::unique_ptr<ENH_ctrl[]> host{new ENH_ctrl[2]()};
    int16_t frame[320];

    DownlinkCall() {
        ENH_ctrl& h = host[0];
        h.app_mode = ENH_MODE_SPEECH_16K;
        h.mem_size = int32_t(size);
        h.sample_rate = 16000;
        h.frame_ms = 20;
        h.feature_bits = 0x1FE;
        ENH_API_Alloc(&h, raw.get());
        SCH_ctx* c = h.p_sch;
        ENH_API_Init(c);
        ENH_API_Update_Parameter(&h);
        ENH_API_Reset(c);
        // The downlink canceller on, its records a copy of the reset uplink ones at 0 dB
        // with the estimator on the downlink ring.
        aec_copy_instance(c->dl_aec, c->dl_aec2, c->aec, c->aec2);
        zaec::setup_estimator(c->dl_aec, &c->dl_ring, 0, 0);
        c->dl_aec2->agc_rec[0].agc_setting = 1280;
        c->dl_aec_off = 0;
        c->dl_ring.delay_code = 0;
        c->dl_ring.rd_idx = c->dl_ring.wr_idx = 0;
        for (int t = 0; t < 320; ++t) frame[t] = int16_t(6000 * std::sin(0.39 * t));
    }
};

void BM_DownlinkFrameMode2(benchmark::State& state) {
    DownlinkCall d;
    int16_t* dl = d.host[0].pcm16 + PCM_SLOT_DL * 320;
    for (auto _ : state) {
        std::memcpy(dl, d.frame, sizeof d.frame);
        ENH_API_DL_Process(&d.host[0]);
        benchmark::DoNotOptimize(dl);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DownlinkFrameMode2);

}  // namespace
