#include "aec/aec_bfp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "aec/aec_lifecycle.h"

namespace {

double value(int32_t m, int e) {
    return std::ldexp(double(m), e);
}

bool normalised16(int16_t m) {
    return (m >= 16384) || (m <= -16385);
}

// ---- normalisation ------------------------------------------------------------

TEST(BlockFloat, NormalizeFunGivesTheStatedPairs) {
    struct Case {
        int16_t m, e, m_out, e_out;
    } cases[] = {
        {0, 7, 0, -15},
        {1, 0, 16384, -14},
        {-1, 0, -32768, -15},
        {16384, 3, 16384, 3},
        {32767, -2, 32767, -2},
        {-16384, 0, -32768, -1},
        {-16385, 4, -16385, 4},
        {3, -5, 24576, -18},
        {-32768, 0, -32768, 0},
        {1, -32760, 16384, -32768},  // the exponent saturates instead of wrapping
    };
    for (const Case& c : cases) {
        int16_t m = c.m, e = c.e;
        EXPECT_EQ(normalize_fun(&m, &e), &m);
        EXPECT_EQ(m, c.m_out) << c.m;
        EXPECT_EQ(e, c.e_out) << c.m;
    }
}

TEST(BlockFloat, NormalizeKeepsTheValueExactly) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> m16(-32768, 32767);
    std::uniform_int_distribution<int32_t> m32(INT32_MIN, INT32_MAX);
    for (int i = 0; i < 2000; ++i) {
        const int sh = i % 30;
        int16_t m = int16_t(m16(rng) >> (i % 16)), e = int16_t(i % 40 - 20);
        const double v = value(m, e);
        normalize_fun(&m, &e);
        if (v == 0) continue;
        EXPECT_TRUE(normalised16(m)) << m;
        EXPECT_EQ(value(m, e), v);

        int32_t m2 = m32(rng) >> sh;
        int16_t e2 = 5;
        const double v2 = value(m2, e2);
        normalize_fun_32(&m2, &e2);
        if (v2 == 0) continue;
        EXPECT_TRUE(m2 >= (1 << 30) || m2 < -(1 << 30)) << m2;
        EXPECT_EQ(value(m2, e2), v2);
    }
}

TEST(BlockFloat, NormalizeFun32Edges) {
    int32_t m = 0;
    int16_t e = 3;
    normalize_fun_32(&m, &e);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(e, -31);
    m = 1;
    e = 0;
    normalize_fun_32(&m, &e);
    EXPECT_EQ(m, 1 << 30);
    EXPECT_EQ(e, -30);
    m = -1;
    e = 0;
    normalize_fun_32(&m, &e);
    EXPECT_EQ(m, INT32_MIN);
    EXPECT_EQ(e, -31);
}

// ---- alignment ------------------------------------------------------------------

TEST(BlockFloat, AlignmentTakesTheLargerExponent) {
    struct Case {
        int16_t ma, ea, mb, eb;
        int16_t ma_out, ea_out, mb_out;
    } cases[] = {
        {16384, -3, 20000, -1, 4096, -1, 20000},  // a moves up to b's exponent
        {16384, -1, 20000, -3, 16384, -1, 5000},  // b comes back at a's exponent
        {-16384, -5, 7, -5, -16384, -5, 7},       // equal: nothing moves
        {-3, -4, 1, -3, -2, -3, 1},               // arithmetic shift, no rounding
        {30000, -100, 1, 0, 0, 0, 1},             // a shift far beyond the width
        {-30000, -100, 1, 0, -1, 0, 1},
        {5, 32767, -9, -32768, 5, 32767, -1},  // extreme exponent distance
    };
    for (const Case& c : cases) {
        int16_t ma = c.ma, ea = c.ea;
        EXPECT_EQ(align_fractional_point(&ma, &ea, c.mb, c.eb), c.mb_out);
        EXPECT_EQ(ma, c.ma_out);
        EXPECT_EQ(ea, c.ea_out);

        int32_t ma32 = int32_t(c.ma) * 65536;
        int16_t ea32 = c.ea;
        EXPECT_EQ(align_fractional_point_32(&ma32, &ea32, c.mb, c.eb), c.mb_out);
        EXPECT_EQ(ea32, c.ea_out);
    }
    int32_t ma = 1 << 20;
    int16_t ea = -8;
    EXPECT_EQ(align_fractional_point_32(&ma, &ea, 100, -4), 100);
    EXPECT_EQ(ma, 1 << 16);
    EXPECT_EQ(ea, -4);
}

