// The uplink linear echo canceller of one 24-sample block.
//
// In each of the 16 bands a complex NLMS band filter subtracts the echo of the
// reference from the microphone; its error spectrum is the canceller's output.
// Detector filters run beside them and never feed the output: a shadow in
// band 1, two additional shadows in low bands and three short shadows in bands
// 1..3 that see the reference six blocks later. Their energies steer the step
// control and the double-talk and echo-path-change control.
#include <algorithm>
#include <cstring>

#include "aec/aec_bfp.h"
#include "aec/aec_canceller.h"
#include "aec/aec_lifecycle.h"
#include "aec/aec_nlms.h"
#include "aec/aec_ul_stages.h"
#include "dsp/fixed_point.h"
#include "mainroutine/mr_struct.h"

namespace {

constexpr int16_t kSmooth = 29490;                       // 0.9 both ways
constexpr int16_t kBand0Up = 16384, kBand0Down = 26214;  // band 0's near end and reference
constexpr int32_t kMagRise = 58980, kMagFall = 52428;    // the plain magnitude smoothers
constexpr int16_t kLoudRef = 1024;  // reference envelope that starts a hangover
constexpr int16_t kFeHang = 64;
constexpr int kBoostFirst = 13;           // bands doubled with ref_hb_boost
constexpr int16_t kNoiseSecondPass = 16;  // full-band floor below which a second pass runs
constexpr int16_t kMinSer = 4096;
constexpr int kStDelay = 6;  // blocks of the short-shadow rings
constexpr int kHistDepth = 8;

int bands_of(const AEC_struct* a) {
    return zfx::clamp<int>(a->num_bands, 0, AEC_NUM_BANDS);
}
int block_of(const AEC_struct* a) {
    return zfx::clamp<int>(a->blk_idx, 0, AEC_MAX_BLOCKS - 1);
}

// Taps a filter may run: its record's count, held to what its arrays hold. The
// band filters and shadows use 56-tap arrays in long-filter mode (band
// histories outside the record) and 16-tap ones otherwise.
void hold_taps(AEC_struct* a) {
    const uint16_t cap = uint16_t(zaec::filter_capacity(a));
    for (SB_NLMS_struct& f : a->band) f.taps = std::min(f.taps, cap);
    a->shadow.taps = std::min(a->shadow.taps, cap);
    for (SB_NLMS_struct& f : a->add_shadow) f.taps = std::min(f.taps, cap);
    for (SB_NLMS_struct& f : a->st_shadow) f.taps = std::min<uint16_t>(f.taps, AEC_ST_STRIDE);
}

int16_t mag(const int16_t* v) {
    return zaec::cplx_mag(v[0], v[1]);
}
int16_t mag(const cplx16& v) {
    return zaec::cplx_mag(v.re, v.im);
}
uint32_t pack(const cplx16& v) {
    return zaec::pack_cplx(v.re, v.im);
}

// The plain magnitude smoothers: slow rise, faster fall.
int16_t smooth_mag(int16_t v, int16_t x) {
    return zaec::track_q16(v, x, kMagRise, kMagFall);
}

// One value of block k of band j in blk_band_stat smoothed into the band's
// exponent, the frame's other blocks kept at that exponent.
void smooth_stat(AEC_struct* a, int k, int16_t aec_band_stat::*field, int16_t* band_exp, int j,
                 int16_t x, int16_t xe, int16_t up, int16_t down) {
    const int16_t e_old = *band_exp;
    energy_update_16(&(a->blk_band_stat[k][j].*field), band_exp, x, xe, up, down);
    if (k > 0) align_EXP(e_old, band_exp, int16_t(k), &(a->blk_band_stat[0][j].*field));
}

// The adapting pass of a filter and, with second_pass, the non-adapting one.
uint32_t run_filter(AEC_struct* a, SB_NLMS_struct& f, const aec_cplx16* hist, aec_cplx16* coef,
                    uint16_t flag, uint32_t d, int16_t d_exp, int16_t band, int16_t* out_exp,
                    int16_t second_mode, int16_t tap_sel) {
    const int16_t taps = static_cast<int16_t>(f.taps);
    uint32_t e =
        nlms_sb_n(flag, d, f.step, taps, band, f.echo_est, hist, coef, f.pwr_inv, f.pwr_shift,
                  f.pwr_norm, 0, &f.coef_exp, d_exp, out_exp, a->fe_hang, a->blk_count, tap_sel);
    if (a->second_pass != 0)
        e = nlms_sb_n(flag, d, f.step, taps, band, f.echo_est, hist, coef, f.pwr_inv, f.pwr_shift,
                      f.pwr_norm, second_mode, &f.coef_exp, d_exp, out_exp, a->fe_hang,
                      a->blk_count, tap_sel);
    return e;
}

// A detector filter over the block: history push, power normalisation, both
// passes, then its error and the smoothed estimate and error magnitudes.
void run_detector(AEC_struct* a, SB_NLMS_struct& f, aec_cplx16* hist, aec_cplx16* coef,
                  const cplx16& sample, uint16_t flag, const cplx16& d, int16_t d_exp, int16_t band,
                  int16_t tap_sel) {
    f.win_pwr = zaec::push_history(hist, f.taps, sample.re, sample.im);
    shl_pwr_bias(&f, 1, a);
    const uint32_t e =
        run_filter(a, f, hist, coef, flag, pack(d), d_exp, band, &f.err_exp, 1, tap_sel);
    f.err[0] = zaec::re_of(e);
    f.err[1] = zaec::im_of(e);
    energy_update_16(&f.est_energy, &f.est_energy_exp, mag(f.echo_est), f.err_exp, kSmooth,
                     kSmooth);
    energy_update_16(&f.err_energy, &f.err_energy_exp, mag(f.err), f.err_exp, kSmooth, kSmooth);
    coef_normalization(&f, coef, &f.coef_exp);
}

// Band of additional shadow i.
int add_shadow_band(const AEC_struct* a, int i) {
    return a->aec_handset_mode == 0 && a->lspk_dt_improv != 0 ? 2 + i : 2 + 2 * i;
}

void short_shadows(AEC_struct* a, const MR_blk_slots& s, int k, int16_t st_tap_sel) {
    const int c = zfx::clamp<int>(a->st_ring_pos, 0, kStDelay - 1);
    a->fe_vad_rec.st_fe_flag = int16_t(a->st_fe_ring[c]);
    a->st_fe_ring[c] = (a->fe_vad_rec.fe_blk_mask >> k) & 1u;
    for (int i = 0; i < 3; ++i) {
        SB_NLMS_struct& f = a->st_shadow[i];
        int16_t* ring = a->st_ref_ring[i][c];
        const cplx16 sample = {ring[0], ring[1]};
        ring[0] = s.cur_ref[1 + i].re;
        ring[1] = s.cur_ref[1 + i].im;
        f.step = sb_additional_shadow_stepsize_st[i];
        run_detector(a, f, a->st_hist[i], a->st_coef[i], sample, uint16_t(a->fe_vad_rec.st_fe_flag),
                     s.cur_mic1_in[1 + i], *s.cur_mic1_exp, int16_t(i), st_tap_sel);
    }
}

// Reference magnitudes and the near-end magnitude of block k, bands from..to-1.
void band_magnitudes(AEC_struct* a, const MR_blk_slots& s, int k, int from, int to, int16_t up,
                     int16_t down) {
    for (int j = from; j < to; ++j) {
        ar1_filter_1_32(&a->band[j].ref_mag, mag(s.cur_ref[j]), up, down);
        smooth_stat(a, k, &aec_band_stat::mic_energy, &a->mic_exp[j], j, mag(s.cur_mic1_in[j]),
                    *s.cur_mic1_exp, up, down);
    }
}

// Band 0's near-end level and the far-end valley of the last eight blocks, newest first.
void level_histories(AEC_struct* a, int k) {
    std::memmove(a->mic0_hist + 1, a->mic0_hist, sizeof(int16_t) * (kHistDepth - 1));
    std::memmove(a->fe_lvl_hist + 1, a->fe_lvl_hist, sizeof(int16_t) * (kHistDepth - 1));
    a->mic0_hist[0] = zaec::denorm_round16(a->blk_band_stat[k][0].mic_energy, a->mic_exp[0]);
    a->fe_lvl_hist[0] = a->fe_vad_rec.fe_env_valley;
}

// The shadow's SER and the block's pre-SER and NSER values.
void detector_ratios(AEC_struct* a, int k) {
    int16_t pre = Caluate_pre_ser(&a->band[1].ref_mag, 1, &a->blk_band_stat[k][1], a->mic_exp[1],
                                  a->erl_exp[1]);
    if (a->es_no_hold != 0) pre = std::max(pre, kMinSer);
    a->pre_ser_blk[k] = pre;
    a->ser_s = std::max(Caluate_ser(&a->shadow), kMinSer);
    const SB_NLMS_struct& sh = a->shadow;
    a->nser_sh_blk[k] = Caluate_nser(a->noise_sb[1], sh.est_energy, sh.est_energy_exp,
                                     sh.err_energy, sh.err_energy_exp);
    for (int i = 0; i < 2; ++i) {
        const SB_NLMS_struct& f = a->add_shadow[i];
        a->nser_add_blk[k][i] = Caluate_nser(a->noise_sb[2 + 2 * i], f.est_energy, f.est_energy_exp,
                                             f.err_energy, f.err_energy_exp);
    }
}

// Block k takes the previous block's smoothed statistics and far-end run.
void carry_statistics(AEC_struct* a, int k, int prev) {
    a->fe_run_blk[k] = a->fe_run_blk[prev];
    for (int j = 0; j < AEC_NUM_BANDS; ++j) {
        aec_band_stat& to = a->blk_band_stat[k][j];
        const aec_band_stat& from = a->blk_band_stat[prev][j];
        to.mic_energy = from.mic_energy;
        to.est_energy = from.est_energy;
        to.err_energy = from.err_energy;
        to.erl_gain = from.erl_gain;
    }
}

// The band entries of block k take the band records' values for the suppressor.
void publish_statistics(AEC_struct* a, MR_sb_struct* sb, int k) {
    for (int j = 0; j < AEC_NUM_BANDS; ++j) {
        aec_band_stat& e = a->blk_band_stat[k][j];
        e.ref_mag = a->band[j].ref_mag;
        e.erle_floor = a->band[j].erle_floor;
        e.noise = a->noise_sb[j];
        e.epc_flag = a->epc_band[j];
        e.err_mag_s = a->band[j].err_mag_s;
    }
    MR_blk_slots& s = sb->MR_cur_blk;
    if (s.cur_fe_hang != nullptr) *s.cur_fe_hang = a->fe_hang;
    a->sh_err_energy_blk[k] = a->shadow.err_energy;
    a->sh_err_exp_blk[k] = a->shadow.err_energy_exp;
    a->mic0_lvl_blk[k] = a->mic0_hist[6];
}

bool slots_ready(const MR_sb_struct* sb) {
    const MR_blk_slots& s = sb->MR_cur_blk;
    return s.cur_mic1_in != nullptr && s.cur_mic1_exp != nullptr && s.cur_mic1_bexp != nullptr &&
           s.cur_fe_flag != nullptr;
}

}  // namespace

