// Multi-band peak limiter through the downlink frame, and its pieces: the
// half-band split measured on tones, the shelving design, the 32-bit division,
// the digital-gain ramps and the band estimate.
#include <gtest/gtest.h>

#include <complex>

#include "drc_rig.h"

namespace {

using namespace drctest;

// Downlink rig with the limiter on: downlink GDRC and limiter switches, the
// middle band's average threshold -12 dB, every other threshold 0 dB. The
// crossover settings work on design frequencies that put the 16 kHz stream's
// quarter band (4 kHz) at 16000, four times the frequency in the stream:
// 2400 and 15960 cross over at 600 and 3990 Hz.
CallRig limiter_rig(uint16_t w21 = 60 | 399 << 7) {
    return CallRig({{3, 0x0400}, {5, 0x2000}, {19, 0x0001}, {21, w21}, {22, 0x0300}, {32, 0x0100}});
}

double limited_gain(double hz, double dbfs) {
    CallRig h = limiter_rig();
    Tone tone = Tone::rms(hz, dbfs);
    Meter in, out;
    for (int f = 0; f < 50; ++f) {
        tone.fill(h.dl(), kN);
        if (f >= 25) in.add(h.dl(), kN);
        ENH_API_DL_Process(&h.rec[0]);
        if (f >= 25) out.add(h.dl(), kN);
    }
    EXPECT_NE(h.drc()->dl_gain.mbpl_on, 0);
    return out.rms_db() - in.rms_db();
}

TEST(MultiBandLimiter, MiddleBandOverItsThresholdIsCutByTheCommonGainAndItsShelf) {
    // -6 dBFS RMS in the middle band: held level + 3 dB is 9 dB over -12 dB;
    // 3 dB go to the common gain and 6 dB to the band's shelf.
    const double g2k = limited_gain(2000, -6);
    EXPECT_NEAR(-6 + g2k, -15, 2) << "gain " << g2k;
    // A band under its threshold keeps 0 dB and flat shelves.
    EXPECT_NEAR(limited_gain(300, -20), 0, 0.5);
}

// Magnitude response of the complementary pass with coefficient set `set` at f Hz.
double halfband_db(mbpl_struct* m, NR_struct* nr, int set, uint16_t sel, double hz) {
    MBDRC_IIR_struct st{};
    const int16_t* c = m->hb_coef[set];
    nr->hb_sel = sel;
    std::vector<int32_t> in(DRC_FRAME), out(DRC_FRAME);
    double ein = 0, eout = 0;
    long t = 0;
    for (int f = 0; f < 12; ++f) {
        for (int i = 0; i < DRC_FRAME; ++i, ++t)
            in[i] = int32_t(1e6 * std::sin(2 * kPi * hz * t / 16000));
        IIR_64_Halfband(in.data(), out.data(), &st, c, c + 3, c + 6, c + 9, c + 12, c + 15, c + 18,
                        c + 20, nr);
        if (f < 6) continue;
        for (int i = 0; i < DRC_FRAME; ++i) {
            ein += double(in[i]) * in[i];
            eout += double(out[i]) * out[i];
        }
    }
    return 10 * std::log10(eout / ein);
}

TEST(MultiBandLimiter, HalfBandPairsCrossOverAtAQuarterOfTheDesignFrequency) {
    struct Case {
        uint16_t f1, f2;  // settings in 40 Hz steps
    } cases[] = {{15, 100}, {60, 399}, {127, 300}};
    for (const Case& c : cases) {
        CallRig h = limiter_rig(uint16_t(c.f1 | c.f2 << 7));
        mbpl_struct* m = &h.drc()->mbpl_rec;
        const double x1 = c.f1 * 40 / 4.0, x2 = c.f2 * 40 / 4.0;
        // Set 0 splits at the first crossover: about -3 dB in both halves there
        // (the halves are power complementary), the low half passes an octave
        // below and the high half an octave above.
        const double lo = halfband_db(m, h.nr(), 0, 0, x1), hi = halfband_db(m, h.nr(), 0, 1, x1);
        EXPECT_NEAR(lo, -3.0, 1.0) << x1;
        EXPECT_NEAR(hi, -3.0, 1.0) << x1;
        EXPECT_NEAR(10 * std::log10(std::pow(10, lo / 10) + std::pow(10, hi / 10)), 0, 0.05);
        EXPECT_GT(halfband_db(m, h.nr(), 0, 0, x1 / 2), -0.5) << x1;
        EXPECT_LT(halfband_db(m, h.nr(), 0, 0, x1 * 2), -20) << x1;
        EXPECT_GT(halfband_db(m, h.nr(), 0, 1, x1 * 2), -0.5) << x1;
        // Set 1 at the second crossover.
        EXPECT_NEAR(halfband_db(m, h.nr(), 1, 0, x2), -3.0, 1.0) << x2;
        EXPECT_LT(halfband_db(m, h.nr(), 1, 0, std::min(7500.0, x2 * 2)), -20) << x2;
    }
}

// Response of the designed shelves (the section list with its gain) at f Hz.
double shelves_db(const mbpl_shelf_coef& c, double hz) {
    const std::complex<double> z = std::polar(1.0, -2 * kPi * hz / 16000);
    std::complex<double> h = double(c.eq_list[40]) / 1024;
    for (int s = 0; s < c.eq_list[41]; ++s) {
        const double c0 = c.eq_list[4 * s] / 16384.0, c1 = c.eq_list[4 * s + 1] / 16384.0;
        const double c2 = c.eq_list[4 * s + 2] / 16384.0, c3 = c.eq_list[4 * s + 3] / 16384.0;
        h *= (1.0 + c3 * z + c2 * z * z) / (1.0 - c1 * z - c0 * z * z);
    }
    return 20 * std::log10(std::abs(h));
}

TEST(MultiBandLimiter, ShelvesFollowTheBandGains) {
    CallRig h = limiter_rig();
    mbpl_struct* m = &h.drc()->mbpl_rec;
    MBDRC_band_struct* b = h.drc()->mbdrc_band;
    struct Case {
        uint16_t g1, g2, g3;  // Q10 band gains (band 3 relative to band 2)
        double low, mid, high;
    } cases[] = {
        {1024, 1024, 1024, 0, 0, 0},
        {1024, 513, 2043, 0, -6, 0},  // band 2 at -6 dB, band 3 back to 0 dB overall
        {513, 1024, 1024, -6, 0, 0},  // band 1 at -6 dB
    };
    for (const Case& c : cases) {
        b[0].bgain_lin = c.g1;
        b[1].bgain_lin = c.g2;
        b[2].bgain_lin = c.g3;
        MBDRC_Gain_IIR(&b[0], &b[1], &b[2], m, &m->shelf_par, &m->shelf_coef);
        EXPECT_EQ(m->shelf_coef.eq_list[41], 3);
        EXPECT_NEAR(shelves_db(m->shelf_coef, 60), c.low, 1.0) << c.g1 << " " << c.g2;
        EXPECT_NEAR(shelves_db(m->shelf_coef, 1800), c.mid, 1.5) << c.g1 << " " << c.g2;
        EXPECT_NEAR(shelves_db(m->shelf_coef, 7500), c.high, 1.0) << c.g1 << " " << c.g2;
    }
    // Flat bands: unit shelves, section gains 1024 (the truncated normalisation
    // plus its rounding unit) and an overall gain of 1024.
    b[0].bgain_lin = b[1].bgain_lin = b[2].bgain_lin = 1024;
    MBDRC_Gain_IIR(&b[0], &b[1], &b[2], m, &m->shelf_par, &m->shelf_coef);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(m->shelf_par.A[k], 4096);
        EXPECT_EQ(m->shelf_par.sqrtA[k], 4096);
        EXPECT_NEAR(m->shelf_coef.sec_gain[k], 1024, 1);
    }
    EXPECT_NEAR(m->shelf_coef.eq_list[40], 1024, 3);
}

