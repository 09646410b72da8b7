// The loop-back ring watcher of the host program.
#include "loop_watch.h"

#include <cstring>

#include "core/call_trace.h"
#include "core/sch_ctx.h"

namespace zhost {
namespace {

constexpr int16_t kFirstDecisionCode = 1025;  // codes from here on are decisions
constexpr int16_t kRealignedCode = 2;
constexpr int kSamplesPerDelayUnit = 16;

LoopWatch* g_active = nullptr;

void hook(const char* name) {
    if (g_active != nullptr) g_active->on_stage(name);
}

}  // namespace

LoopWatch::LoopWatch(SCH_ctx* ctx) : ctx_(ctx), previous_hook_(zor::g_trace_hook) {
    g_active = this;
    zor::g_trace_hook = hook;
}

LoopWatch::~LoopWatch() {
    zor::g_trace_hook = previous_hook_;
    g_active = nullptr;
}

void LoopWatch::begin(LoopRing ring) {
    current_ = ring;
    ring_ = ring == kUplinkRing ? &ctx_->ul_ring : &ctx_->dl_ring;
    realign_called_ = estimator_seen_ = false;
}

// The first stage call after a realignment call (or the end of the entry)
// shows what it did: a decision applied leaves the "just realigned" code, a
// dropped one leaves 0.
void LoopWatch::settle_realignment() {
    if (!realign_called_) return;
    realign_called_ = false;
    if (code_at_realign_ >= kFirstDecisionCode && ring_->delay_code == kRealignedCode)
        ++realignments_[current_];
}

void LoopWatch::on_stage(const char* name) {
    if (ring_ == nullptr) return;
    settle_realignment();
    if (std::strcmp(name, "whistle_delay_Reset") == 0) {
        realign_called_ = true;
        code_at_realign_ = ring_->delay_code;
    } else if (!estimator_seen_ && std::strcmp(name, "New_Cal_correlation_FrameBase") == 0) {
        estimator_seen_ = true;
        code_before_estimator_ = ring_->delay_code;
    }
}

void LoopWatch::end() {
    if (ring_ == nullptr) return;
    settle_realignment();
    // Nothing after the estimator changes the code within an entry.
    const int16_t code = ring_->delay_code;
    if (estimator_seen_ && code >= kFirstDecisionCode && code != code_before_estimator_)
        ++decisions_[current_];
    ring_ = nullptr;
}

LoopStats LoopWatch::stats(LoopRing ring) const {
    LoopStats s;
    const whistle_delay_struct& r = ring == kUplinkRing ? ctx_->ul_ring : ctx_->dl_ring;
    s.on = (ring == kUplinkRing ? ctx_->whistle_off : ctx_->dl_aec_off) == 0;
    const int32_t rate = ctx_->proc_rate > 0 ? ctx_->proc_rate : 16000;
    s.delay_ms = 1000.0 * kSamplesPerDelayUnit * r.total_delay / rate;
    s.decisions = decisions_[ring];
    s.realignments = realignments_[ring];
    return s;
}

}  // namespace zhost
