// Echo-canceller records: the canceller state (three instances: uplink,
// downlink, whistle), the long-filter store, the microphone delay line and the
// loop-back delay ring.
#pragma once

#include <cstdint>

struct SCH_ctx;

extern "C" {

#define AEC_STRUCT_BYTES 13472
#define AEC2_STRUCT_BYTES 11264
#define WHISTLE_RING_LEN 16000
#define WHISTLE_DLY_BUF_LEN 256000

// Canceller state. The fields arrive with the echo canceller itself; the size is fixed.
struct AEC_struct {
    uint16_t ref_clip_on;
    uint16_t ref_gain_on;
    int16_t ref_clip_level;
    int16_t fe_env;
    int16_t fe_hang_cnt;
    int16_t fe_countdown;
    int16_t est_flag[4];
    uint8_t raw[AEC_STRUCT_BYTES - 20];
};
// Suppressor, comfort noise, AGC, reverb filter and microphone-2 canceller state.
struct AEC2_struct {
    uint8_t raw[AEC2_STRUCT_BYTES];
};

// Long-filter storage: two halves of 16 bands x 2 arrays x 56 complex taps.
struct BT_EC_struct {
    int16_t half[2][16][2][56][2];
};

// Microphone delay lines: microphone 1, then microphone 2.
struct DELAY_BUF_struct {
    int16_t line[2][640];
};

// Loop-back delay ring with the delay estimator's state.
struct whistle_delay_struct {
    int16_t dly_buf[WHISTLE_DLY_BUF_LEN];  // the ring is the first 16000 entries
    int16_t rd_idx;
    int16_t wr_idx;
    int16_t ref_hist[4][350][2];
    int16_t ne_hist[4][350][2];
    int16_t vote_lag[4][3];
    int16_t vote_cnt[4][3];
    int16_t delay_code;
    int16_t total_delay;
};

static_assert(sizeof(AEC_struct) == 13472, "AEC_struct size");
static_assert(sizeof(AEC2_struct) == 11264, "AEC2_struct size");
static_assert(sizeof(BT_EC_struct) == 14336, "BT_EC_struct size");
static_assert(sizeof(DELAY_BUF_struct) == 2560, "DELAY_BUF_struct size");

int32_t ENH_API_Get_AEC_Memory(void);
int32_t ENH_API_AEC_Alloc(SCH_ctx* ctx, void* block);
int32_t ENH_API_Get_AEC2_Memory(void);
int32_t ENH_API_AEC2_Alloc(SCH_ctx* ctx, void* block);
int32_t ENH_API_Get_BT_EC_Memory(void);
int32_t ENH_API_BT_EC_Alloc(SCH_ctx* ctx, void* block);
int32_t ENH_API_Get_BUF_Memory(void);
int32_t ENH_API_DELAY_BUF_Alloc(SCH_ctx* ctx, void* block);
int32_t ENH_API_DL_AEC_Alloc(SCH_ctx* ctx, void* block);
int32_t ENH_API_DL_AEC2_Alloc(SCH_ctx* ctx, void* block);
int32_t ENH_API_whistle_AEC_Alloc(SCH_ctx* ctx, void* block);
int32_t ENH_API_whistle_AEC2_Alloc(SCH_ctx* ctx, void* block);

}  // extern "C"
