// Watches the two loop-back delay rings through a run: the loop delay each
// ends with, how many delay decisions its estimator posted and how many times
// its canceller was realigned.
#pragma once

#include <cstdint>

struct SCH_ctx;
struct whistle_delay_struct;

namespace zhost {

enum LoopRing { kUplinkRing = 0, kDownlinkRing = 1 };

struct LoopStats {
    bool on = false;       // the ring's canceller was on at the end of the run
    double delay_ms = 0;   // the loop delay the ring ended with
    int decisions = 0;     // new delay decisions the estimator posted
    int realignments = 0;  // read-index moves that applied a decision
};

// Follows the stage calls of the library's trace hook while it lives (and
// puts the previous hook back after). A realignment is a call of the ring's
// realignment that leaves the "just realigned" code; a decision is an
// estimator run that leaves a decision code that was not pending before it.
class LoopWatch {
  public:
    explicit LoopWatch(SCH_ctx* ctx);
    ~LoopWatch();
    LoopWatch(const LoopWatch&) = delete;
    LoopWatch& operator=(const LoopWatch&) = delete;

    // Around each frame entry: the uplink entry uses the uplink ring, the
    // downlink entry the downlink ring.
    void begin(LoopRing ring);
    void end();
    // One stage call reported by the trace hook.
    void on_stage(const char* name);

    LoopStats stats(LoopRing ring) const;

  private:
    void settle_realignment();

    SCH_ctx* ctx_;
    void (*previous_hook_)(const char*);
    whistle_delay_struct* ring_ = nullptr;  // the ring of the running entry
    int current_ = 0;
    bool realign_called_ = false;
    int16_t code_at_realign_ = 0;
    bool estimator_seen_ = false;
    int16_t code_before_estimator_ = 0;
    int decisions_[2] = {0, 0};
    int realignments_[2] = {0, 0};
};

}  // namespace zhost
