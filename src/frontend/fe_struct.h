// Front-end records: the I/O record, the microphone / reference / record filter
// states, and the storage of the ambient-noise estimator that the noise-reduction
// block runs, with the module's memory, set-up, reset and parameter update.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "ZorSpeechEnh.h"

struct SCH_ctx;

extern "C" {

#define FE_MIC_SECTIONS 4
#define FE_SECTION_COEFS 5  // {a2, a1, b2, b1, b0} per section, Q13
#define ANE_FIR_TAPS 90
#define ANE_HIST_LEN 410
#define ANE_ENV_FRAMES 16
#define ANE_SUB_WINDOWS 19

// The I/O record: frame pointers set by the uplink branches before each frame.
struct FE_io_struct {
    uint16_t two_mic;  // 1 = microphone 2 is processed as well
    int16_t* mic1;     // 16-bit microphone frames
    int16_t* mic2;
    uint16_t fe_frame_len;  // samples per frame, frame_length at each update
    uint16_t ane_out[2];    // the estimator's two results, written by the NDC uplink
    int32_t* mic1_32;       // 24-bit-in-32 channels of the 48 kHz and low-latency paths
    int32_t* mic2_32;
};

// One recursive section: x[n-1], x[n-2], y[n-1], y[n-2]. The 16-bit forms keep
// x within int16 and y within int32 (the output scaled by 65536); the 24-bit
// form uses the full widths. The all-pass pair of the record path keeps 32-bit
// values in the same slots (its first-order part uses x1 and y1 only).
struct FE_section_state {
    int32_t x1;
    int32_t x2;
    int64_t y1;
    int64_t y2;
};

// Ambient-noise estimator storage. The estimator itself belongs to the
// noise-reduction block; the front end sets up its FIR, length and gain and
// clears its state.
struct ANE_struct {
    int16_t ane_fir[ANE_FIR_TAPS];   // copy of the current rate's 90 uplink FIR taps, Q15
    int16_t ane_fir_pos;             // running position of that FIR, cleared when the taps change
    int16_t ane_fir_len;             // number of taps, 90
    int16_t ane_hist[ANE_HIST_LEN];  // FIR input history
    uint16_t env_hist[ANE_ENV_FRAMES];
    uint16_t nsn_level;
    uint16_t min_level;
    uint16_t min_run;
    uint16_t min_sub[ANE_SUB_WINDOWS];
    uint16_t floor_level;
    uint16_t min_cnt;
    uint16_t ane_activity;
    uint16_t ane_cal_gain;  // calibration gain from dB2Linear_pos (up to 45849, hence unsigned)
    uint16_t ane_cnt[2];    // two counters that the reset presets to 45 and 91
};

struct FE_struct {
    // Reference high-pass of the 16 kHz front end (sections 0 and 1) or, in the
    // 48 kHz paths, the all-pass pair: second-order parts of channels 0 and 1 in
    // 0 and 1, first-order parts in 2 and 3. No mode runs both.
    FE_section_state shared_sec[4];
    FE_section_state mic1_sec[FE_MIC_SECTIONS];
    FE_section_state mic2_sec[FE_MIC_SECTIONS];
    ANE_struct ane;
    uint16_t ane_on;         // 1 = the NDC uplink runs the estimator
    uint16_t ane_level;      // DRC word 7 bits 0-3
    uint16_t ane_ul_mode;    // DRC word 4 bits 12-13 (uplink DRC mode)
    uint16_t ane_opt;        // DRC word 8 bits 12-13
    uint16_t hpf48_on;       // feature_bits bit 0: 48 kHz high-pass
    uint16_t fe_bypass;      // 1 = microphone sections and 48 kHz high-pass skipped
    uint16_t mic2_own_coef;  // 1 = microphone 2 uses its own coefficient block
};

static_assert(std::is_standard_layout<FE_io_struct>::value, "FE_io_struct is a plain record");
static_assert(std::is_standard_layout<FE_struct>::value, "FE_struct is a plain record");
static_assert(sizeof(FE_section_state) == 24, "two 32-bit inputs, two 64-bit outputs");
static_assert(offsetof(ANE_struct, ane_fir) == 0, "the estimator record starts with its FIR");
static_assert(offsetof(ANE_struct, ane_fir_pos) == 2 * ANE_FIR_TAPS, "position follows the taps");

// Q11 gains from -6 dB to +27 dB in 1 dB steps (index = dB + 6, 2048 = 0 dB).
extern const uint16_t dB2Linear_pos[34];

int32_t ENH_API_Get_FE_Memory(void);
int32_t ENH_API_FE_Alloc(SCH_ctx* ctx, void* base);
int32_t ENH_API_Init_FE(SCH_ctx* ctx);
int32_t ENH_API_Reset_FE(SCH_ctx* ctx);
int32_t ENH_API_Update_FE(SCH_ctx* ctx, ENH_ctrl* host);

}  // extern "C"
