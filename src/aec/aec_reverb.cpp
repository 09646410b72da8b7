// Reverb canceller: a 144-tap NLMS filter (about 216 ms of blocks) in one
// band, beside the 16-tap band filters. Its output never reaches the signal:
// after the far end has stopped, its echo estimate against the band filter's
// statistics tells whether the room leaves a reverberant tail, and the
// evidence and age counters it keeps switch the suppressor to its
// reverberant lower bounds.
#include <algorithm>

#include "aec/aec_bfp.h"
#include "aec/aec_nlms.h"
#include "aec/aec_reverb.h"
#include "aec/aec_ul_stages.h"
#include "dsp/fixed_point.h"
#include "mainroutine/mr_struct.h"

namespace {

constexpr int16_t kTailBlocks = 400;  // post-far-end window
constexpr int16_t kFeCount = 50;      // tail-start count while the far end is active
constexpr int16_t kFeCountEnd = 34;   // the tail start lasts while the count is at least this
constexpr int16_t kSmooth = 29490;
constexpr int16_t kBlockFlag = 8192;
constexpr int32_t kDetectCap = 600;
constexpr int kStepShift = 3;  // the filter adapts at 1/8 of the band filter's step
constexpr int32_t kWeakR = 5, kMidR = 51, kHighR = 81;
constexpr int32_t kNearE = 58982;   // 0.9 (Q16)
constexpr int32_t kBelowE = 27428;  // 0.42
constexpr int32_t kOverR = 28000;   // 0.43

// The detector's words: state s, evidence count D, age count A.
struct Detector {
    int32_t s, D, A;
};

using Levels = zaec::reverb_levels;

// The far-end window: set while the far end is active, counted down after it.
void far_end_window(AEC2_struct* b, const MR_blk_slots& s) {
    if (*s.cur_fe_flag != 0) {
        b->reverb_tail_cnt = kTailBlocks;
        b->reverb_tail_win = 0;
        b->reverb_fe_cnt = kFeCount;
    } else if (b->reverb_tail_cnt >= 1) {
        --b->reverb_tail_cnt;
        b->reverb_tail_win = 1;
    } else {
        b->reverb_tail_win = 0;
    }
}

// The filter on the band: reference power, both passes, smoothed
// output and error magnitudes, renormalised coefficients.
void run_filter(AEC_struct* a, AEC2_struct* b, const MR_blk_slots& s, int k, int band) {
    SB_NLMS_struct& f = b->reverb_flt;
    const int taps = std::min<int>(f.taps, AEC_REVERB_TAPS);
    const cplx16 x = s.cur_ref[band];
    zaec::slide_history(b->reverb_hist, taps, x.re, x.im, &f.win_pwr);
    step1_shl_pwr_bias(&f, f.win_pwr);

    const cplx16 m = s.cur_mic1_in[band];
    const uint32_t d = zaec::pack_cplx(m.re, m.im);
    const uint16_t flag = uint16_t(a->fe_vad_blk[k]);
    const uint16_t step = a->step_blk[k][band];
    const int16_t fe_hang = *s.cur_fe_hang;
    uint32_t e = nlms_sb_n(flag, d, uint16_t(step >> kStepShift), int16_t(taps), 0, f.echo_est,
                           b->reverb_hist, b->reverb_coef, f.pwr_inv, f.pwr_shift, f.pwr_norm, 0,
                           &f.coef_exp, *s.cur_mic1_exp, &b->reverb_mag_exp, fe_hang, a->blk_count,
                           a->tap_sel);
    if (a->second_pass != 0)
        e = nlms_sb_n(flag, d, step, int16_t(taps), 0, f.echo_est, b->reverb_hist, b->reverb_coef,
                      f.pwr_inv, f.pwr_shift, f.pwr_norm, 3, &f.coef_exp, *s.cur_mic1_exp,
                      &b->reverb_mag_exp, fe_hang, a->blk_count, a->tap_sel);
    f.err[0] = zaec::re_of(e);
    f.err[1] = zaec::im_of(e);

    energy_update_16(&b->reverb_y_mag, &b->reverb_y_exp,
                     zaec::cplx_mag(f.echo_est[0], f.echo_est[1]), b->reverb_mag_exp, kSmooth,
                     kSmooth);
    energy_update_16(&b->reverb_e_mag, &b->reverb_e_exp, zaec::cplx_mag(f.err[0], f.err[1]),
                     b->reverb_mag_exp, kSmooth, kSmooth);
    zaec::normalise_coefs(b->reverb_coef, taps, &f.coef_exp);
}

// The band's levels; the block flag when the reverb filter's estimate
// exceeds the band filter's.
Levels band_levels(const AEC_struct* a, AEC2_struct* b, int k, int band) {
    const aec_band_stat& st = a->blk_band_stat[k][band];
    const Levels v = {zfx::shl_q15(st.est_energy, a->est_exp[band]),
                      zfx::shl_q15(st.err_energy, a->err_exp_sb[band]),
                      zfx::shl_q15(st.mic_energy, a->mic_exp[band]),
                      zfx::shl_q15(b->reverb_y_mag, b->reverb_y_exp)};
    const int32_t aligned = zfx::shl_q31(b->reverb_y_mag, int(b->reverb_y_exp) - a->est_exp[band]);
    if (aligned > st.est_energy) b->reverb_blk_flag[k] = kBlockFlag;
    return v;
}

// The evidence a reverb estimate near or above the band filter's error gives.
void classify(Detector& d, const Levels& v, bool fe_vad) {
    const int32_t gain = v.R >= kHighR ? 5 : (v.R >= kMidR ? 3 : 1);
    if (d.s < 0) {
        if (v.R < v.E && v.R < kWeakR && fe_vad) d.s = -3;
    } else if ((v.E >> 1) <= v.R && v.R <= v.E) {
        d.D += gain;
        if (v.R >= kMidR) d.s = v.R >= kHighR ? 2 : 1;
    } else if (v.R > (v.E * kNearE) >> 16) {
        d.D += gain;
        if (v.R >= kMidR) d.s = v.R >= kHighR ? 3 : 1;
    } else if (d.s >= 1) {
        d.D += 1;
    } else {
        d.s = 0;
    }
}

// The first blocks of a tail: an estimate above the error starts state 4
// (or -2 when the band filter's estimate is larger still). True when the
// block's detection ends here.
bool tail_start(AEC2_struct* b, Detector& d, const Levels& v) {
    if (b->reverb_fe_cnt < kFeCountEnd) return false;
    --b->reverb_fe_cnt;
    if (!(v.E < v.R && d.s == 0)) return false;
    d.s = 4;
    if (v.R < v.Y && v.E < (v.R * kOverR) >> 16) {
        d.s = -2;
        d.A += 1;
    }
    return true;
}

// Evidence against a tail, and the age of the reverberant state.
void settle(Detector& d, const Levels& v) {
    if (d.s < 1 && v.R < (v.E * kBelowE) >> 16) {
        d.s = -1;
        if (d.D >= 1) d.D -= 1;
    }
    if (v.R < v.Y) {
        if (v.E < (v.R * kOverR) >> 16) {
            d.s = -2;
            d.A += 1;
        } else if (d.s < 0) {
            d.A += 1;
        }
    } else if (d.s == -2) {
        if (d.D >= 2) d.D -= 2;
        d.A += 1;
    } else if (d.s < 0) {
        d.A += 1;
    }
}

bool slots_ready(const MR_blk_slots& s) {
    return s.cur_mic1_in != nullptr && s.cur_mic1_exp != nullptr && s.cur_fe_flag != nullptr &&
           s.cur_fe_hang != nullptr;
}

}  // namespace

