// The loudspeaker variant's stages around the sub-band processing: the gain
// equaliser on the two PCM frames before the analysis, the microphone-2
// blocking detector per block of the analysis pass, and after the synthesis
// the output gain restoration and the full-band noise level.
#include <algorithm>

#include "core/sch_ctx.h"
#include "dmnr/dmnr_ul_stages.h"
#include "dmnr/handset/abf_stages.h"
#include "dmnr/spk/spk_stages.h"
#include "frontend/fe_struct.h"

namespace {

constexpr int kLevels = 48;             // near-end levels per block
constexpr int16_t kEqualGain = 11;      // gains used without feature bit 0
constexpr int16_t kLowVtSpeech = 8192;  // vt_vad_prob below which the level is held

bool gains_from_host(const SCH_ctx* ctx) {
    return ctx != nullptr && ctx->fe != nullptr && ctx->fe->hpf48_on == 1;
}

// The smoothed peak power of one block's levels: the largest |16 x level| (upper
// half), squared and doubled, rising with 29490 and falling with 32000.
int32_t peak_power(int32_t old, const int32_t* lev) {
    int16_t pk = 0;
    for (int n = 0; n < kLevels; ++n)
        pk = std::max(pk, zfx::abs_q15(zfx::extract_h(zfx::shl_q31(lev[n], 4))));
    const int32_t p = zfx::mul_q15_q31(pk, pk);
    return zdmnr::smooth_q15(old, p, old < p ? 29490 : 32000);
}

}  // namespace

extern "C" {

void ABF_cal_process_spk(DMNR_spk_bankB* b, int16_t* mic1, int16_t* mic2, SCH_ctx* ctx, int16_t g1,
                         int16_t g2) {
    ABF_AGC_Gain_Compensation_spk(mic1, mic2, b, ctx, g1, g2);
}

void ABF_AGC_Gain_Compensation_spk(int16_t* mic1, int16_t* mic2, DMNR_spk_bankB* b, SCH_ctx* ctx,
                                   int16_t g1, int16_t g2) {
    if (b == nullptr || mic1 == nullptr || mic2 == nullptr || b->gain_eq_on == 0) return;
    int16_t a = kEqualGain, c = kEqualGain;
    if (gains_from_host(ctx)) {
        a = g1;
        c = g2;
    }
    if (a > c && b->fe_flag == 1) c = a;  // no microphone-1 scaling while the far end talks
    const zdmnr::gain_eq_view v{&b->gain_ratio_prev, &b->gain_ratio, &b->gain_mag, &b->gain_tgt1,
                                &b->gain_cur1,       &b->gain_tgt2,  &b->gain_cur2};
    zdmnr::equalise_gains(v, a, c, mic1, mic2, zdmnr::matched_frame(b->frame_len, ctx), b->ramp_len,
                          b->ramp_shift);
}

void ABF_mic2_blocking_detection_spk(DMNR_spk_bankB* b, const int32_t* lev1, const int32_t* lev2) {
    if (b == nullptr || lev1 == nullptr || lev2 == nullptr) return;
    vt_rec& vt = b->vt;
    vt.m2b_pow1 = peak_power(vt.m2b_pow1, lev1);
    vt.m2b_pow2 = peak_power(vt.m2b_pow2, lev2);
    vt.m2b_ratio = ratio16(vt.m2b_pow2, vt.m2b_pow1);
    const int64_t limit = (int64_t(vt.m2b_pow1) * vt.mic2_block_thd) >> 15;
    const int16_t T = limit > vt.m2b_pow2 ? 32767 : 0;
    const int16_t P = vt.mic2_block_prob;
    vt.mic2_block_prob = zdmnr::track(P, T, P < T ? 26214 : 31784);
}

void AGC_Reverse_Gain_Compensation_spk(int16_t* out, DMNR_spk_bankB* b) {
    if (b == nullptr || b->gain_eq_on == 0) return;
    const zdmnr::restore_view v{&b->rg_gain,     &b->rg_target,   &b->rg_comp_prev,
                                &b->rg_mag_prev, &b->rg_ramp_end, b->gain_ratio_prev,
                                b->gain_mag};
    zdmnr::reverse_gain_frame(v, out, b->frame_len, b->frame_main_mic,
                              static_cast<uint16_t>(b->ramp_len),
                              static_cast<uint16_t>(b->ramp_shift));
}

void fb_ASLR_noise_esti_spk(int16_t* v, uint16_t fe, uint16_t hang, DMNR_spk_bankB* b) {
    if (b == nullptr) return;
    sb_aslr_spk_rec& r = b->aslr_mic1;
    const int bands = zfx::clamp<int>(b->n_bins - 1, 0, DMNR_BANDS);
    const int16_t level = zdmnr::weighted_noise_level(&r, fb_noise_weight_16k, bands);
    r.fb_noise = static_cast<uint16_t>(level);
    // The suppressor attenuates while the summed band gains stay low.
    int32_t A = 0;
    for (int k = 1; v != nullptr && k <= 15; ++k)
        A = zfx::add_q31(A, zfx::sat_q31(int64_t(4096) * v[k]));
    const bool attenuating = (A >> 16) < 28650;
    const uint16_t flag = (fe != 0 || (hang != 0 && attenuating)) ? 1 : 0;
    r.fb_flag = flag;
    b->fb_noise_flag = flag;
    if (b->vt.vt_vad_prob < kLowVtSpeech) b->fb_noise_level = level;
}

}  // extern "C"
