// Step-size control of the band filters.
//
// Before a band filter adapts, its step (from the table, normalised by the
// window power) is scaled by a control factor: the share of the microphone
// signal that is echo, estimated from the reference magnitude times the
// tracked echo-path gain against the near-end excess over it and the noise
// floor. The factor is raised while the shadow's SER is good or a short
// shadow sees a longer echo path, lowered in noise and at a low reference,
// kept above a per-band bound and zeroed below a threshold.
#include <algorithm>

#include "aec/aec_bfp.h"
#include "aec/aec_canceller.h"
#include "dsp/fixed_point.h"

extern "C" {

const uint16_t stepsize_slow_bound[17] = {0,     0,     13107, 19660, 23166, 23166,
                                          23166, 23166, 23166, 23166, 23166, 23166,
                                          23166, 23166, 23166, 23166, 23166};

}  // extern "C"

namespace {

constexpr int16_t kBoostLow = 4916, kBoostHigh = 11468;  // x 1.15 (bands 0..2), x 1.35
constexpr int16_t kWeight = 6553, kWeightBoost = 14418;
constexpr int16_t kHighBandRaise = 24576;
constexpr int16_t kSerHigh = 8192;
constexpr int16_t kCut = 26214;         // x 0.8
constexpr int16_t kHandsetCut = 24576;  // x 3/4
constexpr int16_t kStBoost = 14418;     // x 1.44
constexpr int16_t kStBetter = 20724;    // a short shadow 10 dB better than the band filter
constexpr int32_t kStEchoMin = 513;
constexpr int32_t kMinRef = 15;
constexpr int32_t kQuietRef = 1448, kQuieterRef = 716;
constexpr int16_t kSerMid = 13108, kSerTop = 26215;
constexpr int16_t kLowThr = 11467, kLowThrMic2 = 1143, kHighThr = 8192;
constexpr int32_t kBgntNoise = 7;
// The whistle canceller's thresholds: bands 0..3, 4..8 (from band 9 the uplink's).
constexpr int16_t kWhistleThrLow = 11468, kWhistleThrMid = 9490;
// The downlink canceller's variant: reference levels and factors.
constexpr int32_t kDlLoudRef = 5600, kDlQuietRef = 50, kDlLowRef = 143, kDlMidRef = 357;
constexpr int16_t kDlCut1 = 26213, kDlCut2 = 20970;

int16_t scale(int16_t F, int16_t f) {
    return zfx::mul_r_q15(F, f);
}
// F + F x f / 32768, saturated.
int16_t raise(int16_t F, int16_t f) {
    return zfx::add_q15(F, zfx::mul_r_q15(F, f));
}

// The echo share r of block k of band j: (Y / 2) / (Y / 2 + near-end excess
// over Y + noise), Y the TCL echo estimate.
int16_t echo_share(const AEC_struct* a, int j, int k) {
    const aec_band_stat& st = a->blk_band_stat[k][j];
    const int32_t R = int32_t(a->band[j].ref_mag >> 16);
    const bool low_init = a->tcl_low_init != 0;
    int16_t Y = zfx::sat_q15((2 * int64_t(R) * st.erl_gain) >> 16);
    const int16_t eY = zfx::sat_q15(int32_t(a->erl_exp[j]) + (low_init ? 2 : 0));
    const int16_t H = static_cast<int16_t>(Y >> 1);
    int16_t M = low_init ? st.mic_energy : static_cast<int16_t>(st.mic_energy >> 2);
    const int16_t e = zaec::align_round(&Y, eY, &M, a->mic_exp[j]);
    int16_t D = zfx::sat_q15(int32_t(Y >> 1) + std::max<int32_t>(int32_t(M) - Y, 0));
    const int32_t N = int32_t(a->noise_sb[j] >> 16);
    if (N >= 1) {
        int16_t nm = zfx::sat_q15(N), ne = 0;
        normalize_fun(&nm, &ne);
        nm = zfx::shl_q15(nm, int(ne) - e);
        D = zfx::add_q15(D, static_cast<int16_t>(nm >> (low_init ? 1 : 3)));
    }
    int16_t eD = e;
    normalize_fun(&D, &eD);
    if (H >= D || D == 0) return zfx::kQ15Max;
    if (H == 0) return 0;
    const int32_t r = (int32_t(H) << 15) / D;
    return zfx::sat_q15(zfx::shl_q31(r, zfx::clamp<int>(int(eY) - eD, -32, 32)));
}

// The per-band lower bound of the factor.
int16_t slow_bound(const AEC_struct* a, int j, int32_t R, bool handset_bound) {
    int16_t S = static_cast<int16_t>(stepsize_slow_bound[j]);
    if (handset_bound && a->aec_handset_mode != 0) S = scale(scale(S, kHandsetCut), kHandsetCut);
    if (R < kQuietRef) S = scale(S, kCut);
    if (R < kQuieterRef) S = scale(S, kCut);
    if (a->ser_s >= kSerMid) S = scale(S, kCut);
    if (a->ser_s >= kSerTop) S = scale(S, kCut);
    return S;
}

int block_of(const AEC_struct* a) {
    return zfx::clamp<int>(a->blk_idx, 0, AEC_MAX_BLOCKS - 1);
}

// What the uplink's control and the whistle canceller's variant of it differ in.
struct FactorRules {
    bool background_noise;  // the background-noise weighting and suppressor masks
    bool handset_bound;     // the lower slow bound in handset use
};
constexpr FactorRules kUplinkRules = {true, true};
constexpr FactorRules kWhistleRules = {false, false};

// The control factor of band j before its threshold: the echo share, scaled
// up, raised by the shadow tests, lowered at a low reference, for a good
// shadow in the lowest bands and in background noise, and kept above the
// slow bound.
int16_t control_factor(AEC_struct* a, int j, const FactorRules& rules) {
    const int k = block_of(a);
    const int32_t R = int32_t(a->band[j].ref_mag >> 16);
    int16_t r = echo_share(a, j, k);
    r = raise(r, j <= 2 ? kBoostLow : kBoostHigh);
    int16_t w = kWeight;
    if ((a->es_opt & 2) != 0 && a->aec_handset_mode == 0) {
        w = kWeightBoost;
        if (j == 2 || j == 3) r = DT_EPC_shadow_st_handling(a, int16_t(j), r);
    }
    int16_t F = Echo_est_control(a, int16_t(j), r, w);

    if (R < kMinRef) {
        F = 0;
    } else if (j <= 1) {
        if (a->ser_s > 8192) F = scale(F, kCut);
        if (a->ser_s > 16384) F = scale(F, kCut);
    }
    if (rules.background_noise && a->bgnt_on != 0 && a->p_aec2 != nullptr) {
        AEC2_struct* b = a->p_aec2;
        if (int32_t(a->noise_sb[1] >> 16) < kBgntNoise) {
            b->es_off_mask |= uint16_t(b->es_off_param << k);
            b->es_smooth_off_mask |= uint16_t(b->es_smooth_off_param << k);
        } else {
            F = scale(F, int16_t(std::min<uint16_t>(a->bgnt_weight, 32767)));
            b->es_off_mask |= uint16_t(1u << k);
            b->es_smooth_off_mask |= uint16_t(1u << k);
        }
    }
    return std::max(F, slow_bound(a, j, R, rules.handset_bound));
}

// While the far-end countdown runs the band adapts at its full step; the
// record's step is scaled by the factor.
void apply_factor(SB_NLMS_struct* rec, const AEC_struct* a, int16_t F) {
    if (a->fe_countdown != 0) F = zfx::kQ15Max;
    rec->step = zfx::mul_r_u16_q15(rec->step, F);
}

}  // namespace

