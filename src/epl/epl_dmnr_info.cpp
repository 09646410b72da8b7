// Packing of the dual-microphone status words into ten info words of the EPL
// log, and the unpacking a host uses to read them back.
#include "dsp/fixed_point.h"
#include "epl/epl.h"

namespace {

// The five main-microphone / parameter-set codes share one 4-bit field.
const int16_t kModeCodes[] = {0, 10000, 20000, 30000, 15000, 25000};
constexpr int kModeCodeCount = sizeof(kModeCodes) / sizeof(kModeCodes[0]);

uint32_t u16(int16_t v) {
    return static_cast<uint16_t>(v);
}

uint16_t mode_code(int16_t s) {
    for (int i = 1; i < kModeCodeCount; ++i) {
        if (s == kModeCodes[i]) return static_cast<uint16_t>(i);
    }
    return 0;
}

// Top five magnitude bits (14..10) of three Q15 values.
uint16_t pack_three(int16_t a, int16_t b, int16_t c) {
    return static_cast<uint16_t>((u16(a) & 0x7C00) | ((int32_t(b) >> 5) & 0x3E0) |
                                 ((int32_t(c) >> 10) & 31));
}
void unpack_three(uint16_t w, int16_t* a, int16_t* b, int16_t* c) {
    *a = static_cast<int16_t>(w & 0x7C00);
    *b = static_cast<int16_t>((uint32_t(w) << 5) & 0x7C00);
    *c = static_cast<int16_t>((w & 31u) << 10);
}

}  // namespace

extern "C" {

void ENH_INFO_DMNR_compresss(const int16_t* s, uint16_t* info) {
    if (s == nullptr || info == nullptr || s[0] == 0) return;
    info[102] = pack_three(s[1], s[2], s[3]);
    info[103] = static_cast<uint16_t>(((u16(s[9]) << 1) & 0xFF00) | ((int32_t(s[10]) >> 7) & 0xFF));
    info[104] = static_cast<uint16_t>(mode_code(s[7]) | (((int32_t(s[11]) / 1000) & 31) << 4) |
                                      (((int32_t(s[8]) / 8000) & 15) << 9));
    info[105] = static_cast<uint16_t>(((u16(s[6]) << 3) & 0xFF00) | ((int32_t(s[5]) >> 4) & 0xFF));
    info[106] = u16(s[4]);
    info[107] = u16(s[13]);
    info[108] = u16(s[12]);
    info[109] = pack_three(s[14], s[15], s[16]);
    info[110] = pack_three(s[18], s[19], s[20]);
    info[111] = static_cast<uint16_t>(s[17] < 2800 ? s[17] / 400 : 7);
}

void ENH_INFO_DMNR_decompresss(int16_t* s, const uint16_t* info) {
    if (s == nullptr || info == nullptr) return;
    unpack_three(info[102], &s[1], &s[2], &s[3]);
    const uint16_t w103 = info[103];
    s[9] = static_cast<int16_t>((w103 >> 1) & 0x7F80);
    s[10] = static_cast<int16_t>((w103 & 255u) << 7);
    const uint16_t w104 = info[104];
    const int idx = w104 & 15;
    s[7] = idx < kModeCodeCount ? kModeCodes[idx] : 0;
    s[11] = static_cast<int16_t>(((w104 >> 4) & 31) * 1000);
    // The 5-bit field reaches 31 x 8000; values past the 16-bit word saturate.
    s[8] = zfx::sat_q15(int32_t((w104 >> 9) & 31) * 8000);
    const uint16_t w105 = info[105];
    s[5] = static_cast<int16_t>((w105 & 255) * 16);
    s[6] = static_cast<int16_t>((w105 >> 3) & 0x1FE0);
    s[4] = static_cast<int16_t>(info[106]);
    s[13] = static_cast<int16_t>(info[107]);
    s[12] = static_cast<int16_t>(info[108]);
    unpack_three(info[109], &s[14], &s[15], &s[16]);
    unpack_three(info[110], &s[18], &s[19], &s[20]);
    s[17] = static_cast<int16_t>((info[111] & 7) * 400);
}

}  // extern "C"
