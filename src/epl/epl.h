// EPL logger: copies of the signals at fixed points of the chain, a header, a
// sync word and an info block, written into the host's log buffer every frame.
#pragma once

#include <cstdint>

extern "C" {

#define EPL_RECORD_TYPES 20
#define EPL_INFO_WORDS 160
#define EPL_SYNC_WORD 0x5555

enum {
    EPL_UL_IN_CH0 = 0,
    EPL_UL_IN_CH1 = 1,
    EPL_UL_IN_RAW = 2,
    EPL_UL_FE_CH0 = 3,
    EPL_UL_FE_CH1 = 4,
    EPL_UL_MR_OUT = 5,
    EPL_UL_OUT = 6,
    EPL_DL_IN = 7,
    EPL_DL_OUT = 8,
    EPL_REF_CLIP = 9,
    EPL_REF_FE = 10,
    EPL_REF_IN = 11,
    EPL_REC_IN_CH1 = 14,
    EPL_REC_OUT_CH0 = 15,
    EPL_REC_OUT_CH1 = 16,
    EPL_IN_CH1_32 = 17,
    EPL_OUT_CH0_32 = 18,
    EPL_OUT_CH1_32 = 19
};

struct EPL_logger {
    uint16_t* buf;                  // buffer of the current frame
    uint32_t layout;                // parser word 48 bits 0-3
    int16_t off[EPL_RECORD_TYPES];  // word offset per record type, -1 = not logged
    uint16_t info[EPL_INFO_WORDS];
    uint16_t ul_params_updated;
    uint16_t dl_params_updated;
    uint16_t ul_enh_start_flag;
    uint16_t dl_enh_start_flag;
    int16_t sub;  // sub-frame offset in words (low-latency mode)
};

}  // extern "C"
