// Cost of the 1024-point Q31 real FFT pair as the 48 kHz noise reducer uses it: one forward
// transform of a frame and one inverse transform of its half spectrum.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "dsp/rfft_q31.h"

namespace {

std::vector<int32_t> noise_frame() {
    std::mt19937 gen(2024);
    std::vector<int32_t> x(1024);
    for (auto& v : x) v = static_cast<int32_t>(gen()) >> 4;  // a loud Q31 frame
    return x;
}

// One forward plus one inverse per iteration; the frame is copied back in first because the
// forward transform uses its input as work space.
void BM_RfftPair1024Q31(benchmark::State& state) {
    const std::vector<int32_t> frame = noise_frame();
    std::vector<int32_t> work(1026), spectrum(2048), out(1024);
    for (auto _ : state) {
        std::copy(frame.begin(), frame.end(), work.begin());
        RFFT_1024_Q31(work.data(), spectrum.data());
        RIFFT_1024_Q31(spectrum.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RfftPair1024Q31);

void BM_Rfft1024Q31(benchmark::State& state) {
    const std::vector<int32_t> frame = noise_frame();
    std::vector<int32_t> work(1026), spectrum(2048);
    for (auto _ : state) {
        std::copy(frame.begin(), frame.end(), work.begin());
        RFFT_1024_Q31(work.data(), spectrum.data());
        benchmark::DoNotOptimize(spectrum.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Rfft1024Q31);

void BM_Rifft1024Q31(benchmark::State& state) {
    std::vector<int32_t> work = noise_frame();
    work.resize(1026);
    std::vector<int32_t> spectrum(2048), out(1024);
    RFFT_1024_Q31(work.data(), spectrum.data());
    for (auto _ : state) {
        RIFFT_1024_Q31(spectrum.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Rifft1024Q31);

}  // namespace
