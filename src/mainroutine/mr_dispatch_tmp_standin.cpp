// Temporary stand-ins for the dual-microphone dispatch until it is built.
#include "mainroutine/mr_dispatch.h"

extern "C" {

void SB_NORMAL_DMNR(SCH_ctx*) {}

void SB_LSPK_DMNR(SCH_ctx*) {}

}  // extern "C"
