// The suppressor's parameter words and reset through the lifecycle: the
// active set, the alternate set of a main-microphone change, the lower bounds,
// the AGC settings, and the state a reset leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "aec/aec_agc.h"
#include "aec/aec_es.h"
#include "aec/aec_struct.h"
#include "api/lifecycle_fixture.h"
#include "core/sch_ctx.h"
#include "frontend/fe_struct.h"
#include "mainroutine/mr_struct.h"

namespace {

// A call-mode host whose rate block reaches the parser as written (feature
// bits 0 to 4 keep the words the overrides would replace), all words zero.
struct EsHost : testhost::Host {
    explicit EsHost(uint32_t mode = ENH_MODE_SPEECH_16K) : Host(mode) {
        for (int i = 0; i < 2; ++i) rec[i].feature_bits = 0x11F;
        for (int w = 0; w < 48; ++w) word(w, 0);
        init();
    }
    AEC_struct* a() { return ctx()->aec; }
    AEC2_struct* b() { return ctx()->aec2; }
    ES_set_struct& set() { return b()->es_set; }
    ES_alt_set_struct& alt() { return a()->es_alt_set; }
};

// 0.8 as the Q16 factor 52428, rounded.
uint16_t four_fifths(uint16_t t) {
    return uint16_t(std::floor(t * (52428.0 / 65536) + 0.5));
}

// The per-group fields of a suppressor set (active or alternate).
struct GroupFields {
    uint16_t mult[6], sel[3], weight[3], floor[3];
};
template <typename Set>
void expect_groups(const Set& s, const GroupFields& want) {
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s.es_res_mult[i], want.mult[i]) << "multiplier " << i;
    for (int g = 0; g < 3; ++g) {
        EXPECT_EQ(s.es_fall_sel[g], want.sel[g]) << "fall selector " << g;
        EXPECT_EQ(s.est_echo_w[g], want.weight[g]) << "weight " << g;
        EXPECT_EQ(s.es_floor[g], want.floor[g]) << "bound " << g;
    }
}

TEST(EsParams, AllZeroWordsGiveTheZeroSet) {
    EsHost h;
    h.update();
    const ES_set_struct& s = h.set();
    EXPECT_EQ(s.nlp_level, 0);
    EXPECT_EQ(s.es_off, 0);
    EXPECT_EQ(s.es_smooth_off, 0);
    EXPECT_EQ(s.fsh_floor, 0);
    EXPECT_EQ(s.fsh_overest, 32767);
    for (int g = 0; g < 3; ++g) {
        // No TCL update: the one-word set of word 2 (0) gives the floors.
        EXPECT_EQ(s.es_floor[g], 0) << g;
        EXPECT_EQ(s.es_fall_sel[g], 0) << "fall factor 29490";
        EXPECT_EQ(s.est_echo_w[g], 0);
    }
    for (uint16_t m : s.es_res_mult) EXPECT_EQ(m, 0);
    // Loudspeaker use: the alternate set from words 26 to 28, index 0 bounds.
    EXPECT_EQ(h.alt().es_floor[0], 26);
    EXPECT_EQ(h.alt().es_floor[1], 21);
    EXPECT_EQ(h.alt().es_floor[2], 21);
    EXPECT_EQ(h.b()->reverb_floor[0], 26);
    EXPECT_EQ(h.b()->reverb_floor[1], 21);
    EXPECT_EQ(h.b()->reverb_floor[2], 21);
}

