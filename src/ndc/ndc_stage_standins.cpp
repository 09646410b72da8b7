// Stand-ins for per-frame stages of this module until the module is built.
#include "core/module_api.h"

extern "C" {

void ENH_API_Run_Graphical_UI_DRC_48K(SCH_ctx*, ENH_ctrl*) {}
void ENH_API_Run_Low_Latency_24BIT(ENH_ctrl*, int32_t*, int32_t*) {}

}  // extern "C"
