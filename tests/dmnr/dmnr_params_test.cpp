// Handset parameters: the converters, the fields an update leaves, the reset
// triggers and what a reset holds until the next update.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/module_api.h"
#include "dmnr/dmnr_lifecycle.h"
#include "dmnr/dmnr_params.h"
#include "dmnr/dmnr_test_host.h"

namespace {

using dmnrtest::DmnrHost;

// Each row runs one converter on a raw value with no host set up, so a failure points at the
// mapping itself. An index out of range gives 0 in some converters (PD_thd_LB at 4 and -1) and the
// nearest end entry in others (SF_delay at 100 gives 5, the same as at 3). In converters such as
// SF_highSNR_thd, 0 picks a default and another value passes through: 0 gives 100, 7 gives 7.
TEST(HandsetConverters, Mappings) {
    using F = uint16_t (*)(int16_t);
    struct Case {
        const char* name;
        F f;
        // The two QVAL converters scale and saturate. For the noise threshold 255 x 16 = 4080,
        // while 4000 x 16 = 64000 is held at 32767. For the power threshold 255 x 32 = 8160, and
        // 2000 x 32 is held at the same limit. Zero differs between them: 96 for noise, 0 for
        // power.
        int16_t v;
        // Results are compared as unsigned words, so a negative gain is written as its 16-bit
        // pattern. The ASLR gain rows use bit 3 as the sign and the low three bits as the size:
        // 0b1011 gives -3, 0b0011 gives 3, and 8, a sign with no size, gives 0.
        uint16_t want;
    } cases[] = {
        {"SF_delay", DMNR_convert_SF_delay, 0, 0},
        {"SF_delay", DMNR_convert_SF_delay, 1, 3},
        {"SF_delay", DMNR_convert_SF_delay, 3, 5},
        {"SF_max_band", DMNR_convert_SF_max_band, 0, 7},
        {"SF_max_band", DMNR_convert_SF_max_band, 1, 2},
        {"VAD_THD", DMNR_convert_Mic_selection_VAD_THD, 0, 16384},
        {"VAD_THD", DMNR_convert_Mic_selection_VAD_THD, 3, 2048},
        {"QVAL_NOISE", DMNR_convert_QVAL_NOISE_THD, 0, 96},
        {"QVAL_NOISE", DMNR_convert_QVAL_NOISE_THD, 255, 4080},
        {"QVAL_NOISE", DMNR_convert_QVAL_NOISE_THD, 4000, 32767},
        {"QVAL_POWER", DMNR_convert_QVAL_POWER_THD, 0, 0},
        {"QVAL_POWER", DMNR_convert_QVAL_POWER_THD, 255, 8160},
        {"QVAL_POWER", DMNR_convert_QVAL_POWER_THD, 2000, 32767},
        {"ABM_speed", DMNR_convert_ABM_speed, 0, 0},
        {"ABM_speed", DMNR_convert_ABM_speed, 3, 5},
        {"highSNR", DMNR_convert_SF_highSNR_thd, 0, 100},
        {"highSNR", DMNR_convert_SF_highSNR_thd, 7, 7},
        {"max_prob", DMNR_convert_Mic_selection_max_prob_thd, 3, 3000},
        {"speed", DMNR_convert_Mic_selection_speed_thd, 1, 150},
        {"m2b_speed", DMNR_convert_Mic2_blocking_speed_thd, 3, 250},
        {"PD_B_A", DMNR_convert_Mic_selection_PD_B_A_thd, 2, 2000},
        {"PD_thd_LB", DMNR_convert_Mic_selection_PD_thd_LB, 1, 32535},
        {"PD_thd_LB", DMNR_convert_Mic_selection_PD_thd_LB, 4, 0},
        {"PD_thd_LB", DMNR_convert_Mic_selection_PD_thd_LB, -1, 0},
        {"PD_thd_HB", DMNR_convert_Mic_selection_PD_thd_HB, 0, 4096},
        {"PD_thd_HB", DMNR_convert_Mic_selection_PD_thd_HB, 77, 77},
        {"PD_thd2_HB", DMNR_convert_Mic_selection_PD_thd2_HB, 0, 10000},
        {"AB_ratio", DMNR_convert_Mic_selection_Power_A_B_ratio_band0_thd, 3, 65535},
        {"AB_ratio", DMNR_convert_Mic_selection_Power_A_B_ratio_band0_thd, 5, 0},
        {"m2b_ratio", DMNR_convert_Mic2_blocking_Power_A_B_ratio_band0_thd, 3, 32767},
        {"m2b_ratio", DMNR_convert_Mic2_blocking_Power_A_B_ratio_band0_thd, 9, 0},
        {"m2b_ratio2", DMNR_convert_Mic2_blocking_Power_A_B_ratio_band0_thd2, 2, 20000},
        {"m2b_ratio2", DMNR_convert_Mic2_blocking_Power_A_B_ratio_band0_thd2, 4, 0},
        {"PowerB_HB", DMNR_convert_Mic2_selection_PowerB_HB, 0, 1500},
        {"PowerB_FB", DMNR_convert_Mic2_selection_PowerB_FB, 0, 10000},
        {"PowerA_LB0", DMNR_convert_Mic2_selection_PowerA_LB_Band0, 0, 5000},
        {"PowerB_LB0", DMNR_convert_Mic2_selection_PowerB_LB_Band0, 0, 150},
        {"PowerB_LB1", DMNR_convert_Mic2_selection_PowerB_LB_Band1, 0, 20000},
        {"power_FB", DMNR_convert_Mic_selection_power_thd_FB, 0, 1500},
        {"power_HB", DMNR_convert_Mic_selection_power_thd_HB, 0, 2000},
        {"powerB_LB", DMNR_convert_Mic_selection_powerB_thd_LB, 0, 7500},
        {"powerB_LB", DMNR_convert_Mic_selection_powerB_thd_LB, 9, 9},
        {"ASLR_gain", DMNR_covert_Mic_selection_ASLR_gain, 9, uint16_t(-1)},
        {"ASLR_gain", DMNR_covert_Mic_selection_ASLR_gain, 7, 7},
        {"ASLR_gain", DMNR_covert_Mic_selection_ASLR_gain, 8, 0},
        {"ASLR_gain", DMNR_covert_Mic_selection_ASLR_gain, 0b1011, uint16_t(-3)},
        {"ASLR_gain", DMNR_covert_Mic_selection_ASLR_gain, 0b0011, 3},
        {"WA_handover", DMNR_convert_WA_handover_counter_step, 0, 84},
        {"WA_handover", DMNR_convert_WA_handover_counter_step, 3, 21},
        {"WA_PR", DMNR_convert_WA_PR_THD_offset, 7, 7000},
        {"WA_counter", DMNR_convert_WA_counter_step, 0, 96},
        {"WA_counter", DMNR_convert_WA_counter_step, 3, 12},
        {"ABM_reg", DMNR_convert_ABM_regularization_handover, 3, 160},
        // Table converters without a range check keep inside their table.
        {"speed", DMNR_convert_Mic_selection_speed_thd, 9, 500},
        {"speed", DMNR_convert_Mic_selection_speed_thd, -2, 300},
        {"WA_PR", DMNR_convert_WA_PR_THD_offset, 12, 7000},
        {"SF_delay", DMNR_convert_SF_delay, 100, 5},
    };
    for (const Case& c : cases) EXPECT_EQ(c.f(c.v), c.want) << c.name << "(" << c.v << ")";
    // Two functions under two names each.
    for (int16_t v : {int16_t(0), int16_t(1), int16_t(12345)}) {
        // The inputs cover both branches: 0 takes the default (10000 for this pair, 1500 for the
        // next), the others are non-zero values. A change to one name of a pair must reach the
        // other as well.
        EXPECT_EQ(DMNR_convert_Mic_selection_PD_thd2_HB(v),
                  DMNR_convert_Mic2_selection_PowerB_FB(v));
        EXPECT_EQ(DMNR_convert_Mic_selection_power_thd_FB(v),
                  DMNR_convert_Mic2_selection_PowerB_HB(v));
    }
}

// With zero words the bank shows the converters' defaults, not zeros, except where a converter
// maps 0 to 0. Fields that the reset holds are the exception after start(): they show the reset's
// own values until update() runs.
TEST(HandsetParameters, AllWordsZero) {
    DmnrHost h;
    h.start();
    const DMNR_bankB* b = h.bank();
    EXPECT_EQ(b->sf.SF_delay, 0);
    EXPECT_EQ(b->sf.SF_max_band, 15);  // 7, then 15 without the band limit
    EXPECT_EQ(b->QVAL_NOISE_THD, 96);
    EXPECT_EQ(b->QVAL_POWER_THD, 0);
    EXPECT_EQ(b->SF_highSNR_thd, 100);
    EXPECT_EQ(b->Mic_selection_PD_thd_HB, 4096);
    EXPECT_EQ(b->Mic_selection_power_thd_FB, 1500);
    EXPECT_EQ(b->Mic_selection_power_thd_HB, 2000);
    EXPECT_EQ(b->Mic2_blocking_PD_thd_HB, 4096);
    EXPECT_EQ(b->Mic_selection_PD_thd2_HB, 10000);
    EXPECT_EQ(b->Mic2_selection_PowerB_HB, 1500);
    EXPECT_EQ(b->Mic2_selection_PowerA_LB_Band0, 5000);
    EXPECT_EQ(b->Mic2_selection_PowerB_LB_Band0, 150);
    EXPECT_EQ(b->Mic2_selection_PowerB_LB_Band1, 20000);
    EXPECT_EQ(b->Mic2_selection_PowerB_FB, 10000);
    EXPECT_EQ(b->Mic_selection_powerB_thd_LB, 7500);
    EXPECT_EQ(b->Mic_selection_VAD_THD, 16384);
    // The threshold gain is mant / 32768 x 2^shift. Here 32612 / 32768 x 4 = 3.98, which is
    // 10^(12/20).
    EXPECT_EQ(b->pd_thr.shift, 2);  // 12 dB
    EXPECT_EQ(b->pd_thr.mant, 32612);
    EXPECT_EQ(b->cds.WA_counter_step, 30);  // the reset's values stay until the next update
    h.update();
    // Now the converter's value for 0 replaces the held 30.
    EXPECT_EQ(b->cds.WA_counter_step, 96);
    EXPECT_EQ(b->cds.WA_handover_counter_step, 84);
    EXPECT_EQ(b->abm_vad.ABM_speed, 0);
}

TEST(HandsetParameters, FieldsAndTheirWords) {
    using Get = int32_t (*)(const DMNR_bankB*);
    // The getters widen to int32_t so that one table can check signed and unsigned fields. The
    // converter returns 65535 for a gain of -1; the field has to be signed for -1 to arrive here.
    const Get aslr_gain = [](const DMNR_bankB* b) -> int32_t {
        return b->mic_sel.Mic_selection_ASLR_gain;
    };
    const Get thr_mant = [](const DMNR_bankB* b) -> int32_t { return b->pd_thr.mant; };
    const Get thr_shift = [](const DMNR_bankB* b) -> int32_t { return b->pd_thr.shift; };
    const Get max_band = [](const DMNR_bankB* b) -> int32_t { return b->sf.SF_max_band; };
    // Each case sets one word and reads one field. Shifts in the value place the raw setting
    // inside its word: 0x0A00 puts 10 in the high byte of word 61, and 10 x 32 = 320. For 7 dB the
    // gain is 18339 / 32768 x 4 = 2.24; 19 dB is a gain of 8.91, above 8, so the shift has to be 4
    // to keep the mantissa below 1.
    const struct {
        int word;
        uint16_t value;
        const char* field;
        Get get;
        int32_t want;
    } cases[] = {
        {81, 9, "Mic_selection_ASLR_gain", aslr_gain, -1},
        {81, 7, "Mic_selection_ASLR_gain", aslr_gain, 7},
        {81, 8, "Mic_selection_ASLR_gain", aslr_gain, 0},
        {83, 3 << 2, "Mic_selection_Power_A_B_ratio_band0_thd",
         [](const DMNR_bankB* b) -> int32_t {
             // Unlike the ASLR gain this field is unsigned: raw setting 3 gives 65535 and must not
             // come back as -1.
             return b->mic_sel.Mic_selection_Power_A_B_ratio_band0_thd;
         },
         65535},
        {14, 3 << 5, "pd_thr mantissa (7 dB)", thr_mant, 18339},
        {14, 15 << 5, "pd_thr shift (19 dB)", thr_shift, 4},
        {61, 0x0A00, "QVAL_POWER_THD",
         [](const DMNR_bankB* b) -> int32_t { return b->QVAL_POWER_THD; }, 320},
        {84, 5000, "Mic_selection_PD_thd_HB",
         [](const DMNR_bankB* b) -> int32_t { return b->Mic_selection_PD_thd_HB; }, 5000},
        {87, 1234, "fe_thr_long_cfg",
         [](const DMNR_bankB* b) -> int32_t { return b->fe_thr_long_cfg; }, 1234},
        {100, 4321, "fe_thr_short_cfg",
         [](const DMNR_bankB* b) -> int32_t { return b->fe_thr_short_cfg; }, 4321},
        {53, 1 << 3, "SF_max_band without the band limit", max_band, 15},
    };
    for (const auto& c : cases) {
        // A new host per case keeps one case's word from reaching the next.
        DmnrHost h;
        h.word(c.word, c.value);
        h.init();
        // The update comes last because fields held by a reset show their converted value only
        // after it.
        h.update();
        EXPECT_EQ(c.get(h.bank()), c.want)
            << "word " << c.word << " = " << c.value << ": " << c.field;
    }
    // With the band limit the converter's value stands.
    DmnrHost h;
    h.word(53, 1 << 3);
    // Bit 0 of word 60 turns the band limit on. Raw setting 1 in word 53 then gives 2, where the
    // table case above, without this bit, gives 15.
    h.word(60, 1);
    h.start();
    EXPECT_EQ(h.bank()->sf.SF_max_band, 15);  // the reset's value
    h.update();
    EXPECT_EQ(h.bank()->sf.SF_max_band, 2);
}

TEST(HandsetParameters, ExtendedWordsReadZeroWithoutTheTag) {
    DmnrHost h;
    h.word(84, 5000);
    h.word(100, 77);
    // The tag is cleared after both words are written and before start(), so their values are
    // present but read as 0. The threshold therefore falls to its converter's default for 0, 4096,
    // instead of 5000.
    h.rec[0].ext_params[1][43] = 0;
    h.start();
    EXPECT_EQ(h.bank()->Mic_selection_PD_thd_HB, 4096);
    EXPECT_EQ(h.bank()->fe_thr_short_cfg, 0);
}

// A changed reset-marked field is seen as the next reset running the handset reset.
TEST(HandsetParameters, MarkedFieldsTriggerTheReset) {
    const struct {
        int word;
        uint16_t value;
        // True where changing the word from 0 to the value must make the next reset run the
        // handset reset. Word 14 appears with both outcomes, so the mark belongs to the field, not
        // to the whole word.
        bool resets;
    } cases[] = {
        {14, 1 << 11, true}, {14, 1 << 10, true}, {13, 1 | (1 << 5), true},
        {14, 1 << 1, true},  {30, 1, true},       {53, 1 << 3, true},
        {81, 0x00FF, false}, {14, 1 << 9, false}, {61, 0x1234, false},
    };
    for (const auto& c : cases) {
        DmnrHost h;
        h.start();
        h.update();  // identical: nothing marked
        h.word(c.word, c.value);
        h.update();
        // Tracing starts only now, so a handset reset run during start() cannot be mistaken for
        // one caused by the change.
        h.start_trace();
        h.reset();
        const auto calls = h.stop_trace();
        const bool ran = std::find(calls.begin(), calls.end(), "ENH_API_Reset_DMNR") != calls.end();
        EXPECT_EQ(ran, c.resets) << "word " << c.word << " = " << c.value;
    }
}

// Fields come back in two stages after a reset: a processed frame restores some, the next
// parameter update the others. The words are set before start(), so each held value below differs
// from what the words ask for.
TEST(HandsetParameters, ResetHoldsItsFieldsUntilTheNextUpdate) {
    DmnrHost h;
    h.word(13, 1 | (1 << 5));  // spatial filter on
    h.word(14,
           (1 << 11) | (1 << 10) | (2 << 1) | 1);  // selection, blocking, SF_delay, word 14 bit 0
    h.word(60, (1 << 3) | (1 << 4));               // four-tap blocking filters, options
    h.word(72, (2 << 6) | (1 << 1));
    h.start();
    // The pointer is taken once and read again after the frame and the update, so the checks rely
    // on the bank staying in place.
    DMNR_bankB* b = h.bank();
    EXPECT_EQ(b->mic_sel.mic_sel_on, 0);
    EXPECT_EQ(b->m2b_on, 0);
    EXPECT_EQ(b->sf.SF_delay, 0);
    EXPECT_EQ(b->sf.sf_on, 0);
    // A held value is not always 0: abm_alt is held at 1, and the two counter steps below at 30
    // and 40.
    EXPECT_EQ(b->abm_vad.abm_alt, 1);
    EXPECT_EQ(b->welcal.wcv_store_on, 0);
    EXPECT_EQ(b->welcal.wcv_limit_on, 0);
    EXPECT_EQ(b->abm_vad.abm_vad_opt, 0);
    EXPECT_EQ(b->cds.WA_counter_step, 30);
    EXPECT_EQ(b->cds.WA_handover_counter_step, 40);
    // The next frame's service level brings the spatial filter and the
    // blocking-filter form back; the log's word 130 shows them.
    h.frame();
    EXPECT_EQ(b->sf.sf_on, 1);
    EXPECT_EQ(b->abm_vad.abm_alt, 0);
    EXPECT_EQ(h.info(130) & 0x60, 0x60);
    // Still off after the frame, which separates this switch from sf_on: only the update brings it
    // back.
    EXPECT_EQ(b->mic_sel.mic_sel_on, 0);
    // The next update restores the rest.
    h.update();
    EXPECT_EQ(b->mic_sel.mic_sel_on, 1);
    EXPECT_EQ(b->m2b_on, 1);
    // Raw setting 2 sits above bit 0 in word 14 and converts to 4 (1 gives 3, 3 gives 5).
    EXPECT_EQ(b->sf.SF_delay, 4);
    EXPECT_EQ(b->welcal.wcv_store_on, 1);
    EXPECT_EQ(b->cds.WA_counter_step, 24);
    EXPECT_EQ(b->cds.WA_handover_counter_step, 42);
}

TEST(HandsetParameters, LogWordsFollowTheSwitches) {
    // Word 130 bit 5: sf_on; bit 6: the four-tap blocking filters (abm_alt 0).
    for (const bool sf : {false, true}) {
        for (const bool alt : {false, true}) {
            DmnrHost h;
            h.word(13, uint16_t(1 | (sf ? 1 << 5 : 0)));
            // Bit 1 of word 60 selects the alternative form, and the log bit is its inverse: sf on
            // with alt off gives 0x60, sf off with alt on gives 0.
            h.word(60, uint16_t(alt ? 1 << 1 : 0));
            h.start();
            h.frame();
            EXPECT_EQ(h.info(130) & 0x60, (sf ? 0x20 : 0) | (alt ? 0 : 0x40))
                << "sf_on " << sf << ", abm_alt " << alt;
        }
    }
    // Word 57: the run flags while the wide-angle logic is on, else 0.
    for (const bool wa : {false, true}) {
        DmnrHost h;
        h.word(30, wa ? 1 : 0);
        // The calibration level is present in both passes, so word 30 alone decides whether the
        // wide-angle logic is on.
        h.cal()[50] = 9000;
        h.start();
        h.frame();
        ASSERT_EQ(h.bank()->cds.wa_on, wa ? 1 : 0);
        // Without non-zero run flags the two outcomes for word 57 would look the same, so the case
        // stops here if they are 0.
        ASSERT_NE(h.ctx()->run_flags, 0);
        EXPECT_EQ(h.info(57), wa ? h.ctx()->run_flags : 0) << "wa_on " << wa;
    }
}

TEST(HandsetParameters, WideAngleNeedsItsCalibrationLevel) {
    const struct {
        uint16_t w50;
        uint16_t wa_on;
    } cases[] = {{0, 0}, {9000, 1}};
    // Word 30 asks for the wide-angle logic in both cases; with calibration word 50 at 0 it stays
    // off all the same.
    for (const auto& c : cases) {
        DmnrHost h;
        h.word(30, 1);
        h.word(9, 2 << 6);
        h.calibrated();
        h.cal()[2] = 7000;
        // Calibration words are unsigned, so -300 is stored as 65236 and must be read back as a
        // signed weight.
        h.cal()[3] = uint16_t(-300);
        h.cal()[33] = 5;
        h.cal()[50] = c.w50;
        h.start();
        const DMNR_cds_struct& cds = h.bank()->cds;
        EXPECT_EQ(cds.wa_on, c.wa_on);
        // The remaining fields are checked only when the logic is on.
        if (c.wa_on == 0) continue;
        EXPECT_EQ(cds.wa_ref_weight[0], 7000);
        EXPECT_EQ(cds.wa_ref_weight[1], -300);
        EXPECT_EQ(cds.wa_weight_shift, 5);
        EXPECT_EQ(cds.wa_smooth, 32650);
        EXPECT_EQ(cds.wa_half, 16384);
        EXPECT_EQ(cds.cal_set2, DMNR_CAL_SET_NORMAL);  // reset: normal set, then the update
    }
}

TEST(HandsetParameters, ModeUpdateDerivations) {
    const struct {
        uint32_t devices;
        uint16_t w68;  // single-microphone use (extended word 68 bit 0)
        uint16_t w60;
        uint16_t nr_off;
        // Limits on the coefficient power. 2147483647 is the largest int32_t, so it limits
        // nothing; bit 3 of word 60 brings in the finite pair, 700 and 4000 in the upper 16 bits.
        int32_t cap0, cap1;
    } cases[] = {
        {1, 0, 0, 1, 2147483647, 2147483647},
        {1, 0, 1 << 3, 1, 700 << 16, 4000 << 16},
        {0, 1, 0, 1, 2147483647, 2147483647},
    };
    for (const auto& c : cases) {
        DmnrHost h;
        h.rec[0].device_flags = c.devices;
        h.word(68, c.w68);
        h.word(60, c.w60);
        h.word(63, 1 << 13);
        h.word(14, 1 << 3);
        h.init();
        h.update();
        const DMNR_bankB* b = h.bank();
        // The third case has no device flag and relies on word 68 alone to get a bank. The check
        // must stop the test, since b is dereferenced below.
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(h.ctx()->nr_off_req, c.nr_off);
        EXPECT_EQ(h.ctx()->cb_result, 0);
        EXPECT_EQ(b->welcal.coef_pow_cap[0], c.cap0);
        EXPECT_EQ(b->welcal.coef_pow_cap[1], c.cap1);
        // A frozen record keeps its compensation at the mismatch level instead of following the
        // observed power ratio.
        EXPECT_EQ(b->pd_vad[1].freeze, 1);  // the band-2 copy of word 14 bit 3
        EXPECT_EQ(b->cb_dmnr_vad_on, 1);
        EXPECT_EQ(b->dmnr_speech, 0);
    }
}

}  // namespace
