// The built-in scenario's loop-back option: the far end sends the phone's own
// uplink and downlink back after a loop delay, 24 dB down, so that the whistle
// and downlink cancellers have returns to take off; and the return-loss
// enhancement each achieves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "scenario.h"

namespace zhost {

constexpr double kLoopReturnDb = -24.0;

// The loop of a run: the delay in samples (0: no loop) and the return's gain.
struct LoopBack {
    size_t delay = 0;
    double gain = 0;
    LoopBack() = default;
    LoopBack(uint32_t delay_ms, int32_t rate);
    bool on() const { return delay > 0; }
    // Frame at..at+n-1 of the stream x with the return of channel 0 of the
    // output y (interleaved, `channels` per sample) added, rounded and
    // saturated to 16 bits.
    void frame_with_return(const std::vector<int32_t>& x, const std::vector<int32_t>& y,
                           int channels, size_t at, int n, std::vector<int32_t>* frame) const;
};

// What the summary reports of the loop: per loop-back canceller (uplink ring:
// whistle canceller, downlink ring: downlink canceller) whether it ran, and
// the output power over the return-only stretches of a run with both
// cancellers off over that of the run.
struct LoopReturns {
    bool measured = false;
    double delay_ms = 0;
    bool on[2] = {false, false};
    double rle_db[2] = {0, 0};
    double seconds[2] = {0, 0};
};

// Where a stream carries nothing but returns: the windows in which it was
// active, moved by the loop delay, less every window in `busy` (the stream's
// own activity and whatever else reaches its output there).
Windows return_only_windows(const Windows& active, const std::vector<const Windows*>& busy,
                            double delay_s);

// The summary line ("loop:   ..."), empty when nothing was measured.
std::string loopback_line(const LoopReturns& r);

}  // namespace zhost
