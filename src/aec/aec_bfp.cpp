// Block-floating-point helpers and ratio estimators of the echo canceller.
#include "aec/aec_bfp.h"

#include <cstdint>

#include "dsp/fixed_point.h"

namespace {

constexpr int16_t kZeroExp16 = -15;
constexpr int16_t kZeroExp32 = -31;
constexpr int kMaxBlock = AEC_MAX_BLOCKS - 1;
constexpr int kMaxShift = 31;
constexpr int32_t kTclFall = 32538;  // a TCL value falls towards a lower input by this factor
constexpr int32_t kTclRise = 800;    // and rises by this much of half its mantissa (Q16)

// Left shifts that normalise x; a zero mantissa counts as fully shifted.
int norm16(int16_t x) {
    return x == 0 ? 15 : zfx::norm_q15(x);
}
int norm32(int32_t x) {
    return x == 0 ? 31 : zfx::norm_q31(x);
}

// Exponent arithmetic stays within int16.
int16_t exp_sub(int16_t e, int n) {
    return zfx::sat_q15(int32_t(e) - n);
}

using zaec::align_round;
using zaec::denorm_round;
using zaec::shr_round16;

// Q15 ratio num / den of two mantissas with 0 < num < den.
int32_t ratio_q15(int32_t num, int32_t den) {
    return (num << 15) / den;
}

// A Q15 ratio scaled by 2^s, capped at 1.0.
int16_t scale_ratio(int32_t r, int32_t s) {
    const int n = zfx::clamp<int32_t>(s, -32, 32);
    const int32_t v = zfx::shl_q31(r, n);
    return static_cast<int16_t>(v > zfx::kQ15Max ? zfx::kQ15Max : v);
}

}  // namespace

namespace zaec {

int16_t shr_round16(int16_t x, int32_t d) {
    const int n = d > kMaxShift ? kMaxShift + 1 : int(d < 0 ? 0 : d);
    return zfx::round_q31_q15(zfx::shl_q31(int32_t(x) * 65536, -n));
}

int32_t denorm_round(int32_t m, int32_t e) {
    if (e >= 0) return zfx::shl_q31(m, e > kMaxShift ? kMaxShift : int(e));
    return zfx::shr_r_q31(m, -e > kMaxShift + 1 ? kMaxShift + 1 : int(-e));
}

int16_t denorm_round16(int32_t m, int32_t e) {
    return zfx::sat_q15(denorm_round(m, e));
}

int16_t track_q16(int16_t env, int16_t x, int32_t rise, int32_t fall) {
    const int32_t f = x > env ? rise : fall;
    return zfx::sat_q15(int64_t(x) + ((int64_t(f) * (int32_t(env) - x)) >> 16));
}

int16_t align_round(int16_t* a, int16_t ea, int16_t* b, int16_t eb) {
    if (ea < eb) {
        *a = shr_round16(*a, int32_t(eb) - ea);
        return eb;
    }
    if (eb < ea) *b = shr_round16(*b, int32_t(ea) - eb);
    return ea;
}

}  // namespace zaec

