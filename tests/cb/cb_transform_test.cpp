/*
 * Holds the 512-point fixed-point transform, and the analysis and synthesis steps built on it, to
 * references computed in double precision. The direct sum in dft checks the forward transform and
 * also supplies the spectra fed to the inverse, while the tables are compared with closed formulas
 * and fixed values. Stft chains the steps as input ring, analysis, inverse and overlap-add, and
 * keeps its ring, write position and output buffer between calls, so one instance must see a
 * signal's frames in order. Several expected values account for the Nyquist bin that the half
 * spectrum drops.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "cb/cb_stages.h"

namespace {

const double kPi = 3.14159265358979323846;
using Work = int32_t[512][2];
using cd = std::complex<double>;

// Direct sum with a negative exponent and no 1/512 factor, the same scale as the output of
// DIF_FFT_Fix32_512, so the two compare without rescaling.
std::vector<cd> dft(const Work& x) {
    std::vector<cd> X(512);
    for (int k = 0; k < 512; ++k) {
        cd s = 0;
        for (int n = 0; n < 512; ++n)
            s += cd(x[n][0], x[n][1]) * std::polar(1.0, -2 * kPi * double(k) * n / 512);
        X[k] = s;
    }
    return X;
}

// The short-time transform of the frame driver without gains: input ring,
// analysis, inverse, overlap-add; 320 samples in, 320 out.
struct Stft {
    // Each block is 320 new samples plus the 192 before them, so consecutive blocks overlap by
    // 192.
    int16_t ring[512] = {};
    int16_t pos = 0;
    // Carries the overlap into the next frame; clearing it between frames would lose half of each
    // crossfade.
    int16_t out[512] = {};
    Work work = {};
    void frame(const int16_t* in, int16_t* result) {
        for (int i = 0; i < 320; ++i) ring[(pos + i) % 512] = in[i];
        // Advancing before the analysis makes pos the index of the oldest sample. After the first
        // frame it is 320, so the block reads the silent ring[320..511] first and then the new
        // ring[0..319].
        pos = int16_t((pos + 320) % 512);
        cb_analysis(cb_window_table, work, ring, pos);
        CB_IFFT(work);
        cb_OLA(cb_window_table, work, out);
        std::memcpy(result, out, 320 * sizeof(int16_t));
    }
};

TEST(CbTransform, TwiddlesFollowTheirRule) {
    // The tables leave out the angle zero, so entry j - 1 belongs to j. The sine is stored
    // negated: at j = 128 it is -32768, which fits 16 bits where +32768 would not.
    for (int j = 1; j <= 256; ++j) {
        const double a = 2 * kPi * j / 512;
        ASSERT_EQ(cb_twiddle_cos[j - 1], std::lround(32768 * std::cos(a))) << j;
        ASSERT_EQ(cb_twiddle_sin[j - 1], std::lround(-32768 * std::sin(a))) << j;
    }
    EXPECT_EQ(cb_twiddle_cos[255], -32768);
}

TEST(CbTransform, WindowRisesAndIsPowerComplementary) {
    EXPECT_EQ(cb_window_table[0], 188);
    EXPECT_EQ(cb_window_table[95], 22986);
    EXPECT_EQ(cb_window_table[191], 32767);
    for (int i = 1; i < 192; ++i) ASSERT_GE(cb_window_table[i], cb_window_table[i - 1]) << i;
    // The window is applied in both analysis and synthesis, so the squares of the two overlapping
    // slopes must sum to one for the signal to keep its level. At i = 0, (188^2 + 32767^2) / 2^30
    // is about 0.99997, inside the tolerance.
    for (int i = 0; i < 192; ++i) {
        const double w0 = cb_window_table[i], w1 = cb_window_table[191 - i];
        ASSERT_NEAR((w0 * w0 + w1 * w1) / (32768.0 * 32768.0), 1.0, 4e-5) << i;
    }
}

TEST(CbTransform, CosineLandsInItsTwoBins) {
    Work x = {};
    for (int n = 0; n < 512; ++n)
        x[n][0] = int32_t(std::lround(10000 * std::cos(2 * kPi * 5 * n / 512)));
    DIF_FFT_Fix32_512(x);
    // Without scaling, a cosine of amplitude A puts A * 512 / 2 into bin 5 and its mirror 512 - 5
    // = 507, here 2560000 each.
    const double peak = 10000.0 * 512 / 2;
    for (int k : {5, 507}) {
        const double m = std::hypot(double(x[k][0]), double(x[k][1]));
        EXPECT_NEAR(m, peak, peak * 1e-3) << "bin " << k << " magnitude " << m;
    }
    double worst = 0;
    for (int k = 0; k < 512; ++k)
        if (k != 5 && k != 507)
            worst = std::max(worst, std::hypot(double(x[k][0]), double(x[k][1])));
    EXPECT_LT(worst, peak * 1e-3) << "largest other bin " << worst;
}

TEST(CbTransform, MatchesTheDftOnFullScaleNoise) {
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> v(-32768, 32767);
    for (int trial = 0; trial < 3; ++trial) {
        Work x;
        for (auto& p : x) {
            p[0] = v(rng);
            // The first trial is purely real; the others fill both parts and so exercise the full
            // complex transform.
            p[1] = trial == 0 ? 0 : v(rng);
        }
        const std::vector<cd> want = dft(x);
        DIF_FFT_Fix32_512(x);
        double worst = 0;
        for (int k = 0; k < 512; ++k)
            worst = std::max(worst, std::abs(cd(x[k][0], x[k][1]) - want[k]));
        // At most one unit per product rounded down, doubled by every later
        // stage's sums: 2^9 in the worst case.
        EXPECT_LT(worst, 512.0) << "trial " << trial << " worst error " << worst;
    }
}

TEST(CbTransform, ReflectBuildsTheHermitianSpectrum) {
    Work x = {};
    std::mt19937 rng(2);
    std::uniform_int_distribution<int32_t> v(-1000000, 1000000);
    for (int m = 0; m < 256; ++m) x[m][0] = v(rng), x[m][1] = v(rng);
    x[7][1] = INT32_MIN;  // its conjugate saturates
    Work y;
    std::memcpy(y, x, sizeof x);
    CB_FFT_REFLECT(y);
    // Bins 0 and 256 of a real block are both real, so the packed form keeps the Nyquist value in
    // the imaginary part of bin 0. The reflection moves it to bin 256 and clears its old place.
    EXPECT_EQ(y[256][0], x[0][1]);
    EXPECT_EQ(y[256][1], 0);
    EXPECT_EQ(y[0][1], 0);
    EXPECT_EQ(y[0][0], x[0][0]);
    for (int m = 1; m < 256; ++m) {
        ASSERT_EQ(y[m][0], x[m][0]) << m;
        ASSERT_EQ(y[m][1], x[m][1]) << m;
        ASSERT_EQ(y[512 - m][0], x[m][0]) << m;
        // Upper bins are conjugates of the lower ones. Negating INT32_MIN does not fit 32 bits, so
        // bin 505, the mirror of bin 7, must hold INT32_MAX.
        ASSERT_EQ(y[512 - m][1], m == 7 ? INT32_MAX : -x[m][1]) << m;
    }
}

// The inverse of the half spectrum of a real block returns the block, less its
// Nyquist component when that is not carried in the imaginary part of bin 0.
TEST(CbTransform, InverseOfAHalfSpectrumReturnsTheSamples) {
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> v(-20000, 20000);
    std::vector<int> s(512);
    for (int& e : s) e = v(rng);
    Work x = {};
    for (int n = 0; n < 512; ++n) x[n][0] = s[n];
    const std::vector<cd> X = dft(x);
    for (bool with_nyquist : {true, false}) {
        Work h = {};
        // Only bins 0 to 255 are filled; CB_IFFT has to supply the upper half itself. It also has
        // to divide by 512, since the spectrum is unscaled and the result is compared with the
        // samples directly.
        for (int m = 0; m < 256; ++m) {
            h[m][0] = int32_t(std::lround(X[m].real()));
            h[m][1] = int32_t(std::lround(X[m].imag()));
        }
        h[0][1] = with_nyquist ? int32_t(std::lround(X[256].real())) : 0;
        CB_IFFT(h);
        double worst = 0;
        for (int n = 0; n < 512; ++n) {
            // The Nyquist component alternates in sign from sample to sample, so dropping it
            // subtracts X[256] / 512 from even samples and adds it to odd ones.
            const double want =
                s[n] - (with_nyquist ? 0.0 : X[256].real() / 512 * (n % 2 ? -1 : 1));
            worst = std::max(worst, std::abs(h[n][0] - want));
        }
        EXPECT_LT(worst, 4.0) << (with_nyquist ? "with" : "without") << " Nyquist, worst " << worst;
    }
}

TEST(CbTransform, AnalysisWindowsTheRingFromItsOldestSample) {
    int16_t ring[512];
    for (int i = 0; i < 512; ++i) ring[i] = int16_t(((i * 37) % 2001) - 1000 + 10 * i);
    for (int16_t pos : {int16_t(0), int16_t(200), int16_t(511)}) {
        Work x;
        cb_analysis(cb_window_table, x, ring, pos);
        CB_IFFT(x);
        // The windowed block, less the Nyquist component the half spectrum drops
        // (within the rounding of the two transforms).
        double block[512], nyquist = 0;
        // The window rises over 192 samples, stays at unity for 128 and falls over the last 192 by
        // reading the table backwards: n = 320 uses entry 191 and n = 511 entry 0. The product is
        // rounded to nearest, so v = 1000 with w = 188 gives floor(408768 / 65536) = 6. The flat
        // part skips the product because unity, 32768, is not a table value.
        for (int n = 0; n < 512; ++n) {
            const int16_t v = ring[(pos + n) % 512];
            const int w = n < 192 ? cb_window_table[n] : n < 320 ? 32768 : cb_window_table[511 - n];
            block[n] = w == 32768 ? v : std::floor((2.0 * v * w + 32768) / 65536);
            nyquist += n % 2 ? -block[n] : block[n];
        }
        for (int n = 0; n < 512; ++n)
            ASSERT_NEAR(x[n][0], block[n] - nyquist / 512 * (n % 2 ? -1 : 1), 8.0)
                << pos << " " << n;
    }
    // Positions outside the ring wrap to their non-negative remainder.
    Work a, b;
    cb_analysis(cb_window_table, a, ring, -1);
    cb_analysis(cb_window_table, b, ring, 511);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    cb_analysis(cb_window_table, a, ring, 1000);
    cb_analysis(cb_window_table, b, ring, 488);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
}

TEST(CbTransform, SynthesisIsTheInverseThenTheOverlapAdd) {
    int16_t ring[512];
    for (int i = 0; i < 512; ++i) ring[i] = int16_t(9000 * std::sin(0.07 * i));
    Work a, b;
    cb_analysis(cb_window_table, a, ring, 64);
    std::memcpy(b, a, sizeof a);
    int16_t out_a[512], out_b[512];
    // A nonzero start shows that both routes add to the previous output contents in the same way.
    for (int i = 0; i < 512; ++i) out_a[i] = out_b[i] = int16_t(i - 256);
    cb_synthesis(cb_window_table, a, out_a);
    CB_IFFT(b);
    cb_OLA(cb_window_table, b, out_b);
    EXPECT_EQ(std::memcmp(out_a, out_b, sizeof out_a), 0);
}

// A frame's output is the first 320 samples of its block, and the block starts 512 - 320 = 192
// samples before the frame's new input; that is the whole delay.
TEST(CbTransform, TwoTonesReturn192SamplesLater) {
    const int frames = 6, n = frames * 320;
    std::vector<int16_t> in(n), out(n);
    for (int t = 0; t < n; ++t)
        in[t] = int16_t(std::lround(8000 * std::sin(2 * kPi * 440 * t / 16000) +
                                    6000 * std::sin(2 * kPi * 3170 * t / 16000 + 1)));
    // Full-scale peaks overlap at about 14000; keep the sum inside 16 bits.
    Stft stft;
    for (int f = 0; f < frames; ++f) stft.frame(&in[320 * f], &out[320 * f]);
    // The ring starts silent, so the first 192 output samples are silence too.
    int worst = 0;
    for (int t = 0; t < n; ++t)
        worst = std::max(worst, std::abs(out[t] - (t < 192 ? 0 : in[t - 192])));
    EXPECT_LE(worst, 16) << "largest deviation from the input 192 samples earlier: " << worst;
}

TEST(CbTransform, ImpulseInTheLastSampleAppearsAtSample191OfTheNextFrame) {
    int16_t in[320] = {}, out[320];
    in[319] = 10000;
    Stft stft;
    stft.frame(in, out);
    // The impulse sits at block position 511, beyond the 320 samples returned, so this frame
    // should be near silence.
    for (int t = 0; t < 320; ++t) ASSERT_LE(std::abs(out[t]), 24) << t;
    std::memset(in, 0, sizeof in);
    stft.frame(in, out);
    // Split between the first frame's tail and the second frame's block; the
    // dropped Nyquist bin costs 10000 / 512.
    const double w0 = cb_window_table[0], w191 = cb_window_table[191];
    // In the first block the impulse meets window entry 0, in the second, at position 191, entry
    // 191; each weight counts twice, once in analysis and once in synthesis. The sum is 9999.7
    // less 19.5, about 9980.2.
    const double want = 10000 * (w0 * w0 + w191 * w191) / (1 << 30) - 10000.0 / 512;
    EXPECT_NEAR(out[191], want, 2.0) << "sample 191 " << out[191];
    out[191] = 0;
    // The missing Nyquist component leaves an alternating ripple of up to about 19.5 across the
    // block, hence a bound of 24 instead of zero.
    for (int t = 0; t < 320; ++t) ASSERT_LE(std::abs(out[t]), 24) << t << " holds " << out[t];
}

}  // namespace
