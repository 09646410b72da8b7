/*
 * Checks how 16-bit control words become working CB parameters. Bit fields are decoded into the
 * control block, partly through lookup converters, and from there the expander, the post-filter,
 * the harmonicity VAD and the energy VADs get their derived values. The tests follow that path
 * from the bare converters to the decoded fields, the derived state, the switches that also depend
 * on the host context, and the reset trigger. A word takes effect through start() or a later
 * update(), so the tests write it before one of these and read the structures afterwards.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cb/cb_stages.h"
#include "cb/cb_test_host.h"
#include "core/module_api.h"

namespace {

using cbtest::CbHost;

// One lookup function with its whole table. The size of values is also the number of valid
// indexes, so a new table entry moves the upper clamp that the test expects.
struct Converter {
    uint16_t (*fn)(int16_t);
    const char* name;
    std::vector<uint16_t> values;
};

TEST(CbParams, ConvertersTablesAndClampedIndexes) {
    const Converter cases[] = {
        {CB_convert_PF_Hmin_Normal,
         "Hmin_Normal",
         {32767, 26029, 20675, 16422, 13045, 10362, 8231, 6538, 5193, 4125, 3277, 2603, 2068, 1642,
          1305, 1036}},
        {CB_convert_single_mic_VAD_THD, "single_mic_VAD_THD", {16384, 12622, 7123, 4096}},
        {CB_convert_dual_mic_VAD_THD, "dual_mic_VAD_THD", {26422, 16384, 10933, 6553}},
        {CB_convert_QVAL_single_mic_VAD_THD, "QVAL", {26422, 16384, 12622, 7123}},
        {CB_convert_EM_alpha_VAD_on, "alpha_on", {30500, 31000, 31500, 32000}},
        {CB_convert_EM_alpha_VAD_off, "alpha_off", {32600, 32650, 32700, 32750}},
        {CB_convert_q_bound, "q_bound", {16384, 20675, 26028, 32767}},
        {CB_convert_PF_Hmin_stationary_only, "Hmin_stationary", {32767, 23197, 16422, 11626}},
        {CB_convert_PF_Hmin_Mic2_SFR, "Hmin_Mic2_SFR", {0, 23197, 16422, 11626}},
        {CB_convert_GCC_range_start, "GCC_range_start", {9, 10, 11, 12, 13, 14, 15, 16}},
        {CB_convert_GCC_range_end, "GCC_range_end", {13, 14, 15, 16, 17, 18, 19, 21}},
        {CB_convert_single_mic_MCRA_window_length, "MCRA_window", {32, 64, 16, 8}},
        {CB_convert_single_mic_NS_VAD_THD,
         "NS_VAD_THD",
         {32767, 30000, 26000, 22000, 18000, 14000, 10000, 6000}},
        {CB_convert_single_mic_tracking_alpha, "tracking_alpha", {32000, 24000, 16000, 8000}},
        {CB_convert_HR_THD, "HR_THD", {300, 400, 500, 600, 700, 800, 900, 1000}},
        {GCC_BeamProb_Index_convert, "BeamProb_Index", {0, 12, 13, 14}},
        {GCC_BeamProb_THD_convert, "BeamProb_THD", {1500, 2000, 2300, 2600}},
        {Bin_PD_THD, "Bin_PD_THD", {0, 32767, 26028, 20675, 16423, 13045, 10361, 8231}},
        {CB_convert_expander_time_resolution, "expander_time_resolution", {320, 160, 80, 40}},
    };
    for (const Converter& c : cases) {
        const int n = int(c.values.size());
        for (int i = 0; i < n; ++i) EXPECT_EQ(c.fn(int16_t(i)), c.values[i]) << c.name << " " << i;
        // Indexes outside the table are clamped and do not wrap. For q_bound with its four
        // entries, -1 gives 16384, while 4 and 32767 both give 32767.
        EXPECT_EQ(c.fn(-1), c.values.front()) << c.name;
        EXPECT_EQ(c.fn(int16_t(n)), c.values.back()) << c.name;
        EXPECT_EQ(c.fn(32767), c.values.back()) << c.name;
    }
    // This converter has no table: 0 selects the default 15000 and other values pass through. The
    // result for -1 is the same 16 bits read as unsigned, which matters because the word 82 field
    // is 16 bits wide and its all-ones value arrives here as -1.
    EXPECT_EQ(CB_convert_Mic2_SFR_thd(0), 15000);
    EXPECT_EQ(CB_convert_Mic2_SFR_thd(7), 7);
    EXPECT_EQ(CB_convert_Mic2_SFR_thd(-1), 65535);
}

// Each descriptor: its field takes the converted all-ones value of its bits.
struct Desc {
    // Control word number, lowest bit of the field and number of bits.
    int word, bit, width;
    // Null means that the raw bits are stored without conversion.
    uint16_t (*conv)(int16_t);
    // Returns a reference into the control block it is given. A function is used rather than a
    // member pointer so that nested fields and array elements such as hr.hr_set[1][4] fit in the
    // same table.
    uint16_t& (*field)(cb_ctrl&);
    const char* name;
};
// Builds a row for a named field. The lambda captures nothing, so it converts to the plain
// function pointer in Desc, and the field's own text becomes the label in failure messages.
#define D(w, b, n, c, f)                                            \
    {                                                               \
        w, b, n, c, [](cb_ctrl& p) -> uint16_t& { return p.f; }, #f \
    }
// Same for an element of the hr_set array, with s as the set and i as the entry. The label carries
// the set number alone; the word number is printed next to it.
#define HR(w, b, n, c, s, i)                                                                \
    {                                                                                       \
        w, b, n, c, [](cb_ctrl& p) -> uint16_t& { return p.hr.hr_set[s][i]; }, "hr set " #s \
    }

TEST(CbParams, EveryDescriptorDecodesItsBits) {
    const Desc table[] = {
        D(13, 1, 4, CB_convert_PF_Hmin_Normal, hmin_normal),
        D(13, 6, 2, CB_convert_single_mic_VAD_THD, mcra_thd_normal),
        D(13, 8, 2, CB_convert_dual_mic_VAD_THD, bm_thd_lo_normal),
        D(13, 10, 2, CB_convert_EM_alpha_VAD_on, dd_alpha_speech_normal),
        D(13, 12, 2, CB_convert_EM_alpha_VAD_off, dd_alpha_noise_normal),
        D(13, 14, 2, CB_convert_q_bound, bm_bound_lo_normal),
        D(30, 1, 4, CB_convert_PF_Hmin_Normal, hmin_wide),
        D(30, 6, 2, CB_convert_single_mic_VAD_THD, mcra_thd_wide),
        D(30, 8, 2, CB_convert_dual_mic_VAD_THD, bm_thd_lo_wide),
        D(30, 10, 2, CB_convert_EM_alpha_VAD_on, dd_alpha_speech_wide),
        D(30, 12, 2, CB_convert_EM_alpha_VAD_off, dd_alpha_noise_wide),
        D(30, 14, 2, CB_convert_q_bound, bm_bound_lo_wide),
        D(31, 0, 3, CB_convert_GCC_range_start, gcc_range_start),
        D(31, 3, 3, CB_convert_GCC_range_end, gcc_range_end),
        D(31, 10, 3, nullptr, hvad_thd_b_idx),
        D(31, 13, 3, nullptr, hvad_thd_a_idx),
        D(53, 0, 1, nullptr, freeze_on_fe),
        D(53, 9, 1, nullptr, gp_fixed),
        D(60, 5, 1, nullptr, gcc_narrow),
        D(60, 6, 3, nullptr, gp_idx),
        D(60, 9, 2, nullptr, lb_mode_normal),
        D(60, 11, 2, nullptr, lb_mode_wide),
        D(60, 13, 2, nullptr, lb_mode_mic2),
        D(60, 15, 1, nullptr, countdown_on),
        D(62, 0, 2, nullptr, hr.hr_max_sel),
        D(62, 2, 2, nullptr, hr.hr_boost_sel),
        D(62, 4, 2, nullptr, hr.hr_comb_sel),
        D(62, 6, 2, nullptr, hr.hr_peak_sel),
        D(62, 8, 2, nullptr, hr.hr_src_sel),
        D(62, 10, 2, nullptr, hr.hr_decay_sel),
        D(62, 13, 1, nullptr, hvad_opt),
        D(62, 14, 2, CB_convert_single_mic_MCRA_window_length, hvad_win_par),
        D(63, 4, 2, CB_convert_q_bound, mcra_bound_vad),
        D(63, 6, 2, CB_convert_EM_alpha_VAD_on, dd_alpha_vad),
        D(63, 8, 1, nullptr, hmin_vad_minus10),
        D(63, 9, 2, CB_convert_QVAL_single_mic_VAD_THD, mcra_thd_vad),
        D(63, 11, 2, nullptr, nscale_vad),
        D(63, 14, 2, CB_convert_PF_Hmin_stationary_only, hmin_vad),
        D(65, 0, 4, CB_convert_PF_Hmin_Normal, hmin_stationary),
        D(65, 4, 8, nullptr, stat_limit),
        D(68, 1, 2, CB_convert_single_mic_MCRA_window_length, mcra_win1),
        D(68, 3, 2, nullptr, llr_idx1),
        D(68, 5, 3, CB_convert_single_mic_NS_VAD_THD, ns_thd_lo1),
        D(68, 8, 3, CB_convert_single_mic_NS_VAD_THD, ns_thd_hi1),
        D(68, 11, 2, CB_convert_single_mic_tracking_alpha, track_alpha1),
        D(68, 13, 1, nullptr, ns_gate1),
        D(69, 1, 2, CB_convert_single_mic_MCRA_window_length, mcra_win2),
        D(69, 3, 2, nullptr, llr_idx2),
        D(69, 5, 3, CB_convert_single_mic_NS_VAD_THD, ns_thd_lo2),
        D(69, 8, 3, CB_convert_single_mic_NS_VAD_THD, ns_thd_hi2),
        D(69, 11, 2, CB_convert_single_mic_tracking_alpha, track_alpha2),
        D(69, 13, 1, nullptr, ns_gate2),
        D(69, 14, 1, nullptr, vad2_fe_src),
        D(69, 15, 1, nullptr, vad2_hvad_hold),
        D(70, 0, 2, CB_convert_dual_mic_VAD_THD, bm_thd_hi_normal),
        D(70, 2, 2, CB_convert_q_bound, bm_bound_hi_normal),
        D(70, 13, 2, nullptr, nscale_normal),
        D(71, 0, 2, CB_convert_dual_mic_VAD_THD, bm_thd_hi_wide),
        D(71, 2, 2, CB_convert_q_bound, bm_bound_hi_wide),
        D(71, 13, 2, nullptr, nscale_wide),
        D(72, 8, 1, nullptr, es_comp_off),
        D(72, 10, 2, nullptr, start_bin_idx),
        D(72, 12, 2, nullptr, ediff_idx),
        HR(73, 0, 2, nullptr, 0, 0),
        HR(73, 2, 1, nullptr, 0, 1),
        HR(73, 3, 1, nullptr, 0, 2),
        HR(73, 4, 2, nullptr, 0, 3),
        HR(73, 6, 3, CB_convert_HR_THD, 0, 4),
        HR(73, 9, 1, nullptr, 0, 5),
        HR(74, 0, 2, nullptr, 1, 0),
        HR(74, 2, 1, nullptr, 1, 1),
        HR(74, 3, 1, nullptr, 1, 2),
        HR(74, 4, 2, nullptr, 1, 3),
        HR(74, 6, 3, CB_convert_HR_THD, 1, 4),
        HR(74, 9, 1, nullptr, 1, 5),
        HR(75, 0, 2, nullptr, 2, 0),
        HR(75, 2, 1, nullptr, 2, 1),
        HR(75, 3, 1, nullptr, 2, 2),
        HR(75, 4, 2, nullptr, 2, 3),
        HR(75, 6, 3, CB_convert_HR_THD, 2, 4),
        HR(75, 9, 1, nullptr, 2, 5),
        D(76, 0, 2, GCC_BeamProb_Index_convert, beam_dir),
        D(76, 2, 2, GCC_BeamProb_THD_convert, beam_thd),
        D(76, 4, 3, Bin_PD_THD, pd_thd_par),
        D(76, 7, 2, CB_convert_q_bound, pd_bound_par),
        D(79, 0, 1, nullptr, exp_on_par),
        D(79, 1, 3, nullptr, exp_floor_idx),
        D(79, 4, 1, nullptr, exp_depth_idx),
        D(79, 5, 2, nullptr, exp_level_idx),
        D(79, 7, 2, CB_convert_expander_time_resolution, exp_block_par),
        D(80, 0, 4, CB_convert_PF_Hmin_Normal, hmin_mic2),
        D(80, 4, 2, nullptr, nscale_mic2),
        D(80, 6, 2, CB_convert_single_mic_VAD_THD, mcra_thd_mic2),
        D(80, 12, 2, CB_convert_PF_Hmin_Mic2_SFR, hmin_mic2_sfr),
        D(82, 0, 16, CB_convert_Mic2_SFR_thd, sfr_thd),
        D(83, 12, 4, CB_convert_PF_Hmin_Normal, hmin_blocked),
        D(95, 0, 2, nullptr, nscale_blocked),
    };
    // Makes a change in the number of rows a deliberate one: adding or dropping a descriptor has
    // to be matched here.
    ASSERT_EQ(sizeof table / sizeof table[0], 97u);
    CbHost h;
    h.word(60, 0);  // the extended block valid
    h.start();
    for (const Desc& d : table) {
        // Shifting an unsigned 32-bit one keeps the 16-bit wide field of word 82 in range: 65536 -
        // 1 gives 0xFFFF. For mcra_thd_normal, two bits from bit 6 of word 13, ones is 3, the word
        // becomes 1 | 0xC0 = 0xC1, and the field must read 4096, the converter's entry 3.
        const uint16_t ones = uint16_t((1u << d.width) - 1);
        const uint16_t base = d.word == 13 ? 1 : 0;  // keep the dual-microphone switch
        h.word(d.word, uint16_t(base | (ones << d.bit)));
        h.update();
        const uint16_t want = d.conv ? d.conv(int16_t(ones)) : ones;
        EXPECT_EQ(d.field(h.cb()->ctrl), want) << d.name << " (word " << d.word << ")";
        // The host is shared by all rows and many rows use the same word, so the bits are taken
        // back before the next row. This also shows that a field follows its bits down and does
        // not keep an old value.
        h.word(d.word, base);
        h.update();
        const uint16_t zero = d.conv ? d.conv(0) : 0;
        EXPECT_EQ(d.field(h.cb()->ctrl), zero) << d.name << " back to 0";
    }
}

// A zero word is an index of 0, not a parameter of 0, so most fields here hold the first entry of
// their converter's table. The derived structures are checked too, since they must be usable when
// no word was ever written.
TEST(CbParams, AllZeroWordsGiveTheFirstEntries) {
    CbHost h;
    h.start();
    const cb_struct* cb = h.cb();
    const cb_ctrl& p = cb->ctrl;
    EXPECT_EQ(p.hmin_normal, 32767);
    EXPECT_EQ(p.mcra_thd_normal, 16384);
    EXPECT_EQ(p.bm_thd_lo_normal, 26422);
    EXPECT_EQ(p.dd_alpha_speech_normal, 30500);
    EXPECT_EQ(p.dd_alpha_noise_normal, 32600);
    EXPECT_EQ(p.gcc_range_start, 9);
    EXPECT_EQ(p.gcc_range_end, 13);
    EXPECT_EQ(p.beam_thd, 1500);
    EXPECT_EQ(p.sfr_thd, 15000);
    EXPECT_EQ(p.stat_limit, 0);  // read as 150 by the stationary count
    // The expander is off, yet its floor, depth, level and block length are still derived, so
    // switching it on does not depend on other bits being set.
    EXPECT_EQ(cb->expander.exp_on, 0);
    EXPECT_EQ(cb->expander.exp_floor, 11627);
    EXPECT_EQ(cb->expander.exp_depth, 16423);
    EXPECT_EQ(cb->expander.exp_level_thd, 2147484u);
    EXPECT_EQ(cb->expander.exp_block, 320);
    EXPECT_EQ(h.pf()->pf_bins, 256);
    EXPECT_EQ(h.pf()->start_bin, 0);
    EXPECT_EQ(h.pf()->bm_off, 0);
    EXPECT_EQ(h.hvad()->hv_off_hi, 6500);
    EXPECT_EQ(h.hvad()->hv_off_lo, 1500);
    EXPECT_EQ(h.hvad()->hv_min_len, 31);
    EXPECT_EQ(h.hvad()->hv_direct, 0);
    EXPECT_EQ(cb->evad2.mcra_win, 32);
    EXPECT_EQ(cb->evad2.track_alpha, 32000);
    EXPECT_EQ(cb->evad2.ns_thd_lo, 32767);
    EXPECT_EQ(cb->evad2.pow_shift, 4);
}

TEST(CbParams, DerivedFields) {
    struct Case {
        int word;
        uint16_t value;
        // A plain function pointer, so the checks cannot capture anything and get their host as
        // the argument.
        void (*check)(CbHost&);
        const char* what;
    } cases[] = {
        {82, 0, [](CbHost& h) { EXPECT_EQ(h.cb()->ctrl.sfr_thd, 15000); }, "sfr 0"},
        {82, 7, [](CbHost& h) { EXPECT_EQ(h.cb()->ctrl.sfr_thd, 7); }, "sfr 7"},
        {72, 1 << 10, [](CbHost& h) { EXPECT_EQ(h.pf()->start_bin, 4); }, "start 1"},
        {72, 2 << 10, [](CbHost& h) { EXPECT_EQ(h.pf()->start_bin, 6); }, "start 2"},
        {72, 3 << 10, [](CbHost& h) { EXPECT_EQ(h.pf()->start_bin, 9); }, "start 3"},
        {79, 0,
         [](CbHost& h) {
             const cb_expander& e = h.cb()->expander;
             EXPECT_EQ(e.exp_block, 320);
             // The sub-block is a quarter of the block: 320 / 4 = 80 here and 40 / 4 = 10 for the
             // shortest block.
             EXPECT_EQ(e.exp_sub, 80);
             EXPECT_EQ(e.exp_sub_cnt, 4);
             EXPECT_EQ(e.exp_tc[3], 320);
             EXPECT_EQ(e.exp_tc[14], 16384);
         },
         "320-sample blocks"},
        {79, 3 << 7,
         [](CbHost& h) {
             // Bits 7 and 8 hold index 3, which the time resolution table turns into 40 samples.
             const cb_expander& e = h.cb()->expander;
             EXPECT_EQ(e.exp_block, 40);
             EXPECT_EQ(e.exp_sub, 10);
             EXPECT_EQ(e.exp_tc[0], 27554);
             EXPECT_EQ(e.exp_tc[3], 40);
             // The constants are rescaled to the block length so that the behaviour over a frame
             // stays the same. 30048 / 32768 is about 0.917, and its eighth power is 0.5, so eight
             // 40-sample blocks match the single 16384 / 32768 of a 320-sample block.
             EXPECT_EQ(e.exp_tc[14], 30048);
         },
         "40-sample blocks"},
        {79, 1 | (7 << 1) | (1 << 4) | (3 << 5) | (1 << 7),
         [](CbHost& h) {
             // The word is 0xFF: switch on, floor index 7, depth index 1, level index 3 and block
             // index 1, which gives 160 samples.
             const cb_expander& e = h.cb()->expander;
             EXPECT_EQ(e.exp_on, 1);
             EXPECT_EQ(e.exp_floor, 1036);
             EXPECT_EQ(e.exp_depth, 8231);
             EXPECT_EQ(e.exp_level_thd, 8549286u);
             EXPECT_EQ(e.exp_block, 160);
             EXPECT_EQ(e.exp_tc[2], 29305);
         },
         "expander set"},
        {31, (7 << 13) | (7 << 10),
         [](CbHost& h) {
             // Both three-bit indexes are at 7, which puts each offset 3500 above its value for
             // index 0, 6500 and 1500.
             EXPECT_EQ(h.hvad()->hv_off_hi, 10000);
             EXPECT_EQ(h.hvad()->hv_off_lo, 5000);
         },
         "hVAD offsets"},
        {62, (1 << 13) | (1 << 14),
         [](CbHost& h) {
             EXPECT_EQ(h.hvad()->hv_direct, 1);
             // One less than the window length: index 1 selects 64 and gives 63, just as index 0
             // selects 32 and gives 31.
             EXPECT_EQ(h.hvad()->hv_min_len, 63);
         },
         "hVAD window and option"},
        {69, 1 | (3 << 1) | (2 << 3) | (5 << 5) | (6 << 8) | (2 << 11) | (1 << 13),
         [](CbHost& h) {
             // The indexes go through the converters: window 3 gives 8, thresholds 5 and 6 give
             // 14000 and 10000, tracking 2 gives 16000. The test selector 2 and the gate bit are
             // taken over unconverted.
             const cb_energy_VAD& v = h.cb()->evad2;
             EXPECT_EQ(v.mcra_win, 8);
             EXPECT_EQ(v.llr_test, 2);
             EXPECT_EQ(v.ns_thd_lo, 14000);
             EXPECT_EQ(v.ns_thd_hi, 10000);
             EXPECT_EQ(v.track_alpha, 16000);
             EXPECT_EQ(v.ns_gate, 1);
             EXPECT_EQ(v.pow_shift, 4);
             EXPECT_EQ(v.noise_bias, 24084);
         },
         "second energy VAD"},
    };
    for (const Case& c : cases) {
        // A fresh host for each case keeps the words of one case out of the next.
        CbHost h;
        h.word(c.word, c.value);
        h.start();
        // Has to come before the check, because the expectations inside it do not name their case
        // themselves.
        SCOPED_TRACE(c.what);
        c.check(h);
    }
}

TEST(CbParams, FirstEnergyVadFollowsItsWordsOnlyInSingleMicrophoneUse) {
    // Window index 3, test 3, threshold indexes 7 and 4, tracking index 3 and the gate. Bit 0 is
    // left out because the loop adds it to select single-microphone use; without it the first VAD
    // must show the values of index 0 despite these bits.
    const uint16_t w68 = (3 << 1) | (3 << 3) | (7 << 5) | (4 << 8) | (3 << 11) | (1 << 13);
    for (bool single : {false, true}) {
        CbHost h;
        h.word(68, uint16_t(w68 | (single ? 1 : 0)));
        h.start();
        ASSERT_EQ(h.ctx()->single_mic_mode, single ? 1 : 0);
        const cb_energy_VAD& v = h.pf()->evad1;
        EXPECT_EQ(v.llr_test, single ? 3 : 0) << single;
        EXPECT_EQ(v.mcra_win, single ? 8 : 32) << single;
        EXPECT_EQ(v.track_alpha, single ? 8000 : 32000) << single;
        EXPECT_EQ(v.ns_thd_lo, single ? 6000 : 32767) << single;
        EXPECT_EQ(v.ns_thd_hi, single ? 18000 : 32767) << single;
        EXPECT_EQ(v.ns_gate, single ? 1 : 0) << single;
        EXPECT_EQ(v.pow_shift, 1);
        EXPECT_EQ(h.pf()->bm_off, single ? 32767 : 0) << single;
        EXPECT_EQ(h.cb()->single_mic, single ? 1 : 0);
    }
    // The exported copy decides by the current beam switch.
    CbHost h;
    h.start();
    // A copy, so the edited parameters reach the post-filter through the direct call alone and the
    // host's own control block stays as decoded.
    cb_ctrl par = h.cb()->ctrl;
    par.llr_idx1 = 2;
    par.mcra_win1 = 16;
    par.start_bin_idx = 2;
    h.pf()->bm_off = 32767;
    update_cb_postfiltering(h.pf(), &par);
    EXPECT_EQ(h.pf()->evad1.llr_test, 2);
    EXPECT_EQ(h.pf()->evad1.mcra_win, 16);
    EXPECT_EQ(h.pf()->start_bin, 6);
    // With the switch cleared, the same parameters must bring back 0 and 32: the call rewrites the
    // VAD settings each time and does not keep those of the call before.
    h.pf()->bm_off = 0;
    update_cb_postfiltering(h.pf(), &par);
    EXPECT_EQ(h.pf()->evad1.llr_test, 0);
    EXPECT_EQ(h.pf()->evad1.mcra_win, 32);
}

TEST(CbParams, SwitchesFromTheContext) {
    struct Case {
        // The inputs come first: device flags, words 68 and 69, and the VCE switch. The last three
        // members are the expected CB switches. In these rows vad2 needs both bit 0 of word 69 and
        // VCE, and vad_only needs device flags of 0 without single-microphone use.
        uint32_t device;
        uint16_t w68, w69;
        uint16_t vce;
        uint16_t vad_only, single, vad2;
    } cases[] = {
        {1, 0, 0, 1, 0, 0, 0},                         // handset dual-microphone NR
        {1, 1, 0, 0, 0, 1, 0},                         // single-microphone use
        {0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 1, 1, 0, 1},  // CB only: the second VAD keeps the NR on
        {0, 0, 1, 0, 1, 0, 0}, {1, 0, 1, 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        CbHost h;
        h.rec[0].device_flags = c.device;
        h.word(68, c.w68);
        h.word(69, c.w69);
        // VCE on while word 5 bit 13 is clear; the CB reads the switch that the
        // DRC module's update (which runs after it) left, so a second update sees it.
        h.word(5, c.vce ? 0x0000 : 0x2000);
        h.start();
        h.update();
        ASSERT_EQ(h.ctx()->vce_on, c.vce);
        const std::string what = "device " + std::to_string(c.device) + " single " +
                                 std::to_string(c.w68) + " vad2 " + std::to_string(c.w69);
        ASSERT_EQ(h.ctx()->dmnr_on, 1) << what;
        EXPECT_EQ(h.cb()->vad_only, c.vad_only) << what;
        EXPECT_EQ(h.cb()->single_mic, c.single) << what;
        EXPECT_EQ(h.cb()->vad2_on, c.vad2) << what;
    }
}

TEST(CbParams, HarmonicityVadGainIndex) {
    struct Case {
        int32_t agc;
        int16_t want;
    } cases[] = {{5, 6}, {0, 1}, {-40, -39}, {0x7FFFFFFF, 32767}, {INT32_MIN, -32768}};
    for (const Case& c : cases) {
        CbHost h;
        h.rec[0].agc_gain = c.agc;
        h.start();
        EXPECT_EQ(h.hvad()->hv_gain_idx, c.want) << c.agc;
        // The gain update alone must replace the index, without another start() or update(), even
        // when the old one was saturated.
        h.rec[0].agc_gain = 12;
        ENH_API_update_AGC_GAIN(h.ctx(), &h.rec[0]);
        EXPECT_EQ(h.hvad()->hv_gain_idx, 13) << c.agc;
    }
    // The loudspeaker variant leaves the index alone.
    CbHost h;
    h.rec[0].device_flags = 3;
    h.word(9, 2);
    h.start();
    ASSERT_EQ(h.ctx()->dmnr_spk_mode, 1);
    // A marker that neither path would produce: a gain of 3 would give 4 if the index were still
    // written.
    h.hvad()->hv_gain_idx = 77;
    h.rec[0].agc_gain = 3;
    h.update();
    ENH_API_update_AGC_GAIN(h.ctx(), &h.rec[0]);
    EXPECT_EQ(h.hvad()->hv_gain_idx, 77);
}

TEST(CbParams, ResetTriggers) {
    struct Case {
        int word;
        uint16_t value;
        uint8_t triggered;
    } cases[] = {
        {60, 0x8000, 1}, {69, 0x4000, 1}, {69, 0x8000, 1}, {13, 0x1F, 0},
        {69, 0x3FFE, 0}, {60, 0x7FFF, 0}, {79, 0xFFFF, 0},
    };
    for (const Case& c : cases) {
        CbHost h;
        h.word(60, 0);
        h.start();
        // An update with unchanged words has to leave the trigger at 0, so that a 1 seen later can
        // be put down to the changed word.
        h.update();
        ASSERT_EQ(h.ctx()->parser.triggered[ENH_MODULE_CB], 0);
        h.word(c.word, c.word == 13 ? uint16_t(c.value | 1) : c.value);
        h.update();
        EXPECT_EQ(h.ctx()->parser.triggered[ENH_MODULE_CB], c.triggered)
            << "word " << c.word << " = " << c.value;
    }
}

}  // namespace
