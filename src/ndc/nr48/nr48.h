// The 48 kHz noise reducer of the record modes: per 480-sample half-frame and
// channel, a 960-sample Kaiser-Bessel-derived analysis frame, a 1024-point real
// FFT, 28 critical bands with MCRA and fixed noise estimates, a decision-directed
// gain per bin with band floors and tilt, and overlap-add synthesis.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ndc/ndc_struct.h"

struct SCH_ctx;

extern "C" {

#define NR48_HALF 480   // samples of a half-frame
#define NR48_FRAME 960  // samples of an analysis frame
#define NR48_FFT 1024   // transform length
#define NR48_BANDS 28

// ---- tables ------------------------------------------------------------------------
extern const int16_t NR_KBD_Window_480p[NR48_HALF];  // rising half, Q15
extern const int16_t level_db_table[16];             // Q12 gains of 0 .. 15 dB
extern const int16_t NR_Strength_Table48k[8];        // Q15 strength by level
extern const uint32_t NR_cr_lambda_n[NR48_BANDS];    // band noise bounds
extern const int16_t NR_Shift_of_cr_lambda_n;        // their exponent
extern const int16_t NR_48K_DB_LINEAR[39];           // Q8 gains, 2 dB steps, 19 = 0 dB
extern const int32_t floor_offset_table[7];
extern const int16_t NR_48K_STE_RESPONSE[9][NR48_BANDS];

// ---- frame, analysis and synthesis -------------------------------------------------------
void NR_SbAnalysis_48K_Q23(nr_chan* ch, NR_struct* nr);
void NR_SBSynthesis_48K_Q23(nr_chan* ch);
void NR_PostProcessing_48K_Q23(nr_chan* ch);
// 16-bit forms of the three, on pcm, ana_hist, ola_buf and the 16-bit spectrum.
void NR_SbAnalysis_48K(nr_chan* ch, NR_struct* nr);
void NR_SBSynthesis_48K(nr_chan* ch);
void NR_PostProcessing_48K(nr_chan* ch);

// ---- tone, band energies, noise estimates, VAD --------------------------------------------
void NR_ToneDetection(nr_chan* ch, NR_struct* nr, nr_chan* ch_again);
void NR_CriticalBandEnergyEst(nr_chan* ch, nr_chan* ch_again, NR_struct* nr);
void NR_MCRANoiseEst(nr_chan* ch, nr_chan* ch_again, NR_struct* nr);
void NR_FixedVAD(nr_chan* ch, nr_chan* ch_again, NR_struct* nr);
void NR_FixedNoiseEst(nr_chan* ch, NR_struct* nr, nr_chan* ch_again);
int16_t NDC_Signal_Level_Calibration_48k(int16_t level, int16_t quarter_db, int16_t db,
                                         int16_t mode);
void Fixed_ThermalNoise(int32_t* out, uint16_t* out_exp, const int32_t* a, int16_t a_exp,
                        const int32_t* src, int16_t src_exp, int16_t n);
void Maximum_Statistics(int32_t* out, uint16_t* out_exp, const int32_t* a, int16_t a_exp,
                        const int32_t* b, int16_t b_exp, int16_t n);
// Reads words 33033..33100 of rec (per-bin weights at 33033 + bin, the
// exponent at 33097, the scale at 33099) and updates the peak at word 33100.
int16_t Search_Max(const int16_t* x, int16_t x_exp, int16_t* rec, int16_t g);

// ---- aggressiveness, gains, floors ----------------------------------------------------------
void NR_SetAggMode(nr_chan* ch, NR_struct* nr, DRC_struct* drc, nr_chan* ch_again);
void NR_SpectrumSmoothing(nr_chan* ch, NR_struct* nr);
void NR_SuppressGainEst(nr_chan* ch, NR_struct* nr, nr_chan* ch_again);
void NR_SuppressGainSmoothing(nr_chan* ch, NR_struct* nr);
void NR_PreSuppressGainEst(nr_chan* ch, NR_struct* nr, nr_chan* ch_again);
void NR_UAD(nr_chan* ch, NR_struct* nr, DRC_struct* drc, nr_chan* ch_again);
int16_t Fixed_Divide_48K(int32_t num, int16_t den, int32_t exp, uint16_t q);
uint16_t Fixed_sqrt_NDC(uint32_t x, const int16_t* coef);

}  // extern "C"

namespace znr48 {

// Per-bin noise of a half-frame and its shifts (0 or 4), in work area 3 behind
// the time frame; the raw gains of the gain stages reuse the noise's storage.
constexpr size_t kBinNoiseShiftAt = 8192;  // bytes into work area 3
constexpr size_t kBinNoiseAt = 9216;
static_assert(offsetof(nr_work_areas, area3) + kBinNoiseAt == 21504,
              "the raw gains lie 21504 bytes into the first work area");
static_assert(kBinNoiseAt + 2 * NR_BINS_MAX <= NR_AREA3_BYTES, "inside work area 3");

inline int16_t* bin_noise(NR_struct* nr) {
    return reinterpret_cast<int16_t*>(reinterpret_cast<unsigned char*>(nr->nr_work.area3) +
                                      kBinNoiseAt);
}
inline uint16_t* bin_noise_shift(NR_struct* nr) {
    return reinterpret_cast<uint16_t*>(reinterpret_cast<unsigned char*>(nr->nr_work.area3) +
                                       kBinNoiseShiftAt);
}

// Window value of the rising half at i and of the falling half (the table read
// backwards).
inline int32_t rise(int i) {
    return NR_KBD_Window_480p[i];
}
inline int32_t fall(int i) {
    return NR_KBD_Window_480p[NR48_HALF - 1 - i];
}

// The final gains on the spectrum of the half-frame: bins 1..511 times their
// gain (a gain at or above -3 dB passes the bin whole with the option set),
// each part held to the 24-bit range; bin 0 removed; bin 512 and the mirrored
// bins left as they are.
void apply_gains(nr_chan* ch, const NR_struct* nr);

// The gain of the rule from the half SNR nu (0..16383) and the posterior SNR
// gamma, both on the scale where 256 is 1: (nu + sqrt(nu^2 + (nu + 1/2) nu /
// gamma)) / (2 (nu + 1/2)) in Q15.
int16_t suppression_gain(int32_t nu, int16_t gamma, const int16_t* sqrt_coef);

// Band layout of the record, held to the 28 bands and 512 bins it was built for.
int32_t band_count(const NR_struct* nr);
int32_t band_width(const NR_struct* nr, int32_t b);

}  // namespace znr48
