// CB post-processor records: the core block, the post-filter block and the FFT
// block (the latter shares region A with the loudspeaker bank A).
#pragma once

#include <cstdint>

struct SCH_ctx;

extern "C" {

struct cb_fft_struct {
    int32_t work[512][2];     // transform work area; also holds the three hand-over rings
    int32_t hr_copy[512][2];  // analysed spectrum kept for harmonic reconstruction
    int16_t window[192];      // rising half of the analysis / synthesis window
};

struct cb_GCC {
    int32_t cross[145][2];
    int32_t cross_mag[145];
    int16_t phat[145][2];
    int32_t steer_max;
    int32_t steer[25];
    int16_t steer_dir;
    int16_t coh_sum;
    int32_t range_max;
    int16_t beam_flag;
};

struct cb_postfiltering;
struct cb_hvad;

// Core record (its working fields arrive with the post-processor).
struct cb_struct {
    void* hr_ptr;
    cb_postfiltering* pf_ptr;
    cb_hvad* hvad_ptr;
    cb_fft_struct* fft_ptr;
    cb_GCC* gcc_ptr;
    int16_t* cb_frame;  // the uplink frame the post-processor works on in place
};

int32_t ENH_API_Get_CB_Memory_Core(void);
int32_t ENH_API_Get_CB_Memory_PF(void);
int32_t ENH_API_Get_CB_Memory_FFT(void);
int32_t ENH_API_CB_Alloc_Core(SCH_ctx* ctx, void* block);
int32_t ENH_API_CB_Alloc_PF(SCH_ctx* ctx, void* block);
int32_t ENH_API_CB_Alloc_FFT(SCH_ctx* ctx, void* block);

}  // extern "C"
