// Cost of the sub-band filterbank of the uplink main routine and of its kernels,
// in every kernel form.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "ZorSpeechEnh.h"
#include "core/module_api.h"
#include "forms.h"
#include "core/sch_ctx.h"
#include "mainroutine/mr_struct.h"
#include "param/param_parser.h"

namespace {

// A 16 kHz context laid out and reset as the lifecycle leaves it.
struct UplinkContext {
    // Comes before raw because raw's initialiser uses it, and members are initialised in
    // declaration order.
    size_t size = size_t(ENH_API_Get_Memory());
    std::unique_ptr<std::max_align_t[]> raw{
        new std::max_align_t[size / sizeof(std::max_align_t) + 1]()};
    std::unique_ptr<ENH_ctrl> host{new ENH_ctrl()};
    SCH_ctx* ctx = nullptr;
    int16_t mic1[320], mic2[320], ref[320];

    // Only the main routine is brought up, not the whole library, so the parser and the processing
    // rate are filled in by hand before its init, update and reset. Rate set 1 goes with the 16000
    // set below.
    UplinkContext() {
        host->app_mode = ENH_MODE_SPEECH_16K;
        host->mem_size = int32_t(size);
        ENH_API_Alloc(host.get(), raw.get());
        ctx = host->p_sch;
        init_param_parser(&ctx->parser);
        update_param_parser(&ctx->parser, host->rate_params[1], host->common_params, nullptr);
        ctx->proc_rate = 16000;
        ENH_API_Init_MR(ctx);
        ENH_API_Update_MR(ctx, host.get());
        ENH_API_Reset_MR(ctx);
        // The three channels differ in frequency, so no two carry the same signal.
        for (int t = 0; t < 320; ++t) {
            mic1[t] = int16_t(6000 * std::sin(0.39 * t));
            mic2[t] = int16_t(5000 * std::sin(0.41 * t + 1));
            ref[t] = int16_t(7000 * std::sin(0.13 * t));
        }
    }
};

// One uplink frame: staging, reference and two-microphone analysis of every
// block, then completion and synthesis of every block into the output frame.
void BM_UplinkFrameAnalysisSynthesis(benchmark::State& state) {
    UplinkContext u;
    MR_struct* mr = u.ctx->mr;
    MR_sb_struct* sb = u.ctx->mr_sb;
    int16_t out[320];
    for (auto _ : state) {
        // Sets up the block count of this frame, which need not be constant: with 24-sample
        // blocks, 320 samples make 13 blocks and 8 left over, so three frames hold 960 / 24 = 40
        // blocks. Both loops below must read mr->blocks after this call.
        zmr::next_frame_blocks(mr);
        // Each entry names a channel's input frame, its staging buffer and the store for samples
        // left over between frames.
        const zmr::stage_chan ch[] = {{u.mic1, mr->stage_mic1, mr->left_mic1},
                                      {u.mic2, mr->stage_mic2, mr->left_mic2},
                                      {u.ref, mr->stage_ref, mr->left_ref}};
        int pos = 0;
        for (int k = 0; k < mr->blocks; ++k) {
            pos = zmr::stage_block(mr, pos, ch, 3);
            // Copies the staged block in reverse, newest sample first: sample 23 lands at index 0.
            // The factor 4096 shifts by 12 bits, and even 32768 * 4096 = 134217728 fits int32_t.
            for (int i = 0; i < 24; ++i) {
                mr->ne_mic1[23 - i] = int32_t(mr->stage_mic1[i]) * 4096;
                mr->ne_mic2[23 - i] = int32_t(mr->stage_mic2[i]) * 4096;
            }
            mr->exp_new_mic1 = mr->exp_new_mic2 = -6;
            // Selects block k's slots before AF runs, so that the spectra of each block land where
            // the synthesis loop later finds them.
            zmr::point_block_slots(sb, k, false);
            AF(mr, sb, k, u.ctx->aec);
        }
        // pos now marks how much of the input the blocks consumed; the rest is kept for the next
        // frame. This has to happen before pos is reused for the output.
        zmr::keep_input_carry(mr, pos, ch, 3);
        pos = zmr::begin_output(mr, out);
        for (int k = 0; k < mr->blocks; ++k) {
            cplx16* X = sb->spec_mic1[k];
            // Compensation works on the spectrum in place and so must precede the synthesis of the
            // same block.
            mpf_compensate(mr->fb_bands, X);
            synthesis_filter(X, mr->p_hist->hist_syn, mr->fb_len, mr->fb_bands, mr->fb_block,
                             mr->p_tables->tab_proto);
            pos = zmr::emit_block(mr, mr->p_hist->hist_syn, out, pos);
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// The direction picks the first cosine table as well: 0 takes dctcos2_WB, 1 takes dctcos_WB. The
// other four tables are common to both.
template <int32_t kDirection>
void BM_FixedDft(benchmark::State& state) {
    cplx16 X[32];
    for (int n = 0; n < 32; ++n) X[n] = {int16_t(1000 * std::cos(0.7 * n)), 0};
    for (auto _ : state) {
        FIXED_DFT(X, kDirection, kDirection == 0 ? dctcos2_WB : dctcos_WB, dctcos_1_WB, dctcos_2_WB,
                  dctcos_3_WB, dctcos_4_WB);
        benchmark::DoNotOptimize(X);
    }
}

// One block: polyphase sums and forward transform of a 224-sample history.
void BM_AnalysisFilter(benchmark::State& state) {
    // The history is seven times the 32 bands, 7 * 32 = 224, so each polyphase sum has seven
    // terms.
    int16_t h[224];
    for (int i = 0; i < 224; ++i) h[i] = int16_t(8000 * std::sin(0.39 * i));
    cplx16 X[32];
    for (auto _ : state) {
        analysis_filter(h, X, 224, 32, pf_WB);
        benchmark::DoNotOptimize(X);
    }
}

// One block: synthesis transform and overlap-add into the 224-sample history.
void BM_SynthesisFilter(benchmark::State& state) {
    cplx16 spectrum[32];
    for (int n = 0; n < 32; ++n)
        spectrum[n] = {int16_t(3000 * std::cos(0.7 * n)), int16_t(2000 * std::sin(0.3 * n))};
    int16_t y[224] = {};
    cplx16 X[32];
    for (auto _ : state) {
        // The filter receives X as a writable buffer, so the spectrum is copied in afresh each
        // time; this small copy is part of the timing. The history y is left to carry on from
        // block to block.
        std::memcpy(X, spectrum, sizeof X);
        synthesis_filter(X, y, 224, 32, 24, pf_WB);
        benchmark::DoNotOptimize(y);
    }
}

// The suppression gains of one block on its 16 processed bins.
void BM_ApplySupGain(benchmark::State& state) {
    MR_struct mr{};
    mr.fb_bands = 32;
    cplx16 X[32];
    int16_t g[32];
    for (int n = 0; n < 32; ++n) {
        X[n] = {int16_t(3000 * std::cos(0.7 * n)), int16_t(2000 * std::sin(0.3 * n))};
        // Gains fall from 32767 at bin 0 to 32767 - 22500 = 10267 at bin 15, so they are positive
        // on all 16 processed bins. They turn negative only from bin 22.
        g[n] = int16_t(32767 - 1500 * n);
    }
    for (auto _ : state) {
        apply_sup_gain(&mr, X, g);
        benchmark::DoNotOptimize(X);
    }
}

// Initialising this constant registers the benchmarks before main runs. The chain relies on
// register_forms returning true, since a false would stop the registrations after it.
const bool kRegistered =
    zbench::register_forms("BM_UplinkFrameAnalysisSynthesis", BM_UplinkFrameAnalysisSynthesis) &&
    zbench::register_forms("BM_FixedDft_forward", BM_FixedDft<0>) &&
    zbench::register_forms("BM_FixedDft_synthesis", BM_FixedDft<1>) &&
    zbench::register_forms("BM_AnalysisFilter", BM_AnalysisFilter) &&
    zbench::register_forms("BM_SynthesisFilter", BM_SynthesisFilter) &&
    zbench::register_forms("BM_ApplySupGain", BM_ApplySupGain);

}  // namespace
