// Cost of one whole call frame in application mode 2, uplink and downlink,
// with the echo cancellers running, in every kernel form: the host record set
// up as the host program's built-in call (neutral tuning, downlink canceller
// on), one ENH_API_Process and one ENH_API_DL_Process per iteration.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "ZorSpeechEnh.h"
#include "forms.h"

namespace {

struct Call {
    size_t size = size_t(ENH_API_Get_Memory());
    std::unique_ptr<uint64_t[]> block{new uint64_t[size / 8 + 1]()};
    std::unique_ptr<ENH_ctrl[]> rec{new ENH_ctrl[2]()};
    int16_t input[4 * 320];

    Call() {
        ENH_ctrl& h = rec[0];
        h.app_mode = ENH_MODE_SPEECH_16K;
        h.mem_size = int32_t(size);
        ENH_API_Alloc(&h, block.get());
        ENH_API_Init(h.p_sch);
        h.sample_rate = 16000;
        h.frame_ms = 20;
        h.feature_bits = 0x181;  // 48 kHz high-pass, NDC and main routine on
        for (int set = 0; set < 3; ++set) {
            h.rate_params[set][4] = 0x0080;  // downlink canceller on
            for (int mic = 0; mic < 2; ++mic)
                for (int sec = 0; sec < 4; ++sec)
                    h.mic_iir_coef[set][mic][5 * sec + 4] = sec == 0 ? 16384 : 8192;
        }
        h.rate_params[1][10] = 0x2;  // no start fade-in
        ENH_API_Update_Parameter(&h);
        ENH_API_Reset(h.p_sch);
        // Near-end talk with an echo of the far end on both microphones.
        for (int i = 0; i < 320; ++i) {
            const double far = 7000 * std::sin(0.13 * i + 0.5) + 2000 * std::sin(0.71 * i);
            const double echo = 0.4 * (7000 * std::sin(0.13 * (i - 40) + 0.5));
            input[i] = int16_t(4000 * std::sin(0.39 * i) + echo);                  // microphone 1
            input[320 + i] = int16_t(3500 * std::sin(0.41 * i + 1) + 0.8 * echo);  // microphone 2
            input[640 + i] = int16_t(4000 * std::sin(0.2 * i));                    // downlink
            input[960 + i] = int16_t(far);                                         // echo reference
        }
    }
};

void BM_CallFrameMode2(benchmark::State& state) {
    Call call;
    ENH_ctrl& h = call.rec[0];
    for (auto _ : state) {
        std::memcpy(h.pcm16, call.input, sizeof call.input);
        ENH_API_Process(&h);
        ENH_API_DL_Process(&h);
        benchmark::DoNotOptimize(h.pcm16[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

const bool kRegistered = zbench::register_forms("BM_CallFrameMode2", BM_CallFrameMode2);

}  // namespace
