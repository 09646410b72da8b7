// The dynamics stages of the NR block: the uplink and downlink DRC chains with
// the expander, bounders, DL AGC and power limiter; the multi-band peak limiter
// and its filter design; the graphical DRC and its record variants; the
// low-latency DRC. Their tables, and the helpers the stages share.
#pragma once

#include <cstdint>

#include "ndc/ndc_stages.h"

struct ENH_ctrl;

extern "C" {

// ---- tables ---------------------------------------------------------------------
extern const int16_t DG_gain_t[16];
extern const int16_t BKF_WeightingTable[11];
extern const int16_t BKF_SoftChange_WeightingTable[33];
extern const uint16_t DRC_bounder_attack_rate1[9];
extern const uint16_t DRC_bounder_attack_rate2[1];
extern const int16_t subframe_num_switch_table[8];
extern const int16_t power_limit_s3[10];
extern const int16_t power_limit_s4[10];
extern const int16_t power_limit_s5[10];
extern const int16_t power_limit_s6[10];
extern const int32_t DG_VCE_gain_t[31];
extern const uint16_t MBDRC_AR_Rate_16[16];
extern const int16_t Table_T2D[32];
extern const int16_t Table_D2T[32];
extern const int16_t Table_TAV[8];
extern const int16_t Gain_AR_Rate_16[16];
extern const int16_t Gain_AR_Rate_48[16];
extern const int16_t Table_T2D_LowLatencyDRC[32];
extern const int16_t Freq_Array[49];
extern const int16_t Gama_Array[49];
extern const int16_t MBDRC_IIR_alpha_Table[49];
extern const int16_t MBDRC_IIR_cos_Table[49];
extern const int16_t MBDRC_Pores[3];
extern const int16_t MBDRC_Gain_T2D_Index[61];
extern const int16_t MBDRC_Gain_Table[61];
extern const int16_t MBDRC_sqrt_Gain_Table[61];

// The 8 kHz shaped uplink FIR of the last instance that shaped one.
extern int16_t FWB_FIR_Coef_Table[NR_FIR_TAPS];
// The downlink chain's gain-update plan as the process starts (320 subframes of
// 1 sample, switch at 40). The chain keeps its plan local to the call, so two
// instances never share one; these keep their start values.
extern int16_t subframe_num;
extern int16_t repeat_samples;
extern int16_t subframe_num_switch;

// ---- uplink chain and expander ----------------------------------------------------
void BKF_Shaping_3Quest(GainControl_struct* gain);
void UL_Bounder(DRC_struct* body, NR_struct* nr, GainControl_struct* gain, nr_chan* chan,
                nr_chan* chan_again);
int32_t Expender(NR_struct* nr, GainControl_struct* gain, nr_chan* chan, int16_t s, int16_t far,
                 int16_t quiet);
void compute_nf_energy(int32_t* state, int16_t x, int16_t up, int16_t keep);

// ---- downlink chain ------------------------------------------------------------------
int32_t Check_Param_Change(GainControl_struct* gain, NR_struct* nr, const int16_t* eq_block);
void BKF_Soft_Shaping(GainControl_struct* gain);

// ---- multi-band peak limiter -----------------------------------------------------------
void MBPL_DG_VCE_Gain_Apply(DRC_struct* body, NR_struct* nr, GainControl_struct* gain,
                            int16_t vce_idx, int32_t* work);
void MBPL_DG_ASIE_Gain_Apply(DRC_struct* body, NR_struct* nr, GainControl_struct* gain,
                             uint16_t asie_gain, int32_t* work);
void Half_Band_IIR(int32_t* work, DRC_struct* body, NR_struct* nr, GainControl_struct* gain,
                   mbpl_struct* mbpl);
void IIR_64_Halfband(const int32_t* in, int32_t* out, MBDRC_IIR_struct* state, const int16_t* b1,
                     const int16_t* a1, const int16_t* b2, const int16_t* a2, const int16_t* b3,
                     const int16_t* a3, const int16_t* b4, const int16_t* a4, NR_struct* nr);
void MBPL_Estimate(const int32_t* buf, DRC_struct* body, NR_struct* nr, GainControl_struct* gain,
                   MBDRC_band_struct* band);
void MBPL_Gain_Apply(int32_t* work, DRC_struct* body, NR_struct* nr, GainControl_struct* gain,
                     MBDRC_band_struct* band1, MBDRC_band_struct* band2, MBDRC_band_struct* band3,
                     mbpl_struct* mbpl, int32_t* delay, int32_t* scratch);
void MBPL_FB_Gain_Apply(int32_t* work, DRC_struct* body, NR_struct* nr, GainControl_struct* gain,
                        MBDRC_band_struct* band4, mbpl_struct* mbpl, DRC_struct* drc);

// ---- multi-band limiter filter design ----------------------------------------------------
void Gama_Interpolation(GainControl_struct* gain, DRC_struct* drc, mbpl_struct* mbpl);
void All_Pass_Filter_Computation(int16_t* b0p, int16_t* b1p, int16_t* b2p, int16_t* b3p,
                                 int16_t* a0p, int16_t* a1p, int16_t* a2p, int16_t* a3p,
                                 int16_t gamma, GainControl_struct* gain);
void MBDRC_Gain_IIR(MBDRC_band_struct* band1, MBDRC_band_struct* band2, MBDRC_band_struct* band3,
                    mbpl_struct* mbpl, mbpl_shelf_par* par, mbpl_shelf_coef* coef);
void Get_LowShelf_Coef(int16_t alpha, int16_t A, mbpl_shelf_coef* coef, int16_t k, int16_t cos,
                       int16_t sqrtA);
void Get_HighShelf_Coef(int16_t alpha, int16_t A, mbpl_shelf_coef* coef, int16_t k, int16_t cos,
                        int16_t sqrtA);
int32_t MBDRC_Divide_s_32(int32_t num, int32_t den);
void MBDRC_IIR_Gain_Init(GainControl_struct* gain, mbpl_struct* mbpl, mbpl_shelf_par* par);
void MBDRC_IIR_64_Tunable(int32_t* buf, Tunable_IIR_struct* state, const int16_t* coefs,
                          NR_struct* nr, GainControl_struct* gain, int16_t s, int16_t start);
void IIR_struct_init(IIR_struct* st);
void Tunable_IIR_struct_init(Tunable_IIR_struct* st);
void MBDRC_IIR_struct_init(MBDRC_IIR_struct* st);

// ---- graphical DRC -----------------------------------------------------------------------
int32_t* Graphical_UI_DRC(int32_t* work, DRC_struct* body, NR_struct* nr, GainControl_struct* gain,
                          GainState_struct* gstate, int16_t* delay);
void Graphical_UI_DRC_48K(SCH_ctx* ctx, ENH_ctrl* host);
void Graphical_UI_DRC_Mono_24Bit(Compressor_48K_struct* io, int32_t* level_buf, DRC_struct* body,
                                 NR_struct* nr, GainControl_struct* gain, GainState_struct* gstate);
void Graphical_UI_DRC_Stereo_24Bit(Compressor_48K_struct* io, int32_t* level_buf0,
                                   int32_t* level_buf1, DRC_struct* body, NR_struct* nr,
                                   GainControl_struct* gain, GainState_struct* gstate);
void Graphical_UI_DRC_Mono(Compressor_48K_struct* io, int32_t* level_buf, DRC_struct* body,
                           NR_struct* nr, GainControl_struct* gain, GainState_struct* gstate);
void Graphical_UI_DRC_Stereo(Compressor_48K_struct* io, int32_t* level_buf0, int32_t* level_buf1,
                             DRC_struct* body, NR_struct* nr, GainControl_struct* gain,
                             GainState_struct* gstate);

// ---- low-latency DRC -------------------------------------------------------------------
void Low_Latency_Standard_DRC(DRC_struct* clarity, NR_struct* nr, GainState_struct* state);
void Low_Latency_Standard_DRC_24BIT(DRC_struct* clarity, NR_struct* nr, GainState_struct* state);
int16_t Low_Latency_D2T_GainCheck(int16_t v);
int16_t Low_Latency_D2T_Normalized(int16_t v);
int32_t Low_Latency_Normalized_Division(int32_t a, int32_t b);

}  // extern "C"

