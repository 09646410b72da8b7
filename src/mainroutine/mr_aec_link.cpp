#include "mainroutine/mr_aec_link.h"

#include "aec/aec_struct.h"
#include "dmnr/dmnr_struct.h"
#include "mainroutine/mr_struct.h"
#include "dsp/fixed_point.h"

namespace mr_aec {
namespace {

// The fields of AEC_struct that the main routine uses. The canceller record is
// still an opaque block of its final size; until it names these fields itself
// they are kept in this order at its head. Each accessor below becomes a plain
// field access once the record carries them.
struct aec_view {
    cplx16 ref_blk[MR_MAX_BLOCKS][kRefBins];
    uint16_t fe_active;
    int16_t fe_vad_long;
    int16_t fe_vad_short;
    uint16_t mic_state;
};
static_assert(sizeof(aec_view) <= sizeof(AEC_struct), "fits the canceller record");

aec_view* view(AEC_struct* aec) {
    return reinterpret_cast<aec_view*>(aec);
}

}  // namespace

cplx16* ref_block(AEC_struct* aec, int k) {
    return view(aec)->ref_blk[zfx::clamp(k, 0, MR_MAX_BLOCKS - 1)];
}

uint16_t& fe_active(AEC_struct* aec) {
    return view(aec)->fe_active;
}
int16_t& fe_vad_long(AEC_struct* aec) {
    return view(aec)->fe_vad_long;
}
int16_t& fe_vad_short(AEC_struct* aec) {
    return view(aec)->fe_vad_short;
}
uint16_t& mic_state(AEC_struct* aec) {
    return view(aec)->mic_state;
}

void dual_mic_suppressor_setup(SCH_ctx*, AEC_struct*, bool) {
    // The alternate suppressor set and Change_ESrelated belong to the echo
    // suppressor; this is the one place that hands the reset over to it.
}

}  // namespace mr_aec
