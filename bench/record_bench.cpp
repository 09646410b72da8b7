// Cost of the 48 kHz record chain: one stereo record frame with the noise
// reducer and both compressors, one reducer half-frame, one record AGC frame and
// one stereo-enhancer frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "ZorSpeechEnh.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "ndc/ndc_stages.h"
#include "ndc/ste/ste.h"

namespace {

constexpr int kN = 960;

// A record host at 48 kHz with feature bits 0..4 and the words given.
struct RecordHost {
    size_t size = size_t(ENH_API_Get_Memory());
    std::unique_ptr<uint64_t[]> block{new uint64_t[size / 8 + 1]()};
    std::unique_ptr<ENH_ctrl[]> rec{new ENH_ctrl[2]()};
    std::vector<int16_t> in = std::vector<int16_t>(2 * kN);

    RecordHost(uint32_t mode, std::initializer_list<std::pair<int, uint16_t>> words,
               int32_t agc_gain) {
        ENH_ctrl& h = rec[0];
        h.app_mode = mode;
        h.mem_size = int32_t(size);
        ENH_API_Alloc(&h, block.get());
        ENH_API_Init(h.p_sch);
        h.sample_rate = 48000;
        h.frame_ms = 20;
        h.feature_bits = 0x1F;
        h.agc_gain = agc_gain;
        h.fir_coef[2][0][0] = h.fir_coef[2][1][0] = 32767;
        for (const auto& w : words) h.rate_params[2][w.first] = w.second;
        ENH_API_Update_Parameter(&h);
        ENH_API_Reset(h.p_sch);
        uint32_t seed = 1;
        for (int t = 0; t < 2 * kN; ++t) {
            seed = seed * 1664525u + 1013904223u;
            const double noise = int32_t(seed >> 21) - 1024;
            in[size_t(t)] = int16_t(4000 * std::sin(0.07 * t) + noise);
        }
    }
    SCH_ctx* ctx() { return rec[0].p_sch; }
    void load() { std::memcpy(rec[0].pcm16, in.data(), 2 * kN * sizeof(int16_t)); }
};

// Mode 8: filter stage (FIR), front compressor, reducer on both channels, rear
// compressor, fade-in off.
void BM_RecordStereoFrame(benchmark::State& state) {
    RecordHost h(ENH_MODE_RECORD_STEREO, {{4, 0x0101}, {10, 0x0002}}, 19);
    for (auto _ : state) {
        h.load();
        ENH_API_Process(&h.rec[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordStereoFrame);

void BM_Nr48HalfFrame(benchmark::State& state) {
    RecordHost h(ENH_MODE_RECORD_MONO, {{4, 0x0101}, {10, 0x000A}}, 0);
    NR_struct* nr = h.ctx()->nr;
    nr_chan* ch = &nr->ul_chan;
    std::vector<int32_t> q23(480);
    std::vector<int16_t> pcm(h.in.begin(), h.in.begin() + 480);
    for (auto _ : state) {
        for (int i = 0; i < 480; ++i) q23[size_t(i)] = int32_t(h.in[size_t(i)]) * 256;
        ch->pcm = pcm.data();
        ch->pcm_q23 = q23.data();
        NR_agg_mode_setting(ch, nr);
        NDC_NRDRC(nr, h.ctx()->drc, ch, ch);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Nr48HalfFrame);

void BM_RecordAgcFrame(benchmark::State& state) {
    RecordHost h(ENH_MODE_RECORD_STEREO, {{0, 0x0300}, {10, 0x000A}}, 0);
    SCH_ctx* c = h.ctx();
    c->fade_gain = 32767;
    std::vector<int32_t> a(2 * kN);
    Compressor_48K_struct* f = c->comp_front;
    f->frame16_ch0 = h.in.data();
    f->frame16_ch1 = h.in.data() + kN;
    c->fir_a.data = a.data();
    c->fir_b.data = a.data() + kN;
    for (auto _ : state) {
        for (int i = 0; i < 2 * kN; ++i) a[size_t(i)] = int32_t(h.in[size_t(i)]) * 256;
        AGCGainREC(c);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordAgcFrame);

void BM_SteFrame(benchmark::State& state) {
    RecordHost h(ENH_MODE_RECORD_STEREO, {{6, 0x003F}}, 0);  // all three effects at level 3
    SCH_ctx* c = h.ctx();
    std::vector<int16_t> l(h.in.begin(), h.in.begin() + kN), r(h.in.begin() + kN, h.in.end());
    c->ste_io->ste_left = l.data();
    c->ste_io->ste_right = r.data();
    for (auto _ : state) {
        std::memcpy(l.data(), h.in.data(), kN * sizeof(int16_t));
        std::memcpy(r.data(), h.in.data() + kN, kN * sizeof(int16_t));
        ENH_API_Run_Ste(c);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SteFrame);

}  // namespace
