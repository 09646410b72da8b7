// Stand-ins for per-frame stages of this module until the module is built.
#include "core/module_api.h"

extern "C" {

void aec_delay_compensate(int16_t*, int16_t*, int16_t*, AEC_struct*, ENH_ctrl*, SCH_ctx*) {}

void aec_clipping(int16_t*, AEC_struct*, int16_t, uint16_t) {}

}  // extern "C"
