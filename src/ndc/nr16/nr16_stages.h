// Stages of the 16 kHz noise reducer (analysis, tone and music detection, band
// energies and noise estimate, gains, synthesis) and of the downlink
// speech-intelligibility enhancer, with their tables and the helpers that read
// the shared spectrum buffer.
#pragma once

#include <cstdint>
#include <cstring>

#include "dsp/fixed_point.h"
#include "ndc/ndc_stages.h"

extern "C" {

// One complex value of the enhancer's spectrum: (re, im) 16-bit or 32-bit pair.
struct Cmplx16 {
    int16_t re;
    int16_t im;
};
struct Cmplx32 {
    int32_t re;
    int32_t im;
};

// ---- 16 kHz noise reducer: tables --------------------------------------------------
extern const int16_t pre_emphasis_1[37];
extern const int16_t pre_emphasis_2[37];
extern const int16_t pre_emphasis_3[37];
extern const int16_t NR_Strength_Table[13];
// Q31 weights of the noise update by the noise-speed setting (0.03, 0.1, 0.3, 0.5).
extern const int32_t WB_NR_Noise_Speed_Weight[4];

// ---- 16 kHz noise reducer: frame, analysis, synthesis --------------------------------
void WB_NR_SbAnalysis(NR_struct* nr, DRC_struct* drc, nr_chan* chan);
void WB_NR_pre_emphasis(NR_struct* nr, nr_chan* chan);
void WB_NR_PostProcessing(NR_struct* nr, DRC_struct* drc, nr_chan* chan);

// ---- tone detection ---------------------------------------------------------------
void WB_NR_ToneDetection(NR_struct* nr, nr_chan* chan, nr_chan* chan_again);
void WB_NR_ToneDetection_HandFree(NR_struct* nr, nr_chan* chan, nr_chan* chan_again);

// ---- band energy, VAD, speech probability, noise estimate, level ---------------------
void WB_NR_EstCriticalBandEnergy(nr_chan* chan, NR_struct* nr);
void WB_NR_Subband_VAD(nr_chan* chan, nr_chan* chan_again, NR_struct* nr);
void WB_NR_SpeechProbEst(nr_chan* chan, nr_chan* chan_again, NR_struct* nr);
void WB_NR_NoiseEst(NR_struct* nr, nr_chan* chan, nr_chan* chan_again);
void WB_NR_SetLevel(nr_chan* chan, NR_struct* nr, nr_chan* chan_again);

// ---- suppression gains and output-level detector -------------------------------------
void WB_NR_SpectrumSmoothing(nr_chan* chan, NR_struct* nr);
void WB_NR_SuppressGainEst(nr_chan* chan, NR_struct* nr, nr_chan* chan_again);
void WB_NR_SuppressGainSmoothing(nr_chan* chan, NR_struct* nr, nr_chan* chan_again);
void WB_NR_SuppressGainApply(nr_chan* chan, NR_struct* nr);
void WB_NR_UAD(NR_struct* nr, DRC_struct* drc, nr_chan* chan, nr_chan* chan_again);

// ---- music detection --------------------------------------------------------------
int32_t UlDlMusicDet(music_ctx* m, uint16_t* prm, music_state* st, int16_t amp_scale,
                     int16_t hop_len);
uint16_t MedianPwrIndx(const uint16_t (*peak_hist)[MUSIC_GROUP_BINS]);
uint16_t MusicDet(uint16_t* warm_cnt, uint16_t* vote_a, uint16_t* vote_b, uint32_t slot,
                  uint16_t sum_thd, uint16_t music_value);
// The music step of the frame schedule: runs the direction's detector and sets
// the channel's music flag.
void WB_NR_Music_Detection(NR_struct* nr, nr_chan* chan, nr_chan* chan_again);
// Counts, per group of 16 bins, the position of the strongest bin.
void BandPwrMaxIdx(const int32_t* words, uint16_t (*peak_hist)[MUSIC_GROUP_BINS]);
// Smooths *amp toward the scaled mean magnitude of `count` samples.
void SmoothAmp(const int16_t* x, int16_t* amp, int16_t a_up, int16_t a_down, int16_t scale,
               int16_t count);
// The window vote, written into both vote rings; returns it.
uint16_t MusicEst(uint16_t m, uint16_t* vote_a, uint16_t* vote_b, uint32_t slot, int16_t amp,
                  int16_t amp_thd, uint16_t quiet_thd, uint16_t loud_thd, uint16_t vote_value);
// The long-term history count; returns 1024 while it is at or above `thd`, else 0.
uint16_t MusicHisDet(const uint16_t* vote_b, int16_t* hist_cnt, uint32_t slot, int16_t upper,
                     int16_t lower, int16_t thd);

// ---- speech-intelligibility enhancer: tables ------------------------------------------
extern const int16_t ASIE_MicGain_Thd[29];
extern const uint64_t ASIE_NoiseCal_Gain[29];
extern const int16_t ASIE_SpeechCal_Gain[16];
extern const int32_t ASIE_NoisePower_Thd[31];
extern const uint64_t ASIE_NoiseDB_Gain[22];
extern const int16_t LPF_FFTGain[128];
extern const int16_t HFE_FFTGain[128];
extern const int16_t importFunc[7];
extern const int32_t log10Thd[89];
extern const uint16_t log10Table[89];
extern const int16_t Bin2OB_band_idx[7];
extern const int16_t Noise_Bin2OB_band_idx[7];
extern const int32_t Bin2OB_band_width[7];
extern const int16_t CB2OB_band_idx[7];
extern const int32_t CB2OB_band_width[7];

// ---- speech-intelligibility enhancer: driver, enhancer, safe gain ----------------------
uint16_t adaptive_speech_intelligibility_enhancement(asie_struct* a, Cmplx16* bins, int32_t* noise);
void asie_enhancer(asie_struct* a, Cmplx16* bins);
// `work` holds the low-pass, emphasised and contrast-shaped spectra (128 values each,
// one after the other); the balanced spectrum replaces `bins`.
void specEnergyBalancing(Cmplx16* bins, asie_struct* a, const Cmplx16* work);
void powerNormalize(const Cmplx16* ref, int32_t n, Cmplx16* bins, asie_struct* a);
uint16_t safeGainControl(int16_t target, uint16_t speech, uint16_t loud, int16_t attack,
                         int16_t release, asie_struct* a);
void calibrateSpeechLevel_posGain(const Cmplx16* bins, int16_t index, Cmplx16* out);
int32_t binarySearch(const int32_t* table, int32_t low, int32_t high, int32_t x);
int32_t binarySearch_fract16(const int16_t* table, int32_t low, int32_t high, int32_t x);
void calibrateNoiseLevel_preGain(int32_t* noise, uint16_t mic_gain, uint32_t* out);
uint16_t checkIsLoudNoise(const uint32_t* cal, int16_t thd, asie_struct* a);
void applySubbandDBGain(uint32_t* cal, int32_t ignored, int16_t db);
void getBinEnergy_WB(const Cmplx16* bins, int32_t count, uint32_t* out);
void getNoiseBinEnergy_WB(const uint32_t* noise, int32_t count, uint32_t* out);
int16_t calculateIES(int16_t sii, int16_t thd, asie_struct* a);
void amplifySubband(const Cmplx16* bins, const int16_t* gains, int32_t count, Cmplx16* out);
int32_t getTotalSpecEnergy(const Cmplx16* bins, int32_t count);
void copyCmplx16(const Cmplx16* src, int32_t count, Cmplx16* dst);
void debug_dump_array_Word16(const char* module, const char* file, int32_t count, const int16_t* x);
void debug_dump_array_Word32(const char* module, const char* file, int32_t count, const int32_t* x);
void debug_dump_array_Cmplx16(const char* module, const char* file, int32_t count,
                              const Cmplx16* x);
void debug_dump_array_Cmplx32(const char* module, const char* file, int32_t count,
                              const Cmplx32* x);

// ---- intelligibility index and spectral contrast ----------------------------------------
int16_t calculateSII(const uint32_t* es, const uint32_t* en, asie_struct* a);
int16_t getSII(const int16_t* speech_lvl, const int16_t* noise_lvl);
void spectralContrastEnhancement(const Cmplx16* bins, int16_t* gains);
// Peaks of the lower 64 bins; `gaps` receives count + 1 distances. Returns the count.
int32_t getSpecPeak(const Cmplx16* bins, int16_t* peaks, int16_t* gaps);
// `idx` lists the bins with a local maximum in ascending order, ended by 0
// (bin 0 is never a local maximum).
int32_t getSpecImportantPeak(const int32_t* lm, const int16_t* idx, int16_t split, int16_t* peaks,
                             int16_t* gaps);
void applySpectralContrast(const int16_t* peaks, const int16_t* gaps, int32_t count, int32_t half,
                           int32_t total, int16_t* gains);
void protectEnhanceGainLowerBound(int16_t* gains, int32_t count, int16_t bound);
void sumBandEnergy(const uint32_t* e, const int16_t* band_end, int32_t count, uint32_t* out);
void getBandPower(const uint32_t* e, const int32_t* inv_width, int32_t count, uint32_t* out);
uint16_t lookLog10Table(int32_t x);
void getSpecLvl(const uint32_t* x, int32_t count, int16_t* out);
int16_t mapping_function(int16_t speech_lvl, int16_t noise_lvl);
void getSpecBinEnergy(const Cmplx16* bins, int32_t count, int32_t* out);
void getSpecLocalMax(const int32_t* e, int32_t* lm);
void filterByEnvelop(int32_t* lm);
// Writes the indexes of the positive entries of 64 values, ended by 0; returns the count.
int32_t getLocalMaxIdx(const int32_t* x, int16_t* idx);

}  // extern "C"

