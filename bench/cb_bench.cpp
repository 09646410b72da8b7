// Cost of the CB post-processor: one 320-sample frame through ENH_API_Run_CB
// (records set up by the lifecycle in application mode 2 with handset
// dual-microphone noise reduction and the expander on, there also with the
// harmonic reconstruction, and in single-microphone use with every post-filter
// stage), the feature path for a 13- and a 14-block frame, one frame of the
// harmonic-reconstruction steps, the 512-point transform, the MCRA update of 256
// bins, and the harmonicity VAD on a raw frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "ZorSpeechEnh.h"
#include "cb/cb_fixed.h"
#include "cb/cb_stages.h"
#include "cb/mcra/mcra.h"
#include "core/sch_ctx.h"

namespace {

// One second of input: two tones over a little pseudo-random noise, so the
// post-filter's trackers see changing frames.
constexpr int kInputFrames = 50;

struct CbHost {
    size_t size = size_t(ENH_API_Get_Memory());
    std::unique_ptr<uint64_t[]> block{new uint64_t[size / 8 + 1]()};
    std::unique_ptr<ENH_ctrl[]> rec{new ENH_ctrl[2]()};
    int16_t input[kInputFrames][320];
    int16_t frame[320];
    int next = 0;

    // Handset dual-microphone use, or single-microphone use (no dual-microphone
    // stages: word 68 bit 0 with the device flag clear) with a -10 dB floor;
    // word 73 holds the normal harmonic-reconstruction set.
    explicit CbHost(bool single_mic = false, uint16_t w73 = 0) {
        ENH_ctrl& h = rec[0];
        h.app_mode = ENH_MODE_SPEECH_16K;
        h.mem_size = int32_t(size);
        ENH_API_Alloc(&h, block.get());
        ENH_API_Init(h.p_sch);
        h.sample_rate = 16000;
        h.frame_ms = 20;
        h.feature_bits = 0x11E;
        h.device_flags = single_mic ? 0 : 1;
        h.rate_params[1][13] = single_mic ? 0x000B : 1;  // dual-microphone noise reduction
        h.ext_params[1][79 - 60] = 1;                    // expander on
        h.ext_params[1][68 - 60] = single_mic ? 1 : 0;
        h.ext_params[1][73 - 60] = w73;
        h.ext_params[1][43] = PARAM_VALID_TAG;
        ENH_API_Update_Parameter(&h);
        ENH_API_Reset(h.p_sch);
        uint32_t seed = 1;
        for (int f = 0; f < kInputFrames; ++f)
            for (int i = 0; i < 320; ++i) {
                seed = seed * 1664525u + 1013904223u;
                const int t = 320 * f + i;
                input[f][i] = int16_t(6000 * std::sin(0.39 * t) + 3000 * std::sin(1.7 * t) +
                                      int32_t(seed >> 20) - 2048);
            }
        h.p_sch->cb->data.cb_frame = frame;
    }
    const int16_t* next_input() {
        next = (next + 1) % kInputFrames;
        return input[next];
    }
};

void run_frames(benchmark::State& state, CbHost& host) {
    cb_struct* cb = host.rec[0].p_sch->cb;
    for (auto _ : state) {
        std::memcpy(host.frame, host.next_input(), sizeof host.frame);
        ENH_API_Run_CB(cb);
        benchmark::DoNotOptimize(host.frame[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CbFrame(benchmark::State& state) {
    CbHost host;
    run_frames(state, host);
}
BENCHMARK(BM_CbFrame);

void BM_CbFrameSingleMic(benchmark::State& state) {
    CbHost host(true);
    if (host.rec[0].p_sch->cb->single_mic != 1) state.SkipWithError("not in single-microphone use");
    run_frames(state, host);
}
BENCHMARK(BM_CbFrameSingleMic);

// Dual-microphone use with the harmonic reconstruction at full strength, boost
// and comb on: every step of the frame driver runs.
void BM_CbFrameHarmonicReconstruction(benchmark::State& state) {
    CbHost host(false, 0x000F);
    cb_struct* cb = host.rec[0].p_sch->cb;
    if (cb->single_mic != 0 || cb_HR_check_enablity(cb) == 0)
        state.SkipWithError("not in dual-microphone use with the reconstruction on");
    run_frames(state, host);
}
BENCHMARK(BM_CbFrameHarmonicReconstruction);

// The feature path on three rings of pseudo-random sub-band samples (the copy
// of the rings into place, 4 KB, is part of each iteration).
void feature_path(benchmark::State& state, uint32_t mr_phase) {
    CbHost host;
    cb_struct* cb = host.rec[0].p_sch->cb;
    cb_postfiltering* pf = cb->pf_ptr;
    cb->mr_phase = mr_phase;
    cb_sb_ring rings[3];
    uint32_t seed = 7;
    for (cb_sb_ring& r : rings)
        for (auto& row : r.slot)
            for (uint32_t& w : row) {
                seed = seed * 1664525u + 1013904223u;
                w = seed & 0x0FFF0FFFu;
            }
    cb_sb_ring* dst[3] = {pf->ring_mic1, pf->ring_mic2, pf->ring_out};
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i) std::memcpy(dst[i], &rings[i], sizeof rings[i]);
        cb_feature_to_power_interpolation(cb, pf);
        benchmark::DoNotOptimize(pf->pow_mic1[40]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
void BM_FeaturePath13Blocks(benchmark::State& state) {
    feature_path(state, 0);
}
BENCHMARK(BM_FeaturePath13Blocks);
void BM_FeaturePath14Blocks(benchmark::State& state) {
    feature_path(state, 1);
}
BENCHMARK(BM_FeaturePath14Blocks);

// The harmonic-reconstruction steps of one frame (cb_main step 11 without the
// gain protection and application) on the analysed spectrum of a voiced frame.
void BM_HarmonicReconstructionSteps(benchmark::State& state) {
    CbHost host(false, 0x000F);
    cb_struct* cb = host.rec[0].p_sch->cb;
    cb_postfiltering* pf = cb->pf_ptr;
    cb_hr* hr = cb->hr_ptr;
    int16_t ring[512];
    for (int n = 0; n < 512; ++n) {
        double v = 0;
        for (int h = 1; h <= 20; ++h)
            v += 1200 * std::sin(2 * 3.14159265358979 * 200 * h * n / 16000 + h);
        ring[n] = int16_t(v);
    }
    static int32_t spectrum[512][2], work[512][2];
    cb_analysis(cb_window_table, spectrum, ring, 0);
    for (int k = 0; k < 256; ++k) {
        pf->noisy_pow[k] = zcb::bin_power(spectrum[k][0], spectrum[k][1]);
        pf->noise_pow[k] = pf->evad1.stat_noise[k] = pf->noisy_pow[k] / 8 + 1;
    }
    int16_t gains[256];
    for (auto _ : state) {
        std::memcpy(work, spectrum, sizeof work);
        std::memcpy(cb->fft_ptr->hr_copy, spectrum, sizeof spectrum);
        for (int16_t& g : gains) g = 16000;
        int32_t(*src)[2] = cb->fft_ptr->hr_copy;
        cb_HR_set_runtime_parameters(cb);
        cb_HR_clean_source(hr, pf->noisy_pow, pf->evad1.stat_noise, src, 256);
        cb_HR_NL(cb, src);
        hr->hr_cep_peak = cb_HR_cem(hr, src);
        cb_HR_set_strength(cb, hr->hr_cep_peak);
        cb_HR_calc_clean_envelop(pf->noisy_pow, pf->noise_pow, hr, 256);
        cb_HR_calc_harmonic_reference(hr, src, 256);
        cb_HR_calc_gain(gains, hr, pf->noisy_pow, pf->noise_pow, src);
        cb_HR_pitch_boost(hr, work, src);
        benchmark::DoNotOptimize(gains[20]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HarmonicReconstructionSteps);

// cb_hVAD_calc_pwr and cb_hVAD_calc_confidence on one raw 320-sample frame.
void BM_HvadRawFrame(benchmark::State& state) {
    CbHost host;
    cb_hVAD* hv = host.rec[0].p_sch->cb->hvad_ptr;
    uint32_t pwr[256];
    for (auto _ : state) {
        cb_hVAD_calc_pwr(hv, host.next_input(), pwr, 320, 256);
        cb_hVAD_calc_confidence(hv, pwr, 256);
        benchmark::DoNotOptimize(hv->hv_conf);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HvadRawFrame);

void BM_DIF_FFT_Fix32_512(benchmark::State& state) {
    int32_t x[512][2], in[512][2];
    for (int n = 0; n < 512; ++n) {
        in[n][0] = int32_t(20000 * std::sin(0.05 * n * n));
        in[n][1] = 0;
    }
    for (auto _ : state) {
        std::memcpy(x, in, sizeof x);
        DIF_FFT_Fix32_512(x);
        benchmark::DoNotOptimize(x[5][0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DIF_FFT_Fix32_512);

void BM_UpdateMcraProb256(benchmark::State& state) {
    mcra_bin_rec bins[256];
    int16_t amp[256];
    for (int i = 0; i < 256; ++i) {
        init_MCRA(&bins[i]);
        amp[i] = int16_t(1000 + (i * 97) % 5000);
    }
    int16_t frame = 0;
    for (auto _ : state) {
        int32_t sum = 0;
        for (int i = 0; i < 256; ++i)
            sum += update_MCRA_prob(&bins[i], amp[i], frame, 0, LLR_test_18dB, 31);
        ++frame;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpdateMcraProb256);

}  // namespace
