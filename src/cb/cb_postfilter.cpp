// The CB post-filter: one gain per bin from the noisy power, two noise
// estimates and a speech-absence probability (MCRA test, and in dual-microphone
// use a beam test and a power-difference test), an MMSE gain under speech
// presence uncertainty with a decision-directed prior SNR, then the gain
// protection: scale, adaptive floor, echo-suppression compensation and the
// protected band.
//
// Probabilities, gains and weights are Q15; SNRs Q9 (512 = 1.0); powers i32.
#include <algorithm>

#include "cb/cb_fixed.h"
#include "cb/cb_stages.h"
#include "dmnr/ntd_struct.h"
#include "dsp/fixed_point.h"

namespace {

constexpr int16_t kOne = zfx::kQ15Max;
constexpr int16_t kSnrOne = 512;  // 1.0 in Q9
constexpr int kHalf = CB_BINS / 2;
constexpr int kSpeech = 8;  // cb_speech from here on counts as speech

// Noise scale and shift by index: 1.47, 2.0, 2.94 and 1.0 times the power.
struct NoiseScale {
    // The power is shifted left first and then multiplied by the Q15 scale: 24084 with shift 1 is
    // 0.735 times 2, or 1.47, and with shift 2 it is 2.94.
    int16_t scale, shift;
};
const NoiseScale kNoiseScale[4] = {{24084, 1}, {32767, 1}, {24084, 2}, {32767, 0}};
// Energy-difference threshold by index (0 = off).
const int16_t kEdiffThd[4] = {0, 8192, 4096, 2048};
// Gain-protection scales (x / 8192) with speech by gp_idx - 1, and without.
const int16_t kProtectSpeech[7] = {14637, 20675, 23198, 32612, 32612, 32612, 32612};
const int16_t kProtectNoSpeech[3] = {10976, 13045, 16384};
constexpr int16_t kProtectFixedSpeech = 32612;
constexpr int16_t kProtectFixedNoSpeech = 23198;
constexpr int16_t kProtectUnity = 8192;
constexpr int16_t kMinus10dB = 10362;

template <typename T, size_t N>
T entry(const T (&table)[N], int32_t idx) {
    return table[zfx::clamp(idx, int32_t(0), int32_t(N - 1))];
}

// Every public loop takes its count through this limit, so a negative count does nothing and a
// large one stops at the last bin.
int bin_count(int32_t n) {
    return zfx::clamp(n, int32_t(0), int32_t(CB_BINS));
}

// Parameters are stored unsigned; saturating turns 65535 into 32767, where a plain cast would give
// -1 and flip the sign of a weight.
int16_t q15_of(uint16_t v) {
    return zfx::sat_q15(int32_t(v));
}

// ---- per-bin arithmetic --------------------------------------------------------

// Absence map of a ratio r against a threshold T: 0 at or below T, rising
// linearly to 32767 at r = 32767. The rules apply in this order, so any T of
// 32767 or more gives 0 before a division.
int16_t absence(int32_t r, int32_t T) {
    // With T = 16384 and r = 24576 the excess is 8192, and 8192 * 32768 / 16383 gives 16385, about
    // half. A threshold of 65535 makes d negative for a Q15 ratio, so such a test reports no
    // absence.
    const int32_t d = r - T;
    if (d < 1) return 0;
    // Returning here avoids a zero divisor and leaves the division below with d smaller than its
    // divisor, so for T of 0 or more the quotient fits in 16 bits.
    if (T >= kOne || d >= kOne - T) return kOne;
    return static_cast<int16_t>((int64_t(d) * 32768) / (kOne - T));
}

// Decision-directed prior SNR (Q9) from the last frame's G^2 gamma and the
// posterior SNR: alpha mem + (1 - alpha) max(gamma - 1, 0), rounded.
int16_t prior_snr(int16_t alpha, int16_t mem, int16_t gamma) {
    // Only the part of gamma above 1.0 counts as new evidence of speech. With alpha = 31000, mem =
    // 512 and gamma = 1536 the excess is 1024, and (31000 * 512 + 1767 * 1024) / 32768 rounds to
    // 540, about 1.05.
    const int16_t excess = std::max(int16_t(gamma - kSnrOne), int16_t(0));
    return zfx::round_q31_q15(
        zfx::mac_q15_q31(zfx::mul_q15_q31(alpha, mem), zfx::sub_q15(kOne, alpha), excess));
}

// Wiener ratio xi / (1 + xi) in Q15 (the denominator saturated).
int16_t wiener_ratio(int16_t xi) {
    if (xi < 1) return 0;
    const int16_t den = zfx::add_q15(xi, kSnrOne);
    // This holds only when the sum saturated and xi is itself 32767; the quotient would then be
    // 32768, one more than the type can hold. In the normal case xi = 512 gives 512 * 32768 / 1024
    // = 16384.
    if (xi >= den) return kOne;
    return static_cast<int16_t>((int32_t(xi) * 32768) / den);
}

// G^2 gamma, the decision-directed memory of the next frame (Q9).
int16_t clean_snr_of(int16_t G, int16_t gamma) {
    // The gain is applied twice, one factor at a time, so the intermediate stays in 16 bits: G =
    // 16384 and gamma = 2048 give 1024, then 512.
    return zfx::mul_r_q15(zfx::mul_r_q15(G, gamma), G);
}

// Speech presence from absence q, posterior gamma and prior xi:
// 1 / (1 + q (1 + xi) e^(-nu) / (1 - q)), nu = gamma xi / (1 + xi). A bin that
// is certainly empty has no presence; a zero denominator means full presence.
int16_t presence(int16_t q, int16_t gamma, int16_t xi) {
    if (q >= kOne) return 0;
    const int16_t v = zfx::mul_r_q15(wiener_ratio(xi), gamma);  // nu, Q9
    // nu is Q9 and e is Q8, so the constant is half of log2(e) in Q15: 0.7213 * 32768 = 23637.
    const int16_t e = zfx::mul_r_q15(zfx::neg_q15(v), 23637);   // -nu log2(e), Q8
    int16_t x;
    // x is the same exponent in Q11, which reaches -16 at the 16-bit minimum. An e of -4096 is
    // exactly -16.0, so anything lower is pinned there.
    if (e == 0)
        x = 0;
    else if (e < -4096)
        x = zfx::kQ15Min;
    else
        x = zfx::sat_q15(8 * int32_t(e));
    const int16_t E = Fixed_pow2(uint16_t(x));  // e^(-nu), Q15
    // Numerator and denominator are both Q25: Q15 times 1024 here, and Q9 times Q15 times 2 below,
    // with the Q15 of E shifted out again. The added 1 keeps the numerator above zero.
    const int32_t num = (int32_t(kOne) - q) * 1024 + 1;
    const int64_t den64 = (int64_t(E) * (int64_t(zfx::add_q15(xi, kSnrOne)) * q * 2)) >> 15;
    const int32_t den = zfx::sat_q31(den64);
    if (den == 0) return kOne;
    // r is the odds of speech in Q15, so r / (r + 1.0) is the probability. With q = 16384 and xi =
    // 0 both sides are close to 2^24, the odds are about 1 and the presence is about one half.
    const int32_t r = pack_div_s_32_32(num, den);
    return q15_ratio(r, zfx::add_q31(r, 32768));
}

// ---- the runtime block ---------------------------------------------------------

void runtime_defaults(cb_postfiltering* pf, const cb_ctrl& c) {
    // Resetting every runtime field each frame lets a mode function write just what it changes,
    // with nothing left over from the mode of the frame before.
    pf->lb_hmin = kOne;
    pf->lb_mode = 0;
    pf->mcra_thd = 16384;
    pf->mcra_bound = kOne;
    pf->bm_off = 0;
    // Together these make the beam test harmless until a mode sets its own: the threshold yields
    // no absence, and the bound, negative as a signed value, cannot win the maximum in
    // dual_mic_absence.
    pf->bm_thd_hi = pf->bm_thd_lo = 65535;
    pf->bm_bound_hi = pf->bm_bound_lo = static_cast<int16_t>(-1);  // 65535 as stored
    pf->ediff_thd = 0;
    pf->dd_alpha_speech = 31000;
    pf->dd_alpha_noise = 32700;
    pf->noise_scale = 24084;
    pf->noise_shift = 1;
    // No mode overrides the power-difference settings, so they apply wherever bm_off stays 0.
    pf->pd_thd = static_cast<int16_t>(c.pd_thd_par);
    pf->pd_bound = static_cast<int16_t>(c.pd_bound_par);
}

void set_noise_scale(cb_postfiltering* pf, uint16_t idx) {
    const NoiseScale& n = entry(kNoiseScale, idx);
    pf->noise_scale = n.scale;
    pf->noise_shift = n.shift;
}

void set_beam(cb_postfiltering* pf, uint16_t thd_lo, uint16_t thd_hi, uint16_t bound_lo,
              uint16_t bound_hi) {
    pf->bm_thd_lo = thd_lo;
    pf->bm_thd_hi = thd_hi;
    pf->bm_bound_lo = static_cast<int16_t>(bound_lo);
    pf->bm_bound_hi = static_cast<int16_t>(bound_hi);
}

// The noise type's first gain scales the floor of the normal set.
int16_t noise_type_floor(int16_t hmin, const ntd_type_ctrl_struct* spec) {
    if (spec == nullptr) return hmin;
    const int16_t h = zfx::mul_r_q15(hmin, static_cast<int16_t>(spec->gain1_mant));
    if (h == 0) return h;
    const int s = static_cast<int16_t>(spec->gain1_exp);
    // For a nonzero h a shift of 16 is already past the 16-bit range, so larger exponents would
    // add nothing. A zero h has returned before this point.
    return zfx::shl_q15(h, std::min(s, 16));
}

void normal_set(cb_struct* cb, cb_postfiltering* pf) {
    const cb_ctrl& c = cb->ctrl;
    // The stationary floor needs a configured value, with 32767 meaning none, and a stat_count of
    // at least 31. It also forces bound mode 0, in which the floor does not decay.
    const bool stationary = c.hmin_stationary != 32767 && cb->data.stat_count >= 31;
    pf->lb_hmin = static_cast<int16_t>(stationary ? c.hmin_stationary : c.hmin_normal);
    pf->lb_mode = stationary ? 0 : static_cast<int16_t>(c.lb_mode_normal);
    pf->lb_hmin = noise_type_floor(pf->lb_hmin, cb->data.ntd_spec);
    pf->mcra_thd = c.mcra_thd_normal;
    pf->dd_alpha_speech = c.dd_alpha_speech_normal;
    pf->dd_alpha_noise = c.dd_alpha_noise_normal;
    if (cb->single_mic)
        pf->bm_off = 32767;
    else
        set_beam(pf, c.bm_thd_lo_normal, c.bm_thd_hi_normal, c.bm_bound_lo_normal,
                 c.bm_bound_hi_normal);
    // The other modes leave this at 0, so energy_override can take effect in the normal set alone.
    pf->ediff_thd = entry(kEdiffThd, c.ediff_idx);
    set_noise_scale(pf, c.nscale_normal);
}

void mic2_main_set(cb_struct* cb, cb_postfiltering* pf) {
    const cb_ctrl& c = cb->ctrl;
    const bool sfr = pf->evad1.sfr_flag != 0 && c.hmin_mic2_sfr != 0;
    pf->lb_hmin = static_cast<int16_t>(sfr ? c.hmin_mic2_sfr : c.hmin_mic2);
    pf->lb_mode = static_cast<int16_t>(c.lb_mode_mic2);
    pf->mcra_thd = c.mcra_thd_mic2;
    pf->bm_off = 32767;
    set_noise_scale(pf, c.nscale_mic2);
}

void mic2_blocked_set(cb_struct* cb, cb_postfiltering* pf) {
    const cb_ctrl& c = cb->ctrl;
    // A floor of 32767 means none was configured, and the normal one is used without the
    // noise-type scaling that normal_set adds.
    pf->lb_hmin = static_cast<int16_t>(c.hmin_blocked == 32767 ? c.hmin_normal : c.hmin_blocked);
    pf->lb_mode = 0;
    pf->mcra_thd = c.mcra_thd_normal;
    pf->bm_off = 32767;
    set_noise_scale(pf, c.nscale_blocked);
}

// bm_off keeps its default of 0 here, so the two-microphone tests run in this mode without looking
// at single_mic.
void wide_angle_set(cb_struct* cb, cb_postfiltering* pf) {
    const cb_ctrl& c = cb->ctrl;
    pf->lb_hmin = static_cast<int16_t>(c.hmin_wide);
    pf->lb_mode = static_cast<int16_t>(c.lb_mode_wide);
    pf->mcra_thd = c.mcra_thd_wide;
    pf->dd_alpha_speech = c.dd_alpha_speech_wide;
    pf->dd_alpha_noise = c.dd_alpha_noise_wide;
    set_beam(pf, c.bm_thd_lo_wide, c.bm_thd_hi_wide, c.bm_bound_lo_wide, c.bm_bound_hi_wide);
    set_noise_scale(pf, c.nscale_wide);
}

void dmnr_vad_set(cb_struct* cb, cb_postfiltering* pf) {
    const cb_ctrl& c = cb->ctrl;
    const int16_t h = static_cast<int16_t>(c.hmin_vad);
    pf->lb_hmin = c.hmin_vad_minus10 ? zfx::mul_r_q15(h, kMinus10dB) : h;
    pf->lb_mode = 0;
    pf->mcra_thd = c.mcra_thd_vad;
    pf->mcra_bound = static_cast<int16_t>(c.mcra_bound_vad);
    // Both weights are equal, so the speech decision does not change the prior SNR smoothing in
    // this mode.
    pf->dd_alpha_speech = pf->dd_alpha_noise = c.dd_alpha_vad;
    pf->bm_off = 32767;
    set_noise_scale(pf, c.nscale_vad);
}

// During the post-reset period both noise estimates restart from the frame.
void post_reset(cb_struct* cb, cb_postfiltering* pf) {
    // Copying the frame makes noise equal to signal, so for nonzero bins the first-pass posterior
    // SNR is about 1.0 and the frame adds no new speech evidence. The countdown is spent one per
    // frame.
    if (cb->reset_countdown == 0) return;
    std::copy(pf->noisy_pow, pf->noisy_pow + CB_BINS, pf->noise_pow);
    std::copy(pf->noisy_pow, pf->noisy_pow + CB_BINS, pf->evad1.stat_noise);
    --cb->reset_countdown;
}

// ---- gain with uncertainty ------------------------------------------------------

struct Uncertainty {
    // Working state of one frame. The stages fill q first, then gamma and xi; pf carries what has
    // to last between frames, namely the noise estimate and clean_snr.
    const cb_data* d;
    cb_postfiltering* pf;
    int n;
    int first;  // start bin
    bool speech;
    int16_t q[CB_BINS];
    int16_t gamma[CB_BINS];
    int16_t xi[CB_BINS];
    int16_t alpha() const { return q15_of(speech ? pf->dd_alpha_speech : pf->dd_alpha_noise); }
};

void mcra_absence(Uncertainty& u) {
    const cb_postfiltering* pf = u.pf;
    cb_calc_speech_absence_prob_MCRA(u.q, pf->noisy_pow, pf->evad1.stat_noise, int16_t(u.n),
                                     pf->mcra_thd, pf->mcra_bound);
}

// Energy override: with speech, a high band well above the mid band keeps the
// beam test off the high bins (unless the harmonicity VAD is active).
bool energy_override(const Uncertainty& u) {
    const cb_energy_VAD& v = u.pf->evad1;
    return u.speech && u.pf->ediff_thd >= 1 && u.d->hvad_active == 0 &&
           int32_t(v.lvl_hi) - v.lvl_mid > u.pf->ediff_thd;
}

// Beam and power-difference tests raise and cap the absence from the start bin.
void dual_mic_absence(Uncertainty& u) {
    const cb_postfiltering* pf = u.pf;
    if (pf->bm_off != 0) return;
    // Without speech the caps are lifted, so the tests may declare a bin fully empty; with speech
    // the configured bounds limit how far they can go.
    const int16_t lo = u.speech ? pf->bm_bound_lo : kOne;
    const int16_t hi = u.speech ? pf->bm_bound_hi : kOne;
    int16_t qb[CB_BINS] = {};
    // The split is normally bin 128 and is forced between first and n, so the two calls cover
    // adjoining ranges even for a short count.
    const int mid = std::max(u.first, std::min(u.n, kHalf));
    cb_calc_speech_absence_prob_BM(qb, u.d->band_sel, pf->pow_mic1, pf->pow_mic2, pf->pow_out,
                                   int16_t(u.first), int16_t(mid), pf->bm_thd_lo, lo);
    cb_calc_speech_absence_prob_BM(qb, u.d->band_sel, pf->pow_mic1, pf->pow_mic2, pf->pow_out,
                                   int16_t(mid), int16_t(u.n), pf->bm_thd_hi, hi);
    const int beam_end = energy_override(u) ? mid : u.n;
    for (int b = u.first; b < beam_end; ++b) u.q[b] = std::max(u.q[b], qb[b]);
    if (pf->pd_thd == 0) return;
    int16_t qp[CB_BINS] = {};
    cb_calc_speech_absence_prob_PD(qp, pf->pow_mic1, pf->pow_mic2, int16_t(u.first), int16_t(u.n),
                                   pf->pd_thd, u.speech ? pf->pd_bound : kOne);
    // The order matters: the beam test raises the absence by a maximum, then this minimum lowers
    // it again where the power difference points to speech. Swapped, the beam test could undo the
    // cap.
    for (int b = u.first; b < u.n; ++b) u.q[b] = std::min(u.q[b], qp[b]);
}

// clean_snr still belongs to the previous frame and is only read here, which is why this step can
// run a second time after the noise update.
void snr_and_presence(Uncertainty& u) {
    cb_postfiltering* pf = u.pf;
    const int16_t a = u.alpha();
    for (int b = 0; b < u.n; ++b) {
        u.gamma[b] = calc_SNR(uint32_t(pf->noisy_pow[b]), pf->noise_pow[b], kSnrOne);
        u.xi[b] = prior_snr(a, pf->clean_snr[b], u.gamma[b]);
    }
    cb_calc_speech_presence_prob(pf->speech_prob, u.q, u.gamma, u.xi, int16_t(u.n));
}

// The update needs the presence from the first pass, then repeats the SNR step so that the gains
// use the new noise. When frozen, the first-pass values stand.
void noise_update(Uncertainty& u) {
    cb_postfiltering* pf = u.pf;
    if (pf->noise_freeze != 0) return;
    const uint16_t a0 = pf->bm_off != 0 ? 28000 : 14000;
    cb_postfiltering_calc_noise(pf->noisy_pow, pf->noise_pow, pf->speech_prob, int16_t(u.n), a0,
                                pf->noise_shift, pf->noise_scale, pf->bm_off);
    snr_and_presence(u);
}

void mmse_gains(Uncertainty& u, int16_t* G) {
    for (int b = 0; b < u.n; ++b) {
        G[b] = zcb::mmse_gain(u.xi[b], u.gamma[b]);
        // The memory takes the gain before presence weighting, protection and smoothing, so those
        // later steps do not feed back into the next prior SNR.
        u.pf->clean_snr[b] = clean_snr_of(G[b], u.gamma[b]);
    }
}

// ---- gain protection -------------------------------------------------------------

int16_t protection_scale(uint16_t cb_speech, const cb_ctrl* par) {
    // The limit is one above kSpeech: at exactly 8 the absence tests use the speech settings while
    // this scale is still the no-speech one.
    const bool speech = static_cast<int16_t>(cb_speech) >= 9;
    if (par->gp_fixed) return speech ? kProtectFixedSpeech : kProtectFixedNoSpeech;
    // An index of 0 wraps to 65535 and falls through to unity, which turns the scaling off.
    // Without speech, indices 4 to 7 give unity as well.
    const uint16_t k = static_cast<uint16_t>(par->gp_idx - 1);
    if (!speech && k < 3) return kProtectNoSpeech[k];
    if (speech && k < 7) return kProtectSpeech[k];
    return kProtectUnity;
}

}  // namespace

