// Cost of the CB post-processor: one 320-sample frame through ENH_API_Run_CB
// (records set up by the lifecycle in application mode 2 with handset
// dual-microphone noise reduction and the expander on), the 512-point transform,
// and the MCRA update of 256 bins.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "ZorSpeechEnh.h"
#include "cb/cb_stages.h"
#include "cb/mcra/mcra.h"
#include "core/sch_ctx.h"

namespace {

struct CbHost {
    size_t size = size_t(ENH_API_Get_Memory());
    std::unique_ptr<uint64_t[]> block{new uint64_t[size / 8 + 1]()};
    std::unique_ptr<ENH_ctrl[]> rec{new ENH_ctrl[2]()};
    int16_t input[320];
    int16_t frame[320];

    CbHost() {
        ENH_ctrl& h = rec[0];
        h.app_mode = ENH_MODE_SPEECH_16K;
        h.mem_size = int32_t(size);
        ENH_API_Alloc(&h, block.get());
        ENH_API_Init(h.p_sch);
        h.sample_rate = 16000;
        h.frame_ms = 20;
        h.feature_bits = 0x11E;
        h.device_flags = 1;
        h.rate_params[1][13] = 1;      // handset dual-microphone noise reduction
        h.ext_params[1][79 - 60] = 1;  // expander on
        h.ext_params[1][43] = PARAM_VALID_TAG;
        ENH_API_Update_Parameter(&h);
        ENH_API_Reset(h.p_sch);
        for (int i = 0; i < 320; ++i)
            input[i] = int16_t(6000 * std::sin(0.39 * i) + 3000 * std::sin(1.7 * i));
        h.p_sch->cb->data.cb_frame = frame;
    }
};

void BM_CbFrame(benchmark::State& state) {
    CbHost host;
    cb_struct* cb = host.rec[0].p_sch->cb;
    for (auto _ : state) {
        std::memcpy(host.frame, host.input, sizeof host.input);
        ENH_API_Run_CB(cb);
        benchmark::DoNotOptimize(host.frame[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CbFrame);

void BM_DIF_FFT_Fix32_512(benchmark::State& state) {
    int32_t x[512][2], in[512][2];
    for (int n = 0; n < 512; ++n) {
        in[n][0] = int32_t(20000 * std::sin(0.05 * n * n));
        in[n][1] = 0;
    }
    for (auto _ : state) {
        std::memcpy(x, in, sizeof x);
        DIF_FFT_Fix32_512(x);
        benchmark::DoNotOptimize(x[5][0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DIF_FFT_Fix32_512);

void BM_UpdateMcraProb256(benchmark::State& state) {
    mcra_bin_rec bins[256];
    int16_t amp[256];
    for (int i = 0; i < 256; ++i) {
        init_MCRA(&bins[i]);
        amp[i] = int16_t(1000 + (i * 97) % 5000);
    }
    int16_t frame = 0;
    for (auto _ : state) {
        int32_t sum = 0;
        for (int i = 0; i < 256; ++i)
            sum += update_MCRA_prob(&bins[i], amp[i], frame, 0, LLR_test_18dB, 31);
        ++frame;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpdateMcraProb256);

}  // namespace
