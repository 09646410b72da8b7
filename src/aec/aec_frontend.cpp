// Sample-by-sample front end of the echo engine and its block voice-activity
// detectors.
//
// Every reference and microphone sample passes the front end before the
// block reaches the sub-band analysis: it tracks first-order envelopes of the
// far-end (reference) and near-end (microphone) magnitudes and scales the
// microphone by the AGC setting into 32 bits. Once per block the detectors
// compare the envelopes with slowly tracked noise floors, with thresholds that
// adapt to the floor, and keep hangovers so that a detection lasts.
#include <algorithm>
#include <cstddef>

#include "aec/aec_bfp.h"
#include "aec/aec_stages.h"
#include "dsp/fixed_point.h"

static_assert(offsetof(vad_ne_struct, ne_env) == 4, "the near-end level is the third 16-bit word");

namespace {

// Envelope factors (Q16) for rising / falling input.
constexpr int32_t kFastRise = 61604, kFastFall = 65208;
constexpr int32_t kSlowRise = 58982, kSlowFall = 62258;
constexpr int32_t kEnv3Rise = 45876, kEnv3Fall = 65470;
constexpr int32_t kSmooth = 58980;  // about 0.9 both ways
constexpr int32_t kValleyRise = 62256, kValleyFall = 45876;
constexpr int16_t kEnvMin = 128;

constexpr int16_t kFeHang = 64, kFeHang2 = 128, kNeHang = 64;
constexpr int16_t kLongHang = 64, kShortHang = 6;
constexpr int32_t kFloorMin = 128, kFloorMax = 2048;
constexpr int16_t kFeVadBlkHang =
    32;  // fe_vad_blk follows fe_active while this much hangover is left
constexpr int16_t kLowRunBlocks = 6;
constexpr int16_t kLoudNearEnd = 2001;  // a near end this loud vetoes the block's far-end flag
constexpr int16_t kNeQuiet = 511, kNeLoud = 8192;
constexpr int32_t kThrBase = 256;  // floor level from which the thresholds rise
constexpr int32_t kThrBaseMin = -16384;

// env = a + f (env - a) / 65536, f chosen by whether a lies above env.
int16_t track(int16_t env, int16_t a, int32_t rise, int32_t fall) {
    return zaec::track_q16(env, a, rise, fall);
}
int16_t track_min(int16_t env, int16_t a, int32_t rise, int32_t fall) {
    return std::max(track(env, a, rise, fall), kEnvMin);
}

int block(int32_t k) {
    return zfx::clamp<int32_t>(k, 0, AEC_MAX_BLOCKS - 1);
}

int32_t floor_level(uint32_t floor) {
    return int32_t(floor >> 16);
}
// Keeps the high half (the level) of a Q16 floor at or above lo, or at or below hi.
void floor_at_least(uint32_t* floor, int32_t lo) {
    if (floor_level(*floor) < lo) *floor = uint32_t(lo) << 16;
}
void floor_at_most(uint32_t* floor, int32_t hi) {
    if (floor_level(*floor) > hi) *floor = uint32_t(hi) << 16;
}

// level x thr, doubled, high half: the level the floor is compared with.
int64_t scaled(int16_t level, uint16_t thr) {
    return (int64_t(level) * thr * 2) >> 16;
}

// Threshold factors after a detection and otherwise, by the floor's level f:
// the lowest pair below base, the middle one below twice the base.
void level_thresholds(int32_t f, int32_t base, uint16_t* act, uint16_t* norm) {
    if (f < base) {
        *act = 6553, *norm = 8192;
    } else if (f < 2 * base) {
        *act = 7281, *norm = 8192;
    } else {
        *act = 8192, *norm = 9362;
    }
}
void floor_thresholds(uint32_t floor, uint16_t* act, uint16_t* norm) {
    level_thresholds(floor_level(floor), kThrBase, act, norm);
}

void count_down(int16_t* v) {
    if (*v > 0) --*v;
}

// The far-end countdown runs down by one while the far end is active.
void far_end_countdown(AEC_struct* aec, int k) {
    if (aec->fe_vad_rec.fe_active != 0) count_down(&aec->fe_countdown);
    aec->fe_countdown_blk[k] = aec->fe_countdown;
}

// Quiet block: the hangovers run down and decide the activity flags.
void far_end_quiet(vad_fe_struct* rec) {
    rec->fe_thr = rec->fe_thr_norm;
    rec->fe_active = rec->fe_hang_cnt >= 1;
    count_down(&rec->fe_hang_cnt);
    rec->fe_active2 = rec->fe_hang2 >= 1;
    count_down(&rec->fe_hang2);
}
void far_end_detected(vad_fe_struct* rec) {
    rec->fe_hang_cnt = kFeHang;
    rec->fe_active = 1;
    rec->fe_thr = rec->fe_thr_act;
    rec->fe_hang2 = kFeHang2;
    rec->fe_active2 = 1;
}

// A far-end flag of the dual-microphone stages with its own threshold and
// hangover; a zero threshold makes it a copy of fe_active.
void dual_mic_flag(vad_DMNR_struct* r, int16_t env, int32_t floor, uint16_t active, int16_t hang) {
    if (r->vad_thr == 0) {
        r->vad_flag = int16_t(active);
        return;
    }
    if (scaled(env, r->vad_thr) <= floor) {
        r->vad_flag = r->vad_hang >= 1;
        count_down(&r->vad_hang);
    } else {
        r->vad_hang = hang;
        r->vad_flag = 1;
    }
}

// Per-block far-end flag and the run of blocks with a sustained loud far end.
void far_end_block_flags(AEC_struct* aec, vad_fe_struct* rec, int k) {
    aec->fe_vad_blk[k] = rec->fe_hang_cnt >= kFeVadBlkHang ? int16_t(rec->fe_active) : int16_t(0);
    if (((int32_t(rec->fe_env_slow) * 16384) >> 16) > floor_level(rec->fe_floor)) {
        rec->fe_low_run = zfx::add_q15(rec->fe_low_run, 1);
        if (rec->fe_low_run >= kLowRunBlocks) rec->fe_blk_mask |= uint16_t(1u << k);
    } else {
        rec->fe_low_run = 0;
    }
}

}  // namespace

