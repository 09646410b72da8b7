// Gain stages of the 16 kHz noise reducer: the band noise spread over the bins,
// a per-bin gain from the decision-directed a-priori SNR and the a-posteriori
// SNR, smoothing across frequency with a floor, the suppression depth and the
// echo suppressor's limit, and after synthesis the output-level detector that
// steers the band VAD and the restart of the minimum window.
#include "dsp/fixed_point.h"
#include "ndc/nr16/nr16_stages.h"

namespace {

constexpr int16_t kGammaMin = 64;        // posterior SNR floor (Q8: 0.25)
constexpr int16_t kGammaDirect = 16384;  // above this the posterior SNR is the prior one
constexpr int16_t kRiseLimit = 10000;    // larger gain rises outside speech pass at once
constexpr int kGainArray = 512;          // entries of the intermediate gain storage
constexpr int kMeanBins = 64;
constexpr int kGateFirst = 2;
constexpr int kEchoBands = 16;
constexpr uint16_t kMaxLevel = 7;  // level that leaves the spectrum unchanged

// out[i] = (sum over taps of kernel[t] * 2 * x[i + t - half]) >> 16 for the bins
// of one band, the indexes held to the 128 bins and the sum saturated.
void smooth_band(const int16_t* x, const int16_t* kernel, int half, int first, int size,
                 int16_t* out) {
    for (int i = first; i < first + size; ++i) {
        int64_t sum = 0;
        if (i - half >= 0 && i + half < zwb::kBins) {
            const int16_t* at = x + i - half;
            for (int t = 0; t <= 2 * half; ++t) sum += int32_t(kernel[t]) * at[t];
        } else {
            for (int t = 0; t <= 2 * half; ++t)
                sum += int32_t(kernel[t]) * x[zfx::clamp(i + t - half, 0, zwb::kBins - 1)];
        }
        out[i] = static_cast<int16_t>(zfx::sat_q31(2 * sum) >> 16);
    }
}

// Gain of the bin from Q8 prior SNR xi and posterior SNR gamma:
// 32768 (x + sqrt(x^2 + (1 + x) x / g)) / (2 (1 + x)) with x = xi / 256, g = gamma / 256.
int16_t suppression_gain(int32_t xi, int32_t gamma, const int16_t* sqrt_coef) {
    const int32_t h = xi >> 1;
    const int32_t r = Fixed_Divide(h << 16, static_cast<int16_t>(gamma), 0, 8);
    const int32_t c = h + 128;
    const int32_t t =
        zfx::add_q31(zfx::sat_q31(2 * int64_t(h) * h), zfx::sat_q31(2 * int64_t(c) * r));
    const int32_t s = NR_Fixed_sqrt(static_cast<uint32_t>(t), sqrt_coef);
    const int32_t v = zfx::sat_q31(int64_t(h + s) << 16);
    if (v < 65536) return 0;
    const int32_t q = v >> 17;
    if (q == 0) return 0;
    if (q >= c) return zfx::kQ15Max;
    return static_cast<int16_t>((q << 15) / c);
}

// Q15 gain c applied as (g * c * 2) >> 16, saturated.
int16_t attenuate(int16_t g, int16_t c) {
    return static_cast<int16_t>(zfx::mul_q15_q31(g, c) >> 16);
}

int16_t floor_factor(int k) {
    if (k < 86) return 23198;
    if (k < 99) return 16423;
    return 11627;
}

// Bins of the suppression depth that the tone hold shields.
bool tone_bins(const NR_struct* nr, int k) {
    return nr->lowband_end <= k && k < nr->lowband_end + 2 * nr->tone_half_win;
}

int16_t with_depth(int16_t g, int32_t depth) {
    return zfx::sat_q15((2 * int64_t(g) * depth + (32767 - int64_t(depth)) * 65536) >> 16);
}

}  // namespace

