// Every vector form of the sub-band NLMS kernels against the portable form, bit
// for bit: the filter's error, estimate, exponents and coefficients in every
// mode, on both sides of the update's exponent step; the history push and its
// window power; the coefficient renormalisation; and a stream of adapting
// blocks. Inputs are random, full scale, alternating extremes and zeros, at the
// tap counts the library runs (16, 56, 6, 144) and at odd ones.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "aec/aec_nlms.h"
#include "aec/aec_nlms_kernels.h"
#include "aec/aec_struct.h"
#include "dsp/forms_support.h"

namespace {

using formtest::make;
using formtest::Pattern;
using formtest::pattern_name;
using zaec::NlmsKernels;

std::vector<const NlmsKernels*> forms() {
    return formtest::vector_forms(zaec::nlms_forms());
}
const NlmsKernels& portable() {
    return zaec::nlms_forms().portable();
}

// The filters' tap counts, odd ones (a partial last vector) and the longest.
constexpr int kTaps[] = {16, 56, 6, 144, 1, 3, 5, 13, 0};

// n complex taps with real parts in pattern pr and imaginary parts in pi; the
// array is padded so that nothing past tap n is touched unnoticed.
constexpr int kPad = 8;
std::vector<int16_t> taps_of(Pattern pr, Pattern pi, int n, uint32_t seed) {
    const auto re = make<int16_t>(pr, size_t(n + kPad), seed);
    const auto im = make<int16_t>(pi, size_t(n + kPad), seed + 1);
    std::vector<int16_t> v(2 * size_t(n + kPad));
    for (int t = 0; t < n + kPad; ++t) {
        v[2 * size_t(t)] = re[size_t(t)];
        v[2 * size_t(t) + 1] = im[size_t(t)];
    }
    return v;
}
aec_cplx16* cplx(std::vector<int16_t>& v) {
    return reinterpret_cast<aec_cplx16*>(v.data());
}

// One filter call and everything it leaves.
struct FilterCall {
    uint16_t flag = 1, step = 16384;
    int16_t d_re = 0, d_im = 0, d_exp = 0, band = 3, mode = 0, fe_hang = 0;
    int16_t pwr_shift = 0, pwr_norm = 32767, coef_exp = -6;
};
struct FilterResult {
    uint32_t e;
    int16_t est[2], out_exp, coef_exp;
    std::vector<int16_t> w;
};
FilterResult run(const NlmsKernels& k, const FilterCall& c, int L, std::vector<int16_t> x,
                 std::vector<int16_t> w) {
    FilterResult r{};
    r.coef_exp = c.coef_exp;
    r.e = k.filter(c.flag, zaec::pack_cplx(c.d_re, c.d_im), c.step, int16_t(L), c.band, r.est,
                   cplx(x), cplx(w), 0, c.pwr_shift, c.pwr_norm, c.mode, &r.coef_exp, c.d_exp,
                   &r.out_exp, c.fe_hang, 0, 0);
    r.w = w;
    return r;
}
void expect_same(const FilterResult& want, const FilterResult& got, const std::string& what) {
    EXPECT_EQ(got.e, want.e) << what;
    EXPECT_EQ(got.est[0], want.est[0]) << what;
    EXPECT_EQ(got.est[1], want.est[1]) << what;
    EXPECT_EQ(got.out_exp, want.out_exp) << what;
    EXPECT_EQ(got.coef_exp, want.coef_exp) << what;
    const long at = formtest::first_difference(want.w, got.w);
    EXPECT_EQ(at, -1) << what << ": coefficient part " << at;
}

TEST(NlmsForms, FilterMatchesInEveryModeAndPattern) {
    constexpr Pattern kCoefPatterns[] = {Pattern::kRandom, Pattern::kMax, Pattern::kMin,
                                         Pattern::kAlternating, Pattern::kZeros};
    for (const NlmsKernels* f : forms()) {
        for (int L : kTaps) {
            for (Pattern px : formtest::kPatterns) {
                for (Pattern pw : kCoefPatterns) {
                    const auto x = taps_of(px, Pattern::kExtremes, L, 31 + uint32_t(L));
                    const auto w = taps_of(pw, pw == Pattern::kMin ? Pattern::kMax : pw, L, 41);
                    // Mode 4: the pass that only forms the error (the
                    // loop-back kernel's passes other than the adapting one).
                    for (int16_t mode = 0; mode < 5; ++mode) {
                        FilterCall c;
                        c.mode = mode;
                        c.band = int16_t(mode == 2 ? 9 : 3);
                        c.d_re = int16_t(px == Pattern::kZeros ? 0 : 12000 - 700 * L);
                        c.d_im = int16_t(-9000 + 13 * L);
                        c.d_exp = int16_t(L % 7 - 3);
                        const std::string what = std::string(f->name) + " taps " +
                                                 std::to_string(L) + " " + pattern_name(px) + "/" +
                                                 pattern_name(pw) + " mode " + std::to_string(mode);
                        expect_same(run(portable(), c, L, x, w), run(*f, c, L, x, w), what);
                        if (HasFailure()) return;
                    }
                }
            }
        }
    }
}

// The update on both sides of the exponent step: coefficient exponents from
// far below the gain's (a re-expression by every distance 1..31 and beyond)
// to above it (the gain shifted down), with steps, powers and errors that
// make the gain's parts full scale of either sign, small or zero.
TEST(NlmsForms, UpdateMatchesOnBothSidesOfTheExponentStep) {
    struct Gain {
        uint16_t step;
        int16_t pwr_norm, pwr_shift, d_re, d_im;
    };
    const Gain gains[] = {
        {32767, 1, 15, -32768, 32767},  // |g| reaches the power: full scale
        {32767, 16384, 0, 32767, -32768},
        {16384, 20000, 4, 3000, -2000},  // the canceller's usual range
        {30473, 32767, 2, -5, 7},
        {16384, 0, 0, 100, -100},  // no power: full scale
        {1, 32767, 9, 0, 1},       // tiny gain
        {16384, 12345, 3, 0, 0},   // zero error
    };
    for (const NlmsKernels* f : forms()) {
        for (int L : {16, 56, 6, 144, 9}) {
            for (Pattern px : {Pattern::kRandom, Pattern::kMin, Pattern::kAlternating}) {
                const auto x = taps_of(px, Pattern::kAlternating, L, 51);
                const auto w = taps_of(Pattern::kExtremes, Pattern::kRandom, L, 61);
                for (const Gain& g : gains) {
                    for (int ce = -50; ce <= 20; ++ce) {
                        FilterCall c;
                        c.step = g.step;
                        c.pwr_norm = g.pwr_norm;
                        c.pwr_shift = g.pwr_shift;
                        c.d_re = g.d_re;
                        c.d_im = g.d_im;
                        c.d_exp = 5;
                        c.coef_exp = int16_t(ce);
                        const std::string what = std::string(f->name) + " taps " +
                                                 std::to_string(L) + " " + pattern_name(px) +
                                                 " step " + std::to_string(g.step) + " coef_exp " +
                                                 std::to_string(ce);
                        expect_same(run(portable(), c, L, x, w), run(*f, c, L, x, w), what);
                        if (HasFailure()) return;
                    }
                }
            }
        }
    }
}

// The filter clears the coefficients for a re-expression by 16 or more: the
// rounded re-expression by 16..31 that the portable loop forms is 0 for every
// 16-bit part.
TEST(NlmsForms, ReExpressionBySixteenOrMoreIsZero) {
    std::vector<int16_t> all(65536);
    for (int v = 0; v < 65536; ++v) all[size_t(v)] = int16_t(v - 32768);
    for (int d = 16; d < 32; ++d) {
        auto w = all;
        zaec::nlms_portable::rescale(cplx(w), 32768, d);
        EXPECT_EQ(formtest::first_difference(w, std::vector<int16_t>(65536, 0)), -1) << d;
    }
}

TEST(NlmsForms, HistoryPushAndWindowPowerMatch) {
    for (const NlmsKernels* f : forms()) {
        for (int L : kTaps) {
            for (Pattern ph : formtest::kPatterns) {
                for (Pattern pi : {Pattern::kMin, Pattern::kRandom}) {
                    auto want = taps_of(ph, pi, L, 71), got = want;
                    const int32_t pw = portable().push(cplx(want), L, -32768, 32767);
                    const int32_t pg = f->push(cplx(got), L, -32768, 32767);
                    const std::string what = std::string(f->name) + " taps " + std::to_string(L) +
                                             " " + pattern_name(ph) + "/" + pattern_name(pi);
                    EXPECT_EQ(pg, pw) << what;
                    EXPECT_EQ(formtest::first_difference(want, got), -1) << what;
                }
            }
        }
    }
}

TEST(NlmsForms, CoefficientRenormalisationMatches) {
    for (const NlmsKernels* f : forms()) {
        for (int L : kTaps) {
            for (Pattern pr : formtest::kPatterns) {
                // Full-scale parts and parts within 1..4096 (shifted left), one
                // larger part at a time in the last tap, the middle or none.
                for (int64_t range : {32768, 4096, 40, 1}) {
                    for (int at : {-1, 0, L / 2, L - 1}) {
                        auto want = taps_of(pr, Pattern::kRandom, L, 81);
                        for (int16_t& v : want) v = int16_t(v % (range + 1));
                        if (at >= 0 && L > 0) want[2 * size_t(at) + 1] = int16_t(-range);
                        auto got = want;
                        int16_t ew = 3, eg = 3;
                        portable().normalise(cplx(want), L, &ew);
                        f->normalise(cplx(got), L, &eg);
                        const std::string what = std::string(f->name) + " taps " +
                                                 std::to_string(L) + " " + pattern_name(pr) +
                                                 " range " + std::to_string(range);
                        EXPECT_EQ(eg, ew) << what;
                        EXPECT_EQ(formtest::first_difference(want, got), -1) << what;
                    }
                }
            }
        }
    }
}

// A filter adapting over many blocks as the canceller runs it: push, both
// passes, renormalisation; the states of every form stay the portable one's.
struct Stream {
    std::vector<int16_t> hist, coef;
    int16_t coef_exp = -15, out_exp = 0, est[2] = {0, 0};
    std::vector<uint32_t> errors;

