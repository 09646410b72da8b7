/*
 * Checks how the parser joins the rate, common and optional extended blocks into one 104-word
 * record, keeps an XOR change map beside it and hands bit fields to modules through descriptor
 * tables. A test writes the fixture's input arrays, calls update to refresh words and map, then
 * update_module_params to extract fields and raise reset triggers. The first update after init
 * triggers every enabled module, so a test about descriptor triggers has to get past that one
 * first. The last two tests need no fixture: they cover a small flag helper and the set of modules
 * each mode enables.
 */
#include "param/param_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ZorSpeechEnh.h"

namespace {

struct ParserTest : ::testing::Test {
    param_parser p{};
    uint16_t rate[48]{};
    uint16_t common[12]{};
    uint16_t ext[120]{};

    void SetUp() override {
        std::memset(&p, 0xCD, sizeof p);  // init must not rely on a cleared record
        init_param_parser(&p);
        // A trigger is reported only for an enabled module, so every id the tests ask about is
        // switched on here.
        for (int id = 1; id < 16; ++id) set_module_active(&p, id, 1);
    }
    // The arrays keep their values between calls, so a test changes just the words it wants to see
    // in the change map.
    void update(const uint16_t* e) { update_param_parser(&p, rate, common, e); }
    bool triggered(int id) { return check_module_triggered_to_reset(&p, id) == 1; }
};

TEST_F(ParserTest, FirstUpdateTriggersAllThenUnchangedUpdateTriggersNone) {
    update(nullptr);
    for (int id = 1; id < 16; ++id) EXPECT_TRUE(triggered(id)) << id;
    EXPECT_EQ(p.first, 0u);
    update(nullptr);
    for (int id = 1; id < 16; ++id) EXPECT_FALSE(triggered(id)) << id;
    for (int i = 0; i < 104; ++i) EXPECT_EQ(p.diff[i], 0) << i;
}

TEST_F(ParserTest, WordsAndChangeMap) {
    update(nullptr);
    // First and last word of each block pin the layout: rate fills words 0..47 and common fills
    // 48..59.
    rate[0] = 0x00F0;
    rate[47] = 0x1234;
    common[0] = 7;
    common[11] = 0x8000;
    update(nullptr);
    EXPECT_EQ(p.param[0], 0x00F0);
    EXPECT_EQ(p.param[47], 0x1234);
    EXPECT_EQ(p.param[48], 7);
    EXPECT_EQ(p.param[59], 0x8000);
    rate[0] = 0x0F00;
    update(nullptr);
    EXPECT_EQ(p.diff[0], 0x0FF0);  // new XOR previous
    EXPECT_EQ(p.diff[47], 0);
}

TEST_F(ParserTest, ExtendedBlockCountsOnlyWithTheTag) {
    update(nullptr);
    for (int i = 0; i < 43; ++i) ext[i] = uint16_t(i + 1);
    // Extended word 43 holds the tag and lands in parser word 103 (60 + 43).
    ext[43] = 0;
    update(ext);  // no tag: words 60..103 are zero, no change
    for (int i = 60; i < 104; ++i) {
        EXPECT_EQ(p.param[i], 0) << i;
        EXPECT_EQ(p.diff[i], 0) << i;
    }
    ext[43] = PARAM_VALID_TAG;
    update(ext);  // becomes valid: diffs against zeros
    for (int i = 0; i < 43; ++i) {
        EXPECT_EQ(p.param[60 + i], i + 1);
        EXPECT_EQ(p.diff[60 + i], i + 1);
    }
    EXPECT_EQ(p.param[103], PARAM_VALID_TAG);
    // Going from 1..43 back to 0 would give non-zero XORs, but the map must stay 0 so that losing
    // the block does not look like a parameter change.
    ext[43] = 1;
    update(ext);  // becomes invalid: zeroed without any diff
    for (int i = 60; i < 104; ++i) {
        EXPECT_EQ(p.param[i], 0) << i;
        EXPECT_EQ(p.diff[i], 0) << i;
    }
}

TEST_F(ParserTest, DescriptorsExtractConvertAndTrigger) {
    update(nullptr);  // consume the all-module trigger of the first update
    update(nullptr);
    uint16_t a = 0, b = 0, c = 0;
    auto plus100 = [](uint16_t v) -> uint16_t { return uint16_t(v + 100); };
    // Fields in order: destination, word index, lowest bit, width in bits, reset on change,
    // optional conversion of the extracted value.
    const module_param_desc table[] = {
        {&a, 5, 4, 3, 1, nullptr},  // bits 4-6 of word 5, reset on change
        {&b, 5, 0, 4, 0, nullptr},  // bits 0-3 of word 5, no reset
        {&c, 50, 8, 8, 0, plus100},
    };
    rate[5] = 0x0053;  // bits 4-6 = 5, bits 0-3 = 3
    // Common word 2 is parser word 50; its bits 8-15 give 0x2A = 42, and the conversion makes that
    // 142.
    common[2] = 0x2A00;
    update(nullptr);
    // The two entries without reset go first, because a trigger raised by the first entry would
    // hide whether they raise one.
    update_module_params(&p, ENH_MODULE_FE, table + 1, 2);
    EXPECT_EQ(b, 3);
    EXPECT_EQ(c, 0x2A + 100);
    EXPECT_FALSE(triggered(ENH_MODULE_FE)) << "reset 0 never triggers";
    update_module_params(&p, ENH_MODULE_FE, table, 1);
    EXPECT_EQ(a, 5);
    EXPECT_TRUE(triggered(ENH_MODULE_FE)) << "own bits changed";

    // 0x0053 XOR 0x0058 is 0x000B, so the map is 0 in bits 4-6 and the entry with reset sees no
    // change.
    rate[5] = 0x0058;  // only bits 0-3 change
    update(nullptr);
    update_module_params(&p, ENH_MODULE_FE, table, 3);
    EXPECT_EQ(b, 8);
    EXPECT_FALSE(triggered(ENH_MODULE_FE)) << "other bits of the same word";

    update_module_params(&p, ENH_MODULE_FE, table, 0);
    update_module_params(&p, ENH_MODULE_FE, table, -3);  // nothing when count < 1
    EXPECT_EQ(a, 5);
}

TEST_F(ParserTest, FieldBeyondBit15RepeatsTheSignBit) {
    uint16_t v = 0;
    // Eight bits from bit 12 would reach bit 19, so the word acts as a signed value: 0x8000
    // shifted right by 12 ends in 0xF8, while 0x7000 gives 0x07.
    const module_param_desc d[] = {{&v, 0, 12, 8, 0, nullptr}};
    struct Case {
        uint16_t word;
        uint16_t expect;
    } cases[] = {{0x8000, 0xF8}, {0x7000, 0x07}, {0xF000, 0xFF}, {0x0000, 0}};
    for (const Case& k : cases) {
        rate[0] = k.word;
        update(nullptr);
        update_module_params(&p, ENH_MODULE_FE, d, 1);
        EXPECT_EQ(v, k.expect) << std::hex << k.word;
    }
    const module_param_desc full[] = {{&v, 0, 0, 16, 0, nullptr}};
    rate[0] = 0xBEEF;
    update(nullptr);
    update_module_params(&p, ENH_MODULE_FE, full, 1);
    EXPECT_EQ(v, 0xBEEF);
}

TEST_F(ParserTest, OutOfRangeDescriptorIsSkipped) {
    uint16_t v = 77;
    // Each entry breaks one limit: word index 0..103, lowest bit at most 15, width 1..16.
    const module_param_desc bad[] = {
        {&v, 104, 0, 4, 1, nullptr}, {&v, -1, 0, 4, 1, nullptr}, {&v, 3, 16, 4, 1, nullptr},
        {&v, 3, 0, 0, 1, nullptr},   {&v, 3, 0, 17, 1, nullptr},
    };
    update(nullptr);
    // The repeat with equal inputs clears the first update's triggers; without it the last check
    // would fail whatever the descriptors did.
    update(nullptr);
    update_module_params(&p, ENH_MODULE_FE, bad, 5);
    EXPECT_EQ(v, 77);
    EXPECT_FALSE(triggered(ENH_MODULE_FE));
}

TEST_F(ParserTest, TriggersNeedTheModuleEnabledAndForcingSetsThem) {
    // A second init drops the modules that SetUp enabled.
    init_param_parser(&p);
    update(nullptr);
    EXPECT_FALSE(triggered(ENH_MODULE_AEC)) << "not enabled";
    // No update runs in between, so the trigger was already recorded and the enabled state is
    // applied when it is queried.
    set_module_active(&p, ENH_MODULE_AEC, 1);
    EXPECT_TRUE(triggered(ENH_MODULE_AEC));
    update(nullptr);
    EXPECT_FALSE(triggered(ENH_MODULE_AEC));
    force_module_triggered_to_reset(&p, ENH_MODULE_AEC);
    EXPECT_TRUE(triggered(ENH_MODULE_AEC));
    EXPECT_EQ(check_module_enabled(&p, ENH_MODULE_AEC), 1);
    EXPECT_EQ(check_module_enabled(&p, ENH_MODULE_NR), 0);
}

TEST(ReverseBit, OnlyTheLow16BitsCount) {
    EXPECT_EQ(reverse_bit(0), 1);
    EXPECT_EQ(reverse_bit(1), 0);
    EXPECT_EQ(reverse_bit(0x8000), 0);
    // Bit 16 is cut off, which leaves 0 and therefore the result 1.
    EXPECT_EQ(reverse_bit(0x10000), 1);
}

TEST(ModuleActivities, EnabledSetPerMode) {
    // Modes are single bits: 3 combines two of them and enables nothing, as do 0 and 2048.
    struct Case {
        uint32_t mode;
        std::vector<int> ids;
    } cases[] = {
        {2, {2, 3, 4, 5, 6, 7, 8, 9, 12, 15}},
        {256, {2, 3, 4, 5, 6, 7, 8, 9, 12, 15}},
        {512, {2, 3, 4, 5, 6, 7, 8, 9, 12, 15}},
        {4, {2, 10, 11, 12, 13}},
        {8, {2, 10, 11, 12, 13}},
        {16, {2, 3, 4, 5, 6, 7, 8}},
        {32, {2, 3, 4, 5, 6, 7, 8}},
        {64, {2, 3, 4, 5, 6, 7, 8}},
        {1024, {2, 3, 4, 5, 6, 7, 8}},
        {128, {2, 7, 8, 14}},
        {0, {}},
        {3, {}},
        {2048, {}},
    };
    for (const Case& c : cases) {
        // A new record per case keeps modules enabled by one mode out of the next result.
        param_parser p{};
        init_param_parser(&p);
        set_module_activities(&p, c.mode);
        std::vector<int> got;
        for (int id = 0; id < 16; ++id)
            if (check_module_enabled(&p, id)) got.push_back(id);
        EXPECT_EQ(got, c.ids) << "mode " << c.mode;
        EXPECT_EQ(check_module_enabled(&p, ENH_MODULE_SCH), 0);
    }
}

}  // namespace
