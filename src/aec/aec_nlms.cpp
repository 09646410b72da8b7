// The sub-band NLMS kernel and its helpers.
//
// Number forms. The echo estimate y = sum conj(w_t) x_t is summed exactly in
// 64 bits from doubled products and saturated once to 32 bits; that sum sits
// at exponent coef_exp - 3, where 8 y / 2^16 is the 16-bit estimate. It is
// renormalised to six bits of headroom, so that the 16-bit estimate keeps
// three. Estimate and near-end sample are then combined at the larger of their
// exponents. The update works on the conjugate error brought to 2048..4095
// without adding those three bits back to its exponent, so the error enters
// with a factor 1/8: with the power normalisation the filter output moves by
// step / 8 of the error per block.
#include "aec/aec_nlms.h"

#include <algorithm>
#include <cstring>

#include "aec/aec_bfp.h"
#include "dsp/fixed_point.h"

extern "C" {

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

constexpr int kMaxTaps = AEC_REVERB_TAPS;  // the longest filter any caller runs
constexpr int16_t kZeroExp16 = -15;
constexpr int kZeroExp32 = -31;
constexpr int kEstHeadroom = 6;  // redundant bits of the renormalised estimate
constexpr int kEstScale = 3;     // 8 y / 2^16 is the 16-bit estimate
constexpr int kErrHeadroom = 3;  // the error enters the update three bits below full scale
constexpr int16_t kHangAdapt = 33;
constexpr int kCheckedBand = 7;       // from this band the second pass never raises the error
constexpr int16_t kPlainPass = 4;     // a pass that only forms the error
constexpr int kDivergeShift = 6;      // mode 3: an estimate above 64 times d is divergence
constexpr int32_t kSmallPower = 512;  // high half of the window power below which it normalises
constexpr int32_t kPowerStep = 1 << 24;
constexpr int16_t kLowRefStep = 21300;  // 0.65
constexpr int16_t kLowRefEnv = 2049;

// One history entry's share of the window power: 2 ((re >> 3)^2 + (im >> 3)^2).
int32_t power_term(int16_t re, int16_t im) {
    const int32_t r = re >> 3, i = im >> 3;
    return 2 * (r * r + i * i);
}

int16_t sat_exp(int32_t e) {
    return zfx::sat_q15(e);
}

// Quotient |g| / p in Q15 with g's sign; full scale when |g| reaches p (or p is
// not positive), zero for a zero g.
int16_t divide_by_power(int16_t g, int16_t p) {
    if (g == 0) return 0;
    const int32_t a = g < 0 ? -int32_t(g) : int32_t(g);
    const int32_t q = (p <= 0 || a >= p) ? zfx::kQ15Max : (a << 15) / p;
    return static_cast<int16_t>(g < 0 ? -q : q);
}

// Normalised power term of a window power below 2^25: (hi(power x 64) + bias)
// normalised; false for a larger power.
bool normalised_power(int32_t power, uint16_t bias, int16_t* norm, int16_t* shift) {
    if ((power >> 16) >= kSmallPower) return false;
    const int32_t scaled = zfx::sat_q31(int64_t(power) * 64) >> 16;
    const int16_t t = static_cast<int16_t>(zfx::clamp<int32_t>(scaled + bias, 0, zfx::kQ15Max));
    const int n = zfx::cls_q15(t);
    *norm = zfx::shl_q15(t, n);
    *shift = static_cast<int16_t>(n);
    return true;
}

// The adapting pass: w += x g with g = step x conj(e) / power.
void adapt(const aec_cplx16* x, aec_cplx16* w, int L, int16_t e_re, int16_t e_im, int16_t e_out,
           uint16_t step, int16_t pwr_shift, int16_t pwr_norm, int16_t* coef_exp) {
    // Conjugate error, its larger part brought to 2048..4095; the shift is not
    // added back to the exponent.
    int16_t c_re = e_re, c_im = zfx::neg_q15(e_im);
    const int16_t big = zfx::abs_q15(c_re) >= zfx::abs_q15(c_im) ? c_re : c_im;
    const int n = zfx::cls_q15(big);
    c_re = zfx::shl_q15(c_re, n - kErrHeadroom);
    c_im = zfx::shl_q15(c_im, n - kErrHeadroom);
    int16_t g_re = zfx::sat_q15((int32_t(step) * c_re + 16384) >> 15);
    int16_t g_im = zfx::sat_q15((int32_t(step) * c_im + 16384) >> 15);
    g_re = divide_by_power(g_re, pwr_norm);
    g_im = divide_by_power(g_im, pwr_norm);
    const int32_t e_g = int32_t(e_out) - n + pwr_shift;
    if (e_g > *coef_exp) {
        // Every coefficient re-expressed at g's exponent: x 2^-d, rounded.
        const int32_t d = e_g - *coef_exp;
        if (d >= 32) {
            std::memset(w, 0, sizeof(aec_cplx16) * size_t(L));
        } else {
            for (int t = 0; t < L; ++t) {
                w[t][0] = static_cast<int16_t>((((w[t][0] * 65536) >> d) + 0x8000) >> 16);
                w[t][1] = static_cast<int16_t>((((w[t][1] * 65536) >> d) + 0x8000) >> 16);
            }
        }
        *coef_exp = sat_exp(e_g);
    } else {
        const int32_t d = *coef_exp - e_g;
        g_re = zaec::shr_round16(g_re, d);
        g_im = zaec::shr_round16(g_im, d);
    }
    // |g| < 32768, so each complex product part fits 32 bits exactly; doubled
    // and rounded to 16 bits it is (v + 2^14) >> 15, saturated.
    const int32_t gr = g_re, gi = g_im;
    for (int t = 0; t < L; ++t) {
        const int32_t xr = x[t][0], xi = x[t][1];
        const int32_t vr = xr * gr - xi * gi;
        const int32_t vi = xi * gr + xr * gi;
        const int32_t ur = std::min(std::max((vr + 16384) >> 15, -32768), 32767);
        const int32_t ui = std::min(std::max((vi + 16384) >> 15, -32768), 32767);
        w[t][0] = static_cast<int16_t>(std::min(std::max(w[t][0] + ur, -32768), 32767));
        w[t][1] = static_cast<int16_t>(std::min(std::max(w[t][1] + ui, -32768), 32767));
    }
}

}  // namespace

