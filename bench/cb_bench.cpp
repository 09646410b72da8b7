// Cost of the CB post-processor: one 320-sample frame through ENH_API_Run_CB
// (records set up by the lifecycle in application mode 2 with handset
// dual-microphone noise reduction and the expander on, and in single-microphone
// use with every post-filter stage), the 512-point transform, the MCRA update of
// 256 bins, and the harmonicity VAD on a raw frame.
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

// One second of input: two tones over a little pseudo-random noise, so the
// post-filter's trackers see changing frames.
constexpr int kInputFrames = 50;

struct CbHost {
    size_t size = size_t(ENH_API_Get_Memory());
    std::unique_ptr<uint64_t[]> block{new uint64_t[size / 8 + 1]()};
    std::unique_ptr<ENH_ctrl[]> rec{new ENH_ctrl[2]()};
    int16_t input[kInputFrames][320];
    int16_t frame[320];
    int next = 0;

    // Handset dual-microphone use, or single-microphone use (no dual-microphone
    // stages: word 68 bit 0 with the device flag clear) with a -10 dB floor.
    explicit CbHost(bool single_mic = false) {
        ENH_ctrl& h = rec[0];
        h.app_mode = ENH_MODE_SPEECH_16K;
        h.mem_size = int32_t(size);
        ENH_API_Alloc(&h, block.get());
        ENH_API_Init(h.p_sch);
        h.sample_rate = 16000;
        h.frame_ms = 20;
        h.feature_bits = 0x11E;
        h.device_flags = single_mic ? 0 : 1;
        h.rate_params[1][13] = single_mic ? 0x000B : 1;  // dual-microphone noise reduction
        h.ext_params[1][79 - 60] = 1;                    // expander on
        h.ext_params[1][68 - 60] = single_mic ? 1 : 0;
        h.ext_params[1][43] = PARAM_VALID_TAG;
        ENH_API_Update_Parameter(&h);
        ENH_API_Reset(h.p_sch);
        uint32_t seed = 1;
        for (int f = 0; f < kInputFrames; ++f)
            for (int i = 0; i < 320; ++i) {
                seed = seed * 1664525u + 1013904223u;
                const int t = 320 * f + i;
                input[f][i] = int16_t(6000 * std::sin(0.39 * t) + 3000 * std::sin(1.7 * t) +
                                      int32_t(seed >> 20) - 2048);
            }
        h.p_sch->cb->data.cb_frame = frame;
    }
    const int16_t* next_input() {
        next = (next + 1) % kInputFrames;
        return input[next];
    }
};

void run_frames(benchmark::State& state, CbHost& host) {
    cb_struct* cb = host.rec[0].p_sch->cb;
    for (auto _ : state) {
        std::memcpy(host.frame, host.next_input(), sizeof host.frame);
        ENH_API_Run_CB(cb);
        benchmark::DoNotOptimize(host.frame[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CbFrame(benchmark::State& state) {
    CbHost host;
    run_frames(state, host);
}
BENCHMARK(BM_CbFrame);

void BM_CbFrameSingleMic(benchmark::State& state) {
    CbHost host(true);
    if (host.rec[0].p_sch->cb->single_mic != 1) state.SkipWithError("not in single-microphone use");
    run_frames(state, host);
}
BENCHMARK(BM_CbFrameSingleMic);

// cb_hVAD_calc_pwr and cb_hVAD_calc_confidence on one raw 320-sample frame.
void BM_HvadRawFrame(benchmark::State& state) {
    CbHost host;
    cb_hVAD* hv = host.rec[0].p_sch->cb->hvad_ptr;
    uint32_t pwr[256];
    for (auto _ : state) {
        cb_hVAD_calc_pwr(hv, host.next_input(), pwr, 320, 256);
        cb_hVAD_calc_confidence(hv, pwr, 256);
        benchmark::DoNotOptimize(hv->hv_conf);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HvadRawFrame);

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
