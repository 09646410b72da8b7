// The sub-band NLMS filter, the history push and the coefficient
// renormalisation, written once over the per-tap loops of one kernel form.
// No include guard: every form's file includes it inside its own namespace,
// after defining the loops `estimate`, `update`, `rescale`, `power`,
// `extremes` and `shift` as NlmsKernels describes them (and after including
// <algorithm>, <cstring>, aec/aec_bfp.h, aec/aec_nlms.h and dsp/fixed_point.h),
// so that the loops are compiled, and inlined, for the form's instruction set.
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

constexpr int kMaxTaps = AEC_REVERB_TAPS;  // the longest filter any caller runs
constexpr int16_t kZeroExp16 = -15;
constexpr int kZeroExp32 = -31;
constexpr int kEstHeadroom = 6;  // redundant bits of the renormalised estimate
constexpr int kEstScale = 3;     // 8 y / 2^16 is the 16-bit estimate
constexpr int kErrHeadroom = 3;  // the error enters the update three bits below full scale
constexpr int16_t kHangAdapt = 33;
constexpr int kCheckedBand = 7;   // from this band the second pass never raises the error
constexpr int kDivergeShift = 6;  // mode 3: an estimate above 64 times d is divergence

inline int16_t sat_exp(int32_t e) {
    return zfx::sat_q15(e);
}

inline int clamp_taps(int taps) {
    return std::min(std::max(taps, 0), kMaxTaps);
}

// Quotient |g| / p in Q15 with g's sign; full scale when |g| reaches p (or p is
// not positive), zero for a zero g.
inline int16_t divide_by_power(int16_t g, int16_t p) {
    if (g == 0) return 0;
    const int32_t a = g < 0 ? -int32_t(g) : int32_t(g);
    const int32_t q = (p <= 0 || a >= p) ? zfx::kQ15Max : (a << 15) / p;
    return static_cast<int16_t>(g < 0 ? -q : q);
}

// The adapting pass: w += x g with g = step x conj(e) / power.
inline void adapt(const aec_cplx16* x, aec_cplx16* w, int L, int16_t e_re, int16_t e_im,
                  int16_t e_out, uint16_t step, int16_t pwr_shift, int16_t pwr_norm,
                  int16_t* coef_exp) {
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
        // Every coefficient re-expressed at g's exponent: x 2^-d, rounded. From
        // d = 16 on, (w 2^16 >> d + 2^15) >> 16 is 0 for every 16-bit part.
        const int32_t d = e_g - *coef_exp;
        if (d >= 16) {
            std::memset(w, 0, sizeof(aec_cplx16) * size_t(L));
        } else {
            rescale(w, L, int(d));
        }
        *coef_exp = sat_exp(e_g);
    } else {
        const int32_t d = *coef_exp - e_g;
        g_re = zaec::shr_round16(g_re, d);
        g_im = zaec::shr_round16(g_im, d);
    }
    update(x, w, L, g_re, g_im);
}

// nlms_sb_n.
uint32_t filter(uint16_t fe_flag, uint32_t d, uint16_t step, int16_t taps, int16_t band,
                int16_t* echo_est, const aec_cplx16* x, aec_cplx16* w, int16_t pwr_inv,
                int16_t pwr_shift, int16_t pwr_norm, int16_t mode, int16_t* coef_exp, int16_t d_exp,
                int16_t* out_exp, int16_t fe_hang, uint32_t blk_count, int16_t tap_sel) {
    (void)pwr_inv, (void)blk_count, (void)tap_sel;
    const int L = clamp_taps(taps);

    // 1. Echo estimate, exact in 64 bits, saturated once.
    int64_t sr = 0, si = 0;
    estimate(x, w, L, &sr, &si);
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

// zaec::push_history.
int32_t push(aec_cplx16* hist, int taps, int16_t re, int16_t im) {
    const int L = clamp_taps(taps);
    if (L == 0) return 0;
    std::memmove(hist + 1, hist, sizeof(aec_cplx16) * size_t(L - 1));
    hist[0][0] = re;
    hist[0][1] = im;
    return zfx::sat_q31(2 * power(hist, L));
}

// zaec::normalise_coefs.
void normalise(aec_cplx16* w, int taps, int16_t* coef_exp) {
    const int L = clamp_taps(taps);
    int32_t hi = 0, lo = 0;
    extremes(w, L, &hi, &lo);
    // The largest positive part, unless the most negative one is larger.
    const int32_t m = -lo > hi ? lo : hi;
    if (m == 0) {
        *coef_exp = kZeroExp16;
        return;
    }
    const int s = zfx::cls_q15(int16_t(m)) - kErrHeadroom;
    if (s != 0) shift(w, L, s);
    *coef_exp = sat_exp(int32_t(*coef_exp) - s);
}
