// libFuzzer target of the host boundary. The input's bytes become what a host
// may write into its records: the mode, rate, frame, feature and I/O fields,
// the parameter, calibration and coefficient areas, and the PCM of every
// frame. The target then runs the lifecycle (Alloc, Init, Update, Reset) and
// frames of both entries, with a parameter update and reset in the middle of
// the call when the input asks for one.
//
// Input layout:
//   bytes 0..23   header (below)
//   next 3652     written over bytes 0..3651 of each host record (parameter
//                 words, AGC gain, device flags, rate, extended blocks,
//                 calibration, noise-type block, FIR / IIR / EQ tables)
//   the rest      PCM: repeated over pcm16 and pcm32 every frame
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ZorSpeechEnh.h"

namespace {

constexpr uint32_t kModes[] = {2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};
constexpr int32_t kRates[] = {8000, 16000, 32000, 48000};
constexpr size_t kHeader = 24;
constexpr size_t kParamBytes = offsetof(ENH_ctrl, app_mode);  // 3652
constexpr size_t kPcmBytes = sizeof(ENH_ctrl::pcm16) + sizeof(ENH_ctrl::pcm32);
constexpr size_t kLogWords = 8640;

// Flags of header byte 20.
enum : uint8_t {
    kMidUpdate = 0x01,
    kMidReset = 0x02,
    kUplinkOff = 0x04,
    kDownlinkOff = 0x08,
    kNoLog = 0x10,
    kSkipFirstReset = 0x20,
    kGetters = 0x40,
    kDownlinkFirst = 0x80,
};

template <typename T>
T take(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

struct Instance {
    std::vector<unsigned char> block;
    std::vector<ENH_ctrl> rec;
    std::vector<uint16_t> log;
    Instance() : block(size_t(ENH_API_Get_Memory())), rec(2), log(kLogWords) {}
};

Instance& instance() {
    static Instance in;
    return in;
}

void put_pcm(ENH_ctrl& r, const uint8_t* pcm, size_t bytes, int frame) {
    auto* dst = reinterpret_cast<unsigned char*>(&r) + offsetof(ENH_ctrl, pcm16);
    if (bytes == 0) {
        std::memset(dst, 0, kPcmBytes);
        return;
    }
    size_t at = (size_t(frame) * 7919) % bytes;
    for (size_t done = 0; done < kPcmBytes;) {
        const size_t run = std::min(kPcmBytes - done, bytes - at);
        std::memcpy(dst + done, pcm + at, run);
        done += run;
        at = 0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    Instance& in = instance();
    const uint8_t* h = data;
    const uint8_t* params = data + kHeader;
    const size_t param_bytes = size - kHeader < kParamBytes ? size - kHeader : kParamBytes;
    const uint8_t* pcm = params + param_bytes;
    const size_t pcm_bytes = size - kHeader - param_bytes;

    // Header: mode, rate, frame duration, I/O width and the other host fields.
    const uint32_t mode = h[0] < 230 ? kModes[h[0] % 10] : h[0];
    const int32_t rate = h[1] < 240 ? kRates[h[1] % 4] : take<int32_t>(h + 8);
    const uint32_t frame_ms = h[2] < 128 ? 20u : uint32_t(h[2] - 128);
    const uint16_t pcm24 = h[3] < 128 ? uint16_t(h[3] & 1) : uint16_t(h[3]);
    const uint32_t feature_bits = take<uint32_t>(h + 4);
    const int32_t agc_gain = take<int32_t>(h + 12);
    const uint32_t device_flags = h[16];
    const uint32_t out_select = h[17];
    const uint32_t tnr_level = h[18];
    const int frames = 1 + h[19] % 8;
    const uint8_t flags = h[20];
    const uint8_t sqos = h[21];
    const uint32_t gain_index = h[22];
    const uint8_t later_mode = h[23];

    std::memset(in.rec.data(), 0, 2 * sizeof(ENH_ctrl));
    for (ENH_ctrl& r : in.rec) {
        r.app_mode = mode;
        r.mem_size = int32_t(in.block.size());
    }
    if (ENH_API_Alloc(&in.rec[0], in.block.data()) != 1) return 0;
    SCH_ctx* ctx = in.rec[0].p_sch;
    ENH_API_Init(ctx);

    for (ENH_ctrl& r : in.rec) {
        std::memcpy(&r, params, param_bytes);
        r.sample_rate = rate;
        r.agc_gain = agc_gain;
        r.device_flags = device_flags;
        r.frame_ms = frame_ms;
        r.feature_bits = feature_bits;
        r.out_select = out_select;
        r.tnr_level = tnr_level;
        // A host may also change the mode field after Init; the paths stay those
        // of the mode Init saw.
        if (later_mode & 1) r.app_mode = kModes[(later_mode >> 1) % 10];
    }
    in.rec[0].pcm24 = pcm24;
    in.rec[0].epl_buf = (flags & kNoLog) ? nullptr : in.log.data();

    ENH_API_Update_Parameter(&in.rec[0]);
    if (!(flags & kSkipFirstReset)) ENH_API_Reset(ctx);
    ENH_API_update_AGC_GAIN(ctx, &in.rec[0]);
    if (flags & kUplinkOff) ENH_API_Set_ul_enhance(0, ctx);
    if (flags & kDownlinkOff) ENH_API_Set_dl_enhance(0, ctx);

    for (int f = 0; f < frames; ++f) {
        put_pcm(in.rec[0], pcm, pcm_bytes, f);
        in.rec[0].sqos_ctrl = uint16_t(sqos + f);
        if (flags & kDownlinkFirst) ENH_API_DL_Process(&in.rec[0]);
        ENH_API_Process(&in.rec[0]);
        if (!(flags & kDownlinkFirst)) ENH_API_DL_Process(&in.rec[0]);
        if (f == frames / 2) {
            if (flags & kMidUpdate) ENH_API_Update_Parameter(&in.rec[0]);
            if (flags & kMidReset) ENH_API_Reset(ctx);
        }
        if (flags & kGetters) {
            (void)ENH_API_Get_UL_enh_start_flag(&in.rec[0]);
            (void)ENH_API_Get_DL_enh_start_flag(&in.rec[0]);
            (void)ENH_API_GetSWGain(ctx, gain_index);
            (void)ENH_API_Get_EPL_data_size(ctx);
        }
    }
    ENH_API_Free(ctx);
    return 0;
}
