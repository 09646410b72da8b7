// Cost of the 16 kHz noise reducer: one hop on the uplink, one hop on the
// downlink with the intelligibility enhancer reshaping the spectrum, and a
// whole mode-2 uplink frame of the NR block with the reducer on.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "ZorSpeechEnh.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "ndc/nr16/nr16_stages.h"

namespace {

constexpr int kFrame = 320;
constexpr int kHop = 160;
constexpr int kHops = 60;  // the stream: 30 hops of speech, then 30 of noise alone

struct Call {
    size_t size = size_t(ENH_API_Get_Memory());
    std::unique_ptr<std::max_align_t[]> raw{
        new std::max_align_t[size / sizeof(std::max_align_t) + 1]()};
    std::unique_ptr<ENH_ctrl[]> host{new ENH_ctrl[2]()};
    int16_t voiced[kHop * kHops];
    SCH_ctx* c = nullptr;

    Call() {
        ENH_ctrl& h = host[0];
        h.app_mode = ENH_MODE_SPEECH_16K;
        h.mem_size = int32_t(size);
        h.sample_rate = 16000;
        h.frame_ms = 20;
        h.feature_bits = 0x9E;
        h.fir_coef[1][0][0] = h.fir_coef[1][1][0] = 32767;
        uint16_t* w = h.rate_params[1];
        w[3] = 0x8400;  // front end bypassed, downlink pre-filter off
        w[4] = 0x1005;  // both reducers, uplink DRC mode 1
        w[5] = 0x2000;
        w[6] = 0x05B0;  // enhancer: noise gain 0 dB, full enhance level, safe-gain level 3
        w[10] = 0x000A;
        ENH_API_Alloc(&h, raw.get());
        c = h.p_sch;
        ENH_API_Init(c);
        ENH_API_Update_Parameter(&h);
        ENH_API_Reset(c);
        // Voiced speech (harmonics of 200 Hz), then a pause, over white noise
        // 15 dB below the speech.
        std::mt19937 gen(1);
        std::normal_distribution<double> noise(0.0, 300.0);
        for (int i = 0; i < kHop * kHops; ++i) {
            double v = 0;
            for (int k = 1; k * 200 < 4000; ++k)
                v += 3000.0 / k * std::sin(2 * 3.14159265 * 200 * k * i / 16000.0);
            voiced[i] = int16_t((i / kHop < kHops / 2 ? v : 0.0) + noise(gen));
        }
    }
    // Runs `hops` hops of the stream on one channel record to settle its state.
    void warm(bool ul, int hops) {
        for (int h = 0; h < hops; ++h) hop(ul, h);
    }
    void hop(bool ul, int h) {
        NR_struct* nr = c->nr;
        nr_chan* ch = ul ? &nr->ul_chan : &nr->dl_chan;
        int16_t buf[kHop];
        std::memcpy(buf, voiced + (h % kHops) * kHop, sizeof buf);
        nr->nr_dir = ul ? NR_DIR_UL : NR_DIR_DL;
        ch->fft_buf = nr->nr_work.area2;
        ch->pcm = buf;
        WB_NR_Schedule(nr, c->drc, ch, ch);
        benchmark::DoNotOptimize(buf);
    }
};

void BM_WbNrHopUplink(benchmark::State& state) {
    Call d;
    d.warm(true, 200);
    int h = 0;
    for (auto _ : state) {
        d.hop(true, h++);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WbNrHopUplink);

void BM_WbNrHopDownlinkWithAsie(benchmark::State& state) {
    Call d;
    asie_struct& a = d.c->nr->asie_rec;
    a.asie_on = 1;
    for (int32_t& v : a.asie_noise) v = 4000000;  // loud near-end noise
    d.warm(false, 200);
    int h = 0;
    int64_t enhanced = 0;
    for (auto _ : state) {
        d.hop(false, h++);
        enhanced += a.asie_gain_target > 4096;
        benchmark::ClobberMemory();
    }
    // Share of the hops in which the enhancer reshaped the spectrum.
    state.counters["enhanced"] = double(enhanced) / double(state.iterations());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WbNrHopDownlinkWithAsie);

void BM_NdcUplinkFrameMode2ReducerOn(benchmark::State& state) {
    Call d;
    int16_t* ul = d.host[0].pcm16;
    d.c->ndc_io->ul_pcm = ul;
    int f = 0;
    for (auto _ : state) {
        std::memcpy(ul, d.voiced + (f++ % (kHops / 2)) * kFrame, kFrame * sizeof(int16_t));
        ENH_API_Run_Ndc_UL(d.c, d.c->ndc_io);
        benchmark::DoNotOptimize(ul);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NdcUplinkFrameMode2ReducerOn);

}  // namespace
