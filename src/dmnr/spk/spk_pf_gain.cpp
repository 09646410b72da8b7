// The loudspeaker post-filter's gain per critical band: smoothed powers of the
// beamformer output, both microphones and the noise reference; stationary noise
// from asymmetric trackers that stop while speech is likely; non-stationary
// noise from the noise reference scaled by a learned ratio; the a-posteriori
// and decision-directed a-priori SNRs and a closed-form spectral gain, smoothed
// across critical bands and over time, scaled, floored and divided by the echo
// suppressor's gain of the band (which the main routine applies later).
#include <algorithm>
#include <cstring>

#include "cb/cb_fixed.h"
#include "dmnr/handset/abf_stages.h"
#include "dmnr/spk/spk_stages.h"

extern "C" {

// These are weights of the old power: about 0.46 at the edges but 0.15 in bands 4 to 7, which
// therefore follow the signal faster. The noise-reference table has the same shape with heavier
// smoothing, 0.6 and 0.24.
const int16_t ABF_sb_PF_Smoothing_S[16] = {15000, 15000, 15000, 10000, 5000,  5000,  5000,  5000,
                                           15000, 15000, 15000, 15000, 15000, 15000, 15000, 15000};
const int16_t ABF_sb_PF_Smoothing_N[16] = {19660, 19660, 19660, 15000, 8000,  8000,  8000,  8000,
                                           19660, 19660, 19660, 19660, 19660, 19660, 19660, 19660};
// The reference estimate is reduced in bands 0 to 2, to about 0.64, 0.8 and 0.85, and left nearly
// whole from band 3 on. It applies only while sf_active is set.
const int16_t ABF_PF_Under_Estimation[16] = {21000, 26214, 28000, 32767, 32767, 32767,
                                             32767, 32767, 32767, 32767, 32767, 32767,
                                             32767, 32767, 32767, 32767};

}  // extern "C"

