// Stand-ins for per-frame stages of this module until the module is built.
#include "core/module_api.h"

extern "C" {

void whistle_delay_Reset(SCH_ctx*, AEC_struct*, whistle_delay_struct*) {}

}  // extern "C"
