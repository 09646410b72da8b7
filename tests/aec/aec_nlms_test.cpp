// The sub-band NLMS kernel and its helpers, on stated cases and against models
// written from the filter's formulas.
#include "aec/aec_nlms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "aec/aec_canceller.h"
#include "aec/aec_lifecycle.h"
#include "aec/aec_struct.h"
#include "api/lifecycle_fixture.h"
#include "core/sch_ctx.h"
#include "mainroutine/mr_struct.h"

namespace {

using zaec::im_of;
using zaec::pack_cplx;
using zaec::re_of;

// Checks the band kernel nlms_sb_n, the loop-back kernel nlms_whistle and their helpers against a
// 64-bit model and hand-worked cases. Filter holds the history x and the coefficients w as real
// and imaginary pairs, with room for 56 taps; Call holds the other arguments and whatever a run
// writes back. The model must be evaluated before run() wherever the pass may adapt or clear,
// since that changes both w and coef_exp. Helper tests fill an SB_NLMS_struct or the canceller
// state of a started host directly.
struct Filter {
    int n;
    aec_cplx16 x[56], w[56];
    explicit Filter(int L) : n(L) {
        std::memset(x, 0, sizeof x);
        std::memset(w, 0, sizeof w);
    }
    int L() const { return n; }
};

// Kernel call with the arguments the tests vary.
struct Call {
    uint16_t flag = 1;
    int16_t d_re = 0, d_im = 0, d_exp = 0;
    uint16_t step = 16384;
    int16_t band = 3, mode = 0, fe_hang = 0;
    int16_t pwr_shift = 0, pwr_norm = 32767;
    // The 99 in out_exp and est is a marker that shows when the kernel has not written them.
    // coef_exp is both input and output, so a second run of the same Call continues from the
    // exponent the first one left.
    int16_t coef_exp = -15, out_exp = 99;
    int16_t est[2] = {99, 99};
    decltype(&nlms_sb_n) kernel = nlms_sb_n;
    uint32_t run(Filter& f) {
        return kernel(flag, pack_cplx(d_re, d_im), step, int16_t(f.L()), band, est, f.x, f.w, 0,
                      pwr_shift, pwr_norm, mode, &coef_exp, d_exp, &out_exp, fe_hang, 0, 0);
    }
};

// Counts how often v can be doubled within 32 bits: 1 gives 30, 2^26 gives 4, and both INT32_MAX
// and INT32_MIN give 0. Zero is answered apart, as doubling it would not end the loop by range.
int redundant_bits(int32_t v) {
    if (v == 0) return 31;
    int n = 0;
    // Doublings that keep v within 32 bits.
    int64_t x = v;
    while (n < 31 && x * 2 >= INT32_MIN && x * 2 <= INT32_MAX) {
        x *= 2;
        ++n;
    }
    return n;
}

// The estimate path of the filter written out: the exact 64-bit sums of the
// doubled products saturated once, renormalised to six redundant bits at
// exponent coef_exp + 3 - n, combined with d at the larger exponent (d
// rounded), 8 y / 2^16 rounded, and the error.
struct Model {
    int16_t est_re, est_im, e_re, e_im, e_out;
    int16_t d_re, d_im;  // d at the output exponent
};
// Example with one tap x = 16384, w = 2048, coef_exp 0 and d = 10 at exponent 0: the doubled
// product is 2^26 with 4 redundant bits, so the exponent is 0 + 3 - 4 = -1. Shifting right by 2
// leaves 2^24, and moving to d's exponent leaves 2^23. The estimate is then 8 x 2^23 / 2^16 = 1024
// and the error 10 - 1024 = -1014.
Model model(const Filter& f, int16_t ce, int16_t d_re, int16_t d_im, int16_t d_exp) {
    int64_t sr = 0, si = 0;
    for (int t = 0; t < f.L(); ++t) {
        const int64_t xr = f.x[t][0], xi = f.x[t][1];
        const int64_t wr = f.w[t][0], wi = f.w[t][1];
        sr += 2 * (xr * wr + xi * wi);
        si += 2 * (xi * wr - xr * wi);
    }
    auto sat32 = [](int64_t v) {
        return std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v));
    };
    int64_t yr = sat32(sr), yi = sat32(si);
    // A zero estimate has no meaningful exponent, so it gets a very low one; d then keeps its own
    // exponent for any d_exp above -31 and comes back unrounded.
    int ey = -31;
    if (yr != 0 || yi != 0) {
        const int n = std::min(redundant_bits(int32_t(yr)), redundant_bits(int32_t(yi)));
        ey = ce + 3 - n;
        const int s = n - 6;
        // Multiplying avoids a left shift of a negative value. The right shift floors, and the
        // kernel must lose the same bits for the comparison to be exact.
        yr = s >= 0 ? yr * (int64_t(1) << s) : yr >> -s;
        yi = s >= 0 ? yi * (int64_t(1) << s) : yi >> -s;
    }
    auto round_shift = [](int64_t v, int d) {  // v * 2^-d rounded, d >= 0
        // From 40 places on a 16-bit part rounds to 0 anyway, and returning early keeps the shift
        // count below the width of 64 bits. For 5 by one place the result is 3, since halves round
        // up.
        if (d >= 40) return int64_t(0);
        return ((v * 65536 >> d) + 32768) >> 16;
    };
    int64_t dr = d_re, di = d_im;
    int e = d_exp;
    if (ey < d_exp) {
        const int s = std::min(d_exp - ey, 63);
        yr >>= s;
        yi >>= s;
    } else {
        dr = round_shift(dr, ey - d_exp);
        di = round_shift(di, ey - d_exp);
        e = ey;
    }
    auto sat16 = [](int64_t v) {
        return int16_t(std::max<int64_t>(-32768, std::min<int64_t>(32767, v)));
    };
    Model m;
    m.est_re = sat16((8 * yr + 32768) >> 16);
    m.est_im = sat16((8 * yi + 32768) >> 16);
    m.e_re = sat16(dr - m.est_re);
    m.e_im = sat16(di - m.est_im);
    m.e_out = int16_t(e);
    // Kept for the loop-back test, whose second pass may return d itself; what comes back is d
    // rounded to the output exponent, not the value passed in.
    m.d_re = sat16(dr);
    m.d_im = sat16(di);
    return m;
}

