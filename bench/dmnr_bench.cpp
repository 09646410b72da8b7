// Cost of the handset dual-microphone kernels: one update of the complex NLMS
// filter with 16 and 20 taps, the four-tap blocking-matrix form, the gain and
// delay matching of one 320-sample frame pair, one 14-block frame of the
// handset dispatch with every stage on, and one 14-block frame of the
// loudspeaker dispatch with the spatial filter and the post-filter on.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "dmnr/dmnr_kernels.h"
#include "dmnr/dmnr_lifecycle.h"
#include "bench_call_host.h"
#include "core/sch_ctx.h"
#include "dmnr/dmnr_struct.h"
#include "dmnr/dmnr_ul_stages.h"
#include "mainroutine/mr_dispatch.h"
#include "mainroutine/mr_struct.h"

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

// 50 frames of a talker-like tone in noise; microphone 2 carries the noise at
// 0.8 and the tone at `tone2` of microphone 1's level.
void warm_up(ENH_ctrl& host, double tone2) {
    std::mt19937 rng(2);
    std::normal_distribution<double> g(0.0, 1300.0);
    for (int f = 0; f < 50; ++f) {
        for (int i = 0; i < 320; ++i) {
            const double n = g(rng), s = 6000 * std::sin(0.25 * (320 * f + i));
            host.pcm16[i] = int16_t(n + s);
            host.pcm16[320 + i] = int16_t(0.8 * n + tone2 * s);
        }
        ENH_API_Process(&host);
    }
}

// The dispatch on the same 14 blocks of spectra, frame after frame (the
// beamformer overwrites microphone 1's spectra, which each frame restores).
void frames(benchmark::State& state, SCH_ctx* ctx, void (*dispatch)(SCH_ctx*)) {
    ctx->mr->blocks = 14;
    MR_sb_struct* sb = ctx->mr_sb;
    std::vector<cplx16> m1(sb->spec_mic1[0], sb->spec_mic1[0] + MR_MAX_BLOCKS * MR_BINS);
    for (auto _ : state) {
        std::memcpy(sb->spec_mic1, m1.data(), sizeof sb->spec_mic1);
        dispatch(ctx);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// One 14-block frame of SB_NORMAL_DMNR: wide-angle logic with the level gain,
// microphone selection and blocking, the spatial filter with its delay, the
// speech-band VAD set, the four-tap blocking matrix and the noise-type
// detector, on spectra of a talker-like tone in noise.
void BM_HandsetDispatchFrame(benchmark::State& state) {
    zbench::CallHost h(0x11E);
    ENH_ctrl& host = h.host();
    host.device_flags = 1;
    h.word(1, 0x0100);
    h.word(3, 0xC000);
    h.word(13, 0x0021);
    h.word(14, 0x0E07);
    h.word(15, 0xB000);
    h.word(30, 0x0021);
    for (int b = 0; b < 16; ++b) host.cal_data[2 * b] = 8192;
    host.cal_data[33] = 4;
    host.cal_data[38] = 12000;
    host.cal_data[39] = 300;
    host.cal_data[40] = 9000;
    host.cal_data[50] = 11000;
    host.cal_data[71] = PARAM_VALID_TAG;
    host.ntd_ctrl[0] = 0x0002;
    for (int t = 0; t < 4; ++t) host.ntd_ctrl[1 + t] = 0x0123;
    host.ntd_ctrl[119] = PARAM_VALID_TAG;
    h.start();
    ENH_API_Update_Parameter(&host);  // the reset left the switches it clears off
    warm_up(host, 0.03);
    SCH_ctx* ctx = h.ctx();
    frames(state, ctx, SB_NORMAL_DMNR);
}
BENCHMARK(BM_HandsetDispatchFrame);

// One 14-block frame of SB_LSPK_DMNR: the beamformer with the blocking matrix,
// the spatial filter (its main filter adapting, the blocking matrix trusted)
// and main-microphone selection, then the post-filter with its 8-point DFTs,
// gain rule and voice tracking in 3 or 4 update blocks, on spectra of a
// talker-like tone in noise.
void BM_LoudspeakerDispatchFrame(benchmark::State& state) {
    zbench::CallHost h(0x11E);
    ENH_ctrl& host = h.host();
    host.device_flags = 2;
    h.word(1, 0x0100);
    h.word(3, 0xC000);
    h.word(9, 0x0002);
    h.word(13, 0x0603);
    h.word(14, 0x0005);
    h.start();
    warm_up(host, 0.5);
    SCH_ctx* ctx = h.ctx();
    ctx->dmnr_spk->abm_frames = 1000;
    frames(state, ctx, SB_LSPK_DMNR);
}
BENCHMARK(BM_LoudspeakerDispatchFrame);

}  // namespace