TEST(MultiBandLimiter, BoostingBandThreeMovesItsShelfUp) {
    CallRig h = limiter_rig(15 | 100 << 7);
    mbpl_struct* m = &h.drc()->mbpl_rec;
    MBDRC_band_struct* b = h.drc()->mbdrc_band;
    b[0].bgain_lin = b[1].bgain_lin = 1024;
    for (uint16_t g3 : {uint16_t(1024), uint16_t(2043)}) {
        b[2].bgain_lin = g3;
        MBDRC_Gain_IIR(&b[0], &b[1], &b[2], m, &m->shelf_par, &m->shelf_coef);
        const int32_t f = g3 > 1024 ? 4000 + 800 : 4000 - 600;
        // The shelf's design frequency is the interpolated cosine's.
        const double w = 2 * kPi * f / 64000;
        EXPECT_NEAR(m->shelf_par.cos[2], 32767 * std::cos(w), 40) << g3;
    }
}

TEST(MultiBandLimiter, DivisionOfThirtyTwoBitValues) {
    struct Case {
        int32_t num, den;
    } cases[] = {{(1 << 27) - 1, 12288}, {(1 << 27) - 1, 2100}, {-(1 << 27), 9000},
                 {100000, -3},           {123456789, 987654},   {5, 7}};
    for (const Case& c : cases) {
        const double want = double(c.num) / c.den;
        const int32_t q = MBDRC_Divide_s_32(c.num, c.den);
        EXPECT_NEAR(q, want, std::fabs(want) * 2e-4 + 1.0) << c.num << " / " << c.den;
    }
    EXPECT_EQ(MBDRC_Divide_s_32(0, 77), 0);
    // The quotient is a Q15 mantissa scaled back: it ends at 65535.
    EXPECT_EQ(MBDRC_Divide_s_32(1000000, -3), -65535);
}