namespace zaec {

void reverb_detector(AEC2_struct* b, const reverb_levels& v, bool fe_vad) {
    Detector d = {b->reverb_state, b->reverb_detect_cnt, b->reverb_active_cnt};
    if (v.R < 1 || v.R > v.M) {
        // No usable estimate: only the aging.
        if (d.s >= 2) {
            d.D += 1;
        } else if (d.s <= -3) {
            d.A += 2;
            if (d.D >= 2) d.D -= 2;
        }
    } else {
        classify(d, v, fe_vad);
        if (!tail_start(b, d, v)) settle(d, v);
    }
    b->reverb_state = int16_t(d.s);
    b->reverb_detect_cnt = int16_t(std::min(d.D, kDetectCap));
    b->reverb_active_cnt = zfx::sat_q15(d.A);
}

}  // namespace zaec

extern "C" void Reverb_process(AEC_struct* aec, MR_sb_struct* mr_sb, int32_t k) {
    if (aec == nullptr || mr_sb == nullptr || aec->p_aec2 == nullptr) return;
    MR_blk_slots& s = mr_sb->MR_cur_blk;
    if (!slots_ready(s)) return;
    AEC2_struct* b = aec->p_aec2;
    const int blk = zfx::clamp<int32_t>(k, 0, AEC_MAX_BLOCKS - 1);
    const int band = zfx::clamp<int>(b->reverb_band, 0, AEC_NUM_BANDS - 1);

    far_end_window(b, s);
    s.cur_ref = reinterpret_cast<cplx16*>(aec->ref_blk[blk]);
    run_filter(aec, b, s, blk, band);

    b->reverb_blk_flag[blk] = 0;
    const bool fe_vad = b->reverb_fe_vad[blk] != 0;
    if (b->reverb_tail_win == 0 && !fe_vad) return;
    zaec::reverb_detector(b, band_levels(aec, b, blk, band), fe_vad);
}
