// A call through the library with an echo path the test makes: the far end as
// echo reference, its echo through a test-made FIR in microphone 1, and the
// uplink output measured against a second run with the reference silenced.
#pragma once

#include <cstring>
#include <utility>
#include <vector>

#include "aec/echo_signals.h"
#include "api/lifecycle_fixture.h"

namespace echorig {

// A mode-2 call host in loudspeaker use with the echo stages on and nothing
// else between the microphone and the output: front end and fade-in bypassed,
// no clip, no delay, AGC frozen, no whistle or downlink canceller, no NDC.
struct Call : testhost::Host {
    // Further parameter words (word, value), written over the set-up's.
    using Words = std::vector<std::pair<int, uint16_t>>;

    explicit Call(uint16_t word1 = 0x4402, uint16_t word12 = 0)
        : Call(Words{{1, word1}, {12, word12}}) {}
    explicit Call(const Words& words) : Host(ENH_MODE_SPEECH_16K) {
        for (int i = 0; i < 2; ++i) {
            rec[i].feature_bits = 0x11F;
            rec[i].agc_gain = 0;
        }
        word(1, 0x4402);
        word(3, 0xC000);
        word(10, 0x0002);
        for (const auto& w : words) word(w.first, w.second);
        start();
    }
    // The uplink output of microphone 1 and the reference, frame by frame.
    std::vector<int16_t> run(const std::vector<int16_t>& mic, const std::vector<int16_t>& ref) {
        std::vector<int16_t> out;
        out.reserve(mic.size());
        for (size_t at = 0; at + kN <= mic.size(); at += kN) {
            int16_t* p = rec[0].pcm16;
            std::memcpy(p, &mic[at], sizeof(int16_t) * kN);
            std::memset(p + kN, 0, sizeof(int16_t) * 2 * kN);
            std::memcpy(p + 3 * kN, &ref[at], sizeof(int16_t) * kN);
            ENH_API_Process(&rec[0]);
            out.insert(out.end(), p, p + kN);
        }
        return out;
    }
};

inline double power(const std::vector<int16_t>& x, double t0, double t1) {
    const size_t a = size_t(t0 * kFs), b = std::min(x.size(), size_t(t1 * kFs));
    double e = 0;
    for (size_t i = a; i < b; ++i) e += double(x[i]) * x[i];
    return b > a ? e / double(b - a) : 0;
}
inline double db(double ratio) {
    return 10 * std::log10(ratio);
}

}  // namespace echorig
