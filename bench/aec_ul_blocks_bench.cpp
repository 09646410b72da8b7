// Cost of the per-block uplink stages beside the canceller and suppressor:
// one block of the microphone AGC with one and two microphones, of the
// 144-tap reverb canceller (with and without the second pass) and of the
// microphone-2 canceller, each after a second of a loudspeaker call with echo.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "aec/aec_stages.h"
#include "aec/aec_struct.h"
#include "aec/aec_ul_stages.h"
#include "bench_call_host.h"
#include "core/sch_ctx.h"
#include "mainroutine/mr_struct.h"

namespace {

using zbench::EchoCall;

constexpr int kBlock = 5;

// A call after a second of echo, its slots at block 5.
struct WarmCall : EchoCall {
    explicit WarmCall(const Words& words) : EchoCall(words, 10) {
        for (int f = 0; f < 50; ++f) frame();
        zmr::point_block_slots(ctx()->mr_sb, kBlock, false);
    }
};

// The AGC scales the block and raises its exponents in place: every
// iteration starts from the same block (the copy is part of the figure).
void AgcBlock(benchmark::State& state, int32_t two_mic) {
    WarmCall call({{1, 0x4402}, {3, 0x8000}});  // the AGC adapting
    MR_sb_struct* sb = call.ctx()->mr_sb;
    std::memcpy(sb->spec_mic2[kBlock], sb->spec_mic1[kBlock], sizeof sb->spec_mic2[kBlock]);
    std::memcpy(sb->bexp_mic2[kBlock], sb->bexp_mic1[kBlock], sizeof sb->bexp_mic2[kBlock]);
    cplx16 spec[2][MR_BINS];
    int16_t bexp[2][MR_BINS];
    std::memcpy(spec, sb->spec_mic1[kBlock], sizeof spec[0]);
    std::memcpy(spec[1], sb->spec_mic2[kBlock], sizeof spec[1]);
    std::memcpy(bexp, sb->bexp_mic1[kBlock], sizeof bexp[0]);
    std::memcpy(bexp[1], sb->bexp_mic2[kBlock], sizeof bexp[1]);
    for (auto _ : state) {
        std::memcpy(sb->spec_mic1[kBlock], spec[0], sizeof spec[0]);
        std::memcpy(sb->spec_mic2[kBlock], spec[1], sizeof spec[1]);
        std::memcpy(sb->bexp_mic1[kBlock], bexp[0], sizeof bexp[0]);
        std::memcpy(sb->bexp_mic2[kBlock], bexp[1], sizeof bexp[1]);
        AGC_function(sb, call.ctx()->aec, two_mic);
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(AgcBlock, one_microphone, 0);
BENCHMARK_CAPTURE(AgcBlock, two_microphones, 1);

// second_pass: the divergence check after the adapting pass.
void ReverbBlock(benchmark::State& state, int16_t second_pass) {
    WarmCall call({{1, 0x4402}, {11, 0x1000}});  // reverb canceller on
    SCH_ctx* c = call.ctx();
    c->aec->second_pass = second_pass;
    for (auto _ : state) {
        Reverb_process(c->aec, c->mr_sb, kBlock);
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(ReverbBlock, one_pass, int16_t(0));
BENCHMARK_CAPTURE(ReverbBlock, second_pass, int16_t(1));

void Mic2Block(benchmark::State& state) {
    WarmCall call({{1, 0x4402}});
    SCH_ctx* c = call.ctx();
    MR_sb_struct* sb = c->mr_sb;
    // Microphone 2 carries microphone 1's block.
    std::memcpy(sb->spec_mic2[kBlock], sb->spec_mic1[kBlock], sizeof sb->spec_mic2[kBlock]);
    sb->exp_mic2[kBlock] = sb->exp_mic1[kBlock];
    for (auto _ : state) {
        benchmark::DoNotOptimize(Mic2_process(c->aec, sb, kBlock));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(Mic2Block);

}  // namespace