void fill(Filter& f, std::mt19937& rng, int xa, int wa) {
    std::uniform_int_distribution<int> dx(-xa, xa), dw(-wa, wa);
    for (int t = 0; t < f.n; ++t) {
        f.x[t][0] = int16_t(dx(rng)), f.x[t][1] = int16_t(dx(rng));
        f.w[t][0] = int16_t(dw(rng)), f.w[t][1] = int16_t(dw(rng));
    }
}

// Takes the Call by value, so forcing mode 1 and band 0 stays local. That choice leaves the bare
// estimate and error: no adaptation, no clearing of the filter, and no swapping of the error for
// d.
void expect_model(Filter& f, Call c) {
    const Model m = model(f, c.coef_exp, c.d_re, c.d_im, c.d_exp);
    c.mode = 1;  // no update, and bands below 7 keep the plain error
    c.band = 0;
    const uint32_t e = c.run(f);
    ASSERT_EQ(c.est[0], m.est_re);
    ASSERT_EQ(c.est[1], m.est_im);
    ASSERT_EQ(re_of(e), m.e_re);
    ASSERT_EQ(im_of(e), m.e_im);
    ASSERT_EQ(c.out_exp, m.e_out);
}

TEST(NlmsKernel, EstimateAndErrorFollowTheModel) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> de(-12, 6), dd(-32768, 32767), dce(-20, 10);
    for (int L : {6, 16, 56}) {
        for (int i = 0; i < 400; ++i) {
            Filter f(L);
            // The two conditions have different periods, so full-scale and moderate histories meet
            // full-scale and normalised coefficients in all four pairings. 4095 is the largest
            // positive part that coef_normalization leaves.
            fill(f, rng, i % 3 == 0 ? 32767 : 3000, i % 2 ? 32767 : 4095);
            Call c;
            c.d_re = int16_t(dd(rng)), c.d_im = int16_t(dd(rng));
            c.d_exp = int16_t(de(rng));
            c.coef_exp = int16_t(dce(rng));
            SCOPED_TRACE(testing::Message() << "L " << L << " case " << i);
            expect_model(f, c);
        }
    }
}

