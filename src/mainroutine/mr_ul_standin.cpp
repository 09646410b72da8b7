// Stand-in for the uplink main routine until it is built.
#include "api/module_api.h"

extern "C" void ENH_API_Run_MR_UL(SCH_ctx*, int16_t*, int16_t*, int16_t*, int32_t) {}
