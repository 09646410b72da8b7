// Beamformer NLMS kernels: the divisor normalisation and its overflow guard, the
// complex filter and its update on stated cases, the four-tap form, the
// fixed-beamformer outputs and the identification of a complex path.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dmnr/dmnr_kernels.h"

namespace {

using zdmnr::im;
using zdmnr::pack;
using zdmnr::re;

DMNR_nlms_ctl_struct ctl(int32_t pwr, uint16_t mu = 29490) {
    DMNR_nlms_ctl_struct r;
    std::memset(&r, 0, sizeof r);
    r.pwr = pwr;
    r.mu = mu;
    return r;
}

// h = upper half of (P << 2s, low half cleared) + 1 (or the bias): exponent and
// mantissa of h, 32767 >> exponent; the guard when P's upper half reaches
// (32767 >> 2s) + 1.
TEST(NlmsDivisor, NormalisationAndGuard) {
    const struct {
        int32_t pwr;
        int16_t s, mode;
        uint16_t bias, mu;
        uint16_t inv, mant;
        int16_t exp;
        uint16_t mu_after;
    } cases[] = {
        {0, 5, 0, 0, 29490, 1, 16384, 14, 29490},           // h = 1
        {0, 5, 1, 512, 29490, 1023, 16384, 5, 29490},       // h = 512
        {0, 5, 2, 512, 29490, 1, 16384, 14, 29490},         // another mode adds 1
        {1 << 16, 0, 0, 0, 29490, 3, 16384, 13, 29490},     // h = 2
        {2097151, 5, 0, 0, 29490, 32767, 32767, 0, 29490},  // just below the guard: h saturates
        {4194304, 5, 0, 0, 29490, 32767, 32767, 0, 14745},  // guard, T / P = 1/2
        {2097152, 5, 0, 0, 29490, 32767, 32767, 0, 29489},  // guard at P = T: r = 32767
        {-1, 3, 0, 0, 29490, 0, 0, 15, 29490},              // h = 0
        {123456, -1, 0, 0, 29490, 1, 16384, 14, 29490},     // a right shift, no guard
        {0x7FFFFFFF, 40, 0, 0, 20000, 32767, 32767, 0, 1},  // shift beyond the word
    };
    for (const auto& c : cases) {
        DMNR_nlms_ctl_struct r = ctl(c.pwr, c.mu);
        shl_pwr_bias_abf(&r, c.s, c.mode, c.bias);
        EXPECT_EQ(r.pwr_inv, c.inv) << c.pwr << " s " << c.s;
        EXPECT_EQ(r.pwr_exp, c.exp) << c.pwr << " s " << c.s;
        EXPECT_EQ(r.pwr_mant, c.mant) << c.pwr << " s " << c.s;
        EXPECT_EQ(r.mu, c.mu_after) << c.pwr << " s " << c.s;
    }
}

struct Filter {
    std::vector<uint32_t> x;
    std::vector<int16_t> w;
    int16_t out[2] = {0, 0};
    explicit Filter(int n) : x(size_t(n), 0), w(size_t(2 * n), 0) {}
};

uint32_t run(Filter* f, uint32_t d, uint16_t mu, int16_t taps4, int16_t e, uint16_t m,
             uint16_t no_update, uint16_t k, uint16_t ye, int32_t start) {
    return nlms_abf(d, mu, taps4, 0, f->out, f->x.data(), f->w.data(), 0, e, m, no_update, k, ye,
                    start);
}

// The estimate conj(w) x of a filter, in the filter's Q15 units.
std::complex<double> estimate(const Filter& f, int n, int32_t start) {
    std::complex<double> y = 0;
    for (int t = 0; t < n; ++t) {
        const uint32_t xv = f.x[size_t(((start + t) % n + n) % n)];
        const std::complex<double> xc(re(xv), im(xv)), wc(f.w[2 * t], f.w[2 * t + 1]);
        y += std::conj(wc) * xc;
    }
    return y / 32768.0;
}

TEST(NlmsFilter, EstimateAndErrorOnStatedCases) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> v(-12000, 12000);
    for (int start : {0, 5, 15, 16, -1, -17, 1000}) {
        Filter f(16);
        for (auto& x : f.x) x = pack(int16_t(v(rng)), int16_t(v(rng)));
        for (auto& w : f.w) w = int16_t(v(rng) / 8);
        const uint32_t d = pack(1234, -4321);
        const auto w0 = f.w;
        const uint32_t err = run(&f, d, 16384, 4, 0, 16384, 1, 2, 0, start);
        const std::complex<double> y = estimate(f, 16, start);
        EXPECT_NEAR(f.out[0], std::floor(y.real()), 1.0) << "start " << start;
        EXPECT_NEAR(f.out[1], std::floor(y.imag()), 1.0) << "start " << start;
        EXPECT_NEAR(re(err), 1234 - y.real(), 1.0) << "start " << start;
        EXPECT_NEAR(im(err), -4321 - y.imag(), 1.0) << "start " << start;
        EXPECT_EQ(f.w, w0) << "no update: coefficients unchanged";
    }
}

