// Output gain restoration: after synthesis the uplink frame is multiplied by the
// inverse of the factor the gain equaliser applied to the main microphone one
// frame earlier, as a Q13 gain that ramps to its new target inside the frame.
#include <algorithm>

#include "dmnr/dmnr_ul_stages.h"
#include "dmnr/handset/abf_fixed.h"

namespace {

constexpr int kFrameMax = 320;
constexpr int kRampStart = 74;  // samples scaled by the old gain before the ramp
constexpr int16_t kUnity = 8192;

// Q13 scaling of a sample: 0 stays 0, the rest is 4 x the rounded Q15 product,
// saturated.
int16_t scale_q13(int16_t g, int16_t x) {
    const int16_t v = zfx::mul_r_q15(g, x);
    if (v == 0) return 0;
    if (v < -8192) return zfx::kQ15Min;
    return static_cast<int16_t>(std::min<int32_t>(4 * int32_t(v), 32767));
}

// Inverse of a Q15 magnitude in Q13 (the largest gain for at most a quarter).
int16_t inverse_q13(int16_t mag) {
    return mag > 8192 ? static_cast<int16_t>((int32_t(1) << 28) / mag) : int16_t(32767);
}

void scale_words(uint32_t* blk, int n, int16_t g) {
    if (blk == nullptr) return;
    for (int i = 0; i < n; ++i)
        blk[i] = zdmnr::pack(scale_q13(g, zdmnr::re(blk[i])), scale_q13(g, zdmnr::im(blk[i])));
}

}  // namespace

namespace zdmnr {

void reverse_gain_frame(const restore_view& v, int16_t* out, int n, uint16_t main,
                        uint16_t ramp_len, uint16_t ramp_shift) {
    n = zfx::clamp(n, 0, kFrameMax);
    const int16_t old = *v.gain;
    // Nothing was scaled: unity, whatever the main microphone.
    int16_t target = kUnity;
    if (*v.comp_prev > 0 || (*v.comp_prev != 0 && main != DMNR_MAIN_MIC1))
        target = inverse_q13(*v.mag_prev);
    *v.target = target;
    const int shift = zfx::clamp<int>(ramp_shift, 0, 15);
    const auto step = static_cast<int16_t>((int32_t(target) - old) >> shift);
    *v.ramp_end = static_cast<int16_t>(kRampStart + std::min<int>(ramp_len, kFrameMax));
    *v.comp_prev = v.ratio_prev;
    *v.mag_prev = v.mag;
    if (out == nullptr || (old == kUnity && target == kUnity)) return;  // passes unchanged
    const int head = std::min(kRampStart, n);
    for (int i = 0; i < head; ++i) out[i] = scale_q13(old, out[i]);
    int16_t g = old;
    for (int i = head; i < n; ++i) {
        if (i < *v.ramp_end) g = zfx::add_q15(g, step);
        out[i] = scale_q13(g, out[i]);
    }
    *v.gain = g;
}

}  // namespace zdmnr

extern "C" {

void AGC_Reverse_Gain_Compensation(int16_t* out, DMNR_bankB* s) {
    if (s == nullptr) return;
    DMNR_agc_comp_struct& a = s->agc_comp;
    const zdmnr::restore_view v{&a.rg_gain,
                                &a.rg_target,
                                &a.rg_comp_prev,
                                &a.rg_mag_prev,
                                &a.rg_ramp_end,
                                a.gc_ratio_prev,
                                static_cast<int16_t>(a.gc_mag)};
    zdmnr::reverse_gain_frame(v, out, s->frame_samples, s->mic_sel.frame_main_mic, s->gain_ramp_len,
                              s->gain_ramp_shift);
}

void AGC_Reverse_Gain_Compensation_Org(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d,
                                       DMNR_bankB* s) {
    DMNR_agc_comp_struct& r = s->agc_comp;
    const int n = zfx::clamp<int>(s->blk_words, 0, DMNR_BLK_WORDS);
    scale_words(a, n, r.rg_gain);
    scale_words(b, n, r.rg_gain);
    if (r.rg_ramp_end == 5) {
        const bool scaled = r.gc_ratio_prev > 0;
        r.rg_target = scaled ? inverse_q13(static_cast<int16_t>(r.gc_mag)) : kUnity;
        s->rg_org_step = static_cast<int16_t>((int32_t(r.rg_target) - r.rg_gain) >> 1);
    }
    if (r.rg_ramp_end == 5 || r.rg_ramp_end == 6)
        r.rg_gain = zfx::add_q15(r.rg_gain, s->rg_org_step);
    scale_words(c, n, r.rg_gain);
    scale_words(d, n, r.rg_gain);
    if (r.rg_ramp_end < 32767) ++r.rg_ramp_end;
}

}  // extern "C"
