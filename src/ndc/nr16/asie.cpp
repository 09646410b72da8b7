// Downlink speech-intelligibility enhancer: the near-end noise and the far-end
// speech of a hop calibrated to acoustic levels, the intelligibility index,
// and while speech meets loud noise a reshaped spectrum (low-pass part,
// high-frequency emphasis, spectral contrast, energy balancing) and a
// broadband gain target that a slowly moving safe gain follows.
#include <cstring>

#include "cb/cb_fixed.h"
#include "dsp/fixed_point.h"
#include "ndc/nr16/nr16_stages.h"

namespace {

constexpr int kBins = 128;        // spectrum values of a hop (bins 1..128)
constexpr int kNoiseBins = 256;   // entries of the near-end noise spectrum
constexpr int16_t kUnity = 4096;  // Q12 0 dB
constexpr int32_t kNoiseCalScale = 11703;
constexpr int16_t kLevelBase = 10752;  // 42 dB in Q8: level of the first noise threshold

uint32_t clamp_u32(int64_t v) {
    return static_cast<uint32_t>(zfx::clamp<int64_t>(v, 0, 0xFFFFFFFFll));
}

// c * g / 2048 rounded and saturated: a Q11 gain on a 16-bit component.
int16_t scale_q11(int16_t c, int16_t g) {
    return zfx::round_q31_q15(zfx::shl_q31(zfx::mul_q15_q31(c, g), 4));
}

// round((2 a x + 2 b y) / 65536), the products and the sum saturated.
int16_t mix(int16_t a, int16_t x, int16_t b, int16_t y) {
    return zfx::round_q31_q15(zfx::mac_q15_q31(zfx::mul_q15_q31(a, x), b, y));
}

// min(2 re^2 + 2 im^2, 2^31 - 1) of one value.
int32_t energy_of(const Cmplx16& v) {
    return zfx::add_q31(zfx::mul_q15_q31(v.re, v.re), zfx::mul_q15_q31(v.im, v.im));
}

}  // namespace

