// Q31 real FFT family: tables, real transforms against a double-precision DFT, round trip,
// tones, energy, exact edge values and the building blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dsp/rfft_q31.h"

namespace {

using cd = std::complex<double>;
constexpr int32_t kMax = 0x7FFFFFFF;
constexpr int32_t kMin = -0x7FFFFFFF - 1;
constexpr long double kPiL = 3.14159265358979323846264338327950288L;
constexpr double kPi = 3.14159265358979323846;

// A word written past the end of a buffer by nobody should still read this.
constexpr int32_t kGuard = 0x5A5A5A5A;

using ForwardFn = int32_t* (*)(int32_t*, int32_t*);
using InverseFn = void (*)(const int32_t*, int32_t*);

struct Member {
    const char* name;
    int len;  // real length L
    ForwardFn forward;
    InverseFn inverse;
};

const Member kMembers[] = {
    {"1024", 1024, RFFT_1024_Q31, RIFFT_1024_Q31},
    {"512", 512, RFFT_512_Q31, RIFFT_512_Q31},
    {"256", 256, RFFT_256_Q31, RIFFT_256_Q31},
    {"32", 32, RFFT_32_Q31, RIFFT_32_Q31},
};

void PrintTo(const Member& m, std::ostream* os) {
    *os << "L = " << m.len;
}

std::string member_name(const ::testing::TestParamInfo<Member>& param) {
    return std::string("L") + param.param.name;
}

int reverse_bits(int v, int bits) {
    int r = 0;
    for (int b = 0; b < bits; ++b) r |= ((v >> b) & 1) << (bits - 1 - b);
    return r;
}

int log2_int(int n) {
    int b = 0;
    while ((1 << b) < n) ++b;
    return b;
}

// Nearest integer, halves away from zero, +2^31 and beyond stored as the largest value.
int64_t rule_round(long double v) {
    const long double r = v >= 0 ? std::floor(v + 0.5L) : -std::floor(-v + 0.5L);
    return r > 2147483647.0L ? kMax : static_cast<int64_t>(r);
}

// True when v lies so close to a rounding half that long double cannot settle the rule.
bool near_half(long double v) {
    const long double f = v - std::floor(v);
    return std::fabs(f - 0.5L) < 1e-6L;
}

std::vector<int32_t> random_words(size_t count, int32_t amplitude, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int64_t> dist(-static_cast<int64_t>(amplitude) - 1, amplitude);
    std::vector<int32_t> v(count);
    for (auto& w : v) w = static_cast<int32_t>(dist(gen));
    return v;
}

std::vector<int32_t> full_scale_words(size_t count, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<int32_t> v(count);
    for (auto& w : v) w = static_cast<int32_t>(gen());
    return v;
}

// Unnormalised DFT with kernel e^(sign j 2 pi n k / size).
std::vector<cd> dft(const std::vector<cd>& in, int sign) {
    const int size = static_cast<int>(in.size());
    std::vector<cd> out(size);
    for (int k = 0; k < size; ++k) {
        cd acc = 0;
        for (int n = 0; n < size; ++n) {
            const int idx = static_cast<int>((static_cast<int64_t>(n) * k) % size);
            acc += in[n] * std::polar(1.0, sign * 2.0 * kPi * idx / size);
        }
        out[k] = acc;
    }
    return out;
}

// DFT_L(x) / L with kernel e^(-j 2 pi n k / L).
std::vector<cd> reference_forward(const std::vector<int32_t>& x) {
    std::vector<cd> y = dft(std::vector<cd>(x.begin(), x.end()), -1);
    for (cd& v : y) v /= static_cast<double>(x.size());
    return y;
}

// The Hermitian L-bin spectrum described by bins 0..L/2 (2 (L/2 + 1) words).
std::vector<cd> hermitian_from_half(const std::vector<int32_t>& half, int len) {
    std::vector<cd> s(len);
    for (int k = 0; k <= len / 2; ++k) s[k] = cd(half[2 * k], half[2 * k + 1]);
    for (int k = len / 2 + 1; k < len; ++k) s[k] = std::conj(s[len - k]);
    return s;
}

// (1 / (2L)) sum_k S[k] e^(+j 2 pi n k / L), real part.
std::vector<double> reference_inverse(const std::vector<cd>& s) {
    const std::vector<cd> u = dft(s, +1);
    std::vector<double> x(u.size());
    for (size_t n = 0; n < u.size(); ++n) x[n] = u[n].real() / (2.0 * u.size());
    return x;
}

// N-point complex DFT of interleaved pairs with kernel e^(sign j 2 pi n k / N), / (2N).
std::vector<cd> reference_complex(const std::vector<int32_t>& z, int sign) {
    std::vector<cd> points(z.size() / 2);
    for (size_t n = 0; n < points.size(); ++n) points[n] = cd(z[2 * n], z[2 * n + 1]);
    std::vector<cd> y = dft(points, sign);
    for (cd& v : y) v /= 2.0 * points.size();
    return y;
}

double max_bin_error(const int32_t* got, const std::vector<cd>& want) {
    double worst = 0;
    for (size_t k = 0; k < want.size(); ++k) {
        worst = std::max(worst, std::fabs(got[2 * k] - want[k].real()));
        worst = std::max(worst, std::fabs(got[2 * k + 1] - want[k].imag()));
    }
    return worst;
}

// Runs a forward member on x with guard words after both buffers.
struct ForwardRun {
    std::vector<int32_t> work;      // L + 2 words plus guards
    std::vector<int32_t> spectrum;  // 2L words plus guards
};

ForwardRun run_forward(const Member& m, const std::vector<int32_t>& x) {
    ForwardRun r;
    r.work.assign(m.len + 4, kGuard);
    r.spectrum.assign(2 * m.len + 2, kGuard);
    std::copy(x.begin(), x.end(), r.work.begin());
    EXPECT_EQ(m.forward(r.work.data(), r.spectrum.data()), r.work.data());
    return r;
}

std::vector<int32_t> run_inverse(const Member& m, const std::vector<int32_t>& half) {
    std::vector<int32_t> out(m.len + 2, kGuard);
    std::vector<int32_t> spectrum = half;
    m.inverse(spectrum.data(), out.data());
    EXPECT_EQ(spectrum, half) << "the spectrum is read only";
    EXPECT_EQ(out[m.len], kGuard);
    EXPECT_EQ(out[m.len + 1], kGuard);
    out.resize(m.len);
    return out;
}

// Random half spectrum (bins 0..L/2) with real DC and Nyquist bins.
std::vector<int32_t> random_half_spectrum(int len, int32_t amplitude, uint32_t seed) {
    std::vector<int32_t> half = random_words(len + 2, amplitude, seed);
    half[1] = 0;
    half[len + 1] = 0;
    return half;
}

// ---------------------------------------------------------------------------------------
// Tables

TEST(RfftQ31Tables, TwiddlesFollowTheRoundedCircle) {
    int unsettled = 0;
    for (int m = 0; m < 3072; ++m) {
        const long double angle = 2.0L * kPiL * m / 4096.0L;
        const long double re = 2147483648.0L * std::cos(angle);
        const long double im = 2147483648.0L * std::sin(angle);
        if (near_half(re) || near_half(im)) {
            ++unsettled;
            EXPECT_NEAR(asdwTwiddleCoefQ31[m][0], rule_round(re), 1) << m;
            EXPECT_NEAR(asdwTwiddleCoefQ31[m][1], rule_round(im), 1) << m;
            continue;
        }
        ASSERT_EQ(asdwTwiddleCoefQ31[m][0], rule_round(re)) << m;
        ASSERT_EQ(asdwTwiddleCoefQ31[m][1], rule_round(im)) << m;
    }
    EXPECT_LT(unsettled, 4);
    // +1.0 does not fit in Q31 and is stored as the largest value; -1.0 fits exactly.
    EXPECT_EQ(asdwTwiddleCoefQ31[0][0], kMax);
    EXPECT_EQ(asdwTwiddleCoefQ31[0][1], 0);
    EXPECT_EQ(asdwTwiddleCoefQ31[1024][0], 0);
    EXPECT_EQ(asdwTwiddleCoefQ31[1024][1], kMax);
    EXPECT_EQ(asdwTwiddleCoefQ31[2048][0], kMin);
    EXPECT_EQ(asdwTwiddleCoefQ31[2048][1], 0);
}

TEST(RfftQ31Tables, SplitCoefficientsFollowTheirRules) {
    for (int k = 0; k < 512; ++k) {
        const long double t = kPiL * k / 512.0L;
        const long double a_re = 1073741824.0L * (1.0L - std::sin(t));
        const long double a_im = -1073741824.0L * std::cos(t);
        const long double b_re = 1073741824.0L * (1.0L + std::sin(t));
        const long double b_im = 1073741824.0L * std::cos(t);
        const int tol = (near_half(a_re) || near_half(a_im) || near_half(b_re)) ? 1 : 0;
        ASSERT_NEAR(asdwRealCoefAQ31[k][0], rule_round(a_re), tol) << k;
        ASSERT_NEAR(asdwRealCoefAQ31[k][1], rule_round(a_im), tol) << k;
        ASSERT_NEAR(asdwRealCoefBQ31[k][0], rule_round(b_re), tol) << k;
        ASSERT_NEAR(asdwRealCoefBQ31[k][1], rule_round(b_im), tol) << k;
    }
    EXPECT_EQ(asdwRealCoefAQ31[0][0], 1 << 30);
    EXPECT_EQ(asdwRealCoefAQ31[0][1], -(1 << 30));
    EXPECT_EQ(asdwRealCoefAQ31[256][0], 0);
    EXPECT_EQ(asdwRealCoefAQ31[256][1], 0);
    // 2^30 (1 + 1) = 2^31 is capped.
    EXPECT_EQ(asdwRealCoefBQ31[256][0], kMax);
    EXPECT_EQ(asdwRealCoefBQ31[0][0], 1 << 30);
}

TEST(RfftQ31Tables, BitReversalTableGivesTheReversalOfEveryLength) {
    EXPECT_EQ(awBitRevTable[0], 1024);
    EXPECT_EQ(awBitRevTable[1023], 1);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(awBitRevTable[i], reverse_bits(i + 1, 11)) << i;
    for (int b = 3; b <= 10; ++b) {
        // The walks read the indices 2, 4, ... up to N/2.
        for (int i = 1; i <= (1 << (b - 1)); ++i) {
            ASSERT_EQ(awBitRevTable[(i << (11 - b)) - 1], reverse_bits(i, b)) << b << " " << i;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Forward members

// Largest deviation from DFT_L / L allowed for a forward member: the spectrum of full-scale
// input keeps within a few tens of units (the first stage drops two bits of the input, and
// every later stage truncates once).
constexpr double kForwardTolerance = 32.0;

class RfftQ31Forward : public ::testing::TestWithParam<Member> {};

TEST_P(RfftQ31Forward, MatchesDoublePrecisionDft) {
    const Member& m = GetParam();
    const int n_pts = m.len / 2;
    for (const auto& x : {full_scale_words(m.len, 11), random_words(m.len, 1 << 24, 12)}) {
        const ForwardRun r = run_forward(m, x);
        const std::vector<cd> want = reference_forward(x);
        EXPECT_LE(max_bin_error(r.spectrum.data(), want), kForwardTolerance);

        // The work buffer keeps the N-point complex FFT of the sample pairs, / (2N).
        const std::vector<cd> z = reference_complex(x, -1);
        EXPECT_LE(max_bin_error(r.work.data(), z), kForwardTolerance);

        // Exact Hermitian symmetry with real DC and Nyquist bins.
        const int32_t* y = r.spectrum.data();
        EXPECT_EQ(y[1], 0);
        EXPECT_EQ(y[m.len + 1], 0);
        for (int k = 1; k < n_pts; ++k) {
            ASSERT_EQ(y[2 * (m.len - k)], y[2 * k]) << k;
            ASSERT_EQ(static_cast<int64_t>(y[2 * (m.len - k) + 1]),
                      y[2 * k + 1] == kMin ? kMin : -static_cast<int64_t>(y[2 * k + 1]))
                << k;
        }
        // The spectrum fills exactly 2L words.
        EXPECT_EQ(r.spectrum[2 * m.len], kGuard);
        EXPECT_EQ(r.spectrum[2 * m.len + 1], kGuard);
    }
}

TEST_P(RfftQ31Forward, WorkBufferSpan) {
    const Member& m = GetParam();
    const ForwardRun r = run_forward(m, random_words(m.len, 1 << 28, 13));
    // Every member keeps to its L words: the complex FFT of the L samples.
    EXPECT_EQ(r.work[m.len], kGuard);
    EXPECT_EQ(r.work[m.len + 1], kGuard);
    EXPECT_EQ(r.work[m.len + 2], kGuard);
    EXPECT_EQ(r.work[m.len + 3], kGuard);
}

TEST_P(RfftQ31Forward, ToneLandsInItsBin) {
    const Member& m = GetParam();
    const int k0 = m.len / 8 + 3;
    const double amp = 1073741824.0;  // 2^30
    const double phase = 0.7;
    std::vector<int32_t> x(m.len);
    for (int n = 0; n < m.len; ++n) {
        x[n] = static_cast<int32_t>(std::lround(amp * std::cos(2 * kPi * k0 * n / m.len + phase)));
    }
    const ForwardRun r = run_forward(m, x);
    const int32_t* y = r.spectrum.data();
    // A cosine of amplitude A gives (A/2) e^(j phase) in bin k0 and its conjugate in L - k0.
    const cd expected = std::polar(amp / 2, phase);
    EXPECT_NEAR(y[2 * k0], expected.real(), kForwardTolerance);
    EXPECT_NEAR(y[2 * k0 + 1], expected.imag(), kForwardTolerance);
    double tone = 0, rest = 0;
    for (int k = 0; k < m.len; ++k) {
        const double e = static_cast<double>(y[2 * k]) * y[2 * k] +
                         static_cast<double>(y[2 * k + 1]) * y[2 * k + 1];
        (k == k0 || k == m.len - k0 ? tone : rest) += e;
    }
    // Everything else is rounding: at least 120 dB below the tone.
    EXPECT_GT(10 * std::log10(tone / std::max(rest, 1.0)), 120.0);
}

TEST_P(RfftQ31Forward, EnergyFollowsParseval) {
    // sum |DFT|^2 = L sum x^2, so with Y = DFT / L: sum |Y|^2 = sum x^2 / L.
    const Member& m = GetParam();
    const std::vector<int32_t> x = random_words(m.len, 1 << 28, 14);
    const ForwardRun r = run_forward(m, x);
    double ex = 0, ey = 0;
    for (int n = 0; n < m.len; ++n) ex += static_cast<double>(x[n]) * x[n];
    for (int k = 0; k < 2 * m.len; ++k) ey += static_cast<double>(r.spectrum[k]) * r.spectrum[k];
    EXPECT_NEAR(ey / (ex / m.len), 1.0, 1e-6);
}

TEST_P(RfftQ31Forward, ZeroInputGivesZeroSpectrum) {
    const Member& m = GetParam();
    const ForwardRun r = run_forward(m, std::vector<int32_t>(m.len, 0));
    for (int k = 0; k < 2 * m.len; ++k) ASSERT_EQ(r.spectrum[k], 0) << k;
}

TEST_P(RfftQ31Forward, ConstantInputsGiveExactDc) {
    const Member& m = GetParam();
    struct Case {
        int32_t sample;
        int32_t dc;
    };
    // 2^20: exact DC. -2^31: the DC of the most negative input does not wrap.
    // 2^31 - 1: every shift by 2 floors 0x7FFFFFFF to 2^29 - 1, so DC is 4 (2^29 - 1).
    const Case cases[] = {{1 << 20, 1 << 20}, {kMin, kMin}, {kMax, kMax - 3}};
    for (const Case& c : cases) {
        const ForwardRun r = run_forward(m, std::vector<int32_t>(m.len, c.sample));
        EXPECT_EQ(r.spectrum[0], c.dc) << c.sample;
        EXPECT_EQ(r.spectrum[1], 0) << c.sample;
        for (int k = 2; k < 2 * m.len; ++k) ASSERT_EQ(r.spectrum[k], 0) << c.sample << " " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, RfftQ31Forward, ::testing::ValuesIn(kMembers), member_name);

TEST(RfftQ31Forward32, ImpulseIsFlat) {
    std::vector<int32_t> x(32, 0);
    x[0] = 1 << 30;
    const ForwardRun r = run_forward(kMembers[3], x);
    const int32_t* y = r.spectrum.data();
    for (int k = 0; k < 32; ++k) {
        EXPECT_GE(y[2 * k], (1 << 25) - 4) << k;
        EXPECT_LE(y[2 * k], 1 << 25) << k;
        EXPECT_LE(std::abs(y[2 * k + 1]), 2) << k;
    }
    EXPECT_EQ(y[62], y[2]);
    EXPECT_EQ(y[63], -y[3]);
}

// ---------------------------------------------------------------------------------------
// Inverse members and the round trip

class RfftQ31Inverse : public ::testing::TestWithParam<Member> {};

TEST_P(RfftQ31Inverse, MatchesDoublePrecisionInverseDft) {
    const Member& m = GetParam();
    const std::vector<int32_t> half = random_half_spectrum(m.len, 1 << 29, 21);
    const std::vector<int32_t> got = run_inverse(m, half);
    const std::vector<double> want = reference_inverse(hermitian_from_half(half, m.len));
    double worst = 0;
    for (int n = 0; n < m.len; ++n) worst = std::max(worst, std::fabs(got[n] - want[n]));
    // The output sits 2L below the spectrum; each stage's truncation adds under a unit.
    EXPECT_LE(worst, 8.0);
}

TEST_P(RfftQ31Inverse, EnergyFollowsParseval) {
    // With u = sum_k S[k] e^(+j...), sum |u|^2 = L sum |S|^2; x = u / (2L) then gives
    // sum x^2 = sum |S|^2 / (4L).
    const Member& m = GetParam();
    const std::vector<int32_t> half = random_half_spectrum(m.len, 1 << 29, 22);
    const std::vector<int32_t> got = run_inverse(m, half);
    double es = 0, ex = 0;
    for (const cd& s : hermitian_from_half(half, m.len)) es += std::norm(s);
    for (int32_t v : got) ex += static_cast<double>(v) * v;
    EXPECT_NEAR(ex / (es / (4.0 * m.len)), 1.0, 1e-5);
}

TEST_P(RfftQ31Inverse, RoundTripReturnsScaledInput) {
    const Member& m = GetParam();
    for (const auto& x : {full_scale_words(m.len, 23), random_words(m.len, 1 << 26, 24)}) {
        const ForwardRun r = run_forward(m, x);
        const std::vector<int32_t> half(r.spectrum.begin(), r.spectrum.begin() + m.len + 2);
        const std::vector<int32_t> back = run_inverse(m, half);
        int64_t worst = 0;
        for (int n = 0; n < m.len; ++n) {
            const double want = x[n] / (2.0 * m.len);
            worst = std::max<int64_t>(worst, std::llround(std::fabs(back[n] - want)));
        }
        // About ten units of the x / (2L) scale at most, even at full scale.
        EXPECT_LE(worst, 12);
    }
}

TEST_P(RfftQ31Inverse, ZeroSpectrumGivesSilence) {
    const Member& m = GetParam();
    const std::vector<int32_t> got = run_inverse(m, std::vector<int32_t>(m.len + 2, 0));
    for (int n = 0; n < m.len; ++n) ASSERT_EQ(got[n], 0) << n;
}

TEST_P(RfftQ31Inverse, ExtremeDcAndNyquistBins) {
    const Member& m = GetParam();
    // A DC bin of -2^31 is the spectrum of the constant -2^31: every sample is -2^31 / (2L).
    std::vector<int32_t> half(m.len + 2, 0);
    half[0] = kMin;
    for (int32_t v : run_inverse(m, half)) ASSERT_NEAR(v, -2147483648.0 / (2 * m.len), 2);
    // A Nyquist bin of 2^30 alone gives the alternating 2^30 / (2L).
    std::fill(half.begin(), half.end(), 0);
    half[m.len] = 1 << 30;
    const std::vector<int32_t> alt = run_inverse(m, half);
    for (int n = 0; n < m.len; ++n) {
        ASSERT_NEAR(alt[n], (n % 2 ? -1.0 : 1.0) * 1073741824.0 / (2 * m.len), 2) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, RfftQ31Inverse, ::testing::ValuesIn(kMembers), member_name);

// ---------------------------------------------------------------------------------------
// Building blocks

TEST(RfftQ31Blocks, ComplexFftMatchesDftInBitReversedOrder) {
    for (int n_pts : {8, 16, 64, 512}) {
        const int bits = log2_int(n_pts);
        for (int sign : {-1, +1}) {
            const std::vector<int32_t> z = full_scale_words(2 * n_pts, 31 + n_pts);
            std::vector<int32_t> buf = z;
            auto fn = sign < 0 ? Radix2_Bfly_Q31 : Radix2_Bfly_Inv_Q31;
            EXPECT_EQ(fn(buf.data(), n_pts, asdwTwiddleCoefQ31, 4096 / n_pts), buf.data());
            const std::vector<cd> want = reference_complex(z, sign);
            double worst = 0;
            for (int k = 0; k < n_pts; ++k) {
                const int at = reverse_bits(k, bits);
                worst = std::max(worst, std::fabs(buf[2 * at] - want[k].real()));
                worst = std::max(worst, std::fabs(buf[2 * at + 1] - want[k].imag()));
            }
            EXPECT_LE(worst, kForwardTolerance) << n_pts << " sign " << sign;
        }
    }
}

// The complex FFT's stated arithmetic, stage by stage on 64-bit values: halved twiddles
// Wr' = floor(Wr/2), Wi' = floor(Wi/2), Wn' = floor(-Wi/2); P(x, w) = floor(x w / 2^31);
// sums floored by 2, differences modulo 2^32, rotations and last-stage sums saturated.
std::vector<int32_t> staged_fft(std::vector<int32_t> z, int n_pts, int step, bool inverse) {
    auto floor_div = [](int64_t v, int64_t d) { return v >= 0 ? v / d : -((-v + d - 1) / d); };
    auto product = [&](int64_t x, int64_t w) { return floor_div(x * w, int64_t(1) << 31); };
    auto modular = [](int64_t v) {
        v %= int64_t(1) << 32;
        if (v < 0) v += int64_t(1) << 32;
        return v >= (int64_t(1) << 31) ? v - (int64_t(1) << 32) : v;
    };
    auto saturate = [](int64_t v) { return std::min<int64_t>(std::max<int64_t>(v, kMin), kMax); };
    auto stage = [&](int half, int tw_step, bool first) {
        for (int g = 0; g < n_pts; g += 2 * half) {
            for (int j = 0; j < half; ++j) {
                int64_t a[2] = {z[2 * (g + j)], z[2 * (g + j) + 1]};
                int64_t b[2] = {z[2 * (g + j + half)], z[2 * (g + j + half) + 1]};
                for (int c = 0; c < 2 && first; ++c) {
                    a[c] = floor_div(a[c], 4);
                    b[c] = floor_div(b[c], 4);
                }
                const int64_t wr = floor_div(asdwTwiddleCoefQ31[j * tw_step][0], 2);
                const int64_t wi = floor_div(asdwTwiddleCoefQ31[j * tw_step][1], 2);
                const int64_t wn = floor_div(-int64_t(asdwTwiddleCoefQ31[j * tw_step][1]), 2);
                const int64_t dr = modular(a[0] - b[0]);
                const int64_t di = modular(a[1] - b[1]);
                z[2 * (g + j)] = static_cast<int32_t>(floor_div(a[0] + b[0], 2));
                z[2 * (g + j) + 1] = static_cast<int32_t>(floor_div(a[1] + b[1], 2));
                const int64_t re = product(dr, wr) + product(di, inverse ? wn : wi);
                const int64_t im = product(di, wr) + product(dr, inverse ? wi : wn);
                z[2 * (g + j + half)] = static_cast<int32_t>(saturate(re));
                z[2 * (g + j + half) + 1] = static_cast<int32_t>(saturate(im));
            }
        }
    };
    int tw_step = step;
    for (int half = n_pts / 2; half >= 2; half /= 2, tw_step *= 2)
        stage(half, tw_step, half == n_pts / 2);
    for (int g = 0; g < n_pts; g += 2) {
        for (int c = 0; c < 2; ++c) {
            const int64_t a = z[2 * g + c];
            const int64_t b = z[2 * g + 2 + c];
            z[2 * g + c] = static_cast<int32_t>(saturate(a + b));
            z[2 * g + 2 + c] = static_cast<int32_t>(modular(a - b));
        }
    }
    return z;
}

TEST(RfftQ31Blocks, ComplexFftIsBitExactToItsStagedArithmetic) {
    for (int n_pts : {8, 64, 512}) {
        for (bool inverse : {false, true}) {
            const std::vector<int32_t> z = full_scale_words(2 * n_pts, 35 + n_pts);
            std::vector<int32_t> buf = z;
            auto fn = inverse ? Radix2_Bfly_Inv_Q31 : Radix2_Bfly_Q31;
            fn(buf.data(), n_pts, asdwTwiddleCoefQ31, 4096 / n_pts);
            EXPECT_EQ(buf, staged_fft(z, n_pts, 4096 / n_pts, inverse))
                << n_pts << (inverse ? " inverse" : " forward");
        }
    }
}

TEST(RfftQ31Blocks, BitReversalPermutesIntoNaturalOrder) {
    for (int n_pts = 8; n_pts <= 1024; n_pts *= 2) {
        const int bits = log2_int(n_pts);
        const int step = 4096 / n_pts;
        std::vector<int32_t> buf(2 * n_pts);
        for (int i = 0; i < n_pts; ++i) {
            buf[2 * i] = i;
            buf[2 * i + 1] = -i;
        }
        Bitreversal_Q31(buf.data(), n_pts, step, awBitRevTable + step - 1);
        for (int i = 0; i < n_pts; ++i) {
            ASSERT_EQ(buf[2 * i], reverse_bits(i, bits)) << n_pts << " " << i;
            ASSERT_EQ(buf[2 * i + 1], -reverse_bits(i, bits)) << n_pts << " " << i;
        }
    }
}

// Split coefficients evaluated in double: A = (1 - sin t - j cos t)/2, B = (1 + sin t + j cos t)/2.
cd coef_a(int k, int n_pts) {
    const double t = kPi * k / n_pts;
    return cd((1 - std::sin(t)) / 2, -std::cos(t) / 2);
}
cd coef_b(int k, int n_pts) {
    const double t = kPi * k / n_pts;
    return cd((1 + std::sin(t)) / 2, std::cos(t) / 2);
}

TEST(RfftQ31Blocks, SplitStepsFollowTheirSpectralIdentities) {
    // Every output doubles the sum of four products floored at half scale, so it may sit up
    // to 8 units below the exact value, plus a unit for the rounded coefficients.
    constexpr double kSplitTolerance = 9.0;
    for (int n_pts : {16, 512}) {
        const int step = 512 / n_pts;
        // Forward: Y[k] = Z[k] A_k + conj(Z[N - k]) B_k, Y[0] = Zr + Zi, Y[N] = Zr - Zi.
        std::vector<int32_t> z = random_words(2 * n_pts, 1 << 29, 41);
        std::vector<int32_t> y(4 * n_pts, kGuard);
        EXPECT_EQ(
            SPLIT_RFFT_Q31(z.data(), n_pts, asdwRealCoefAQ31, asdwRealCoefBQ31, y.data(), step),
            z.data());
        auto zc = [&](int k) { return cd(z[2 * (k % n_pts)], z[2 * (k % n_pts) + 1]); };
        for (int k = 1; k < n_pts; ++k) {
            const cd want = zc(k) * coef_a(k, n_pts) + std::conj(zc(n_pts - k)) * coef_b(k, n_pts);
            ASSERT_NEAR(y[2 * k], want.real(), kSplitTolerance) << k;
            ASSERT_NEAR(y[2 * k + 1], want.imag(), kSplitTolerance) << k;
            ASSERT_EQ(y[2 * k] & 1, 0);
            ASSERT_EQ(y[2 * k + 1] & 1, 0);
        }
        EXPECT_EQ(y[0], z[0] + z[1]);
        EXPECT_EQ(y[2 * n_pts], z[0] - z[1]);
        EXPECT_EQ(y[1], 0);
        EXPECT_EQ(y[2 * n_pts + 1], 0);

        // Inverse: G[k] = X[k] conj(A_k) + conj(X[N - k]) conj(B_k), k = 0..N-1.
        const std::vector<int32_t> x = random_words(2 * n_pts + 2, 1 << 29, 42);
        std::vector<int32_t> g(2 * n_pts + 2, kGuard);
        SPLIT_RIFFT_Q31(x.data(), n_pts, asdwRealCoefAQ31, asdwRealCoefBQ31, g.data(), step);
        auto xc = [&](int k) { return cd(x[2 * k], x[2 * k + 1]); };
        for (int k = 0; k < n_pts; ++k) {
            const cd want = xc(k) * std::conj(coef_a(k, n_pts)) +
                            std::conj(xc(n_pts - k)) * std::conj(coef_b(k, n_pts));
            ASSERT_NEAR(g[2 * k], want.real(), kSplitTolerance) << k;
            ASSERT_NEAR(g[2 * k + 1], want.imag(), kSplitTolerance) << k;
        }
        EXPECT_EQ(g[2 * n_pts], kGuard);
    }
}

TEST(RfftQ31Blocks, SplitStepsFloorNegatedProductsAsTheirOwnTerms) {
    // At k = N/2 the coefficients are A = (0, 0) and B = (2^31 - 1, 0), so only the B terms
    // remain: floor(-(2^31 - 1) / 2^32) = -1 whereas -floor((2^31 - 1) / 2^32) would be 0.
    constexpr int kN = 16;
    constexpr int kStep = 512 / kN;
    std::vector<int32_t> z(2 * kN, 0), y(4 * kN, kGuard);
    z[kN] = 1;  // Z[N/2] = (1, 1)
    z[kN + 1] = 1;
    SPLIT_RFFT_Q31(z.data(), kN, asdwRealCoefAQ31, asdwRealCoefBQ31, y.data(), kStep);
    // Y.re = 2 fl(Br Zr) = 0, Y.im = 2 fl(-Br Zi) = -2.
    EXPECT_EQ(y[kN], 0);
    EXPECT_EQ(y[kN + 1], -2);

    std::vector<int32_t> x(2 * kN + 2, 0), g(2 * kN, kGuard);
    x[kN] = -1;  // X[N/2] = (-1, -1)
    x[kN + 1] = -1;
    SPLIT_RIFFT_Q31(x.data(), kN, asdwRealCoefAQ31, asdwRealCoefBQ31, g.data(), kStep);
    // G.re = 2 fl(Br Xr) = -2, G.im = 2 fl(-Br Xi) = 0.
    EXPECT_EQ(g[kN], -2);
    EXPECT_EQ(g[kN + 1], 0);
}

TEST(RfftQ31Blocks, RealTransformsAreTheirBuildingBlocksInSequence) {
    for (const Member& m : {kMembers[0], kMembers[3]}) {
        const int n_pts = m.len / 2;
        const int step = 4096 / n_pts;
        const std::vector<int32_t> x = full_scale_words(m.len, 51);

        std::vector<int32_t> work(m.len + 2, 0), spectrum(2 * m.len);
        std::copy(x.begin(), x.end(), work.begin());
        m.forward(work.data(), spectrum.data());

        std::vector<int32_t> z(m.len + 2, 0), y(2 * m.len);
        std::copy(x.begin(), x.end(), z.begin());
        Radix2_Bfly_Q31(z.data(), n_pts, asdwTwiddleCoefQ31, step);
        Bitreversal_Q31(z.data(), n_pts, step, awBitRevTable + step - 1);
        SPLIT_RFFT_Q31(z.data(), n_pts, asdwRealCoefAQ31, asdwRealCoefBQ31, y.data(), 512 / n_pts);
        EXPECT_EQ(spectrum, y) << m.name;
        EXPECT_TRUE(std::equal(z.begin(), z.begin() + m.len, work.begin())) << m.name;

        std::vector<int32_t> out(m.len), g(m.len);
        m.inverse(spectrum.data(), out.data());
        SPLIT_RIFFT_Q31(spectrum.data(), n_pts, asdwRealCoefAQ31, asdwRealCoefBQ31, g.data(),
                        512 / n_pts);
        Radix2_Bfly_Inv_Q31(g.data(), n_pts, asdwTwiddleCoefQ31, step);
        Bitreversal_Q31(g.data(), n_pts, step, awBitRevTable + step - 1);
        EXPECT_EQ(out, g) << m.name;
    }
}

// Halved twiddle pair of entry m for the forward rotation: w1 = (Wr', Wi'), w2 = (Wr', Wn').
void forward_pair(int m, int32_t w1[2], int32_t w2[2]) {
    const int64_t wr = asdwTwiddleCoefQ31[m][0];
    const int64_t wi = asdwTwiddleCoefQ31[m][1];
    w1[0] = w2[0] = static_cast<int32_t>(wr >> 1);
    w1[1] = static_cast<int32_t>(wi >> 1);
    w2[1] = static_cast<int32_t>((-wi) >> 1);
}

TEST(RfftQ31Blocks, ButterflyRotatesTheDifference) {
    std::mt19937 gen(61);
    for (int trial = 0; trial < 200; ++trial) {
        const int m = static_cast<int>(gen() % 2048);
        int32_t a[2] = {static_cast<int32_t>(gen()) >> 1, static_cast<int32_t>(gen()) >> 1};
        int32_t b[2] = {static_cast<int32_t>(gen()) >> 1, static_cast<int32_t>(gen()) >> 1};
        const cd ca(a[0], a[1]), cb(b[0], b[1]);
        int32_t w1[2], w2[2];
        forward_pair(m, w1, w2);
        cfft_radix2_bfly_neon(a, b, w1, w2);
        EXPECT_EQ(a[0], static_cast<int32_t>(std::floor((ca.real() + cb.real()) / 2)));
        EXPECT_EQ(a[1], static_cast<int32_t>(std::floor((ca.imag() + cb.imag()) / 2)));
        const cd want = (ca - cb) * std::polar(1.0, -2 * kPi * m / 4096) / 2.0;
        EXPECT_NEAR(b[0], want.real(), 3) << m;
        EXPECT_NEAR(b[1], want.imag(), 3) << m;
    }
}

TEST(RfftQ31Blocks, ButterflyWrapsDifferencesAndSaturatesRotations) {
    int32_t w1[2], w2[2];
    forward_pair(0, w1, w2);  // W = 1: w = (2^30 - 1, 0)
    {
        // (2^31 - 1) - (-2^31) wraps to -1; floor(-1 * (2^30 - 1) / 2^31) = -1.
        int32_t a[2] = {kMax, 0}, b[2] = {kMin, 0};
        cfft_radix2_bfly_neon(a, b, w1, w2);
        EXPECT_EQ(a[0], -1);
        EXPECT_EQ(a[1], 0);
        EXPECT_EQ(b[0], -1);
        EXPECT_EQ(b[1], 0);
    }
    {
        // Unhalved weights: (2^31 - 1)^2 / 2^31 twice exceeds 32 bits and saturates.
        const int32_t big[2] = {kMax, kMax};
        int32_t a[2] = {kMax, kMax}, b[2] = {0, 0};
        cfft_radix2_bfly_neon(a, b, big, big);
        EXPECT_EQ(b[0], kMax);
        EXPECT_EQ(b[1], kMax);
    }
    {
        // -2^31 * -2^31 / 2^31 = 2^31 saturates to the largest value.
        const int32_t most_negative[2] = {kMin, kMin};
        int32_t a[2] = {kMin, 0}, b[2] = {0, 0};
        cfft_radix2_bfly_neon(a, b, most_negative, most_negative);
        EXPECT_EQ(b[0], kMax);
        EXPECT_EQ(b[1], kMax);
    }
}

TEST(RfftQ31Blocks, PairedButterfliesUseTheirOwnLanes) {
    std::mt19937 gen(71);
    int32_t p[4][2];
    for (auto& pt : p) {
        pt[0] = static_cast<int32_t>(gen());
        pt[1] = static_cast<int32_t>(gen());
    }
    int32_t lo1[2], lo2[2], hi1[2], hi2[2];
    forward_pair(100, lo1, lo2);
    forward_pair(700, hi1, hi2);
    const int32_t w1[4] = {lo1[0], lo1[1], hi1[0], hi1[1]};
    const int32_t w2[4] = {lo2[0], lo2[1], hi2[0], hi2[1]};

    int32_t q[4][2];
    std::copy(&p[0][0], &p[0][0] + 8, &q[0][0]);
    cfft_radix2_bfly_neon_2x2(p[0], p[1], p[2], p[3], w1, w2);
    cfft_radix2_bfly_neon(q[0], q[1], lo1, lo2);
    cfft_radix2_bfly_neon(q[2], q[3], hi1, hi2);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p[i][0], q[i][0]) << i;
        EXPECT_EQ(p[i][1], q[i][1]) << i;
    }
}

}  // namespace

namespace {

// Sizes and steps that would leave the library's tables are refused: the call
// leaves every buffer as it was.
TEST(RfftQ31Blocks, OutOfRangeSizesAndStepsAreRefused) {
    std::vector<int32_t> buf(2 * 4096 + 16, 77), out(4 * 4096 + 16, 55);
    const std::vector<int32_t> b0 = buf, o0 = out;
    struct Case {
        int32_t n, step;
    } fft_cases[] = {{0, 1}, {4, 1}, {12, 1}, {8, 0}, {1024, 8}, {512, 13}, {-8, 1}};
    for (const Case& c : fft_cases) {
        Radix2_Bfly_Q31(buf.data(), c.n, asdwTwiddleCoefQ31, c.step);
        Radix2_Bfly_Inv_Q31(buf.data(), c.n, asdwTwiddleCoefQ31, c.step);
        EXPECT_EQ(buf, b0) << c.n << "/" << c.step;
    }
    for (const Case& c : {Case{512, 2}, Case{16, 64}, Case{0, 1}, Case{8, -1}}) {
        SPLIT_RFFT_Q31(buf.data(), c.n, asdwRealCoefAQ31, asdwRealCoefBQ31, out.data(), c.step);
        SPLIT_RIFFT_Q31(buf.data(), c.n, asdwRealCoefAQ31, asdwRealCoefBQ31, out.data(), c.step);
        EXPECT_EQ(out, o0) << c.n << "/" << c.step;
    }
    for (const Case& c : {Case{512, 16}, Case{6, 1}, Case{8, 0}}) {
        Bitreversal_Q31(buf.data(), c.n, c.step, awBitRevTable);
        EXPECT_EQ(buf, b0) << c.n << "/" << c.step;
    }
    // A step that fits the table but not the size reads entries beyond the
    // buffer's points: those swaps are skipped, nothing outside N points changes.
    Bitreversal_Q31(buf.data(), 16, 1, awBitRevTable);
    for (size_t i = 32; i < buf.size(); ++i) ASSERT_EQ(buf[i], 77) << i;
}

}  // namespace