// 56 taps of -32768: each doubled product is 2^31; the exact 64-bit sum
// saturates once, like the model's.
TEST(NlmsKernel, FullScaleTapsSaturateTheExactSum) {
    Filter f(56);
    for (int t = 0; t < 56; ++t) f.x[t][0] = f.x[t][1] = f.w[t][0] = f.w[t][1] = -32768;
    Call c;
    c.coef_exp = 0;
    c.d_re = 1000;
    expect_model(f, c);
    EXPECT_EQ(model(f, 0, 1000, 0, 0).est_re, 4096)
        << "2^31 - 1 with six bits of headroom, times 8 / 2^16";
    // Large products of both signs cancel exactly in 64 bits; a sum saturated
    // at every step would not.
    Filter g(56);
    for (int t = 0; t < 56; ++t) {
        g.x[t][0] = -32768;
        g.w[t][0] = t < 28 ? -32768 : 32767;
    }
    g.x[55][0] = 100, g.w[55][0] = 100;
    Call c2;
    c2.coef_exp = 0;
    expect_model(g, c2);
}

// The estimate's value is sum conj(w) x with the coefficients read as Q15 at
// their exponent: w * 2^(coef_exp - 15).
TEST(NlmsKernel, EstimateValueIsTheFilterOutput) {
    std::mt19937 rng(2);
    for (int i = 0; i < 300; ++i) {
        Filter f(16);
        fill(f, rng, 8000, 4095);
        Call c;
        c.coef_exp = int16_t(int(rng() % 20) - 10);
        c.d_exp = -20;  // the estimate decides the exponent
        c.mode = 1;
        c.band = 0;
        c.run(f);
        double yr = 0, yi = 0;
        for (int t = 0; t < 16; ++t) {
            const double xr = f.x[t][0], xi = f.x[t][1];
            const double wr = std::ldexp(f.w[t][0], c.coef_exp - 15);
            const double wi = std::ldexp(f.w[t][1], c.coef_exp - 15);
            yr += xr * wr + xi * wi;
            yi += xi * wr - xr * wi;
        }
        // One unit at the output exponent covers the floor of the renormalising shift and the
        // final rounding together.
        const double lsb = std::ldexp(1.0, c.out_exp);
        ASSERT_NEAR(std::ldexp(c.est[0], c.out_exp), yr, lsb) << i;
        ASSERT_NEAR(std::ldexp(c.est[1], c.out_exp), yi, lsb) << i;
        // Six redundant bits bound the sum by 2^25, and 8 x 2^25 / 2^16 is 4096.
        ASSERT_LE(std::max(std::abs(c.est[0]), std::abs(c.est[1])), 4096)
            << "three bits of headroom";
    }
}

// One adapting pass moves the filter output by step / 8 of the error, the
// window power normalising the step.
TEST(NlmsKernel, OneUpdateMovesTheOutputByAnEighthOfTheStep) {
    std::mt19937 rng(3);
    for (uint16_t step : {uint16_t(16384), uint16_t(24576), uint16_t(29490)}) {
        for (int i = 0; i < 50; ++i) {
            Filter f(16);
            fill(f, rng, 3000, 0);
            SB_NLMS_struct rec{};
            rec.pwr_bias = 8;
            rec.step = step;
            int64_t p = 0;
            for (int t = 0; t < f.n; ++t)
                p +=
                    2 * ((f.x[t][0] >> 3) * (f.x[t][0] >> 3) + (f.x[t][1] >> 3) * (f.x[t][1] >> 3));
            rec.win_pwr = int32_t(p);
            // The shadow argument is 1, so the far-end slowdown does not apply and no canceller
            // state is passed. With parts up to 3000 the window power is at most 9,000,000, below
            // 512 << 16, so the step is not cut for loud input either.
            shl_pwr_bias(&rec, 1, nullptr);
            Call c;
            c.step = rec.step;
            c.pwr_norm = rec.pwr_norm;
            c.pwr_shift = rec.pwr_shift;
            c.d_re = int16_t(int(rng() % 20000) - 10000),
            c.d_im = int16_t(int(rng() % 20000) - 10000);
            c.d_exp = -4;
            // The copy below has to follow this run: the update writes new coefficients and a new
            // coef_exp, and they are only valid as a pair.
            c.run(f);  // empty filter: the error is d
            Call after = c;
            after.mode = 1;
            after.band = 0;
            after.run(f);
            // For a step of 16384 this is 0.0625, so an error of 10000 should move the output by
            // 625. The tolerance is 3 percent of the move expected for both parts together, plus
            // one.
            const double mu = step / 32768.0 / 8;
            const double want_re = mu * std::ldexp(c.d_re, c.d_exp);
            const double want_im = mu * std::ldexp(c.d_im, c.d_exp);
            const double got_re = std::ldexp(after.est[0], after.out_exp);
            const double got_im = std::ldexp(after.est[1], after.out_exp);
            const double scale = std::ldexp(std::abs(c.d_re) + std::abs(c.d_im), c.d_exp);
            EXPECT_NEAR(got_re, want_re, 0.03 * mu * scale + 1) << step << " " << i;
            EXPECT_NEAR(got_im, want_im, 0.03 * mu * scale + 1) << step << " " << i;
        }
    }
}