extern "C" {

const int16_t ASIE_MicGain_Thd[29] = {
    710,  796,  893,  1002, 1125, 1262, 1416, 1589, 1783,  2001,  2245,  2519,  2826,  3171, 3558,
    3992, 4479, 5026, 5639, 6327, 7100, 7966, 8938, 10029, 11252, 12625, 14166, 15894, 17834};
// Q24 power factors paired by index with ASIE_MicGain_Thd: the higher the microphone gain, the
// smaller the factor. Entry 15, for gain 3992, is 16777216, which is exactly 1.
const uint64_t ASIE_NoiseCal_Gain[29] = {
    530565156, 421439841, 334743616, 265885636, 211208089, 167780209, 133263936, 105863521,
    84088900,  66797929,  53056656,  42146064,  33477796,  26594649,  21123216,  16777216,
    13329801,  10588516,  8410000,   6677056,   5303809,   4214809,   3348900,   2660161,
    2111209,   1677025,   1331716,   1058841,   840889};
// Q11 amplitude gains for scale_q11: 2048 is unity and entry 6, 4086, is close to twice.
const int16_t ASIE_SpeechCal_Gain[16] = {2048, 2298, 2578, 2893, 3246, 3642, 4086,  4585,
                                         5144, 5772, 6476, 7267, 8153, 9148, 10264, 11517};
// Power at 42 + j dB for entry j; 100000 at j = 8 is 50 dB. The one-decibel spacing is what lets
// checkIsLoudNoise turn an index straight into a level.
const int32_t ASIE_NoisePower_Thd[31] = {
    15849,   19953,   25119,   31623,   39811,    50119,    63096,   79433,
    100000,  125893,  158489,  199526,  251189,   316228,   398107,  501187,
    630957,  794328,  1000000, 1258925, 1584893,  1995262,  2511886, 3162278,
    3981072, 5011872, 6309573, 7943282, 10000000, 12589254, 15848932};
// Q24 power factors in one-decibel steps from -9 to 12 dB. Entry 9 is 1, and entry 12, for 3 dB,
// is about 2.
const uint64_t ASIE_NoiseDB_Gain[22] = {
    2111209,  2660161,   3348900,   4214809,   5303809,   6677056,  8410000,  10588516,
    13329801, 16777216,  21123216,  26594649,  33477796,  42146064, 53056656, 66797929,
    84088900, 105863521, 133263936, 167780209, 211208089, 265885636};
// Q15 gain for each spectrum value, as is the table after it. amplifySubband reads kBins entries
// of both, so their length is tied to that constant.
const int16_t LPF_FFTGain[128] = {
    31290, 31968, 32767, 32767, 32767, 31601, 25953, 18405, 10437, 3643, 824, 2622, 2244, 729, 797,
    1551,  1323,  425,   557,   1100,  987,   364,   380,   843,   814,  356, 248,  670,  704, 363,
    144,   540,   623,   372,   60,    434,   558,   380,   10,    345,  500, 383,  69,   267, 448,
    383,   119,   198,   397,   379,   160,   135,   349,   370,   195,  78,  301,  357,  222, 27,
    254,   341,   244,   20,    208,   321,   260,   62,    164,   298,  270, 100,  120,  271, 276,
    133,   77,    243,   276,   162,   37,    212,   272,   186,   2,    180, 264,  206,  39,  147,
    251,   221,   73,    112,   235,   232,   104,   77,    216,   238,  133, 43,   193,  240, 158,
    8,     168,   237,   179,   26,    141,   231,   197,   58,    112,  221, 211,  89,   81,  207,
    221,   118,   49,    189,   228,   144,   16,    168};
const int16_t HFE_FFTGain[128] = {
    951,   1221,  1803,  2487,  3208,  3945,  4690,  5441,  6193,  6947,  7702,  8456,  9210,
    9964,  10716, 11468, 12218, 12966, 13713, 14458, 15200, 15941, 16680, 17416, 18149, 18880,
    19608, 20333, 21055, 21775, 22490, 23203, 23912, 24618, 25319, 26018, 26712, 27402, 28088,
    28770, 29447, 30121, 30789, 31453, 32113, 32767, 32767, 32767, 32767, 32767, 32767, 32767,
    32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767,
    32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767,
    32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767,
    32767, 32755, 32506, 31988, 31183, 30086, 28704, 27061, 25191, 23138, 20955, 18696, 16420,
    14181, 12031, 10014, 8166,  6511,  5065,  3834,  2815,  1995,  1358,  880,   537,   303,
    154,   67,    21,    2,     2,     1,     1,     2,     2,     0,     2};

// Both bounds are inclusive indexes: a table of 31 entries is searched with 0 and 30.
int32_t binarySearch(const int32_t* table, int32_t low, int32_t high, int32_t x) {
    return zwb::bisect(table, low, high, x);
}

int32_t binarySearch_fract16(const int16_t* table, int32_t low, int32_t high, int32_t x) {
    return zwb::bisect(table, low, high, x);
}

// Changes the caller's spectrum too: an entry of exactly 1 is set to 0. With table entry 15, a
// noise value of 1400 becomes 1400 * 11703 >> 14 = 1000. Negative results end at 0 and large ones
// at the 32-bit limit.
void calibrateNoiseLevel_preGain(int32_t* noise, uint16_t mic_gain, uint32_t* out) {
    const int32_t i = binarySearch_fract16(ASIE_MicGain_Thd, 0, 28, mic_gain);
    const int64_t m = static_cast<int64_t>(ASIE_NoiseCal_Gain[i]);
    for (int k = 0; k < kNoiseBins; ++k) {
        if (noise[k] == 1) noise[k] = 0;
        out[k] = clamp_u32((((noise[k] * m) >> 24) * kNoiseCalScale) >> 14);
    }
}

void calibrateSpeechLevel_posGain(const Cmplx16* bins, int16_t index, Cmplx16* out) {
    const int16_t g = ASIE_SpeechCal_Gain[zfx::clamp<int16_t>(index, 0, 15)];
    for (int k = 0; k < kBins; ++k) {
        out[k].re = scale_q11(bins[k].re, g);
        out[k].im = scale_q11(bins[k].im, g);
    }
}

uint16_t checkIsLoudNoise(const uint32_t* cal, int16_t thd, asie_struct* a) {
    int64_t t = 0;
    // Summed in 64 bits because 256 values of 32 bits can overflow a word; the total is then
    // capped for the signed search.
    for (int k = 0; k < kNoiseBins; ++k) t += cal[k];
    const int32_t j = binarySearch(ASIE_NoisePower_Thd, 0, 30,
                                   static_cast<int32_t>(t > zfx::kQ31Max ? zfx::kQ31Max : t));
    // Half the old level plus half the new one, in Q8. From 42 dB (10752) with j = 8, meaning 50
    // dB, the result is 11776, or 46 dB.
    const int64_t lvl = int64_t(zfx::shl_q31(a->noise_level_db, 15)) +
                        int64_t(kLevelBase + 256 * j) * 32766 + 32768;
    a->noise_level_db = zfx::sat_q15(zfx::sat_q31(lvl) >> 16);
    // The comparison is strict, so a level equal to the threshold is not loud.
    return thd < a->noise_level_db ? 1 : 0;
}

void applySubbandDBGain(uint32_t* cal, int32_t, int16_t db) {
    // The index is db + 9, limited to the table, so gains beyond -9..12 dB act as the nearest end.
    const uint64_t g = ASIE_NoiseDB_Gain[zfx::clamp<int32_t>(db + 9, 0, 21)];
    for (int k = 0; k < kNoiseBins; ++k) {
        const uint64_t v = (uint64_t(cal[k]) * g) >> 24;
        cal[k] = static_cast<uint32_t>(v > 0xFFFFFFFFull ? 0xFFFFFFFFull : v);
    }
}

void getBinEnergy_WB(const Cmplx16* bins, int32_t count, uint32_t* out) {
    // Each product is twice the square, so the halving leaves re^2 + im^2: 300 and 400 give
    // 250000. Halving before the addition also keeps the sum within 32 bits.
    for (int32_t k = 0; k < count; ++k)
        out[k] = uint32_t(zfx::mul_q15_q31(bins[k].im, bins[k].im) >> 1) +
                 uint32_t(zfx::mul_q15_q31(bins[k].re, bins[k].re) >> 1);
}

void getNoiseBinEnergy_WB(const uint32_t* noise, int32_t count, uint32_t* out) {
    for (int32_t k = 0; k < count; ++k) out[k] = noise[k] >> 1;
}

void amplifySubband(const Cmplx16* bins, const int16_t* gains, int32_t count, Cmplx16* out) {
    for (int32_t k = 0; k < count; ++k) {
        out[k].re = zfx::mul_r_q15(bins[k].re, gains[k]);
        out[k].im = zfx::mul_r_q15(bins[k].im, gains[k]);
    }
}

// The sum sticks at 2^31 - 1. If both spectra in powerNormalize reach that limit, their ratio
// comes out as 1.
int32_t getTotalSpecEnergy(const Cmplx16* bins, int32_t count) {
    int32_t e = 0;
    for (int32_t k = 0; k < count; ++k) e = zfx::add_q31(e, energy_of(bins[k]));
    return e;
}

void copyCmplx16(const Cmplx16* src, int32_t count, Cmplx16* dst) {
    if (count > 0) std::memmove(dst, src, size_t(count) * sizeof(Cmplx16));
}

void debug_dump_array_Word16(const char*, const char*, int32_t, const int16_t*) {}
void debug_dump_array_Word32(const char*, const char*, int32_t, const int32_t*) {}
void debug_dump_array_Cmplx16(const char*, const char*, int32_t, const Cmplx16*) {}
void debug_dump_array_Cmplx32(const char*, const char*, int32_t, const Cmplx32*) {}

int16_t calculateIES(int16_t sii, int16_t thd, asie_struct* a) {
    // About 0.2 of the old value and 0.8 of the new one, each cut to whole units: 16384 followed
    // by 8192 gives 3276 + 6553 = 9829.
    const int32_t old_part = int32_t(uint32_t(int32_t(a->sii_smooth) * 13106) & 0xFFFF0000u);
    const int32_t new_part = int32_t(uint32_t(int32_t(sii) * 52428) & 0xFFFF0000u);
    a->sii_smooth = static_cast<int16_t>(zfx::add_q31(old_part, new_part) >> 16);
    const int16_t s = a->sii_smooth;
    int16_t demand = 0;
    // At or above the threshold nothing is demanded. Below it the demand falls as the index grows:
    // 0 gives 32767, 8192 gives 16383, and from 16384 on it is 0 whatever the threshold.
    if (s >= thd)
        demand = 0;
    else if (s == 0)
        demand = zfx::kQ15Max;
    else
        demand = static_cast<int16_t>(32767 - (2 * int32_t(s) < 32767 ? 2 * int32_t(s) : 32767));
    a->sii_demand = demand;
    return demand;
}

void powerNormalize(const Cmplx16* ref, int32_t n, Cmplx16* w, asie_struct* a) {
    const int32_t ex = getTotalSpecEnergy(ref, n);
    const int32_t ew = getTotalSpecEnergy(w, n);
    int32_t q = 0;
    // If either spectrum has no energy, q stays 0 and the smoothed ratio sinks towards 0, with no
    // division by zero.
    if (ex != 0 && ew != 0) {
        const int32_t ra = Fixed_sqrt(static_cast<uint32_t>(ex));
        const int32_t rb = Fixed_sqrt(static_cast<uint32_t>(ew));
        // Q11 amplitude ratio, held to 16 bits (a ratio of 16 or more saturates).
        if (rb != 0) q = zfx::sat_q15(((int64_t(ra) << 15) / rb) >> 4);
    }
    // Smoothed with the same 0.2 and 0.8 weights, so the scale does not jump between hops.
    // Reference energy four times that of w gives an amplitude ratio of 2, which is 4096 in Q11.
    a->pn_ratio = static_cast<int16_t>((int64_t(a->pn_ratio) * 13106 + int64_t(q) * 52428) >> 16);
    for (int32_t k = 0; k < n; ++k) {
        w[k].re = scale_q11(w[k].re, a->pn_ratio);
        w[k].im = scale_q11(w[k].im, a->pn_ratio);
    }
}

void specEnergyBalancing(Cmplx16* x, asie_struct* a, const Cmplx16* work) {
    // Has to come first because it sets sii_demand, used below as the mixing weight. It also runs
    // at enhancement level 0, where x stays untouched but the demand still drives the caller's
    // gain target.
    calculateIES(a->sii, a->sii_target, a);
    const int16_t e = a->enhance_level;
    if (e == 0) return;
    const Cmplx16* lo = work;
    const Cmplx16* hf = work + kBins;
    const Cmplx16* q = work + 2 * kBins;
    const int16_t lw = a->lpf_weight;
    Cmplx16 w[kBins];
    for (int k = 0; k < kBins; ++k) {
        w[k].re = zfx::round_q31_q15(zfx::mac_q15_q31(
            zfx::mac_q15_q31(zfx::mul_q15_q31(lw, lo[k].re), e, hf[k].re), e, q[k].re));
        w[k].im = zfx::round_q31_q15(zfx::mac_q15_q31(
            zfx::mac_q15_q31(zfx::mul_q15_q31(lw, lo[k].im), e, hf[k].im), e, q[k].im));
    }
    // x must still hold the original spectrum here, as it is the energy reference; the mix below
    // overwrites it.
    powerNormalize(x, kBins, w, a);
    // Cross-fade by demand: 0 leaves x practically as it was, 32767 replaces it with the enhanced
    // spectrum, and 16383 takes about half of each.
    const int16_t d = a->sii_demand;
    const int16_t keep = static_cast<int16_t>(32767 - d);
    for (int k = 0; k < kBins; ++k) {
        x[k].re = mix(d, w[k].re, keep, x[k].re);
        x[k].im = mix(d, w[k].im, keep, x[k].im);
    }
}

void asie_enhancer(asie_struct* a, Cmplx16* x) {
    // Three blocks of kBins values: low-pass part, emphasised part, contrast-enhanced part.
    // specEnergyBalancing finds them by the same offsets, so the order must match there.
    Cmplx16 work[3 * kBins];
    Cmplx16* lo = work;
    Cmplx16* hf = work + kBins;
    Cmplx16* q = work + 2 * kBins;
    amplifySubband(x, LPF_FFTGain, kBins, lo);
    amplifySubband(x, HFE_FFTGain, kBins, hf);
    int16_t g[kBins];
    spectralContrastEnhancement(hf, g);
    // The gains are bounded before they are applied; the emphasised part in hf itself stays as it
    // is, because it enters the sum separately.
    protectEnhanceGainLowerBound(g, kBins, a->gain_lower_bound);
    amplifySubband(hf, g, kBins, q);
    specEnergyBalancing(x, a, work);
}

uint16_t safeGainControl(int16_t target, uint16_t speech, uint16_t loud, int16_t attack,
                         int16_t release, asie_struct* a) {
    const int32_t prev = a->prev_loud;
    // Stored ahead of the speech test, so a change of the loud flag during a speech pause is used
    // up and starts no ramp afterwards. Pauses return unity and leave the counters and gains
    // frozen.
    a->prev_loud = loud;
    if (speech == 0) return kUnity;
    const int32_t edge = int32_t(loud) - prev;
    if (attack != 0 && edge == 1) {
        a->attack_cnt = static_cast<uint16_t>(attack);
        // The attack ramp sets out from the release gain, so loud noise that returns in
        // mid-release continues from the level reached.
        a->attack_gain = a->release_gain;
    } else if (release != 0 && edge == -1) {
        a->release_cnt = static_cast<uint16_t>(release);
        a->release_gain = a->smooth_gain;
    }
    if (loud) {
        a->release_cnt = 0;
        const bool falling = a->smooth_gain > target;
        // Rising moves 0.9 of the way to the target per call, falling only 0.1. From 4096 towards
        // 8192 one call reaches 7782.
        const int32_t ka = falling ? 58982 : 6554;
        const int32_t kb = falling ? 6552 : 58980;
        a->smooth_gain = static_cast<int16_t>(
            (ka * int32_t(a->smooth_gain) + kb * int32_t(target) + 32768) >> 16);
    }
    if (attack != 0 && a->attack_cnt != 0) {
        a->attack_cnt = static_cast<uint16_t>(a->attack_cnt - 1);
        // Steps by the gap divided by the attack length: from 4096 to 8192 over 50 steps that is
        // 81 per call. Passing the smoothed gain ends the ramp early on that gain.
        a->attack_gain = zfx::sat_q15(int32_t(a->attack_gain) +
                                      (int32_t(a->smooth_gain) - a->release_gain) / attack);
        if (a->attack_gain <= a->smooth_gain) return static_cast<uint16_t>(a->attack_gain);
        a->attack_cnt = 0;
        a->attack_gain = a->smooth_gain;
        return static_cast<uint16_t>(a->smooth_gain);
    }
    if (release != 0 && a->release_cnt != 0) {
        a->release_cnt = static_cast<uint16_t>(a->release_cnt - 1);
        // smooth_gain stands still while noise is not loud, so the step is constant: 8192 over 200
        // steps falls by 20 per call to 4192, and the next call returns unity.
        a->release_gain =
            zfx::sat_q15(int32_t(a->release_gain) - (int32_t(a->smooth_gain) - kUnity) / release);
        if (a->release_gain >= kUnity) return static_cast<uint16_t>(a->release_gain);
        a->release_cnt = 0;
        a->release_gain = kUnity;
        return kUnity;
    }
    return loud ? static_cast<uint16_t>(a->smooth_gain) : kUnity;
}

// Calibrated copies of noise and speech serve the measurements, while the enhancer reshapes the
// caller's bins in place. The returned Q12 gain is not applied to the bins here. The index has to
// be computed before the enhancer, which reads a->sii.
uint16_t adaptive_speech_intelligibility_enhancement(asie_struct* a, Cmplx16* bins,
                                                     int32_t* noise) {
    // Near-end noise and far-end speech at acoustic levels.
    uint32_t cal[kNoiseBins];
    calibrateNoiseLevel_preGain(noise, a->asie_mic_gain, cal);
    Cmplx16 speech[kBins];
    calibrateSpeechLevel_posGain(bins, a->asie_dl_gain_idx, speech);
    const uint16_t loud = checkIsLoudNoise(cal, a->loud_noise_thd, a);
    // Applied after the loudness decision, so this gain shifts the noise seen by the
    // intelligibility index but not the loud flag or the tracked level.
    applySubbandDBGain(cal, kNoiseBins, a->noise_db_gain);

    // Intelligibility of the hop.
    uint32_t es[kBins], en[kNoiseBins];
    getBinEnergy_WB(speech, kBins, es);
    getNoiseBinEnergy_WB(cal, kNoiseBins, en);
    a->sii = calculateSII(es, en, a);

    // Enhancement while speech meets loud noise.
    int32_t target = kUnity;
    if (a->asie_speech != 0 && loud) {
        asie_enhancer(a, bins);
        // Shifting by 3 turns the Q15 demand into Q12. Full demand at level 3 gives 4095 * 3 +
        // 4096 = 16381, almost four times unity; level 7 gives 32761 and still fits in 16 bits.
        target = (a->sii_demand >> 3) * int32_t(a->safe_gain_level) + kUnity;
    } else {
        // Clears the demand left by the last enhanced hop, since calculateIES does not run on this
        // path.
        a->sii_demand = 0;
    }
    a->asie_gain_target = zfx::sat_q15(target);
    a->asie_gain = safeGainControl(a->asie_gain_target, a->asie_speech, loud, a->attack_steps,
                                   a->release_steps, a);
    return a->asie_gain;
}

}  // extern "C"
