// Stand-ins for the DRC chains and the limiter filter design until they are
// built: the frames pass and the limiter keeps its reset state.
#include "ndc/ndc_stages.h"

extern "C" {

void UL_DRC(DRC_struct*, NR_struct*, DRC_struct*, uint16_t, GainControl_struct*, nr_chan*,
            nr_chan*) {}

void DL_DRC(DRC_struct*, NR_struct*, DRC_struct*, uint16_t, GainControl_struct*, mbpl_struct*,
            nr_chan*, nr_chan*) {}

void MBDRC_HalfBand_IIR_Coefs_Init(GainControl_struct*, mbpl_struct*) {}

}  // extern "C"
