// Double-talk, noise-floor, echo-path-gain and echo-path-change control of the
// canceller, run after the filters of each block, and the high-band far-end
// detector run before them.
//
// The pre-SER of band 0 (near end over the TCL echo estimate) keeps a
// double-talk hangover; per band the error's noise floors are tracked; while
// the far end is active the echo-path gain (the ERL estimate behind every TCL
// echo estimate) follows the measured near-end-over-reference ratio and the
// error-to-estimate ratio floors of all filters are updated; and when a
// detector filter reaches a clearly lower error than the band filter (an echo
// path that changed), the EPC counters and band flags are raised and the gains
// pulled quickly towards their instantaneous values.
#include <algorithm>

#include "aec/aec_bfp.h"
#include "aec/aec_canceller.h"
#include "aec/aec_nlms.h"
#include "dsp/fixed_point.h"
#include "mainroutine/mr_struct.h"

namespace {

constexpr int16_t kZeroExp16 = -15;
constexpr int16_t kCountMax = 32767;
constexpr int16_t kDtSer = 16384;
constexpr int16_t kDtRun = 2;  // blocks above the pre-SER bound before double talk
constexpr int16_t kDtHang = 8;
constexpr int16_t kFeStopValley = 32, kFeStopLevel = 1025, kFeStop = 50;
constexpr int16_t kLoudRef = 2049;
constexpr int16_t kErlRun = 8;  // gated blocks in a row before the gains move
constexpr int16_t kErleRun = 9;
constexpr int16_t kGainFall = 32538, kGainRise = 200;
constexpr int32_t kNoiseCap = 1024;
constexpr int16_t kFbFloorMin = 8;
constexpr int16_t kSecondFloorMin = 1;
constexpr int16_t kSecondFall = 22937, kErrorFall = 32505;
constexpr int16_t kIdleRise = 256;
constexpr int16_t kNoisyRun = 2049;
constexpr int32_t kEpcRef = 32;
constexpr int32_t kGainTop = 8192;
constexpr int16_t kNoisyBand1 = 2047;
constexpr int32_t kHbRise = 54896, kHbFall = 58108;  // Q16 factors of the high-band level
constexpr int16_t kHbHang = 64, kHbVadHang = 32;

int block_of(const AEC_struct* a) {
    return zfx::clamp<int>(a->blk_idx, 0, AEC_MAX_BLOCKS - 1);
}
int bands_of(const AEC_struct* a) {
    return zfx::clamp<int>(a->num_bands, 0, AEC_NUM_BANDS);
}
int32_t level_of(uint32_t q16) {
    return int32_t(q16 >> 16);
}
int16_t count_up(int16_t c) {
    return c < kCountMax ? int16_t(c + 1) : kCountMax;
}
// Keeps the high half of a Q16 floor at or above lo.
void hold_level_min(uint32_t* f, int32_t lo) {
    if (level_of(*f) < lo) *f = uint32_t(std::max(lo, 0)) << 16;
}
// A level of 1025 or more becomes 1024, the low half kept.
uint32_t cap_level(uint32_t f) {
    return level_of(f) > kNoiseCap ? (uint32_t(kNoiseCap) << 16) | (f & 0xFFFFu) : f;
}
uint32_t as_q16(int16_t x) {
    return uint32_t(std::max<int32_t>(x, 0)) << 16;
}

// Rise of a noise floor per update by its level: slower the higher it is, and
// faster at the lowest levels once the error has stayed high a long time.
int16_t floor_rise(int32_t level, int16_t run) {
    if (level >= 513) return 3;
    if (level >= 257) return 6;
    if (level >= 129) return 10;
    return run >= kNoisyRun ? 19 : 13;
}
// The same in a block with no activity, or with an input above 256.
int16_t active_rise(int32_t level, int16_t x, bool active, int16_t run) {
    if (!active) return kIdleRise;
    return x >= 257 ? 1 : floor_rise(level, run);
}

// Plain integer values of the block's statistics.
int32_t stat_value(int16_t m, int16_t e) {
    return zaec::denorm_round(m, e);
}
int32_t mic_level(const AEC_struct* a, int k, int j) {
    return stat_value(a->blk_band_stat[k][j].mic_energy, a->mic_exp[j]);
}
int32_t err_level(const AEC_struct* a, int k, int j) {
    return stat_value(a->blk_band_stat[k][j].err_energy, a->err_exp_sb[j]);
}
int32_t est_level(const AEC_struct* a, int k, int j) {
    return stat_value(a->blk_band_stat[k][j].est_energy, a->est_exp[j]);
}
int32_t gain_level(const AEC_struct* a, int k, int j) {
    return stat_value(a->blk_band_stat[k][j].erl_gain, a->erl_exp[j]);
}
// Band j's near-end level above its error noise floor.
int32_t near_excess(const AEC_struct* a, int k, int j) {
    return mic_level(a, k, j) - level_of(a->noise_sb[j]);
}

// Echo-path gain (d / 4) / r1 in Q15 as a block-floating pair; true when it
// saturates at 1.0 (32767, exponent 0).
bool path_gain(int32_t d, int32_t r1, int16_t* G, int16_t* eG) {
    const int32_t q = d >> 2;
    *eG = 0;
    if (q >= r1) {
        *G = zfx::kQ15Max;
        return true;
    }
    *G = static_cast<int16_t>((q << 15) / r1);
    normalize_fun(G, eG);
    return false;
}

// Q15 ratio a / b of two positive values with a < b.
int32_t ratio(int32_t a, int32_t b) {
    return int32_t((int64_t(a) << 15) / b);
}

// The echo-path gain of block k raised halfway towards G, `times` times.
void raise_gain(AEC_struct* a, int k, int j, int16_t G, int16_t eG, int times) {
    int16_t* gain = &a->blk_band_stat[k][j].erl_gain;
    for (int t = 0; t < times; ++t) {
        const int16_t e_old = a->erl_exp[j];
        energy_update_16(gain, &a->erl_exp[j], G, eG, 16384, 32767);
        align_EXP(e_old, &a->erl_exp[j], int16_t(k), &a->blk_band_stat[0][j].erl_gain);
    }
}

struct EpcThresholds {
    int16_t t1, t2, t3, t4;
};
EpcThresholds epc_thresholds(const AEC_struct* a) {
    if (a->epc_sens != 0) return {5793, 11585, 14654, 7327};  // 3 dB lower
    return {8192, 16384, 20724, 10362};
}
bool loudspeaker_improved(const AEC_struct* a) {
    return a->aec_handset_mode == 0 && a->lspk_dt_improv != 0;
}

// Block values the EPC tests share.
struct EpcBlock {
    int k;
    int32_t E1;   // band 1's error level
    int32_t Es;   // the shadow's error level
    int32_t N1;   // band 1's noise floor
    int16_t shN;  // the shadow's NSER
    int32_t shEst;
    int32_t near1;  // band 1's near-end level above N1
};
EpcBlock epc_block(const AEC_struct* a) {
    EpcBlock b;
    b.k = block_of(a);
    b.E1 = err_level(a, b.k, 1);
    b.Es = stat_value(a->shadow.err_energy, a->shadow.err_energy_exp);
    b.N1 = level_of(a->noise_sb[1]);
    b.shN = a->nser_sh_blk[b.k];
    b.shEst = stat_value(a->shadow.est_energy, a->shadow.est_energy_exp);
    b.near1 = near_excess(a, b.k, 1);
    return b;
}
// The shadow itself shows a poor fit while the error stands above the noise.
bool shadow_unfit(const EpcBlock& b) {
    return b.shN >= 29490 && b.Es - b.N1 >= 5 && b.shEst > 0;
}

// The shadow test: the shadow's error clearly below band 1's.
void shadow_test(AEC_struct* a, const EpcBlock& b) {
    const int32_t D = b.E1 - b.Es;
    if (D < 10) return;
    const int16_t M = std::max(a->nser_add_blk[b.k][0], a->nser_add_blk[b.k][1]);
    if (M == zfx::kQ15Max && b.shN >= 8192) return;
    if (M < zfx::kQ15Max && shadow_unfit(b)) return;
    a->epc_count = 1;
    if (a->dt_mode == 2) {
        if (int32_t(a->nser) - b.shN < 8193 && D < 121 && (M < 8193 || b.shN < 16385)) {
            if (a->epc_dt_cnt > 0) --a->epc_dt_cnt;
        } else {
            a->epc_dt_cnt = 10;
        }
    }
    if (D >= 30 && a->epc_dt_cnt == 0 && b.shN < std::min<int32_t>(D * 512, 32767) &&
        !(M >= 8192 && b.shN >= 16384))
        a->epc_count2 = 1;
}

// The test of additional shadow i against its band.
void add_shadow_test(AEC_struct* a, const EpcBlock& b, int i) {
    const int band = 2 + 2 * i, other_band = 2 + 2 * (1 - i);
    const SB_NLMS_struct& f = a->add_shadow[i];
    const int32_t D2 = err_level(a, b.k, band) - stat_value(f.err_energy, f.err_energy_exp);
    const int16_t nse = a->nser_add_blk[b.k][i], other = a->nser_add_blk[b.k][1 - i];
    if (D2 < 10 || nse >= 16384 || shadow_unfit(b)) return;
    a->epc_count = count_up(a->epc_count);
    int16_t& dt = a->epc_dt_cnt_add[i];
    if (a->dt_mode == 2) {
        if ((nse < 4097 && D2 >= 121) ||
            (nse >= 4097 && (D2 > 120 || other > 8192 || b.shN > 16384)))
            dt = 10;
        else if (dt > 0)
            --dt;
    }
    if (D2 >= 30 && dt == 0 && nse < 4096 &&
        !(other >= 8192 && near_excess(a, b.k, other_band) > 29) &&
        !(b.shN >= 16384 && b.near1 > 29))
        a->epc_count2 = count_up(a->epc_count2);
}

// Short-shadow ratio floor of band b below the band filter's: their Q15 ratio.
bool floor_below(const SB_NLMS_struct& st, const SB_NLMS_struct& band, int32_t* r) {
    const int32_t fs = level_of(st.erle_floor), fb = level_of(band.erle_floor);
    if (fb == 0 || fs >= fb) return false;
    *r = fs < 1 ? 0 : ratio(fs, fb);
    return true;
}
// Instantaneous ratio of a short shadow to a band filter, 32767 unless smaller.
int32_t inst_ratio(const SB_NLMS_struct& st, const SB_NLMS_struct& band) {
    if (band.erle_inst == 0 || st.erle_inst >= band.erle_inst || st.erle_inst < 0)
        return zfx::kQ15Max;
    return ratio(st.erle_inst, band.erle_inst);
}
// Q / P at most f / 32768, with P >= 1 and Q < P.
bool estimate_far_below(int32_t Q, int32_t P, int32_t f) {
    return P >= 1 && Q < P && int64_t(Q) * 32768 <= int64_t(f) * P;
}

}  // namespace

