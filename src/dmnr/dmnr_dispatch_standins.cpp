// Stand-ins for the dual-microphone block stages and the noise-type detector
// until they are built. The beamformers leave the block as it is (their output
// equals their input) and keep the requested main microphone; the handset one
// notes its far-end arguments in the bank as the real stage does. The detector
// stays off: its set-up reports no current noise type.
#include "dmnr/dmnr_lifecycle.h"
#include "dmnr/dmnr_struct.h"
#include "dmnr/ntd_struct.h"

extern "C" {

int32_t adaptive_beamforming(MR_sb_struct*, DMNR_bankB* bank, uint16_t fe_level,
                             uint16_t fe_vad_long) {
    bank->fe_flag = fe_level;
    bank->fe_vad_long = fe_vad_long;
    return 0;
}

void adaptive_beamforming_spk(MR_sb_struct*, DMNR_spk_bankB*, uint16_t, uint16_t, uint16_t) {}

void ABF_postfiltering_spk(MR_sb_struct*, int16_t*, DMNR_spk_bankB*) {}

int32_t ntd_update_input_feature(ntd_struct*) {
    return 0;
}

int32_t ntd_update_output_type(ntd_struct*) {
    return 0;
}

void init_ntd_struct(ntd_struct* ntd) {
    ntd->ntd_on = 0;
    ntd->ntd_type = 4;
    ntd->ntd_cur_ctrl = nullptr;
}

void reset_ntd_struct(ntd_struct* ntd) {
    ntd->ntd_type = 4;
    ntd->ntd_cur_ctrl = nullptr;
}

void update_ntd_struct(ntd_struct*) {}

void set_ntd_ctrl(ntd_struct*, const uint16_t*, uint32_t) {}

}  // extern "C"
