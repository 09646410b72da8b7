/*
 * Runs the fixed-point front-end filters on noise, constants, steps and alternating full-scale
 * samples, and compares the result with exact expectations or a double-precision model. Q13
 * coefficient blocks become Biquad values, run_cascade computes the ideal output in one pass, and
 * cascade_bound or record_bound turns the known rounding and truncation of the integer code into
 * the largest error a test accepts. The fixtures point the io record at buffers inside an
 * Instance, which the front end filters in place, so inputs must be copied beforehand and
 * rewritten for the next frame. Filter state lives in the instance and carries over between calls,
 * which lets frame-by-frame output be compared with a single reference run. The remaining tests
 * call the section and all-pass kernels directly with local state.
 */
#include "frontend/fe_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fe_test_support.h"

namespace {

using fe_test::Instance;

constexpr double kPi = 3.14159265358979323846;

// ---- double-precision reference ---------------------------------------------------
// y = (b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2) / 8192, the Q13 coefficients taken as
// exact real numbers.
struct Biquad {
    // The feedback terms a1 and a2 are added in run(), so they carry the opposite sign to a
    // textbook denominator: a pole at 0.5 has a1 = +0.5.
    double b0, b1, b2, a1, a2;
};

// Reverses the block order into the field order of Biquad. A stored 16384 becomes 2.0, and the
// int16 range allows -4.0 up to just under +4.0.
Biquad from_q13(const int16_t* blk) {  // {a2, a1, b2, b1, b0}
    return {blk[4] / 8192.0, blk[3] / 8192.0, blk[2] / 8192.0, blk[1] / 8192.0, blk[0] / 8192.0};
}

// Starts from zero state, so a reference for several frames must come from one call over the
// joined signal; calling it per frame would restart the history.
std::vector<double> run(const Biquad& q, const std::vector<double>& x) {
    std::vector<double> y(x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double v = q.b0 * x[i] + q.b1 * x1 + q.b2 * x2 + q.a1 * y1 + q.a2 * y2;
        // The older values move first: x2 must take x1 before x1 is overwritten, and likewise for
        // y2 and y1. The comma operator guarantees this left-to-right order.
        x2 = x1, x1 = x[i], y2 = y1, y1 = v;
        y[i] = v;
    }
    return y;
}

// Sum of |h| of the section's impulse response, and of its feedback part alone.
double l1_norm(const Biquad& q) {
    // 40000 samples stand in for an infinite response. The slowest poles used here have a radius
    // of about 0.993, so the cut-off tail is negligible; an unstable section would give a
    // meaningless sum.
    std::vector<double> imp(40000, 0.0);
    imp[0] = 1.0;
    double s = 0;
    for (double v : run(q, imp)) s += std::fabs(v);
    return s;
}
// An error made in the stored output passes through the recursion but not through the b
// coefficients, hence b0 = 1 and b1 = b2 = 0.
double l1_feedback(double a1, double a2) {
    return l1_norm({1.0, 0.0, 0.0, a1, a2});
}

// Worst-case output error of a cascade whose sections round their output with at
// most `round_err` and whose state arithmetic truncates by less than `inject`
// output units per sample: e_k = round_err + inject L1fb_k + L1_k e_(k-1).
double cascade_bound(const std::vector<Biquad>& secs, double round_err, double inject) {
    double e = 0;
    for (const Biquad& q : secs) e = round_err + inject * l1_feedback(q.a1, q.a2) + l1_norm(q) * e;
    return e;
}

// Audio-EQ-cookbook sections at 16 kHz, quantised to Q13 in the {a2, a1, b2, b1, b0}
// block order with the feedback sign applied.
void store(int16_t* k, double b0, double b1, double b2, double a0, double a1, double a2) {
    auto q = [](double v) { return int16_t(std::lround(8192.0 * v)); };
    k[0] = q(-a2 / a0);
    k[1] = q(-a1 / a0);
    k[2] = q(b2 / a0);
    k[3] = q(b1 / a0);
    k[4] = q(b0 / a0);
}
// The numerator (1, -2, 1) * (1 + c) / 2 has a double zero at DC, and the gain is 1 at half the
// sampling rate. The sampling rate is fixed at 16000 in the formula.
void highpass(int16_t* k, double f0, double qf) {
    const double w = 2 * kPi * f0 / 16000, al = std::sin(w) / (2 * qf), c = std::cos(w);
    store(k, (1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + al, -2 * c, 1 - al);
}
// Mirror image of the high-pass: a double zero at half the sampling rate, and at DC numerator and
// denominator both sum to 2 - 2c, giving gain 1.
void lowpass(int16_t* k, double f0, double qf) {
    const double w = 2 * kPi * f0 / 16000, al = std::sin(w) / (2 * qf), c = std::cos(w);
    store(k, (1 - c) / 2, 1 - c, (1 - c) / 2, 1 + al, -2 * c, 1 - al);
}
// A is the square root of the wanted amplitude gain, because the centre frequency sees al * A over
// al / A = A * A. For +6 dB, A is about 1.413 and the centre gain about 1.995; DC and half the
// sampling rate keep gain 1.
void peaking(int16_t* k, double f0, double qf, double db) {
    const double w = 2 * kPi * f0 / 16000, al = std::sin(w) / (2 * qf), c = std::cos(w);
    const double A = std::pow(10.0, db / 40);
    store(k, 1 + al * A, -2 * c, 1 - al * A, 1 + al / A, -2 * c, 1 - al / A);
}

// A handset-like equaliser: high-pass 150 Hz, +6 dB at 1 kHz, -4 dB at 3 kHz,
// low-pass 6.5 kHz.
void equaliser(int16_t* blk) {
    highpass(blk, 150, 0.707);
    peaking(blk + 5, 1000, 1.0, 6.0);
    peaking(blk + 10, 3000, 2.0, -4.0);
    lowpass(blk + 15, 6500, 0.707);
}

// Reads four blocks from blk in the order they are processed, matching what equaliser() writes.
std::vector<Biquad> sections_of(const int16_t* blk) {
    std::vector<Biquad> v;
    for (int s = 0; s < 4; ++s) v.push_back(from_q13(blk + 5 * s));
    return v;
}

// Takes x by value and reuses it as the running signal. Nothing is rounded between sections, so
// the difference from the integer cascade is only that cascade's own arithmetic error.
std::vector<double> run_cascade(const std::vector<Biquad>& secs, std::vector<double> x) {
    for (const Biquad& q : secs) x = run(q, x);
    return x;
}

// ---- 16 kHz front end ---------------------------------------------------------------
struct FrontEnd16k : ::testing::Test {
    // Must stay the first member: the pointers below are initialised from it, and members are
    // initialised in declaration order.
    Instance in{ENH_MODE_SPEECH_16K};
    int16_t* mic1 = in.rec().pcm16;
    int16_t* mic2 = in.rec().pcm16 + 320;
    // Microphone 2 starts 320 samples after microphone 1 and the reference 960 samples after it,
    // so a 320-sample frame in one buffer cannot run into another.
    int16_t* ref = in.rec().pcm16 + 960;

    void SetUp() override {
        fe_test::set_identity(in.mic_block(0));
        fe_test::set_identity(in.mic_block(1));
        in.io->mic1 = mic1;
        in.io->mic2 = mic2;
        in.io->fe_frame_len = 320;
        in.io->two_mic = 1;
    }
    // Fills mic1, mic2 and the reference with noise that includes the extremes.
    void fill(uint32_t seed) {
        auto a = fe_test::noise16(320, 32768, seed);
        auto b = fe_test::noise16(320, 32768, seed + 1);
        auto r = fe_test::noise16(320, 32768, seed + 2);
        // Besides the two range limits, -1 and 1 show that halving is an arithmetic shift: -1 >> 1
        // stays -1, while 1 >> 1 becomes 0.
        a[0] = 32767, a[1] = -32768, a[2] = -1, a[3] = 1;
        b[0] = -32768, b[1] = 32767;
        std::copy(a.begin(), a.end(), mic1);
        std::copy(b.begin(), b.end(), mic2);
        std::copy(r.begin(), r.end(), ref);
    }
    std::vector<int16_t> copy(const int16_t* p) const { return {p, p + 320}; }
};

TEST_F(FrontEnd16k, IdentitySectionsHalveBothMicrophones) {
    for (uint32_t frame = 0; frame < 3; ++frame) {
        fill(10 + 3 * frame);
        const auto a = copy(mic1), b = copy(mic2), r = copy(ref);
        // Cleared before each call so that the check below proves the flag is set in this frame,
        // and that no other bit is set with it.
        in.ctx->run_flags = 0;
        UL_FrontEnd_16k(in.io, in.fe, in.ctx);
        for (int i = 0; i < 320; ++i) {
            ASSERT_EQ(mic1[i], a[i] >> 1) << i;
            ASSERT_EQ(mic2[i], b[i] >> 1) << i;
        }
        EXPECT_EQ(copy(ref), r) << "reference untouched while its high-pass is off";
        EXPECT_EQ(in.ctx->run_flags, 0x400);
    }
    // Each identity section holds the last output times 65536.
    EXPECT_EQ(in.fe->mic1_sec[3].y1, int64_t(mic1[319]) * 65536);
    EXPECT_EQ(in.fe->mic1_sec[0].x1, mic1[319]);
}

// A b0 of 16384 is 2.0 in Q13 and undoes the halving, except for the bit already shifted out:
// 32767 becomes 16383 and then 32766, and 1 becomes 0. No value can clip, since -32768 returns
// exactly to -32768.
TEST_F(FrontEnd16k, FirstSectionGainTwoRestoresTheLevel) {
    fe_test::set_section(in.mic_block(0), 0, 0, 0, 0, 0, 16384);
    fill(7);
    const auto a = copy(mic1);
    UL_FrontEnd_16k(in.io, in.fe, in.ctx);
    for (int i = 0; i < 320; ++i) ASSERT_EQ(mic1[i], 2 * (a[i] >> 1)) << i;
}

// With mic2_own_coef at 0, microphone 2 is filtered with microphone 1's identity block and comes
// out halved. With 1 it uses its own block, whose gain of 2 makes up for the halving. Neither
// block has feedback or delayed terms, so the first pass leaves nothing that could affect the
// second.
TEST_F(FrontEnd16k, MicrophoneTwoBlockFollowsItsSwitch) {
    fe_test::set_section(in.mic_block(1), 0, 0, 0, 0, 0, 16384);
    for (uint16_t own : {0, 1}) {
        in.fe->mic2_own_coef = own;
        fill(20 + own);
        const auto b = copy(mic2);
        UL_FrontEnd_16k(in.io, in.fe, in.ctx);
        for (int i = 0; i < 320; ++i) ASSERT_EQ(mic2[i], (own ? 2 : 1) * (b[i] >> 1)) << i;
    }
}

// An unchanged buffer also means that the halving was skipped, not only the sections; the zero y1
// values show that the second microphone's state was not advanced either.
TEST_F(FrontEnd16k, SecondMicrophoneUntouchedWithoutTwoMic) {
    in.io->two_mic = 0;
    fill(3);
    const auto b = copy(mic2);
    UL_FrontEnd_16k(in.io, in.fe, in.ctx);
    EXPECT_EQ(copy(mic2), b);
    for (const FE_section_state& s : in.fe->mic2_sec) EXPECT_EQ(s.y1, 0);
}

TEST_F(FrontEnd16k, BypassPassesMicrophonesButStillFiltersTheReference) {
    // With a real equaliser loaded, any filtering of microphone 1 would alter its samples, so
    // equality below demonstrates the bypass.
    equaliser(in.mic_block(0));
    in.fe->fe_bypass = 1;
    in.ctx->ref_hpf_on = 1;
    fill(4);
    for (int i = 0; i < 320; ++i) ref[i] = 12000;  // DC on the reference
    const auto a = copy(mic1), b = copy(mic2);
    UL_FrontEnd_16k(in.io, in.fe, in.ctx);
    EXPECT_EQ(copy(mic1), a);
    EXPECT_EQ(copy(mic2), b);
    EXPECT_NE(ref[319], 12000);
    EXPECT_EQ(in.ctx->run_flags & 0x400, 0x400);
}

TEST_F(FrontEnd16k, EqualiserMatchesDoublePrecisionCascade) {
    equaliser(in.mic_block(0));
    equaliser(in.mic_block(1));
    in.fe->mic2_own_coef = 1;
    const std::vector<Biquad> secs = sections_of(in.mic_block(0));
    // Halved input is exact; each section rounds (0.5) and its feedback truncation
    // injects less than 4 / 65536 of an output step per sample.
    const double bound = cascade_bound(secs, 0.5, 4.0 / 65536);
    // Guards the test itself: a very large bound would let the comparison below pass without
    // proving anything.
    ASSERT_LT(bound, 16.0);

    const auto x = fe_test::noise16(320 * 20, 8000, 99);
    std::vector<double> xd(x.size());
    // Uses the same rounding-down shift as the front end, so that halving odd samples adds no
    // difference between model and filter.
    for (size_t i = 0; i < x.size(); ++i) xd[i] = x[i] >> 1;
    const auto want = run_cascade(secs, xd);
    double worst = 0, err2 = 0;
    for (size_t f = 0; f < 20; ++f) {
        std::copy(x.begin() + 320 * f, x.begin() + 320 * (f + 1), mic1);
        // Both microphones get the same input and equal coefficients, so their outputs must agree
        // bit for bit, not just within the bound.
        std::copy(x.begin() + 320 * f, x.begin() + 320 * (f + 1), mic2);
        UL_FrontEnd_16k(in.io, in.fe, in.ctx);
        for (int i = 0; i < 320; ++i) {
            const double w = want[320 * f + i];
            ASSERT_LT(std::fabs(w), 32000.0) << "reference must stay inside 16 bits";
            ASSERT_EQ(mic1[i], mic2[i]);
            worst = std::max(worst, std::fabs(mic1[i] - w));
            err2 += (mic1[i] - w) * (mic1[i] - w);
        }
    }
    EXPECT_LE(worst, bound);
    // The worst-case bound assumes that all errors line up; the RMS check is tighter and would
    // catch a steady bias that stays below that bound.
    EXPECT_LT(std::sqrt(err2 / double(x.size())), 1.0);  // typical error below one LSB
}

TEST_F(FrontEnd16k, ReferenceHighPassMatchesDoublePrecisionAndRemovesDc) {
    in.ctx->ref_hpf_on = 1;
    // These initialisers follow the field order b0, b1, b2, a1, a2, not the stored block order.
    // The first numerator sums to 7644 - 15288 + 7644 = 0, so that section blocks DC exactly; the
    // second sums to 1 / 8192.
    const std::vector<Biquad> secs = {
        {7644 / 8192.0, -15288 / 8192.0, 7644 / 8192.0, 15521 / 8192.0, -7358 / 8192.0},
        {1.0, -16383 / 8192.0, 1.0, 16132 / 8192.0, -7960 / 8192.0}};
    // Runs at half scale and doubles at the end: twice the cascade error; the
    // reference form truncates its feedback by less than 8 / 65536 per sample.
    const double bound = 2 * cascade_bound(secs, 0.5, 8.0 / 65536);
    const auto x = fe_test::noise16(320 * 10, 12000, 5);
    std::vector<double> xd(x.size());
    for (size_t i = 0; i < x.size(); ++i) xd[i] = x[i] >> 1;
    const auto half = run_cascade(secs, xd);
    double worst = 0;
    for (size_t f = 0; f < 10; ++f) {
        std::copy(x.begin() + 320 * f, x.begin() + 320 * (f + 1), ref);
        UL_FrontEnd_16k(in.io, in.fe, in.ctx);
        for (int i = 0; i < 320; ++i)
            worst = std::max(worst, std::fabs(ref[i] - 2 * half[320 * f + i]));
    }
    EXPECT_LE(worst, bound);

    // A constant reference decays: poles at radius 0.95 and 0.99 leave nothing
    // of the step after 20 frames beyond the arithmetic error.
    for (int f = 0; f < 20; ++f) {
        // The buffer is filtered in place, so the constant has to be written again for each frame.
        // The state still holds the noise from above, which must decay as well.
        for (int i = 0; i < 320; ++i) ref[i] = 12000;
        UL_FrontEnd_16k(in.io, in.fe, in.ctx);
    }
    for (int i = 0; i < 320; ++i) ASSERT_LE(std::abs(ref[i]), bound) << i;
}

TEST_F(FrontEnd16k, ReferenceFullScaleStepsClipAfterTheDoubling) {
    in.ctx->ref_hpf_on = 1;
    const std::vector<Biquad> secs = {
        {7644 / 8192.0, -15288 / 8192.0, 7644 / 8192.0, 15521 / 8192.0, -7358 / 8192.0},
        {1.0, -16383 / 8192.0, 1.0, 16132 / 8192.0, -7960 / 8192.0}};
    const double bound = 2 * cascade_bound(secs, 0.5, 8.0 / 65536);
    // Full-scale steps: the high-pass answers a jump of 32767 (half scale) with
    // about 0.93 of it, beyond what the final doubling can represent.
    std::vector<int16_t> x(320 * 30);
    // The level changes every 3200 samples, or 10 frames: low, high, low. The upward step is there
    // to reach the positive limit and the downward step the negative one.
    for (size_t i = 0; i < x.size(); ++i) x[i] = (i / 3200) % 2 ? 32767 : -32768;
    std::vector<double> xd(x.size());
    for (size_t i = 0; i < x.size(); ++i) xd[i] = x[i] >> 1;
    const auto half = run_cascade(secs, xd);
    // Counted so that the test fails if the signal never reaches the limits, in which case the
    // clipping would go untested.
    int clipped_hi = 0, clipped_lo = 0;
    for (size_t f = 0; f < 30; ++f) {
        std::copy(x.begin() + 320 * f, x.begin() + 320 * (f + 1), ref);
        UL_FrontEnd_16k(in.io, in.fe, in.ctx);
        for (int i = 0; i < 320; ++i) {
            // At the upward step the half-scale output is about 32767 * 7644 / 8192 = 30575, and
            // doubling gives 61150, far above 32767. Clamping the model to the same range cannot
            // increase its distance from the filter's output, so the unclipped error bound still
            // holds.
            const double want = std::clamp(2 * half[320 * f + i], -32768.0, 32767.0);
            ASSERT_LE(std::fabs(ref[i] - want), bound) << 320 * f + i;
            clipped_hi += ref[i] == 32767;
            clipped_lo += ref[i] == -32768;
        }
    }
    EXPECT_GT(clipped_hi, 0);
    EXPECT_GT(clipped_lo, 0);
}

// ---- 24-bit front end -------------------------------------------------------------------
struct FrontEnd24 : ::testing::Test {
    Instance in{ENH_MODE_LOW_LATENCY};
    int32_t* ch0 = in.rec().pcm32;
    int32_t* ch1 = in.rec().pcm32 + 320;

    void SetUp() override {
        fe_test::set_identity(in.mic_block(0));
        fe_test::set_identity(in.mic_block(1));
        in.io->mic1_32 = ch0;
        in.io->mic2_32 = ch1;
        in.io->fe_frame_len = 320;
        in.io->two_mic = 1;
    }
};

// Unlike the 16-bit path there is no halving, so identity sections must return the exact input,
// including both ends of the 32-bit range on channel 1.
TEST_F(FrontEnd24, IdentitySectionsPassSamplesUnchanged) {
    auto a = fe_test::noise32(320, 1 << 23, 1);
    auto b = fe_test::noise32(320, INT32_MAX, 2);
    b[0] = INT32_MAX, b[1] = INT32_MIN;
    std::copy(a.begin(), a.end(), ch0);
    std::copy(b.begin(), b.end(), ch1);
    UL_FrontEnd_16k_24BIT(in.io, in.fe, in.ctx);
    EXPECT_EQ(std::vector<int32_t>(ch0, ch0 + 320), a);
    EXPECT_EQ(std::vector<int32_t>(ch1, ch1 + 320), b);
    EXPECT_EQ(in.ctx->run_flags & 0x400, 0x400);
}

TEST_F(FrontEnd24, BypassAndSingleMicrophoneLeaveChannelsAlone) {
    equaliser(in.mic_block(0));
    const auto a = fe_test::noise32(320, 1 << 22, 3);
    std::copy(a.begin(), a.end(), ch0);
    std::copy(a.begin(), a.end(), ch1);
    in.fe->fe_bypass = 1;
    UL_FrontEnd_16k_24BIT(in.io, in.fe, in.ctx);
    EXPECT_EQ(std::vector<int32_t>(ch0, ch0 + 320), a);
    EXPECT_EQ(std::vector<int32_t>(ch1, ch1 + 320), a);

    // The bypassed call left both buffers as they were, so the same samples serve as input here.
    // Now channel 0 must change, while channel 1 stays untouched because two_mic is 0.
    in.fe->fe_bypass = 0;
    in.io->two_mic = 0;
    UL_FrontEnd_16k_24BIT(in.io, in.fe, in.ctx);
    EXPECT_NE(std::vector<int32_t>(ch0, ch0 + 320), a);
    EXPECT_EQ(std::vector<int32_t>(ch1, ch1 + 320), a);
}

TEST_F(FrontEnd24, EqualiserMatchesDoublePrecisionCascade) {
    equaliser(in.mic_block(0));
    const std::vector<Biquad> secs = sections_of(in.mic_block(0));
    // Each section truncates its output (less than 1) and its feedback (less
    // than 4 / 65536 of an output step per sample).
    const double bound = cascade_bound(secs, 1.0, 4.0 / 65536);
    const auto x = fe_test::noise32(320 * 20, 1 << 21, 17);
    // The model gets the samples at full scale, since this path does not halve them. The amplitude
    // of 1 << 21 leaves ample room below the 32-bit limits, so saturation plays no part in the
    // comparison.
    const auto want = run_cascade(secs, std::vector<double>(x.begin(), x.end()));
    double worst = 0;
    for (size_t f = 0; f < 20; ++f) {
        std::copy(x.begin() + 320 * f, x.begin() + 320 * (f + 1), ch0);
        UL_FrontEnd_16k_24BIT(in.io, in.fe, in.ctx);
        for (int i = 0; i < 320; ++i)
            worst = std::max(worst, std::fabs(ch0[i] - want[320 * f + i]));
    }
    EXPECT_LE(worst, bound);
}

TEST(Section24, UnstableSectionSaturatesWithoutOverflow) {
    // a1 = 32767 multiplies the previous output by almost 4 every sample; without
    // the accumulator limit the state would leave 64 bits within 30 samples.
    const int16_t b[3] = {0, 0, 8192}, a[2] = {0, 32767};
    for (int32_t in : {1000, -1000}) {
        FE_section_state st{};
        std::vector<int32_t> x(500, in);
        IIR_64_MicIIR_24BIT(x.data(), &st, b, a, 500);
        for (int i = 40; i < 500; ++i) ASSERT_EQ(x[i], in > 0 ? INT32_MAX : INT32_MIN) << i;
        // The limit is 2^47 - 4. Divided by 65536 this is just under 2^31, the edge of the 32-bit
        // output range.
        EXPECT_LE(std::llabs(st.y1), 4 * ((int64_t(1) << 45) - 1));
    }
}

// ---- 16-bit section forms ------------------------------------------------------------------
struct EdgeCase {
    int16_t x;
    int16_t b0;
    int16_t want;
};

// The last two cases fix the rounding: 0.5 goes to 1 and -0.5 goes to 0, so halves round upwards.
// At gain 2, 16384 would give 32768 and clips, while -16384 gives -32768 and just fits.
TEST(Section16, MicrophoneFormSaturation) {
    const EdgeCase cases[] = {
        {32767, 8192, 32767},    {-32768, 8192, -32768},  {10000, 16384, 20000},
        {-10000, 16384, -20000}, {16383, 16384, 32766},   {16384, 16384, 32767},
        {-16384, 16384, -32768}, {-16385, 16384, -32768}, {32767, 32767, 32767},
        {-32768, 32767, -32768}, {-20000, 32767, -32768}, {1, 4096, 1},
        {-1, 4096, 0},
    };
    const int16_t a[2] = {0, 0};
    for (const EdgeCase& c : cases) {
        // Fresh state for each case keeps the previous sample out of the result.
        FE_section_state st{};
        const int16_t b[3] = {0, 0, c.b0};
        int16_t x = c.x;
        IIR_64_MicIIR(&x, &st, b, a, 1);
        EXPECT_EQ(x, c.want) << c.x << " x " << c.b0;
    }
}

TEST(Section16, ReferenceFormSaturation) {
    const EdgeCase cases[] = {
        {32767, 8192, 32767},  {-32768, 8192, -32768},  {10000, 16384, 20000},
        {16384, 16384, 32767}, {-16384, 16384, -32768}, {-16385, 16384, -32768},
        {32767, 32767, 32767}, {-32768, 32767, -32768}, {-1, 4096, 0},
    };
    // This form takes its coefficients in the opposite order, {b0, b1, b2} and {a0, a1, a2}, with
    // a leading 8192 for a0 = 1.0.
    const int16_t a[3] = {8192, 0, 0};
    for (const EdgeCase& c : cases) {
        FE_section_state st{};
        const int16_t b[3] = {c.b0, 0, 0};
        int16_t x = c.x;
        IIR_64(&x, &st, b, a, 1);
        EXPECT_EQ(x, c.want) << c.x << " x " << c.b0;
    }
}

TEST(Section16, UnstableFeedbackClipsAndHolds) {
    // Feedback 2.0: the output doubles each sample until it clips, then stays.
    const int16_t b[3] = {0, 0, 8192}, a[2] = {0, 16384};
    for (int16_t in : {int16_t(1000), int16_t(-1000)}) {
        FE_section_state st{};
        std::vector<int16_t> x(200, in);
        IIR_64_MicIIR(x.data(), &st, b, a, 200);
        for (int i = 20; i < 200; ++i) ASSERT_EQ(x[i], in > 0 ? 32767 : -32768) << i;
    }
}

TEST(Section16, SubtractedFeedbackFormMatchesDoublePrecision) {
    // IIR_64 takes the feedback in the usual sign: y = b.x - a1 y1 - a2 y2.
    int16_t blk[5];
    highpass(blk, 300, 0.8);  // stored with the sign applied: {-a2, -a1, b2, b1, b0}
    const int16_t b[3] = {blk[4], blk[3], blk[2]};
    // The block holds the feedback already negated, so it is negated back for a kernel that
    // subtracts it.
    const int16_t a[3] = {8192, int16_t(-blk[1]), int16_t(-blk[0])};
    const Biquad q = from_q13(blk);
    const double bound = 0.5 + (8.0 / 65536) * l1_feedback(q.a1, q.a2);
    const auto x = fe_test::noise16(4000, 12000, 8);
    const auto want = run(q, std::vector<double>(x.begin(), x.end()));
    std::vector<int16_t> y = x;
    FE_section_state st{};
    // The uneven split means that state lost or misplaced between calls would show as an error
    // from sample 1000 onwards.
    IIR_64(y.data(), &st, b, a, 1000);  // two calls carry the state across
    IIR_64(y.data() + 1000, &st, b, a, 3000);
    for (size_t i = 0; i < y.size(); ++i) ASSERT_LE(std::fabs(y[i] - want[i]), bound) << i;
}

// Compares bit for bit, with different noise in each channel so that swapped channels or shared
// state would show up.
TEST(Section16, StereoSectionEqualsTwoMonoSections) {
    int16_t blk[5];
    peaking(blk, 1000, 1.0, 6.0);
    const int16_t b[3] = {blk[2], blk[3], blk[4]}, a[2] = {blk[0], blk[1]};
    auto l = fe_test::noise16(640, 16000, 30), r = fe_test::noise16(640, 16000, 31);
    auto l1 = l, r1 = r;
    FE_section_state st2[2] = {}, sl{}, sr{};
    IIR_64_MicIIR_stereo(l.data(), r.data(), st2, b, a, 640);
    IIR_64_MicIIR(l1.data(), &sl, b, a, 640);
    IIR_64_MicIIR(r1.data(), &sr, b, a, 640);
    EXPECT_EQ(l, l1);
    EXPECT_EQ(r, r1);
}

// ---- all-pass pair ---------------------------------------------------------------------------
constexpr int32_t kC[3] = {8078, -16269, 8192};
constexpr int32_t kD[2] = {8125, -8192};

// (A2(x) + A1(x)) * gain with the Q13 coefficients as exact numbers.
std::vector<double> allpass_pair(const std::vector<double>& x, double gain) {
    const Biquad a2{kC[0] / 8192.0, kC[1] / 8192.0, kC[2] / 8192.0, -kC[1] / 8192.0,
                    -kC[0] / 8192.0};
    const Biquad a1{kD[0] / 8192.0, kD[1] / 8192.0, 0.0, kD[0] / 8192.0, 0.0};
    const auto y2 = run(a2, x), y1 = run(a1, x);
    std::vector<double> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) y[i] = gain * (y2[i] + y1[i]);
    return y;
}

// The Q23 states truncate twice per sample (less than 1 + 2^-G of a state step);
// the states carry 2^(13-G) times the all-pass outputs and the output is the sum
// of the states over 256, itself truncated.
double record_bound(int g) {
    const double l1 =
        l1_feedback(-kC[1] / 8192.0, -kC[0] / 8192.0) + l1_feedback(kD[0] / 8192.0, 0);
    return (1.0 + std::ldexp(1.0, -g)) * l1 / 256.0 + 1.0;
}

struct Record48k : ::testing::Test {
    Instance in{ENH_MODE_RECORD_STEREO, 48000};
    int32_t* ch0 = in.rec().pcm32;
    int32_t* ch1 = in.rec().pcm32 + 960;