TEST(NlmsFilter, UpdateEdgeCases) {
    // A zero history: the estimate is 0, the error is d, no coefficient moves.
    {
        Filter f(16);
        for (auto& w : f.w) w = 77;
        const auto w0 = f.w;
        const uint32_t err = run(&f, pack(3000, -2000), 29490, 4, 3, 16384, 0, 2, 0, 0);
        EXPECT_EQ(re(err), 3000);
        EXPECT_EQ(im(err), -2000);
        EXPECT_EQ(f.w, w0);
    }
    // Zero error (d equals the estimate): q = 0, nothing changes.
    {
        Filter f(4);
        f.x[0] = pack(16384, 0);
        f.w[0] = 16384;  // estimate 16384 x 16384 x 2 / 2^16 = 8192
        const auto w0 = f.w;
        const uint32_t err = run(&f, pack(8192, 0), 29490, 1, 0, 16384, 0, 2, 0, 0);
        EXPECT_EQ(err, 0u);
        EXPECT_EQ(f.w, w0);
    }
    // ye = 0: D = d << 16 and the returned error is (E + 0x8000) >> 16.
    {
        Filter f(4);
        f.x[0] = pack(1, 0);
        f.w[0] = 1;  // Y = 2: the error keeps d
        const uint32_t err = run(&f, pack(-5, 7), 0, 1, 0, 16384, 1, 0, 0, 0);
        EXPECT_EQ(re(err), -5);
        EXPECT_EQ(im(err), 7);
        // ye = 4: d is taken 4 bits lower and the error returned in d's scale.
        const uint32_t err4 = run(&f, pack(-5, 7), 0, 1, 0, 16384, 1, 0, 4, 0);
        EXPECT_EQ(re(err4), -5);
        EXPECT_EQ(im(err4), 7);
    }
    // A large step saturates the coefficient part, up or down.
    for (const int sign : {1, -1}) {
        Filter f(4);
        f.x[0] = pack(16384, 0);
        f.w[0] = int16_t(sign * 32000);
        run(&f, pack(sign > 0 ? 32767 : -32768, 0), 32767, 1, 4, 16384, 0, 0, 0, 0);
        EXPECT_EQ(f.w[0], sign > 0 ? 32767 : -32768);
        EXPECT_EQ(f.w[1], 0);
    }
    // taps4 <= 0: no taps, estimate 0, nothing adapts.
    for (int16_t taps4 : {int16_t(0), int16_t(-3)}) {
        Filter f(4);
        f.x[0] = pack(1000, 1000);
        const uint32_t err = run(&f, pack(100, 200), 29490, taps4, 0, 16384, 0, 2, 0, 0);
        EXPECT_EQ(f.out[0], 0);
        EXPECT_EQ(f.out[1], 0);
        EXPECT_EQ(re(err), 100);
        EXPECT_EQ(im(err), 200);
        for (int16_t w : f.w) EXPECT_EQ(w, 0);
    }
    // Shifts far outside the word stay total.
    {
        Filter f(4);
        f.x[1] = pack(3000, -3000);
        for (uint16_t k : {uint16_t(0), uint16_t(40), uint16_t(65535)})
            for (int16_t e : {int16_t(-40), int16_t(40)})
                run(&f, pack(900, 900), 29490, 1, e, 20000, 0, k, 65535, 2);
    }
}

TEST(NlmsFilter, FourTapFormEqualsTheGeneralKernel) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> v(-32768, 32767), sh(-4, 6), kk(0, 9), st(-9, 9);
    for (int trial = 0; trial < 2000; ++trial) {
        Filter a(4), b(4);
        for (int t = 0; t < 4; ++t) a.x[size_t(t)] = pack(int16_t(v(rng)), int16_t(v(rng)));
        for (auto& w : a.w) w = int16_t(v(rng));
        b.x = a.x;
        b.w = a.w;
        const uint32_t d = pack(int16_t(v(rng)), int16_t(v(rng)));
        const uint16_t mu = uint16_t(v(rng) & 0x7FFF), m = uint16_t(v(rng) & 0x7FFF);
        const int16_t e = int16_t(sh(rng));
        const uint16_t k = uint16_t(kk(rng)), ye = uint16_t(kk(rng) * 2);
        const int32_t start = st(rng);
        const uint16_t no_up = trial % 5 == 0 ? 1 : 0;
        const uint32_t ra = run(&a, d, mu, 1, e, m, no_up, k, ye, start);
        const uint32_t rb =
            nlms_abf_ABM(d, mu, 0, b.out, b.x.data(), b.w.data(), 0, e, m, no_up, k, ye, start);
        ASSERT_EQ(ra, rb) << trial;
        ASSERT_EQ(a.w, b.w) << trial;
        ASSERT_EQ(a.out[0], b.out[0]) << trial;
        ASSERT_EQ(a.out[1], b.out[1]) << trial;
    }
}

