// Dual-microphone dispatch of the uplink main routine: hands the frame's
// sub-band blocks to the handset or loudspeaker beamformer block by block.
#pragma once

#include "core/sch_ctx.h"

// Service levels (sqos_mode); any other value counts as full service.
#define SQOS_FULL 0
#define SQOS_REDUCED 1
#define SQOS_MINIMAL 2

extern "C" {
void SB_NORMAL_DMNR(SCH_ctx* ctx);
void SB_LSPK_DMNR(SCH_ctx* ctx);
void SB_DMNR(SCH_ctx* ctx);
}
