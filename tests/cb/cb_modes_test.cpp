/*
 * Traces the entry points reached in calls of different modes and checks which of them belong to
 * the CB, then follows a service level from the host record into the CB's control block and the
 * log. A shared host feeds two sine channels through the main routine and exposes the log buffer.
 * Its words and record fields are set in the constructor, before ready() starts the lifecycle, and
 * frames() comes after that.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cb/cb_test_host.h"
#include "core/module_api.h"

namespace {

using cbtest::bytes;
using cbtest::CbHost;

bool is_cb_entry(const std::string& name) {
    // HVAD is matched separately because ENH_API_Run_HVAD has no CB in its name.
    return name.find("CB") != std::string::npos || name.find("HVAD") != std::string::npos;
}

// A handset host in the given mode with the main routine running.
struct CallHost : CbHost {
    // Backs the raw pointer in rec[0].epl_buf, so it has to live as long as the record and must
    // not be resized.
    std::vector<uint16_t> epl = std::vector<uint16_t>(9600, 0);
    explicit CallHost(uint32_t mode) : CbHost(mode) {
        rec[0].feature_bits = 0x11E;
        word(10, 0x0002);
        rec[0].epl_buf = epl.data();
    }
    void ready() { start(); }
    void frames(int n) {
        for (int f = 0; f < n; ++f) {
            for (int i = 0; i < 320; ++i) {
                // The phase counts samples across frames, so the tones run on without a jump
                // inside one call; a second call starts again at phase 0.
                rec[0].pcm16[i] = int16_t(6000 * std::sin(0.3 * (320 * f + i)));
                rec[0].pcm16[320 + i] = int16_t(5000 * std::sin(0.2 * (320 * f + i)));
            }
            ENH_API_Process(&rec[0]);
        }
    }
    uint16_t info(int w) const { return epl[4402 + w]; }
};

// Modes 32 and 64 have no CB module: after the framework's clear of the whole
// instance at Init, nothing of the CB runs and no CB byte changes but the
// pointers the FFT block's allocator writes.
TEST(CbModes, CallModesWithoutTheModuleNeverTouchTheCb) {
    for (uint32_t mode : {uint32_t(ENH_MODE_SPEECH_1MIC), uint32_t(ENH_MODE_SPEECH_2MIC)}) {
        CallHost h(mode);
        h.init();
        cb_struct* cb = h.cb();
        // Copied after init() and before ready(), so that writes made by the lifecycle, the frames
        // or the gain update show up as differences.
        cb_struct core = *cb;
        const auto hr = bytes(h.hr()), pf = bytes(h.pf()), hv = bytes(h.hvad());
        const auto* region = static_cast<const unsigned char*>(h.ctx()->p_bank_a);
        const std::vector<unsigned char> fft(region, region + ENH_API_Get_CB_Memory_FFT());
        h.start_trace();
        h.ready();
        h.frames(3);
        h.rec[0].agc_gain = 9;
        ENH_API_update_AGC_GAIN(h.ctx(), &h.rec[0]);
        const std::vector<std::string> calls = h.stop_trace();
        // Noise reduction has to be running, or the absence of CB calls would prove nothing.
        ASSERT_EQ(h.ctx()->dmnr_on, 1) << mode;
        ASSERT_EQ(h.ctx()->dmnr_active, 1) << mode;
        std::vector<std::string> cb_calls;
        for (const std::string& c : calls)
            if (is_cb_entry(c)) cb_calls.push_back(c);
        EXPECT_EQ(cb_calls, std::vector<std::string>{"ENH_API_CB_Alloc_FFT"}) << mode;
        ASSERT_EQ(cb->fft_ptr, h.ctx()->p_bank_a);
        // Taking over both pointers first limits the byte comparison to the remaining fields.
        core.fft_ptr = cb->fft_ptr;
        core.gcc_ptr = cb->gcc_ptr;
        EXPECT_EQ(bytes(cb), bytes(&core)) << mode;
        EXPECT_EQ(bytes(h.hr()), hr) << mode;
        EXPECT_EQ(bytes(h.pf()), pf) << mode;
        EXPECT_EQ(bytes(h.hvad()), hv) << mode;
        EXPECT_EQ(std::vector<unsigned char>(region, region + fft.size()), fft) << mode;
        // The log takes no service bits from the record that was never set up.
        EXPECT_EQ(h.info(130) & 0x180, 0) << mode;
    }
}

TEST(CbModes, Mode2RunsEveryCbEntry) {
    CallHost h(ENH_MODE_SPEECH_16K);
    h.start_trace();
    h.ready();
    h.frames(1);
    ENH_API_update_AGC_GAIN(h.ctx(), &h.rec[0]);
    const std::vector<std::string> calls = h.stop_trace();
    // Presence is enough here; order and repeats are not checked.
    for (const char* name : {"ENH_API_CB_Alloc_FFT", "ENH_API_Init_CB", "ENH_API_Update_CB",
                             "ENH_API_Reset_CB", "ENH_API_Run_HVAD", "ENH_API_CB_Get_Data",
                             "ENH_API_Run_CB", "ENH_CB_set_hvad_gain_index"})
        EXPECT_NE(std::find(calls.begin(), calls.end(), name), calls.end()) << name;
}

TEST(CbModes, ServiceLevelReachesTheCbAndTheLog) {
    struct Case {
        uint16_t sqos;
        uint16_t hr_allowed, min_flag;
    } cases[] = {{0, 1, 0}, {1, 0, 0}, {2, 0, 1}};
    for (const Case& c : cases) {
        CallHost h(ENH_MODE_SPEECH_16K);
        h.ready();
        h.rec[0].sqos_ctrl = c.sqos;
        h.frames(2);
        EXPECT_EQ(h.ctx()->sqos_mode, c.sqos);
        EXPECT_EQ(h.cb()->ctrl.hr.hr_allowed, c.hr_allowed) << c.sqos;
        EXPECT_EQ(h.cb()->ctrl.sqos_min_flag, c.min_flag) << c.sqos;
        // For level 2 the log word holds 2 in bits 3 and 4, 0 in bit 7 and 1 in bit 8.
        EXPECT_EQ((h.info(130) >> 7) & 1, c.hr_allowed) << c.sqos;
        EXPECT_EQ((h.info(130) >> 8) & 1, c.min_flag) << c.sqos;
        EXPECT_EQ((h.info(130) >> 3) & 3, c.sqos) << c.sqos;
    }
}

}  // namespace
