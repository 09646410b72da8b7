// Stand-ins for the 16 kHz noise reducer until it is built: the hop passes.
#include "ndc/ndc_stages.h"

extern "C" {

void WB_NR_Schedule(NR_struct*, DRC_struct*, nr_chan*, nr_chan*) {}

}  // extern "C"
