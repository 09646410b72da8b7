// The linear echo canceller of one 24-sample block, in its three instances:
// the uplink canceller and the two loop-back cancellers (downlink and
// whistle), which run the same steps with their own kernel, step tables and
// fewer detectors.
//
// In each of the 16 bands a complex NLMS band filter subtracts the echo of the
// reference from the microphone; its error spectrum is the canceller's output.
// Detector filters run beside them and never feed the output: a shadow in
// band 1, two additional shadows in low bands and three short shadows in bands
// 1..3 that see the reference six blocks later. Their energies steer the step
// control and the double-talk and echo-path-change control.
//
// The loop-back instances have no step control: their bands adapt at the table
// step, bands 0 and 1 not at all. The downlink canceller runs only the shadow
// among the detectors and none of the control stages; the whistle canceller
// runs every detector (its additional shadows always on bands 2 and 3) and the
// control stages. Both capture the near-end samples of the loop-delay
// estimator's bands.
#include <algorithm>
#include <cstring>

#include "aec/aec_bfp.h"
#include "aec/aec_canceller.h"
#include "aec/aec_delay_est.h"
#include "aec/aec_dl.h"
#include "aec/aec_loopback.h"
#include "aec/aec_lifecycle.h"
#include "aec/aec_nlms.h"
#include "aec/aec_ul_stages.h"
#include "dsp/fixed_point.h"
#include "mainroutine/mr_struct.h"

