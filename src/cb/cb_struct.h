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

// Sub-band hand-over ring from the main routine: row b (0..15) holds band b of
// the last 20 blocks, slot 19 the newest (packed complex, real in the low half).
// The 17th row is spare room for the feature path.
#define CB_RING_ROWS 17
#define CB_RING_SLOTS 20
#define CB_RING_BANDS 16
struct cb_sb_ring {
    uint32_t slot[CB_RING_ROWS][CB_RING_SLOTS];
};
static_assert(sizeof(cb_sb_ring) == 340 * 4, "a ring is 340 words");

// Post-filter record (its leading fields and the three hand-over rings; the
// energy VAD, the power arrays and the slot history join them with the post-filter).
struct cb_postfiltering {
    int16_t lb_hmin;    // minimum gain of the frame, Q15
    int16_t lb_mode;    // lower-bound mode 0..3
    int16_t lb_floor;   // adaptive gain floor, Q15
    int16_t lb_count;   // bin counter of the floor
    int16_t lb_limit;   // counter limit
    uint16_t lb_decay;  // weights of the floor update, Q15
    uint16_t lb_slow;
    cb_sb_ring* ring_mic1;  // microphone 1
    cb_sb_ring* ring_mic2;  // microphone 2
    cb_sb_ring* ring_out;   // dual-microphone noise reference
};

struct cb_hvad;

// Core record (its working fields arrive with the post-processor).
struct cb_struct {
    void* hr_ptr;
    cb_postfiltering* pf_ptr;
    cb_hvad* hvad_ptr;
    cb_fft_struct* fft_ptr;
    cb_GCC* gcc_ptr;
    int16_t* cb_frame;       // the uplink frame the post-processor works on in place
    uint16_t sqos_min_flag;  // 1 in the minimal service level
    uint16_t hr_allowed;     // harmonic reconstruction allowed (full service level)
};

int32_t ENH_API_Get_CB_Memory_Core(void);
int32_t ENH_API_Get_CB_Memory_PF(void);
int32_t ENH_API_Get_CB_Memory_FFT(void);
int32_t ENH_API_CB_Alloc_Core(SCH_ctx* ctx, void* block);
int32_t ENH_API_CB_Alloc_PF(SCH_ctx* ctx, void* block);
int32_t ENH_API_CB_Alloc_FFT(SCH_ctx* ctx, void* block);
// Sets the core, post-filter and FFT records to zero, keeping the links between
// them that the allocators stored.
void cb_clear_records(cb_struct* cb);

}  // extern "C"
