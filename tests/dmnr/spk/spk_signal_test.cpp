// The loudspeaker variant on made signals.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dmnr/spk/spk_rig.h"

namespace {

using namespace spkrig;

TEST(SpeakerSignal, DelayOfTheChain) {
    const size_t n = size_t(1.0 * kRate);
    std::vector<double> t = tone(n, 1000.0, 32768.0 * 0.1);
    for (size_t i = 0; i < size_t(0.5 * kRate); ++i) t[i] = 0;
    const std::vector<int16_t> x = pcm(t);
    auto run = [&](uint16_t w13) {
        SpkCall c(w13);
        c.start();
        return c.run(x, x);
    };
    const std::vector<int16_t> ref = run(0x0000), direct = run(0x0001), post = run(0x0003);
    const Match m0 = match(ref, direct, 7600, 3000, 400);
    const Match m1 = match(ref, post, 7600, 3000, 400);
    const Match s1 = match(ref, post, 10000, 4000, 400);
    EXPECT_EQ(m0.lag, 24);
    EXPECT_EQ(m1.lag, 192);
    std::printf("direct %d %.2f %.2f  post %d %.2f %.2f | %d %.2f %.2f\n", m0.lag, m0.level_db,
                m0.snr_db, m1.lag, m1.level_db, m1.snr_db, s1.lag, s1.level_db, s1.snr_db);
}

}  // namespace

namespace {

constexpr double kNoiseRms = 32768.0 * 0.0398;   // -28 dBFS
constexpr double kTalkerRms = 32768.0 * 0.1496;  // 15 dB above the noise in its bands
constexpr double kOnset = 0.5;

TEST(SpeakerSignal, PostFilterRig) {
    const double seconds = 16;
    const size_t n = size_t(seconds * kRate);
    const std::vector<double> noise = white(n, kNoiseRms, 7);
    const std::vector<double> s = talker(n, kTalkerRms, kOnset);
    const std::vector<int16_t> m1 = pcm(noise, s),
                               m2 = pcm(delayed(noise, 6), scaled(delayed(s, 3), -6));
    auto run = [&](uint16_t w13) {
        SpkCall c(w13);
        c.word(14, 0x0005);
        c.word(53, 0x0010);
        c.start();
        return c.run(m1, m2);
    };
    const std::vector<int16_t> on = run(0x0103), off = run(0x0101);
    const double lag_on = 216.0 / kRate, lag_off = 48.0 / kRate;
    for (int sec = 6; sec < int(seconds) - 1; ++sec) {
        const double n0 = sec + kOnset + 0.7, n1 = sec + kOnset + 1.0;
        const double cut =
            db(power(off, n0 + lag_off, n1 + lag_off)) - db(power(on, n0 + lag_on, n1 + lag_on));
        const double s0 = sec + kOnset + 0.05, s1 = sec + kOnset + 0.4;
        const double lv =
            db(power(on, s0 + lag_on, s1 + lag_on)) - db(power(off, s0 + lag_off, s1 + lag_off));
        std::printf("sec %d cut %.2f level %.2f\n", sec, cut, lv);
    }
}

}  // namespace

namespace {

TEST(SpeakerSignal, MainMicRig) {
    const size_t n = size_t(3.2 * kRate);
    const std::vector<double> noise = white(n, 32768.0 * 0.00316, 5);
    const std::vector<double> s = talker(n, kTalkerRms, kOnset);
    const std::vector<int16_t> m2 = pcm(noise, s), silent(n, 0);
    SpkCall c(0x0401);
    c.start();
    std::vector<int> sel;
    const std::vector<int16_t> y =
        c.run(silent, m2, [&](int) { sel.push_back(c.bank()->mic_sel_vote2); });
    SpkCall r(0x0000);
    r.start();
    const std::vector<int16_t> ref = r.run(m2, silent);
    for (int f = 0; f < int(sel.size()); f += 5)
        std::printf("f %d votes %d lvl %.1f\n", f, sel[size_t(f)],
                    dbfs(power(y, f * 0.02, (f + 1) * 0.02)));
    std::printf("burst1 %.2f burst3 %.2f ref3 %.2f\n", dbfs(power(y, 0.5, 0.9)),
                dbfs(power(y, 2.55, 2.9)), dbfs(power(ref, 2.55, 2.9)));
}

}  // namespace
