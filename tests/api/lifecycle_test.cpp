/*
 * Drives a Host through Init, Update_Parameter, Reset and Free, and compares the traced module
 * calls and the resulting context state with fixed expectations. The Host constructor does the
 * allocation; start_trace empties a log shared by the whole process and stop_trace returns a copy,
 * so a trace covers just the entries called between the two. Parameters go into the host record
 * before update(), which selects the dual-microphone variant and decides which modules the next
 * reset() sets up. The later tests cover the control words, the host's switches, the start-flag
 * counters and the fixed-point playback gain.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "api/lifecycle_fixture.h"
#include "core/module_api.h"
#include "dmnr/dmnr_struct.h"

namespace {

using testhost::Host;
using Calls = std::vector<std::string>;

// Compares whole names, so ENH_API_Init_DMNR does not also count ENH_API_Init_DMNR_spk; a function
// that was not visited gives 0.
int count(const Calls& v, const char* name) {
    return int(std::count(v.begin(), v.end(), name));
}

TEST(Lifecycle, InitVisitsTheEnabledModulesInOrder) {
    struct Case {
        uint32_t mode;
        Calls calls;
    } cases[] = {
        {2,
         {"ENH_API_Init_SCH", "ENH_API_Init_FE", "ENH_API_Init_MR", "ENH_API_Init_DL_AEC",
          "ENH_API_Init_whistle_AEC", "ENH_API_Init_AEC", "ENH_API_Init_AEC2", "ENH_API_Init_NR",
          "ENH_API_Init_DRC"}},
        {8,
         {"ENH_API_Init_SCH", "ENH_API_Init_FE", "ENH_API_Init_NR", "ENH_API_Init_DRC",
          "ENH_API_Init_STE", "ENH_API_Init_Compressor_48K"}},
        {128, {"ENH_API_Init_SCH", "ENH_API_Init_FE", "ENH_API_Init_NR", "ENH_API_Init_DRC"}},
        {3, {"ENH_API_Init_SCH"}},
    };
    for (const Case& c : cases) {
        Host h(c.mode, c.mode == 8 ? 48000 : 16000);
        // Nonzero values go in first, so the zeros checked after Init show that Init clears both
        // fields in the host's record.
        h.rec[0].pcm24 = 1;
        h.rec[0].sqos_ctrl = 9;
        h.start_trace();
        EXPECT_EQ(ENH_API_Init(h.ctx()), 0);
        EXPECT_EQ(h.stop_trace(), c.calls) << "mode " << c.mode;
        EXPECT_EQ(h.rec[0].pcm24, 0);
        EXPECT_EQ(h.rec[0].sqos_ctrl, 0);
        SCH_ctx* x = h.ctx();
        // The Host fills the memory block with 0x5A before allocation, so the ones and zeros
        // expected here must have been written by the library.
        EXPECT_EQ(x->bypass, 1);
        EXPECT_EQ(x->ul_enhance, 1);
        EXPECT_EQ(x->dl_enhance, 1);
        EXPECT_EQ(x->EPL_data_size, 9600);
        EXPECT_EQ(x->frame_cnt, 0);
        EXPECT_EQ(x->ul_frame_cnt, 0);
        EXPECT_EQ(x->dl_frame_cnt, 0);
    }
}

TEST(Lifecycle, UpdateVisitsInOrderAndCarvesTheHandsetRegionsOnce) {
    Host h(ENH_MODE_SPEECH_16K);
    h.rec[0].device_flags = 1;
    // Word 13 turns the feature on and device flag bit 0 permits the handset variant; both are
    // needed for the DMNR calls expected below.
    h.word(13, 1);  // dual-microphone NR on
    h.init();
    h.start_trace();
    h.update();
    const Calls first = h.stop_trace();
    const Calls expect = {"ENH_API_Update_SCH",
                          "ENH_API_Update_MR",
                          "ENH_API_Update_AEC",
                          "ENH_API_Update_ES",
                          "ENH_API_Update_DL_AEC",
                          "ENH_API_Update_whistle_AEC",
                          "ENH_API_DMNR_Alloc_BankB",
                          "ENH_API_CB_Alloc_FFT",
                          "ENH_API_Init_DMNR",
                          "ENH_API_Init_CB",
                          "ENH_API_Update_DMNR",
                          "ENH_API_Update_CB",
                          "ENH_API_Set_SQoS_ctrl_parameters",
                          "ENH_API_Update_NR",
                          "ENH_API_Update_DRC",
                          "ENH_API_Update_GDRC",
                          "ENH_API_Update_FE"};
    // The order matters for the carved regions: bank B and the FFT area are allocated first, then
    // Init_DMNR and Init_CB run, and only then their Update functions.
    EXPECT_EQ(first, expect);
    EXPECT_EQ(h.ctx()->dmnr_active, 1);
    // The handset structure sits at the very start of bank B.
    EXPECT_EQ(static_cast<void*>(h.ctx()->dmnr), h.ctx()->p_bank_b);

    h.start_trace();
    h.reset();
    const Calls reset = h.stop_trace();
    const Calls expect_reset = {"ENH_API_Reset_SCH",
                                "ENH_API_Reset_FE",
                                "ENH_API_Reset_MR",
                                "ENH_API_Reset_DL_MR",
                                "ENH_API_Check_AEC_Mic_status",
                                "ENH_API_Reset_AEC",
                                "ENH_API_Reset_AEC2",
                                "ENH_API_Reset_ES",
                                "ENH_API_Init_whistle_MR",
                                "ENH_API_Reset_whistle_AEC",
                                "ENH_API_Reset_DL_AEC",
                                "ENH_API_Reset_DMNR",
                                "ENH_API_Reset_CB",
                                "ENH_API_Reset_NR",
                                "ENH_API_Reset_DRC",
                                "ENH_API_Reset_GDRC"};
    // After the first update the reset visits sixteen functions. The same call on an unchanged
    // configuration shrinks to two, as checked below.
    EXPECT_EQ(reset, expect_reset);

    // An identical update carves nothing, and the next reset runs only the always-run step.
    h.start_trace();
    h.update();
    const Calls second = h.stop_trace();
    EXPECT_EQ(count(second, "ENH_API_DMNR_Alloc_BankB"), 0);
    EXPECT_EQ(count(second, "ENH_API_Init_DMNR"), 0);
    h.start_trace();
    h.reset();
    EXPECT_EQ(h.stop_trace(), (Calls{"ENH_API_Reset_SCH", "ENH_API_Check_AEC_Mic_status"}));
}

// Init alone marks no module for set-up, so a reset that comes before an update skips the module
// resets.
TEST(Lifecycle, ResetBeforeAnyUpdateRunsOnlyTheAlwaysSteps) {
    for (uint32_t mode : {2u, 4u}) {
        Host h(mode, 48000);
        h.init();
        h.start_trace();
        h.reset();
        Calls expect = {"ENH_API_Reset_SCH", "ENH_API_Check_AEC_Mic_status"};
        // Mode 4 has one extra step that does not depend on an update having run.
        if (mode == 4) expect.push_back("Set_TNR_Bound");
        EXPECT_EQ(h.stop_trace(), expect) << mode;
    }
}

TEST(Lifecycle, LoudspeakerVariantIsCarvedWhenItBecomesEffective) {
    Host h(ENH_MODE_SPEECH_16K);
    h.rec[0].device_flags = 1;  // handset allowed, loudspeaker not
    h.word(13, 1);
    h.word(9, 0x2);  // loudspeaker requested
    h.start();
    // The request in word 9 bit 1 needs a permission, either word 54 bit 5 or device flag bit 1.
    // Neither is set yet, since device_flags is 1, so the handset variant runs.
    EXPECT_EQ(h.ctx()->dmnr_spk_mode, 0) << "not allowed: handset";
    // Allowing the loudspeaker variant through the control word changes no
    // selection field, yet the variant changes: the regions must follow.
    h.word(54, 0x20);
    h.start_trace();
    h.update();
    const Calls calls = h.stop_trace();
    EXPECT_EQ(h.ctx()->dmnr_spk_mode, 1);
    EXPECT_EQ(count(calls, "ENH_API_DMNR_spk_Alloc_BankB"), 1);
    EXPECT_EQ(count(calls, "ENH_API_Init_DMNR_spk"), 1);
    EXPECT_EQ(count(calls, "ENH_API_Update_DMNR_spk"), 1);
    // The loudspeaker structure takes the start of bank B, the same place the handset structure
    // uses. The two variants therefore share memory and cannot be live together, which is why a
    // switch has to carve and initialise again.
    EXPECT_EQ(static_cast<void*>(h.ctx()->dmnr_spk), h.ctx()->p_bank_b);
    h.start_trace();
    h.reset();
    // The variant change also has to reach the next reset, or the newly carved structure would be
    // used without its reset.
    EXPECT_EQ(count(h.stop_trace(), "ENH_API_Reset_DMNR_spk"), 1);
}

// Inputs are the requests and permissions, the e_ columns what the update makes of them. In row 4
// the rate is 16000, word 9 is 2, word 54 is 0 and device_flags is 2: the loudspeaker is requested
// and allowed by the device flag alone, so on, spk and active are 1. In row 5 the
// single-microphone request wins over the handset permission, so dmnr_active stays 0 although
// dmnr_on is 1.
TEST(Lifecycle, DualMicrophoneDecisionTable) {
    struct Case {
        int32_t rate;
        uint16_t on, spk, allow, dev0, dev1, single, vad2;
        uint16_t e_on, e_spk, e_single, e_vad2, e_active;
    } cases[] = {
        // rate   on spk allow dev0 dev1 single vad2 -> on spk single vad2 active
        {16000, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
        {16000, 1, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1},  // spk not allowed: handset
        {32000, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1},  // never loudspeaker at 32 kHz
        {16000, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 1},  // loudspeaker
        {16000, 1, 1, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1},  // allowed by device flag bit 1
        {16000, 1, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0},  // handset single-microphone
        {16000, 1, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0},
        {8000, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0},   // CB only
        {16000, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // nothing to run: off
        {32000, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0},  // 32 kHz forces single/vad2 off
    };
    int row = 0;
    for (const Case& c : cases) {
        Host h(ENH_MODE_SPEECH_16K, c.rate);
        h.rec[0].device_flags = c.dev0 | (c.dev1 << 1);
        h.word(13, c.on);
        h.word(9, uint16_t(c.spk << 1));
        h.word(54, uint16_t(c.allow << 5));
        // At 32 kHz the context has no extended block, its ext pointer being null, so words 68 and
        // 69 cannot reach the parser. At the other rates word() also stores the valid tag next to
        // them.
        if (c.rate != 32000) {
            h.word(68, c.single);
            h.word(69, c.vad2);
        }
        h.init();
        h.update();
        SCH_ctx* x = h.ctx();
        EXPECT_EQ(x->dmnr_on, c.e_on) << "row " << row;
        EXPECT_EQ(x->dmnr_spk_mode, c.e_spk) << "row " << row;
        EXPECT_EQ(x->single_mic_mode, c.e_single) << "row " << row;
        EXPECT_EQ(x->cb_vad2_on, c.e_vad2) << "row " << row;
        // dmnr_active means that a two-microphone variant really runs; dmnr_on can be 1 without
        // it, as in the single-microphone and CB-only rows.
        EXPECT_EQ(x->dmnr_active, c.e_active) << "row " << row;
        ++row;
    }
}

TEST(Lifecycle, RateSetGeometryAndFirCopies) {
    struct Case {
        uint32_t mode;
        int32_t rate;
        int set;
        int32_t proc;
        int16_t n;
    } cases[] = {
        {2, 8000, 0, 16000, 320},     {2, 48000, 2, 16000, 320},  {4, 48000, 2, 48000, 960},
        {32, 8000, 0, 8000, 320},     {32, 32000, 2, 32000, 320}, {256, 16000, 1, 16000, 320},
        {1024, 16000, 1, 16000, 320},
    };
    for (const Case& c : cases) {
        Host h(c.mode, c.rate);
        // Tap k of set s holds 100 * s + k, so a value found in the table tells which set it came
        // from: tap 5 of set 1 is 105.
        for (int r = 0; r < 2; ++r)  // both records: the last instance's update writes last
            for (int s = 0; s < 3; ++s)
                for (int k = 0; k < 90; ++k) h.rec[r].fir_coef[s][1][k] = int16_t(100 * s + k);
        // The table is global and keeps what the previous case wrote, so it is refilled each time;
        // an untouched entry then reads 0x7777.
        std::memset(FIR_Soft_Coef_Table, 0x77, sizeof FIR_Soft_Coef_Table);
        h.init();
        h.update();
        SCH_ctx* x = h.ctx();
        EXPECT_EQ(x->proc_rate, c.proc) << c.mode << "/" << c.rate;
        // The frame length is not simply rate times 20 ms: mode 32 gives 320 samples at both 8000
        // and 32000, while mode 4 at 48000 gives 960.
        EXPECT_EQ(x->frame_length, c.n);
        EXPECT_EQ(ENH_API_Get_frame_length(x), uint16_t(c.n));
        // These compare addresses, not contents. The context points into the host's record, so the
        // record must stay alive and in place for as long as the context uses the parameters.
        EXPECT_EQ(x->p_params.rate, h.rec[0].rate_params[c.set]);
        EXPECT_EQ(x->p_params.fir, h.rec[0].fir_coef[c.set][0]);
        EXPECT_EQ(x->p_params.mic2_iir, h.rec[0].mic_iir_coef[c.set][1]);
        EXPECT_EQ(x->p_params.dl_eq, h.rec[0].eq_coef[c.set][1]);
        EXPECT_EQ(x->p_params.cal, h.rec[0].cal_data);
        EXPECT_EQ(x->p_params.eq_common, h.rec[0].eq_common);
        // Extended parameters exist for sets 0 and 1; a host rate that selects set 2 gets a null
        // pointer, which readers have to check.
        EXPECT_EQ(x->p_params.ext, c.set < 2 ? h.rec[0].ext_params[c.set] : nullptr);
        if (c.set < 2)
            EXPECT_EQ(FIR_Soft_Coef_Table[5], int16_t(100 * c.set + 5));
        else
            EXPECT_EQ(uint16_t(FIR_Soft_Coef_Table[5]), 0x7777) << "set 2 leaves the table";
        EXPECT_EQ(x->configured, 1);
    }
}

TEST(Lifecycle, InvalidRateOrFrameLeavesTheInstanceUnconfigured) {
    struct Case {
        uint32_t mode;
        int32_t rate;
        uint32_t ms;
        bool ok;
    } cases[] = {
        {2, 44100, 20, false},
        {2, 0, 20, false},
        {2, 16000, 10, false},
        {4, 48000, 0, false},
        {128, 48000, 10, true},
        {128, 16000, 1, true},
        {128, 48000, 21, false},
        {2, 16000, 20, true},
        // A 960-sample frame has room for two pcm16 slots: the paths with an echo
        // reference do not fit at 48 kHz processing; modes 2 and 1024 process at 16 kHz.
        {32, 48000, 20, false},
        {64, 48000, 20, false},
        {256, 48000, 20, false},
        {16, 48000, 20, false},
        {256, 32000, 20, true},
        {2, 48000, 20, true},
        {1024, 48000, 20, true},
        {512, 48000, 20, true},
        {8, 48000, 20, true},
    };
    for (const Case& c : cases) {
        Host h(c.mode, c.rate);
        h.rec[0].frame_ms = c.ms;
        h.rec[0].feature_bits = 0;  // would write overrides into the rate block
        h.init();
        ENH_ctrl before;
        // The snapshot is taken after Init, because Init itself changes the record.
        std::memcpy(&before, &h.rec[0], sizeof before);
        h.update();
        EXPECT_EQ(h.ctx()->configured, c.ok ? 1 : 0) << c.mode << " " << c.rate << " " << c.ms;
        if (!c.ok) {
            // With feature_bits 0 an accepted update rewrites rate words, so an unchanged record
            // shows that rate and frame length are checked before the overrides are applied.
            EXPECT_EQ(std::memcmp(&before, &h.rec[0], sizeof before), 0) << "host block untouched";
            // A refused update leaves a null pointer here rather than the 0x5A fill or a
            // half-chosen set.
            EXPECT_EQ(h.ctx()->p_params.rate, nullptr);
        }
    }
}

// The overrides are written into the host's own rate block, for the set picked by the sample rate
// (set 1 at 16 kHz), so the host sees its words changed after an update.
TEST(Lifecycle, FeatureBitAndDualNrOverrides) {
    {
        Host h(ENH_MODE_SPEECH_16K);
        h.rec[0].feature_bits = 0;
        uint16_t* w = h.rec[0].rate_params[1];
        for (int i = 0; i < 48; ++i) w[i] = 0xFFFF;
        h.init();
        h.update();
        EXPECT_EQ(w[0], 0);
        EXPECT_EQ(w[1], 479);
        EXPECT_EQ(w[13], 0);
        EXPECT_EQ(w[3], 0);
        // The two masks clear bits 0 and 3, then bits 2 and 3, which leaves 0xFFF2.
        EXPECT_EQ(w[4], 0xFFFF & 0xFFF6 & 0xFFF3);
        EXPECT_EQ(w[5], 0x2000);
        EXPECT_EQ(w[7], 0);
        // A word without an override keeps the host's value.
        EXPECT_EQ(w[2], 0xFFFF);
    }
    {
        Host h(ENH_MODE_SPEECH_16K);
        // Bits 5 to 8 are clear here and still no word changes, so the rate-block overrides hang
        // on bits 0 to 4.
        h.rec[0].feature_bits = 0x1F;  // bit 0 too: word 6 is kept
        uint16_t* w = h.rec[0].rate_params[1];
        for (int i = 0; i < 48; ++i) w[i] = 0xABCD;
        h.init();
        h.update();
        for (int i = 0; i < 48; ++i) EXPECT_EQ(w[i], 0xABCD) << i;
    }
    {
        Host h(ENH_MODE_DUAL_NR, 16000);
        h.rec[0].feature_bits = 0x1E;
        uint16_t* w = h.rec[0].rate_params[1];
        w[3] = 0xFFFF;
        w[4] = 0xFFFF;
        w[5] = 0xFFFF;
        w[8] = 0xFFFF;
        h.init();
        h.update();
        // Bits 1 to 4 are set, so these edits come from the mode. 0xFFFF becoming 0x9FF2 means
        // that bits 0, 2, 3, 13 and 14 are cleared.
        EXPECT_EQ(w[4], 0x9FF2);
        // 0xFF3C already contains bit 10, so the expected value is 0xFF3C: bits 0, 1, 6 and 7 are
        // cleared.
        EXPECT_EQ(w[3], 0xFF3C | 0x400);
        EXPECT_EQ(w[5], 0x200C);
        EXPECT_EQ(w[8], 0xFFF8);
    }
}

TEST(Lifecycle, DeviceFlagBit2TriggersModule9Only) {
    Host h(ENH_MODE_SPEECH_16K);
    h.start();
    // An update with nothing changed comes first, so the triggers checked below stem from the
    // device flags alone.
    h.update();
    h.rec[0].device_flags = 4;
    h.update();
    SCH_ctx* x = h.ctx();
    EXPECT_EQ(check_module_triggered_to_reset(&x->parser, ENH_MODULE_9), 1);
    EXPECT_EQ(check_module_triggered_to_reset(&x->parser, ENH_MODULE_DMNR_SEL), 0);
    EXPECT_EQ(x->dev_flag[2], 1);
    // 6 keeps bit 2 and adds bit 1, the loudspeaker permission. That change raises the selection
    // trigger even though word 13 is 0 and the dual-microphone feature is off.
    h.rec[0].device_flags = 6;
    h.update();
    EXPECT_EQ(check_module_triggered_to_reset(&x->parser, ENH_MODULE_DMNR_SEL), 1);
}

TEST(Lifecycle, TwoInstancesUseTheirOwnRecords) {
    Host h(ENH_MODE_TWO_MIC_ASR);
    // The low four bits give the delay: 0 means none, and a nonzero n means 50 + n frames, so 3
    // gives 53 and 7 gives 57.
    h.word(54, 0x0003, 0);  // start delay 53
    h.word(54, 0x0007, 1);  // start delay 57
    h.start_trace();
    h.start();
    const Calls calls = h.stop_trace();
    // The Host passes just record 0 or its context to each entry, yet both instances are visited;
    // the library finds the second one itself, and it reads its own record.
    EXPECT_EQ(count(calls, "ENH_API_Init_SCH"), 2);
    EXPECT_EQ(count(calls, "ENH_API_Update_SCH"), 2);
    EXPECT_EQ(count(calls, "ENH_API_Reset_MR"), 2);
    EXPECT_EQ(h.ctx(0)->start_delay, 53);
    EXPECT_EQ(h.ctx(1)->start_delay, 57);
    EXPECT_EQ(h.ctx(1)->p_params.rate, h.rec[1].rate_params[1]);
    h.start_trace();
    EXPECT_EQ(ENH_API_Free(h.ctx()), 1);
    EXPECT_EQ(count(h.stop_trace(), "ENH_API_Free_MR"), 2);
}

TEST(Lifecycle, FreeVisitsTheEnabledModules) {
    Host h(ENH_MODE_RECORD_STEREO, 48000);
    h.start();
    h.start_trace();
    // Free runs the modules' release steps; the memory block still belongs to the Host, whose
    // unique_ptr deletes it later.
    EXPECT_EQ(ENH_API_Free(h.ctx()), 1);
    EXPECT_EQ(h.stop_trace(), (Calls{"ENH_API_Free_STE", "ENH_API_Free_Compressor_48K"}));
    Host c(ENH_MODE_SPEECH_16K);
    c.start();
    // The log and the hook are shared by both hosts, so the trace has to be started anew for the
    // second one.
    c.start_trace();
    ENH_API_Free(c.ctx());
    EXPECT_EQ(c.stop_trace(), (Calls{"ENH_API_Free_MR", "ENH_API_Free_AEC", "ENH_API_Free_NDC"}));
}

TEST(Lifecycle, NullContextsAreIgnored) {
    EXPECT_EQ(ENH_API_Init(nullptr), 0);
    EXPECT_EQ(ENH_API_Update_Parameter(nullptr), 0);
    ENH_API_Reset(nullptr);
    // Free reports 1 for a null context, the same as after a real release, whereas Init and Update
    // return 0.
    EXPECT_EQ(ENH_API_Free(nullptr), 1);
    ENH_ctrl rec{};
    EXPECT_EQ(ENH_API_Update_Parameter(&rec), 0);  // record without a context
}

// ---- control module ---------------------------------------------------------

TEST(ControlModule, Word54AndFadeStart) {
    // Each row loads word 54 and word 10 and lists what the update derives. 0x4005 sets the bypass
    // bit and n = 5, giving a delay of 55; 0x000F gives 65. 0x0070 leaves the delay at 0 but
    // switches on the information log, the loudspeaker permission and sqos_copy_off. Word 10 equal
    // to 2 starts the fade at 32767, the largest 16-bit gain, instead of 0.
    struct Case {
        uint16_t w54, w10;
        uint16_t bypass;
        int16_t delay;
        uint16_t allow, sqos_off;
        int16_t fade;
    } cases[] = {
        {0x4005, 0, 1, 55, 0, 0, 0},
        {0x0000, 0, 0, 0, 0, 0, 0},
        {0x000F, 2, 0, 65, 0, 0, 32767},
        {0x0070, 0, 0, 0, 1, 1, 0},
    };
    for (const Case& c : cases) {
        Host h(ENH_MODE_SPEECH_16K);
        h.word(54, c.w54);
        h.word(10, c.w10);
        h.init();
        h.update();
        SCH_ctx* x = h.ctx();
        EXPECT_EQ(x->bypass, c.bypass) << std::hex << c.w54;
        EXPECT_EQ(x->start_delay, c.delay);
        EXPECT_EQ(x->allow_spk_dmnr, c.allow);
        EXPECT_EQ(x->sqos_copy_off, c.sqos_off);
        EXPECT_EQ(x->dmnr_info_log, (c.w54 >> 4) & 1);
        EXPECT_EQ(x->fade_gain, c.fade);
    }
}

TEST(ControlModule, FadeStepAndRecordFirStates) {
    struct Case {
        uint32_t mode;
        int32_t rate;
        uint16_t step;
    } cases[] = {{2, 48000, 8}, {4, 48000, 24}, {32, 8000, 8}, {64, 32000, 8}};
    for (const Case& c : cases) {
        Host h(c.mode, c.rate);
        h.init();
        SCH_ctx* x = h.ctx();
        // These are dirtied after Init, so the zeros checked below can come only from the update.
        x->run_flags = 0xFFFF;
        x->ref_hpf_on = 1;
        std::memset(x->fir_a_hist, 0x11, sizeof x->fir_a_hist);
        h.update();
        // The step follows the processing rate, not the host's: mode 2 at 48000 processes at 16000
        // and gets 8, while mode 4 really runs at 48000 and gets 24.
        EXPECT_EQ(x->fade_step, c.step) << c.mode << "/" << c.rate;
        EXPECT_EQ(x->run_flags, 0);
        EXPECT_EQ(x->ref_hpf_on, 0);
        EXPECT_EQ(x->fir_a.taps, 90);
        EXPECT_EQ(x->fir_a.history, x->fir_a_hist);
        EXPECT_EQ(x->fir_b.history, x->fir_b_hist);
        EXPECT_EQ(x->fir_a.data, x->fir_a_data);
        EXPECT_EQ(x->fir_b.data, x->fir_b_data);
        for (int i = 0; i < 1049; ++i) ASSERT_EQ(x->fir_a_hist[i], 0) << i;
        // 1049 is 960 + 90 - 1, sized for the longest frame, and the same span is cleared in the
        // modes with 320-sample frames. This is the first sample past it.
        EXPECT_EQ(x->fir_a_hist[1049], 0x1111) << "block + taps - 1 samples are cleared";
    }
}

TEST(HostControls, SwitchesAndGetters) {
    Host h(ENH_MODE_SPEECH_16K);
    h.start();
    SCH_ctx* x = h.ctx();
    ENH_API_Set_ul_enhance(0x100, x);
    ENH_API_Set_dl_enhance(0x1FF, x);
    // The enhance and mute switches keep the low byte of their argument, so 0x100 counts as 0,
    // 0x1FF as 0xFF and 0x201 as 1.
    EXPECT_EQ(ENH_API_Get_ul_enh_value(x), 0);
    EXPECT_EQ(ENH_API_Get_dl_enh_value(x), 0xFF);
    ENH_API_Set_ul_mute(0x201, x);
    ENH_API_Set_dl_mute(3, x);
    EXPECT_EQ(x->ul_mute, 1);
    EXPECT_EQ(x->dl_mute, 3);
    EXPECT_EQ(ENH_API_GetSWGain(x, 2), 65530);
    EXPECT_EQ(ENH_API_GetSWGain(x, 0xFFFF), 65530);
    // The index is cut to 16 bits before use, so 0x10001 selects the same gain as 1. Index 2 and
    // 0xFFFF have no gain and return 65530.
    EXPECT_EQ(ENH_API_GetSWGain(x, 0x10001), ENH_API_GetSWGain(x, 1));
    EXPECT_EQ(ENH_API_Get_ENH_ctrl_ptr(x), &h.rec[0]);
    EXPECT_EQ(ENH_API_Get_EPL_data_size(x), 9600);
    EXPECT_EQ(ENH_API_Get_Version(), 0);
}

std::vector<std::string> g_printed;
// A plain function pointer carries no state, so the text goes to a global that the test clears
// first. 42 is an arbitrary result that must come back through the registration call.
int print_cb(const char* text) {
    g_printed.push_back(text);
    return 42;
}

TEST(HostControls, PrintLogCallbackIsCalledOnceAtRegistration) {
    Host h(ENH_MODE_SPEECH_16K);
    h.start();
    g_printed.clear();
    EXPECT_EQ(SET_SCH_mem_print_log(h.ctx(), print_cb), 42);
    ASSERT_EQ(g_printed.size(), 1u);
    EXPECT_EQ(g_printed[0], "set ENH print_log ptr\n");
    h.update();
    h.reset();
    EXPECT_EQ(g_printed.size(), 1u);
}

TEST(HostControls, StartFlagsOpenAfterTheDelayAndCloseAgainAfterTheWrap) {
    Host h(ENH_MODE_SPEECH_16K);
    h.word(54, 0x0005);  // start delay 55
    h.start();
    // A marker value that a getter storing its result in the logger's structure would overwrite.
    h.ctx()->epl.ul_enh_start_flag = 7;
    int first_open = -1;
    for (int f = 0; f < 16384 + 60; ++f) {
        // Each call advances the frame counter by one, so the getter is meant to be polled once
        // per frame; extra calls would shorten the delay. The flag depends on the count before the
        // increment: calls 0 to 54 return 0 and call 55 returns 1. After 16384 calls the count is
        // 0 again and the delay repeats.
        const int flag = ENH_API_Get_UL_enh_start_flag(&h.rec[0]);
        if (f < 55 || (f >= 16384 && f < 16384 + 55))
            ASSERT_EQ(flag, 0) << f;
        else
            ASSERT_EQ(flag, 1) << f;
        if (flag && first_open < 0) first_open = f;
    }
    EXPECT_EQ(first_open, 55);
    // 16444 calls with a wrap at 16384 leave 60.
    EXPECT_EQ(h.ctx()->ul_frame_cnt, 60);
    EXPECT_EQ(ENH_API_Get_DL_enh_start_flag(&h.rec[0]), 0);
    // The downlink has its own counter, which the uplink polling did not move.
    EXPECT_EQ(h.ctx()->dl_frame_cnt, 1);
    EXPECT_EQ(h.ctx()->epl.ul_enh_start_flag, 7) << "getters do not write the logger's flags";
}

TEST(HostControls, ReversePlaybackGainDividesBySixteenTimesTheGain) {
    const int32_t in[] = {8388607, -8388608, 1 << 20, -(1 << 20), 12345, 0, 4096, -4096};
    const int n = int(sizeof in / sizeof in[0]);
    for (int16_t gain :
         {int16_t(0x4000), int16_t(0x7FFF), int16_t(0x2000), int16_t(0x1000), int16_t(0x5555)}) {
        int16_t out[n];
        Reverse_PlaybackGain(in, out, gain, int16_t(n));
        for (int i = 0; i < n; ++i) {
            // For example, 1 << 20 with gain 0x4000 is 1048576 / 262144 = 4. One unit of tolerance
            // covers the fixed-point rounding.
            const double expect = std::round(in[i] / (16.0 * gain));
            EXPECT_NEAR(out[i], expect, 1.0) << "gain " << gain << " in " << in[i];
        }
    }
    int16_t out[2];
    const int32_t x[2] = {1 << 24, -(1 << 24)};
    Reverse_PlaybackGain(x, out, 0, 2);  // gain 0: inv = 32767 and e = 0, i.e. in x 32767 / 2^33
    // 2^24 x 32767 / 2^33 is 32767 / 512, about 63.998, which rounds to 64; the negative input
    // mirrors it. A zero gain thus gives a finite result and no division by zero.
    EXPECT_EQ(out[0], 64);
    EXPECT_EQ(out[1], -64);
}

}  // namespace