// In mode 0 the filter adapts with the flag set, or without it once the hangover exceeds 32: 32
// holds still and 33 moves. Modes 1, 2 and 3 do not adapt even with the flag set.
TEST(NlmsKernel, AdaptsOnlyWithTheFarEndFlagOrALongHangover) {
    struct Case {
        uint16_t flag;
        int16_t hang, mode;
        bool moves;
    } cases[] = {{0, 0, 0, false},  {0, 32, 0, false}, {0, 33, 0, true}, {1, 0, 0, true},
                 {1, 40, 1, false}, {1, 40, 2, false}, {1, 0, 3, false}};
    std::mt19937 rng(4);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.flag << " " << k.hang << " mode " << k.mode);
        Filter f(16);
        fill(f, rng, 3000, 3000);
        const Filter before = f;
        Call c;
        c.flag = k.flag;
        c.fe_hang = k.hang;
        c.mode = k.mode;
        c.coef_exp = -5;
        // A large d also keeps the mode 3 divergence check quiet. The estimate's parts are at most
        // 4096, so their sum shifted right by 6 is at most 128, far below 16000, and unchanged
        // coefficients mean that no update ran.
        c.d_re = 9000, c.d_im = -7000, c.d_exp = 0;
        const Model m = model(f, c.coef_exp, c.d_re, c.d_im, c.d_exp);
        const uint32_t e = c.run(f);
        EXPECT_EQ(std::memcmp(before.w, f.w, sizeof(aec_cplx16) * 16) != 0, k.moves);
        EXPECT_EQ(c.est[0], m.est_re) << "the estimate is written either way";
        EXPECT_EQ(re_of(e), m.e_re) << "and the error returned";
        EXPECT_EQ(im_of(e), m.e_im);
    }
}

// The non-adapting passes never return an error larger than d from band 7 on.
TEST(NlmsKernel, SecondPassFromBandSevenNeverRaisesTheError) {
    std::mt19937 rng(5);
    int larger_below = 0;
    for (int i = 0; i < 2000; ++i) {
        Filter f(16);
        fill(f, rng, 20000, 20000);
        for (int16_t band : {int16_t(6), int16_t(7), int16_t(15)}) {
            Call c;
            c.mode = int16_t(1 + i % 2);
            c.band = band;
            c.coef_exp = -3;
            c.d_re = int16_t(int(rng() % 4000) - 2000), c.d_im = int16_t(int(rng() % 4000) - 2000);
            const Model m = model(f, c.coef_exp, c.d_re, c.d_im, c.d_exp);
            const uint32_t e = c.run(f);
            const int got = std::abs(re_of(e)) + std::abs(im_of(e));
            // Error plus estimate gives back d at the output exponent exactly, because parts of at
            // most 2000 and 4096 cannot saturate the difference. The size compared is the sum of
            // the absolute parts, not the power.
            const int d = std::abs(m.e_re + m.est_re) + std::abs(m.e_im + m.est_im);
            if (band >= 7) {
                ASSERT_LE(got, d) << i;
            } else if (got > d) {
                ++larger_below;
            }
        }
    }
    // Also shows that the inputs do produce errors larger than d, without which the assertion for
    // bands 7 and 15 would prove little.
    EXPECT_GT(larger_below, 0) << "below band 7 the error is returned as it is";
}

