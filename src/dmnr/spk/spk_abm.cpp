// The loudspeaker beamformer's adaptive core: the blocking matrix (two 4-tap
// complex NLMS filters predicting microphone 2 from the history of microphone
// 1, whose errors are noise references with the talker blocked) with the
// speech and confidence indicators it derives, and the spatial filter (a main
// and a shadow 8-tap filter that cancel the noise reference from the delayed
// microphone 1). Also the loudspeaker NLMS kernel and its step normaliser.
#include <algorithm>

#include "dmnr/dmnr_kernels.h"
#include "dmnr/dmnr_lifecycle.h"
#include "dmnr/handset/abf_stages.h"
#include "dmnr/spk/spk_stages.h"

namespace {

using zdmnr::im;
using zdmnr::pack;
using zdmnr::re;
using zdmnr::smooth;
using zdmnr::track;

constexpr int kBands = DMNR_BANDS;
constexpr int16_t kQ15One = 32767;
constexpr int16_t kVtSpeech = 8192;
constexpr int32_t kC0977 = 0x7D000000;  // 0.9766 (64000 / 65536) in Q31

// Both halves of a packed value halved (arithmetic shift) or doubled (saturating).
uint32_t halve(uint32_t w) {
    return pack(static_cast<int16_t>(re(w) >> 1), static_cast<int16_t>(im(w) >> 1));
}
uint32_t twice(uint32_t w) {
    return zdmnr::shift_halves(w, 1);
}

int32_t power(uint32_t w, int16_t s) {
    return norm_r_shift_32(w, s);
}

// A delay line of n taps (newest first) moves on by one tap and takes x.
void push(uint32_t* line, int n, uint32_t x) {
    for (int t = n - 1; t > 0; --t) line[t] = line[t - 1];
    if (n > 0) line[0] = x;
}

// The input power of the n taps of a line, saturated: the sliding power of a
// line whose sum can saturate, kept exact so that it cannot drift.
int32_t line_power(const uint32_t* line, int n, int16_t s) {
    int32_t p = 0;
    for (int t = 0; t < n; ++t) p = zfx::add_q31(p, power(line[t], s));
    return p;
}

int taps_of(const nlms_band_rec& r, int most) {
    return zfx::clamp<int>(r.taps, 0, most);
}

// The 0.5 smoother of a magnitude: (|re| + |im|) x 32766 and the old value x 32768.
int16_t half_smooth(int16_t old, uint32_t w) {
    return static_cast<int16_t>((int32_t(zdmnr::mag1(w)) * 32766 + int32_t(old) * 32768) >> 16);
}

bool quiet_block(const DMNR_spk_bankB* b) {
    return b->vt.vt_vad_prob <= kVtSpeech && b->abm_speech < 8;
}

// The filter's estimate (real, imaginary) from the last step.
uint32_t estimate(const nlms_band_rec& r) {
    return pack(r.y[0], r.y[1]);
}

// ---- blocking matrix, stage 1: the two filters per band ----------------------------------

void blocking_filters(DMNR_spk_bankB* b) {
    abf_coef_rec* taps = b->bank_a;
    abf_line_rec* lines = b->line_rec;
    for (int k = 0; k < kBands; ++k) {
        const uint32_t x1 = halve(b->mic1_cur[k]), x2 = halve(b->mic2_cur[k]);
        uint32_t* line = lines->w_abm1[k];
        push(line, DMNR_ABM_TAPS, x1);
        nlms_band_rec& f1 = b->abm1[k];
        nlms_band_rec& f2 = b->abm2[k];
        f1.pow_acc = line_power(line, DMNR_ABM_TAPS, 0);
        f1.mu = 22937;
        const auto sh = static_cast<int16_t>(abm_step_shift[k]);
        shl_pwr_bias_abf_spk(&f1, sh, 1);
        const uint32_t e1 =
            nlms_abf_spk(x2, f1.mu, int16_t(taps_of(f1, DMNR_ABM_TAPS)), 0, f1.y, line,
                         taps->w_abm1[k], 0, f1.norm_exp, f1.norm_mant, 0, uint16_t(sh), 1, 1);
        const uint32_t e2 =
            nlms_abf_spk(x2, f2.mu, int16_t(taps_of(f2, DMNR_ABM_TAPS)), 0, f2.y, line,
                         taps->w_abm2[k], 0, f1.norm_exp, f1.norm_mant, 0, uint16_t(sh), 1, 1);
        b->abm_err1[k] = twice(e1);
        b->abm_out[k] = twice(e2);
        // The level of the second filter's leading tap picks the noise ratio's exponent.
        const int lead = 33 - zfx::cls_q31(power(taps->w_abm2[k][0], 0));
        b->pf->ref_shift_cfg[k] = static_cast<int16_t>(zfx::clamp(lead, 3, 5));
    }
}

// ---- blocking matrix, stage 2: indicators and the second filter's step ----------------------

// Residual ratios of bands 0..2; returns their means (m1, m2).
void residual_ratios(DMNR_spk_bankB* b, int16_t* m1, int16_t* m2) {
    int64_t s1 = 0, s2 = 0;
    for (int k = 0; k < 3; ++k) {
        b->abm_pow_mic2[k] = smooth(b->abm_pow_mic2[k], power(b->mic2_cur[k], 1), zdmnr::kC08);
        b->abm_pow_err1[k] = smooth(b->abm_pow_err1[k], power(b->abm_err1[k], 1), zdmnr::kC08);
        b->abm_pow_err2[k] = smooth(b->abm_pow_err2[k], power(b->abm_out[k], 1), zdmnr::kC08);
        const int32_t mic2 = zfx::add_q31(b->abm_pow_mic2[k], 8);
        const int16_t r1 = ratio16(zfx::add_q31(b->abm_pow_err1[k], 8), mic2);
        const int16_t r2 = ratio16(zfx::add_q31(b->abm_pow_err2[k], 8), mic2);
        b->abm_ratio1[k] = track(b->abm_ratio1[k], r1, b->abm_ratio1[k] < r1 ? 256 : 16384);
        b->abm_ratio2[k] = track(b->abm_ratio2[k], r2, b->abm_ratio2[k] < r2 ? 256 : 16384);
        s1 += int64_t(b->abm_ratio1[k]) * 21844;
        s2 += int64_t(b->abm_ratio2[k]) * 21844;
    }
    *m1 = zfx::extract_h(zfx::sat_q31(s1));
    *m2 = zfx::extract_h(zfx::sat_q31(s2));
}

// Microphone-2 dominance over the first filter's residual in bands 0 and 1.
void dominance(DMNR_spk_bankB* b) {
    b->vt.abm_dom_flag = 0;
    for (int k = 0; k < 2; ++k) {
        const int32_t den = zfx::sat_q31(int64_t(zfx::add_q31(b->abm_pow_err1[k], 64)) * 512);
        const int16_t r = ratio16(zfx::add_q31(b->abm_pow_mic2[k], 64), den);
        int16_t& fast = b->abm_dom_fast[k];
        int16_t& slow = b->abm_dom_slow[k];
        fast = static_cast<int16_t>((int32_t(fast) * 58980 + int32_t(r) * 6554) >> 16);
        const int32_t step = std::max<int32_t>((int32_t(slow) + 4096) >> 13, 1);
        slow = zfx::sat_q15(slow <= fast ? int32_t(slow) + step : int32_t(slow) - step);
        if (std::min<int32_t>(4 * int32_t(slow), 32767) < fast) b->vt.abm_dom_flag = 5000;
    }
}

int16_t above_floor(int16_t v) {
    return static_cast<int16_t>(std::max<int32_t>(int32_t(v) - 4088, 0));
}

// The speech indicator handed to the noise reducer.
void noise_reducer_speech(DMNR_spk_bankB* b) {
    const bool mic1_main = b->frame_main_mic == DMNR_MAIN_MIC1;
    int16_t s = std::max(b->vt.vt_vad_prob, b->abm_speech);
    if (b->pf_stationary_only != 0) {
        s = mic1_main ? above_floor(std::max(b->vad1_lo, b->vad1_hi))
                      : above_floor(std::max(b->vad2_lo, b->vad2_hi));
    } else if (!mic1_main) {
        s = above_floor(b->vad2_lo);
    } else if (b->speech_vad_always == 1 || b->abm_frames <= 799) {
        s = std::max(s, above_floor(b->vad1_lo));
    }
    b->spk_speech = s;
}

void confidence(DMNR_spk_bankB* b) {
    const vt_rec& vt = b->vt;
    const bool fb_gate = vt.ref_fb_gate != 0 && b->fb_noise_flag != 0 && b->fsh_frame == 0;
    const bool block_gate = vt.ref_block_gate != 0 && vt.mic2_block_prob > 16384;
    if (fb_gate || block_gate)
        b->abm_frames = static_cast<int16_t>(std::max<int32_t>(b->abm_frames - 1, 0));
    else if (b->abm_speech > 16384)
        b->abm_frames = static_cast<int16_t>(std::min<int32_t>(b->abm_frames + 1, 1000));
}

// The second filter adapts, per band at the ratio of the two filters' difference
// to its own residual, while the first one cancels microphone 2 coherently.
void second_filter_step(DMNR_spk_bankB* b) {
    const bool allowed =
        b->abm_coherence > 8192 &&
        (b->fb_noise_flag != 0 ? b->vt.ref_fb_gate == 0 : b->vt.vt_vad_prob > kVtSpeech);
    for (int k = 0; k < kBands; ++k) {
        if (!allowed) {
            b->abm2[k].mu = 0;
            continue;
        }
        const uint32_t y1 = estimate(b->abm1[k]), y2 = estimate(b->abm2[k]);
        const uint32_t diff = pack(zfx::sub_q15(re(y1), re(y2)), zfx::sub_q15(im(y1), im(y2)));
        b->abm_diff_pow[k] = smooth(b->abm_diff_pow[k], power(diff, 1), zdmnr::kC09);
        b->abm_ref_pow[k] = smooth(b->abm_ref_pow[k], power(b->abm_out[k], 1), zdmnr::kC09);
        b->abm2[k].mu = static_cast<uint16_t>(
            ratio16(zfx::add_q31(b->abm_diff_pow[k], 8), zfx::add_q31(b->abm_ref_pow[k], 8)));
    }
    if (b->abm_hb_step_on == 1)
        for (int k = 8; k < kBands; ++k) b->abm2[k].mu = 9831;
}

void indicators(DMNR_spk_bankB* b) {
    int16_t m1, m2;
    residual_ratios(b, &m1, &m2);
    dominance(b);
    const int16_t coherent = m1 < 16000 ? kQ15One : 0;
    b->abm_coherence =
        track(b->abm_coherence, coherent, b->abm_coherence < coherent ? 26214 : 29490);
    b->abm_ratio2_mean = m2;
    const PF_spk* pf = b->pf;
    const int16_t T = (m2 < 16384 && pf->pf_vad_lo >= 4096 && pf->pf_vad_b1 > 4095) ? kQ15One : 0;
    b->abm_speech = track(b->abm_speech, T, b->abm_speech < T ? 26214 : 29490);
    noise_reducer_speech(b);
    confidence(b);
    second_filter_step(b);
}

// ---- spatial filter ----------------------------------------------------------------------

void sf_lines_and_powers(DMNR_spk_bankB* b) {
    const bool quiet = quiet_block(b);
    for (int k = 1; k < kBands; ++k) {
        nlms_band_rec& sh = b->sf_shadow[k];
        const int L = taps_of(sh, DMNR_SPK_SF_TAPS);
        uint32_t* ref = b->line_rec->w_sf_shadow[k];
        // Sliding powers: at most 8 taps of 2^26 each, so the sums never saturate.
        const int oldest = std::max(L - 1, 0);
        b->sf_ref_pow[k] = zfx::add_q31(
            b->sf_ref_pow[k], zfx::sub_q31(power(b->abm_out[k], 3), power(ref[oldest], 3)));
        b->sf_mic_pow[k] = zfx::add_q31(
            b->sf_mic_pow[k],
            zfx::sub_q31(power(b->mic1_cur[k], 3), power(b->sf_mic_line[k][oldest], 3)));
        push(ref, L, b->abm_out[k]);
        push(b->sf_mic_line[k], L, b->mic1_cur[k]);
        if (quiet) {
            b->sf_mic_lt[k] = smooth(b->sf_mic_lt[k], b->sf_mic_pow[k], kC0977);
            b->sf_ref_lt[k] = smooth(b->sf_ref_lt[k], b->sf_ref_pow[k], kC0977);
            b->sf_gain[k] = ratio16(zfx::add_q31(b->sf_ref_lt[k] >> 4, 64),
                                    zfx::add_q31(b->sf_mic_lt[k], 1024));
        }
        const int64_t g = (int64_t(b->sf_gain[k]) * b->sf_mic_pow[k] + 16384) >> 15;
        sh.pow_acc = std::max({zfx::sat_q31(16 * g), b->sf_ref_pow[k], int32_t(0)});
    }
    b->sf_active = 1;
}

// The main filter's step: none until the blocking matrix is trusted, raised in
// quiet blocks by how far the output magnitude exceeds the shadow's error.
uint16_t main_step(const DMNR_spk_bankB* b, int k) {
    if (b->abm_frames < 200) return 0;
    if (!quiet_block(b)) return 6553;
    const int32_t out = b->sf_out_mag[k];
    const int32_t D = std::max<int32_t>(out - b->sf_shadow_mag[k], 1);
    const int32_t R = std::max<int32_t>(out, 32);
    const int32_t r = D >= R ? 32767 : (D * 32768) / R;
    return static_cast<uint16_t>(zfx::sat_q15(r + 6553));
}

void sf_filters(DMNR_spk_bankB* b) {
    const bool frozen = b->vt.vt_vad_prob == kQ15One;
    for (int k = 1; k < kBands; ++k) {
        const uint32_t d = b->mic1_prev[k];
        const uint32_t* ref = b->line_rec->w_sf_shadow[k];
        nlms_band_rec& sh = b->sf_shadow[k];
        nlms_band_rec& mn = b->sf_main[k];
        const auto L = int16_t(taps_of(sh, DMNR_SPK_SF_TAPS));
        shl_pwr_bias_abf_spk(&sh, 5, 0);
        const uint32_t es = nlms_abf_spk(d, 29490, L, 0, sh.y, ref, b->bank_a->w_sf_shadow[k], 0,
                                         sh.norm_exp, sh.norm_mant, 0, 2, 0, 0);
        sh.err[0] = re(es);
        sh.err[1] = im(es);
        if (!frozen) b->sf_shadow_mag[k] = half_smooth(b->sf_shadow_mag[k], es);
        mn.mu = main_step(b, k);
        const auto Lm = int16_t(taps_of(mn, DMNR_SPK_SF_TAPS));
        uint32_t* w = b->bank_a->w_sf_main[k];
        uint32_t em =
            nlms_abf_spk(d, mn.mu, Lm, 0, mn.y, ref, w, 0, sh.norm_exp, sh.norm_mant, 0, 2, 0, 0);
        if (!frozen) {
            b->sf_out_mag[k] = half_smooth(b->sf_out_mag[k], em);
            if (b->vt.vt_vad_prob <= kVtSpeech && b->abm_speech <= 7)
                em = nlms_abf_spk(d, mn.mu, Lm, 0, mn.y, ref, w, 0, sh.norm_exp, sh.norm_mant, 1, 2,
                                  0, 0);
        }
        // An output more than about 3 dB above its input is replaced by the input.
        const int64_t out_pow = (int64_t(power(em, 0)) * 32844 + 32768) >> 16;
        b->abf_out[k] = out_pow > power(d, 0) ? d : em;
    }
    b->abf_out[0] = b->mic1_prev[0];
}

}  // namespace

