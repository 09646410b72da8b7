// Watches the CB post-processor through a run: in how many uplink frames it
// ran, how many of those used each of its parameter sets (cb_mode) and in how
// many the harmonicity VAD reported speech.
#pragma once

#include <cstdint>

struct SCH_ctx;

namespace zhost {

// The parameter sets in the order the summary lists them.
constexpr int kCbModes = 5;
extern const uint16_t kCbModeCodes[kCbModes];
extern const char* const kCbModeNames[kCbModes];

struct CbStats {
    int frames = 0;           // uplink frames in which the CB ran
    int mode[kCbModes] = {};  // of those, per parameter set (kCbModeCodes order)
    int other_mode = 0;       // with a code outside the five
    int hvad_speech = 0;      // with the harmonicity VAD's speech decision set
};

// Follows the stage calls of the library's trace hook while it lives and hands
// each call on to the hook that was installed before it (put back after).
class CbWatch {
  public:
    explicit CbWatch(SCH_ctx* ctx);
    ~CbWatch();
    CbWatch(const CbWatch&) = delete;
    CbWatch& operator=(const CbWatch&) = delete;

    // Around each uplink frame entry.
    void begin();
    void end();
    // One stage call reported by the trace hook.
    void on_stage(const char* name);

    const CbStats& stats() const { return stats_; }

  private:
    SCH_ctx* ctx_;
    void (*previous_hook_)(const char*);
    bool ran_ = false;
    CbStats stats_;
};

}  // namespace zhost