TEST(MultiBandLimiter, CrossoverAtTheQuarterBandMirrorsTheLaterSets) {
    // At 16000 and above the second crossover's sets 3 and 4 use the mirrored
    // (sign-changed) middle coefficients; set 1 only above 16000.
    struct Case {
        uint16_t f2;
        bool set1, set34;
    } cases[] = {{390, false, false}, {400, false, true}, {450, true, true}};
    for (const Case& c : cases) {
        CallRig h = limiter_rig(uint16_t(60 | c.f2 << 7));
        const mbpl_struct& m = h.drc()->mbpl_rec;
        // The first-order term of a set is -gamma, or +gamma when mirrored.
        auto mirrored = [&](int set, int16_t gamma) {
            return m.hb_coef[set][18] == gamma && gamma != 0;
        };
        EXPECT_EQ(mirrored(1, m.hb_gamma[1]), c.set1) << c.f2;
        EXPECT_EQ(mirrored(3, m.hb_gamma_adj[1]), c.set34) << c.f2;
        EXPECT_EQ(mirrored(4, m.hb_gamma_adj[2]), c.set34) << c.f2;
    }
}

TEST(MultiBandLimiter, AsieGainIsReachedExactlyThroughUnitSteps) {
    CallRig h = limiter_rig();
    GainControl_struct* g = &h.drc()->dl_gain;
    std::vector<int32_t> work(DRC_FRAME, 1 << 20);
    g->dg_gain = 4096;
    for (int f = 0; f < 20; ++f) MBPL_DG_ASIE_Gain_Apply(h.drc(), h.nr(), g, 8192, work.data());
    EXPECT_EQ(g->dg_gain, 2048) << "2 x 4096 x 8192 >> 15 = 2048 (Q10)";
    std::fill(work.begin(), work.end(), 1 << 20);
    MBPL_DG_ASIE_Gain_Apply(h.drc(), h.nr(), g, 8192, work.data());
    EXPECT_EQ(work[0], 2 << 20) << "x times 2048 / 1024";
}

TEST(MultiBandLimiter, VceRampIsLinearAndOneStepWithoutAttackTime) {
    CallRig h = limiter_rig();
    NR_struct* nr = h.nr();
    GainControl_struct* g = &h.drc()->dl_gain;
    nr->vce_on = 1;
    std::vector<int32_t> work(DRC_FRAME, 4096);
    // Up: rate 8 over 16000 samples: a step of (T - c) x 8 / 32768 per 4 samples.
    g->dg_gain = 4096;
    g->dg_idx_prev = 0;
    g->dg_up_rate = 8;
    MBPL_DG_VCE_Gain_Apply(h.drc(), nr, g, 12, work.data());
    const int32_t T = 16306;  // +12 dB
    EXPECT_EQ(g->dg_step, ((T - 4096) * 8 + 16384) >> 15);
    EXPECT_EQ(g->dg_gain, 4096 + 80 * g->dg_step) << "80 groups of 4 samples";
    // Down with rate 32767 (no attack time): the target in one step.
    g->dg_down_rate = 32767;
    MBPL_DG_VCE_Gain_Apply(h.drc(), nr, g, 0, work.data());
    EXPECT_EQ(g->dg_gain, 4096);
    // A gap of more than 65536 (16 times the gain) still ramps by whole steps.
    const int32_t T30 = 129527, c0 = T30 - 65546;
    g->dg_gain = c0;
    g->dg_idx_prev = 0;
    g->vce_idx_max = 30;
    h.drc()->gdrc_dg_gain_on = 1;
    g->gain_idx_quiet = 15;
    std::fill(work.begin(), work.end(), 1);
    MBPL_DG_VCE_Gain_Apply(h.drc(), nr, g, 15, work.data());
    const int32_t step = ((T30 - c0) * 8 + 16384) >> 15;
    EXPECT_EQ(step, 16);
    EXPECT_EQ(g->dg_gain, c0 + 80 * step);
}