extern "C" {

void AEC_fe_sample_based_processing(AEC_struct* aec, int16_t x, int16_t* out, int32_t k) {
    if (aec == nullptr) return;
    const int b = block(k);
    if (aec->mic_state == AEC_MIC1_MAIN) far_end_countdown(aec, b);
    if (out != nullptr) *out = static_cast<int16_t>(x >> 2);
    const int16_t a = zfx::abs_q15(x);
    vad_fe_struct& fe = aec->fe_vad_rec;
    fe.fe_env = track_min(fe.fe_env, a, kFastRise, kFastFall);
    fe.fe_env2 = track_min(fe.fe_env2, a, kSlowRise, kSlowFall);
    aec->fe_env3 = track(aec->fe_env3, a, kEnv3Rise, kEnv3Fall);
    aec->fe_level_blk[b] = aec->fe_env3;
    fe.fe_env_slow = track(fe.fe_env_slow, a, kSmooth, kSmooth);
    fe.fe_env_valley = track(fe.fe_env_valley, a, kValleyRise, kValleyFall);
}

void AEC_Ne_sample_based_processing(AEC_struct* aec, int16_t x, int32_t* out32, int16_t* headroom,
                                    int32_t is_mic2) {
    if (aec == nullptr) return;
    const uint16_t setting = aec->p_aec2 != nullptr ? aec->p_aec2->agc_rec[0].agc_setting : 0;
    const int32_t v = zfx::sat_q31(int64_t(2) * x * setting);
    if (out32 != nullptr) *out32 = v;
    if (headroom != nullptr) *headroom = std::max<int16_t>(*headroom, int16_t(-zfx::cls_q31(v)));
    if (is_mic2 != 0) return;
    const int16_t a = zfx::abs_q15(zfx::extract_h(zfx::shl_q31(v, 6)));
    vad_ne_struct& ne = aec->ne_vad_rec;
    ne.ne_env = track_min(ne.ne_env, a, kFastRise, kFastFall);
    ne.ne_env2 = track_min(ne.ne_env2, a, kSlowRise, kSlowFall);
}

void vad_fe(AEC_struct* aec, vad_fe_struct* rec, int32_t k, AEC_struct* owner) {
    if (aec == nullptr || rec == nullptr) return;
    (void)owner;  // the same record as aec
    const int b = block(k);
    compute_noise_floor(&rec->fe_floor, rec->fe_env, 8, 30146);
    floor_at_least(&rec->fe_floor, kFloorMin);
    const int32_t F = floor_level(rec->fe_floor);
    AEC2_struct* aec2 = aec->p_aec2;
    if (F >= scaled(rec->fe_env, rec->fe_thr)) {
        far_end_quiet(rec);
        if (aec2 != nullptr) aec2->reverb_fe_vad[b] = rec->fe_active;
    } else {
        far_end_detected(rec);
        if (aec2 != nullptr) {
            aec2->reverb_fe_vad[b] = 0;
            aec2->reverb_state = 0;
        }
    }
    dual_mic_flag(&aec->fe_vad_long, rec->fe_env, F, rec->fe_active, kLongHang);
    dual_mic_flag(&aec->fe_vad_short, rec->fe_env, F, rec->fe_active, kShortHang);
    far_end_block_flags(aec, rec, b);
    if (aec->mic_state == AEC_MIC2_MAIN) far_end_countdown(aec, b);
}

void vad_ne(void*, vad_ne_struct* rec, int32_t k, AEC_struct* aec) {
    if (aec == nullptr || rec == nullptr) return;
    const uint16_t bit = uint16_t(1u << block(k));
    compute_noise_floor(&rec->ne_floor, rec->ne_env, aec->fe_vad_rec.fe_active ? 12 : 24, 31129);
    floor_at_least(&rec->ne_floor, kFloorMin);
    const bool quiet = floor_level(rec->ne_floor) >= scaled(rec->ne_env, rec->ne_thr);
    const int16_t hang_before = rec->ne_hang;
    if (quiet) {
        rec->ne_thr = rec->ne_thr_norm;
        count_down(&rec->ne_hang);
    } else {
        rec->ne_hang = kNeHang;
        rec->ne_thr = rec->ne_thr_act;
    }
    if (!(quiet && hang_before == 0)) rec->ne_blk_mask |= bit;
    if (rec->ne_env <= kNeQuiet) rec->ne_blk_mask &= uint16_t(~bit);
    if (rec->ne_env > kNeLoud) rec->ne_blk_mask |= bit;
}

void vad_frontend_aec(AEC_struct* aec, int32_t k) {
    if (aec == nullptr) return;
    const int b = block(k);
    vad_fe(aec, &aec->fe_vad_rec, b, aec);
    vad_ne(nullptr, &aec->ne_vad_rec, b, aec);
    if (aec->aec_handset_mode != 0 && aec->mic_state == AEC_MIC1_MAIN && aec->fe_vad_opt == 0 &&
        aec->ne_vad_rec.ne_env >= kLoudNearEnd)
        aec->fe_vad_blk[b] = 0;
    vad_fe_struct& fe = aec->fe_vad_rec;
    vad_ne_struct& ne = aec->ne_vad_rec;
    floor_at_most(&fe.fe_floor, kFloorMax);
    floor_at_most(&ne.ne_floor, kFloorMax);
    floor_thresholds(fe.fe_floor, &fe.fe_thr_act, &fe.fe_thr_norm);
    floor_thresholds(ne.ne_floor, &ne.ne_thr_act, &ne.ne_thr_norm);
}

void vad_frontend_whistle(AEC_struct* aec, int32_t k) {
    if (aec == nullptr) return;
    const int b = block(k);
    const int16_t* bin1 = aec->ref_blk[b][1];
    const int16_t mag = zfx::sat_q15(int32_t(zfx::abs_q15(bin1[0])) + zfx::abs_q15(bin1[1]));
    aec->ref_bin1_mag = track(aec->ref_bin1_mag, mag, kSmooth, kSmooth);
    vad_fe_struct& fe = aec->fe_vad_rec;
    compute_noise_floor(&fe.fe_floor, fe.fe_env, 8, 30146);
    if (fe.fe_env > int32_t(aec->whistle_vad_thr) &&
        scaled(fe.fe_env, fe.fe_thr) > floor_level(fe.fe_floor)) {
        far_end_detected(&fe);
    } else {
        far_end_quiet(&fe);
    }
    far_end_block_flags(aec, &fe, b);
    floor_at_most(&fe.fe_floor, kFloorMax);
    floor_thresholds(fe.fe_floor, &fe.fe_thr_act, &fe.fe_thr_norm);
}

void vad_DT(const vad_ne_struct* vad, int16_t* flag) {
    if (vad != nullptr && flag != nullptr && vad->ne_env >= kLoudNearEnd) *flag = 0;
}

void dynamic_noise_threshold(int16_t base, int32_t floor, vad_fe_struct* rec) {
    if (rec == nullptr) return;
    if (base < kThrBaseMin) {
        rec->fe_thr_act = 8192, rec->fe_thr_norm = 9362;
        return;
    }
    level_thresholds(floor, base, &rec->fe_thr_act, &rec->fe_thr_norm);
}

int16_t delay_observe_band(int16_t f) {
    return f != 0 ? 13 : 6;
}
int16_t delay_observe_band_7_11(int16_t f) {
    return f != 0 ? 11 : 7;
}
int16_t delay_observe_band_13_2(int16_t f) {
    return f != 0 ? 2 : 13;
}

}  // extern "C"
