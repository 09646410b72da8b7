// 48 kHz noise reducer, analysis side: stationary-tone detection, critical-band
// energies, the minimum-controlled recursive average (MCRA) noise estimate with
// its per-band speech presence, the smoothed speech probability and flag, and
// the slow fixed noise estimate expanded to a per-bin noise array.
#include <cstring>
#include <initializer_list>

#include "dsp/fixed_point.h"
#include "ndc/ndc_stages.h"
#include "ndc/nr48/nr48.h"

namespace {

constexpr int kBins = NR_BINS_MAX;

uint16_t* exp_ptr(int16_t* e) {
    return reinterpret_cast<uint16_t*>(e);
}

// Bin power re^2 + im^2 of the 16-bit spectrum, each square a saturated doubled
// product halved, the sum saturated.
int32_t bin_power(const int16_t* spec, int k) {
    const int32_t re = zfx::mul_q15_q31(spec[2 * k], spec[2 * k]) >> 1;
    const int32_t im = zfx::mul_q15_q31(spec[2 * k + 1], spec[2 * k + 1]) >> 1;
    return zfx::add_q31(re, im);
}

// 16-bit right shift with the count held to 15; a negative count shifts left by
// at most 16 with saturation.
int16_t shr16(int16_t x, int n) {
    if (n >= 0) return static_cast<int16_t>(x >> (n < 15 ? n : 15));
    return zfx::shl_q15(x, -n < 16 ? -n : 16);
}

// The tone range's bin powers into bin_work; false when a significant bin rose
// or fell by more than a factor 4 against the previous half-frame, or when no
// bin was significant.
bool stable_tone_range(nr_chan* ch, NR_struct* nr, int lo, int hi) {
    const int pe = 2 * ch->spec_exp - 14;
    bool any = false;
    for (int k = lo; k <= hi; ++k) {
        const int32_t P = bin_power(ch->spec, k);
        nr->bin_work[k] = static_cast<int16_t>(P >> 16);
        if (P == 0) continue;
        const int n = zfx::cls_q31(P);
        const int16_t mant = zfx::extract_h(zfx::shl_q31(P, n));
        if (zfx::shl_q15(mant, zfx::clamp(pe - n, -32, 16)) < 1) continue;
        any = true;
        const int16_t S = ch->prev_power[k];
        const int16_t Ph = static_cast<int16_t>(P >> 16);
        const int d = pe - ch->prev_power_exp;
        const bool rising = 2 - d >= 1 ? S < shr16(Ph, 2 - d) : shr16(S, d - 2) < Ph;
        const bool falling = d + 2 >= 1 ? shr16(S, d + 2) > Ph : S > shr16(Ph, -d - 2);
        if (rising || falling) return false;
    }
    return any;
}

int16_t window_max(const int16_t* x, int from, int len) {
    int16_t m = 0;
    for (int i = from; i < from + len; ++i)
        if (x[i] > m) m = x[i];
    return m;
}

// A narrowband peak: a window whose right neighbour lies 16 dB below it (20 dB in
// the low and guard ranges).
bool narrowband_peak(const NR_struct* nr, int lo, int hi) {
    const int w = zfx::clamp<int16_t>(nr->tone_half_win, 0, kBins / 2);
    if (hi - 2 * w <= lo) return false;
    for (int p = lo; p < hi - 2 * w; ++p) {
        const int32_t L = window_max(nr->bin_work, p, w);
        const int32_t R = window_max(nr->bin_work, p + w, w);
        const bool weak_rule =
            (p >= nr->lowband_end && p < nr->tone_guard_end) || p <= nr->tone_bin_dl + 1;
        if (R < ((L * 1600) >> 16) || (R < ((L * 656) >> 16) && weak_rule)) return true;
    }
    return false;
}

// Right shifts by counts that may exceed the width (or be negative: left).
int32_t shr32(int32_t x, int n) {
    return zfx::shl_q31(x, -n);
}
uint32_t shr_u32(uint32_t x, int n) {
    return n >= 32 ? 0 : x >> (n < 0 ? 0 : n);
}

// Brings an array and another to the larger of their two exponents: when the
// other's is larger the array is shifted right and takes it. Returns the right
// shift the other's values need.
int raise_exponent(int32_t* x, int32_t n, int16_t* exp, int16_t other) {
    const int d = *exp - other;
    if (d >= 0) return d;
    for (int32_t b = 0; b < n; ++b) x[b] = shr32(x[b], -d);
    *exp = other;
    return 0;
}

int32_t q15_weight(int32_t x, int32_t c) {
    return int32_t((int64_t(x) * (int64_t(c) << 16)) >> 31);
}

void smooth_band_power(nr_chan* ch, NR_struct* nr, int32_t bands) {
    int32_t* S = ch->band_smooth;
    if (ch->tone_cnt != 0) {
        for (int32_t b = 0; b < bands; ++b) S[b] = int32_t((int64_t(S[b]) * 31129) >> 15);
        return;
    }
    const int e_shift = raise_exponent(S, bands, &ch->band_smooth_exp, ch->band_energy_exp);
    for (int32_t b = 0; b < bands; ++b) {
        const uint32_t e = shr_u32(nr->band_energy[b], e_shift);
        S[b] = zfx::sat_q31(((int64_t(S[b]) * 32766) >> 16) + (e >> 1));
    }
    Shift_to_Max_Q_32(S, exp_ptr(&ch->band_smooth_exp), bands);
}

void track_minima(nr_chan* ch, int32_t bands, const NR_struct* nr) {
    const int16_t n = static_cast<int16_t>(bands);
    if (((int32_t(ch->nr_frame_cnt) - ch->min_phase) & nr->min_win_mask) != 0) {
        Minimum_Statistics(ch->min_a, exp_ptr(&ch->min_a_exp), ch->min_a, ch->min_a_exp,
                           ch->band_smooth, ch->band_smooth_exp, n);
        Minimum_Statistics(ch->min_b, exp_ptr(&ch->min_b_exp), ch->min_b, ch->min_b_exp,
                           ch->band_smooth, ch->band_smooth_exp, n);
    } else {
        Minimum_Statistics(ch->min_a, exp_ptr(&ch->min_a_exp), ch->min_b, ch->min_b_exp,
                           ch->band_smooth, ch->band_smooth_exp, n);
        std::memcpy(ch->min_b, ch->band_smooth, sizeof(int32_t) * size_t(bands));
        ch->min_b_exp = ch->band_smooth_exp;
    }
}

// Per-band speech presence from the ratio of the smoothed power to its minimum.
int16_t band_presence(const nr_chan* ch, const NR_struct* nr, int32_t b) {
    const int32_t p = ch->band_presence[b];
    int32_t f = ch->vad_factor;
    if (p > 5999 || ch->loud_flag) f = nr->nr48_option == 1 && b <= 21 ? 14250 : 8250;
    const int32_t S = ch->band_smooth[b];
    const int64_t T = (int64_t(S) * f) >> 15;
    const int32_t smin = zfx::shl_q31(ch->min_a[b], ch->min_a_exp - ch->band_smooth_exp);
    int32_t q = (p * 13106) >> 16;
    if (smin < T) q = zfx::sat_q15((p * 13106 + 13107 * 65536) >> 16);
    if ((T >> 1) > smin) q = zfx::sat_q15(q + 13107);
    if (25 - zfx::cls_q31(S) + ch->band_smooth_exp <= 0) q = 0;
    return static_cast<int16_t>(q);
}

void update_mcra(nr_chan* ch, const NR_struct* nr, int32_t bands) {
    int32_t* N = ch->mcra_noise;
    const int s_shift = raise_exponent(N, bands, &ch->mcra_noise_exp, ch->band_smooth_exp);
    for (int32_t b = 0; b < bands; ++b) {
        const int16_t q = band_presence(ch, nr, b);
        ch->band_presence[b] = q;
        const int32_t alpha = q > 30000 ? 32767 : 32001 + ((q * 1534) >> 16);
        const int32_t S = shr32(ch->band_smooth[b], s_shift);
        N[b] = zfx::sat_q31(int64_t(q15_weight(N[b], alpha)) + q15_weight(S, 32767 - alpha));
    }
}

// The slow fixed estimate: 0.97 of itself plus 0.03 of the MCRA noise where the
// band holds speech, else of the band power; held to the band floors with the
// option set.
void update_fixed_noise(nr_chan* ch, NR_struct* nr, int32_t bands) {
    int32_t* E = reinterpret_cast<int32_t*>(nr->band_energy);
    Shift_to_Max_Q_32(ch->mcra_noise, exp_ptr(&ch->mcra_noise_exp), bands);
    Shift_to_Max_Q_32(E, exp_ptr(&ch->band_energy_exp), bands);
    int16_t ne = ch->noise_exp;
    if (ch->band_energy_exp > ne) ne = ch->band_energy_exp;
    if (ch->mcra_noise_exp > ne) ne = ch->mcra_noise_exp;
    const int rise = ne - ch->noise_exp;
    ch->noise_exp = ne;
    int32_t* F = ch->noise_band;
    for (int32_t b = 0; b < bands; ++b) {
        const int32_t kept = shr32(int32_t((int64_t(F[b]) * 31785) >> 15), rise);
        const bool speech = ch->band_presence[b] > 2621;
        const int32_t X = speech ? ch->mcra_noise[b] : E[b];
        const int xe = speech ? ch->mcra_noise_exp : ch->band_energy_exp;
        const int32_t add = shr32(int32_t((int64_t(X) * 982) >> 15), ne - xe);
        F[b] = zfx::add_q31(kept, add);
    }
    if (nr->nr48_option == 1)
        Minimum_Statistics(F, exp_ptr(&ch->noise_exp), F, ch->noise_exp, ch->band_floor,
                           ch->band_floor_shift, static_cast<int16_t>(bands));
    Shift_to_Max_Q_32(F, exp_ptr(&ch->noise_exp), bands);
    if (ch->noise_exp < -64) ch->noise_exp = -64;
}

// Each band's noise spread over its bins as a 16-bit mantissa with a shift of 0
// or 4; bins past the layout take the smallest noise.
void expand_noise(const nr_chan* ch, NR_struct* nr, int32_t bands) {
    int16_t* bn = znr48::bin_noise(nr);
    uint16_t* bs = znr48::bin_noise_shift(nr);
    int k = 0;
    for (int32_t b = 0; b < bands; ++b) {
        const int32_t v = ch->noise_band[b];
        int16_t m = 1;
        uint16_t s = 0;
        if ((v >> 16) != 0) {
            m = static_cast<int16_t>(v >> 16);
        } else if (((v >> 12) & 0xFFFF) != 0) {
            m = static_cast<int16_t>(v >> 12);
            s = 4;
        }
        for (int32_t j = znr48::band_width(nr, b); j > 0; --j, ++k) {
            bn[k] = m;
            bs[k] = s;
        }
    }
    for (; k < kBins; ++k) {
        bn[k] = 1;
        bs[k] = 0;
    }
}

}  // namespace

