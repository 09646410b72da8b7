#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "aec/aec_struct.h"
#include "core/call_trace.h"
#include "core/module_api.h"
#include "cb/cb_struct.h"
#include "dmnr/dmnr_struct.h"
#include "dmnr/ntd_struct.h"
#include "mainroutine/mr_dispatch.h"
#include "mainroutine/mr_struct.h"
#include "mr_test_context.h"
#include "param/param_parser.h"

namespace {

using Calls = std::vector<std::string>;

constexpr uint32_t kSentinel = 0xDEADBEEF;

uint32_t packed(cplx16 v) {
    return uint32_t(uint16_t(v.re)) | (uint32_t(uint16_t(v.im)) << 16);
}

// A laid-out instance with the handset bank carved, the CB post-processor set
// up (its rings at the start of its transform area) and every sub-band block of
// both microphones holding values of its own. A test hook sees each stage call
// before the stage runs, with the call's index among the calls of that name.
struct Dispatch {
    mrtest::Context c;
    SCH_ctx* ctx;
    DMNR_bankB* bank;
    Calls calls;
    std::function<void(const std::string&, int)> on_call;

    explicit Dispatch(uint32_t mode = ENH_MODE_SPEECH_16K) : c(16000, mode) {
        ctx = c.ctx;
        set_module_activities(&ctx->parser, mode);
        ENH_API_DMNR_Alloc_BankB(ctx, ctx->p_bank_b);
        ENH_API_CB_Alloc_FFT(ctx, ctx->p_bank_a);
        ENH_API_Init_CB(ctx);
        bank = ctx->dmnr;
        ENH_API_Init_DMNR(ctx);
        ENH_API_Reset_DMNR(ctx);  // one-tap blocking filters
        ctx->aec2->agc_rec[0].agc_setting = 1280;
        ctx->main_mic = ctx->main_mic_req = DMNR_MAIN_MIC1;
        ctx->sqos_mode = SQOS_FULL;
        MR_sb_struct* sb = c.sb();
        for (int k = 0; k < MR_MAX_BLOCKS; ++k) {
            for (int b = 0; b < MR_BINS; ++b) {
                sb->spec_mic1[k][b] = {int16_t(100 * k + b), int16_t(-100 * k - b - 7)};
                sb->spec_mic2[k][b] = {int16_t(3000 + 50 * k + b), int16_t(11 * b - k)};
            }
            sb->blk_fe_flag[k] = 0;
            sb->blk_fe_vad_long[k] = 0;
        }
        sb->es_fsh_frame = 0;
        fill_rings(kSentinel);
    }
    ~Dispatch() { zor::g_trace_hook = nullptr; }