extern "C" {

// ---- absence and presence --------------------------------------------------------

void cb_calc_speech_absence_prob_MCRA(int16_t* q, const int32_t* noisy, const int32_t* stat,
                                      int16_t n, uint16_t thd, int16_t bound) {
    for (int b = 0; b < bin_count(n); ++b)
        q[b] = std::min(bound, absence(q15_ratio(stat[b], noisy[b]), thd));
}

void cb_calc_speech_absence_prob_BM(int16_t* q, const uint16_t* band_sel, const int32_t* mic1,
                                    const int32_t* mic2, const int32_t* out, int16_t first,
                                    int16_t end, uint16_t thd, int16_t bound) {
    for (int b = std::max<int>(first, 0); b < bin_count(end); ++b) {
        // Band 0 covers bins 0 to 7 and band k covers 16k - 8 to 16k + 7, the layout
        // cb_apply_gain_buffer_AEC also uses.
        const int band = (b + 8) >> 4;
        const int32_t ref = band < CB_BANDS && band_sel[band] == 1 ? mic2[b] : mic1[b];
        q[b] = std::min(bound, absence(q15_ratio(out[b], ref), thd));
    }
}

void cb_calc_speech_absence_prob_PD(int16_t* q, const int32_t* mic1, const int32_t* mic2,
                                    int16_t first, int16_t end, int16_t thd, int16_t bound) {
    for (int b = std::max<int>(first, 0); b < bin_count(end); ++b) {
        const int16_t r = q15_ratio(mic2[b], mic1[b]);
        int16_t a = kOne;
        // This ratio works the other way round from the absence map: a weak second microphone
        // means speech. A ratio at or above thd gives full absence, and with thd = 16384 a ratio
        // of 8192 gives 16384.
        if (r == 0)
            a = 0;
        else if (r < thd)
            a = static_cast<int16_t>((int32_t(r) * 32768) / thd);
        q[b] = std::min(bound, a);
    }
}

void cb_calc_speech_presence_prob(int16_t* p, const int16_t* q, const int16_t* gamma,
                                  const int16_t* xi, int16_t n) {
    for (int b = 0; b < bin_count(n); ++b) p[b] = presence(q[b], gamma[b], xi[b]);
}

// ---- noise -----------------------------------------------------------------------

void cb_postfiltering_calc_noise(const int32_t* Y, int32_t* N, const int16_t* p, int16_t n,
                                 uint16_t a0, int16_t shift, int16_t scale, uint16_t mode) {
    const int16_t a = q15_of(a0);
    const int16_t slow = zfx::sub_q15(kOne, a);
    for (int b = 0; b < bin_count(n); ++b) {
        // The kept share rises from a towards 1 with speech presence, so speech hardly enters the
        // noise. For a = 14000 and p = 16384 it is 14000 + 9384 = 23384.
        const int16_t c = zfx::add_q15(a, zfx::mul_r_q15(slow, p[b]));
        const int32_t y = zfx::mul_q31_q15(zfx::shl_q31(Y[b], shift), scale);
        // With mode set the estimate falls without the presence slowing it.
        const int16_t keep = mode != 0 && N[b] > y ? a : c;
        N[b] = zfx::add_q31(zfx::mul_q31_q15(y, zfx::sub_q15(kOne, keep)),
                            zfx::mul_q31_q15(N[b], keep));
    }
}

// ---- runtime check and gain ------------------------------------------------------

void cb_postfiltering_runtime_check(cb_struct* cb) {
    cb_postfiltering* pf = cb->pf_ptr;
    runtime_defaults(pf, cb->ctrl);
    switch (cb->data.cb_mode) {
        case CB_MODE_NORMAL:
            normal_set(cb, pf);
            break;
        case CB_MODE_MIC2_MAIN:
            mic2_main_set(cb, pf);
            break;
        case CB_MODE_MIC2_BLOCKED:
            mic2_blocked_set(cb, pf);
            break;
        case CB_MODE_WIDE_ANGLE:
            wide_angle_set(cb, pf);
            break;
        case CB_MODE_DMNR_VAD:
            dmnr_vad_set(cb, pf);
            break;
        default:
            break;
    }
    pf->noise_freeze = cb->ctrl.freeze_on_fe && cb->data.fe_flag ? 32767 : 0;
    // This runs last and ignores the freeze flag: during the countdown the estimates follow the
    // frame even if noise_freeze was just set.
    post_reset(cb, pf);
}

void cb_postfiltering_with_uncertainty(const cb_data* d, cb_postfiltering* pf, int16_t* G,
                                       int16_t n) {
    // The cast matters: a cb_speech above 32767 reads as negative and counts as no speech.
    Uncertainty u{d,  pf, bin_count(n), 0, static_cast<int16_t>(d->cb_speech) >= kSpeech, {},
                  {}, {}};
    u.first = std::min(int(pf->start_bin), u.n);
    mcra_absence(u);
    dual_mic_absence(u);
    // Full absence makes the presence 0, so the gain of these bins is 0 when it reaches the
    // protection stage.
    for (int b = 0; b < u.first; ++b) u.q[b] = kOne;
    snr_and_presence(u);
    noise_update(u);
    mmse_gains(u, G);
}

void cb_postfiltering_apply_uncertainty(int16_t* G, const int16_t* p, int16_t n) {
    for (int b = 0; b < bin_count(n); ++b) G[b] = zfx::mul_r_q15(p[b], G[b]);
}

void cb_postfiltering_calc_gain(int16_t* G, cb_struct* cb, int32_t (*)[2]) {
    cb_postfiltering_runtime_check(cb);
    cb_postfiltering_with_uncertainty(&cb->data, cb->pf_ptr, G, CB_BINS);
    cb_postfiltering_apply_uncertainty(G, cb->pf_ptr->speech_prob, CB_BINS);
}

// ---- gain protection -------------------------------------------------------------

void cb_less_gain_protection(int16_t* G, uint16_t cb_speech, const cb_ctrl* par, int16_t n) {
    const int16_t g = protection_scale(cb_speech, par);
    for (int b = 0; b < bin_count(n); ++b) {
        // The scale is Q13, so the Q15 product is multiplied by 4: G = 8192 with g = 16384 gives
        // 4096 and then 16384. Results beyond the 16-bit range are clipped.
        const int16_t t = zfx::mul_r_q15(g, G[b]);
        G[b] = t < -8192 ? zfx::kQ15Min : static_cast<int16_t>(std::min(4 * int32_t(t), 32767));
    }
}

// Credits decide whether the floor may sit at H. While lb_count is at least n the floor moves
// towards H; below that it shrinks by lb_decay each frame, so long suppression sinks deeper.
// lb_floor and lb_count carry over between frames.
void cb_postfiltering_lower_bound_gain(cb_postfiltering* pf, int16_t* G, int16_t H, int16_t mode) {
    const int n = bin_count(pf->pf_bins);
    switch (mode) {
        case 1:
            pf->lb_limit = int16_t(21 * n);
            break;
        case 2:
            pf->lb_limit = int16_t(11 * n);
            break;
        case 3:
            pf->lb_limit = int16_t(n);
            break;
        default:
            // Refilling the count every frame keeps it at or above n, so in this mode the floor
            // follows H and does not decay.
            pf->lb_limit = pf->lb_count = int16_t(21 * n);
            break;
    }
    int16_t F = pf->lb_floor;
    if (pf->lb_count < n) {
        F = zfx::mul_q15(F, q15_of(pf->lb_decay));
    } else {
        int16_t w = q15_of(pf->lb_decay);
        // A floor below H climbs with the slow weight, or jumps almost to H at once when dmnr_vad
        // is set, since a weight of 0 drops the old floor.
        if (F < H) w = pf->dmnr_vad ? int16_t(0) : q15_of(pf->lb_slow);
        const int64_t towards = int64_t(kOne - w) * 2 * H;
        const int64_t keep = std::min<int64_t>(2 * int64_t(w) * F, zfx::kQ31Max);
        F = zfx::sat_q15(zfx::sat_q31(towards + keep) >> 16);
        // Earned credits may exceed the limit during a frame and are cut back here on the next
        // one. In mode 3 the limit is n, so a net loss of one credit already starts the decay.
        pf->lb_count = std::min(pf->lb_count, pf->lb_limit);
    }
    // A bin raised to the floor spends a credit, a bin above H earns one.
    for (int b = 0; b < n; ++b) {
        if (G[b] < F) {
            G[b] = F;
            if (pf->lb_count >= 1) --pf->lb_count;
        } else if (G[b] > H) {
            pf->lb_count = zfx::add_q15(pf->lb_count, 1);
        }
    }
    pf->lb_floor = F;
}

// Dividing by the band's echo-suppression gain keeps the two reductions from adding up: G = 8192
// under e = 16384 becomes 16384. A gain at or above e becomes 32767, which also covers e = 0
// without a division.
void cb_apply_gain_buffer_AEC(int16_t* G, const uint16_t* band_gains, int16_t bands) {
    const int nb = zfx::clamp<int>(bands, 0, CB_BANDS);
    for (int k = 0; k < nb; ++k) {
        const int32_t e = band_gains[k];
        for (int b = std::max(16 * k - 8, 0); b <= 16 * k + 7; ++b) {
            if (G[b] < 1)
                G[b] = 0;
            else if (G[b] < e)
                G[b] = static_cast<int16_t>((int32_t(G[b]) * 32768) / e);
            else
                G[b] = kOne;
        }
    }
}

void cb_SND_protection(int16_t* G) {
    // The end is exclusive, so bins 24 to 39 get full gain.
    std::fill(G + 24, G + 40, kOne);
}

// The protected band comes last so that no other step lowers it, and the floor is applied before
// the compensation, which may then raise floored bins further.
void cb_postfiltering_gain_protection(int16_t* G, cb_struct* cb) {
    cb_postfiltering* pf = cb->pf_ptr;
    cb_less_gain_protection(G, cb->data.cb_speech, &cb->ctrl, int16_t(bin_count(pf->pf_bins)));
    cb_postfiltering_lower_bound_gain(pf, G, pf->lb_hmin, pf->lb_mode);
    if (cb->ctrl.es_comp_off == 0) cb_apply_gain_buffer_AEC(G, cb->data.es_gain_avg, CB_BANDS);
    if (cb->data.snd_flag == 1) cb_SND_protection(G);
}

void cb_init_over_est(int16_t* G, int16_t n) {
    for (int b = 0; b < bin_count(n); ++b) G[b] = static_cast<int16_t>(G[b] >> 1);
}

// ---- application and the power-driven gain ---------------------------------------

void cb_postfiltering_apply_gain(const int16_t* G, int32_t (*work)[2], int16_t n) {
    for (int b = 0; b < bin_count(n); ++b)
        for (int part = 0; part < 2; ++part)
            work[b][part] = static_cast<int32_t>((int64_t(work[b][part]) * G[b]) >> 15);
}

// This path runs on the caller's memory and noise and uses the plain Wiener ratio without
// presence, so it leaves the post-filter state alone. The buffers must hold CB_BINS entries, and
// mem is updated in place for the next call.
void cb_postfiltering_calc_gain_by_power(uint16_t* G, const uint32_t* P, const int32_t* N,
                                         int16_t* mem, uint16_t alpha, int16_t scale,
                                         int16_t shift) {
    const int16_t a = q15_of(alpha);
    for (int b = 0; b < CB_BINS; ++b) {
        const int32_t noise = zfx::mul_q31_q15(zfx::shl_q31(N[b], shift), scale);
        const int16_t gamma = calc_SNR(P[b], noise, kSnrOne);
        const int16_t g = wiener_ratio(prior_snr(a, mem[b], gamma));
        G[b] = static_cast<uint16_t>(g);
        mem[b] = clean_snr_of(g, gamma);
    }
}

}  // extern "C"

