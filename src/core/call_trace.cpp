#include "core/call_trace.h"

namespace zor {
TraceHook g_trace_hook = nullptr;
}  // namespace zor