// ---- smoother ---------------------------------------------------------------------

TEST(BlockFloat, EnergyUpdateOfZeroStaysZero) {
    int16_t E = 0, Ee = -15;
    energy_update_16(&E, &Ee, 0, 4, 29490, 29490);
    EXPECT_EQ(E, 0);
    EXPECT_EQ(Ee, -15);
}

// (1 - a) x + a E with a = a_up for a rising input, a_down for a falling one,
// against a double-precision model; the result stays normalised.
TEST(BlockFloat, EnergyUpdateFollowsTheFirstOrderSmoother) {
    const int16_t pairs[][2] = {{29490, 29490}, {16384, 26214}, {16384, 32767}, {0, 0}};
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> mant(1, 32767);
    std::uniform_int_distribution<int> ex(-20, 4);
    for (const auto& p : pairs) {
        for (int i = 0; i < 500; ++i) {
            int16_t E = int16_t(mant(rng)), Ee = int16_t(ex(rng));
            normalize_fun(&E, &Ee);
            const int16_t x = int16_t(std::max(1, mant(rng) >> (i % 8)));
            const int16_t xe = int16_t(Ee + (i % 5) - 2);
            const double vE = value(E, Ee), vx = value(x, xe);
            const double a = (vx > vE ? p[0] : p[1]) / 32768.0;
            const double want = (1 - a) * vx + a * vE;
            int16_t xn = x, xne = xe;
            normalize_fun(&xn, &xne);
            // Both inputs meet at the larger exponent: half an LSB there for the
            // rounded one, one LSB for the 16-bit result.
            const double tol = 1.5 * std::ldexp(1.0, std::max<int>(Ee, xne));
            energy_update_16(&E, &Ee, x, xe, p[0], p[1]);
            ASSERT_TRUE(normalised16(E) || (E == 0 && Ee == -15)) << E << " " << Ee;
            EXPECT_NEAR(value(E, Ee), want, tol) << i;
        }
    }
}

TEST(BlockFloat, EnergyUpdatePicksTheFactorByDirection) {
    // a = 0 in the chosen direction returns the input itself.
    int16_t E = 16384, Ee = -10;
    energy_update_16(&E, &Ee, 24000, -10, 0, 32767);  // rising: a_up = 0
    EXPECT_EQ(E, 24000);
    EXPECT_EQ(Ee, -10);
    energy_update_16(&E, &Ee, 20000, -10, 32767, 0);  // falling: a_down = 0
    EXPECT_EQ(E, 20000);
    EXPECT_EQ(Ee, -10);
}

// ---- per-block exponent alignment ---------------------------------------------------

struct AlignExpTest : ::testing::Test {
    aec_band_stat stat[AEC_MAX_BLOCKS + 1][AEC_NUM_BANDS]{};  // one spare block as a guard
    static constexpr int kBand = 3;
    void SetUp() override {
        for (int k = 0; k <= AEC_MAX_BLOCKS; ++k)
            stat[k][kBand].mic_energy = int16_t(1000 * (k + 1));
    }
    int16_t* arr() { return &stat[0][kBand].mic_energy; }
    int16_t v(int k) const { return stat[k][kBand].mic_energy; }
};

TEST_F(AlignExpTest, GrownExponentShiftsTheEarlierBlocks) {
    int16_t e = -4;
    align_EXP(-6, &e, 5, arr());
    for (int k = 0; k < 5; ++k) EXPECT_EQ(v(k), (1000 * (k + 1)) >> 2) << k;
    for (int k = 5; k <= AEC_MAX_BLOCKS; ++k) EXPECT_EQ(v(k), 1000 * (k + 1)) << k;
    EXPECT_EQ(e, -4);
}

TEST_F(AlignExpTest, ShrunkExponentShiftsOnlyTheNewBlock) {
    int16_t e = -9;
    align_EXP(-6, &e, 5, arr());
    for (int k = 0; k <= AEC_MAX_BLOCKS; ++k) {
        EXPECT_EQ(v(k), k == 5 ? 6000 >> 3 : 1000 * (k + 1)) << k;
    }
    EXPECT_EQ(e, -6);
}

