// The CB's noisy power and its two energy VADs: per-bin MCRA speech presence,
// three smoothed presence levels, the stationary-noise estimate with its sum,
// the stationary-far-end-free flag and the count of stationary frames. In
// single-microphone use the first VAD's levels give the frame's speech decision.
#include <algorithm>

#include "cb/cb_fixed.h"
#include "cb/cb_stages.h"
#include "dsp/fixed_point.h"

namespace {

constexpr int16_t kQ15One = zfx::kQ15Max;
constexpr uint16_t kFeCountMax = 67;
constexpr uint16_t kStatCountMax = 200;
constexpr int32_t kStatLimitDefault = 150;
constexpr int16_t kSfrLevel = 4096;  // the low-band level counts above this

// A u16 weight or threshold read as a Q15 value (above 1.0 counts as 1.0).
int16_t q15_of(uint16_t v) {
    return zfx::sat_q15(int32_t(v));
}

int bin_count(int32_t n) {
    return zfx::clamp(n, int32_t(0), int32_t(CB_BINS));
}

// A level follows its target x: fast upwards, by 1/8 per frame downwards.
int16_t follow_level(int16_t level, int32_t x) {
    const int64_t sum = level < x ? 32766 * int64_t(x) + level : 28671 * int64_t(x) + 4096 * level;
    return static_cast<int16_t>(zfx::sat_q31(2 * sum) >> 16);
}

// Smoothing weight between alpha and 1 from the bin's speech presence.
int16_t presence_weight(uint16_t alpha, int16_t p) {
    const int16_t a = q15_of(alpha);
    return zfx::add_q15(a, zfx::mul_r_q15(zfx::sub_q15(kQ15One, a), p));
}

struct Stage {
    cb_struct* cb;
    cb_postfiltering* pf;
    cb_data& d() const { return cb->data; }
    cb_energy_VAD& v1() const { return pf->evad1; }
    int bins() const { return bin_count(pf->pf_bins); }
};

void first_vad(Stage& s) {
    cb_data& d = s.d();
    cb_energy_VAD& v = s.v1();
    cb_postfiltering_calc_energy_VAD(&v, s.pf->noisy_pow, int16_t(s.bins()), d.fe_flag, 0);
    d.evad_lo = static_cast<uint16_t>(v.lvl_lo);
    d.evad_hi = static_cast<uint16_t>(v.lvl_hi);
}

// Single-microphone speech decision: either level above its threshold, never
// during the post-reset period.
void single_mic_decision(Stage& s) {
    if (!s.cb->single_mic) return;
    const cb_energy_VAD& v = s.v1();
    const bool level = v.lvl_hi > int32_t(v.ns_thd_hi) || v.lvl_lo > int32_t(v.ns_thd_lo);
    s.d().cb_speech = s.cb->reset_countdown == 0 && level ? 32767 : 0;
}

// The stationary noise learns only without special noise and far-end activity.
void stationary_noise(Stage& s) {
    cb_data& d = s.d();
    if (d.snd_flag == 0 && d.fe_flag == 0)
        d.stat_sum =
            cb_postfiltering_calc_stationary_noise(&s.v1(), s.pf->noisy_pow, int16_t(s.bins()));
    cb_postfiltering_calc_SFR_flag(&s.v1(), d.stat_sum, s.cb->ctrl.sfr_thd, d.fe_flag);
}

// Frames whose stationary sum stays above the limit count up to 200; below
// 0.8 of the limit they count down; in between the count holds.
void stationary_count(Stage& s) {
    cb_data& d = s.d();
    const int64_t lim = s.cb->ctrl.stat_limit != 0 ? s.cb->ctrl.stat_limit : kStatLimitDefault;
    const int64_t hi = lim * 65536;
    const int64_t lo = (hi * 26214) >> 15;
    if (d.stat_sum > hi)
        d.stat_count = std::min<uint16_t>(d.stat_count + 1, kStatCountMax);
    else if (d.stat_sum < lo)
        d.stat_count = d.stat_count > 0 ? uint16_t(d.stat_count - 1) : uint16_t(0);
}

// The second VAD: its activity is the far-end flag or nothing, its window holds
// while the harmonicity VAD hears speech; its noise learns without activity.
void second_vad(Stage& s) {
    cb_struct* cb = s.cb;
    if (!cb->vad2_on) return;
    const cb_data& d = s.d();
    const uint16_t act = cb->ctrl.vad2_fe_src ? d.fe_flag : 0;
    const uint16_t hold = d.hvad_speech != 0 && cb->ctrl.vad2_hvad_hold != 0 ? 1 : 0;
    cb_postfiltering_calc_energy_VAD(&cb->evad2, s.pf->noisy_pow, int16_t(s.bins()), act, hold);
    if (d.snd_flag == 0 && act == 0)
        cb_postfiltering_calc_stationary_noise(&cb->evad2, s.pf->noisy_pow, int16_t(s.bins()));
}

}  // namespace

