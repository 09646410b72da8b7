// Stand-ins: entry points of this module that the lifecycle visits before the
// module itself is built. They do the least their callers rely on.
#include "aec/aec_agc.h"
#include "core/module_api.h"

extern "C" {

// Of the microphone AGC's reset only the setting, which the near-end front
// end scales the microphones by, and the band count.
void init_AGC_parms(AGC_struct* rec, int32_t db, int32_t bands, int32_t) {
    update_AGC_gain(&rec->agc_setting, db);
    rec->agc_bands = static_cast<int16_t>(bands);
}

}  // extern "C"