TEST(EsParams, TableOneFieldsAndConverters) {
    struct Case {
        int word;
        uint16_t value;
        uint16_t ES_set_struct::*field;
        int index;  // for the arrays, else -1
        uint16_t want;
    };
    const Case cases[] = {
        {0, 0x0200, &ES_set_struct::es_lowband_opt, -1, 1},
        {1, 0x0002, &ES_set_struct::es_off, -1, 1},
        {1, 0x000C, &ES_set_struct::nl_est_mode, -1, 3},
        {1, 0x0200, &ES_set_struct::vowel_on, -1, 1},
        {1, 0x1000, &ES_set_struct::fsh_fast, -1, 1},
        {1, 0x4000, &ES_set_struct::es_smooth_off, -1, 1},
        {1, 0x8000, &ES_set_struct::reverb_bound_auto, -1, 1},
        {12, 0x7800, &ES_set_struct::fsh_floor, -1, 30720},  // 15 x 2048
        {12, 0x0600, &ES_set_struct::fsh_overest, -1, 11626},
        {12, 0x0200, &ES_set_struct::fsh_overest, -1, 23197},
    };
    for (const Case& c : cases) {
        EsHost h;
        h.word(c.word, c.value);
        h.update();
        EXPECT_EQ(h.set().*(c.field), c.want) << "word " << c.word << " = " << c.value;
    }
    // With the TCL update on, words 16 to 18: multipliers as powers of two,
    // selectors, weights and the bound indices.
    EsHost h;
    h.word(2, 0x8000);
    h.word(16, uint16_t(1 | 2 << 3 | 3 << 6 | 4 << 8 | 5 << 11 | 2 << 14));
    h.word(17, uint16_t(6 | 7 << 3 | 1 << 6 | 1 << 10 | 2 << 12 | 3 << 14));
    h.word(18, uint16_t(0 | 10 << 5 | 20 << 10));
    h.word(0, 0x00FF);
    h.update();
    expect_groups(h.set(), {{2, 4, 16, 32, 64, 128},
                            {3, 2, 1},
                            {9830, 22938, 32767},
                            {26, four_fifths(ES_lower_bound_table[10]),
                             four_fifths(ES_lower_bound_table[20])}});
    EXPECT_EQ(h.set().nlp_level, 255);
}

// The lower bounds lie about 2 dB apart up to 0 dB at index 31 (entry 28 as
// listed, 0.2 % off the rule); the second and third of a triple at 0.8.
TEST(EsParams, LowerBoundsMapFromTheirIndices) {
    for (int i = 0; i < 32; ++i) {
        const double rule = 32767 * std::pow(10.0, -2.0 * (31 - i) / 20);
        EXPECT_NEAR(ES_lower_bound_table[i], rule, 0.01 * rule + 1) << i;
    }
    EXPECT_EQ(ES_lower_bound_table[28], 16388);
    for (int idx : {0, 7, 28, 31}) {
        EsHost h;
        h.word(2, 0x8000);
        h.word(18, uint16_t(idx | idx << 5 | idx << 10));
        h.word(29, uint16_t(idx | idx << 5 | idx << 10));
        h.update();
        const uint16_t t = ES_lower_bound_table[idx];
        for (const uint16_t* f : {h.set().es_floor, h.b()->reverb_floor}) {
            EXPECT_EQ(f[0], t) << idx;
            EXPECT_EQ(f[1], four_fifths(t)) << idx;
            EXPECT_EQ(f[2], four_fifths(t)) << idx;
        }
    }
    EsHost h;
    h.word(2, 0x8000);
    h.word(18, 0x7FFF);
    h.update();
    EXPECT_EQ(h.set().es_floor[0], 32767);
    EXPECT_EQ(h.set().es_floor[1], 26213);
    EXPECT_EQ(h.set().es_floor[2], 26213);
}

TEST(EsParams, OneWordSetOfWordTwo) {
    EsHost h;
    h.word(2, 0x0123);
    h.word(16, 0xFFFF);  // not read into the one-word set's fields
    h.word(17, 0xFFFF);
    h.update();
    const ES_set_struct& s = h.set();
    EXPECT_EQ(s.es_floor[0], 291);
    EXPECT_EQ(s.es_floor[1], 233);
    EXPECT_EQ(s.es_floor[2], 233);
    for (int g = 0; g < 3; ++g) {
        EXPECT_EQ(s.es_res_mult[2 * g], 3) << "the field itself, not a power of two";
        EXPECT_EQ(s.es_res_mult[2 * g + 1], 2);
        EXPECT_EQ(s.es_fall_sel[g], 0);
        EXPECT_EQ(s.est_echo_w[g], 0);
    }
}

