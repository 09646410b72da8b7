// Dual-microphone noise-reduction records: the handset state and the
// loudspeaker variant's two banks, and the per-block stages the main routine's
// dispatch calls.
//
// The handset state DMNR_bankB is one plain record of 16-bit and 32-bit fields
// in a fixed order (natural alignment, 13,360 bytes). The work areas hold the
// spatial filter's rings and taps and the blocking filters' histories and taps;
// the block stages' other frame and block fields open the frame areas of items
// 16 and 22, whose rest stays reserved (reserved_16a/b, reserved_22, reserved_32).
//
// The loudspeaker variant keeps its state in two banks: bank B holds
// DMNR_spk_bankB (9,168 bytes) directly followed by the delay lines
// abf_line_rec, bank A the taps abf_coef_rec (1,600 bytes) directly followed by
// the post-filter record PF_spk (8,056 bytes). Both fit the regions the handset
// record and the CB's FFT area already size.
#pragma once

#include <cstddef>
#include <cstdint>

struct SCH_ctx;
struct MR_sb_struct;
struct ENH_ctrl;
struct ntd_struct;

extern "C" {

#define DMNR_BANKB_BYTES 13360
#define DMNR_MAIN_MIC1 15000
#define DMNR_MAIN_MIC2 30000
#define DMNR_CAL_SET_NORMAL 15000
#define DMNR_CAL_SET_WIDE 30000
#define DMNR_BLK_WORDS 32  // 32-bit words of one block (packed complex bins, real in the low half)
#define DMNR_BANDS 16      // sub-bands the handset stages process
#define DMNR_BINS 17       // band slots of the per-band arrays (16 bands and one spare)
#define DMNR_ABM_TAPS 4    // taps of a blocking-matrix filter
#define DMNR_WCV_TAPS 20   // taps of a well-calibrated VAD's shadow filter
#define DMNR_DLY_MAX 16    // largest calibrated microphone delay in samples
#define DMNR_PARAMS 70     // descriptors of the handset parameter table
#define DMNR_CAL_WORDS 76  // 16-bit words of a calibration record

// ---- records shared with the stages -----------------------------------------------

// NLMS control record of one beamformer filter. The calling stage keeps the
// window power, the three accumulators, `out` and `aux`; the kernels write `y`
// and the normalised divisor (pwr_inv, pwr_exp, pwr_mant) and may scale `mu`.
struct DMNR_nlms_ctl_struct {
    int32_t pwr;        // input power of the filter's window
    int32_t acc[3];     // accumulators of the calling stage
    int16_t y[2];       // last filter output (real, imaginary)
    int32_t out;        // last output word of the calling stage
    uint16_t taps;      // tap count
    uint16_t pwr_bias;  // regularisation added to the power
    uint16_t mu;        // Q15 step size
    uint16_t aux;       // of the calling stage
    uint16_t pwr_inv;   // 32767 >> pwr_exp
    int16_t pwr_exp;    // normalisation exponent of the power
    uint16_t pwr_mant;  // normalised power mantissa, 16384..32767 (or 0)
    uint16_t pad;
};

// NLMS filter record of the well-calibrated VADs: a filter over `taps` complex
// taps with its own coefficient and history areas.
struct nlms_rec {
    uint32_t* coef;   // complex Q15 coefficients (real in the low half)
    uint32_t* hist;   // input ring
    int32_t sig_pow;  // power of the input ring
    int32_t d_pow;    // smoothed power of the desired signal
    int32_t out_pow;  // smoothed power of the error
    int16_t est[2];   // last estimate (real, imaginary)
    uint32_t out;     // last error word
    uint16_t taps;
    uint16_t bias;
    uint16_t mu;
    uint16_t inv_scale;
    int16_t exp;
    uint16_t mant;
    uint16_t shift_a;
    uint16_t shift_b;
    uint16_t shift_c;
    uint16_t pos;
};

// Shadow VAD record: an NLMS record with its coefficient and history areas, then
// the statistics of the shadow VAD.
struct DMNR_shadow_vad_struct {
    nlms_rec nlms;
    uint32_t coef[DMNR_WCV_TAPS];
    uint32_t hist[DMNR_WCV_TAPS];
    int32_t coef_pow;  // accumulators
    int32_t coef_pow_fast;
    int32_t coef_floor;
    int32_t est_pow;
    int32_t win_count;
    int32_t win_len;    // window of the coefficient-power minimum (511)
    int32_t win_min;    // minimum of the current window
    int32_t win_floor;  // minimum over the last two windows
    uint16_t level_q[4];
    uint16_t coef_fall;  // falling factor of coef_pow, Q15
    uint16_t coef_pr;
    int16_t bias_idx;  // copy of the parameter field of word 72 bits 14-15
};

// Noise-floor tracker of one microphone (56 words).
struct sb_aslr_rec {
    uint16_t sm_mag[DMNR_BINS];  // smoothed magnitude per band
    uint16_t fb_noise;           // full-band noise level (microphone-1 record)
    uint16_t upd_count;          // call counter
    uint16_t blk_count6;         // block counter of the every-6th-block schedule
    uint16_t init_count;         // start-up counter, 0..10
    uint16_t noise_floor[DMNR_BINS];
    uint16_t run_min[DMNR_BINS];
    uint16_t fb_flag;  // flag of the full-band estimate (microphone-1 record)
};

// Delay-calibration history and the calibrated delay.
struct DMNR_delay_struct {
    int16_t dly_hist[2 * DMNR_DLY_MAX];  // the first 16 samples hold the history
    uint16_t mic_delay;                  // samples (0..16) by which microphone 1 is delayed
    uint16_t dly_aux;
};

// Well-calibrated VAD: the head of the first VAD set, the two shadow VAD records
// and the parameter fields of the two sets.
struct DMNR_welcal_struct {
    int32_t pow_bm;   // smoothed difference-beam power of the first set
    int32_t pow_fbf;  // smoothed fixed-beam power of the first set
    int16_t ratio_min;
    int16_t ratio2_min;
    int16_t ratio2_slow;
    int16_t ratio_aux;
    uint16_t wa_level;  // calibrated level of the first set (calibration word 50)
    uint16_t wcv_w64;   // level parameter of the first set (parameter word 64)
    int16_t pr_vad;     // power-ratio VAD of the first set, Q15
    uint16_t pad0;
    DMNR_shadow_vad_struct shadow[2];
    int32_t coef_pow_cap[2];  // limits of the two shadow filters' coefficient power
    uint16_t wcv_w72;         // parameter word 72 bits 14-15
    uint16_t wcv_w66;         // level parameter of the second set (parameter word 66)
    uint16_t speech_band_on;  // 1: the uplink routine runs the speech-band analysis per block
    uint16_t welcal_res_on;   // 1: the residual features are computed
    uint16_t wcv_limit_on;    // parameter word 60 bit 3
    uint16_t wcv_store_on;    // parameter word 14 bit 0
};

// Head of the second well-calibrated VAD set (the speech-band pair).
struct DMNR_welcal_head_struct {
    int32_t pow_bm;
    int32_t pow_fbf;
    int16_t ratio_min;
    int16_t ratio2_min;
    int16_t ratio2_slow;
    uint16_t pr_base_cal;  // calibrated level of the set (calibration word 40); 0: the set is off
    int16_t pr_vad;
    int16_t pr_base_param;  // level parameter of the set (parameter word 66), copied each block
};

// Gain compensation of the two microphone frames.
struct DMNR_agc_comp_struct {
    int16_t gc_ratio_prev;  // ratio applied in this frame (signed Q15)
    uint16_t gc_mag;        // its magnitude, at least 8192
    int16_t gc_ratio;       // ratio of this frame's software gains
    uint16_t gc_aux;
    uint16_t gc_target1;  // Q15 target and current gain of microphone 1
    uint16_t gc_gain1;
    uint16_t gc_target2;  // the same for microphone 2
    uint16_t gc_gain2;
    // Output gain restoration: the Q13 gain in use and its target, the
    // equaliser's ratio and magnitude of the previous frame, the ramp end.
    int16_t rg_gain;       // 8192 after reset
    int16_t rg_comp_prev;  // gc_ratio_prev at the end of the previous frame
    int16_t rg_target;     // 8192 after reset
    int16_t rg_mag_prev;   // gc_mag at the end of the previous frame
    int16_t rg_ramp_end;   // first sample after the ramp
};

// Spatial-filter record.
struct DMNR_sf_struct {
    int16_t sf_shadow_mag[32];  // smoothed magnitude of the shadow filter's error (16 used)
    int16_t sf_out_mag[32];     // smoothed magnitude of the main filter's output (16 used)
    uint16_t sf_spare[32];
    int32_t sf_ref_pow[DMNR_BANDS];
    int32_t sf_mic_pow[DMNR_BANDS];
    int32_t sf_ref_lt[DMNR_BANDS];
    int32_t sf_mic_lt[DMNR_BANDS];
    int16_t sf_gain[DMNR_BANDS];  // Q15 (2048 after reset)
    uint16_t dmnr_vad_flag;       // loud-in-quiet flag of the DMNR VAD, cleared every frame
    uint16_t sf_aux;
    uint16_t sf_on;             // spatial filter on in this frame
    uint16_t sf_wide_opt;       // parameter word 30 bit 5
    uint16_t sf_mu_base;        // base step of the main filter (6553)
    uint16_t sf_opt_a;          // parameter word 70 bit 15
    uint16_t sf_opt_b;          // parameter word 71 bit 15
    uint16_t sf_band_limit_on;  // parameter word 60 bit 0
    uint16_t SF_max_band;
    uint16_t SF_delay;
    int16_t sf_speech;  // speech gate (32767 after reset)
};

// Calibration levels: five levels, then one spare word.
struct DMNR_mmd_set {
    int16_t level[5];
    uint16_t aux;
};

// Microphone-selection record.
struct DMNR_mic_sel_struct {
    uint16_t mic_sel_on;         // selection enabled (parameter word 14 bit 11)
    uint16_t mic_sel_vote1;      // votes for microphone 1
    uint16_t mic_sel_vote2;      // votes for microphone 2
    uint16_t frame_main_mic;     // main-microphone code of the current frame
    uint16_t sel_main_mic;       // the selection's decision
    uint16_t sel_main_mic_req;   // the code the selection requests for the next frame
    uint16_t mic_sel_ref[2][2];  // 32767 pairs
    uint16_t mic_sel_aux[2];
    int16_t aslr_level;  // first calibration level of the first set
    uint16_t Mic_selection_speed_thd[2];
    uint16_t Mic_selection_max_prob_thd;
    int16_t Mic_selection_ASLR_gain;
    uint16_t Mic_selection_PD_thd_LB;
    uint16_t Mic_selection_PD_B_A_thd;
    uint16_t mic_sel_opt_a;
    uint16_t mic_sel_opt_b;
    uint16_t mic_sel_opt_c;
    uint16_t Mic_selection_Power_A_B_ratio_band0_thd;
    uint16_t aslr_stat_reset_on;
};

// Blocking-matrix VAD record.
struct DMNR_abm_vad_struct {
    uint16_t abm_alt;    // 1: one-tap blocking filters, 0: four-tap filters
    uint16_t abm_r_thd;  // residual threshold of filter A (16000)
    uint16_t abm_q_thd;  // residual threshold of filter B by calibration set
    int16_t abm_ratio_a_min;
    int16_t abm_ratio_a[4];
    int16_t abm_ratio_b[4];
    int16_t abm_ratio_b_agg;
    int16_t abm_ratio_b1;
    int32_t mic2_pow_lb[4];  // accumulators
    int32_t abm_pow_a_lb[4];
    int32_t abm_pow_b_lb[4];
    int32_t abm_diff_pow[DMNR_BANDS];  // per-band arrays
    int32_t abm_outb_pow[DMNR_BANDS];
    int32_t abm_band_acc[2][DMNR_BANDS];
    int16_t abm_hold;
    uint16_t abm_hold_aux;
    int16_t abm_leak;       // leakage factor of filter B, Q15
    uint16_t abm_hold_len;  // reload value of abm_hold
    uint16_t abm_gcc_sel;   // parameter word 31 bits 6-7
    uint16_t ABM_speed;
    uint16_t abm_step_opt;  // parameter word 72 bit 0
    uint16_t abm_vad_opt;   // parameter word 60 bit 4
};

// Calibration-set selection of the wide-angle logic.
struct DMNR_cds_struct {
    uint16_t cal_set;          // calibration set in use, DMNR_CAL_SET_NORMAL or DMNR_CAL_SET_WIDE
    uint16_t cal_set2;         // second set code of the wide-angle logic
    int16_t wa_ref_weight[2];  // band-1 weight of calibration words 2 and 3
    uint16_t wa_weight_shift;  // calibration word 33
    int16_t dmnr_aslr_gain;    // uplink level gain, Q13 (4096 neutral)
    int16_t aslr_gain_idx;     // table index of the level gain
    int16_t aslr_gain_target;  // gain table entry of aslr_gain_idx (4096 after reset)
    int16_t aslr_gain_sm;      // smoothed gain (0 after reset)
    uint16_t wa_spare0;
    int32_t wide_bm_pow;  // noise fields
    int32_t wide_fbf_pow;
    int16_t wa_ratio;  // counters
    int16_t wa_wide_vote;
    int16_t wa_normal_vote;
    int16_t wa_hold;
    uint16_t wa_on;  // wide-angle parameters
    uint16_t wa_smooth_sel;
    uint16_t wa_gain_cap;
    uint16_t wa_aslr_on;
    uint16_t WA_PR_THD_offset;
    uint16_t wa_smooth;  // derived
    uint16_t wa_half;
    uint16_t wa_spare1;
    uint16_t WA_counter_step;  // tail
    uint16_t wa_vote_max;
    uint16_t wa_hold_len;
    uint16_t WA_handover_counter_step;
};

// Per-band post-filter record.
struct DMNR_pf_struct {
    int32_t sm_mic1;
    int32_t sm_mic2;
    int32_t sm_bm;
    int32_t sm_abmb;
    int16_t leak_bm;
    int16_t leak_abmb;
};

// Threshold gain of the power-difference VADs: left shift and Q15 mantissa.
struct DMNR_pd_thr_struct {
    uint16_t shift;
    uint16_t mant;
};

// Power-difference VAD of one band.
struct DMNR_pd_vad_struct {
    int32_t p1;            // smoothed power of microphone 1, at least 32
    int32_t p2;            // the same for microphone 2
    uint16_t on;           // answers only when set
    uint16_t r21;          // min(1, p2 / p1), never below ratio_floor, Q15
    uint16_t r12;          // min(1, p1 / p2), Q15
    uint16_t ratio_floor;  // half the mismatch level
    uint16_t mm_level;     // mismatch level, Q15 mantissa
    uint16_t mm_shift;     // its left shift
    uint16_t comp;         // current compensation factor, Q15 mantissa
    int16_t comp_shift;    // its shift (left when positive)
    uint16_t freeze;       // non-zero stops the adaptation of comp
    uint16_t pad;
};

// ---- the handset state ---------------------------------------------------------

// Bytes of the frame areas of items 16, 22 and 32 and how many of them the
// block stages' fields take (the rest stays reserved).
#define DMNR_RESERVED_16A 180
#define DMNR_RESERVED_16B 120
#define DMNR_RESERVED_22 96
#define DMNR_RESERVED_32 160
#define DMNR_USED_16A 132
#define DMNR_USED_16B 64
#define DMNR_USED_22 6

struct DMNR_bankB {
    // 1-5: work areas
    uint32_t ref_line[DMNR_BANDS][DMNR_BANDS];  // spatial filter: reference ring per band
    alignas(4) int16_t w_sf_shadow[DMNR_BANDS][DMNR_BANDS][2];  // its shadow filter's taps
    uint32_t abm_tdl_a[DMNR_BANDS][DMNR_ABM_TAPS];  // input history of blocking filter A
    uint32_t abm_tdl_b[DMNR_BANDS][DMNR_ABM_TAPS];  // input history of blocking filter B
    uint32_t work_area4[128];
    alignas(4) int16_t w_sf_main[DMNR_BANDS][DMNR_BANDS][2];  // spatial filter: main filter's taps
    // 6-12
    sb_aslr_rec aslr[2];  // noise-floor trackers of microphones 1 and 2
    DMNR_delay_struct delay;
    int32_t vad_flags[11];  // 1 after reset
    DMNR_welcal_struct welcal;
    DMNR_agc_comp_struct agc_comp;
    int16_t cal_weight[DMNR_BANDS][2];  // complex band weights (real, imaginary)
    // 13
    alignas(4) int16_t abm_coef_b[DMNR_BANDS][DMNR_ABM_TAPS][2];  // complex Q14 taps of filter B
    int16_t abm_coef_a[DMNR_BANDS][DMNR_ABM_TAPS][2];             // complex Q14 taps of filter A
    // 14, 15
    DMNR_sf_struct sf;
    DMNR_nlms_ctl_struct abf_shadow_ctl;
    DMNR_nlms_ctl_struct abf_ctl[DMNR_BANDS];
    // 16: frame fields of the blocking-matrix and VAD stages around the
    // calibration-word-73 values
    DMNR_welcal_head_struct welcal_rec2;
    // inter-microphone features
    int32_t lb_pow_mic1[8];   // low-band powers of microphone 1 (bands 0..7)
    int32_t lb_pow_mic2[3];   // and of microphone 2 (bands 0..2)
    uint32_t quiet_b1_count;  // blocks with band-1 power but neither speech nor dominance
    int32_t b1_pow_mic1;
    int32_t b1_pow_mic2;
    int32_t b0_pow_mic1;
    int32_t b0_pow_mic2;
    int32_t hb_pow_mic1;
    int32_t hb_pow_mic2;
    int32_t hb_pow_mic2_b;
    int32_t fb_pow_mic2;
    // well-calibrated VADs: the speech-band pair's beams
    uint32_t sband_bm;
    uint32_t sband_fbf;
    uint16_t b1_dom;  // dominance of microphone 1 in bands 1 and 2, Q15
    uint16_t b2_dom;
    int16_t pd_vad_b1_sm;  // smoothed power-difference decisions of bands 1 and 2
    int16_t pd_vad_b2_sm;
    int16_t pd_vad_max;
    int16_t pd_vad_now;
    int16_t b1_ratio;  // Q15 band ratios
    int16_t b0_ratio_21;
    int16_t b0_ratio_12;
    int16_t hb_ratio;
    int16_t hb_ratio_21;
    int16_t res_feat;  // smoothed residual features of the two VAD sets, Q15
    int16_t res_feat2;
    int16_t welcal_vad;  // the well-calibrated VAD of the block, Q15
    // blocking matrix
    int16_t abm_tap_pos;  // ring position of the four-tap filters
    uint16_t abm_freeze;  // 32767: neither filter adapts
    uint16_t abm_in_shift;
    uint16_t abm_speed_now;
    uint16_t dir_in_window;  // 32767 when the look direction supports target speech
    int16_t abm_vad_a;       // smoothed speech values of the residuals, Q15
    int16_t abm_vad_b;
    int16_t abm_vad_b1;
    uint8_t reserved_16a[DMNR_RESERVED_16A - DMNR_USED_16A];
    uint16_t cal_w73_a;
    uint16_t mic_gain_step;  // calibration word 73 bits 0-2
    uint16_t cal_w73_b[2];
    // level VADs and decisions
    uint32_t sband1_prev;  // two-deep history of the equalised speech-band pair
    uint32_t sband1_cur;
    uint32_t sband2_prev;
    uint32_t sband2_cur;
    int16_t vad1_b1_sm;
    int16_t vad1_lo_sm;
    uint16_t vad1_mag_sum;
    uint16_t b1_share;  // share of band 1 in the magnitude sum, Q15
    uint16_t high_snr;  // 1 while the tracked noise is below sf_highSNR_thd
    int16_t dmnr_vad_cand;
    int16_t aslr_hang;
    int16_t aslr_ratio;  // Q9 level ratio of the level gain
    int16_t aslr_level_hist[13];
    int16_t aslr_level_sum;
    int16_t aslr_level_mean;
    int16_t aslr_level_idx;
    uint8_t reserved_16b[DMNR_RESERVED_16B - DMNR_USED_16B];
    // 17, 18
    DMNR_mmd_set mmd_level[3];
    DMNR_mic_sel_struct mic_sel;
    // 19: hand-over from the CB
    int32_t cb_gcc_win_max;
    int32_t cb_dir_flag;
    int32_t cb_gcc_peak;
    uint16_t cb_dir_idx;
    uint16_t cb_dir_hi;
    uint16_t cb_dir_lo;
    // 20
    uint16_t bank_a_pair[2][2];  // (1, 0) twice
    uint16_t cal_weight_shift;   // weight shift s: a weight w stands for |w| x 2^(s - 15)
    uint16_t cal_spare;
    // 21
    DMNR_nlms_ctl_struct abf_step_ctl[DMNR_BANDS];
    // 22: frame fields
    uint16_t fe_flag;    // far-end level of the block (the CB's far-end flag)
    uint16_t blk_count;  // blocks processed (3 after reset); its stage holds it past the
                         // start-up count, so the 16 bits never wrap back into it
    uint16_t cal_w72[3];
    uint16_t dmnr_frame_flag;  // the CB's protection flag of the frame
    uint16_t frame_aux;
    int32_t cb_stat_noise;  // the CB's stationary-noise sum
    int32_t frame_acc;
    uint16_t hold_count;  // 4000 after reset
    uint16_t pf_gate_on;  // parameter word 60 bit 2
    uint16_t hold_active;
    uint16_t cal_missing;  // 26299 - calibration word 71: 0 for a calibrated record
    uint16_t gain_ramp_len;
    uint16_t gain_ramp_shift;
    uint16_t ABM_regularization_handover[2];
    uint16_t blk_words;
    uint16_t num_bins;
    uint16_t frame_samples;
    uint16_t dmnr_speech;  // smoothed speech indicator 0..32767
    uint16_t dmnr_vad_floor_on;
    uint16_t fe_thr_short_cfg;
    uint16_t fe_vad_long;    // far-end flag of the block with the long hangover
    uint16_t sbpf_count;     // block counter 1..40 of the post-filter's vote cycle
    uint16_t fb_noise_flag;  // far end active or its hangover attenuating (per frame)
    int16_t rg_org_step;     // gain step of the block-domain restoration
    uint8_t reserved_22[DMNR_RESERVED_22 - DMNR_USED_22];
    // 23: per-band smoothing arrays
    uint16_t vad1_mag[DMNR_BANDS];
    int16_t vad1_band[DMNR_BANDS];
    int16_t vad1_lo;
    int16_t vad1_hi;
    int16_t vad2_lo;
    int16_t vad2_hi;
    int16_t vad2_band[DMNR_BANDS];
    uint16_t cb_mic2_vad_a;
    uint16_t cb_mic2_vad_b;
    uint32_t fbf_out[DMNR_BANDS];  // fixed beam per band
    uint32_t blk_spare[DMNR_BANDS];
    uint16_t abf_step[DMNR_BANDS];  // per-band NLMS step sizes, Q15
    uint16_t sbpf_votes[DMNR_BANDS];
    // 24
    DMNR_nlms_ctl_struct abm_ctl_a[DMNR_BANDS];
    DMNR_abm_vad_struct abm_vad;
    uint16_t abm_q_idx_wide;  // parameter word 71 bits 11-12: residual threshold of the wide set
    uint16_t abm_q_idx;       // parameter word 70 bits 11-12: that of the normal set
    ntd_struct* ntd;          // the noise-type detector in the uplink main routine
    DMNR_nlms_ctl_struct abm_ctl_b[DMNR_BANDS];
    // 25
    uint16_t vad2_mag[DMNR_BANDS];
    int16_t vad12_band[DMNR_BANDS];
    // 26
    DMNR_cds_struct cds;
    // 27
    int16_t QVAL_NOISE_THD;
    int16_t QVAL_POWER_THD;
    int32_t noise_sum_sm;
    int32_t pow_sum_sm;
    int32_t noise_pow[DMNR_BANDS];
    int32_t loud_in_quiet;
    uint16_t cb_dmnr_vad_on;  // parameter word 63 bit 13
    int16_t dmnr_vad;         // 32767 after reset
    // 28
    int16_t vad12_lo;
    int16_t vad12_diff;
    uint16_t cb_evad_a;
    uint16_t cb_evad_b;
    int16_t sf_delay_pos;  // delay-line position, 0..sf_delay - 1
    int16_t sf_line_pos;   // spatial filter's common ring position, 0..15
    uint32_t sf_delay_line[DMNR_BANDS][5];
    uint32_t abf_out[DMNR_BLK_WORDS];  // output block copied over the main routine's microphone 1
    uint16_t m2b_flags[9];             // the nine conditions of the last microphone-2 blocking test
    uint16_t wcv_aux[4];               // 0 after each calibration load
    uint16_t wcv_shift;
    uint16_t wcv_ref[2];  // reference pair of the well-calibrated VAD (calibration words 38, 39)
    // 29
    DMNR_pf_struct pf[DMNR_BANDS];
    uint16_t out_sel[DMNR_BINS];  // per-band output selection flags
    // 30, 31
    DMNR_pd_thr_struct pd_thr;
    uint16_t par1_opt_a;
    uint16_t pd_thr_idx;
    uint16_t par1_opt_b;
    DMNR_pd_vad_struct pd_vad[2];  // power-difference VADs of bands 1 and 2
    // 32: frame fields (zero after reset), the CB's harmonicity decisions, the
    // microphone-2 blocking state and thresholds
    uint8_t reserved_32[DMNR_RESERVED_32];
    uint16_t cb_stat_count;
    uint16_t cb_hvad_speech;
    uint16_t cb_hvad_sure;
    uint16_t m2b_on;
    uint16_t mic2_block_count;
    uint16_t mic2_blocked;  // 1 when microphone 2 is judged blocked
    uint16_t mic2_block_clear;
    uint16_t mic2_block_flag;
    uint16_t Mic_selection_VAD_THD;
    uint16_t SF_highSNR_thd;
    uint16_t Mic2_blocking_Power_A_B_ratio_band0_thd;
    uint16_t Mic2_blocking_Power_A_B_ratio_band0_thd2;
    uint16_t Mic2_blocking_speed_thd;
    uint16_t m2b_opt;
    uint16_t Mic_selection_PD_thd_HB;
    uint16_t Mic_selection_power_thd_FB;
    uint16_t Mic_selection_power_thd_HB;
    uint16_t fe_thr_long_cfg;
    uint16_t Mic2_blocking_PD_thd_HB;
    uint16_t Mic_selection_PD_thd2_HB;
    uint16_t Mic2_selection_PowerB_HB;
    uint16_t Mic2_selection_PowerA_LB_Band0;
    uint16_t Mic2_selection_PowerB_LB_Band0;
    uint16_t Mic2_selection_PowerB_LB_Band1;
    uint16_t Mic2_selection_PowerB_FB;
    uint16_t Mic_selection_powerB_thd_LB;
    // 33
    uint16_t sf_on_cfg;        // the parameter value of sf_on, saved after each update
    uint16_t abm_alt_cfg_off;  // 1 when the parameter value of abm_alt is 0
    // 34
    uint32_t sf_mic_line[DMNR_BANDS][DMNR_BANDS];  // spatial filter: ring of microphone-1 bands
    // 35: block buffers: the microphone blocks, the difference beam, the two
    // blocking-filter outputs and the per-band noise reference handed to the
    // post-processor (bands 0..15)
    uint32_t mic1_prev[DMNR_BLK_WORDS];
    uint32_t mic1_cur[DMNR_BLK_WORDS];
    uint32_t mic2_prev[DMNR_BLK_WORDS];
    uint32_t mic2_cur[DMNR_BLK_WORDS];
    uint32_t bm_out[DMNR_BLK_WORDS];
    uint32_t abm_out_a[DMNR_BLK_WORDS];
    uint32_t abm_out_b[DMNR_BLK_WORDS];
    uint32_t band_ref_out[DMNR_BLK_WORDS];
};

static_assert(sizeof(DMNR_bankB) == DMNR_BANKB_BYTES, "DMNR_bankB size");
static_assert(offsetof(DMNR_bankB, reserved_16a) == offsetof(DMNR_bankB, welcal_rec2) +
                                                        sizeof(DMNR_welcal_head_struct) +
                                                        DMNR_USED_16A &&
                  offsetof(DMNR_bankB, cal_w73_a) ==
                      offsetof(DMNR_bankB, reserved_16a) + DMNR_RESERVED_16A - DMNR_USED_16A,
              "the stages' fields of item 16 open its first frame area");
static_assert(offsetof(DMNR_bankB, reserved_16b) ==
                      offsetof(DMNR_bankB, cal_w73_b) + 4 + DMNR_USED_16B &&
                  offsetof(DMNR_bankB, mmd_level) ==
                      offsetof(DMNR_bankB, reserved_16b) + DMNR_RESERVED_16B - DMNR_USED_16B,
              "and its second");
static_assert(offsetof(DMNR_bankB, reserved_22) ==
                      offsetof(DMNR_bankB, fe_vad_long) + 2 + DMNR_USED_22 &&
                  offsetof(DMNR_bankB, vad1_mag) ==
                      offsetof(DMNR_bankB, reserved_22) + DMNR_RESERVED_22 - DMNR_USED_22,
              "those of item 22 open its frame area");
static_assert(offsetof(DMNR_bankB, band_ref_out) == DMNR_BANKB_BYTES - 4 * DMNR_BLK_WORDS,
              "the output block closes the record");
static_assert(sizeof(DMNR_bankB::abm_tdl_b) == 256 && sizeof(DMNR_bankB::abm_coef_b) == 256,
              "the two blocking-filter blocks are 64 words each");
static_assert(offsetof(DMNR_bankB, abm_tdl_b) == offsetof(DMNR_bankB, abm_tdl_a) + 256 &&
                  offsetof(DMNR_bankB, abm_coef_a) == offsetof(DMNR_bankB, abm_coef_b) + 256 &&
                  offsetof(DMNR_bankB, abm_coef_b) % 4 == 0,
              "blocking filter B's history closes work area 3, its taps open work area 6");
static_assert(sizeof(DMNR_nlms_ctl_struct) == 40 && sizeof(DMNR_pd_vad_struct) == 28 &&
                  sizeof(sb_aslr_rec) == 112 && sizeof(DMNR_pf_struct) == 20 &&
                  sizeof(DMNR_mmd_set) == 12 && sizeof(DMNR_agc_comp_struct) == 26 &&
                  sizeof(DMNR_delay_struct) == 68,
              "sub-record sizes");
static_assert(sizeof(DMNR_bankB) % alignof(DMNR_bankB) == 0 && alignof(DMNR_bankB) == 8,
              "natural alignment");

// ---- the loudspeaker variant ------------------------------------------------------

#define DMNR_SPK_SF_TAPS 8        // taps of a spatial filter
#define DMNR_SPK_SF_SLOTS 20      // slots of a row of the spatial filter's microphone line
#define DMNR_SPK_FINE 8           // fine bins of a band in the post-filter's 8-point DFT
#define DMNR_SPK_VT_BINS 64       // fine bins of bands 0..7 the voice tracking sees
#define DMNR_SPK_VT_LAGS 17       // lags -8..8 of the correlation
#define DMNR_SPK_PARAMS 38        // descriptors of the loudspeaker parameter table
#define DMNR_SPK_MAIN_BYTES 9168  // DMNR_spk_bankB
#define DMNR_SPK_COEF_BYTES 1600  // abf_coef_rec (and abf_line_rec)
#define DMNR_SPK_PF_BYTES 8056    // PF_spk

// Control of one band's loudspeaker NLMS filter: the tap count, the sliding
// input power, its bias, the last output and error, the step and the
// normalised power (exponent and mantissa).
struct nlms_band_rec {
    int16_t taps;
    int32_t pow_acc;
    uint16_t pwr_bias;
    int16_t y[2];
    int16_t err[2];
    uint16_t mu;
    int16_t norm_exp;
    uint16_t norm_mant;
};

// Noise-floor tracker of one microphone: the same 56 words as the handset's.
typedef sb_aslr_rec sb_aslr_spk_rec;

// Voice tracking by GCC-PHAT (fine bin m = 8 x band + bin; lag index l stands for
// l - 8 samples), followed by the fields of the VAD, blocking and gate stages
// kept in the same region. Complex values are (re, im) pairs.
struct vt_rec {
    int16_t vt_bin_speech[DMNR_SPK_VT_BINS];    // Q15 smoothed speech flag per fine bin
    int16_t vt_spec_mic1[DMNR_SPK_VT_BINS][2];  // fine spectra of the two microphones
    int16_t vt_spec_mic2[DMNR_SPK_VT_BINS][2];
    int32_t vt_cross[DMNR_SPK_VT_BINS][2];  // smoothed cross spectrum X1 conj(X2)
    int16_t vt_phat[DMNR_SPK_VT_BINS][2];   // Q15 PHAT spectrum, calibrated
    int32_t vt_cross_mag[DMNR_SPK_VT_BINS];
    int32_t vt_gcc[DMNR_SPK_VT_LAGS];        // correlation per lag
    int16_t vt_gcc_floor[DMNR_SPK_VT_LAGS];  // tracked floor of its upper halves
    int16_t vt_vad_prob;                     // Q15 voice-tracking speech probability
    int16_t vt_direction_flag;               // 10000 while a direction is detected
    int16_t abm_dom_flag;                    // 0 or 5000 (blocking matrix)
    int16_t vt_dir_count;                    // consecutive updates with a direction
    int16_t vt_lock_count;                   // locked from 1001, at most 2048
    uint16_t vt_locked;
    int16_t vt_cal[DMNR_SPK_VT_BINS][2];  // learned calibration phasor
    int16_t vt_lock_lag;                  // lag index of the locked direction
    int16_t vt_rot_re[DMNR_SPK_VT_BINS];  // Q15 unit correction phasor
    int16_t vt_rot_im[DMNR_SPK_VT_BINS];
    int16_t vt_phat_prev[DMNR_SPK_VT_BINS][2];  // previous PHAT spectrum, Q7
    int16_t vt_coherence;                       // Q7 agreement of the last two PHAT spectra
    int16_t vt_prev_lag;                        // peak lag of the previous update
    int32_t vt_gcc_peak;                        // largest correlation of the last update
    int16_t vt_lag_stable;                      // updates whose peak lag stayed within +-1
    int16_t vt_peak_idx;                        // lag index of the peak (-1 after set-up)
    int32_t m2b_pow1;                           // smoothed peak powers of the microphones
    int32_t m2b_pow2;
    int16_t mic2_block_prob;  // Q15 probability that microphone 2 is covered
    uint16_t mic2_block_thd;  // Q15 power fraction below which it counts as covered
    int16_t m2b_ratio;        // min(1, m2b_pow2 / m2b_pow1)
    uint16_t ref_block_gate;  // parameters: the blocked microphone 2 and the full-band
    uint16_t ref_fb_gate;     // noise flag gate the blocking matrix and the noise ratio
    int16_t vt_hold_dir;      // hold counters of the direction and dominance flags
    int16_t vt_hold_abm;
};

// NLMS taps of the loudspeaker filters (packed complex words, real part in the
// low half). Bank B holds a second record of this type whose rows of the shadow
// filter and of the first blocking filter are the delay lines ref_line and
// mic1_line (newest tap first).
struct abf_coef_rec {
    uint32_t w_sf_main[DMNR_BINS][DMNR_SPK_SF_TAPS];
    uint32_t w_sf_shadow[DMNR_BINS][DMNR_SPK_SF_TAPS];
    uint32_t w_abm2[DMNR_BANDS][DMNR_ABM_TAPS];
    uint32_t w_abm1[DMNR_BANDS][DMNR_ABM_TAPS];
};
typedef abf_coef_rec abf_line_rec;

// Loudspeaker post-filter record (in bank A behind the taps). Per band b it keeps
// the last 8 sub-band samples of five signals and works on 8-point DFT fine
// bins; arrays [16][8] are indexed by band and first fine bin of a critical band.
struct PF_spk {
    int16_t work_out[DMNR_SPK_FINE][2];  // working vectors of the band being processed
    int16_t work_mic1[DMNR_SPK_FINE][2];
    int16_t work_ref[DMNR_SPK_FINE][2];
    int16_t work_mic2[DMNR_SPK_FINE][2];
    uint32_t ring_out[DMNR_BANDS][DMNR_SPK_FINE];      // last 8 blocks: beamformer output,
    uint32_t ring_mic1[DMNR_BANDS][DMNR_SPK_FINE];     // microphone 1, noise reference,
    uint32_t ring_ref[DMNR_BANDS][DMNR_SPK_FINE];      // microphone 1 for the voice
    uint32_t ring_mic1_vt[DMNR_BANDS][DMNR_SPK_FINE];  // tracking, microphone 2
    uint32_t ring_mic2[DMNR_BANDS][DMNR_SPK_FINE];
    int16_t work_vt1[DMNR_SPK_FINE][2];
    int16_t work_vt2[DMNR_SPK_FINE][2];
    int16_t ola_state[DMNR_BANDS][4][2];         // second half of the last windowed inverse
    int16_t out_ring[DMNR_BANDS][4][2];          // the 4 output samples of the last update
    int32_t pow_out[DMNR_BANDS][DMNR_SPK_FINE];  // smoothed powers per critical band
    int32_t pow_ref[DMNR_BANDS][DMNR_SPK_FINE];
    int32_t pow_mic1[DMNR_BANDS][DMNR_SPK_FINE];
    int32_t pow_mic2[DMNR_BANDS][DMNR_SPK_FINE];
    int16_t clean_snr[DMNR_BANDS][DMNR_SPK_FINE];    // Q9 decision-directed memory
    int32_t lt_pow_mic1[DMNR_BANDS][DMNR_SPK_FINE];  // long-term powers without speech
    int32_t lt_pow_ref[DMNR_BANDS][DMNR_SPK_FINE];
    int16_t gain_sm[DMNR_BANDS][DMNR_SPK_FINE];    // Q15 smoothed gain
    int16_t ref_ratio[DMNR_BANDS][DMNR_SPK_FINE];  // Q15 learned noise-reference ratio
    int16_t lt_alpha_rise;                         // parameter, 0 = automatic
    int16_t ref_ratio_max;
    int16_t ref_ratio_min;
    int16_t ref_underest;  // Q15 noise-reference factor of the band being processed
    int16_t nb_weight_in;  // gain-smoothing weights within and across bands
    int16_t nb_weight_cross;
    int16_t pf_hmin;  // Q15 gain floor in use
    int16_t pf_hmin_mic1;
    int16_t pf_hmin_mic2;
    int16_t ref_shift[DMNR_BANDS];
    int16_t ref_shift_cfg[DMNR_BANDS];  // 3..5, from the blocking matrix
    int16_t pf_gain_scale;              // Q13 scale of the gain
    int16_t dd_alpha;                   // Q15 decision-directed factor
    int16_t pf_vad_b1;                  // smoothed speech indicators of microphone 1
    int16_t pf_vad_lo;
    int16_t clamp_thd;
    uint32_t saved_spec[DMNR_BANDS][DMNR_SPK_FINE];  // spectrum the gain is applied to
    uint16_t norm_shift[DMNR_BANDS];                 // right shift 0..3 of the working vectors
    int16_t applied_gain[DMNR_BANDS][DMNR_SPK_FINE];
    int16_t band_gain[DMNR_BANDS];  // Q15 mean final gain per band
    int16_t out_fall_factor;
    int16_t pf_noise_level;  // loud-environment count 0..6000
    int32_t loud_thd_hi;
    int32_t loud_thd_lo;
    int16_t pf_hmin_normal;
    int16_t pf_hmin_loud;
    int16_t ref_underest_cfg;
    int16_t start_count;    // start-up countdown in blocks
    uint16_t pf_tone_b2;    // tone_b2_flag of the current block
    uint16_t pf_running;    // 1 while the post-filter ran in the previous block
    int32_t pf_gain_level;  // weighted post-filter gain, handed to the noise reducer
};

// Loudspeaker state, bank B: the main state (followed in its region by the
// delay-line record abf_line_rec). Q15 unless noted.
struct DMNR_spk_bankB {
    uint16_t mic_sel_vote1;  // microphone-selection votes 0..510
    uint16_t mic_sel_vote2;
    uint16_t mic_switch_flag;   // selection returned to microphone 1
    uint16_t sel_main_mic;      // main-microphone decision, 15000 or 30000
    uint16_t frame_main_mic;    // main_mic of the current frame
    uint16_t sel_main_mic_req;  // decision handed to main_mic_req
    int32_t b1_pow_mic1;        // smoothed band-1 powers
    int32_t b1_pow_mic2;
    int16_t b1_ratio;
    int16_t hb_ratio;
    int32_t b0_pow_mic1;  // smoothed band-0 powers
    int32_t b0_pow_mic2;
    int16_t b0_ratio_12;
    int16_t b0_ratio_21;
    int32_t hb_pow_mic1;  // smoothed powers of bands 5..8
    int32_t hb_pow_mic2;
    int16_t mic_sel_vad_thd;  // microphone-selection parameters
    int16_t mic_sel_pd_thd_lb;
    int16_t mic_sel_pd_b_a_thd;
    int16_t mic_sel_pd_thd_hb;
    int16_t mic_sel_pd_thd_fb;
    int16_t mic_sel_speed_thd1;
    int16_t mic_sel_speed_thd2;
    vt_rec vt;
    uint16_t speech_vad_always;
    int16_t vt_vad_prob_thd;
    nlms_band_rec sf_main[DMNR_BINS];  // spatial filters (16 bands used)
    nlms_band_rec sf_shadow[DMNR_BINS];
    nlms_band_rec abm2[DMNR_BANDS];  // blocking-matrix filters
    nlms_band_rec abm1[DMNR_BANDS];
    int32_t lb_pow_mic1[8];  // slow-rise band powers of microphone 1
    sb_aslr_spk_rec aslr_mic1;
    sb_aslr_spk_rec aslr_mic2;
    int16_t gain_ratio_prev;  // gain equaliser and output gain restoration
    int16_t gain_mag;
    int16_t gain_ratio;
    int16_t rg_ramp_end;
    int16_t gain_tgt1;
    int16_t gain_cur1;
    int16_t gain_tgt2;
    int16_t gain_cur2;
    int16_t rg_target;
    int16_t rg_gain;
    int16_t rg_comp_prev;
    int16_t rg_mag_prev;
    uint16_t pf_on;  // parameters and switches
    uint16_t spk_sf_on;
    uint16_t pf_stationary_only;
    uint16_t gain_eq_on;
    uint16_t loud_mode;
    uint16_t pf_st_noise_on;
    uint16_t abm_speech_gate;
    uint16_t abm_hb_step_on;
    uint16_t pf_ns_overest;
    uint16_t pf_st_overest;
    uint16_t pf_abm_underest_mode;
    uint16_t pf_dd_mode;
    uint16_t pf_clamp_off;
    uint16_t vt_scale_on;
    uint16_t vt_abm_gate_off;
    uint16_t quiet_unity;
    uint16_t auto_loud;
    uint16_t loud_thd_low_set;
    uint16_t loud_mode_cfg;
    uint16_t loud_mode_alt;
    uint16_t pf_lt_noise_mic1;
    uint16_t clamp_thd_idx;
    uint16_t mic_sel_on;
    uint16_t vt_peak_test_on;
    int16_t vt_peak_thd;
    uint16_t pf_start_mode;
    int16_t abm_ratio2_mean;  // blocking-matrix indicators (bands 0..2 used)
    int16_t abm_ratio1[DMNR_BANDS];
    int16_t abm_ratio2[DMNR_BANDS];
    int32_t abm_pow_err2[DMNR_BANDS];
    int32_t abm_pow_err1[DMNR_BANDS];
    int32_t abm_pow_mic2[DMNR_BANDS];
    int16_t abm_dom_fast[DMNR_BANDS];
    int16_t abm_dom_slow[DMNR_BANDS];
    int32_t abm_diff_pow[DMNR_BANDS];
    int32_t abm_ref_pow[DMNR_BANDS];
    int16_t abm_coherence;
    int16_t abm_speech;
    int16_t sf_out_mag[DMNR_BINS];  // spatial filter (bands 1..15 used)
    int16_t sf_shadow_mag[DMNR_BINS];
    uint32_t sf_mic_line[DMNR_BANDS][DMNR_SPK_SF_SLOTS];
    int32_t sf_mic_lt[DMNR_BANDS];
    int32_t sf_ref_lt[DMNR_BANDS];
    int32_t sf_ref_pow[DMNR_BANDS];
    int32_t sf_mic_pow[DMNR_BANDS];
    int16_t sf_gain[DMNR_BANDS];
    uint16_t sf_active;
    uint32_t mic1_prev[DMNR_BLK_WORDS];  // block buffers (packed complex)
    uint32_t mic1_cur[DMNR_BLK_WORDS];
    uint32_t mic2_prev[DMNR_BLK_WORDS];
    uint32_t mic2_cur[DMNR_BLK_WORDS];
    uint32_t abf_out[DMNR_BLK_WORDS];
    int32_t lt_noise_out[DMNR_BANDS][DMNR_SPK_FINE];  // long-term noise of the post-filter
    int32_t lt_noise_mic2[DMNR_BANDS][DMNR_SPK_FINE];
    int32_t lt_noise_mic1[DMNR_BANDS][DMNR_SPK_FINE];
    uint16_t vad1_mag[DMNR_BANDS];  // per-band speech indicators
    int16_t vad1_band[DMNR_BANDS];
    uint16_t vad2_mag[DMNR_BANDS];
    int16_t vad2_band[DMNR_BANDS];
    uint32_t abm_err1[DMNR_BANDS];  // blocking-matrix errors
    uint32_t abm_out[DMNR_BANDS];
    abf_coef_rec* bank_a;    // the taps in bank A
    PF_spk* pf;              // the post-filter record behind them
    abf_line_rec* line_rec;  // the delay lines behind this record
    int32_t blk_count;       // blocks since initialisation (wraps to 0 after 2^31 - 1)
    int32_t lt_noise_sum_out;
    int32_t lt_noise_sum_mic2;
    int16_t vad1_lo;
    int16_t vad1_hi;
    uint16_t fb_noise_flag;
    uint16_t tone_b2_flag;  // band 2 dominates bands 1 and 3..7
    int16_t fe_flag;        // far-end values of the block
    int16_t fe_vad_long;
    int16_t fsh_frame;
    int16_t vad2_lo;
    int16_t vad2_hi;
    int16_t fb_noise_level;
    int16_t abm_frames;  // confidence counter 0..1000
    int16_t n_words;     // 32, 17, 320, 32, 5
    int16_t n_bins;
    int16_t frame_len;
    int16_t ramp_len;
    int16_t ramp_shift;
    int16_t spk_speech;  // speech indicator handed to the noise reducer
    uint16_t lt_noise_count;
};

// Loudspeaker state, bank A: the taps, directly followed by the post-filter.
struct DMNR_spk_bankA {
    abf_coef_rec coef;
    PF_spk pf;
};

static_assert(sizeof(nlms_band_rec) == 24 && sizeof(sb_aslr_spk_rec) == 112,
              "loudspeaker sub-record sizes");
static_assert(sizeof(DMNR_spk_bankB) == DMNR_SPK_MAIN_BYTES &&
                  sizeof(abf_coef_rec) == DMNR_SPK_COEF_BYTES &&
                  sizeof(PF_spk) == DMNR_SPK_PF_BYTES,
              "loudspeaker record sizes");
static_assert(offsetof(DMNR_spk_bankA, pf) == sizeof(abf_coef_rec),
              "the post-filter follows the taps directly");
static_assert(sizeof(DMNR_spk_bankB) % alignof(abf_line_rec) == 0,
              "the delay lines follow the main state directly");

int32_t ENH_API_Get_DMNR_Memory_BankB(void);
int32_t ENH_API_DMNR_Alloc_BankB(SCH_ctx* ctx, void* region);
int32_t ENH_API_Get_DMNR_spk_Memory_BankB(void);
int32_t ENH_API_Get_DMNR_spk_Memory_BankA(void);
int32_t ENH_API_DMNR_spk_Alloc_BankB(SCH_ctx* ctx, void* region);
int32_t ENH_API_DMNR_spk_Alloc_BankA(SCH_ctx* ctx, void* region);

// ---- per-block stages -----------------------------------------------------------
// One block of the handset beamformer on the current-block slots: reads the two
// microphones' bins, writes its output over cur_mic1_out, leaves the block's
// speech indicator, requested main microphone and noise reference in the bank.
// fe_level is the block's far-end level, fe_vad_long its long-hangover far-end flag.
int32_t adaptive_beamforming(MR_sb_struct* sb, DMNR_bankB* bank, uint16_t fe_level,
                             uint16_t fe_vad_long);
// One block of the loudspeaker beamformer on the current-block slots: fe_flag is
// the block's far-end level, fe_vad_long its long-hangover far-end flag,
// fsh_frame the frame's hold flag. Writes its output over cur_mic1_out.
void adaptive_beamforming_spk(MR_sb_struct* sb, DMNR_spk_bankB* bank, int16_t fe_flag,
                              int16_t fe_vad_long, int16_t fsh_frame);
// One block of the loudspeaker post-filter with the block's 16 suppression gains;
// writes words 0..15 of cur_mic1_out.
void ABF_postfiltering_spk(MR_sb_struct* sb, const int16_t* es_gain, DMNR_spk_bankB* bank);

}  // extern "C"