TEST(MultiBandLimiter, BandEstimateGivesNoPositiveGain) {
    CallRig h = limiter_rig();
    MBDRC_band_struct band = h.drc()->mbdrc_band[1];
    band.bhist_exp = 31;
    std::fill(std::begin(band.bhist), std::end(band.bhist), 0);
    band.bquiet_cnt = 0;
    band.brescale = 0;
    band.bheld_level = 0;
    std::vector<int32_t> buf(DRC_FRAME);
    // A constant at -20 dB of full scale (2^21): level -20 dB + 3 dB, 8 dB under
    // the band's -12 dB threshold: gain 0 dB.
    std::fill(buf.begin(), buf.end(), int32_t(2097152 * 0.1));
    MBPL_Estimate(buf.data(), h.drc(), h.nr(), &h.drc()->dl_gain, &band);
    EXPECT_EQ(band.bgain_db, 0);
    EXPECT_EQ(band.bgain_lin, 1024);
    EXPECT_NEAR(band.bheld_level, -17 * 256, 60);
    // At -3 dB: 6 dB over the threshold (held level 0 dB).
    std::fill(buf.begin(), buf.end(), int32_t(2097152 * 0.7079));
    MBPL_Estimate(buf.data(), h.drc(), h.nr(), &h.drc()->dl_gain, &band);
    EXPECT_NEAR(band.bgain_db, -12 * 256, 60);
}

}  // namespace

namespace {

using namespace drctest;

TEST(MultiBandLimiter, FullBandStageCutsHardOnlyOnAPredictedOvershootWithTheSwitch) {
    // Peak threshold -6 dB: the limit is the gain of -4 dB (646); the target
    // gain is -6 dB (512) from 0 dB.
    struct Case {
        uint16_t hard;
        int16_t peak_level;  // 1/256 dB
        bool cut;
    } cases[] = {{1, 0, true}, {0, 0, false}, {1, -20 * 256, false}};
    for (const Case& c : cases) {
        CallRig h = limiter_rig();
        DRC_struct* d = h.drc();
        MBDRC_band_struct b = d->mbdrc_band[3];
        b.bpeak_thd = -1536;
        b.bpeak_level = c.peak_level;
        b.bgain_lin = 512;
        b.bgain_cur = 1024;
        b.batt_idx = b.brel_idx = 0;
        d->mbpl_fb_hard = c.hard;
        std::vector<int32_t> w(DRC_FRAME, 1 << 20);
        MBPL_FB_Gain_Apply(w.data(), d, h.nr(), &d->dl_gain, &b, &d->mbpl_rec, d);
        if (c.cut) {
            for (int32_t v : w) ASSERT_EQ(v, 1 << 19);
            EXPECT_EQ(b.bgain_cur, 512);
        } else {
            EXPECT_GT(w[0], 1 << 19) << "the gain moves sample by sample";
            EXPECT_NEAR(b.bgain_cur, 512, 2);
            EXPECT_NEAR(w.back(), 1 << 19, 3000);
        }
    }
}

TEST(MultiBandLimiter, TunableSectionRunsSixteenSamplesOfOneSection) {
    Tunable_IIR_struct st;
    Tunable_IIR_struct_init(&st);
    // Section 1: c3 = 16384 adds the previous input (y = x + x1).
    const int16_t coefs[8] = {0, 0, 0, 0, 0, 0, 0, 16384};
    std::vector<int32_t> buf(48);
    for (int i = 0; i < 48; ++i) buf[size_t(i)] = 1000 * (i + 1);
    const std::vector<int32_t> in = buf;
    MBDRC_IIR_64_Tunable(buf.data(), &st, coefs, nullptr, nullptr, 1, 16);
    for (int i = 0; i < 48; ++i) {
        const int32_t want =
            i < 16 || i >= 32 ? in[size_t(i)] : in[size_t(i)] + (i > 16 ? in[size_t(i - 1)] : 0);
        ASSERT_EQ(buf[size_t(i)], want) << i;
    }
    EXPECT_EQ(st.sec[1][2], in[31]) << "the section keeps its last input";
    EXPECT_EQ(st.sec[0][2], 0) << "other sections untouched";
}

}  // namespace