namespace {

// The kernel of an instance: nlms_sb_n (uplink) or nlms_whistle (loop-back).
using Kernel = decltype(&nlms_sb_n);

constexpr int16_t kSmooth = 29490;                       // 0.9 both ways
constexpr int16_t kBand0Up = 16384, kBand0Down = 26214;  // band 0's near end and reference
constexpr int32_t kMagRise = 58980, kMagFall = 52428;    // the plain magnitude smoothers
constexpr int16_t kLoudRef = 1024;  // reference envelope that starts a hangover
constexpr int16_t kFeHang = 64;
constexpr int kBoostFirst = 13;           // bands doubled with ref_hb_boost
constexpr int16_t kNoiseSecondPass = 16;  // full-band floor below which a second pass runs
constexpr int16_t kMinSer = 4096;
constexpr int16_t kWhistleSerCheck = 24501;  // shadow SER from which the second additional
                                             // shadow may lower the whistle's SER
constexpr int kStDelay = 6;                  // blocks of the short-shadow rings
constexpr int kHistDepth = 8;
constexpr uint16_t kAllBlocks = (1u << AEC_MAX_BLOCKS) - 1;

int bands_of(const AEC_struct* a) {
    return zfx::clamp<int>(a->num_bands, 0, AEC_NUM_BANDS);
}
int block_of(const AEC_struct* a) {
    return zfx::clamp<int>(a->blk_idx, 0, AEC_MAX_BLOCKS - 1);
}

// Taps a filter may run: its record's count, held to what its arrays hold. The
// band filters and shadows use 56-tap arrays in long-filter mode and in the
// loop-back instances (band histories outside the record) and 16-tap ones
// otherwise.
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

// ---- preparation --------------------------------------------------------------------------

// Block counters, the filters' tap counts, the block's reference envelope and
// spectrum (bands 13..15 doubled with ref_hb_boost).
void begin_block(AEC_struct* a, MR_sb_struct* sb) {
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
}

// A loud reference starts a hangover while the far-end flag is down.
void far_end_hangover(AEC_struct* a) {
    if (a->fe_vad_rec.fe_env > kLoudRef) a->fe_hang = a->fe_vad_rec.fe_active == 0 ? kFeHang : 0;
    if (a->fe_hang > 0) --a->fe_hang;
}

void table_steps(AEC_struct* a, uint16_t shadow_step, const uint16_t* band_table) {
    a->shadow.step = shadow_step;
    for (int j = 0; j < AEC_NUM_BANDS; ++j) a->band[j].step = band_table[j];
}

void choose_second_pass(AEC_struct* a) {
    a->second_pass = a->second_pass_on != 0 || (a->noise_fb >> 16) < kNoiseSecondPass ? 1 : 0;
}

// ---- filters --------------------------------------------------------------------------------

// The adapting pass of a filter and, with second_pass, the non-adapting one.
uint32_t run_filter(AEC_struct* a, Kernel kernel, SB_NLMS_struct& f, const aec_cplx16* hist,
                    aec_cplx16* coef, uint16_t flag, uint32_t d, int16_t d_exp, int16_t band,
                    int16_t* out_exp, int16_t second_mode, int16_t tap_sel) {
    const int16_t taps = static_cast<int16_t>(f.taps);
    uint32_t e =
        kernel(flag, d, f.step, taps, band, f.echo_est, hist, coef, f.pwr_inv, f.pwr_shift,
               f.pwr_norm, 0, &f.coef_exp, d_exp, out_exp, a->fe_hang, a->blk_count, tap_sel);
    if (a->second_pass != 0)
        e = kernel(flag, d, f.step, taps, band, f.echo_est, hist, coef, f.pwr_inv, f.pwr_shift,
                   f.pwr_norm, second_mode, &f.coef_exp, d_exp, out_exp, a->fe_hang, a->blk_count,
                   tap_sel);
    return e;
}

// A detector filter over the block: history push, power normalisation, both
// passes, then its error and the smoothed estimate and error magnitudes.
void run_detector(AEC_struct* a, Kernel kernel, SB_NLMS_struct& f, aec_cplx16* hist,
                  aec_cplx16* coef, const cplx16& sample, uint16_t flag, const cplx16& d,
                  int16_t d_exp, int16_t band, int16_t tap_sel) {
    f.win_pwr = zaec::push_history(hist, f.taps, sample.re, sample.im);
    shl_pwr_bias(&f, 1, a);
    const uint32_t e =
        run_filter(a, kernel, f, hist, coef, flag, pack(d), d_exp, band, &f.err_exp, 1, tap_sel);
    f.err[0] = zaec::re_of(e);
    f.err[1] = zaec::im_of(e);
    energy_update_16(&f.est_energy, &f.est_energy_exp, mag(f.echo_est), f.err_exp, kSmooth,
                     kSmooth);
    energy_update_16(&f.err_energy, &f.err_energy_exp, mag(f.err), f.err_exp, kSmooth, kSmooth);
    coef_normalization(&f, coef, &f.coef_exp);
}

// Band of the uplink's additional shadow i.
int add_shadow_band(const AEC_struct* a, int i) {
    return a->aec_handset_mode == 0 && a->lspk_dt_improv != 0 ? 2 + i : 2 + 2 * i;
}

void short_shadows(AEC_struct* a, Kernel kernel, const MR_blk_slots& s, int k, int16_t st_tap_sel) {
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
        run_detector(a, kernel, f, a->st_hist[i], a->st_coef[i], sample,
                     uint16_t(a->fe_vad_rec.st_fe_flag), s.cur_mic1_in[1 + i], *s.cur_mic1_exp,
                     int16_t(i), st_tap_sel);
    }
}

// The shadow on band 1.
void band1_shadow(AEC_struct* a, Kernel kernel, const MR_blk_slots& s, int k, int16_t tap_sel) {
    run_detector(a, kernel, a->shadow, a->shadow_hist, a->shadow_coef, s.cur_ref[1],
                 uint16_t(a->fe_vad_blk[k]), s.cur_mic1_in[1], *s.cur_mic1_exp, 1, tap_sel);
}

