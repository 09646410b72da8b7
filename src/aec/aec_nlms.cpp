// The sub-band NLMS kernel and its helpers: the step tables, the power
// normalisation, the portable per-tap loops (the reference of every kernel
// form) and the portable form of the filter, the history push and the
// coefficient renormalisation (aec_nlms_body.h, which also describes the
// number forms). The exported entries run the chosen form.
#include "aec/aec_nlms.h"

#include <algorithm>
#include <cstring>

#include "aec/aec_bfp.h"
#include "aec/aec_nlms_kernels.h"
#include "dsp/fixed_point.h"

extern "C" {

// Steps are Q15: 16384 is 0.5, 19660 is 0.6 and 26214 is 0.8. With the factor 1/8 of the update, a
// step of 0.8 moves the filter output by about a tenth of the error per block.
const uint16_t sb_nlms_stepsize_normal[17] = {16384, 16384, 19660, 26214, 26214, 26214,
                                              26214, 26214, 26214, 26214, 26214, 26214,
                                              26214, 26214, 26214, 26214, 26214};
const uint16_t sb_nlms_stepsize[17] = {16384, 16384, 30473, 30473, 30473, 30473,
                                       30473, 30473, 30473, 30473, 30473, 30473,
                                       30473, 30473, 30473, 30473, 30473};
const uint16_t sb_nlms_stepsize_2[17] = {16384, 16384, 24576, 29490, 29490, 29490,
                                         29490, 29490, 29490, 29490, 29490, 29490,
                                         29490, 29490, 29490, 29490, 29490};
const uint16_t sb_shadow_stepsize_normal = 16384;
const uint16_t sb_shadow_stepsize = 16384;
const uint16_t sb_additional_shadow_stepsize[2] = {31784, 31784};
const uint16_t sb_additional_shadow_stepsize_st[3] = {16384, 30473, 30473};

}  // extern "C"

namespace {

// Must stay outside 0..3, so that the filter's switch takes its default case and leaves the
// coefficients and their exponent alone.
constexpr int16_t kPlainPass = 4;  // a pass that only forms the error

constexpr int32_t kSmallPower = 512;  // high half of the window power below which it normalises
// 512 in Q15, so kPowerStep / P is the Q15 value of 512 / P.
constexpr int32_t kPowerStep = 1 << 24;
constexpr int16_t kLowRefStep = 21300;  // 0.65
constexpr int16_t kLowRefEnv = 2049;

// One history entry's share of the window power, halved: (re >> 3)^2 + (im >> 3)^2.
int32_t half_power_term(int16_t re, int16_t im) {
    // After the shift a part is at most 4096 in magnitude, so the sum is at most 2^25 and fits 32
    // bits. The shift rounds down: 7 gives 0 but -1 gives -1, which adds 1 to the power.
    const int32_t r = re >> 3, i = im >> 3;
    return r * r + i * i;
}

// Normalised power term of a window power below 2^25: (hi(power x 64) + bias)
// normalised; false for a larger power.
bool normalised_power(int32_t power, uint16_t bias, int16_t* norm, int16_t* shift) {
    if ((power >> 16) >= kSmallPower) return false;
    // Below 2^25 the product with 64 stays under 2^31, so the high half keeps its full 15 bits. A
    // power of 2^20 gives 1024; with zero bias that normalises to 16384 with shift 4, and adapt
    // adds the shift back to the exponent of the quotient.
    const int32_t scaled = zfx::sat_q31(int64_t(power) * 64) >> 16;
    const int16_t t = static_cast<int16_t>(zfx::clamp<int32_t>(scaled + bias, 0, zfx::kQ15Max));
    const int n = zfx::cls_q15(t);
    *norm = zfx::shl_q15(t, n);
    *shift = static_cast<int16_t>(n);
    return true;
}

}  // namespace

