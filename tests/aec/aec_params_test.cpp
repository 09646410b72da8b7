// The echo canceller's parameter words through the lifecycle, and the
// converters of the echo engine's parameter fields.
#include "aec/aec_params.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "aec/aec_loopback.h"
#include "aec/aec_struct.h"
#include "api/lifecycle_fixture.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "param/param_parser.h"

namespace {

// A call-mode host whose rate block reaches the parser as written: feature
// bits 0 to 4 keep the words the overrides would zero or replace.
struct ParamHost : testhost::Host {
    // The bits go into both records before init(), so initialisation already runs with them. 0x11F
    // sets bits 0 to 4 and bit 8.
    ParamHost() : Host(ENH_MODE_SPEECH_16K) {
        for (int i = 0; i < 2; ++i) rec[i].feature_bits = 0x11F;
        init();
    }
    // Both accessors go through ctx() at each call, so they follow whatever pointer the context
    // holds then. They rely on the init() done by the constructor.
    AEC_struct* a() { return ctx()->aec; }
    AEC2_struct* b() { return ctx()->aec2; }
    // Gives a test a known zero start over words 0 to 47, which includes word 29, the highest the
    // cases set. The tests call update() next, because the destinations they read are checked as
    // the update leaves them.
    void clear_words() {
        for (int w = 0; w < 48; ++w) word(w, 0);
    }
};

// One destination of the canceller's update, with the value an all-zero field gives.
struct Dest {
    // The key that ties an entry to Case::dest. The two texts must be identical, or the case would
    // expect the zero value everywhere and fail at the field it sets.
    std::string name;
    // Takes the host as an argument, so one list serves every new ParamHost. The result is widened
    // to int, which lets signed and unsigned 16-bit members share one comparison.
    std::function<int(ParamHost&)> get;
    // Not always 0: an all-zero field can select the first entry of a table, as with bgnt_weight
    // at 32767, or mean the opposite of its bit, as with ref_clip_half at 1.
    int zero;
};

// A member pointer is tied to both the struct and the member's type, so the signed and unsigned
// members of AEC_struct need separate helpers. Array elements and members of a nested struct
// cannot be named by such a pointer and get a lambda of their own.
std::vector<Dest> destinations() {
    // The inner lambda copies f because it is called long after the helper has returned; a
    // reference to the parameter would dangle by then.
    auto A = [](int16_t AEC_struct::*f) { return [f](ParamHost& h) { return int(h.a()->*f); }; };
    auto U = [](uint16_t AEC_struct::*f) { return [f](ParamHost& h) { return int(h.a()->*f); }; };
    auto B = [](uint16_t AEC2_struct::*f) { return [f](ParamHost& h) { return int(h.b()->*f); }; };
    auto C = [](uint16_t SCH_ctx::*f) { return [f](ParamHost& h) { return int(h.ctx()->*f); }; };
    return {
        {"es_opt", U(&AEC_struct::es_opt), 0},
        {"epc_sens", U(&AEC_struct::epc_sens), 0},
        {"lspk_dt_improv", U(&AEC_struct::lspk_dt_improv), 0},
        {"ref_clip_on", U(&AEC_struct::ref_clip_on), 0},
        {"aec_handset_mode", U(&AEC_struct::aec_handset_mode), 0},
        {"cng_add_on", U(&AEC_struct::cng_add_on), 0},
        {"second_pass_on", U(&AEC_struct::second_pass_on), 0},
        {"es_no_hold", U(&AEC_struct::es_no_hold), 0},
        {"nlp_opt", U(&AEC_struct::nlp_opt), 0},
        {"epc_disable", U(&AEC_struct::epc_disable), 0},
        {"es_echo_update_on", U(&AEC_struct::es_echo_update_on), 0},
        {"ref_gain_on", U(&AEC_struct::ref_gain_on), 0},
        // 5827 halved: a clear word 1 bit 6 halves the level.
        {"ref_clip_level", A(&AEC_struct::ref_clip_level), 2913},
        {"cng_param", U(&AEC_struct::cng_param), 0},
        {"low_level_mode", U(&AEC_struct::low_level_mode), 0},
        {"dt_mode", U(&AEC_struct::dt_mode), 0},
        {"tcl_low_init", U(&AEC_struct::tcl_low_init), 0},
        {"agc_freeze", U(&AEC_struct::agc_freeze), 0},
        {"agc_vad_opt", U(&AEC_struct::agc_vad_opt), 0},
        {"fe_vad_opt", U(&AEC_struct::fe_vad_opt), 0},
        {"ref_hb_boost", U(&AEC_struct::ref_hb_boost), 0},
        {"cng_fe_only", U(&AEC_struct::cng_fe_only), 0},
        {"fsh_overest", [](ParamHost& h) { return int(h.a()->es_alt_set.fsh_overest); }, 32767},
        {"hb_vad_on", U(&AEC_struct::hb_vad_on), 0},
        {"ref_clip_half", U(&AEC_struct::ref_clip_half), 1},
        {"bgnt_on", U(&AEC_struct::bgnt_on), 0},
        {"bgnt_weight", U(&AEC_struct::bgnt_weight), 32767},
        {"cng_lowpass_only", U(&AEC_struct::cng_lowpass_only), 0},
        {"reverb_on", B(&AEC2_struct::reverb_on), 0},
        {"reverb_band", [](ParamHost& h) { return int(h.b()->reverb_band); }, 5},
        // The suppressor's update maps the three indices to their lower bounds
        // (the second and third at 0.8): index 0 is 26.
        {"reverb_floor0", [](ParamHost& h) { return int(h.b()->reverb_floor[0]); }, 26},
        {"reverb_floor1", [](ParamHost& h) { return int(h.b()->reverb_floor[1]); }, 21},
        {"reverb_floor2", [](ParamHost& h) { return int(h.b()->reverb_floor[2]); }, 21},
        {"reverb_switch_speed", B(&AEC2_struct::reverb_switch_speed), 300},
        {"ref_hpf_on", C(&SCH_ctx::ref_hpf_on), 0},
        {"long_filter_on", C(&SCH_ctx::long_filter_on), 0},
        {"whistle_init_delay", C(&SCH_ctx::whistle_init_delay), 0},
        {"mic_delay", [](ParamHost& h) { return int(h.ctx()->mic_delay); }, 0},
    };
}

TEST(AecParams, AllZeroWordsGiveTheZeroFieldValues) {
    ParamHost h;
    h.clear_words();
    h.update();
    const auto dests = destinations();
    // The count guards a pair of lists: the next test has one case for each entry, so a new
    // destination has to be added in both places and this number raised.
    ASSERT_EQ(dests.size(), 38u);
    for (const Dest& d : dests) EXPECT_EQ(d.get(h), d.zero) << d.name;
}

// Every descriptor's field set to all ones, alone: the value reaches its own
// destination and no other.
TEST(AecParams, EachFieldReachesOnlyItsOwnDestination) {
    // word, bit and width place the field, bit being its lowest bit, and want is the converted
    // value rather than the raw one. For {9, 11, 2} the mask is 3 << 11 = 0x1800, the field reads
    // 3, and fsh_overest must be 11626, the value the converter test lists for
    // AES_overestimation(3).
    struct Case {
        int word, bit, width;
        const char* dest;
        int want;
    } cases[] = {
        {0, 10, 2, "es_opt", 3},
        {0, 12, 2, "epc_sens", 3},
        {0, 14, 1, "lspk_dt_improv", 1},
        {0, 15, 1, "ref_clip_on", 1},
        {1, 0, 1, "aec_handset_mode", 1},
        {1, 5, 1, "cng_add_on", 1},
        {1, 7, 1, "second_pass_on", 1},
        {1, 10, 1, "es_no_hold", 1},
        {1, 11, 1, "nlp_opt", 1},
        {1, 13, 1, "epc_disable", 1},
        {2, 15, 1, "es_echo_update_on", 1},
        {5, 14, 1, "ref_gain_on", 1},
        {6, 0, 4, "ref_clip_level", 32767 / 2},  // 0 dB, halved
        {12, 0, 5, "cng_param", 31},
        {12, 7, 1, "low_level_mode", 1},
        {17, 8, 2, "dt_mode", 3},
        {18, 15, 1, "tcl_low_init", 1},
        {3, 14, 1, "agc_freeze", 1},
        {3, 13, 1, "agc_vad_opt", 1},
        {0, 8, 1, "fe_vad_opt", 1},
        {1, 4, 1, "ref_hb_boost", 1},
        {12, 5, 1, "cng_fe_only", 1},
        {9, 11, 2, "fsh_overest", 11626},
        {12, 8, 1, "hb_vad_on", 1},
        {1, 6, 1, "ref_clip_half", 0},
        {7, 15, 1, "bgnt_on", 1},
        {7, 13, 2, "bgnt_weight", 16777},
        {11, 9, 1, "cng_lowpass_only", 1},
        {11, 12, 1, "reverb_on", 1},
        {11, 13, 1, "reverb_band", 7},
        {29, 0, 5, "reverb_floor0", 32767},  // index 31: 0 dB
        {29, 5, 5, "reverb_floor1", 26213},
        {29, 10, 5, "reverb_floor2", 26213},
        {29, 15, 1, "reverb_switch_speed", 200},
        {12, 6, 1, "ref_hpf_on", 1},
        {12, 15, 1, "long_filter_on", 1},
        {15, 0, 8, "whistle_init_delay", 255},
        {15, 8, 4, "mic_delay", 15},
    };
    const auto dests = destinations();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.dest);
        // A new host for each case, so that no word or converted value left by the previous case
        // can hide a field that went to the wrong place.
        ParamHost h;
        h.clear_words();
        // Makes width ones and shifts them into position: width 2 at bit 10 gives 0x0C00. All
        // other words stay zero.
        h.word(k.word, uint16_t(((1u << k.width) - 1) << k.bit));
        h.update();
        // Reads all 38 destinations for each case, so a mask that is too wide or misplaced shows
        // up at the neighbour it disturbs as well as at the field itself.
        for (const Dest& d : dests) {
            int want = d.name == k.dest ? k.want : d.zero;
            // Without the halving the clip level is the table's first entry.
            if (d.name == "ref_clip_level" && std::string(k.dest) == "ref_clip_half") want = 5827;
            EXPECT_EQ(d.get(h), want) << d.name;
        }
    }
}

