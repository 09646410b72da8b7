// The microphone calibration record through the parameter update: validity,
// calibrated and uncalibrated loads, the default record, the mismatch levels of
// the power-difference VADs and what the reset keeps.
#include <gtest/gtest.h>

#include <cmath>

#include "dmnr/dmnr_lifecycle.h"
#include "dmnr/dmnr_params.h"
#include "dmnr/dmnr_test_host.h"

namespace {

using dmnrtest::DmnrHost;

TEST(CalibrationRecord, Validity) {
    EXPECT_EQ(CheckCalibrationDataValid(nullptr), 0);
    uint16_t cal[DMNR_CAL_WORDS] = {};
    const struct {
        uint16_t w32;
        int32_t valid;
    } cases[] = {{0, 1}, {16, 1}, {17, 0}, {20, 0}, {65535, 0}};
    for (const auto& c : cases) {
        cal[32] = c.w32;
        EXPECT_EQ(CheckCalibrationDataValid(cal), c.valid) << c.w32;
    }
}

// The level of a weight: about the linear magnitude |w| 2^(s - 15), in dB steps.
TEST(CalibrationRecord, LevelOfAWeight) {
    const struct {
        int16_t re, im;
        uint16_t s;
        int16_t level;
    } cases[] = {
        {9000, 0, 4, 12},  // r = 4.39
        {5200, 0, 4, 8},   // r = 2.54
        {4000, 0, 4, 6},   // r = 1.95
        {0, 0, 4, 6},
        {4506, 0, 4, 7},     // r = 2.2
        {5734, 0, 4, 9},     // r = 2.8
        {0, -6200, 4, 10},   // r = 3.03, from the imaginary part alone
        {3000, 4000, 4, 8},  // |w| = 5000: r = 2.44
        {12288, 0, 4, 16},   // r = 6
        {20480, 0, 4, 20},   // r = 10
        {32767, 0, 4, 24},   // r = 16
        {10000, 0, 16, 25},  // r = 20000: at most 19
        {-32768, -32768, 4, 24},
        {16384, 0, 0, 6},  // r = 0.5
    };
    for (const auto& c : cases) {
        const double r = std::hypot(double(c.re), double(c.im)) * std::pow(2.0, c.s - 15.0);
        EXPECT_EQ(zdmnr::cal_weight_level(c.re, c.im, c.s), c.level)
            << "(" << c.re << ", " << c.im << ") shift " << c.s << ", r = " << r;
    }
}

TEST(CalibrationRecord, DefaultRecordReplacesAnInvalidOne) {
    DmnrHost h;
    h.cal()[32] = 20;  // invalid
    for (int b = 0; b < 16; ++b) h.cal()[2 * b] = 5000;
    h.cal()[33] = 7;
    h.cal()[38] = 11;
    h.cal()[39] = 22;
    h.cal()[40] = 33;
    h.cal()[50] = 4444;
    h.start();
    const DMNR_bankB* b = h.bank();
    EXPECT_NE(b->cal_missing, 0);
    EXPECT_EQ(b->mmd_level[0].level[0], 6);  // A = 6
    EXPECT_EQ(b->mmd_level[1].level[0], 9);  // A + 3
    EXPECT_EQ(b->mic_sel.aslr_level, 6);
    EXPECT_EQ(b->delay.mic_delay, 1);
    // The host's words were copied, then the uncalibrated defaults applied.
    for (const auto& w : b->cal_weight) {
        EXPECT_EQ(w[0], 8192);
        EXPECT_EQ(w[1], 0);
    }
    EXPECT_EQ(b->cal_weight_shift, 4);
    EXPECT_EQ(b->welcal.wa_level, 10974);  // word 72 = 0: k = 3
    EXPECT_EQ(b->welcal.speech_band_on, 0);
    EXPECT_EQ(b->wcv_ref[0], 11);
    EXPECT_EQ(b->wcv_ref[1], 22);
    EXPECT_EQ(b->wcv_shift, 7);
    // Mismatch levels from the second set: 9 dB, index 32.
    for (const DMNR_pd_vad_struct& v : b->pd_vad) {
        EXPECT_EQ(v.mm_level, 4125);
        EXPECT_EQ(v.mm_shift, 0);
        EXPECT_EQ(v.ratio_floor, 2062);
        EXPECT_EQ(v.comp, 4125);  // the reset after the update
    }
}

TEST(CalibrationRecord, BuiltInDefault) {
    DmnrHost h;
    h.start();
    DMNR_bankB* b = h.bank();
    SetDefaultABFCalData(b);
    EXPECT_NE(b->cal_missing, 0);
    EXPECT_EQ(b->mmd_level[0].level[4], 6);
    EXPECT_EQ(b->mmd_level[1].level[4], 9);
    EXPECT_EQ(b->welcal.wa_level, 10974);  // word 72 = 68: bits 4-7 = 4, k = 3
    EXPECT_EQ(b->delay.mic_delay, 1);
    EXPECT_EQ(b->cal_weight_shift, 4);
}

TEST(CalibrationRecord, UncalibratedLevels) {
    const struct {
        uint16_t w72;
        int16_t a;
        uint16_t wa_level;
    } cases[] = {
        {0, 6, 10974},        // v = 0, k = 3
        {5 << 4, 7, 8717},    // v = 5: A = 7; bits 4-7 = 5: k = 4
        {10 << 4, 12, 2756},  // v = 10, k = 9
        {11 << 4, 6, 10974},  // v = 11 outside 1..10
        {1 << 4, 3, 21897},   // v = 1, k = 0
        {0xFFF0, 6, 10974},   // v = -1
    };
    for (const auto& c : cases) {
        DmnrHost h;
        h.cal()[72] = c.w72;
        h.start();
        const DMNR_bankB* b = h.bank();
        EXPECT_EQ(b->mmd_level[0].level[0], c.a) << c.w72;
        EXPECT_EQ(b->mmd_level[1].level[1], c.a + 3) << c.w72;
        EXPECT_EQ(b->welcal.wa_level, c.wa_level) << c.w72;
    }
}

TEST(CalibrationRecord, CalibratedMismatchLevels) {
    const struct {
        uint16_t w73;
        uint16_t level1, floor1, level2, floor2;
    } cases[] = {
        {0, 2067, 1033, 5193, 2596},      // 12 dB (index 29), 8 dB (index 33)
        {3, 2602, 1301, 5193, 2596},      // g = 3 moves band 1 one step up
        {8 | 4, 2067, 1033, 5193, 2596},  // bits above 0-2 unread; g = 4 adds nothing
    };
    for (const auto& c : cases) {
        DmnrHost h;
        h.calibrated(16);
        h.cal()[2] = 9000;
        h.cal()[4] = 5200;
        h.cal()[73] = c.w73;
        h.start();
        const DMNR_bankB* b = h.bank();
        EXPECT_EQ(b->cal_missing, 0);
        EXPECT_EQ(b->mmd_level[0].level[0], 12);
        EXPECT_EQ(b->mmd_level[0].level[1], 8);
        EXPECT_EQ(b->mic_sel.aslr_level, 12);
        EXPECT_EQ(b->pd_vad[0].mm_level, c.level1) << c.w73;
        EXPECT_EQ(b->pd_vad[0].ratio_floor, c.floor1) << c.w73;
        EXPECT_EQ(b->pd_vad[1].mm_level, c.level2) << c.w73;
        EXPECT_EQ(b->pd_vad[1].ratio_floor, c.floor2) << c.w73;
        // The calibrated delay survives the reset.
        EXPECT_EQ(b->delay.mic_delay, 16);
        EXPECT_EQ(b->cal_weight[1][0], 9000);
        EXPECT_EQ(b->cal_weight_shift, 4);
    }
}

TEST(CalibrationRecord, SpeechBandAndTheSecondSet) {
    const struct {
        bool calibrated;
        uint16_t w38, w39, w40;
        uint16_t on;
    } cases[] = {
        {true, 100, 200, 300, 1},
        {true, 100, 200, 0, 0},
        {true, 0, 200, 300, 0},
        {false, 100, 200, 300, 0},
    };
    for (const auto& c : cases) {
        DmnrHost h;
        if (c.calibrated) h.calibrated();
        h.cal()[38] = c.w38;
        h.cal()[39] = c.w39;
        h.cal()[40] = c.w40;
        h.start();
        DMNR_bankB* b = h.bank();
        EXPECT_EQ(b->welcal.speech_band_on, 0) << "cleared by the reset";
        h.update();
        EXPECT_EQ(b->welcal.speech_band_on, c.on) << c.w38 << " " << c.w39 << " " << c.w40;
        EXPECT_EQ(b->welcal_rec2.pr_base_cal, c.w40);
        EXPECT_EQ(b->wcv_ref[0], c.w38);
        EXPECT_EQ(b->wcv_ref[1], c.w39);
    }
}

TEST(CalibrationRecord, DelayWordClampedAndTheBlockingGainsCopied) {
    DmnrHost h;
    h.calibrated(16);
    for (int i = 0; i < 16; ++i) h.cal()[52 + i] = uint16_t(100 * i - 700);
    h.cal()[50] = 8000;
    h.start();
    EXPECT_EQ(h.bank()->delay.mic_delay, 16);
    EXPECT_EQ(h.bank()->welcal.wa_level, 8000);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(BMG_table[i], int16_t(100 * i - 700)) << i;
    // A record loaded directly: a negative delay word is held at 0.
    uint16_t cal[DMNR_CAL_WORDS] = {};
    cal[32] = uint16_t(-3);
    cal[71] = PARAM_VALID_TAG;
    SetABFCalData(h.bank(), 1, cal);
    EXPECT_EQ(h.bank()->delay.mic_delay, 0);
    EXPECT_EQ(h.bank()->cal_missing, 0);
}

TEST(CalibrationRecord, UncalibratedDelayAfterTheReset) {
    DmnrHost h;
    h.start();
    DMNR_bankB* b = h.bank();
    ASSERT_NE(b->cal_missing, 0);
    b->delay.mic_delay = 9;
    h.ctx()->parser.triggered[ENH_MODULE_DMNR] = 1;
    h.reset();
    EXPECT_EQ(b->delay.mic_delay, 1);
}

}  // namespace
