// Echo suppression: per block, the residual echo the canceller leaves is
// estimated in every band and turned into a suppression gain with attack,
// release, floors and a start-up hold; the gains are combined with the
// full-band gain of the frequency-selective hold and published through the
// current-block slots together with the canceller output.
//
// The residual estimate adds a weighted linear echo estimate (the canceller's
// own, a slow copy of it and the echo-path-gain estimate), times a residual
// multiplier, and a harmonic estimate spread from the low bands. Its ratio to
// the canceller output sets the gain target.
#include <algorithm>

#include "aec/aec_bfp.h"
#include "aec/aec_es.h"
#include "aec/aec_stages.h"
#include "aec/aec_ul_stages.h"
#include "dsp/fixed_point.h"
#include "mainroutine/mr_struct.h"

namespace {

// Exponent stored with a zero error mantissa in set_echo_estimate; it is also the starting
// exponent of the fast estimate in BandGain.
constexpr int16_t kZeroExp = -15;
constexpr int16_t kSlowEcho = 32112;  // 0.98: smoothing of the slow echo estimate
constexpr int16_t kEsOffTarget = 32112;
// Share of the old distance to the target that stays after one block, 29490 / 32768 = 0.9; used
// for both directions when suppression is off.
constexpr int16_t kOffFactor = 29490;
// Shares of the old distance kept per block: 0.9, 0.6, 0.3 and 0. The last entry makes the gain
// land on its target in one block.
constexpr int16_t kFallFactor[4] = {29490, 19661, 9830, 0};
// As Q15 fractions these are 0.04 and 0.08, so the high weight doubles the echo that a band is
// charged with.
constexpr int16_t kWeight = 1310, kWeightHigh = 2620;
// The two floor limits apply before gain_floor doubles its result, so the floor it returns
// normally lies between 512 and 23040. kMinGain is the absolute lower end of es_gain.
constexpr int32_t kMinGain = 256, kGainFloorLo = 256, kGainFloorHi = 11520;
// Unlike the Q15 constants around it, this one is divided by 65536, not by 32768, where it is
// used.
constexpr int16_t kSlowShare = 6552;  // 0.1
constexpr int16_t kHoldMult = 128;    // residual multiplier during the start-up hold
// These counts go down once per band that is processed, not once per block: with 16 active bands,
// 200 is used up in about 13 blocks.
constexpr int16_t kEpcCountStart = 2060, kEpcCountLspk = 200;
constexpr int16_t kOutMagUp = 1024, kOutMagDown = 29490;
constexpr int16_t kVowelUp = 9830, kVowelDown = 16384;
constexpr int32_t kVowelLevel = 6;

// Clamped because the result indexes the per-block arrays directly; a stray blk_idx then picks the
// first or last block instead of reading outside them.
int blk(const AEC_struct* a) {
    return zfx::clamp<int>(a->blk_idx, 0, AEC_MAX_BLOCKS - 1);
}
int band_count(const AEC_struct* a) {
    return zfx::clamp<int>(a->num_bands, 0, AEC_NUM_BANDS);
}
// Bands 0 to 3, 4 to 7 and 8 upwards share settings. The result indexes the echo weights, the
// floors and the fall selectors, and picks a pair of entries in the residual multipliers.
int group_of(int b) {
    return b <= 3 ? 0 : (b <= 7 ? 1 : 2);
}
bool loudspeaker(const AEC_struct* a) {
    return a->aec_handset_mode == 0;
}
// The loudspeaker double-talk refinements are on.
bool lspk_dt(const AEC_struct* a) {
    return loudspeaker(a) && a->lspk_dt_improv != 0;
}

// ---- de-normalisation -----------------------------------------------------------------
// m x 2^e as a plain magnitude saturated to 16 bits.
int16_t den16(int16_t m, int e) {
    return zfx::shl_q15(m, e);
}
// m x 2^(16 + e) saturated to 32 bits: the plain magnitude with 16 fraction bits.
int32_t den32(int16_t m, int e) {
    // The mantissa goes into the high half before the shift, so bits pushed down by a negative
    // exponent survive as fraction bits. For example, m = 3 with e = -1 gives 1.5 x 65536 = 98304.
    return zfx::shl_q31(int32_t(m) * 65536, e);
}
// Drops the fraction, so 1.5 becomes 1, where den_round16 gives 2.
int16_t den32h(int16_t m, int e) {
    return zfx::extract_h(den32(m, e));
}
int16_t den_round16(int16_t m, int e) {
    return zfx::round_q31_q15(den32(m, e));
}

// Echo-path-gain (TCL) estimate of the band: reference magnitude times gain,
// at the gain's exponent.
int16_t tcl_echo(const aec_band_stat& st) {
    // The gain acts as a Q15 fraction: a reference of 1000 and a gain of 16384 give 500. The
    // result means nothing without erl_exp of the same band, which each caller has to pair with
    // it.
    return zfx::sat_q15((2 * int64_t(st.ref_mag >> 16) * st.erl_gain) >> 16);
}

aec_band_stat& stat_of(AEC_struct* a, int b) {
    return a->blk_band_stat[blk(a)][b];
}
const aec_band_stat& stat_of(const AEC_struct* a, int b) {
    return a->blk_band_stat[blk(a)][b];
}

// ---- replaced echo statistics ---------------------------------------------------------

void save_stats(AEC_struct* a, int b, int16_t* save) {
    // The slot order must match restore_stats exactly. The slow estimate is saved too, because it
    // is smoothed from block to block and a temporary replacement must not leak into that history.
    const aec_band_stat& st = stat_of(a, b);
    const AEC2_struct* b2 = a->p_aec2;
    save[0] = st.est_energy;
    save[1] = a->est_exp[b];
    save[2] = st.err_energy;
    save[3] = a->err_exp_sb[b];
    save[4] = b2->es_echo_slow[b];
    save[5] = b2->es_echo_slow_exp[b];
}

void restore_stats(AEC_struct* a, int b, const int16_t* save) {
    aec_band_stat& st = stat_of(a, b);
    AEC2_struct* b2 = a->p_aec2;
    st.est_energy = save[0];
    a->est_exp[b] = save[1];
    st.err_energy = save[2];
    a->err_exp_sb[b] = save[3];
    b2->es_echo_slow[b] = save[4];
    b2->es_echo_slow_exp[b] = save[5];
}

// The block's echo estimate becomes (y, ey); the slow estimate a tenth of it,
// the error what is left of the microphone signal (0 when nothing).
void set_echo_estimate(AEC_struct* a, int b, int16_t y, int16_t ey) {
    aec_band_stat& st = stat_of(a, b);
    AEC2_struct* b2 = a->p_aec2;
    // The estimate and its slow share are stored before the alignment below, since that step may
    // change y in place.
    st.est_energy = y;
    a->est_exp[b] = ey;
    b2->es_echo_slow[b] = static_cast<int16_t>((int32_t(y) * kSlowShare) >> 16);
    b2->es_echo_slow_exp[b] = ey;
    int16_t m = st.mic_energy;
    const int16_t e = zaec::align_round(&m, a->mic_exp[b], &y, ey);
    // A common exponent is needed before the mantissas can be subtracted. With 500 for the
    // microphone and 200 for the echo the error becomes 300; with the two swapped it is stored as
    // 0 with kZeroExp.
    const int16_t d = zfx::sub_q15(m, y);
    st.err_energy = d > 0 ? d : int16_t(0);
    a->err_exp_sb[b] = d > 0 ? e : kZeroExp;
}

// ---- the gain of one band ---------------------------------------------------------------

struct BandGain {
    // Working state of one band in one block. T is the target and F its floor; rise and fall are
    // the Q15 shares of the old distance kept when the gain moves up or down, so a smaller value
    // means a faster move. RE is the residual echo and S the canceller output it is compared with.
    // save holds valid data only while replaced is true.
    int b = 0, g = 0, k = 0;
    int16_t y = 0, ey = kZeroExp;  // fast echo estimate
    int16_t w = kWeight;           // its weight
    int32_t T = zfx::kQ15Max, F = 0, rise = 0, fall = 0;
    int32_t RE = 0, S = 0;
    bool replaced = false;
    es_saved_stats save = {};
};

// The echo statistics from the echo-path gain during the start-up
// hold, or moved towards it by the group's weight.
void replace_statistics(BandGain& bg, AEC_struct* a, const AEC2_struct* b2) {
    // The two replacements exclude each other: the first needs the hold with es_no_hold clear, the
    // second needs either no hold or es_no_hold set. That matters because both write the same save
    // area, and a second save would store values that were already replaced.
    const bool hold = b2->es_hold != 0;
    if (a->es_no_hold == 0 && hold) {
        Estimate_Echo_by_tcl(bg.b, a, bg.save);
        bg.replaced = true;
    }
    if (a->es_echo_update_on != 0) {
        const int16_t W = int16_t(b2->es_set.est_echo_w[bg.g]);
        if (W != 0 && (!hold || a->es_no_hold != 0)) {
            Estimate_Echo_update(bg.b, a, bg.save, W);
            bg.replaced = true;
        }
    }
}

// The floor of the gain, from the active lower bound of the group
// and the comfort-noise level; 256 in the first blocks of the start-up hold.
int32_t gain_floor(const AEC_struct* a, const AEC2_struct* b2, int g) {
    // Louder comfort noise raises the floor. A level of 0 gives n = 256 and f = 16384, so a bound
    // of 4096 yields p = 2048 and F = 4096. From a level of 384 upwards n = 768 and f saturates at
    // 32767, and the same bound yields F = 8192.
    const int32_t level = b2->cng.cng_level >> 16;
    const int32_t n = level < 1 ? kGainFloorLo : zfx::clamp<int32_t>(2 * level, 256, 768);
    const int32_t f = std::min<int32_t>(8192 + 32 * n, zfx::kQ15Max);
    // Get_Suppress_info points es_floor_ptr at the reverberation floors while that state is
    // active; a null pointer falls back to the configured floors.
    const uint16_t* bounds = a->es_floor_ptr != nullptr ? a->es_floor_ptr : b2->es_set.es_floor;
    const int32_t B = bounds[g];
    const int32_t p = zfx::sat_q15((2 * int64_t(f) * B + 32768) >> 16);
    int32_t F = 2 * zfx::clamp<int32_t>(p, kGainFloorLo, kGainFloorHi);
    // refine_factors counts the events, once per qualifying band and after this floor was read, so
    // the tenth event lifts the restriction for the bands that follow, possibly within the same
    // block.
    if (a->es_no_hold == 0 && b2->es_hold_events <= 9 && b2->es_hold != 0) F = kMinGain;
    return F;
}

// The fast echo estimate and its weight around echo-path changes.
void fast_estimate(BandGain& bg, AEC_struct* a, AEC2_struct* b2) {
    const aec_band_stat& st = stat_of(a, bg.b);
    bg.y = st.est_energy;
    bg.ey = a->est_exp[bg.b];
    bg.w = kWeight;
    // Leaves before the weight refinement and the st_boost reset as well, so with epc_disable set
    // the band keeps its plain estimate and the low weight.
    if (a->epc_disable != 0) return;
    int16_t work[2] = {bg.y, bg.ey};
    if (st.epc_flag != 0) {
        bg.w = ES_EPC_process(a, bg.b, work, b2);
    } else if (b2->es_epc_count >= 1) {
        // A count still running from an earlier change is used only while the current block
        // carries no change mark of its own. If the block is marked but this band is not, the
        // shared count is dropped for the bands that follow too.
        if (a->epc_blk[bg.k] != 1) {
            int32_t te = 0, md = 0;
            bg.w = EPC_Count_On(a, bg.b, work, &te, &md, b2);
        } else {
            b2->es_epc_count = 0;
        }
    }
    bg.y = work[0];
    bg.ey = work[1];
    if (lspk_dt(a)) LinearEcho_weight(a, bg.b, &bg.w);
    // After 48 far-end blocks in a row without dt_blk the boost ends for good in this band;
    // LinearEcho_weight and refine_factors stop honouring it at the same run length.
    if (a->fe_run_blk[bg.k] >= 48 && a->dt_blk[bg.k] == 0) a->st_boost[bg.b] = 0;
}

// The weighted linear echo (fast and slow estimates) at
// 16 fraction bits.
int32_t weighted_echo(const BandGain& bg, const AEC_struct* a, const AEC2_struct* b2) {
    const aec_band_stat& st = stat_of(a, bg.b);
    int16_t s = b2->es_echo_slow[bg.b];
    int es = b2->es_echo_slow_exp[bg.b];
    // Here the slow estimate gives way to the echo-path-gain estimate, and the exponent raised by
    // 2 makes it count four times.
    if (a->fe_stop_cnt >= 1 && a->epc_sens == 3 && loudspeaker(a)) {
        s = tcl_echo(st);
        es = a->erl_exp[bg.b] + 2;
    }
    // Both mantissas are brought to the larger exponent, so aligning them only shifts right and
    // cannot overflow; the smaller estimate loses low bits instead.
    const int e = std::max<int>(bg.ey, es);
    int32_t y = zfx::shl_q15(bg.y, bg.ey - e);
    const int32_t sl = zfx::shl_q15(s, es - e);
    // The doubled product puts the result at 16 fraction bits. With y = 1000, sl = 500, e = 0 and
    // the low weight, E = 2620 x 1500 = 3930000, which is 59.97 in units of the high half.
    int32_t E = zfx::sat_q31(2 * int64_t(bg.w) * y + 2 * int64_t(bg.w) * sl);
    if (loudspeaker(a)) {
        bool single = false;
        // On the loudspeaker the larger of the two estimates can replace their sum, so the same
        // echo is not counted twice. An odd es_opt also cuts the slow estimate to a quarter before
        // comparing.
        if (a->es_opt != 0) {
            y = std::max(y, (a->es_opt & 1) != 0 ? sl >> 2 : sl);
            single = true;
        } else if (a->lspk_dt_improv != 0 && a->dt_seen_blk[bg.k] == 1) {
            y = std::max(y, sl);
            single = true;
        }
        if (single) E = zfx::sat_q31(2 * int64_t(bg.w) * y);
    }
    return zfx::shl_q31(E, e);
}

// The residual echo RE from the weighted linear echo E32 and the
// harmonic estimate, each times its multiplier.
void residual_echo(BandGain& bg, const AEC_struct* a, const AEC2_struct* b2, int32_t E32) {
    const ES_set_struct& set = b2->es_set;
    const aec_band_stat& st = a->blk_band_stat[bg.k][bg.b];
    // Each group owns two neighbouring entries, the linear multiplier first and the harmonic one
    // second; group 2 reads entries 4 and 5.
    int32_t m_lin = set.es_res_mult[2 * bg.g], m_nl = set.es_res_mult[2 * bg.g + 1];
    if (set.es_lowband_opt != 0 && bg.b < 2) {
        m_lin >>= 1;
        m_nl >>= 1;
    }
    const bool both_add_converged =
        a->nser_add_blk[bg.k][0] >= 8192 && a->nser_add_blk[bg.k][1] >= 8192;
    if (lspk_dt(a) && !both_add_converged && a->fe_run_blk[bg.k] >= 17 && b2->es_epc_count == 0) {
        const int32_t Lw = int32_t(st.erle_floor >> 16);
        // Replaces both multipliers, including the halved low-band ones, by 2 below 651 and by 4
        // from 651 to 1297. From 1298 upwards the configured values stay.
        if (Lw < 1298) m_lin = m_nl = Lw < 651 ? 2 : 4;
    }
    int32_t A;
    if (a->es_echo_update_on != 0) {
        // Comes last on purpose: during the hold this fixed multiplier wins over the settings and
        // the refinement above, but only when the echo update is on.
        if (b2->es_hold != 0) m_lin = m_nl = kHoldMult;
        // Multiplies all 32 bits, while the other branch uses the high half alone. An echo of 0.5
        // with a multiplier of 4 gives 4 here and 0 there, so weak echo still counts in this mode.
        A = zfx::sat_q15((int64_t(E32) * 2 * m_lin + 32768) >> 16);
    } else {
        A = zfx::sat_q15(2 * int64_t(m_lin) * zfx::extract_h(E32));
    }
    const int32_t R = zfx::sat_q31(2 * int64_t(m_nl) * b2->nl_echo[bg.b] + A);
    // Halving removes the factor 2 that both products carry. With a linear echo of 59, a harmonic
    // echo of 10 and both multipliers 4, A = 472, R = 552 and RE = 276, which is 4 x 59 + 4 x 10.
    bg.RE = R > 65535 || R < 0 ? zfx::kQ15Max : R >> 1;
}

// The target from the ratio of the residual echo to the canceller output.
void target_from_ratio(BandGain& bg, const AEC_struct* a) {
    const aec_band_stat& st = a->blk_band_stat[bg.k][bg.b];
    bg.S = den_round16(st.err_energy, a->err_exp_sb[bg.b]);
    int32_t ratio = 0;
    // The first comparison also guards the division: S = 0 takes the full-ratio path, so the
    // divisor is always above RE. RE = 276 against S = 1104 gives a ratio of 8192 and a target of
    // 24575. No residual echo leaves the target at its maximum, even for a silent output.
    if (bg.RE != 0) ratio = bg.RE >= bg.S ? zfx::kQ15Max : int32_t((int64_t(bg.RE) * 32768) / bg.S);
    bg.T = std::max<int32_t>(zfx::kQ15Max - ratio, bg.F);
}

// Rise and fall factors.
void refine_factors(BandGain& bg, AEC_struct* a, AEC2_struct* b2) {
    // The adjustments below run in rising priority, each one working on what the earlier ones
    // left, so their order decides which wins when several apply.
    const aec_band_stat& st = a->blk_band_stat[bg.k][bg.b];
    if (lspk_dt(a)) {
        if (bg.b == 1) {
            int16_t rise = zfx::sat_q15(bg.rise);
            LSPK_DT_improvBNAD1(a, 1, &rise, zfx::sat_q15(bg.F), zfx::sat_q15(bg.T), b2);
            bg.rise = rise;
        }
    } else if (bg.b <= 2 && bg.S >= 65 && bg.RE < (bg.S >> 4)) {
        // The output is at least 65 and the residual echo is under a sixteenth of it, so these low
        // bands may open faster. A floor of 4096 gives 20480, about 0.63 of the distance kept per
        // block, but never more than the fall factor.
        bg.rise = std::min(std::max<int32_t>(24576 - bg.F, 4096), bg.fall);
    }
    if (a->epc_disable == 0 && st.epc_flag == 1) {
        // Around an echo-path change the gain opens slowly, keeping at least 0.9 of the distance,
        // and closes quickly, keeping at most half.
        bg.rise = std::max<int32_t>(bg.rise, 29490);
        bg.fall = std::min<int32_t>(bg.fall, 16384);
    }
    // The replaced statistics serve only to find the target. They must be put back before the band
    // is left, or the next block's smoothing would start from substituted values.
    if (bg.replaced) restore_stats(a, bg.b, bg.save);
    if (a->es_no_hold == 0 && b2->es_hold != 0) {
        // Start-up hold: the gain rises slowly unless the near end clearly
        // dominates the echo estimate late in the hold.
        bg.fall = std::min<int32_t>(bg.fall, 24576);
        // With 32767 / 32768 of the distance kept, the gain hardly opens at all in one block.
        bg.rise = zfx::kQ15Max;
        const int16_t pre_ser = a->pre_ser_blk[bg.k];
        if (pre_ser > 24576 && b2->es_hold_left < 240) {
            bg.fall = 29490;
            bg.rise = 26214;
            // The counter stops at its maximum; wrapping to 0 would bring back the minimum floor
            // in gain_floor.
            if (b2->es_hold_events < UINT16_MAX) ++b2->es_hold_events;
        } else if (pre_ser > 8192 && b2->es_hold_left < 140) {
            bg.fall = bg.rise = 29490;
            if (b2->es_hold_events < UINT16_MAX) ++b2->es_hold_events;
        }
    }
    if (a->fe_run_blk[bg.k] < 48 && a->dt_blk[bg.k] == 0 && a->st_boost[bg.b] == 1 &&
        bg.fall > 4096)
        bg.fall = 4096;
    if (a->es_opt != 0) {
        bg.rise = std::min<int32_t>(bg.rise, 16384);
        bg.fall = std::min<int32_t>(bg.fall, 16384);
    }
    // Placed last so that it overrides everything above: the gain drops to its target in one block
    // and recovers slowly.
    if (b2->reverb_active != 0) {
        bg.rise = 29490;
        bg.fall = 0;
    }
}

// One smoothing step of the gain towards its target, at least 256.
void step_gain(const BandGain& bg, AEC2_struct* b2) {
    const int32_t G = b2->esp.es_gain[bg.b];
    // The new gain is T + a x (G - T), computed at 16 fraction bits. From G = 16384 towards T =
    // 8192 with a factor of 16384, half of the distance stays and the result is 12288.
    const int32_t a = bg.T > G ? bg.rise : bg.fall;
    const int32_t d = zfx::sat_q31(2 * int64_t(a) * G - 2 * int64_t(a) * bg.T);
    const int32_t g = zfx::add_q31(zfx::sat_q31(int64_t(bg.T) * 65536), d) >> 16;
    b2->esp.es_gain[bg.b] = static_cast<uint16_t>(g >= kMinGain + 1 ? g : kMinGain);
}

// ---- the harmonic echo estimate ------------------------------------------------------------

// 0 below 65536 (after adding 2^15, saturated), else the sum >> 21.
uint16_t r21(int64_t x) {
    // The input is a magnitude scaled by 65536 and the shift by 21 divides by a further 32, so a
    // coefficient of 262144 means 1/8. Saturating to 32 bits first limits the result to 1023.
    const int32_t s = zfx::sat_q31(int64_t(zfx::sat_q31(x)) + 32768);
    return s < 65536 ? 0 : static_cast<uint16_t>(s >> 21);
}
int64_t sat32(int64_t x) {
    return zfx::sat_q31(x);
}
// (x + 32768) >> n, 0 below 65536.
uint16_t shifted_or_zero(int64_t x, int n) {
    const int32_t s = zfx::sat_q31(x + 32768);
    return s < 65536 ? 0 : static_cast<uint16_t>(s >> n);
}

// ---- the stage's steps ---------------------------------------------------------------------

// One call of the suppressor: the instance's records, the workspace, the block.
struct Block {
    AEC_struct* aec;
    AEC2_struct* b2;
    MR_sb_struct* sb;
    int k;
    int32_t rate;
    int bands() const { return band_count(aec); }
    const aec_cplx16* out() const { return aec->err_blk[k]; }
    MR_blk_slots& slots() const { return sb->MR_cur_blk; }
};

// Background-noise blocks may switch the suppression or its smoothing off.
void background_noise_switches(const Block& blk) {
    if (blk.aec->bgnt_on == 0) return;
    // Bit k of each mask decides for block k. The stored value is the isolated bit, for example 4
    // for block 2, so readers must test for non-zero and not for 1. With bgnt_on clear both
    // settings keep their present values.
    ES_set_struct& set = blk.b2->es_set;
    set.es_off = static_cast<uint16_t>((1u << blk.k) & blk.b2->es_off_mask);
    set.es_smooth_off = static_cast<uint16_t>((1u << blk.k) & blk.b2->es_smooth_off_mask);
}

// The start-up hold spends its budget on far-end blocks.
void start_up_hold(const Block& blk) {
    AEC2_struct* b2 = blk.b2;
    // The flag is worked out afresh for each block, and the band steps read it, so this must run
    // before them. Blocks without far-end activity cost nothing, and once es_hold_left reaches 0
    // the flag stays clear here.
    b2->es_hold = 0;
    if (blk.aec->es_no_hold == 0 && blk.aec->fe_vad_blk[blk.k] != 0 && b2->es_hold_left >= 1) {
        --b2->es_hold_left;
        b2->es_hold = 1;
    }
}

// Per band: the slow echo estimate, the gain, and the magnitude of the
// suppressed output (for the output tracking).
void band_gains(const Block& blk, int16_t* out_mag) {
    AEC_struct* aec = blk.aec;
    AEC2_struct* b2 = blk.b2;
    const int16_t* bexp = blk.slots().cur_mic1_bexp;
    const aec_cplx16* out = blk.out();
    for (int b = 0; b < blk.bands(); ++b) {
        const aec_band_stat& st = aec->blk_band_stat[blk.k][b];
        // Must precede cal_es_gain, which reads the slow estimate and, when it replaces the
        // statistics, saves and restores this updated value.
        energy_update_16(&b2->es_echo_slow[b], &b2->es_echo_slow_exp[b], st.est_energy,
                         aec->est_exp[b], kSlowEcho, kSlowEcho);
        cal_es_gain(b, aec, b2);
        const int e = bexp != nullptr ? bexp[b] : 0;
        const int16_t g = static_cast<int16_t>(b2->esp.es_gain[b]);
        const int16_t re = zfx::mul_r_q15(den_round16(out[b][0], e), g);
        const int16_t im = zfx::mul_r_q15(den_round16(out[b][1], e), g);
        // The magnitude is |re| + |im|, for example 7 for (3, -4), and it saturates because two
        // large parts can exceed 16 bits. It uses es_gain before the full-band hold gain; the
        // canceller output itself is not changed.
        out_mag[b] = zfx::sat_q15(int32_t(zfx::abs_q15(re)) + zfx::abs_q15(im));
    }
}

// Unless smoothing is off: the tracked output magnitudes and the
// frequency-selective hold; block 0 publishes the frame's hold flag.
void output_tracking_and_hold(const Block& blk, const int16_t* out_mag) {
    AEC2_struct* b2 = blk.b2;
    // Leaving here keeps the tracked magnitudes and the hold state as they were, and final_gains
    // goes on with the last hold gains.
    if (b2->es_set.es_smooth_off != 0) return;
    for (int b = 0; b < blk.bands(); ++b)
        ar1_filter_1_32(&b2->esp.es_out_mag[b], out_mag[b], kOutMagUp, kOutMagDown);
    FSH(&b2->fsh, blk.aec, blk.rate, b2);
    if (blk.k == 0) blk.sb->es_fsh_frame = b2->fsh.fsh_hold;
}

// The band gains times the full-band hold gain (the low-band one for bands 0
// and 1 with the low-band option).
void final_gains(const Block& blk) {
    AEC2_struct* b2 = blk.b2;
    ESP_struct& esp = b2->esp;
    for (int b = 0; b < blk.bands(); ++b) {
        const int16_t full =
            b2->es_set.es_lowband_opt != 0 && b < 2 ? b2->fsh.fsh_gain_low : b2->fsh.fsh_gain;
        // A Q15 product: 16384 times 16384 gives 8192. The minimum of 256 holds for es_gain only,
        // so the combined gain can end up below it.
        esp.es_gain_out[b] =
            static_cast<uint16_t>(zfx::sat_q15((2 * int64_t(esp.es_gain[b]) * full) >> 16));
    }
}

// The canceller output as it is (bin 16 cleared), the hold flags and the gains.
void publish(const Block& blk) {
    const AEC2_struct* b2 = blk.b2;
    const ESP_struct& esp = b2->esp;
    MR_blk_slots& s = blk.slots();
    const aec_cplx16* out = blk.out();
    // Every slot is optional and is tested on its own. The output copy covers all bands, but the
    // gain loop below only the active ones, so gain entries of inactive bands are not written
    // here.
    if (s.cur_mic1_out != nullptr) {
        for (int b = 0; b < AEC_NUM_BANDS; ++b) s.cur_mic1_out[b] = {out[b][0], out[b][1]};
        s.cur_mic1_out[AEC_NUM_BANDS] = {0, 0};
    }
    if (s.cur_es_hold != nullptr) *s.cur_es_hold = static_cast<int16_t>(b2->es_hold);
    if (s.cur_fsh_flag != nullptr) *s.cur_fsh_flag = b2->fsh.fsh_gain;
    for (int b = 0; b < blk.bands(); ++b) {
        // This slot receives the band gain before the hold gain is applied; cur_es_gain gets the
        // combined one.
        if (s.cur_es_echo != nullptr) s.cur_es_echo[b] = static_cast<int16_t>(esp.es_gain[b]);
        if (s.cur_es_gain != nullptr) s.cur_es_gain[b] = static_cast<int16_t>(esp.es_gain_out[b]);
    }
    if (s.cur_es_gain != nullptr)
        s.cur_es_gain[AEC_NUM_BANDS] = static_cast<int16_t>(esp.es_gain_out16);
}

}  // namespace