// Bit 6 of word 1 decides the halving and the low four bits of word 6 pick the level, so the four
// cases cover both settings at both ends of the table. Halving drops the fraction: 5827 gives 2913
// and 32767 gives 16383. If the stored level were halved in place, the second update would turn
// 2913 into 1456.
TEST(AecParams, ClipLevelIsHalvedOnceAtEveryUpdate) {
    struct Case {
        uint16_t word1, word6;
        int16_t want;
    } cases[] = {{0x0000, 0, 2913}, {0x0040, 15, 32767}, {0x0000, 15, 16383}, {0x0040, 0, 5827}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.word6);
        ParamHost h;
        h.clear_words();
        h.word(1, k.word1);
        h.word(6, k.word6);
        h.update();
        EXPECT_EQ(h.a()->ref_clip_level, k.want);
        h.update();  // the same words again: converted afresh, never halved twice
        EXPECT_EQ(h.a()->ref_clip_level, k.want);
        // Asked only after the repeated update, since the first one may differ from what init()
        // left. In the halved cases this also shows that the stored, halved level is not mistaken
        // for a change from the table value.
        EXPECT_EQ(check_module_triggered_to_reset(&h.ctx()->parser, ENH_MODULE_AEC), 0)
            << "an unchanged update triggers nothing";
    }
}

