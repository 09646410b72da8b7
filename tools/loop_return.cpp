// The loop-back option of the built-in scenario.
#include "loop_return.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zhost {

// Multiplying before dividing keeps the precision: 200 ms at 16000 Hz gives 3200000 / 1000 = 3200
// samples. The gain is an amplitude factor, 10^(-24/20) or about 0.063.
LoopBack::LoopBack(uint32_t delay_ms, int32_t rate)
    : delay(size_t(delay_ms) * size_t(rate) / 1000), gain(std::pow(10.0, kLoopReturnDb / 20)) {}

void LoopBack::frame_with_return(const std::vector<int32_t>& x, const std::vector<int32_t>& y,
                                 int channels, size_t at, int n,
                                 std::vector<int32_t>* frame) const {
    frame->assign(size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        const size_t t = at + size_t(i);
        // Past the end of x the input counts as silence, so a return can still sound there.
        double v = t < x.size() ? x[t] : 0;
        // The t >= delay test must come before the subtraction, which would otherwise wrap in
        // size_t. Output that y does not hold yet adds nothing.
        if (on() && t >= delay) {
            const size_t back = (t - delay) * size_t(channels);
            if (back < y.size()) v += gain * y[back];
        }
        (*frame)[size_t(i)] = int32_t(std::max(-32768.0, std::min(32767.0, std::round(v))));
    }
}

// With active {1, 3}, a delay of 0.2 s and busy {2, 2.5}, the result is {1.2, 2} and {2.5, 3.2}.
// The moved windows are not clipped to the length of the run.
Windows return_only_windows(const Windows& active, const std::vector<const Windows*>& busy,
                            double delay_s) {
    Windows moved;
    for (const auto& w : active) moved.push_back({w.first + delay_s, w.second + delay_s});
    for (const Windows* b : busy) moved = subtract_windows(moved, *b);
    return moved;
}

std::string loopback_line(const LoopReturns& r) {
    if (!r.measured) return "";
    const char* names[2] = {"whistle canceller", "downlink canceller"};
    std::string parts;
    for (int i = 0; i < 2; ++i) {
        char text[96];
        // The off case is tested first, so a canceller that did not run is not reported as lacking
        // a stretch. The second case keeps NaN and infinite ratios out of the text.
        if (!r.on[i])
            std::snprintf(text, sizeof text, "%s off", names[i]);
        else if (r.seconds[i] <= 0 || !std::isfinite(r.rle_db[i]))
            std::snprintf(text, sizeof text, "%s: no return-only stretch", names[i]);
        else
            std::snprintf(text, sizeof text, "%s %.1f dB (%.1f s)", names[i], r.rle_db[i],
                          r.seconds[i]);
        parts += std::string(i ? ", " : "") + text;
    }
    char head[128];
    std::snprintf(head, sizeof head,
                  "loop:   own uplink and downlink back after %.0f ms, %.0f dB down; "
                  "return-loss enhancement: ",
                  r.delay_ms, -kLoopReturnDb);
    return head + parts;
}

}  // namespace zhost
