// Stand-ins for per-frame stages of this module until the module is built.
#include "api/module_api.h"

extern "C" {

void ENH_API_Run_MR_UL(SCH_ctx*, int16_t*, int16_t*, int16_t*, int32_t) {}

void ENH_API_Run_MR_DL(SCH_ctx*, int16_t*, int16_t*, int16_t*, int32_t) {}

}  // extern "C"