extern "C" {

void WB_NR_SpectrumSmoothing(nr_chan* ch, NR_struct* nr) {
    ch->gain_noise_exp = ch->noise_exp;
    int16_t* n = zwb::gain_work_storage(nr);
    zwb::for_each_band(nr, [&](int b, int first, int size) {
        for (int k = first; k < first + size; ++k) n[k] = zwb::hi16(ch->noise_band[b]);
    });
    const int16_t* win = nr->window;
    zwb::for_each_band(nr, [&](int b, int first, int size) {
        const int half = b < 2 ? 1 : (b <= 8 ? 3 : 5);
        const int16_t* kernel =
            win + (b < 2 ? zwb::kKernel3 : (b <= 8 ? zwb::kKernel7 : zwb::kKernel11));
        smooth_band(n, kernel, half, first, size, nr->bin_work);
    });
}

void WB_NR_SuppressGainEst(nr_chan* ch, NR_struct* nr, nr_chan*) {
    const int32_t* spec = ch->fft_buf;
    const int pe = ch->prev_power_exp;
    const int e = ch->spec_exp;
    const int ne = ch->gain_noise_exp;
    const int sp = zfx::sat_q15(int32_t(pe) + 17);
    const int sc = zfx::sat_q15(2 * int32_t(e) + 18);
    const int dp = pe - 1 - ch->prev_noise_exp;
    ch->prev_power_exp = zfx::sat_q15(2 * int32_t(e) + 1);
    ch->prev_noise_exp = static_cast<int16_t>(ne);
    int16_t* gw = zwb::gain_work_storage(nr);
    ch->gain_work = gw;
    int16_t* pp = ch->prev_power;
    int16_t* pn = ch->prev_noise;
    const int16_t* g = ch->gain;
    const int16_t* bw = nr->bin_work;

    for (int k = 1; k < zwb::kBins; k += 2) {
        // Decision-directed term from last hop's gain and power over last hop's noise.
        const int32_t g2 = (zfx::mul_q15_q31(g[k], g[k]) >> 15) & ~int32_t(1);
        const int32_t a = zfx::sat_q31(int64_t(g2) * pp[k - 1]);
        // round(A x level_factor / 32768): the Q15 weight taken as the Q31 value it stands for.
        int32_t b = zfx::sat_q31((int64_t(a) * ch->level_factor + 16384) >> 15);
        if (b < 0) b = 0;
        int32_t xi_dd = Fixed_Divide(b, pn[k - 1], static_cast<uint16_t>(dp), 9);
        const int16_t bs = zwb::hi16(zfx::shl_q31(b, sp < 32 ? sp : 32));
        if (xi_dd > bs && zfx::cls_q15(bs) > 6) xi_dd = bs;
        pn[k - 1] = bw[k];

        // Posterior SNR of this hop.
        const int32_t p = zwb::bin_power(spec, k);
        const int32_t p2 = zfx::add_q31(p, p);
        pp[k - 1] = static_cast<int16_t>(p2 >> 16);
        int32_t gamma = Fixed_Divide(p2, bw[k], static_cast<uint16_t>(2 * e - ne), 9);
        const int16_t ps = zwb::hi16(zfx::shl_q31(p2, sc < 32 ? sc : 32));
        if (gamma > ps && zfx::cls_q15(ps) > 4) gamma = ps;
        if (gamma < kGammaMin) gamma = kGammaMin;

        const int32_t xi =
            gamma > kGammaDirect
                ? gamma
                : zfx::add_q31(248 * gamma, zfx::sat_q31(int64_t(65288) * xi_dd)) >> 16;
        gw[k] = suppression_gain(xi, gamma, nr->cnst.sqrt_coef);
    }
    gw[0] = gw[1];

    // High bands without speech presence lose 9 dB (3 dB while the output is loud).
    if (ch->music_flag == 0 && ch->tone_cnt == 0 && nr->band_cnt >= 14) {
        const int16_t f = ch->loud_flag ? 23171 : 11585;
        int p = zfx::clamp<int>(nr->hf_start_bin, 0, zwb::kBins);
        for (int b = 13; b < zwb::band_count(nr); ++b) {
            const int size = nr->band_size[b];
            if (ch->band_presence[b] <= 499 && size >= 1)
                for (int k = p; k < p + size && k < zwb::kBins; ++k) gw[k] = attenuate(gw[k], f);
            p = zfx::clamp(p + size, 0, zwb::kBins);
        }
    }

    // Even bins between their odd neighbours; their powers for the next hop.
    for (int j = 0; j < zwb::kBins / 2 - 1; ++j) {
        gw[2 * j + 2] = static_cast<int16_t>((int32_t(gw[2 * j + 1]) + gw[2 * j + 3]) >> 1);
        const int16_t re = zwb::re_of(spec, 2 * j + 2), im = zwb::im_of(spec, 2 * j + 2);
        const int32_t pe2 = zfx::add_q31(zfx::mul_q15_q31(re, re), zfx::mul_q15_q31(im, im));
        pp[2 * j + 1] = static_cast<int16_t>(pe2 >> 16);
    }

    // Outside speech, small gain rises advance by a quarter per hop.
    if (ch->speech_flag == 0 && ch->loud_flag == 0) {
        for (int k = 1; k < zwb::kBins; ++k) {
            const int32_t d = int32_t(gw[k]) - g[k];
            if (d >= 1 && d < kRiseLimit) gw[k] = static_cast<int16_t>(g[k] + (d >> 2));
        }
    }
}

void WB_NR_SuppressGainSmoothing(nr_chan* ch, NR_struct* nr, nr_chan*) {
    int16_t* gw = zwb::gain_work_storage(nr);
    int16_t* bw = nr->bin_work;
    const int16_t* kernel = nr->window + zwb::kKernel9;
    zwb::for_each_band(
        nr, [&](int, int first, int size) { smooth_band(gw, kernel, 4, first, size, bw); });
    // Floor from the smoothed gain, lower in the top bins; entries from 128 on are scratch.
    for (int k = 0; k < kGainArray; ++k) {
        const int16_t fl = attenuate(zfx::clamp<int16_t>(bw[k], 3277, 9830), floor_factor(k));
        if (gw[k] < fl) gw[k] = fl;
    }
    int64_t sum = 0;
    for (int k = 0; k < kMeanBins; ++k) sum += gw[k];
    ch->mean_gain = static_cast<int16_t>(zfx::clamp<int64_t>(2 * 723 * sum, 0, zfx::kQ31Max) >> 16);

    // Uplink: with little gain in the low band, the bins above it are halved.
    if (nr->lowband_gate_off || ch->tone_cnt != 0 || !zwb::uplink(nr)) return;
    const int end = nr->lowband_end;
    int32_t m = 0;
    for (int k = kGateFirst; k < end && k < zwb::kBins; ++k)
        m = zfx::add_q31(m, zfx::mul_q15_q31(gw[k], 2730));
    if ((m >> 16) < 16384 && end <= zwb::kBins - 1)
        for (int k = end < 0 ? 0 : end; k < zwb::kBins; ++k) gw[k] = zfx::mul_r_q15(gw[k], 16384);
}

void WB_NR_SuppressGainApply(nr_chan* ch, NR_struct* nr) {
    const int16_t* gw = zwb::gain_work_storage(nr);
    int16_t* g = ch->gain;
    const int32_t depth = ch->nr_strength;
    const int32_t shielded = depth > ch->tone_hold ? depth - ch->tone_hold : 0;
    for (int k = 0; k < zwb::kBins; ++k)
        g[k] = with_depth(gw[k], tone_bins(nr, k) ? shielded : depth);

    if (zwb::uplink(nr) && nr->es_gain_limit_on) {
        const int16_t* eg = nr->echo_band_gain;
        for (int k = 0; k <= 4; ++k)
            if (g[k] > eg[0]) g[k] = eg[0];
        for (int i = 1; i < kEchoBands; ++i)
            for (int k = 8 * i - 3; k <= 8 * i + 4; ++k)
                if (g[k] > eg[i]) g[k] = eg[i];
    }
    if (ch->nr_level == kMaxLevel || nr->nr_apply_off != 0) return;
    if (nr->nr_dir == NR_DIR_DL && nr->dl_quiet_pass_off == 0 && ch->nr_level >= 5 &&
        ch->noise_level <= 499)
        for (int k = 0; k < zwb::kBins; ++k) g[k] = zfx::kQ15Max;

    int32_t* spec = ch->fft_buf;
    for (int k = 1; k < zwb::kBins; ++k) {
        spec[2 * k] = static_cast<int32_t>((int64_t(spec[2 * k]) * g[k]) >> 15);
        spec[2 * k + 1] = static_cast<int32_t>((int64_t(spec[2 * k + 1]) * g[k]) >> 15);
    }
    spec[0] = 0;
}

void WB_NR_UAD(NR_struct* nr, DRC_struct* drc, nr_chan* ch, nr_chan*) {
    const bool ul = zwb::uplink(nr);
    const int16_t thr = ul ? drc->ul_gain.exp_level : drc->dl_gain.exp_level;
    int16_t peak = 0;
    for (int j = 0; j < zwb::kHop; ++j) {
        const int16_t a = zfx::abs_q15(ch->pcm[j]);
        if (a > peak) peak = a;
    }
    if (ul) peak = NDC_Signal_Level_Calibration(peak, 40, drc->ul_gain.gain_idx, 1);
    NDC_Smooth(&ch->out_level, peak, 6554, 32022);
    const int16_t inst = zfx::sub_q15(peak, thr);
    int16_t ex = zfx::sub_q15(ch->out_level, thr);
    if (ex < 0) ex = 0;

    if (inst < 100 && ch->speech_flag == 0)
        ch->quiet_cnt = static_cast<uint16_t>(ch->quiet_cnt < 0xFFFF ? ch->quiet_cnt + 1 : 0xFFFF);
    else
        ch->quiet_cnt = 0;
    if (ex >= 1501 && ch->quiet_cnt < 5)
        ch->loud_flag = 1;
    else if (ex <= 999)
        ch->loud_flag = 0;

    // The minimum window restarts once the output rises after a quiet stretch.
    if (zwb::hi16(ch->noise_level) <= 7 && ch->out_level <= 31 && ch->mean_gain < 8192)
        ch->min_restart_done = 0;
    if (ex >= 51 && ch->min_restart_done == 0) {
        ch->min_restart_done = 1;
        ch->min_phase = static_cast<uint16_t>((ch->nr_frame_cnt & 127) + 2);
        for (int b = 0; b < NR_BANDS_MAX; ++b) ch->min_b[b] = ch->min_a[b];
        ch->min_b_exp = ch->min_a_exp;
    }
    ch->nr_frame_cnt = static_cast<uint16_t>(ch->nr_frame_cnt + 1);
    if (ch->nr_frame_cnt >= 16384) ch->nr_frame_cnt = 8192;
}

}  // extern "C"