TEST(NlmsKernel, DivergenceCheckClearsTheFilter) {
    for (int16_t d : {int16_t(60), int16_t(64), int16_t(200)}) {
        Filter f(16);
        f.x[0][0] = 16384;
        f.w[0][0] = 2048;  // estimate 2048 x 16384 x 2^(0 - 15) = 1024
        Call c;
        c.mode = 3;
        c.coef_exp = 0;
        c.d_re = d;
        c.run(f);
        const int est = std::abs(c.est[0]) + std::abs(c.est[1]);
        ASSERT_GT(est, 900);
        const bool cleared = (est >> 6) > d;
        EXPECT_EQ(f.w[0][0], cleared ? 0 : 2048) << d;
        EXPECT_EQ(c.coef_exp, cleared ? -15 : 0) << d;
    }
}

// ---- the loop-back cancellers' kernel -------------------------------------------------

// Its adapting pass is the band kernel's, bit for bit.
TEST(LoopbackKernel, AdaptingPassIsTheBandKernels) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> dd(-32768, 32767), de(-8, 4), dce(-12, 4);
    for (int i = 0; i < 600; ++i) {
        Filter f(i % 2 ? 56 : 16);
        fill(f, rng, i % 5 == 0 ? 32767 : 4000, 4095);
        Call a;
        // Flag and hangover vary with periods 3 and 7, so blocks that adapt and blocks that hold
        // are both compared between the kernels.
        a.flag = uint16_t(i % 3 != 0);
        a.fe_hang = int16_t(i % 7 == 0 ? 40 : 0);
        a.step = uint16_t(rng() % 32768);
        a.pwr_norm = int16_t(16384 + rng() % 16384);
        a.pwr_shift = int16_t(rng() % 6);
        a.d_re = int16_t(dd(rng)), a.d_im = int16_t(dd(rng));
        a.d_exp = int16_t(de(rng));
        a.coef_exp = int16_t(dce(rng));
        a.band = int16_t(i % 16);
        Call b = a;
        b.kernel = nlms_whistle;
        Filter g = f;
        const uint32_t ea = a.run(f), eb = b.run(g);
        ASSERT_EQ(ea, eb) << i;
        // Compares all 56 entries, so with 16 taps a write past the last tap by only one of the
        // kernels would show up too.
        ASSERT_EQ(std::memcmp(f.w, g.w, sizeof f.w), 0) << i;
        ASSERT_EQ(a.coef_exp, b.coef_exp) << i;
        ASSERT_EQ(a.out_exp, b.out_exp) << i;
        ASSERT_EQ(std::memcmp(a.est, b.est, sizeof a.est), 0) << i;
    }
}

