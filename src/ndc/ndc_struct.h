// Records of the noise-reduction, dynamics and recording block: the NR block
// (NDC_struct, NDC_io_struct, NR_struct with its channel records, comfort-noise
// and level record, music detectors, ASIE record and shared work areas), the DRC
// block (DRC_struct with its gain-control records, gain states, multi-band
// limiter records and filter states), and the record-chain records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <cstring>

#include "dsp/fir.h"

struct SCH_ctx;

extern "C" {

#define NR_KIND_16K 1
#define NR_KIND_48K 2
#define NR_DIR_UL 10
#define NR_DIR_DL 11

#define NR_BANDS_MAX 28   // critical bands of the 48 kHz layout (21 used at 16 kHz)
#define NR_BINS_MAX 512   // half-spectrum bins of the 48 kHz layout (128 at 16 kHz)
#define NR_HIST_LEN 480   // analysis and overlap histories (96 used at 16 kHz)
#define NR_CNST_WORDS 69  // words of NDC_Cnst_Table copied into the record
#define NR_ASLR_THDS 49   // rising level thresholds of the noise-level indexes
#define NR_WINDOW_WORDS 309
#define NR_FIR_TAPS 90
#define NR_CN_RING_UL 32
#define NR_CN_RING_DL 64
#define NR_ASIE_BINS 256

// Byte sizes of the shared work areas (the order in the record is 1, 2, 3, 4,
// the comfort-noise rings, the two FIR histories, then 5).
#define NR_AREA1_BYTES 4096
#define NR_AREA2_BYTES 8192
#define NR_AREA3_BYTES 10240
#define NR_AREA4_BYTES 1472
#define NR_AREA5_BYTES 2048
#define NR_DL_FIR_HIST 180
#define NR_UL_FIR_HIST 220

#define DRC_FIR_RING 92  // entries of a chain's FIR history ring
#define DRC_FRAME 320    // samples of the 16 kHz work frame
#define DRC_EQ_SECTIONS 10
#define DRC_EQ_BLOCK 42  // host EQ block: 10 sections of 4, gain, count
#define DRC_GDRC_DELAY 240
#define DRC_REC_DELAY 720
#define DRC_REC_FRAME 960

// ---- NR block ---------------------------------------------------------------

// Settings of the block: written by set-up and the parameter updates.
struct NDC_struct {
    uint16_t second_channel;  // 1: the uplink frame also processes channel 1 (record stereo)
    uint16_t ul_drc_on;       // 1: the uplink frame runs the uplink DRC chain
    uint16_t nr_kind;         // 0 none chosen, NR_KIND_16K, NR_KIND_48K
    int16_t* fir_dl_cur;      // second (downlink) 90-tap FIR table of the current rate block
    int16_t* fir_ul_cur;      // first (uplink) 90-tap FIR table of the current rate block
    uint16_t dl_gain_init;    // Q12 start gain of the downlink gain record
    uint16_t tilt_mode;       // 48 kHz reducer settings (module 13)
    uint16_t floor_offset_sel;
    uint16_t floor_low_boost;
    uint16_t floor_mid_boost;
    uint16_t front_comp_ran;  // 1 once the record front compressor has run
    int16_t* fir_a_coef;      // first 90-tap table of the 48 kHz rate block
    int16_t* fir_b_coef;      // second 90-tap table of the 48 kHz rate block
};

// Frame pointers, written by the framework before each call.
struct NDC_io_struct {
    int16_t* ul_pcm;      // uplink frame (channel 0, or channel 1 in the dual-NR mode)
    int16_t* dl_pcm;      // frame of the downlink pass in the dual-NR mode (channel 0)
    int16_t* ch1_pcm;     // record channel 1
    int32_t* ul_pcm32;    // record channel 0, 24-bit samples in 32-bit words
    int32_t* ch1_pcm32;   // record channel 1
    uint16_t tone_state;  // the uplink channel's tone hangover after each uplink frame
};

// Aggressiveness words of the 48 kHz reducer, rewritten before every half-frame.
struct nr_agg_words {
    int16_t dd_alpha_min;
    int16_t dd_alpha_max;
    int16_t gain_floor_max;
    int16_t gain_floor_min;
    int16_t gain_rise_weight;
    int16_t snr_floor_min;
};

// Channel record of both noise reducers (ul_chan: uplink / record channel 0,
// dl_chan: downlink / record channel 1). Ten pointer slots and the 32-bit frame
// pointer, then the reducer state. Band arrays are block-floating mantissas with
// the exponent field named after them.
struct nr_chan {
    int16_t* work_a;     // slot 0: work area 1
    int16_t* const_tab;  // slot 1: work area 5, directly followed by the window copy
    int16_t* spec;       // slot 2: work area 2 seen as 16-bit values
    int32_t* time_buf;   // slot 3: work area 3
    int32_t* fft_in;     // slot 4: work area 1 seen as 32-bit values
    int32_t* fft_buf;    // slot 5: work area 3; re-pointed at work area 2 before a 16 kHz hop
    int32_t* dl_work;    // slot 6: work area 4 (downlink record only)
    int16_t* gain_work;  // slot 7: raw gains, set by the gain stages every hop
    int16_t* gain;       // slot 8: this channel's final gains in work area 5
    int16_t* pcm;        // slot 9: 16-bit samples of the current hop
    int32_t* pcm_q23;    // 24-bit samples of the current 48 kHz half-frame
    // per-band statistics
    int32_t min_a[NR_BANDS_MAX];
    int32_t noise_band[NR_BANDS_MAX];
    int32_t min_b[NR_BANDS_MAX];
    int32_t band_smooth[NR_BANDS_MAX];
    int32_t mcra_noise[NR_BANDS_MAX];
    int32_t band_floor[NR_BANDS_MAX];
    int32_t band_floor_lo[NR_BANDS_MAX];
    int32_t* band_floor_ptr;  // the three floor pointers set with the bounds
    int16_t* band_floor_shift_ptr;
    int32_t* band_floor_lo_ptr;
    int32_t noise_level;              // total noise level, level units in the upper half
    int16_t prev_power[NR_BINS_MAX];  // slot m holds bin m + 1 (16 kHz) / bin m (48 kHz)
    int16_t prev_noise[NR_BINS_MAX];
    int16_t ana_hist[NR_HIST_LEN];  // last input samples of the previous hop
    int16_t ola_buf[NR_HIST_LEN];   // windowed tail of the previous synthesis
    int32_t ana_hist32[NR_HIST_LEN];
    int32_t ola_buf32[NR_HIST_LEN];
    int16_t band_presence[NR_BANDS_MAX];
    int16_t spec_floor[NR_BINS_MAX];  // spectrum floor, full scale at set-up
    int16_t nr_strength;              // Q15 suppression depth
    uint16_t nr_frame_cnt;            // hop counter; from 16384 it restarts at 8192
    int16_t min_a_exp;
    int16_t band_smooth_exp;
    int16_t min_b_exp;
    int16_t noise_exp;
    int16_t prev_noise_exp;
    int16_t prev_power_exp;
    int16_t tone_hold;
    uint16_t min_phase;
    int16_t dd_alpha_hi;  // Q15 decision-directed weight of the upper bins (48 kHz)
    int16_t dd_alpha;     // Q15 decision-directed weight of the lower bins (48 kHz)
    int16_t snr_floor;
    int16_t snr_floor_max;
    uint16_t agg_flags;
    uint16_t noise_level_prev;
    int16_t out_level;
    uint16_t min_restart_done;
    int16_t speech_prob;  // smoothed speech probability, Q15
    int16_t spec_exp;
    uint16_t spec_shift;  // 48 kHz: right shift from fft_buf to spec
    int16_t band_energy_exp;
    int16_t gain_noise_exp;
    int16_t mcra_noise_exp;
    int16_t band_floor_shift;
    uint16_t nr_level;  // level parameter 0..7; 7 leaves the spectrum unchanged
    int16_t mean_gain;  // speech-activity measure: the scaled mean gain of the low bins
    int16_t level_factor;
    uint16_t speech_flag;
    uint16_t tone_cnt;   // tone hangover counter
    uint16_t loud_flag;  // output-level detector flag
    uint16_t quiet_cnt;
    uint16_t music_flag;
    int16_t spec_norm;
    uint16_t vad_factor;  // Q15 ratio factor of the 48 kHz VAD
    uint16_t sup_bound;   // module 13 suppression bound (read by no stage)
    uint16_t gain_time_smooth;
    int16_t ambient_cal;
    nr_agg_words agg;
    uint16_t cn_wr_idx;  // write index of this direction's comfort-noise ring
};

// Words 0..68 of the constant table.
struct nr_constants {
    int16_t lead[12];
    int16_t aslr_thd[NR_ASLR_THDS];  // rising thresholds of the noise-level indexes
    int16_t spare;
    int16_t sqrt_coef[7];  // polynomial of the square root
};

// Comfort-noise constants and state, and the noise-level indexes.
struct aslr_struct {
    int16_t cn_tab0;        // first table word (read by nothing)
    int16_t cn_quiet_thd;   // envelope below which comfort noise is drawn
    int16_t cn_env;         // uplink comfort-noise envelope
    int16_t cn_seed;        // noise seed shared by both directions
    uint16_t ul_noise_idx;  // 1..40: the louder the noise, the smaller
    uint16_t dl_noise_idx;  // 0..49: the louder the noise, the larger
    int16_t aslr_level;     // smoothed minimum-statistics level
    int16_t aslr_w7;        // 63 at set-up
    int16_t aslr_w8;        // 0 at set-up
};

// Music detector context of one direction.
struct music_ctx {
    uint8_t music_on;          // 1: the detector runs
    uint16_t music_vote;       // four-window vote, copied into the channel's music flag
    uint16_t music_hist_flag;  // 1024 while the history count is at or above its threshold
    int16_t* music_pcm;        // the hop's input samples
    int16_t* music_spec;       // the spectrum buffer
};

#define MUSIC_PRM_WORDS 11
#define MUSIC_GROUPS 8
#define MUSIC_GROUP_BINS 16

struct music_state {
    int16_t hist_cnt;
    uint16_t warm_cnt;
    uint32_t window_hop;
    uint32_t vote_slot;
    int16_t amp;
    uint16_t vote_a[4];
    uint16_t vote_b[4];
    uint16_t peak_hist[MUSIC_GROUPS][MUSIC_GROUP_BINS];
};

// Speech-intelligibility enhancement record.
struct asie_struct {
    uint16_t asie_on;
    int16_t enhance_level;
    int16_t loud_noise_thd;
    int16_t noise_db_gain;
    int16_t safe_gain_level;
    int16_t attack_steps;
    int16_t release_steps;
    int16_t lpf_weight;
    int16_t gain_lower_bound;
    int16_t sii_target;
    uint16_t asie_speech;
    int16_t asie_fe_vad_max;
    uint16_t asie_mic_gain;
    int16_t asie_ul_gain;
    int16_t asie_dl_gain_idx;
    int16_t asie_dl_opt;
    int16_t sii;
    int16_t sii_demand;
    uint16_t asie_gain;  // safe gain, Q12: the result
    int16_t asie_gain_target;
    int16_t noise_level_db;
    int16_t sii_smooth;
    int16_t pn_ratio;
    int16_t attack_gain;
    int16_t release_gain;
    int16_t smooth_gain;
    int32_t noise_ob_smooth[7];
    uint16_t attack_cnt;
    uint16_t release_cnt;
    uint16_t prev_loud;
    int32_t asie_noise[NR_ASIE_BINS];  // near-end noise power spectrum
};

// Shared work areas: the channel records point into these.
struct nr_work_areas {
    int32_t area1[NR_AREA1_BYTES / 4];
    int32_t area2[NR_AREA2_BYTES / 4];
    int32_t area3[NR_AREA3_BYTES / 4];
    int32_t area4[NR_AREA4_BYTES / 4];  // downlink only
    int16_t cn_ring_ul[NR_CN_RING_UL];  // comfort-noise rings
    int16_t cn_ring_dl[NR_CN_RING_DL];
    int16_t dl_fir_hist[NR_DL_FIR_HIST];
    int16_t ul_fir_hist[NR_UL_FIR_HIST];
    int16_t area5[NR_AREA5_BYTES / 2];  // both channels' final gains
};

struct NR_struct {
    int16_t* frame_ptr;  // frame of the DRC, comfort-noise and 16-bit low-latency stages
    // stage scratch, rebuilt by the stages
    uint32_t band_energy[NR_BANDS_MAX];
    int16_t bin_work[NR_BINS_MAX];
    uint16_t ch_index;  // 1 during the channel-1 pass of the uplink frame
    int32_t* frame32_ptr;
    uint16_t echo_info_on;  // 1: the uplink frame takes the echo canceller's far-end results
    uint16_t fe_active;
    int16_t echo_band_gain[16];  // Q15 suppression gains of the frame's last block
    uint16_t ane_noise_floor;
    uint16_t ane_min_level;
    nr_constants cnst;
    int16_t band_inv[NR_BANDS_MAX];   // Q15 reciprocal of each band's width
    int16_t band_size[NR_BANDS_MAX];  // width of each band in bins
    uint16_t nr_dir;                  // NR_DIR_UL or NR_DIR_DL
    uint16_t hf_tone_bin;             // hands-free tone tracker: peak bin, 63 = none
    int16_t hf_tone_level;
    // frame constants of the kind
    uint16_t wb_layout;
    int16_t nr_frame_len;
    int16_t hop_len;
    int16_t band_cnt;
    int16_t fc_vad48;
    int16_t hf_start_bin;
    int16_t cn_release;
    int16_t amp_scale;
    int16_t tone_bin_ul;
    int16_t tone_bin_dl;
    int16_t tone_bin_end;
    int16_t tone_half_win;
    int16_t lowband_end;
    int16_t tone_guard_end;
    int16_t fc_gain48;
    int16_t nr_half_fft;
    // 48 kHz bounds and tilt
    uint16_t init_hops;
    uint16_t min_win_mask;
    uint16_t smooth_bypass;
    int16_t tilt_bin[5];
    int16_t tilt_gain[5];
    int16_t quiet_thr_hi;
    int16_t quiet_thr_lo;
    uint16_t comp_front_flag;  // copy of front_comp_ran taken by each 48 kHz uplink frame
    // low-latency and record-DRC settings
    uint16_t drc_makeup_db;
    uint16_t ll_drc_mode;
    uint32_t drc_rate;
    uint16_t drc_frame_ms;
    int16_t drc_frame_len;
    uint16_t drc_ch_code;  // 0 / 1 stereo passes, 2 mono
    int16_t gdrc_ch_level[2];
    int16_t gdrc_ch_peak[2];
    nr_chan ul_chan;
    nr_chan dl_chan;
    aslr_struct aslr_rec;
    music_ctx ul_music;
    music_ctx dl_music;
    uint16_t ul_music_prm[MUSIC_PRM_WORDS];
    uint16_t dl_music_prm[MUSIC_PRM_WORDS];
    music_state ul_music_state;
    music_state dl_music_state;
    nr_work_areas nr_work;
    int16_t window[NR_WINDOW_WORDS];  // copy of NDC_BankB_Window, right behind work area 5
    int16_t dl_fir[NR_FIR_TAPS];      // the current rate's downlink FIR
    int16_t ul_fir[NR_FIR_TAPS];      // the current rate's uplink FIR
    int16_t ul_fir_tail[2];           // cleared with the 48 kHz copies
    // module 7 options
    uint16_t ul_nr_on;
    uint16_t ul_fast_freeze;
    uint16_t dl_nr_on;
    uint16_t ul_dg_with_gdrc;
    uint16_t lowband_gate_off;
    uint16_t hf_tone_on;
    uint16_t noise_speed;
    uint16_t pre_emph_sel;
    uint16_t dl_fast_init;
    uint16_t ul_fast_init;
    uint16_t dl_long_init;
    uint16_t ul_long_init;
    uint16_t ul_cn_level;
    uint16_t dl_cn_level;
    uint16_t nr_apply_off;
    // module 13 options
    uint16_t nr48_option;
    uint16_t nr48_spare;  // word 5 bit 15 (resets the module, read by no stage)
    // derived from the dual-microphone and echo configuration
    uint16_t dmnr_spk_in;
    uint8_t dmnr_nr_mode[2];
    uint16_t es_gain_limit_on;  // the echo suppressor's band gains cap the uplink reducer gains
    // module 8 options
    uint16_t vce_on;
    uint16_t ul_eq_preset;
    uint16_t ul_exp_ramp_on;
    uint16_t dl_exp_ramp_on;
    uint16_t dl_prefilter_off;
    uint16_t exp_echo_thd;
    uint16_t dl_cn_on;
    uint16_t ul_drc_mode;
    uint16_t ul_cn_on;
    uint16_t fwb_shaping_off;
    uint16_t dl_quiet_pass_off;
    uint16_t dl_bnd_release;
    uint16_t dl_pwr_limit_sel;
    uint16_t dl_eq_preset;
    uint16_t ul_noise_offset;
    uint16_t ul_exp_gate_off;
    uint16_t dl_exp_gate_off;
    uint16_t mic2_drc_mode_on;
    uint16_t eq_common_on;
    uint16_t dl_agc_on;
    uint16_t dl_bnd_hold_quiet;
    uint16_t gdrc_dg_skip;
    uint16_t ul_coring_on;
    uint16_t ul_coring_level;
    uint16_t t2f_on;
    int16_t dl_quiet_thd;
    // derived by the module 8 update
    int32_t* asie_noise_src;  // 256-bin noise spectrum the uplink frame copies
    uint8_t is_8k;
    uint8_t mode512_flag[2];  // [0] read by the uplink chain, [1] by the downlink chain
    // dual-microphone inputs of the uplink frame
    uint16_t dmnr_aslr_gain_in;  // 0xFFFF: none
    uint16_t dmnr_speech_in;
    int32_t dmnr_spk_level;  // the loudspeaker post-filter's level
    asie_struct asie_rec;
    // trailing flags
    int16_t ul_dg_gain;  // the uplink chain's current static gain
    uint16_t mic2_main;
    uint16_t mic2_drc_override;
    uint16_t io_24bit;
    uint16_t hb_sel;  // half-band pass selector of the multi-band limiter
};

// ---- DRC block --------------------------------------------------------------

// One pre-filter section: two 16-bit inputs and two 32-bit outputs.
struct IIR_struct {
    int16_t x1;
    int16_t x2;
    int64_t y1;
    int64_t y2;
};

// Ten EQ sections: y1, y2, x1, x2 of each (32-bit values in 64-bit fields).
struct Tunable_IIR_struct {
    int64_t sec[DRC_EQ_SECTIONS][4];
};

// One half-band filter: path A two second-order sections, path B one
// second-order and one first-order section (x1, x2, y1, y2 each; u1, z1).
struct MBDRC_IIR_struct {
    int64_t sec[3][4];
    int64_t first[2];
};

struct drc_hp_section {
    IIR_struct state;
    const int16_t* a;
    const int16_t* b;
};

struct GainControl_struct {
    int16_t* fir_hist;    // FIR history ring, DRC_FIR_RING entries
    int16_t* fir_taps;    // the 90 FIR coefficients in use
    int16_t* shape_src;   // source table of the 8 kHz shaping
    int16_t* fir_target;  // target table of the FIR cross-fade
    int16_t fir_idx;
    uint16_t bnd_gain;     // bounder gain, Q10
    uint16_t pwr_gain;     // downlink power-limiter gain, Q15
    uint16_t static_gain;  // uplink static gain, Q10
    int16_t out_power;
    int16_t bnd_thr;
    int16_t bnd_cnt;
    int16_t start_cnt;
    int16_t gain_idx;  // digital gain index 0..15
    int16_t dg_level;
    int16_t gain_idx_quiet;
    int16_t exp_level;
    int16_t exp_peak;
    int16_t exp_gain;
    int16_t exp_hold;
    int16_t exp_prev_gain;
    int16_t exp_mode;
    int16_t exp_factor;
    uint16_t mbpl_on;
    uint16_t mbpl_fb_on;
    int16_t shape_w;
    int16_t shape_frames;
    uint16_t eq_host_on;
    uint16_t fir_sel;
    int16_t eq_sections;
    int16_t eq_gain;
    int16_t xfade_cnt;
    int16_t fir_prev[NR_FIR_TAPS];
    uint16_t quiet;
    int16_t eq_blk[DRC_EQ_BLOCK];
    int16_t* eq_blk_ptr;
    uint16_t apf_wide;
    int16_t dg_idx_prev;
    int16_t dg_down_rate;
    int16_t dg_up_rate;
    int32_t dg_ramp_cnt;
    int32_t dg_down_len;
    int32_t dg_up_len;
    int32_t dg_gain;
    int32_t dg_step;
    int16_t vce_idx_max;
};

#define GDRC_SEGMENTS 5

// Graphical-DRC state of one direction (also the low-latency state of one channel).
struct GainState_struct {
    int16_t gdrc_ceiling;  // 1/256 dB
    uint16_t gdrc_gain;    // Q10
    int16_t gdrc_level;
    int16_t gdrc_segment;
    int16_t gdrc_min_gain;
    uint16_t gdrc_delay_steps;
    int16_t gdrc_delay;
    int16_t gdrc_hist_exp;
    int16_t gdrc_hist[GDRC_SEGMENTS];
    uint16_t gdrc_hysteresis[GDRC_SEGMENTS];
    int16_t gdrc_prev_norm;
    int64_t gdrc_delay64[2][DRC_REC_DELAY];
    int64_t gdrc_frame64[2][DRC_REC_FRAME];
    uint16_t gdrc_top_level;
    uint16_t gdrc_attack_idx[GDRC_SEGMENTS];
    uint16_t gdrc_release_idx[GDRC_SEGMENTS];
    uint16_t gdrc_ratio[GDRC_SEGMENTS];
    uint16_t gdrc_threshold[GDRC_SEGMENTS + 1];
    int16_t gdrc_tav;
    int16_t gdrc_quiet_cnt;
    uint16_t gdrc_rescale;
    int16_t gdrc_prev_exp;
};

// Band record of the multi-band limiter (bands 1, 2, 3 and the full band).
struct MBDRC_band_struct {
    uint16_t bgain_cur;
    int16_t bheld_level;
    int16_t bhyst;
    int16_t brel_idx;
    int16_t batt_idx;
    int16_t bpeak_thd;
    int16_t bavg_thd;
    int16_t btav;
    int16_t bdelay;
    int16_t bhist_exp;
    int16_t bhist[5];
    uint16_t brescale;
    int16_t bprev_exp;
    int16_t bquiet_cnt;
    uint16_t bgain_lin;
    int16_t bgain_db;
    int16_t bpeak_level;
};

// Shelving design of the multi-band limiter (slot 3 fixed).
struct mbpl_shelf_par {
    int16_t A[4];
    int16_t g[4];
    int16_t sqrtA[4];
    int16_t alpha[4];
    int16_t cos[4];
    int16_t type[4];
};

// Designed shelving sections; the last 42 halfwords form an EQ block in the
// host format (40 coefficient words, gain, section count).
struct mbpl_shelf_coef {
    int32_t a[4][3];
    int32_t b[4][3];
    int32_t sec_gain[4];
    int32_t spare;
    int16_t norm_a[12];
    int16_t norm_b[12];
    int16_t eq_list[DRC_EQ_BLOCK];
};

struct mbpl_struct {
    uint16_t mbpl_freq[2];
    int16_t hb_gamma[2];
    int16_t hb_gamma_adj[3];
    int16_t hb_coef[5][22];
    int32_t band_buf[3][DRC_FRAME];  // band 1, band 3, band 2
    mbpl_shelf_par shelf_par;
    mbpl_shelf_coef shelf_coef;
    uint16_t mbpl_common_gain;
};

// Downlink AGC.
struct dl_agc_struct {
    int16_t dagc_ring_idx;
    int16_t dagc_over_cnt;
    int16_t dagc_dec_idx;
    int16_t dagc_peak_thd;
    uint16_t dagc_attack;
    uint16_t dagc_release;
    int16_t dagc_over_ring[10];
    int16_t dagc_dec_ring[100];
    int16_t dagc_ceiling;
    int16_t dagc_floor;
    int16_t dagc_gain;
    uint16_t dagc_factor;
};

struct DRC_struct {
    // header of option and index words
    int16_t ul_end_gain;  // Q15 end gain of the uplink chain, 0 = off
    int16_t ul_bnd_idx;
    int16_t dl_bnd_idx;
    int16_t vce_bnd_idx;
    uint16_t mbdrc_on;
    uint16_t mbdrc_freq[2];
    uint16_t mbpl_fb_sel;
    uint16_t ul_gdrc_on;
    uint16_t dl_gdrc_on;
    uint16_t mbpl_fb_hard;
    // the chains' body, from the work frame on
    int32_t* drc_work;  // the 320-sample 32-bit work frame (work area 2)
    GainControl_struct ul_gain;
    GainControl_struct dl_gain;
    mbpl_struct mbpl_rec;
    GainState_struct ul_gstate;
    GainState_struct dl_gstate;
    MBDRC_band_struct mbdrc_band[4];
    int16_t ul_gdrc_delay_buf[DRC_GDRC_DELAY];
    int16_t dl_gdrc_delay_buf[DRC_GDRC_DELAY];
    int32_t mbpl_delay[DRC_GDRC_DELAY];  // limiter look-ahead line
    int32_t mbpl_scratch[DRC_FRAME];
    uint16_t nr_in_gain;  // gains of the uplink noise reducer
    int16_t nr_in_shift;
    uint16_t nr_out_gain;
    int16_t nr_out_shift;
    int16_t t2f_exp;  // exponent scratch of the FIR band extension
    int16_t dl_cc_strength;
    int16_t dl_cc_thd;
    drc_hp_section dl_hp[2];  // the downlink pre-filter sections
    Tunable_IIR_struct ul_eq_state;
    const int16_t* ul_eq_ptr;
    Tunable_IIR_struct dl_eq_state;
    const int16_t* dl_eq_ptr;
    Tunable_IIR_struct mbpl_eq_state;
    MBDRC_IIR_struct hb_state[4];
    int32_t dl_delay[DRC_FRAME];  // previous downlink work frame (look-ahead bounder)
    uint16_t dl_lookahead_on;
    int32_t gdrc_level_buf[2][DRC_REC_FRAME];  // record graphical DRC, channels 0 and 1
    uint16_t ll_ar_idx[6];                     // low-latency attack / release indexes
    dl_agc_struct dl_agc;
    const int16_t* eq_common_ptr;
    int16_t ul_drc_mode_saved;
    uint16_t gdrc_dg_gain_on;
};

// ---- record chain -------------------------------------------------------------

#define REC_FRAME 960     // samples per channel of a record frame
#define REC_AGC_BLOCK 96  // samples per gain step of the record AGC

// Record compressor, two instances (front and rear) one after the other. The
// record AGC keeps its state in the front instance; its names for the shared
// fields are noted on the right.
struct Compressor_48K_struct {
    uint16_t limiter_sel;  // limiter level selector 0..3               (AGC: over_idx)
    int16_t attack_sel;    // attack selector 0..3                      (AGC: over_cnt)
    int16_t release_sel;   // release selector 0..3                     (AGC: dec_idx)
    uint16_t unlinked;     // 1: stereo channels follow their own peaks
    uint16_t stereo;       // 1 in the stereo record mode
    uint16_t expander_on;  // expander and low-level floor in use       (AGC: release_rate)
    int16_t* frame16_ch0;  // the frame's 16-bit copies (level measurement)
    int16_t* frame16_ch1;
    int32_t* frame32_ch0;  // the frame's 24-bit samples, processed in place
    int32_t* frame32_ch1;
    uint32_t gain_ch0;  // smoothed gains, Q27
    uint32_t gain_ch1;
    int16_t makeup_level;    // make-up gain in 1/512 octave
    uint16_t makeup_db;      // make-up gain in dB, 0..30              (AGC: max_gain)
    uint16_t exp_drop_db;    // expander drop at the floor level, dB
    int16_t exp_drop_level;  // the same in 1/512 octave
    int16_t floor_gain_idx;  // gain-table index below the floor level   (AGC: limit_rate)
    uint16_t flat_gain;      // Q11 gain between the thresholds         (AGC: rec_gain)
    uint16_t curve_on;       // 0: the target is always flat_gain
    int16_t limit_level;     // limiter output level                     (AGC: limit_thd)
    int16_t comp_thd;        // compression threshold
    int16_t exp_thd;         // expander threshold                        (AGC: release_thd)
    int16_t exp_slope;       // Q15
    int16_t exp_offset;
    int16_t comp_offset;  //                                           (AGC: start_offset)
    int16_t comp_slope;   // Q15
    int16_t bottom_level;
    int16_t top_level;
    uint16_t gain_idx_copy;  // rear: the uplink digital-gain index
    uint16_t boost_db;       // rear: 0 or 10
    uint16_t cpsr_db;        // rear: compression threshold offset, dB
    uint16_t io_24bit;       // copy of the context's 24-bit I/O flag (not read here)
};

#define STE_BLOCK 60  // samples per channel of a stereo-enhancer block
#define STE_WIDEN_TAPS 36
#define STE_RING 244  // the 184-sample centre delay plus one block
#define STE_RING_DELAY 184

// Host-facing record of the stereo enhancer: the two channel frames it runs on.
struct STE_io_struct {
    uint16_t ste_mode;   // 3 while the enhancer is set up
    int16_t* ste_left;   // 960 samples, in place
    int16_t* ste_right;  // 960 samples, in place
};

// One first-order section: the previous two inputs and the previous output.
struct ste_section {
    int16_t x[2];
    int32_t y;
};
// High and low section of a band split, with working copies for a block.
struct ste_split_state {
    ste_section hi;
    ste_section lo;
    ste_section hi_work;
    ste_section lo_work;
};

struct STE_struct {
    int16_t wid_c_out[STE_BLOCK];  // widening filter outputs of the block
    int16_t wid_s_out[STE_BLOCK];
    FIR_Q15_struct wid_c_fir;  // centre and side widening filters
    FIR_Q15_struct wid_s_fir;
    int16_t wid_c_hist[STE_BLOCK + STE_WIDEN_TAPS - 1];
    int16_t wid_s_hist[STE_BLOCK + STE_WIDEN_TAPS - 1];
    int16_t ste_c[STE_BLOCK];  // centre and side of the current block
    int16_t ste_s[STE_BLOCK];
    int16_t wid_ring[STE_RING];  // delay ring of the unfiltered centre
    int16_t wid_ring_wr;
    int16_t wid_ring_rd;
    int16_t rich_c_hi_dly[2];  // last two scaled centre high-band samples
    ste_split_state rich_c_state;
    int16_t bass_x[2];  // bass biquad histories, newest first
    int32_t bass_y[2];
    ste_split_state rich_s_state;
    int16_t rich_s_ap_x[2];  // side all-pass histories, newest first
    int32_t rich_s_ap_y[2];
    const int16_t* wid_s_coef;  // side widening table, null at level 0
    int16_t ste_c_gain;         // Q15 gains
    int16_t ste_s_gain;
    int16_t ste_bass_gain;
    int16_t ste_rich_gain;
    uint16_t ste_widen;  // levels 0..3
    uint16_t ste_richen;
    uint16_t ste_bass;
};

// ---- layout pins ----------------------------------------------------------------

static_assert(std::is_standard_layout<NR_struct>::value, "NR_struct is a plain record");
static_assert(std::is_standard_layout<DRC_struct>::value, "DRC_struct is a plain record");
static_assert(offsetof(nr_chan, pcm) == 9 * sizeof(void*), "slot 9 is the hop pointer");
static_assert(offsetof(nr_chan, pcm_q23) == 10 * sizeof(void*), "the 32-bit frame pointer follows");
static_assert(sizeof(nr_constants) == NR_CNST_WORDS * 2, "69 constant words");
static_assert(offsetof(nr_constants, aslr_thd) == 12 * 2, "thresholds are words 12 to 60");
static_assert(offsetof(nr_constants, sqrt_coef) == 62 * 2, "root polynomial is words 62 to 68");
static_assert(sizeof(aslr_struct) == 18, "nine words");
static_assert(offsetof(nr_work_areas, area2) == NR_AREA1_BYTES, "areas follow one another");
static_assert(offsetof(nr_work_areas, area3) == NR_AREA1_BYTES + NR_AREA2_BYTES, "area 3");
static_assert(offsetof(nr_work_areas, area4) == NR_AREA1_BYTES + NR_AREA2_BYTES + NR_AREA3_BYTES,
              "area 4");
static_assert(offsetof(nr_work_areas, cn_ring_ul) ==
                  offsetof(nr_work_areas, area4) + NR_AREA4_BYTES,
              "the rings follow area 4");
static_assert(offsetof(nr_work_areas, dl_fir_hist) == offsetof(nr_work_areas, cn_ring_ul) + 192,
              "the FIR histories follow the rings");
static_assert(offsetof(nr_work_areas, area5) ==
                  offsetof(nr_work_areas, ul_fir_hist) + 2 * NR_UL_FIR_HIST,
              "area 5 closes the work areas");
static_assert(sizeof(nr_work_areas) == offsetof(nr_work_areas, area5) + NR_AREA5_BYTES,
              "no padding after area 5");
static_assert(offsetof(NR_struct, window) ==
                  offsetof(NR_struct, nr_work) + offsetof(nr_work_areas, area5) + NR_AREA5_BYTES,
              "the window copy follows work area 5");
static_assert(offsetof(NR_struct, ul_fir) == offsetof(NR_struct, dl_fir) + 2 * NR_FIR_TAPS,
              "the uplink FIR copy follows the downlink copy");
static_assert(offsetof(NR_struct, ul_fir_tail) == offsetof(NR_struct, ul_fir) + 2 * NR_FIR_TAPS,
              "two words follow the uplink FIR copy");
static_assert(offsetof(DRC_struct, drc_work) < offsetof(DRC_struct, ul_gain),
              "the work-frame pointer opens the chains' body");
static_assert(sizeof(IIR_struct) == 24, "a 32-bit word and two 64-bit words");
static_assert(sizeof(Tunable_IIR_struct) == 320, "ten sections of four 64-bit values");
static_assert(sizeof(mbpl_shelf_coef::eq_list) == 2 * DRC_EQ_BLOCK, "a host-format EQ block");
static_assert(std::is_standard_layout<Compressor_48K_struct>::value, "a plain record");
static_assert(std::is_standard_layout<STE_struct>::value, "a plain record");
static_assert(offsetof(STE_io_struct, ste_left) == 8 && sizeof(STE_io_struct) == 24,
              "the mode word, then the two channel pointers");

int32_t ENH_API_Get_NDC_Memory(void);
int32_t ENH_API_Get_DRC_Memory(void);
int32_t ENH_API_Get_Compressor_48K_Memory(void);
int32_t ENH_API_Get_STE_Memory(void);
int32_t ENH_API_NDC_Alloc_NR(SCH_ctx* ctx, void* block);
int32_t ENH_API_NDC_Alloc_DRC(SCH_ctx* ctx, void* block);
int32_t ENH_API_Compressor_48K_Alloc(SCH_ctx* ctx, void* block);
int32_t ENH_API_STE_Alloc(SCH_ctx* ctx, void* block);
void free_NDC_memory(SCH_ctx* ctx);

}  // extern "C"

// Sets one of the module's records to zero (the first step of its Init).
template <typename Record>
inline void ndc_clear(Record* r) {
    if (r != nullptr) std::memset(static_cast<void*>(r), 0, sizeof *r);
}
