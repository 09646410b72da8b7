// Cost of the NR block's frames in mode 2 (uplink: ambient-noise estimate,
// noise-level indexes, comfort noise; downlink: pre-filter and comfort noise)
// and of the 8 kHz FIR band extension.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "ZorSpeechEnh.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "ndc/ndc_stages.h"

namespace {

// Times the uplink and downlink noise stages and the filter transform on a 16 kHz speech context.
// NdcCall writes the parameter words, then allocates, initialises, updates and resets, and keeps
// one quiet tone frame as the input. The two frame benchmarks copy that tone into the host's
// sample buffer before each call, while the transform benchmark restores a filter instead. State
// inside the context carries on from one iteration to the next.
struct NdcCall {
    // Must precede raw, whose length is computed from it during member initialisation.
    size_t size = size_t(ENH_API_Get_Memory());
    std::unique_ptr<std::max_align_t[]> raw{
        new std::max_align_t[size / sizeof(std::max_align_t) + 1]()};
    std::unique_ptr<ENH_ctrl[]> host{new ENH_ctrl[2]()};
    int16_t frame[320];
    SCH_ctx* c = nullptr;

    NdcCall() {
        ENH_ctrl& h = host[0];
        h.app_mode = ENH_MODE_SPEECH_16K;
        h.mem_size = int32_t(size);
        h.sample_rate = 16000;
        h.frame_ms = 20;
        h.feature_bits = 0x1FE;
        h.fir_coef[1][0][0] = h.fir_coef[1][1][0] = 32767;
        uint16_t* w = h.rate_params[1];
        w[4] = 0x6008;  // uplink DRC mode 2 (estimator on), uplink and downlink comfort noise
        ENH_API_Alloc(&h, raw.get());
        c = h.p_sch;
        ENH_API_Init(c);
        ENH_API_Update_Parameter(&h);
        ENH_API_Reset(c);
        for (int t = 0; t < 320; ++t) frame[t] = int16_t(300 * std::sin(0.39 * t));
    }
};

void BM_NdcUplinkFrameMode2(benchmark::State& state) {
    NdcCall d;
    int16_t* ul = d.host[0].pcm16;
    // The uplink stage takes its samples through this pointer, whereas the downlink call is handed
    // its buffer directly.
    d.c->ndc_io->ul_pcm = ul;
    for (auto _ : state) {
        std::memcpy(ul, d.frame, sizeof d.frame);
        ENH_API_Run_Ndc_UL(d.c, d.c->ndc_io);
        benchmark::DoNotOptimize(ul);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NdcUplinkFrameMode2);

void BM_NdcDownlinkFrameMode2(benchmark::State& state) {
    NdcCall d;
    int16_t* dl = d.host[0].pcm16 + PCM_SLOT_DL * 320;
    for (auto _ : state) {
        std::memcpy(dl, d.frame, sizeof d.frame);
        ENH_API_Run_Ndc_DL(d.c, dl);
        benchmark::DoNotOptimize(dl);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NdcDownlinkFrameMode2);

void BM_T2F_Transform(benchmark::State& state) {
    NdcCall d;
    NR_struct* nr = d.c->nr;
    int16_t narrow[90] = {};
    // A single tap at index 4 makes the filter a pure delay of four samples.
    narrow[4] = 32767;
    for (auto _ : state) {
        // The transform gets ul_fir as a writable argument, so the 90 taps are put back before
        // each call. The drc_work area serves as its 16-bit work buffer.
        std::memcpy(nr->ul_fir, narrow, sizeof narrow);
        T2F_Transform(nr->ul_fir, reinterpret_cast<int16_t*>(d.c->drc->drc_work),
                      &d.c->drc->t2f_exp, nr);
        benchmark::DoNotOptimize(nr->ul_fir);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_T2F_Transform);

}  // namespace