namespace zaec {

int16_t cplx_mag(int16_t re, int16_t im) {
    return zfx::sat_q15(int32_t(zfx::abs_q15(re)) + zfx::abs_q15(im));
}

int32_t push_history(aec_cplx16* hist, int taps, int16_t re, int16_t im) {
    const int L = std::min(std::max(taps, 0), kMaxTaps);
    if (L == 0) return 0;
    std::memmove(hist + 1, hist, sizeof(aec_cplx16) * size_t(L - 1));
    hist[0][0] = re;
    hist[0][1] = im;
    int64_t p = 0;
    for (int t = 0; t < L; ++t) p += power_term(hist[t][0], hist[t][1]);
    return zfx::sat_q31(p);
}

void slide_history(aec_cplx16* hist, int taps, int16_t re, int16_t im, int32_t* power) {
    const int L = std::min(std::max(taps, 0), kMaxTaps);
    if (L == 0) return;
    const int64_t p =
        int64_t(*power) + power_term(re, im) - power_term(hist[L - 1][0], hist[L - 1][1]);
    *power = static_cast<int32_t>(zfx::clamp<int64_t>(p, 0, zfx::kQ31Max));
    std::memmove(hist + 1, hist, sizeof(aec_cplx16) * size_t(L - 1));
    hist[0][0] = re;
    hist[0][1] = im;
}

}  // namespace zaec

