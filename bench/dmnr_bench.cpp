// Cost of the handset dual-microphone kernels: one update of the complex NLMS
// filter with 16 and 20 taps, the four-tap blocking-matrix form, and the gain
// and delay matching of one 320-sample frame pair.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "dmnr/dmnr_kernels.h"
#include "dmnr/dmnr_lifecycle.h"
#include "dmnr/dmnr_ul_stages.h"

namespace {

struct NlmsData {
    std::vector<uint32_t> x;
    std::vector<int16_t> w;
    std::vector<uint32_t> d;
    explicit NlmsData(int taps) : x(size_t(taps)), w(size_t(2 * taps)), d(64) {
        std::mt19937 rng(1);
        std::uniform_int_distribution<int> v(-3000, 3000);
        for (auto& s : x) s = zdmnr::pack(int16_t(v(rng)), int16_t(v(rng)));
        for (auto& c : w) c = int16_t(v(rng));
        for (auto& s : d) s = zdmnr::pack(int16_t(v(rng)), int16_t(v(rng)));
    }
};

void BM_NlmsAbf(benchmark::State& state) {
    const int taps4 = int(state.range(0)) / 4;
    NlmsData data(4 * taps4);
    int16_t out[2];
    int32_t start = 0;
    size_t i = 0;
    for (auto _ : state) {
        const uint32_t e = nlms_abf(data.d[i++ & 63], 29490, int16_t(taps4), 0, out, data.x.data(),
                                    data.w.data(), 0, 3, 20000, 0, 2, 0, start);
        start = start == 0 ? 4 * taps4 - 1 : start - 1;
        benchmark::DoNotOptimize(e);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NlmsAbf)->Arg(16)->Arg(20);

void BM_NlmsAbfABM(benchmark::State& state) {
    NlmsData data(4);
    int16_t out[2];
    int32_t start = 0;
    size_t i = 0;
    for (auto _ : state) {
        const uint32_t e = nlms_abf_ABM(data.d[i++ & 63], 22937, 0, out, data.x.data(),
                                        data.w.data(), 0, 3, 20000, 0, 2, 0, start);
        start = (start + 3) & 3;
        benchmark::DoNotOptimize(e);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NlmsAbfABM);

// One frame of gain and delay matching, the software gains changing every
// frame so that both gains glide.
void BM_AbfCalProcessFrame(benchmark::State& state) {
    std::unique_ptr<DMNR_bankB> bank(new DMNR_bankB());
    bank->frame_samples = 320;
    bank->gain_ramp_len = 32;
    bank->gain_ramp_shift = 5;
    bank->delay.mic_delay = 3;
    init_agc_comp(&bank->agc_comp);
    int16_t in1[320], in2[320], m1[320], m2[320];
    for (int i = 0; i < 320; ++i) {
        in1[i] = int16_t(8000 * std::sin(0.21 * i));
        in2[i] = int16_t(7000 * std::sin(0.23 * i + 1));
    }
    const int16_t gains[2][2] = {{20000, 10000}, {4000, 32000}};
    int f = 0;
    for (auto _ : state) {
        std::memcpy(m1, in1, sizeof m1);
        std::memcpy(m2, in2, sizeof m2);
        ABF_cal_process(bank.get(), m1, m2, nullptr, gains[f][0], gains[f][1]);
        f ^= 1;
        benchmark::DoNotOptimize(m1[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AbfCalProcessFrame);

}  // namespace
