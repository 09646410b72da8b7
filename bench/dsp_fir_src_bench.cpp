// FIR kernels (in every kernel form) and sample-rate converters on one 20 ms frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "dsp/fir.h"
#include "dsp/src_conv.h"
#include "forms.h"

namespace {

std::vector<int16_t> noise(size_t n, int amp, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-amp, amp);
    std::vector<int16_t> v(n);
    for (auto& s : v) s = int16_t(d(rng));
    return v;
}

// A 90-tap low-pass of unity gain in Q15 (windowed sinc, cut-off at a quarter
// of the rate), as a record filter would be.
std::vector<int16_t> low_pass_90() {
    std::vector<int16_t> c(90);
    double sum = 0;
    std::vector<double> h(90);
    for (int k = 0; k < 90; ++k) {
        const double t = k - 44.5;
        h[size_t(k)] =
            std::sin(0.5 * M_PI * t) / (M_PI * t) * (0.54 - 0.46 * std::cos(2 * M_PI * k / 89.0));
        sum += h[size_t(k)];
    }
    for (int k = 0; k < 90; ++k) c[size_t(k)] = int16_t(std::lround(32767 * h[size_t(k)] / sum));
    return c;
}

// 90-tap block FIR over a 960-sample block (the 48 kHz record filter record),
// full-scale noise in.
void fir_90tap_960(benchmark::State& state, const std::vector<int16_t>& coef) {
    const auto in = noise(960, 32767, 2);
    std::vector<int16_t> hist(960 + 89), out(960);
    std::vector<int32_t> data(960);
    FIR_Q15_struct fir{};
    FIR_Q15_INIT(&fir, 90, coef.data(), hist.data(), 960);
    fir.data = data.data();
    for (auto _ : state) {
        FIR_Q15_90tap(&fir, in.data(), out.data(), 960, 0);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 960);
}
void BM_FIR_Q15_90tap_960(benchmark::State& state) {
    fir_90tap_960(state, low_pass_90());
}
// Random coefficients whose absolute sum is about four times full scale: the
// sums can leave 32 bits.
void BM_FIR_Q15_90tap_960_loud(benchmark::State& state) {
    fir_90tap_960(state, noise(90, 3000, 1));
}

// 36-tap block FIR over a 60-sample block (the stereo widener's filters).
void BM_FIR_Q15_36tap_60(benchmark::State& state) {
    const auto coef = noise(36, 3000, 7);
    const auto in = noise(60, 32767, 8);
    std::vector<int16_t> hist(60 + 35), out(60);
    FIR_Q15_struct fir{};
    FIR_Q15_INIT(&fir, 36, coef.data(), hist.data(), 60);
    for (auto _ : state) {
        FIR_Q15_36tap(&fir, in.data(), out.data(), 60);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 60);
}

// 32-bit sample-family FIR, 90 taps over one 960-sample frame, in place.
void BM_fir_48K_Q23_90tap_960(benchmark::State& state) {
    const auto coef = noise(90, 3000, 3);
    const auto src = noise(960, 32767, 4);
    std::vector<int32_t> frame(960), hist(91, 0);
    for (auto _ : state) {
        // The kernel works in place; refilling the frame costs far less than the filter.
        for (size_t i = 0; i < 960; ++i) frame[i] = int32_t(src[i]) * 256;
        fir_48K_Q23(frame.data(), coef.data(), hist.data(), 90);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 960);
}

const bool kRegistered =
    zbench::register_forms("BM_FIR_Q15_90tap_960", BM_FIR_Q15_90tap_960) &&
    zbench::register_forms("BM_FIR_Q15_90tap_960_loud", BM_FIR_Q15_90tap_960_loud) &&
    zbench::register_forms("BM_FIR_Q15_36tap_60", BM_FIR_Q15_36tap_60) &&
    zbench::register_forms("BM_fir_48K_Q23_90tap_960", BM_fir_48K_Q23_90tap_960);

// Decimation of one 320-sample frame through a caller-owned state.
void BM_SRC_downsample_x2(benchmark::State& state) {
    const auto in = noise(320, 32767, 5);
    std::vector<int16_t> out(160);
    SRC_struct st;
    SRC_init(&st);
    for (auto _ : state) {
        SRC_downsample_x2(in.data(), st.hist, &st.index, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 320);
}
BENCHMARK(BM_SRC_downsample_x2);

// Decimation of one 320-sample frame through the process-wide state.
void BM_SRC_downsample(benchmark::State& state) {
    const auto in = noise(320, 32767, 6);
    std::vector<int16_t> buf(320);
    for (auto _ : state) {
        buf = in;  // in place: refill the frame
        SRC_downsample(buf.data());
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 320);
}
BENCHMARK(BM_SRC_downsample);

}  // namespace