TEST_F(AlignExpTest, BlockZeroEqualExponentAndFarShifts) {
    int16_t e = 0;
    align_EXP(-6, &e, 0, arr());  // grown exponent at block 0: nothing to move
    for (int k = 0; k <= AEC_MAX_BLOCKS; ++k) EXPECT_EQ(v(k), 1000 * (k + 1));
    align_EXP(0, &e, 7, arr());  // equal
    for (int k = 0; k <= AEC_MAX_BLOCKS; ++k) EXPECT_EQ(v(k), 1000 * (k + 1));
    stat[1][kBand].mic_energy = -5;
    stat[2][kBand].mic_energy = 0;
    e = 32000;
    align_EXP(-32000, &e, 3, arr());  // capped at 31: positive -> 0, negative -> -1
    EXPECT_EQ(v(0), 0);
    EXPECT_EQ(v(1), -1);
    EXPECT_EQ(v(2), 0);
    EXPECT_EQ(v(3), 4000);
}

TEST_F(AlignExpTest, BlockIndexStaysWithinTheFrame) {
    int16_t e = -9;
    align_EXP(-6, &e, 40, arr());
    EXPECT_EQ(v(AEC_MAX_BLOCKS), 1000 * (AEC_MAX_BLOCKS + 1));  // guard block untouched
    EXPECT_EQ(v(AEC_MAX_BLOCKS - 1), (1000 * AEC_MAX_BLOCKS) >> 3);
    e = -2;
    align_EXP(-6, &e, 40, arr());
    EXPECT_EQ(v(AEC_MAX_BLOCKS), 1000 * (AEC_MAX_BLOCKS + 1));
    e = -9;
    stat[0][kBand].mic_energy = 1000;
    align_EXP(-6, &e, -3, arr());
    EXPECT_EQ(v(0), 1000 >> 3);
}

// ---- ratio estimators ---------------------------------------------------------------

SB_NLMS_struct shadow_with(int16_t err, int16_t err_e, int16_t est, int16_t est_e) {
    SB_NLMS_struct r;
    init_sb_nlms(&r, 16, 768);
    r.err_energy = err;
    r.err_energy_exp = err_e;
    r.est_energy = est;
    r.est_energy_exp = est_e;
    return r;
}

TEST(Ratios, SerOfAZeroEstimateIsFullScale) {
    SB_NLMS_struct r = shadow_with(0, -15, 0, -15);
    EXPECT_EQ(Caluate_ser(&r), 32767);
    r = shadow_with(20000, -3, 0, -15);
    EXPECT_EQ(Caluate_ser(&r), 32767);
    r = shadow_with(0, -15, 20000, -3);
    EXPECT_EQ(Caluate_ser(&r), 0);
    r = shadow_with(16384, -10, 16384, -9);  // half the estimate
    EXPECT_EQ(Caluate_ser(&r), 16384);
    r = shadow_with(30000, 2, 16384, -9);  // far above the estimate: capped
    EXPECT_EQ(Caluate_ser(&r), 32767);
}

TEST(Ratios, SerIsTheRatioOfTheSmoothedMagnitudes) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> mant(16384, 32767);
    for (int i = 0; i < 1000; ++i) {
        const int16_t est = int16_t(mant(rng));
        const int16_t err = int16_t(mant(rng) % (2 * est - 1));  // err / 2 below est
        const int16_t ee = int16_t(-(i % 12) - 3), se = int16_t(-5);
        SB_NLMS_struct r = shadow_with(err, ee, est, se);
        const double want = std::min(1.0, value(err, ee) / value(est, se)) * 32768;
        // Truncations of err / 2 and of the quotient, scaled by 2^(ee - se + 1).
        const double tol = 2 * std::ldexp(1.0, std::max(ee - se + 1, 0)) + 2 + want / 4096;
        EXPECT_NEAR(Caluate_ser(&r), std::min(want, 32767.0), tol) << i;
    }
}