extern "C" {

int16_t Echo_est_control(AEC_struct* a, int16_t j, int16_t F, int16_t w) {
    const bool ser_high = a->ser_s >= kSerHigh;
    if (ser_high && a->pre_ser_blk[block_of(a)] >= kSerHigh) return F;
    const int16_t F1 = raise(F, w);
    if (ser_high) return F1;
    return raise(F1, j > 2 ? kHighBandRaise : w);
}

int16_t DT_EPC_shadow_st_handling(AEC_struct* a, int16_t j, int16_t F) {
    if (j < 1 || j > 3) return F;
    const SB_NLMS_struct& st = a->st_shadow[j - 1];
    const int64_t band_floor = a->band[j].erle_floor >> 16;
    if (int64_t(st.erle_floor >> 16) >= (band_floor * kStBetter) >> 16) return F;
    if (zaec::denorm_round(st.est_energy, st.est_energy_exp) < kStEchoMin) return F;
    a->st_boost[j] = 1;
    return raise(F, kStBoost);
}

void modify_stepsize_tcl(SB_NLMS_struct* rec, int16_t band, AEC_struct* a) {
    const int j = zfx::clamp<int>(band, 0, AEC_NUM_BANDS - 1);
    int16_t F = control_factor(a, j, kUplinkRules);
    if (j <= 3) {
        const bool mic2_band1 = j == 1 && a->aec_handset_mode != 0 && a->mic_state == AEC_MIC2_MAIN;
        if (F <= (mic2_band1 ? kLowThrMic2 : kLowThr)) F = 0;
    } else if (F < kHighThr) {
        F = 0;
    }
    apply_factor(rec, a, F);
}

void modify_stepsize_tcl_whistle(SB_NLMS_struct* rec, int16_t band, AEC_struct* a) {
    if (rec == nullptr || a == nullptr) return;
    const int j = zfx::clamp<int>(band, 0, AEC_NUM_BANDS - 1);
    int16_t F = control_factor(a, j, kWhistleRules);
    const int16_t thr = j <= 3 ? kWhistleThrLow : (j <= 8 ? kWhistleThrMid : kHighThr);
    if (F < thr) F = 0;
    apply_factor(rec, a, F);
}

void modify_stepsize_tcl_DL(SB_NLMS_struct* rec, int16_t j, AEC_struct* a) {
    if (rec == nullptr || a == nullptr) return;
    const int32_t m = int32_t(rec->ref_mag >> 16);
    const int16_t S = a->ser_s;
    int16_t f = 0;
    if (j <= 1) {
        if (S < kSerMid) return;
        f = m >= kDlLoudRef ? zfx::kQ15Max : kDlCut1;
        if (S >= kSerTop) f = m >= kDlLoudRef ? kDlCut1 : kDlCut2;
    } else if (j <= 4) {
        return;
    } else if (m < kDlQuietRef) {
        f = 0;
    } else if (m < kDlLowRef) {
        f = kDlCut2;
    } else if (m <= kDlMidRef) {
        f = kDlCut1;
    } else {
        return;
    }
    const int64_t step = (2 * int64_t(rec->step) * f + 32768) >> 16;
    rec->step = static_cast<uint16_t>(std::min<int64_t>(step, zfx::kQ15Max));
}

}  // extern "C"
