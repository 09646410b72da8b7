// Frequency-selective hold: once per block, a decision whether the block is
// echo only, and the full-band gain that pulls a held block down to the level
// of the noise floors.
//
// A band counts as echo only when the canceller output, above the band's noise
// floor, is small against the microphone signal above the same floor. When
// every examined band is, the block is held and the full-band gain targets the
// ratio of the summed noise floors to the summed suppressed output; while held
// the gain does not rise.
#include <algorithm>

#include "aec/aec_es.h"
#include "dsp/fixed_point.h"

namespace {

constexpr int16_t kMinLevel = 33;         // below this excess over the floor a band is not measured
constexpr int16_t kBand1RampEnd = 96;     // band 1's threshold ramps from 32767 at 32 up to here
constexpr int16_t kHeldFeLevel = 21;      // far-end level below which nothing is held
constexpr int16_t kHandsetNoiseSum = 48;  // handset: noise sums from here on are not held
constexpr int16_t kUpOpen = 21299, kUpHeld = 32767, kDown = 27852;
constexpr int16_t kLowBandRef = 8192;  // band-1 reference above which the low bands open
constexpr int kVowelBands = 8;         // with a loud low-band reference, bands above are held

// A Q16 level as a block-floating mantissa and exponent.
void q16_mantissa(uint32_t p, int16_t* m, int16_t* e) {
    const int32_t v = int32_t(std::min<uint32_t>(p, uint32_t(zfx::kQ31Max)));
    if (v == 0) {
        *m = 0;
        *e = -15;
        return;
    }
    const int n = zfx::norm_q31(v);
    *m = zfx::extract_h(zfx::shl_q31(v, n));
    *e = static_cast<int16_t>(-n);
}

// The level (m, e) above the Q16 floor p, both at the larger exponent (the
// smaller one shifted right), as a plain rounded magnitude.
int16_t above_floor(int16_t m, int16_t e, uint32_t p) {
    int16_t pm, pe;
    q16_mantissa(p, &pm, &pe);
    const int common = std::max<int>(e, pe);
    const int16_t d =
        zfx::sub_q15(zfx::shl_q15(m, -(common - e)), zfx::shl_q15(pm, -(common - pe)));
    return zfx::round_q31_q15(zfx::shl_q31(int32_t(d) * 65536, common));
}

// (q / 2) / d in Q15 for plain magnitudes 0 < q, 33 <= d: the quotient of the
// normalised mantissas, scaled back by the difference of their exponents.
int16_t half_ratio(int16_t q, int16_t d) {
    const int nq = zfx::norm_q15(q), nd = zfx::norm_q15(d);
    const int32_t qm = int32_t(q) << nq, dm = int32_t(d) << nd;
    const int32_t half = qm / 2;
    const int32_t r = dm > half ? (half * 32768) / dm : zfx::kQ15Max;
    return zfx::round_q31_q15(zfx::shl_q31(r * 65536, nd - nq));
}

// Bands 1 .. examined: 5 at 8 kHz, 14 at 16 kHz, else the bins less two (at most 15).
int examined_bands(int32_t rate, int16_t bins) {
    if (rate == 8000) return 5;
    if (rate == 16000) return 14;
    return std::max(std::min<int>(bins - 2, AEC_NUM_BANDS) - 1, 0);
}

// One smoothing step of a full-band gain towards g, Q31 arithmetic rounded down.
int16_t smooth_gain(int16_t gain, int32_t g, int32_t a) {
    const int32_t step = zfx::sat_q31(2 * int64_t(a) * (int32_t(gain) - g));
    return static_cast<int16_t>(zfx::add_q31(zfx::sat_q31(int64_t(g) * 65536), step) >> 16);
}

// The ratio of every examined band and the count at or below threshold.
void band_ratios(FSH_struct* fsh, const AEC_struct* aec, int k, int bands, uint16_t vowel) {
    int32_t t1 = fsh->fsh_thr[1];
    for (int b = 1; b <= bands; ++b) {
        const aec_band_stat& st = aec->blk_band_stat[k][b];
        const int16_t D = above_floor(st.mic_energy, aec->mic_exp[b], st.noise);
        int16_t r = 0;
        fsh->fsh_ratio[b] = 0;
        if (D >= kMinLevel) {
            // Band 1 is compared with the shadow filter's output, and its
            // threshold opens towards 32767 for small excesses.
            int16_t K = st.err_energy, eK = aec->err_exp_sb[b];
            if (b == 1) {
                if (D < kBand1RampEnd)
                    t1 = zfx::kQ15Max -
                         int32_t(((int64_t(D - 32) * 512) * (zfx::kQ15Max - t1) * 2 + 32768) >> 16);
                K = aec->sh_err_energy_blk[k];
                eK = aec->sh_err_exp_blk[k];
            }
            const int16_t Q = above_floor(K, eK, st.noise);
            r = Q <= 0 ? int16_t(0) : half_ratio(Q, D);
            fsh->fsh_ratio[b] = r;
        }
        int32_t t = b == 1 ? t1 : fsh->fsh_thr[b];
        if (b > kVowelBands && vowel != 0) t = zfx::kQ15Max;
        if (r <= t) ++fsh->fsh_count;
    }
}

// The noise floors over the suppressed output, over-estimated, at
// least the floor of the hold gain.
int32_t hold_target(const FSH_struct* fsh, const ES_set_struct& set, int32_t sum_p, int32_t sum_o) {
    int32_t g = zfx::kQ15Max;
    if (fsh->fsh_hold != 0 && sum_o >= 1 && sum_p < sum_o) {
        const int np = sum_p == 0 ? 0 : zfx::norm_q31(sum_p), no = zfx::norm_q31(sum_o);
        const int32_t pm = zfx::extract_h(zfx::shl_q31(sum_p, np));
        const int32_t om = zfx::extract_h(zfx::shl_q31(sum_o, no));
        const int32_t num = int32_t((2 * int64_t(pm) * set.fsh_overest) >> 16);
        g = num == 0 ? 0 : (num >= om ? zfx::kQ15Max : (num * 32768) / om);
        g = zfx::shl_q31(g, -(np - no));
    }
    return std::max<int32_t>(g, set.fsh_floor);
}

// Bands 0 and 1 open again while the band-1 reference is loud and
// the band-1 output is not small against the microphone.
void low_band_gain(FSH_struct* fsh, const AEC_struct* aec, int k, int32_t g, int32_t up,
                   int32_t down) {
    int32_t g2 = g < 0 ? -g : g;
    int32_t up2 = up;
    if (int32_t(aec->blk_band_stat[k][1].ref_mag >> 16) > kLowBandRef) {
        const int32_t r1 = fsh->fsh_ratio[1];
        if (r1 >= 8192) {
            g2 = zfx::kQ15Max;
            up2 = kUpOpen;
        } else if (r1 > 4096) {
            g2 = zfx::sat_q15(g2 + (((zfx::kQ15Max - g2) * (8 * r1 - 32768)) >> 15));
            up2 = kUpOpen;
        }
    }
    fsh->fsh_gain_low = smooth_gain(fsh->fsh_gain_low, g2, g2 > fsh->fsh_gain_low ? up2 : down);
}

}  // namespace

