/*
 * Packs a block of signed status words into ten words of the info block, unpacks them again and
 * compares the results with values worked out from the bit layout. One test fixes the exact
 * fields, one shows that a zero in s[0] stops the packing, and the others run the unpacking to
 * show which values are rounded down, wrapped, clamped or replaced by 0.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "epl/epl.h"

namespace {

constexpr int kWords = EPL_DMNR_STATUS_WORDS;

struct Info {
    uint16_t w[EPL_INFO_WORDS];
    Info() {
        // Each word starts with its own value, so a written or swapped word differs from a fresh
        // block.
        for (int i = 0; i < EPL_INFO_WORDS; ++i) w[i] = uint16_t(0xC000 + i);
    }
};

TEST(EplDmnrInfo, PacksAWorkedExample) {
    int16_t s[kWords] = {};
    s[0] = 32767;
    s[1] = 0x7FFF, s[2] = 0x4321, s[3] = 0x0C00;
    s[9] = 0x1234, s[10] = 0x5678;
    s[7] = 20000, s[11] = 12345, s[8] = 8000;
    s[6] = 0x0ABC, s[5] = 0x0DEF;
    s[4] = -2, s[13] = 0x1357, s[12] = 0x2468;
    s[14] = 0x0400, s[15] = 0x7FFF, s[16] = 0x7FFF;
    s[17] = 1200;
    Info info;
    ENH_INFO_DMNR_compresss(s, info.w);
    // The three inputs keep bits 10 to 14: 0x7FFF gives 0x7C00, 0x4321 gives 0x4000 >> 5, and
    // 0x0C00 >> 10 gives 3.
    EXPECT_EQ(info.w[102], 0x7E03);  // 0x7C00 | 0x200 | 3
    EXPECT_EQ(info.w[103], 0x24AC);  // 0x2400 | 0xAC
    EXPECT_EQ(info.w[104], 0x02C2);  // code 2 | 12 << 4 | 1 << 9
    // s[6] keeps 0x0AA0 and moves up by 3 bits; s[5] keeps 0x0DE0 and moves down by 4.
    EXPECT_EQ(info.w[105], 0x55DE);  // 0x5500 | 0xDE
    EXPECT_EQ(info.w[106], 0xFFFE);
    EXPECT_EQ(info.w[107], 0x1357);
    EXPECT_EQ(info.w[108], 0x2468);
    EXPECT_EQ(info.w[109], 0x07FF);  // 0x0400 | 0x3E0 | 31
    EXPECT_EQ(info.w[110], 0);
    EXPECT_EQ(info.w[111], 3);
    // Only words 102..111 are touched.
    const Info fresh;
    for (int i = 0; i < EPL_INFO_WORDS; ++i) {
        if (i < 102 || i > 111) {
            EXPECT_EQ(info.w[i], fresh.w[i]) << i;
        }
    }
}

TEST(EplDmnrInfo, UngatheredStatusLeavesTheWords) {
    int16_t s[kWords];
    for (int i = 0; i < kWords; ++i) s[i] = int16_t(1000 + i);
    // The other words are non-zero, so only s[0] can be why nothing is written.
    s[0] = 0;
    Info info;
    const Info fresh;
    ENH_INFO_DMNR_compresss(s, info.w);
    for (int i = 0; i < EPL_INFO_WORDS; ++i) EXPECT_EQ(info.w[i], fresh.w[i]) << i;
}

TEST(EplDmnrInfo, ModeCodesAndLevelStepsRoundTrip) {
    struct Case {
        int16_t s7, s17;
        int16_t s7_back, s17_back;
        uint16_t w111;
    };
    // 12345 is not a listed mode and comes back as 0. Steps of s[17] are 400 wide: 2799 / 400 is 6
    // and returns 2400.
    const Case cases[] = {{15000, 2799, 15000, 2400, 6}, {10000, 3000, 10000, 2800, 7},
                          {20000, 0, 20000, 0, 0},       {30000, 400, 30000, 400, 1},
                          {25000, 2800, 25000, 2800, 7}, {12345, 399, 0, 0, 0}};
    for (const Case& c : cases) {
        int16_t s[kWords] = {};
        s[0] = 32767;
        s[7] = c.s7;
        s[17] = c.s17;
        Info info;
        ENH_INFO_DMNR_compresss(s, info.w);
        EXPECT_EQ(info.w[111], c.w111) << c.s17;
        int16_t back[kWords] = {};
        ENH_INFO_DMNR_decompresss(back, info.w);
        EXPECT_EQ(back[7], c.s7_back) << c.s7;
        EXPECT_EQ(back[17], c.s17_back) << c.s17;
    }
}

// For non-negative status words the unpacked value is the packed one reduced to the
// bits (or steps) the packing keeps.
TEST(EplDmnrInfo, RoundTripKeepsThePackedBits) {
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> q15(0, 32767);
    for (int trial = 0; trial < 2000; ++trial) {
        int16_t s[kWords];
        for (int i = 0; i < kWords; ++i) s[i] = int16_t(q15(rng));
        s[0] = 1;
        Info info;
        ENH_INFO_DMNR_compresss(s, info.w);
        int16_t b[kWords];
        // The rest of b stays uninitialised, so the asserts below also need the unpacking to write
        // those elements.
        b[0] = -77;
        ENH_INFO_DMNR_decompresss(b, info.w);
        ASSERT_EQ(b[0], -77);  // never written
        for (int i : {1, 2, 3, 14, 15, 16, 18, 19, 20}) ASSERT_EQ(b[i], s[i] & 0x7C00) << i;
        ASSERT_EQ(b[9], s[9] & 0x7F80);
        ASSERT_EQ(b[10], s[10] & 0x7F80);
        ASSERT_EQ(b[5], s[5] & 0x0FF0);
        ASSERT_EQ(b[6], s[6] & 0x1FE0);
        // 31999 gives 31 and returns 31000; 32000 gives 32, whose low five bits are 0.
        ASSERT_EQ(b[11], (s[11] / 1000 & 31) * 1000);  // 32000 and up wrap to 0
        ASSERT_EQ(b[8], s[8] / 8000 * 8000);
        ASSERT_EQ(b[17], (s[17] < 2800 ? s[17] / 400 : 7) * 400);
        for (int i : {4, 12, 13}) ASSERT_EQ(b[i], s[i]) << i;
    }
}

TEST(EplDmnrInfo, UnpackingGuardsItsTableAndWordRange) {
    Info info;
    int16_t s[kWords] = {};
    for (int code = 6; code < 16; ++code) {
        info.w[104] = uint16_t(code);
        ENH_INFO_DMNR_decompresss(s, info.w);
        EXPECT_EQ(s[7], 0) << code;
    }
    // The 5-bit step field of s8: 4 steps still fit a status word, more saturate.
    info.w[104] = uint16_t(4 << 9);
    ENH_INFO_DMNR_decompresss(s, info.w);
    EXPECT_EQ(s[8], 32000);
    // 31 * 8000 is 248000, beyond int16_t, where a plain cast would wrap to a negative value.
    info.w[104] = uint16_t(31 << 9);
    ENH_INFO_DMNR_decompresss(s, info.w);
    EXPECT_EQ(s[8], 32767);
}

}  // namespace