TEST(Ratios, NserSubtractsTheNoiseAndFallsBackToTheError) {
    struct Case {
        uint32_t noise;
        int16_t A, Ae, B, Be;
        double want, tol;
    } cases[] = {
        {104u << 16, 1000, 0, 600, 0, 16384, 0},   // (600 - 100) / 1000
        {1004u << 16, 1000, 0, 500, 0, 16384, 0},  // error below the noise: 500 / 1000
        {4u << 16, 1000, 0, 500, 0, 16384, 0},     // floor of 4 or less: no noise term
        {0u, 1000, 0, 500, 0, 16384, 0},
        {104u << 16, 0, 0, 600, 0, 32767, 0},    // zero estimate
        {104u << 16, 200, 0, 600, 0, 32767, 0},  // capped at 1.0
        {104u << 16, 1000, 0, 104, 0, 4.0 / 1000 * 32768, 2},
        {0u, 16384, -3, 16384, -4, 16384, 0},  // exponents: (16384 / 16) / (16384 / 8)
        // A Q16 level beyond 16 bits is taken at full scale, not wrapped negative:
        // (40000 - 32767) / 65536.
        {0xFFFF0000u, 16384, 2, 20000, 1, (40000.0 - 32767) / 65536 * 32768, 1},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(Caluate_nser(c.noise, c.A, c.Ae, c.B, c.Be), c.want, c.tol)
            << c.noise << " " << c.B;
    }
}

TEST(Ratios, NserMatchesTheNoiseCompensatedRatio) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> mant(16384, 32767);
    std::uniform_int_distribution<int> lvl(0, 300);
    for (int i = 0; i < 1000; ++i) {
        int16_t A = int16_t(mant(rng)), Ae = -5;
        int16_t B = int16_t(mant(rng) / 2), Be = int16_t(-5 - i % 3);
        normalize_fun(&B, &Be);
        const uint32_t noise = uint32_t(lvl(rng)) << 16;
        const double n = std::max(0.0, double(noise >> 16) - 4);
        const double b = value(B, Be), a = value(A, Ae);
        const double d = b - n < 0 ? b : b - n;
        const double want = std::min(1.0, d / a) * 32768;
        EXPECT_NEAR(Caluate_nser(noise, A, Ae, B, Be), std::min(want, 32767.0), 8.0 + want / 1024)
            << i;
    }
}

aec_band_stat entry(int16_t mic_energy, int16_t erl_gain) {
    aec_band_stat s{};
    s.mic_energy = mic_energy;
    s.erl_gain = erl_gain;
    return s;
}

TEST(Ratios, PreSerBand1IsTheNearEndExcessOverTheEcho) {
    const uint32_t ref = 16384u << 16;  // reference magnitude 0.5
    // echo = 0.5 x 0.5 = 8192 at e_gain; mic = mic_energy / 4 at e_mic
    aec_band_stat s = entry(24576, 16384);
    EXPECT_EQ(Caluate_pre_ser(&ref, 1, &s, -3, -4), 16384);  // (12288 - 8192) / 8192
    EXPECT_EQ(Caluate_pre_ser(&ref, 1, &s, -4, -4), 0);      // mic below the echo
    s = entry(32767, 16384);
    EXPECT_EQ(Caluate_pre_ser(&ref, 1, &s, -2, -4), 32767);  // excess beyond the echo
    s = entry(32767, 0);
    EXPECT_EQ(Caluate_pre_ser(&ref, 1, &s, -2, -4), 32767);  // no echo

    std::mt19937 rng(5);
    std::uniform_int_distribution<int> mant(8192, 32767);
    for (int i = 0; i < 500; ++i) {
        const uint32_t r = uint32_t(mant(rng)) << 16;
        s = entry(int16_t(mant(rng)), int16_t(mant(rng)));
        const int16_t em = int16_t(-8 - i % 4), eg = -8;  // mic rounded to the echo's exponent
        const double echo = 2.0 * (r >> 16) * s.erl_gain / 65536 * std::ldexp(1.0, eg);
        const double mic = (s.mic_energy >> 2) * std::ldexp(1.0, em);
        const double want = std::clamp((mic - echo) / echo, 0.0, 32767.0 / 32768) * 32768;
        EXPECT_NEAR(Caluate_pre_ser(&r, 1, &s, em, eg), want, 12.0) << i;
    }
}

