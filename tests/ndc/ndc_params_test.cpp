// Parameter maps of modules 7, 8, 12 and 13: every field through the host's
// words, the fields that reset their module, and the derived words.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/lifecycle_fixture.h"
#include "cb/cb_struct.h"
#include "core/module_api.h"
#include "frontend/fe_struct.h"
#include "ndc/ndc_stages.h"

namespace {

using testhost::Host;
using Getter = int32_t (*)(SCH_ctx*);

// Each macro makes a getter from a member path. f is pasted as text, so nested and indexed members
// such as ul_chan.nr_level work, and the lambda captures nothing, which lets it convert to the
// plain function pointer Getter.
#define NR_(f) [](SCH_ctx* c) { return int32_t(c->nr->f); }
#define DRC_(f) [](SCH_ctx* c) { return int32_t(c->drc->f); }
#define NDC_(f) [](SCH_ctx* c) { return int32_t(c->ndc->f); }

// One row of a parameter table, filled by position, so the member order here has to match the
// rows. shift is the field's lowest bit and value is not yet shifted: 300 at shift 7 is written as
// 38400.
struct Field {
    int module;
    int word, shift, width;
    // Whether this change must make the host reset run the module's own reset. It belongs to the
    // change rather than the field: writing bits that are already there gives false even for a
    // resetting field.
    bool resets;
    uint16_t value;  // the field's bits
    int32_t want;    // the stored value (a converter's output where it has one)
    Getter get;
    const char* name;
};

// The strings must match the trace entries exactly, as check_field looks them up by comparison.
// Module 13 is served by the default branch.
const char* reset_name(int module) {
    switch (module) {
        case ENH_MODULE_NR:
            return "ENH_API_Reset_NR";
        case ENH_MODULE_DRC:
            return "ENH_API_Reset_DRC";
        case ENH_MODULE_GDRC:
            return "ENH_API_Reset_GDRC";
        default:
            return "ENH_API_Reset_NR_48k";
    }
}

// Sets one field's bits on a started instance, updates and resets, and checks
// the stored value and whether the module's reset ran.
void check_field(const Field& f) {
    const bool record = f.module == ENH_MODULE_NR_48K;
    Host h(record ? ENH_MODE_RECORD_MONO : ENH_MODE_SPEECH_16K, record ? 48000 : 16000);
    h.start();
    // The word carries only this field, with its other bits zero. The stored value can be read
    // after update(); the reset decision shows only in the reset() that follows.
    h.word(f.word, uint16_t(f.value << f.shift));
    h.update();
    EXPECT_EQ(f.get(h.ctx()), f.want) << f.name;
    // Tracing starts after the update, so a module reset made by start() is not mistaken for one
    // caused by this field.
    h.start_trace();
    h.reset();
    const std::vector<std::string> calls = h.stop_trace();
    const bool ran = std::find(calls.begin(), calls.end(), reset_name(f.module)) != calls.end();
    EXPECT_EQ(ran, f.resets) << f.name << ": the module reset " << (ran ? "ran" : "did not run");
}

const int M7 = ENH_MODULE_NR, M8 = ENH_MODULE_DRC, M12 = ENH_MODULE_GDRC, M13 = ENH_MODULE_NR_48K;

// Module 7 stores these fields as written, so value and want agree in each row. Four rows ask for
// a reset: the two reducer switches and the two fast_init flags.
const Field kModule7[] = {
    {M7, 4, 0, 1, true, 1, 1, NR_(ul_nr_on), "ul_nr_on"},
    {M7, 4, 1, 1, false, 1, 1, NR_(ul_fast_freeze), "ul_fast_freeze"},
    {M7, 4, 2, 1, true, 1, 1, NR_(dl_nr_on), "dl_nr_on"},
    {M7, 4, 5, 1, false, 1, 1, NR_(ul_dg_with_gdrc), "ul_dg_with_gdrc"},
    {M7, 4, 8, 1, false, 1, 1, NR_(lowband_gate_off), "lowband_gate_off"},
    {M7, 4, 9, 1, false, 1, 1, NR_(hf_tone_on), "hf_tone_on"},
    {M7, 4, 10, 2, false, 2, 2, NR_(noise_speed), "noise_speed"},
    {M7, 8, 6, 3, false, 5, 5, NR_(ul_chan.nr_level), "ul nr_level"},
    {M7, 8, 9, 3, false, 6, 6, NR_(dl_chan.nr_level), "dl nr_level"},
    {M7, 9, 4, 2, false, 3, 3, NR_(pre_emph_sel), "pre_emph_sel"},
    {M7, 10, 7, 1, true, 1, 1, NR_(dl_fast_init), "dl_fast_init"},
    {M7, 10, 9, 1, true, 1, 1, NR_(ul_fast_init), "ul_fast_init"},
    {M7, 10, 8, 1, false, 1, 1, NR_(dl_long_init), "dl_long_init"},
    {M7, 10, 10, 1, false, 1, 1, NR_(ul_long_init), "ul_long_init"},
    {M7, 10, 12, 1, false, 1, 1, NR_(ul_cn_level), "ul_cn_level"},
    {M7, 10, 13, 3, false, 7, 7, NR_(dl_cn_level), "dl_cn_level"},
    {M7, 11, 14, 2, false, 3, 3, NR_(nr_apply_off), "nr_apply_off"},
};

// Many rows go through a converter. vce_on is inverted, so 1 is stored as 0; noise_db_gain turns 0
// into -9 and 5 into 6. Fields with a second row show that setting 0 has a value of its own:
// dl_quiet_thd 0 gives 32767, while 3 gives 164.
const Field kModule8[] = {
    {M8, 5, 13, 1, false, 1, 0, [](SCH_ctx* c) { return int32_t(c->vce_on); }, "vce_on"},
    {M8, 6, 4, 3, false, 5, 6, NR_(asie_rec.noise_db_gain), "noise_db_gain"},
    {M8, 6, 4, 3, false, 0, -9, NR_(asie_rec.noise_db_gain), "noise_db_gain 0"},
    {M8, 6, 7, 2, false, 2, 5460, NR_(asie_rec.enhance_level), "enhance_level"},
    {M8, 6, 9, 2, false, 1, 1, NR_(asie_rec.safe_gain_level), "safe_gain_level"},
    {M8, 6, 11, 2, false, 3, 15872, NR_(asie_rec.loud_noise_thd), "loud_noise_thd"},
    {M8, 9, 2, 2, false, 1, 50, NR_(asie_rec.attack_steps), "attack_steps"},
    {M8, 9, 8, 2, false, 2, 300, NR_(asie_rec.release_steps), "release_steps"},
    {M8, 3, 6, 2, true, 2, 2, NR_(ul_eq_preset), "ul_eq_preset"},
    {M8, 3, 8, 1, false, 1, 1, NR_(ul_exp_ramp_on), "ul_exp_ramp_on"},
    {M8, 25, 8, 2, true, 2, 16422, DRC_(ul_end_gain), "ul_end_gain"},
    {M8, 4, 6, 1, false, 1, 1, NR_(dl_exp_ramp_on), "dl_exp_ramp_on"},
    {M8, 3, 10, 1, false, 1, 1, NR_(dl_prefilter_off), "dl_prefilter_off"},
    {M8, 3, 11, 1, false, 1, 300, NR_(exp_echo_thd), "exp_echo_thd"},
    {M8, 3, 11, 1, false, 0, 41, NR_(exp_echo_thd), "exp_echo_thd 0"},
    {M8, 4, 3, 1, false, 1, 1, NR_(dl_cn_on), "dl_cn_on"},
    {M8, 4, 12, 2, true, 3, 3, NR_(ul_drc_mode), "ul_drc_mode"},
    {M8, 4, 14, 1, false, 1, 1, NR_(ul_cn_on), "ul_cn_on"},
    {M8, 4, 15, 1, false, 1, 1, NR_(fwb_shaping_off), "fwb_shaping_off"},
    {M8, 5, 7, 1, false, 1, 1, NR_(dl_quiet_pass_off), "dl_quiet_pass_off"},
    {M8, 5, 8, 2, true, 3, 3, NR_(dl_bnd_release), "dl_bnd_release"},
    {M8, 5, 10, 3, true, 5, 5, NR_(dl_pwr_limit_sel), "dl_pwr_limit_sel"},
    {M8, 8, 0, 3, true, 4, 4, NR_(dl_eq_preset), "dl_eq_preset"},
    {M8, 8, 12, 2, false, 2, 2, NR_(ul_noise_offset), "ul_noise_offset"},
    {M8, 8, 14, 1, false, 1, 1, NR_(ul_exp_gate_off), "ul_exp_gate_off"},
    {M8, 8, 15, 1, false, 1, 1, NR_(dl_exp_gate_off), "dl_exp_gate_off"},
    {M8, 14, 14, 1, false, 1, 1, NR_(mic2_drc_mode_on), "mic2_drc_mode_on"},
    {M8, 14, 15, 1, false, 1, 1, NR_(eq_common_on), "eq_common_on"},
    {M8, 10, 0, 1, false, 1, 1, NR_(dl_agc_on), "dl_agc_on"},
    {M8, 10, 6, 1, false, 1, 1, NR_(dl_bnd_hold_quiet), "dl_bnd_hold_quiet"},
    {M8, 10, 11, 1, false, 1, 1, NR_(gdrc_dg_skip), "gdrc_dg_skip"},
    {M8, 11, 6, 1, false, 1, 1, NR_(ul_coring_on), "ul_coring_on"},
    {M8, 11, 7, 2, false, 2, 9, NR_(ul_coring_level), "ul_coring_level"},
    {M8, 54, 15, 1, false, 1, 1, NR_(t2f_on), "t2f_on"},
    {M8, 25, 13, 2, false, 3, 164, NR_(dl_quiet_thd), "dl_quiet_thd"},
    {M8, 25, 13, 2, false, 0, 32767, NR_(dl_quiet_thd), "dl_quiet_thd 0"},
    {M8, 3, 0, 2, false, 2, 2, DRC_(ul_gain.exp_mode), "ul exp_mode"},
    {M8, 3, 2, 2, true, 3, 3, DRC_(ul_bnd_idx), "ul_bnd_idx"},
    {M8, 3, 4, 2, false, 1, 11627, DRC_(ul_gain.exp_factor), "ul exp_factor"},
    {M8, 5, 0, 2, false, 3, 3, DRC_(dl_gain.exp_mode), "dl exp_mode"},
    {M8, 5, 2, 2, true, 2, 2, DRC_(dl_bnd_idx), "dl_bnd_idx"},
    {M8, 5, 4, 2, false, 3, 5813, DRC_(dl_gain.exp_factor), "dl exp_factor"},
    {M8, 7, 0, 4, false, 9, 9, DRC_(ul_gain.gain_idx), "ul gain_idx"},
    {M8, 7, 4, 4, false, 12, 12, DRC_(dl_gain.gain_idx), "dl gain_idx"},
    {M8, 5, 6, 1, false, 1, 1, DRC_(gdrc_dg_gain_on), "gdrc_dg_gain_on"},
    {M8, 6, 15, 1, false, 1, 1, DRC_(dl_lookahead_on), "dl_lookahead_on"},
    {M8, 6, 13, 2, false, 2, 2, DRC_(vce_bnd_idx), "vce_bnd_idx"},
    {M8, 8, 3, 1, false, 1, 32767, DRC_(dl_cc_strength), "dl_cc_strength"},
    {M8, 8, 4, 2, false, 2, 16, DRC_(dl_cc_thd), "dl_cc_thd"},
    {M8, 10, 2, 1, false, 1, 1, DRC_(ul_gain.eq_host_on), "ul eq_host_on"},
    {M8, 10, 3, 1, false, 1, 1, DRC_(ul_gain.fir_sel), "ul fir_sel"},
    {M8, 10, 4, 1, false, 1, 1, DRC_(dl_gain.eq_host_on), "dl eq_host_on"},
    {M8, 10, 5, 1, false, 1, 1, DRC_(dl_gain.fir_sel), "dl fir_sel"},
};

// The arithmetic behind the wanted values: mbdrc_freq counts in steps of 40 (100 gives 4000),
// ratios are stored plus one (15 gives 16), top levels and thresholds are times 128 (20 gives
// 2560), band thresholds times -128 (10 gives -1280) and band hysteresis times 256. In word 32 the
// downlink fields sit eight bits above the uplink ones.
const Field kModule12[] = {
    {M12, 19, 0, 1, true, 1, 1, DRC_(mbdrc_on), "mbdrc_on"},
    {M12, 20, 15, 1, true, 1, 1, DRC_(mbpl_fb_sel), "mbpl_fb_sel"},
    {M12, 21, 0, 7, true, 100, 4000, DRC_(mbdrc_freq[0]), "mbdrc_freq 0"},
    {M12, 21, 7, 9, true, 300, 12000, DRC_(mbdrc_freq[1]), "mbdrc_freq 1"},
    {M12, 25, 15, 1, true, 1, 1, DRC_(mbpl_fb_hard), "mbpl_fb_hard"},
    {M12, 32, 0, 1, true, 1, 1, DRC_(ul_gdrc_on), "ul_gdrc_on"},
    {M12, 32, 8, 1, true, 1, 1, DRC_(dl_gdrc_on), "dl_gdrc_on"},
    {M12, 32, 1, 3, false, 3, 3, DRC_(ul_gstate.gdrc_tav), "ul tav"},
    {M12, 32, 1, 3, false, 0, 1, DRC_(ul_gstate.gdrc_tav), "ul tav 0"},
    {M12, 32, 9, 3, false, 6, 5, DRC_(dl_gstate.gdrc_tav), "dl tav 6"},
    {M12, 32, 4, 2, true, 3, 3, DRC_(ul_gstate.gdrc_delay_steps), "ul delay steps"},
    {M12, 32, 12, 2, true, 2, 2, DRC_(dl_gstate.gdrc_delay_steps), "dl delay steps"},
    {M12, 32, 6, 2, false, 3, -18, DRC_(ul_gstate.gdrc_min_gain), "ul min gain"},
    {M12, 32, 14, 2, false, 1, -9, DRC_(dl_gstate.gdrc_min_gain), "dl min gain"},
    {M12, 33, 0, 3, false, 5, 5, DRC_(ul_gstate.gdrc_attack_idx[0]), "ul attack 0"},
    {M12, 37, 11, 3, false, 6, 6, DRC_(dl_gstate.gdrc_release_idx[4]), "dl release 4"},
    {M12, 35, 6, 2, false, 3, 3, DRC_(ul_gstate.gdrc_hysteresis[2]), "ul hysteresis 2"},
    {M12, 36, 14, 2, false, 2, 2, DRC_(dl_gstate.gdrc_hysteresis[3]), "dl hysteresis 3"},
    {M12, 38, 0, 8, false, 15, 16, DRC_(ul_gstate.gdrc_ratio[0]), "ul ratio 0"},
    {M12, 42, 8, 8, false, 255, 256, DRC_(dl_gstate.gdrc_ratio[4]), "dl ratio 4"},
    {M12, 43, 0, 4, false, 15, 1920, DRC_(ul_gstate.gdrc_top_level), "ul top level"},
    {M12, 43, 4, 8, false, 255, 32640, DRC_(dl_gstate.gdrc_top_level), "dl top level"},
    {M12, 44, 0, 8, false, 20, 2560, DRC_(ul_gstate.gdrc_threshold[1]), "ul threshold 1"},
    {M12, 47, 8, 8, false, 200, 25600, DRC_(dl_gstate.gdrc_threshold[4]), "dl threshold 4"},
    {M12, 19, 1, 3, false, 6, 6, DRC_(mbdrc_band[0].batt_idx), "band 0 attack"},
    {M12, 19, 12, 2, false, 3, 768, DRC_(mbdrc_band[1].bhyst), "band 1 hysteresis"},
    {M12, 20, 6, 3, false, 4, 4, DRC_(mbdrc_band[2].brel_idx), "band 2 release"},
    {M12, 24, 0, 5, false, 10, -1280, DRC_(mbdrc_band[3].bavg_thd), "band 3 average"},
    {M12, 23, 5, 5, false, 31, -3968, DRC_(mbdrc_band[1].bpeak_thd), "band 1 peak"},
    {M12, 25, 3, 3, false, 4, 5, DRC_(mbdrc_band[3].btav), "band 3 frames"},
    {M12, 20, 12, 3, false, 7, 7, DRC_(mbdrc_band[3].batt_idx), "band 3 attack"},
    {M12, 25, 6, 2, false, 1, 256, DRC_(mbdrc_band[3].bhyst), "band 3 hysteresis"},
};

// The 48 kHz reducer reads some of the same bits differently: word 4 bit 9 is hf_tone_on for
// module 7 but nr48_option here, and lowband_gate_off resets here though not there, while ul_nr_on
// is the reverse. The sup_bound 0 row writes the bits already present, so it asks for no reset
// although a real change of that field does.
const Field kModule13[] = {
    {M13, 4, 0, 1, false, 1, 1, NR_(ul_nr_on), "ul_nr_on"},
    {M13, 4, 4, 2, true, 2, 11627, NR_(ul_chan.sup_bound), "sup_bound"},
    {M13, 4, 4, 2, false, 0, 23198, NR_(ul_chan.sup_bound), "sup_bound 0 (unchanged bits)"},
    {M13, 4, 8, 1, true, 1, 1, NR_(lowband_gate_off), "lowband_gate_off"},
    {M13, 4, 9, 1, true, 1, 1, NR_(nr48_option), "nr48_option"},
    {M13, 4, 14, 1, false, 1, 1, NR_(ul_cn_on), "ul_cn_on"},
    {M13, 5, 15, 1, true, 1, 1, NR_(nr48_spare), "word 5 bit 15"},
    {M13, 7, 0, 4, false, 11, 11, DRC_(ul_gain.gain_idx), "gain_idx"},
    {M13, 8, 6, 3, false, 4, 4, NR_(dl_chan.nr_level), "nr_level (copied to channel 1)"},
    {M13, 9, 6, 1, true, 1, 1, NR_(ul_chan.gain_time_smooth), "gain_time_smooth"},
    {M13, 9, 12, 2, true, 1, 25967, NR_(ul_chan.ambient_cal), "ambient_cal"},
    {M13, 10, 2, 1, false, 1, 1, DRC_(ul_gain.eq_host_on), "eq_host_on"},
    {M13, 10, 3, 1, false, 1, 1, DRC_(ul_gain.fir_sel), "fir_sel"},
    {M13, 10, 8, 1, true, 1, 8250, NR_(dl_chan.vad_factor), "vad_factor"},
    {M13, 10, 9, 1, false, 1, 1, NR_(ul_fast_init), "ul_fast_init"},
    {M13, 6, 6, 2, true, 3, 3, NDC_(tilt_mode), "tilt_mode"},
    {M13, 6, 13, 3, true, 5, 5, NDC_(floor_offset_sel), "floor_offset_sel"},
    {M13, 9, 9, 2, true, 2, 2, NDC_(floor_mid_boost), "floor_mid_boost"},
    {M13, 9, 14, 2, true, 3, 3, NDC_(floor_low_boost), "floor_low_boost"},
};

// Each row runs on an instance of its own, so fields cannot influence one another, and a failed
// row does not stop the rest because check_field uses EXPECT.
TEST(NdcParams, Module7Fields) {
    for (const Field& f : kModule7) check_field(f);
}
TEST(NdcParams, Module8Fields) {
    for (const Field& f : kModule8) check_field(f);
}
TEST(NdcParams, Module12Fields) {
    for (const Field& f : kModule12) check_field(f);
}
TEST(NdcParams, Module13Fields) {
    for (const Field& f : kModule13) check_field(f);
}

TEST(NdcParams, ConverterTables) {
    EXPECT_EQ(Set_NR_VAD_thd(1), 8250);
    EXPECT_EQ(Set_NR_VAD_thd(0), 4125);
    EXPECT_EQ(Set_NR_VAD_thd(2), 4125);
    EXPECT_EQ(Set_ambient_noise_calibra(2), 6523);
    EXPECT_EQ(Set_ambient_noise_calibra(3), 10338);
    EXPECT_EQ(Set_NR_SUP_Bound(3), 32767);
    EXPECT_EQ(VCE_convert_switch(0), 1);
    EXPECT_EQ(VCE_convert_switch(1), 0);
    for (uint16_t v : {0, 1}) EXPECT_EQ(Set_GDRC_TAV(v), 1) << v;
    for (uint16_t v : {5, 6, 7}) EXPECT_EQ(Set_GDRC_TAV(v), 5) << v;
    // A negative threshold travels in an unsigned word: -7 goes in as 65529, is doubled, and reads
    // as -14 once cast back to int16_t.
    EXPECT_EQ(int16_t(Convert_SonavistaThd1Inx(uint16_t(-7))), -14);
    EXPECT_EQ(UL_End_Suppress_Level_Target(0), 0);
    EXPECT_EQ(UL_End_Suppress_Level_Target(3), 13045);
    EXPECT_EQ(TCLW_Suppress_Level(0), 3);
    EXPECT_EQ(Set_CP_noise_level(1), 413);
    EXPECT_EQ(DL_DRC_Exp_Gain_Target(2), 8212);
    EXPECT_EQ(DL_CC_Threshold(0), 22);
    EXPECT_EQ(Set_MBDRC_TAV(4), 5);
    EXPECT_EQ(ASIE_convert_enhanceLevel(9), 16383) << "outside 0..3";
    EXPECT_EQ(ASIE_convert_sii_smooth_thd(3), 19660);
}

TEST(NdcParams, MicrophoneArrayTakeOverSwitchesTheUplinkReducerOff) {
    Host h(ENH_MODE_SPEECH_16K);
    h.start();
    h.word(4, 0x3);  // ul_nr_on, ul_fast_freeze
    h.update();
    SCH_ctx* c = h.ctx();
    c->nr->ul_chan.nr_frame_cnt = 77;
    // The request in the context outranks the host's word, which still has both bits set. The
    // update is called directly so that it sees the flag as set here.
    c->nr_off_req = 1;
    ENH_API_Update_NR(c, &h.rec[0]);
    EXPECT_EQ(c->nr->ul_nr_on, 0);
    EXPECT_EQ(c->nr->ul_fast_freeze, 0);
    EXPECT_EQ(c->nr->ul_chan.nr_frame_cnt, 0);
    // Loudspeaker dual-microphone use with the uplink reducer on keeps the level index.
    c->nr_off_req = 0;
    // Word 4 still holds 0x3, so the reducer is on again once the request is gone. Both mode
    // entries then stay 0 and the loudspeaker input flag is set.
    c->dmnr_on = 1;
    c->dmnr_spk_mode = 1;
    ENH_API_Update_NR(c, &h.rec[0]);
    EXPECT_EQ(c->nr->dmnr_nr_mode[0], 0);
    EXPECT_EQ(c->nr->dmnr_nr_mode[1], 0);
    EXPECT_EQ(c->nr->dmnr_spk_in, 1);
    // With the reducer bit cleared and neither loudspeaker nor single-microphone use, the mode
    // becomes 1, the value with which the NR frame leaves its level indexes alone. The context
    // flags are written after update() so that they hold at the direct call.
    h.word(4, 0);
    h.update();
    c->dmnr_on = 1;
    c->dmnr_spk_mode = 0;
    c->single_mic_mode = 0;
    ENH_API_Update_NR(c, &h.rec[0]);
    EXPECT_EQ(c->nr->dmnr_nr_mode[0], 1) << "handset dual-microphone NR";
}

TEST(NdcParams, AsieNoiseSourceFollowsTheDualMicrophoneConfiguration) {
    Host h(ENH_MODE_SPEECH_16K);
    h.start();
    SCH_ctx* c = h.ctx();
    cb_postfiltering* pf = c->cb->pf_ptr;
    // A noise source is chosen only with dual-microphone use on and loudspeaker mode off:
    // evad2.stat_noise when cb_vad2_on is set, pow_mic2 when dmnr_active is. In the other cases
    // the pointer is null and asie_on is 0.
    struct Case {
        uint16_t dmnr_on, vad2, active, spk;
        uint16_t asie_on;
        const int32_t* src;
    } cases[] = {{1, 1, 0, 0, 1, c->cb->evad2.stat_noise},
                 {1, 0, 1, 0, 1, pf->pow_mic2},
                 {1, 0, 0, 0, 0, nullptr},
                 {1, 1, 1, 1, 0, nullptr},
                 {0, 1, 1, 0, 0, nullptr}};
    for (const Case& k : cases) {
        c->dmnr_on = k.dmnr_on;
        c->cb_vad2_on = k.vad2;
        c->dmnr_active = k.active;
        c->dmnr_spk_mode = k.spk;
        ENH_API_Update_DRC(c, &h.rec[0]);  // word 5 bit 13 clear: VCE on
        EXPECT_EQ(c->vce_on, 1);
        EXPECT_EQ(c->nr->asie_rec.asie_on, k.asie_on) << k.vad2 << k.active << k.spk;
        EXPECT_EQ(c->nr->asie_noise_src, k.src);
    }
    // Bit 13 of word 5 turns VCE off. The flags then repeat the first case, which gave 1, so the 0
    // comes from VCE alone.
    h.word(5, 0x2000);
    h.update();
    c->dmnr_on = 1;
    c->cb_vad2_on = 1;
    c->dmnr_spk_mode = 0;
    ENH_API_Update_DRC(c, &h.rec[0]);
    EXPECT_EQ(c->nr->asie_rec.asie_on, 0) << "VCE off";
}

TEST(NdcParams, DigitalGainRampsAndExpanderFactors) {
    // Word 6 holds the safe gain level in bits 9 and 10; word 9 holds attack in bits 2 and 3 and
    // release in bits 8 and 9. Lengths are 160 times the step count: attack 1 is 50 steps, so
    // 8000, and release 2 is 300 steps, so 48000. Rates fall as lengths grow, except that attack 0
    // moves by 32767 over a length of 1. The cap is 6 per level, with level 0 giving 18 like level
    // 3.
    struct Case {
        uint16_t w6, w9;
        int16_t down_rate;
        int32_t down_len;
        int16_t up_rate;
        int32_t up_len;
        int16_t cap;
    } cases[] = {{0 << 9, 0, 32767, 1, 8, 16000, 18},  // attack 0, release 100, safe 0
                 {3 << 9, (1 << 2) | (1 << 8), 16, 8000, 4, 32000, 18},  // safe 7
                 {2 << 9, (2 << 2) | (2 << 8), 8, 16000, 3, 48000, 12},  // safe 3
                 {1 << 9, (3 << 2) | (3 << 8), 5, 24000, 2, 64000, 6}};  // safe 1
    for (const Case& k : cases) {
        Host h(ENH_MODE_SPEECH_16K);
        h.word(6, k.w6);
        h.word(9, k.w9);
        h.start();
        const GainControl_struct& g = h.ctx()->drc->dl_gain;
        EXPECT_EQ(g.dg_down_rate, k.down_rate);
        EXPECT_EQ(g.dg_down_len, k.down_len);
        EXPECT_EQ(g.dg_up_rate, k.up_rate);
        EXPECT_EQ(g.dg_up_len, k.up_len);
        EXPECT_EQ(g.vce_idx_max, k.cap);
    }
    Host h(ENH_MODE_SPEECH_16K);
    h.word(3, 1 << 8);  // ul_exp_ramp_on, expander factor setting 0 (23254)
    h.start();
    // 7353 is 23254 times 0.316, a cut of 10 dB. Repeating the update shows that the cut starts
    // from the table value each time; taken from the stored factor, a second pass would give about
    // 2325.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(h.ctx()->drc->ul_gain.exp_factor, 7353) << "update " << i;
        h.update();
    }
    EXPECT_EQ(h.ctx()->drc->ul_drc_mode_saved, h.ctx()->drc->ul_gain.exp_mode);
}