extern "C" {

void Pre_nlms(AEC_struct* a, MR_sb_struct* sb) {
    const int k = block_of(a);
    if (a->start_countdown > 0) --a->start_countdown;
    if (a->blk_count < uint32_t(INT32_MAX)) {
        ++a->blk_count;
        a->st_ring_pos = uint16_t(a->blk_count % kStDelay);
    } else {
        // The rings keep turning once the block count holds.
        a->st_ring_pos = uint16_t((a->st_ring_pos + 1u) % kStDelay);
    }
    hold_taps(a);

    a->fe_vad_rec.fe_env = a->fe_env_blk[k];
    cplx16* ref = reinterpret_cast<cplx16*>(a->ref_blk[k]);
    sb->MR_cur_blk.cur_ref = ref;
    if (a->ref_hb_boost != 0 && bands_of(a) >= 14) {
        for (int j = kBoostFirst; j < bands_of(a); ++j) {
            for (int16_t* v : {&ref[j].re, &ref[j].im})
                *v = *v < -16384 ? zfx::kQ15Min : int16_t(std::min(2 * int32_t(*v), 32767));
        }
    }

    if (a->fe_vad_rec.fe_env > kLoudRef) a->fe_hang = a->fe_vad_rec.fe_active == 0 ? kFeHang : 0;
    if (a->fe_hang > 0) --a->fe_hang;

    const bool handset = a->aec_handset_mode != 0;
    a->shadow.step = handset ? sb_shadow_stepsize_normal : sb_shadow_stepsize;
    const uint16_t* table = handset
                                ? sb_nlms_stepsize_normal
                                : (a->lspk_dt_improv != 0 ? sb_nlms_stepsize : sb_nlms_stepsize_2);
    for (int j = 0; j < AEC_NUM_BANDS; ++j) a->band[j].step = table[j];

    a->second_pass = a->second_pass_on != 0 || (a->noise_fb >> 16) < kNoiseSecondPass ? 1 : 0;
}

void Shadow_process(AEC_struct* a, MR_sb_struct* sb, int16_t tap_sel, int16_t st_tap_sel) {
    const MR_blk_slots& s = sb->MR_cur_blk;
    const int k = block_of(a);
    const int bands = bands_of(a);
    const int16_t d_exp = *s.cur_mic1_exp;
    const uint16_t flag = uint16_t(a->fe_vad_blk[k]);
    short_shadows(a, s, k, st_tap_sel);
    run_detector(a, a->shadow, a->shadow_hist, a->shadow_coef, s.cur_ref[1], flag, s.cur_mic1_in[1],
                 d_exp, 1, tap_sel);
    band_magnitudes(a, s, k, 1, bands, kSmooth, kSmooth);
    for (int i = 0; i < 2; ++i) {
        const int b = add_shadow_band(a, i);
        SB_NLMS_struct& f = a->add_shadow[i];
        f.step = sb_additional_shadow_stepsize[i];
        run_detector(a, f, a->add_shadow_hist[i], a->add_shadow_coef[i], s.cur_ref[b], flag,
                     s.cur_mic1_in[b], d_exp, int16_t(i), tap_sel);
    }
    level_histories(a, k);
    band_magnitudes(a, s, k, 0, std::min(bands, 1), kBand0Up, kBand0Down);
    detector_ratios(a, k);
}

void Normal_flt_process(AEC_struct* a, MR_sb_struct* sb, int16_t tap_sel) {
    const MR_blk_slots& s = sb->MR_cur_blk;
    const int k = block_of(a);
    const int bands = bands_of(a);
    if (bands == 0) return;
    for (int j = 0; j < bands; ++j) {
        SB_NLMS_struct& f = a->band[j];
        f.win_pwr = zaec::push_history(a->band_hist[j], f.taps, s.cur_ref[j].re, s.cur_ref[j].im);
        shl_pwr_bias(&f, 0, a);
        modify_stepsize_tcl(&f, int16_t(j), a);
        a->step_blk[k][j] = f.step;
    }
    const uint16_t flag = uint16_t(a->fe_vad_blk[k]);
    const int16_t d_exp = *s.cur_mic1_exp;
    for (int j = 0; j < bands; ++j) {
        SB_NLMS_struct& f = a->band[j];
        const uint32_t e =
            run_filter(a, f, a->band_hist[j], a->band_coef[j], flag, pack(s.cur_mic1_in[j]), d_exp,
                       int16_t(j), &s.cur_mic1_bexp[j], 2, tap_sel);
        a->err_blk[k][j][0] = zaec::re_of(e);
        a->err_blk[k][j][1] = zaec::im_of(e);
        coef_normalization(&f, a->band_coef[j], &f.coef_exp);
    }
    for (int j = 0; j < bands; ++j) {
        SB_NLMS_struct& f = a->band[j];
        const int16_t e_exp = s.cur_mic1_bexp[j];
        const int16_t e_mag = mag(a->err_blk[k][j]);
        smooth_stat(a, k, &aec_band_stat::est_energy, &a->est_exp[j], j, mag(f.echo_est), e_exp,
                    kSmooth, kSmooth);
        smooth_stat(a, k, &aec_band_stat::err_energy, &a->err_exp_sb[j], j, e_mag, e_exp, kSmooth,
                    kSmooth);
        f.mic_mag_s = smooth_mag(f.mic_mag_s, zaec::denorm_round16(mag(s.cur_mic1_in[j]), d_exp));
        f.err_mag_s = smooth_mag(f.err_mag_s, zaec::denorm_round16(e_mag, e_exp));
        f.err_mag_s4 = smooth_mag(f.err_mag_s4, zaec::denorm_round16(e_mag, int32_t(e_exp) + 2));
    }
}

int32_t sb_aec(AEC_struct* a, MR_sb_struct* sb, int32_t rate, int32_t k, int32_t n_blocks) {
    (void)rate;  // the geometry is the record's
    if (a == nullptr || sb == nullptr || !slots_ready(sb)) return 0;
    const int b = zfx::clamp<int32_t>(k, 0, AEC_MAX_BLOCKS - 1);
    a->blk_idx = int16_t(b);
    Pre_nlms(a, sb);
    int prev = b - 1;
    if (b == 0) {
        prev = zfx::clamp<int>(a->blk_per_frame - 1, 0, AEC_MAX_BLOCKS - 1);
        a->blk_per_frame = int16_t(zfx::clamp<int32_t>(n_blocks, 1, AEC_MAX_BLOCKS));
        a->vowel_blk_mask = 0;
        if (a->bgnt_on != 0 && a->p_aec2 != nullptr)
            a->p_aec2->es_off_mask = a->p_aec2->es_smooth_off_mask = 0;
    }
    MR_blk_slots& s = sb->MR_cur_blk;
    a->fe_vad_rec.fe_active = uint16_t(*s.cur_fe_flag);
    a->fe_countdown = a->fe_countdown_blk[b];
    carry_statistics(a, b, prev);
    if (a->hb_vad_on == 1) vad_fe_HB(a, sb, &a->hb_vad);

    Shadow_process(a, sb, a->tap_sel, a->st_tap_sel);
    Normal_flt_process(a, sb, a->tap_sel);
    // Bins the canceller does not produce keep the block exponent.
    for (int j = bands_of(a); j < MR_BINS; ++j) s.cur_mic1_bexp[j] = *s.cur_mic1_exp;

    if (a->p_aec2 != nullptr && a->p_aec2->es_set.vowel_on != 0) Cal_Ref_vowel(a, a->p_aec2);
    const int32_t result = Cal_POS_NSER(a);
    publish_statistics(a, sb, b);
    return result;
}

}  // extern "C"