TEST(Ratios, PreSerBand0WorksOnPlainIntegers) {
    const uint32_t ref = 16384u << 16;
    // echo 8192 at 2^-4 -> E = 512; mic 4800 / 4 -> M = 1200: (1200 - 1024 - 1) / 520
    aec_band_stat s = entry(4800, 16384);
    EXPECT_EQ(Caluate_pre_ser(&ref, 0, &s, 0, -4), (175 << 15) / 520);
    s = entry(8192, 16384);  // M = 2048: numerator beyond the denominator
    EXPECT_EQ(Caluate_pre_ser(&ref, 0, &s, 0, -4), 32767);
    s = entry(4000, 16384);  // M = 1000: below twice the echo
    EXPECT_EQ(Caluate_pre_ser(&ref, 0, &s, 0, -4), 0);
    s = entry(4000, -2);  // echo -1 at 2^3: denominator -8 + 8 = 0
    EXPECT_EQ(Caluate_pre_ser(&ref, 0, &s, 0, 3), 32767);
    s = entry(32767, 32767);  // exponents far above the 32-bit range stay saturated
    EXPECT_EQ(Caluate_pre_ser(&ref, 0, &s, 100, 200), 0);
}

TEST(Ratios, EstimateErlStaysInRangeAndTracksItsFloor) {
    SB_NLMS_struct r;
    init_sb_nlms(&r, 16, 64);
    Estimate_ERL(&r, 1000, 0, 103, 0);  // (103 with its two low bits cleared) / 1000
    EXPECT_EQ(r.erle_inst, 100 * 8192 / 1000);
    // The floor falls towards 819 with factor 30702 / 32768.
    const double want = 819 + (8192.0 - 819) * 30702 / 32768;
    EXPECT_NEAR(double(r.erle_floor) / 65536, want, 1.0);

    init_sb_nlms(&r, 16, 64);
    Estimate_ERL(&r, 0, 0, 103, 0);  // no estimate
    EXPECT_EQ(r.erle_inst, 8192);
    Estimate_ERL(&r, 2000, 0, 0, 0);  // 4 x 8192 / 2000 = 16, raised to 32
    EXPECT_EQ(r.erle_inst, 32);
    Estimate_ERL(&r, 100, 0, 2000, 0);  // error far above the estimate
    EXPECT_EQ(r.erle_inst, 8192);

    std::mt19937 rng(9);
    std::uniform_int_distribution<int> m(-32768, 32767);
    std::uniform_int_distribution<int> e(-40, 40);
    for (int i = 0; i < 5000; ++i) {
        Estimate_ERL(&r, int16_t(m(rng)), int16_t(e(rng)), int16_t(m(rng)), int16_t(e(rng)));
        ASSERT_GE(r.erle_inst, 32);
        ASSERT_LE(r.erle_inst, 8192);
    }
}

TEST(Ratios, NoiseFloorFallsAndRisesSlowly) {
    uint32_t f = 1000u << 16;
    compute_noise_floor(&f, 200, 8, 16384);  // half way towards 200
    EXPECT_EQ(f, (200u << 16) + (800u << 15));
    f = 1000u << 16;
    compute_noise_floor(&f, 2000, 8, 16384);  // rises by 8 x 1000 raw
    EXPECT_EQ(f, (1000u << 16) + 8000u);
    f = (1001u << 16) + 5;
    compute_noise_floor(&f, 2000, 8, 16384);  // odd level rounded down to even
    EXPECT_EQ(f, (1001u << 16) + 5 + 8000u);
    f = 100;
    compute_noise_floor(&f, 1, 8, 16384);  // below one: rises by 2 x up
    EXPECT_EQ(f, 116u);
    f = 0xFFFF0000u;
    compute_noise_floor(&f, 32767, 32767, 16384);  // level above x: falls
    EXPECT_LT(f, 0xFFFF0000u);
    f = 0xFFFFFF00u;
    compute_noise_floor(&f, -1, -32768, -32768);  // falls below zero: saturates at 0
    EXPECT_EQ(f, 0u);
    f = 0x7FFE0000u;
    compute_noise_floor(&f, 32767, 32767, 0);  // the fastest rise stays in range
    EXPECT_EQ(f, 0x7FFE0000u + 32767u * 32766u);
}

