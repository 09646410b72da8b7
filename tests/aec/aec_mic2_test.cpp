// The microphone-2 canceller on prepared blocks: it cancels an echo path of
// the reference in microphone 2, leaves the bins it does not produce alone,
// normalises its step from its own window power (fixed above the small-power
// range), and keeps to its 16-tap arrays when the band filters are longer.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "aec/aec_nlms.h"
#include "aec/aec_struct.h"
#include "aec/aec_ul_stages.h"
#include "api/lifecycle_fixture.h"
#include "core/sch_ctx.h"
#include "dmnr/dmnr_struct.h"
#include "mainroutine/mr_signal.h"
#include "mainroutine/mr_struct.h"
#include "mainroutine/mr_uplink_fixture.h"

namespace {

using cd = std::complex<double>;

struct Mic2Records : testhost::Host {
    explicit Mic2Records(uint16_t word12 = 0) : Host(ENH_MODE_SPEECH_16K) {
        word(12, word12);
        start();
        a()->second_pass = 0;
    }
    AEC_struct* a() { return ctx()->aec; }
    AEC2_struct* b() { return ctx()->aec2; }
    MR_sb_struct* sb() { return ctx()->mr_sb; }
    // Block k with the reference x and microphone 2 d (exponent 0) in every
    // band, the far-end flag set and the handset table steps.
    void block(int k, const cplx16* x, const cplx16* d) {
        zmr::point_block_slots(sb(), k, false);
        for (int b = 0; b < AEC_NUM_BANDS; ++b) {
            a()->ref_blk[k][b][0] = x[b].re;
            a()->ref_blk[k][b][1] = x[b].im;
            sb()->spec_mic2[k][b] = d[b];
            a()->step_blk[k][b] = sb_nlms_stepsize_normal[b];
        }
        sb()->exp_mic2[k] = 0;
        sb()->blk_fe_hang[k] = 0;
        a()->fe_vad_blk[k] = 1;
        Mic2_process(a(), sb(), k);
    }
};

// An echo path of four complex taps per band.
std::vector<std::vector<cd>> echo_paths(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-0.35, 0.35);
    std::vector<std::vector<cd>> h(AEC_NUM_BANDS, std::vector<cd>(4));
    for (auto& band : h)
        for (cd& t : band) t = {u(rng), u(rng)};
    return h;
}

TEST(Mic2Canceller, EchoOfTheReferenceFallsByTwentyDecibels) {
    Mic2Records r;
    const auto h = echo_paths(4);
    const int blocks = 2000, window = 100;
    std::mt19937 rng(7);
    std::normal_distribution<double> g(0.0, 2000.0);
    std::vector<std::vector<cd>> x(AEC_NUM_BANDS, std::vector<cd>(blocks));
    for (auto& band : x)
        for (cd& v : band) v = {std::round(g(rng)), std::round(g(rng))};
    std::vector<double> mic_pwr(AEC_NUM_BANDS), first(AEC_NUM_BANDS), last(AEC_NUM_BANDS);
    for (int n = 0; n < blocks; ++n) {
        const int k = n % 14;
        cplx16 xs[AEC_NUM_BANDS], ds[AEC_NUM_BANDS];
        for (int b = 0; b < AEC_NUM_BANDS; ++b) {
            cd d = 0;
            for (int t = 0; t < 4 && t <= n; ++t)
                d += h[size_t(b)][size_t(t)] * x[size_t(b)][size_t(n - t)];
            xs[b] = {int16_t(x[size_t(b)][size_t(n)].real()),
                     int16_t(x[size_t(b)][size_t(n)].imag())};
            ds[b] = {int16_t(std::round(d.real())), int16_t(std::round(d.imag()))};
            mic_pwr[size_t(b)] += std::norm(d);
        }
        r.block(k, xs, ds);
        for (int b = 0; b < AEC_NUM_BANDS; ++b) {
            const cplx16 e = r.sb()->spec_mic2[k][b];
            const double s = std::ldexp(1.0, r.sb()->bexp_mic2[k][b]);
            const double p = std::norm(cd(e.re * s, e.im * s));
            if (n < window) first[size_t(b)] += p;
            if (n >= blocks - window) last[size_t(b)] += p;
        }
    }
    for (int b = 2; b < AEC_NUM_BANDS; ++b) {
        const double drop = 10 * std::log10(first[size_t(b)] / last[size_t(b)]);
        EXPECT_GE(drop, 20.0) << "band " << b << ": error power falls by " << drop << " dB";
    }
}

TEST(Mic2Canceller, BinsItDoesNotProduceKeepTheirValuesAndTheBlockExponent) {
    Mic2Records r;
    const int k = 3;
    for (int b = 16; b < MR_BINS; ++b) r.sb()->spec_mic2[k][b] = {int16_t(100 + b), int16_t(-b)};
    cplx16 x[AEC_NUM_BANDS], d[AEC_NUM_BANDS];
    for (int b = 0; b < AEC_NUM_BANDS; ++b) {
        x[b] = {int16_t(1000 + b), -500};
        d[b] = {700, int16_t(30 * b)};
    }
    r.block(k, x, d);
    for (int b = 16; b < MR_BINS; ++b) {
        EXPECT_EQ(r.sb()->spec_mic2[k][b].re, 100 + b) << b;
        EXPECT_EQ(r.sb()->spec_mic2[k][b].im, -b) << b;
        EXPECT_EQ(r.sb()->bexp_mic2[k][b], r.sb()->exp_mic2[k]) << b;
    }
}

