// Power-difference VAD of one sub-band: smoothed powers of the two
// microphones, their Q15 ratios, a compensation of the fixed level mismatch
// that follows the smallest ratio seen, and the speech decision.
#include <algorithm>

#include "cb/cb_fixed.h"
#include "dmnr/dmnr_kernels.h"
#include "dmnr/handset/abf_stages.h"
#include "dsp/fixed_point.h"

namespace {

constexpr int32_t kPowerFloor = 32;
constexpr int32_t kRise = 0x73320000;  // 0.9: the power follows a rising input fast
constexpr int32_t kFall = 0x7D000000;  // 0.9766: and a falling one slowly

// Power of the halved band value: sat32(2 re^2) + sat32(2 im^2), saturated.
int32_t band_power(uint32_t v) {
    return norm_r_shift_32(v, 1);
}

// p = x - x a + p a with the products as upper halves of the doubled products.
int32_t smooth(int32_t p, int32_t x) {
    const int32_t a = p < x ? kRise : kFall;
    const int32_t v = zfx::add_q31(zfx::sub_q31(x, zfx::mul_q31(x, a)), zfx::mul_q31(p, a));
    return std::max(v, kPowerFloor);
}

// Upper halves of the two powers after the normalisation of the larger.
void common_hi(int32_t p1, int32_t p2, int16_t* h1, int16_t* h2) {
    const int s = zfx::cls_q31(std::max(p1, p2));
    *h1 = zfx::extract_h(zfx::shl_q31(p1, s));
    *h2 = zfx::extract_h(zfx::shl_q31(p2, s));
}

// The compensation follows the observed ratio while the compensated
// microphone-1 power exceeds microphone 2's.
void adapt_compensation(DMNR_pd_vad_struct* r) {
    if (r->r21 != 32767 && r->r21 >= 1) {
        r->comp = r->r21;
        r->comp_shift = 0;
        return;
    }
    // Ratio at or above 1: the smallest shift k that brings p2 / 2^k below p1
    // (the whole 32-bit value: a 16-bit field of it would wrap for large powers).
    for (int k = 1; k <= 4; ++k) {
        const int32_t t = r->p2 >> k;
        if (t > 0 && t < r->p1) {
            r->comp_shift = static_cast<int16_t>(k);
            r->comp = static_cast<uint16_t>(q15_ratio(t, r->p1));
            return;
        }
    }
}

}  // namespace

extern "C" {

void init_power_difference_struct(DMNR_pd_vad_struct* rec) {
    rec->p1 = rec->p2 = kPowerFloor;
    rec->on = 1;
    rec->r21 = rec->r12 = 32767;
    rec->ratio_floor = 2048;
    rec->mm_level = 8192;
    rec->mm_shift = 0;
    rec->comp = 8192;
    rec->comp_shift = 0;
    rec->freeze = 0;
}

void reset_power_difference_struct(DMNR_pd_vad_struct* rec) {
    rec->p1 = rec->p2 = kPowerFloor;
    rec->r21 = rec->r12 = 32767;
    rec->comp = rec->mm_level;
    rec->comp_shift = static_cast<int16_t>(rec->mm_shift);
}

void update_power_difference(DMNR_pd_vad_struct* rec, uint32_t a, uint32_t b) {
    rec->p1 = smooth(rec->p1, band_power(a));
    rec->p2 = smooth(rec->p2, band_power(b));
    rec->r21 =
        static_cast<uint16_t>(std::max<int32_t>(q15_ratio(rec->p2, rec->p1), rec->ratio_floor));
    rec->r12 = static_cast<uint16_t>(q15_ratio(rec->p1, rec->p2));

    int16_t h1, h2;
    common_hi(rec->p1, rec->p2, &h1, &h2);
    const int16_t c0 = zfx::mul_r_q15(h1, static_cast<int16_t>(rec->comp));
    const int32_t c = zfx::shl_q31(c0, rec->comp_shift);
    if (c < -32768) return;
    if (c > h2 && rec->freeze == 0) adapt_compensation(rec);
}

int16_t get_power_difference_VAD(const DMNR_pd_vad_struct* rec, uint16_t thr_shift,
                                 int16_t thr_mant) {
    int16_t q1, q2;
    common_hi(rec->p1, rec->p2, &q1, &q2);
    const int16_t g = zfx::mul_r_q15(static_cast<int16_t>(rec->comp), thr_mant);
    // The threshold's shift is signed (a noise type's gain can lower it).
    const int s = int(rec->comp_shift) + int(static_cast<int16_t>(thr_shift));
    const int16_t v = zfx::shl_q15(zfx::mul_r_q15(g, q1), s);
    return (rec->on != 0 && v > q2) ? int16_t(32767) : int16_t(0);
}

}  // extern "C"
