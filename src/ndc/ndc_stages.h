// Functions and tables of the noise-reduction, dynamics and recording block
// besides the module entry points (core/module_api.h): set-up and reset pieces,
// parameter converters, the frame stages, the fixed-point routines, the
// ambient-noise estimator, music-detector set-up, DRC state and clarity control.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/fe_struct.h"
#include "ndc/ndc_struct.h"

struct SCH_ctx;

extern "C" {

// ---- constant tables ----------------------------------------------------------
extern const int16_t NDC_Cnst_Table[149];
extern const int16_t NDC_CB_Table_48K[56];
extern const int16_t NDC_BankB_Window[NR_WINDOW_WORDS];
extern const int16_t NDC_Comfort_Noise_Table[4];
extern const int16_t NR_Agg_Mode_Table[4][6];
extern const int16_t NDC_dB_Gain_Table[6];
extern const int16_t NDC_DG_gain_t[16];
extern const int16_t Table_MinGain[4];
extern const int16_t Table_HysGain[4];
extern const int16_t Table_BounderTHD[4];
extern const uint16_t UlMusicDetL1aTblInit[MUSIC_PRM_WORDS];
extern const uint16_t DlMusicDetL1aTblInit[MUSIC_PRM_WORDS];

// Window-copy positions of the smoothing kernels and comfort-noise filters.
#define NDC_WIN_UL_CN 215
#define NDC_WIN_UL_CN_TAPS 31
#define NDC_WIN_DL_CN 246
#define NDC_WIN_DL_CN_TAPS 63

// ---- NR set-up and reset ----------------------------------------------------------
int32_t NR_Com_Init(SCH_ctx* ctx, NDC_struct* settings);
aslr_struct* NDC_NR_Init(aslr_struct* aslr, nr_chan* chan, NR_struct* nr);
int32_t NR_Com_Reset(SCH_ctx* ctx, NDC_struct* settings);
int32_t NR_UL_Init(NR_struct* nr, DRC_struct* drc);
int32_t NR_DL_Init(NR_struct* nr, DRC_struct* drc, NDC_struct* settings);
int32_t NR_UL_Reset(NR_struct* nr);
int32_t NR_DL_Reset(NR_struct* nr);
int32_t ENH_API_Free_NDC(SCH_ctx* ctx);

// ---- parameter converters -----------------------------------------------------------
uint16_t Set_NR_SUP_Bound(uint16_t v);
uint16_t Set_ambient_noise_calibra(uint16_t v);
uint16_t Set_NR_VAD_thd(uint16_t v);
uint16_t VCE_convert_switch(uint16_t v);
uint16_t UL_End_Suppress_Level_Target(uint16_t v);
uint16_t Select_DRC_Echo_Thd(uint16_t v);
uint16_t TCLW_Suppress_Level(uint16_t v);
uint16_t Set_CP_noise_level(uint16_t v);
uint16_t UL_DRC_Exp_Gain_Target(uint16_t v);
uint16_t DL_DRC_Exp_Gain_Target(uint16_t v);
uint16_t DL_CC_Strength(uint16_t v);
uint16_t DL_CC_Threshold(uint16_t v);
uint16_t Set_MBDRC_freq(uint16_t v);
uint16_t Set_GDRC_TAV(uint16_t v);
uint16_t Set_GDRC_Min_Gain(uint16_t v);
uint16_t Set_Compression_ratio(uint16_t v);
uint16_t Set_MBDRC_TAV(uint16_t v);
uint16_t Set_GDRC_Threshold(uint16_t v);
uint16_t Set_MBDRC_Hys(uint16_t v);
uint16_t Set_MBDRC_Avg_Power_Thd(uint16_t v);
uint16_t Convert_SonavistaThd1Inx(uint16_t v);
uint16_t ASIE_convert_noiseDBGain(uint16_t v);
uint16_t ASIE_convert_enhanceLevel(uint16_t v);
uint16_t ASIE_convert_safeGainLevel(uint16_t v);
uint16_t ASIE_convert_isLoudNoiseThd(uint16_t v);
uint16_t ASIE_convert_attackTime(uint16_t v);
uint16_t ASIE_convert_releaseTime(uint16_t v);
uint16_t ASIE_convert_sii_smooth_thd(uint16_t v);
asie_struct* ASIE_prms_init(asie_struct* asie);

// ---- fixed-point routines ---------------------------------------------------------
void Shift_to_Max_Q_32(int32_t* m, uint16_t* e, int32_t n);
void Minimum_Statistics(int32_t* out, uint16_t* out_e, const int32_t* a, int16_t a_e,
                        const int32_t* b, int16_t b_e, int16_t n);
uint16_t Fixed_Divide(int32_t num, int16_t den, uint16_t num_e, uint16_t den_e);
uint16_t NR_Fixed_sqrt(uint32_t x, const int16_t* coef);
uint16_t NDC_app_sqrt(int16_t x);
int32_t NDC_Smooth(int16_t* s, int16_t target, int16_t up, int16_t down);
int16_t NDC_Signal_Level_Calibration(int16_t x, int16_t quarter_db, int16_t db, int16_t mode);
uint32_t Noise_Level_Calibration(int16_t a, int16_t b, int16_t c);
int16_t NDC_Normalize_Gain_dB(int16_t* db, uint16_t* steps);
void Fixed_Spectral_Smoothing(int32_t start, const int16_t* kernel, int32_t half,
                              const uint16_t* in, uint16_t* out, const int16_t* count);

// ---- frames -----------------------------------------------------------------------
void NR_agg_mode_setting(nr_chan* rec, NR_struct* nr);
void NDC_UL_ASLR(GainControl_struct* ul_gain, nr_chan* ul_chan, NR_struct* nr, aslr_struct* aslr);
void NDC_UL_Comfort_Noise(aslr_struct* aslr, nr_chan* ul_chan, NR_struct* nr,
                          GainControl_struct* ul_gain);
void NDC_IIR_64(int16_t* x, IIR_struct* state, const int16_t* b, const int16_t* a, int32_t n);
void NDC_DL_Comfort_Noise(aslr_struct* aslr, nr_chan* dl_chan, NR_struct* nr,
                          GainControl_struct* dl_gain);

// Stages that run inside the frames (the noise reducers and the DRC chains).
// `body` is the DRC record as the chains see it, from its work-frame pointer on.
void WB_NR_Schedule(NR_struct* nr, DRC_struct* drc, nr_chan* chan, nr_chan* chan_again);
void NDC_NRDRC(NR_struct* nr, DRC_struct* drc, nr_chan* chan, nr_chan* chan_again);
void UL_DRC(DRC_struct* body, NR_struct* nr, DRC_struct* drc, uint16_t noise_idx,
            GainControl_struct* gain, nr_chan* chan, nr_chan* chan_again);
void DL_DRC(DRC_struct* body, NR_struct* nr, DRC_struct* drc, uint16_t noise_idx,
            GainControl_struct* gain, mbpl_struct* mbpl, nr_chan* chan, nr_chan* chan2);

// ---- ambient-noise estimator --------------------------------------------------------
void ANENoiseEst(ANE_struct* ane, const int16_t* pcm, uint16_t fe_active, int32_t n);
uint16_t SearchEnvelope_frontend(const int16_t* pcm, ANE_struct* ane, int32_t n);
int32_t FE_Minimum_Statistics(uint16_t current, uint16_t* counter, uint16_t* output,
                              ANE_struct* state);
int32_t UAD_FB(const uint16_t* env_hist, uint16_t* activity);
int32_t Estimate_NonStationaryNoise(uint16_t oldest, uint16_t* state);
int32_t Smooth_NoiseFloor(uint16_t* floor, uint16_t minimum, uint16_t nsn);

// ---- music-detector set-up ------------------------------------------------------------
int32_t UlMusicDet_Init(uint16_t* prm, music_state* state);
int32_t DlMusicDet_Init(uint16_t* prm, music_state* state);
int32_t MusicDet_StaticMemInit(music_state* state);
uint16_t* UlDlMusicDet_L1aTblInit(uint16_t* dst, const uint16_t* src, int32_t n);

// ---- DRC state ----------------------------------------------------------------------
extern const int16_t UL_Bounder_Ceiling[4];
int32_t ULDL_GainControl_Init(NR_struct* nr, DRC_struct* drc, GainControl_struct* gain,
                              GainState_struct* gstate);
int32_t ULDL_GainControl_Reset(NR_struct* nr, DRC_struct* drc, GainControl_struct* gain);
int32_t ULDL_GDRCControl_Reset(NR_struct* nr, DRC_struct* drc, GainControl_struct* gain,
                               GainState_struct* gstate, mbpl_struct* mbpl, int16_t* delay);
int32_t MBDRC_Reset(NR_struct* nr, DRC_struct* drc, GainControl_struct* gain,
                    MBDRC_band_struct* band, mbpl_struct* mbpl);
int32_t DRC_UL_Init(NR_struct* nr, DRC_struct* drc);
int32_t DRC_DL_Init(NR_struct* nr, DRC_struct* drc, NDC_struct* settings);
int32_t DRC_UL_Reset(NR_struct* nr, DRC_struct* drc);
int32_t DRC_DL_Reset(NR_struct* nr, DRC_struct* drc);
int32_t GDRC_UL_Reset(NR_struct* nr, DRC_struct* drc);
int32_t GDRC_DL_Reset(NR_struct* nr, DRC_struct* drc);
int32_t DRC_Com_Reset(SCH_ctx* ctx, NDC_struct* settings);
void MBDRC_HalfBand_IIR_Coefs_Init(GainControl_struct* gain, mbpl_struct* mbpl);

// ---- clarity control and FIR band extension ---------------------------------------------
extern const int16_t LPF[10];
extern const int16_t HP_IIR_coef_b1_16k_set[3];
extern const int16_t HP_IIR_coef_a1_16k_set[3];
extern const int16_t HP_IIR_coef_b2_16k_set[3];
extern const int16_t HP_IIR_coef_a2_16k_set[3];
extern const int16_t UL_IIR_coef_16k_set1[10];
extern const int16_t UL_IIR_coef_16k_set2[10];
extern const int16_t UL_IIR_coef_16k_set3[10];
extern const int16_t IIR_coef_16k_set1[10];
extern const int16_t IIR_coef_16k_set2[10];
extern const int16_t IIR_coef_16k_set3[10];
extern const int16_t IIR_coef_16k_set4[10];
extern const int16_t IIR_coef_16k_set5[10];
extern const int16_t IIR_coef_16k_set6[10];
extern const int16_t IIR_coef_16k_set7[10];
extern const uint16_t dB2Linear_neg[25];
extern const int16_t power_limit_xu2[10];
extern const int16_t power_limit_x[10];
extern const int16_t power_limit_xd2[10];
// The active power-limit table, shared by every instance in the process.
extern int16_t power_limit[10];

void DL_ClarityControl_Init(DRC_struct* body, NR_struct* nr, DRC_struct* drc);
void UL_FWEControl_Reset(DRC_struct* body, NR_struct* nr);
void DL_ClarityControl_Reset(DRC_struct* body, NR_struct* nr, DRC_struct* drc);
void T2F_Transform(int16_t* fir, int16_t* work, int16_t* exp, NR_struct* nr);

}  // extern "C"

