// Sub-band post-filter of the handset chain: per band it compares how much the
// two noise references (blocking filter B, the difference beam) leak relative
// to their microphones and votes over windows of 13 or 14 blocks which one the
// CB gets. Also the full-band noise level of each frame with its far-end flag,
// and the exported hold and gain-smoothing helpers.
#include <algorithm>

#include "cb/cb_fixed.h"
#include "dmnr/handset/abf_fixed.h"
#include "dmnr/dmnr_ul_stages.h"

extern "C" {

const int16_t fb_noise_weight_16k[16] = {4551, 7828, 4681, 3433, 2497, 2095, 1684, 1355,
                                         1135, 1044, 952,  892,  892,  892,  793,  734};
const int16_t fb_noise_weight_8k[8] = {4551, 7828, 5522, 4146, 3074, 2445, 1965, 1780};

}  // extern "C"

namespace {

constexpr int kCycle = 40;  // blocks of a vote cycle; votes are counted at 13, 26 and 40
constexpr uint16_t kHoldFull = 4000;

int32_t power(uint32_t w) {
    return norm_r_shift_32(w, 0);
}

int32_t smooth08(int32_t x, uint32_t w) {
    return zdmnr::smooth(x, power(w), zdmnr::kC08);
}

// About 0.08 of the new ratio and 0.92 of the old.
int16_t leak(int16_t old, int16_t q) {
    return static_cast<int16_t>((2 * 2622 * int32_t(q) + 60290 * int32_t(old)) >> 16);
}

int16_t ratio10(int32_t a, int32_t b) {
    return q15_ratio(zfx::add_q31(a, 10), zfx::add_q31(b, 10));
}

}  // namespace

extern "C" {

void sb_postfiltering(uint16_t* count, DMNR_pf_struct* band, DMNR_bankB* s) {
    *count = static_cast<uint16_t>(*count + 1);
    const bool vote_now = *count == 13 || *count == 26 || *count >= kCycle;
    const bool mic2_main = s->mic_sel.frame_main_mic == DMNR_MAIN_MIC2;
    for (int b = 0; b < DMNR_BANDS; ++b) {
        DMNR_pf_struct& r = band[b];
        r.sm_mic2 = smooth08(r.sm_mic2, s->mic2_prev[b]);
        if (!mic2_main) {
            r.sm_mic1 = smooth08(r.sm_mic1, s->mic1_prev[b]);
            r.sm_bm = smooth08(r.sm_bm, s->bm_out[b]);
            r.sm_abmb = smooth08(r.sm_abmb, s->abm_out_b[b]);
            r.leak_abmb = leak(r.leak_abmb, ratio10(r.sm_abmb, r.sm_mic2));
            r.leak_bm = leak(r.leak_bm, ratio10(r.sm_bm, r.sm_mic1));
        }
        if (r.leak_abmb < r.leak_bm) ++s->sbpf_votes[b];
        if (vote_now) {
            s->out_sel[b] = s->sbpf_votes[b] > 6 ? 1 : 0;
            s->sbpf_votes[b] = 0;
        }
    }
    if (*count >= kCycle) *count = 0;
}

void fb_ASLR_noise_esti(int16_t* v, uint16_t fsh, uint16_t fe, uint16_t hang, DMNR_bankB* s) {
    sb_aslr_rec& r = s->aslr[0];
    const bool narrow = s->blk_words == 16;
    r.fb_noise = static_cast<uint16_t>(zdmnr::weighted_noise_level(
        &r, narrow ? fb_noise_weight_8k : fb_noise_weight_16k, narrow ? 8 : 16));
    // The echo suppressor attenuates while the summed band values stay low.
    const int32_t unit = narrow ? 8192 : 4096;
    const int last = narrow ? 6 : 14;
    int32_t A = zfx::sat_q31(int64_t(unit) * static_cast<int16_t>(fsh));
    for (int b = 1; v != nullptr && b <= last; ++b)
        A = zfx::add_q31(A, zfx::sat_q31(int64_t(unit) * v[b]));
    const bool attenuating = (A >> 16) < 28650;
    const uint16_t flag = (fe != 0 || (hang != 0 && attenuating)) ? 1 : 0;
    r.fb_flag = flag;
    s->fb_noise_flag = flag;
}

void Cal_parameter_3(DMNR_bankB* s, int16_t trigger) {
    if (s->pf_gate_on != 1) return;
    if (trigger == 1 && s->hold_count == kHoldFull) s->hold_active = 1;
    if (s->hold_active != 1) return;
    if (s->hold_count < 4) {
        s->hold_count = 0;
        s->hold_active = 0;
    } else {
        s->hold_count = static_cast<uint16_t>(s->hold_count - 4);
    }
}

void ABF_postfiltering(MR_sb_struct*, int16_t*, DMNR_bankB* s, int16_t trigger) {
    if (s->blk_count % 4 == 0) Cal_parameter_3(s, trigger);
}

void HGain_time_smoothing(int16_t g, int16_t* h) {
    if (g >= 4096 && *h <= g) {
        *h = g;
        return;
    }
    *h = static_cast<int16_t>(((int32_t(*h) * 6552) >> 16) + ((int32_t(g) * 58980) >> 16));
}

void HGain_time_smoothing_spk(int16_t g, int16_t* h) {
    HGain_time_smoothing(g, h);
}

}  // extern "C"

namespace zdmnr {

int16_t weighted_noise_level(const sb_aslr_rec* r, const int16_t* w, int n) {
    int32_t S = 0;
    for (int b = 0; b < n; ++b)
        S = zfx::add_q31(S, zfx::mul_q15_q31(static_cast<int16_t>(r->noise_floor[b]), w[b]));
    const int32_t hi = S >> 16;
    if (hi == 0) return 0;
    return zfx::sat_q15(8 * int64_t(hi));
}

}  // namespace zdmnr
