// 256-point fixed-point complex FFT kernels (see fft_fix.h).
//
// The radix-2 kernels are decimation in frequency: natural order in, butterflies
// on spans of 256, 128, ..., 2 points, then an 8-bit index reversal. The radix-4
// kernels are decimation in time: index reversal first, one twiddle-free stage on
// groups of four consecutive points, then three twiddled stages of quarter size
// 4, 16 and 64.
#include "dsp/fft_fix.h"

#include <cstring>

#include "dsp/fft_radix2.h"
#include "dsp/fixed_point.h"

namespace {

constexpr uint32_t kPoints = 256;
constexpr uint32_t kWords = 2 * kPoints;
constexpr uint32_t kRadix2Stages = 8;

void add_exponent(uint16_t* exp, int32_t delta) {
    *exp = static_cast<uint16_t>(*exp + static_cast<uint32_t>(delta));
}

// ---- block normalisation -----------------------------------------------------

// The smallest count of redundant sign bits over the 512 words: one count of the
// OR of all magnitudes (x for x >= 0, ~x below), whose top bit is the highest
// of any word.
int min_sign_bits(const int16_t* buf) {
    uint32_t acc = 0;
    for (uint32_t i = 0; i < kWords; ++i) acc |= uint16_t(buf[i] ^ (buf[i] >> 15));
    return zfx::cls_q15(static_cast<int16_t>(acc));
}

int min_sign_bits(const int32_t* buf) {
    uint32_t acc = 0;
    for (uint32_t i = 0; i < kWords; ++i) acc |= uint32_t(buf[i] ^ (buf[i] >> 31));
    return zfx::cls_q31(static_cast<int32_t>(acc));
}

// Intermediate: leave exactly 2 redundant sign bits (every value in [-8192, 8191])
// so the next radix-2 butterfly cannot overflow. Final: use the full 16 bits.
// Returns the exponent change (the right-shift count, negative for left shifts).
int normalise16(int16_t* buf, bool last) {
    const int nrm = min_sign_bits(buf);
    const int s = last ? -nrm : 2 - nrm;
    if (s > 0) {
        for (uint32_t i = 0; i < kWords; ++i) buf[i] = static_cast<int16_t>(buf[i] >> s);
    } else if (s < 0) {
        for (uint32_t i = 0; i < kWords; ++i) buf[i] = zfx::shl_q15(buf[i], -s);
    }
    return s;
}

// ---- index reversal ----------------------------------------------------------

template <typename T>
void move_points_rev8(T* buf, uint32_t n) {
    if (n < 3) return;
    if (n > kPoints) n = kPoints;  // the buffer holds 256 points
    T copy[kWords];
    std::memcpy(copy, buf, 2 * n * sizeof(T));
    for (uint32_t i = 1; i <= n - 2; ++i) {
        const uint32_t r = BitRev(i);
        buf[2 * r] = copy[2 * i];
        buf[2 * r + 1] = copy[2 * i + 1];
    }
}

// ---- radix-2 butterflies -----------------------------------------------------

using zfft::mul_floor15;
using zfft::Twiddle;

// Runs `bfly(top, bottom, w)` over every butterfly of radix-2 DIF stage s (1..8).
template <typename T, typename Bfly>
void radix2_stage(T* buf, uint32_t s, Bfly bfly) {
    zfft::radix2_stage<kPoints>(buf, s, Wn_r_256, Wn_i_256, bfly);
}

// a' = a + b saturated; b' = (a - b) * W in Q15 rounded down, from the doubled,
// clamped difference and saturated 32-bit products.
void bfly16(int16_t* a, int16_t* b, Twiddle w) {
    const int32_t dr = 2 * int32_t(zfx::sub_q15(a[0], b[0]));
    const int32_t di = 2 * int32_t(zfx::sub_q15(a[1], b[1]));
    a[0] = zfx::add_q15(a[0], b[0]);
    a[1] = zfx::add_q15(a[1], b[1]);
    const int32_t rr = zfx::sat_q31(int64_t(dr) * w.re), ii = zfx::sat_q31(int64_t(di) * w.im);
    const int32_t ri = zfx::sat_q31(int64_t(dr) * w.im), ir = zfx::sat_q31(int64_t(di) * w.re);
    b[0] = static_cast<int16_t>(zfx::sub_q31(rr, ii) >> 16);
    b[1] = static_cast<int16_t>(zfx::add_q31(ri, ir) >> 16);
}

// ---- radix-4 butterflies -----------------------------------------------------

// Partial sums of the 16-bit kernels saturate; those of the 32-bit kernels wrap.
struct SatOps16 {
    using T = int16_t;
    static T add(T a, T b) { return zfx::add_q15(a, b); }
    static T sub(T a, T b) { return zfx::sub_q15(a, b); }
};
struct WrapOps32 {
    using T = int32_t;
    static T add(T a, T b) { return static_cast<T>(uint32_t(a) + uint32_t(b)); }
    static T sub(T a, T b) { return static_cast<T>(uint32_t(a) - uint32_t(b)); }
};

// Four-point butterfly with the positive kernel:
//   o0 = (a + b) + (c + d)      o1 = (a - b) + j(c - d)
//   o2 = (a + b) - (c + d)      o3 = (a - b) - j(c - d)
// Inputs are (re, im) pairs; the outputs may overwrite them.
template <typename Ops, typename T = typename Ops::T>
void radix4_bfly(const T a[2], const T b[2], const T c[2], const T d[2], T* o0, T* o1, T* o2,
                 T* o3) {
    const T s0r = Ops::add(a[0], b[0]), s0i = Ops::add(a[1], b[1]);
    const T s1r = Ops::sub(a[0], b[0]), s1i = Ops::sub(a[1], b[1]);
    const T t0r = Ops::add(c[0], d[0]), t0i = Ops::add(c[1], d[1]);
    const T t1r = Ops::sub(c[0], d[0]), t1i = Ops::sub(c[1], d[1]);
    o0[0] = Ops::add(s0r, t0r);
    o0[1] = Ops::add(s0i, t0i);
    o2[0] = Ops::sub(s0r, t0r);
    o2[1] = Ops::sub(s0i, t0i);
    o1[0] = Ops::sub(s1r, t1i);
    o1[1] = Ops::add(s1i, t1r);
    o3[0] = Ops::add(s1r, t1i);
    o3[1] = Ops::sub(s1i, t1r);
}

// Twiddle-free first stage over `groups` groups of four consecutive points.
template <typename Ops, typename T = typename Ops::T>
void radix4_first(T* buf, uint32_t npoints) {
    if (npoints > kPoints) npoints = kPoints;  // the buffer holds 256 points
    for (uint32_t g = 0; g < npoints / 4; ++g) {
        T* x = buf + 8 * g;
        const T x0[2] = {x[0], x[1]}, x1[2] = {x[2], x[3]};
        const T x2[2] = {x[4], x[5]}, x3[2] = {x[6], x[7]};
        radix4_bfly<Ops>(x0, x1, x2, x3, x, x + 2, x + 4, x + 6);
    }
}

// One twiddled radix-4 stage of quarter size q (4, 16 or 64). The point at
// offset q takes W2 and the one at 2q takes W1, as the index reversal leaves them.
// `mult(x, w, out)` multiplies the pair x by the Q14 twiddle (w[0], w[1]), halving.
template <typename Ops, typename Mult, typename T = typename Ops::T>
void radix4_stage(T* buf, uint32_t q, const int16_t (*twid)[6], Mult mult) {
    const uint32_t row_step = 64 / q;
    for (uint32_t base = 0; base < kPoints; base += 4 * q) {
        for (uint32_t j = 0; j < q; ++j) {
            const int16_t* w = twid[j * row_step];
            T* p0 = buf + 2 * (base + j);
            T* p1 = p0 + 2 * q;
            T* p2 = p1 + 2 * q;
            T* p3 = p2 + 2 * q;
            const T a[2] = {static_cast<T>(p0[0] >> 1), static_cast<T>(p0[1] >> 1)};
            T b[2], c[2], d[2];
            mult(p1, w + 2, b);
            mult(p2, w + 0, c);
            mult(p3, w + 4, d);
            radix4_bfly<Ops>(a, b, c, d, p0, p1, p2, p3);
        }
    }
}

constexpr uint32_t kRadix4Quarters[3] = {4, 16, 64};
constexpr int kRadix4Halvings = 3;

uint32_t pack_twiddle(const int16_t* w) {
    return uint32_t(uint16_t(w[0])) | (uint32_t(uint16_t(w[1])) << 16);
}

int16_t unpack_half(uint32_t h) {
    const int32_t v = static_cast<int32_t>(h & 0xFFFFu);
    return static_cast<int16_t>(v >= 0x8000 ? v - 0x10000 : v);
}

}  // namespace

