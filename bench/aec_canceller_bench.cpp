// Cost of the linear echo canceller: the kernel on one filter, one block of
// sb_aec in four set-ups, and whole mode-2 call frames (uplink then downlink)
// with the canceller adapting to an echo of band-limited noise.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "ZorSpeechEnh.h"
#include "aec/aec_nlms.h"
#include "aec/aec_struct.h"
#include "aec/aec_ul_stages.h"
#include "aec/echo_signals.h"
#include "bench_call_host.h"
#include "forms.h"
#include "core/sch_ctx.h"
#include "mainroutine/mr_struct.h"

namespace {

using zbench::EchoCall;

// One filter's run of the kernel over and over: random history and
// coefficients, the coefficients' scale kept from block to block.
void kernel_runs(benchmark::State& state, decltype(&nlms_sb_n) kernel, int taps, uint16_t step,
                 int16_t band, int16_t mode) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> d(-8000, 8000);
    std::vector<int16_t> x(2 * size_t(taps)), w(2 * size_t(taps));
    for (int16_t& v : x) v = int16_t(d(rng));
    for (int16_t& v : w) v = int16_t(d(rng) / 4);
    int16_t est[2], out_exp = 0, coef_exp = -6;
    auto* xh = reinterpret_cast<aec_cplx16*>(x.data());
    auto* wh = reinterpret_cast<aec_cplx16*>(w.data());
    uint32_t e = 0;
    for (auto _ : state) {
        e = kernel(1, zaec::pack_cplx(3000, -2000), step, int16_t(taps), band, est, xh, wh, 0, 4,
                   20000, mode, &coef_exp, -2, &out_exp, 0, 0, 0);
        coef_exp = -6;
        benchmark::DoNotOptimize(e);
        benchmark::ClobberMemory();
    }
}

// One adapting filter of `taps` taps over one block.
template <int taps>
void BM_NlmsKernel(benchmark::State& state) {
    kernel_runs(state, nlms_sb_n, taps, 16384, 3, 0);
}
// The loop-back cancellers' kernel at 56 taps: the adapting pass (mode 0) and
// the bands' second pass with its power comparison (mode 2).
template <int mode>
void BM_NlmsWhistleKernel(benchmark::State& state) {
    kernel_runs(state, nlms_whistle, 56, 30473, 5, int16_t(mode));
}
const bool kNlmsRegistered =
    zbench::register_forms("BM_NlmsKernel/16", BM_NlmsKernel<16>) &&
    zbench::register_forms("BM_NlmsKernel/56", BM_NlmsKernel<56>) &&
    zbench::register_forms("BM_NlmsWhistleKernel/56/adapting", BM_NlmsWhistleKernel<0>) &&
    zbench::register_forms("BM_NlmsWhistleKernel/56/second_pass", BM_NlmsWhistleKernel<2>);

// One block of the canceller after a second of adaptation.
void CancellerBlock(benchmark::State& state, uint16_t word1, uint16_t word12) {
    EchoCall call(word1, word12, 10);
    for (int f = 0; f < 50; ++f) call.frame();
    SCH_ctx* c = call.ctx();
    for (auto _ : state) {
        zmr::point_block_slots(c->mr_sb, 5, false);
        benchmark::DoNotOptimize(sb_aec(c->aec, c->mr_sb, 16000, 5, 13));
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(CancellerBlock, loudspeaker, uint16_t(0x4402), uint16_t(0));
BENCHMARK_CAPTURE(CancellerBlock, handset, uint16_t(0x4403), uint16_t(0));
BENCHMARK_CAPTURE(CancellerBlock, second_pass, uint16_t(0x4482), uint16_t(0));
BENCHMARK_CAPTURE(CancellerBlock, long_filter, uint16_t(0x4402), uint16_t(0x8000));

// Whole call frames, uplink then downlink, the canceller adapting.
void CallFrame(benchmark::State& state, uint16_t word12, double path_ms) {
    EchoCall call(0x4402, word12, path_ms);
    for (auto _ : state) {
        call.frame();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(CallFrame, adapting_short, uint16_t(0), 10.0);
BENCHMARK_CAPTURE(CallFrame, adapting_long, uint16_t(0x8000), 40.0);

}  // namespace
