// Choice of the kernel form from the processor's features, made once when the
// library loads. Until then (a call from another library's start-up code) the
// portable loops run, which give the same results.
#include "dsp/kernel_forms.h"

#include <initializer_list>

namespace zk {

namespace {

bool processor_has(Form f) {
    switch (f) {
        case kPortable:
            return true;
#if defined(__x86_64__)
        case kSse41:
            __builtin_cpu_init();
            return __builtin_cpu_supports("sse4.1");
        case kAvx2:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2");
#endif
#if defined(__ARM_NEON) && defined(__aarch64__)
        case kNeon:
            return true;  // every 64-bit Arm processor has Advanced SIMD
#endif
        default:
            return false;
    }
}

Form detect() {
    for (Form f : {kAvx2, kSse41, kNeon})
        if (processor_has(f)) return f;
    return kPortable;
}

const Form kBest = detect();

}  // namespace

Form g_form = kBest;

Form best_form() {
    return kBest;
}

bool form_available(Form f) {
    return f >= kPortable && f < kFormCount && processor_has(f);
}

const char* form_name(Form f) {
    switch (f) {
        case kPortable:
            return "portable";
        case kSse41:
            return "sse4.1";
        case kAvx2:
            return "avx2";
        case kNeon:
            return "neon";
        default:
            return "unknown";
    }
}

Form select_form(Form f) {
    if (form_available(f)) g_form = f;
    return g_form;
}

}  // namespace zk
