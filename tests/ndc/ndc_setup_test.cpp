// Memory, set-up by mode and rate, start values and resets of the NR block.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "api/lifecycle_fixture.h"
#include "core/module_api.h"
#include "ndc/ndc_stages.h"

namespace {

using testhost::Host;

// Builds the records of the noise-reduction block, either with the allocators over a plain buffer
// or through a Host, and checks what each stage of the lifecycle leaves in them. Settings that
// depend on mode and rate are read after init, while the band layout and the pointers between
// records are read after start. Cases that loop over modes or rates build a new Host each time, so
// nothing carries over. Several tests write marker values first, which separates a field that was
// cleared from one that was never touched.
TEST(NdcSetup, MemorySizesAreFourTimesTheWordCounts) {
    std::vector<uint32_t> block(size_t(ENH_API_Get_NDC_Memory()) / 4 + 4);
    // The context is raw storage with no constructor run, so its fields are indeterminate until an
    // allocator writes them. The test reads back only pointers that the calls below have set.
    SCH_ctx* ctx = reinterpret_cast<SCH_ctx*>(new unsigned char[sizeof(SCH_ctx)]);
    EXPECT_EQ(ENH_API_Get_NDC_Memory(), 4 * ENH_API_NDC_Alloc_NR(ctx, block.data()));
    // The word count does not depend on having a context or a block, so a caller can ask for the
    // size before any memory exists.
    EXPECT_EQ(ENH_API_Get_NDC_Memory(), 4 * ENH_API_NDC_Alloc_NR(nullptr, nullptr));
    // This reuses the start of the same block, which is enough because only the returned size is
    // compared.
    EXPECT_EQ(ENH_API_Get_DRC_Memory(), 4 * ENH_API_NDC_Alloc_DRC(ctx, block.data()));
    EXPECT_EQ(ENH_API_Get_DRC_Memory(), 4 * ENH_API_NDC_Alloc_DRC(nullptr, nullptr));
    EXPECT_GE(size_t(ENH_API_Get_NDC_Memory()),
              sizeof(NDC_struct) + sizeof(NDC_io_struct) + sizeof(NR_struct));
    // NDC_struct sits at the very start of the block, so the block address and the record address
    // are the same.
    EXPECT_EQ(static_cast<void*>(ctx->ndc), static_cast<void*>(block.data()));
    EXPECT_LT(static_cast<void*>(ctx->ndc_io), static_cast<void*>(ctx->nr));
    // The storage was created as an array of unsigned char and has to be released as that type,
    // not as SCH_ctx.
    delete[] reinterpret_cast<unsigned char*>(ctx);
}

TEST(NdcSetup, SettingsByModeAndRate) {
    struct Case {
        uint32_t mode;
        int32_t rate;
        uint16_t second, drc_on, kind;
        uint16_t dl_dir;  // nr_dir after set-up
    } cases[] = {
        {ENH_MODE_RECORD_STEREO, 48000, 1, 0, 2, NR_DIR_UL},
        {ENH_MODE_RECORD_MONO, 48000, 0, 0, 2, NR_DIR_DL},
        {ENH_MODE_SPEECH_16K, 16000, 0, 1, 1, NR_DIR_DL},
        {ENH_MODE_DUAL_NR, 16000, 0, 1, 1, NR_DIR_DL},
        {ENH_MODE_MIC_CAL, 16000, 0, 1, 1, NR_DIR_DL},
        {ENH_MODE_SPEECH_NATIVE, 48000, 0, 0, 0, NR_DIR_DL},
    };
    for (const Case& c : cases) {
        Host h(c.mode, c.rate);
        h.init();
        const NDC_struct* s = h.ctx()->ndc;
        EXPECT_EQ(s->second_channel, c.second) << c.mode;
        EXPECT_EQ(s->ul_drc_on, c.drc_on) << c.mode;
        EXPECT_EQ(s->nr_kind, c.kind) << c.mode;
        EXPECT_EQ(h.ctx()->nr->nr_dir, c.dl_dir) << c.mode;
        if (c.kind == NR_KIND_48K) {
            EXPECT_EQ(s->fir_a_coef, h.rec[0].fir_coef[2][0]);
            EXPECT_EQ(s->fir_b_coef, h.rec[0].fir_coef[2][1]);
        }
    }
    // The low-latency mode picks the kind by rate and leaves the other two
    // settings at the zero of the framework's clear.
    for (int32_t rate : {16000, 48000, 8000}) {
        Host h(ENH_MODE_LOW_LATENCY, rate);
        // Both settings are raised before init so that the zeros checked afterwards prove they
        // were cleared and not merely left alone.
        h.ctx()->ndc->second_channel = 1;
        h.ctx()->ndc->ul_drc_on = 1;
        h.init();
        const NDC_struct* s = h.ctx()->ndc;
        EXPECT_EQ(s->nr_kind, rate == 16000 ? 1 : (rate == 48000 ? 2 : 0)) << rate;
        EXPECT_EQ(s->second_channel, 0);
        EXPECT_EQ(s->ul_drc_on, 0);
    }
}

TEST(NdcSetup, BandLayoutAndStartValuesAfterTheLifecycle) {
    struct Case {
        uint32_t mode;
        int32_t rate;
        int16_t bands, bins, frame, hop, release;
    } cases[] = {{ENH_MODE_SPEECH_16K, 16000, 21, 128, 320, 160, 12500},
                 {ENH_MODE_RECORD_STEREO, 48000, 28, 512, 960, 96, 16667}};
    for (const Case& c : cases) {
        Host h(c.mode, c.rate);
        h.start();
        const NR_struct* nr = h.ctx()->nr;
        ASSERT_EQ(nr->band_cnt, c.bands);
        // The bands must cover the half spectrum exactly: 21 band sizes add up to 128 bins at 16
        // kHz, and 28 add up to 512 at 48 kHz.
        EXPECT_EQ(std::accumulate(nr->band_size, nr->band_size + c.bands, 0), c.bins);
        EXPECT_EQ(nr->nr_half_fft, c.bins);
        EXPECT_EQ(nr->nr_frame_len, c.frame);
        EXPECT_EQ(nr->hop_len, c.hop);
        EXPECT_EQ(nr->cn_release, c.release);
        for (int b = 0; b < c.bands; ++b)
            EXPECT_NEAR(nr->band_inv[b], 32768.0 / nr->band_size[b], 1.0) << b;
        // Both channels get the same start values; the differences between them are the pointers
        // checked after this loop.
        for (const nr_chan* ch : {&nr->ul_chan, &nr->dl_chan}) {
            EXPECT_EQ(ch->nr_strength, 30573);
            EXPECT_EQ(ch->min_restart_done, 1);
            EXPECT_EQ(ch->mean_gain, 32767);
            EXPECT_EQ(ch->level_factor, 32767);
            EXPECT_EQ(ch->dd_alpha_hi, 32112);
            EXPECT_EQ(ch->spec_floor[511], 32767);
            EXPECT_EQ(ch->const_tab, nr->nr_work.area5);
            EXPECT_EQ(ch->const_tab[1024 + 176], 8191) << "kernels through the constant slot";
        }
        EXPECT_EQ(nr->dl_chan.dl_work, nr->nr_work.area4);
        EXPECT_EQ(nr->ul_chan.dl_work, nullptr);
        // The gains of the two channels lie in one run of memory, the downlink's starting 512
        // entries after the uplink's.
        EXPECT_EQ(nr->dl_chan.gain, nr->ul_chan.gain + 512);
        EXPECT_EQ(nr->aslr_rec.cn_quiet_thd, 32);
        EXPECT_EQ(nr->aslr_rec.cn_env, 64);
        EXPECT_EQ(nr->aslr_rec.cn_seed, 12736);
        EXPECT_EQ(nr->aslr_rec.aslr_w7, 63);
        EXPECT_EQ(nr->hf_tone_bin, 63);
        EXPECT_EQ(nr->cnst.aslr_thd[0], 83);
        EXPECT_EQ(nr->cnst.aslr_thd[48], 20675);
        EXPECT_EQ(nr->cnst.sqrt_coef[6], 23171);
        EXPECT_EQ(std::memcmp(nr->window, NDC_BankB_Window, sizeof nr->window), 0);
        EXPECT_EQ(nr->dmnr_aslr_gain_in, 0xFFFF);
        EXPECT_EQ(nr->ul_dg_gain, 4096);
        EXPECT_EQ(nr->ul_music.music_on, 1);
        // The music record points at the uplink channel's spectrum rather than holding its own, so
        // what it sees changes whenever that spectrum is rewritten.
        EXPECT_EQ(nr->ul_music.music_spec, nr->ul_chan.spec);
        EXPECT_EQ(nr->ul_music_prm[9], uint16_t(-10));
        // The DRC record borrows its work buffer, filter taps and filter history from the NR
        // record, so it depends on that record staying in place.
        EXPECT_EQ(h.ctx()->drc->drc_work, nr->nr_work.area2);
        EXPECT_EQ(h.ctx()->drc->ul_gain.fir_taps, nr->ul_fir);
        EXPECT_EQ(h.ctx()->drc->dl_gain.fir_hist, nr->nr_work.dl_fir_hist);
    }
}

TEST(NdcSetup, ChannelStartValuesCoverExactlyTheKindsBands) {
    Host h(ENH_MODE_SPEECH_16K);
    h.init();
    NR_struct* nr = h.ctx()->nr;
    nr_chan* ch = &nr->ul_chan;
    // The markers fill the arrays to their maximum size, so the loop below shows both that the
    // first 21 bands are cleared and that the remaining ones keep 77.
    for (int b = 0; b < NR_BANDS_MAX; ++b) ch->min_a[b] = ch->band_presence[b] = 77;
    for (int k = 0; k < NR_BINS_MAX; ++k) ch->prev_power[k] = 55;
    NDC_NR_Init(&nr->aslr_rec, ch, nr);
    for (int b = 0; b < NR_BANDS_MAX; ++b) {
        EXPECT_EQ(ch->min_a[b], b < 21 ? 0 : 77) << b;
        EXPECT_EQ(ch->band_presence[b], b < 21 ? 0 : 77) << b;
    }
    // Bins 127 and 128 sit on either side of the 16 kHz kind's limit, so the pair catches a clear
    // that is one bin short or one too long.
    EXPECT_EQ(ch->prev_power[127], 0);
    EXPECT_EQ(ch->prev_power[128], 55);
}

TEST(NdcSetup, ResetKeepsTheLevelAndSeed) {
    Host h(ENH_MODE_SPEECH_16K);
    h.start();
    NR_struct* nr = h.ctx()->nr;
    // Every value set from here to the reset differs from what a cleared field holds, so each
    // check afterwards tells keeping from clearing.
    nr->aslr_rec.aslr_level = 999;
    nr->aslr_rec.cn_seed = 4321;
    h.ctx()->ndc_io->tone_state = 3;
    nr->ul_chan.nr_frame_cnt = nr->dl_chan.nr_frame_cnt = 50;
    nr->ul_chan.noise_level = 1234;
    // Work area 3 is viewed as bytes because the limits checked below, 8192 and 9216, are byte
    // offsets, whatever its element type.
    auto* a3 = reinterpret_cast<unsigned char*>(nr->nr_work.area3);
    std::memset(a3, 0x11, NR_AREA3_BYTES);
    nr->nr_work.area2[7] = 5;
    nr->nr_work.area1[3] = 6;
    ENH_API_Reset_NR(h.ctx());
    EXPECT_EQ(nr->nr_dir, NR_DIR_DL);
    EXPECT_EQ(h.ctx()->ndc_io->tone_state, 0);
    EXPECT_EQ(nr->aslr_rec.aslr_level, 999);
    EXPECT_EQ(nr->aslr_rec.cn_seed, 4321);
    EXPECT_EQ(nr->ul_chan.nr_frame_cnt, 0);
    EXPECT_EQ(nr->dl_chan.nr_frame_cnt, 0);
    EXPECT_EQ(nr->ul_chan.noise_level, 0);
    EXPECT_EQ(nr->nr_work.area2[7], 0);
    EXPECT_EQ(nr->nr_work.area1[3], 6) << "work area 1 keeps its values";
    EXPECT_EQ(a3[0], 0);
    EXPECT_EQ(a3[8191], 0);
    EXPECT_EQ(a3[8192], 0x11) << "the 1024 bytes between the cleared parts stay";
    EXPECT_EQ(a3[9215], 0x11);
    EXPECT_EQ(a3[9216], 0);
}

TEST(NdcSetup, FreeDropsTheReducerAndDrcRecords) {
    Host h(ENH_MODE_SPEECH_16K);
    SCH_ctx* c = h.ctx();
    // The pointer is saved before the call so that the test can show ndc still refers to the same
    // record while nr and drc become null.
    NDC_struct* s = c->ndc;
    EXPECT_EQ(ENH_API_Free_NDC(c), 1);
    EXPECT_EQ(c->nr, nullptr);
    EXPECT_EQ(c->drc, nullptr);
    EXPECT_EQ(c->ndc, s);
    EXPECT_NE(c->ndc_io, nullptr);
    EXPECT_EQ(ENH_API_Free_NDC(c), 1) << "also when already dropped";
    // Runs with nr and drc already null, so this call has to accept a context whose records were
    // dropped earlier.
    free_NDC_memory(c);
    EXPECT_EQ(c->nr, nullptr);
}

}  // namespace