namespace {

using zdmnr::cb_width;
using zdmnr::smooth;
using zdmnr::smooth_q15;

constexpr int kBands = DMNR_BANDS;
constexpr int kFine = DMNR_SPK_FINE;
constexpr int16_t kVtSpeech = 8192;
constexpr int32_t kQ31Sixteenth = int32_t(1) << 27;  // 1/16 of the old value remains
constexpr int32_t kQ31Half = int32_t(1) << 30;
constexpr int32_t kQ31LongTerm = 2097152000;  // 250/256
constexpr int16_t kFrozen = 32767;            // a fall factor that leaves the tracker

// sat32(2ab) >> 16.
int16_t q15_product(int16_t a, int16_t b) {
    return zfx::extract_h(zfx::mul_q15_q31(a, b));
}

bool mic2_main(const DMNR_spk_bankB* b) {
    return b->frame_main_mic == DMNR_MAIN_MIC2;
}

// A noise estimate raised by 0, 4, 8 or 12 dB.
int32_t over_estimate(int32_t v, uint16_t mode) {
    // For an estimate of 1000 the modes give 1000, 1584, 2508 and 4000. Doubling first and
    // multiplying back after the shift keeps the constants inside 32 bits.
    const int64_t v2 = 2 * int64_t(v);
    switch (mode & 3) {
        case 1:
            return zfx::sat_q31(((v2 * 1701773312) >> 32) * 2);
        case 2:
            return zfx::sat_q31(((v2 * 1348534272) >> 32) * 4);
        case 3:
            return zfx::sat_q31(4 * int64_t(v));
        default:
            return v;
    }
}

// v + floor(v 32767 / 32768), about twice v.
int32_t twice_less(int32_t v) {
    // For 1000 this gives 1000 + 999 = 1999.
    return zfx::sat_q31(int64_t(v) + ((int64_t(v) * 32767) >> 15));
}

// The saturated sum of a [16][8] array over the critical bands of bands 2..14.
int32_t band_sum(const int32_t (&a)[kBands][kFine]) {
    int32_t s = 0;
    // A band has eight slots, but only the slot at the first bin of each critical band is in use,
    // hence the step by the width: a width of 4 would read slots 0 and 4. Bands 0, 1 and 15 stay
    // out of the sum.
    for (int k = 2; k <= 14; ++k)
        for (int i = 0; i < kFine; i += cb_width(k)) s = zfx::add_q31(s, a[k][i]);
    return s;
}

void noise_sums(DMNR_spk_bankB* b) {
    b->lt_noise_sum_out = band_sum(b->lt_noise_out);
    b->lt_noise_sum_mic2 = band_sum(b->lt_noise_mic2);
}

void choose_floor(DMNR_spk_bankB* b) {
    PF_spk* pf = b->pf;
    pf->pf_hmin = mic2_main(b) ? pf->pf_hmin_mic2 : pf->pf_hmin_mic1;
}

// The power of a critical band (first bin i, width w) of a working vector, from 1.
int32_t cb_power(const int16_t* v, int i, int w, int16_t s) {
    // Starting at 1 keeps a silent band from giving a power of 0. The vector holds real and
    // imaginary parts in turn, so bin j lies at 2j and 2j + 1.
    int32_t p = 1;
    for (int j = i; j < i + w; ++j)
        p = zfx::add_q31(p, norm_r_shift_32(zdmnr::pack(v[2 * j], v[2 * j + 1]), s));
    return p;
}

// A long-term tracker towards x: the rise factor while below, else the fall factor.
int32_t follow(int32_t y, int32_t x, int16_t rise, int16_t fall) {
    return smooth_q15(y, x, y < x ? rise : fall);
}

struct Factors {
    int16_t rise, fall;
};

int16_t auto_rise(const PF_spk* pf, int16_t band_ind) {
    if (pf->lt_alpha_rise >= 1) return pf->lt_alpha_rise;
    // The formula hardly matters below its limit. It exceeds 32700 only from an indicator of
    // 29906, and above 30000 the factor jumps to 32767, so the effect is nearly a switch between a
    // very slow rise and almost none.
    const int16_t a = band_ind > 30000
                          ? int16_t(32767)
                          : static_cast<int16_t>(32001 + ((int32_t(band_ind) * 1534) >> 16));
    return std::max<int16_t>(a, 32700);
}

Factors output_factors(const DMNR_spk_bankB* b, int k, int16_t r1) {
    // The tests go from strongest to weakest evidence. Speech in the low bands freezes the
    // trackers, and far-end activity lets them fall but hardly rise. Otherwise a rise is slow,
    // unless band, voice tracking and blocking matrix agree that there is no speech: then it is as
    // quick as the fall, about 3 % a block.
    if (b->vad1_lo >= 4096) return {kFrozen, kFrozen};
    if (b->fe_flag == 1) return {32767, 31785};
    if (b->vad1_band[k] > 2047 || b->pf_stationary_only != 0 || b->vt.vt_vad_prob > kVtSpeech)
        return {r1, 31785};
    if (b->abm_speech_gate == 0 || b->abm_speech < 8) return {31785, 31785};
    return {r1, 31785};
}

Factors mic2_factors(const DMNR_spk_bankB* b, int16_t r2) {
    // Unlike the output tracker, microphone 2 has no fast-rising case.
    if (b->vad2_lo >= 4096) return {kFrozen, kFrozen};
    if (b->fe_flag == 1) return {32767, 31785};
    return {r2, 31785};
}

// The spectral gain's smoothing across critical bands and over time.
void smooth_gain(PF_spk* pf, int k, int i, int w, int16_t G) {
    int16_t& g = pf->gain_sm[k][i];
    // The first critical band of bands 0 and 1 takes the new gain directly, without smoothing over
    // bands or time.
    if (k <= 1 && i == 0) {
        g = G;
        return;
    }
    int16_t m;
    // The lower neighbour sets a minimum, which keeps single dips from sounding as artefacts. With
    // a neighbour at 20000 and a weight of 19660, a new gain of 2000 is raised to 11999. At the
    // start of a band the neighbour is the last critical band of band k - 1, as last stored.
    if (i > 0)
        m = q15_product(pf->gain_sm[k][i - w], pf->nb_weight_in);
    else
        m = q15_product(pf->gain_sm[k - 1][kFine - cb_width(k - 1)], pf->nb_weight_cross);
    HGain_time_smoothing_spk(std::max(G, m), &g);
}

// The smoothed gain scaled by the Q13 gain scale and floored.
int16_t scaled_gain(const DMNR_spk_bankB* b, int16_t g) {
    const PF_spk* pf = b->pf;
    // Multiplying by 4 after the shift undoes the Q13 scale: g = 10000 with scale 13045 gives 3981
    // * 4 = 15924.
    int16_t H = zfx::sat_q15(4 * int64_t(zfx::extract_h(zfx::mul_q15_q31(g, pf->pf_gain_scale))));
    if (H < pf->pf_hmin && b->loud_mode >= 1 && b->loud_mode <= 3) {
        static const int32_t raise[4] = {0, 18382, 19472, 20626};  // about +1, +1.5, +2 dB
        // In the loud modes a gain below the floor lands somewhat above it: a floor of 8231 in
        // mode 1 gives 2308 * 4 = 9232.
        H = zfx::sat_q15(4 * ((int64_t(pf->pf_hmin) * raise[b->loud_mode]) >> 16));
    }
    return std::max(H, pf->pf_hmin);
}

// The gain left to apply after the echo suppressor's gain e of the band.
int16_t after_echo_gain(int16_t H, int16_t e) {
    // The main routine applies e later, so this returns the quotient H / e: H = 8000 and e = 16000
    // give 16384, one half. If the echo suppressor already attenuates at least as much as wanted,
    // nothing is added. This test also keeps the quotient below 32768, so it fits the result.
    if (H >= e) return 32767;
    if (H < 1) return 0;
    if (e == 0) return 32767;
    return static_cast<int16_t>((int32_t(H) * 32768) / e);
}

// Speech flags of the fine bins of a critical band for the voice tracking.
void bin_speech(DMNR_spk_bankB* b, int k, int i, int w) {
    const PF_spk* pf = b->pf;
    // Speech means that the microphone-1 power is more than twice its long-term noise.
    const int16_t s = b->lt_noise_mic1[k][i] < (pf->pow_mic1[k][i] >> 1) ? 32767 : 0;
    for (int j = 0; j < w; ++j) {
        // The decision made once for the critical band is spread over its fine bins, because
        // vt_bin_speech has one entry per bin, eight for each band. It rises with 0.8 and falls
        // with 0.9.
        int16_t& v = b->vt.vt_bin_speech[kFine * k + i + j];
        const int16_t a = v < s ? 26214 : 29490;
        const int32_t t = zfx::add_q31(zfx::mul_q15_q31(v, a), 2 * int32_t(s) * (32767 - a));
        v = zfx::extract_h(t);
    }
}

}  // namespace

