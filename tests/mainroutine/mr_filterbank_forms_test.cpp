// Every vector form of the filterbank kernels against the portable loops, bit
// for bit, on a table of inputs: random, full scale, alternating extremes and
// zeros, at every geometry the library uses and at some it does not.
#include <gtest/gtest.h>

#include <vector>

#include "dsp/forms_support.h"
#include "mainroutine/mr_filterbank_kernels.h"
#include "mainroutine/mr_struct.h"

namespace {

using formtest::make;
using formtest::Pattern;
using formtest::pattern_name;
using zmr::FbKernels;

// Supplies the forms that each test compares with the portable loops. With an empty list the
// comparison loops run zero times and pass without checking anything, so the first test reports
// that case as a skip.
std::vector<const FbKernels*> forms() {
    return formtest::vector_forms(zmr::fb_forms());
}
const FbKernels& portable() {
    return zmr::fb_forms().portable();
}

// A spectrum of 32 bins with real parts in pattern pr and imaginary parts in pi.
std::vector<cplx16> spectrum(Pattern pr, Pattern pi, uint32_t seed) {
    // The second seed differs by one, so two random patterns do not give equal real and imaginary
    // parts, which would hide a kernel that swaps them.
    const auto re = make<int16_t>(pr, 32, seed), im = make<int16_t>(pi, 32, seed + 1);
    std::vector<cplx16> X(32);
    for (int i = 0; i < 32; ++i) X[i] = {re[i], im[i]};
    return X;
}

void expect_same(const std::vector<cplx16>& want, const std::vector<cplx16>& got,
                 const std::string& what) {
    const long at = formtest::first_difference(want, got);
    // When the spectra agree, at is -1 and no valid index. The message operands are evaluated only
    // if the expectation fails, so the bins are read only with a real bin number.
    EXPECT_EQ(at, -1) << what << ": bin " << at << " is (" << got[size_t(at)].re << ", "
                      << got[size_t(at)].im << "), portable (" << want[size_t(at)].re << ", "
                      << want[size_t(at)].im << ")";
}

TEST(FilterbankForms, TheProcessorRunsAVectorForm) {
    if (forms().empty()) GTEST_SKIP() << "no vector form in this build";
    // Having vector forms in the build is not enough: the form chosen for this processor must not
    // be the portable one.
    EXPECT_NE(zk::best_form(), zk::kPortable);
}

// The library's tables and two of a caller's own: a copy (another address) and
// random 32-bit entries that do not fit 16 bits.
struct ForwardTables {
    const char* name;
    const int16_t* half_cos;
    const int32_t* even;
    const int32_t* odd;
};

TEST(FilterbankForms, ForwardTransformMatches) {
    // The copies hold the same values as the library's tables, so a form whose result depends on
    // the address of a table and not on its contents shows up as a difference.
    const std::vector<int32_t> even_copy(dctcos_1_WB, dctcos_1_WB + 1024),
        odd_copy(dctcos_2_WB, dctcos_2_WB + 1024);
    const auto even_rand = make<int32_t>(Pattern::kRandom, 1024, 5);
    const auto odd_rand = make<int32_t>(Pattern::kRandom, 1024, 6);
    const auto half_rand = make<int16_t>(Pattern::kRandom, 1024, 7);
    const ForwardTables tables[] = {
        {"library", dctcos2_WB, dctcos_1_WB, dctcos_2_WB},
        {"copy", dctcos2_WB, even_copy.data(), odd_copy.data()},
        {"random", half_rand.data(), even_rand.data(), odd_rand.data()},
    };
    for (const FbKernels* f : forms()) {
        for (const ForwardTables& t : tables) {
            // The spectrum keeps 32 bins for N = 16 too, and expect_same compares them all, so a
            // form that writes to bins 16 to 31 where the portable loops do not is caught.
            for (int N : {32, 16}) {
                for (Pattern p : formtest::kPatterns) {
                    for (uint32_t seed : {1u, 2u}) {
                        // The kernels work in place, so each gets its own copy of the input. The
                        // imaginary parts are random although the forward transform takes only the
                        // real samples; a form that let them into its sums would differ.
                        auto want = spectrum(p, Pattern::kRandom, seed), got = want;
                        portable().forward(want.data(), N, t.half_cos, t.even, t.odd);
                        f->forward(got.data(), N, t.half_cos, t.even, t.odd);
                        expect_same(want, got,
                                    std::string(f->name) + " " + t.name +
                                        " N=" + std::to_string(N) + " " + pattern_name(p));
                    }
                }
            }
        }
    }
}

TEST(FilterbankForms, SynthesisTransformMatches) {
    const auto c_rand = make<int32_t>(Pattern::kRandom, 2048, 8);
    const auto s_rand = make<int32_t>(Pattern::kRandom, 2048, 9);
    const std::pair<const int32_t*, const int32_t*> tables[] = {{dctcos_3_WB, dctcos_4_WB},
                                                                {c_rand.data(), s_rand.data()}};
    for (const FbKernels* f : forms()) {
        for (const auto& t : tables) {
            for (int N : {32, 16}) {
                for (Pattern pr : formtest::kPatterns) {
                    // The synthesis sums use the imaginary parts as well, so these get patterns of
                    // their own.
                    for (Pattern pi : {Pattern::kRandom, Pattern::kMin, Pattern::kAlternating}) {
                        auto want = spectrum(pr, pi, 3), got = want;
                        portable().synthesis(want.data(), N, t.first, t.second);
                        f->synthesis(got.data(), N, t.first, t.second);
                        expect_same(want, got,
                                    std::string(f->name) +
                                        (t.first == dctcos_3_WB ? " library" : " random") +
                                        " N=" + std::to_string(N) + " " + pattern_name(pr) + "/" +
                                        pattern_name(pi));
                    }
                }
            }
        }
    }
}

// Geometries: the two the library uses, lengths that leave a partial last row,
// and an empty history.
struct Geometry {
    // L is the length of the history, M the number of bands it is folded onto and R the number of
    // samples in one step. Only overlap_add takes R.
    int L, M, R;
};
// 224 = 7 x 32 and 128 = 8 x 16 end on a full row, 200 = 6 x 32 + 8 leaves a last row of 8, and
// 100 = 6 x 16 + 4 one of 4. 31 does not fill even the first row of 32.
constexpr Geometry kGeometries[] = {{224, 32, 24}, {128, 16, 12}, {200, 32, 20},
                                    {100, 16, 7},  {31, 32, 31},  {0, 32, 0}};

std::vector<std::vector<int16_t>> prototypes() {
    // Each prototype has 224 taps, the largest L in kGeometries, so the shorter geometries use
    // only its beginning.
    return {std::vector<int16_t>(pf_WB, pf_WB + 224), make<int16_t>(Pattern::kRandom, 224, 11),
            make<int16_t>(Pattern::kMin, 224, 0), make<int16_t>(Pattern::kExtremes, 224, 12)};
}

TEST(FilterbankForms, PolyphaseSumsMatch) {
    for (const FbKernels* f : forms()) {
        for (const Geometry& g : kGeometries) {
            for (const auto& proto : prototypes()) {
                for (Pattern p : formtest::kPatterns) {
                    const auto h = make<int16_t>(p, 224, 13);
                    // The output starts out random, not zero, so a bin that one form skips keeps
                    // its old value and differs from the computed one.
                    auto want = spectrum(Pattern::kRandom, Pattern::kRandom, 14), got = want;
                    portable().polyphase(h.data(), want.data(), g.L, g.M, proto.data());
                    f->polyphase(h.data(), got.data(), g.L, g.M, proto.data());
                    expect_same(want, got,
                                std::string(f->name) + " L=" + std::to_string(g.L) +
                                    " M=" + std::to_string(g.M) + " " + pattern_name(p));
                }
            }
        }
    }
}

TEST(FilterbankForms, OverlapAddMatches) {
    for (const FbKernels* f : forms()) {
        for (const Geometry& g : kGeometries) {
            for (const auto& proto : prototypes()) {
                for (Pattern p : formtest::kPatterns) {
                    for (Pattern py : {Pattern::kRandom, Pattern::kExtremes, Pattern::kMin}) {
                        const auto X = spectrum(p, Pattern::kRandom, 15);
                        // All 224 samples are compared, not just the first L. With L = 100 the
                        // other 124 reveal a form that writes past the end of its history.
                        auto want = make<int16_t>(py, 224, 16), got = want;
                        portable().overlap_add(want.data(), X.data(), g.L, g.M, g.R, proto.data());
                        f->overlap_add(got.data(), X.data(), g.L, g.M, g.R, proto.data());
                        EXPECT_EQ(formtest::first_difference(want, got), -1)
                            << f->name << " L=" << g.L << " M=" << g.M << " R=" << g.R << " "
                            << pattern_name(p) << "/" << pattern_name(py);
                    }
                }
            }
        }
    }
}

TEST(FilterbankForms, GainMatches) {
    for (const FbKernels* f : forms()) {
        // 16 and 8 are the lower halves of 32 and 16 bands. 5 and 1 test counts that are not a
        // multiple of 8, and 0 leaves nothing to scale.
        for (int bins : {16, 8, 5, 1, 0}) {
            for (Pattern pg : formtest::kPatterns) {
                for (Pattern px : formtest::kPatterns) {
                    const auto g = make<int16_t>(pg, 16, 17);
                    auto want = spectrum(px, px, 18), got = want;
                    portable().gain(want.data(), g.data(), bins);
                    f->gain(got.data(), g.data(), bins);
                    expect_same(want, got,
                                std::string(f->name) + " bins=" + std::to_string(bins) + " " +
                                    pattern_name(pg) + "/" + pattern_name(px));
                }
            }
        }
    }
}

// History ageing at the library's geometries (224 by 24, 128 by 12) and at
// others (a partial last vector, a step longer than a vector), for every shift
// count: the whole saturating range and the rounded scalings.
TEST(FilterbankForms, HistoryAgeingMatches) {
    struct History {
        int L, R;
    };
    // L - R comes to 200, 116, 37, 17, 1 and 7, so the part outside the step ranges from many
    // vectors down to a single sample.
    const History geometries[] = {{224, 24}, {128, 12}, {40, 3}, {37, 20}, {16, 15}, {8, 1}};
    for (const FbKernels* f : forms()) {
        for (const History& g : geometries) {
            for (Pattern p : formtest::kPatterns) {
                // The counts go past 31 in both directions. A C++ shift by the width of its type
                // or more is undefined, so a form has to treat such counts explicitly to agree
                // with the others.
                for (int n = -40; n <= 33; ++n) {
                    const auto h = make<int16_t>(p, size_t(g.L), 19);
                    auto want = h, got = h;
                    portable().age_shift(want.data(), g.L, g.R, n);
                    f->age_shift(got.data(), g.L, g.R, n);
                    const std::string what = std::string(f->name) + " L=" + std::to_string(g.L) +
                                             " R=" + std::to_string(g.R) +
                                             " n=" + std::to_string(n) + " " + pattern_name(p);
                    EXPECT_EQ(formtest::first_difference(want, got), -1) << "shift " << what;
                    want = got = h;
                    portable().age_round(want.data(), g.L, g.R, n);
                    f->age_round(got.data(), g.L, g.R, n);
                    EXPECT_EQ(formtest::first_difference(want, got), -1) << "round " << what;
                    // EXPECT does not end the test. Without this return one wrong kernel could
                    // print a failure for each of the 74 counts in every geometry and pattern.
                    if (HasFailure()) return;
                }
            }
        }
    }
}

}  // namespace