// The second pass of a band: the error unless its power (2 re^2 + 2 im^2,
// each square and the sum saturated to 32 bits) exceeds that of d at the
// output exponent, in any band; the coefficients stay.
TEST(LoopbackKernel, SecondPassKeepsTheLowerPower) {
    // The doubled square of -32768 is 2^31, one more than fits, so it is held at INT32_MAX. A d of
    // -32768 in both parts that keeps its exponent therefore has the largest possible power, no
    // error exceeds it, and the error is returned. Equal powers also keep the error.
    const auto power = [](int64_t re, int64_t im) {
        const auto sq = [](int64_t v) { return std::min<int64_t>(2 * v * v, INT32_MAX); };
        return std::min<int64_t>(sq(re) + sq(im), INT32_MAX);
    };
    std::mt19937 rng(12);
    int took_d = 0, took_e = 0;
    for (int i = 0; i < 3000; ++i) {
        Filter f(16);
        fill(f, rng, 20000, i % 4 == 0 ? 32767 : 8000);
        const Filter before = f;
        Call c;
        c.kernel = nlms_whistle;
        c.mode = 2;
        c.band = int16_t(i % 16);
        c.coef_exp = int16_t(int(rng() % 10) - 6);
        c.d_exp = int16_t(int(rng() % 8) - 4);
        c.d_re = int16_t(int(rng() % 65536) - 32768), c.d_im = int16_t(int(rng() % 8000) - 4000);
        if (i % 50 == 0) c.d_re = c.d_im = -32768;  // squares that saturate
        const Model m = model(f, c.coef_exp, c.d_re, c.d_im, c.d_exp);
        const uint32_t e = c.run(f);
        const bool keep_e = power(m.e_re, m.e_im) <= power(m.d_re, m.d_im);
        ASSERT_EQ(re_of(e), keep_e ? m.e_re : m.d_re) << i;
        ASSERT_EQ(im_of(e), keep_e ? m.e_im : m.d_im) << i;
        ASSERT_EQ(c.out_exp, m.e_out) << i;
        ASSERT_EQ(std::memcmp(before.w, f.w, sizeof f.w), 0) << i;
        (keep_e ? took_e : took_d) += 1;
    }
    // Both outcomes must occur often, or the comparison would exercise just one side of the
    // choice.
    EXPECT_GT(took_d, 100);
    EXPECT_GT(took_e, 100);
}

// Modes 1 and 3 return the error as it is, where the band kernel would put d
// in its place (mode 1, band 7 and up) or clear a diverged filter (mode 3).
TEST(LoopbackKernel, OtherPassesReturnTheErrorAndNeverClear) {
    for (int16_t mode : {int16_t(1), int16_t(3), int16_t(5)}) {
        Filter f(16);
        f.x[0][0] = 16384;
        f.w[0][0] = 2048;  // an estimate of 1024 against d = 10
        Call c;
        c.kernel = nlms_whistle;
        c.mode = mode;
        c.band = 12;
        c.coef_exp = 0;
        c.d_re = 10;
        // The estimate is 1024 and the error -1014. In mode 3 the band kernel compares 1024 >> 6 =
        // 16 with 10 and clears its filter, so the same input separates the two kernels in modes 1
        // and 3.
        const Model m = model(f, 0, 10, 0, 0);
        ASSERT_GT(std::abs(m.e_re) + std::abs(m.e_im), 10) << "an error larger than d";
        Filter g = f;
        Call band = c;
        band.kernel = nlms_sb_n;
        const uint32_t e = c.run(f);
        const uint32_t eb = band.run(g);
        EXPECT_EQ(re_of(e), m.e_re) << mode;
        EXPECT_EQ(im_of(e), m.e_im) << mode;
        EXPECT_EQ(f.w[0][0], 2048) << mode;
        EXPECT_EQ(c.coef_exp, 0) << mode;
        if (mode == 1) {
            EXPECT_EQ(re_of(eb), 10) << "the band kernel returns d";
        } else if (mode == 3) {
            EXPECT_EQ(g.w[0][0], 0) << "the band kernel clears the filter";
        } else {
            EXPECT_EQ(eb, e) << "any other mode: the plain error in both";
        }
    }
}

// The largest part is scaled by a power of two until all parts lie in -4096..4095 and another
// doubling would not fit, and the exponent moves the opposite way to keep the value. So 1 becomes
// 2048 at exponent -11, while 4096 is just too large and is halved. Right shifts floor, which
// turns -3 into -2. An all-zero filter gets exponent -15.
TEST(NlmsHelpers, CoefficientNormalisation) {
    struct Case {
        std::vector<int16_t> parts;
        int16_t e_in;
        std::vector<int16_t> want;
        int16_t e_out;
    } cases[] = {
        {{0, 0, 0, 0}, 4, {0, 0, 0, 0}, -15},
        {{1, 0, -1, 0}, 0, {2048, 0, -2048, 0}, -11},
        {{4096, -3, 100, 7}, 2, {2048, -2, 50, 3}, 3},
        {{-4096, 4095, 0, 0}, 0, {-4096, 4095, 0, 0}, 0},
        {{-32768, 5, 0, 0}, -2, {-4096, 0, 0, 0}, 1},
        {{2047, -2048, 0, 0}, 0, {4094, -4096, 0, 0}, -1},
    };
    for (const Case& k : cases) {
        SB_NLMS_struct rec{};
        rec.taps = 2;
        aec_cplx16 w[2] = {{k.parts[0], k.parts[1]}, {k.parts[2], k.parts[3]}};
        int16_t e = k.e_in;
        coef_normalization(&rec, w, &e);
        EXPECT_EQ(e, k.e_out) << k.parts[0];
        EXPECT_EQ((std::vector<int16_t>{w[0][0], w[0][1], w[1][0], w[1][1]}), k.want) << k.parts[0];
    }
}

