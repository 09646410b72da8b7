// The downlink intelligibility enhancer through its exported functions: the
// intelligibility index against equal, louder and quieter noise, the spectral
// contrast gains around one and two peaks, the safe gain's ramps, and a voiced
// spectrum in loud noise driving the gain to its target.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ndc/nr16/nr16_stages.h"

namespace {

// Exercises the enhancer from its parts up to the whole: the intelligibility index and its
// lookups, the spectral contrast gains, the safe gain's ramps, and then the driver that combines
// them. Each record is filled with 0x5A before ASIE_prms_init, so a start value the initialiser
// failed to set would show up as garbage and not as a convenient zero. The record carries smoothed
// levels and ramp positions from hop to hop, which is why many tests call the same function
// repeatedly on one record. Gains use 4096 as unity, while contrast gains and the index use 32767
// as their top.
asie_struct fresh_record() {
    asie_struct a;
    std::memset(&a, 0x5A, sizeof a);
    ASIE_prms_init(&a);
    return a;
}

TEST(AsieIndex, AudibilityBySpeechToNoiseRatio) {
    // Audibility rises linearly from 0 at -15 dB to full at +15 dB, and 15 dB is 3840 in Q8. A
    // difference of 1920 gives (1920 + 3840) / 7680 = 0.75, which is 24576.
    struct Case {
        int16_t speech, noise;  // Q8 dB
        int16_t want;
    } cases[] = {{8000, 8000, 16384},    {8000 + 3840, 8000, 32767}, {8000 + 7680, 8000, 32767},
                 {8000 - 3840, 8000, 0}, {8000 - 7000, 8000, 0},     {8000 + 1920, 8000, 24576}};
    for (const Case& c : cases)
        EXPECT_EQ(mapping_function(c.speech, c.noise), c.want)
            << "speech - noise = " << (c.speech - c.noise) / 256.0 << " dB";
    const int16_t level[7] = {5000, 6000, 7000, 8000, 9000, 10000, 11000};
    EXPECT_NEAR(getSII(level, level), 16384, 2) << "half audible in every band";
    int16_t loud[7];
    for (int b = 0; b < 7; ++b) loud[b] = int16_t(level[b] + 3840);
    EXPECT_NEAR(getSII(loud, level), 32767, 2) << "the importances sum to 1";
    EXPECT_EQ(getSII(level, loud), 0);
}

TEST(AsieIndex, EqualBandEnergiesGiveHalfTheIndex) {
    asie_struct a = fresh_record();
    uint32_t es[128], en[256];
    for (int k = 0; k < 128; ++k) es[k] = 5000000;
    for (int k = 0; k < 256; ++k) en[k] = 5000000;
    int16_t sii = 0;
    // The speech energies are used as they come, but the noise bands are smoothed in the record,
    // so the index settles only after repeated hops.
    for (int h = 0; h < 80; ++h) sii = calculateSII(es, en, &a);  // the noise bands settle
    EXPECT_NEAR(sii, 16384, 2);
    // Band 3 spans 12 bins, so its smoothed energy tends to the sum 12 * 5000000, not to the
    // average per bin.
    EXPECT_NEAR(a.noise_ob_smooth[3], 12 * 5000000.0, 12 * 5000000.0 * 1e-3);
}

TEST(AsieIndex, LevelLookup) {
    EXPECT_EQ(lookLog10Table(0), 0);
    EXPECT_EQ(lookLog10Table(2), 256) << "above threshold 1: 1 dB";
    // The result is in dB with 8 fractional bits: a power just over 10^6 is 60 dB, hence 60 * 256.
    EXPECT_EQ(lookLog10Table(1000001), 60 * 256);
    EXPECT_EQ(lookLog10Table(2147483647), 89 * 256) << "the last entry is never selected";
    EXPECT_EQ(binarySearch(ASIE_NoisePower_Thd, 0, 30, 100000), 7) << "the entry below, not equal";
    EXPECT_EQ(binarySearch(ASIE_NoisePower_Thd, 0, 30, 100001), 8);
    EXPECT_EQ(binarySearch(ASIE_NoisePower_Thd, 0, 30, 1 << 30), 29)
        << "index 30 is never returned";
    EXPECT_EQ(binarySearch_fract16(ASIE_MicGain_Thd, 0, 28, 0), 0);
}

// Emphasised spectrum with energy falling away from the given peaks.
void peaked_spectrum(Cmplx16* h, std::initializer_list<int> peaks) {
    for (int k = 0; k < 128; ++k) {
        // The start value exceeds any distance within 128 bins, so the nearest peak always
        // replaces it. The amplitude is then 20000 on a peak, 10000 one bin away and 6666 two bins
        // away.
        int d = 1000;
        for (int p : peaks) d = std::min(d, std::abs(k - p));
        h[k].re = int16_t(20000 / (1 + d));
        h[k].im = 0;
    }
}

TEST(AsieContrast, OnePeakFallsByNineTenthsPerBin) {
    Cmplx16 h[128];
    peaked_spectrum(h, {10});
    int16_t g[128];
    spectralContrastEnhancement(h, g);
    EXPECT_EQ(g[10], 32767);
    double want = 32767;
    for (int d = 1; d <= 53; ++d) {
        // The value is truncated after every bin, giving 29490 and then 26540, so the expected
        // figure has to be stepped in the same way. A single power of 0.9 would drift from it,
        // which is why the second comparison further down has a wider margin.
        want = std::floor(want * 58982 / 65536);  // the stated 0.9 decay per bin
        // Only ten bins lie below the peak at 10, so the left flank ends at bin 0 while the right
        // one runs on to bin 63.
        if (d <= 10) {
            EXPECT_EQ(g[10 - d], int16_t(want)) << "bin " << 10 - d;
        }
        EXPECT_EQ(g[10 + d], int16_t(want)) << "bin " << 10 + d;
        EXPECT_NEAR(g[10 + d], 32767 * std::pow(0.9, d), 32767 * std::pow(0.9, d) * 0.02 + 10);
    }
    // Peaks are sought in the first 64 bins only, and the upper half repeats the gain of bin 63.
    for (int k = 64; k < 128; ++k) EXPECT_EQ(g[k], g[63]) << "bin " << k;
}

TEST(AsieContrast, TwoPeaksShareTheValleyAndFlatSpectraKeepUnity) {
    Cmplx16 h[128];
    peaked_spectrum(h, {10, 13});
    int16_t g[128];
    spectralContrastEnhancement(h, g);
    EXPECT_EQ(g[10], 32767);
    EXPECT_EQ(g[13], 32767);
    EXPECT_EQ(g[11], (32767 * 58982) >> 16) << "the first peak's flank";
    EXPECT_EQ(g[12], (32767 * 58982) >> 16) << "the second peak's flank";
    int16_t peaks[64], gaps[65];
    ASSERT_EQ(getSpecPeak(h, peaks, gaps), 2);
    // The gaps are the distance from bin 0 to the first peak, between neighbouring peaks, and from
    // the last peak to 64. Together they always make 64: here 10 + 3 + 51.
    EXPECT_EQ(gaps[0], 10);
    EXPECT_EQ(gaps[1], 3);
    EXPECT_EQ(gaps[2], 64 - 13);
    for (int k = 0; k < 128; ++k) h[k] = Cmplx16{int16_t(100 + 50 * k), 0};  // monotonic
    spectralContrastEnhancement(h, g);
    for (int k = 0; k < 128; ++k) ASSERT_EQ(g[k], 32767) << "bin " << k;
}

TEST(AsieContrast, LowPeaksKeepFourTenthsAndHighPeaksHalfOfTheirGroupMaximum) {
    int32_t lm[64] = {};
    lm[5] = 1000;
    lm[12] = 398;  // below 0.4 of the low maximum (399 after truncation): dropped
    lm[20] = 400;
    lm[30] = 800;
    lm[40] = 399;  // below half the high maximum: dropped
    lm[50] = 400;
    int16_t idx[64], peaks[64], gaps[65];
    ASSERT_EQ(getLocalMaxIdx(lm, idx), 6);
    // Bins 5, 12 and 20 are measured against 1000, the maximum of the lower group, and bins 30, 40
    // and 50 against 800. A peak equal to half its group's maximum stays, as the 400 at bin 50
    // shows.
    ASSERT_EQ(getSpecImportantPeak(lm, idx, 25, peaks, gaps), 4);
    EXPECT_EQ(peaks[0], 5);
    EXPECT_EQ(peaks[1], 20);
    EXPECT_EQ(peaks[2], 30);
    EXPECT_EQ(peaks[3], 50);
    EXPECT_EQ(gaps[4], 14);
}

TEST(AsieSafeGain, NoSpeechAttackAndRelease) {
    asie_struct a = fresh_record();
    // An arbitrary value that neither the start nor a ramp would produce, so any write on the
    // no-speech path is visible.
    a.smooth_gain = 9000;
    EXPECT_EQ(safeGainControl(12000, 0, 1, 50, 200, &a), 4096) << "no speech";
    EXPECT_EQ(a.prev_loud, 1);
    EXPECT_EQ(a.smooth_gain, 9000) << "nothing else moves";

    // Attack: from the last release value (4096) toward the smoothed target over 50 hops.
    asie_struct b = fresh_record();
    uint16_t g = 0, last = 4096;
    for (int h = 1; h <= 50; ++h) {
        g = safeGainControl(12000, 1, 1, 50, 200, &b);
        ASSERT_GE(g, last) << "hop " << h;
        ASSERT_LE(g, b.smooth_gain) << "hop " << h;
        if (h == 1) {
            // An even fiftieth of the range is 7904 / 50, about 158, so a first hop below 7904 /
            // 40 = 197 shows that the ramp began at unity and did not jump.
            EXPECT_LT(g, 4096 + (12000 - 4096) / 40) << "the ramp starts at 4096";
        }
        last = g;
    }
    EXPECT_NEAR(g, b.smooth_gain, 0.01 * b.smooth_gain) << "the ramp has arrived";
    EXPECT_NEAR(b.smooth_gain, 12000, 10);
    EXPECT_EQ(safeGainControl(12000, 1, 1, 50, 200, &b), b.smooth_gain);

    // Release: a linear fall back to 4096 over 200 hops.
    const int start = b.smooth_gain;
    // The step is truncated to 39, so 200 hops remove 7800 of roughly 7904 and leave about 104
    // above unity. The hop after the ramp then drops straight to 4096.
    const int step = (start - 4096) / 200;  // the ramp's whole step
    for (int h = 1; h <= 200; ++h) {
        g = safeGainControl(12000, 1, 0, 50, 200, &b);
        ASSERT_EQ(g, start - h * step) << "hop " << h;
    }
    EXPECT_LT(g - 4096, (start - 4096) / 50) << "within 2 % of the range after 200 hops";
    EXPECT_EQ(safeGainControl(12000, 1, 0, 50, 200, &b), 4096);

    // Without an attack ramp the gain follows the smoothed gain at once.
    asie_struct c = fresh_record();
    EXPECT_EQ(safeGainControl(12000, 1, 1, 0, 200, &c), c.smooth_gain);
    // One hop closes 0.9 of the gap, reaching about 11209; the bound of 0.85, about 10814, leaves
    // room for rounding.
    EXPECT_GT(c.smooth_gain, 4096 + int(0.85 * (12000 - 4096))) << "0.9 of the gap per hop";
}

// A voiced spectrum (harmonics of 200 Hz falling 6 dB per octave) and a
// near-end noise spectrum whose octave-band energy is the speech's plus `db`.
struct VoicedScene {
    Cmplx16 x[128];
    int32_t noise[256];
    explicit VoicedScene(double db) {
        std::memset(x, 0, sizeof x);
        for (int h = 1; h * 200 < 7900; ++h) {
            // Bins are 62.5 Hz apart, so 200 Hz falls at 3.2, rounds to 3 and lands in entry 2.
            const int k = int(std::lround(h * 200 / 62.5)) - 1;  // value k is bin k + 1
            const double amp = 1200.0 / h;
            x[k].re = int16_t(x[k].re + amp);
            // Each harmonic also leaks 0.4 of its amplitude into both neighbours with opposite
            // signs. Adding to what is already there keeps contributions from nearby harmonics.
            if (k > 0) x[k - 1].im = int16_t(x[k - 1].im + 0.4 * amp);
            if (k < 127) x[k + 1].im = int16_t(x[k + 1].im - 0.4 * amp);
        }
        // Noise calibration at the lowest microphone gain: x 10^1.5 x 11703 / 16384.
        const double cal = 530565156.0 / 16777216 * 11703 / 16384;
        const int end[7] = {3, 6, 11, 23, 45, 90, 128};
        int first = 0;
        for (int b = 0; b < 7; ++b) {
            double s = 0;
            for (int k = first; k < end[b]; ++k)
                s += double(x[k].re) * x[k].re + double(x[k].im) * x[k].im;
            // The band's speech energy is raised by db and spread evenly over its bins. Dividing
            // by cal in the next line cancels the calibration gain of about 22.6, so the chosen
            // ratio holds after calibration.
            const double per_bin = s * std::pow(10.0, db / 10) / (end[b] - first);
            for (int k = first; k < end[b]; ++k) noise[k] = int32_t(2 * per_bin / cal);
            first = end[b];
        }
        // The noise spectrum is twice as long as the speech spectrum, so the bins above it repeat
        // the last computed level.
        for (int k = 128; k < 256; ++k) noise[k] = noise[127];
    }
    double energy(const Cmplx16* v) const {
        double e = 0;
        for (int k = 0; k < 128; ++k) e += double(v[k].re) * v[k].re + double(v[k].im) * v[k].im;
        return e;
    }
};

TEST(AsieDriver, VoicedSpeechInLoudNoiseDrivesTheGainToItsTarget) {
    const VoicedScene scene(10.0);
    asie_struct a = fresh_record();
    a.asie_speech = 1;
    uint16_t g = 0;
    double target = 0, balanced_db = 0;
    for (int h = 0; h < 40; ++h) {
        Cmplx16 y[128];
        // Speech and noise are copied afresh for every hop because the driver changes both in
        // place; reusing them would feed its own output back in.
        std::memcpy(y, scene.x, sizeof y);
        int32_t noise[256];
        std::memcpy(noise, scene.noise, sizeof noise);
        g = adaptive_speech_intelligibility_enhancement(&a, y, noise);
        // A demand of 32767 gives 4095 per safe gain level, so level 1 would reach 8191, about
        // twice unity. The target is worked out again each hop because the demand moves while the
        // noise bands settle.
        target = (a.sii_demand >> 3) * a.safe_gain_level + 4096;
        balanced_db = 10 * std::log10(scene.energy(y) / scene.energy(scene.x));
    }
    EXPECT_GT(a.noise_level_db, a.loud_noise_thd) << "loud noise";
    EXPECT_GT(a.sii_demand, 16384) << "little of the speech is audible";
    EXPECT_NEAR(g, target, 0.02 * target) << "safe gain after 40 hops";
    // Reshaping moves energy between bins but keeps the total within 1 dB, so the increase in
    // loudness comes from the returned gain.
    EXPECT_NEAR(balanced_db, 0.0, 1.0) << "balanced spectrum against the input";
}

TEST(AsieDriver, SpeechWellAboveTheNoiseKeepsUnity) {
    // Speech 20 dB above the noise lies beyond the 15 dB at which audibility is full, so there is
    // no demand, and unity must hold from the first hop.
    const VoicedScene scene(-20.0);
    asie_struct a = fresh_record();
    a.asie_speech = 1;
    for (int h = 0; h < 40; ++h) {
        Cmplx16 y[128];
        std::memcpy(y, scene.x, sizeof y);
        int32_t noise[256];
        std::memcpy(noise, scene.noise, sizeof noise);
        ASSERT_EQ(adaptive_speech_intelligibility_enhancement(&a, y, noise), 4096) << "hop " << h;
        ASSERT_EQ(std::memcmp(y, scene.x, sizeof y), 0) << "spectrum untouched";
    }
}

TEST(AsieDriver, NoiseBinsOfOneAreZeroedAndLevelZeroKeepsTheSpectrum) {
    const VoicedScene scene(10.0);
    asie_struct a = fresh_record();
    a.asie_speech = 1;
    a.enhance_level = 0;
    int32_t noise[256];
    std::memcpy(noise, scene.noise, sizeof noise);
    // The two bins straddle the limit: 1 is cleared and 2 survives. This noise array is filled
    // once, outside the loop, so the driver's writes persist through all ten hops.
    noise[200] = 1;
    noise[201] = 2;
    Cmplx16 y[128];
    for (int h = 0; h < 10; ++h) {
        std::memcpy(y, scene.x, sizeof y);
        adaptive_speech_intelligibility_enhancement(&a, y, noise);
    }
    EXPECT_EQ(noise[200], 0);
    EXPECT_EQ(noise[201], 2);
    EXPECT_EQ(std::memcmp(y, scene.x, sizeof y), 0) << "enhance level 0: no reshaping";
    EXPECT_GT(a.asie_gain_target, 4096) << "the target still follows the demand";
}

}  // namespace
