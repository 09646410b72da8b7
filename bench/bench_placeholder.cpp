/*
 * Times mac_q15_q31 with acc fed back, so each call depends on the one before.
 */
#include <benchmark/benchmark.h>

#include "dsp/fixed_point.h"

static void BM_MacQ15(benchmark::State& state) {
    int32_t acc = 0;
    int16_t a = 12345, b = -23456;
    for (auto _ : state) {
        acc = zfx::mac_q15_q31(acc, a, b);
        benchmark::DoNotOptimize(acc);
    }
}
BENCHMARK(BM_MacQ15);
