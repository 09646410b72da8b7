// DRC block state: set-up values of the gain records, resets by DRC mode and
// bounder index, clarity presets and AGC ceilings, and the 8 kHz FIR band
// extension measured on its output taps.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "api/lifecycle_fixture.h"
#include "core/module_api.h"
#include "ndc/ndc_stages.h"

namespace {

using testhost::Host;
constexpr double kPi = 3.14159265358979323846;

// Calls init() without start() and sets no words, so these are the values the block holds straight
// after set-up. Both directions must begin with the same gain record.
TEST(DrcState, GainRecordsAfterInitialisation) {
    Host h(ENH_MODE_SPEECH_16K);
    h.init();
    const DRC_struct* d = h.ctx()->drc;
    for (const GainControl_struct* g : {&d->ul_gain, &d->dl_gain}) {
        EXPECT_EQ(g->bnd_gain, 1024);
        EXPECT_EQ(g->static_gain, 1024);
        EXPECT_EQ(g->pwr_gain, 32767);
        EXPECT_EQ(g->exp_gain, 32767);
        EXPECT_EQ(g->dg_gain, 4096);
        EXPECT_EQ(g->start_cnt, 1);
        EXPECT_EQ(g->vce_idx_max, 30);
        EXPECT_EQ(g->dg_level, 4096);
        EXPECT_EQ(g->exp_level, 1);
    }
    // One Q15 tap of 32767 followed by 89 zeros passes the signal through unchanged.
    EXPECT_EQ(d->dl_gain.fir_prev[0], 32767);
    for (int k = 1; k < 90; ++k) ASSERT_EQ(d->dl_gain.fir_prev[k], 0) << k;
    EXPECT_EQ(d->dl_gain.eq_blk[40], 1024);
    EXPECT_EQ(d->dl_gain.eq_blk[41], 2);
    // Levels count 256 steps to a dB, so 25600 stands for 100 dB.
    EXPECT_EQ(d->ul_gstate.gdrc_threshold[5], 25600);
    EXPECT_EQ(d->dl_gstate.gdrc_gain, 1024);
    EXPECT_EQ(d->dl_hp[0].b, HP_IIR_coef_b1_16k_set);
    EXPECT_EQ(d->dl_hp[1].a, HP_IIR_coef_a2_16k_set);
    // 5772 / 1024 is 5.64, so the AGC gain begins about 15 dB above its floor.
    EXPECT_EQ(d->dl_agc.dagc_gain, 5772);
    EXPECT_EQ(d->dl_agc.dagc_floor, 1024);
    EXPECT_EQ(h.ctx()->nr->asie_rec.asie_gain, 4096);
    EXPECT_EQ(h.ctx()->nr->asie_rec.release_steps, 200);
}

// Only mode 1 leaves the level alone around the reducer; modes 0, 2 and 3 share one pair of gains.
TEST(DrcState, UplinkReducerGainsFollowTheDrcMode) {
    struct Case {
        uint16_t mode;
        uint16_t in_gain;
        int16_t in_shift;
        uint16_t out_gain;
        int16_t out_shift;
    } cases[] = {{1, 16384, 1, 16384, 1},
                 {0, 25967, 2, 20626, -1},
                 {2, 25967, 2, 20626, -1},
                 {3, 25967, 2, 20626, -1}};
    for (const Case& c : cases) {
        Host h(ENH_MODE_SPEECH_16K);
        h.word(4, uint16_t(c.mode << 12));
        h.start();
        const DRC_struct* d = h.ctx()->drc;
        EXPECT_EQ(d->nr_in_gain, c.in_gain) << c.mode;
        EXPECT_EQ(d->nr_in_shift, c.in_shift) << c.mode;
        EXPECT_EQ(d->nr_out_gain, c.out_gain) << c.mode;
        EXPECT_EQ(d->nr_out_shift, c.out_shift) << c.mode;
        // In and out cancel: gain * 2^shift is 10 dB up in, 10 dB down out.
        const double in = c.in_gain / 32768.0 * std::pow(2.0, c.in_shift);
        const double out = c.out_gain / 32768.0 * std::pow(2.0, c.out_shift);
        // For mode 0, 25967 / 32768 x 4 = 3.170 and 20626 / 32768 / 2 = 0.3147; their product
        // 0.9976 is -0.02 dB, inside the tolerance. Mode 1 gives 0.5 x 2 on both sides, exactly 1.
        EXPECT_NEAR(20 * std::log10(in * out), 0.0, 0.03) << "table rounding only";
    }
}

TEST(DrcState, ResetsByBounderIndexAndPresets) {
    struct Case {
        uint16_t bnd;
        int16_t ul_ceiling, gdrc, agc;
    } cases[] = {{0, 16384, 0, 29200},
                 {1, 8192, 0, 18416},
                 {2, 9974, -1101, 20672},
                 {3, 13945, -358, 23184}};
    for (const Case& c : cases) {
        Host h(ENH_MODE_SPEECH_16K);
        // The bounder index sits from bit 2 upwards in word 3 and in word 5, and each case gives
        // both words the same index.
        h.word(3, uint16_t(c.bnd << 2));
        h.word(5, uint16_t(0x2000 | (c.bnd << 2)));
        h.start();
        const DRC_struct* d = h.ctx()->drc;
        EXPECT_EQ(d->ul_gain.bnd_thr, c.ul_ceiling) << c.bnd;
        // The downlink record's threshold is still 0 after start, whatever the index.
        EXPECT_EQ(d->dl_gain.bnd_thr, 0);
        // The ceiling is in 1/256 dB: -1101 is -4.3 dB and -358 is -1.4 dB. Indices 0 and 1 both
        // leave it at 0 dB.
        EXPECT_EQ(d->ul_gstate.gdrc_ceiling, c.gdrc) << c.bnd;
        EXPECT_EQ(d->dl_gstate.gdrc_ceiling, c.gdrc) << c.bnd;
        EXPECT_EQ(d->dl_agc.dagc_ceiling, c.agc) << c.bnd;
        EXPECT_EQ(d->ul_gain.exp_prev_gain, 32767);
        for (int16_t g : h.ctx()->nr->echo_band_gain) EXPECT_EQ(g, 32767);
    }
    // Selection 0 ends on the same tables as uplink 3 and downlink 7, so the pointers cannot tell
    // "no preset" from those two. For the downlink, dl_block makes the difference through
    // eq_blk[8] and eq_blk[9].
    struct Preset {
        uint16_t ul, dl;
        const int16_t *ul_ptr, *dl_ptr;
        bool dl_block;
    } presets[] = {{0, 0, UL_IIR_coef_16k_set3, IIR_coef_16k_set7, false},
                   {1, 3, UL_IIR_coef_16k_set1, IIR_coef_16k_set3, true},
                   {2, 6, UL_IIR_coef_16k_set2, IIR_coef_16k_set6, true},
                   {3, 7, UL_IIR_coef_16k_set3, IIR_coef_16k_set7, true}};
    for (const Preset& p : presets) {
        Host h(ENH_MODE_SPEECH_16K);
        h.word(3, uint16_t(p.ul << 6));
        h.word(8, p.dl);
        h.start();
        const DRC_struct* d = h.ctx()->drc;
        EXPECT_EQ(d->ul_eq_ptr, p.ul_ptr) << p.ul;
        EXPECT_EQ(d->dl_eq_ptr, p.dl_ptr) << p.dl;
        // A preset writes a pass-through block in the preset format; none leaves the host one.
        EXPECT_EQ(d->dl_gain.eq_blk[8], p.dl_block ? 1024 : 0) << p.dl;
        EXPECT_EQ(d->dl_gain.eq_blk[9], p.dl_block ? 2 : 0) << p.dl;
        EXPECT_EQ(d->dl_gain.eq_blk[40], 1024);
    }
}

TEST(DrcState, PowerLimitTableBySelection) {
    for (uint16_t sel : {0, 1, 2, 3, 5}) {
        // power_limit is a global table that outlives each Host, so the marker -1 has to go in
        // before start(). If it is still there afterwards, the selection wrote nothing, as with 5.
        power_limit[0] = -1;
        Host h(ENH_MODE_SPEECH_16K);
        h.word(5, uint16_t(0x2000 | (sel << 10)));
        h.start();
        const int16_t want = sel <= 1 ? 4308 : sel == 2 ? 2159 : sel == 3 ? 860 : -1;
        EXPECT_EQ(power_limit[0], want) << sel;
    }
}

TEST(DrcState, GraphicalResetAndLimiterBands) {
    Host h(ENH_MODE_SPEECH_16K);
    h.start();
    DRC_struct* d = h.ctx()->drc;
    // 900 differs from the initial 1024, so the checks below can tell a gain copied from the
    // bounder from one set back to its default.
    d->dl_gain.bnd_gain = 900;
    d->dl_gstate.gdrc_level = 77;
    d->dl_gdrc_delay_buf[10] = 5;
    d->mbdrc_band[2].bhist[1] = 9;
    d->mbdrc_band[2].bheld_level = 9;
    d->mbpl_delay[100] = 3;
    ENH_API_Reset_GDRC(h.ctx());
    EXPECT_EQ(d->dl_gstate.gdrc_gain, 900);
    EXPECT_EQ(d->dl_gstate.gdrc_level, 0);
    // 31 is the exponent of an empty level history, which goes with the cleared levels.
    EXPECT_EQ(d->dl_gstate.gdrc_hist_exp, 31);
    EXPECT_EQ(d->dl_gdrc_delay_buf[10], 0);
    EXPECT_EQ(d->mbdrc_band[2].bgain_cur, 900);
    EXPECT_EQ(d->mbdrc_band[2].bhist[1], 0);
    EXPECT_EQ(d->mbdrc_band[2].bheld_level, 0);
    EXPECT_EQ(d->mbdrc_band[2].bhist_exp, 31);
    EXPECT_EQ(d->mbpl_delay[100], 0);
    EXPECT_EQ(h.ctx()->nr->nr_dir, NR_DIR_DL);
    // At another frame length the limiter keeps its state.
    h.ctx()->nr->nr_frame_len = 960;
    d->mbdrc_band[0].bhist[0] = 4;
    // The earlier reset cleared the band history, so a surviving 4 shows that this call skipped
    // the bands because of the frame length.
    GDRC_DL_Reset(h.ctx()->nr, d);
    EXPECT_EQ(d->mbdrc_band[0].bhist[0], 4);
}

// Magnitude response (dB) of a 90-tap Q15 FIR at f Hz, 16 kHz.
double fir_db(const int16_t* h, double f) {
    // Evaluates the filter's Fourier sum at the single frequency f; one tap of 32767 reads about 0
    // dB at any f.
    std::complex<double> s = 0;
    for (int k = 0; k < 90; ++k) s += (h[k] / 32768.0) * std::polar(1.0, -2 * kPi * f * k / 16000);
    return 20 * std::log10(std::abs(s));
}

TEST(DrcState, EightKilohertzFirIsExtendedToSixteenKilohertz) {
    Host h(ENH_MODE_SPEECH_16K, 8000);
    h.rec[0].fir_coef[0][0][0] = 32767;  // the host's 8 kHz uplink FIR: one tap
    h.rec[0].fir_coef[0][1][0] = 32767;
    h.word(54, 0x8000);
    h.start();
    const NR_struct* nr = h.ctx()->nr;
    ASSERT_EQ(nr->is_8k, 1);
    for (const int16_t* fir : {nr->ul_fir, nr->dl_fir}) {
        // a and b track the largest and second largest taps by magnitude. A new largest hands its
        // old place to b before a moves, and the k != a test keeps the two indices distinct.
        int a = 0, b = 1;
        for (int k = 0; k < 90; ++k) {
            if (std::abs(fir[k]) > std::abs(fir[a]))
                b = a, a = k;
            else if (k != a && std::abs(fir[k]) > std::abs(fir[b]))
                b = k;
        }
        EXPECT_EQ(std::min(a, b), 43);
        EXPECT_EQ(std::max(a, b), 44);
        // The ratio is signed, so the two middle taps must agree in sign as well as in size; the
        // peak then lies between them, about 43.5 samples in.
        EXPECT_NEAR(double(fir[a]) / fir[b], 1.0, 0.05) << fir[a] << " " << fir[b];
        // An 8 kHz filter describes nothing above 4 kHz, so the sweep to 7 kHz also covers the
        // band that the extension has to fill.
        for (double f = 100; f <= 7000; f += 100)
            EXPECT_NEAR(fir_db(fir, f), -0.2, 0.5) << f << " Hz";
    }
    // At 16 kHz, or with the extension off, the copies keep what was loaded.
    Host k(ENH_MODE_SPEECH_16K, 8000);
    k.rec[0].fir_coef[0][0][0] = 32767;
    k.start();
    // Word 54 is not set for this host. The extension would have moved the peak to taps 43 and 44,
    // so 32767 at tap 0 shows an untouched copy.
    EXPECT_EQ(k.ctx()->nr->ul_fir[0], 32767);
    EXPECT_EQ(k.ctx()->nr->ul_fir[4], 0);
}

TEST(DrcState, ExtensionInterpolatorIsFlatBelowThreeAndAHalfKilohertz) {
    // The interpolation filter at the doubled rate: its doubled products keep the
    // taps' scale (each phase sums to about one half) and its response is flat.
    auto response = [](double f) {
        std::complex<double> s = 0;
        for (int k = 0; k < 10; ++k)
            s += LPF[k] / 32768.0 * std::polar(1.0, -2 * kPi * f * k / 16000);
        return std::abs(s);
    };
    // At 0 Hz the response is the plain sum of the taps, 32726 / 32768 = 0.9987. The taps are
    // integers, which allows the tight tolerance.
    EXPECT_NEAR(response(0), 2 * 16363 / 32768.0, 1e-9);
    // Dividing by the 0 Hz response takes out that scale, leaving only the ripple to be measured.
    for (double f = 100; f <= 3600; f += 100)
        EXPECT_NEAR(20 * std::log10(response(f) / response(0)), 0.0, 0.03) << f << " Hz";
}

}  // namespace