extern "C" {

// ---- radix-2 ---------------------------------------------------------------

void FFT_scaling(int16_t* buf, int32_t last, uint16_t* exp) {
    add_exponent(exp, normalise16(buf, last != 0));
}

void DIF_FFT_Fix16(int16_t* buf, uint32_t stages, uint16_t* exp) {
    uint32_t e = 0;  // exponent change, modulo 2^32 (only its low 16 bits matter)
    for (uint32_t s = 1; s <= stages; ++s) {
        if (s <= kRadix2Stages)
            radix2_stage(buf, s, [](int16_t* a, int16_t* b, Twiddle w) { bfly16(a, b, w); });
        const int d = normalise16(buf, s == stages);
        e += static_cast<uint32_t>(d);
        if (s == kRadix2Stages + 1 && s != stages) {
            // Passes without butterflies meet a block that the previous pass left
            // normalised (or all zero): passes 10 .. stages-1 repeat this shift.
            e += static_cast<uint32_t>(d) * (stages - 1 - s);
            s = stages - 1;
        }
        if (s == stages) break;  // ++s would wrap for the largest count
    }
    zfft::swap_points_bitrev<8>(buf);
    add_exponent(exp, static_cast<int32_t>(e));
}

void DIF_FFT_Fix32_256(int32_t* buf, uint32_t stages, void* /*unused*/) {
    const uint32_t n = stages < kRadix2Stages ? stages : kRadix2Stages;
    for (uint32_t s = 1; s <= n; ++s)
        radix2_stage(buf, s, [](int32_t* a, int32_t* b, Twiddle w) { zfft::bfly32(a, b, w); });
    zfft::swap_points_bitrev<8>(buf);
}

// ---- 16-bit radix-4 ----------------------------------------------------------

void Complex_mult(int16_t xr, int16_t xi, int16_t wr, int16_t wi, int16_t* re, int16_t* im) {
    *re = zfx::round_q31_q15(zfx::msu_q15_q31(zfx::mul_q15_q31(xr, wr), xi, wi));
    *im = zfx::round_q31_q15(zfx::mac_q15_q31(zfx::mul_q15_q31(xr, wi), xi, wr));
}

void Radix4FirstStage(uint32_t npoints, int16_t* buf, uint16_t* exp) {
    radix4_first<SatOps16>(buf, npoints);
    FFT_scaling(buf, 0, exp);
}

void Radix4BflyFast(uint32_t /*unused*/, int16_t* buf, const int16_t (*twid)[6], uint16_t* exp) {
    const auto mult = [](const int16_t* x, const int16_t* w, int16_t* out) {
        Complex_mult(x[0], x[1], w[0], w[1], &out[0], &out[1]);
    };
    for (uint32_t st = 0; st < 3; ++st) {
        radix4_stage<SatOps16>(buf, kRadix4Quarters[st], twid, mult);
        FFT_scaling(buf, st == 2, exp);
    }
}

void Rad4fft256(int16_t* buf, uint16_t* exp) {
    SlowBitReverse256(buf, kPoints);
    Radix4FirstStage(kPoints, buf, exp);
    Radix4BflyFast(kPoints, buf, twid_tab256_fast, exp);
    add_exponent(exp, kRadix4Halvings);
}

// ---- 32-bit radix-4 ----------------------------------------------------------

void Complex_mult_test32_smmul(const int32_t* xr, const int32_t* xi, const uint32_t* w, int32_t* re,
                               int32_t* im) {
    const int16_t wr = unpack_half(*w), wi = unpack_half(*w >> 16);
    const int32_t r = *xr, i = *xi;
    *re = zfx::sat_q31(mul_floor15(r, wr) - mul_floor15(i, wi));
    *im = zfx::sat_q31(mul_floor15(r, wi) + mul_floor15(i, wr));
}

void Radix4FirstStageNDC_test32(uint32_t npoints, int32_t* buf) {
    radix4_first<WrapOps32>(buf, npoints);
}

void Radix4BflyFastNDC_test32_smmul(uint32_t /*unused*/, int32_t* buf, const int16_t (*twid)[6]) {
    const auto mult = [](const int32_t* x, const int16_t* w, int32_t* out) {
        const uint32_t packed = pack_twiddle(w);
        Complex_mult_test32_smmul(&x[0], &x[1], &packed, &out[0], &out[1]);
    };
    for (uint32_t q : kRadix4Quarters) radix4_stage<WrapOps32>(buf, q, twid, mult);
}

void FFT_scaling_32to16bit(int32_t* buf, uint16_t* exp) {
    const int nrm = min_sign_bits(buf);
    const int t = nrm - 16;
    if (t > 0) {
        for (uint32_t i = 0; i < kWords; ++i) buf[i] = zfx::shl_q31(buf[i], t);
    } else if (t < 0) {
        for (uint32_t i = 0; i < kWords; ++i) buf[i] >>= -t;
    }
    add_exponent(exp, 16 - nrm);
}

void Rad4fft256_test32(int32_t* buf, uint16_t* exp) {
    SlowBitReverse256_test32(buf, kPoints);
    Radix4FirstStageNDC_test32(kPoints, buf);
    Radix4BflyFastNDC_test32_smmul(kPoints, buf, twid_tab256_fast);
    FFT_scaling_32to16bit(buf, exp);
    add_exponent(exp, kRadix4Halvings);
}

// ---- index reversal ----------------------------------------------------------

void SlowBitReverse256(int16_t* buf, uint32_t n) {
    move_points_rev8(buf, n);
}

void SlowBitReverse256_test32(int32_t* buf, uint32_t n) {
    move_points_rev8(buf, n);
}

uint32_t BitRev(uint32_t x) {
    return zfft::bit_reverse(x, 8);
}

}  // extern "C"
