/*
 * Checks the memory and start state of the cb records: where the allocators put them in the core,
 * postfilter and FFT blocks, which values the lifecycle leaves, and which fields a reset rewrites
 * or keeps. Most tests build a host, call start() and then read the records through pointers that
 * lead back into those blocks. Garbage fills and planted values come before the step under test,
 * so a field that the step fails to write shows up as a mismatch. Some tests call the exported
 * init and reset steps on local records, where no host state can hide a missing write.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "cb/cb_stages.h"
#include "cb/cb_test_host.h"
#include "core/module_api.h"

namespace {

using cbtest::bytes;
using cbtest::CbHost;

// Gives a byte view of a pointer, so that records of different types can be compared with block
// bounds counted in bytes.
const unsigned char* at(const void* p) {
    return static_cast<const unsigned char*>(p);
}

TEST(CbRecords, AllocatorsPlaceEachRecordInsideItsBlock) {
    EXPECT_EQ(ENH_API_Get_CB_Memory_Core() % 16, 0);
    EXPECT_EQ(ENH_API_Get_CB_Memory_PF() % 16, 0);
    EXPECT_EQ(ENH_API_Get_CB_Memory_FFT() % 16, 0);
    auto ctx = std::make_unique<SCH_ctx>();
    // The last loop tests absolute addresses, so the buffers need 16-byte alignment themselves; an
    // aligned offset from an unaligned base would still fail.
    alignas(16) static unsigned char core[1 << 15], pf[1 << 15], fft[1 << 15];
    // The size getters count bytes and the allocators return 32-bit words, hence the division by
    // 4.
    EXPECT_EQ(ENH_API_CB_Alloc_Core(ctx.get(), core), ENH_API_Get_CB_Memory_Core() / 4);
    EXPECT_EQ(ENH_API_CB_Alloc_PF(ctx.get(), pf), ENH_API_Get_CB_Memory_PF() / 4);
    EXPECT_EQ(ENH_API_CB_Alloc_FFT(ctx.get(), fft), ENH_API_Get_CB_Memory_FFT() / 4);
    cb_struct* cb = ctx->cb;
    ASSERT_EQ(at(cb), core);
    // The second record of a block may start later than the end of the first, which leaves room
    // for alignment padding, but its last byte has to stay within the reported size.
    EXPECT_GE(at(cb->hr_ptr), core + sizeof(cb_struct));
    EXPECT_LE(at(cb->hr_ptr) + sizeof(cb_hr), core + ENH_API_Get_CB_Memory_Core());
    EXPECT_EQ(at(cb->pf_ptr), pf);
    EXPECT_GE(at(cb->hvad_ptr), pf + sizeof(cb_postfiltering));
    EXPECT_LE(at(cb->hvad_ptr) + sizeof(cb_hVAD), pf + ENH_API_Get_CB_Memory_PF());
    EXPECT_EQ(at(cb->fft_ptr), fft);
    EXPECT_GE(at(cb->gcc_ptr), fft + sizeof(cb_fft_struct));
    EXPECT_LE(at(cb->gcc_ptr) + sizeof(cb_GCC), fft + ENH_API_Get_CB_Memory_FFT());
    for (const void* p :
         {(const void*)cb->hr_ptr, (const void*)cb->hvad_ptr, (const void*)cb->gcc_ptr})
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
}

TEST(CbRecords, StateAfterTheLifecycle) {
    CbHost h;
    h.start();
    cb_struct* cb = h.cb();
    ASSERT_EQ(h.ctx()->dmnr_on, 1);
    ASSERT_EQ(h.ctx()->dmnr_spk_mode, 0);
    ASSERT_EQ(cb->fft_ptr, h.ctx()->p_bank_a);
    const cb_postfiltering* pf = h.pf();
    // The three rings have no storage of their own: they start 340 words apart inside the FFT work
    // array (words 0, 340 and 680), so writing to that array also changes ring contents.
    const auto* work = reinterpret_cast<const uint32_t*>(h.fft()->work);
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(pf->ring_mic1), work);
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(pf->ring_mic2), work + 340);
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(pf->ring_out), work + 680);
    EXPECT_EQ(std::memcmp(h.fft()->window, cb_window_table, sizeof h.fft()->window), 0);
    EXPECT_EQ(h.hvad()->hv_win, h.fft()->window);
    // The start phases are 10 apart modulo 40: 19, 29, 39, then 49 - 40 = 9.
    const int32_t rot[4] = {19, 29, 39, 9};
    for (int g = 0; g < 4; ++g) EXPECT_EQ(pf->rot_phase[g], rot[g]) << g;
    EXPECT_EQ(pf->lb_floor, 8192);
    EXPECT_EQ(pf->lb_hmin, 32767);
    EXPECT_EQ(pf->lb_decay, 30000);
    EXPECT_EQ(pf->lb_slow, 32000);
    EXPECT_EQ(cb->ctrl.hr.hr_allowed, 1);
    EXPECT_EQ(cb->ctrl.sqos_min_flag, 0);
    EXPECT_EQ(cb->expander.exp_lvl, 0);
    EXPECT_EQ(cb->expander.exp_gain, 32767);
    EXPECT_EQ(cb->expander.exp_thd, 0x7FFFFFFF);
    EXPECT_EQ(cb->data.evad_lo, 32767);
    EXPECT_EQ(cb->data.evad_hi, 32767);
    EXPECT_EQ(cb->in_pos, 0);
    EXPECT_EQ(cb->reset_countdown, 0);
    // The symmetric kernel adds up to exactly 32767, one in Q15: 2 * (712 + 1425 + 2849 + 5699) +
    // 11397. The flat one gives 9 * 3640 = 32760.
    const int16_t lo[9] = {712, 1425, 2849, 5699, 11397, 5699, 2849, 1425, 712};
    int32_t sum = 0;
    for (int t = 0; t < 9; ++t) {
        EXPECT_EQ(cb->gain_kernel_lo[t], lo[t]);
        EXPECT_EQ(cb->gain_kernel_hi[t], 3640);
        sum += cb->gain_kernel_lo[t];
    }
    EXPECT_EQ(sum, 32767);
    for (int b = 0; b < 16; ++b) EXPECT_EQ(cb->data.es_gain_avg[b], 32767);
    // Energy VADs: the start values of every bin and their fixed set-up.
    for (const cb_energy_VAD* v : {&pf->evad1, const_cast<const cb_energy_VAD*>(&cb->evad2)}) {
        for (const mcra_bin_rec& r : v->mcra) {
            ASSERT_EQ(r.s_tmp, 32767);
            ASSERT_EQ(r.s_min, 32767);
            ASSERT_EQ(r.s_sm, 0);
            ASSERT_EQ(r.speech_p, 32767);
        }
        EXPECT_EQ(v->track_alpha, 32000);
        EXPECT_EQ(v->noise_bias, 24084);
    }
    // Among the settings checked here, the power shift is the one in which the two energy VADs
    // differ.
    EXPECT_EQ(pf->evad1.pow_shift, 1);
    EXPECT_EQ(cb->evad2.pow_shift, 4);
    // Harmonicity VAD and harmonic reconstruction.
    const cb_hVAD* hv = h.hvad();
    EXPECT_EQ(hv->hv_ready, 32767);
    // This start value lies between the decision thresholds 8192 and 20000, so it counts as active
    // but not as speech.
    EXPECT_EQ(hv->hv_conf, 16384);
    EXPECT_EQ(hv->hv_tmpl_shift, 2);
    EXPECT_EQ(hv->hv_tmpl[0], 3876);
    EXPECT_EQ(hv->hv_tmpl[153], 9137);
    EXPECT_EQ(hv->hv_min, 0x7FFFFFFF);
    EXPECT_EQ(hv->hv_w_rise, 16384);
    const cb_hr* hr = h.hr();
    EXPECT_EQ(hr->hr_f0_bin, 200);
    EXPECT_EQ(hr->hr_thd, 500);
    EXPECT_EQ(hr->hr_boost, 32768);
    EXPECT_EQ(hr->hr_strength, 32767);
    EXPECT_EQ(hr->hr_comb[0], 32767);
    EXPECT_EQ(hr->hr_comb[255], 32767);
}

TEST(CbRecords, CountdownParameterStartsThePostResetPeriod) {
    for (bool on : {false, true}) {
        CbHost h;
        h.word(60, on ? 0x8000 : 0);  // the extended block carries the valid tag
        h.start();
        EXPECT_EQ(h.cb()->reset_countdown, on ? 5 : 0) << on;
        // Without the valid tag the extended words read as 0.
        if (on) {
            // Word 60 still holds 0x8000 here, so the countdown can drop to 0 only because the tag
            // is gone.
            h.rec[0].ext_params[1][43] = 0;
            h.update();
            ENH_API_Reset_CB(h.ctx());
            // The count was 5 after start(), so 0 shows that the reset loads it afresh from the
            // updated parameters and does not keep the old one.
            EXPECT_EQ(h.cb()->reset_countdown, 0);
        }
    }
}

// Every record of the three blocks, pointers aside, is set by the lifecycle
// alone, whatever the block held before.
TEST(CbRecords, StateDoesNotDependOnTheBlockContents) {
    auto snapshot = [](unsigned char fill) {
        CbHost h;
        std::memset(h.block.get(), fill, h.size);
        // The fill has wiped the whole block, including anything placed there when the host was
        // built, so allocation has to run again before start().
        ENH_API_Alloc(&h.rec[0], h.block.get());
        h.start();
        cb_struct cb = *h.cb();
        // The two hosts own blocks at different addresses, so pointers would differ even with
        // equal state. They are cleared in copies, which leaves the live records usable.
        cb.pf_ptr = nullptr, cb.hr_ptr = nullptr, cb.fft_ptr = nullptr, cb.gcc_ptr = nullptr;
        cb.hvad_ptr = nullptr;
        cb_postfiltering pf = *h.pf();
        pf.ring_mic1 = pf.ring_mic2 = pf.ring_out = nullptr;
        cb_hVAD hv = *h.hvad();
        hv.hv_win = nullptr;
        std::vector<unsigned char> all = bytes(&cb);
        for (const auto& part :
             {bytes(&pf), bytes(&hv), bytes(h.hr()), bytes(h.fft()), bytes(h.cb()->gcc_ptr)})
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // A byte that the lifecycle never writes would stay 0x00 in one snapshot and 0xA7 in the
    // other.
    EXPECT_EQ(snapshot(0x00), snapshot(0xA7));
}

TEST(CbRecords, ResetKeepsWhatItShouldAndTwoResetsEqualOne) {
    CbHost h;
    // Switches the countdown on, so that the reset has to replace the 0 planted below with 5.
    h.word(60, 0x8000);
    h.start();
    cb_struct* cb = h.cb();
    cb_postfiltering* pf = h.pf();
    // Plant values in the fields a reset keeps ...
    cb->data.cb_speech = 111;
    cb->data.beam_flag = 32767;
    cb->data.gcc_range_peak = 222;
    cb->data.stat_count = 33;
    cb->data.hvad_speech = cb->data.hvad_active = 32767;
    cb->data.band_sel[4] = 1;
    // Differs from the initial 32767, so a reset that repeated the whole initialisation would be
    // caught.
    cb->data.es_gain_avg[2] = 1234;
    cb->ctrl.hmin_normal = 4321;
    pf->speech_prob[17] = 999;
    pf->pf_bins = 200;
    h.hvad()->hv_gain_idx = 7;
    // The ring position outlives a reset although the confidence of the same record, planted
    // below, starts again at 16384.
    h.hvad()->hv_pos = 99;
    h.hr()->hr_f0_bin = 12;
    h.hr()->hr_max_bin = 64;
    cb->expander.exp_lvl = 555;
    // ... and in those it sets.
    cb->data.stat_sum = 5;
    cb->data.gcc_dir = 6;
    cb->data.gcc_peak = 7;
    cb->data.evad_lo = 1;
    cb->in_pos = 128;
    cb->in_ring[3] = cb->out_buf[400] = 77;
    pf->noise_pow[9] = 88;
    pf->rot_phase[2] = 1;
    pf->lb_floor = 1;
    pf->evad1.mcra[5].s_sm = 4;
    cb->evad2.fe_count = 9;
    cb->expander.exp_gain = 100;
    cb->expander.exp_env = 100;
    h.fft()->work[10][1] = 5;
    h.cb()->gcc_ptr->steer_dir = 3;
    h.hvad()->hv_conf = 5;
    h.hr()->hr_comb[3] = 5;
    cb->reset_countdown = 0;

    ENH_API_Reset_CB(h.ctx());
    EXPECT_EQ(cb->data.cb_speech, 111);
    EXPECT_EQ(cb->data.beam_flag, 32767);
    EXPECT_EQ(cb->data.gcc_range_peak, 222);
    EXPECT_EQ(cb->data.stat_count, 33);
    EXPECT_EQ(cb->data.hvad_speech, 32767);
    EXPECT_EQ(cb->data.hvad_active, 32767);
    EXPECT_EQ(cb->data.band_sel[4], 1);
    EXPECT_EQ(cb->data.es_gain_avg[2], 1234);
    EXPECT_EQ(cb->ctrl.hmin_normal, 4321);
    EXPECT_EQ(pf->speech_prob[17], 999);
    EXPECT_EQ(pf->pf_bins, 200);
    EXPECT_EQ(h.hvad()->hv_gain_idx, 7);
    EXPECT_EQ(h.hvad()->hv_pos, 99);
    EXPECT_EQ(h.hr()->hr_f0_bin, 12);
    EXPECT_EQ(h.hr()->hr_max_bin, 64);
    EXPECT_EQ(cb->expander.exp_lvl, 555);

    EXPECT_EQ(cb->data.stat_sum, 0);
    EXPECT_EQ(cb->data.gcc_dir, 0);
    EXPECT_EQ(cb->data.gcc_peak, 0);
    EXPECT_EQ(cb->data.evad_lo, 32767);
    EXPECT_EQ(cb->in_pos, 0);
    EXPECT_EQ(cb->in_ring[3], 0);
    EXPECT_EQ(cb->out_buf[400], 0);
    EXPECT_EQ(pf->noise_pow[9], 0);
    EXPECT_EQ(pf->rot_phase[2], 39);
    EXPECT_EQ(pf->lb_floor, 8192);
    EXPECT_EQ(pf->evad1.mcra[5].s_sm, 0);
    EXPECT_EQ(cb->evad2.fe_count, 0);
    EXPECT_EQ(cb->expander.exp_gain, 32767);
    EXPECT_EQ(cb->expander.exp_env, 0);
    EXPECT_EQ(h.fft()->work[10][1], 0);
    EXPECT_EQ(h.cb()->gcc_ptr->steer_dir, 0);
    EXPECT_EQ(h.hvad()->hv_conf, 16384);
    EXPECT_EQ(h.hr()->hr_comb[3], 32767);
    EXPECT_EQ(cb->reset_countdown, 5);

    // A second reset changes no byte of any of the three blocks.
    auto blocks = [&] {
        // Pointers can stay in this comparison, because both snapshots come from the same host and
        // its blocks do not move.
        std::vector<unsigned char> all;
        for (const auto& part : {bytes(cb), bytes(pf), bytes(h.hvad()), bytes(h.hr()),
                                 bytes(h.fft()), bytes(h.cb()->gcc_ptr)})
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const auto once = blocks();
    // The countdown already stands at 5 and must be 5 again afterwards; a reset that counted down
    // or added to it would break the equality.
    ENH_API_Reset_CB(h.ctx());
    EXPECT_EQ(blocks(), once);
}

TEST(CbRecords, CountdownFieldIsClampedByTheReset) {
    CbHost h;
    h.start();
    h.cb()->ctrl.countdown_on = 7;
    ENH_API_Reset_CB(h.ctx());
    // The reset writes the limited value back into the control field, and 7 yields the same count
    // of 5 as a plain 1.
    EXPECT_EQ(h.cb()->ctrl.countdown_on, 1);
    EXPECT_EQ(h.cb()->reset_countdown, 5);
}

TEST(CbRecords, ExportedSetUpStepsMatchTheWholeInitialisation) {
    CbHost h;
    h.start();
    cb_struct* cb = h.cb();
    cb_hr_status_ctrl status{~0ull, ~0u};
    init_cb_hr_status_ctrl(&status);
    EXPECT_EQ(status.word64, 0u);
    EXPECT_EQ(status.word32, 0u);
    // The copies behave as the steps of the initialisation and the reset.
    cb_expander e;
    std::memset(&e, 0x3C, sizeof e);
    init_cb_expander(&e);
    // The second record starts from live state and the first from a 0x3C fill. Equal bytes after
    // the same call mean the result does not depend on what was there, exp_lvl included, which a
    // reset leaves alone.
    cb_expander fresh = cb->expander;
    init_cb_expander(&fresh);
    EXPECT_EQ(bytes(&e), bytes(&fresh));
    EXPECT_EQ(e.exp_block, 320);
    EXPECT_EQ(e.exp_sub, 80);
    EXPECT_EQ(e.exp_depth, 16422);
    EXPECT_EQ(e.exp_floor, 32767);
    cb_GCC g;
    std::memset(&g, 1, sizeof g);
    reset_cb_GCC(&g);
    for (unsigned char c : bytes(&g)) ASSERT_EQ(c, 0);
    cb_ctrl par;
    std::memset(&par, 0x55, sizeof par);
    init_cb_ctrl(&par);
    EXPECT_EQ(par.hr.hr_allowed, 1);
    EXPECT_EQ(par.hr.hr_set[0][CB_HR_THRESHOLD], 0);
    EXPECT_EQ(par.sqos_min_flag, 0);
    // Only the initialisation restores this value; ENH_API_Reset_CB keeps a changed one, as the
    // planted 4321 shows above.
    EXPECT_EQ(par.hmin_normal, 32767);
    EXPECT_EQ(par.sfr_thd, 15000);
    cb_data d;
    std::memset(&d, 0x55, sizeof d);
    init_cb_data(&d);
    EXPECT_EQ(d.cb_frame, nullptr);
    EXPECT_EQ(d.ntd_spec, nullptr);
    EXPECT_EQ(d.cb_mode, 0);
    EXPECT_EQ(d.es_gain_avg[15], 32767);
    // Runs on a record that init_cb_data has already filled, since a reset leaves fields such as
    // es_gain_avg as it finds them.
    reset_cb_data(&d);
    EXPECT_EQ(d.evad_hi, 32767);
}

}  // namespace