extern "C" {

const int16_t level_db_table[16] = {4096,  4596,  5157,  5786,  6492,  7284,  8173,  9170,
                                    10289, 11544, 12953, 14533, 16306, 18296, 20529, 23034};

void NR_ToneDetection(nr_chan* ch, NR_struct* nr, nr_chan*) {
    if ((nr->nr_dir & 2) == 0) return;
    const uint16_t hang = ch->tone_cnt > 0 ? static_cast<uint16_t>(ch->tone_cnt - 1) : 0;
    const int lo = zfx::clamp<int16_t>(nr->tone_bin_ul, 0, kBins - 1);
    const int hi = zfx::clamp<int16_t>(nr->tone_bin_end, 0, kBins - 1);
    const bool tone = lo <= hi && stable_tone_range(ch, nr, lo, hi) && narrowband_peak(nr, lo, hi);
    ch->tone_cnt = tone ? 2 : hang;
}

void NR_CriticalBandEnergyEst(nr_chan* ch, nr_chan*, NR_struct* nr) {
    ch->spec[1] = ch->spec[2 * kBins];
    const int32_t bands = znr48::band_count(nr);
    int k = 0;
    for (int32_t b = 0; b < bands; ++b) {
        const int32_t w = znr48::band_width(nr, b);
        int64_t E = 0;
        for (int32_t j = 0; j < w; ++j, ++k) {
            const int64_t re = ch->spec[2 * k], im = ch->spec[2 * k + 1];
            E += 2 * (re * re + im * im);
        }
        const uint16_t inv = static_cast<uint16_t>(nr->band_inv[b]);
        nr->band_energy[b] = w < 1 ? 0 : static_cast<uint32_t>((E * inv) >> 16);
    }
    ch->band_energy_exp = static_cast<int16_t>(2 * ch->spec_exp - 15);
    const bool fast = nr->nr48_option == 1 || nr->ul_fast_init != 0;
    if (fast && ch->nr_frame_cnt <= nr->init_hops && ch->tone_cnt == 0) {
        for (int32_t* t : {ch->min_a, ch->min_b, ch->mcra_noise, ch->noise_band})
            std::memcpy(t, nr->band_energy, sizeof(int32_t) * size_t(bands));
        ch->min_a_exp = ch->min_b_exp = ch->mcra_noise_exp = ch->noise_exp = ch->band_energy_exp;
    }
}

void NR_MCRANoiseEst(nr_chan* ch, nr_chan*, NR_struct* nr) {
    const int32_t bands = znr48::band_count(nr);
    smooth_band_power(ch, nr, bands);
    track_minima(ch, bands, nr);
    update_mcra(ch, nr, bands);
}

void NR_FixedVAD(nr_chan* ch, nr_chan*, NR_struct* nr) {
    const int32_t bands = znr48::band_count(nr);
    int32_t sum = 0;
    for (int32_t b = 0; b < bands; ++b)
        sum = zfx::mac_q15_q31(sum, ch->band_presence[b], nr->fc_vad48);
    const int16_t pbar = static_cast<int16_t>(sum >> 16);
    const int16_t v = ch->speech_prob;
    int32_t next = 0;
    if (v < pbar)
        next = zfx::add_q31(zfx::mul_q15_q31(v, 16383), zfx::mul_q15_q31(pbar, 16383));
    else
        next = zfx::add_q31(zfx::mul_q15_q31(v, 26214), zfx::mul_q15_q31(pbar, 6553));
    if (next >= 11469 * 65536)
        ch->speech_flag = 1;
    else if (next <= 6553 * 65536)
        ch->speech_flag = 0;
    ch->speech_prob = zfx::round_q31_q15(next);
}

void NR_FixedNoiseEst(nr_chan* ch, NR_struct* nr, nr_chan*) {
    const int32_t bands = znr48::band_count(nr);
    if (ch->speech_prob <= 11468 && ch->tone_cnt == 0 && ch->music_flag == 0)
        update_fixed_noise(ch, nr, bands);
    ch->gain_noise_exp = ch->noise_exp;
    expand_noise(ch, nr, bands);
}

// The level gains are those of the shared calibration (level_db_table holds
// the same values as NDC_DG_gain_t).
int16_t NDC_Signal_Level_Calibration_48k(int16_t level, int16_t quarter_db, int16_t db,
                                         int16_t mode) {
    return NDC_Signal_Level_Calibration(level, quarter_db, db, mode);
}

void Fixed_ThermalNoise(int32_t* out, uint16_t* out_exp, const int32_t*, int16_t,
                        const int32_t* src, int16_t src_exp, int16_t n) {
    if (n > 0) std::memcpy(out, src, sizeof(int32_t) * size_t(n));
    *out_exp = static_cast<uint16_t>(src_exp);
    Shift_to_Max_Q_32(out, out_exp, n);
}

void Maximum_Statistics(int32_t* out, uint16_t* out_exp, const int32_t* a, int16_t a_exp,
                        const int32_t* b, int16_t b_exp, int16_t n) {
    zndc::extreme_statistics(out, out_exp, a, a_exp, b, b_exp, n, true);
}

int16_t Search_Max(const int16_t* x, int16_t x_exp, int16_t* rec, int16_t g) {
    constexpr int kWeights = 33033, kExp = 33097, kScale = 33099, kPeak = 33100;
    int32_t best = 0;
    for (int group = 0; group < 8; ++group) {
        int32_t e = 0;
        for (int bin = 8 * group; bin < 8 * group + 8; ++bin) {
            for (int j = 0; j < 4; ++j) {
                const int16_t v = zfx::mul_r_q15(x[4 * bin + j], rec[kWeights + bin]);
                e = zfx::add_q31(e, zfx::mul_q15_q31(v, v) >> 5);
            }
        }
        if (e > best) best = e;
    }
    const int even = zfx::cls_q31(best) & ~1;
    const int16_t root =
        static_cast<int16_t>(NDC_app_sqrt(zfx::extract_h(zfx::shl_q31(best, even))));
    const int ng = zfx::cls_q15(g);
    const int16_t gn = zfx::shl_q15(g, ng);
    const int16_t v = zfx::mul_r_q15(zfx::mul_r_q15(root, gn), rec[kScale]);
    const int shift = 11 - ng + rec[kExp] + x_exp - even / 2;
    const int16_t level = zfx::shl_q15(v, zfx::clamp(shift, -32, 32));
    const int16_t peak = rec[kPeak];
    rec[kPeak] = level > peak ? level : static_cast<int16_t>(peak + ((int32_t(level) - peak) >> 3));
    return root;
}

}  // extern "C"
