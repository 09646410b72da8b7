// The 16 kHz noise reducer's hop driven directly: analysis scale of a silent
// hop, the 96-sample delay of the overlap-add, the uplink input and output
// gains, the spectral tilt and content at the Nyquist frequency.
#include <gtest/gtest.h>

#include <cmath>

#include "ndc/nr16/nr16_rig.h"

namespace {

using namespace nr16test;

TEST(WbNrFrame, SilentHopGivesTheFloorScaleAndSilence) {
    struct Case {
        bool ul;
        int16_t in_shift;
        int expected_exp;
    } cases[] = {{true, 2, 2 - 19}, {true, 1, 1 - 19}, {false, 2, -19}};
    for (const Case& c : cases) {
        Reducer r({{8, 0x0FC0}});  // level 7 both ways
        r.drc->nr_in_shift = c.in_shift;
        int16_t hop[160] = {};
        nr_chan* ch = r.prepare(c.ul, hop);
        WB_NR_SbAnalysis(r.nr, r.drc, ch);
        EXPECT_EQ(ch->spec_norm, 35) << "norm 31 plus 4";
        EXPECT_EQ(ch->spec_exp, c.expected_exp) << (c.ul ? "uplink" : "downlink");
        for (int h = 0; h < 3; ++h) {
            r.hop(c.ul, hop);
            for (int16_t v : hop) ASSERT_EQ(v, 0);
        }
    }
}

TEST(WbNrFrame, OutputCarriesTheEndOfThePreviousHopAndTheStartOfThisOne) {
    Reducer r({{8, 0x0E00}});  // downlink level 7: the spectrum passes
    const std::vector<int16_t> x = pcm(white_noise(160 * 6, -20, 11));
    std::vector<int16_t> y(x);
    for (int h = 0; h < 6; ++h) r.hop(false, y.data() + 160 * h);
    for (int h = 1; h < 6; ++h) {
        for (int j = 0; j < 160; ++j) {
            // Output j of hop h: input 64 + j of hop h - 1, then input j - 96 of hop h.
            const int src = j < 96 ? 160 * (h - 1) + 64 + j : 160 * h + j - 96;
            ASSERT_NEAR(y[160 * h + j], x[src], 3) << "hop " << h << " sample " << j;
        }
    }
}

TEST(WbNrFrame, UplinkGainsOfModeZeroCancel) {
    Reducer r({{4, 0x0001}, {8, 0x01C0}});  // uplink on, DRC mode 0, level 7
    ASSERT_EQ(r.drc->nr_in_gain, 25967);
    ASSERT_EQ(r.drc->nr_in_shift, 2);
    ASSERT_EQ(r.drc->nr_out_gain, 20626);
    ASSERT_EQ(r.drc->nr_out_shift, -1);
    const std::vector<int16_t> x = pcm(speech_bursts(size_t(kFs * 1.6), -20));
    const std::vector<int16_t> y = r.run(true, x);
    double ex = 0, ey = 0;
    for (size_t i = 160; i < y.size(); ++i) {
        ex += double(x[i - kDelay]) * x[i - kDelay];
        ey += double(y[i]) * y[i];
    }
    const double db = 10 * std::log10(ey / ex);
    // +10 dB in (25967 x 4 / 32768), -10 dB out (20626 / 65536).
    const double expected = 20 * std::log10(25967.0 * 4 / 32768 * 20626.0 / 65536);
    EXPECT_NEAR(db, 0.0, 0.05) << "level of the output against the delayed input";
    EXPECT_NEAR(db, expected, 0.01);
}

TEST(WbNrFrame, NyquistContentPassesAtItsLevel) {
    for (double hz : {8000.0, 7950.0, 7800.0}) {
        Reducer r({{8, 0x0E00}});
        std::vector<int16_t> x = pcm(tone(160 * 30, hz, -20));
        if (hz == 8000.0)  // sampled at its zeros, the sine would vanish: alternate instead
            for (size_t i = 0; i < x.size(); ++i) x[i] = int16_t(i % 2 ? -3277 : 3277);
        const std::vector<int16_t> y = r.run(false, x);
        double ex = 0, ed = 0;
        for (size_t i = 320; i < y.size(); ++i) {
            const double d = double(y[i]) - x[i - kDelay];
            ex += double(x[i - kDelay]) * x[i - kDelay];
            ed += d * d;
        }
        EXPECT_GE(10 * std::log10(ex / ed), 50.0) << hz << " Hz";
    }
}

// Mantissas of a test spectrum: `lower` in bins 0..53, `tilt` in 54..127, a
// marker in the lower half of every word.
void fill_tilt_spectrum(int32_t* spec, int16_t lower, int16_t tilt) {
    for (int k = 0; k < 128; ++k) {
        set_bin(spec, k, k < 54 ? lower : tilt, k < 54 ? int16_t(-lower) : int16_t(-tilt));
        spec[2 * k] |= 0x1234;
        spec[2 * k + 1] |= 0x0567;
    }
}

TEST(WbNrFrame, TiltLiftsTheUpperBinsByTheTable) {
    struct Case {
        uint16_t sel;
        int16_t tilt;  // mantissa of the tilt range: 1000 leaves room (h 5), 10000 h 1, 20000 h 0
        int exp_step;
    } cases[] = {{1, 1000, 0}, {2, 10000, 1}, {3, 20000, 2}, {1, 20000, 2}};
    for (const Case& c : cases) {
        Reducer r;
        r.nr->pre_emph_sel = c.sel;
        int16_t hop[160] = {};
        nr_chan* ch = r.prepare(true, hop);
        int32_t* spec = r.spec();
        fill_tilt_spectrum(spec, 4000, c.tilt);
        ch->spec_exp = 3;
        WB_NR_pre_emphasis(r.nr, ch);
        EXPECT_EQ(ch->spec_exp, 3 + c.exp_step) << "selection " << c.sel << ", tilt " << c.tilt;
        const double scale = std::pow(2.0, ch->spec_exp - 3);
        const int16_t* t =
            c.sel == 1 ? pre_emphasis_1 : (c.sel == 2 ? pre_emphasis_2 : pre_emphasis_3);
        for (int k = 0; k < 128; ++k) {
            const double re = zwb::re_of(spec, k) * scale, im = zwb::im_of(spec, k) * scale;
            const double want = k < 54 ? 4000.0 : c.tilt * 4.0 * t[(k - 54) / 2] / 32768;
            EXPECT_NEAR(re, want, want * 0.002 + scale) << "bin " << k;
            EXPECT_NEAR(im, -want, want * 0.002 + scale) << "bin " << k;
            EXPECT_EQ(spec[2 * k] & 0xFFFF, 0x1234) << "the lower halves stay";
            EXPECT_EQ(spec[2 * k + 1] & 0xFFFF, 0x0567);
        }
    }
}

TEST(WbNrFrame, TiltOnlyOnTheUplinkWithASelection) {
    struct Case {
        bool ul;
        uint16_t sel;
    } cases[] = {{false, 1}, {true, 0}};
    for (const Case& c : cases) {
        Reducer r;
        r.nr->pre_emph_sel = c.sel;
        int16_t hop[160] = {};
        nr_chan* ch = r.prepare(c.ul, hop);
        fill_tilt_spectrum(r.spec(), 4000, 1000);
        int32_t before[256];
        std::copy(r.spec(), r.spec() + 256, before);
        ch->spec_exp = 3;
        WB_NR_pre_emphasis(r.nr, ch);
        EXPECT_EQ(ch->spec_exp, 3);
        EXPECT_TRUE(std::equal(before, before + 256, r.spec())) << "unchanged buffer";
    }
}

}  // namespace