// ---- the spectrum buffer and shared pieces of the 16 kHz stages ---------------------------
namespace zwb {

constexpr int kHop = 160;         // samples of a hop
constexpr int kOverlap = 96;      // samples carried from the previous hop
constexpr int kFrame = 256;       // transform length
constexpr int kBins = 128;        // bins 0..127 processed (bin 128, the Nyquist bin, aside)
constexpr int kWinAnalysis = 80;  // window-copy entries of the analysis half
constexpr int kKernel3 = 176;     // window-copy entries of the smoothing kernels
constexpr int kKernel7 = 179;
constexpr int kKernel9 = 186;
constexpr int kKernel11 = 195;

// Upper (mantissa) and lower halves of a 32-bit spectrum word.
inline int16_t hi16(int32_t w) {
    return static_cast<int16_t>(w >> 16);
}
// w with its upper half replaced by v (the lower half stays).
inline int32_t with_hi16(int32_t w, int16_t v) {
    return static_cast<int32_t>((uint32_t(uint16_t(v)) << 16) | (uint32_t(w) & 0xFFFFu));
}

// The 16-bit mantissas of bin k of the 32-bit spectrum view.
inline int16_t re_of(const int32_t* spec, int k) {
    return hi16(spec[2 * k]);
}
inline int16_t im_of(const int32_t* spec, int k) {
    return hi16(spec[2 * k + 1]);
}
// re² + im² of bin k's mantissas, held to 2^31 - 1.
inline int32_t bin_power(const int32_t* spec, int k) {
    const int64_t re = re_of(spec, k), im = im_of(spec, k);
    const int64_t p = re * re + im * im;
    return p > 2147483647 ? 2147483647 : static_cast<int32_t>(p);
}

// Smallest count of redundant sign bits over x[0..n-1] (31 when all are 0 or -1):
// the count of the OR of the values with their sign folded away.
inline int headroom(const int32_t* x, int n) {
    uint32_t folded = 0;
    for (int i = 0; i < n; ++i) folded |= uint32_t(x[i] ^ (x[i] >> 31));
    return zfx::cls_q31(static_cast<int32_t>(folded));
}

// The 32-bit words behind a 16-bit view of the spectrum buffer.
inline const int32_t* words_of(const int16_t* spec) {
    return reinterpret_cast<const int32_t*>(spec);
}

// Analysis window w[0..95], rising.
inline const int16_t* analysis_window(const NR_struct* nr) {
    return nr->window + kWinAnalysis;
}

// Storage of the intermediate gains: the last 1024 bytes of work area 3.
inline int16_t* gain_work_storage(NR_struct* nr) {
    return reinterpret_cast<int16_t*>(nr->nr_work.area3) + (NR_AREA3_BYTES - 1024) / 2;
}

// Bisection on a rising table: the largest index from low to high - 1 whose
// entry is below x, or low when there is none.
template <typename T>
int32_t bisect(const T* table, int32_t low, int32_t high, int32_t x) {
    int32_t lo = low, hi = high;
    while (hi - lo > 1) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (table[mid] < x)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

inline bool uplink(const NR_struct* nr) {
    return nr->nr_dir == NR_DIR_UL;
}

// Band count of the layout, held to the record's arrays.
int band_count(const NR_struct* nr);

// Calls f(band, first bin, bin count) for each band of the layout, in order from
// bin 0; widths are held to the 128 bins.
template <typename F>
void for_each_band(const NR_struct* nr, F f) {
    const int bands = band_count(nr);
    int first = 0;
    for (int b = 0; b < bands; ++b) {
        int size = nr->band_size[b];
        size = size < 0 ? 0 : (size > kBins - first ? kBins - first : size);
        f(b, first, size);
        first += size;
    }
}

}  // namespace zwb
