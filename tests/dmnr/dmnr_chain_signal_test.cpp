// The handset chain on made signals: coherent noise arriving from outside the
// look direction is cancelled by the spatial filter while a near talker keeps
// its level; with microphone 1 silent the chain moves the uplink to
// microphone 2.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dmnr_rig.h"

namespace {

using namespace dmnrrig;

constexpr double kSeconds = 14;
constexpr double kNoiseRms = 32768.0 * 0.0398;   // -28 dBFS
constexpr double kTalkerRms = 32768.0 * 0.1496;  // about -16.5 dBFS
constexpr double kOnset = 0.5;                   // burst start within each second

// The talker opens each second half a second in: the call opens on noise,
// which the chain tracks (its quiet-surroundings bypass holds until it has).
std::vector<double> talker(size_t n) {
    return dmnrrig::talker(n, kTalkerRms, kOnset);
}

struct Pair {
    std::vector<int16_t> mic1, mic2;
};

// The noise on both microphones (6 samples later on microphone 2, outside the
// CB's look window), the talker on microphone 1 and 30 dB lower, 2 samples
// later, on microphone 2.
Pair noisy_talk() {
    const size_t n = size_t(kSeconds * kRate);
    const std::vector<double> noise = white(n, kNoiseRms, 7);
    const std::vector<double> s = talker(n);
    std::vector<double> s2 = delayed(s, 2);
    for (double& x : s2) x *= std::pow(10.0, -30.0 / 20);
    return {pcm(noise, s), pcm(delayed(noise, 6), s2)};
}

TEST(HandsetChainSignal, SpatialFilterCancelsCoherentNoiseAndKeepsTheTalker) {
    const Pair in = noisy_talk();
    // The call path of mode 2 without the CB post-processor (mode 64): its
    // harmonicity VAD stays set a few frames past each burst, and filter B,
    // adapting while it is set, learns this perfectly coherent noise, which then
    // leaves the spatial filter's reference. Spatial filter on / off, all else
    // the same.
    Call on(0x0021, ENH_MODE_SPEECH_2MIC), off(0x0001, ENH_MODE_SPEECH_2MIC);
    on.start();
    off.start();
    const std::vector<int16_t> y_on = on.run(in.mic1, in.mic2);
    const std::vector<int16_t> y_off = off.run(in.mic1, in.mic2);
    // Both outputs carry the same processing delay.
    const double lag = best_lag(in.mic1, y_off, 2 * kRate, 4000, 1200) / double(kRate);
    double worst_noise = 1e9, worst_level = 0;
    for (int sec = 4; sec < int(kSeconds); ++sec) {
        const double n0 = sec + kOnset + 0.7 + lag, n1 = sec + kOnset + 1.0 + lag;
        if (n1 * kRate > y_on.size()) break;
        const double cut = db(power(y_off, n0, n1)) - db(power(y_on, n0, n1));
        worst_noise = std::fmin(worst_noise, cut);
        const double s0 = sec + kOnset + 0.05 + lag, s1 = sec + kOnset + 0.4 + lag;
        const double level = std::fabs(db(power(y_on, s0, s1)) - db(power(y_off, s0, s1)));
        worst_level = std::fmax(worst_level, level);
    }
    EXPECT_GE(worst_noise, 10.0) << "noise between bursts lowered by only " << worst_noise << " dB";
    EXPECT_LE(worst_level, 1.5) << "talker level moved by " << worst_level << " dB";
}

// With microphone 1 silent and noise on microphone 2 alone, every block votes
// for microphone 2; after more than 300 votes the next frame's uplink carries
// microphone 2. The reset clears the selection switch until the next update.
TEST(HandsetChainSignal, SilentMicrophoneOneMovesTheUplinkToMicrophoneTwo) {
    const size_t n = size_t(6 * kRate);
    const std::vector<int16_t> noise = pcm(white(n, kNoiseRms, 11));
    const std::vector<int16_t> silent(n, 0);
    auto frame_dbfs = [](const std::vector<int16_t>& y, int f) {
        return dbfs(power(y, f * 0.02, (f + 1) * 0.02));
    };

    Call sel(0x0021);
    sel.word(14, 0x0800);  // microphone selection on
    sel.start();
    sel.update();  // the reset left the selection off
    std::vector<int> blocks;
    const std::vector<int16_t> y =
        sel.run(silent, noise, [&](int) { blocks.push_back(sel.bank()->blk_count - 3); });
    int holding_301 = 0;
    while (blocks[size_t(holding_301)] < 301) ++holding_301;
    int first_loud = 0;
    while (first_loud < int(blocks.size()) && frame_dbfs(y, first_loud) < -90) ++first_loud;
    EXPECT_GT(first_loud, holding_301)
        << "the uplink carried microphone 2 from frame " << first_loud;
    EXPECT_LT(first_loud * 0.02, 1.0)
        << "the uplink carried microphone 2 from " << first_loud * 0.02 << " s";

    // The same noise on microphone 1 without dual-microphone processing.
    Call single(0x0020);
    single.start();
    const std::vector<int16_t> ref = single.run(noise, silent);
    const double diff = dbfs(power(y, 2, 6)) - dbfs(power(ref, 2, 6));
    EXPECT_LE(std::fabs(diff), 1.0)
        << "microphone 2 carried " << diff << " dB off the single-microphone level";

    Call once(0x0021);
    once.word(14, 0x0800);
    once.start();
    const std::vector<int16_t> y_once = once.run(silent, noise);
    EXPECT_LT(dbfs(power(y_once, 0, 5)), -90)
        << "without the second update the uplink left microphone 1";
}

}  // namespace