extern "C" int32_t FSH(FSH_struct* fsh, AEC_struct* aec, int32_t rate, AEC2_struct* aec2) {
    if (fsh == nullptr || aec == nullptr || aec2 == nullptr) return zfx::kQ15Max;
    const ES_set_struct& set = aec2->es_set;
    const int k = zfx::clamp<int>(aec->blk_idx, 0, AEC_MAX_BLOCKS - 1);
    const int bands = examined_bands(rate, aec->num_bins);
    const uint16_t vowel = set.vowel_on != 0 ? aec->vowel_blk_mask : uint16_t(0);

    fsh->fsh_count = 0;
    band_ratios(fsh, aec, k, bands, vowel);

    // Summed noise floors and suppressed output of all bands.
    int32_t sum_p = 0, sum_o = 0;
    for (int b = 0; b < zfx::clamp<int>(aec->num_bands, 0, AEC_NUM_BANDS); ++b) {
        sum_p = zfx::add_q31(sum_p, int32_t(aec->blk_band_stat[k][b].noise >> 16));
        sum_o = zfx::add_q31(sum_o, int32_t(aec2->esp.es_out_mag[b] >> 16));
    }
    const int s = aec->num_bins == 32 ? 5 : (aec->num_bins == 17 ? 4 : 3);
    fsh->fsh_sum_ref = zfx::sat_q15(sum_p >> s);
    fsh->fsh_sum_out = zfx::sat_q15(sum_o >> s);

    // Hold decision.
    bool hold = fsh->fsh_count == bands;
    if (aec->fe_level_blk[k] < kHeldFeLevel) hold = false;
    if (aec->aec_handset_mode == 1 && fsh->fsh_sum_ref >= kHandsetNoiseSum) hold = false;
    if (set.reverb_bound_auto != 0 && fsh->reverb_tail_flag == 1) hold = false;
    fsh->fsh_hold = hold ? 1 : 0;

    const int32_t g = hold_target(fsh, set, sum_p, sum_o);
    fsh->fsh_gain_target = zfx::sat_q15(g);

    const bool fast = set.fsh_fast != 0;
    const int32_t up = fast ? 0 : (hold ? kUpHeld : kUpOpen);
    const int32_t down = fast ? 0 : kDown;
    fsh->fsh_gain = smooth_gain(fsh->fsh_gain, g, g > fsh->fsh_gain ? up : down);
    if (set.es_lowband_opt != 0) low_band_gain(fsh, aec, k, g, up, down);
    return fsh->fsh_gain;
}