    MR_sb_struct* sb() { return c.sb(); }
    cb_sb_ring* ring(int which) {
        cb_postfiltering* pf = ctx->cb->pf_ptr;
        return which == 0 ? pf->ring_mic1 : which == 1 ? pf->ring_mic2 : pf->ring_out;
    }
    void fill_rings(uint32_t v) {
        for (int r = 0; r < 3; ++r)
            for (auto& row : ring(r)->slot)
                for (auto& s : row) s = v;
    }
    // One frame of n blocks through the handset (or loudspeaker) dispatch.
    Calls run(int n, void (*dispatch)(SCH_ctx*) = SB_NORMAL_DMNR) {
        c.mr()->blocks = n;
        calls.clear();
        active() = this;
        zor::g_trace_hook = [](const char* name) {
            Dispatch* d = active();
            const int index = int(std::count(d->calls.begin(), d->calls.end(), name));
            d->calls.push_back(name);
            if (d->on_call) d->on_call(name, index);
        };
        dispatch(ctx);
        zor::g_trace_hook = nullptr;
        return calls;
    }
    static Dispatch*& active() {
        static Dispatch* d = nullptr;
        return d;
    }
};

// ---- handset: stage order and per-block hand-over ----------------------------------------

TEST(HandsetDispatch, BeamformerAndDetectorInputEveryBlockDetectorOutputOnceAfterTheLast) {
    for (int n : {13, 14}) {
        Dispatch d;
        Calls want;
        for (int k = 0; k < n; ++k) {
            want.push_back("adaptive_beamforming");
            want.push_back("ntd_update_input_feature");
        }
        want.push_back("ntd_update_output_type");
        EXPECT_EQ(d.run(n), want) << n;
    }
}

TEST(HandsetDispatch, FrameWithoutBlocksSetsTheServiceLevelOnly) {
    Dispatch d;
    d.bank->sf_on_cfg = 1;
    d.bank->sf.sf_on = 0;
    d.ctx->cb->ctrl.hr.hr_allowed = 0;
    EXPECT_TRUE(d.run(0).empty());
    EXPECT_EQ(d.bank->sf.sf_on, 1);
    EXPECT_EQ(d.ctx->cb->ctrl.hr.hr_allowed, 1);
    for (int r = 0; r < 3; ++r)
        for (auto& row : d.ring(r)->slot)
            for (uint32_t s : row) ASSERT_EQ(s, kSentinel);
}

// What each block hands on: the beamformer sees the block's plain slots, the
// frame's main microphone at block 0 only and the far-end level; the detector
// gets the values the beamformer left in the bank for that block; main_mic_req
// and the noise-reference ring follow every block.
TEST(HandsetDispatch, EachBlockHandsOnTheBanksValuesOfThatBlock) {
    Dispatch d;
    MR_sb_struct* sb = d.sb();
    sb->mic_phase = 2;  // the dispatch always uses the plain slot assignment
    d.ctx->main_mic = DMNR_MAIN_MIC2;
    d.ctx->main_mic_req = 111;
    sb->es_fsh_frame = 1;
    const int16_t fe_flags[] = {0, 2, -3, 1, 0, 5, 0, 0, 7, 0, 0, 0, 0, 0};
    for (int k = 0; k < MR_MAX_BLOCKS; ++k) {
        sb->blk_fe_flag[k] = fe_flags[k];
        sb->blk_fe_vad_long[k] = int16_t(k % 2);
    }
    const int n = 13;
    std::vector<cplx16> mic1_before(sb->spec_mic1[0], sb->spec_mic1[0] + MR_MAX_BLOCKS * MR_BINS);
    std::vector<int> checked(2, 0);
    std::vector<std::vector<uint32_t>> refs;
    d.on_call = [&](const std::string& name, int k) {
        DMNR_bankB* bank = d.bank;
        if (name == "adaptive_beamforming") {
            const MR_blk_slots& s = sb->MR_cur_blk;
            EXPECT_EQ(s.cur_mic1_out, sb->spec_mic1[k]);
            EXPECT_EQ(s.cur_mic2_out, sb->spec_mic2[k]);
            EXPECT_EQ(s.cur_sband_mic1, &sb->sband_mic1[k]);
            EXPECT_EQ(s.cur_sband_mic2, &sb->sband_mic2[k]);
            // The frame's code is written once, before the first block.
            EXPECT_EQ(bank->mic_sel.frame_main_mic, k == 0 ? DMNR_MAIN_MIC2 : 4444);
            bank->mic_sel.frame_main_mic = 4444;
            // The request of the previous block is already published.
            EXPECT_EQ(d.ctx->main_mic_req, k == 0 ? 111 : 15000 + k - 1);
            // A request of this block (the selection is off, so it stays).
            bank->mic_sel.sel_main_mic_req = uint16_t(15000 + k);
            ++checked[0];
        } else if (name == "ntd_update_input_feature") {
            const ntd_struct& ntd = d.c.mr()->ntd_struct;
            for (int b = 0; b < 16; ++b) ASSERT_EQ(ntd.ntd_in[b], bank->mic1_prev[b]);
            // The previous block of microphone 1, as the beamformer keeps it.
            for (int b = 0; k > 0 && b < 16; ++b)
                ASSERT_EQ(bank->mic1_prev[b], packed(mic1_before[size_t((k - 1) * MR_BINS + b)]));
            EXPECT_EQ(ntd.ntd_speech, int16_t(bank->dmnr_speech));
            refs.emplace_back(bank->band_ref_out, bank->band_ref_out + 16);
            EXPECT_EQ(ntd.ntd_gain, 710);  // (2 x 1280 x 18200) >> 16
            // The beamformer's far-end arguments: the signed maximum of the
            // block's flag and the frame's hold flag, and the long-hangover flag.
            EXPECT_EQ(int16_t(bank->fe_flag), std::max<int16_t>(fe_flags[k], 1)) << k;
            EXPECT_EQ(bank->fe_vad_long, k % 2);
            EXPECT_EQ(d.ctx->main_mic_req, k == 0 ? 111 : 15000 + k - 1);
            ++checked[1];
        }
    };
    d.run(n);
    EXPECT_EQ(checked[0], n);
    EXPECT_EQ(checked[1], n);
    EXPECT_EQ(d.ctx->main_mic_req, 15000 + n - 1);
    // The microphone rings hold the blocks as they were before the beamformer.
    for (int k = 0; k < n; ++k)
        for (int b = 0; b < 16; ++b) {
            ASSERT_EQ(d.ring(0)->slot[b][20 - n + k], packed(mic1_before[size_t(k * MR_BINS + b)]));
            ASSERT_EQ(d.ring(2)->slot[b][20 - n + k], refs[size_t(k)][size_t(b)]);
        }
}

TEST(HandsetDispatch, FarEndLevelIsTheSignedMaximumOfBlockFlagAndFrameHold) {
    struct Case {
        int16_t flag;
        uint16_t hold;
        int16_t want;
    } cases[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {3, 1, 3}, {0, 0xFFFF, 0}, {-2, 0xFFFF, -1}};
    for (const Case& c : cases) {
        Dispatch d;
        for (int16_t& f : d.sb()->blk_fe_flag) f = c.flag;
        d.sb()->es_fsh_frame = c.hold;
        std::vector<int16_t> seen;
        d.on_call = [&](const std::string& name, int) {
            if (name == "ntd_update_input_feature") seen.push_back(int16_t(d.bank->fe_flag));
        };
        d.run(13);
        ASSERT_EQ(seen.size(), 13u);
        for (int16_t v : seen) EXPECT_EQ(v, c.want) << c.flag << " " << c.hold;
    }
}

TEST(HandsetDispatch, DetectorGainWordIsTheSaturatedQ15ProductOfAgcSettingAndSoftwareGain) {
    struct Case {
        uint16_t agc, sw;
        int16_t want;
    } cases[] = {
        {1280, 18200, 710},                            // 46,592,000 >> 16
        {4096, 32768, 4096},                           // 2^28 >> 16
        {20000, 20000, 12207},                         // 800,000,000 >> 16
        {0, 18200, 0},         {65535, 65535, 32767},  // the doubled product saturates at 2^31 - 1
    };
    for (const Case& c : cases) {
        Dispatch d;
        d.ctx->aec2->agc_rec[0].agc_setting = c.agc;
        d.sb()->sw_gain[0] = c.sw;
        d.sb()->sw_gain[1] = 1;
        d.run(13);
        EXPECT_EQ(d.c.mr()->ntd_struct.ntd_gain, c.want) << c.agc << " x " << c.sw;
    }
}

// ---- service level --------------------------------------------------------------------------

struct BlockingFilterB {
    static void fill(DMNR_bankB* b) {
        std::memset(b->abm_tdl_b, 0xA5, sizeof b->abm_tdl_b);
        std::memset(b->abm_coef_b, 0xA5, sizeof b->abm_coef_b);
        std::memset(b->abm_tdl_a, 0x3C, sizeof b->abm_tdl_a);
        std::memset(b->abm_coef_a, 0x3C, sizeof b->abm_coef_a);
    }
    static bool all(const void* p, size_t n, unsigned char v) {
        const auto* c = static_cast<const unsigned char*>(p);
        return std::all_of(c, c + n, [v](unsigned char x) { return x == v; });
    }
    static bool cleared(const DMNR_bankB* b) {
        return all(b->abm_tdl_b, sizeof b->abm_tdl_b, 0) &&
               all(b->abm_coef_b, sizeof b->abm_coef_b, 0);
    }
    static bool kept(const DMNR_bankB* b) {
        return all(b->abm_tdl_b, sizeof b->abm_tdl_b, 0xA5) &&
               all(b->abm_coef_b, sizeof b->abm_coef_b, 0xA5);
    }
    static bool neighbours_kept(const DMNR_bankB* b) {
        return all(b->abm_tdl_a, sizeof b->abm_tdl_a, 0x3C) &&
               all(b->abm_coef_a, sizeof b->abm_coef_a, 0x3C);
    }
    // The blocks as the service level leaves them, seen when the first block's
    // beamformer begins (the blocking matrix then adapts them).
    struct State {
        bool cleared = false, kept = false, neighbours_kept = false;
    };
    static std::function<void(const std::string&, int)> watch(Dispatch& d, State* st) {
        return [&d, st](const std::string& name, int k) {
            if (name != "adaptive_beamforming" || k != 0) return;
            st->cleared = cleared(d.bank);
            st->kept = kept(d.bank);
            st->neighbours_kept = neighbours_kept(d.bank);
        };
    }
};

TEST(HandsetDispatch, ServiceLevelTable) {
    struct Case {
        uint16_t sqos, alt_before, cfg_off, sf_cfg;
        uint16_t sf_on, alt;
        bool cleared;
        uint16_t hr, min_flag;
    } cases[] = {
        // minimal: spatial filter off, one-tap blocking filters
        {2, 0, 0, 1, 0, 1, true, 0, 1},
        {2, 0, 1, 1, 0, 1, true, 0, 1},
        {2, 1, 0, 1, 0, 1, false, 0, 1},
        // reduced: saved values, no harmonic reconstruction
        {1, 0, 1, 1, 1, 0, true, 0, 0},
        {1, 0, 0, 1, 1, 1, false, 0, 0},
        {1, 1, 1, 0, 0, 0, false, 0, 0},
        // full, and every other value as full
        {0, 0, 1, 1, 1, 0, false, 1, 0},
        {0, 1, 0, 0, 0, 1, false, 1, 0},
        {3, 0, 1, 1, 1, 0, false, 1, 0},
        {7, 1, 0, 1, 1, 1, false, 1, 0},
        {65535, 0, 0, 1, 1, 1, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sqos " << c.sqos << " abm_alt " << c.alt_before
                                        << " cfg_off " << c.cfg_off);
        Dispatch d;
        d.ctx->sqos_mode = c.sqos;
        d.bank->abm_vad.abm_alt = c.alt_before;
        d.bank->abm_alt_cfg_off = c.cfg_off;
        d.bank->sf_on_cfg = c.sf_cfg;
        d.bank->sf.sf_on = 9;
        d.ctx->cb->ctrl.hr.hr_allowed = d.ctx->cb->ctrl.sqos_min_flag = 9;
        BlockingFilterB::fill(d.bank);
        BlockingFilterB::State at_start;
        d.on_call = BlockingFilterB::watch(d, &at_start);
        d.run(13);
        EXPECT_EQ(d.bank->sf.sf_on, c.sf_on);
        EXPECT_EQ(d.bank->abm_vad.abm_alt, c.alt);
        EXPECT_EQ(at_start.cleared, c.cleared);
        if (!c.cleared) {
            EXPECT_TRUE(at_start.kept);
        }
        EXPECT_TRUE(at_start.neighbours_kept);
        EXPECT_EQ(d.ctx->cb->ctrl.hr.hr_allowed, c.hr);
        EXPECT_EQ(d.ctx->cb->ctrl.sqos_min_flag, c.min_flag);
    }
}

TEST(HandsetDispatch, EnteringMinimalClearsOnceStayingClearsNothingMore) {
    Dispatch d;
    d.bank->abm_vad.abm_alt = 0;
    d.bank->abm_alt_cfg_off = 1;
    d.ctx->sqos_mode = SQOS_MINIMAL;
    BlockingFilterB::State st;
    d.on_call = BlockingFilterB::watch(d, &st);
    BlockingFilterB::fill(d.bank);
    d.run(13);
    EXPECT_TRUE(st.cleared);
    for (int f = 0; f < 3; ++f) {
        BlockingFilterB::fill(d.bank);
        d.run(f == 1 ? 14 : 13);
        EXPECT_TRUE(st.kept) << f;
    }
    // Back to full service with the four-tap parameter, then minimal again: cleared again.
    d.ctx->sqos_mode = SQOS_FULL;
    d.run(13);
    EXPECT_EQ(d.bank->abm_vad.abm_alt, 0);
    BlockingFilterB::fill(d.bank);
    d.ctx->sqos_mode = SQOS_MINIMAL;
    d.run(13);
    EXPECT_TRUE(st.cleared);
}

TEST(HandsetDispatch, ReducedWithTheFourTapParameterClearsEveryFrame) {
    Dispatch d;
    d.bank->abm_vad.abm_alt = 0;
    d.bank->abm_alt_cfg_off = 1;
    d.ctx->sqos_mode = SQOS_REDUCED;
    BlockingFilterB::State st;
    d.on_call = BlockingFilterB::watch(d, &st);
    for (int f = 0; f < 3; ++f) {
        BlockingFilterB::fill(d.bank);
        d.run(13);
        EXPECT_TRUE(st.cleared) << f;
        EXPECT_EQ(d.bank->abm_vad.abm_alt, 0) << f;
    }
}

// ---- CB hand-over rings -----------------------------------------------------------------------

TEST(HandsetDispatch, RingSlotsOfThirteenAndFourteenBlockFramesEndAtSlot19) {
    Dispatch d;
    MR_sb_struct* sb = d.sb();
    // The noise reference each block leaves in the bank, and microphone 1 as the
    // frame came in (the beamformer writes its output over it).
    std::vector<std::vector<uint32_t>> refs;
    std::vector<cplx16> in1;
    auto keep_input = [&] {
        refs.clear();
        in1.assign(sb->spec_mic1[0], sb->spec_mic1[0] + MR_MAX_BLOCKS * MR_BINS);
    };
    d.on_call = [&](const std::string& name, int) {
        if (name == "ntd_update_input_feature")
            refs.emplace_back(d.bank->band_ref_out, d.bank->band_ref_out + 16);
    };
    auto check = [&](int n, int frame_tag) {
        for (int b = 0; b < CB_RING_ROWS; ++b)
            for (int j = 0; j < CB_RING_SLOTS; ++j) {
                const int k = j - (20 - n);
                for (int r = 0; r < 3; ++r) {
                    const uint32_t got = d.ring(r)->slot[b][j];
                    if (b >= 16) {
                        // The spare row is never written.
                        ASSERT_EQ(got, kSentinel) << "ring " << r << " slot " << j;
                        continue;
                    }
                    if (k < 0) continue;  // before the frame: checked by the caller
                    const uint32_t want = r == 0   ? packed(in1[size_t(k * MR_BINS + b)])
                                          : r == 1 ? packed(sb->spec_mic2[k][b])
                                                   : refs[size_t(k)][size_t(b)];
                    ASSERT_EQ(got, want)
                        << "frame " << frame_tag << " ring " << r << " row " << b << " slot " << j;
                }
            }
    };
    // 13 blocks: slots 7..19; the slots below keep the sentinel.
    keep_input();
    d.run(13);
    check(13, 0);
    for (int r = 0; r < 3; ++r)
        for (int b = 0; b < 16; ++b)
            for (int j = 0; j < 7; ++j) ASSERT_EQ(d.ring(r)->slot[b][j], kSentinel);
    // 14 blocks: slots 6..19.
    for (auto& blk : sb->spec_mic1)
        for (auto& v : blk) v.re = int16_t(v.re + 1);
    keep_input();
    d.run(14);
    check(14, 1);
    for (int r = 0; r < 3; ++r)
        for (int b = 0; b < 16; ++b)
            for (int j = 0; j < 6; ++j) ASSERT_EQ(d.ring(r)->slot[b][j], kSentinel);
    // 13 again: slot 6 keeps block 0 of the 14-block frame.
    const uint32_t slot6 = d.ring(0)->slot[3][6];
    EXPECT_EQ(slot6, packed(in1[3]));
    d.run(13);
    EXPECT_EQ(d.ring(0)->slot[3][6], slot6);
}

TEST(HandsetDispatch, RingsAreWrittenOnlyWhereThePostProcessorRunsAndWasSetUp) {
    // Modes 32 and 64 never enable the post-processor: no hand-over.
    for (uint32_t mode : {uint32_t(ENH_MODE_SPEECH_1MIC), uint32_t(ENH_MODE_SPEECH_2MIC)}) {
        Dispatch d(mode);
        ASSERT_EQ(check_module_enabled(&d.ctx->parser, ENH_MODULE_CB), 0);
        d.bank->mic_sel.sel_main_mic_req = DMNR_MAIN_MIC2;
        d.run(14);
        for (int r = 0; r < 3; ++r)
            for (auto& row : d.ring(r)->slot)
                for (uint32_t s : row) ASSERT_EQ(s, kSentinel) << mode;
        EXPECT_EQ(d.ctx->main_mic_req, DMNR_MAIN_MIC2);  // the blocks ran all the same
    }
    // A ring that was never set up is skipped; the others are written.
    Dispatch d;
    cb_sb_ring* mic2 = d.ring(1);
    d.ctx->cb->pf_ptr->ring_mic2 = nullptr;
    const cplx16 in = d.sb()->spec_mic1[12][0];
    d.run(13);
    EXPECT_EQ(d.ring(0)->slot[0][19], packed(in));
    EXPECT_EQ(d.ring(2)->slot[0][19], d.bank->band_ref_out[0]);  // the last block's noise reference
    for (auto& row : mic2->slot)
        for (uint32_t s : row) ASSERT_EQ(s, kSentinel);
}

// ---- loudspeaker --------------------------------------------------------------------------------

struct SpeakerDispatch : Dispatch {
    DMNR_spk_bankB* spk;
    SpeakerDispatch() {
        // The loudspeaker banks take the shared regions; the rings stay where the
        // handset set-up put them (inside a separate area here, so both can be watched).
        static cb_fft_struct rings_area;
        ctx->cb->fft_ptr = &rings_area;
        ENH_API_Init_CB(ctx);
        fill_rings(kSentinel);
        ENH_API_DMNR_spk_Alloc_BankB(ctx, ctx->p_bank_b);
        ENH_API_DMNR_spk_Alloc_BankA(ctx, ctx->p_bank_a);
        ENH_API_Init_DMNR_spk(ctx);
        ENH_API_Reset_DMNR_spk(ctx);
        spk = ctx->dmnr_spk;
    }
};

TEST(SpeakerDispatch, BeamformerThenPostFilterEveryBlockWithTheGateAndRequestCopied) {
    for (int n : {13, 14}) {
        SpeakerDispatch d;
        MR_sb_struct* sb = d.sb();
        d.ctx->main_mic = DMNR_MAIN_MIC2;
        d.ctx->main_mic_req = 111;
        d.ctx->sqos_mode = SQOS_MINIMAL;
        d.ctx->cb->ctrl.hr.hr_allowed = d.ctx->cb->ctrl.sqos_min_flag = 9;
        int post = 0;
        uint16_t req = 111;
        d.on_call = [&](const std::string& name, int k) {
            if (name == "adaptive_beamforming_spk") {
                EXPECT_EQ(sb->MR_cur_blk.cur_mic1_out, sb->spec_mic1[k]);
                EXPECT_EQ(d.spk->frame_main_mic, k == 0 ? DMNR_MAIN_MIC2 : 4444);
                d.spk->frame_main_mic = 4444;
                EXPECT_EQ(d.ctx->main_mic_req, req);
                // What the dispatch hands on after the beamformer's step.
                d.spk->pf->pf_tone_b2 = 7;
                d.spk->sel_main_mic_req = uint16_t(15000 + k);
            } else if (name == "ABF_postfiltering_spk") {
                EXPECT_EQ(sb->MR_cur_blk.cur_es_gain, sb->blk_es_gain[k]);
                EXPECT_EQ(d.spk->pf->pf_tone_b2, d.spk->tone_b2_flag);
                EXPECT_EQ(d.ctx->main_mic_req, d.spk->sel_main_mic_req);
                req = d.ctx->main_mic_req;
                ++post;
            }
        };
        Calls want;
        for (int k = 0; k < n; ++k) {
            want.push_back("adaptive_beamforming_spk");
            want.push_back("ABF_postfiltering_spk");
        }
        EXPECT_EQ(d.run(n, SB_LSPK_DMNR), want);
        EXPECT_EQ(post, n);
        // No hand-over and no service level in the loudspeaker variant.
        for (int r = 0; r < 3; ++r)
            for (auto& row : d.ring(r)->slot)
                for (uint32_t s : row) ASSERT_EQ(s, kSentinel);
        EXPECT_EQ(d.ctx->cb->ctrl.hr.hr_allowed, 9);
        EXPECT_EQ(d.ctx->cb->ctrl.sqos_min_flag, 9);
    }
}

TEST(SpeakerDispatch, FrameWithoutBlocksCallsNothing) {
    SpeakerDispatch d;
    d.ctx->main_mic_req = 111;
    EXPECT_TRUE(d.run(0, SB_LSPK_DMNR).empty());
    EXPECT_EQ(d.ctx->main_mic_req, 111);
}

// ---- selector -----------------------------------------------------------------------------------

// One frame through the selector: the variant's dispatch first, its beamformer
// once per block, and the frame's run flags.
void expect_selected(Dispatch& d, uint16_t spk_mode, int n, const char* entry, const char* stage,
                     uint16_t flags) {
    d.ctx->dmnr_active = 1;
    d.ctx->dmnr_spk_mode = spk_mode;
    d.ctx->run_flags = 0x1;
    const Calls calls = d.run(n, SB_DMNR);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), entry);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), stage), n);
    EXPECT_EQ(d.ctx->run_flags, flags);
}

TEST(DualMicSelector, RunsTheVariantAndMarksTheFrame) {
    Dispatch off;
    off.ctx->dmnr_active = 0;
    off.ctx->run_flags = 0;
    EXPECT_TRUE(off.run(13, SB_DMNR).empty());
    EXPECT_EQ(off.ctx->run_flags, 0);
    Dispatch handset;
    expect_selected(handset, 0, 13, "SB_NORMAL_DMNR", "adaptive_beamforming", 0x5);
    SpeakerDispatch speaker;
    expect_selected(speaker, 1, 14, "SB_LSPK_DMNR", "adaptive_beamforming_spk", 0x105);
}

}  // namespace
