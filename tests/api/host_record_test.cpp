// The host record is a boundary format: the test reaches every field through
// raw byte offsets from the start of the record, as a host written in another
// language would.
#include <gtest/gtest.h>

#include <cstring>

#include "ZorSpeechEnh.h"
#include "dsp/fixed_point.h"

namespace {

// Adds off as a byte count, because the record's address is first cast to unsigned char*; on a T*
// the same number would step whole elements. Nothing checks the range, so the caller must pass an
// offset inside the record and aligned for T.
template <typename T>
T* at(ENH_ctrl& r, size_t off) {
    return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(&r) + off);
}

TEST(HostRecord, SizeAndOffsetsMatchTheInterface) {
    // The size depends on 8-byte pointers: epl_buf at 15232 is followed by out_select at 15240.
    // mem_size ends at 15268, and pointer alignment pads the record to 15272.
    EXPECT_EQ(sizeof(ENH_ctrl), 15272u);
    static ENH_ctrl r;
    // After zeroing, a field that sits at another offset reads back 0 or a neighbour's value
    // instead of the number just written.
    std::memset(&r, 0, sizeof r);

    // Writes through the raw offset and reads back through the named field.
    *at<uint16_t>(r, 96 + 2 * 5) = 0x1111;
    // A rate set is 48 words of 2 bytes, so set 1 starts at 96 and its word 5 lies at 106; set 2
    // starts at 192.
    EXPECT_EQ(r.rate_params[1][5], 0x1111);
    *at<uint16_t>(r, 192) = 0x2222;
    EXPECT_EQ(r.rate_params[2][0], 0x2222);
    *at<uint16_t>(r, 288 + 2 * 11) = 0x3333;
    EXPECT_EQ(r.common_params[11], 0x3333);
    *at<int32_t>(r, 312) = -7;
    EXPECT_EQ(r.agc_gain, -7);
    *at<uint32_t>(r, 316) = 5;
    EXPECT_EQ(r.device_flags, 5u);
    *at<int32_t>(r, 320) = 48000;
    EXPECT_EQ(r.sample_rate, 48000);
    *at<uint16_t>(r, 564 + 2 * 43) = PARAM_VALID_TAG;
    EXPECT_EQ(r.ext_params[1][43], PARAM_VALID_TAG);
    *at<uint16_t>(r, 804 + 2 * 71) = 9;
    EXPECT_EQ(r.cal_data[71], 9);
    *at<uint16_t>(r, 1524 + 2 * 119) = 10;
    EXPECT_EQ(r.ntd_ctrl[119], 10);
    *at<int16_t>(r, 2484) = 11;  // set 2 uplink FIR
    EXPECT_EQ(r.fir_coef[2][0][0], 11);
    *at<int16_t>(r, 2664) = 12;  // set 2 downlink FIR
    // The two directions of a set are 180 bytes apart, which is 90 coefficients of 2 bytes.
    EXPECT_EQ(r.fir_coef[2][1][0], 12);
    *at<int16_t>(r, 2964) = 13;  // set 1 mic 2 IIR
    EXPECT_EQ(r.mic_iir_coef[1][1][0], 13);
    *at<int16_t>(r, 3504) = 14;  // set 2 DL EQ
    EXPECT_EQ(r.eq_coef[2][1][0], 14);
    *at<int16_t>(r, 3588) = 15;
    EXPECT_EQ(r.eq_common[0], 15);
    *at<uint32_t>(r, 3652) = ENH_MODE_TWO_MIC_ASR;
    EXPECT_EQ(r.app_mode, 1024u);
    *at<uint32_t>(r, 3656) = 20;
    EXPECT_EQ(r.frame_ms, 20u);
    *at<uint32_t>(r, 3660) = 0x181;
    EXPECT_EQ(r.feature_bits, 0x181u);
    *at<uint32_t>(r, 3664 + 12) = 16;
    EXPECT_EQ(r.host_info[3], 16u);
    *at<int16_t>(r, 3708 + 2 * 320 * 3) = 17;  // PCM_SLOT_REF of a 320-sample frame
    // Slots are spaced by the frame length in use: slot 3 of a 320-sample frame starts 960
    // samples, or 1920 bytes, after 3708. Another frame length moves it.
    EXPECT_EQ(r.pcm16[320 * PCM_SLOT_REF], 17);
    *at<int32_t>(r, 7548 + 4 * 960) = 18;
    EXPECT_EQ(r.pcm32[960], 18);
    uint16_t log[4];
    *at<uint16_t*>(r, 15232) = log;
    EXPECT_EQ(r.epl_buf, log);
    *at<uint32_t>(r, 15240) = 2;
    EXPECT_EQ(r.out_select, 2u);
    *at<uint32_t>(r, 15244) = 3;
    EXPECT_EQ(r.tnr_level, 3u);
    *at<SCH_ctx*>(r, 15248) = reinterpret_cast<SCH_ctx*>(log);
    // log merely lends an address here; the pointer is compared and never dereferenced as a
    // context.
    EXPECT_EQ(reinterpret_cast<void*>(r.p_sch), static_cast<void*>(log));
    *at<uint16_t>(r, 15256) = 4;
    EXPECT_EQ(r.sqos_ctrl, 4);
    *at<uint16_t>(r, 15258) = 1;
    EXPECT_EQ(r.pcm24, 1);
    *at<uint16_t>(r, 15260) = 1;
    EXPECT_EQ(r.asr_index, 1);
    *at<int32_t>(r, 15264) = 123456;
    EXPECT_EQ(r.mem_size, 123456);
}

TEST(HostRecord, SampleConversions) {
    struct Case {
        int32_t in;
        int16_t out;
    } cases[] = {
        {-8388609, -32768},
        {-8388608, -32768},
        {8388607, 32767},
        {8388608, 32767},
        {0x7FFFFFFF, 32767},
        {INT32_MIN, -32768},
        {256, 1},
        {255, 0},
        {-1, -1},
        {-256, -1},
        {-257, -2},
    };
    // Input beyond 24 bits is clamped, and dropping the low 8 bits rounds towards minus infinity:
    // -257 / 256 is about -1.004 and gives -2, while 255 gives 0.
    for (const Case& c : cases) EXPECT_EQ(zfx::narrow_q23_q15(c.in), c.out) << c.in;
    for (int x : {-32768, -1, 0, 1, 32767}) {
        EXPECT_EQ(zfx::widen_q15_q23(int16_t(x)), x * 256);
        // Widening leaves the low 8 bits zero, so narrowing loses nothing: -1 becomes -256 and
        // comes back as -1.
        EXPECT_EQ(zfx::narrow_q23_q15(zfx::widen_q15_q23(int16_t(x))), x);  // round trip
    }
}

}  // namespace