extern "C" {

void ABM_process(DMNR_spk_bankB* b) {
    blocking_filters(b);
    if (b->abm_speech_gate == 1) indicators(b);
}

void spatial_filter_spk(DMNR_spk_bankB* b) {
    sf_lines_and_powers(b);
    sf_filters(b);
}

void shl_pwr_bias_abf_spk(nlms_band_rec* r, int16_t sh, int16_t mode) {
    const zdmnr::power_norm n =
        zdmnr::normalise_power(r->pow_acc, sh, mode == 1 ? r->pwr_bias : uint16_t(1), &r->mu);
    r->norm_exp = n.exp;
    r->norm_mant = n.mant;
}

uint32_t nlms_abf_spk(uint32_t d, uint16_t mu, int16_t n, uint16_t, int16_t* y_out,
                      const uint32_t* x, uint32_t* w, uint16_t, int16_t norm_exp,
                      uint16_t norm_mant, uint16_t no_update, uint16_t sh, uint16_t y_shift,
                      uint16_t y_scale) {
    const int taps = zfx::clamp<int>(n, 0, DMNR_SPK_SF_TAPS);
    // estimate conj(w) x, tap t in lane t mod 4, each lane saturating at every step
    int32_t lr[4] = {0, 0, 0, 0}, li[4] = {0, 0, 0, 0};
    int16_t w16[2 * DMNR_SPK_SF_TAPS];
    for (int t = 0; t < taps; ++t) {
        const int16_t wr = re(w[t]), wi = im(w[t]), xr = re(x[t]), xi = im(x[t]);
        w16[2 * t] = wr;
        w16[2 * t + 1] = wi;
        int32_t& r = lr[t & 3];
        int32_t& i = li[t & 3];
        r = zfx::mac_q15_q31(zfx::mac_q15_q31(r, wr, xr), wi, xi);
        i = zfx::msu_q15_q31(zfx::mac_q15_q31(i, wr, xi), wi, xr);
    }
    const int32_t Yr = zfx::sat_q31(int64_t(lr[0]) + lr[1] + lr[2] + lr[3]);
    const int32_t Yi = zfx::sat_q31(int64_t(li[0]) + li[1] + li[2] + li[3]);
    const int ys = zfx::clamp<int>(y_shift, 0, 16);
    if (y_scale == 1) {
        y_out[0] = zfx::round_q31_q15(zfx::shl_q31(Yr, ys));
        y_out[1] = zfx::round_q31_q15(zfx::shl_q31(Yi, ys));
    } else {
        y_out[0] = zfx::extract_h(Yr);
        y_out[1] = zfx::extract_h(Yi);
    }
    const zdmnr::nlms_step st{mu, norm_exp, norm_mant, no_update, sh, uint16_t(ys)};
    const uint32_t err = zdmnr::nlms_error_update(d, Yr, Yi, st, taps, x, 0, w16);
    if (no_update == 0)
        for (int t = 0; t < taps; ++t) w[t] = pack(w16[2 * t], w16[2 * t + 1]);
    return err;
}

}  // extern "C"