namespace zaec {

// ---- the portable loops: the reference of every form ----------------------------

namespace nlms_portable {

void estimate(const aec_cplx16* x, const aec_cplx16* w, int L, int64_t* re, int64_t* im) {
    int64_t sr = 0, si = 0;
    for (int t = 0; t < L; ++t) {
        const int32_t xr = x[t][0], xi = x[t][1], wr = w[t][0], wi = w[t][1];
        // One product of two 16-bit parts fits 32 bits, but the sum of two can reach 2^31, so each
        // is widened before the addition. Doubling and saturation are left to the filter.
        sr += int64_t(xr * wr) + int64_t(xi * wi);
        si += int64_t(xi * wr) - int64_t(xr * wi);
    }
    *re = sr;
    *im = si;
}

// |g| < 32768, so each complex product part fits 32 bits exactly; doubled
// and rounded to 16 bits it is (v + 2^14) >> 15, saturated.
void update(const aec_cplx16* x, aec_cplx16* w, int L, int16_t g_re, int16_t g_im) {
    const int32_t gr = g_re, gi = g_im;
    for (int t = 0; t < L; ++t) {
        const int32_t xr = x[t][0], xi = x[t][1];
        const int32_t vr = xr * gr - xi * gi;
        const int32_t vi = xi * gr + xr * gi;
        // The rounded product is saturated on its own before it is added, and another form must do
        // the same to match. A product of 65534 becomes 32767, so a coefficient of -32768 ends at
        // -1 and not at 32766.
        const int32_t ur = std::min(std::max((vr + 16384) >> 15, -32768), 32767);
        const int32_t ui = std::min(std::max((vi + 16384) >> 15, -32768), 32767);
        w[t][0] = static_cast<int16_t>(std::min(std::max(w[t][0] + ur, -32768), 32767));
        w[t][1] = static_cast<int16_t>(std::min(std::max(w[t][1] + ui, -32768), 32767));
    }
}

void rescale(aec_cplx16* w, int L, int d) {
    for (int t = 0; t < L; ++t) {
        // Working 16 bits up keeps the bits shifted out for the rounding, for the d of 1..15 that
        // adapt passes. Halves round upwards: with d = 1, 5 becomes 3 and -5 becomes -2.
        w[t][0] = static_cast<int16_t>((((w[t][0] * 65536) >> d) + 0x8000) >> 16);
        w[t][1] = static_cast<int16_t>((((w[t][1] * 65536) >> d) + 0x8000) >> 16);
    }
}

// Returns half the window power; push doubles it and then saturates. The sum is 64-bit because 64
// full-scale entries already reach 2^31.
int64_t power(const aec_cplx16* h, int L) {
    int64_t p = 0;
    for (int t = 0; t < L; ++t) p += half_power_term(h[t][0], h[t][1]);
    return p;
}

void extremes(const aec_cplx16* w, int L, int32_t* hi, int32_t* lo) {
    // The search continues from the caller's values. normalise starts both at 0, so they stay 0
    // only when every coefficient is zero.
    int32_t h = *hi, l = *lo;
    for (int t = 0; t < L; ++t) {
        h = std::max(h, std::max<int32_t>(w[t][0], w[t][1]));
        l = std::min(l, std::min<int32_t>(w[t][0], w[t][1]));
    }
    *hi = h;
    *lo = l;
}

void shift(aec_cplx16* w, int L, int s) {
    if (s > 0) {
        for (int t = 0; t < L; ++t) {
            // Multiplies because the parts may be negative. The narrowing loses nothing, since
            // normalise picks s so that the largest part ends within 2048..4095 in magnitude.
            w[t][0] = static_cast<int16_t>(w[t][0] * (1 << s));
            w[t][1] = static_cast<int16_t>(w[t][1] * (1 << s));
        }
    } else if (s < 0) {
        for (int t = 0; t < L; ++t) {
            w[t][0] = static_cast<int16_t>(w[t][0] >> -s);
            w[t][1] = static_cast<int16_t>(w[t][1] >> -s);
        }
    }
}

}  // namespace nlms_portable

namespace {
namespace portable_form {
using namespace nlms_portable;
#include "aec/aec_nlms_body.h"
}  // namespace portable_form
}  // namespace

const NlmsKernels kNlmsPortable = {"portable", portable_form::filter, portable_form::push,
                                   portable_form::normalise};

const zk::Forms<NlmsKernels> kNlmsForms = ZK_FORMS(kNlmsPortable, kNlmsSse41, kNlmsAvx2, kNlmsNeon);

int16_t cplx_mag(int16_t re, int16_t im) {
    // Sums above 32767 all compare equal, so the filter's strict comparison keeps the error when
    // both magnitudes saturate.
    return zfx::sat_q15(int32_t(zfx::abs_q15(re)) + zfx::abs_q15(im));
}

// The power is summed afresh over the whole history on each call, so it does not depend on an
// earlier value.
int32_t push_history(aec_cplx16* hist, int taps, int16_t re, int16_t im) {
    return nlms_forms().active().push(hist, taps, re, im);
}

// The power must match the history on entry and the tap count must stay the same between calls,
// because the sum is never rebuilt from the entries. With no taps, both history and power are left
// as they are.
void slide_history(aec_cplx16* hist, int taps, int16_t re, int16_t im, int32_t* power) {
    const int L = std::min(std::max(taps, 0), int(AEC_REVERB_TAPS));
    if (L == 0) return;
    // The oldest entry's term has to be taken before the move below overwrites it.
    const int64_t p = int64_t(*power) + 2 * half_power_term(re, im) -
                      2 * half_power_term(hist[L - 1][0], hist[L - 1][1]);
    *power = static_cast<int32_t>(zfx::clamp<int64_t>(p, 0, zfx::kQ31Max));
    std::memmove(hist + 1, hist, sizeof(aec_cplx16) * size_t(L - 1));
    hist[0][0] = re;
    hist[0][1] = im;
}

// For example, a largest part of 9000 at exponent 0 becomes 2250 at exponent 2.
void normalise_coefs(aec_cplx16* w, int taps, int16_t* coef_exp) {
    nlms_forms().active().normalise(w, taps, coef_exp);
}

}  // namespace zaec