extern "C" {

uint32_t nlms_sb_n(uint16_t fe_flag, uint32_t d, uint16_t step, int16_t taps, int16_t band,
                   int16_t* echo_est, const aec_cplx16* x, aec_cplx16* w, int16_t pwr_inv,
                   int16_t pwr_shift, int16_t pwr_norm, int16_t mode, int16_t* coef_exp,
                   int16_t d_exp, int16_t* out_exp, int16_t fe_hang, uint32_t blk_count,
                   int16_t tap_sel) {
    (void)pwr_inv, (void)blk_count, (void)tap_sel;
    const int L = std::min(std::max<int>(taps, 0), kMaxTaps);

    // 1. Echo estimate, exact in 64 bits, saturated once.
    int64_t sr = 0, si = 0;
    for (int t = 0; t < L; ++t) {
        const int32_t xr = x[t][0], xi = x[t][1], wr = w[t][0], wi = w[t][1];
        sr += int64_t(xr * wr) + int64_t(xi * wi);
        si += int64_t(xi * wr) - int64_t(xr * wi);
    }
    int32_t y_re = zfx::sat_q31(2 * sr), y_im = zfx::sat_q31(2 * si);

    // 2. Its exponent, with six bits of headroom.
    int32_t e_y = kZeroExp32;
    if (y_re != 0 || y_im != 0) {
        const int n = std::min(zfx::cls_q31(y_re), zfx::cls_q31(y_im));
        e_y = int32_t(*coef_exp) + kEstScale - n;
        y_re = zfx::shl_q31(y_re, n - kEstHeadroom);
        y_im = zfx::shl_q31(y_im, n - kEstHeadroom);
    }

    // 3. Estimate and near-end sample at the larger exponent.
    int16_t d_re = zaec::re_of(d), d_im = zaec::im_of(d);
    int32_t e_out = d_exp;
    if (e_y < d_exp) {
        const int s = int(std::min<int32_t>(int32_t(d_exp) - e_y, 32));
        y_re = zfx::shl_q31(y_re, -s);
        y_im = zfx::shl_q31(y_im, -s);
    } else {
        d_re = zaec::shr_round16(d_re, e_y - d_exp);
        d_im = zaec::shr_round16(d_im, e_y - d_exp);
        e_out = e_y;
    }
    const int16_t exp_out = sat_exp(e_out);
    if (out_exp != nullptr) *out_exp = exp_out;

    // 4. The 16-bit estimate and the error.
    const int16_t est_re = zfx::sat_q15((int64_t(y_re) * 8 + 0x8000) >> 16);
    const int16_t est_im = zfx::sat_q15((int64_t(y_im) * 8 + 0x8000) >> 16);
    if (echo_est != nullptr) {
        echo_est[0] = est_re;
        echo_est[1] = est_im;
    }
    int16_t e_re = zfx::sub_q15(d_re, est_re), e_im = zfx::sub_q15(d_im, est_im);

    switch (mode) {
        case 0:
            if (fe_flag != 0 || fe_hang >= kHangAdapt)
                adapt(x, w, L, e_re, e_im, exp_out, step, pwr_shift, pwr_norm, coef_exp);
            break;
        case 1:
        case 2:
            if (band >= kCheckedBand && zaec::cplx_mag(e_re, e_im) > zaec::cplx_mag(d_re, d_im)) {
                e_re = d_re;
                e_im = d_im;
            }
            break;
        case 3:
            if ((zaec::cplx_mag(est_re, est_im) >> kDivergeShift) > zaec::cplx_mag(d_re, d_im)) {
                std::memset(w, 0, sizeof(aec_cplx16) * size_t(L));
                *coef_exp = kZeroExp16;
            }
            break;
        default:
            break;
    }
    return zaec::pack_cplx(e_re, e_im);
}

uint32_t nlms_whistle(uint16_t fe_flag, uint32_t d, uint16_t step, int16_t taps, int16_t band,
                      int16_t* echo_est, const aec_cplx16* x, aec_cplx16* w, int16_t pwr_inv,
                      int16_t pwr_shift, int16_t pwr_norm, int16_t mode, int16_t* coef_exp,
                      int16_t d_exp, int16_t* out_exp, int16_t fe_hang, uint32_t blk_count,
                      int16_t tap_sel) {
    int16_t e_exp = d_exp;
    const uint32_t e = nlms_sb_n(fe_flag, d, step, taps, band, echo_est, x, w, pwr_inv, pwr_shift,
                                 pwr_norm, mode == 0 ? int16_t(0) : kPlainPass, coef_exp, d_exp,
                                 &e_exp, fe_hang, blk_count, tap_sel);
    if (out_exp != nullptr) *out_exp = e_exp;
    if (mode != 2) return e;
    // The second pass of a band keeps whichever of error and near-end sample
    // (at the output exponent) has the smaller power.
    int16_t d_re = zaec::re_of(d), d_im = zaec::im_of(d);
    if (e_exp > d_exp) {
        d_re = zaec::shr_round16(d_re, int32_t(e_exp) - d_exp);
        d_im = zaec::shr_round16(d_im, int32_t(e_exp) - d_exp);
    }
    const auto power = [](int16_t re, int16_t im) {
        return zfx::add_q31(zfx::mul_q15_q31(re, re), zfx::mul_q15_q31(im, im));
    };
    if (power(zaec::re_of(e), zaec::im_of(e)) <= power(d_re, d_im)) return e;
    return zaec::pack_cplx(d_re, d_im);
}

void coef_normalization(SB_NLMS_struct* rec, aec_cplx16* w, int16_t* coef_exp) {
    zaec::normalise_coefs(w, rec->taps, coef_exp);
}

}  // extern "C"

