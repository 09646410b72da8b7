// Complex NLMS kernels of the handset beamformer filters (portable reference
// loops; a vector form must match them bit for bit). Estimates sum exactly in
// 64 bits and saturate once after the loop; each coefficient update forms its
// doubled products saturated to 32 bits, adds a part's two with saturation,
// shifts by the normalisation exponent and rounds to 16 bits.
#include <algorithm>

#include "dmnr/dmnr_kernels.h"
#include "dsp/fixed_point.h"

namespace {

using zdmnr::im;
using zdmnr::pack;
using zdmnr::re;

// Position of `start` in a ring of n > 0 entries.
int ring_pos(int32_t start, int n) {
    const int p = static_cast<int>(start % n);
    return p < 0 ? p + n : p;
}

using zdmnr::cmul_q31;
using zdmnr::step_part;
using zdmnr::update_term;

uint32_t nlms_kernel(uint32_t d, uint16_t mu, int n, int16_t* out, const uint32_t* x, int16_t* w,
                     int16_t e, uint16_t m, uint16_t no_update, uint16_t k, uint16_t ye,
                     int32_t start) {
    // estimate Y = sum conj(w) x
    int64_t yr = 0, yi = 0;
    const int p0 = n > 0 ? ring_pos(start, n) : 0;
    for (int t = 0, p = p0; t < n; ++t) {
        const int64_t xr = re(x[p]), xi = im(x[p]);
        const int64_t wr = w[2 * t], wi = w[2 * t + 1];
        yr += wr * xr + wi * xi;
        yi += wr * xi - wi * xr;
        if (++p == n) p = 0;
    }
    const int32_t Yr = zfx::sat_q31(2 * yr), Yi = zfx::sat_q31(2 * yi);
    out[0] = zfx::extract_h(Yr);
    out[1] = zfx::extract_h(Yi);
    const zdmnr::nlms_step st{mu, e, m, no_update, k, ye};
    return zdmnr::nlms_error_update(d, Yr, Yi, st, n, x, p0, w);
}

// (v31 + sign x 2^s x product) / 2, rounded to 16 bits.
int16_t beam_part(int16_t v, int32_t p, int16_t s, bool subtract) {
    const int32_t v31 = zfx::shl_q31(v, 16);
    const int32_t ps = zfx::shl_q31(p, s);
    const int32_t sum = subtract ? zfx::sub_q31(v31, ps) : zfx::add_q31(v31, ps);
    return zfx::round_q31_q15(sum >> 1);
}

uint32_t halve(uint32_t v) {
    return pack(static_cast<int16_t>(re(v) >> 1), static_cast<int16_t>(im(v) >> 1));
}

}  // namespace

extern "C" {

void shl_pwr_bias_abf(DMNR_nlms_ctl_struct* rec, int16_t s, int16_t mode, uint16_t bias) {
    const zdmnr::power_norm n =
        zdmnr::normalise_power(rec->pwr, s, mode == 1 ? bias : uint16_t(1), &rec->mu);
    rec->pwr_exp = n.exp;
    rec->pwr_mant = n.mant;
    rec->pwr_inv = n.inv;
}

uint32_t nlms_abf(uint32_t d, uint16_t mu, int16_t taps4, uint16_t, int16_t* out, const uint32_t* x,
                  int16_t* w, uint16_t, int16_t e, uint16_t m, uint16_t no_update, uint16_t k,
                  uint16_t ye, int32_t start) {
    const int n = taps4 > 0 ? 4 * int(taps4) : 0;
    return nlms_kernel(d, mu, n, out, x, w, e, m, no_update, k, ye, start);
}

uint32_t nlms_abf_ABM(uint32_t d, uint16_t mu, uint16_t, int16_t* out, const uint32_t* x,
                      int16_t* w, uint16_t, int16_t e, uint16_t m, uint16_t no_update, uint16_t k,
                      uint16_t ye, int32_t start) {
    // A part whose product lacks the headroom for the shift saturates, as the
    // saturating shift of the general kernel does.
    return nlms_kernel(d, mu, DMNR_ABM_TAPS, out, x, w, e, m, no_update, k, ye, start);
}

void ABF_Complex_FBF_and_BM(uint32_t* fbf, uint32_t* bm, uint32_t c, uint32_t a, uint32_t e,
                            uint32_t b, uint32_t W, uint16_t bypass, int16_t s) {
    if (bypass != 0) {
        *fbf = halve(c);
        *bm = halve(a);
        return;
    }
    int32_t ar, ai, br, bi;
    cmul_q31(W, a, &ar, &ai);
    cmul_q31(W, b, &br, &bi);
    *fbf = pack(beam_part(re(c), ar, s, false), beam_part(im(c), ai, s, false));
    *bm = pack(beam_part(re(e), br, s, true), beam_part(im(e), bi, s, true));
}

void init_nlms_struct(nlms_rec* rec, uint16_t taps, uint32_t* hist, uint32_t* coef,
                      uint16_t shift_a, uint16_t shift_b, uint16_t shift_c) {
    rec->taps = taps;
    rec->shift_a = shift_a;
    rec->shift_b = shift_b;
    rec->shift_c = shift_c;
    rec->hist = hist;
    rec->coef = coef;
    rec->sig_pow = rec->d_pow = rec->out_pow = 0;
    rec->est[0] = rec->est[1] = 0;
    rec->out = 0;
    rec->inv_scale = 0;
    rec->exp = 0;
    rec->mant = 0;
    rec->pos = 1;
    rec->bias = 1;
    rec->mu = 16384;
}

}  // extern "C"

