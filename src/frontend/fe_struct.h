// Front-end records: the I/O record and the filter state, with the ambient-noise
// estimator's state that the noise-reduction block runs.
#pragma once

#include <cstdint>

struct SCH_ctx;

extern "C" {

struct FE_io_struct {
    uint16_t two_mic;
    int16_t* mic1;
    int16_t* mic2;
    uint16_t fe_frame_len;
    uint16_t ane_out[2];
    int32_t* mic1_32;
    int32_t* mic2_32;
};

// One IIR section: two past inputs and two past outputs, wide enough for 24-bit samples.
struct FE_section_state {
    int32_t x[2];
    int64_t y[2];
};

// Ambient-noise estimator state (its working fields arrive with the estimator).
struct ANE_struct {
    int16_t fir[90];
    int16_t fir_pos;
    int16_t fir_len;
    uint16_t ane_cal_gain;
    int16_t state[64];
};

struct FE_struct {
    FE_section_state shared[2][2];  // reference high-pass or 48 kHz all-pass pair
    FE_section_state mic1_sec[4];
    FE_section_state mic2_sec[4];
    ANE_struct ane;
    uint16_t ane_cal_gain;
    uint16_t ane_on;
    uint16_t ane_level;
    uint16_t ane_ul_mode;
    uint16_t ane_opt;
    uint16_t hpf48_on;
    uint16_t fe_bypass;
    uint16_t mic2_own_coef;
};

int32_t ENH_API_Get_FE_Memory(void);
int32_t ENH_API_FE_Alloc(SCH_ctx* ctx, void* base);

}  // extern "C"
