// Benchmarks that run once per kernel form: each is registered as
// "<name>/<form>" for the portable loops and for every vector form this
// processor runs, so one run shows them side by side.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "ZorSpeechEnh.h"

namespace zbench {

inline const char* form_name(int32_t form) {
    static const char* const names[] = {"portable", "sse4.1", "avx2", "neon"};
    return form >= 0 && form <= 3 ? names[form] : "?";
}

// Registers fn for every form the processor runs; the form is selected around
// the benchmark's run. Returns true (for use in a namespace-scope initialiser).
template <typename Fn>
bool register_forms(const std::string& name, Fn fn) {
    for (int32_t form = ENH_KERNEL_FORM_PORTABLE; form <= ENH_KERNEL_FORM_NEON; ++form) {
        const bool runs = ENH_API_Set_Kernel_Form(form) == form;
        ENH_API_Set_Kernel_Form(ENH_KERNEL_FORM_BEST);
        if (!runs) continue;
        benchmark::RegisterBenchmark((name + "/" + form_name(form)).c_str(),
                                     [fn, form](benchmark::State& state) {
                                         ENH_API_Set_Kernel_Form(form);
                                         fn(state);
                                         ENH_API_Set_Kernel_Form(ENH_KERNEL_FORM_BEST);
                                     });
    }
    return true;
}

}  // namespace zbench
