// EPL logger: copies of the signals at fixed points of the chain, a header, a
// sync word and an info block, written into the host's log buffer every frame.
//
// The buffer is an array of 16-bit words owned by the host. PCM records sit at
// word offsets chosen by a layout selector (parser word 48 bits 0-3); the frame
// close writes the per-instance header at word 3840 (second instance 4800), the
// sync word at 4400 (and 5360 with two instances) and the 160-word info block at
// 4402..4561. No write ever leaves the first `buf_words` words of the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/sch_records.h"

struct SCH_ctx;
struct ENH_ctrl;

extern "C" {

#define EPL_SYNC_WORD 0x5555

// Word positions of the buffer.
#define EPL_HEADER_POS 3840    // header of instance 0
#define EPL_HEADER_POS_2 4800  // header of instance 1 (two-microphone ASR)
#define EPL_HEADER_WORDS 353   // h+0 .. h+352
#define EPL_SYNC_POS 4400
#define EPL_SYNC_POS_2 5360
#define EPL_INFO_POS 4402         // info block, 160 words
#define EPL_FULL_MARK 4800        // fill position of a complete 16-bit log
#define EPL_FULL_MARK_24 8640     // ... with 24-bit I/O
#define EPL_DMNR_STATUS_WORDS 21  // status words packed into info 102..111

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

// ---- logger -------------------------------------------------------------------
// Clears the logger and sets the record offsets of the layout selected by
// word & 15. Runs at every parameter update.
void init_EPL_logger(EPL_logger* logger, uint32_t word);
// Marks a parameter update for both streams (reported in info word 67).
void update_EPL_logger(EPL_logger* logger);
// Opens the frame of one stream: takes the buffer and hands the stream's
// params-updated flag (info 67) and start gate (info 61) to the info block.
void start_EPL_logger_UL(EPL_logger* logger, uint16_t* buf);
void start_EPL_logger_DL(EPL_logger* logger, uint16_t* buf);
// Copies n 16-bit words from src to the record's offset (plus the sub-frame
// offset). 32-bit samples are passed as 2n words, low word first. Nothing is
// written without a buffer or for a type the layout does not log; the copy is
// cut at the end of the buffer.
void write_EPL_logger(EPL_logger* logger, int32_t type, const void* src, int32_t n);
// Closes the frame: headers, sync word(s) and the info block. Nothing without a buffer.
void end_EPL_logger(EPL_logger* logger, ENH_ctrl* host);

// ---- frame bookkeeping of the uplink entry ----------------------------------------
// Bytes the host reads after an uplink frame: 17280 with 24-bit I/O, 11520 in the
// two-microphone ASR mode, 9600 otherwise. The buffer must hold this many bytes.
uint16_t EPL_frame_data_size(uint32_t app_mode, uint16_t pcm24);
// Frame start, fill position and data size: in the low-latency mode a full log
// restarts at 0 and the sub-frame offset follows `epl_pos`; every other mode
// logs a full frame. Sets `EPL_data_size` and the writable buffer size.
void EPL_frame_start(SCH_ctx* ctx, uint32_t app_mode, uint16_t pcm24);
// Low-latency sub-frame accounting after the frame's records: `epl_pos` grows by
// n words; when another n would pass `limit` words the log is closed.
void EPL_subframe_advance(SCH_ctx* ctx, int32_t n, int32_t limit, uint16_t pcm24);
// Low-latency frame end with a buffer: moves the words collected since the last
// hand-over to the buffer start and reports their size in `EPL_data_size`.
void EPL_subframe_flush(SCH_ctx* ctx);

// ---- dual-microphone status ---------------------------------------------------------
// Packs 21 status words into info words 102..111 (only when status[0] != 0).
void ENH_INFO_DMNR_compresss(const int16_t* status, uint16_t* info);
// Inverse of the packing, for hosts reading a log; status[0] is not written.
void ENH_INFO_DMNR_decompresss(int16_t* status, const uint16_t* info);

// ---- values the log reads from other modules ----------------------------------------
// One function per source record; each returns 0 (or leaves the status words 0)
// for what its record does not provide yet.
uint16_t epl_src_ul_sw_gain(const SCH_ctx* ctx, int32_t mic);  // uplink MR_sb_struct sw_gain
uint16_t epl_src_dmnr_wa_on(const SCH_ctx* ctx);               // handset DMNR wide-angle switch
// Info 130 bits 5 (sf_on) and 6 (abm_alt == 0) from DMNR_bankB.
uint16_t epl_src_dmnr_sqos_bits(const SCH_ctx* ctx);
// Info 130 bits 7 (hr_allowed) and 8 (sqos_min_flag) from the CB record.
uint16_t epl_src_cb_sqos_bits(const SCH_ctx* ctx);
uint16_t epl_src_cb_mode(const SCH_ctx* ctx);           // CB parameter-set code
uint16_t epl_src_spk_main_mic(const SCH_ctx* ctx);      // loudspeaker bank's main microphone
uint16_t epl_src_ul_reverb_active(const SCH_ctx* ctx);  // uplink AEC2_struct reverb set active
// Diagnostic status words s1..s6, s9..s20 of the three gathering variants.
void epl_src_spk_status(const SCH_ctx* ctx, int16_t* status);
void epl_src_dmnr_status(const SCH_ctx* ctx, int16_t* status);
void epl_src_cb_status(const SCH_ctx* ctx, int16_t* status);

// ---- debug entries (no effect) ---------------------------------------------------------
void debug_print(const char* format, ...);
void debug_fprint(void* stream, const char* format, ...);
int32_t debug_check(void);

}  // extern "C"