extern "C" {

uint32_t nlms_sb_n(uint16_t fe_flag, uint32_t d, uint16_t step, int16_t taps, int16_t band,
                   int16_t* echo_est, const aec_cplx16* x, aec_cplx16* w, int16_t pwr_inv,
                   int16_t pwr_shift, int16_t pwr_norm, int16_t mode, int16_t* coef_exp,
                   int16_t d_exp, int16_t* out_exp, int16_t fe_hang, uint32_t blk_count,
                   int16_t tap_sel) {
    return zaec::nlms_forms().active().filter(fe_flag, d, step, taps, band, echo_est, x, w, pwr_inv,
                                              pwr_shift, pwr_norm, mode, coef_exp, d_exp, out_exp,
                                              fe_hang, blk_count, tap_sel);
}

uint32_t nlms_whistle(uint16_t fe_flag, uint32_t d, uint16_t step, int16_t taps, int16_t band,
                      int16_t* echo_est, const aec_cplx16* x, aec_cplx16* w, int16_t pwr_inv,
                      int16_t pwr_shift, int16_t pwr_norm, int16_t mode, int16_t* coef_exp,
                      int16_t d_exp, int16_t* out_exp, int16_t fe_hang, uint32_t blk_count,
                      int16_t tap_sel) {
    // A local exponent, because the comparison below needs it even when out_exp is null.
    int16_t e_exp = d_exp;
    const uint32_t e = nlms_sb_n(fe_flag, d, step, taps, band, echo_est, x, w, pwr_inv, pwr_shift,
                                 pwr_norm, mode == 0 ? int16_t(0) : kPlainPass, coef_exp, d_exp,
                                 &e_exp, fe_hang, blk_count, tap_sel);
    if (out_exp != nullptr) *out_exp = e_exp;
    if (mode != 2) return e;
    // The second pass of a band keeps whichever of error and near-end sample
    // (at the output exponent) has the smaller power.
    int16_t d_re = zaec::re_of(d), d_im = zaec::im_of(d);
    // The filter never returns an exponent below d_exp. At a larger one the sample must be scaled
    // down before the powers can be compared: 1000 at exponent 2 is 250 at exponent 4.
    if (e_exp > d_exp) {
        d_re = zaec::shr_round16(d_re, int32_t(e_exp) - d_exp);
        d_im = zaec::shr_round16(d_im, int32_t(e_exp) - d_exp);
    }
    const auto power = [](int16_t re, int16_t im) {
        return zfx::add_q31(zfx::mul_q15_q31(re, re), zfx::mul_q15_q31(im, im));
    };
    // On equal powers, saturated ones included, the error is kept.
    if (power(zaec::re_of(e), zaec::im_of(e)) <= power(d_re, d_im)) return e;
    return zaec::pack_cplx(d_re, d_im);
}

void coef_normalization(SB_NLMS_struct* rec, aec_cplx16* w, int16_t* coef_exp) {
    zaec::normalise_coefs(w, rec->taps, coef_exp);
}

// The step is scaled in place, so it must be set anew before each call or the factors multiply up.
// The filter that uses pwr_norm and pwr_shift has to run after this.
void shl_pwr_bias(SB_NLMS_struct* rec, int32_t is_shadow, AEC_struct* aec) {
    if (normalised_power(rec->win_pwr, rec->pwr_bias, &rec->pwr_norm, &rec->pwr_shift)) {
        rec->pwr_inv = static_cast<int16_t>(zfx::kQ15Max >> rec->pwr_shift);
    } else {
        // A large window power scales the step by 512 / P instead.
        const int32_t P = rec->win_pwr >> 16;
        // At P = 512 the quotient would be 32768, which does not fit int16_t, hence the special
        // case. A power of 2^26 gives P = 1024 and r = 16384, which halves the step.
        const int32_t r = P == kSmallPower ? zfx::kQ15Max : kPowerStep / P;
        rec->step = zfx::mul_r_u16_q15(rec->step, int16_t(r));
        // Full scale makes the filter's division nearly neutral, as the power is already in the
        // step.
        rec->pwr_norm = zfx::kQ15Max;
        rec->pwr_shift = 0;
        rec->pwr_inv = zfx::kQ15Max;
    }
    if (is_shadow == 0 && aec != nullptr &&
        (aec->fe_hang > 0 || aec->fe_vad_rec.fe_env < kLowRefEnv))
        rec->step = zfx::mul_r_u16_q15(rec->step, kLowRefStep);
}

// Leaves the step and pwr_inv untouched; Mic2_process passes its own step and takes only the
// normalisation from the record.
void step1_shl_pwr_bias(SB_NLMS_struct* rec, int32_t power) {
    if (!normalised_power(power, rec->pwr_bias, &rec->pwr_norm, &rec->pwr_shift)) {
        rec->pwr_shift = 0;
        rec->pwr_norm = zfx::kQ15Max;
    }
}

}  // extern "C"
