// A host in application mode 2 (unless given another) with handset
// dual-microphone noise reduction on: device flag bit 0, parameter word 13 bit 0
// and an extended block marked valid.
#pragma once

#include <cstring>
#include <vector>

#include "api/lifecycle_fixture.h"
#include "core/sch_ctx.h"
#include "dmnr/dmnr_struct.h"

namespace dmnrtest {

struct DmnrHost : testhost::Host {
    std::vector<uint16_t> epl = std::vector<uint16_t>(9600, 0);

    explicit DmnrHost(uint32_t mode = ENH_MODE_SPEECH_16K, int32_t rate = 16000)
        : Host(mode, rate) {
        rec[0].device_flags = 1;
        word(13, 1);
        word(60, 0);  // marks the extended block valid
        rec[0].epl_buf = epl.data();
    }
    DMNR_bankB* bank() { return ctx()->dmnr; }
    uint16_t* cal() { return rec[0].cal_data; }
    // A calibrated record: measured weights (8192, 0) with shift 4, delay d.
    void calibrated(uint16_t d = 0) {
        for (int b = 0; b < 16; ++b) cal()[2 * b] = 8192;
        cal()[32] = d;
        cal()[33] = 4;
        cal()[71] = PARAM_VALID_TAG;
    }
    // One uplink frame of two tones.
    void frame(int f = 0) {
        for (int i = 0; i < 320; ++i) {
            rec[0].pcm16[i] = int16_t(3000 * ((320 * f + i) % 7 - 3));
            rec[0].pcm16[320 + i] = int16_t(2000 * ((320 * f + i) % 5 - 2));
        }
        ENH_API_Process(&rec[0]);
    }
    uint16_t info(int w) const { return epl[4402 + w]; }
};

// The bytes of one record.
template <typename T>
std::vector<unsigned char> bytes(const T* r) {
    const auto* p = reinterpret_cast<const unsigned char*>(r);
    return std::vector<unsigned char>(p, p + sizeof(T));
}

}  // namespace dmnrtest
