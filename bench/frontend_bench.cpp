// Front-end filters, one 20 ms frame per iteration.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>

#include "ZorSpeechEnh.h"
#include "core/sch_ctx.h"
#include "frontend/fe_filters.h"
#include "frontend/fe_struct.h"

namespace {

// Times the uplink front-end filters at 16 and 48 kHz on two microphones of seeded noise.
// FrontEndBench allocates a context, initialises only the front end, and then fills in by hand the
// coefficient pointers, frame length and switches that the filters use. run_frames calls the
// chosen filter function on that one context again and again. The context points into the host
// block, so both must live equally long.
struct FrontEndBench {
    std::unique_ptr<uint64_t[]> block;
    std::unique_ptr<ENH_ctrl[]> host{new ENH_ctrl[2]()};
    SCH_ctx* ctx = nullptr;

    FrontEndBench(uint32_t mode, int32_t rate, int n) {
        const size_t bytes = size_t(ENH_API_Get_Memory());
        // Rounds up to whole 8-byte words: 17 bytes would give (17 + 7) / 8 = 3 words, or 24
        // bytes.
        block.reset(new uint64_t[(bytes + 7) / 8]());
        host[0].app_mode = mode;
        host[0].mem_size = int32_t(bytes);
        ENH_API_Alloc(&host[0], block.get());
        ctx = host[0].p_sch;
        ENH_API_Init_FE(ctx);
        const int set = rate == 16000 ? 1 : 2;
        // +6 dB peaking sections at 1 kHz {a2, a1, b2, b1, b0} on both microphones.
        const int16_t sec[5] = {-6237, 13331, 5265, -13331, 9165};
        // Each microphone gets four identical sections of five coefficients laid end to end, so
        // section 2 fills entries 10 to 14.
        for (int m = 0; m < 2; ++m)
            for (int s = 0; s < 4; ++s)
                for (int k = 0; k < 5; ++k) host[0].mic_iir_coef[set][m][5 * s + k] = sec[k];
        ctx->p_params.mic1_iir = host[0].mic_iir_coef[set][0];
        ctx->p_params.mic2_iir = host[0].mic_iir_coef[set][1];
        std::mt19937 g(1);
        std::uniform_int_distribution<int> u(-8000, 8000);
        for (int16_t& v : host[0].pcm16) v = int16_t(u(g));
        // The factor 256 lifts 16-bit values to 24-bit scale; the peak becomes 8000 * 256 =
        // 2048000.
        for (int32_t& v : host[0].pcm32) v = u(g) * 256;
        FE_io_struct* io = ctx->fe_io;
        io->fe_frame_len = uint16_t(n);
        io->two_mic = 1;
        io->mic1 = host[0].pcm16;
        // Microphone 2 follows microphone 1 directly, so the offset must equal the frame length.
        io->mic2 = host[0].pcm16 + n;
        io->mic1_32 = host[0].pcm32;
        io->mic2_32 = host[0].pcm32 + n;
        ctx->fe->hpf48_on = 1;
        ctx->ref_hpf_on = 1;
    }
};

using FrontEndFn = void (*)(FE_io_struct*, FE_struct*, SCH_ctx*);

void run_frames(benchmark::State& state, FrontEndFn fn, uint32_t mode, int32_t rate, int n) {
    FrontEndBench b(mode, rate, n);
    for (auto _ : state) {
        fn(b.ctx->fe_io, b.ctx->fe, b.ctx);
        benchmark::ClobberMemory();
    }
    // Items are samples per microphone here, not frames.
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_UL_FrontEnd_16k(benchmark::State& state) {
    run_frames(state, UL_FrontEnd_16k, ENH_MODE_SPEECH_16K, 16000, 320);
}
BENCHMARK(BM_UL_FrontEnd_16k);

void BM_UL_FrontEnd_48k(benchmark::State& state) {
    run_frames(state, UL_FrontEnd_48k, ENH_MODE_RECORD_STEREO, 48000, 960);
}
BENCHMARK(BM_UL_FrontEnd_48k);

}  // namespace
