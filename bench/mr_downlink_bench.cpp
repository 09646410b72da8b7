// Cost of one downlink frame of the call path in mode 2 with the downlink
// canceller on (parameter word 4 bit 7): reference from the delay ring, the
// sub-band main routine with the canceller adapting to a loop that returns the
// downlink output 24 dB down, the delay estimator, the NDC stage and the ring
// store.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "ZorSpeechEnh.h"
#include "aec/echo_signals.h"
#include "bench_call_host.h"

namespace {

struct DownlinkCall : zbench::CallHost {
    std::vector<double> far;
    std::vector<double> out;  // the downlink output so far, for the loop
    size_t at = 0;

    DownlinkCall() : CallHost(0x1FE) {
        word(4, 0x0080);  // downlink canceller on
        start();
        far = echorig::band_noise(size_t(4 * echorig::kFs), 1000, 7000, 0.178, 0, 5);
        out.assign(far.size(), 0.0);
    }
    // One downlink frame: the far end plus the output of the loop delay earlier.
    void frame() {
        constexpr size_t kLoop = 16 * 453 + 96;
        const int n = echorig::kN;
        int16_t* dl = host().pcm16 + PCM_SLOT_DL * n;
        for (int i = 0; i < n; ++i) {
            const size_t t = at + size_t(i);
            const size_t back = (t + out.size() - kLoop) % out.size();
            const double v = 32768 * far[t] + 0.063 * out[back];
            dl[i] = int16_t(std::max(-32768.0, std::min(32767.0, v)));
        }
        ENH_API_DL_Process(&host());
        for (int i = 0; i < n; ++i) out[at + size_t(i)] = dl[i];
        at = at + 2 * size_t(n) <= far.size() ? at + size_t(n) : 0;
    }
};

void BM_DownlinkFrameMode2(benchmark::State& state) {
    DownlinkCall d;
    for (int f = 0; f < 100; ++f) d.frame();  // the loop has come round
    for (auto _ : state) {
        d.frame();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DownlinkFrameMode2);

}  // namespace