extern "C" {

int16_t* normalize_fun(int16_t* m, int16_t* e) {
    if (*m == 0) {
        *e = kZeroExp16;
        return m;
    }
    const int n = norm16(*m);
    *m = zfx::shl_q15(*m, n);
    *e = exp_sub(*e, n);
    return m;
}

void normalize_fun_32(int32_t* m, int16_t* e) {
    if (*m == 0) {
        *e = kZeroExp32;
        return;
    }
    const int n = norm32(*m);
    *m = zfx::shl_q31(*m, n);
    *e = exp_sub(*e, n);
}

int16_t align_fractional_point(int16_t* ma, int16_t* ea, int16_t mb, int16_t eb) {
    if (*ea < eb) {
        *ma = zfx::shl_q15(*ma, -(int(eb) - *ea));
        *ea = eb;
        return mb;
    }
    return zfx::shl_q15(mb, -(int(*ea) - eb));
}

int16_t align_fractional_point_32(int32_t* ma, int16_t* ea, int16_t mb, int16_t eb) {
    if (*ea < eb) {
        *ma = zfx::shl_q31(*ma, -(int(eb) - *ea));
        *ea = eb;
        return mb;
    }
    return zfx::shl_q15(mb, -(int(*ea) - eb));
}

void energy_update_16(int16_t* E, int16_t* Ee, int16_t x, int16_t xe, int16_t a_up,
                      int16_t a_down) {
    normalize_fun(&x, &xe);
    int16_t e = *E;
    const int16_t ee = align_round(&e, *Ee, &x, xe);
    const int32_t a = x > e ? a_up : a_down;
    // (1 - a) x + a E as x * 2^16 - 2 a (x - E), saturated.
    const int32_t r = zfx::sat_q31(int64_t(x) * 65536 - 2 * int64_t(a) * (int32_t(x) - e));
    if (r == 0) {
        *E = 0;
        *Ee = kZeroExp16;
        return;
    }
    const int n = norm32(r);
    *E = zfx::extract_h(zfx::shl_q31(r, n));
    *Ee = exp_sub(ee, n);
}

void align_EXP(int16_t e_old, int16_t* e, int16_t k, int16_t* arr) {
    if (*e == e_old) return;
    const int blk = zfx::clamp<int>(k, 0, kMaxBlock);
    if (*e < e_old) {
        // The new value came out at a smaller exponent: bring it up to the band's.
        int16_t& v = arr[size_t(blk) * AEC_BLK_STAT_STRIDE];
        v = zfx::shl_q15(v, -zfx::clamp<int>(int(e_old) - *e, 0, kMaxShift));
        *e = e_old;
        return;
    }
    const int d = zfx::clamp<int>(int(*e) - e_old, 0, kMaxShift);
    for (int i = 0; i < blk; ++i) {
        int16_t& v = arr[size_t(i) * AEC_BLK_STAT_STRIDE];
        v = zfx::shl_q15(v, -d);
    }
}

int16_t Caluate_pre_ser(const uint32_t* ref_mag, int16_t mode, const aec_band_stat* entry,
                        int16_t e_mic, int16_t e_gain) {
    // Echo estimate: reference magnitude times echo-path gain, at exponent e_gain.
    const int64_t ref = int64_t(*ref_mag >> 16);
    int16_t echo = zfx::sat_q15((2 * ref * entry->erl_gain + 0x8000) >> 16);
    int16_t mic = static_cast<int16_t>(entry->mic_energy >> 2);
    if (mode == 1) {
        align_round(&mic, e_mic, &echo, e_gain);
        const int32_t excess = int32_t(mic) - echo;
        if (echo == 0 || excess >= echo) return zfx::kQ15Max;
        if (excess <= 0) return 0;
        return static_cast<int16_t>(ratio_q15(excess, echo));
    }
    const int64_t E = denorm_round(echo, e_gain);
    const int64_t M = denorm_round(mic, e_mic);
    const int64_t num = M - 2 * E - 1;
    const int64_t den = E + 8;
    if (den == 0 || num >= den) return zfx::kQ15Max;
    if (num <= 0) return 0;
    return static_cast<int16_t>((num << 15) / den);
}

int16_t Caluate_ser(const SB_NLMS_struct* rec) {
    const int32_t h = rec->err_energy >> 1;
    const int32_t est = rec->est_energy;
    if (est == 0 || h >= est) return zfx::kQ15Max;
    if (h <= 0) return 0;
    return scale_ratio(ratio_q15(h, est), int32_t(rec->err_energy_exp) - rec->est_energy_exp + 1);
}

int16_t Caluate_nser(uint32_t noise, int16_t A, int16_t Ae, int16_t B, int16_t Be) {
    // Noise term: the floor's level less 4, normalised; nothing below 1.
    const int32_t n = int32_t(noise >> 16) - 4;
    int16_t nm = 0;
    int16_t ne = kZeroExp16;
    if (n >= 1) {
        nm = zfx::sat_q15(n);
        ne = 0;
        normalize_fun(&nm, &ne);
    }
    int16_t b = B;
    const int16_t common = align_round(&nm, ne, &b, Be);
    int32_t d = int32_t(b) - nm;
    if (d < 0) d = b;  // error below the noise: the error itself
    const int32_t h = d >> 1;
    if (A == 0 || h >= A) return zfx::kQ15Max;
    if (h <= 0) return 0;
    return scale_ratio(ratio_q15(h, A), int32_t(common) - Ae + 1);
}

void Estimate_ERL(SB_NLMS_struct* rec, int16_t A, int16_t Ae, int16_t B, int16_t Be) {
    const int64_t a = denorm_round(A, Ae);
    const int64_t b = denorm_round(B, Be);
    int64_t r = 8192;
    if (a >= 1 && (b > 4 ? b : 4) / 4 < a) {
        r = (b > 4 ? (b & ~int64_t(3)) : 4) * 8192 / a;
        if (r > 8192) r = 8192;
    }
    if (r < 32) r = 32;
    rec->erle_inst = static_cast<int16_t>(r);
    compute_noise_floor(&rec->erle_floor, rec->erle_inst, 7200, 30702);
}

void compute_noise_floor(uint32_t* floor, int16_t x, int16_t up, int16_t a) {
    const int64_t f = *floor;
    const int32_t level = int32_t(*floor >> 16);
    int64_t v;
    if (level >= x) {
        const int64_t target = int64_t(x) * 65536;
        v = target + int64_t(a) * (f - target) / 32768;
    } else {
        int64_t m = level & ~int32_t(1);
        if (m < 2) m = 2;
        v = f + int64_t(up) * m;
    }
    *floor = static_cast<uint32_t>(zfx::clamp<int64_t>(v, 0, int64_t(UINT32_MAX)));
}

void ar1_filter_1_32(uint32_t* state, int16_t x, int16_t a_up, int16_t a_down) {
    const int64_t hi = int64_t(*state >> 16), lo = int64_t(*state & 0xFFFFu);
    const int64_t a = hi < x ? a_up : a_down;
    const int64_t v = int64_t(x) * 65536 + hi * a * 2 + ((lo * a) >> 15) - a * x * 2;
    *state = static_cast<uint32_t>(zfx::clamp<int64_t>(v, 0, zfx::kQ31Max));
}

void compute_noise_floor_16(int16_t* floor, int16_t x, int16_t up, int16_t a) {
    const int32_t f = *floor;
    if (f >= x) {
        *floor = zfx::sat_q15(int32_t(x) + int32_t((int64_t(a) * (f - x)) / 32768));
        return;
    }
    const int64_t step = (int64_t(f > 1 ? f : 1) * up + 16384) >> 15;
    *floor = zfx::sat_q15(int64_t(f) + step);
}

void compute_TCL(int16_t* mant, int16_t* exp, int16_t x, int16_t ex, int16_t lo) {
    const int16_t target = align_fractional_point(mant, exp, x, ex);
    const int32_t m = *mant;
    int32_t v;
    if (m >= target) {
        v = target + int32_t((int64_t(kTclFall) * (m - target)) / 32768);
    } else {
        const int32_t half = m >> 1;
        v = m + int32_t((int64_t(kTclRise) * (half > 1 ? half : 1) + 32768) >> 16);
    }
    *mant = zfx::sat_q15(v < lo ? int32_t(lo) : v);
    if (*mant == 0) *exp = kZeroExp16;
}

}  // extern "C"
