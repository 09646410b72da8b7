// Intelligibility index and spectral contrast of the speech-intelligibility
// enhancer. The index sums speech and near-end noise into seven octave bands,
// turns them into spectrum levels and weighs each band's audibility (its
// speech-to-noise ratio mapped from -15..+15 dB onto 0..1) with the band's
// importance. The contrast stage keeps the important peaks of the emphasised
// spectrum and lets the gain fall by 0.9 per bin into the valleys between them.
#include <algorithm>

#include "dsp/fixed_point.h"
#include "ndc/nr16/nr16_stages.h"

namespace {

constexpr int kBands = 7;
constexpr int kLowBins = 64;                  // the contrast stage looks at bins 0..63
constexpr int kSplitBin = 25;                 // low and high peak groups
constexpr int16_t kSnrOffset = 3840;          // 15 dB in Q8
constexpr int32_t kSnrScale = 2186;           // about 1/30 in Q16
constexpr int32_t kEnvFall = 429496730;       // 0.2 in Q31
constexpr int32_t kEnvKeep = 1717986918;      // 0.8 in Q31
constexpr int32_t kLowPeakShare = 858993459;  // 0.4 in Q31
constexpr int64_t kNoiseKeep = 3221094400;    // 0.75 in Q32

// The 0.9-per-bin fall of the contrast gain.
int16_t decay(int16_t g) {
    // Truncation makes the fall slightly steeper than 0.9: 32767 goes to 29490, then 26540, and a
    // gain of 1 goes to 0.
    return static_cast<int16_t>((int32_t(g) * 58982) >> 16);
}

// The 64-bit product lets x use all 32 bits; c must be non-negative and small enough for the
// result to fit int32_t. The largest factor used here, 11453246, keeps it below 2^25.
int32_t q31_of(uint64_t x, int32_t c) {
    return static_cast<int32_t>((x * uint64_t(c)) >> 31);
}

}  // namespace

