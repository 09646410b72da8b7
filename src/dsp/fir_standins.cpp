// Stand-ins: entry points of this module that the lifecycle visits before the
// module itself is built. They do the least their callers rely on.
#include "api/module_api.h"

extern "C" {

int32_t FIR_Q15_INIT(FIR_Q15_struct* fir, uint16_t taps, const int16_t* coef, int16_t* history,
                     uint32_t block) {
    fir->taps = taps;
    fir->coef = coef;
    fir->history = history;
    for (uint32_t i = 0; i + 1 < block + taps; ++i) history[i] = 0;
    return 0;
}

}  // extern "C"