// ---- helpers shared by the block's set-up, maps and resets ----------------------
namespace zndc {

// Entry v of a converter table; values past the table take its last entry.
template <std::size_t N>
inline uint16_t pick(const int16_t (&table)[N], uint16_t v) {
    return static_cast<uint16_t>(table[v < N ? v : N - 1]);
}

// Graphical-DRC ceiling of a bounder index (index 1 takes entry 0 of the table).
int16_t gdrc_ceiling_of(int16_t bnd_idx);

// One FIR copy from a 90-tap table: the taps, or for the 8 kHz band extension
// four zero taps, the first 45 taps and 41 zero taps. A null table copies nothing.
void load_fir_copy(int16_t* copy, const int16_t* table, bool narrowband);

// Element-wise minimum (or maximum) of two block-floating arrays on the smaller
// exponent, the array on the larger one shifted left with saturation, then
// normalised like Shift_to_Max_Q_32.
void extreme_statistics(int32_t* out, uint16_t* out_e, const int32_t* a, int16_t a_e,
                        const int32_t* b, int16_t b_e, int16_t n, bool pick_max);

// The 48 kHz reducer's quiet thresholds from the uplink record's ambient-noise
// calibration (0.158 and 0.092 of it, rounded).
void set_quiet_thresholds(NR_struct* nr);

// Points the settings at the current rate's uplink and downlink FIR tables.
void point_current_firs(const SCH_ctx* ctx, NDC_struct* settings);

// The dual-microphone and echo switches of the context, read only where their
// modules run (elsewhere no step has written them).
bool dual_mic_on(const SCH_ctx* ctx);
bool echo_on(const SCH_ctx* ctx);

}  // namespace zndc