// The Q16 floor at its edges, against the rule written out in 64 bits: fall
// x * 65536 + a * (floor - x * 65536) / 32768, rise by up x (level rounded
// down to even, at least 2), clamped to the u32 range.
TEST(Ratios, NoiseFloorEdgesInBothDirections) {
    auto model = [](uint32_t f, int x, int up, int a) {
        const int64_t level = f >> 16, target = int64_t(x) * 65536;
        int64_t v;
        if (level >= x) {
            v = target + int64_t(a) * (int64_t(f) - target) / 32768;
        } else {
            v = int64_t(f) + int64_t(up) * std::max<int64_t>(level & ~int64_t(1), 2);
        }
        return uint32_t(std::min<int64_t>(std::max<int64_t>(v, 0), 0xFFFFFFFFll));
    };
    const uint32_t floors[] = {0u, 1u, 32767u, 0xFFFFFFFFu, 128u << 16, 65536u};
    const int xs[] = {-32768, -5, 0, 1, 2, 200, 32767};
    for (uint32_t f0 : floors)
        for (int x : xs)
            for (int up : {8, 200, 32767, -32768})
                for (int a : {30146, 32767, 0}) {
                    uint32_t f = f0;
                    compute_noise_floor(&f, int16_t(x), int16_t(up), int16_t(a));
                    ASSERT_EQ(f, model(f0, x, up, a)) << f0 << " " << x << " " << up << " " << a;
                }
    uint32_t f = 1;
    compute_noise_floor(&f, 1, 8, 30146);
    EXPECT_EQ(f, 17u) << "below one the rise is two steps of up";
    f = 0xFFFFFFFFu;
    compute_noise_floor(&f, -1, 8, 0);
    EXPECT_EQ(f, 0u) << "a negative target saturates at zero";
}

TEST(Ratios, SixteenBitFloorFallsAndRisesSaturating) {
    struct Case {
        int16_t floor, x, up, a, want;
    } cases[] = {
        {1000, 200, 200, 32538, 994},    // 200 + 32538 x 800 / 32768 = 994.4
        {1000, 2000, 200, 32538, 1006},  // + round(1000 x 200 / 32768) = 6.1
        {1000, 1000, 200, 32538, 1000},  // equal: the fall keeps it
        {0, 5, 200, 32538, 0},           // round(1 x 200 / 32768) is 0
        {0, 5, 32767, 32538, 1},         // round(1 x 32767 / 32768) is 1
        {-100, -50, 32767, 32538, -99},  // a negative floor rises from 1
        {32767, 32767, 32767, 32538, 32767},
        {32000, 32767, 32767, 32538, 32767},   // 32000 + 31999 saturates
        {100, -32768, 200, 32767, 98},         // -32768 + 32767 x 32868 / 32768 = 98.99
        {32767, -32768, 200, -32768, -32768},  // a negative factor saturates low
        {-32768, -32768, 200, 32538, -32768},
    };
    for (const Case& k : cases) {
        int16_t f = k.floor;
        compute_noise_floor_16(&f, k.x, k.up, k.a);
        EXPECT_EQ(f, k.want) << k.floor << " " << k.x << " " << k.up << " " << k.a;
    }
}

TEST(Ratios, TclValueAlignsThenFallsOrRises) {
    struct Case {
        int16_t m, e, x, ex, lo, want_m, want_e;
    } cases[] = {
        {1000, 0, 20000, 0, 0, 1006, 0},     // rise: round(800 x 500 / 65536) = 6
        {20000, 0, 1000, 0, 0, 19866, 0},    // fall: 1000 + 32538 x 19000 / 32768 = 19866.6
        {16384, -2, 16384, 0, 0, 4121, 0},   // the value moves to x's exponent: 4096 + 25
        {16384, 0, 16384, -1, 0, 16326, 0},  // x moves to the value's: 8192 + 8134
        {0, 0, 100, 0, 0, 0, -15},           // zero rises by round(800 / 65536) = 0
        {0, -15, 0, -15, 0, 0, -15},         // zero mantissa stays, exponent -15
        {0, 3, 0, 3, 7, 7, 3},               // at least lo
        {32767, 0, 32767, 0, 0, 32767, 0},   // equal: falls onto itself
        {32700, 0, 32767, 0, 0, 32767, 0},   // round(800 x 16350 / 65536) = 200, saturated
    };
    for (const Case& k : cases) {
        int16_t m = k.m, e = k.e;
        compute_TCL(&m, &e, k.x, k.ex, k.lo);
        EXPECT_EQ(m, k.want_m) << k.m << " " << k.e << " " << k.x << " " << k.ex;
        EXPECT_EQ(e, k.want_e) << k.m << " " << k.e << " " << k.x << " " << k.ex;
    }
}

}  // namespace