// ---- helpers shared by the dynamics stages ----------------------------------------
namespace zdrc {

constexpr int16_t kGainMaxDb = 7552;    // +29.5 dB in 1/256 dB
constexpr int16_t kGainMinDb = -15360;  // -60 dB
constexpr int16_t kUnityQ10 = 1024;

// Level in 1/256 dB of a 16-bit power mantissa v with exponent k (v 0 .. 32767).
int16_t level_of(int32_t v, int32_t k);
// Peak level in 1/256 dB of n 32-bit samples (2^21 is 0 dB).
int16_t peak_level(const int32_t* x, int32_t n);
// Q10 linear gain of a gain in 1/256 dB, first held to -60 .. +29.5 dB.
int16_t lin_gain(int32_t g_db);

// The power history of a graphical-DRC state or a limiter band: the exponent,
// the mantissas of the last tav frames (oldest first) and the quiet-run words.
struct History {
    int16_t* exp;
    int16_t* hist;  // five entries
    uint16_t* rescale;
    int16_t* prev_exp;
    int16_t* quiet_cnt;
    int32_t tav;  // 1 .. 5
};
History history_of(GainState_struct* gs);
History history_of(MBDRC_band_struct* b);
// Quiet run and history update for a frame of exponent e and mantissa m.
void update_history(const History& h, int32_t e, int16_t m);
// The history update without the quiet-run handling (the 16-bit record variants).
void update_history_plain(const History& h, int32_t e, int16_t m);
// Average level in 1/256 dB of the history.
int16_t average_level(const History& h);
// Moves every entry one place towards the oldest.
void age_history(const History& h);
// The largest magnitude over n samples (|-2^31| taken as 2^31 - 1).
int32_t max_abs(const int32_t* x, int32_t n);
// The bounders' peak: the largest |sat32(x << 8) >> 16| over n work samples, at
// least `from` (-32768 counts as 32767).
int32_t bounder_peak(const int32_t* x, int32_t n, int32_t from);
// The smallest count of redundant sign bits over n samples (31 when all are 0).
int32_t min_norm(const int32_t* x, int32_t n);
// The upper half of x shifted left by s (s at most its redundant sign bits).
inline int16_t upper_half(int32_t x, int32_t s) {
    return static_cast<int16_t>((int64_t(x) * (int64_t(1) << s)) >> 16);
}
// Sum of b^2 over n samples, b the upper half of each sample shifted left by s.
int64_t normalised_energy(const int32_t* x, int32_t n, int32_t s);
// Frame power of n 32-bit samples in the 16 kHz chains' scale: the exponent and
// the mantissa of (204 x sum of 2 b^2) >> 16 with b the normalised 16-bit samples.
// Returns the normalisation shift (31 for an all-zero frame).
int32_t frame_power(const int32_t* x, int32_t n, int32_t* e, int16_t* m);

// Gain of the curve of a gain state at the level L in 1/256 dB. The
// multi-band form leaves segments 2 and 3 empty; `top_limit` holds segment 0's
// output at the top threshold. Sets gdrc_segment; returns the gain in 1/256 dB.
int16_t curve_gain(GainState_struct* gs, int16_t L, bool multiband, bool top_limit);

// The 90-tap FIR of a gain record: each input sample enters the history ring at
// fir_idx (which then steps down, wrapping at 0), and the output is the sum of
// taps times history from the newest sample on, shifted right by `shift`.
void fir_ring(GainControl_struct* g, const int16_t* in, int32_t* out, int32_t n, int shift);

// One EQ section in place on n 32-bit samples: with c0 .. c3 at c and the state
// y1, y2, x1, x2, y = x + (c1 y1 + c0 y2 + c3 x1 + c2 x2) / 16384, saturated.
void run_eq_section(int32_t* x, int32_t n, const int16_t* c, int64_t* state);
// Holds the average level La within the hysteresis of the level's segment.
void hold_level(GainState_struct* gs, int16_t La);
// The gain a frame aims at from its average level La and peak level Lp: the
// held level through the curve, limited by the peak ceiling and the minimum
// gain, as a Q10 gain; with the attack (index + attack_offset) and release
// (index + 5) coefficients of the deciding segment from `rates`.
struct Target {
    int16_t gain;
    int16_t attack;
    int16_t release;
};
Target gain_target(GainState_struct* gs, int16_t La, int16_t Lp, bool multiband, bool top_limit,
                   const int16_t* rates, int32_t attack_offset);

// Mean power of the energy E of an n-sample frame by rate and duration, from the
// factors listed for the user (the low-latency DRC or a record variant); E / n
// for a duration or rate without a listed factor.
constexpr uint32_t kPowerLowLatency = 1;
constexpr uint32_t kPowerMono = 2;
constexpr uint32_t kPowerStereo = 4;
int64_t mean_power(int64_t E, uint32_t rate, uint16_t ms, int32_t n, uint32_t user);

// Cascade of EQ sections in place on n 32-bit samples: section s takes c0 .. c3
// from coef[4s .. 4s + 3] and its state from st->sec[s].
void run_eq_sections(int32_t* x, int32_t n, const int16_t* coef, int32_t sections,
                     Tunable_IIR_struct* st);
// sat32(x * gain * 2 >> shift) over n samples.
void scale_q(int32_t* x, int32_t n, int32_t gain, int shift);

// Delays n samples by `len` through the line `hist` (oldest first).
void delay_line(int32_t* x, int32_t n, int32_t* hist, int32_t len);
void delay_line(int64_t* x, int32_t n, int64_t* hist, int32_t len);
void delay_line(int32_t* x, int32_t n, int64_t* hist, int32_t len);

}  // namespace zdrc