namespace zaec {

void normalise_coefs(aec_cplx16* w, int taps, int16_t* coef_exp) {
    const int L = std::min(std::max<int>(taps, 0), kMaxTaps);
    int32_t hi = 0, lo = 0;
    for (int t = 0; t < L; ++t) {
        hi = std::max(hi, std::max<int32_t>(w[t][0], w[t][1]));
        lo = std::min(lo, std::min<int32_t>(w[t][0], w[t][1]));
    }
    // The largest positive part, unless the most negative one is larger.
    const int32_t m = -lo > hi ? lo : hi;
    if (m == 0) {
        *coef_exp = kZeroExp16;
        return;
    }
    const int s = zfx::cls_q15(int16_t(m)) - kErrHeadroom;
    if (s > 0) {
        for (int t = 0; t < L; ++t) {
            w[t][0] = static_cast<int16_t>(w[t][0] * (1 << s));
            w[t][1] = static_cast<int16_t>(w[t][1] * (1 << s));
        }
    } else if (s < 0) {
        for (int t = 0; t < L; ++t) {
            w[t][0] = static_cast<int16_t>(w[t][0] >> -s);
            w[t][1] = static_cast<int16_t>(w[t][1] >> -s);
        }
    }
    *coef_exp = sat_exp(int32_t(*coef_exp) - s);
}

}  // namespace zaec

extern "C" {

void shl_pwr_bias(SB_NLMS_struct* rec, int32_t is_shadow, AEC_struct* aec) {
    if (normalised_power(rec->win_pwr, rec->pwr_bias, &rec->pwr_norm, &rec->pwr_shift)) {
        rec->pwr_inv = static_cast<int16_t>(zfx::kQ15Max >> rec->pwr_shift);
    } else {
        // A large window power scales the step by 512 / P instead.
        const int32_t P = rec->win_pwr >> 16;
        const int32_t r = P == kSmallPower ? zfx::kQ15Max : kPowerStep / P;
        rec->step = zfx::mul_r_u16_q15(rec->step, int16_t(r));
        rec->pwr_norm = zfx::kQ15Max;
        rec->pwr_shift = 0;
        rec->pwr_inv = zfx::kQ15Max;
    }
    if (is_shadow == 0 && aec != nullptr &&
        (aec->fe_hang > 0 || aec->fe_vad_rec.fe_env < kLowRefEnv))
        rec->step = zfx::mul_r_u16_q15(rec->step, kLowRefStep);
}

void step1_shl_pwr_bias(SB_NLMS_struct* rec, int32_t power) {
    if (!normalised_power(power, rec->pwr_bias, &rec->pwr_norm, &rec->pwr_shift)) {
        rec->pwr_shift = 0;
        rec->pwr_norm = zfx::kQ15Max;
    }
}

}  // extern "C"
