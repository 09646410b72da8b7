// The blocking matrix identifies a fixed complex path from microphone 1 to
// microphone 2 in every band, in the one-tap and the four-tap form, and a
// frozen matrix filters with the taps it has.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "abf_fixture.h"

namespace {

using abftest::Bank;
using abftest::im;
using abftest::pack;
using abftest::re;

// Microphone 2 = (0.5 + 0.3j) x microphone 1 per band, complex white noise of
// per-part deviation 1000 on microphone 1.
struct Path {
    std::mt19937 rng{5};
    std::normal_distribution<double> g{0.0, 1000.0};
    void next(DMNR_bankB* b) {
        for (int k = 0; k < DMNR_BANDS; ++k) {
            const double xr = g(rng), xi = g(rng);
            b->mic1_cur[k] = pack(int16_t(std::lround(xr)), int16_t(std::lround(xi)));
            const double dr = 0.5 * xr - 0.3 * xi, di = 0.3 * xr + 0.5 * xi;
            b->mic2_cur[k] = pack(int16_t(std::lround(dr)), int16_t(std::lround(di)));
        }
    }
};

double pw(uint32_t w) {
    return double(re(w)) * re(w) + double(im(w)) * im(w);
}

// Residual of output A relative to microphone 2 over blocks 200..1000 (dB).
double residual_db(Bank& bk, Path& p) {
    double e = 0, d = 0;
    for (int n = 0; n < 1000; ++n) {
        p.next(bk.get());
        ABM_runtime_check(bk.get());
        ABM_calc_nlms(bk.get());
        if (n < 200) continue;
        for (int k = 0; k < DMNR_BANDS; ++k) {
            e += pw(bk->abm_out_a[k]);
            d += pw(bk->mic2_cur[k]);
        }
    }
    return 10 * std::log10(e / d);
}

TEST(HandsetBlockingMatrix, IdentifiesAComplexPathInBothForms) {
    for (uint16_t alt : {uint16_t(1), uint16_t(0)}) {
        Bank bk;
        bk->abm_vad.abm_alt = alt;
        Path p;
        const double r = residual_db(bk, p);
        EXPECT_LE(r, -30.0) << (alt ? "one" : "four") << "-tap form: output A only " << -r
                            << " dB below microphone 2";
    }
}

TEST(HandsetBlockingMatrix, FrozenMatrixFiltersWithItsTaps) {
    for (uint16_t alt : {uint16_t(1), uint16_t(0)}) {
        Bank bk;
        bk->abm_vad.abm_alt = alt;
        Path p;
        ASSERT_LE(residual_db(bk, p), -30.0);
        // Filter B takes the taps filter A learned; then microphone 2 becomes the
        // main microphone, which freezes both.
        std::memcpy(bk->abm_coef_b, bk->abm_coef_a, sizeof bk->abm_coef_b);
        std::memcpy(bk->abm_tdl_b, bk->abm_tdl_a, sizeof bk->abm_tdl_b);
        bk->abm_ctl_b[0].pwr = bk->abm_ctl_a[0].pwr;
        bk->mic_sel.sel_main_mic = DMNR_MAIN_MIC2;
        int16_t a[sizeof bk->abm_coef_a / 2], b[sizeof bk->abm_coef_b / 2];
        std::memcpy(a, bk->abm_coef_a, sizeof a);
        std::memcpy(b, bk->abm_coef_b, sizeof b);
        double ea = 0, eb = 0, d = 0;
        for (int n = 0; n < 200; ++n) {
            p.next(bk.get());
            ABM_runtime_check(bk.get());
            ASSERT_EQ(bk->abm_freeze, 32767);
            ABM_calc_nlms(bk.get());
            for (int k = 0; k < DMNR_BANDS; ++k) {
                ea += pw(bk->abm_out_a[k]);
                eb += pw(bk->abm_out_b[k]);
                d += pw(bk->mic2_cur[k]);
            }
        }
        EXPECT_EQ(std::memcmp(a, bk->abm_coef_a, sizeof a), 0) << "filter A adapted while frozen";
        EXPECT_EQ(std::memcmp(b, bk->abm_coef_b, sizeof b), 0) << "filter B adapted while frozen";
        EXPECT_LE(10 * std::log10(ea / d), -30.0) << "output A left the frozen taps";
        EXPECT_LE(10 * std::log10(eb / d), -30.0) << "output B left the frozen taps";
    }
}

// The one-tap kernel in Q14: the estimate is w x, the result d - w x, both in the
// input scale; a frozen call leaves the tap.
TEST(HandsetBlockingMatrix, OneTapKernelScales) {
    struct Case {
        int16_t wr, wi, xr, xi, dr, di;
    } cases[] = {
        {16384, 0, 1000, -2000, 1000, -2000},  // unity: no error
        {8192, 0, 4000, 0, 0, 0},              // 0.5
        {0, 16384, 0, 1000, 0, 0},             // conj(j) x = -j (j 1000) = 1000
        {-16384, 0, 30000, 0, 0, 0},
    };
    for (const Case& c : cases) {
        int16_t w[2] = {c.wr, c.wi};
        int16_t est[2];
        const uint32_t x = pack(c.xr, c.xi);
        const uint32_t e = nlms_abf_1(pack(c.dr, c.di), 16384, est, &x, w, 0, 16384, 1, 2);
        // conj(w) x / 16384
        const double yr = (double(c.wr) * c.xr + double(c.wi) * c.xi) / 16384;
        const double yi = (double(c.wr) * c.xi - double(c.wi) * c.xr) / 16384;
        EXPECT_NEAR(est[0], yr, 1) << c.wr << "," << c.wi;
        EXPECT_NEAR(est[1], yi, 1);
        EXPECT_NEAR(re(e), std::fmax(-32768, std::fmin(32767, c.dr - yr)), 1);
        EXPECT_NEAR(im(e), c.di - yi, 1);
        EXPECT_EQ(w[0], c.wr);
        EXPECT_EQ(w[1], c.wi);
    }
}

}  // namespace
