// The canceller on calls with echo paths the test makes: echo reduction of a
// short and a long path, and a near end that passes untouched.
#include <gtest/gtest.h>

#include "aec/echo_rig.h"

namespace {

using namespace echorig;

constexpr double kStart = 0.2;  // the far end starts after 0.2 s of silence

struct EchoRun {
    std::vector<int16_t> with_ref, without_ref;
    double erle(double t0, double t1) const {
        return db(power(without_ref, kStart + t0, kStart + t1) /
                  power(with_ref, kStart + t0, kStart + t1));
    }
};

EchoRun echo_run(const std::vector<double>& path, double seconds, uint16_t word12 = 0,
                 uint16_t word3 = 0xC000) {
    const size_t n = size_t(seconds * kFs) / kN * kN;
    const auto far = band_noise(n, 1000, 7000, std::pow(10.0, -15.0 / 20), size_t(kStart * kFs), 3);
    const auto mic = pcm(convolve(far, path));
    const auto ref = pcm(far);
    const std::vector<int16_t> silent(n, 0);
    EchoRun r;
    const Call::Words words = {{1, 0x4402}, {12, word12}, {3, word3}};
    {
        Call c(words);
        r.with_ref = c.run(mic, ref);
    }
    {
        Call c(words);
        r.without_ref = c.run(mic, silent);
    }
    return r;
}

TEST(EchoRig, ShortPathIsCancelled) {
    const auto path = echo_path(48, 160, -10.0, 7);
    const EchoRun r = echo_run(path, kStart + 6.0);
    const double e1 = r.erle(0.5, 1.0), e2 = r.erle(2.0, 4.0), e3 = r.erle(4.0, 6.0);
    EXPECT_GE(e1, 10.0) << "ERLE 0.5-1.0 s: " << e1 << " dB";
    EXPECT_GE(e2, 20.0) << "ERLE 2-4 s: " << e2 << " dB";
    EXPECT_GE(e3, 20.0) << "ERLE 4-6 s: " << e3 << " dB";
}

// A path longer than the short filters' 24 ms: they cancel about what lies in
// their span; the 56-tap filters (84 ms) reach the tail.
TEST(EchoRig, LongPathNeedsTheLongFilters) {
    const auto path = echo_path(48, 640, -10.0, 8);
    double total = 0, beyond = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        total += path[i] * path[i];
        if (i >= 24 * kFs / 1000) beyond += path[i] * path[i];
    }
    const double reach = db(total / beyond);
    const double short_erle = echo_run(path, kStart + 8.0).erle(6.0, 8.0);
    const double long_erle = echo_run(path, kStart + 8.0, 0x8000).erle(6.0, 8.0);
    EXPECT_LE(short_erle, reach + 3.0) << "short filters: " << short_erle << " dB, reach " << reach;
    EXPECT_GE(long_erle, short_erle + 6.0) << "long " << long_erle << ", short " << short_erle;
    EXPECT_GE(long_erle, 20.0) << "long filters: " << long_erle << " dB";
}

// The whistle canceller on beside the long filters (word 3 bit 9): its band
// filters have storage of their own, so the uplink's converge as alone.
TEST(EchoRig, LongFiltersConvergeWithTheWhistleCancellerOn) {
    const auto path = echo_path(48, 640, -10.0, 8);
    const double erle = echo_run(path, kStart + 8.0, 0x8000, 0xC200).erle(6.0, 8.0);
    EXPECT_GE(erle, 20.0) << "long filters with the whistle canceller on: " << erle << " dB";
}

// The ERLE above is a ratio of two runs, so the chain after the canceller must
// be linear: with the echo stages off (word 1 bit 8) the echo alone and the
// echo 30 dB lower pass with one gain.
TEST(EchoRig, ChainAfterTheCancellerIsLinear) {
    const size_t n = size_t(2.0 * kFs) / kN * kN;
    const auto far = band_noise(n, 1000, 7000, std::pow(10.0, -15.0 / 20), size_t(kStart * kFs), 3);
    const auto echo = convolve(far, echo_path(48, 160, -10.0, 7));
    std::vector<double> quiet(echo);
    for (double& v : quiet) v *= std::pow(10.0, -30.0 / 20);
    double gain[2];
    for (int i = 0; i < 2; ++i) {
        const auto mic = pcm(i == 0 ? echo : quiet);
        Call c(0x4402 | 0x0100);
        const auto out = c.run(mic, pcm(far));
        gain[i] = db(power(out, 0.5, 2.0) / power(mic, 0.5, 2.0));
    }
    EXPECT_NEAR(gain[0], gain[1], 0.2) << "loud " << gain[0] << " dB, quiet " << gain[1] << " dB";
}

// Near-end speech with a silent reference: the histories are zero, no
// coefficient moves and the error is the microphone itself, so the output
// level is that of the run with the echo stages off.
TEST(EchoRig, NearEndPassesWithASilentReference) {
    const size_t n = size_t(2.0 * kFs) / kN * kN;
    const auto mic = pcm(speech_bursts(n, std::pow(10.0, -26.0 / 20), 0, 4));
    const std::vector<int16_t> silent(n, 0);
    Call on, off(0x4402 | 0x0100);
    const auto y_on = on.run(mic, silent), y_off = off.run(mic, silent);
    const double d = db(power(y_on, 0.3, 2.0) / power(y_off, 0.3, 2.0));
    EXPECT_NEAR(d, 0.0, 0.3) << "echo stages on against off: " << d << " dB";
}

// The same after a converged far end stops: from 0.1 s later the histories are
// zero again and the near end passes.
TEST(EchoRig, NearEndPassesAfterTheFarEndStops) {
    const double stop = kStart + 2.0;
    const size_t n = size_t((stop + 1.5) * kFs) / kN * kN;
    auto far = band_noise(n, 1000, 7000, std::pow(10.0, -15.0 / 20), size_t(kStart * kFs), 3);
    std::fill(far.begin() + long(stop * kFs), far.end(), 0.0);
    auto mic_d = convolve(far, echo_path(48, 160, -10.0, 7));
    const auto near = speech_bursts(n, std::pow(10.0, -26.0 / 20), size_t(stop * kFs), 5);
    for (size_t i = 0; i < n; ++i) mic_d[i] += near[i];
    const auto mic = pcm(mic_d), ref = pcm(far);
    Call on, off(0x4402 | 0x0100);
    const auto y_on = on.run(mic, ref), y_off = off.run(mic, ref);
    const double d = db(power(y_on, stop + 0.1, stop + 1.5) / power(y_off, stop + 0.1, stop + 1.5));
    EXPECT_NEAR(d, 0.0, 0.3) << "echo stages on against off: " << d << " dB";
    const double erle = db(power(y_off, stop - 0.5, stop) / power(y_on, stop - 0.5, stop));
    EXPECT_GE(erle, 20.0) << "converged before the stop: " << erle << " dB";
}

}  // namespace