extern "C" {

void vad_fe_HB(AEC_struct* a, MR_sb_struct* sb, vad_hb_struct* hb) {
    if (a == nullptr || sb == nullptr || hb == nullptr) return;
    const MR_blk_slots& s = sb->MR_cur_blk;
    const int k = block_of(a);
    int16_t L = 0;
    for (int b = 8; b < bands_of(a); ++b)
        L = zfx::add_q15(L, zaec::cplx_mag(s.cur_ref[b].re, s.cur_ref[b].im));
    hb->hb_level = std::max<int16_t>(zaec::track_q16(hb->hb_level, L, kHbRise, kHbFall), 4);
    compute_noise_floor(&hb->hb_noise, hb->hb_level, 8, 30146);
    hold_level_min(&hb->hb_noise, 4);
    if (int64_t(hb->hb_noise) >= int64_t(hb->hb_level) * 26214) {
        if (hb->hb_hang < 1) {
            hb->hb_flag = 0;
            return;
        }
        hb->hb_flag = 1;
        --hb->hb_hang;
        if (hb->hb_hang < kHbVadHang) {
            a->fe_vad_rec.fe_active = 1;
            if (s.cur_fe_flag != nullptr) *s.cur_fe_flag = 1;
            return;
        }
    } else {
        hb->hb_flag = 1;
        hb->hb_hang = kHbHang;
    }
    a->fe_vad_blk[k] = 1;
    a->fe_vad_rec.fe_active = uint16_t(hb->hb_flag);
    if (s.cur_fe_flag != nullptr) *s.cur_fe_flag = hb->hb_flag;
}

void sub_band_CNG_nf_compute(uint32_t* floor, int16_t x, int16_t active, int16_t run,
                             int16_t reset) {
    compute_noise_floor(floor, x, active_rise(level_of(*floor), x, active != 0, run), kSecondFall);
    if (reset != 0) *floor = as_q16(x);
    hold_level_min(floor, kSecondFloorMin);
}

void sub_band_sig_nf_compute(uint32_t* floor, int16_t x, uint32_t floor2, int16_t run,
                             int16_t floor_min, int16_t reset) {
    const int32_t before = level_of(*floor);
    compute_noise_floor(floor, x, floor_rise(level_of(floor2), run), kErrorFall);
    if (reset != 0) *floor = as_q16(x);
    hold_level_min(floor, floor_min);
    if (before > kNoiseCap) *floor = cap_level(*floor);
}

void noise_estimation(AEC_struct* a) {
    const int k = block_of(a);
    const bool active =
        a->fe_vad_rec.fe_active != 0 || ((a->ne_vad_rec.ne_blk_mask >> k) & 1u) != 0;
    const int16_t reset = a->start_countdown > 0 ? 1 : 0;
    for (int j = 0; j < bands_of(a); ++j) {
        const int16_t E = a->band[j].err_mag_s, E4 = a->band[j].err_mag_s4;
        const int32_t N = level_of(a->noise_sb[j]);
        if (((int32_t(E) + 2) >> 2) > N) a->noise_cnt[j] = count_up(a->noise_cnt[j]);
        if (((int32_t(E) + 1) >> 1) < N) a->noise_cnt[j] = 0;
        sub_band_CNG_nf_compute(&a->noise2_sb[j], E4, active, a->noise_cnt[j], reset);
        sub_band_sig_nf_compute(&a->noise_sb[j], E, a->noise2_sb[j], a->noise_cnt[j],
                                a->noise_floor_min, reset);
    }
    // Full band, from band 1's near-end magnitude.
    const int16_t x = a->band[1].mic_mag_s;
    uint32_t fb = uint32_t(a->noise_fb);
    compute_noise_floor(&fb, x, active_rise(level_of(fb), x, active, a->noise_cnt[1]), kSecondFall);
    hold_level_min(&fb, kFbFloorMin);
    if (reset != 0) {
        fb = x > kNoiseCap ? uint32_t(kNoiseCap) << 16 : as_q16(x);
    } else {
        fb = cap_level(fb);
    }
    a->noise_fb = int32_t(std::min<uint32_t>(fb, uint32_t(zfx::kQ31Max)));
}

int32_t tcl_erl_update(AEC_struct* a) {
    const int k = block_of(a);
    const bool active = a->fe_vad_rec.fe_active != 0;
    const SB_NLMS_struct& sh = a->shadow;
    const int16_t Es = zaec::denorm_round16(sh.err_energy, int32_t(sh.err_energy_exp) - 1);
    const bool closed = !active || a->fe_vad_rec.fe_env < kLoudRef ||
                        (a->ser_s >= 8192 && Es >= 4 && Es >= level_of(a->noise_sb[1]));
    if (closed) {
        a->erl_cnt = 0;
    } else if (a->erl_cnt < kErlRun) {
        ++a->erl_cnt;
    } else {
        a->erl_cnt = kErlRun;
        const bool low = a->tcl_low_init != 0, handset = a->aec_handset_mode != 0;
        const int32_t ref_thr = low ? (handset ? 512 : 256) : (handset ? 256 : 512);
        const int32_t gain_floor = low ? 8 : 32, near_min = low ? 1 : 4;
        for (int j = 0; j < bands_of(a); ++j) {
            const int32_t r1 = level_of(a->band[j].ref_mag) + 1;
            if (r1 <= ref_thr) continue;
            int16_t G, eG;
            path_gain(std::max(near_excess(a, k, j), near_min), r1, &G, &eG);
            int16_t* gain = &a->blk_band_stat[k][j].erl_gain;
            int16_t* e = &a->erl_exp[j];
            const int16_t e_old = *e;
            const int16_t g = align_fractional_point(gain, e, G, eG);
            compute_noise_floor_16(gain, g, kGainRise, kGainFall);
            if (stat_value(*gain, *e) < gain_floor) {
                *gain = int16_t(gain_floor);
                *e = 0;
            }
            normalize_fun(gain, e);
            // The frame's other blocks of the band stay at its exponent.
            if (k > 0) align_EXP(e_old, e, int16_t(k), &a->blk_band_stat[0][j].erl_gain);
        }
    }
    if (!active) {
        a->erl_est_cnt = 0;
        return a->nser;
    }
    a->erl_est_cnt = count_up(a->erl_est_cnt);
    if (a->erl_est_cnt >= kErleRun) {
        for (int j = 0; j < bands_of(a); ++j) {
            const aec_band_stat& st = a->blk_band_stat[k][j];
            Estimate_ERL(&a->band[j], st.est_energy, a->est_exp[j], st.err_energy,
                         a->err_exp_sb[j]);
        }
        for (SB_NLMS_struct* f : {&a->st_shadow[0], &a->st_shadow[1], &a->st_shadow[2],
                                  &a->add_shadow[0], &a->add_shadow[1]})
            Estimate_ERL(f, f->est_energy, f->est_energy_exp, f->err_energy, f->err_energy_exp);
    }
    return a->nser;
}

int16_t LSPK_DT_improv_EPC_st(AEC_struct* a, int16_t T1, int16_t n) {
    const EpcBlock b = epc_block(a);
    const SB_NLMS_struct& st = a->st_shadow[0];
    if (inst_ratio(st, a->band[1]) < T1 && b.E1 >= 7) {
        n = count_up(n);
        a->epc_count = count_up(a->epc_count);
    }
    const int32_t P = stat_value(st.est_energy, st.est_energy_exp);
    const int32_t Q = est_level(a, b.k, 1);
    if ((Q == 0 || estimate_far_below(Q, P, 10751)) && P >= 1 && Q < P && b.shN < zfx::kQ15Max &&
        b.E1 >= 7 && Q <= 19)
        a->epc_count = count_up(a->epc_count);
    return n;
}

int16_t LSPK_DT_improv_EPC(AEC_struct* a, int16_t T1, int16_t T2) {
    const EpcBlock b = epc_block(a);
    int16_t n = 0;
    int32_t r = 0;
    if (floor_below(a->st_shadow[0], a->band[1], &r) && r < T2 && b.E1 >= 7) {
        a->epc_count = 1;
        n = r < T1 / 2 ? 2 : (r < T1 ? 1 : 0);
    }
    return LSPK_DT_improv_EPC_st(a, T1, n);
}

int16_t LSPK_DT_improv_EPC_count(AEC_struct* a, int16_t i, int16_t T3, int16_t T4, int16_t n) {
    const int s = zfx::clamp<int>(i, 0, 1), band = 2 + s;
    const EpcBlock b = epc_block(a);
    int32_t r = 0;
    if (floor_below(a->st_shadow[1 + s], a->band[band], &r) && r < T3 &&
        err_level(a, b.k, band) >= 7 && b.shN < zfx::kQ15Max) {
        a->epc_count = count_up(a->epc_count);
        if (r < T4) n = count_up(n);
    }
    return n;
}

int16_t LSPK_DT_improv_EPC_inst(AEC_struct* a, int16_t i, int16_t T1, int16_t n) {
    const int s = zfx::clamp<int>(i, 0, 1), band = 2 + s;
    const EpcBlock b = epc_block(a);
    if (b.shN == zfx::kQ15Max || err_level(a, b.k, band) < 7) return n;
    const SB_NLMS_struct& st = a->st_shadow[1 + s];
    if (inst_ratio(st, a->band[band]) < T1) {
        n = count_up(n);
        a->epc_count = count_up(a->epc_count);
    }
    const int32_t P = stat_value(st.est_energy, st.est_energy_exp);
    const int32_t Q = est_level(a, b.k, band);
    if (Q <= 29 && estimate_far_below(Q, P, 10361)) a->epc_count = count_up(a->epc_count);
    return n;
}

int16_t LSPK_DT_improv_EPC_est(AEC_struct* a, int16_t G, int16_t eG, int16_t j, int16_t,
                               int16_t n_st, int32_t near, int16_t thr, int16_t n_add) {
    const int k = block_of(a);
    const int band = zfx::clamp<int>(j, 0, AEC_NUM_BANDS - 1);
    const bool saturated = G == zfx::kQ15Max && eG == 0;
    if (a->noise_cnt[1] > kNoisyBand1 || saturated || gain_level(a, k, band) >= kGainTop ||
        a->epc_count < 1)
        return G;
    a->epc_band[band] = 1;
    if (band > 1) {
        if (near < thr) raise_gain(a, k, band, G, eG, n_add);
    } else if (a->nser_sh_blk[k] < zfx::kQ15Max) {
        raise_gain(a, k, band, G, eG, n_st);
    }
    return G;
}

int32_t EPC_handling(AEC_struct* a) {
    const EpcThresholds T = epc_thresholds(a);
    const bool lspk = loudspeaker_improved(a);
    const int k = block_of(a);
    std::fill(a->epc_band, a->epc_band + AEC_NUM_BANDS, int16_t(0));
    a->epc_blk[k] = 0;
    a->epc_count = 0;
    a->epc_count2 = 0;  // evidence of this block only
    const EpcBlock b = epc_block(a);

    int16_t n_st = 0, n_add = 0;
    if (lspk) {
        n_st = LSPK_DT_improv_EPC(a, T.t1, T.t2);
        for (int16_t i = 0; i < 2; ++i) {
            n_add = LSPK_DT_improv_EPC_count(a, i, T.t3, T.t4, n_add);
            n_add = LSPK_DT_improv_EPC_inst(a, i, T.t1, n_add);
        }
    } else {
        shadow_test(a, b);
        for (int i = 0; i < 2; ++i) add_shadow_test(a, b, i);
    }

    const int32_t thr = a->aec_handset_mode != 0 ? 512 : 256;
    const bool raise_allowed = !((a->dt_mode & 2) == 0 && a->es_echo_update_on != 0);
    for (int j = 0; j < bands_of(a); ++j) {
        const int32_t R = level_of(a->band[j].ref_mag);
        if (R < kEpcRef) continue;
        int16_t G, eG;
        const bool saturated = path_gain(std::max(near_excess(a, k, j), 4), R + 1, &G, &eG);
        if (lspk) {
            LSPK_DT_improv_EPC_est(a, G, eG, int16_t(j), 0, n_st, b.near1, int16_t(thr), n_add);
        } else if (!saturated && gain_level(a, k, j) < kGainTop && a->noise_cnt[1] <= kNoisyBand1 &&
                   a->epc_count >= 1) {
            a->epc_band[j] = 1;
            if (raise_allowed && a->epc_count2 >= 1 && b.near1 < thr)
                raise_gain(a, k, j, G, eG, a->epc_count2);
        }
        if (saturated) a->epc_blk[k] = 1;
    }
    return a->nser;
}

int32_t Cal_POS_NSER(AEC_struct* a) {
    const int k = block_of(a);
    const aec_band_stat& b1 = a->blk_band_stat[k][1];
    a->nser =
        Caluate_nser(a->noise_sb[1], b1.est_energy, a->est_exp[1], b1.err_energy, a->err_exp_sb[1]);
    a->pre_ser = Caluate_pre_ser(&a->band[0].ref_mag, 0, &a->blk_band_stat[k][0], a->mic_exp[0],
                                 a->erl_exp[0]);

    // Double talk: the pre-SER high for three blocks in a row.
    const int16_t hang_down = std::max<int16_t>(int16_t(a->dt_hang - 1), 0);
    if (a->pre_ser <= kDtSer) {
        a->dt_cnt = 0;
        a->dt_hang = hang_down;
    } else {
        a->dt_cnt = count_up(a->dt_cnt);
        a->dt_hang = a->dt_cnt > kDtRun ? kDtHang : hang_down;
    }
    a->dt_blk[k] = a->dt_hang >= 1 ? 1 : 0;
    if (a->dt_blk[k] != 0) a->dt_seen_blk[k] = 1;

    if (a->fe_vad_rec.fe_env_valley < kFeStopValley && a->fe_lvl_hist[7] >= kFeStopLevel)
        a->fe_stop_cnt = kFeStop;

    noise_estimation(a);
    int32_t result = tcl_erl_update(a);

    // Echo-path change, while the far end is active and loud.
    const bool no_disable = a->epc_disable == 0, update = a->es_echo_update_on == 1;
    const bool gate =
        (no_disable || update) && ((no_disable && a->es_echo_update_on == 0) || a->dt_mode != 0);
    if (gate) {
        if (a->fe_vad_rec.fe_active != 0 && a->fe_vad_rec.fe_env >= kLoudRef) {
            result = EPC_handling(a);
        } else {
            std::fill(a->epc_band, a->epc_band + AEC_NUM_BANDS, int16_t(0));
            a->epc_blk[k] = 0;
            a->epc_count = 0;
        }
    }

    const bool sustained = ((a->fe_vad_rec.fe_blk_mask >> k) & 1u) != 0;
    a->fe_run_blk[k] = sustained ? count_up(a->fe_run_blk[k]) : int16_t(0);
    return result;
}

}  // extern "C"

namespace zaec {

void reset_canceller_statistics(AEC_struct* a) {
    const int16_t gain = a->tcl_low_init != 0 ? 1024 : 8192;
    for (int j = 0; j < AEC_NUM_BANDS; ++j) {
        int16_t m = j == 0 ? 256 : gain, e = 0;
        normalize_fun(&m, &e);
        a->erl_exp[j] = e;
        a->mic_exp[j] = a->est_exp[j] = a->err_exp_sb[j] = kZeroExp16;
        for (int k = 0; k < AEC_MAX_BLOCKS; ++k)
            a->blk_band_stat[k][j] = aec_band_stat{0, 0, 0, 0, 0, 0, m, 0, 0};
    }
    a->fe_hang = 0;
    for (int16_t* arr :
         {a->epc_blk, a->dt_blk, a->dt_seen_blk, a->fe_vad_blk, a->fe_level_blk, a->fe_run_blk})
        std::fill(arr, arr + AEC_MAX_BLOCKS, int16_t(0));
}

}  // namespace zaec