// T is the window power shifted right by 10 plus the bias, held at 32767 and shifted left until it
// is at least 16384. For (100 << 16) + 5 that is 6408, then 25632 with shift 2, and pwr_inv is
// 32767 >> 2 = 8191. Above a power of 512 << 16 the step itself shrinks by 512 / P, so doubling
// the power to 1024 << 16 halves 16384 to 8192.
TEST(NlmsHelpers, PowerNormalisationOfTheStep) {
    struct Case {
        int32_t win_pwr;
        uint16_t step, want_step;
        int16_t norm, shift;
    } cases[] = {
        {512 << 16, 16384, 16384, 32767, 0},  // r = 32767 at exactly 512
        {512 << 16, 30473, 30472, 32767, 0},
        {1024 << 16, 16384, 8192, 32767, 0},   // 512 / P
        {1536 << 16, 30000, 10000, 32767, 0},  // 2^24 / 1536 = 10922: round(30000 x 10922 / 32768)
        {0, 16384, 16384, 16384, 11},          // T = 8: 8 << 11
        {(100 << 16) + 5, 16384, 16384, 25632, 2},  // T = 6400 + 8
    };
    for (const Case& k : cases) {
        SB_NLMS_struct rec{};
        rec.win_pwr = k.win_pwr;
        rec.step = k.step;
        rec.pwr_bias = 8;
        shl_pwr_bias(&rec, 1, nullptr);
        // The table's 10000 is the exact third of 30000. The reciprocal 16777216 / 1536 truncates
        // to 10922, and the rounded product is then 9999, so this case is computed and not read
        // from the table.
        const uint16_t want = k.win_pwr == (1536 << 16)
                                  ? uint16_t((30000 * (16777216 / 1536) + 16384) >> 15)
                                  : k.want_step;
        EXPECT_EQ(rec.step, want) << k.win_pwr;
        EXPECT_EQ(rec.pwr_norm, k.norm) << k.win_pwr;
        EXPECT_EQ(rec.pwr_shift, k.shift) << k.win_pwr;
        EXPECT_EQ(rec.pwr_inv, int16_t(32767 >> k.shift)) << k.win_pwr;
        SB_NLMS_struct r2{};
        r2.pwr_bias = 8;
        step1_shl_pwr_bias(&r2, k.win_pwr);
        EXPECT_EQ(r2.pwr_norm, k.norm);
        EXPECT_EQ(r2.pwr_shift, k.shift);
        EXPECT_EQ(r2.step, 0) << "the variant leaves the step";
    }
}

// A hangover of 1 is enough to slow the step, and so is an envelope of 2048 or less, while 2049
// keeps it whole. The shadow case meets both conditions and still keeps 20000. The window power is
// tiny so that power normalisation does not change the step as well.
TEST(NlmsHelpers, BandFiltersAdaptSlowerWhileTheFarEndHangsOverOrIsQuiet) {
    testhost::Host h(ENH_MODE_SPEECH_16K);
    h.start();
    AEC_struct* a = h.ctx()->aec;
    struct Case {
        int16_t hang, env;
        int32_t is_shadow;
        uint16_t want;
    } cases[] = {{0, 3000, 0, 20000},
                 {1, 3000, 0, 13000},
                 {0, 2048, 0, 13000},
                 {0, 2049, 0, 20000},
                 {5, 100, 1, 20000}};
    for (const Case& k : cases) {
        a->fe_hang = k.hang;
        a->fe_vad_rec.fe_env = k.env;
        SB_NLMS_struct rec{};
        rec.win_pwr = 1000;
        rec.pwr_bias = 8;
        rec.step = 20000;
        shl_pwr_bias(&rec, k.is_shadow, a);
        EXPECT_EQ(rec.step, k.want) << k.hang << " " << k.env;  // 20000 x 21300 / 32768 = 13000.49
    }
}

