// Kernel forms: the portable loops of the heavy kernels and their vector forms.
//
// Every heavy kernel has a portable loop, which is the reference, and a vector
// form for each instruction set the library is built for: SSE4.1 and AVX2 on
// x86-64, NEON on arm64. Each vector form gives bit for bit the reference's
// outputs and leaves the same state. The form is chosen once, when the library
// loads, from the processor's features; every family of kernels keeps one table
// of entry points per form, and a call goes through the chosen form's table
// without testing anything itself.
//
// A family (the filterbank's transforms, the FIR kernels, the real FFT, the
// sub-band NLMS filter, ...) declares a table struct of function pointers with
// a `name` member, defines one table per form it has (a form it lacks points at
// its portable table) and reaches the chosen one through zk::Forms:
//
//   constexpr zk::Forms<FirKernels> kFirForms =
//       ZK_FORMS(kFirPortable, kFirSse41, kFirAvx2, kFirNeon);
//   kFirForms.active().block(...);
//
// The vector forms of a family sit in files of their own beside its portable
// loops (`*_x86.cpp`, `*_neon.cpp`).
#pragma once

#include <cstdint>

namespace zk {

enum Form : int32_t {
    kPortable = 0,
    kSse41 = 1,
    kAvx2 = 2,
    kNeon = 3,
    kFormCount = 4,
};

// The form the kernels run in. Starts as the best form the processor offers.
extern Form g_form;
inline Form active_form() {
    return g_form;
}

// The best form the build and the processor offer (fixed for the process).
Form best_form();
// Whether the build has form f and the processor can run it.
bool form_available(Form f);
// "portable", "sse4.1", "avx2" or "neon".
const char* form_name(Form f);
// Makes f the form the kernels run in, if it is available; returns the form in
// effect afterwards. For comparisons of the forms (the outputs never change).
Form select_form(Form f);

// One table of entry points per form. A form the family lacks (or the build
// does not have) holds the portable table.
template <typename Table>
struct Forms {
    const Table* table[kFormCount];

    const Table& active() const { return *table[active_form()]; }
    const Table& portable() const { return *table[kPortable]; }
    // Whether form f has entry points of its own in this family.
    bool has(Form f) const { return f != kPortable && table[f] != table[kPortable]; }
};

}  // namespace zk

// The table of a form that the build has, or the portable one: keeps the
// initialisers of the Forms tables free of conditional compilation.
#if defined(__x86_64__)
#define ZK_X86(table, portable) (table)
#else
#define ZK_X86(table, portable) (portable)
#endif
#if defined(__ARM_NEON) && defined(__aarch64__)
#define ZK_NEON(table, portable) (table)
#else
#define ZK_NEON(table, portable) (portable)
#endif

// The Forms initialiser of a family from its portable, SSE4.1, AVX2 and NEON
// tables (only those the build has are named).
#define ZK_FORMS(portable, sse41, avx2, neon)                               \
    {                                                                       \
        {                                                                   \
            &portable, ZK_X86(&sse41, &portable), ZK_X86(&avx2, &portable), \
                ZK_NEON(&neon, &portable)                                   \
        }                                                                   \
    }