    Stream(const NlmsKernels& k, int L, int blocks, uint32_t seed) {
        hist.assign(2 * size_t(L), 0);
        coef.assign(2 * size_t(L), 0);
        const auto ref = make<int16_t>(Pattern::kRandom, 2 * size_t(blocks), seed, -9000, 9000);
        for (int b = 0; b < blocks; ++b) {
            const int16_t re = ref[2 * size_t(b)], im = ref[2 * size_t(b) + 1];
            const int32_t power = k.push(cplx(hist), L, re, im);
            const int16_t shift = int16_t(power > (1 << 20) ? 0 : 4);
            // The near end: the reference of three blocks back, scaled, as a
            // simple echo path.
            const int16_t d_re = b >= 3 ? int16_t(hist[6] / 2) : 0;
            const int16_t d_im = b >= 3 ? int16_t(hist[7] / 2) : 0;
            const uint32_t d = zaec::pack_cplx(d_re, d_im);
            for (int16_t mode : {int16_t(0), int16_t(b % 3 == 0 ? 3 : 1)}) {
                errors.push_back(k.filter(1, d, 30473, int16_t(L), 8, est, cplx(hist), cplx(coef),
                                          0, shift, 24000, mode, &coef_exp, -1, &out_exp, 0, 0, 0));
            }
            k.normalise(cplx(coef), L, &coef_exp);
        }
    }
};

TEST(NlmsForms, AdaptingStreamKeepsTheSameState) {
    for (const NlmsKernels* f : forms()) {
        for (int L : {16, 56, 6}) {
            const Stream want(portable(), L, 400, 91), got(*f, L, 400, 91);
            const std::string what = std::string(f->name) + " taps " + std::to_string(L);
            EXPECT_EQ(formtest::first_difference(want.errors, got.errors), -1) << what;
            EXPECT_EQ(formtest::first_difference(want.coef, got.coef), -1) << what;
            EXPECT_EQ(got.coef_exp, want.coef_exp) << what;
        }
    }
}

}  // namespace