extern "C" {

// ---- block preparation ----------------------------------------------------------------------

void Get_Suppress_info(AEC_struct* aec, MR_sb_struct* mr_sb, AEC2_struct* aec2) {
    if (aec == nullptr || aec2 == nullptr) return;
    const int k = blk(aec);
    const aec_band_stat& st0 = aec->blk_band_stat[k][0];
    FSH_struct& fsh = aec2->fsh;
    // A reverberant tail: the band-0 error stands well above its noise floor.
    const int32_t L = st0.err_mag_s;
    // The error is scaled by about 1/13 before the comparison. 13 is the smallest level for which
    // that leaves 1 (13 x 5042 = 65546), so a near-silent error is not taken for a tail even when
    // the noise is 0.
    const bool tail = L >= 13 && ((L * 5042) >> 16) >= int32_t(st0.noise >> 16);
    // With neither option set, the flag keeps the value it already had and the logic below still
    // acts on it.
    if (aec2->es_set.reverb_bound_auto != 0 || aec2->reverb_on != 0) fsh.reverb_tail_flag = tail;
    if (fsh.reverb_tail_flag != 0) {
        // A tail lowers the detection count, but not below 80.
        if (aec2->reverb_detect_cnt >= 81) --aec2->reverb_detect_cnt;
    } else if (aec2->reverb_detect_cnt >= int32_t(aec2->reverb_switch_speed) &&
               aec2->reverb_blk_flag[k] != 0 && aec2->reverb_active == 0) {
        // The pointer refers to an array inside aec2, so aec2 must stay alive as long as aec uses
        // it. gain_floor follows it from this block on.
        aec->es_floor_ptr = aec2->reverb_floor;
        aec2->reverb_active = 1;
        aec2->reverb_active_cnt = 0;
    }
    MR_blk_slots* s = mr_sb != nullptr ? &mr_sb->MR_cur_blk : nullptr;
    if (aec2->reverb_active == 1) {
        // Leaving takes both a long enough active count and a detection count below 150, which
        // keeps the state from toggling quickly. The configured floors come back in the same step.
        if (aec2->reverb_active_cnt >= 450 && aec2->reverb_detect_cnt < 150) {
            aec->es_floor_ptr = aec2->es_set.es_floor;
            aec2->reverb_active = 0;
        } else if (aec2->reverb_blk_flag[k] >= 1 && s != nullptr && s->cur_fe_flag != nullptr) {
            *s->cur_fe_flag = 1;
        }
    }
    // Read after the reverberation logic, which may just have forced this slot to 1, so that
    // fe_active sees the forced value.
    if (s != nullptr && s->cur_fe_flag != nullptr)
        aec->fe_vad_rec.fe_active = static_cast<uint16_t>(*s->cur_fe_flag);
    if (s != nullptr && s->cur_fe_hang != nullptr) aec->fe_hang = *s->cur_fe_hang;
    aec->fe_vad_rec.fe_blk_mask = 0;
    aec->ne_vad_rec.ne_blk_mask = 0;
}

// ---- per-band suppression -------------------------------------------------------------------

void nonlinear_echo_est(AEC_struct* aec, AEC2_struct* aec2) {
    if (aec == nullptr || aec2 == nullptr) return;
    const int k = blk(aec);
    int64_t Y[AEC_NUM_BANDS], H[AEC_NUM_BANDS];  // 16-bit forms and high halves
    for (int b = 0; b < AEC_NUM_BANDS; ++b) {
        const int16_t m = aec->blk_band_stat[k][b].est_energy;
        // Y is the rounded-down working magnitude for the low bands; H takes the high half of the
        // 32-bit form and feeds the terms from bands 5 upwards in modes 2 and 3.
        Y[b] = den16(m, aec->est_exp[b]);
        H[b] = den32h(m, aec->est_exp[b]);
    }
    uint16_t* NL = aec2->nl_echo;
    NL[0] = 0;
    // About a tenth of band 1, then a further 1/32: Y[1] = 3200 gives 320 and then 10.
    NL[1] = static_cast<uint16_t>(((Y[1] * 6552 + 32768) >> 16) >> 5);
    if (aec->aec_handset_mode == 1 && aec->mic_state == AEC_MIC2_MAIN) {
        const int32_t U = zfx::sat_q31(26214 * Y[1] + 49152 * (Y[2] + Y[3] + Y[4]) + 32768);
        NL[1] = U < 65536 ? 0 : static_cast<uint16_t>(U >> 16);
        NL[0] = U < 65536 ? 0 : static_cast<uint16_t>(U >> 17);
    }
    NL[2] = static_cast<uint16_t>(Y[1] >> 2);
    // Band 1 enters at 1/8 and band 2 at less than 1/100, so Y[1] = 800 alone gives 100.
    NL[3] = r21(Y[1] * 262144 + 19660 * Y[2]);
    NL[4] = r21(32768 * Y[2] + 22936 * Y[1] + 8192 * Y[3]);
    NL[5] = r21(22936 * (Y[1] + Y[2] + Y[3]));
    // The configured mode counts only on the loudspeaker; any other device mode takes the default
    // spread.
    const int mode = aec->aec_handset_mode != 0 ? 0 : aec2->es_set.nl_est_mode;
    const int64_t V = sat32(52428 * Y[2] + 39320 * Y[3] + 26214 * Y[4]);
    switch (mode) {
        case 1: {
            NL[6] = r21(32768 * Y[2] + 22936 * Y[3] + 8192 * Y[4]);
            for (int j = 7; j <= 9; ++j) NL[j] = r21(V);
            const int64_t V8 = sat32(V + 4096 * Y[8]);
            for (int j = 10; j <= 13; ++j) NL[j] = r21(V8);
            // Multiplying by 2097152, which is 2 to the power 21, undoes the shift in r21, so
            // bands 5 and 6 can be added to the earlier result at the same scale.
            NL[3] = r21(int64_t(NL[3]) * 2097152 + 32768 * Y[5] + 32768 * Y[6]);
            NL[4] = r21(int64_t(NL[4]) * 2097152 + 32768 * Y[5] + 32768 * Y[6]);
            NL[14] = NL[15] = r21(V8 + 10486 * Y[6] + 3072 * Y[7]);
            break;
        }
        case 2: {
            int32_t nl2 =
                int32_t(Y[1] >> 3) + int32_t((8192 * H[13] + 12288 * H[14] + 32768) >> 17);
            if (1638 * H[8] + 32768 >= 65536) nl2 += int32_t((1638 * H[8] + 32768) >> 19);
            NL[2] = static_cast<uint16_t>(std::min<int32_t>(nl2, UINT16_MAX));
            const int32_t nl3 = r21((Y[1] >> 4) * 2097152 + 32768 * H[5] + 32768 * H[6]) +
                                int32_t((10486 * H[9] + 4096 * H[8]) >> 16);
            NL[3] = static_cast<uint16_t>(zfx::clamp<int32_t>(nl3, 0, UINT16_MAX));
            NL[4] = r21(int64_t(NL[4]) * 2097152 + 32768 * H[5] + 32768 * H[6]);
            NL[6] = r21(32768 * Y[2] + 22936 * Y[3] + 8192 * Y[4]);
            NL[7] = r21(V);
            NL[8] = NL[9] = shifted_or_zero(V + 10496 * H[7], 19);
            const int64_t V8 = sat32(V + 4096 * H[8]);
            for (int j = 10; j <= 13; ++j) NL[j] = r21(V8);
            // Reads NL[10] from the loop just above, so that loop has to run first.
            NL[14] = NL[15] = r21(V8 + 10486 * H[6] + 3072 * int64_t(NL[10]));
            NL[0] = static_cast<uint16_t>(H[10] >> 1);
            const int16_t low = static_cast<int16_t>(static_cast<uint16_t>(9216 * H[9]));
            const int16_t nl1 = zfx::add_q15(zfx::add_q15(int16_t(NL[1]), low), int16_t(NL[0] / 4));
            NL[1] = static_cast<uint16_t>(nl1);
            break;
        }
        case 3: {
            NL[6] = r21(32768 * Y[2] + 22936 * Y[3] + 25990 * H[5] + 8192 * Y[4]);
            const int64_t V3 =
                sat32(52428 * Y[2] + 39320 * Y[3] + 25990 * H[5] + 20972 * H[6] + 26214 * Y[4]);
            NL[7] = r21(V3);
            const int64_t low3 = 20724 * Y[3] + 2048 * Y[2] + 1024 * Y[4];
            // Shifted by 16 and not by 21, so these two bands get 32 times the weight r21 would
            // give: Y[3] = 1000 alone yields 316.
            NL[8] = NL[9] = static_cast<uint16_t>(sat32(low3 + 32768) >> 16);
            const int64_t V4 = sat32(V3 + 5242 * H[7] + 6552 * H[8]);
            NL[10] = NL[11] = NL[13] = NL[14] = r21(V4);
            NL[12] = r21(V4 + 25990 * H[5] + 10486 * H[6]);
            NL[15] = r21(low3 + 2620 * H[7] + 6552 * H[8]);
            break;
        }
        default: {
            NL[6] = r21(32768 * Y[2] + 22936 * Y[3] + 8192 * Y[4]);
            // With fewer than 8 bands the entries from 7 upwards keep their old values; band_gains
            // does not visit those bands.
            if (aec->num_bands >= 8)
                for (int j = 7; j < AEC_NUM_BANDS; ++j) NL[j] = r21(V);
            break;
        }
    }
}

void cal_es_gain(int32_t b, AEC_struct* aec, AEC2_struct* aec2) {
    if (aec == nullptr || aec2 == nullptr || b < 0 || b >= AEC_NUM_BANDS) return;
    BandGain bg;
    bg.b = b;
    bg.g = group_of(b);
    bg.k = blk(aec);
    // Has to come before the target is worked out, and refine_factors has to follow on each path,
    // because that is where the saved statistics are put back.
    replace_statistics(bg, aec, aec2);
    if (aec2->es_set.es_off != 0) {
        // Switched off does not mean a jump to full gain: the gain glides towards 0.98, keeping
        // 0.9 of the distance per block.
        bg.T = kEsOffTarget;
        bg.rise = bg.fall = kOffFactor;
        bg.F = 0;
        bg.RE = bg.S = 0;
    } else {
        bg.F = gain_floor(aec, aec2, bg.g);
        if (aec->fe_vad_rec.fe_active == 0 && aec->fe_hang < 1) {
            // No far end: open, and keep the band refinements below out of it.
            bg.T = zfx::kQ15Max;
            bg.RE = zfx::kQ15Max;
            bg.S = 0;
        } else {
            fast_estimate(bg, aec, aec2);
            residual_echo(bg, aec, aec2, weighted_echo(bg, aec, aec2));
            target_from_ratio(bg, aec);
        }
        const int sel = zfx::clamp<int>(aec2->es_set.es_fall_sel[bg.g], 0, 3);
        // Both directions start from the same configured factor; refine_factors then separates
        // them.
        bg.fall = bg.rise = kFallFactor[sel];
    }
    refine_factors(bg, aec, aec2);
    step_gain(bg, aec2);
}

void Estimate_Echo_by_tcl(int32_t b, AEC_struct* aec, int16_t* save) {
    save_stats(aec, b, save);
    int16_t y = tcl_echo(stat_of(aec, b));
    int16_t ey = aec->erl_exp[b];
    normalize_fun(&y, &ey);
    set_echo_estimate(aec, b, y, ey);
}

void Estimate_Echo_update(int32_t b, AEC_struct* aec, int16_t* save, int16_t w) {
    save_stats(aec, b, save);
    const aec_band_stat& st = stat_of(aec, b);
    int16_t t = tcl_echo(st);
    int16_t et = aec->erl_exp[b];
    normalize_fun(&t, &et);
    int16_t y = st.est_energy;
    int16_t e = zaec::align_round(&y, aec->est_exp[b], &t, et);
    y = zfx::abs_q15(y);
    // Moves y towards t by the fraction w / 32768. With y = 1000, t = 3000 and w = 8192 the result
    // is 1500. Both must share one exponent, hence the alignment before it.
    y = zfx::sat_q15(int32_t(y) + ((int32_t(w) * (int32_t(t) - y)) >> 15));
    normalize_fun(&y, &e);
    set_echo_estimate(aec, b, y, e);
}

int16_t ES_EPC_process(AEC_struct* aec, int32_t b, int16_t* work, AEC2_struct* aec2) {
    // With the loudspeaker refinements the count is reloaded by every flagged band. Otherwise it
    // is loaded only from 0, so further flagged bands carry on counting down.
    if (lspk_dt(aec))
        aec2->es_epc_count = kEpcCountLspk;
    else if (aec2->es_epc_count == 0)
        aec2->es_epc_count = kEpcCountStart;
    --aec2->es_epc_count;
    const aec_band_stat& st = stat_of(aec, b);
    const int32_t M = den32(st.mic_energy, aec->mic_exp[b]);
    // Right after a change the linear estimate may be too small, so the larger of it and the
    // microphone level is taken as echo.
    if (M > den32(st.est_energy, aec->est_exp[b])) {
        work[0] = st.mic_energy;
        work[1] = aec->mic_exp[b];
    } else {
        work[0] = st.est_energy;
        work[1] = aec->est_exp[b];
    }
    // The noise is unsigned, so it is limited to the largest signed value first; a plain cast
    // could turn it negative and raise the difference.
    const int32_t N = int32_t(std::min<uint32_t>(st.noise, uint32_t(zfx::kQ31Max)));
    // A microphone level less than 256 above the noise gets the doubled weight.
    return (zfx::sub_q31(M, N) >> 16) < 256 ? kWeightHigh : kWeight;
}

int16_t EPC_Count_On(AEC_struct* aec, int32_t b, int16_t* work, int32_t* tcl_level,
                     int32_t* mic_level, AEC2_struct* aec2) {
    // The caller enters only with a count of at least 1, so this cannot go below 0.
    --aec2->es_epc_count;
    const aec_band_stat& st = stat_of(aec, b);
    const int16_t t = tcl_echo(st);
    int32_t Te = den32(t, aec->erl_exp[b]);
    const int32_t Md = den32(st.mic_energy, aec->mic_exp[b]);
    // Together the two comparisons take the smaller of path-gain estimate and microphone, then the
    // larger of that and the linear estimate. With 900, 600 and 400 the result is 600; with a
    // linear estimate of 700 it is 700.
    if (Te <= Md) {
        work[0] = t;
        work[1] = aec->erl_exp[b];
    } else {
        work[0] = st.mic_energy;
        work[1] = aec->mic_exp[b];
        Te = Md;
    }
    if (Te <= den32(st.est_energy, aec->est_exp[b])) {
        work[0] = st.est_energy;
        work[1] = aec->est_exp[b];
    } else {
        normalize_fun(&work[0], &work[1]);
    }
    *tcl_level = Te;
    *mic_level = Md;
    const int32_t N = int32_t(std::min<uint32_t>(st.noise, uint32_t(zfx::kQ31Max)));
    return (zfx::sub_q31(Md, N) >> 16) < 256 ? kWeightHigh : kWeight;
}

void LinearEcho_weight(AEC_struct* aec, int32_t b, int16_t* w) {
    const int k = blk(aec);
    const aec_band_stat* st = aec->blk_band_stat[k];
    const int32_t M = den16(st[b].mic_energy, aec->mic_exp[b]);
    const bool dt = aec->dt_blk[k] != 0;
    const int16_t run = aec->fe_run_blk[k];
    const bool near_above_ref = aec->nser_sh_blk[k] < 8192 && M > int32_t(st[b].ref_mag >> 16);
    const bool fresh_far_end =
        run >= 1 && run < 16 && !dt && int32_t(st[b].erle_floor >> 16) >= 2592;
    const int32_t m6 = den16(st[6].mic_energy, aec->mic_exp[6]);
    const int32_t m7 = den16(st[7].mic_energy, aec->mic_exp[7]);
    const int32_t m1 = den16(st[1].mic_energy, aec->mic_exp[1]);
    // Bands 6 and 7 together average more than twice band 1. This does not depend on b, so it
    // raises the weight for every band of the block alike.
    const bool high_near = ((m6 + m7 + 1) >> 1) > 2 * m1;
    const bool boosted = run <= 47 && !dt && aec->st_boost[b] == 1;
    // The weight is only ever raised here; when no condition holds, the choice made by the
    // echo-path-change step stands.
    if (near_above_ref || fresh_far_end || high_near || boosted) *w = kWeightHigh;
}

void LSPK_DT_improvBNAD1(AEC_struct* aec, int32_t b, int16_t* rise, int16_t floor, int16_t target,
                         AEC2_struct* aec2) {
    const int k = blk(aec);
    const int bb = zfx::clamp<int>(b, 0, AEC_NUM_BANDS - 1);
    if (target >= 8001 && aec->mic0_lvl_blk[k] < 32) {
        const int32_t md0 = den16(aec->blk_band_stat[k][0].mic_energy, aec->mic_exp[0]);
        // Arms seven steps of faster opening when the band-0 microphone level is at least 33 and
        // more than twice the stored older level.
        if (aec->mic0_hist[6] < md0 / 2 && md0 >= 33) aec2->esp.es_dt_hold = 7;
    }
    // Tested after arming, so a gain above its target cancels even a hold set a moment ago.
    // Otherwise each call uses up one step and keeps, for a floor of 8192, only half of the
    // distance.
    if (int32_t(aec2->esp.es_gain[bb]) > target) {
        aec2->esp.es_dt_hold = 0;
    } else if (aec2->esp.es_dt_hold >= 1) {
        --aec2->esp.es_dt_hold;
        *rise = zfx::sat_q15(std::max<int32_t>(24576 - floor, 4096));
    }
}

void full_band_es(uint32_t value, int16_t* out, int16_t g) {
    // The low half carries the real part and the high half the imaginary part, both signed:
    // 0xFFFE0004 is (4, -2), and a gain of 16384 makes it (2, -1).
    const int16_t re = static_cast<int16_t>(value & 0xFFFF);
    const int16_t im = static_cast<int16_t>(value >> 16);
    out[0] = zfx::mul_r_q15(re, g);
    out[1] = zfx::mul_r_q15(im, g);
}

void Cal_Ref_vowel(AEC_struct* aec, AEC2_struct* aec2) {
    if (aec == nullptr || aec2 == nullptr) return;
    int32_t acc = 0;
    for (int b = 0; b < 3; ++b) {
        const aec_cplx16* h = aec->band_hist[b];
        // A band without history adds nothing to the energy, and the smoothing below still runs.
        if (h == nullptr) continue;
        acc = zfx::mac_q15_q31(acc, h[0][0], h[0][0]);
        acc = zfx::mac_q15_q31(acc, h[0][1], h[0][1]);
    }
    ar1_filter_1_32(&aec2->vowel_state, zfx::round_q31_q15(acc), kVowelUp, kVowelDown);
    // Sets the bit of the block that blk_idx names, so that index must be current. Bits already
    // set stay set.
    if (int32_t(aec2->vowel_state >> 16) >= kVowelLevel)
        aec->vowel_blk_mask = static_cast<uint16_t>(aec->vowel_blk_mask | (1u << blk(aec)));
}

// ---- the stage ----------------------------------------------------------------------------

void Echo_Suppress(AEC_struct* aec, MR_sb_struct* mr_sb, int32_t rate, int32_t k) {
    if (aec == nullptr || mr_sb == nullptr || aec->p_aec2 == nullptr) return;
    const Block blk{aec, aec->p_aec2, mr_sb, zfx::clamp<int>(k, 0, AEC_MAX_BLOCKS - 1), rate};
    // Written before any step runs, because the band functions find their statistics through
    // blk_idx and not through the argument.
    aec->blk_idx = static_cast<int16_t>(blk.k);
    // The order is binding: the far-end flag and floors, the off switches, the hold flag and the
    // harmonic estimate are all inputs of band_gains, whose magnitudes then feed the tracking and
    // the hold gain that final_gains applies.
    Get_Suppress_info(aec, mr_sb, blk.b2);
    background_noise_switches(blk);
    start_up_hold(blk);
    nonlinear_echo_est(aec, blk.b2);
    int16_t out_mag[AEC_NUM_BANDS] = {};
    band_gains(blk, out_mag);
    output_tracking_and_hold(blk, out_mag);
    final_gains(blk);
    publish(blk);
}

}  // extern "C"
