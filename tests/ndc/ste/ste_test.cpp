// The stereo enhancer: lifecycle and parameters, the frame through the host
// entry, widening measured on a mono input, richening and bass against small
// models of their sections, and the exported kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "ZorSpeechEnh.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "ndc/record_rig.h"
#include "ndc/ste/ste.h"

namespace {

using recrig::kN;
using recrig::kPi;

// The mode-8 lifecycle with the enhancer's levels in word 6, and two host
// channel buffers the enhancer runs on.
struct SteHost : recrig::RecordHost {
    std::vector<int16_t> left = std::vector<int16_t>(kN), right = std::vector<int16_t>(kN);
    explicit SteHost(uint16_t w6) : RecordHost(ENH_MODE_RECORD_STEREO, {{6, w6}}) {
        start();
        ctx()->ste_io->ste_left = left.data();
        ctx()->ste_io->ste_right = right.data();
    }
    STE_struct* ste() { return ctx()->ste; }
    // Runs the frames of l and r; returns the outputs.
    std::pair<std::vector<int>, std::vector<int>> run(const std::vector<int>& l,
                                                      const std::vector<int>& r) {
        std::vector<int> ol(l.size()), orr(r.size());
        for (size_t f = 0; f + kN <= l.size(); f += kN) {
            for (int i = 0; i < kN; ++i) {
                left[size_t(i)] = int16_t(l[f + size_t(i)]);
                right[size_t(i)] = int16_t(r[f + size_t(i)]);
            }
            ENH_API_Run_Ste(ctx());
            for (int i = 0; i < kN; ++i) {
                ol[f + size_t(i)] = left[size_t(i)];
                orr[f + size_t(i)] = right[size_t(i)];
            }
        }
        return {ol, orr};
    }
};

std::vector<int> noise(double rms_dbfs, size_t n, uint32_t seed) {
    const recrig::Signal x = recrig::white(rms_dbfs, n, seed);
    std::vector<int> y(n);
    for (size_t i = 0; i < n; ++i) y[i] = recrig::RecordHost::to16(x[i]);
    return y;
}

TEST(SteLifecycle, SetUpParametersAndRelease) {
    SteHost h(0x0039);  // widen 1, richen 2, bass 3
    STE_struct* s = h.ste();
    EXPECT_EQ(h.ctx()->ste_io->ste_mode, 3);
    EXPECT_EQ(s->wid_ring_wr, 184);
    EXPECT_EQ(s->wid_ring_rd, 0);
    EXPECT_EQ(s->ste_widen, 1);
    EXPECT_EQ(s->ste_richen, 2);
    EXPECT_EQ(s->ste_bass, 3);
    EXPECT_EQ(s->ste_c_gain, 32767);
    EXPECT_EQ(s->ste_s_gain, 8192);
    EXPECT_EQ(s->wid_s_coef, STE_Widen_Side01_t);
    EXPECT_EQ(s->ste_rich_gain, 23199);
    EXPECT_EQ(s->ste_bass_gain, 32767);
    EXPECT_EQ(s->wid_c_fir.taps, 36);
    EXPECT_EQ(s->wid_c_fir.coefficients, STE_Widen_Center_t);
    for (int k = 0; k < 18; ++k) EXPECT_EQ(STE_Widen_Side02_t[k], STE_Widen_Side02_t[35 - k]);
    EXPECT_EQ(STE_Widen_Center_t[17], 12117);
    // Any mode other than 3 makes the next update switch the effects off.
    h.ctx()->ste_io->ste_mode = 0;
    h.update();
    EXPECT_EQ(s->ste_widen + s->ste_richen + s->ste_bass, 0);
    EXPECT_EQ(s->ste_c_gain, 32767);
    EXPECT_EQ(s->ste_s_gain, 0);
    EXPECT_EQ(s->wid_s_coef, nullptr);
    EXPECT_EQ(s->ste_rich_gain, 32767);
    EXPECT_EQ(s->ste_bass_gain, 0);
    EXPECT_EQ(ENH_API_Get_STE_Memory(), StereoEnh_Get_Memory());
    EXPECT_EQ(ENH_API_Reset_STE(h.ctx()), 0);
    EXPECT_EQ(ENH_API_Free_STE(h.ctx()), 1);
    EXPECT_EQ(h.ctx()->ste, nullptr);
    EXPECT_EQ(h.ctx()->ste_io, nullptr);
    ENH_API_Run_Ste(h.ctx());  // nothing to run on
    EXPECT_EQ(ENH_API_Free_STE(h.ctx()), 1);
}

TEST(SteFrame, LevelsZeroReturnTheChannels) {
    SteHost h(0);
    const std::vector<int> l = noise(-6, 3 * kN, 1), r = noise(-9, 3 * kN, 2);
    const auto out = h.run(l, r);
    for (size_t i = 0; i < l.size(); ++i) {
        ASSERT_EQ(out.first[i], std::max(-32768, l[i] - ((l[i] + r[i]) & 1))) << i;
        ASSERT_EQ(out.second[i], r[i]) << i;
    }
    EXPECT_EQ(h.ctx()->ste_io->ste_mode, 3);
}

// Mono noise: the side is only the centre of 184 samples earlier times
// 4 g_x / 32768, doubled by the conversion back. The side filter's output on a
// zero side is the kernel's rounding term alone, (0 + 16384) >> 13 = 2, which
// the conversion doubles into a constant 4.
constexpr int kRounding = 4;

TEST(SteWiden, MonoInputGetsTheDelayedCentreAsSide) {
    const double want[3] = {0.252, 0.504, 0.796};
    for (uint16_t level = 1; level <= 3; ++level) {
        SteHost h(level);
        const std::vector<int> x = noise(-30, 12 * kN, 5);
        const auto out = h.run(x, x);
        auto fit = [&](size_t lag) {
            double xy = 0, xx = 0, e = 0;
            for (size_t t = kN; t < x.size(); ++t) {
                const double d = out.first[t] - out.second[t] - kRounding;
                xy += d * x[t - lag];
                xx += double(x[t - lag]) * x[t - lag];
            }
            const double g = xy / xx;
            double s = 0;
            for (size_t t = kN; t < x.size(); ++t) {
                const double d = out.first[t] - out.second[t] - kRounding, m = g * x[t - lag];
                e += (d - m) * (d - m);
                s += m * m;
            }
            return std::make_pair(g, 10 * std::log10(s / e));
        };
        const auto at = fit(184);
        EXPECT_NEAR(20 * std::log10(at.first / want[level - 1]), 0, 0.1)
            << "level " << level << ": L - R = " << at.first << " x(t - 184)";
        EXPECT_GT(at.second, 25) << "level " << level;
        EXPECT_LT(std::fabs(fit(183).first), 0.05) << "level " << level;
        EXPECT_LT(std::fabs(fit(185).first), 0.05) << "level " << level;
        // The first 184 samples after set-up read an empty ring.
        for (size_t t = 0; t < 184; ++t) ASSERT_EQ(out.first[t] - out.second[t], kRounding) << t;
    }
}

TEST(SteWiden, RingPositionsWrap) {
    SteHost h(1);
    STE_struct* s = h.ste();
    s->wid_ring_rd = 240;
    s->wid_ring_wr = 180;
    for (int i = 0; i < STE_RING; ++i) s->wid_ring[i] = int16_t(i < 4 || i >= 240 ? 8000 : 0);
    for (int j = 0; j < 60; ++j) s->ste_c[j] = s->ste_s[j] = 0;
    StereoWiden(s);
    EXPECT_EQ(s->wid_ring_rd, 56);
    EXPECT_EQ(s->wid_ring_wr, 240) << "positions 180..239 written";
    // Read positions 240..243 and then 0..55, fed onto the filtered zero side (2).
    const int16_t feed = int16_t(4 * ((8000 * 1032) >> 15));
    for (int j = 0; j < 60; ++j) EXPECT_EQ(s->ste_s[j], (j < 8 ? feed : 0) + 2) << j;
}

// Double-precision models of the split sections and the bass biquad.
struct FirstOrder {
    double b0, b1, a1, x1 = 0, y1 = 0;
    double step(double x) {
        const double y = b0 * x + b1 * x1 - a1 * y1;
        x1 = x;
        y1 = y;
        return y;
    }
};

TEST(SteRichen, CentreIsTwiceLowPlusDelayedHigh) {
    SteHost h(0x0004);  // richen 1: the high band at full level
    const std::vector<int> x = noise(-24, 2 * kN, 9);
    const auto out = h.run(x, x);
    const int16_t* k = STE_Richen_Center_HL_t;
    FirstOrder hi{k[0] / 32768.0, k[2] / 32768.0, k[4] / 32768.0};
    FirstOrder lo{k[1] / 32768.0, k[3] / 32768.0, k[5] / 32768.0};
    std::vector<double> hb(x.size());
    double worst = 0;
    for (size_t t = 0; t < x.size(); ++t) {
        hb[t] = hi.step(x[t]);
        const double l = lo.step(x[t]);
        const double want = 2 * (l + (t >= 2 ? hb[t - 2] : 0.0));
        worst = std::max(worst, std::fabs(out.first[t] - want));
    }
    EXPECT_LT(worst, 4.0) << "centre against the section model, worst " << worst;
    for (size_t t = 0; t < x.size(); ++t)
        ASSERT_EQ(out.first[t], out.second[t]) << "mono stays mono";
}

// A tone near the bass band's peak, bass only: the centre gains 4 g B(f).
TEST(SteRichen, BassBandLevels) {
    const double g[4] = {0, 8192 / 32768.0, 17713 / 32768.0, 32767 / 32768.0};
    const double f = 85;
    const double w = 2 * kPi * f / recrig::kFs;
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    const int16_t* c = STE_Richen_Center_B_t;
    const double b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
    const std::complex<double> B =
        (b0 + b1 * z1 + b2 * z2) / 16384.0 / (1.0 + a1 / 16384.0 * z1 + a2 / 16384.0 * z2);
    EXPECT_NEAR(std::abs(B), 1.0, 0.1) << "the band-pass peaks near unity near 85 Hz";
    for (uint16_t level = 1; level <= 3; ++level) {
        SteHost h(uint16_t(level << 4));
        const size_t n = 30 * kN;
        std::vector<int> x(n);
        for (size_t t = 0; t < n; ++t) x[t] = int(std::lround(2000 * std::sin(w * double(t))));
        const auto out = h.run(x, x);
        double ox = 0, xx = 0, oy = 0;
        for (size_t t = n / 2; t < n; ++t) {
            ox += out.first[t] * std::sin(w * double(t));
            oy += out.first[t] * std::cos(w * double(t));
            xx += 2000 * std::sin(w * double(t)) * std::sin(w * double(t));
        }
        const double got = std::hypot(ox, oy) / xx;
        const double want = std::abs(1.0 + 4 * g[level] * B);
        EXPECT_NEAR(20 * std::log10(got / want), 0, 0.2)
            << "bass level " << level << ": gain " << got << ", model " << want;
    }
}

TEST(SteKernels, ExportedFiltersAndProduct) {
    // STE_FIR: coefficient 0 weights the newest sample.
    int16_t ring[4] = {};
    int16_t pos = 0;
    const int16_t coef[4] = {16384, 0, -8192, 0};
    int16_t data[6] = {1000, 0, 0, 0, 0, 0};
    STE_FIR(data, 6, ring, &pos, coef, 4);
    const int16_t want[6] = {500, 0, -250, 0, 0, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(data[i], want[i]) << i;
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(ModifyW32W16_mult_STE(1 << 30, 2), 1u);
    EXPECT_EQ(ModifyW32W16_mult_STE(int32_t(0x80000000u), 1), ~uint64_t(0));
    // The interleaved split kernel matches the single-section kernel lane by lane
    // while nothing saturates.
    std::vector<int16_t> in(60);
    for (int i = 0; i < 60; ++i) in[size_t(i)] = int16_t(3000 * std::sin(0.3 * i) + 500);
    std::vector<int32_t> pair(120);
    int16_t xs[4] = {}, xh[2] = {}, xl[2] = {};
    int32_t ys[2] = {}, yh = 0, yl = 0;
    STE_1st_IIR_Stereo(in.data(), pair.data(), 60, xs, ys, STE_Richen_Side_HL_t);
    std::vector<int16_t> oh(60), ol(60);
    const int16_t* k = STE_Richen_Side_HL_t;
    const int16_t kh[3] = {k[0], k[2], k[4]}, kl[3] = {k[1], k[3], k[5]};
    STE_1st_IIR(in.data(), oh.data(), 60, xh, &yh, kh);
    STE_1st_IIR(in.data(), ol.data(), 60, xl, &yl, kl);
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(pair[size_t(2 * i)], oh[size_t(i)]) << i;
        EXPECT_EQ(pair[size_t(2 * i + 1)], ol[size_t(i)]) << i;
    }
    EXPECT_EQ(ys[0], yh);
    EXPECT_EQ(ys[1], yl);
}

}  // namespace
