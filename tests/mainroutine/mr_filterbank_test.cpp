/*
 * Checks the fixed-point filterbank against calculations that share no code with it. The 32-point
 * transform is compared with sums worked out in 64-bit integers, where the bits must match, and
 * with a plain DFT, where a small tolerance is allowed. The whole chain from history to output is
 * run by run_fixed and judged by signal-to-noise ratio, either against the delayed input or
 * against the double-precision run_model, using the same Geometry record for both. The completion
 * and gain steps that work on the spectrum are tested alone with values worked by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "mainroutine/mr_struct.h"
#include "mr_reference.h"
#include "mr_signal.h"

namespace {

using mrtest::kPi;
using cd = std::complex<double>;

// ---- the 32-point transform ------------------------------------------------------

int64_t rnd(double v) {
    return std::llround(v);  // no coefficient of the 32-point kernel lies on a half
}
int16_t round_sum(int64_t a) {
    a += 0x8000;
    // The clamp has to follow the rounding. A sum of INT32_MAX plus 0x8000 is limited to INT32_MAX
    // and gives 32767; without the limit the shift would give 32768, which wraps to -32768 in 16
    // bits.
    a = std::min<int64_t>(std::max<int64_t>(a, INT32_MIN), INT32_MAX);
    return int16_t(a >> 16);
}
// The count comes first here, but mrtest::noise takes the amplitude first.
std::vector<int16_t> lcg_values(int n, int amp, uint32_t seed) {
    return mrtest::noise(amp, n, seed);
}

// Forward transform from its definition: integer kernel 16384 W^(kn), 64-bit sums.
std::vector<cplx16> forward_reference(const std::vector<int16_t>& x) {
    std::vector<cplx16> X(32);
    for (int k = 0; k < 16; ++k) {
        int64_t re = 0, im = 0;
        for (int n = 0; n < 32; ++n) {
            // In Q15 16384 is one half: a sample of 1000 at cosine 1 adds 2 x 1000 x 16384 =
            // 32768000, and round_sum divides this by 65536 to give 500. The index k * n is taken
            // modulo 32 because the kernel repeats after 32 steps.
            re += 2 * int64_t(x[n]) * rnd(16384 * std::cos(2 * kPi * (k * n % 32) / 32));
            im += 2 * int64_t(x[n]) * rnd(-16384 * std::sin(2 * kPi * (k * n % 32) / 32));
        }
        X[k] = {round_sum(re), round_sum(im)};
    }
    int64_t alt = 0;
    for (int n = 0; n < 32; ++n) alt += (n % 2 ? -1 : 1) * int64_t(x[n]);
    // The kernel of bin 16 alternates between +1 and -1. Its half is floored, not rounded as in
    // the other bins: a sum of -3 gives -2, where round_sum would give -1.
    X[16] = {int16_t(std::clamp(std::floor(alt / 2.0), -32768.0, 32767.0)), 0};
    // Real input makes bins 17 to 31 the conjugates of bins 15 to 1, so they are copied and not
    // summed. The negative of -32768 does not fit in 16 bits and becomes 32767.
    for (int k = 1; k < 16; ++k)
        X[32 - k] = {X[k].re, int16_t(X[k].im == -32768 ? 32767 : -X[k].im)};
    return X;
}

void forward(cplx16* X) {
    FIXED_DFT(X, 0, dctcos2_WB, dctcos_1_WB, dctcos_2_WB, dctcos_3_WB, dctcos_4_WB);
}
// Works in place like forward, but uses both parts of the input and passes dctcos_WB where forward
// passes dctcos2_WB.
void synthesis(cplx16* X) {
    FIXED_DFT(X, 1, dctcos_WB, dctcos_1_WB, dctcos_2_WB, dctcos_3_WB, dctcos_4_WB);
}

TEST(FixedDft, ForwardGivesTheIntegerKernelSums) {
    for (int amp : {1000, 32767}) {  // moderate and saturating inputs
        for (uint32_t seed : {1u, 2u, 3u}) {
            const std::vector<int16_t> x = lcg_values(32, amp, seed);
            cplx16 X[32];
            for (int n = 0; n < 32; ++n) X[n] = {x[n], int16_t(7 * n)};  // imaginary parts ignored
            forward(X);
            const std::vector<cplx16> want = forward_reference(x);
            for (int k = 0; k < 32; ++k) {
                ASSERT_EQ(X[k].re, want[k].re) << "amp " << amp << " bin " << k;
                ASSERT_EQ(X[k].im, want[k].im) << "amp " << amp << " bin " << k;
            }
        }
    }
}

TEST(FixedDft, ForwardIsHalfTheDft) {
    const std::vector<int16_t> x = lcg_values(32, 1000, 99);
    cplx16 X[32] = {};
    for (int n = 0; n < 32; ++n) X[n].re = x[n];
    forward(X);
    for (int k = 0; k < 32; ++k) {
        cd want = 0;
        for (int n = 0; n < 32; ++n) want += 0.5 * x[n] * std::polar(1.0, -2 * kPi * k * n / 32);
        // A coefficient is off by at most 0.5, so a sample of 1000 adds an error of at most 2 x
        // 1000 x 0.5 / 65536 = 0.015, and 32 of them 0.49. Rounding the result adds up to 0.5,
        // which stays well inside 2.
        EXPECT_NEAR(X[k].re, want.real(), 2.0) << k;
        EXPECT_NEAR(X[k].im, want.imag(), 2.0) << k;
    }
}

TEST(FixedDft, ZeroInZeroOut) {
    cplx16 X[32] = {};
    forward(X);
    for (const cplx16& v : X) ASSERT_TRUE(v.re == 0 && v.im == 0);
    synthesis(X);
    for (const cplx16& v : X) ASSERT_TRUE(v.re == 0 && v.im == 0);
}

TEST(FixedDft, MiddleBinIsTheFlooredHalfAlternatingSum) {
    cplx16 X[32] = {};
    X[0].re = -3;  // alternating sum -3: floor(-1.5) = -2
    forward(X);
    EXPECT_EQ(X[16].re, -2);
    EXPECT_EQ(X[16].im, 0);
}

TEST(FixedDft, SaturatedImaginaryPartMirrorsTo32767) {
    // x[n] = 32767 sin(pi n / 2): bin 8 collects -262136 in its imaginary part.
    cplx16 X[32] = {};
    // Eight samples are 32767 and eight are -32767. Each adds -16383.5 to the imaginary part of
    // bin 8, so the 16 together reach -262136, far below the 16-bit range.
    for (int n = 0; n < 32; ++n) X[n].re = int16_t(n % 4 == 1 ? 32767 : (n % 4 == 3 ? -32767 : 0));
    forward(X);
    EXPECT_EQ(X[8].im, -32768);
    EXPECT_EQ(X[24].im, 32767);
    EXPECT_EQ(X[24].re, X[8].re);
}

TEST(FixedDft, SynthesisGivesTheIntegerKernelSums) {
    const std::vector<int16_t> a = lcg_values(64, 20000, 7);
    cplx16 X[32];
    for (int m = 0; m < 32; ++m) X[m] = {a[2 * m], a[2 * m + 1]};
    cplx16 in[32];
    // The transform overwrites X, so the sums below need this copy of the input.
    std::memcpy(in, X, sizeof(X));
    synthesis(X);
    for (int n = 0; n < 32; ++n) {
        int64_t re = 0, im = 0;
        for (int m = 0; m < 32; ++m) {
            const int64_t c = rnd(32767 * std::cos(2 * kPi * (n * m % 32) / 32));
            const int64_t s = rnd(32767 * std::sin(2 * kPi * (n * m % 32) / 32));
            // This is (re + i im)(c - i s) written out, the same kernel sign as in the forward
            // direction. The scale is 32767, not 16384, so a bin counts almost fully and not by
            // half.
            re += 2 * int64_t(in[m].re) * c + 2 * int64_t(in[m].im) * s;
            im += 2 * int64_t(in[m].im) * c - 2 * int64_t(in[m].re) * s;
        }
        ASSERT_EQ(X[n].re, round_sum(re)) << n;
        ASSERT_EQ(X[n].im, round_sum(im)) << n;
    }
}

TEST(FixedDft, SynthesisOfTheForwardIsSixteenTimesTheReversedInput) {
    // Both directions use W^(+kn): sum_m (1/2 sum_j x[j] W^(mj)) W^(nm) = 16 x[-n].
    const std::vector<int16_t> x = lcg_values(32, 1500, 5);
    cplx16 X[32] = {};
    for (int n = 0; n < 32; ++n) X[n].re = x[n];
    forward(X);
    synthesis(X);
    // An amplitude of 1500 keeps 16 x 1500 = 24000 below 32767, so the outputs do not saturate.
    // The index leaves sample 0 in place and swaps 1 with 31, 2 with 30 and so on.
    for (int n = 0; n < 32; ++n) EXPECT_NEAR(X[n].re, 16 * x[(32 - n) % 32], 24) << n;
}

// ---- analysis and synthesis through the polyphase network --------------------------

struct Geometry {
    int L, M, R;
    const int16_t* proto;
    int delay;  // L - (R - 1): the path through the prototype centres, n + j = L
};
// The delay is 224 - 23 = 201 samples here and 128 - 11 = 117 for kNB.
const Geometry kWB = {224, 32, 24, pf_WB, 224 - 23};
const Geometry kNB = {128, 16, 12, pf_NB, 128 - 11};

// The filterbank in fixed point: history newest first, analysis, completion, synthesis.
std::vector<int16_t> run_fixed(const Geometry& g, const std::vector<int16_t>& x) {
    return mrtest::filterbank_alone(g.L, g.M, g.R, g.proto, x);
}

// The same equations in double precision: u = folded p*h, X = 1/2 DFT(u) with
// bin M/2 cleared, Y = DFT(X) (same kernel sign), overlap-add of Y*p, output x4.
std::vector<double> run_model(const Geometry& g, const std::vector<int16_t>& x) {
    std::vector<double> h(size_t(g.L), 0.0), y(size_t(g.L), 0.0), out(x.size());
    const int L = g.L, M = g.M, R = g.R;
    for (size_t b = 0; b + size_t(R) <= x.size(); b += size_t(R)) {
        std::rotate(h.begin(), h.end() - R, h.end());
        // The rotation brings the R oldest samples to the front, where the new block overwrites
        // them in reverse order: h[0] becomes x[b + R - 1], the newest, and h[R - 1] becomes x[b].
        for (int i = 0; i < R; ++i) h[size_t(i)] = x[b + size_t(R - 1 - i)];
        std::vector<double> u(size_t(M), 0.0);
        // Taps that lie M apart share one DFT input because the kernel repeats after M samples:
        // for kWB, taps 0, 32, 64 and so on up to 192 all add to u[0].
        for (int i = 0; i < L; ++i) u[size_t(i % M)] += g.proto[i] * h[size_t(i)] / 32768.0;
        std::vector<cd> X(static_cast<size_t>(M));
        for (int k = 0; k < M; ++k)
            for (int n = 0; n < M; ++n)
                X[size_t(k)] += 0.5 * u[size_t(n)] * std::polar(1.0, -2 * kPi * k * n / M);
        X[size_t(M / 2)] = 0;
        std::rotate(y.begin(), y.begin() + R, y.end());
        // The rotation has moved the R samples already output to the end. They are cleared before
        // the overlap-add, which would otherwise add to old output.
        std::fill(y.end() - R, y.end(), 0.0);
        for (int n = 0; n < M; ++n) {
            cd Y = 0;
            for (int m = 0; m < M; ++m) Y += X[size_t(m)] * std::polar(1.0, -2 * kPi * n * m / M);
            for (int i = n; i < L; i += M) y[size_t(i)] += Y.real() * g.proto[i] / 32768.0;
        }
        // The next block shifts these R samples out, so nothing more can be added to them. The
        // model applies the gain of 4 without any limit.
        for (int i = 0; i < R; ++i) out[b + size_t(i)] = 4 * y[size_t(i)];
    }
    return out;
}

TEST(Filterbank, AllZeroHistoryGivesAnAllZeroSpectrum) {
    for (const Geometry& g : {kWB, kNB}) {
        int16_t h[MR_MAX_TAPS] = {};
        cplx16 X[MR_BINS];
        // Nonzero values, so that a bin the filter failed to write would show.
        for (cplx16& v : X) v = {111, 222};
        analysis_filter(h, X, int16_t(g.L), int16_t(g.M), g.proto);
        for (int k = 0; k < g.M; ++k) ASSERT_TRUE(X[k].re == 0 && X[k].im == 0) << k;
    }
}

TEST(Filterbank, ZeroSpectrumOverlapAddsTheHistoryWithTheOutputGain) {
    int16_t y[MR_MAX_TAPS];
    for (int n = 0; n < MR_MAX_TAPS; ++n) y[n] = int16_t(n * 3 - 300);
    const int16_t R = 24;
    // Values around the output limits at the samples that leave next.
    const int16_t edge[] = {-8192, -8191, 8191, 8192, -9000, 9000, -32768, 32767};
    for (int i = 0; i < 8; ++i) y[R + i] = edge[i];
    int16_t before[MR_MAX_TAPS];
    std::memcpy(before, y, sizeof(y));
    cplx16 X[MR_BINS] = {};
    synthesis_filter(X, y, 224, 32, R, pf_WB);
    // The gain is 4 and the limits are symmetric: -8191 x 4 = -32764 fits, -8192 x 4 = -32768
    // becomes -32767, and 8192 x 4 = 32768 becomes 32767.
    const int16_t want_edge[] = {-32767, -32764, 32764, 32767, -32767, 32767, -32767, 32767};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(y[i], want_edge[i]) << i;
    for (int n = 8; n < R; ++n) EXPECT_EQ(y[n], 4 * before[n + R]) << n;
    // Only the R samples that leave get the gain. The rest move down by R unscaled, since later
    // blocks still add to them, and the last R are cleared for the next overlap-add.
    for (int n = R; n < 224 - R; ++n) ASSERT_EQ(y[n], before[n + R]) << n;
    for (int n = 224 - R; n < 224; ++n) ASSERT_EQ(y[n], 0) << n;
}

TEST(Filterbank, Returns1kHzToneAtAFixedDelayWith45dB) {
    const auto x = mrtest::tone(1000, 16000, 4000, 24 * 300);
    const auto out = run_fixed(kWB, x);
    EXPECT_LT(*std::max_element(out.begin(), out.end()), 32767) << "no clipping";
    // Sample 600 lies beyond the 224-sample history plus the 201-sample delay, so the start from
    // an empty history does not disturb the fit.
    const auto fit = mrtest::fit_delayed(out, x, kWB.delay, 600, out.size());
    EXPECT_GE(fit.snr, 45.0);
    EXPECT_GT(fit.gain, 1.0);
    // One sample off is far worse: the delay is the fixed one.
    EXPECT_LT(mrtest::fit_delayed(out, x, kWB.delay + 1, 600, out.size()).snr, 20.0);
}

TEST(Filterbank, NarrowBandGeometryReturns1kHzToneWith40dB) {
    const auto x = mrtest::tone(1000, 8000, 4000, 12 * 400);
    const auto out = run_fixed(kNB, x);
    const auto fit = mrtest::fit_delayed(out, x, kNB.delay, 400, out.size());
    EXPECT_GE(fit.snr, 40.0);
    EXPECT_GT(fit.gain, 0.5);
    EXPECT_LT(mrtest::fit_delayed(out, x, kNB.delay + 1, 400, out.size()).snr, 20.0);
}

TEST(Filterbank, FollowsTheDoublePrecisionModelForAnySignal) {
    struct Case {
        const char* name;
        const Geometry* g;
        std::vector<int16_t> x;
    };
    const int n16 = 24 * 200, n8 = 12 * 300;
    const Case cases[] = {
        {"1 kHz", &kWB, mrtest::tone(1000, 16000, 4000, n16)},
        {"1100 Hz", &kWB, mrtest::tone(1100, 16000, 4000, n16)},
        {"3333 Hz", &kWB, mrtest::tone(3333, 16000, 3000, n16)},
        {"7100 Hz", &kWB, mrtest::tone(7100, 16000, 3000, n16)},
        {"noise", &kWB, mrtest::noise(2000, n16)},
        {"8k 1100 Hz", &kNB, mrtest::tone(1100, 8000, 4000, n8)},
        {"8k noise", &kNB, mrtest::noise(2000, n8, 77)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = run_fixed(*c.g, c.x);
        const auto want = run_model(*c.g, c.x);
        // No delay or gain is fitted here, so the timing and the output gain have to agree with
        // the model as well.
        EXPECT_GE(mrtest::snr_db(got, want, size_t(c.g->L), got.size()), 45.0);
    }
}

// ---- completion and gains --------------------------------------------------------------

TEST(Completion, MirrorsTheLowerBinsAndClearsBinMHalf) {
    for (int M : {32, 16}) {
        SCOPED_TRACE(M);
        cplx16 X[MR_BINS];
        for (int b = 0; b < MR_BINS; ++b) X[b] = {int16_t(100 + b), int16_t(-50 - b)};
        // This value has no 16-bit negative. The completion is expected to leave it at -32768,
        // unlike the mirrored bins of FIXED_DFT, which turn it into 32767.
        X[3].im = -32768;
        mpf_compensate(M, X);
        for (int i = 1; i < M / 2; ++i) {
            EXPECT_EQ(X[M - i].re, 100 + i);
            EXPECT_EQ(X[M - i].im, i == 3 ? -32768 : 50 + i) << "plain negation";
        }
        EXPECT_EQ(X[M / 2].re, 0);
        EXPECT_EQ(X[M / 2].im, 0);
        EXPECT_EQ(X[0].re, 100);
        for (int b = M; b < MR_BINS; ++b) EXPECT_EQ(X[b].re, 100 + b) << "outside the bands";
    }
    cplx16 small[MR_BINS] = {{5, 5}, {6, 6}};
    // With M = 2 no bin lies between 0 and M / 2, and bin 1 is expected to keep its 6 although it
    // is bin M / 2.
    mpf_compensate(2, small);
    EXPECT_EQ(small[1].re, 6);
}

TEST(SupGain, ScalesTheLowerHalfWithRounding) {
    MR_struct mr{};
    mr.fb_bands = 32;
    struct Case {
        int16_t g, x, want;
    };
    // Products are divided by 32768 and halves go up: 16384 x 1001 is 500.5 and gives 501, 16384 x
    // -1001 is -500.5 and gives -500. -32768 x -32768 would give 32768 and saturates.
    const Case cases[] = {
        {32767, -32768, -32767}, {-32768, -32768, 32767}, {16384, 1001, 501},
        {16384, -1001, -500},    {0, 12345, 0},           {32767, 1, 1},
    };
    for (const Case& c : cases) {
        cplx16 X[MR_BINS];
        int16_t g[MR_BINS];
        for (int b = 0; b < MR_BINS; ++b) X[b] = {c.x, c.x}, g[b] = c.g;
        apply_sup_gain(&mr, X, g);
        EXPECT_EQ(X[0].re, c.want) << c.g << " x " << c.x;
        EXPECT_EQ(X[15].im, c.want) << c.g << " x " << c.x;
        EXPECT_EQ(X[16].re, c.x) << "bins from M/2 on are left alone";
    }
    mr.fb_bands = 16;
    cplx16 X[MR_BINS];
    int16_t g[MR_BINS];
    for (int b = 0; b < MR_BINS; ++b) X[b] = {1000, 1000}, g[b] = 0;
    apply_sup_gain(&mr, X, g);
    EXPECT_EQ(X[7].re, 0);
    EXPECT_EQ(X[8].re, 1000);
}

}  // namespace
