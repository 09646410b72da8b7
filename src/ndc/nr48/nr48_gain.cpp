// 48 kHz noise reducer, gain side: the aggressiveness (noise level, quiet and
// speech flags, adaptive decision-directed weight and SNR floor), the noise
// smoothed across bins, the per-bin decision-directed gain rule, its smoothing
// and floor, the suppression strength with tone handling, low-band pull and
// spectral tilt, and the output-level detector.
#include "dsp/fixed_point.h"
#include "ndc/ndc_stages.h"
#include "ndc/nr48/nr48.h"

namespace {

constexpr int kBins = NR_BINS_MAX;
constexpr int kLowerHalf = kBins / 2;  // every odd bin below it gets the full rule
// With 512 bins the rule runs on 128 odd bins below 256 and on 16 bins above (257, 273, up to
// 497); fill_between supplies the others.
constexpr int kBlock = 16;             // above it, one bin in sixteen

// Smoothing kernels in the window copy (the element 1200 of the constant area
// and on), by their first entry.
constexpr int kKernel3 = 176, kKernel7 = 179, kKernelHann9 = 186, kKernel11 = 195,
              kKernelFlat9 = 206;

// Bounds every bin loop by the array size; a negative count gives 0 and the loops do not run.
int32_t bin_count(const NR_struct* nr) {
    return zfx::clamp<int32_t>(nr->nr_half_fft, 0, kBins);
}

// Saturated 2 a b.
int32_t dmul(int32_t a, int32_t b) {
    return zfx::sat_q31(2 * int64_t(a) * b);
}

// Convolution of a 16-bit bin array with a kernel of 2h + 1 taps, the edges
// repeated: (sum of saturated doubled products, saturating) >> 16.
int16_t convolve(const int16_t* x, int32_t bins, int32_t k, const int16_t* tap, int h) {
    int32_t sum = 0;
    for (int j = 0; j <= 2 * h; ++j) {
        // At bin 0 with h = 1 the kernel reads x[0], x[0], x[1], so the ends are not pulled
        // towards zero.
        const int32_t at = zfx::clamp<int32_t>(k + j - h, 0, bins - 1);
        sum = zfx::add_q31(sum, dmul(x[at], tap[j]));
    }
    return static_cast<int16_t>(sum >> 16);
}

// Bin power sat(2 re^2) + sat(2 im^2) of the 16-bit spectrum.
int32_t power2(const int16_t* spec, int k) {
    return zfx::add_q31(zfx::mul_q15_q31(spec[2 * k], spec[2 * k]),
                        zfx::mul_q15_q31(spec[2 * k + 1], spec[2 * k + 1]));
}

// A quotient on the 16-bit scale shifted left by the noise shift; it saturates
// (a large ratio stays large).
int16_t shift_ratio(int16_t v, uint16_t s) {
    // Widening before the shift lets the saturation see the true value: 3000 with a shift of 4 is
    // 48000 and becomes 32767.
    return zfx::sat_q15(int32_t(v) << (s & 15));
}

int16_t avg2(int16_t a, int16_t b) {
    return static_cast<int16_t>((int32_t(a) * 32768 + int32_t(b) * 32768) >> 16);
}

// What the gain rule of one half-frame shares.
struct GainRule {
    // raw shares its storage with the bin noise, so the rule must read the noise from bin_work,
    // filled earlier by NR_SpectrumSmoothing. The old exponents are copies because the channel's
    // own fields are overwritten before the first bin.
    nr_chan* ch;
    NR_struct* nr;
    int16_t* raw;            // gain_work
    const uint16_t* shifts;  // bin_noise_shift
    int32_t w_q31;           // the SNR weight 5/6 + speech_prob / 6 as a Q31 factor
    int16_t old_noise_exp;   // exponents of the previous half-frame's bins
    int16_t old_power_exp;
};

// Steps 1 to 8 of the rule on bin k: decision-directed and posterior SNRs with
// their caps, the prior SNR, the half SNR and the gain.
int16_t rule(GainRule& r, int k) {
    nr_chan* ch = r.ch;
    const int16_t N = r.nr->bin_work[k];
    // ch->gain still holds the previous half-frame's final gains here; NR_PreSuppressGainEst
    // replaces them later.
    const int16_t Gp = r.ch->gain[k];
    const uint16_t s = r.shifts[k];

    const int32_t g2 = ((2 * int32_t(Gp) * Gp) >> 15) & ~1;
    // Squared gain times the previous power estimates what the last half-frame let through, the
    // numerator of the decision-directed SNR.
    const int32_t inner = zfx::sat_q31(int64_t(g2) * ch->prev_power[k]);
    const int64_t A = int64_t(r.w_q31) * inner;
    int16_t xi_dd = shift_ratio(Fixed_Divide_48K(int32_t(A >> 31), ch->prev_noise[k],
                                                 r.old_power_exp - r.old_noise_exp - 1, 8),
                                s);
    const int c_dd = zfx::cls_q15(static_cast<int16_t>(A >> 47)) - (ch->prev_power_exp + 4) - 24;
    // A very weak numerator is capped below one half, where 256 is 1: c_dd = 3 allows at most 128
    // >> 3 = 16.
    if (c_dd >= 0)
        xi_dd = zfx::clamp<int16_t>(xi_dd, zfx::kQ15Min, int16_t(128 >> (c_dd < 15 ? c_dd : 15)));

    // The previous noise and power have been used above, so only now may they be replaced for the
    // next half-frame.
    ch->prev_noise[k] = N;
    const int32_t P = power2(ch->spec, k);
    ch->prev_power[k] = static_cast<int16_t>(P >> 16);

    const int64_t Pw = int64_t(P) * r.w_q31;
    int16_t gamma = shift_ratio(
        Fixed_Divide_48K(int32_t(Pw >> 31), N, 2 * ch->spec_exp - 16 - ch->gain_noise_exp, 8), s);
    // c grows as the weighted power gets weaker. Strong bins keep their ratio, raised only from 0
    // to 1; weak ones are capped and then lifted to at least 64. So c = -2 caps at 512, c = 0 at
    // 128, and c = 3 caps at 16 but ends at 64.
    const int c = zfx::cls_q15(static_cast<int16_t>(Pw >> 52)) - (2 * ch->spec_exp - 11) - 29;
    if (c < -2) {
        if (gamma == 0) gamma = 1;
    } else {
        const int32_t cap = c < 0 ? (128 << -c) : (128 >> (c < 15 ? c : 15));
        if (gamma > cap) gamma = static_cast<int16_t>(cap);
        if (gamma < 64) gamma = 64;
    }

    const int32_t alpha = k < r.nr->fc_gain48 ? ch->dd_alpha : ch->dd_alpha_hi;
    // Weighted mean of both SNRs. With alpha 31785, xi_dd 256 and gamma 1024 the sum is 18285056,
    // so xih is 279 and nu 139.
    const int32_t xi = zfx::add_q31(dmul(alpha, xi_dd), dmul(32767 - alpha, gamma));
    const int32_t xih = xi >> 16;
    int32_t nu = xih >> 1;
    // Above 64 times the noise the posterior SNR alone decides. With both SNRs below 1 the
    // adaptive floor replaces the estimate: snr_floor 300 gives 300 >> 7 = 2 and nu = 1.
    if (gamma > 16384)
        nu = gamma >> 1;
    else if (gamma <= 255 && xih <= 255)
        nu = (ch->snr_floor >> 7) >> 1;

    return znr48::suppression_gain(nu, gamma, r.nr->cnst.sqrt_coef);
}

// Bins between the computed ones: even bins of the lower half from their
// neighbours, and each block of sixteen in the upper half from its first bin.
void fill_between(GainRule& r, int32_t bins) {
    // Runs after all rule calls, as it reads their gains on both sides of a gap.
    int16_t* g = r.raw;
    nr_chan* ch = r.ch;
    g[0] = g[1];
    for (int k = 2; k < kLowerHalf && k + 1 < bins; k += 2) {
        g[k] = avg2(g[k - 1], g[k + 1]);
        ch->prev_noise[k] = r.nr->bin_work[k];
        ch->prev_power[k] = static_cast<int16_t>(power2(ch->spec, k) >> 16);
    }
    // Ascending order matters: g[k - 1] is the last bin of the block before, already filled. The
    // average also replaces the rule's own gain at k + 1, so each block ends up flat.
    for (int k = kLowerHalf; k + 1 < bins; k += kBlock) {
        ch->prev_noise[k] = r.nr->bin_work[k];
        g[k] = avg2(g[k - 1], g[k + 1]);
        ch->prev_power[k] = static_cast<int16_t>(power2(ch->spec, k) >> 16);
        for (int j = 1; j < kBlock && k + j < bins; ++j) {
            g[k + j] = g[k];
            ch->prev_power[k + j] = ch->prev_power[k];
        }
    }
}

// A moderate rise of a raw gain against the previous final gain is slowed in
// noise-only half-frames.
void slow_rises(nr_chan* ch, NR_struct* nr, int32_t bins) {
    // The switch is read from ul_chan for either channel.
    if (ch->speech_flag != 0 || ch->loud_flag != 0 || !nr->ul_chan.gain_time_smooth || bins < 2)
        return;
    const int32_t rw = ch->agg.gain_rise_weight;
    for (int k = 1; k < bins; ++k) {
        const int32_t g = ch->gain_work[k], gp = ch->gain[k];
        const int32_t d = g - gp;
        // Falls and jumps of 10000 or more pass at once. With rw 16384, a rise from 12000 to 20000
        // is held to 15999.
        if (d >= 1 && d <= 9999)
            ch->gain_work[k] = static_cast<int16_t>(
                zfx::sat_q31(int64_t(g) * (32767 - rw) * 2 + int64_t(gp) * rw * 2) >> 16);
    }
}

// g s + (1 - s) on bins [from, to).
void apply_strength(nr_chan* ch, int32_t from, int32_t to, int32_t s) {
    // A gain of 0 still leaves 32767 - s: with s = 32185 that is 582, about -35 dB. The strength
    // thus sets the deepest suppression before the tilt.
    for (int32_t k = from; k < to; ++k)
        ch->gain[k] = static_cast<int16_t>(
            zfx::add_q31(dmul(ch->gain_work[k], s), int32_t(32767 - s) << 16) >> 16);
}

// The low band's mean gain pulled into every bin above it in speech.
void low_band_pull(nr_chan* ch, const NR_struct* nr, int32_t bins) {
    const int32_t end = zfx::clamp<int32_t>(nr->lowband_end, 0, bins);
    int32_t S = 0;
    // 1424 is 1/23 in Q15, so S >> 16 is a true mean when the sum covers 23 bins, that is with
    // lowband_end at 28. Another end needs another factor.
    for (int32_t k = 5; k < end; ++k) S = zfx::add_q31(S, dmul(ch->gain_work[k], 1424));
    int32_t p = ch->speech_prob;
    // A loud output cuts the pull to an eighth of the speech probability.
    if (ch->loud_flag == 1 && p != 0) p >>= 3;
    for (int32_t k = end; k < bins; ++k)
        ch->gain_work[k] = static_cast<int16_t>(
            zfx::add_q31(dmul(p, S >> 16), dmul(ch->gain_work[k], 32767 - p)) >> 16);
}

// Piecewise-linear tilt over four segments of the upper spectrum.
void apply_tilt(nr_chan* ch, const NR_struct* nr, int32_t bins) {
    const int16_t* b = nr->tilt_bin;
    const int16_t* h = nr->tilt_gain;
    for (int i = 0; i < 4; ++i) {
        const int32_t start = zfx::clamp<int32_t>(b[i], 0, bins);
        const int32_t end = i < 3 ? zfx::clamp<int32_t>(b[i + 1], 0, bins) : bins;
        if (start >= end) continue;
        // The slope uses the unclamped edges, so a smaller bin count shortens a segment without
        // bending it.
        const int32_t span = b[i + 1] - b[i];
        const int32_t delta = span == 0 ? 0 : (int32_t(h[i + 1]) - h[i]) / span;
        // Each segment restarts from its stated gain, which drops the truncation error of the
        // slope. From 32767 to 8192 over 43 bins the step is -571 and the ramp ends at 8214, then
        // the next segment starts at 8192.
        int32_t factor = h[i];
        for (int32_t k = start; k < end; ++k) {
            factor = zfx::clamp<int32_t>(factor + delta, 0, 32767);
            ch->gain[k] = zfx::mul_r_q15(static_cast<int16_t>(factor), ch->gain[k]);
        }
    }
}

int16_t mix_q15(int16_t a, int16_t x, int16_t b, int16_t y) {
    return zfx::add_q15(zfx::mul_r_q15(a, x), zfx::mul_r_q15(b, y));
}

}  // namespace

