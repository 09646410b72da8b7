// The loudspeaker variant on made signals: the delay of the chain with and
// without the post-filter, the post-filter's noise cut at its floor with the
// talker kept, and the move of the uplink to microphone 2 when microphone 1 is
// silent.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dmnr/spk/spk_rig.h"

namespace {

using namespace spkrig;

constexpr double kNoiseRms = 32768.0 * 0.0398;   // -28 dBFS
constexpr double kTalkerRms = 32768.0 * 0.1496;  // 15 dB above the noise in each band it covers
constexpr double kOnset = 0.5;                   // burst start within each second

// A 1 kHz tone on both microphones comes out one block later through the
// beamformer and 8 blocks later through the post-filter: the delayed
// microphone passes, the window pair reconstructs, and band 2 (the lone tone)
// passes at unity.
TEST(SpeakerSignal, DelayOfTheChainWithAndWithoutThePostFilter) {
    const size_t n = size_t(1.0 * kRate);
    std::vector<double> t = tone(n, 1000.0, 32768.0 * 0.1);
    for (size_t i = 0; i < n / 2; ++i) t[i] = 0;  // the onset marks the lag
    const std::vector<int16_t> x = pcm(t);
    auto run = [&](uint16_t w13) {
        SpkCall c(w13);
        c.start();
        return c.run(x, x);
    };
    const std::vector<int16_t> ref = run(0x0000), direct = run(0x0001), post = run(0x0003);
    const Match d = match(ref, direct, 7600, 3000, 400);
    const Match p = match(ref, post, 7600, 3000, 400);
    EXPECT_EQ(d.lag, 24);
    EXPECT_EQ(p.lag, 192);
    // The steady tone: level and SNR against the delayed reference.
    const Match steady = at_lag(ref, post, 10000, 4000, 192);
    EXPECT_LE(std::fabs(steady.level_db), 0.5) << "level " << steady.level_db << " dB";
    EXPECT_GE(steady.snr_db, 30.0) << "SNR " << steady.snr_db << " dB";
}

struct Talk {
    std::vector<int16_t> mic1, mic2;
};

// The same white noise on both microphones (microphone 2's copy 6 samples
// later) and the talker, 6 dB lower and 3 samples later on microphone 2.
Talk noisy_talk(double seconds) {
    const size_t n = size_t(seconds * kRate);
    const std::vector<double> noise = white(n, kNoiseRms, 7);
    const std::vector<double> s = talker(n, kTalkerRms, kOnset);
    return {pcm(noise, s), pcm(delayed(noise, 6), scaled(delayed(s, 3), -6))};
}

// The stationary post-filter at a -10 dB floor without the clamp: between the
// bursts the noise drops to the floor; in the bursts the talker keeps its level.
TEST(SpeakerSignal, PostFilterCutsTheNoiseToItsFloorAndKeepsTheTalker) {
    const double seconds = 16;
    const Talk in = noisy_talk(seconds);
    auto run = [&](uint16_t w13) {
        SpkCall c(w13);
        c.word(14, 0x0005);  // floor -10 dB with microphone 1 the main one
        c.word(53, 0x0010);  // no clamp
        c.start();
        return c.run(in.mic1, in.mic2);
    };
    const std::vector<int16_t> on = run(0x0103), off = run(0x0101);
    const double lag_off = best_lag(in.mic1, off, 2 * kRate, 4000, 1200) / double(kRate);
    const double lag_on = lag_off + 168.0 / kRate;  // 7 more blocks
    double cut_lo = 1e9, cut_hi = -1e9, worst_level = 0;
    for (int sec = 6; sec + 1 < int(seconds); ++sec) {
        const double n0 = sec + kOnset + 0.7, n1 = sec + 1 + kOnset;
        const double cut =
            db(power(off, n0 + lag_off, n1 + lag_off)) - db(power(on, n0 + lag_on, n1 + lag_on));
        cut_lo = std::fmin(cut_lo, cut);
        cut_hi = std::fmax(cut_hi, cut);
        const double s0 = sec + kOnset + 0.05, s1 = sec + kOnset + 0.4;
        const double level =
            db(power(on, s0 + lag_on, s1 + lag_on)) - db(power(off, s0 + lag_off, s1 + lag_off));
        worst_level = std::fmax(worst_level, std::fabs(level));
    }
    EXPECT_GE(cut_lo, 8.0) << "noise between bursts lowered by only " << cut_lo << " dB";
    EXPECT_LE(cut_hi, 10.5) << "noise between bursts lowered by " << cut_hi << " dB";
    EXPECT_LE(worst_level, 1.5) << "talker level moved by " << worst_level << " dB";
}

// Microphone 1 silent, the talker over quiet noise on microphone 2: each active
// block votes for microphone 2, about 260 a burst; the switch needs more than
// 300, so it comes in the second burst, and the third reaches the uplink in full.
TEST(SpeakerSignal, SilentMicrophoneOneMovesTheUplinkToMicrophoneTwo) {
    const size_t n = size_t(3.0 * kRate);
    const std::vector<double> noise = white(n, 32768.0 * 0.00316, 5);  // -50 dBFS
    const std::vector<int16_t> m2 = pcm(noise, talker(n, kTalkerRms, kOnset));
    const std::vector<int16_t> silent(n, 0);
    SpkCall c(0x0401);  // main-microphone selection on, post-filter off
    c.start();
    const std::vector<int16_t> y = c.run(silent, m2);
    SpkCall r(0x0000);
    r.start();
    const std::vector<int16_t> ref = r.run(m2, silent);
    const double first = dbfs(power(y, 0, kOnset + 0.45));
    EXPECT_LT(first, -90) << "the first burst reached the uplink at " << first << " dBFS";
    const double third = dbfs(power(y, 2 + kOnset + 0.02, 2 + kOnset + 0.42));
    const double want = dbfs(power(ref, 2 + kOnset + 0.02, 2 + kOnset + 0.42));
    EXPECT_LE(std::fabs(third - want), 1.0)
        << "third burst " << third << " dBFS against " << want << " dBFS on microphone 1";
    EXPECT_EQ(c.bank()->sel_main_mic, DMNR_MAIN_MIC2);
}

}  // namespace
