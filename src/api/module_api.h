// Module entry points visited by the lifecycle, in one place. Each module's own
// folder implements them.
#pragma once

#include <cstdint>

#include "api/sch_ctx.h"

extern "C" {

// front end
int32_t ENH_API_Init_FE(SCH_ctx* ctx);
int32_t ENH_API_Reset_FE(SCH_ctx* ctx);
int32_t ENH_API_Update_FE(SCH_ctx* ctx, ENH_ctrl* host);

// main routine
int32_t ENH_API_Init_MR(SCH_ctx* ctx);
int32_t ENH_API_Update_MR(SCH_ctx* ctx, ENH_ctrl* host);
int32_t ENH_API_Reset_MR(SCH_ctx* ctx);
int32_t ENH_API_Reset_DL_MR(SCH_ctx* ctx);
int32_t ENH_API_Init_whistle_MR(SCH_ctx* ctx);
int32_t ENH_API_Check_AEC_Mic_status(SCH_ctx* ctx);
int32_t ENH_API_Free_MR(SCH_ctx* ctx);
// Microphone software gain i (0 or 1) of a main-routine workspace.
uint16_t MR_sw_gain(const MR_sb_struct* sb, uint16_t i);

// echo canceller, suppressor, downlink and whistle instances
int32_t ENH_API_Init_AEC(SCH_ctx* ctx);
int32_t ENH_API_Init_AEC2(SCH_ctx* ctx);
int32_t ENH_API_Init_DL_AEC(SCH_ctx* ctx);
int32_t ENH_API_Init_whistle_AEC(SCH_ctx* ctx);
int32_t ENH_API_Update_AEC(SCH_ctx* ctx, ENH_ctrl* host);
int32_t ENH_API_Update_ES(SCH_ctx* ctx);
int32_t ENH_API_Update_DL_AEC(SCH_ctx* ctx);
int32_t ENH_API_Update_whistle_AEC(SCH_ctx* ctx);
int32_t ENH_API_Reset_AEC(SCH_ctx* ctx);
int32_t ENH_API_Reset_AEC2(SCH_ctx* ctx);
int32_t ENH_API_Reset_ES(SCH_ctx* ctx);
int32_t ENH_API_Reset_whistle_AEC(SCH_ctx* ctx);
int32_t ENH_API_Reset_DL_AEC(SCH_ctx* ctx);
int32_t ENH_API_Free_AEC(SCH_ctx* ctx);
// Applies a new AGC setting in dB to both microphone AGC records of an uplink canceller.
void ENH_AEC_update_mic_agc_gains(AEC2_struct* aec2, int32_t agc_gain_db);

// dual-microphone noise reduction
int32_t ENH_API_Init_DMNR(SCH_ctx* ctx);
int32_t ENH_API_Update_DMNR(SCH_ctx* ctx, ENH_ctrl* host);
int32_t ENH_API_Reset_DMNR(SCH_ctx* ctx);
int32_t ENH_API_Free_DMNR(SCH_ctx* ctx);
int32_t ENH_API_Set_SQoS_ctrl_parameters(SCH_ctx* ctx);
int32_t ENH_API_Init_DMNR_spk(SCH_ctx* ctx);
int32_t ENH_API_Update_DMNR_spk(SCH_ctx* ctx, ENH_ctrl* host);
int32_t ENH_API_Reset_DMNR_spk(SCH_ctx* ctx);
int32_t ENH_API_Free_DMNR_spk(SCH_ctx* ctx);

// CB post-processor
int32_t ENH_API_Init_CB(SCH_ctx* ctx);
int32_t ENH_API_Update_CB(SCH_ctx* ctx, ENH_ctrl* host);
int32_t ENH_API_Reset_CB(SCH_ctx* ctx);
// Sets the harmonicity VAD's input gain index (agc_gain + 1).
void ENH_CB_set_hvad_gain_index(SCH_ctx* ctx, int32_t agc_gain_db);

// noise reduction, dynamics and recording
int32_t ENH_API_Init_NR(SCH_ctx* ctx);
int32_t ENH_API_Init_DRC(SCH_ctx* ctx);
int32_t ENH_API_Init_STE(SCH_ctx* ctx);
int32_t ENH_API_Init_Compressor_48K(SCH_ctx* ctx);
int32_t ENH_API_Update_NR(SCH_ctx* ctx, ENH_ctrl* host);
int32_t ENH_API_Update_DRC(SCH_ctx* ctx, ENH_ctrl* host);
int32_t ENH_API_Update_GDRC(SCH_ctx* ctx, ENH_ctrl* host);
int32_t ENH_API_Update_STE(SCH_ctx* ctx, ENH_ctrl* host);
int32_t ENH_API_Update_NR_48k(SCH_ctx* ctx, ENH_ctrl* host);
int32_t ENH_API_Update_Compressor_48K(SCH_ctx* ctx, ENH_ctrl* host);
int32_t ENH_API_update_Low_Latency(ENH_ctrl* host);
int32_t ENH_API_Reset_NR(SCH_ctx* ctx);
int32_t ENH_API_Reset_DRC(SCH_ctx* ctx);
int32_t ENH_API_Reset_GDRC(SCH_ctx* ctx);
int32_t ENH_API_Reset_NR_48k(SCH_ctx* ctx);
int32_t ENH_API_Reset_STE(SCH_ctx* ctx);
int32_t ENH_API_Reset_Compressor_48K(SCH_ctx* ctx);
int32_t Set_TNR_Bound(SCH_ctx* ctx);
int32_t ENH_API_Free_NDC(SCH_ctx* ctx);
int32_t ENH_API_Free_STE(SCH_ctx* ctx);
int32_t ENH_API_Free_Compressor_48K(SCH_ctx* ctx);

// EPL logger
int32_t init_EPL_logger(EPL_logger* logger, uint16_t layout_word);
int32_t update_EPL_logger(EPL_logger* logger);

// block FIR set-up
int32_t FIR_Q15_INIT(FIR_Q15_struct* fir, uint16_t taps, const int16_t* coef, int16_t* history,
                     uint32_t block);

}  // extern "C"
