// Stand-ins for per-frame stages of this module until the module is built.
#include "api/module_api.h"

extern "C" {

void ENH_API_Run_Ndc_UL(SCH_ctx*, NDC_io_struct*) {}

void ENH_API_Run_Ndc_DL(SCH_ctx*, int16_t*) {}

}  // extern "C"