TEST(AecParams, ReverbBandAndSwitchSpeedByTheirBits) {
    // Both bits are switched together here; the effect of each one alone is covered by
    // EachFieldReachesOnlyItsOwnDestination.
    for (int bit : {0, 1}) {
        ParamHost h;
        h.clear_words();
        h.word(11, uint16_t(bit << 13));
        h.word(29, uint16_t(bit << 15));
        h.update();
        EXPECT_EQ(h.b()->reverb_band, bit ? 7 : 5);
        EXPECT_EQ(h.b()->reverb_switch_speed, bit ? 200 : 300);
    }
}

// Between two updates, a change of a reset-relevant field marks the module
// for reset; a change of other bits of the same word, or of a plain field, does not.
TEST(AecParams, ResetTriggersFollowTheirOwnBits) {
    // bits is the whole new value of the word and want the trigger expected from it. The two cases
    // on word 0 divide it between them: bit 15 triggers, while 0x7C00, bits 10 to 14, does not.
    struct Case {
        int word;
        uint16_t bits;
        int want;
    } cases[] = {
        {0, 0x8000, 1},   // ref_clip_on
        {0, 0x7C00, 0},   // es_opt, epc_sens, lspk_dt_improv
        {6, 0x0003, 1},   // clip level index
        {6, 0x0010, 0},   // above the clip field
        {1, 0x0040, 1},   // ref_clip_half: the halved level follows, by its own bit
        {7, 0x8000, 0},   // bgnt_on
        {12, 0x8000, 1},  // long_filter_on
        {15, 0x0F00, 1},  // mic_delay
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "word " << k.word << " bits " << k.bits);
        ParamHost h;
        h.clear_words();
        h.update();
        // The first update takes the module from its initial words to zero and may itself trigger.
        // Repeating it with the same words gives a quiet baseline.
        h.update();
        // Fatal on purpose: with a trigger already pending, a result of 1 below would say nothing
        // about the bits under test.
        ASSERT_EQ(check_module_triggered_to_reset(&h.ctx()->parser, ENH_MODULE_AEC), 0);
        // Replaces the whole word. As it was zero before, the bits that differ from the last
        // update are exactly k.bits.
        h.word(k.word, k.bits);
        h.update();
        EXPECT_EQ(check_module_triggered_to_reset(&h.ctx()->parser, ENH_MODULE_AEC), k.want);
    }
}