// A fixed 16-tap complex path identified from complex white noise: the window
// power normalises the step (0.9 of the window power below the guard's
// threshold of about 1,450 per part, T / P above it).
TEST(NlmsFilter, IdentifiesAComplexPath) {
    for (double sigma : {300.0, 1000.0, 3000.0, 8000.0}) {
        std::mt19937 rng(5);
        std::normal_distribution<double> n01(0.0, 1.0);
        std::vector<std::complex<double>> h(16);
        for (int t = 0; t < 16; ++t)
            h[size_t(t)] = std::complex<double>(n01(rng), n01(rng)) * 0.25 * std::exp(-0.2 * t);
        Filter f(16);
        DMNR_nlms_ctl_struct rec = ctl(0);
        std::vector<std::complex<double>> hist(16, 0.0);
        double err_pow = 0, des_pow = 0;
        int pos = 0;
        for (int blk = 0; blk < 1000; ++blk) {
            // New input at the ring position that moves down by one per block.
            pos = pos == 0 ? 15 : pos - 1;
            const double xr = std::max(-32768.0, std::min(32767.0, std::round(sigma * n01(rng))));
            const double xi = std::max(-32768.0, std::min(32767.0, std::round(sigma * n01(rng))));
            f.x[size_t(pos)] = pack(int16_t(xr), int16_t(xi));
            int32_t pwr = 0;
            for (uint32_t x : f.x) {
                const int32_t r3 = re(x) >> 3, i3 = im(x) >> 3;
                pwr += 2 * (r3 * r3 + i3 * i3);
            }
            std::complex<double> dv = 0;
            for (int t = 0; t < 16; ++t) {
                const uint32_t xv = f.x[size_t((pos + t) % 16)];
                dv += std::conj(h[size_t(t)]) * std::complex<double>(re(xv), im(xv));
            }
            const int16_t dr =
                int16_t(std::max(-32768.0, std::min(32767.0, std::round(dv.real()))));
            const int16_t di =
                int16_t(std::max(-32768.0, std::min(32767.0, std::round(dv.imag()))));
            rec.pwr = pwr;
            rec.mu = 29490;
            shl_pwr_bias_abf(&rec, 5, 0, 0);
            const uint32_t e =
                run(&f, pack(dr, di), rec.mu, 4, rec.pwr_exp, rec.pwr_mant, 0, 2, 0, pos);
            if (blk >= 200) {
                err_pow += double(re(e)) * re(e) + double(im(e)) * im(e);
                des_pow += double(dr) * dr + double(di) * di;
            }
        }
        const double gain_db = 10 * std::log10(des_pow / std::max(err_pow, 1e-9));
        EXPECT_GE(gain_db, 30.0) << "deviation " << sigma << ": error " << gain_db
                                 << " dB below the desired signal";
    }
}

TEST(FixedBeamformer, OutputsOfAComplexWeight) {
    // Bypass: the halved inputs c and a.
    uint32_t fbf = 0, bm = 0;
    ABF_Complex_FBF_and_BM(&fbf, &bm, pack(1001, -3), pack(-2000, 0), pack(5, 5), pack(7, 7),
                           pack(1, 2), 1, 0);
    EXPECT_EQ(fbf, pack(500, -2));
    EXPECT_EQ(bm, pack(-1000, 0));
    // Unity weight 16384 with s = 1: (c + a) / 2 and (e - b) / 2.
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> v(-16000, 16000);
    for (int i = 0; i < 200; ++i) {
        const int16_t c[2] = {int16_t(v(rng)), int16_t(v(rng))},
                      a[2] = {int16_t(v(rng)), int16_t(v(rng))};
        const int16_t e[2] = {int16_t(v(rng)), int16_t(v(rng))},
                      b[2] = {int16_t(v(rng)), int16_t(v(rng))};
        ABF_Complex_FBF_and_BM(&fbf, &bm, pack(c[0], c[1]), pack(a[0], a[1]), pack(e[0], e[1]),
                               pack(b[0], b[1]), pack(16384, 0), 0, 1);
        ASSERT_NEAR(re(fbf), (c[0] + a[0]) / 2.0, 0.51);
        ASSERT_NEAR(im(fbf), (c[1] + a[1]) / 2.0, 0.51);
        ASSERT_NEAR(re(bm), (e[0] - b[0]) / 2.0, 0.51);
        ASSERT_NEAR(im(bm), (e[1] - b[1]) / 2.0, 0.51);
    }
    // A rotating weight j: W a = j a.
    ABF_Complex_FBF_and_BM(&fbf, &bm, 0, pack(1000, 0), 0, pack(0, 1000), pack(0, 16384), 0, 1);
    EXPECT_EQ(fbf, pack(0, 500));
    EXPECT_EQ(bm, pack(500, 0));
    // The sum saturates before the halving: half of full scale at most.
    ABF_Complex_FBF_and_BM(&fbf, &bm, pack(32767, -32768), pack(32767, -32768), pack(-32768, 0),
                           pack(32767, 0), pack(32767, 0), 0, 8);
    EXPECT_EQ(fbf, pack(16384, -16384));
    EXPECT_EQ(re(bm), -16384);
}

}  // namespace
