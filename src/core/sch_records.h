// Records that the shared context holds by value: the EPL logger state and the
// two loop-back delay rings. Their modules (epl/, aec/) own the code that works
// on them; the definitions sit here so that the context depends on no module.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

#define EPL_RECORD_TYPES 20
#define EPL_INFO_WORDS 160

struct EPL_logger {
    uint16_t* buf;                  // buffer of the current frame, NULL = no log
    uint32_t layout;                // parser word 48 bits 0-3
    int16_t off[EPL_RECORD_TYPES];  // word offset per record type, -1 = not logged
    uint16_t info[EPL_INFO_WORDS];  // info block, copied to the buffer at every close
    uint16_t ul_params_updated;     // 1 after a parameter update until the next UL frame start
    uint16_t dl_params_updated;     // likewise for the downlink
    uint16_t ul_enh_start_flag;     // start gates of the two streams
    uint16_t dl_enh_start_flag;
    int16_t sub;         // sub-frame offset in words (low-latency mode, else 0)
    uint16_t buf_words;  // words of the buffer that may be written (EPL_data_size / 2)
};
static_assert(sizeof(EPL_logger) == 384, "the logger keeps its size inside the context");
static_assert(offsetof(EPL_logger, sub) == 380, "the listed fields keep their places");

#define WHISTLE_RING_LEN 16000
#define WHISTLE_DLY_BUF_LEN 256000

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
static_assert(sizeof(whistle_delay_struct) == 523256, "loop-back ring record size");
static_assert(offsetof(whistle_delay_struct, rd_idx) == 512000 &&
                  offsetof(whistle_delay_struct, ref_hist) == 512004 &&
                  offsetof(whistle_delay_struct, ne_hist) == 517604 &&
                  offsetof(whistle_delay_struct, vote_lag) == 523204 &&
                  offsetof(whistle_delay_struct, vote_cnt) == 523228 &&
                  offsetof(whistle_delay_struct, delay_code) == 523252,
              "loop-back ring fields keep their places");

}  // extern "C"
