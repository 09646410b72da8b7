// Stand-ins for per-frame stages of this module until the module is built.
#include "core/module_api.h"

extern "C" {

void ENH_API_Run_HVAD(cb_struct*, int16_t*, void*) {}

void ENH_API_CB_Get_Data(SCH_ctx*) {}

void ENH_API_Run_CB(cb_struct*) {}

}  // extern "C"
