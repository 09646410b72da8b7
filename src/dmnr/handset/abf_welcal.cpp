// Well-calibrated VADs: the fixed and difference beams of every band, and per
// VAD set (band 1 of the beams; the speech-band pair when the calibration holds
// its weights) three cues merged into the block's speech value: the beams'
// power ratio, how much of the fixed beam a 20-tap shadow filter predicts from
// the difference beam, and how large its prediction error stays. A high-band
// rule can raise the result. Also the NLMS record routines of the shadow filters.
#include <algorithm>

#include "cb/cb_fixed.h"
#include "dmnr/handset/abf_fixed.h"
#include "dmnr/ntd_struct.h"

namespace {

using zdmnr::kC08;
using zdmnr::kC09;
using zdmnr::pack;
using zdmnr::smooth;
using zdmnr::track;

constexpr int16_t kHbStart = 14000;  // high-band rule: from 0 here ...
constexpr int16_t kHbSpan = 18767;   // ... to full scale this far above

int32_t p1(uint32_t w) {
    return norm_r_shift_32(w, 1);
}
int32_t p3(uint32_t w) {
    return norm_r_shift_32(w, 3);
}

// The head of a VAD set: its smoothed powers, tracked ratios, levels and result.
struct Head {
    int32_t& pow_bm;
    int32_t& pow_fbf;
    int16_t& ratio_min;
    int16_t& ratio2_min;
    int16_t& ratio2_slow;
    int16_t& pr_vad;
    uint16_t pr_base_cal;
    int16_t pr_base_param;
};

// Slow rise, almost instant fall.
int16_t min_tracker(int16_t old, int16_t r, int16_t c_rise) {
    return track(old, r, old < r ? c_rise : int16_t(1));
}

void pr_vad(const Head& h, uint32_t x, uint32_t d, int32_t est_pow, int16_t offset) {
    h.pow_fbf = smooth(h.pow_fbf, p1(d), kC08);
    h.pow_bm = smooth(h.pow_bm, p1(x), kC08);
    const int32_t bm10 = zfx::add_q31(h.pow_bm, 10);
    h.ratio_min = min_tracker(h.ratio_min, q15_ratio(bm10, zfx::add_q31(h.pow_fbf, 10)), 32600);
    h.ratio2_min = min_tracker(h.ratio2_min, q15_ratio(bm10, zfx::add_q31(est_pow, 10)), 32600);
    h.ratio2_slow = min_tracker(h.ratio2_slow, h.ratio2_min, 32700);
    // Full while the tracked ratio is at most 0.2 base, 0 from 0.75 base on.
    const int32_t level = h.pr_base_param >= 1 ? int32_t(h.pr_base_param) : int32_t(h.pr_base_cal);
    const int16_t base = zfx::sat_q15(level + offset);
    const int16_t m = std::min(h.ratio2_slow, h.ratio_min);
    const int16_t A = zfx::mul_r_q15(base, 18023), B = zfx::mul_r_q15(base, 6553);
    const int16_t t = zfx::sub_q15(A, zfx::sub_q15(m, B));
    if (t < 1)
        h.pr_vad = 0;
    else if (A == 0 || A <= t)
        h.pr_vad = 32767;
    else
        h.pr_vad = zdmnr::frac_q15(t, A);
}

// Q15 residual feature of a shadow filter: twice the square root of its error
// to desired power ratio, smoothed slowly upwards and faster downwards.
int16_t residual_feature(const DMNR_shadow_vad_struct& r, int16_t old) {
    const int32_t ratio = q15_ratio(r.nlms.out_pow, r.nlms.d_pow);
    const int16_t q = zcb::sqrt_q15(uint32_t(ratio) << 16);
    const int16_t f = q >= 16384 ? int16_t(32767) : int16_t(2 * q);
    return old < f ? zdmnr::mix(old, 32735, f, 32) : zdmnr::mix(old, 32440, f, 327);
}

// Coefficient power above the bias and floor, relative to the floor (Q15).
int16_t coef_ratio(const DMNR_shadow_vad_struct& r, int32_t bias) {
    const int32_t mask = ~int32_t(0xFFFF);
    const int32_t t32 = zfx::sub_q31(zfx::sub_q31(r.coef_pow, r.coef_floor) & mask,
                                     zfx::add_q31(bias, r.coef_floor) & mask);
    const int16_t t = zfx::extract_h(t32);
    const int16_t hf = zfx::extract_h(r.coef_floor);
    if (t < 1) return 0;
    if (hf == 0 || t >= hf) return 32767;
    return zdmnr::frac_q15(t, hf);
}

int32_t coef_bias(int16_t idx) {
    switch (idx) {
        case 0:
            return 300 << 16;
        case 1:
            return 0;
        case 2:
            return 600 << 16;
        default:
            return 2000 << 16;
    }
}

// Holds the norm of coefficients 4..19 near 13312; returns that norm.
int32_t limit_coefficients(DMNR_shadow_vad_struct& r, int32_t* energy) {
    int32_t v = 0;
    for (int k = 4; k < DMNR_WCV_TAPS; ++k) v = zfx::add_q31(v, p3(r.coef[k]));
    *energy = v;
    const int32_t n = Fixed_sqrt(uint32_t(v));
    if (n >= 13313) {
        const auto g = static_cast<int16_t>(436207616 / n);
        for (uint32_t& c : r.coef)
            c = pack(zfx::mul_r_q15(zdmnr::re(c), g), zfx::mul_r_q15(zdmnr::im(c), g));
    }
    return n;
}

// The floor of the coefficient power: the window minimum once enough quiet
// blocks were seen, else the power itself, rising at a speech-dependent rate.
void coef_floor(DMNR_shadow_vad_struct& r, int32_t v, int32_t count, int16_t pr, bool early) {
    const bool windowed = count > 1022;
    const int32_t target = windowed ? r.win_floor : v;
    int32_t c;
    if (r.coef_floor < target) {
        const int32_t add =
            windowed ? (int32_t(pr) * 512 + 32768) >> 16 : (int32_t(pr) * 1024 + 32768) >> 16;
        c = ((windowed ? 32511 : 32255) + add) << 16;
    } else {
        c = 0x73330000;
    }
    r.coef_floor = smooth(r.coef_floor, target, c);
    if (early) r.coef_floor = r.coef_pow;
}

// The shadow record's NLMS filter over its own 20-tap areas.
void own_areas(DMNR_shadow_vad_struct& r) {
    r.nlms.coef = r.coef;
    r.nlms.hist = r.hist;
    r.nlms.taps = std::min<uint16_t>(r.nlms.taps, DMNR_WCV_TAPS);
    if (r.nlms.pos >= r.nlms.taps) r.nlms.pos = 0;
}

// One block of a shadow VAD with the coefficient-power cap of its set.
int32_t shadow_vad(DMNR_shadow_vad_struct* r, int32_t cap, uint32_t x, uint32_t d, int32_t count,
                   int16_t pr, bool early) {
    own_areas(*r);
    nlms_rec& n = r->nlms;
    const uint32_t old = nlms_update_TDL(&n, x);
    n.mu = 16384;
    nlms_update_sig_pwr(&n, x, old);
    nlms_update(&n, d, 1);
    update_nlms_pwr(&n, d);
    r->est_pow = smooth(r->est_pow, p1(pack(n.est[0], n.est[1])), kC08);

    int32_t v;
    const int32_t norm = limit_coefficients(*r, &v);
    r->coef_pr = static_cast<uint16_t>(coef_ratio(*r, coef_bias(r->bias_idx)));
    const int32_t c_pow =
        r->coef_pow < v ? 0x13330000 : zfx::clamp<int32_t>(r->coef_fall, 0, 32767) * 65536;
    r->coef_pow = std::min(cap, smooth(r->coef_pow, v, c_pow));
    r->coef_pow_fast = smooth(r->coef_pow_fast, v, r->coef_pow_fast < v ? 0x53330000 : 0x70000000);
    if (r->win_count == 0) {
        r->win_floor = std::min(r->win_min, r->coef_pow_fast);
        r->win_min = r->coef_pow_fast;
    } else {
        r->win_floor = std::min(r->win_floor, r->coef_pow_fast);
        r->win_min = std::min(r->win_min, r->coef_pow_fast);
    }
    r->win_count = r->win_count >= r->win_len ? 0 : r->win_count + 1;
    coef_floor(*r, v, count, pr, early);
    return norm;
}

// One VAD set: shadow filter, residual feature, power ratio and the merged value.
int16_t vad_set(DMNR_shadow_vad_struct& sh, int32_t cap, const Head& h, int16_t& res, uint32_t x,
                uint32_t d, const DMNR_bankB* s, int16_t offset) {
    shadow_vad(&sh, cap, x, d, static_cast<int32_t>(s->quiet_b1_count), h.pr_vad,
               s->blk_count < 450);
    res = s->welcal.welcal_res_on != 0 ? residual_feature(sh, res) : int16_t(0);
    pr_vad(h, x, d, sh.est_pow, offset);
    return calc_instant_welcal_VAD(h.pr_vad, static_cast<int16_t>(sh.coef_pr), res);
}

Head first_head(DMNR_welcal_struct& w) {
    return Head{w.pow_bm,      w.pow_fbf, w.ratio_min, w.ratio2_min,
                w.ratio2_slow, w.pr_vad,  w.wa_level,  static_cast<int16_t>(w.wcv_w64)};
}

Head second_head(DMNR_welcal_head_struct& h) {
    return Head{h.pow_bm,      h.pow_fbf, h.ratio_min,   h.ratio2_min,
                h.ratio2_slow, h.pr_vad,  h.pr_base_cal, h.pr_base_param};
}

// Beams of all bands and of the speech-band pair.
void form_beams(DMNR_bankB* s) {
    const bool bypass = s->cal_missing != 0;
    const auto shift = static_cast<int16_t>(s->cal_weight_shift);
    for (int b = 0; b < DMNR_BANDS; ++b) {
        const uint32_t W = pack(s->cal_weight[b][0], s->cal_weight[b][1]);
        zdmnr::beams(&s->fbf_out[b], &s->bm_out[b], s->mic1_prev[b], s->mic2_prev[b],
                     s->mic1_cur[b], s->mic2_cur[b], W, bypass, shift);
    }
    if (s->welcal.speech_band_on != 0) {
        const uint32_t W =
            pack(static_cast<int16_t>(s->wcv_ref[0]), static_cast<int16_t>(s->wcv_ref[1]));
        zdmnr::beams(&s->sband_fbf, &s->sband_bm, s->sband1_prev, s->sband2_prev, s->sband1_cur,
                     s->sband2_cur, W, bypass, static_cast<int16_t>(s->wcv_shift));
    }
}

}  // namespace

