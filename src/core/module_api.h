// Module entry points visited by the lifecycle, in one place. Each module's own
// folder implements them.
#pragma once

#include <cstdint>

#include "core/sch_ctx.h"

struct cb_struct;
struct NDC_io_struct;

extern "C" {

// control module (the front end: fe_struct.h; the echo canceller: aec_lifecycle.h)
SCH_ctx* ENH_API_Init_SCH(SCH_ctx* ctx);
int32_t ENH_API_Update_SCH(SCH_ctx* ctx, ENH_ctrl* host);
int32_t ENH_API_Reset_SCH(SCH_ctx* ctx);
// Downlink FIR of the 8 or 16 kHz rate set, written at every parameter update
// and shared by every instance in the process.
extern int16_t FIR_Soft_Coef_Table[90];

// main routine
int32_t ENH_API_Init_MR(SCH_ctx* ctx);
int32_t ENH_API_Update_MR(SCH_ctx* ctx, ENH_ctrl* host);
int32_t ENH_API_Reset_MR(SCH_ctx* ctx);
int32_t ENH_API_Reset_DL_MR(SCH_ctx* ctx);
int32_t ENH_API_Init_whistle_MR(SCH_ctx* ctx);
int32_t ENH_API_Check_AEC_Mic_status(SCH_ctx* ctx);
int32_t ENH_API_Free_MR(SCH_ctx* ctx);

// echo canceller and suppressor (the downlink and whistle instances: aec_loopback.h)
int32_t ENH_API_Update_AEC(SCH_ctx* ctx, ENH_ctrl* host);
int32_t ENH_API_Update_ES(SCH_ctx* ctx);
int32_t ENH_API_Reset_ES(SCH_ctx* ctx);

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

}  // extern "C"

// ---- per-frame stages ------------------------------------------------------
extern "C" {

// echo canceller front of the uplink, the loop-back rings
// Delays both microphones of the host's PCM by the configured microphone delay
// (the pointer arguments other than aec and ctx are not read); returns ref.
int16_t* aec_delay_compensate(int16_t* ref, int16_t* mic1, int16_t* mic2, AEC_struct* aec,
                              ENH_ctrl* host, SCH_ctx* ctx);
// Clips the reference at the clip level when clip_on, and rescales that level
// to full scale, over n samples.
void aec_clipping(int16_t* ref, AEC_struct* aec, int16_t n, uint16_t clip_on);
void delay_signal(SCH_ctx* ctx, const int16_t* in, whistle_delay_struct* ring);
void whistle_add(SCH_ctx* ctx, int16_t* out, whistle_delay_struct* ring);
void whistle_delay_Reset(SCH_ctx* ctx, AEC_struct* aec, whistle_delay_struct* ring);

// main routine
void ENH_API_Run_MR_UL(SCH_ctx* ctx, int16_t* mic1, int16_t* ref, int16_t* mic2, int32_t rate);
void ENH_API_Run_MR_DL(SCH_ctx* ctx, int16_t* dl, int16_t* ref, int16_t* unused, int32_t rate);

// dual-microphone hand-over and CB
void ENH_API_Run_HVAD(cb_struct* cb, const int16_t* frame, const int32_t* power);
void ENH_API_DMNR_Get_Data(SCH_ctx* ctx);
void ENH_API_CB_Get_Data(SCH_ctx* ctx);
void ENH_API_Run_CB(cb_struct* cb);

// noise reduction block
void ENH_API_Run_Ndc_UL(SCH_ctx* ctx, NDC_io_struct* io);
void ENH_API_Run_Ndc_DL(SCH_ctx* ctx, int16_t* frame);

// start fade-in
void ENH_Mute_Begin_UL(ENH_ctrl* host, int16_t n);
int32_t ENH_Record_Mute_Begin_UL(ENH_ctrl* host, int16_t n);

// the other uplink paths
void ENH_API_CALIBRATION(ENH_ctrl* host);
void ENH_API_TWO_MIC_ASR(ENH_ctrl* record);

}  // extern "C"

namespace zor {
// Uplink branches of the record (4, 8), low-latency (128), dual-NR (512) and
// two-microphone ASR (1024) modes, between the frame start and the frame end.
void record_path(ENH_ctrl* host);
void low_latency_path(ENH_ctrl* host);
void dual_nr_path(ENH_ctrl* host);
void asr_path(ENH_ctrl* host);
}  // namespace zor

// ---- stages of the record, low-latency and calibration paths -----------------
extern "C" {
void ENH_API_Run_BKF_UL(ENH_ctrl* host);
void AGCGainREC(SCH_ctx* ctx);
// The record compressors return the channel-0 target gain of the frame (Q11).
int32_t ENH_API_Run_Compressor_48K_Front(SCH_ctx* ctx);
int32_t ENH_API_Run_Compressor_48K_Rear(SCH_ctx* ctx);
void ENH_API_Run_Graphical_UI_DRC_48K(SCH_ctx* ctx, ENH_ctrl* host);
void ENH_API_Run_Low_Latency_24BIT(ENH_ctrl* host, int32_t* ch0, int32_t* ch1);
}  // extern "C"