TEST(AecParams, TheUpdateCopiesTheDualMicrophoneSwitch) {
    ParamHost h;
    h.clear_words();
    h.update();
    // Compares with whatever value the context holds after a normal update, so this line does not
    // depend on the default of the switch.
    EXPECT_EQ(h.a()->dmnr_on_copy, h.ctx()->dmnr_on);
    h.ctx()->dmnr_on = 1;
    // The switch is written into the context by hand, and the module's own update is called
    // directly with record 0, so nothing else runs between the write and the copy.
    ENH_API_Update_AEC(h.ctx(), &h.rec[0]);
    EXPECT_EQ(h.a()->dmnr_on_copy, 1);
}

// ---- converters -------------------------------------------------------------------------

TEST(AecConverters, TablesAndRulesForEveryFieldValueAndBeyond) {
    // Inputs past the field's range are listed because the converters differ there. AEC_clip_value
    // holds its last entry, Reverb_band_Switch returns the input unchanged (9 gives 9), and
    // AEC_AES_bound wraps at 16 bits: 33 x 2048 = 67584, less 65536, is 2048.
    struct Case {
        const char* name;
        uint16_t (*fn)(uint16_t);
        // Pairs of input and expected output. Residual_echo_cal shows why both ends are listed: 1
        // to 15 give powers of two, up to 32768, but 0 gives 0 rather than 1, and so does 16,
        // where the power no longer fits.
        std::vector<std::pair<uint16_t, uint16_t>> io;
    } cases[] = {
        {"AEC_clip_value",
         AEC_clip_value,
         {{0, 5827},
          {1, 6538},
          {2, 7336},
          {3, 8231},
          {4, 9235},
          {5, 10362},
          {6, 11627},
          {7, 13045},
          {8, 14637},
          {9, 16423},
          {10, 18427},
          {11, 20675},
          {12, 23198},
          {13, 26029},
          {14, 29205},
          {15, 32767},
          {16, 32767},
          {65535, 32767}}},
        {"AES_overestimation",
         AES_overestimation,
         {{0, 32767}, {1, 23197}, {2, 16384}, {3, 11626}, {4, 11626}, {65535, 11626}}},
        {"BGNT_stepsize_weighting_value",
         BGNT_stepsize_weighting_value,
         {{0, 32767}, {1, 26214}, {2, 20972}, {3, 16777}, {9, 16777}}},
        {"ES_estimated_echo_control",
         ES_estimated_echo_control,
         {{0, 0}, {1, 9830}, {2, 22938}, {3, 32767}, {7, 32767}}},
        {"Residual_echo_cal",
         Residual_echo_cal,
         {{0, 0}, {1, 2}, {2, 4}, {3, 8}, {7, 128}, {15, 32768}, {16, 0}, {40, 0}}},
        {"AEC_AES_bound",
         AEC_AES_bound,
         {{0, 0}, {1, 2048}, {15, 30720}, {31, 63488}, {32, 0}, {33, 2048}}},
        {"Reverb_band_Switch", Reverb_band_Switch, {{0, 5}, {1, 7}, {2, 2}, {9, 9}}},
        {"Reverb_switch_speed", Reverb_switch_speed, {{0, 300}, {1, 200}, {2, 2}, {500, 500}}},
        {"DT_thd_value", DT_thd_value, {{0, 2000}, {1, 21700}, {3, 3}, {65535, 65535}}},
    };
    for (const Case& c : cases)
        for (const auto& p : c.io)
            EXPECT_EQ(c.fn(p.first), p.second) << c.name << "(" << p.first << ")";
}

}  // namespace