extern "C" {

void cb_update_SN_energy(cb_struct* cb, int32_t (*work)[2]) {
    int32_t* p = cb->pf_ptr->noisy_pow;
    for (int b = 0; b < CB_BINS; ++b) p[b] = zcb::bin_power(work[b][0], work[b][1]);
}

void cb_postfiltering_calc_energy_VAD(cb_energy_VAD* v, const int32_t* P, int16_t n, uint16_t act,
                                      uint16_t hold) {
    const int bins = bin_count(n);
    const int32_t m = std::max(int32_t(v->mcra_win) - 1, int32_t(0));
    if (act != 0)
        v->fe_count = std::min<uint16_t>(v->fe_count + 1, kFeCountMax);
    else if (v->fe_count > 0)
        --v->fe_count;
    const mcra_test test = mcra_test_table[std::min<uint16_t>(v->llr_test, MCRA_TESTS - 1)];
    int32_t s_mid = 0, s_lo = 0, s_hi = 0;
    for (int i = 0; i < bins; ++i) {
        const int16_t p =
            update_MCRA_prob(&v->mcra[i], zcb::sqrt_q15(uint32_t(P[i])), int16_t(v->win_idx),
                             int16_t(v->fe_count), test, int16_t(m));
        if (i >= 3 && i <= 31) s_mid = zfx::add_q31(s_mid, 2258 * int32_t(p));
        if (i < CB_BINS / 2)
            s_lo = zfx::add_q31(s_lo, 512 * int32_t(p));
        else
            s_hi = zfx::add_q31(s_hi, 512 * int32_t(p));
    }
    v->lvl_mid = follow_level(v->lvl_mid, zfx::add_q31(s_mid, 32768) >> 16);
    v->lvl_lo = follow_level(v->lvl_lo, zfx::add_q31(s_lo, 32768) >> 16);
    v->lvl_hi = follow_level(v->lvl_hi, zfx::add_q31(s_hi, 32768) >> 16);
    if (hold != 0) {
        if (v->win_idx == 0) v->win_idx = uint16_t(m);
    } else {
        v->win_idx = v->win_idx >= m ? uint16_t(0) : uint16_t(v->win_idx + 1);
    }
}

int32_t cb_postfiltering_calc_stationary_noise(cb_energy_VAD* v, const int32_t* P, int16_t n) {
    const int bins = bin_count(n);
    const bool skip_lo = v->ns_gate != 0 && v->lvl_lo > int32_t(v->ns_thd_lo);
    const bool skip_hi = v->ns_gate != 0 && v->lvl_hi > int32_t(v->ns_thd_hi);
    const int16_t bias = q15_of(v->noise_bias);
    for (int i = 0; i < bins; ++i) {
        if (i < CB_BINS / 2 ? skip_lo : skip_hi) continue;
        const int16_t c = presence_weight(v->track_alpha, v->mcra[i].speech_p);
        const int32_t B = zfx::mul_q31_q15(zfx::shl_q31(P[i], v->pow_shift), bias);
        v->stat_noise[i] = zfx::add_q31(zfx::mul_q31_q15(v->stat_noise[i], c),
                                        zfx::sub_q31(B, zfx::mul_q31_q15(B, c)));
    }
    int32_t sum = 0;
    for (int i = 24; i < bins; ++i) sum = zfx::add_q31(sum, v->stat_noise[i]);
    v->noise_sum = sum;
    return sum;
}

uint16_t cb_postfiltering_calc_SFR_flag(cb_energy_VAD* v, int32_t stat_sum, int32_t thd,
                                        uint16_t fe_flag) {
    bool cond = stat_sum < thd && fe_flag == 0;
    if (v->lvl_hi <= kSfrLevel) cond = cond && v->lvl_lo > kSfrLevel;
    v->sfr_flag = cond && v->fe_count == 0 ? 1 : 0;
    return v->sfr_flag;
}

void cb_update_stationary_noise(cb_struct* cb) {
    Stage s{cb, cb->pf_ptr};
    if (!cb->vad_only) {
        first_vad(s);
        single_mic_decision(s);
        stationary_noise(s);
        stationary_count(s);
    }
    second_vad(s);
}

}  // extern "C"