// In handset use words 26 to 28 are not read: the alternate set is the active
// one (all but the over-estimation factor) after every update, taken before
// the one-word set of word 2 replaces floors, multipliers, selectors and
// weights when the TCL update is off.
TEST(EsParams, HandsetAlternateSetIsACopyOfTheActiveSet) {
    for (uint16_t update_on : {uint16_t(0), uint16_t(0x8000)}) {
        SCOPED_TRACE(update_on);
        EsHost h;
        h.word(0, 0x0040);
        h.word(1, 0x0201);  // handset, vowel tracking
        h.word(2, uint16_t(update_on | 0x0045));
        h.word(9, 0x1000);   // alternate over-estimation index 2: 16384
        h.word(12, 0x0200);  // active over-estimation index 1: 23197
        h.word(16, 0x1234);
        h.word(17, 0x4321);
        h.word(18, 0x1111);
        h.word(26, 0xFFFF);
        h.word(27, 0xFFFF);
        h.word(28, 0xFFFF);
        for (int round = 0; round < 2; ++round) {
            h.update();
            const ES_set_struct& s = h.set();
            const ES_alt_set_struct& a = h.alt();
            if (update_on != 0) {
                EXPECT_EQ(std::memcmp(&a, &s.nlp_level, offsetof(ES_alt_set_struct, fsh_overest)),
                          0);
            } else {
                // The table values of words 16 to 18 (bound indices 17, 8, 4).
                EXPECT_EQ(a.es_floor[0], ES_lower_bound_table[17]);
                EXPECT_EQ(a.es_floor[1], four_fifths(ES_lower_bound_table[8]));
                EXPECT_EQ(a.es_floor[2], four_fifths(ES_lower_bound_table[4]));
                EXPECT_EQ(a.es_res_mult[0], 1 << ((round == 0 ? 0x1234 : 0x0F0F) & 7));
                EXPECT_EQ(s.es_floor[0], 0x45);
                EXPECT_EQ(s.es_res_mult[0], 5);
            }
            EXPECT_EQ(a.fsh_overest, 16384);
            EXPECT_EQ(s.fsh_overest, 23197);
            EXPECT_EQ(a.vowel_on, 1);
            EXPECT_EQ(a.nlp_level, 0x40);
            h.word(16, 0x0F0F);  // the copy follows the next update
        }
    }
}

TEST(EsParams, LoudspeakerAlternateSetFromWords26To28) {
    EsHost h;
    h.word(26, uint16_t(7 | 6 << 3 | 1 << 6 | 5 << 8 | 4 << 11 | 2 << 14));
    h.word(27, uint16_t(3 | 2 << 3 | 3 << 6 | 3 << 10 | 2 << 12 | 1 << 14));
    h.word(28, uint16_t(31 | 25 << 5 | 1 << 10));
    h.update();
    expect_groups(h.alt(), {{128, 64, 32, 16, 8, 4},
                            {1, 2, 3},
                            {32767, 22938, 9830},
                            {32767, four_fifths(ES_lower_bound_table[25]),
                             four_fifths(ES_lower_bound_table[1])}});
}

TEST(EsParams, SuppressionSwitchesAreKeptAsParameterValues) {
    EsHost h;
    h.word(1, 0x4002);
    h.update();
    EXPECT_EQ(h.b()->es_off_param, 1);
    EXPECT_EQ(h.b()->es_smooth_off_param, 1);
    h.word(1, 0);
    h.update();
    EXPECT_EQ(h.b()->es_off_param, 0);
    EXPECT_EQ(h.b()->es_smooth_off_param, 0);
}

TEST(EsParams, AgcSettingsFollowTheHostAndTheCalibrationMode) {
    for (int32_t db : {0, 6, 30, 40}) {
        EsHost h;
        h.rec[0].agc_gain = db;
        h.update();
        const uint16_t want = uint16_t(AGC_dB2Linear_pos[db > 30 ? 30 : db] * 5 >> 3);
        EXPECT_EQ(h.b()->agc_rec[0].agc_setting, want) << db;
        EXPECT_EQ(h.b()->agc_rec[1].agc_setting, want) << db;
    }
    // Microphone-level calibration: both records start their time-domain gain
    // from the table of -6 .. +27 dB, settings beyond it held at its ends.
    for (int32_t db : {6, -100, 2147483647}) {
        EsHost h(ENH_MODE_MIC_CAL);
        h.rec[0].agc_gain = db;
        h.word(47, 0x8000);
        h.update();
        ASSERT_EQ(h.ctx()->mr->cal_mode, 1);
        const int index = db == 6 ? 12 : (db < 0 ? 0 : 33);
        const int16_t want = int16_t(std::min<int>(dB2Linear_pos[index], 32767));
        for (const AGC_struct& r : h.b()->agc_rec) {
            EXPECT_EQ(r.agc_time_gain, want) << db;
            EXPECT_EQ(r.agc_cap, want) << db;
            EXPECT_EQ(r.agc_hold, 8);
            EXPECT_EQ(r.agc_peak_thr, 14602);
        }
    }
}