// Computes (xi + sqrt(xi^2 + (1 + xi) xi / gamma)) / (2 (1 + xi)). For xi = gamma = 512, that is
// 1.0 each, the root is near 886 and the gain is 1398 / 2048, about 0.68. The added 1 keeps the
// divisor above zero when gamma is 0.
int16_t zcb::mmse_gain(int16_t xi, int16_t gamma) {
    const int16_t R = pack_div_prec(xi, zfx::add_q15(gamma, 1), 6);  // xi / gamma, Q9
    const int64_t x =
        2 * int64_t(zfx::add_q15(xi, kSnrOne)) * R + zfx::sat_q31(2 * int64_t(xi) * xi);
    // x holds twice the radicand in Q18. Read as Q31, its Q15 root equals sqrt(x / 2), which is
    // the wanted root in Q9 and can be added to xi directly.
    const int16_t s = zcb::sqrt_q15(uint32_t(zfx::clamp<int64_t>(x, 0, zfx::kQ31Max)));
    // From xi = 15872 on the denominator stays at 32767; the numerator is then at least about
    // 31744, so the gain remains close to 1.
    const int16_t den = zfx::sat_q15(2 * (int32_t(xi) + kSnrOne));
    return pack_div_prec(zfx::add_q15(xi, s), den, 0);
}
