// Cost per call of the 256-point fixed-point FFT kernels on the processing paths.
// Each iteration restores the input first, so the kernels never run on their own output.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "dsp/fft_fix.h"

namespace {

template <typename T>
std::vector<T> bench_input(int32_t amp) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> dist(-amp, amp);
    std::vector<T> buf(512);
    for (auto& v : buf) v = static_cast<T>(dist(rng));
    return buf;
}

void BM_DIF_FFT_Fix16(benchmark::State& state) {
    const auto input = bench_input<int16_t>(8000);
    std::vector<int16_t> buf(input.size());
    uint16_t exp = 0;
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), buf.begin());  // fresh input, ~1% of a call
        DIF_FFT_Fix16(buf.data(), 8, &exp);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DIF_FFT_Fix16);

void BM_DIF_FFT_Fix32_256(benchmark::State& state) {
    const auto input = bench_input<int32_t>(1 << 22);
    std::vector<int32_t> buf(input.size());
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), buf.begin());  // fresh input, ~1% of a call
        DIF_FFT_Fix32_256(buf.data(), 8, nullptr);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DIF_FFT_Fix32_256);

}  // namespace