// ---- reset ------------------------------------------------------------------------------

TEST(EsReset, GainsStartClosedOrOpenAndTheStatisticsFromTheirStart) {
    struct Case {
        uint16_t word1, word18;
        uint16_t gain;
        int16_t erl_exp;  // of the bands above 0: 8192 or 1024 normalised
    } cases[] = {{0x0000, 0, 0, -1}, {0x0400, 0, 32767, -1}, {0x0000, 0x8000, 0, -4}};
    for (const Case& c : cases) {
        EsHost h;
        h.word(1, c.word1);
        h.word(18, c.word18);
        h.update();
        h.reset();
        const AEC_struct* a = h.a();
        const AEC2_struct* b = h.b();
        for (int k = 0; k < AEC_MAX_BLOCKS; ++k)
            for (int j = 0; j < AEC_NUM_BANDS; ++j) {
                ASSERT_EQ(a->blk_band_stat[k][j].erl_gain, 16384) << k << " " << j;
                ASSERT_EQ(a->blk_band_stat[k][j].mic_energy, 0);
            }
        EXPECT_EQ(a->erl_exp[0], -6) << "band 0: 256";
        for (int j = 1; j < AEC_NUM_BANDS; ++j) EXPECT_EQ(a->erl_exp[j], c.erl_exp) << j;
        for (int j = 0; j < AEC_NUM_BANDS; ++j) {
            EXPECT_EQ(b->esp.es_gain[j], c.gain) << j;
            EXPECT_EQ(b->esp.es_gain_out[j], 32767);
            EXPECT_EQ(b->esp.es_out_mag[j], 0u);
            EXPECT_EQ(b->fsh.fsh_thr[j], j <= 6 ? 16384 : 24600) << j;
            EXPECT_EQ(b->es_echo_slow_exp[j], -15);
            EXPECT_EQ(a->mic_exp[j], -15);
        }
        EXPECT_EQ(b->esp.es_gain_out16, 32767);
        EXPECT_EQ(b->fsh.fsh_gain, 32767);
        EXPECT_EQ(b->fsh.fsh_gain_low, 32767);
        EXPECT_EQ(b->fsh.fsh_gain_target, 32767);
        EXPECT_EQ(b->es_hold_left, 350);
        EXPECT_EQ(b->es_hold_events, 0);
        EXPECT_EQ(b->vowel_state, 0u);
        EXPECT_EQ(b->cng.cng_level, 6 * 65536);
        EXPECT_EQ(b->agc_rec[0].agc_bands, 16);
        for (int k = 0; k < AEC_MAX_BLOCKS; ++k) EXPECT_EQ(a->fe_vad_blk[k], 0);
    }
}

// The loop-back resets copy the freshly reset uplink records and open their
// gains; the copies' bound pointers point into their own records.
TEST(EsReset, LoopBackInstancesStartOpenOnTheirOwnBounds) {
    EsHost h;
    h.word(4, 0x0080);  // downlink canceller on
    h.update();
    h.reset();
    const SCH_ctx* c = h.ctx();
    for (const AEC_struct* a : {c->dl_aec, c->whistle_aec}) {
        const AEC2_struct* b = a->p_aec2;
        for (uint16_t g : b->esp.es_gain) EXPECT_EQ(g, 32767);
        EXPECT_EQ(a->es_floor_ptr, b->es_set.es_floor);
    }
    EXPECT_EQ(c->dl_aec2->es_set.es_smooth_off, 1);
}

}  // namespace
