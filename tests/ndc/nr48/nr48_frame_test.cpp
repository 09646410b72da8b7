// The 48 kHz noise reducer's frame: the analysis window, the transform pair's
// bookkeeping (a spectrum passed through returns the input one half-frame
// late), the gain application and the 16-bit forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/module_api.h"
#include "ndc/nr48/nr48.h"
#include "ndc/nr48/nr48_fixture.h"
#include "ndc/record_rig.h"

namespace {

using nr48test::Chan;
using recrig::RecordHost;
using recrig::Signal;

TEST(Nr48Window, KaiserBesselDerivedHalf) {
    EXPECT_EQ(NR_KBD_Window_480p[0], 169);
    EXPECT_EQ(NR_KBD_Window_480p[479], 32767);
    double worst = 0;
    for (int i = 0; i < 480; ++i) {
        const double a = NR_KBD_Window_480p[i] / 32768.0, b = NR_KBD_Window_480p[479 - i] / 32768.0;
        worst = std::max(worst, std::fabs(a * a + b * b - 1));
        if (i > 0) {
            EXPECT_GE(NR_KBD_Window_480p[i], NR_KBD_Window_480p[i - 1]) << "rising at " << i;
        }
    }
    EXPECT_LT(worst, 1.0 / 8192) << "power complementary within 2^-13, worst " << worst;
}

// Mode 8 with the reducer on at the pass level: every half-frame's spectrum goes
// back unchanged, so each channel returns 480 samples late, DC included. What is
// left is the resolution of the transform pair: its inverse returns the frame at
// 2^-11 of the normalised level (largest sample 2^22..2^23), so the output keeps
// about 12 bits below the frame's peak, and each stage's truncation adds to it
// (a forward and inverse pass on a normalised frame alone leaves 1.6 LSB RMS of
// that output, 56 dB below the frame). The bar is 55 dB below the -20 dBFS
// signals; one sample off the delay the difference is the signal itself.
TEST(Nr48Frame, PassLevelDelaysEachChannelByOneHalfFrame) {
    RecordHost h(ENH_MODE_RECORD_STEREO, {{4, 0x0101}, {8, 0x01C0}, {10, 0x000A}, {15, 0x0E00}});
    h.start();
    const size_t n = 40 * recrig::kN;
    Signal a = recrig::tone(997, -17, n), b = recrig::white(-20, n, 3);
    for (size_t t = 0; t < n; ++t) {
        a[t] += 800;  // DC passes too
        b[t] -= 1200;
    }
    const auto out = h.run(a, b);
    auto difference_db = [&](const Signal& in, const Signal& got, size_t delay) {
        double err = 0;
        const size_t from = 2 * recrig::kN;
        for (size_t t = from; t < n; ++t) {
            const double d = got[t] - RecordHost::to16(in[t - delay]);
            err += d * d;
        }
        return 10 * std::log10(err / double(n - from) / (32768.0 * 32768.0) + 1e-30);
    };
    for (int c = 0; c < 2; ++c) {
        const Signal& in = c == 0 ? a : b;
        const Signal& got = c == 0 ? out.first : out.second;
        const double at = difference_db(in, got, 480);
        EXPECT_LT(at, -20 - 55) << "channel " << c << ": difference at " << at << " dBFS";
        for (size_t off : {479, 481})
            EXPECT_GT(difference_db(in, got, off), at + 20) << "channel " << c << ", lag " << off;
    }
}

TEST(Nr48Frame, AnalysisExponentsAndSpectrumCopy) {
    {
        // A silent half-frame: norm 31, the spectrum copy left as it was.
        Chan c;
        c.ch->spec[10] = 1234;
        NR_SbAnalysis_48K_Q23(c.ch, c.nr);
        EXPECT_EQ(c.ch->spec_exp, -13);
        EXPECT_EQ(c.ch->spec_shift, 0);
        EXPECT_EQ(c.ch->spec[10], 1234);
    }
    // Constant half-frames of amplitude A in history and input: the frame's
    // largest magnitude is the largest windowed sample, and the exponent is 18
    // minus its redundant sign bits. Samples beyond the 24-bit range (a filter
    // stage before the reducer can leave them) shift the frame right.
    for (int32_t A : {1, 1000, 8388607, -8388608, 16777216, 1 << 28}) {
        Chan c;
        for (int32_t& v : c.q23) v = A;
        NR_SbAnalysis_48K_Q23(c.ch, c.nr);
        NR_SbAnalysis_48K_Q23(c.ch, c.nr);
        int64_t m = 0;
        for (int i = 0; i < 480; ++i)
            m = std::max<int64_t>(m, std::llabs((int64_t(NR_KBD_Window_480p[i]) * A) >> 15));
        int norm = 31;
        if (m != 0) norm = 30 - int(std::floor(std::log2(double(m))));
        EXPECT_EQ(c.ch->spec_exp - c.ch->spec_shift, 18 - norm) << "amplitude " << A;
        if (m != 0) {
            EXPECT_GT(c.ch->spec_shift, 0) << "the spectrum is copied, amplitude " << A;
        }
    }
}

TEST(Nr48Frame, GainApplicationWithAndWithoutTheOption) {
    struct Case {
        uint16_t option;
        int16_t gain;
        int16_t applied;  // the gain the bins are multiplied by
    } cases[] = {
        {1, 23198, 32767}, {1, 23197, 23197}, {0, 23198, 23198}, {0, 32767, 32767}, {1, 0, 0}};
    for (const Case& k : cases) {
        Chan c;
        c.nr->nr48_option = k.option;
        int32_t* f = c.ch->fft_buf;
        for (int i = 0; i < 2048; ++i) f[i] = (i * 7919) % 2000001 - 1000000;
        f[2 * 7] = 8388607 * 2;  // beyond the 24-bit range before the gain
        f[2 * 7 + 1] = -8388608 * 2;
        const std::vector<int32_t> before(f, f + 2048);
        for (int b = 0; b < 512; ++b) c.ch->gain[b] = k.gain;
        znr48::apply_gains(c.ch, c.nr);
        EXPECT_EQ(f[0], 0);
        EXPECT_EQ(f[1], 0);
        for (int i = 2; i < 1024; ++i) {
            const int64_t p = (int64_t(before[size_t(i)]) * k.applied + 16384) >> 15;
            const int64_t want = std::max<int64_t>(-8388608, std::min<int64_t>(8388607, p));
            ASSERT_EQ(f[i], want) << "word " << i << ", gain " << k.gain << ", option " << k.option;
        }
        for (int i = 1024; i < 2048; ++i)
            ASSERT_EQ(f[i], before[size_t(i)]) << "the Nyquist and mirrored bins stay, word " << i;
    }
}

TEST(Nr48Frame, CounterRestartsAtHalfItsRange) {
    Chan c;
    const struct {
        uint16_t in, out;
    } cases[] = {{0, 1}, {8191, 8192}, {16382, 16383}, {16383, 8192}};
    for (const auto& k : cases) {
        c.ch->nr_frame_cnt = k.in;
        NR_PostProcessing_48K_Q23(c.ch);
        EXPECT_EQ(c.ch->nr_frame_cnt, k.out) << k.in;
        c.ch->nr_frame_cnt = k.in;
        NR_PostProcessing_48K(c.ch);
        EXPECT_EQ(c.ch->nr_frame_cnt, k.out) << "16-bit form, " << k.in;
    }
}

// The 16-bit forms on an unchanged spectrum also return the input one
// half-frame late, at the resolution of their 16-bit spectrum copy.
TEST(Nr48Frame, SixteenBitFormsDelayByOneHalfFrame) {
    Chan c;
    const recrig::Signal x = recrig::white(-20, 30 * 480, 8);
    std::vector<double> y;
    for (int h = 0; h < 30; ++h) {
        for (int i = 0; i < 480; ++i) c.pcm[size_t(i)] = RecordHost::to16(x[size_t(480 * h + i)]);
        NR_SbAnalysis_48K(c.ch, c.nr);
        NR_SBSynthesis_48K(c.ch);
        NR_PostProcessing_48K(c.ch);
        for (int i = 0; i < 480; ++i) y.push_back(c.pcm[size_t(i)]);
    }
    auto snr = [&](size_t delay) {
        double e = 0, s = 0;
        for (size_t t = 960; t < y.size(); ++t) {
            const double want = RecordHost::to16(x[t - delay]);
            e += (y[t] - want) * (y[t] - want);
            s += want * want;
        }
        return 10 * std::log10(s / e);
    };
    EXPECT_GT(snr(480), 50) << "SNR against the input 480 samples earlier";
    EXPECT_LT(snr(481), 3);
}

}  // namespace
