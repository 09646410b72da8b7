/*
 * Gives the main routine typed references into the echo canceller's record, so writing through a
 * returned reference changes the canceller's own state. The suppressor set-up fills the alternate
 * set before the exchange that puts it to use. Callers must pass a non-null record.
 */
#include "mainroutine/mr_aec_link.h"

#include "aec/aec_struct.h"
#include "aec/aec_ul_stages.h"
#include "dsp/fixed_point.h"
#include "mainroutine/mr_struct.h"

namespace mr_aec {

static_assert(kRefBins == AEC_NUM_BANDS, "16 reference bins per block");
static_assert(MR_MAX_BLOCKS == AEC_MAX_BLOCKS, "one reference block per analysis block");
static_assert(sizeof(aec_cplx16) == sizeof(cplx16), "the same packed complex value");

cplx16* ref_block(AEC_struct* aec, int k) {
    // An index out of range lands on the nearest block: with 14 blocks, k = 14 yields block 13.
    return reinterpret_cast<cplx16*>(aec->ref_blk[zfx::clamp(k, 0, MR_MAX_BLOCKS - 1)]);
}

uint16_t& fe_active(AEC_struct* aec) {
    return aec->fe_vad_rec.fe_active;
}
int16_t& fe_vad_long(AEC_struct* aec) {
    return aec->fe_vad_long.vad_flag;
}
int16_t& fe_vad_short(AEC_struct* aec) {
    return aec->fe_vad_short.vad_flag;
}
uint16_t& mic_state(AEC_struct* aec) {
    return aec->mic_state;
}

void dual_mic_suppressor_setup(SCH_ctx*, AEC_struct* aec, bool main_mic2) {
    ES_alt_set_struct& alt = aec->es_alt_set;
    // With handset mode off and p_aec2 null, nlp_level keeps its earlier value.
    if (aec->aec_handset_mode != 0) {
        alt.nlp_level = 255;
    } else if (aec->p_aec2 != nullptr) {
        alt.nlp_level = aec->p_aec2->es_set.nlp_level;
    }
    alt.vowel_on = 1;
    if (main_mic2) {
        // Microphone 2 stays the main one, so the suppressor runs on the alternate set.
        Change_ESrelated(aec);
        aec->es_echo_update_on = 1;
    }
}

}  // namespace mr_aec
