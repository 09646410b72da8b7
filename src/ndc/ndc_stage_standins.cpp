// Stand-ins for per-frame stages of this module until the module is built.
#include "core/module_api.h"

extern "C" {

void ENH_API_Run_BKF_UL(ENH_ctrl*) {}
void AGCGainREC(SCH_ctx*) {}
void ENH_API_Run_Compressor_48K_Front(SCH_ctx*) {}
void ENH_API_Run_Compressor_48K_Rear(SCH_ctx*) {}

}  // extern "C"
