// Every vector form of the FIR kernels against the portable loops, bit for bit:
// the sums, the outputs, the data block and the histories, on random, full-scale,
// alternating and zero inputs and coefficients.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsp/fir.h"
#include "dsp/fir_kernels.h"
#include "dsp/forms_support.h"

namespace {

using formtest::make;
using formtest::Pattern;
using formtest::pattern_name;
using zdsp::FirKernels;

// The tests that loop over this list call the kernels through their function pointers, so the
// active form plays no part. An empty list means the loop bodies never run and those tests pass
// without a comparison.
std::vector<const FirKernels*> forms() {
    return formtest::vector_forms(zdsp::fir_forms());
}
const FirKernels& portable() {
    return zdsp::fir_forms().portable();
}

// Tap counts: the library's (90, 36, 12), odd and short ones, the longest the
// vector forms take and one beyond it.
constexpr int32_t kTaps[] = {90, 36, 12, 2, 3, 255, 256, 257, 1, 0};

// Coefficient ranges: the whole 16-bit range (the sums can leave 32 bits) and a
// moderate gain (they cannot, even for full-scale input).
constexpr int64_t kCoefRange[] = {32768, 300};

TEST(FirForms, BlockSumsAndOutputsMatch) {
    for (const FirKernels* f : forms()) {
        for (int32_t taps : kTaps) {
            for (int32_t count : {960, 60, 129, 7, 1}) {
                // The shift is derived from the count instead of adding another loop: 960 gives 0,
                // 60 gives 12, 129 and 1 give 1, and 7 gives 7.
                const int32_t shift = count % 16;
                for (Pattern pc : formtest::kPatterns) {
                    for (Pattern ph : {Pattern::kRandom, Pattern::kMax, Pattern::kMin,
                                       Pattern::kAlternating, Pattern::kExtremes}) {
                        for (int64_t range : kCoefRange) {
                            // One spare coefficient keeps the vector non-empty for taps = 0. The
                            // history below needs count + taps - 1 samples for count windows and
                            // gets one more.
                            const auto c = make<int16_t>(pc, size_t(taps) + 1, 21, -range, range);
                            const auto h = make<int16_t>(ph, size_t(count + taps), 22);
                            // Both sides start as equal zeros, so a word that a form leaves
                            // unwritten shows up wherever the portable result is not zero.
                            std::vector<int32_t> want(static_cast<size_t>(count)), got = want;
                            std::vector<int16_t> want_out(want.size()), got_out(want.size());
                            portable().block(c.data(), taps, h.data(), count, shift, want.data(),
                                             want_out.data());
                            f->block(c.data(), taps, h.data(), count, shift, got.data(),
                                     got_out.data());
                            const std::string what = std::string(f->name) +
                                                     " taps=" + std::to_string(taps) +
                                                     " count=" + std::to_string(count) + " " +
                                                     pattern_name(pc) + "/" + pattern_name(ph);
                            // An index of -1 means that no element differs. ASSERT stops at the
                            // first mismatch, because one broken form would otherwise fail in a
                            // great many of these combinations.
                            ASSERT_EQ(formtest::first_difference(want, got), -1) << what;
                            ASSERT_EQ(formtest::first_difference(want_out, got_out), -1)
                                << what << " range " << range;
                        }
                    }
                }
            }
        }
    }
}

// Sums on either side of the largest one that 32-bit lanes hold: sum of |c|
// times the largest |h|, plus the rounding 16384, just within 2^31 - 1 and at
// 2^31 or beyond (where the sum saturates).
TEST(FirForms, BlockSumsAtTheLimitOf32Bits) {
    struct Case {
        std::vector<int16_t> coef;
        int16_t x;
    };
    // In the last row the coefficients add up to -131075; times 16384 plus the rounding that is
    // -2147516416, which lies 32768 below INT32_MIN, so it must clamp there. The shift passed is
    // 0, so x enters the products unchanged.
    const Case cases[] = {
        {{32767, 32767}, -32768},                       // 65534 x 32768 + 16384 < 2^31
        {{32767, 32767}, 32767},                        //
        {{-32768, -32768}, -32768},                     // 2^31 + 16384: saturates
        {{32767, 32767, 32767, 32767, 3}, 16384},       // exactly 2^31: saturates
        {{32767, 32767, 32767, 32767, 2}, 16384},       // 2^31 - 16384: just fits
        {{-32768, -32768, -32768, -32768, -3}, 16384},  // the negative side
    };
    for (const FirKernels* f : forms()) {
        for (const Case& c : cases) {
            const int32_t taps = int32_t(c.coef.size());
            // A constant history gives all 32 windows the same exact sum, so the limit is met in
            // each vector lane and in any scalar tail alike.
            const std::vector<int16_t> h(size_t(32 + taps), c.x);
            std::vector<int32_t> want(32), got(32);
            std::vector<int16_t> want_out(32), got_out(32);
            portable().block(c.coef.data(), taps, h.data(), 32, 0, want.data(), want_out.data());
            f->block(c.coef.data(), taps, h.data(), 32, 0, got.data(), got_out.data());
            // Checked apart from the whole vectors because this failure prints the two sums, while
            // first_difference reports just an index.
            EXPECT_EQ(got[0], want[0]) << f->name << " taps=" << taps << " x=" << c.x;
            EXPECT_EQ(formtest::first_difference(want, got), -1) << f->name;
            EXPECT_EQ(formtest::first_difference(want_out, got_out), -1) << f->name;
        }
    }
}

// A stream of blocks through the block kernels: outputs, data block and history.
struct BlockRun {
    std::vector<int16_t> out, hist;
    std::vector<int32_t> data;
};

// Unlike the direct kernel calls above, this goes through the public FIR_Q15 functions, so the
// selection of the form and the carrying of history between calls are covered too.
BlockRun run_blocks(zk::Form form, int taps, const std::vector<int16_t>& coef,
                    const std::vector<int16_t>& in, int block, int shift) {
    // Must stay alive until the return, so that the init and all the blocks run under the
    // requested form.
    formtest::ScopedForm scope(form);
    BlockRun r;
    r.hist.assign(size_t(block + taps), 0);
    r.data.assign(960, 0);
    r.out.assign(in.size(), 0);
    FIR_Q15_struct fir{};
    FIR_Q15_INIT(&fir, uint16_t(taps), coef.data(), r.hist.data(), uint32_t(block));
    fir.data = r.data.data();
    // Only whole blocks are filtered; a shorter remainder of the input would leave its outputs at
    // zero. The caller passes four blocks, so n takes the values 0, block, 2 * block and 3 *
    // block.
    for (size_t n = 0; n + size_t(block) <= in.size(); n += size_t(block)) {
        switch (taps) {
            case 90:
                FIR_Q15_90tap(&fir, &in[n], &r.out[n], block, int16_t(shift));
                break;
            case 36:
                // The 36- and 12-tap kernels take no shift argument, so the shift given in their
                // cases has no effect here.
                FIR_Q15_36tap(&fir, &in[n], &r.out[n], block);
                break;
            case 12:
                FIR_Q15_12tap(&fir, &in[n], &r.out[n], block);
                break;
            default:
                FIR_Q15(&fir, &in[n], &r.out[n], block, int16_t(shift));
                break;
        }
    }
    return r;
}

TEST(FirForms, BlockKernelsKeepTheSameStateOverAStream) {
    struct Case {
        int taps, block, shift;
    };
    // The case of 40 taps reaches the general kernel through the default branch. With 90 taps and
    // blocks of 7 the 28 samples never fill the window, so the zeros of the cleared history stay
    // in play; with 256 taps and 4 x 64 samples only the last output sees a full window.
    const Case cases[] = {{90, 960, 0}, {90, 960, 3}, {36, 60, 2}, {12, 60, 2},
                          {90, 7, 0},   {40, 13, 1},  {256, 64, 0}};
    for (zk::Form form : {zk::kSse41, zk::kAvx2, zk::kNeon}) {
        if (!zdsp::fir_forms().has(form) || !zk::form_available(form)) continue;
        for (const Case& c : cases) {
            for (Pattern p : {Pattern::kRandom, Pattern::kAlternating, Pattern::kMin}) {
                const auto coef = make<int16_t>(p, size_t(c.taps), 23);
                const auto in = make<int16_t>(Pattern::kRandom, size_t(4 * c.block), 24);
                const BlockRun want = run_blocks(zk::kPortable, c.taps, coef, in, c.block, c.shift);
                const BlockRun got = run_blocks(form, c.taps, coef, in, c.block, c.shift);
                const std::string what =
                    std::string(zk::form_name(form)) + " taps=" + std::to_string(c.taps) +
                    " block=" + std::to_string(c.block) + " " + pattern_name(p);
                EXPECT_EQ(formtest::first_difference(want.out, got.out), -1) << what;
                EXPECT_EQ(formtest::first_difference(want.data, got.data), -1) << what;
                // The history after the last block feeds no further output, so an error in it
                // would go unseen unless it is compared directly.
                EXPECT_EQ(formtest::first_difference(want.hist, got.hist), -1) << what;
            }
        }
    }
}

TEST(FirForms, Q23FrameFilterMatchesOverFrames) {
    for (const FirKernels* f : forms()) {
        for (int32_t taps : kTaps) {
            for (Pattern pc : formtest::kPatterns) {
                for (Pattern px : {Pattern::kRandom, Pattern::kMax, Pattern::kMin,
                                   Pattern::kAlternating, Pattern::kExtremes}) {
                    const auto coef = make<int16_t>(pc, size_t(taps) + 1, 25);
                    auto hist_want = make<int32_t>(Pattern::kRandom, size_t(taps) + 1, 26);
                    // Both runs need the same starting history. It is random rather than zero, so
                    // the first outputs of frame 0 already depend on how a form reads it.
                    auto hist_got = hist_want;
                    for (uint32_t frame = 0; frame < 2; ++frame) {
                        auto want = make<int32_t>(px, FIR_48K_FRAME, 27 + frame), got = want;
                        // The kernel filters in place: want and got are the input before the call
                        // and the output after it, which is why both are rebuilt for each frame
                        // while the histories carry over.
                        portable().q23(want.data(), coef.data(), hist_want.data(), taps);
                        f->q23(got.data(), coef.data(), hist_got.data(), taps);
                        const std::string what = std::string(f->name) +
                                                 " taps=" + std::to_string(taps) + " " +
                                                 pattern_name(pc) + "/" + pattern_name(px) +
                                                 " frame " + std::to_string(frame);
                        ASSERT_EQ(formtest::first_difference(want, got), -1) << what;
                        ASSERT_EQ(formtest::first_difference(hist_want, hist_got), -1) << what;
                    }
                }
            }
        }
    }
}

}  // namespace