extern "C" {

void calc_PF_Pre_parameters(DMNR_spk_bankB* b) {
    PF_spk* pf = b->pf;
    static const int16_t dd[4] = {32500, 32700, 32438, 31783};
    pf->dd_alpha = dd[b->pf_dd_mode & 3];
    if (b->auto_loud != 1) return;
    const int32_t E = b->lt_noise_sum_out;
    // The count moves by one per call and holds between the two limits. calc_PF_gain_modifier sees
    // loud surroundings only above 1332, so a short noise has no effect there.
    if (E > pf->loud_thd_hi)
        pf->pf_noise_level = static_cast<int16_t>(std::min<int32_t>(pf->pf_noise_level + 1, 6000));
    else if (E < pf->loud_thd_lo)
        pf->pf_noise_level = static_cast<int16_t>(std::max<int32_t>(pf->pf_noise_level - 1, 0));
}

void ABF_CB_post_filtering_spk(int16_t band, int16_t* work_out, int16_t* work_ref,
                               int16_t* work_mic1, int16_t* work_mic2, uint16_t norm_shift,
                               const int16_t* es_gain, DMNR_spk_bankB* b) {
    PF_spk* pf = b->pf;
    const int k = band & 15;
    const int last = zfx::clamp<int>(b->n_words / 2 - 1, 0, kBands - 1);
    // Work needed once per block is tied to one band number, 15 for 32 words. If that band were
    // skipped, the noise sums and the gain floor would stay at their old values.
    if (k == last) {
        if (pf->pf_tone_b2 == 0) noise_sums(b);
        choose_floor(b);
    }
    // The powers must be fresh before the long-term noise follows them, and both before the loop
    // derives its SNRs.
    PF_update_energy(b, int16_t(k), work_out, work_ref, work_mic1, work_mic2, norm_shift);
    PF_update_long_term_noise(b, int16_t(k));
    const int w = cb_width(k);
    const bool on_mic2 = mic2_main(b);
    int32_t sum = 0;
    for (int i = 0; i < kFine; i += w) {
        // Called even where its result is dropped, because it also learns ref_ratio. Skipping the
        // call would leave the ratio stale when the estimate is wanted again.
        const int32_t Nns = PF_CB_update_nonstationary_noise(b, int16_t(k), int16_t(i));
        int32_t N = PF_CB_update_stationary_noise(b, int16_t(k), int16_t(i), 0);
        // The learned ratio counts only after 800 blocking-matrix frames and with an unblocked
        // microphone 2. Until then the stationary estimate stands alone.
        if (b->abm_frames >= 800 && b->vt.mic2_block_prob <= 16384 && b->pf_stationary_only == 0)
            N = std::max(N, Nns);
        int32_t P = pf->pow_out[k][i];
        // With microphone 2 as main, both power and noise are replaced, so the SNR compares values
        // of the same signal; the reference-based estimate is left out.
        if (on_mic2) {
            P = pf->pow_mic2[k][i];
            N = PF_CB_update_stationary_noise(b, int16_t(k), int16_t(i), 1);
        }
        const int16_t gamma = PF_CB_calc_post_SNR(P, N);
        // SNRs use 512 as 1.0, so 8192 means 16. With hardly any noise in the sum, such a strong
        // band uses its SNR directly instead of waiting for the smoothed one to catch up.
        const int16_t xi = (gamma > 8192 && b->lt_noise_sum_out <= 511)
                               ? gamma
                               : PF_CB_calc_prior_SNR(pf->clean_snr[k][i], pf->dd_alpha,
                                                      static_cast<uint16_t>(gamma));
        smooth_gain(pf, k, i, w, PF_CB_calc_HGain_by_EM_rule(xi, static_cast<uint16_t>(gamma)));
        const int16_t g = pf->gain_sm[k][i];
        const int16_t H = scaled_gain(b, g);
        // Each gain is weighted by its width. The widths of a band add up to 8, so the doubled sum
        // is 16 times the mean, which the final shift by 4 undoes.
        sum = zfx::add_q31(sum, 2 * int32_t(H) * w);
        pf->applied_gain[k][i] = after_echo_gain(H, es_gain[k]);
        // Stores the SNR times the squared gain for the next block's decision-directed step. An
        // SNR of 2048 (4.0) with g = 16384 (0.5) gives 512 (1.0). It uses the gain before scaling
        // and flooring, so loudness settings do not feed back into the SNR.
        const int32_t t = (zfx::mul_q15_q31(gamma, g) >> 15) & ~int32_t(1);
        pf->clean_snr[k][i] = static_cast<int16_t>(zfx::sat_q31(int64_t(t) * g) >> 16);
        if (k <= 7) bin_speech(b, k, i, w);
    }
    pf->band_gain[k] = static_cast<int16_t>(sum >> 4);
    const int16_t* spec = on_mic2 ? work_mic2 : work_out;
    std::memcpy(pf->saved_spec[k], spec, sizeof pf->saved_spec[k]);
}

void PF_update_energy(DMNR_spk_bankB* b, int16_t band, const int16_t* wo, const int16_t* wr,
                      const int16_t* w1, const int16_t* w2, uint16_t norm_shift) {
    PF_spk* pf = b->pf;
    const int k = band & 15;
    const int w = cb_width(k);
    // The shift offsets the scaling the caller reports: norm_shift 0 gives 1, and 3 or more gives
    // -2.
    const auto s = static_cast<int16_t>(1 - zfx::clamp<int>(norm_shift, 0, 3));
    const bool start = pf->start_count != 0;
    // During the start phase zero weights copy the first powers straight in, so the averages do
    // not have to climb from 0.
    const int16_t aS = start ? int16_t(0) : ABF_sb_PF_Smoothing_S[k];
    const int16_t aN = start ? int16_t(0) : ABF_sb_PF_Smoothing_N[k];
    const bool quiet_long_term = b->lt_noise_sum_out <= 511 && !start;
    // Long-term microphone and reference powers are learned only without near-end speech, since
    // their quotient is to describe noise.
    const bool learn =
        b->vt.vt_vad_prob <= kVtSpeech && (b->abm_speech_gate == 0 || b->abm_speech <= 7);
    for (int i = 0; i < kFine; i += w) {
        const int32_t Pout = cb_power(wo, i, w, s), Pref = cb_power(wr, i, w, s);
        const int32_t P1 = cb_power(w1, i, w, s), P2 = cb_power(w2, i, w, s);
        pf->pow_mic1[k][i] = smooth_q15(pf->pow_mic1[k][i], P1, aS);
        pf->pow_mic2[k][i] = smooth_q15(pf->pow_mic2[k][i], P2, aS);
        pf->pow_ref[k][i] = smooth_q15(pf->pow_ref[k][i], Pref, aN);
        int32_t& po = pf->pow_out[k][i];
        if (quiet_long_term) {
            po = smooth(po, Pout, po < Pout ? kQ31Sixteenth : kQ31Half);
        } else {
            // Outside the quiet case the output power rises almost at once and falls with a
            // reduced weight: in band 0 15000 becomes 12750 with a factor of 27853.
            const int16_t fall = start ? int16_t(0) : q15_product(aS, pf->out_fall_factor);
            const int16_t rise = start ? int16_t(0) : int16_t(1);
            po = smooth_q15(po, Pout, po < Pout ? rise : fall);
        }
        if (learn) {
            pf->lt_pow_mic1[k][i] = smooth(pf->lt_pow_mic1[k][i], pf->pow_mic1[k][i], kQ31LongTerm);
            pf->lt_pow_ref[k][i] = smooth(pf->lt_pow_ref[k][i], pf->pow_ref[k][i], kQ31LongTerm);
        }
        // At 250/256 the long-term values take in only 6/256 of a new one, so they are set
        // directly during the start phase.
        if (start) {
            pf->lt_pow_mic1[k][i] = pf->pow_mic1[k][i];
            pf->lt_pow_ref[k][i] = pf->pow_ref[k][i];
        }
    }
}

void PF_update_long_term_noise(DMNR_spk_bankB* b, int16_t band) {
    const PF_spk* pf = b->pf;
    const int k = band & 15;
    Factors out = output_factors(b, k, auto_rise(pf, b->vad1_band[k]));
    Factors mic2 = mic2_factors(b, auto_rise(pf, b->vad2_band[k]));
    // The start phase overrides even a freeze: zero factors copy the present powers as the first
    // noise estimates.
    if (pf->start_count != 0) out = mic2 = {0, 0};
    for (int i = 0; i < kFine; i += cb_width(k)) {
        // The fall factor alone is tested because a pair may block the rise yet still let the
        // estimate fall, as during far-end activity.
        if (out.fall < kFrozen) {
            const int32_t src = b->pf_lt_noise_mic1 != 0 ? pf->pow_mic1[k][i] : pf->pow_out[k][i];
            b->lt_noise_out[k][i] = follow(b->lt_noise_out[k][i], src, out.rise, out.fall);
            b->lt_noise_mic1[k][i] =
                follow(b->lt_noise_mic1[k][i], pf->pow_mic1[k][i], out.rise, out.fall);
        }
        if (mic2.fall < kFrozen)
            b->lt_noise_mic2[k][i] =
                follow(b->lt_noise_mic2[k][i], pf->pow_mic2[k][i], mic2.rise, mic2.fall);
    }
}

int32_t PF_CB_update_stationary_noise(DMNR_spk_bankB* b, int16_t band, int16_t bin, int16_t which) {
    // With stationary noise switched off, a small non-zero constant keeps the later SNR division
    // defined.
    if (b->pf_st_noise_on != 1) return 5;
    const int k = band & 15, i = bin & 7;
    const PF_spk* pf = b->pf;
    const int32_t T = which == 1 ? b->lt_noise_mic2[k][i] : b->lt_noise_out[k][i];
    const int32_t X = which == 1 ? pf->pow_mic2[k][i] : pf->pow_out[k][i];
    const int32_t dT = twice_less(T), dX = twice_less(X);
    // The estimate is limited by the present power: T = 1000 and X = 600 give 1199, not 1999.
    // Noise that has just dropped is thus not over-subtracted while the slow tracker still stands
    // high.
    return over_estimate(dT >= dX ? dX : dT, b->pf_st_overest);
}

int32_t PF_CB_update_nonstationary_noise(DMNR_spk_bankB* b, int16_t band, int16_t bin) {
    PF_spk* pf = b->pf;
    const vt_rec& vt = b->vt;
    const int k = band & 15, i = bin & 7;
    const int32_t Lref = pf->lt_pow_ref[k][i];
    const bool start = pf->start_count != 0;
    // Learning needs enough reference power and no sign of speech, plus an unblocked microphone 2
    // if that gate is on. The start phase bypasses these tests.
    const bool cond = Lref >= 49 && vt.vt_vad_prob <= kVtSpeech && b->abm_speech < 8 &&
                      (vt.ref_block_gate == 0 || vt.mic2_block_prob < 16384);
    const bool fb_gate = vt.ref_fb_gate != 0 && b->fb_noise_flag != 0;
    if (start || (cond && !fb_gate)) {
        pf->ref_shift[k] = pf->ref_shift_cfg[k];
        const int16_t sh = pf->ref_shift[k];
        pf->ref_ratio_min = sh == 3 ? 256 : (sh == 4 ? 64 : 16);
        // The ratio is stored divided by 2^sh so that values above 1 fit Q15. With a microphone
        // power of 80000, a reference of 20000 and a shift of 3, 10004 / 20064 gives about 16338,
        // and the later shift by 3 turns this into nearly 4 times the reference.
        const int32_t num = zfx::add_q31(zfx::shr_q31(pf->lt_pow_mic1[k][i], sh), 4);
        const int32_t den = zfx::add_q31(Lref, 64);
        // A quotient of 1 or more does not fit, so the old ratio is kept.
        if (num < den) {
            int16_t r = std::max(ratio16(num, den), pf->ref_ratio_min);
            // A weak reference in quiet surroundings makes the quotient unreliable, so the target
            // falls to the minimum.
            r = (Lref >= 128 || b->fb_noise_level >= 65) ? std::min(r, pf->ref_ratio_max)
                                                         : pf->ref_ratio_min;
            int16_t& old = pf->ref_ratio[k][i];
            old = start ? r : zdmnr::track(old, r, old < r ? 31128 : 29490);
        }
    }
    const int16_t U = b->sf_active != 0 ? ABF_PF_Under_Estimation[k] : int16_t(32767);
    const int64_t q = zfx::mul_q15_q31(U, pf->ref_ratio[k][i]);
    const int64_t base = (int64_t(pf->pow_ref[k][i]) * pf->ref_underest) >> 15;
    // The half added before the shift rounds to nearest. The product is formed in 64 bits, and the
    // stored division by 2^sh is undone in the saturating shift below.
    int64_t v = (q * base * 2 + (int64_t(1) << 31)) >> 32;
    v = std::max<int64_t>(v, 0);
    const int32_t est = zfx::shl_q31(zfx::sat_q31(v), pf->ref_shift[k]);
    return over_estimate(est, b->pf_ns_overest);
}

int16_t PF_CB_calc_post_SNR(int32_t power, int32_t noise) {
    // Negative powers are raised to 0 first, since the unsigned cast would turn them into huge
    // ones.
    return calc_SNR(static_cast<uint32_t>(std::max(power, int32_t(0))), noise, 128);
}

int16_t PF_CB_calc_HGain_by_EM_rule(int16_t xi, uint16_t gamma) {
    // The added 1 keeps the divisor above 0 when gamma is 0.
    const auto g1 = static_cast<int16_t>(std::min<int32_t>(int32_t(gamma) + 1, 32767));
    const int16_t t = pack_div_prec(xi, g1, 6);
    const auto a = static_cast<int16_t>(std::min<int32_t>(int32_t(xi) + 512, 32767));
    // The root joins the terms (1 + xi) xi / gamma and xi squared, with 512 standing for 1, and
    // the result is divided by 2 (1 + xi). A small xi therefore gives a small gain.
    const int32_t v = zfx::add_q31(zfx::mul_q15_q31(a, t), zfx::mul_q15_q31(xi, xi));
    const int32_t s = Fixed_sqrt(static_cast<uint32_t>(v));
    // From xi = 15872 on, the doubled sum would pass 32767 and is held there.
    const auto den = static_cast<int16_t>(std::min<int32_t>(2 * int32_t(a), 32767));
    return pack_div_prec(zfx::sat_q15(int32_t(xi) + s), den, 0);
}

int16_t PF_CB_calc_prior_SNR(int16_t prev, int16_t alpha, uint16_t gamma) {
    // Only the part of gamma above 1.0 (512) counts as signal. With prev = 512, alpha = 32438 and
    // gamma = 4608 the result is 547, so one strong block barely moves the SNR, which suppresses
    // musical noise.
    const int32_t excess = std::max<int32_t>(int32_t(gamma) - 512, 0);
    const int32_t a = zfx::sat_q31(int64_t(32767 - alpha) * 2 * excess);
    const int32_t c = zfx::mul_q15_q31(prev, alpha);
    return zfx::sat_q15(zfx::add_q31(a, c) >> 16);
}

void PF_calc_fb_stationary_noise(DMNR_spk_bankB* b) {
    noise_sums(b);
}

void PF_calc_SNR_NS_Gain(DMNR_spk_bankB* b) {
    // The louder of the two noise sums drives a count between 0 and 200. It rises above 131072,
    // falls below 104857 and holds in between, so a level near one limit does not make it swing.
    const int32_t M = std::max(b->lt_noise_sum_out, b->lt_noise_sum_mic2);
    if (M > 131072)
        b->lt_noise_count = static_cast<uint16_t>(std::min<int32_t>(b->lt_noise_count + 1, 200));
    else if (M < 104857)
        b->lt_noise_count = static_cast<uint16_t>(std::max<int32_t>(b->lt_noise_count - 1, 0));
    choose_floor(b);
}

}  // extern "C"