TEST(NdcParams, HostRateMovesToAndFrom8kHzForceResets) {
    Host h(ENH_MODE_SPEECH_16K);
    h.start();
    // Returns whether the update asked for a module reset, after checking that modules 7 and 8
    // agree. The reset itself is not run here.
    auto forced = [&](int32_t rate) {
        h.rec[0].sample_rate = rate;
        h.update();
        param_parser* p = &h.ctx()->parser;
        const bool nr = check_module_triggered_to_reset(p, ENH_MODULE_NR) != 0;
        const bool drc = check_module_triggered_to_reset(p, ENH_MODULE_DRC) != 0;
        EXPECT_EQ(nr, drc);
        return nr;
    };
    // The order matters, since each call is judged against the rate left by the one before. 16 to
    // 8 kHz and back count as moves; staying at 8 kHz does not, and no earlier request is left
    // standing.
    EXPECT_TRUE(forced(8000));
    EXPECT_EQ(h.ctx()->nr->is_8k, 1);
    EXPECT_FALSE(forced(8000));
    EXPECT_TRUE(forced(16000));
    EXPECT_EQ(h.ctx()->nr->is_8k, 0);
}

TEST(NdcParams, GraphicalDrcDerivedWords) {
    // The ceiling follows the band index, bits 2 and 3 of word 3 for the uplink and of word 5 for
    // the downlink, with the same mapping on both sides. It is not monotonic: index 3 gives -358,
    // closer to 0 than the -1101 of index 2.
    struct Case {
        uint16_t bnd;
        int16_t ceiling;
    } cases[] = {{0, 0}, {1, 0}, {2, -1101}, {3, -358}};
    for (const Case& k : cases) {
        Host h(ENH_MODE_SPEECH_16K);
        h.word(3, uint16_t(k.bnd << 2));
        h.word(5, uint16_t(0x2000 | (k.bnd << 2)));
        h.start();
        EXPECT_EQ(h.ctx()->drc->ul_gstate.gdrc_ceiling, k.ceiling) << k.bnd;
        EXPECT_EQ(h.ctx()->drc->dl_gstate.gdrc_ceiling, k.ceiling) << k.bnd;
    }
    Host h(ENH_MODE_SPEECH_16K);
    // Each delay step is worth 40, so 1 and 3 become 40 and 120.
    h.word(32, (1 << 4) | (3 << 12) | 1 | (1 << 8));  // delays 1 and 3, both GDRCs on
    h.word(19, 1);                                    // multi-band limiter on
    h.word(20, 0x8000);
    h.word(21, 50 | (200 << 7));
    h.start();
    const DRC_struct* d = h.ctx()->drc;
    EXPECT_EQ(d->ul_gstate.gdrc_delay, 40);
    EXPECT_EQ(d->dl_gstate.gdrc_delay, 120);
    // The bands take the downlink's delay of 120, not the uplink's 40, and the limiter is switched
    // on for the downlink only.
    for (const MBDRC_band_struct& b : d->mbdrc_band) EXPECT_EQ(b.bdelay, 120);
    EXPECT_EQ(d->dl_gain.mbpl_on, 1);
    EXPECT_EQ(d->ul_gain.mbpl_on, 0);
    EXPECT_EQ(d->dl_gain.mbpl_fb_on, 1);
    EXPECT_EQ(d->mbpl_rec.mbpl_freq[0], 2000);
    EXPECT_EQ(d->mbpl_rec.mbpl_freq[1], 8000);
}

TEST(NdcParams, EstimatorSwitchAndCalibrationFromTheDrcWords) {
    Host h(ENH_MODE_SPEECH_16K);
    // DRC mode 2 switches the ambient-noise estimator on; the Rig of the frame tests writes the
    // same word 4 by default. Gain index 5 selects entry 15 of dB2Linear_pos as the estimator's
    // calibration gain, so a change to the uplink gain index reaches the noise estimate as well.
    h.word(4, 2 << 12);  // uplink DRC mode 2
    h.word(7, 5);        // uplink gain index 5
    h.start();
    EXPECT_EQ(h.ctx()->fe->ane_on, 1);
    EXPECT_EQ(h.ctx()->fe->ane.ane_cal_gain, dB2Linear_pos[15]);
}

}  // namespace