namespace znr48 {

int16_t suppression_gain(int32_t nu, int16_t gamma, const int16_t* sqrt_coef) {
    // t is nu / gamma on the 256 scale: nu 139 and gamma 1024 give 34.
    const int32_t t = Fixed_Divide_48K(nu << 16, gamma, 0, 8);
    const int32_t radicand = zfx::add_q31(dmul(nu, nu), zfx::sat_q31(int64_t(nu + 128) * 2 * t));
    const int32_t sq = Fixed_sqrt_NDC(static_cast<uint32_t>(radicand), sqrt_coef);
    const int32_t u = zfx::sat_q31((int64_t(nu) << 16) + (int64_t(sq) << 16));
    const int32_t d = nu + 128 > 1 ? nu + 128 : 1;
    // u >> 17 is half the sum of nu and the root. With nu 139 and a root of 168 it is 153, over d
    // = 267, which gives 18777. Quotients of 1 or more return 32767, as Q15 cannot hold them.
    if (u < 65536 || (u >> 17) == 0) return 0;
    if ((u >> 17) >= d) return 32767;
    return static_cast<int16_t>(((u >> 17) << 15) / d);
}

}  // namespace znr48

extern "C" {

// 1 - s is the gain left at full suppression: 583 / 32768 or -35 dB at level 0, then 5 dB less
// suppression per level, to -5 dB at level 6.
const int16_t NR_Strength_Table48k[8] = {32185, 31732, 30925, 29491, 26941, 22406, 14342, 12911};

// Must run before NR_SuppressGainEst, which writes the raw gains over the bin noise summed here.
void NR_SetAggMode(nr_chan* ch, NR_struct* nr, DRC_struct* drc, nr_chan*) {
    ch->noise_level_prev = static_cast<uint16_t>(ch->noise_level);
    const int16_t* bn = znr48::bin_noise(nr);
    const int32_t bins = bin_count(nr);
    int32_t L = 0;
    // Times 512 and >> 16 divides the sum by 128 to keep it in range; the 7 added to the exponent
    // below restores that factor.
    for (int32_t k = 0; k < bins; ++k) L = zfx::add_q31(L, int32_t(bn[k]) * 512);
    int16_t lev = NDC_Signal_Level_Calibration_48k(static_cast<int16_t>(L >> 16),
                                                   static_cast<int16_t>(nr->aslr_rec.ul_noise_idx),
                                                   drc->ul_gain.gain_idx, 2);
    const int up = ch->gain_noise_exp + 7;
    lev = zfx::shl_q15(lev, up > 16 ? 16 : up);
    // Raises the level by a fifth, in 64 bits so that it cannot overflow: 100 becomes 119.
    const int32_t n = int32_t((int64_t(dmul(lev, 6553)) + (int64_t(lev) << 16)) >> 16);
    ch->noise_level = n;

    // Between the two thresholds bit 0 keeps its state, so a level wavering around one of them
    // does not toggle it.
    if (n < nr->quiet_thr_lo)
        ch->agg_flags |= 1;
    else if (n >= nr->quiet_thr_hi)
        ch->agg_flags &= static_cast<uint16_t>(~1u);
    if (ch->speech_flag == 1 && ch->tone_cnt == 0)
        ch->agg_flags |= 2;
    else
        ch->agg_flags &= static_cast<uint16_t>(~2u);
    // From 0 the hold reaches its limit in 22 half-frames of tone and decays three times more
    // slowly. NR_PreSuppressGainEst subtracts it from the strength.
    ch->tone_hold = ch->tone_cnt != 0
                        ? zfx::add_q15(ch->tone_hold, 1500)
                        : static_cast<int16_t>(ch->tone_hold > 500 ? ch->tone_hold - 500 : 0);

    // In quiet noise the decision-directed bounds move towards 30146 / 31785.
    nr_agg_words& a = ch->agg;
    if (n == 0) {
        a.dd_alpha_min = 30146;
        a.dd_alpha_max = 31785;
    } else if (n >= 1 && n <= 31) {
        // The old bound keeps n / 32 of its weight, a quarter at n = 8. Repeated every half-frame,
        // this closes in on the targets faster the lower the noise; from 32 up the bounds stay
        // put.
        const int16_t wa = static_cast<int16_t>(n * 1024 > 32767 ? 32767 : n * 1024);
        const int16_t wb = static_cast<int16_t>((32 - n) * 1024);
        a.dd_alpha_min = mix_q15(wa, a.dd_alpha_min, wb, 30146);
        a.dd_alpha_max = mix_q15(wa, a.dd_alpha_max, wb, 31785);
    }
    // Either flag moves both values quickly towards steadier gains, and they return about eleven
    // times more slowly. From 300 the floor goes to 169 and 38 unless snr_floor_min stops it.
    if (ch->agg_flags != 0) {
        ch->snr_floor = static_cast<int16_t>(
            ch->snr_floor - 131 > a.snr_floor_min ? ch->snr_floor - 131 : a.snr_floor_min);
        ch->dd_alpha = static_cast<int16_t>(ch->dd_alpha + 65 < a.dd_alpha_max ? ch->dd_alpha + 65
                                                                               : a.dd_alpha_max);
    } else {
        ch->snr_floor = static_cast<int16_t>(
            ch->snr_floor + 11 < ch->snr_floor_max ? ch->snr_floor + 11 : ch->snr_floor_max);
        ch->dd_alpha = static_cast<int16_t>(ch->dd_alpha - 6 > a.dd_alpha_min ? ch->dd_alpha - 6
                                                                              : a.dd_alpha_min);
    }
}

void NR_SpectrumSmoothing(nr_chan* ch, NR_struct* nr) {
    (void)ch;
    const int16_t* bn = znr48::bin_noise(nr);
    const int32_t bins = bin_count(nr);
    if (nr->smooth_bypass == 1) {
        // Copies the noise out before its storage is reused for the raw gains; the minimum of 1
        // keeps it usable as a divisor.
        for (int32_t k = 0; k < bins; ++k) nr->bin_work[k] = bn[k] < 2 ? 1 : bn[k];
        return;
    }
    int32_t k = 0;
    const int32_t bands = znr48::band_count(nr);
    for (int32_t b = 0; b < bands; ++b) {
        // Kernels widen with frequency: 3 taps in bands 0 and 1, 7 in bands 2 to 8, 11 above.
        const int h = b < 2 ? 1 : (b < 9 ? 3 : 5);
        const int16_t* tap = nr->window + (b < 2 ? kKernel3 : (b < 9 ? kKernel7 : kKernel11));
        for (int32_t j = znr48::band_width(nr, b); j > 0 && k < bins; --j, ++k)
            nr->bin_work[k] = convolve(bn, bins, k, tap, h);
    }
}

void NR_SuppressGainEst(nr_chan* ch, NR_struct* nr, nr_chan*) {
    GainRule r{ch,
               nr,
               znr48::bin_noise(nr),
               znr48::bin_noise_shift(nr),
               0,
               ch->prev_noise_exp,
               ch->prev_power_exp};
    // The old exponents are already in r, so the fields can now take the values that go with the
    // noise and power stored by this half-frame's rule calls.
    ch->prev_noise_exp = ch->gain_noise_exp;
    ch->prev_power_exp = static_cast<int16_t>(2 * ch->spec_exp - 15);
    ch->gain_work = r.raw;
    ch->nr_strength = NR_Strength_Table48k[ch->nr_level & 7];
    const int32_t p = ch->speech_prob;
    // A speech probability of 16384 gives 16384 + 13652 = 30036, about 11/12.
    const int32_t w = p + (((32767 - p) * 27307) >> 15);
    r.w_q31 = int32_t(zfx::clamp<int32_t>(w, 0, 32767) << 16);
    const int32_t bins = bin_count(nr);
    for (int k = 1; k < kLowerHalf && k < bins; k += 2) r.raw[k] = rule(r, k);
    for (int k = kLowerHalf + 1; k < bins; k += kBlock) r.raw[k] = rule(r, k);
    fill_between(r, bins);
    slow_rises(ch, nr, bins);
}

void NR_SuppressGainSmoothing(nr_chan* ch, NR_struct* nr) {
    const int32_t bins = bin_count(nr);
    int16_t* g = ch->gain_work;
    if (g == nullptr) return;
    const int16_t* tap = nr->window + ((ch->agg_flags & 2) != 0 ? kKernelHann9 : kKernelFlat9);
    // bin_work held the noise for the gain rule and is free again, so it takes the smoothed gains.
    for (int32_t k = 0; k < bins; ++k)
        nr->bin_work[k] = nr->smooth_bypass == 1 ? g[k] : convolve(g, bins, k, tap, 4);
    for (int32_t k = 0; k < bins; ++k) {
        // The smoothed gain, held to its limits, is a floor only: isolated dips are filled, while
        // peaks keep their raw value.
        const int16_t f =
            zfx::clamp<int16_t>(nr->bin_work[k], ch->agg.gain_floor_min, ch->agg.gain_floor_max);
        if (g[k] < f) g[k] = f;
    }
    int32_t sum = 0;
    for (int32_t k = 0; k < bins / 2; ++k) sum = zfx::add_q31(sum, dmul(g[k], 723));
    ch->mean_gain = static_cast<int16_t>(bins < 2 ? 0 : sum >> 16);
}

void NR_PreSuppressGainEst(nr_chan* ch, NR_struct* nr, nr_chan*) {
    const int32_t bins = bin_count(nr);
    if (ch->gain_work == nullptr) return;
    const int32_t s = ch->nr_strength;
    // The pull changes gain_work, so it must precede apply_strength, which writes ch->gain; the
    // tilt then works on that result.
    if (ch->tone_cnt == 0 && nr->lowband_gate_off == 0) low_band_pull(ch, nr, bins);
    if (ch->tone_cnt == 0) {
        apply_strength(ch, 0, bins, s);
    } else {
        // A tone keeps more of the lower bins while it lasts.
        const int32_t held = s - ch->tone_hold > 0 ? s - ch->tone_hold : 0;
        const int32_t guard = nr->tone_guard_end + 2 * nr->tone_half_win - 1;
        const int32_t edge = zfx::clamp<int32_t>((guard > 76 ? guard : 76) + 1, 0, bins);
        apply_strength(ch, 0, edge, held);
        apply_strength(ch, edge, bins, s);
    }
    apply_tilt(ch, nr, bins);
}

// Measures the finished output, so the flags it sets act on the gains of the next half-frame.
void NR_UAD(nr_chan* ch, NR_struct* nr, DRC_struct* drc, nr_chan*) {
    int16_t x = 0;
    if (ch->pcm != nullptr) {
        const int32_t n = zfx::clamp<int32_t>(nr->hop_len, 0, NR48_HALF);
        for (int32_t i = 0; i < n; ++i) {
            const int16_t a = zfx::abs_q15(ch->pcm[i]);
            if (a > x) x = a;
        }
    }
    NDC_Smooth(&ch->out_level, x, 6554, 32022);
    const int16_t ref = nr->ch_index == 0 ? drc->ul_gain.exp_level : drc->dl_gain.exp_level;
    const int16_t qdb = static_cast<int16_t>(nr->aslr_rec.ul_noise_idx);
    const int16_t db = drc->ul_gain.gain_idx;
    const int16_t L1 = NDC_Signal_Level_Calibration_48k(zfx::sub_q15(x, ref), qdb, db, 1);
    const int16_t L2 =
        NDC_Signal_Level_Calibration_48k(zfx::sub_q15(ch->out_level, ref), qdb, db, 1);
    const bool quiet = L1 <= 99 && ch->speech_flag == 0;
    if (quiet) {
        if (ch->quiet_cnt < 65535) ++ch->quiet_cnt;
    } else {
        ch->quiet_cnt = 0;
    }
    // Between 1000 and 1500 the flag keeps its state. After five quiet half-frames a lingering
    // high average can no longer set it, but only a level below 1000 clears it.
    if (L2 >= 1501 && (!quiet || ch->quiet_cnt < 5))
        ch->loud_flag = 1;
    else if (L2 < 1000)
        ch->loud_flag = 0;
    // Low noise, output and gain together rearm the restart below, which then fires once when the
    // level comes back.
    if (ch->noise_level <= 7 && ch->out_level <= 31 && ch->mean_gain < 8192)
        ch->min_restart_done = 0;
    if (L2 >= 51 && ch->min_restart_done == 0) {
        ch->min_restart_done = 1;
        // Gives 2 to 129: a count of 300 gives 44 + 2 = 46. The frame counter wraps from 16384 to
        // 8192, both multiples of 128, so its low seven bits run on unbroken.
        ch->min_phase = static_cast<uint16_t>((ch->nr_frame_cnt & 127) + 2);
        for (int b = 0; b < NR48_BANDS; ++b) ch->min_b[b] = ch->min_a[b];
        // The exponent has to travel with the copied minima, or they would be read at the wrong
        // scale.
        ch->min_b_exp = ch->min_a_exp;
    }
}

// Returns num / den * 2^(exp - q), truncated and saturated; a divisor below 1 counts as 1, and a
// zero or negative num gives 0.
int16_t Fixed_Divide_48K(int32_t num, int16_t den, int32_t exp, uint16_t q) {
    const int32_t d = den < 1 ? 1 : den;
    // Normalising leaves one spare bit: a positive num lands in [2^29, 2^30) and the divisor in
    // [2^14, 2^15), so quot keeps at least 13 significant bits.
    const int a = zfx::cls_q31(num) - 1;
    const int32_t n = zfx::shl_q31(num, a);
    if (n < 65536) return 0;
    const int b = zfx::cls_q15(static_cast<int16_t>(d));
    const int32_t quot = (n >> 1) / (d << b);
    if (quot == 0) return 0;
    // Undoes both normalisations and applies exp and q. For 139 << 16 over 1024 with q = 8: a = 6,
    // b = 4, quot = 17792, shift = 9, result 34.
    const int16_t shift = static_cast<int16_t>(-int64_t(exp) - 1 + q + a - b);
    // A quotient above the 16-bit range saturates rather than wrapping.
    if (shift >= 0) return zfx::sat_q15(shift >= 31 ? 0 : quot >> shift);
    // quot is at least 2^13, so a left shift of 16 already saturates and limiting the count there
    // loses nothing.
    return zfx::sat_q15(int64_t(quot) << (-shift < 16 ? -shift : 16));
}

uint16_t Fixed_sqrt_NDC(uint32_t x, const int16_t* coef) {
    return NR_Fixed_sqrt(x, coef);
}

}  // extern "C"
