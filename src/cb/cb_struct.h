// CB post-processor records: the core block (cb_struct, then the harmonic
// reconstruction's cb_hr), the post-filter block (cb_postfiltering, then the
// harmonicity VAD's cb_hVAD) and the FFT block (cb_fft_struct, then cb_GCC), the
// latter in the shared region A that the loudspeaker bank A uses otherwise.
//
// Geometry: 320-sample frames at 16 kHz, a 512-sample window and 512-point
// transform, 256 bins of 31.25 Hz, 16 sub-bands of 20 ring slots, 25 look
// directions. Gains and probabilities are Q15, SNRs Q9, powers unscaled i32.
#pragma once

#include <cstdint>

#include "cb/mcra/mcra.h"

struct SCH_ctx;
struct ENH_ctrl;
struct ntd_type_ctrl_struct;

extern "C" {

#define CB_FRAME 320
#define CB_BLOCK 512
#define CB_OVERLAP 192
#define CB_BINS 256
#define CB_BANDS 16
#define CB_GCC_ENTRIES 145
#define CB_LOOK_DIRS 25
#define CB_HVAD_TEMPLATE 154
#define CB_HR_QUEFRENCIES 154
#define CB_EXP_TC 15

// ---- FFT block -------------------------------------------------------------------

struct cb_fft_struct {
    int32_t work[CB_BLOCK][2];     // transform work area; also holds the three hand-over rings
    int32_t hr_copy[CB_BLOCK][2];  // analysed spectrum kept for harmonic reconstruction
    int16_t window[CB_OVERLAP];    // rising half of the analysis / synthesis window
};

struct cb_GCC {
    int32_t cross[CB_GCC_ENTRIES][2];   // raw cross spectrum of fine entries 15..159
    int32_t cross_mag[CB_GCC_ENTRIES];  // smoothed magnitude (at least 1)
    int16_t phat[CB_GCC_ENTRIES][2];    // smoothed normalised cross spectrum, Q15
    int32_t steer_max;                  // best steered response
    int32_t steer[CB_LOOK_DIRS];        // response per look direction
    int16_t steer_dir;                  // look direction of steer_max
    int16_t coh_sum;                    // coherence sum of fine entries 20..39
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
static_assert(3 * sizeof(cb_sb_ring) <= sizeof(cb_fft_struct::work), "the rings fit the work area");

// ---- energy VAD ------------------------------------------------------------------

// Per-bin MCRA speech presence with level flags and a stationary-noise estimate.
struct cb_energy_VAD {
    mcra_bin_rec mcra[CB_BINS];
    int32_t stat_noise[CB_BINS];  // stationary-noise estimate
    uint16_t win_idx;             // frame index inside the MCRA window
    int16_t lvl_lo;               // smoothed speech-presence levels, Q15: bins 0..127,
    int16_t lvl_hi;               // 128..255
    int16_t lvl_mid;              // and 3..31
    int32_t noise_sum;            // sum of stat_noise over bins 24..255
    uint16_t sfr_flag;            // stationary-far-end-free flag
    uint16_t fe_count;            // far-end activity counter, 0..67
    uint16_t track_alpha;         // lower limit of the noise-tracking weight, Q15
    int16_t pow_shift;            // shift of the power before the noise update
    uint16_t noise_bias;          // scale of the power before the noise update, Q15
    uint16_t mcra_win;            // MCRA window length in frames (a power of two)
    uint16_t llr_test;            // index 0..3 of the decision test in mcra_test_table
    uint16_t ns_thd_lo;           // thresholds of the two level flags, Q15
    uint16_t ns_thd_hi;
    uint16_t ns_gate;  // the level flags hold the noise update
};

// ---- parameter block -------------------------------------------------------------

// Harmonic-reconstruction parameters: one set of six per CB mode (normal, wide
// angle, microphone 2 main) and the common fields.
#define CB_HR_SETS 3
#define CB_HR_SET_FIELDS 6
enum cb_hr_set_field {
    CB_HR_STRENGTH_IDX = 0,
    CB_HR_BOOST_ON = 1,
    CB_HR_COMB_ON = 2,
    CB_HR_SOURCE_IDX = 3,
    CB_HR_THRESHOLD = 4,
    CB_HR_ENV_NOISE_SEL = 5,
};
struct cb_hr_ctrl {
    uint16_t hr_set[CB_HR_SETS][CB_HR_SET_FIELDS];
    uint16_t hr_allowed;  // 1 in the full service level
    uint16_t hr_peak_sel;
    uint16_t hr_max_sel;
    uint16_t hr_boost_sel;
    uint16_t hr_comb_sel;
    uint16_t hr_src_sel;
    uint16_t hr_decay_sel;
};
static_assert(sizeof(cb_hr_ctrl) == 25 * 2, "25 words");

// The parameter fields that the module's descriptors fill, by group.
struct cb_ctrl {
    // normal set
    uint16_t hmin_normal;
    uint16_t lb_mode_normal;
    uint16_t nscale_normal;
    uint16_t hmin_stationary;
    uint16_t stat_limit;
    uint16_t mcra_thd_normal;
    uint16_t bm_thd_lo_normal;
    uint16_t bm_thd_hi_normal;
    uint16_t dd_alpha_speech_normal;
    uint16_t dd_alpha_noise_normal;
    uint16_t bm_bound_lo_normal;
    uint16_t bm_bound_hi_normal;
    uint16_t ediff_idx;
    // wide-angle set
    uint16_t hmin_wide;
    uint16_t lb_mode_wide;
    uint16_t nscale_wide;
    uint16_t mcra_thd_wide;
    uint16_t bm_thd_lo_wide;
    uint16_t bm_thd_hi_wide;
    uint16_t dd_alpha_speech_wide;
    uint16_t dd_alpha_noise_wide;
    uint16_t bm_bound_lo_wide;
    uint16_t bm_bound_hi_wide;
    // DMNR-VAD set
    uint16_t hmin_vad;
    uint16_t hmin_vad_minus10;
    uint16_t nscale_vad;
    uint16_t mcra_thd_vad;
    uint16_t mcra_bound_vad;
    uint16_t dd_alpha_vad;
    // microphone-2-main set
    uint16_t hmin_mic2;
    uint16_t lb_mode_mic2;
    uint16_t nscale_mic2;
    uint16_t mcra_thd_mic2;
    uint16_t hmin_mic2_sfr;
    uint16_t sfr_thd;
    // microphone-2-blocked set
    uint16_t hmin_blocked;
    uint16_t nscale_blocked;
    // common post-filter fields
    uint16_t gp_fixed;
    uint16_t gp_idx;
    uint16_t freeze_on_fe;
    uint16_t start_bin_idx;
    uint16_t countdown_on;
    uint16_t es_comp_off;
    uint16_t pd_thd_par;
    uint16_t pd_bound_par;
    // single-microphone energy VAD
    uint16_t mcra_win1;
    uint16_t llr_idx1;
    uint16_t ns_thd_lo1;
    uint16_t ns_thd_hi1;
    uint16_t track_alpha1;
    uint16_t ns_gate1;
    // second energy VAD
    uint16_t mcra_win2;
    uint16_t llr_idx2;
    uint16_t ns_thd_lo2;
    uint16_t ns_thd_hi2;
    uint16_t track_alpha2;
    uint16_t ns_gate2;
    uint16_t vad2_fe_src;
    uint16_t vad2_hvad_hold;
    // GCC-PHAT search
    uint16_t gcc_narrow;
    uint16_t gcc_range_start;
    uint16_t gcc_range_end;
    uint16_t beam_dir;
    uint16_t beam_thd;
    // expander
    uint16_t exp_on_par;
    uint16_t exp_floor_idx;
    uint16_t exp_depth_idx;
    uint16_t exp_level_idx;
    uint16_t exp_block_par;
    // harmonicity VAD
    uint16_t hvad_thd_a_idx;
    uint16_t hvad_thd_b_idx;
    uint16_t hvad_win_par;
    uint16_t hvad_opt;
    // written by the dual-microphone dispatch: 1 in the minimal service level
    uint16_t sqos_min_flag;
    // harmonic reconstruction (hr_allowed written by the dispatch)
    cb_hr_ctrl hr;
};
static_assert(sizeof(cb_ctrl) == (73 + 1 + 25) * 2, "a run of 16-bit fields");

// ---- frame data ------------------------------------------------------------------

// What the frame interface gathers and the frame's results.
struct cb_data {
    int16_t* cb_frame;               // the uplink frame processed in place (320 samples)
    uint16_t cb_speech;              // speech decision of the frame, 0..32767
    uint16_t fe_flag;                // far-end activity of the frame's last block
    uint16_t snd_flag;               // 1: protect bins 24..39
    uint16_t cb_mode;                // parameter-set code CB_MODE_*
    uint16_t es_gain_avg[CB_BANDS];  // frame mean of the echo-suppression gains, Q15
    ntd_type_ctrl_struct* ntd_spec;  // control block of the current noise type, or null
    uint16_t band_sel[CB_BANDS];     // 1: the band's reference is microphone 2
    int32_t stat_sum;                // stationary-noise sum of the last update
    int16_t gcc_dir;                 // GCC-PHAT results, 0..24
    int32_t gcc_peak;
    uint16_t beam_flag;  // 0 or 32767
    uint16_t gcc_range_peak;
    uint16_t evad_lo;  // low- and high-band speech levels of the first VAD
    uint16_t evad_hi;
    uint16_t stat_count;   // stationary-noise frames, 0..200
    uint16_t hvad_speech;  // harmonicity-VAD decisions, 0 or 32767
    uint16_t hvad_active;
};

// ---- expander --------------------------------------------------------------------

struct cb_expander {
    uint16_t exp_on;
    uint16_t exp_floor;          // lowest gain, Q15
    uint32_t exp_level_thd;      // relative threshold of the envelope, Q31
    uint16_t exp_depth;          // scale of the gain below the threshold, Q15
    uint16_t exp_block;          // block length in samples
    uint16_t exp_fe_flag;        // far-end activity of the frame
    int16_t exp_speech;          // first speech indication (positive = speech)
    int16_t exp_speech2;         // second speech indication
    uint16_t exp_snd_flag;       // special-noise flag of the frame
    uint16_t exp_tc[CB_EXP_TC];  // block-length constants
    uint16_t exp_sub;            // samples per ramp step
    uint16_t exp_sub_cnt;        // ramp steps per block
    uint16_t exp_gain;           // gain of the last block, Q15
    uint16_t exp_lvl;            // smoothed block peak
    uint16_t exp_count;          // speech-duration counter, 0..32000
    int32_t exp_env;             // envelope of the block power
    int32_t exp_peak;            // peak of the envelope
    int32_t exp_thd;             // envelope threshold
};

// ---- core record -----------------------------------------------------------------

struct cb_postfiltering;
struct cb_hr;
struct cb_hVAD;

struct cb_struct {
    uint32_t mr_phase;          // main-routine frame phase after the frame (0..2)
    int16_t in_ring[CB_BLOCK];  // input history; in_pos is the write position
    int16_t out_buf[CB_BLOCK];  // output frame (0..319) and overlap tail (320..511)
    int16_t gain_kernel_lo[9];  // gain smoothing kernel of bins 0..127, Q15
    int16_t gain_kernel_hi[9];  // and of bins 128..255
    int16_t in_pos;             // 0..511
    cb_ctrl ctrl;               // parameter block
    cb_data data;               // frame data
    cb_expander expander;
    cb_postfiltering* pf_ptr;
    cb_hr* hr_ptr;
    cb_fft_struct* fft_ptr;
    cb_GCC* gcc_ptr;
    cb_hVAD* hvad_ptr;
    cb_energy_VAD evad2;       // second energy VAD (its noise may feed the NDC)
    uint16_t vad_only;         // run only up to the noise and VAD stage
    uint16_t single_mic;       // copy of single_mic_mode
    uint16_t vad2_on;          // the second energy VAD runs
    uint16_t reset_countdown;  // frames left of the post-reset period
};

// ---- post-filter record ----------------------------------------------------------

struct cb_postfiltering {
    int16_t lb_hmin;    // minimum gain of the frame, Q15
    int16_t lb_mode;    // lower-bound mode 0..3
    int16_t lb_floor;   // adaptive gain floor, Q15
    int16_t lb_count;   // bin counter of the floor
    int16_t lb_limit;   // counter limit
    uint16_t lb_decay;  // weights of the floor update, Q15
    uint16_t lb_slow;
    cb_energy_VAD evad1;                      // first energy VAD
    int32_t noisy_pow[CB_BINS];               // power of the noisy spectrum of the frame
    int32_t noise_pow[CB_BINS];               // noise estimate
    uint32_t slot_hist[3][CB_RING_BANDS][7];  // last seven slots of each ring band
    cb_sb_ring* ring_mic1;                    // microphone 1
    cb_sb_ring* ring_mic2;                    // microphone 2
    cb_sb_ring* ring_out;                     // dual-microphone output
    int32_t rot_phase[4];                     // rotation phase index (0..39) per band group
    int32_t pow_mic1[CB_BINS];                // smoothed 256-bin powers of the three rings
    int32_t pow_mic2[CB_BINS];
    int32_t pow_out[CB_BINS];
    int16_t speech_prob[CB_BINS];  // speech-presence probability, Q15
    int16_t clean_snr[CB_BINS];    // decision-directed memory, Q9
    // runtime block, rebuilt every frame
    uint16_t bm_off;
    uint16_t noise_freeze;
    uint16_t pf_bins;
    uint16_t start_bin;
    uint16_t mcra_thd;
    int16_t mcra_bound;
    uint16_t bm_thd_hi;
    uint16_t bm_thd_lo;
    int16_t bm_bound_hi;
    int16_t bm_bound_lo;
    uint16_t dd_alpha_speech;
    uint16_t dd_alpha_noise;
    int16_t noise_scale;
    int16_t noise_shift;
    int16_t ediff_thd;
    uint16_t dmnr_vad;
    int16_t pd_thd;
    int16_t pd_bound;
};

// ---- harmonic reconstruction -----------------------------------------------------

struct cb_hr {
    int16_t hr_clean_env[CB_BINS];              // envelope of the clean magnitude
    int16_t hr_harm_env[CB_BINS];               // time-smoothed envelope of the harmonics
    int16_t hr_src_mem[CB_BINS];                // decision-directed memory of the source gain
    int32_t hr_cep_hist[CB_HR_QUEFRENCIES][2];  // cepstral history of quefrencies 47..200
    int16_t hr_comb[CB_BINS];                   // comb-filter gains, Q15
    uint16_t hr_peak_gain;
    int16_t hr_peak_shift;
    uint16_t hr_cep_atten;
    int16_t hr_f0_bin;
    uint16_t hr_thd;
    uint16_t hr_cep_decay;
    uint16_t hr_comb_depth;
    int16_t hr_cep_peak;
    uint16_t hr_max_bin;
    uint16_t hr_strength;
    uint16_t hr_strength_s;
    uint16_t hr_env_noise_sel;
    int32_t hr_boost;
    uint16_t hr_src_thd;
    uint16_t hr_src_alpha;
    uint16_t hr_src_scale;
    uint16_t hr_src_shift;
};

// Two status words of the harmonic reconstruction (one 64-bit, one 32-bit).
struct cb_hr_status_ctrl {
    uint64_t word64;
    uint32_t word32;
};

// ---- harmonicity VAD -------------------------------------------------------------

struct cb_hVAD {
    int32_t hv_ready;                   // the detector runs while non-zero
    int16_t hv_ring[CB_BLOCK];          // history of the gained time signal
    int16_t hv_gain_idx;                // input gain index (agc_gain + 1)
    int16_t hv_conf;                    // confidence, Q15
    int16_t hv_pos;                     // write position in hv_ring
    const int16_t* hv_win;              // the CB analysis half-window
    int16_t hv_tmpl[CB_HVAD_TEMPLATE];  // cepstral template of quefrencies 47..200
    int16_t hv_tmpl_shift;
    int32_t hv_min_cnt;  // frame counter of the minimum window
    int32_t hv_min_len;  // window length - 1
    int32_t hv_min_run;  // running minimum of the current window
    int32_t hv_min;      // minimum of the last complete window
    int16_t hv_warm;     // frames since reset
    int16_t hv_peak;     // smoothed cepstral peak
    int16_t hv_level;    // long-term level of hv_peak
    uint16_t hv_w_rise;  // adaptive smoothing weights, Q15
    uint16_t hv_w_fall;
    uint16_t hv_off_hi;  // offsets above the reference
    uint16_t hv_off_lo;
    uint16_t hv_direct;  // 1: hv_peak takes the new peak unsmoothed
};

// Parameter-set codes of cb_mode.
#define CB_MODE_NORMAL 0
#define CB_MODE_MIC2_MAIN 10000
#define CB_MODE_MIC2_BLOCKED 15000
#define CB_MODE_WIDE_ANGLE 20000
#define CB_MODE_DMNR_VAD 30000

// ---- memory and placement ----------------------------------------------------------

int32_t ENH_API_Get_CB_Memory_Core(void);
int32_t ENH_API_Get_CB_Memory_PF(void);
int32_t ENH_API_Get_CB_Memory_FFT(void);
int32_t ENH_API_CB_Alloc_Core(SCH_ctx* ctx, void* block);
int32_t ENH_API_CB_Alloc_PF(SCH_ctx* ctx, void* block);
int32_t ENH_API_CB_Alloc_FFT(SCH_ctx* ctx, void* block);

// ---- set-up --------------------------------------------------------------------------

void init_cb_struct(cb_struct* cb);
void reset_cb_struct(cb_struct* cb);
void update_cb_struct(cb_struct* cb, const cb_ctrl* par);
void init_cb_ctrl(cb_ctrl* par);
void init_cb_data(cb_data* data);
void reset_cb_data(cb_data* data);
void init_cb_fft_struct(cb_fft_struct* fft);
void reset_cb_fft_struct(cb_fft_struct* fft);
// `rings` is the area the three hand-over rings are laid into (the work area).
void init_cb_postfiltering(cb_postfiltering* pf, void* rings);
void reset_cb_postfiltering(cb_postfiltering* pf);
void init_cb_energy_VAD(cb_energy_VAD* v);
void reset_cb_energy_VAD(cb_energy_VAD* v);
void init_cb_GCC(cb_GCC* gcc);
void reset_cb_GCC(cb_GCC* gcc);
void update_cb_postfiltering(cb_postfiltering* pf, const cb_ctrl* par);
void update_cb_hVAD(cb_hVAD* hv, const cb_ctrl* par);
void init_cb_expander(cb_expander* e);
void reset_cb_expander(cb_expander* e);
void update_cb_expander(cb_expander* e, const cb_ctrl* par);
void init_cb_hr(cb_hr* hr);
void reset_cb_hr(cb_hr* hr);
void update_cb_hr(cb_hr* hr, const cb_hr_ctrl* block);
void init_cb_hr_common_ctrl(cb_hr_ctrl* block);
void init_cb_hr_status_ctrl(cb_hr_status_ctrl* rec);
void init_cb_hVAD(cb_hVAD* hv, const int16_t* window);
void reset_cb_hVAD(cb_hVAD* hv);

// ---- parameter converters ----------------------------------------------------------

uint16_t CB_convert_PF_Hmin_Normal(int16_t idx);
uint16_t CB_convert_single_mic_VAD_THD(int16_t idx);
uint16_t CB_convert_dual_mic_VAD_THD(int16_t idx);
uint16_t CB_convert_QVAL_single_mic_VAD_THD(int16_t idx);
uint16_t CB_convert_EM_alpha_VAD_on(int16_t idx);
uint16_t CB_convert_EM_alpha_VAD_off(int16_t idx);
uint16_t CB_convert_q_bound(int16_t idx);
uint16_t CB_convert_PF_Hmin_stationary_only(int16_t idx);
uint16_t CB_convert_PF_Hmin_Mic2_SFR(int16_t idx);
uint16_t CB_convert_GCC_range_start(int16_t idx);
uint16_t CB_convert_GCC_range_end(int16_t idx);
uint16_t CB_convert_single_mic_MCRA_window_length(int16_t idx);
uint16_t CB_convert_single_mic_NS_VAD_THD(int16_t idx);
uint16_t CB_convert_single_mic_tracking_alpha(int16_t idx);
uint16_t CB_convert_HR_THD(int16_t idx);
uint16_t GCC_BeamProb_Index_convert(int16_t idx);
uint16_t GCC_BeamProb_THD_convert(int16_t idx);
uint16_t Bin_PD_THD(int16_t idx);
uint16_t CB_convert_expander_time_resolution(int16_t idx);
uint16_t CB_convert_Mic2_SFR_thd(int16_t value);

}  // extern "C"

namespace zcb {
// The CB records exist and were set up: the CB module is enabled (the module
// sets of modes 32 and 64 have none), so its entries may run and be read.
bool cb_module_runs(const SCH_ctx* ctx);
}  // namespace zcb
