// Front-end filters: the 16 kHz microphone equalisers with the echo-reference
// high-pass, the 24-bit microphone equalisers of the low-latency path, the
// 48 kHz record high-pass, and the recursive-section kernels behind them.
//
// All coefficients are Q13 (8192 = 1.0). Feedback coefficients are stored with
// their sign applied: y = (b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2) / 8192, except
// for IIR_64, whose feedback is subtracted.
#pragma once

#include <cstdint>

#include "frontend/fe_struct.h"

extern "C" {

// ---- front ends ---------------------------------------------------------------
// mic1 / mic2 (16-bit, fe_frame_len samples) through four sections each, and the
// echo reference at pcm16 sample 960 of the host record through the fixed
// two-section high-pass while ref_hpf_on is set. Sets run_flags bit 0x400.
void UL_FrontEnd_16k(FE_io_struct* io, FE_struct* fe, SCH_ctx* ctx);
// mic1_32 / mic2_32 through the 24-bit form of the same four sections (no
// halving, no reference filter). Sets run_flags bit 0x400.
void UL_FrontEnd_16k_24BIT(FE_io_struct* io, FE_struct* fe, SCH_ctx* ctx);
// Third-order high-pass on both 24-bit channels, while hpf48_on is 1 and the
// front end is not bypassed.
void UL_FrontEnd_48k(FE_io_struct* io, FE_struct* fe, SCH_ctx* ctx);

// ---- all-pass pair on two Q23 channels ------------------------------------------
// ap2 = second-order states of channels 0 and 1, ap1 = first-order states;
// c = {c0, c1, c2}, d = {d0, d1}. Output (A2(x) + A1(x)) / 2, in place.
void IIR_allpass_stereo_record_Q23(int32_t* ch0, int32_t* ch1, FE_section_state* ap2,
                                   FE_section_state* ap1, const int32_t* c, const int32_t* d,
                                   int32_t n);
// The same pair 6 dB lower: (A2(x) + A1(x)) / 4.
void IIR_allpass_stereoSHIFT_record_Q23(int32_t* ch0, int32_t* ch1, FE_section_state* ap2,
                                        FE_section_state* ap1, const int32_t* c, const int32_t* d,
                                        int32_t n);

// ---- section kernels ------------------------------------------------------------
// 16-bit microphone-form section, b = {b2, b1, b0}, a = {a2, a1}.
void IIR_64_MicIIR(int16_t* x, FE_section_state* state, const int16_t* b, const int16_t* a,
                   int32_t n);
// 16-bit reference-form section with subtracted feedback, b = {b0, b1, b2},
// a = {a0, a1, a2} (a0 is not read).
void IIR_64(int16_t* x, FE_section_state* state, const int16_t* b, const int16_t* a, int32_t n);
// 24-bit microphone-form section on Q23 samples, b = {b2, b1, b0}, a = {a2, a1}.
void IIR_64_MicIIR_24BIT(int32_t* x, FE_section_state* state, const int16_t* b, const int16_t* a,
                         int32_t n);
// One 16-bit microphone-form section on two channels; state[0], state[1].
void IIR_64_MicIIR_stereo(int16_t* ch0, int16_t* ch1, FE_section_state* state, const int16_t* b,
                          const int16_t* a, int32_t n);

// All-pass pair on 16-bit samples with the 16-bit section scaling.
// One channel: output A2(x) + A1(x) (not halved, saturated).
void IIR_allpass(int16_t* x, FE_section_state* ap2, FE_section_state* ap1, const int16_t* c,
                 const int16_t* d, int32_t n);
// Two channels, inputs halved first: (A2(x) + A1(x)) / 2.
void IIR_allpass_stereo(int16_t* ch0, int16_t* ch1, FE_section_state* ap2, FE_section_state* ap1,
                        const int16_t* c, const int16_t* d, int32_t n);
// Two channels, 6 dB lower: (A2(x) + A1(x)) / 4.
void IIR_allpass_stereoSHIFT(int16_t* ch0, int16_t* ch1, FE_section_state* ap2,
                             FE_section_state* ap1, const int16_t* c, const int16_t* d, int32_t n);

}  // extern "C"
