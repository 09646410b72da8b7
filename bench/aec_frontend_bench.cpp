// Cost of the echo front end of one uplink frame: the microphone delay
// (mic_delay 15), the reference clip over 320 samples, then 14 blocks of the
// sample front ends (reference and both microphones) with the block detectors.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "ZorSpeechEnh.h"
#include "aec/aec_stages.h"
#include "aec/aec_struct.h"
#include "core/module_api.h"
#include "bench_call_host.h"
#include "core/sch_ctx.h"

namespace {

struct FrontEndHost : zbench::CallHost {
    int16_t input[4 * 320];

    FrontEndHost() : CallHost(0x11F) {
        word(0, 0x8000);   // reference clip on
        word(15, 0x0F00);  // microphone delay 15: 240 samples
        start();
        for (int i = 0; i < 320; ++i) {
            input[i] = int16_t(6000 * std::sin(0.39 * i));
            input[320 + i] = int16_t(5000 * std::sin(0.41 * i + 1));
            input[960 + i] = int16_t(9000 * std::sin(0.13 * i + 0.5));
        }
    }
};

void BM_EchoFrontEndFrame(benchmark::State& state) {
    FrontEndHost host;
    ENH_ctrl& h = host.host();
    SCH_ctx* c = h.p_sch;
    AEC_struct* aec = c->aec;
    int16_t stage[24];
    int32_t ne1[24], ne2[24];
    for (auto _ : state) {
        std::memcpy(h.pcm16, host.input, sizeof host.input);
        int16_t* ref = h.pcm16 + 960;
        aec_delay_compensate(ref, h.pcm16, h.pcm16 + 320, aec, &h, c);
        aec_clipping(ref, aec, 320, aec->ref_clip_on);
        for (int k = 0; k < 14; ++k) {
            int16_t e1 = -15, e2 = -15;
            const int at = (k * 24) % 296;
            for (int i = 0; i < 24; ++i) {
                AEC_fe_sample_based_processing(aec, ref[at + i], &stage[23 - i], k);
                AEC_Ne_sample_based_processing(aec, h.pcm16[at + i], &ne1[23 - i], &e1, 0);
                AEC_Ne_sample_based_processing(aec, h.pcm16[320 + at + i], &ne2[23 - i], &e2, 1);
            }
            vad_frontend_aec(aec, k);
            benchmark::DoNotOptimize(e1 + e2);
        }
        benchmark::DoNotOptimize(stage[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EchoFrontEndFrame);

}  // namespace
