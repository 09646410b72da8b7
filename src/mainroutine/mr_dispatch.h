// Dual-microphone dispatch of the uplink main routine: once the echo stages
// have processed every block of the frame, these hand the blocks to the
// handset or the loudspeaker dual-microphone noise reduction.
#pragma once

struct SCH_ctx;

extern "C" {

void SB_NORMAL_DMNR(SCH_ctx* ctx);
void SB_LSPK_DMNR(SCH_ctx* ctx);

}  // extern "C"
