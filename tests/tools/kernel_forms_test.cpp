// The host run with each kernel form: the built-in call (uplink and downlink,
// the downlink canceller on) gives byte-identical outputs whichever form runs,
// and the run reports the form of every kernel family.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZorSpeechEnh.h"
#include "host.h"

namespace zhost {
namespace {

const char* const kFormNames[] = {"portable", "sse4.1", "avx2", "neon"};

Result run_call(int32_t form) {
    Options o;
    o.mode = ENH_MODE_SPEECH_16K;
    o.seconds = 3;
    o.quiet = true;
    o.progress = 0;
    o.kernel_form = form;
    Result r;
    std::string err;
    EXPECT_EQ(run_host(o, &r, &err), 0) << err;
    return r;
}

// The forms the processor runs: those the switch accepts.
std::vector<int32_t> runnable_forms() {
    std::vector<int32_t> forms;
    for (int32_t f = ENH_KERNEL_FORM_PORTABLE; f <= ENH_KERNEL_FORM_NEON; ++f)
        if (ENH_API_Set_Kernel_Form(f) == f) forms.push_back(f);
    ENH_API_Set_Kernel_Form(ENH_KERNEL_FORM_BEST);
    return forms;
}

TEST(HostKernelForms, BuiltInCallIsByteIdenticalInEveryForm) {
    const Result portable = run_call(ENH_KERNEL_FORM_PORTABLE);
    EXPECT_EQ(portable.kernels,
              "filterbank portable, FIR portable, real FFT portable, NLMS portable");
    ASSERT_FALSE(portable.ul.empty());
    for (int32_t f : runnable_forms()) {
        if (f == ENH_KERNEL_FORM_PORTABLE) continue;
        const Result r = run_call(f);
        const std::string name = kFormNames[f];
        EXPECT_EQ(r.kernels,
                  "filterbank " + name + ", FIR " + name + ", real FFT " + name + ", NLMS " + name);
        EXPECT_TRUE(r.ul == portable.ul) << name << ": uplink differs";
        EXPECT_TRUE(r.dl == portable.dl) << name << ": downlink differs";
    }
}

TEST(HostKernelForms, TheDefaultRunsTheBestForm) {
    const int32_t best = ENH_API_Set_Kernel_Form(ENH_KERNEL_FORM_BEST);
    ENH_API_Set_Kernel_Form(ENH_KERNEL_FORM_PORTABLE);  // a form left by an earlier run
    const Result r = run_call(ENH_KERNEL_FORM_BEST);
    EXPECT_NE(r.kernels.find(std::string("filterbank ") + kFormNames[best]), std::string::npos)
        << r.kernels;
    EXPECT_EQ(ENH_API_Set_Kernel_Form(ENH_KERNEL_FORM_BEST), best);
}

TEST(HostKernelForms, FormsTextIsCutToTheBufferAndTerminated) {
    char whole[256];
    const int32_t len = ENH_API_Get_Kernel_Forms(whole, sizeof whole);
    ASSERT_GT(len, 10);
    EXPECT_EQ(int32_t(std::string(whole).size()), len);
    char cut[8];
    EXPECT_EQ(ENH_API_Get_Kernel_Forms(cut, sizeof cut), len);
    EXPECT_EQ(std::string(cut), std::string(whole).substr(0, 7));
    EXPECT_EQ(ENH_API_Get_Kernel_Forms(nullptr, 0), len);
    EXPECT_EQ(ENH_API_Set_Kernel_Form(99), ENH_API_Set_Kernel_Form(ENH_KERNEL_FORM_BEST));
}

}  // namespace
}  // namespace zhost
