// Cost of the loop-delay estimator: one cross-correlation of two 350-entry
// histories over 699 lags, and one frame of the estimator with all four
// channels evaluated.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>

#include "aec/aec_delay_est.h"
#include "aec/aec_loopback.h"
#include "mainroutine/mr_struct.h"

namespace {

// Each entry draws its real part and then its imaginary part from one seeded generator, so a given
// seed repeats the same noise on every run; the values stay within -1000..1000 and fit int16_t.
void fill_noise(aec_cplx16* x, int n, uint32_t seed) {
    std::mt19937 g(seed);
    std::uniform_int_distribution<int> u(-1000, 1000);
    for (int i = 0; i < n; ++i) {
        x[i][0] = int16_t(u(g));
        x[i][1] = int16_t(u(g));
    }
}

// The two histories come from different seeds and are filled before the timed loop, so every
// iteration correlates the same unrelated pair.
void BM_XcorrCmplxOneChannel(benchmark::State& state) {
    aec_cplx16 ref[EST_HIST_LEN], ne[EST_HIST_LEN];
    fill_noise(ref, EST_HIST_LEN, 1);
    fill_noise(ne, EST_HIST_LEN, 2);
    for (auto _ : state) {
        xcorr_result r = zaec::xcorr_cmplx(ref, ne);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_XcorrCmplxOneChannel);

void BM_NewCalCorrelationFourChannels(benchmark::State& state) {
    std::unique_ptr<AEC_struct> aec(new AEC_struct());
    std::unique_ptr<MR_struct> mr(new MR_struct());
    std::unique_ptr<whistle_delay_struct> ring(new whistle_delay_struct());
    zaec::setup_estimator(aec.get(), ring.get(), 1, 0);
    mr->blocks = AEC_MAX_BLOCKS;
    // Must name the block whose mic_energy is set below, the last one.
    aec->blk_idx = AEC_MAX_BLOCKS - 1;
    for (int c = 0; c < AEC_EST_CHANNELS; ++c) {
        // Seeds stay distinct across buffers: channel 3 uses 13, 23 and 33, and the block table
        // uses 40.
        fill_noise(ring->ref_hist[c], EST_HIST_LEN, uint32_t(10 + c));
        fill_noise(ring->ne_hist[c], EST_HIST_LEN, uint32_t(20 + c));
        fill_noise(aec->est_ne_samp[c], AEC_MAX_BLOCKS, uint32_t(30 + c));
        // Every channel's band loud in the last block: all four are evaluated.
        aec->blk_band_stat[AEC_MAX_BLOCKS - 1][zaec::estimator_band(aec.get(), c)].mic_energy =
            1000;
    }
    // Written as one run from row 0, which relies on the rows lying back to back.
    fill_noise(aec->ref_blk[0], AEC_MAX_BLOCKS * AEC_NUM_BANDS, 40);
    // Nothing is restored between iterations, so each call starts from the state the previous one
    // left.
    for (auto _ : state) {
        New_Cal_correlation_FrameBase(aec.get(), mr.get(), ring.get());
        benchmark::DoNotOptimize(ring->delay_code);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NewCalCorrelationFourChannels);

}  // namespace
