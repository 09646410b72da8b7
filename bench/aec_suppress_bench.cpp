// Cost of the echo suppressor: one block of Echo_Suppress with the
// frequency-selective hold on, in handset use and in loudspeaker use with the
// plain and the widest harmonic estimate, after a second of a call with echo;
// and one frame of comfort noise, NLP and the noise addition.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "aec/aec_stages.h"
#include "aec/aec_struct.h"
#include "aec/aec_ul_stages.h"
#include "bench_call_host.h"
#include "core/sch_ctx.h"
#include "mainroutine/mr_struct.h"

namespace {

using zbench::EchoCall;

// Start-up hold off, TCL update on, residual multipliers of 128: the
// suppressor works on every band; word 1 adds the use and the estimate mode.
EchoCall::Words suppressor_words(uint16_t word1) {
    return {{1, uint16_t(0x0400 | word1)}, {2, 0x8000}, {16, 0x3F3F}, {17, 0x003F}};
}

void SuppressBlock(benchmark::State& state, uint16_t word1) {
    EchoCall call(suppressor_words(word1), 10);
    for (int f = 0; f < 50; ++f) call.frame();
    SCH_ctx* c = call.ctx();
    for (auto _ : state) {
        zmr::point_block_slots(c->mr_sb, 5, false);
        Echo_Suppress(c->aec, c->mr_sb, 16000, 5);
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(SuppressBlock, handset, uint16_t(0x0001));
BENCHMARK_CAPTURE(SuppressBlock, loudspeaker_nl_mode0, uint16_t(0x0000));
BENCHMARK_CAPTURE(SuppressBlock, loudspeaker_nl_mode3, uint16_t(0x000C));

// One frame of each time-domain step on the uplink frame, in loudspeaker use
// with the NLP at its highest level, after a second of the call.
void FrameStep(benchmark::State& state, void (*step)(int16_t*, AEC_struct*)) {
    EchoCall call({{1, 0x0420}, {0, 0x00FF}}, 10);
    for (int f = 0; f < 50; ++f) call.frame();
    AEC_struct* aec = call.ctx()->aec;
    std::vector<int16_t> frame(call.mic.begin(), call.mic.begin() + echorig::kN);
    for (auto _ : state) {
        step(frame.data(), aec);
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(FrameStep, comfort_noise_generate, comfort_noise_generate);
BENCHMARK_CAPTURE(FrameStep, uplink_nlp, uplink_nlp);
BENCHMARK_CAPTURE(FrameStep, add_comfort_noise, add_comfort_noise);

}  // namespace
