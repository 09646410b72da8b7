// Spatial filter: per band, two complex 16-tap NLMS filters predict the noise in
// the (delayed) microphone-1 band from the last 16 blocks of a noise reference
// (a blocking-matrix output; microphone 2 itself in bands 12..15) and subtract
// it. The shadow filter adapts with a fixed step; the main filter, whose output
// is kept, takes a larger step while it does worse than the shadow. Both use
// the shadow's normaliser: the reference power, at least the microphone-1 power
// scaled by the long-term reference-to-microphone ratio.
#include <algorithm>

#include "cb/cb_fixed.h"
#include "dmnr/handset/abf_fixed.h"

namespace {

using zdmnr::im;
using zdmnr::re;

constexpr int kTaps = DMNR_BANDS;  // taps per band filter
constexpr uint16_t kShadowStep = 29490;
constexpr uint16_t kFrozen = 32767;

int32_t p3(uint32_t w) {
    return norm_r_shift_32(w, 3);
}

struct Mode {
    bool bypass;      // the output is the (delayed) microphone-1 band
    uint16_t freeze;  // no coefficient update
    const uint32_t* ref;
};

Mode mode_of(const DMNR_bankB* s) {
    const DMNR_sf_struct& sf = s->sf;
    const uint16_t set = s->cds.cal_set;
    Mode m{false, 0, s->abm_out_b};
    if (set == DMNR_CAL_SET_WIDE && sf.sf_wide_opt == 0) {
        m = {true, kFrozen, m.ref};
    } else if (s->dmnr_frame_flag != 0 || s->mic2_block_flag != 0 || sf.dmnr_vad_flag != 0 ||
               s->high_snr != 0 || s->mic_sel.frame_main_mic != DMNR_MAIN_MIC1) {
        m = {true, kFrozen, m.ref};
    } else {
        m.freeze = s->fe_flag != 0 ? kFrozen : 0;
    }
    if ((set == DMNR_CAL_SET_NORMAL && sf.sf_opt_a != 0) ||
        (set == DMNR_CAL_SET_WIDE && sf.sf_opt_b != 0))
        m.ref = s->abm_out_a;
    return m;
}

// Sliding power of a 16-entry ring: the new word enters at p, the oldest leaves.
void ring_push(uint32_t* line, int p, uint32_t w, int32_t* pow) {
    *pow = zfx::add_q31(*pow, zfx::sub_q31(p3(w), p3(line[p])));
    line[p] = w;
}

// Reference histories, long-term powers and the shadow's power of band b.
void band_powers(DMNR_bankB* s, const Mode& m, int b, int p) {
    DMNR_sf_struct& sf = s->sf;
    const uint32_t r = b > 11 ? s->mic2_cur[b] : m.ref[b];
    ring_push(s->ref_line[b], p, r, &sf.sf_ref_pow[b]);
    ring_push(s->sf_mic_line[b], p, s->mic1_cur[b], &sf.sf_mic_pow[b]);
    if (sf.sf_speech < 8) {
        sf.sf_mic_lt[b] = zdmnr::smooth(sf.sf_mic_lt[b], sf.sf_mic_pow[b], zdmnr::kC125);
        sf.sf_ref_lt[b] = zdmnr::smooth(sf.sf_ref_lt[b], sf.sf_ref_pow[b], zdmnr::kC125);
        const int32_t den = std::min<int64_t>(int64_t(sf.sf_mic_lt[b]) + 1024, zfx::kQ31Max);
        sf.sf_gain[b] = q15_ratio(zfx::add_q31(sf.sf_ref_lt[b] >> 4, 64), den);
    }
    const int64_t q =
        (2 * int64_t(sf.sf_gain[b]) * 65536 * sf.sf_mic_pow[b] + (int64_t(1) << 31)) >> 32;
    const int32_t scaled = static_cast<int32_t>(std::min<int64_t>(16 * q, zfx::kQ31Max));
    s->abf_step_ctl[b].pwr = std::max({sf.sf_ref_pow[b], scaled, int32_t(0)});
}

// The target of band b: the microphone-1 band of sf_delay blocks earlier.
uint32_t target(DMNR_bankB* s, int b, int delay, int pos) {
    if (delay == 0) return s->mic1_prev[b];
    const uint32_t d = s->sf_delay_line[b][pos];
    s->sf_delay_line[b][pos] = s->mic1_prev[b];
    return d;
}

// (m 32766 + old 32768) >> 16 with m the error's magnitude.
int16_t smooth_mag(int16_t old, uint32_t e) {
    return static_cast<int16_t>((int32_t(zdmnr::mag1(e)) * 32766 + int32_t(old) * 32768) >> 16);
}

// The main filter's step: the base step plus the relative excess of its output
// magnitude over the shadow's error magnitude.
uint16_t main_step(const DMNR_sf_struct& sf, int b) {
    const int16_t D = std::max<int16_t>(zfx::sub_q15(sf.sf_out_mag[b], sf.sf_shadow_mag[b]), 1);
    const int16_t M = std::max<int16_t>(sf.sf_out_mag[b], 32);
    const int32_t g = D >= M ? 32767 : zdmnr::frac_q15(D, M);
    if (sf.sf_speech >= 8) return sf.sf_mu_base;
    return static_cast<uint16_t>(std::min<int32_t>(sf.sf_mu_base + g, 32767));
}

struct Gates {
    bool magnitudes;  // the smoothed magnitudes are updated
    bool recompute;   // the main output is formed again after the update
};

void filter_band(DMNR_bankB* s, const Mode& m, const Gates& g, int b, int p, uint32_t d) {
    DMNR_sf_struct& sf = s->sf;
    DMNR_nlms_ctl_struct& sh = s->abf_step_ctl[b];
    DMNR_nlms_ctl_struct& mn = s->abf_ctl[b];
    const uint32_t* ring = s->ref_line[b];
    // The shadow's fixed step is scaled with its normaliser when the power overflows it.
    sh.mu = kShadowStep;
    shl_pwr_bias_abf(&sh, 5, 0, 0);
    const uint32_t es = nlms_abf(d, sh.mu, kTaps / 4, 0, sh.y, ring, &s->w_sf_shadow[b][0][0], 0,
                                 sh.pwr_exp, sh.pwr_mant, m.freeze, 2, 0, p);
    sh.out = static_cast<int32_t>(es);
    if (g.magnitudes) sf.sf_shadow_mag[b] = smooth_mag(sf.sf_shadow_mag[b], es);
    if (m.freeze == 0) mn.mu = main_step(sf, b);
    int16_t* w = &s->w_sf_main[b][0][0];
    uint32_t em = nlms_abf(d, mn.mu, kTaps / 4, 0, mn.y, ring, w, 0, sh.pwr_exp, sh.pwr_mant,
                           m.freeze, 2, 0, p);
    if (g.magnitudes) sf.sf_out_mag[b] = smooth_mag(sf.sf_out_mag[b], em);
    if (g.recompute)
        em =
            nlms_abf(d, mn.mu, kTaps / 4, 0, mn.y, ring, w, 0, sh.pwr_exp, sh.pwr_mant, 1, 2, 0, p);
    // An output of more than about twice the target's power passes the target.
    const int64_t out_pow = (int64_t(norm_r_shift_32(em, 0)) * 16422) >> 15;
    s->abf_out[b] = (m.bypass || out_pow > norm_r_shift_32(d, 0)) ? d : em;
}

}  // namespace

extern "C" {

int32_t spatial_filter(DMNR_bankB* s) {
    const Mode m = mode_of(s);
    const int line = s->sf_line_pos;
    const int p = (line < 1 || line > kTaps) ? kTaps - 1 : line - 1;
    const int top = zfx::clamp<int>(s->sf.SF_max_band, 0, DMNR_BANDS - 1);
    for (int b = 0; b <= top; ++b) band_powers(s, m, b, p);

    const Gates g{m.freeze == 0 && s->dmnr_vad_cand != 32767, m.freeze == 0 && s->sf.sf_speech < 8};
    const int delay = zfx::clamp<int>(s->sf.SF_delay, 0, 5);
    int pos = s->sf_delay_pos;
    if (pos < 0 || pos >= std::max(delay, 1)) pos = 0;
    for (int b = 0; b < DMNR_BANDS; ++b) {
        const uint32_t d = target(s, b, delay, pos);
        if (b <= top)
            filter_band(s, m, g, b, p, d);
        else
            s->abf_out[b] = d;
    }
    if (delay != 0) s->sf_delay_pos = static_cast<int16_t>((pos + 1) % delay);
    s->sf_line_pos = static_cast<int16_t>(p);
    return 0;
}

}  // extern "C"
