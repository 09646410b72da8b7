// Stand-ins for per-frame stages of this module until the module is built.
#include "api/module_api.h"

extern "C" {

void UL_FrontEnd_16k(FE_io_struct*, FE_struct*, SCH_ctx*) {}
void UL_FrontEnd_48k(FE_io_struct*, FE_struct*, SCH_ctx*) {}
void UL_FrontEnd_16k_24BIT(FE_io_struct*, FE_struct*, SCH_ctx*) {}

}  // extern "C"
