// Stereo enhancer (module 10): per 60-sample block, left/right to centre/side,
// widening, richening and bass, and back. The host runs the frame through the
// exported ENH_API_Run_Ste; the lifecycle entries are in core/module_api.h.
#pragma once

#include <cstdint>

#include "ndc/ndc_struct.h"

struct SCH_ctx;

extern "C" {

// ---- tables ------------------------------------------------------------------------
extern const int16_t STE_Widen_Center_t[STE_WIDEN_TAPS];
extern const int16_t STE_Widen_Side01_t[STE_WIDEN_TAPS];
extern const int16_t STE_Widen_Side02_t[STE_WIDEN_TAPS];
extern const int16_t STE_Widen_Side03_t[STE_WIDEN_TAPS];
extern const int16_t STE_Richen_Center_HL_t[6];
extern const int16_t STE_Richen_Side_HL_t[6];
extern const int16_t STE_Richen_Center_B_t[5];
extern const int16_t STE_Richen_Side_A_t[5];

// ---- memory and frame ----------------------------------------------------------------
int32_t StereoEnh_Get_Memory(void);
void free_STE_memory(SCH_ctx* ctx);
void ENH_API_Run_Ste(SCH_ctx* ctx);
int32_t StereoEnhance(SCH_ctx* ctx);
void LR2CS(const int16_t* left, const int16_t* right, STE_struct* state);
void CS2LR(int16_t* left, int16_t* right, const STE_struct* state);

// ---- widening --------------------------------------------------------------------------
void StereoWiden(STE_struct* state);
void STE_FIR(int16_t* data, int32_t n, int16_t* ring, int16_t* pos, const int16_t* coef,
             int32_t taps);
uint64_t ModifyW32W16_mult_STE(int32_t a, int16_t b);

// ---- richening and bass --------------------------------------------------------------
void StereoRichen(STE_struct* state, int16_t* scratch_a, int16_t* scratch_b);
// Biquads over n samples (whole groups of six); histories newest first.
void STE_2nd_IIR(const int16_t* in, int16_t* out, int32_t n, int16_t* x_hist, int32_t* y_hist,
                 const int16_t* coef);
void STE_2nd_IIR_Bass(const int16_t* in, int16_t* out, int32_t n, int16_t* x_hist, int32_t* y_hist,
                      const int16_t* coef);
// First-order kernels: one section (b0, b1, a1) with a saturated feedback
// subtraction, and the high and low sections of an interleaved split table side
// by side (whole groups of four), writing each sample's two outputs as a pair.
void STE_1st_IIR(const int16_t* in, int16_t* out, int32_t n, int16_t* x_hist, int32_t* y_hist,
                 const int16_t* coef);
void STE_1st_IIR_Stereo(const int16_t* in, int32_t* out, int32_t n, int16_t* x_hist,
                        int32_t* y_hist, const int16_t* coef);

}  // extern "C"
