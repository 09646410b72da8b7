// The handset record's parts lie in their fixed order with their stated sizes,
// separated by no more than natural-alignment padding, and fill 13,360 bytes.
#include <gtest/gtest.h>

#include <cstddef>

#include "dmnr/dmnr_struct.h"

namespace {

struct Item {
    const char* name;
    size_t offset;
    size_t bytes;  // size the part is stated to have
};

#define ITEM(f, n)                     \
    Item {                             \
#f, offsetof(DMNR_bankB, f), n \
    }

TEST(HandsetRecord, PartsInOrderWithTheirSizes) {
    const size_t ctl = 40;  // NLMS control record
    const Item items[] = {
        ITEM(ref_line, 1024),
        ITEM(w_sf_shadow, 1024),
        ITEM(abm_tdl_a, 512),  // with blocking filter B's history as its second half
        ITEM(work_area4, 512),
        ITEM(w_sf_main, 1024),
        ITEM(aslr, 2 * 56 * 2),
        ITEM(delay.dly_hist, 64),
        ITEM(delay.mic_delay, 4),
        ITEM(vad_flags, 44),
        ITEM(welcal, sizeof(DMNR_welcal_struct)),
        ITEM(agc_comp, 26),
        ITEM(cal_weight, 64),
        ITEM(abm_coef_b, 512),  // work area 6, blocking filter B's taps as its first half
        ITEM(sf, sizeof(DMNR_sf_struct)),
        ITEM(abf_shadow_ctl, ctl),
        ITEM(abf_ctl, 16 * ctl),
        ITEM(welcal_rec2, sizeof(DMNR_welcal_head_struct) + DMNR_RESERVED_16A),
        ITEM(cal_w73_a, 8),
        ITEM(sband1_prev, DMNR_RESERVED_16B),
        ITEM(mmd_level, 36),
        ITEM(mic_sel, sizeof(DMNR_mic_sel_struct)),
        ITEM(cb_gcc_win_max, 18),
        ITEM(bank_a_pair, 12),
        ITEM(abf_step_ctl, 16 * ctl),
        ITEM(fe_flag, offsetof(DMNR_bankB, reserved_22) - offsetof(DMNR_bankB, fe_flag) +
                          DMNR_RESERVED_22 - DMNR_USED_22),
        ITEM(vad1_mag, 32 + 32 + 8 + 32 + 4 + 2 + 128 + 32 + 32),
        ITEM(abm_ctl_a, 16 * ctl),
        ITEM(abm_vad, sizeof(DMNR_abm_vad_struct)),
        ITEM(abm_q_idx_wide, 4),
        ITEM(ntd, sizeof(void*)),
        ITEM(abm_ctl_b, 16 * ctl),
        ITEM(vad2_mag, 64),
        ITEM(cds, sizeof(DMNR_cds_struct)),
        ITEM(QVAL_NOISE_THD, 4 + 8 + 64 + 4 + 4),
        ITEM(vad12_lo, 8 + 4 + 320 + 128 + 18 + 8 + 2 + 4),
        ITEM(pf, 16 * 20 + 34),
        ITEM(pd_thr, 4 + 6),
        ITEM(pd_vad, 2 * 28),
        ITEM(reserved_32, DMNR_RESERVED_32 + 26 * 2),
        ITEM(sf_on_cfg, 4),
        ITEM(sf_mic_line, 1024),
        ITEM(mic1_prev, 8 * 128),
    };
    size_t end = 0;
    for (const Item& it : items) {
        EXPECT_GE(it.offset, end) << it.name << " overlaps the part before it";
        EXPECT_LT(it.offset - end, 8u) << it.name << " leaves a gap of " << it.offset - end;
        end = it.offset + it.bytes;
    }
    EXPECT_EQ(end, size_t(DMNR_BANKB_BYTES));
    EXPECT_EQ(sizeof(DMNR_bankB), size_t(DMNR_BANKB_BYTES));
}

TEST(HandsetRecord, SubRecordFieldOrder) {
    // The power-difference VAD: two powers, then nine 16-bit fields.
    EXPECT_EQ(offsetof(DMNR_pd_vad_struct, on), 8u);
    EXPECT_EQ(offsetof(DMNR_pd_vad_struct, freeze), 24u);
    // The NLMS control record.
    EXPECT_EQ(offsetof(DMNR_nlms_ctl_struct, y), 16u);
    EXPECT_EQ(offsetof(DMNR_nlms_ctl_struct, taps), 24u);
    EXPECT_EQ(offsetof(DMNR_nlms_ctl_struct, pwr_mant), 36u);
    // The noise-floor tracker: 56 words with the floors at word 21 and the minima at 38.
    EXPECT_EQ(offsetof(sb_aslr_rec, upd_count), 2u * 18);
    EXPECT_EQ(offsetof(sb_aslr_rec, noise_floor), 2u * 21);
    EXPECT_EQ(offsetof(sb_aslr_rec, run_min), 2u * 38);
    EXPECT_EQ(offsetof(sb_aslr_rec, fb_flag), 2u * 55);
    // Gain compensation: the zeroed 64-bit word, the four gains, the two pairs.
    EXPECT_EQ(offsetof(DMNR_agc_comp_struct, gc_target1), 8u);
    EXPECT_EQ(offsetof(DMNR_agc_comp_struct, rg_gain), 16u);
    EXPECT_EQ(offsetof(DMNR_cds_struct, WA_counter_step) + 8, sizeof(DMNR_cds_struct));
}

}  // namespace
