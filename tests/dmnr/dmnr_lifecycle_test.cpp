// The handset record through its lifecycle: what the initialisation and the
// reset leave, the release, the service-level switches and the CB hand-over.
#include <gtest/gtest.h>

#include <cstring>

#include "cb/cb_struct.h"
#include "core/module_api.h"
#include "dmnr/dmnr_kernels.h"
#include "dmnr/dmnr_lifecycle.h"
#include "dmnr/dmnr_test_host.h"
#include "mainroutine/mr_struct.h"

namespace {

using dmnrtest::bytes;
using dmnrtest::DmnrHost;

// The record carved, initialised and reset through the exported calls alone
// (the block still holds the host's fill pattern elsewhere).
struct Carved : DmnrHost {
    // Runs the steps by hand and leaves the parameter update out, so the tests built on this host
    // see only what initialisation and reset write.
    Carved() {
        init();
        // The hand-over looks at this tag as well as at the pointer: with the loudspeaker value it
        // leaves the record untouched.
        ctx()->carved_variant = SCH_CARVED_HANDSET;
        ENH_API_DMNR_Alloc_BankB(ctx(), ctx()->p_bank_b);
        ENH_API_Init_DMNR(ctx());
        ENH_API_Reset_DMNR(ctx());
    }
};

TEST(HandsetLifecycle, InitAndResetWithoutAnUpdate) {
    Carved h;
    const DMNR_bankB* b = h.bank();
    ASSERT_EQ(static_cast<void*>(h.ctx()->dmnr), h.ctx()->p_bank_b);
    // The record only borrows the noise-type detector state, which lives in the main routine's
    // structure and must stay valid as long as the record is used.
    EXPECT_EQ(b->ntd, &h.ctx()->mr->ntd_struct);
    EXPECT_EQ(ENH_API_Get_DMNR_Memory_BankB(), 13360);
    EXPECT_EQ(get_memory_DMNR_BankA(), 0);
    // The call returns the size in 32-bit words, 13360 / 4 = 3340. Repeating it on the same region
    // must not disturb the record, since the checks below still expect the initialised values.
    EXPECT_EQ(ENH_API_DMNR_Alloc_BankB(h.ctx(), h.ctx()->p_bank_b), 3340);
    for (const auto& w : b->cal_weight) {
        // With the shift of 4 checked below, 8192 stands for a linear magnitude of 8192 * 2^(4 -
        // 15) = 4.
        EXPECT_EQ(w[0], 8192);
        EXPECT_EQ(w[1], 0);
    }
    EXPECT_EQ(b->cal_weight_shift, 4);
    EXPECT_EQ(b->cds.cal_set, DMNR_CAL_SET_NORMAL);
    EXPECT_EQ(b->cds.cal_set2, DMNR_CAL_SET_NORMAL);
    EXPECT_EQ(h.ctx()->main_mic, DMNR_MAIN_MIC1);
    EXPECT_EQ(h.ctx()->main_mic_req, DMNR_MAIN_MIC1);
    EXPECT_EQ(b->blk_words, 32);
    EXPECT_EQ(b->num_bins, 17);
    EXPECT_EQ(b->frame_samples, 320);
    // Length and shift must change together: 1 << 5 = 32.
    EXPECT_EQ(b->gain_ramp_len, 32);
    EXPECT_EQ(b->gain_ramp_shift, 5);
    // Counting starts at 3, so a test that wants the number of blocks processed has to subtract 3
    // from this field.
    EXPECT_EQ(b->blk_count, 3);
    // As fractions of 32768 the steps are 0.5 for the first band, just under 1 for the next four
    // and 0.8 for the other eleven.
    const uint16_t steps[16] = {16384, 32767, 32767, 32767, 32767, 26214, 26214, 26214,
                                26214, 26214, 26214, 26214, 26214, 26214, 26214, 26214};
    for (int k = 0; k < 16; ++k) EXPECT_EQ(b->abf_step[k], steps[k]) << k;
    for (const DMNR_pf_struct& p : b->pf) {
        // The OR is zero only if all four powers are zero, so one check covers them.
        EXPECT_EQ(p.sm_mic1 | p.sm_mic2 | p.sm_bm | p.sm_abmb, 0);
        EXPECT_EQ(p.leak_bm, 32767);
        EXPECT_EQ(p.leak_abmb, 32767);
    }
    for (uint16_t s : b->out_sel) EXPECT_EQ(s, 0);
    EXPECT_EQ(b->cds.dmnr_aslr_gain, 4096);
    EXPECT_EQ(b->cds.WA_counter_step, 30);
    EXPECT_EQ(b->cds.wa_vote_max, 28000);
    EXPECT_EQ(b->cds.wa_hold_len, 28000);
    EXPECT_EQ(b->cds.WA_handover_counter_step, 40);
    for (const DMNR_pd_vad_struct& v : b->pd_vad) {
        EXPECT_EQ(v.p1, 32);
        EXPECT_EQ(v.p2, 32);
        // The two starting powers are equal, so both ratios sit at 32767, the largest Q15 value
        // and just under 1.
        EXPECT_EQ(v.r21, 32767);
        EXPECT_EQ(v.r12, 32767);
        // Compared with the field and not with a number because the reset seeds the compensation
        // from whatever mismatch level is loaded; after an update with the default record that is
        // 4125.
        EXPECT_EQ(v.comp, v.mm_level);
        EXPECT_EQ(v.comp_shift, int16_t(v.mm_shift));
        EXPECT_EQ(v.on, 1);
        EXPECT_EQ(v.freeze, 0);
    }
    EXPECT_EQ(b->pd_thr.shift, 2);
    EXPECT_EQ(b->pd_thr.mant, 32767);
    // Zero here does not mean that a calibration was loaded: the update judges the record, and
    // none has run yet.
    EXPECT_EQ(b->cal_missing, 0);
    EXPECT_EQ(b->cb_dmnr_vad_on, 0);
    EXPECT_EQ(b->hold_count, 4000);
    EXPECT_EQ(b->abm_vad.abm_alt, 1);
    EXPECT_EQ(b->abm_vad.abm_leak, 32700);
    EXPECT_EQ(b->abm_vad.abm_hold_len, 28000);
    EXPECT_EQ(b->sf.SF_max_band, 15);
    EXPECT_EQ(b->sf.sf_band_limit_on, 1);
    EXPECT_EQ(b->sf.sf_mu_base, 6553);
    for (int16_t g : b->sf.sf_gain) EXPECT_EQ(g, 2048);
    for (int32_t f : b->vad_flags) EXPECT_EQ(f, 1);
    EXPECT_EQ(b->mic_sel.sel_main_mic_req, DMNR_MAIN_MIC1);
    EXPECT_EQ(b->bank_a_pair[0][0], 1);
    EXPECT_EQ(b->bank_a_pair[1][0], 1);
    EXPECT_EQ(b->abm_q_idx_wide, 1);  // the word after the blocking-matrix VAD record
    EXPECT_EQ(b->welcal.welcal_res_on, 1);
    EXPECT_EQ(b->welcal.speech_band_on, 0);

    // A second reset changes no byte.
    const auto once = bytes(b);
    // Comparing bytes also covers fields that have no check above, and would expose one that the
    // reset toggles or accumulates instead of setting.
    ENH_API_Reset_DMNR(h.ctx());
    EXPECT_TRUE(bytes(b) == once);
}

TEST(HandsetLifecycle, ResetSetsUpEveryFilterRecord) {
    Carved h;
    const DMNR_bankB* b = h.bank();
    const uint16_t bias[16] = {512, 512, 256, 128, 128, 128, 128, 128,
                               128, 128, 128, 128, 128, 128, 128, 128};
    struct Expect {
        const DMNR_nlms_ctl_struct* rec;
        uint16_t taps, bias;
    };
    // One shadow record plus four per band makes 1 + 4 * 16 = 65 records to check.
    std::vector<Expect> all = {{&b->abf_shadow_ctl, 20, 768}};
    for (int k = 0; k < 16; ++k) {
        all.push_back({&b->abf_ctl[k], 16, bias[k]});
        all.push_back({&b->abf_step_ctl[k], 16, 768});
        all.push_back({&b->abm_ctl_a[k], 1, bias[k]});
        all.push_back({&b->abm_ctl_b[k], 1, bias[k]});
    }
    for (const Expect& e : all) {
        EXPECT_EQ(e.rec->taps, e.taps);
        EXPECT_EQ(e.rec->pwr_bias, e.bias);
        EXPECT_EQ(e.rec->pwr | e.rec->acc[0] | e.rec->acc[1] | e.rec->acc[2] | e.rec->out, 0);
        // The inverse and mantissa stay zero until shl_pwr_bias_abf derives them from the window
        // power.
        EXPECT_EQ(e.rec->mu | e.rec->pwr_inv | e.rec->pwr_mant, 0);
    }
    // The two shadow filters of the well-calibrated VAD.
    for (int i = 0; i < 2; ++i) {
        const DMNR_shadow_vad_struct& s = b->welcal.shadow[i];
        EXPECT_EQ(s.nlms.taps, 20);
        // These pointers lead back into the same record, so a byte copy to another address would
        // still aim at the old arrays until they are set again.
        EXPECT_EQ(s.nlms.hist, s.hist);
        EXPECT_EQ(s.nlms.coef, s.coef);
        EXPECT_EQ(s.nlms.shift_a, 2);
        EXPECT_EQ(s.nlms.shift_b, 3);
        EXPECT_EQ(s.nlms.shift_c, 0);
        EXPECT_EQ(s.nlms.pos, 1);
        EXPECT_EQ(s.nlms.bias, 1);
        EXPECT_EQ(s.nlms.mu, 16384);
        EXPECT_EQ(s.win_len, 511);
        // Starting at the largest 32-bit signed value means that no first measurement can exceed
        // it.
        EXPECT_EQ(s.win_min, 2147483647);
        EXPECT_EQ(s.win_floor, 2147483647);
        // Among the fields checked here only this one differs between the two filters: about 0.993
        // and 0.5 as fractions of 32768.
        EXPECT_EQ(s.coef_fall, i == 0 ? 32550 : 16384);
        for (uint32_t c : s.coef) EXPECT_EQ(c, 0u);
    }
}

TEST(HandsetLifecycle, NoiseLevelsStartAtTheQvalThreshold) {
    DmnrHost h;
    // The word is scaled by 16, giving 10 * 16 = 160; each noise_pow entry then starts at 160 / 16
    // = 10.
    h.word(61, 10);  // QVAL noise threshold 160
    h.start();
    const DMNR_bankB* b = h.bank();
    EXPECT_EQ(b->QVAL_NOISE_THD, 160);
    EXPECT_EQ(b->noise_sum_sm, 160);
    EXPECT_EQ(b->pow_sum_sm, 160);
    for (int32_t n : b->noise_pow) EXPECT_EQ(n, 10);
    EXPECT_EQ(b->dmnr_vad, 32767);
}

TEST(HandsetLifecycle, FreeClearsThePointerOnce) {
    Carved h;
    EXPECT_EQ(ENH_API_Free_DMNR(h.ctx()), 1);
    EXPECT_EQ(h.ctx()->dmnr, nullptr);
    // The second call meets a null record pointer and must still report 1.
    EXPECT_EQ(ENH_API_Free_DMNR(h.ctx()), 1);
    EXPECT_EQ(h.ctx()->dmnr, nullptr);
}

TEST(HandsetLifecycle, ServiceLevelSwitchesAreSavedFromTheParameters) {
    const struct {
        // cfg follows sf_on directly, while off is the inverse of abm_alt: it is 1 just in the
        // rows where abm_alt is 0.
        uint16_t sf_on, abm_alt, cfg, off;
    } cases[] = {{0, 0, 0, 1}, {1, 0, 1, 1}, {0, 1, 0, 0}, {1, 1, 1, 0}};
    for (const auto& c : cases) {
        DmnrHost h;
        // Bit 0 keeps dual-microphone noise reduction on in each case; with sf_on = 1 the word
        // becomes 0x21.
        h.word(13, uint16_t(1 | (c.sf_on << 5)));
        h.word(60, uint16_t(c.abm_alt << 1));
        h.init();
        // No reset follows, so the checks see the values as the update saved them.
        h.update();
        EXPECT_EQ(h.bank()->sf_on_cfg, c.cfg);
        EXPECT_EQ(h.bank()->abm_alt_cfg_off, c.off);
    }
}

// ---- CB hand-over ------------------------------------------------------------------

void plant(cb_struct* cb) {
    // Every planted value is different, so a copy from the wrong field shows up. This one is
    // stored as 65531 and must read as -5 once it reaches the signed field.
    cb->data.gcc_range_peak = uint16_t(-5);
    cb->data.beam_flag = 0x8000;
    cb->data.gcc_peak = 123456;
    cb->data.gcc_dir = 17;
    cb->ctrl.gcc_range_start = 11;
    cb->ctrl.gcc_range_end = 19;
    cb->data.hvad_speech = 32767;
    cb->data.hvad_active = 0;
    cb->data.stat_count = 42;
    cb->data.stat_sum = -7;
    cb->data.evad_lo = 1111;
    cb->data.evad_hi = 2222;
}

TEST(HandsetHandOver, CopiesTheCbResultsAndClearsTheVadFlag) {
    DmnrHost h;
    h.start();
    DMNR_bankB* b = h.bank();
    plant(h.ctx()->cb);
    // Preset to 5 so that the 32767 expected below can only come from the hand-over.
    b->cb_mic2_vad_a = b->cb_mic2_vad_b = 5;
    b->sf.dmnr_vad_flag = 1;
    ENH_API_DMNR_Get_Data(h.ctx());
    EXPECT_EQ(b->cb_gcc_win_max, -5);
    EXPECT_EQ(b->cb_dir_flag, -32768);
    EXPECT_EQ(b->cb_gcc_peak, 123456);
    EXPECT_EQ(b->cb_dir_idx, 17);
    EXPECT_EQ(b->cb_dir_lo, 11);
    EXPECT_EQ(b->cb_dir_hi, 19);
    EXPECT_EQ(b->cb_hvad_speech, 32767);
    EXPECT_EQ(b->cb_hvad_sure, 0);
    EXPECT_EQ(b->cb_stat_count, 42);
    EXPECT_EQ(b->cb_stat_noise, -7);
    EXPECT_EQ(b->cb_evad_a, 1111);
    EXPECT_EQ(b->cb_evad_b, 2222);
    EXPECT_EQ(b->cb_mic2_vad_a, 32767);
    EXPECT_EQ(b->cb_mic2_vad_b, 32767);
    EXPECT_EQ(b->sf.dmnr_vad_flag, 0);
    // A positive flag stays positive.
    h.ctx()->cb->data.beam_flag = 32767;
    ENH_API_DMNR_Get_Data(h.ctx());
    EXPECT_EQ(b->cb_dir_flag, 32767);
}

TEST(HandsetHandOver, WithoutTheCbModuleOnlyTheFlagIsCleared) {
    DmnrHost h(ENH_MODE_SPEECH_2MIC);
    h.start();
    DMNR_bankB* b = h.bank();
    ASSERT_NE(b, nullptr);
    // The CB structure is filled even though the mode does not use it, so a copy made by mistake
    // would alter the record.
    plant(h.ctx()->cb);
    b->sf.dmnr_vad_flag = 1;
    const auto before = bytes(b);
    ENH_API_DMNR_Get_Data(h.ctx());
    EXPECT_EQ(b->sf.dmnr_vad_flag, 0);
    // Puts back the one field allowed to change, so the byte comparison covers the rest of the
    // record.
    b->sf.dmnr_vad_flag = 1;
    EXPECT_TRUE(bytes(b) == before);
}

TEST(HandsetHandOver, NeedsACarvedHandsetRecord) {
    DmnrHost h;
    h.start();
    plant(h.ctx()->cb);
    // The loudspeaker variant's records in region B stay as they are.
    h.ctx()->carved_variant = SCH_CARVED_SPEAKER;
    const auto before = bytes(h.bank());
    ENH_API_DMNR_Get_Data(h.ctx());
    EXPECT_TRUE(bytes(h.bank()) == before);
    // From here on the test passes simply by returning: first with no record, then with no context
    // at all.
    h.ctx()->dmnr = nullptr;
    ENH_API_DMNR_Get_Data(h.ctx());
    ENH_API_DMNR_Get_Data(nullptr);
}

}  // namespace
