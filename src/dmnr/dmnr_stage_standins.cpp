// Stand-ins for per-frame stages of this module until the module is built.
#include "core/module_api.h"

extern "C" {

void ENH_API_DMNR_Get_Data(SCH_ctx*) {}

}  // extern "C"