TEST(Mic2Canceller, NormalisationFromItsOwnWindowPowerIntoTheBandRecords) {
    Mic2Records r;
    cplx16 zero[AEC_NUM_BANDS] = {};
    // Band 4 with a power whose high half is above 511: the fixed normalisation.
    r.b()->mic2_pwr[4] = 512 << 16;
    // Band 6 with no power: the band filter's bias alone, normalised.
    r.b()->mic2_pwr[6] = 0;
    r.a()->band[6].pwr_bias = 40;
    r.block(0, zero, zero);
    EXPECT_EQ(r.a()->band[4].pwr_shift, 0);
    EXPECT_EQ(r.a()->band[4].pwr_norm, 32767);
    EXPECT_EQ(r.a()->band[6].pwr_shift, 9);  // 40 x 2^9 = 20480
    EXPECT_EQ(r.a()->band[6].pwr_norm, 20480);
    // The running power gains the new entry's term and loses the oldest one's.
    cplx16 x[AEC_NUM_BANDS] = {};
    x[6] = {800, -400};  // 2 ((800 >> 3)^2 + (400 >> 3)^2) = 25000
    r.block(1, x, zero);
    EXPECT_EQ(r.b()->mic2_pwr[6], 25000);
    for (int n = 0; n < 15; ++n) r.block(2 + n % 12, zero, zero);
    EXPECT_EQ(r.b()->mic2_pwr[6], 25000) << "16 entries";
    r.block(5, zero, zero);
    EXPECT_EQ(r.b()->mic2_pwr[6], 0) << "the entry left the window";
}

// In long-filter mode the band filters have 56 taps; the microphone-2
// filters keep to their 16: every band's history holds exactly its own last
// 16 reference values.
TEST(Mic2Canceller, LongFilterModeKeepsToTheSixteenTapArrays) {
    Mic2Records r(0x8000);
    ASSERT_EQ(r.a()->band[3].taps, AEC_LONG_TAPS);
    unsigned char cng_before[sizeof(cng_struct)];
    std::memcpy(cng_before, &r.b()->cng, sizeof cng_before);
    const int blocks = 40;
    for (int n = 0; n < blocks; ++n) {
        cplx16 x[AEC_NUM_BANDS], d[AEC_NUM_BANDS];
        for (int b = 0; b < AEC_NUM_BANDS; ++b) {
            x[b] = {int16_t(100 * b + n), int16_t(-n)};
            d[b] = {int16_t(50 * n), int16_t(7 * b)};
        }
        r.block(n % 14, x, d);
    }
    for (int b = 0; b < AEC_NUM_BANDS; ++b)
        for (int t = 0; t < AEC_SHORT_TAPS; ++t) {
            const int n = blocks - 1 - t;
            ASSERT_EQ(r.b()->mic2_hist[b][t][0], 100 * b + n) << b << " " << t;
            ASSERT_EQ(r.b()->mic2_hist[b][t][1], -n) << b << " " << t;
        }
    EXPECT_EQ(std::memcmp(cng_before, &r.b()->cng, sizeof cng_before), 0)
        << "the record after the arrays is untouched";
}

// The same through the uplink main routine: dual-microphone frames with the
// long filters, and a change of main microphone on the way.
TEST(Mic2Canceller, RunsInTheUplinkWithLongFiltersAndAChangeOfMainMicrophone) {
    mrtest::UplinkHost h;
    SCH_ctx* c = h.ctx();
    c->long_filter_on = 1;
    ENH_API_Reset_AEC(c);
    ENH_API_Reset_AEC2(c);
    h.dual_mic(false);
    ASSERT_EQ(c->aec->band[0].taps, AEC_LONG_TAPS);
    const int frames = 10;
    const auto m1 = mrtest::noise(6000, 320 * frames, 1);
    const auto m2 = mrtest::noise(5000, 320 * frames, 2);
    const auto ref = mrtest::noise(7000, 320 * frames, 3);
    for (int f = 0; f < frames; ++f) {
        c->main_mic = f >= 4 && f < 7 ? DMNR_MAIN_MIC2 : DMNR_MAIN_MIC1;
        const auto calls = mrtest::names(h.traced(m1, m2, ref, f));
        ASSERT_EQ(mrtest::count(calls, "Mic2_process"), h.mr()->blocks) << f;
    }
    EXPECT_EQ(h.sb()->mic_phase, 0);
    EXPECT_EQ(c->aec->band[0].taps, 16) << "a change re-initialises the bands with 16 taps";
}

}  // namespace
