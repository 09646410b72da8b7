// Echo-canceller records: the canceller state (three instances: uplink,
// downlink, whistle), the long-filter store, the microphone delay line and the
// loop-back delay ring.
//
// Numbers are fixed point throughout. A complex sub-band sample is two int16
// (real first). Signals, energies and coefficients are block-floating-point
// mantissas with a separate int16 exponent (value = m * 2^e, -15 for a zero
// 16-bit mantissa).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/sch_records.h"

struct SCH_ctx;

extern "C" {

#define AEC_STRUCT_BYTES 13472
#define AEC2_STRUCT_BYTES 11264

#define AEC_NUM_BANDS 16   // complex echo bands per block
#define AEC_NUM_BINS 17    // bins 0..16 of the 32-bin spectrum
#define AEC_HOP 24         // samples per block at 16 kHz
#define AEC_FRAME_LEN 320  // samples per 20 ms frame
#define AEC_MAX_BLOCKS 14  // blocks per frame (13 or 14)
#define AEC_SHORT_TAPS 16  // taps of the band filters and shadows in short mode
#define AEC_LONG_TAPS 56   // taps in long-filter mode and in the loop-back instances
#define AEC_ST_TAPS 6      // taps of the short shadows
#define AEC_ST_STRIDE 8    // complex entries between two short-shadow arrays (32 bytes)
#define AEC_REVERB_TAPS 144
#define AEC_EST_CHANNELS 4
#define AEC_MIC1_MAIN 15000  // main-microphone codes (same values as the DMNR's)
#define AEC_MIC2_MAIN 30000

// One complex int16 sample: [0] real, [1] imaginary.
typedef int16_t aec_cplx16[2];

// One sub-band NLMS filter (band filters, shadows, reverb filter).
struct SB_NLMS_struct {
    uint32_t ref_mag;        // Q16 smoothed reference magnitude (band filters)
    int32_t win_pwr;         // reference power over the history window
    int16_t echo_est[2];     // echo estimate of the last block
    int16_t err[2];          // error of the last block (shadows)
    uint32_t erle_floor;     // Q16, high half Q13 (8192 = 1.0): floor of err/estimate
    uint16_t taps;           // complex taps
    uint16_t pwr_bias;       // regularisation added to the window power
    int16_t spare_exp;       //
    int16_t est_energy;      // smoothed echo-estimate magnitude (shadows)
    int16_t est_energy_exp;  //
    int16_t err_exp;         // exponent of the last error output (shadows)
    int16_t err_energy;      // smoothed error magnitude (shadows)
    int16_t err_energy_exp;  //
    int16_t mic_mag_s;       // smoothed near-end magnitude (band filters)
    int16_t err_mag_s;       // smoothed error magnitude (band filters)
    int16_t err_mag_s4;      // the same at four times the scale
    int16_t erle_inst;       // last instantaneous error-to-estimate ratio, Q13
    uint16_t step;           // NLMS step, Q15
    int16_t coef_exp;        // block exponent of the coefficients
    int16_t pwr_inv;         // 32767 >> pwr_shift
    int16_t pwr_shift;       // normalisation shift of the window power
    int16_t pwr_norm;        // normalised window power
};

// Per block and band statistics of the canceller. mic_energy, est_energy,
// err_energy and erl_gain share one exponent per band over the whole frame.
struct aec_band_stat {
    uint32_t ref_mag;     // copy of the band filter's
    uint32_t erle_floor;  // copy of the band filter's
    uint32_t noise;       // copy of the band's error noise floor (Q16)
    int16_t mic_energy;   // smoothed near-end magnitude (exponent mic_exp)
    int16_t est_energy;   // smoothed echo-estimate magnitude (est_exp)
    int16_t err_energy;   // smoothed error magnitude (err_exp_sb)
    int16_t erl_gain;     // echo-path gain (erl_exp)
    int16_t epc_flag;     // the band's echo-path-change flag
    int16_t err_mag_s;    // copy of the band filter's
};
// int16 step between the same field of block k and block k + 1.
#define AEC_BLK_STAT_STRIDE (AEC_NUM_BANDS * sizeof(aec_band_stat) / sizeof(int16_t))

// Far-end voice-activity record (envelopes in plain Q15 magnitude).
struct vad_fe_struct {
    uint32_t fe_floor;      // Q16 noise floor
    int16_t fe_env;         // fast reference envelope
    int16_t fe_env2;        // second reference envelope
    int16_t fe_hang_cnt;    // hangover, 64 blocks
    int16_t fe_ref_level;   // 800 at init; not read by the detector
    uint16_t fe_thr;        // threshold factor in use, Q15
    uint16_t fe_thr_act;    // threshold after a detection
    uint16_t fe_thr_norm;   // threshold otherwise
    uint16_t fe_active;     // far-end activity (detection or hangover)
    int16_t fe_env_slow;    // envelope smoothed by 0.9
    uint16_t fe_blk_mask;   // blocks of this frame with a sustained loud far end
    int16_t fe_low_run;     // blocks in a row with fe_env_slow / 4 above the floor
    int16_t st_fe_flag;     // far-end bit of six blocks ago (short shadows)
    int16_t fe_env_valley;  // slowly rising, fast falling envelope
    int16_t fe_hang2;       // second hangover, 128 blocks
    uint16_t fe_active2;    // second activity flag
};

// Near-end voice-activity record.
struct vad_ne_struct {
    uint32_t ne_floor;
    int16_t ne_env;
    int16_t ne_env2;
    int16_t ne_hang;
    int16_t ne_ref_level;  // 800 at init; not read by the detector
    uint16_t ne_thr;
    uint16_t ne_thr_act;
    uint16_t ne_thr_norm;
    uint16_t ne_blk_mask;  // bit k: near end active in block k
};

// Far-end flag of the dual-microphone stages (long and short hangover).
struct vad_DMNR_struct {
    uint16_t vad_thr;  // copy of the context's threshold
    int16_t vad_hang;
    int16_t vad_flag;
};

// High-band far-end detector.
struct vad_hb_struct {
    uint32_t hb_noise;  // Q16 floor of hb_level
    int16_t hb_level;
    int16_t hb_hang;
    int16_t hb_flag;
    int16_t hb_reserved;  // left as it is by the init
    int16_t hb_ratio[3];  // Q13, 8192 at init
    int16_t hb_count;
};

// Sub-band VAD record; nothing in the canceller uses it.
struct vad_sb_struct {
    int64_t sb_floor;  // Q16
    int32_t sb_reserved;
    int16_t sb_ratio[3];  // Q13
};

// Non-linear processor state.
struct NLP_struct {
    int32_t nlp_gain;  // applied gain, Q15
    int16_t nlp_env;   // output envelope
    int16_t nlp_target;
};

// Result of one cross-correlation of the loop-delay estimator.
struct xcorr_result {
    uint16_t lag;   // best lag index, 0 = none
    int32_t peak;   // high 32 bits of the best correlation power
    int64_t eprod;  // energy product
};

// The suppressor words that a main-microphone change swaps with the active set.
struct ES_alt_set_struct {
    int16_t nlp_level;
    uint16_t es_res_mult[6];
    uint16_t es_floor[3];
    uint16_t vowel_on;
    uint16_t es_fall_sel[3];
    uint16_t est_echo_w[3];
    uint16_t fsh_overest;
};

struct AEC2_struct;

// Canceller state of one instance.
struct AEC_struct {
    // Band-filter area: 16 histories, then 16 coefficient arrays of 16 taps.
    // In long-filter mode the shadow and additional-shadow 56-tap arrays live
    // here instead (histories in flt_hist, coefficients in flt_coef).
    aec_cplx16 flt_hist[AEC_NUM_BANDS * AEC_SHORT_TAPS];
    aec_cplx16 flt_coef[AEC_NUM_BANDS * AEC_SHORT_TAPS];
    aec_cplx16 err_blk[AEC_MAX_BLOCKS][AEC_NUM_BANDS];  // error spectrum per block
    aec_band_stat blk_band_stat[AEC_MAX_BLOCKS][AEC_NUM_BANDS];
    // per-block flags and levels
    int16_t epc_blk[AEC_MAX_BLOCKS];
    int16_t dt_blk[AEC_MAX_BLOCKS];
    int16_t dt_seen_blk[AEC_MAX_BLOCKS];
    int16_t fe_vad_blk[AEC_MAX_BLOCKS];
    int16_t fe_level_blk[AEC_MAX_BLOCKS];
    int16_t fe_run_blk[AEC_MAX_BLOCKS];
    int16_t sh_err_energy_blk[AEC_MAX_BLOCKS];
    int16_t sh_err_exp_blk[AEC_MAX_BLOCKS];
    int16_t pre_ser_blk[AEC_MAX_BLOCKS];
    int16_t nser_sh_blk[AEC_MAX_BLOCKS];
    int16_t nser_add_blk[AEC_MAX_BLOCKS][2];
    int16_t mic0_lvl_blk[AEC_MAX_BLOCKS];
    // per-band exponents of the statistics
    int16_t mic_exp[AEC_NUM_BANDS];
    int16_t est_exp[AEC_NUM_BANDS];
    int16_t err_exp_sb[AEC_NUM_BANDS];
    int16_t erl_exp[AEC_NUM_BANDS];
    int16_t fe_hang;  // far-end hangover
    // configuration
    uint16_t es_opt;
    uint16_t epc_sens;
    uint16_t lspk_dt_improv;
    uint16_t aec_handset_mode;
    uint16_t es_no_hold;
    uint16_t epc_disable;
    uint16_t es_echo_update_on;
    uint16_t nlp_opt;
    uint16_t cng_add_on;
    uint16_t cng_param;
    uint16_t second_pass_on;
    uint16_t ref_clip_on;
    int16_t ref_clip_level;
    uint16_t ref_gain_on;
    uint16_t low_level_mode;
    uint16_t dt_mode;
    uint16_t tcl_low_init;
    uint16_t dmnr_on_copy;
    // voice-activity records
    vad_fe_struct fe_vad_rec;
    vad_ne_struct ne_vad_rec;
    // filters
    SB_NLMS_struct shadow;
    SB_NLMS_struct band[AEC_NUM_BANDS];
    SB_NLMS_struct add_shadow[2];
    SB_NLMS_struct st_shadow[3];
    aec_cplx16 st_ref_ring[3][6];  // six-block reference rings of the short shadows
    uint16_t st_fe_ring[6];
    // noise floors
    int32_t noise_fb;
    uint32_t noise_sb[AEC_NUM_BANDS];
    int16_t noise_cnt[AEC_NUM_BANDS];
    uint32_t noise2_sb[AEC_NUM_BANDS];
    // geometry
    int16_t num_bands;
    int16_t num_bins;
    int16_t hop;
    int16_t frame_len;
    // counters and control state
    int16_t fe_countdown;
    int16_t start_countdown;
    int16_t blk_per_frame;
    int16_t blk_idx;
    int16_t erl_cnt;
    int16_t fe_env3;
    int16_t dt_hang;
    int16_t dt_cnt;
    int16_t mic0_hist[8];
    int16_t fe_lvl_hist[8];
    int16_t fe_stop_cnt;
    int16_t erl_est_cnt;
    uint32_t blk_count;  // saturating block counter
    int16_t epc_band[AEC_NUM_BANDS];
    int16_t epc_count;
    int16_t epc_count2;
    int16_t st_boost[AEC_NUM_BANDS];
    int16_t second_pass;
    int16_t noise_floor_min;
    int16_t mic_delay_shift;
    int16_t epc_dt_cnt;
    int16_t epc_dt_cnt_add[2];
    uint16_t cng_fe_only;
    uint16_t cng_lowpass_only;
    // short-mode coefficients: [0] shadow, [1], [2] additional shadows; short shadows
    aec_cplx16 sh_coef[3][AEC_SHORT_TAPS];
    aec_cplx16 st_coef[3][AEC_ST_STRIDE];
    aec_cplx16 ref_blk[AEC_MAX_BLOCKS][AEC_NUM_BANDS];  // reference spectrum per block
    uint16_t step_blk[AEC_MAX_BLOCKS][AEC_NUM_BANDS];   // band steps per block
    aec_cplx16* shadow_coef;
    aec_cplx16* shadow_hist;
    aec_cplx16* add_shadow_coef[2];
    aec_cplx16* add_shadow_hist[2];
    ES_alt_set_struct es_alt_set;
    int16_t fe_env_blk[AEC_MAX_BLOCKS];  // reference envelope per block
    // short-mode histories: [0] shadow, [1], [2] additional shadows; short shadows
    aec_cplx16 sh_hist[3][AEC_SHORT_TAPS];
    aec_cplx16 st_hist[3][AEC_ST_STRIDE];
    AEC2_struct* p_aec2;  // this instance's second record
    NLP_struct nlp;
    int16_t tap_sel;
    int16_t st_tap_sel;
    int16_t pre_ser;
    int16_t ser_s;
    int16_t nser;
    aec_cplx16* band_hist[AEC_NUM_BANDS];
    aec_cplx16* band_coef[AEC_NUM_BANDS];
    int16_t fe_countdown_blk[AEC_MAX_BLOCKS];
    uint16_t vowel_blk_mask;  // blocks with a loud low-band reference (per frame)
    uint16_t fe_vad_opt;
    uint16_t agc_freeze;
    uint16_t agc_vad_opt;
    uint16_t mic_state;  // applied main-microphone code
    uint16_t ref_hb_boost;
    vad_DMNR_struct fe_vad_long;
    vad_DMNR_struct fe_vad_short;
    // loop-delay estimator
    aec_cplx16* est_ref_hist[AEC_EST_CHANNELS];
    aec_cplx16* est_ne_hist[AEC_EST_CHANNELS];
    xcorr_result est_xc[AEC_EST_CHANNELS];
    int16_t* est_vote_lag[AEC_EST_CHANNELS];
    int16_t* est_vote_cnt[AEC_EST_CHANNELS];
    aec_cplx16 est_ne_samp[AEC_EST_CHANNELS][AEC_MAX_BLOCKS];
    int16_t est_flag[AEC_EST_CHANNELS];
    int16_t est_countdown[AEC_EST_CHANNELS];
    uint16_t est_ch23_on;
    int16_t est_band_lo;
    int16_t est_band_hi;
    int16_t ref_bin1_mag;
    uint16_t whistle_vad_thr;
    uint16_t hb_vad_on;
    vad_hb_struct hb_vad;
    uint16_t ref_clip_half;
    uint16_t* es_floor_ptr;  // active suppression lower bounds (in AEC2_struct)
    uint16_t bgnt_on;
    uint16_t bgnt_weight;
    uint16_t st_ring_pos;       // 0..5: slot of the short-shadow rings, turning every block
    uint8_t reserved_tail[74];  // keeps the record at its fixed size
};

// Suppressor parameter set. nlp_level .. fsh_overest is the block that a
// main-microphone change swaps with ES_alt_set_struct.
struct ES_set_struct {
    uint16_t es_lowband_opt;
    uint16_t es_off;
    uint16_t nl_est_mode;
    uint16_t fsh_fast;
    uint16_t es_smooth_off;
    uint16_t reverb_bound_auto;
    uint16_t fsh_floor;
    int16_t nlp_level;
    uint16_t es_res_mult[6];
    uint16_t es_floor[3];
    uint16_t vowel_on;
    uint16_t es_fall_sel[3];
    uint16_t est_echo_w[3];
    uint16_t fsh_overest;
};

// Suppression gains of the last block.
struct ESP_struct {
    uint32_t es_out_mag[AEC_NUM_BANDS];
    uint16_t es_gain[AEC_NUM_BANDS];
    int16_t es_dt_hold;
    uint16_t es_gain_out[AEC_NUM_BANDS];
    uint16_t es_gain_out16;
};

// Frequency-selective hold.
struct FSH_struct {
    int16_t fsh_ratio[AEC_NUM_BANDS];
    int16_t fsh_count;
    uint16_t fsh_hold;
    int16_t fsh_sum_ref;
    int16_t fsh_sum_out;
    int16_t fsh_gain_target;
    int16_t fsh_gain;
    int16_t fsh_gain_low;
    uint16_t fsh_thr[AEC_NUM_BANDS];
    uint16_t reverb_tail_flag;
};

// Voice detector of the microphone AGC.
struct AGC_vad_struct {
    int32_t vad_energy;
    int32_t vad_floor1;
    int32_t vad_floor2;
    int32_t vad_level;
    int32_t vad_min;
    uint16_t vad_bg_low;
    uint16_t vad_speech;
    uint16_t vad_weak;
    uint16_t vad_speech_prev;
    int16_t vad_win_cnt;
    int16_t agc_db_acc;
};

// Microphone AGC record.
struct AGC_struct {
    uint16_t agc_setting;
    int16_t agc_cap;
    int16_t agc_time_gain;
    uint16_t agc_up_cnt;
    uint16_t agc_up_cnt2;
    uint16_t agc_peak_thr;
    uint16_t agc_mean_hi;
    uint16_t agc_mean_lo;
    uint16_t agc_hold;
    int16_t agc_started;
    int16_t agc_min_mean;
    AGC_vad_struct agc_vad;
    int32_t agc_level[13];
    int16_t agc_exp[13];
    int16_t agc_blk;
    int16_t agc_bands;
};

// Comfort-noise generator.
struct cng_struct {
    int32_t cng_level;  // Q16 background-noise level
    int16_t cng_seed;
    int16_t cng_tilt_a;
    int16_t cng_tilt_b;
    int16_t cng_tilt_y[3];
    int16_t cng_amp;
    int16_t cng_out_gain;
    int16_t cng_buf[AEC_FRAME_LEN];
    const int16_t* cng_lp;
    const int16_t* cng_hp;
    int16_t cng_lp_hist[6];
    int16_t cng_hp_hist[5];
    int16_t cng_words;
};

// Suppressor, comfort noise, AGC, reverb filter and microphone-2 canceller.
struct AEC2_struct {
    uint32_t vowel_state;  // Q16 low-band reference energy tracker
    ES_set_struct es_set;
    // suppressor state
    uint16_t es_hold_events;
    uint16_t es_hold_left;
    uint16_t es_hold;
    int16_t es_epc_count;
    int16_t es_echo_slow[AEC_NUM_BANDS];
    int16_t es_echo_slow_exp[AEC_NUM_BANDS];
    uint16_t nl_echo[AEC_NUM_BANDS];
    ESP_struct esp;
    FSH_struct fsh;
    uint16_t es_off_param;
    uint16_t es_smooth_off_param;
    uint16_t es_off_mask;
    uint16_t es_smooth_off_mask;
    AGC_struct agc_rec[2];  // microphone 1, microphone 2
    // reverb filter
    uint16_t reverb_on;
    SB_NLMS_struct reverb_flt;
    int16_t reverb_y_mag;
    int16_t reverb_y_exp;
    int16_t reverb_e_mag;
    int16_t reverb_e_exp;
    int16_t reverb_mag_exp;
    uint16_t reverb_tail_win;
    int16_t reverb_tail_cnt;
    int16_t reverb_band;
    int16_t reverb_taps;
    uint16_t reverb_fe_vad[AEC_MAX_BLOCKS];
    // Reference history and coefficients: one 32-bit word per complex value,
    // real in the low half.
    alignas(4) aec_cplx16 reverb_hist[AEC_REVERB_TAPS];
    alignas(4) aec_cplx16 reverb_coef[AEC_REVERB_TAPS];
    int16_t reverb_fe_cnt;
    int16_t reverb_state;
    // microphone-2 canceller
    alignas(4) aec_cplx16 mic2_hist[AEC_NUM_BANDS][AEC_SHORT_TAPS];  // per band, newest first
    alignas(4) aec_cplx16 mic2_coef[AEC_NUM_BANDS][AEC_SHORT_TAPS];
    int16_t mic2_coef_exp[AEC_NUM_BANDS];
    int32_t mic2_pwr[AEC_NUM_BANDS];  // running reference power per band
    int16_t mic2_work[2];             // scratch echo estimate
    cng_struct cng;
    // reverberant lower-bound set
    uint16_t reverb_active;
    uint16_t reverb_floor[3];
    int16_t reverb_blk_flag[AEC_MAX_BLOCKS];
    int16_t reverb_detect_cnt;
    int16_t reverb_active_cnt;
    uint16_t reverb_switch_speed;
    uint16_t cng_level_reset;     // 1 while cng_level holds its reset value (Q16 form)
    uint8_t reserved_tail[6444];  // keeps the record at its fixed size
};

// Long-filter storage: three parts of 32 arrays of 56 complex taps. First
// half (uplink long-filter mode): for bands 4g..4g+3 the four histories, then
// the four coefficient arrays. Second half (downlink canceller): the 16
// coefficient arrays, then the 16 histories. Third part (whistle canceller,
// whatever the uplink's mode): grouped by four bands as the first half, so the
// uplink's long filters and the whistle's never share an array.
struct BT_EC_struct {
    aec_cplx16 half[2][2 * AEC_NUM_BANDS][AEC_LONG_TAPS];
    aec_cplx16 whistle[2 * AEC_NUM_BANDS][AEC_LONG_TAPS];
};

// Microphone delay lines: microphone 1, then microphone 2.
struct DELAY_BUF_struct {
    int16_t line[2][640];
};

static_assert(sizeof(SB_NLMS_struct) == 56, "SB_NLMS_struct is 56 bytes");
static_assert(sizeof(aec_band_stat) == 24, "statistics entry");
static_assert(AEC_BLK_STAT_STRIDE == 192, "statistics block stride");
static_assert(sizeof(vad_fe_struct) == 36 && offsetof(vad_fe_struct, fe_env_valley) == 28,
              "far-end VAD record: its 32-bit word at 28 holds fe_env_valley, fe_hang2");
static_assert(sizeof(vad_ne_struct) == 20, "near-end VAD record");
static_assert(sizeof(vad_DMNR_struct) == 6, "dual-microphone VAD record");
static_assert(sizeof(vad_hb_struct) == 20, "high-band VAD record");
static_assert(sizeof(ES_alt_set_struct) == 36, "18 swappable suppressor words");
static_assert(offsetof(ES_set_struct, fsh_overest) + 2 - offsetof(ES_set_struct, nlp_level) ==
                  sizeof(ES_alt_set_struct),
              "the swapped block of the suppressor set is contiguous");

static_assert(sizeof(AEC_struct) == AEC_STRUCT_BYTES, "AEC_struct size");
static_assert(offsetof(AEC_struct, err_blk) == 2048, "band-filter area is 2048 bytes");
static_assert(offsetof(AEC_struct, blk_band_stat) == 2944, "AEC_struct layout");
static_assert(offsetof(AEC_struct, epc_blk) == 8320, "AEC_struct layout");
static_assert(offsetof(AEC_struct, fe_vad_rec) == 8852, "AEC_struct layout");
static_assert(offsetof(AEC_struct, shadow) == 8908, "AEC_struct layout");
static_assert(offsetof(AEC_struct, num_bands) == 10388, "AEC_struct layout");
static_assert(offsetof(AEC_struct, sh_coef) == 10536, "AEC_struct layout");
static_assert(offsetof(AEC_struct, ref_blk) == 10824, "AEC_struct layout");
static_assert(offsetof(AEC_struct, shadow_coef) == 12168, "AEC_struct layout");
static_assert(offsetof(AEC_struct, p_aec2) == 12568, "AEC_struct layout");
static_assert(offsetof(AEC_struct, band_hist) == 12600, "AEC_struct layout");
static_assert(offsetof(AEC_struct, est_ref_hist) == 12912, "AEC_struct layout");
static_assert(offsetof(AEC_struct, es_floor_ptr) == 13384, "AEC_struct layout");
static_assert(offsetof(AEC_struct, st_coef[1]) - offsetof(AEC_struct, st_coef[0]) == 32,
              "short-shadow arrays 32 bytes apart");
static_assert(3 * AEC_LONG_TAPS <= AEC_NUM_BANDS * AEC_SHORT_TAPS,
              "long-mode shadow arrays fit in each half of the band-filter area");

static_assert(sizeof(AEC2_struct) == AEC2_STRUCT_BYTES, "AEC2_struct size");
static_assert(offsetof(AEC2_struct, es_set) == 4, "AEC2_struct layout");
static_assert(offsetof(AEC2_struct, esp) == 160, "AEC2_struct layout");
static_assert(offsetof(AEC2_struct, agc_rec) == 380, "AEC2_struct layout");
static_assert(offsetof(AEC2_struct, reverb_flt) == 664, "AEC2_struct layout");
static_assert(offsetof(AEC2_struct, reverb_hist) == 768, "AEC2_struct layout");
static_assert(offsetof(AEC2_struct, reverb_coef) == 1344, "AEC2_struct layout");
static_assert(offsetof(AEC2_struct, mic2_hist) == 1924, "AEC2_struct layout");
static_assert(offsetof(AEC2_struct, mic2_coef) == 2948, "AEC2_struct layout");
static_assert(offsetof(AEC2_struct, cng) == 4072, "AEC2_struct layout");
static_assert(offsetof(AEC2_struct, reverb_active) == 4776, "AEC2_struct layout");
static_assert(sizeof(BT_EC_struct) == 21504, "BT_EC_struct size");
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