    void SetUp() override {
        in.io->mic1_32 = ch0;
        in.io->mic2_32 = ch1;
        in.io->fe_frame_len = 960;
        in.fe->hpf48_on = 1;
        in.ctx->comp_front_off = 1;  // normal variant unless a test asks otherwise
    }
    // Picks the variant through the three context fields that decide it; the half-level form needs
    // comp_front_off 0, rec_agc_on 1 and rec_agc_flag 0 together.
    void shifted(bool on) {
        in.ctx->comp_front_off = on ? 0 : 1;
        in.ctx->rec_agc_on = 1;
        in.ctx->rec_agc_flag = 0;
    }
    // Runs `frames` frames of the generated signals; returns the last frame.
    template <typename Gen0, typename Gen1>
    void drive(int frames, Gen0 g0, Gen1 g1) {
        for (int f = 0; f < frames; ++f) {
            for (int i = 0; i < 960; ++i) {
                // The generators receive a sample index that runs on across frames, so an
                // alternating signal keeps its phase. The buffers are refilled each time because
                // filtering overwrites them.
                ch0[i] = g0(960 * f + i);
                ch1[i] = g1(960 * f + i);
            }
            UL_FrontEnd_48k(in.io, in.fe, in.ctx);
        }
    }
};

TEST_F(Record48k, ConstantDecaysAndAlternatingPassesInBothVariants) {
    const int32_t A = 3 << 20;
    for (bool shift : {false, true}) {
        SCOPED_TRACE(shift ? "shift" : "normal");
        // Both variants use the same state but scale it differently, so leftovers from the
        // previous pass must be cleared before switching.
        std::memset(in.fe->shared_sec, 0, sizeof in.fe->shared_sec);
        shifted(shift);
        const double bound = record_bound(shift ? 7 : 6);
        const int32_t out_amp = shift ? A / 2 : A;
        // ch0: constant -A (DC), ch1: +-A at half the sampling rate.
        drive(
            10, [&](int) { return -A; }, [&](int n) { return n % 2 ? -A : A; });
        for (int i = 0; i < 960; ++i) {
            ASSERT_LE(std::abs(ch0[i]), bound) << i;
            ASSERT_LE(std::abs(ch1[i] - (i % 2 ? -out_amp : out_amp)), bound) << i;
        }
    }
}

TEST_F(Record48k, NoiseMatchesDoublePrecisionInBothVariants) {
    for (bool shift : {false, true}) {
        SCOPED_TRACE(shift ? "shift" : "normal");
        std::memset(in.fe->shared_sec, 0, sizeof in.fe->shared_sec);
        shifted(shift);
        const auto x0 = fe_test::noise32(960 * 8, 1 << 22, 40);
        const auto x1 = fe_test::noise32(960 * 8, 1 << 21, 41);
        // These are the factors on the sum of the two all-pass outputs, matching g = 7 and g = 6
        // in record_bound.
        const double gain = shift ? 0.25 : 0.5;
        const auto w0 = allpass_pair(std::vector<double>(x0.begin(), x0.end()), gain);
        const auto w1 = allpass_pair(std::vector<double>(x1.begin(), x1.end()), gain);
        const double bound = record_bound(shift ? 7 : 6);
        double worst = 0;
        for (int f = 0; f < 8; ++f) {
            std::copy(x0.begin() + 960 * f, x0.begin() + 960 * (f + 1), ch0);
            std::copy(x1.begin() + 960 * f, x1.begin() + 960 * (f + 1), ch1);
            UL_FrontEnd_48k(in.io, in.fe, in.ctx);
            for (int i = 0; i < 960; ++i) {
                worst = std::max(worst, std::fabs(ch0[i] - w0[960 * f + i]));
                worst = std::max(worst, std::fabs(ch1[i] - w1[960 * f + i]));
            }
        }
        EXPECT_LE(worst, bound);
    }
}

struct VariantCase {
    uint16_t comp_front_off, rec_agc_on, rec_agc_flag;
    bool shifted;
};

// The alternating input passes with gain 1 or 1/2, so the output level reveals which variant ran:
// about 4194304 or 2097152. Changing any one of the three fields from the first case selects the
// normal variant.
TEST_F(Record48k, ShiftedVariantOnlyForTheRecordAgcWithRaisedCeiling) {
    const VariantCase cases[] = {
        {0, 1, 0, true}, {1, 1, 0, false}, {0, 0, 0, false}, {0, 1, 1, false}, {1, 0, 1, false},
    };
    const int32_t A = 1 << 22;
    for (const VariantCase& c : cases) {
        std::memset(in.fe->shared_sec, 0, sizeof in.fe->shared_sec);
        in.ctx->comp_front_off = c.comp_front_off;
        in.ctx->rec_agc_on = c.rec_agc_on;
        in.ctx->rec_agc_flag = c.rec_agc_flag;
        drive(
            8, [&](int n) { return n % 2 ? -A : A; }, [&](int) { return 0; });
        const int32_t want = c.shifted ? A / 2 : A;
        // Index 958 is even, so the expected sample is positive, and it lies at the end of the
        // eighth frame, where the start-up transient is gone.
        EXPECT_NEAR(ch0[958], want, 64) << c.comp_front_off << c.rec_agc_on << c.rec_agc_flag;
    }
}

// The first pass turns hpf48_on off and the second turns it on but sets fe_bypass. Neither leaves
// 0x400 set, whereas the 16 kHz front end sets that flag even when bypassed.
TEST_F(Record48k, SwitchedOffOrBypassedLeavesChannelsAlone) {
    const auto a = fe_test::noise32(960, 1 << 23, 50);
    for (int variant = 0; variant < 2; ++variant) {
        in.fe->hpf48_on = variant == 0 ? 0 : 1;
        in.fe->fe_bypass = variant == 0 ? 0 : 1;
        std::copy(a.begin(), a.end(), ch0);
        std::copy(a.begin(), a.end(), ch1);
        UL_FrontEnd_48k(in.io, in.fe, in.ctx);
        EXPECT_EQ(std::vector<int32_t>(ch0, ch0 + 960), a);
        EXPECT_EQ(std::vector<int32_t>(ch1, ch1 + 960), a);
    }
    EXPECT_EQ(in.ctx->run_flags & 0x400, 0);
}

TEST_F(Record48k, FeatureBitZeroSwitchesTheHighPassOff) {
    in.rec().feature_bits = 0;
    // SetUp had switched hpf48_on on; the unchanged samples below show that update() derives the
    // switch again from feature_bits.
    in.update();
    in.io->mic1_32 = ch0;
    in.io->mic2_32 = ch1;
    drive(
        1, [](int) { return 1 << 20; }, [](int) { return -(1 << 20); });
    for (int i = 0; i < 960; ++i) ASSERT_EQ(ch0[i], 1 << 20);

    in.rec().feature_bits = 1;
    in.update();
    drive(
        1, [](int) { return 1 << 20; }, [](int) { return -(1 << 20); });
    // Only a loose limit is needed: 960 samples after the step the response has fallen far below
    // half of 1 << 20.
    EXPECT_LT(ch0[959], 1 << 19);  // the step is decaying
}

TEST(AllpassQ23, FullScaleInputSaturatesWithTheRightSign) {
    for (bool shift : {false, true}) {
        FE_section_state ap2[2] = {}, ap1[2] = {};
        std::vector<int32_t> x(2000), y(2000);
        // The largest possible input at the frequency where both all-pass outputs add up, which
        // drives the sum of the states to its limit.
        for (int i = 0; i < 2000; ++i) x[i] = i % 2 ? INT32_MIN : INT32_MAX;
        y = x;
        if (shift)
            IIR_allpass_stereoSHIFT_record_Q23(x.data(), y.data(), ap2, ap1, kC, kD, 2000);
        else
            IIR_allpass_stereo_record_Q23(x.data(), y.data(), ap2, ap1, kC, kD, 2000);
        // The sum of the states clips at 32 bits, so the output clips at 24 bits.
        for (int i = 0; i < 2000; ++i) {
            ASSERT_GE(x[i], -(1 << 23)) << i;
            ASSERT_LE(x[i], (1 << 23) - 1) << i;
            ASSERT_EQ(x[i], y[i]);
        }
        // The first 100 samples are left out as start-up. Afterwards the sign must follow the
        // input, which a wrapped sum would break.
        for (int i = 100; i < 2000; ++i) ASSERT_EQ(x[i] > 0, i % 2 == 0) << i;
        if (!shift) {
            // INT32_MAX >> 8 is 8388607, the positive 24-bit limit. Only the normal variant is
            // required to reach it.
            EXPECT_EQ(x[1000], (1 << 23) - 1);
        }
    }
}

// ---- 16-bit all-pass kernels ------------------------------------------------------------------
enum class Ap16 { kMono, kStereo, kStereoShift };

// The expected level at half the sampling rate is 2 * gain * amp: 16000 for mono, 8000 for stereo
// and 4000 for the shifted form with an amplitude of 8000. In the last case 60000 is cut to 32767.
struct Ap16Case {
    Ap16 kind;
    double gain;   // of (A2 + A1) on the input as given
    double scale;  // output = sum of the two states / (65536 / scale)
    int16_t amp;
};

TEST(Allpass16, DcRemovedAndHalfRateScaledPerVariant) {
    const int16_t c[3] = {8078, -16269, 8192}, d[2] = {8125, -8192};
    const Ap16Case cases[] = {
        {Ap16::kMono, 1.0, 1.0, 8000},
        {Ap16::kStereo, 0.5, 1.0, 8000},
        {Ap16::kStereoShift, 0.25, 0.5, 8000},
        {Ap16::kMono, 1.0, 1.0, 30000},  // 2A does not fit: clips
    };
    const double l1 = l1_feedback(-c[1] / 8192.0, -c[0] / 8192.0) + l1_feedback(d[0] / 8192.0, 0);
    for (const Ap16Case& k : cases) {
        // Each microphone-form state truncates by less than 4 / 65536 of a step per
        // sample; the output rounds.
        const double bound = 4.0 * l1 / 65536.0 * k.scale + 0.5;
        FE_section_state ap2[2] = {}, ap1[2] = {};
        // Long enough for the start-up transient to die out; only the last 200 samples are
        // checked.
        const int n = 12000;
        std::vector<int16_t> dc(n, k.amp), nyq(n);
        for (int i = 0; i < n; ++i) nyq[i] = int16_t(i % 2 ? -k.amp : k.amp);
        if (k.kind == Ap16::kMono) {
            // The mono kernel handles one signal per call, so the constant and the alternating
            // signal each use their own state entry. The stereo kernels take both signals and both
            // entries at once.
            IIR_allpass(dc.data(), &ap2[0], &ap1[0], c, d, n);
            IIR_allpass(nyq.data(), &ap2[1], &ap1[1], c, d, n);
        } else if (k.kind == Ap16::kStereo) {
            IIR_allpass_stereo(dc.data(), nyq.data(), ap2, ap1, c, d, n);
        } else {
            IIR_allpass_stereoSHIFT(dc.data(), nyq.data(), ap2, ap1, c, d, n);
        }
        const double peak = std::min(2.0 * k.gain * k.amp, 32767.0);
        for (int i = n - 200; i < n; ++i) {
            ASSERT_LE(std::abs(dc[i]), bound) << i;
            // The extra 1 leaves room for the negative clip at -32768, which is one below the
            // -32767 that -peak gives.
            ASSERT_LE(std::fabs(nyq[i] - (i % 2 ? -peak : peak)), bound + 1) << i;
        }
    }
}

}  // namespace