// The two additional shadows, on bands band[0] and band[1].
void additional_shadows(AEC_struct* a, Kernel kernel, const MR_blk_slots& s, int k, const int* band,
                        int16_t tap_sel) {
    for (int i = 0; i < 2; ++i) {
        const int b = band[i];
        SB_NLMS_struct& f = a->add_shadow[i];
        f.step = sb_additional_shadow_stepsize[i];
        run_detector(a, kernel, f, a->add_shadow_hist[i], a->add_shadow_coef[i], s.cur_ref[b],
                     uint16_t(a->fe_vad_blk[k]), s.cur_mic1_in[b], *s.cur_mic1_exp, int16_t(i),
                     tap_sel);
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
void upper_band_magnitudes(AEC_struct* a, const MR_blk_slots& s, int k) {
    band_magnitudes(a, s, k, 1, bands_of(a), kSmooth, kSmooth);
}
void band0_magnitudes(AEC_struct* a, const MR_blk_slots& s, int k) {
    band_magnitudes(a, s, k, 0, std::min(bands_of(a), 1), kBand0Up, kBand0Down);
}

// Band 0's near-end level and the far-end valley of the last eight blocks, newest first.
void level_histories(AEC_struct* a, int k) {
    std::memmove(a->mic0_hist + 1, a->mic0_hist, sizeof(int16_t) * (kHistDepth - 1));
    std::memmove(a->fe_lvl_hist + 1, a->fe_lvl_hist, sizeof(int16_t) * (kHistDepth - 1));
    a->mic0_hist[0] = zaec::denorm_round16(a->blk_band_stat[k][0].mic_energy, a->mic_exp[0]);
    a->fe_lvl_hist[0] = a->fe_vad_rec.fe_env_valley;
}

// ---- the detectors' ratios ---------------------------------------------------------------

void block_pre_ser(AEC_struct* a, int k) {
    int16_t pre = Caluate_pre_ser(&a->band[1].ref_mag, 1, &a->blk_band_stat[k][1], a->mic_exp[1],
                                  a->erl_exp[1]);
    if (a->es_no_hold != 0) pre = std::max(pre, kMinSer);
    a->pre_ser_blk[k] = pre;
}

// The shadow's SER, at least 4096.
void shadow_ser(AEC_struct* a) {
    a->ser_s = std::max(Caluate_ser(&a->shadow), kMinSer);
}

// The whistle's SER: the shadow's, or the second additional shadow's when
// that is lower and the shadow's is high; at least 4096.
void whistle_ser(AEC_struct* a) {
    int16_t ser = Caluate_ser(&a->shadow);
    if (ser >= kWhistleSerCheck) ser = std::min(ser, Caluate_ser(&a->add_shadow[1]));
    a->ser_s = std::max(ser, kMinSer);
}

void shadow_nser(AEC_struct* a, int k) {
    const SB_NLMS_struct& sh = a->shadow;
    a->nser_sh_blk[k] = Caluate_nser(a->noise_sb[1], sh.est_energy, sh.est_energy_exp,
                                     sh.err_energy, sh.err_energy_exp);
}

// The additional shadows' NSERs, with the noise floors of bands 2 and 4.
void additional_nsers(AEC_struct* a, int k) {
    for (int i = 0; i < 2; ++i) {
        const SB_NLMS_struct& f = a->add_shadow[i];
        a->nser_add_blk[k][i] = Caluate_nser(a->noise_sb[2 + 2 * i], f.est_energy, f.est_energy_exp,
                                             f.err_energy, f.err_energy_exp);
    }
}

// Every detector over the block with the kernel, the additional shadows on
// the given bands, the SER by the given rule: the short shadows, the shadow,
// the band magnitudes, the additional shadows, band 0's level history, and the
// ratios.
void every_detector(AEC_struct* a, MR_sb_struct* sb, Kernel kernel, const int* add_bands,
                    void (*ser)(AEC_struct*), int16_t tap_sel, int16_t st_tap_sel) {
    const MR_blk_slots& s = sb->MR_cur_blk;
    const int k = block_of(a);
    short_shadows(a, kernel, s, k, st_tap_sel);
    band1_shadow(a, kernel, s, k, tap_sel);
    upper_band_magnitudes(a, s, k);
    additional_shadows(a, kernel, s, k, add_bands, tap_sel);
    level_histories(a, k);
    band0_magnitudes(a, s, k);
    block_pre_ser(a, k);
    ser(a);
    shadow_nser(a, k);
    additional_nsers(a, k);
}

// ---- band filters --------------------------------------------------------------------------

// Every band's history push and the power normalisation of its step.
void normalise_band_steps(AEC_struct* a, const MR_blk_slots& s) {
    for (int j = 0; j < bands_of(a); ++j) {
        SB_NLMS_struct& f = a->band[j];
        f.win_pwr = zaec::push_history(a->band_hist[j], f.taps, s.cur_ref[j].re, s.cur_ref[j].im);
        shl_pwr_bias(&f, 0, a);
    }
}

// The near-end samples of the estimator's bands in block k, brought to plain
// Q15 from exponent e.
void capture_estimator_samples(AEC_struct* a, int k, const cplx16* spec, int16_t e) {
    if (spec == nullptr) return;
    for (int c = 0; c < AEC_EST_CHANNELS; ++c) {
        const cplx16& v = spec[zaec::estimator_band(a, c)];
        a->est_ne_samp[c][k][0] = zfx::shl_q15(v.re, e);
        a->est_ne_samp[c][k][1] = zfx::shl_q15(v.im, e);
    }
}

// Every band filter over the block: the error spectrum at its per-band
// exponents, the coefficients renormalised.
void band_filters(AEC_struct* a, Kernel kernel, const MR_blk_slots& s, int k, int16_t tap_sel) {
    const uint16_t flag = uint16_t(a->fe_vad_blk[k]);
    const int16_t d_exp = *s.cur_mic1_exp;
    for (int j = 0; j < bands_of(a); ++j) {
        SB_NLMS_struct& f = a->band[j];
        const uint32_t e =
            run_filter(a, kernel, f, a->band_hist[j], a->band_coef[j], flag, pack(s.cur_mic1_in[j]),
                       d_exp, int16_t(j), &s.cur_mic1_bexp[j], 2, tap_sel);
        a->err_blk[k][j][0] = zaec::re_of(e);
        a->err_blk[k][j][1] = zaec::im_of(e);
        coef_normalization(&f, a->band_coef[j], &f.coef_exp);
    }
}

// The block's estimate and error energies and the bands' smoothed magnitudes.
void band_statistics(AEC_struct* a, const MR_blk_slots& s, int k) {
    const int16_t d_exp = *s.cur_mic1_exp;
    for (int j = 0; j < bands_of(a); ++j) {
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

// ---- the block driver ----------------------------------------------------------------------

bool slots_ready(const MR_sb_struct* sb) {
    const MR_blk_slots& s = sb->MR_cur_blk;
    return s.cur_mic1_in != nullptr && s.cur_mic1_exp != nullptr && s.cur_mic1_bexp != nullptr &&
           s.cur_fe_flag != nullptr;
}

int enter_block(AEC_struct* a, int32_t k) {
    const int b = zfx::clamp<int32_t>(k, 0, AEC_MAX_BLOCKS - 1);
    a->blk_idx = int16_t(b);
    return b;
}

// The previous block (the last block of the previous frame at block 0, when
// the frame's block count and the per-frame vowel mask start anew).
int frame_position(AEC_struct* a, int b, int32_t n_blocks) {
    if (b > 0) return b - 1;
    const int prev = zfx::clamp<int>(a->blk_per_frame - 1, 0, AEC_MAX_BLOCKS - 1);
    a->blk_per_frame = int16_t(zfx::clamp<int32_t>(n_blocks, 1, AEC_MAX_BLOCKS));
    a->vowel_blk_mask = 0;
    return prev;
}

// The block's far-end flag and countdown; the previous block's statistics.
void carry_statistics(AEC_struct* a, const MR_blk_slots& s, int k, int prev) {
    a->fe_vad_rec.fe_active = uint16_t(*s.cur_fe_flag);
    a->fe_countdown = a->fe_countdown_blk[k];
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

// Bins the canceller does not produce keep the block exponent.
void keep_other_bins(const AEC_struct* a, const MR_blk_slots& s) {
    for (int j = bands_of(a); j < MR_BINS; ++j) s.cur_mic1_bexp[j] = *s.cur_mic1_exp;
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

}  // namespace

extern "C" {

// ---- uplink -----------------------------------------------------------------------------

void Pre_nlms(AEC_struct* a, MR_sb_struct* sb) {
    begin_block(a, sb);
    far_end_hangover(a);
    const bool handset = a->aec_handset_mode != 0;
    const uint16_t* table = handset
                                ? sb_nlms_stepsize_normal
                                : (a->lspk_dt_improv != 0 ? sb_nlms_stepsize : sb_nlms_stepsize_2);
    table_steps(a, handset ? sb_shadow_stepsize_normal : sb_shadow_stepsize, table);
    choose_second_pass(a);
}

void Shadow_process(AEC_struct* a, MR_sb_struct* sb, int16_t tap_sel, int16_t st_tap_sel) {
    const int add_bands[2] = {add_shadow_band(a, 0), add_shadow_band(a, 1)};
    every_detector(a, sb, nlms_sb_n, add_bands, shadow_ser, tap_sel, st_tap_sel);
}

void Normal_flt_process(AEC_struct* a, MR_sb_struct* sb, int16_t tap_sel) {
    const MR_blk_slots& s = sb->MR_cur_blk;
    const int k = block_of(a);
    if (bands_of(a) == 0) return;
    normalise_band_steps(a, s);
    for (int j = 0; j < bands_of(a); ++j) {
        modify_stepsize_tcl(&a->band[j], int16_t(j), a);
        a->step_blk[k][j] = a->band[j].step;
    }
    band_filters(a, nlms_sb_n, s, k, tap_sel);
    band_statistics(a, s, k);
}

int32_t sb_aec(AEC_struct* a, MR_sb_struct* sb, int32_t rate, int32_t k, int32_t n_blocks) {
    (void)rate;  // the geometry is the record's
    if (a == nullptr || sb == nullptr || !slots_ready(sb)) return 0;
    const int b = enter_block(a, k);
    Pre_nlms(a, sb);
    const int prev = frame_position(a, b, n_blocks);
    if (b == 0 && a->bgnt_on != 0 && a->p_aec2 != nullptr)
        a->p_aec2->es_off_mask = a->p_aec2->es_smooth_off_mask = 0;
    const MR_blk_slots& s = sb->MR_cur_blk;
    carry_statistics(a, s, b, prev);
    if (a->hb_vad_on == 1) vad_fe_HB(a, sb, &a->hb_vad);

    Shadow_process(a, sb, a->tap_sel, a->st_tap_sel);
    Normal_flt_process(a, sb, a->tap_sel);
    keep_other_bins(a, s);

    if (a->p_aec2 != nullptr && a->p_aec2->es_set.vowel_on != 0) Cal_Ref_vowel(a, a->p_aec2);
    const int32_t result = Cal_POS_NSER(a);
    publish_statistics(a, sb, b);
    return result;
}

// ---- downlink canceller -------------------------------------------------------------------

void Pre_nlms_dl(AEC_struct* a, MR_sb_struct* sb) {
    begin_block(a, sb);
    table_steps(a, sb_shadow_stepsize, sb_nlms_stepsize_DL);
    choose_second_pass(a);
}

void Shadow_process_dl(AEC_struct* a, MR_sb_struct* sb, int16_t tap_sel) {
    const MR_blk_slots& s = sb->MR_cur_blk;
    const int k = block_of(a);
    band1_shadow(a, nlms_whistle, s, k, tap_sel);
    upper_band_magnitudes(a, s, k);
    band0_magnitudes(a, s, k);
    block_pre_ser(a, k);
    shadow_ser(a);
    shadow_nser(a, k);
}

void Normal_flt_process_dl(AEC_struct* a, MR_sb_struct* sb, int16_t tap_sel) {
    const MR_blk_slots& s = sb->MR_cur_blk;
    const int k = block_of(a);
    if (bands_of(a) == 0) return;
    normalise_band_steps(a, s);
    capture_estimator_samples(a, k, s.cur_mic1_in, *s.cur_mic1_exp);
    band_filters(a, nlms_whistle, s, k, tap_sel);
    band_statistics(a, s, k);
}

void sb_dl_aec(AEC_struct* a, MR_sb_struct* sb, int32_t rate, int32_t k, int32_t n_blocks) {
    (void)rate;  // the geometry is the record's
    if (a == nullptr || sb == nullptr || !slots_ready(sb)) return;
    const int b = enter_block(a, k);
    Pre_nlms_dl(a, sb);
    const int prev = frame_position(a, b, n_blocks);
    // Only the uplink's step control fills the suppressor's background-noise
    // masks; here they follow the instance's own switches, for every block.
    if (b == 0 && a->bgnt_on != 0 && a->p_aec2 != nullptr) {
        AEC2_struct* b2 = a->p_aec2;
        b2->es_off_mask = b2->es_set.es_off != 0 ? kAllBlocks : 0;
        b2->es_smooth_off_mask = b2->es_set.es_smooth_off != 0 ? kAllBlocks : 0;
    }
    const MR_blk_slots& s = sb->MR_cur_blk;
    carry_statistics(a, s, b, prev);
    Shadow_process_dl(a, sb, a->tap_sel);
    Normal_flt_process_dl(a, sb, a->tap_sel);
    keep_other_bins(a, s);
    publish_statistics(a, sb, b);
}

// ---- whistle canceller --------------------------------------------------------------------

void Pre_nlms_whistle(AEC_struct* a, MR_sb_struct* sb) {
    begin_block(a, sb);
    table_steps(a, sb_shadow_stepsize, sb_nlms_stepsize_whistle);
    choose_second_pass(a);
}

void Shadow_process_whistle(AEC_struct* a, MR_sb_struct* sb, int16_t tap_sel, int16_t st_tap_sel) {
    const int add_bands[2] = {2, 3};
    every_detector(a, sb, nlms_whistle, add_bands, whistle_ser, tap_sel, st_tap_sel);
}

void Normal_flt_process_whistle(AEC_struct* a, MR_sb_struct* sb, int16_t tap_sel) {
    const MR_blk_slots& s = sb->MR_cur_blk;
    const int k = block_of(a);
    if (bands_of(a) == 0) return;
    normalise_band_steps(a, s);
    // The kernel always sees the table step, whatever the power normalisation made of it.
    for (int j = 0; j < bands_of(a); ++j) a->band[j].step = sb_nlms_stepsize_whistle[j];
    capture_estimator_samples(a, k, s.cur_mic1_out, s.cur_mic1_bexp[0]);
    band_filters(a, nlms_whistle, s, k, tap_sel);
    band_statistics(a, s, k);
}

int32_t sb_whistle_aec(AEC_struct* a, MR_sb_struct* sb, int32_t rate, int32_t k, int32_t n_blocks) {
    (void)rate;  // the geometry is the record's
    if (a == nullptr || sb == nullptr || !slots_ready(sb)) return 0;
    const int b = enter_block(a, k);
    Pre_nlms_whistle(a, sb);
    const int prev = frame_position(a, b, n_blocks);
    carry_statistics(a, sb->MR_cur_blk, b, prev);
    Shadow_process_whistle(a, sb, a->tap_sel, a->st_tap_sel);
    Normal_flt_process_whistle(a, sb, a->tap_sel);
    // The bins from num_bands up are the uplink block's, at its exponents.
    const int32_t result = Cal_POS_NSER(a);
    publish_statistics(a, sb, b);
    return result;
}

}  // extern "C"
