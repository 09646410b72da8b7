// Handset dual-microphone lifecycle: memory, set-up and reset of DMNR_bankB,
// the derivations after every parameter update, the per-frame hand-over of the
// CB results and the set-up functions of the record's parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dmnr/dmnr_struct.h"

struct SCH_ctx;
struct ENH_ctrl;
struct ntd_struct;

extern "C" {

// Mismatch levels about 10^(2(i - 41) / 20) as a Q15 mantissa and a left shift.
#define DMNR_MMD_ENTRIES 50
extern const int16_t MMD_level_table[DMNR_MMD_ENTRIES];
extern const int16_t MMD_shift_table[DMNR_MMD_ENTRIES];
// Threshold gains 4 + k dB of the power-difference VADs, (shift, Q15 mantissa).
extern const DMNR_pd_thr_struct pd_thr_table[16];
// Per-band NLMS step sizes (Q15) and power biases of the beamformer filters.
extern const uint16_t abf_nlms_stepsize_normal[DMNR_BANDS];
extern const uint16_t abf_sb_pwr_bias_normal[DMNR_BANDS];
// Tap counts and power biases of the per-band filters, the 20-tap shadow filter
// and the step-size shadows.
extern const uint16_t num_taps_abf;
extern const uint16_t num_taps_shadow_abf;
extern const uint16_t num_taps_shadow_stepsize_abf;
extern const uint16_t abf_sb_pwr_bias_shadow;
extern const uint16_t abf_sb_pwr_bias_shadow_stepsize;

int32_t get_memory_DMNR_BankB(void);
int32_t get_memory_DMNR_BankA(void);
int32_t free_memory_DMNR(SCH_ctx* ctx);

void abf_init(DMNR_bankB* bank);
void abf_reset(DMNR_bankB* bank);
void abf_mode_update(ENH_ctrl* host, DMNR_bankB* bank);

// Set-up functions of the record's parts.
// Level-estimator record of init_ASLR.
struct DMNR_ASLR_struct {
    uint16_t gain_pair[2][2];
    uint16_t level[DMNR_BINS];
    uint32_t acc[2];
};
// GCC record of the loudspeaker variant.
struct DMNR_GCC_struct {
    int32_t word[3];
};
// Microphone-2 blocking record.
struct DMNR_mic2_blocking_struct {
    int32_t word[2];
};
// SD VAD record.
struct DMNR_SD_vad_struct {
    int64_t acc[3];
    uint16_t flag;
};
// PR VAD record.
struct DMNR_PR_vad_struct {
    uint16_t head;
    uint16_t ratio[4];
    uint16_t tail;
};
// Post-filter record of init_PF.
struct DMNR_PF_rec_struct {
    uint16_t word[7];
};
// Mismatch record of init_MMD.
struct DMNR_MMD_struct {
    uint16_t word[31];
};

void init_abf_nlms(DMNR_nlms_ctl_struct* rec, uint16_t taps, uint16_t bias);
void init_ASLR(DMNR_ASLR_struct* rec);
void init_ASLR_parms(sb_aslr_rec* rec, const DMNR_bankB* bank);
void init_GCC_parms(DMNR_GCC_struct* rec);
void init_cds(DMNR_cds_struct* rec);
void init_Mic_selection_parms(DMNR_mic_sel_struct* rec);
void init_Mic2_blocking_parms(DMNR_mic2_blocking_struct* rec);
void init_shadow_vad_struct(DMNR_shadow_vad_struct* rec);
void init_SD_vad(DMNR_SD_vad_struct* rec);
void init_PR_vad(DMNR_PR_vad_struct* rec);
void init_delay(DMNR_delay_struct* rec);
void init_vad3(int32_t* flags);
void init_welcal_vad_struct(DMNR_welcal_struct* rec);
void init_agc_comp(DMNR_agc_comp_struct* rec);
void init_agc_comp_spk(DMNR_agc_comp_struct* rec);
void init_PF(DMNR_PF_rec_struct* rec);
void init_ABM_vad(DMNR_abm_vad_struct* rec, const DMNR_bankB* bank);
void init_MMD(DMNR_MMD_struct* rec);
void init_SF_parms(DMNR_sf_struct* sf, DMNR_bankB* bank);
void init_bankA_parms_DMNR(DMNR_bankB* bank);
void init_bankB_parms_DMNR(DMNR_bankB* bank);

// Noise-type detector set-up (in the detector's own files).
void init_ntd_struct(ntd_struct* ntd);
void reset_ntd_struct(ntd_struct* ntd);
void update_ntd_struct(ntd_struct* ntd);
void set_ntd_ctrl(ntd_struct* ntd, const uint16_t* ntd_ctrl, uint32_t sample_rate);

}  // extern "C"

namespace zdmnr {
// Zeroes a record or an array; sets every entry of an array.
template <typename T>
void clear(T& x) {
    std::memset(&x, 0, sizeof x);
}
template <typename T, size_t N>
void fill(T (&a)[N], T v) {
    for (T& x : a) x = v;
}
// The noise-type detector at the end of the uplink main-routine record.
ntd_struct* uplink_ntd(const SCH_ctx* ctx);
// The handset record when the shared region B holds it (carved for the handset
// variant), else null.
DMNR_bankB* handset_bank(const SCH_ctx* ctx);
}  // namespace zdmnr
