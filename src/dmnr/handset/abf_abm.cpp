// Adaptive blocking matrix: per band, microphone 2 less an adaptive estimate of
// it from microphone 1, so that the talker's speech is blocked and the noise
// kept. Filter A adapts in every block (unless frozen); filter B adapts only
// while target speech is likely and leaks towards zero after long non-speech.
// The residual powers of both give three smoothed speech values.
#include <algorithm>

#include "cb/cb_fixed.h"
#include "dmnr/handset/abf_fixed.h"

extern "C" {

// Per-band shift that ABM_calc_nlms hands both to the power bias and to the filter kernels; bands
// 0 to 5 use 2, the higher bands 3.
const uint16_t abm_step_shift[DMNR_BANDS] = {2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
// Q15 limits for filter B's residual ratio: below the limit counts as speech, so a higher index
// makes the detector stricter.
const uint16_t abm_q_thd_normal[4] = {12000, 10000, 8000, 6000};
const uint16_t abm_q_thd_wide[4] = {6000, 4000, 3000, 2000};

}  // extern "C"

namespace {

using zdmnr::im;
using zdmnr::pack;
using zdmnr::re;

constexpr uint16_t kStepA = 22937;  // 0.7
constexpr uint16_t kFrozen = 32767;
constexpr int kTaps = DMNR_ABM_TAPS;

// The wide calibration set switches four things together: filter B's threshold table, the rise
// limit, how the bands are combined and which handover step drains the hold.
bool wide_set(const DMNR_bankB* s) {
    return s->cds.cal_set == DMNR_CAL_SET_WIDE;
}

// The window test of the CB's look direction with its GCC threshold.
uint16_t direction_gate(const DMNR_bankB* s) {
    // A nearly full-scale pd_vad_now opens the gate whatever the direction; otherwise both the
    // window and the GCC threshold must agree.
    if (s->pd_vad_now > 32700) return 32767;
    const int sel = s->abm_vad.abm_gcc_sel & 3;
    // The thresholds for selections 0 to 3 are 2000, 3000, 4000 and 5000.
    const int32_t thr = sel < 3 ? 2000 + 1000 * sel : 5000;
    const bool in_window = s->cb_dir_idx <= s->cb_dir_hi && s->cb_dir_idx >= s->cb_dir_lo;
    return (in_window && s->cb_gcc_win_max > thr) ? 32767 : 0;
}

// Sliding four-tap power of a ring as x enters at pos.
void enter_ring(uint32_t* ring, int pos, uint32_t x, int32_t p, int32_t* pow) {
    *pow = zfx::sub_q31(zfx::add_q31(*pow, p), norm_r_shift_32(ring[pos], 0));
    // The slot may be overwritten only after its old power has been subtracted above; the other
    // way round, the new sample would cancel itself out of the sum.
    ring[pos] = x;
}

// One filter of a band: the one-tap or the four-tap form.
uint32_t run_filter(const DMNR_bankB* s, int b, uint32_t d, uint16_t mu, DMNR_nlms_ctl_struct& r,
                    uint32_t* ring, int16_t* w) {
    const uint16_t k = abm_step_shift[b];
    if (s->abm_vad.abm_alt != 0)
        return nlms_abf_1(d, mu, r.y, ring, w, r.pwr_exp, r.pwr_mant, s->abm_freeze, k);
    return nlms_abf_ABM(d, mu, 0, r.y, ring, w, 0, r.pwr_exp, r.pwr_mant, s->abm_freeze, k, 1,
                        s->abm_tap_pos);
}

// Q15 ratio (a + 8) / (b + 8).
int16_t ratio8(int32_t a, int32_t b) {
    // The offset of 8 keeps the divisor off zero and pulls very weak signals towards a ratio of
    // one: powers of 0 and 0 give 8/8, which reads as noise, not speech.
    return q15_ratio(zfx::add_q31(a, 8), zfx::add_q31(b, 8));
}

// A speech value smoothed towards 32767 (speech) or 0.
int16_t speech_value(int16_t old, bool speech) {
    const int16_t T = speech ? int16_t(32767) : int16_t(0);
    return zdmnr::track(old, T, old < T ? 26214 : 29490);
}

// Upper bound for the coefficient with which filter B's ratio may rise; a larger value means a
// slower rise. The wide-set case is tested last and so overrides the noise case.
int16_t rise_limit(const DMNR_bankB* s) {
    int16_t a = 8192;
    if (s->abm_vad.abm_vad_opt != 1 && s->cb_stat_noise >= 150000) a = 32600;
    if (s->cds.wa_on == 1 && wide_set(s)) a = 32762;
    return a;
}

// Filter B's coefficients shrink by the leakage factor.
void leak_filter_b(DMNR_bankB* s) {
    const int taps = s->abm_vad.abm_alt != 0 ? 1 : kTaps;
    const int16_t leak = s->abm_vad.abm_leak;
    for (auto& band : s->abm_coef_b)
        for (int t = 0; t < taps; ++t)
            for (int16_t& part : band[t]) part = zfx::mul_r_q15(part, leak);
}

}  // namespace

extern "C" {

// Prepares the block's settings and must precede ABM_calc_nlms, which uses the tap position,
// freeze flag, input shift and bias speed set here.
void ABM_runtime_check(DMNR_bankB* s) {
    DMNR_abm_vad_struct& v = s->abm_vad;
    s->abm_speed_now = s->high_snr != 0 ? v.ABM_speed : 0;
    // In four-tap form the position counts down and wraps, 3, 2, 1, 0, 3, so each new sample
    // replaces the oldest one. Any out-of-range value also restarts at 3.
    if (v.abm_alt != 0)
        s->abm_tap_pos = 1;
    else
        s->abm_tap_pos = static_cast<int16_t>(
            (s->abm_tap_pos < 1 || s->abm_tap_pos > kTaps - 1) ? kTaps - 1 : s->abm_tap_pos - 1);
    s->abm_freeze = 0;
    // Blocking detected on microphone 2 freezes adaptation unless the clear flag is exactly 1;
    // having microphone 2 as main microphone freezes it regardless.
    if (s->mic2_block_flag != 0 && s->mic2_block_clear != 1) s->abm_freeze = kFrozen;
    if (s->mic_sel.sel_main_mic == DMNR_MAIN_MIC2) s->abm_freeze = kFrozen;
    s->abm_in_shift = v.abm_alt == 0 ? 1 : 0;
    v.abm_r_thd = 16000;
    v.abm_q_thd =
        wide_set(s) ? abm_q_thd_wide[s->abm_q_idx_wide & 3] : abm_q_thd_normal[s->abm_q_idx & 3];
    s->dir_in_window = direction_gate(s);
}

// Filters every band with A and B, leaving the residuals in abm_out_a and abm_out_b for
// ABM_calc_VAD and the estimates in y for ABM_update_nlms_stepsize.
void ABM_calc_nlms(DMNR_bankB* s) {
    const bool alt = s->abm_vad.abm_alt != 0;
    const int sh = s->abm_in_shift;
    const int pos = alt ? 0 : zfx::clamp<int>(s->abm_tap_pos, 0, kTaps - 1);
    const int speed = zfx::clamp<int>(s->abm_speed_now, 0, 15);
    for (int b = 0; b < DMNR_BANDS; ++b) {
        DMNR_nlms_ctl_struct& A = s->abm_ctl_a[b];
        DMNR_nlms_ctl_struct& B = s->abm_ctl_b[b];
        // The four-tap form works on halved inputs; the residuals are scaled back after filtering
        // so that later powers compare with the unshifted microphone 2.
        const uint32_t x = zdmnr::shift_halves(s->mic1_cur[b], -sh);
        const uint32_t d = zdmnr::shift_halves(s->mic2_cur[b], -sh);
        const int32_t p = norm_r_shift_32(x, 0);
        if (alt) {
            s->abm_tdl_a[b][0] = s->abm_tdl_b[b][0] = x;
            A.pwr = B.pwr = p;
        } else {
            enter_ring(s->abm_tdl_a[b], pos, x, p, &A.pwr);
            enter_ring(s->abm_tdl_b[b], pos, x, p, &B.pwr);
        }
        A.mu = kStepA;
        uint16_t step_a = kStepA;
        if (s->abm_freeze == 0) {
            const auto k = static_cast<int16_t>(abm_step_shift[b]);
            // The bias is reduced by the speed shift, which is nonzero only at high SNR: a bias of
            // 800 with speed 2 enters as 200.
            shl_pwr_bias_abf(&A, k, 1, static_cast<uint16_t>(A.pwr_bias >> speed));
            shl_pwr_bias_abf(&B, k, 1, static_cast<uint16_t>(B.pwr_bias >> speed));
            step_a = A.mu;
        }
        uint32_t oa = run_filter(s, b, d, step_a, A, s->abm_tdl_a[b], &s->abm_coef_a[b][0][0]);
        // B.mu is the step that ABM_update_nlms_stepsize chose from earlier results, so a speech
        // decision affects filter B one pass later.
        uint32_t ob = run_filter(s, b, d, B.mu, B, s->abm_tdl_b[b], &s->abm_coef_b[b][0][0]);
        if (sh != 0) {
            oa = zdmnr::shift_halves(oa, sh);
            ob = zdmnr::shift_halves(ob, sh);
        }
        s->abm_out_a[b] = oa;
        s->abm_out_b[b] = ob;
    }
}

// Works on bands 1 to 4 only. Where a filter cancels microphone 2 well, the residual-to-input
// ratio is small, and a small ratio is taken as speech.
void ABM_calc_VAD(DMNR_bankB* s) {
    DMNR_abm_vad_struct& v = s->abm_vad;
    const int16_t a_max = rise_limit(s);
    for (int i = 0; i < 4; ++i) {
        const int b = i + 1;
        v.mic2_pow_lb[i] =
            zdmnr::smooth(v.mic2_pow_lb[i], norm_r_shift_32(s->mic2_cur[b], 1), zdmnr::kC08);
        v.abm_pow_a_lb[i] =
            zdmnr::smooth(v.abm_pow_a_lb[i], norm_r_shift_32(s->abm_out_a[b], 1), zdmnr::kC08);
        v.abm_pow_b_lb[i] =
            zdmnr::smooth(v.abm_pow_b_lb[i], norm_r_shift_32(s->abm_out_b[b], 1), zdmnr::kC08);
        const int16_t rA = ratio8(v.abm_pow_a_lb[i], v.mic2_pow_lb[i]);
        v.abm_ratio_a[i] = zdmnr::track(v.abm_ratio_a[i], rA, v.abm_ratio_a[i] < rA ? 256 : 16384);
        // The lower filter B's ratio already is, the slower it climbs: at 4000 the term is 16676
        // >> 7 = 130, giving 32730. Only the limit 32762 lets this term through; limits of 8192 or
        // 32600 win the minimum.
        const int32_t thr = 32600 + (std::max<int32_t>(0, 20676 - v.abm_ratio_b[i]) >> 7);
        const auto a = static_cast<int16_t>(std::min<int32_t>(a_max, thr));
        const int16_t rB = ratio8(v.abm_pow_b_lb[i], v.mic2_pow_lb[i]);
        // Slow rise at the band's limit, instant fall.
        v.abm_ratio_b[i] = v.abm_ratio_b[i] < rB ? zdmnr::track(v.abm_ratio_b[i], rB, a)
                                                 : zdmnr::mix(v.abm_ratio_b[i], 1, rB, 32766);
    }
    v.abm_ratio_a_min = *std::min_element(v.abm_ratio_a, v.abm_ratio_a + 4);
    // The wide set takes the lowest of the upper three ratios, the normal set their mean (10922 is
    // about a third). Ratios 9000, 12000 and 15000 give 9000 or 12000; since the threshold test is
    // strict, 12000 against 12000 is not speech.
    if (wide_set(s)) {
        v.abm_ratio_b_agg = *std::min_element(v.abm_ratio_b + 1, v.abm_ratio_b + 4);
    } else {
        int16_t sum = 0;
        for (int i = 1; i < 4; ++i)
            sum = zfx::add_q15(sum, zfx::mul_r_q15(v.abm_ratio_b[i], 10922));
        v.abm_ratio_b_agg = sum;
    }
    v.abm_ratio_b1 = v.abm_ratio_b[0];
    s->abm_vad_a = speech_value(s->abm_vad_a, v.abm_ratio_a_min < int32_t(v.abm_r_thd));
    s->abm_vad_b = speech_value(s->abm_vad_b, v.abm_ratio_b_agg < int32_t(v.abm_q_thd));
    s->abm_vad_b1 = speech_value(s->abm_vad_b1, v.abm_ratio_b1 < int32_t(v.abm_q_thd));
}

// Sets filter B's step from the current speech values, so it relies on ABM_calc_nlms and
// ABM_calc_VAD having finished for the block.
void ABM_update_nlms_stepsize(DMNR_bankB* s) {
    DMNR_abm_vad_struct& v = s->abm_vad;
    const bool not_speech = s->abm_vad_a <= 8192 ||
                            (v.abm_step_opt == 0 && s->fb_noise_flag != 0) || s->cb_hvad_sure == 0;
    const bool adapt_b = !not_speech && (s->cb_hvad_speech != 0 || s->dir_in_window != 0);
    // A sure voice decision reloads the hold; without one it drains to zero. With a length of 100
    // and a step of 2, the 50th such call reaches zero and already leaks.
    if (s->cb_hvad_sure != 0) {
        v.abm_hold = static_cast<int16_t>(v.abm_hold_len);
    } else if (v.abm_hold >= 1) {
        const int32_t step = s->ABM_regularization_handover[wide_set(s) ? 1 : 0];
        v.abm_hold = static_cast<int16_t>(std::max<int32_t>(0, v.abm_hold - step));
    }
    if (!adapt_b) {
        for (DMNR_nlms_ctl_struct& B : s->abm_ctl_b) B.mu = 0;
        if (v.abm_hold == 0) leak_filter_b(s);
        return;
    }
    const int sh = s->abm_in_shift;
    for (int b = 0; b < DMNR_BANDS; ++b) {
        const DMNR_nlms_ctl_struct& A = s->abm_ctl_a[b];
        DMNR_nlms_ctl_struct& B = s->abm_ctl_b[b];
        const uint32_t dlt = pack(zfx::shl_q15(zfx::sub_q15(A.y[0], B.y[0]), sh),
                                  zfx::shl_q15(zfx::sub_q15(A.y[1], B.y[1]), sh));
        // While frozen, both smoothed powers keep their last values, so the step ratio below does
        // not drift.
        if (s->abm_freeze == 0) {
            v.abm_diff_pow[b] =
                zdmnr::smooth(v.abm_diff_pow[b], norm_r_shift_32(dlt, 1), zdmnr::kC09);
            v.abm_outb_pow[b] =
                zdmnr::smooth(v.abm_outb_pow[b], norm_r_shift_32(s->abm_out_b[b], 1), zdmnr::kC09);
        }
        // The step grows with the disagreement between the filters' estimates relative to B's
        // residual: powers 992 and 3992 give 1000/4000, a step of 8192. Detected speech replaces
        // it with A's step.
        B.mu = static_cast<uint16_t>(ratio8(v.abm_diff_pow[b], v.abm_outb_pow[b]));
        if (s->cb_hvad_speech != 0) B.mu = A.mu;
    }
}

uint32_t nlms_abf_1(uint32_t d, uint16_t mu, int16_t* est, const uint32_t* x, int16_t* w,
                    int16_t e_shift, uint16_t p_mant, uint16_t freeze, uint16_t s) {
    const int32_t k = std::min<int32_t>(2 * int32_t(s), 32767);
    const int16_t xr = re(x[0]), xi = im(x[0]);
    // The estimate is conj(w) times x, held in Q30; the left shift by one before rounding brings
    // it to Q15.
    const int32_t yr = zfx::add_q31(zfx::mul_q15_q31(w[0], xr), zfx::mul_q15_q31(w[1], xi));
    const int32_t yi = zfx::sub_q31(zfx::mul_q15_q31(w[0], xi), zfx::mul_q15_q31(w[1], xr));
    est[0] = zfx::round_q31_q15(zfx::shl_q31(yr, 1));
    est[1] = zfx::round_q31_q15(zfx::shl_q31(yi, 1));
    // Multiplying by 32768 puts d in the same Q30 scale as the estimate, so the two can be
    // subtracted directly.
    const int32_t er = zfx::sub_q31(int32_t(re(d)) * 32768, yr);
    const int32_t ei = zfx::sub_q31(int32_t(im(d)) * 32768, yi);
    const uint32_t result =
        pack(zfx::round_q31_q15(zfx::shl_q31(er, 1)), zfx::round_q31_q15(zfx::shl_q31(ei, 1)));
    // A frozen filter still delivers its estimate and residual; only the coefficients stay
    // untouched.
    if (freeze != 0) return result;
    // mu e in Q15, conjugated, then normalised by the power mantissa.
    const int32_t gr = zfx::sat_q31((int64_t(er) * mu) >> 15);
    // Because the output uses conj(w), the descent direction is conj(e) times x, hence the negated
    // imaginary part. The 64-bit product keeps the error times mu from overflowing before the
    // shift.
    const int32_t gi = zfx::neg_q31(zfx::sat_q31((int64_t(ei) * mu) >> 15));
    const int16_t qr = zdmnr::step_part(gr, k, p_mant), qi = zdmnr::step_part(gi, k, p_mant);
    const int32_t ur = zfx::sub_q31(zfx::mul_q15_q31(qr, xr), zfx::mul_q15_q31(qi, xi));
    const int32_t ui = zfx::add_q31(zfx::mul_q15_q31(qi, xr), zfx::mul_q15_q31(qr, xi));
    w[0] = zfx::add_q15(w[0], zdmnr::update_term(ur, e_shift));
    w[1] = zfx::add_q15(w[1], zdmnr::update_term(ui, e_shift));
    return result;
}

}  // extern "C"
