// Stand-ins for the uplink stages of the echo engine until they are built.
// Each does the least its callers rely on: the spectra pass through unchanged,
// no gain is applied and nothing is recorded.
#include "aec/aec_ul_stages.h"
#include "mainroutine/mr_struct.h"

extern "C" {

int32_t sb_whistle_aec(AEC_struct*, MR_sb_struct*, int32_t, int32_t, int32_t) {
    return 0;
}

int32_t whistle_suppress(AEC_struct*, MR_sb_struct*, int32_t) {
    return 0;
}

}  // extern "C"
