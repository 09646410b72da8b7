// Command-line parsing of the host program: values, defaults and usage errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.h"

namespace zhost {
namespace {

// The arguments are taken by value, so putting the program name in front, where argv[0] is
// expected, leaves the caller's table unchanged.
int parse(std::vector<const char*> args, Options* o, std::string* err) {
    args.insert(args.begin(), "zor_host");
    return parse_args(int(args.size()), args.data(), o, err);
}

TEST(Cli, NoArgumentsRunTheDefaultScenario) {
    Options o;
    std::string err;
    ASSERT_EQ(parse({}, &o, &err), 0) << err;
    EXPECT_EQ(o.mode, 2u);
    EXPECT_EQ(o.rate, 0);
    EXPECT_EQ(o.frame_ms, 20u);
    EXPECT_FALSE(o.has_inputs());
    EXPECT_FALSE(o.pcm24);
}

TEST(Cli, ReadsValuesInBothSpellings) {
    Options o;
    std::string err;
    // Mode 128 is needed here because a 10 ms frame is refused in mode 2, as the usage error cases
    // show.
    ASSERT_EQ(parse({"--mode",
                     "128",
                     "--rate=48000",
                     "--frame-ms",
                     "10",
                     "--feature-bits",
                     "0x1FF",
                     "--pcm24",
                     "--agc-gain",
                     "-6",
                     "--device-flags",
                     "3",
                     "--word",
                     "54=0x4005",
                     "--word=10 = 2",
                     "--ext",
                     "43=26299",
                     "--in",
                     "a.wav",
                     "--out=b.wav",
                     "--epl",
                     "log.bin",
                     "--seed",
                     "99",
                     "--seconds",
                     "2.5",
                     "-q",
                     "--progress"},
                    &o, &err),
              0)
        << err;
    EXPECT_EQ(o.mode, 128u);
    EXPECT_EQ(o.rate, 48000);
    EXPECT_EQ(o.frame_ms, 10u);
    EXPECT_EQ(o.feature_bits, 0x1FFu);
    EXPECT_TRUE(o.pcm24);
    // A value may begin with a dash: the -6 after --agc-gain is read as its number, not as another
    // option.
    EXPECT_EQ(o.agc_gain, -6);
    EXPECT_EQ(o.device_flags, 3u);
    EXPECT_EQ(o.overrides.word[54], 0x4005);
    // Only the first equals sign ends the option name; the rest, "10 = 2", is split again into
    // index and value, with the blanks ignored.
    EXPECT_EQ(o.overrides.word[10], 2);
    // Decimal 26299 is 0x66BB, the tag that marks the extended block as valid.
    EXPECT_EQ(o.overrides.ext[43], PARAM_VALID_TAG);
    EXPECT_EQ(o.in, "a.wav");
    EXPECT_EQ(o.out, "b.wav");
    EXPECT_EQ(o.epl, "log.bin");
    EXPECT_EQ(o.seed, 99u);
    EXPECT_DOUBLE_EQ(o.seconds, 2.5);
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.progress, 1);
}

TEST(Cli, UsageErrorsGiveStatusTwoAndAReason) {
    // The cases cover several kinds of refusal: text that is not wholly a number (16k), a number
    // outside the accepted set (44100), options that clash (--in with --mic1) and values just past
    // a limit, such as word 60 after 59 or 0x10000 after 0xFFFF.
    struct Case {
        std::vector<const char*> args;
        const char* reason;
    } cases[] = {
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--mode", "abc"}, "bad number 'abc' for --mode"},
        {{"--rate", "16k"}, "bad number '16k'"},
        {{"--agc-gain", "1.5"}, "bad number"},
        {{"--feature-bits", "-1"}, "bad number"},
        {{"--seconds", "0"}, "--seconds"},
        {{"--seconds", "nan"}, "--seconds"},
        {{"--mode"}, "needs a value"},
        {{"--mode", "3"}, "not an application mode"},
        {{"--rate", "44100"}, "not a host rate"},
        {{"--frame-ms", "10"}, "--frame-ms 10 in mode 2"},
        {{"--mode", "128", "--frame-ms", "21"}, "--frame-ms 21"},
        {{"--in", "a.wav", "--mic1", "b.wav"}, "--in"},
        {{"--word", "54"}, "bad --word '54'"},
        {{"--word", "60=1"}, "0..59"},
        {{"--ext", "43=0x10000"}, "16-bit"},
        {{"--pcm24=1"}, "takes no value"},
        {{"--out", ""}, "empty file name"},
        {{"input.wav"}, "unexpected argument 'input.wav'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // Options and message start fresh for each case, so neither an earlier setting nor an
        // earlier reason can make a later case pass.
        Options o;
        std::string err;
        EXPECT_EQ(parse(c.args, &o, &err), kExitUsage);
        // The reason has to appear somewhere in the message, so a case may list just the telling
        // fragment and the wording around it can change.
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    }
}

TEST(Cli, LowLatencyTakesShortFramesAndHelpSkipsChecks) {
    Options o;
    std::string err;
    // The frame length is judged against the mode: 1 ms passes in mode 128, although 10 ms is
    // refused in mode 2.
    EXPECT_EQ(parse({"--mode", "128", "--frame-ms", "1"}, &o, &err), 0) << err;
    Options h;
    // Mode 3 alone is a usage error; with --help the status is 0, and the caller learns from the
    // help flag that usage was asked for.
    EXPECT_EQ(parse({"--mode", "3", "--help"}, &h, &err), 0) << err;
    EXPECT_TRUE(h.help);
}

TEST(Cli, KernelFormComesFromItsEnvironmentValue) {
    const struct {
        const char* value;
        int32_t form;
    } cases[] = {{"portable", ENH_KERNEL_FORM_PORTABLE}, {"sse4.1", ENH_KERNEL_FORM_SSE41},
                 {"avx2", ENH_KERNEL_FORM_AVX2},         {"neon", ENH_KERNEL_FORM_NEON},
                 {"best", ENH_KERNEL_FORM_BEST},         {"", ENH_KERNEL_FORM_BEST}};
    for (const auto& c : cases) {
        Options o;
        std::string err;
        ASSERT_EQ(parse_kernel_form(c.value, &o, &err), 0) << c.value << ": " << err;
        EXPECT_EQ(o.kernel_form, c.form) << c.value;
        // The text is kept as given beside the decoded form.
        EXPECT_EQ(o.kernels_setting, c.value);
    }
    // A new record is needed for the null case, since the check below expects the setting text to
    // be still empty.
    Options o;
    std::string err;
    EXPECT_EQ(parse_kernel_form(nullptr, &o, &err), 0);  // not set: the best form
    EXPECT_EQ(o.kernel_form, ENH_KERNEL_FORM_BEST);
    EXPECT_TRUE(o.kernels_setting.empty());
    // Names must match in case: "avx2" is accepted above, "AVX2" is refused, and the message
    // repeats the variable with its value so the user can find the setting.
    EXPECT_EQ(parse_kernel_form("AVX2", &o, &err), kExitUsage);
    EXPECT_NE(err.find("ZOR_KERNELS=AVX2"), std::string::npos) << err;
}

}  // namespace
}  // namespace zhost
