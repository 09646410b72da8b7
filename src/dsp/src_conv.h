// Factor-2 sample-rate converters on 16-bit samples (e.g. 16 kHz <-> 8 kHz over 20 ms).
//
// Global kind: SRC_downsample, SRC_downsample_4in, SRC_upsample and SRC_upsample_2in
// keep their histories and write positions in process-wide globals, so every
// caller continues the same streams. Each history is a 48-entry ring mirrored
// into entries 48..95, newest sample at the write position; one index serves all
// histories of a kind and steps by -4 (0 wraps to 44) per four-sample decimator
// step or two-sample interpolator step.
//
// Owned kind: SRC_init, SRC_downsample_x2 and SRC_upsample_x2 keep a 74-sample
// ring and its index in a record that the caller owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

extern "C" {

// ---- coefficient tables (Q15) -------------------------------------------------
extern const int16_t ds_coef[40];     // decimation low-pass of the global kind
extern const int16_t us_coef[40];     // interpolation low-pass of the global kind
extern const int16_t SRC_Coef[74];    // symmetric decimation low-pass of the owned kind
extern const int16_t SRC_Coefx2[74];  // twice SRC_Coef, interpolation of the owned kind

// ---- global state of the global kind --------------------------------------------
extern int16_t ds_index;  // write position of every decimation history, starts at 44
extern int16_t us_index;  // write position of every interpolation history, starts at 44
extern int16_t ds_hist[100];
extern int16_t ne_ds_hist[100];
extern int16_t ne2_ds_hist[100];
extern int16_t fe_ds_hist[100];
extern int16_t fe_delay_ds_hist[100];
extern int16_t us_hist[100];
extern int16_t ne_us_hist[100];
extern int16_t fe_us_hist[100];

// ---- global kind -------------------------------------------------------------------
// 320 samples in, 160 out in place (the first 160 entries).
void SRC_downsample(int16_t* buf);
// Four buffers, each decimated in place with its own history; output gain doubled.
void SRC_downsample_4in(int16_t* buf1, int16_t* buf2, int16_t* buf3, int16_t* buf4);
// 160 samples in, 320 out.
void SRC_upsample(const int16_t* in, int16_t* out);
// Two channels of 160 in, 320 out; output gain four times.
void SRC_upsample_2in(const int16_t* in1, const int16_t* in2, int16_t* out1, int16_t* out2);

// ---- owned kind ----------------------------------------------------------------------
constexpr int SRC_HIST_LEN = 74;

// Converter state: ring of the newest samples and its write index (0..73).
struct SRC_struct {
    int16_t hist[SRC_HIST_LEN];
    int16_t index;
};

// Clears the whole record.
void SRC_init(SRC_struct* state);
// 320 samples in, 160 out; in and out may be the same buffer.
void SRC_downsample_x2(const int16_t* in, int16_t* hist, int16_t* index, int16_t* out);
// 160 samples in, 320 out; the output may overlap the input.
void SRC_upsample_x2(const int16_t* in, int16_t* hist, int16_t* index, int16_t* out);

}  // extern "C"

static_assert(std::is_standard_layout<SRC_struct>::value, "SRC_struct is a plain record");
static_assert(sizeof(SRC_struct) == 150, "SRC_struct is 150 bytes");
static_assert(offsetof(SRC_struct, index) == 148, "index follows the 74-sample ring");
