// Parameter-word text format, numbers, and placement into the host record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "../../tools/params.h"

namespace zhost {
namespace {

// Checks how parameter words get from text into the host record, from the inside out: one number
// through parse_int, then whole texts through parse_param_text, a file through read_param_file,
// and last the placement by apply_params. ParamWords carries the state between the steps. A
// negative entry in it means the word was not given, so accepted values are held as 0..65535.
TEST(ParamNumbers, DecimalHexSignAndRange) {
    struct Case {
        const char* text;
        int64_t lo, hi;
        bool ok;
        int64_t value;
    } cases[] = {
        {"0", 0, 10, true, 0},
        {"65535", 0, 65535, true, 65535},
        {"0x66BB", 0, 65535, true, 26299},
        {"0X1f", 0, 65535, true, 31},
        {"-32768", -32768, 0, true, -32768},
        {"+7", 0, 9, true, 7},
        {"65536", 0, 65535, false, 0},
        {"-1", 0, 10, false, 0},
        {"0x", 0, 10, false, 0},
        {"0x-1", -10, 10, false, 0},
        {"12abc", 0, 1000, false, 0},
        {"1.5", 0, 10, false, 0},
        {"", 0, 10, false, 0},
        {" 5", 0, 10, false, 0},
        {"-", -10, 10, false, 0},
        {"99999999999999999999", 0, 10, false, 0},
        {"0xFFFFFFFFFFFFFFFFFF", 0, 10, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The start value lies outside the ranges below, so an accepted text that stored nothing
        // would show. After a refusal v is not compared.
        int64_t v = -12345;
        EXPECT_EQ(parse_int(c.text, c.lo, c.hi, &v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
}

// A repeated index keeps the last value, so word 0 ends as 0xFFFF and not 1. Minus one is stored
// as its 16-bit pattern 0xFFFF, which keeps it apart from the negative mark of a word not given.
TEST(ParamText, ReadsWordsExtendedWordsCommentsAndLaterWins) {
    const std::string text =
        "# tuning for a test\n"
        "\n"
        "54 = 0x4005   # bypass, start delay 55\r\n"
        "  word 10=2\n"
        "0 = 1\n"
        "0 = 0xFFFF\n"
        "59 = -1\n"
        "ext 43 = 26299\n"
        "ext\t119 = 7\n";
    ParamWords p;
    std::string err;
    ASSERT_TRUE(parse_param_text(text, "t.txt", &p, &err)) << err;
    EXPECT_EQ(p.word[54], 0x4005);
    EXPECT_EQ(p.word[10], 2);
    EXPECT_EQ(p.word[0], 0xFFFF);
    EXPECT_EQ(p.word[59], 0xFFFF);
    EXPECT_EQ(p.ext[43], PARAM_VALID_TAG);
    EXPECT_EQ(p.ext[119], 7);
    // Counts the entries that were set: words 54, 10, 0 and 59 plus ext 43 and 119 make six. A
    // seventh would mean that a line also touched a word it did not name.
    int given = 0;
    for (int32_t w : p.word) given += w >= 0;
    for (int32_t w : p.ext) given += w >= 0;
    EXPECT_EQ(given, 6);
}

TEST(ParamText, ErrorsNameTheLineAndTheProblem) {
    struct Case {
        const char* line;
        const char* reason;
    } cases[] = {
        {"54 0x10", "expected"},  {"60 = 1", "0..59"},      {"ext 120 = 1", "0..119"},
        {"5 = 65536", "16-bit"},  {"5 = -32769", "16-bit"}, {"5 = 0x", "16-bit"},
        {"5 = 12abc", "16-bit"},  {"x = 1", "'x'"},         {"= 5", "index"},
        {"5 =", "16-bit"},        {"ext = 3", "index"},     {"extra 3 = 1", "index"},
        {"words 3 = 1", "index"}, {"-1 = 3", "index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ParamWords p;
        std::string err;
        EXPECT_FALSE(
            parse_param_text(std::string("# ok\n1 = 2\n") + c.line + "\n", "f.txt", &p, &err));
        EXPECT_EQ(err.rfind("f.txt:3: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    }
}

TEST(ParamFile, MissingFileIsReported) {
    ParamWords p;
    std::string err;
    EXPECT_FALSE(read_param_file(testing::TempDir() + "no_such_params.txt", &p, &err));
    EXPECT_NE(err.find("no_such_params.txt"), std::string::npos);
}

// Words land in the blocks of the record's rate set; words not given and the
// blocks of the other sets keep what the record held.
TEST(ParamApply, PlacesWordsInTheRateSetAndCommonBlock) {
    // Words 47 and 48 sit on either side of the block boundary: 0..47 go to the rate block, and
    // from 48 on the common index is the word minus 48, so word 54 lands in common_params[6].
    ParamWords p;
    p.word[3] = 0x1234;
    p.word[47] = 47;
    p.word[48] = 0x0102;
    p.word[54] = 0x4005;
    p.ext[0] = 11;
    p.ext[43] = PARAM_VALID_TAG;
    // Sets 0 and 1 have an extended block. At 32000 and 48000 Hz both share set 2, which has none,
    // so the two ext words are counted as dropped.
    struct Case {
        int32_t rate;
        int set;
        int dropped;
    } cases[] = {{8000, 0, 0}, {16000, 1, 0}, {32000, 2, 2}, {48000, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        std::unique_ptr<ENH_ctrl> rec(new ENH_ctrl);
        // The fill pattern differs from the words written, so a stray write shows against the copy
        // taken next.
        std::memset(rec.get(), 0xA5, sizeof(ENH_ctrl));
        std::unique_ptr<ENH_ctrl> before(new ENH_ctrl(*rec));
        EXPECT_EQ(apply_params(p, c.rate, rec.get()), c.dropped);
        EXPECT_EQ(rec->rate_params[c.set][3], 0x1234);
        EXPECT_EQ(rec->rate_params[c.set][47], 47);
        EXPECT_EQ(rec->common_params[0], 0x0102);
        EXPECT_EQ(rec->common_params[6], 0x4005);
        if (c.set < 2) {
            EXPECT_EQ(rec->ext_params[c.set][0], 11);
            EXPECT_EQ(rec->ext_params[c.set][43], PARAM_VALID_TAG);
        }
        // Undo the expected writes: the rest must be byte-identical.
        rec->rate_params[c.set][3] = before->rate_params[c.set][3];
        rec->rate_params[c.set][47] = before->rate_params[c.set][47];
        rec->common_params[0] = before->common_params[0];
        rec->common_params[6] = before->common_params[6];
        if (c.set < 2) {
            rec->ext_params[c.set][0] = before->ext_params[c.set][0];
            rec->ext_params[c.set][43] = before->ext_params[c.set][43];
        }
        EXPECT_EQ(std::memcmp(rec.get(), before.get(), sizeof(ENH_ctrl)), 0);
    }
    // A rate without a set gives -1, which must not be used as an index.
    EXPECT_EQ(rate_set(44100), -1);
}

}  // namespace
}  // namespace zhost
