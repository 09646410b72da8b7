// Tone detectors of the 16 kHz noise reducer on spectra the test writes: the
// drop above a peak (20 dB in the low and guard ranges, 30 dB elsewhere), the
// 6 dB change veto, the downlink's wider tolerance, and the hands-free
// detector's dominance and repeat rules.
#include <gtest/gtest.h>

#include <cmath>

#include "ndc/nr16/nr16_rig.h"

namespace {

using namespace nr16test;

// A spectrum at exponent 0 with the given mantissas (bins not named are 0) and
// a previous hop that matches it (the stationarity test passes), optionally
// with one bin's previous power scaled.
struct ToneSpectrum {
    Reducer r;
    int16_t hop[160] = {};
    nr_chan* ch;
    explicit ToneSpectrum(bool ul) : ch(r.prepare(ul, hop)) {
        std::fill(r.spec(), r.spec() + 512, 0);
        ch->spec_exp = 0;
        ch->prev_power_exp = 2;  // the current power's exponent 2e + 2
        std::fill(ch->prev_power, ch->prev_power + 128, 0);
    }
    void bin(int k, int16_t amp) {
        set_bin(r.spec(), k, amp);
        ch->prev_power[k - 1] = int16_t((int32_t(amp) * amp) >> 16);
    }
};

struct ToneCase {
    const char* name;
    bool ul;
    int peak;
    int16_t above;  // amplitude of the three bins starting three above the peak
    int changed;    // bin whose previous power is a quarter of the current one (0: none)
    int prev_div;
    uint16_t expected_cnt;
};

TEST(WbNrTone, StandardDetectorCases) {
    const ToneCase cases[] = {
        // Peak 8000: 20 dB down is 800 in amplitude, 30 dB down about 253.
        {"guard range, 26 dB drop", true, 14, 400, 0, 1, 2},
        {"above the guard range, 26 dB drop", true, 20, 400, 0, 1, 0},
        {"above the guard range, 36 dB drop", true, 20, 127, 0, 1, 2},
        {"guard range, 14 dB drop", true, 14, 1600, 0, 1, 0},
        {"guard range, peak changed 9 dB", true, 14, 400, 14, 8, 0},
        {"guard range, a bin changed 5 dB", true, 14, 400, 14, 3, 2},
        {"downlink low range", false, 7, 400, 0, 1, 3},
        {"downlink tolerates 15 dB below bin 20", false, 7, 400, 7, 32, 3},
        {"downlink vetoes 15 dB from bin 20", false, 21, 127, 21, 32, 0},
    };
    for (const ToneCase& c : cases) {
        ToneSpectrum s(c.ul);
        s.bin(c.peak, 8000);
        for (int k = c.peak + 3; k < c.peak + 6; ++k) s.bin(k, c.above);
        if (c.changed)
            s.ch->prev_power[c.changed - 1] = int16_t(s.ch->prev_power[c.changed - 1] / c.prev_div);
        WB_NR_ToneDetection(s.r.nr, s.ch, s.ch);
        EXPECT_EQ(s.ch->tone_cnt, c.expected_cnt) << c.name;
    }
}

TEST(WbNrTone, SilenceAndFlatSpectraHoldNoTone) {
    ToneSpectrum silent(true);
    silent.ch->tone_cnt = 2;
    WB_NR_ToneDetection(silent.r.nr, silent.ch, silent.ch);
    EXPECT_EQ(silent.ch->tone_cnt, 1) << "the hangover counts down";
    WB_NR_ToneDetection(silent.r.nr, silent.ch, silent.ch);
    WB_NR_ToneDetection(silent.r.nr, silent.ch, silent.ch);
    EXPECT_EQ(silent.ch->tone_cnt, 0) << "and stops at 0";
    ToneSpectrum flat(true);
    for (int k = 1; k < 128; ++k) flat.bin(k, 3000);
    WB_NR_ToneDetection(flat.r.nr, flat.ch, flat.ch);
    EXPECT_EQ(flat.ch->tone_cnt, 0);
}

// Hands-free detector: a main peak at bin 30 and a second peak at bin 50.
struct HandsFree {
    ToneSpectrum s{true};
    explicit HandsFree(int16_t second) {
        s.r.nr->hf_tone_on = 1;
        s.ch->prev_power_exp = 1;  // the previous hop's power at the scale of this one
        s.bin(30, 8000);
        s.bin(50, second);
        s.ch->prev_power[29] = int16_t((8000 * 8000) >> 16);
    }
    void detect() { WB_NR_ToneDetection_HandFree(s.r.nr, s.ch, s.ch); }
};

TEST(WbNrTone, HandsFreeDominantPeakIsAToneAtOnce) {
    // Bin powers 976 and 976 / 100: the ratio of the sums is far above 64.
    HandsFree h(800);
    h.detect();
    EXPECT_EQ(h.s.ch->tone_cnt, 2);
    EXPECT_EQ(h.s.r.nr->hf_tone_bin, 63) << "tracker cleared";
    EXPECT_EQ(h.s.r.nr->hf_tone_level, 0);
}

TEST(WbNrTone, HandsFreePeakBelowSixtyFourTimesNeedsARepeat) {
    // Second peak power 976 / 32: ratio 32, a quiet second peak.
    HandsFree h(1414);
    h.detect();
    EXPECT_EQ(h.s.ch->tone_cnt, 0) << "first hop of a new peak";
    EXPECT_EQ(h.s.r.nr->hf_tone_bin, 30);
    h.detect();
    EXPECT_EQ(h.s.ch->tone_cnt, 2) << "the same peak at the same level again";
    // A peak that moves more than a bin is a new peak.
    HandsFree moved(1414);
    moved.s.r.nr->hf_tone_bin = 33;
    moved.s.r.nr->hf_tone_level = 122;
    moved.detect();
    EXPECT_EQ(moved.s.ch->tone_cnt, 0);
}

TEST(WbNrTone, HandsFreeChangingPeakIsNoTone) {
    HandsFree h(800);
    h.s.ch->prev_power[29] = int16_t(h.s.ch->prev_power[29] / 8);
    h.s.r.nr->hf_tone_bin = 30;
    h.s.r.nr->hf_tone_level = 100;
    h.detect();
    EXPECT_EQ(h.s.ch->tone_cnt, 0);
    EXPECT_EQ(h.s.r.nr->hf_tone_bin, 63) << "tracker cleared";
}

}  // namespace
