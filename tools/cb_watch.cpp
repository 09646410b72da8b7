// The CB watcher of the host program.
#include "cb_watch.h"

#include <cstring>

#include "cb/cb_struct.h"
#include "core/call_trace.h"
#include "core/sch_ctx.h"

namespace zhost {
namespace {

// Counts CB frames by listening to the library's trace hook. The hook is a plain function, so
// these two globals lead it to the watcher and to the hook before it, which allows one live
// watcher at a time. Call begin(), run the uplink entry, then end(), which reads the mode and adds
// to the totals.
CbWatch* g_active = nullptr;
void (*g_next)(const char*) = nullptr;

void hook(const char* name) {
    if (g_active != nullptr) g_active->on_stage(name);
    if (g_next != nullptr) g_next(name);
}

}  // namespace

const uint16_t kCbModeCodes[kCbModes] = {CB_MODE_NORMAL, CB_MODE_MIC2_MAIN, CB_MODE_MIC2_BLOCKED,
                                         CB_MODE_WIDE_ANGLE, CB_MODE_DMNR_VAD};
const char* const kCbModeNames[kCbModes] = {"normal", "mic-2 main", "mic-2 blocked", "wide angle",
                                            "DMNR VAD"};

CbWatch::CbWatch(SCH_ctx* ctx) : ctx_(ctx), previous_hook_(zor::g_trace_hook) {
    g_active = this;
    g_next = previous_hook_;
    zor::g_trace_hook = hook;
}

CbWatch::~CbWatch() {
    // Hooks installed after this one must be removed first, or this line would cut them off.
    zor::g_trace_hook = previous_hook_;
    g_active = nullptr;
    g_next = nullptr;
}

void CbWatch::begin() {
    ran_ = false;
}

void CbWatch::on_stage(const char* name) {
    if (std::strcmp(name, "ENH_API_Run_CB") == 0) ran_ = true;
}

// The frame's mode and speech decision are final once the entry returns.
void CbWatch::end() {
    if (!ran_ || ctx_->cb == nullptr) return;
    // A second end() without a begin() then counts nothing.
    ran_ = false;
    const cb_data& d = ctx_->cb->data;
    ++stats_.frames;
    bool known = false;
    for (int m = 0; m < kCbModes; ++m)
        if (d.cb_mode == kCbModeCodes[m]) {
            ++stats_.mode[m];
            known = true;
        }
    if (!known) ++stats_.other_mode;
    if (d.hvad_speech != 0) ++stats_.hvad_speech;
}

}  // namespace zhost
