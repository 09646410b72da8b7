// Cost of one uplink call frame (application mode 2) through the sub-band
// main routine: ENH_API_Process with the main-routine feature bit set; and of
// one whole call frame, uplink and downlink with the echo cancellers running,
// in every kernel form.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "ZorSpeechEnh.h"
#include "bench_call_host.h"
#include "forms.h"

namespace {

struct UplinkHost : zbench::CallHost {
    int16_t input[4 * 320];

    // whistle: the whistle canceller on (word 3 bit 9).
    explicit UplinkHost(bool whistle = false)
        : CallHost(0x11E) {  // main routine on, NDC off, no rate-block overrides
        ENH_ctrl& h = host();
        // Neutral microphone sections: the front end passes at unity gain.
        for (int set = 0; set < 3; ++set) {
            h.rate_params[set][4] = 0x0080;  // downlink canceller on
            for (int mic = 0; mic < 2; ++mic)
                for (int sec = 0; sec < 4; ++sec)
                    h.mic_iir_coef[set][mic][5 * sec + 4] = sec == 0 ? 16384 : 8192;
        }
        word(10, 0x2);  // no start fade-in
        if (whistle) word(3, 0x0200);
        start();
        for (int i = 0; i < 320; ++i) {
            input[i] = int16_t(6000 * std::sin(0.39 * i));              // microphone 1
            input[320 + i] = int16_t(5000 * std::sin(0.41 * i + 1));    // microphone 2
            input[640 + i] = int16_t(4000 * std::sin(0.2 * i));         // downlink
            input[960 + i] = int16_t(7000 * std::sin(0.13 * i + 0.5));  // echo reference
        }
    }
};

// Frames of the call: the uplink alone, or the uplink and the downlink.
template <bool kDownlink>
void call_frames(benchmark::State& state) {
    UplinkHost host;
    ENH_ctrl& h = host.rec[0];
    for (auto _ : state) {
        std::memcpy(h.pcm16, host.input, sizeof host.input);
        ENH_API_Process(&h);
        if (kDownlink) ENH_API_DL_Process(&h);
        benchmark::DoNotOptimize(h.pcm16[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_UplinkCallFrameMode2(benchmark::State& state) {
    call_frames<false>(state);
}
BENCHMARK(BM_UplinkCallFrameMode2);

// One uplink frame with the whistle canceller off and on: its reference
// analysis, canceller and suppressor in every block and the delay estimator
// on the uplink ring.
void UplinkFrameWhistle(benchmark::State& state, bool whistle) {
    UplinkHost host(whistle);
    ENH_ctrl& h = host.rec[0];
    for (int f = 0; f < 50; ++f) {  // the ring hands back the output
        std::memcpy(h.pcm16, host.input, sizeof host.input);
        ENH_API_Process(&h);
    }
    for (auto _ : state) {
        std::memcpy(h.pcm16, host.input, sizeof host.input);
        ENH_API_Process(&h);
        benchmark::DoNotOptimize(h.pcm16[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(UplinkFrameWhistle, whistle_off, false);
BENCHMARK_CAPTURE(UplinkFrameWhistle, whistle_on, true);

const bool kRegistered = zbench::register_forms("BM_CallFrameMode2", call_frames<true>);

}  // namespace
