// Stand-ins for the 48 kHz noise reducer until it is built: the half-frame passes.
#include "ndc/ndc_stages.h"

extern "C" {

void NDC_NRDRC(NR_struct*, DRC_struct*, nr_chan*, nr_chan*) {}

}  // extern "C"
