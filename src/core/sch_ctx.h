// The shared context at the head of every instance's memory block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZorSpeechEnh.h"
#include "core/sch_records.h"
#include "dsp/fir.h"
#include "param/param_parser.h"

struct AEC_struct;
struct AEC2_struct;
struct BT_EC_struct;
struct DELAY_BUF_struct;
struct FE_io_struct;
struct FE_struct;
struct NDC_struct;
struct NDC_io_struct;
struct NR_struct;
struct DRC_struct;
struct MR_struct;
struct MR_sb_struct;
struct DMNR_bankB;
struct DMNR_spk_bankB;
struct cb_struct;
struct STE_io_struct;
struct STE_struct;
struct Compressor_48K_struct;

extern "C" {

#define SCH_CTX_BYTES 1064992
#define SCH_FIR_TAPS 90
#define SCH_FIR_BLOCK 960
#define SCH_FIR_HIST 1050

// Pointers into the host record for the current rate set.
struct SCH_params {
    uint16_t* rate;  // current rate block (48 words)
    int16_t* fir;    // uplink / downlink FIR pair of the rate set
    uint16_t* cal;   // cal_data
    uint16_t* ext;   // extended block, NULL for 32 and 48 kHz
    int16_t* mic1_iir;
    int16_t* mic2_iir;
    int16_t* ul_eq;
    int16_t* eq_common;
    int16_t* dl_eq;
};

// What the shared regions A and B hold (carved_variant).
enum : uint16_t { SCH_CARVED_NONE = 0, SCH_CARVED_HANDSET = 1, SCH_CARVED_SPEAKER = 2 };

struct SCH_ctx {
    uint16_t dev_flag[3];
    uint16_t bypass;
    int16_t start_delay;
    int16_t ul_frame_cnt;
    int16_t dl_frame_cnt;
    uint16_t no_fade_in;
    SCH_params p_params;
    int32_t proc_rate;
    uint32_t alloc_words;
    uint8_t ul_mute;
    uint8_t ul_enhance;
    uint8_t dl_mute;
    uint8_t dl_enhance;
    EPL_logger epl;
    param_parser parser;
    // module records
    FE_io_struct* fe_io;
    FE_struct* fe;
    NDC_struct* ndc;
    NDC_io_struct* ndc_io;
    NR_struct* nr;
    DRC_struct* drc;
    MR_struct* mr;
    MR_sb_struct* mr_sb;
    AEC_struct* aec;
    AEC2_struct* aec2;
    // echo-canceller switches
    uint16_t ref_hpf_on;
    uint16_t long_filter_on;
    uint16_t whistle_init_delay;
    int16_t mic_delay;
    uint16_t aec_on;
    uint16_t main_mic_aux;
    uint16_t main_mic;
    uint16_t main_mic_req;
    uint16_t fe_vad_thr_long;
    uint16_t fe_vad_thr_short;
    uint16_t dmnr_info_log;
    uint16_t allow_spk_dmnr;
    // dual-microphone selection
    uint16_t dmnr_active;
    uint16_t dmnr_on;
    uint16_t dmnr_spk_mode;
    uint16_t single_mic_mode;
    uint16_t single_mic_avg;
    uint16_t single_mic_nr;
    uint16_t cb_vad2_on;
    void* p_bank_b;
    void* p_bank_a;
    DMNR_bankB* dmnr;
    DMNR_spk_bankB* dmnr_spk;
    uint16_t nr_off_req;
    uint16_t cb_result;
    cb_struct* cb;
    uint16_t run_flags;
    uint16_t fade_step;
    int16_t fade_gain;
    uint16_t frame_mod3;
    STE_io_struct* ste_io;
    STE_struct* ste;
    Compressor_48K_struct* comp_front;
    Compressor_48K_struct* comp_rear;
    // the two 48 kHz record FIR states with their history areas
    FIR_Q15_struct fir_a;
    FIR_Q15_struct fir_b;
    int16_t fir_a_hist[SCH_FIR_HIST];
    int16_t fir_b_hist[SCH_FIR_HIST];
    int16_t frame_cnt;
    int16_t epl_pos;
    int16_t epl_last;
    ENH_ctrl* p_host;
    int16_t frame_length;
    ENH_print_log_fn print_log;
    int32_t fir_a_data[SCH_FIR_BLOCK];
    int32_t fir_b_data[SCH_FIR_BLOCK];
    // record-chain switches
    uint16_t comp_front_off;
    uint16_t comp_rear_off;
    uint16_t gdrc_on;
    uint16_t rec_agc_on;
    uint16_t rec_agc_flag;
    whistle_delay_struct ul_ring;
    // whistle instance
    MR_struct* whistle_mr;
    MR_sb_struct* whistle_mr_sb;
    AEC_struct* whistle_aec;
    AEC2_struct* whistle_aec2;
    uint16_t whistle_off;
    uint16_t whistle_ch23_on;
    uint16_t whistle_band_pair;
    uint16_t whistle_vad_low;
    // downlink instance
    MR_struct* dl_mr;
    MR_sb_struct* dl_mr_sb;
    AEC_struct* dl_aec;
    AEC2_struct* dl_aec2;
    whistle_delay_struct dl_ring;
    uint16_t dl_aec_off;
    uint16_t dl_extra_delay;
    DELAY_BUF_struct* delay_buf;
    uint16_t vce_on;
    uint16_t EPL_data_size;
    uint16_t sqos_mode;
    uint16_t sqos_copy_off;
    uint16_t io_24bit;
    BT_EC_struct* bt_ec;
    // Framework bookkeeping.
    uint32_t app_mode;  // the mode ENH_API_Init saw; later writes to the record do not switch paths
    uint16_t configured;      // 1 once an update has accepted the rate and frame duration
    uint16_t carved_variant;  // dual-microphone variant the shared regions hold (0 none)
    uint16_t dl_aec_set_up;   // 1 once a reset has set the downlink canceller up
    // record AGC: decision histories, over-level threshold and gain floor
    uint16_t over_hist[10];  // over-level flags of the last ten frames
    int16_t dec_hist[20];    // decisions of the last twenty frames
    int16_t over_level_thd;
    int16_t rec_gain_floor;  // Q10
    // two block-long scratch areas of the stereo enhancer's richening
    int16_t ste_scratch_a[60];
    int16_t ste_scratch_b[60];
    uint8_t reserved_tail[4910];  // keeps the context at its published size
};

static_assert(sizeof(SCH_ctx) == SCH_CTX_BYTES, "SCH_ctx is 1,064,992 bytes");
static_assert(sizeof(SCH_ctx) % 16 == 0, "regions stay 16-byte aligned");

}  // extern "C"