TEST(NlmsHelpers, HistoryPushAndWindowPower) {
    aec_cplx16 h[56];
    std::memset(h, 0, sizeof h);
    std::mt19937 rng(6);
    int64_t running = 0;
    std::vector<std::pair<int, int>> pushed;
    for (int i = 0; i < 200; ++i) {
        const int16_t re = int16_t(int(rng() % 40000) - 20000),
                      im = int16_t(int(rng() % 40000) - 20000);
        auto p = [](int r, int m) { return 2 * ((r >> 3) * (r >> 3) + (m >> 3) * (m >> 3)); };
        running += p(re, im);
        // From the 17th push on, the sample of 16 pushes ago drops out of the window, so its power
        // is taken off again.
        if (i >= 16) running -= p(pushed[size_t(i - 16)].first, pushed[size_t(i - 16)].second);
        pushed.push_back({re, im});
        const int32_t w = zaec::push_history(h, 16, re, im);
        ASSERT_EQ(w, running) << "the running update, which never saturates here";
        ASSERT_EQ(h[0][0], re);
        if (i > 0) {
            ASSERT_EQ(h[1][0], pushed[size_t(i - 1)].first) << "older entries move up";
        }
    }
    EXPECT_EQ(h[16][0], 0) << "the entries beyond the taps stay";
    // 56 taps near full scale sum beyond 2^31: the window power saturates.
    for (int i = 0; i < 56; ++i) zaec::push_history(h, 56, 32767, 32767);
    // Each part contributes 4095 squared after the shift by 3, and 56 taps sum to about 3.76 x
    // 10^9, well above INT32_MAX.
    EXPECT_EQ(zaec::push_history(h, 56, 32767, 32767), INT32_MAX);
    // Once the large samples leave the window it follows the history again.
    int32_t w = 0;
    for (int i = 0; i < 56; ++i) w = zaec::push_history(h, 56, 800, 0);
    // A running total that had been saturated would stay wrong after subtracting the large
    // samples; the exact value here shows that the result recovers from saturation.
    EXPECT_EQ(w, 56 * 2 * 100 * 100);
}

// The reference boost of bands 13..15, through the canceller's preparation.
TEST(NlmsHelpers, HighBandReferenceBoost) {
    for (uint16_t boost : {uint16_t(0), uint16_t(1)}) {
        testhost::Host h(ENH_MODE_SPEECH_16K);
        h.start();
        AEC_struct* a = h.ctx()->aec;
        a->ref_hb_boost = boost;
        a->blk_idx = 2;
        // The pairs sit around the doubling limit: -16384 doubles to exactly -32768, -16385 would
        // give -32770 and is held there, and 20000 is held at 32767. Bands 13, 14 and 15 take the
        // second, third and first pair.
        const int16_t in[][2] = {{-20000, 20000}, {0, -16384}, {16000, -16385}};
        for (int j = 12; j < 16; ++j) {
            a->ref_blk[2][j][0] = in[(j - 12) % 3][0];
            a->ref_blk[2][j][1] = in[(j - 12) % 3][1];
        }
        Pre_nlms(a, h.ctx()->mr_sb);
        // The current reference points into the block that blk_idx selects and is not a copy, so
        // the boost written to ref_blk is what later readers of cur_ref see.
        EXPECT_EQ(h.ctx()->mr_sb->MR_cur_blk.cur_ref, reinterpret_cast<cplx16*>(a->ref_blk[2]));
        const int16_t want[][2] = {{-32768, 32767}, {0, -32768}, {32000, -32768}};
        EXPECT_EQ(a->ref_blk[2][12][0], -20000) << "band 12 is not boosted";
        for (int j = 13; j < 16; ++j) {
            const int c = (j - 12) % 3;
            EXPECT_EQ(a->ref_blk[2][j][0], boost ? want[c][0] : in[c][0]) << j;
            EXPECT_EQ(a->ref_blk[2][j][1], boost ? want[c][1] : in[c][1]) << j;
        }
    }
}

}  // namespace