namespace zdmnr {

power_norm normalise_power(int32_t P, int16_t s, uint16_t bias, uint16_t* mu) {
    const int s2 = zfx::sat_q15(int32_t(s) * 2);
    const int32_t base = s2 >= 0 ? (32767 >> std::min(s2, 15)) : zfx::shl_q15(32767, -s2);
    const int32_t T = zfx::sat_q31(int64_t(base + 1) << 16);
    const int32_t P2 = zfx::shl_q31(P, s2);
    const int32_t Pb = zfx::sat_q31(int64_t(P2 & ~int32_t(0xFFFF)) + (int64_t(bias) << 16));
    const int16_t h = zfx::extract_h(Pb);
    const int ex = h == 0 ? 15 : zfx::norm_q15(h);
    power_norm n;
    n.exp = static_cast<int16_t>(ex);
    n.mant = h == 0 ? 0 : static_cast<uint16_t>(static_cast<int16_t>(h * (1 << ex)));
    n.inv = static_cast<uint16_t>(32767 >> ex);

    // The power would not fit after the shift: a smaller step and a neutral divisor.
    const int32_t P_hi = P >> 16, T_hi = T >> 16;
    if (P_hi >= T_hi) {
        const int32_t r = (T_hi == 0 || T_hi >= P_hi) ? 32767 : (T_hi * 32768) / P_hi;
        const int64_t v = (2 * int64_t(r) * *mu + 0x8000) >> 16;
        *mu = static_cast<uint16_t>(std::min<int64_t>(v, zfx::kQ15Max));
        n.inv = 32767;
        n.exp = 0;
        n.mant = 32767;
    }
    return n;
}

uint32_t nlms_error_update(uint32_t d, int32_t Yr, int32_t Yi, const nlms_step& st, int n,
                           const uint32_t* x, int p0, int16_t* w) {
    // error in the Q31 scale of the output exponent, returned in the scale of d
    const int sh = 16 - int(st.ye);
    const int32_t Er = zfx::sub_q31(zfx::shl_q31(re(d), sh), Yr);
    const int32_t Ei = zfx::sub_q31(zfx::shl_q31(im(d), sh), Yi);
    const uint32_t err = pack(zfx::round_q31_q15(zfx::shl_q31(Er, st.ye)),
                              zfx::round_q31_q15(zfx::shl_q31(Ei, st.ye)));
    if (st.no_update != 0 || n <= 0) return err;

    // complex step q = mu conj(E) / P
    const int32_t q0r = zfx::sat_q31((int64_t(Er) * st.mu) >> 15);
    const int32_t q0i = zfx::neg_q31(zfx::sat_q31((int64_t(Ei) * st.mu) >> 15));
    const int32_t sh2 = 2 * int32_t(st.k);
    const int16_t qr = step_part(q0r, sh2, st.m), qi = step_part(q0i, sh2, st.m);
    if (qr == 0 && qi == 0) return err;

    // w += q x
    for (int t = 0, p = p0; t < n; ++t) {
        const int16_t xr = re(x[p]), xi = im(x[p]);
        const int32_t ur = zfx::sub_q31(zfx::mul_q15_q31(qr, xr), zfx::mul_q15_q31(qi, xi));
        const int32_t ui = zfx::add_q31(zfx::mul_q15_q31(qr, xi), zfx::mul_q15_q31(qi, xr));
        w[2 * t] = zfx::add_q15(w[2 * t], update_term(ur, st.e));
        w[2 * t + 1] = zfx::add_q15(w[2 * t + 1], update_term(ui, st.e));
        if (++p == n) p = 0;
    }
    return err;
}

int16_t step_part(int32_t q0, int32_t sh, uint16_t m) {
    if (q0 == 0) return 0;
    int32_t a;
    if (zfx::cls_q31(q0) >= sh)
        a = zfx::round_q31_q15(zfx::shl_q31(q0, sh));
    else
        a = q0 > 0 ? zfx::kQ15Max : -zfx::kQ15Max;
    if (a == 0) return 0;
    const int32_t mag = a < 0 ? -a : a;
    const int32_t q = (m == 0 || mag >= m) ? zfx::kQ15Max : (mag * 32768) / m;
    return static_cast<int16_t>(a < 0 ? -q : q);
}

void cmul_q31(uint32_t W, uint32_t v, int32_t* pr, int32_t* pi) {
    *pr = zfx::sub_q31(zfx::mul_q15_q31(re(W), re(v)), zfx::mul_q15_q31(im(W), im(v)));
    *pi = zfx::add_q31(zfx::mul_q15_q31(im(W), re(v)), zfx::mul_q15_q31(re(W), im(v)));
}

}  // namespace zdmnr
