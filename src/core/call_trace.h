// Optional trace of the module functions the lifecycle and frame entries visit.
// Off unless a test installs a hook; the hook receives each function's name.
#pragma once

namespace zor {

using TraceHook = void (*)(const char* name);
extern TraceHook g_trace_hook;

inline void trace(const char* name) {
    if (g_trace_hook != nullptr) g_trace_hook(name);
}

}  // namespace zor

// Calls a module function after reporting its name to the trace hook.
#define ENH_VISIT(fn, ...) (zor::trace(#fn), fn(__VA_ARGS__))