extern "C" {

int16_t Well_cal_Cal_VAD(DMNR_bankB* s) {
    const ntd_type_ctrl_struct* t = s->ntd != nullptr ? ntd_get_current_spec(s->ntd) : nullptr;
    const int16_t offset = t != nullptr ? static_cast<int16_t>(t->offset) : int16_t(0);
    form_beams(s);
    DMNR_welcal_struct& w = s->welcal;
    s->welcal_vad = vad_set(w.shadow[0], w.coef_pow_cap[0], first_head(w), s->res_feat,
                            s->bm_out[1], s->fbf_out[1], s, offset);
    if (w.speech_band_on != 0) {
        s->welcal_rec2.pr_base_param = static_cast<int16_t>(w.wcv_w66);
        const int16_t v = vad_set(w.shadow[1], w.coef_pow_cap[1], second_head(s->welcal_rec2),
                                  s->res_feat2, s->sband_bm, s->sband_fbf, s, 0);
        s->welcal_vad = std::max(s->welcal_vad, v);
    }
    const int16_t hb =
        calc_HB_VAD(uint16_t(s->vad12_diff), uint16_t(s->vad1_hi), uint16_t(s->vad1_lo));
    if (hb > s->welcal_vad && w.wcv_store_on != 0) s->welcal_vad = hb;
    return s->welcal_vad;
}

int32_t calc_shadow_VAD(DMNR_shadow_vad_struct* r, uint32_t x, uint32_t d, int32_t count,
                        int16_t pr, uint16_t early) {
    return shadow_vad(r, zfx::kQ31Max, x, d, count, pr, early != 0);
}

void calc_PR_VAD(DMNR_welcal_head_struct* h, uint32_t x, uint32_t d, int32_t est_pow,
                 uint16_t offset) {
    pr_vad(second_head(*h), x, d, est_pow, static_cast<int16_t>(offset));
}

int16_t calc_instant_welcal_VAD(int16_t pr, int16_t cp, int16_t res) {
    const int16_t m =
        zfx::add_q15(zfx::mul_r_q15(res, cp), zfx::mul_r_q15(zfx::sub_q15(32767, res), pr));
    const int16_t u = zfx::sub_q15(32767, m);
    const int16_t sq = zfx::mul_r_q15(u, u);
    // Full while (1 - mix)^2 < 0.8, then falling linearly to 0 at mix = 0.
    if (sq < 26214) return 32767;
    const int32_t k = ((int32_t(sq) - 26214) * 40960 + 32768) >> 16;
    if (k == 0 || k < -4096) return 32767;
    return static_cast<int16_t>(32767 - std::min<int32_t>(8 * k, 32767));
}

int16_t calc_HB_VAD(uint16_t a, uint16_t b, uint16_t c) {
    const int32_t diff = int32_t(static_cast<int16_t>(a)) * 65536;
    const int32_t span =
        zfx::sat_q31((int64_t(static_cast<int16_t>(b)) - static_cast<int16_t>(c)) * 65536);
    const int32_t X = int32_t(zfx::extract_h(diff >> 1)) + zfx::extract_h(span >> 1);
    return zdmnr::ramp_q15(X, kHbStart, kHbSpan);
}

void nlms_change_coeff(uint32_t** field, uint32_t* coef) {
    if (field != nullptr) *field = coef;
}

uint32_t nlms_update_TDL(nlms_rec* r, uint32_t x) {
    if (r->taps == 0 || r->hist == nullptr) return 0;
    r->pos = r->pos == 0 || r->pos > r->taps ? uint16_t(r->taps - 1) : uint16_t(r->pos - 1);
    const uint32_t old = r->hist[r->pos];
    r->hist[r->pos] = x;
    return old;
}

void nlms_update_sig_pwr(nlms_rec* r, uint32_t x_new, uint32_t x_old) {
    r->sig_pow = zfx::add_q31(r->sig_pow, zfx::sub_q31(p3(x_new), p3(x_old)));
    // The normaliser of the beamformer filters on the record's power and bias.
    DMNR_nlms_ctl_struct c{};
    c.pwr = r->sig_pow;
    c.mu = r->mu;
    shl_pwr_bias_abf(&c, static_cast<int16_t>(r->shift_a + r->shift_b), 1, r->bias);
    r->mu = c.mu;
    r->inv_scale = c.pwr_inv;
    r->exp = c.pwr_exp;
    r->mant = c.pwr_mant;
}

uint32_t nlms_update(nlms_rec* r, uint32_t d, uint16_t posterior) {
    if (r->coef == nullptr || r->hist == nullptr) return 0;
    auto* w = reinterpret_cast<int16_t*>(r->coef);
    const auto taps4 = static_cast<int16_t>(r->taps / 4);
    r->out = nlms_abf(d, r->mu, taps4, 0, r->est, r->hist, w, r->inv_scale, r->exp, r->mant, 0,
                      r->shift_a, r->shift_c, r->pos);
    if (posterior != 0)
        r->out = nlms_abf(d, r->mu, taps4, 0, r->est, r->hist, w, r->inv_scale, r->exp, r->mant, 1,
                          r->shift_a, r->shift_c, r->pos);
    return r->out;
}

void update_nlms_pwr(nlms_rec* r, uint32_t d) {
    r->out_pow = smooth(r->out_pow, p1(r->out), kC09);
    r->d_pow = smooth(r->d_pow, p1(d), kC09);
}

}  // extern "C"
