// Cost of the 1024-point Q31 real FFT pair as the 48 kHz noise reducer uses it: one forward
// transform of a frame and one inverse transform of its half spectrum; and of its complex FFT.
// In every kernel form.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "dsp/rfft_q31.h"
#include "forms.h"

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
// The 512-point complex FFT of the 1024-point pair on its own.
void BM_Radix2_512Q31(benchmark::State& state) {
    const std::vector<int32_t> frame = noise_frame();
    std::vector<int32_t> work(1024);
    for (auto _ : state) {
        std::copy(frame.begin(), frame.end(), work.begin());
        Radix2_Bfly_Q31(work.data(), 512, asdwTwiddleCoefQ31, 8);
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
}

const bool kRegistered = zbench::register_forms("BM_RfftPair1024Q31", BM_RfftPair1024Q31) &&
                         zbench::register_forms("BM_Rfft1024Q31", BM_Rfft1024Q31) &&
                         zbench::register_forms("BM_Rifft1024Q31", BM_Rifft1024Q31) &&
                         zbench::register_forms("BM_Radix2_512Q31", BM_Radix2_512Q31);

}  // namespace
