// Stand-ins: entry points of this module that the lifecycle visits before the
// module itself is built. They do the least their callers rely on.
#include "core/module_api.h"

extern "C" {

int32_t ENH_API_update_Low_Latency(ENH_ctrl* host) {
    (void)host;
    return 0;
}

}  // extern "C"