extern "C" {

// The weights add up to 32769, one step above 1.0 in Q15. With each audibility capped at 32767,
// the doubled products total at most 2 * 32767 * 32769 = 2^31 - 2, which still fits the Q31 sum.
const int16_t importFunc[7] = {272, 1750, 5476, 7776, 8677, 7019, 1799};
// Thresholds 0, 1, 2, then round(10^((j + 2) / 10)); levels 0, 1, 3, then j + 2 dB (Q8).
const int32_t log10Thd[89] = {
    0,         1,         2,         3,         4,         5,         6,         8,
    10,        13,        16,        20,        25,        32,        40,        50,
    63,        79,        100,       126,       158,       200,       251,       316,
    398,       501,       631,       794,       1000,      1259,      1585,      1995,
    2512,      3162,      3981,      5012,      6310,      7943,      10000,     12589,
    15849,     19953,     25119,     31623,     39811,     50119,     63096,     79433,
    100000,    125893,    158489,    199526,    251189,    316228,    398107,    501187,
    630957,    794328,    1000000,   1258925,   1584893,   1995262,   2511886,   3162278,
    3981072,   5011872,   6309573,   7943282,   10000000,  12589254,  15848932,  19952623,
    25118864,  31622777,  39810717,  50118723,  63095734,  79432823,  100000000, 125892541,
    158489319, 199526231, 251188643, 316227766, 398107171, 501187234, 630957344, 794328235,
    1000000000};
const uint16_t log10Table[89] = {
    0,     256,   768,   1280,  1536,  1792,  2048,  2304,  2560,  2816,  3072,  3328,  3584,
    3840,  4096,  4352,  4608,  4864,  5120,  5376,  5632,  5888,  6144,  6400,  6656,  6912,
    7168,  7424,  7680,  7936,  8192,  8448,  8704,  8960,  9216,  9472,  9728,  9984,  10240,
    10496, 10752, 11008, 11264, 11520, 11776, 12032, 12288, 12544, 12800, 13056, 13312, 13568,
    13824, 14080, 14336, 14592, 14848, 15104, 15360, 15616, 15872, 16128, 16384, 16640, 16896,
    17152, 17408, 17664, 17920, 18176, 18432, 18688, 18944, 19200, 19456, 19712, 19968, 20224,
    20480, 20736, 20992, 21248, 21504, 21760, 22016, 22272, 22528, 22784, 23040};
// Exclusive end bins: band 0 holds bins 0..2 and band 6 bins 90..127. The ends must rise, because
// sumBandEnergy carries one bin counter through all bands.
const int16_t Bin2OB_band_idx[7] = {3, 6, 11, 23, 45, 90, 128};
const int16_t Noise_Bin2OB_band_idx[7] = {6, 12, 22, 46, 90, 180, 256};
// Reciprocal band widths in Hz as Q31, for bins 62.5 Hz apart: band 0 has 3 bins or 187.5 Hz, and
// 2^31 / 187.5 gives 11453246. A change to the band ends needs new factors here.
const int32_t Bin2OB_band_width[7] = {11453246, 11453246, 6871948, 2863312,
                                      1561806,  763550,   904204};
const int16_t CB2OB_band_idx[7] = {1, 3, 8, 18, 25, 31, 35};
const int32_t CB2OB_band_width[7] = {8589935, 17179869, 6871948, 3123613, 1561806, 715828, 1073742};

void sumBandEnergy(const uint32_t* e, const int16_t* band_end, int32_t count, uint32_t* out) {
    int32_t k = 0;
    for (int32_t b = 0; b < count; ++b) {
        // Summing in 64 bits and then clamping makes an overfull band read as full scale instead
        // of wrapping to a small energy.
        uint64_t s = 0;
        for (; k < band_end[b]; ++k) s += e[k];
        out[b] = static_cast<uint32_t>(std::min<uint64_t>(s, 0xFFFFFFFFull));
    }
}

void getBandPower(const uint32_t* e, const int32_t* inv_width, int32_t count, uint32_t* out) {
    for (int32_t b = 0; b < count; ++b) out[b] = static_cast<uint32_t>(q31_of(e[b], inv_width[b]));
}

uint16_t lookLog10Table(int32_t x) {
    // The search picks the last threshold strictly below x, so 100 reads index 17 (79), 19 dB,
    // while 101 reads 20 dB. Index 88 is never returned, which limits the result to 89 dB.
    return log10Table[zwb::bisect(log10Thd, 0, 88, x)];
}

void getSpecLvl(const uint32_t* x, int32_t count, int16_t* out) {
    for (int32_t b = 0; b < count; ++b) {
        // The factor 4096 raises small powers into the table's finer range. It adds about 36 dB to
        // speech and noise alike, so it drops out of their difference, except where a power of
        // 2^19 or more hits the cap.
        const uint64_t v = uint64_t(x[b]) << 12;
        out[b] = static_cast<int16_t>(
            lookLog10Table(static_cast<int32_t>(std::min<uint64_t>(v, zfx::kQ31Max))));
    }
}

int16_t mapping_function(int16_t speech_lvl, int16_t noise_lvl) {
    const int32_t diff =
        zfx::sub_q31(int32_t(speech_lvl) * 65536, int32_t(noise_lvl) * 65536) >> 16;
    // Equal levels give 3840 * 2186 >> 16 = 128, which becomes 16384, or 0.5 in Q15. A lead of 5
    // dB gives 170 and then 21760, about 0.66.
    const int32_t v = (diff + kSnrOffset) * kSnrScale;
    // Also catches negative values, so the shift below sees only positive ones.
    if (v < 65536) return 0;
    const int32_t a = std::min(v >> 16, int32_t(256)) << 7;
    // At +15 dB and above the value is 256 << 7 = 32768, one too many for int16_t.
    return static_cast<int16_t>(a > 32767 ? 32767 : a);
}

int16_t getSII(const int16_t* speech_lvl, const int16_t* noise_lvl) {
    int32_t sum = 0;
    for (int b = 0; b < kBands; ++b)
        sum = zfx::mac_q15_q31(sum, mapping_function(speech_lvl[b], noise_lvl[b]), importFunc[b]);
    return static_cast<int16_t>(sum >> 16);
}

// Speech enters as it is, while noise is smoothed in the record across calls. Each call therefore
// advances the noise memory by one step, and an extra call in a hop would change the index. Both
// spectra need 128 bins.
int16_t calculateSII(const uint32_t* es, const uint32_t* en, asie_struct* a) {
    uint32_t s[kBands], n[kBands];
    sumBandEnergy(es, Bin2OB_band_idx, kBands, s);
    sumBandEnergy(en, Bin2OB_band_idx, kBands, n);
    uint32_t smooth[kBands];
    for (int b = 0; b < kBands; ++b) {
        // New noise counts for a quarter: a stored 1000 and a new 2000 give 749 + 500 = 1249.
        const int64_t kept = (int64_t(a->noise_ob_smooth[b]) * kNoiseKeep) >> 32;
        a->noise_ob_smooth[b] = zfx::sat_q31(kept + (n[b] >> 2));
        smooth[b] = static_cast<uint32_t>(std::max(a->noise_ob_smooth[b], int32_t(0)));
    }
    uint32_t sp[kBands], np[kBands];
    getBandPower(s, Bin2OB_band_width, kBands, sp);
    getBandPower(smooth, Bin2OB_band_width, kBands, np);
    int16_t ls[kBands], ln[kBands];
    getSpecLvl(sp, kBands, ls);
    getSpecLvl(np, kBands, ln);
    return getSII(ls, ln);
}

void getSpecBinEnergy(const Cmplx16* bins, int32_t count, int32_t* out) {
    for (int32_t k = 0; k < count; ++k)
        out[k] = zfx::add_q31(zfx::mul_q15_q31(bins[k].re, bins[k].re),
                              zfx::mul_q15_q31(bins[k].im, bins[k].im));
}

// Both comparisons are strict, so a flat top such as 1, 5, 5, 2 yields no maximum. The output must
// not share storage with e, whose left neighbour is still read after lm is written.
void getSpecLocalMax(const int32_t* e, int32_t* lm) {
    lm[0] = lm[kLowBins - 1] = 0;
    for (int k = 1; k < kLowBins - 1; ++k) lm[k] = e[k] > e[k - 1] && e[k] > e[k + 1] ? e[k] : 0;
}

void filterByEnvelop(int32_t* lm) {
    int32_t env = 0;
    for (int k = 0; k < kLowBins; ++k) {
        // Bins without a maximum also pull the envelope down, so a weak peak survives if it lies
        // far enough from a strong one. After a peak of 1000 the envelope is 500, and 399 one
        // empty bin later: a following 600 stays, a 300 is dropped.
        if (lm[k] <= env)
            env = static_cast<int32_t>((int64_t(lm[k]) * kEnvFall >> 31) +
                                       (int64_t(env) * kEnvKeep >> 31));
        else
            env = (lm[k] >> 1) + (env >> 1);
        if (lm[k] <= env) lm[k] = 0;
    }
}

int32_t getLocalMaxIdx(const int32_t* x, int16_t* idx) {
    int32_t n = 0;
    for (int k = 0; k < kLowBins; ++k)
        if (x[k] > 0) idx[n++] = static_cast<int16_t>(k);
    // The zeros end the list for getSpecImportantPeak, which counts entries up to the first 0.
    for (int k = n; k < kLowBins; ++k) idx[k] = 0;
    return n;
}

int32_t getSpecImportantPeak(const int32_t* lm, const int16_t* idx, int16_t split, int16_t* peaks,
                             int16_t* gaps) {
    int count = 0;
    while (count < kLowBins && idx[count] > 0) ++count;
    // Each group is judged against its own maximum, so strong low peaks do not push out the weaker
    // ones above the split bin.
    int32_t max_lo = 0, max_hi = 0;
    for (int i = 0; i < count; ++i) {
        int32_t& m = idx[i] <= split ? max_lo : max_hi;
        m = std::max(m, lm[idx[i]]);
    }
    const int32_t thd_lo = static_cast<int32_t>((int64_t(max_lo) * kLowPeakShare) >> 31);
    const int32_t thd_hi = max_hi / 2;
    int32_t n = 0;
    // Low peaks are written before high ones, which keeps the list ascending as the gaps and
    // applySpectralContrast require.
    for (int i = 0; i < count; ++i)
        if (idx[i] <= split && lm[idx[i]] >= thd_lo) peaks[n++] = idx[i];
    for (int i = 0; i < count; ++i)
        if (idx[i] > split && lm[idx[i]] >= thd_hi) peaks[n++] = idx[i];
    if (n == 0) {
        gaps[0] = kLowBins;
        return 0;
    }
    // The gaps run from bin 0 through the peaks to bin 64 and add up to 64: peaks 5, 12, 40 give
    // 5, 7, 28, 24.
    gaps[0] = peaks[0];
    for (int32_t i = 1; i < n; ++i) gaps[i] = static_cast<int16_t>(peaks[i] - peaks[i - 1]);
    gaps[n] = static_cast<int16_t>(kLowBins - peaks[n - 1]);
    return n;
}

int32_t getSpecPeak(const Cmplx16* bins, int16_t* peaks, int16_t* gaps) {
    int32_t e[kLowBins], lm[kLowBins];
    int16_t idx[kLowBins];
    getSpecBinEnergy(bins, kLowBins, e);
    getSpecLocalMax(e, lm);
    filterByEnvelop(lm);
    getLocalMaxIdx(lm, idx);
    return getSpecImportantPeak(lm, idx, kSplitBin, peaks, gaps);
}

void applySpectralContrast(const int16_t* peaks, const int16_t* gaps, int32_t count, int32_t half,
                           int32_t total, int16_t* g) {
    half = zfx::clamp<int32_t>(half, 1, total);
    // Without peaks there are no valleys to deepen, so the gain stays flat at full scale.
    if (count < 1) {
        for (int32_t j = 0; j < total; ++j) g[j] = zfx::kQ15Max;
        return;
    }
    int32_t prev = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t p = zfx::clamp<int32_t>(peaks[i], 0, half - 1);
        g[p] = zfx::kQ15Max;
        if (i == 0) {
            for (int32_t j = p - 1; j >= 0; --j) g[j] = decay(g[j + 1]);
        } else {
            // The odd-gap correction splits a valley evenly: between peaks 5 and 12 the border is
            // 8 + 1 = 9, so bins 6..8 fall from the left and 11..9 from the right. An even gap
            // gives its middle bin to the right peak.
            const int32_t m = (prev + p) / 2 + (gaps[i] & 1);
            for (int32_t j = prev + 1; j < m && j < p; ++j) g[j] = decay(g[j - 1]);
            for (int32_t j = p - 1; j >= m && j > prev; --j) g[j] = decay(g[j + 1]);
        }
        prev = p;
    }
    for (int32_t j = prev + 1; j < half; ++j) g[j] = decay(g[j - 1]);
    // The upper bins were not searched for peaks, so they hold the gain reached at the last
    // searched bin instead of fading further.
    for (int32_t j = std::max(prev + 1, half); j < total; ++j) g[j] = g[half - 1];
}

void spectralContrastEnhancement(const Cmplx16* bins, int16_t* gains) {
    int16_t peaks[kLowBins], gaps[kLowBins + 1];
    const int32_t n = getSpecPeak(bins, peaks, gaps);
    applySpectralContrast(peaks, gaps, n, kLowBins, 2 * kLowBins, gains);
}

// The decay has no floor of its own: 30 bins from a peak the gain is only about 0.04. This lifts
// such bins to the bound and leaves higher gains alone.
void protectEnhanceGainLowerBound(int16_t* gains, int32_t count, int16_t bound) {
    for (int32_t k = 0; k < count; ++k)
        if (gains[k] < bound) gains[k] = bound;
}

}  // extern "C"
