// Every vector form of the Q31 real FFT kernels against the portable loops, bit
// for bit: the complex FFT of both signs, the split steps, the exported butterflies
// and the real transforms of every length, on random, full-scale, alternating
// and zero data, with the library's tables and with a caller's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsp/forms_support.h"
#include "dsp/rfft_q31.h"
#include "dsp/rfft_q31_kernels.h"

namespace {

using formtest::make;
using formtest::Pattern;
using formtest::pattern_name;
using zdsp::RfftKernels;
using zdsp::Twiddles;

// An empty list, when no vector form is built or the processor can run none, makes the loops over
// it run zero times, so those tests then pass without comparing anything.
std::vector<const RfftKernels*> forms() {
    return formtest::vector_forms(zdsp::rfft_forms());
}
const RfftKernels& portable() {
    return zdsp::rfft_forms().portable();
}

// Entry m of the result is words 2m and 2m + 1 of v. It is a view that owns nothing, so v must
// outlive it and must not be resized.
Twiddles as_pairs(const std::vector<int32_t>& v) {
    return reinterpret_cast<Twiddles>(v.data());
}

// A caller's twiddle table: random entries, or every entry -2^31 (the halved
// pairs at their extremes).
const std::vector<int32_t>& random_twiddles() {
    // 3072 pairs, as many entries as the library's twiddle table is checked for. Being static, the
    // vector is built once and stays alive for the pointers that as_pairs hands out.
    static const auto t = make<int32_t>(Pattern::kRandom, 2 * 3072, 31);
    return t;
}
const std::vector<int32_t>& min_twiddles() {
    // Halving gives (-2^30, -2^30). The negated entry would be 2^31, which does not fit in 32
    // bits, yet its half 2^30 does. The seed has no effect on this pattern.
    static const auto t = make<int32_t>(Pattern::kMin, 2 * 3072, 0);
    return t;
}

TEST(RfftForms, ComplexFftMatchesInBothDirections) {
    const std::pair<const char*, Twiddles> tables[] = {
        {"library", asdwTwiddleCoefQ31},
        {"random", as_pairs(random_twiddles())},
        {"min", as_pairs(min_twiddles())},
    };
    for (const RfftKernels* f : forms()) {
        for (const auto& t : tables) {
            // 24 is not a power of two, so it also covers a length that cannot be halved down to
            // single points.
            for (int32_t n : {512, 256, 128, 16, 8, 1024, 24}) {
                // The usual step is 4096 / n: 8 for 512 points, 512 for 8. The exceptions are
                // 1024, which takes 4096 / 1024 / 2 = 2, and 24, which takes 1.
                const int32_t step = n == 24 ? 1 : 4096 / n / (n == 1024 ? 2 : 1);
                for (Pattern p : formtest::kPatterns) {
                    for (bool inverse : {false, true}) {
                        // The FFT works in place on n interleaved pairs, so each side needs its
                        // own copy of the same input. Seeding with n gives each size different
                        // random data.
                        auto want = make<int32_t>(p, size_t(2 * n), uint32_t(n)), got = want;
                        if (inverse) {
                            portable().radix2_inverse(want.data(), n, t.second, step);
                            f->radix2_inverse(got.data(), n, t.second, step);
                        } else {
                            portable().radix2(want.data(), n, t.second, step);
                            f->radix2(got.data(), n, t.second, step);
                        }
                        // The index counts words, not points: word 5 is the imaginary part of
                        // output point 2.
                        const long at = formtest::first_difference(want, got);
                        ASSERT_EQ(at, -1)
                            << f->name << " " << t.first << " N=" << n << " " << pattern_name(p)
                            << (inverse ? " inverse" : "") << ": word " << at;
                    }
                }
            }
        }
    }
}

TEST(RfftForms, SplitStepsMatch) {
    // 1024 words make 512 coefficient pairs, enough for the largest case below, n = 512 with step
    // 1.
    const auto a_rand = make<int32_t>(Pattern::kRandom, 1024, 32);
    const auto b_rand = make<int32_t>(Pattern::kRandom, 1024, 33);
    const std::pair<Twiddles, Twiddles> tables[] = {{asdwRealCoefAQ31, asdwRealCoefBQ31},
                                                    {as_pairs(a_rand), as_pairs(b_rand)}};
    for (const RfftKernels* f : forms()) {
        for (const auto& t : tables) {
            for (int32_t n : {512, 256, 128, 16, 8, 7, 1}) {
                // Coefficient k is read at k * step with k below n. For 16 points the step is 32
                // and the last index 480; for 7 points it is 3 and the last index 18.
                const int32_t step = n >= 8 ? 512 / n : 3;
                for (Pattern p : formtest::kPatterns) {
                    // The inverse step pairs bin k with bin n - k, so k = 0 reads bin n. That
                    // takes n + 1 pairs, two words more than n points.
                    const auto in = make<int32_t>(p, size_t(2 * n + 2), 34);
                    // Both outputs start from the same fill, so a word that only one side writes
                    // shows up as a difference.
                    std::vector<int32_t> want(size_t(4 * n), 0x5A5A5A5A), got = want;
                    portable().split_forward(in.data(), n, t.first, t.second, want.data(), step);
                    f->split_forward(in.data(), n, t.first, t.second, got.data(), step);
                    const std::string what =
                        std::string(f->name) + " N=" + std::to_string(n) + " " + pattern_name(p);
                    ASSERT_EQ(formtest::first_difference(want, got), -1) << "forward " << what;
                    // The inverse step yields n points, 2n words, where the forward one yields 2n
                    // bins, 4n words.
                    std::vector<int32_t> iwant(size_t(2 * n), 0x5A5A5A5A), igot = iwant;
                    portable().split_inverse(in.data(), n, t.first, t.second, iwant.data(), step);
                    f->split_inverse(in.data(), n, t.first, t.second, igot.data(), step);
                    ASSERT_EQ(formtest::first_difference(iwant, igot), -1) << "inverse " << what;
                }
            }
        }
    }
}

TEST(RfftForms, ExportedButterfliesMatchForAnyTwiddles) {
    for (const RfftKernels* f : forms()) {
        for (Pattern pw : formtest::kPatterns) {
            for (Pattern pd : formtest::kPatterns) {
                for (uint32_t seed = 0; seed < 4; ++seed) {
                    // The two weight vectors are drawn independently, whereas real twiddle pairs
                    // share their real part. Weight seeds 35 to 38 and data seeds 40 to 43 never
                    // coincide, so random weights and data differ.
                    const auto w = make<int32_t>(pw, 8, 35 + seed);
                    const auto d = make<int32_t>(pd, 8, 40 + seed);
                    auto want = d, got = d;
                    // Only words 0 to 3 hold the two points, but all eight are compared, so a form
                    // that writes beyond its points is caught.
                    portable().butterfly(&want[0], &want[2], &w[0], &w[4]);
                    f->butterfly(&got[0], &got[2], &w[0], &w[4]);
                    EXPECT_EQ(formtest::first_difference(want, got), -1)
                        << f->name << " one " << pattern_name(pw) << "/" << pattern_name(pd);
                    // The single butterfly changed both copies in place, so they are reset before
                    // the paired one.
                    want = got = d;
                    // Each weight argument now spans four words, the first two for the first pair
                    // of points and the last two for the second, which is why the second weights
                    // start at word 4.
                    portable().butterfly_2x2(&want[0], &want[2], &want[4], &want[6], &w[0], &w[4]);
                    f->butterfly_2x2(&got[0], &got[2], &got[4], &got[6], &w[0], &w[4]);
                    EXPECT_EQ(formtest::first_difference(want, got), -1)
                        << f->name << " two " << pattern_name(pw) << "/" << pattern_name(pd);
                }
            }
        }
    }
}

// The real transforms through their entry points: spectrum, work buffer and
// output identical with each form selected.
TEST(RfftForms, RealTransformsMatchThroughTheirEntries) {
    struct Member {
        int len;
        int32_t* (*forward)(int32_t*, int32_t*);
        void (*inverse)(const int32_t*, int32_t*);
    };
    const Member members[] = {{1024, RFFT_1024_Q31, RIFFT_1024_Q31},
                              {512, RFFT_512_Q31, RIFFT_512_Q31},
                              {256, RFFT_256_Q31, RIFFT_256_Q31},
                              {32, RFFT_32_Q31, RIFFT_32_Q31}};
    struct Run {
        std::vector<int32_t> work, spectrum, out;
    };
    // The scope object keeps the form selected through both transforms and restores the earlier
    // one on return, so runs cannot affect each other's selection.
    const auto run = [](zk::Form form, const Member& m, const std::vector<int32_t>& x) {
        formtest::ScopedForm scope(form);
        // The forward transform overwrites its input with the complex FFT, so work starts as a
        // copy of x. For length 32 the spectrum takes 64 words and the output 32.
        Run r{x, std::vector<int32_t>(size_t(2 * m.len)), std::vector<int32_t>(size_t(m.len))};
        m.forward(r.work.data(), r.spectrum.data());
        m.inverse(r.spectrum.data(), r.out.data());
        return r;
    };
    // The entry points follow the selected form, so this loop needs form identifiers rather than
    // the kernel tables from forms().
    for (zk::Form form : {zk::kSse41, zk::kAvx2, zk::kNeon}) {
        if (!zdsp::rfft_forms().has(form) || !zk::form_available(form)) continue;
        for (const Member& m : members) {
            for (Pattern p : formtest::kPatterns) {
                const auto x = make<int32_t>(p, size_t(m.len), 36);
                const Run want = run(zk::kPortable, m, x), got = run(form, m, x);
                const std::string what = std::string(zk::form_name(form)) +
                                         " L=" + std::to_string(m.len) + " " + pattern_name(p);
                // The buffers are compared in the order they are produced, without stopping at a
                // mismatch. The inverse reads its own run's spectrum, so a forward difference can
                // carry on into the output.
                EXPECT_EQ(formtest::first_difference(want.work, got.work), -1) << what;
                EXPECT_EQ(formtest::first_difference(want.spectrum, got.spectrum), -1) << what;
                EXPECT_EQ(formtest::first_difference(want.out, got.out), -1) << what;
            }
        }
    }
}

}  // namespace
