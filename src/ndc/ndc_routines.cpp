// Fixed-point routines shared by the noise reducers and the DRC chains:
// block-floating normalisation and minimum, Q15 division with exponents, two
// square roots, one-pole smoothing and the dB-indexed calibrations.
#include "dsp/fixed_point.h"
#include "ndc/ndc_stages.h"

namespace {

// Redundant sign bits of a 32-bit or 16-bit value (31 / 15 for 0 and -1).
int norm32(int32_t x) {
    return zfx::cls_q31(x);
}
int norm16(int16_t x) {
    return zfx::cls_q15(x);
}

// Rounded Q15 product of two non-negative mantissas, 32767 where the doubled
// product reaches the top of the range.
int32_t mant_mul_r(int32_t a, int32_t b) {
    const int64_t p = 2 * int64_t(a) * b;
    // From this product on, rounding would reach 32768. Below it, 16384 times 16384 gives
    // 536870912, which rounds down to 8192.
    if (p >= 2147450880) return 32767;
    return int32_t((p + 32768) >> 16);
}

// Signed shift of a 32-bit value: left (saturating) for positive counts.
int32_t shift_q31(int32_t x, int n) {
    return zfx::shl_q31(x, n);
}

// x scaled by the Q10 gain r with the saturation rule of the level calibration.
int16_t scale_q10(int16_t x, int16_t r) {
    const int32_t u = zfx::mul_q15_q31(x, r);
    if (u == 0) return 0;
    // -67108864 shifted left by 5 is exactly the lowest 32-bit value, so anything below it takes
    // the lowest sample. A gain of 2048 turns 1000 into 4096000, then 131072000 after the shift,
    // and 2000 in the upper half.
    if (u < -67108864) return zfx::kQ15Min;
    return static_cast<int16_t>(zfx::shl_q31(u, 5) >> 16);
}

}  // namespace

namespace zndc {

void extreme_statistics(int32_t* out, uint16_t* out_e, const int32_t* a, int16_t a_e,
                        const int32_t* b, int16_t b_e, int16_t n, bool pick_max) {
    // A mantissa stands for itself times two to its exponent, so the array with the larger
    // exponent is shifted left to match. For a = 100 at exponent 3 and b = 500 at exponent 1, a
    // becomes 400 and the minimum is 400 at exponent 1.
    const bool a_coarser = a_e > b_e;
    const int32_t* shifted = a_coarser ? a : b;
    const int32_t* kept = a_coarser ? b : a;
    const int d = a_coarser ? a_e - b_e : b_e - a_e;
    *out_e = static_cast<uint16_t>(a_coarser ? b_e : a_e);
    for (int16_t k = 0; k < n; ++k) {
        const int32_t s = zfx::shl_q31(shifted[k], d);
        // Both inputs of an entry are read before it is written, so out may be the same array as a
        // or b.
        out[k] = (pick_max ? s > kept[k] : s < kept[k]) ? s : kept[k];
    }
    Shift_to_Max_Q_32(out, out_e, n);
}

}  // namespace zndc

extern "C" {

void Shift_to_Max_Q_32(int32_t* m, uint16_t* e, int32_t n) {
    if (n < 1) return;
    int s = 31;
    for (int32_t k = 0; k < n; ++k) {
        const int c = norm32(m[k]);
        if (c < s) s = c;
    }
    // A shift of 31 means that the entries are all 0 or -1, and 0 means that the largest one
    // already fills the range; both leave the block and its exponent alone. Entries 1000 and -3
    // share the smaller headroom of 21, so both move left by 21 and an exponent of 5 becomes -16,
    // stored as 65520.
    if (s < 1 || s == 31) return;
    for (int32_t k = 0; k < n; ++k) m[k] = zfx::shl_q31(m[k], s);
    *e = static_cast<uint16_t>(*e - s);
}

void Minimum_Statistics(int32_t* out, uint16_t* out_e, const int32_t* a, int16_t a_e,
                        const int32_t* b, int16_t b_e, int16_t n) {
    zndc::extreme_statistics(out, out_e, a, a_e, b, b_e, n, false);
}

// Returns num / den times two to the power num_e - den_e, limited to 32767. For 1 / 2 with num_e =
// 15 and den_e = 0, x is 2^29, d is 16384, m is 16384 and s is 0, so the result is 16384, one half
// in Q15. A zero divisor gives 32767.
uint16_t Fixed_Divide(int32_t num, int16_t den, uint16_t num_e, uint16_t den_e) {
    if (den == 0) return 32767;
    const int p = norm32(num) - 1;
    int32_t x = num;
    // One spare bit is left in the numerator. With x below 2^30 and a normalised d of at least
    // 16384, the quotient stays within 32767.
    if (x != 0) x = p < 0 ? x >> 1 : zfx::shl_q31(x, p);
    const int q = norm16(den);
    int32_t d = int32_t(den) * (int32_t(1) << (q < 16 ? q : 16));
    int32_t m = 0;
    if (d <= -32769) {
        m = 32767;
    } else {
        if (d > 32767) d = 32767;
        if (x < 0 || d < 1)
            m = 32767;
        else if (x < 65536)
            m = 0;
        else
            m = int32_t((uint32_t(x) >> 1) / uint32_t(d));
    }
    if (m == 0) return 0;
    const int16_t s = static_cast<int16_t>(int32_t(den_e) - int32_t(num_e) - 1 - (q - p));
    if (s >= 0) return static_cast<uint16_t>(s >= 31 ? 0 : m >> s);
    // m is between 1 and 32767, so a shift of 16 still fits 32 bits and already exceeds the output
    // limit; larger shifts would add nothing.
    const int up = -int32_t(s) < 16 ? -int32_t(s) : 16;
    const int32_t v = m << up;
    return static_cast<uint16_t>(v > 32767 ? 32767 : v);
}

uint16_t NR_Fixed_sqrt(uint32_t x_in, const int16_t* c) {
    const int32_t x = static_cast<int32_t>(x_in);
    if (x <= 0) return 0;
    const int n = norm32(x);
    // u is the normalised mantissa, 16384 to 32767, on which the fifth-order polynomial with c[0]
    // to c[5] is evaluated.
    const int32_t u = (x << n) >> 16;
    const int32_t p2 = mant_mul_r(u, u);
    const int32_t p3 = mant_mul_r(p2, u);
    const int32_t p4 = mant_mul_r(p3, u);
    const int32_t p5 = mant_mul_r(p4, u);
    int32_t s = zfx::sat_q31(int64_t(c[0]) * 65536 +
                             2 * (int64_t(c[1]) * u + int64_t(c[2]) * p2 + int64_t(c[3]) * p3 +
                                  int64_t(c[4]) * p4 + int64_t(c[5]) * p5));
    if (s != 0) {
        // Undoing the normalisation scales the root by half of n. An even n is a plain shift,
        // while an odd n leaves half a power of two, which the factor c[6] supplies.
        if (n & 1) {
            s = shift_q31(s, (1 - n) / 2 + 1);
            s = zfx::sat_q31((int64_t(s) * (int64_t(c[6]) << 16)) >> 31);
        } else {
            s = shift_q31(s, 1 - n / 2);
        }
    }
    int32_t r = zfx::add_q31(s, 32768) >> 16;
    auto rest = [x](int32_t v) {
        int64_t sq = 2 * int64_t(v) * v;
        if (sq > zfx::kQ31Max) sq = zfx::kQ31Max;
        return int64_t(x) - sq;
    };
    // Compares 2 * r * r with x and moves r by one step to correct the polynomial. For x =
    // 536870912 the exact root is 16384. An r just above the root is kept when r - 1 already fits.
    if (rest(r) < 0 && rest(r - 1) < 0) --r;
    if (rest(r) >= 1 && rest(r + 1) >= 0) ++r;
    return static_cast<uint16_t>(r);
}

uint16_t NDC_app_sqrt(int16_t x) {
    const int h = (norm16(x) - 1) >> 1;  // floor, so -1 without spare bits
    if (h < 0) return static_cast<uint16_t>(16384 + (x >> 1));
    // A straight line replaces the root on each span of two octaves. An input of 2048 has h = 1
    // and gives 4096 + 4096 = 8192, the exact Q15 root of 0.0625. An input of 0 gives 64.
    return static_cast<uint16_t>(zfx::sat_q15(int32_t(8192 >> h) + zfx::shl_q15(x, h)));
}

int32_t NDC_Smooth(int16_t* s, int16_t target, int16_t up, int16_t down) {
    // The coefficient is the weight of the old value, so a larger one means slower movement, and
    // rising and falling targets can differ. From 0 towards 1000 with up = 16384, one call gives
    // 500.
    const int32_t a = *s < target ? up : down;
    const int32_t old_part = zfx::sat_q31(2 * int64_t(a) * *s);
    const int32_t new_part = zfx::sat_q31(2 * int64_t(32767 - a) * target);
    *s = static_cast<int16_t>(zfx::add_q31(zfx::add_q31(old_part, new_part), 32768) >> 16);
    return 1;
}

int16_t NDC_Signal_Level_Calibration(int16_t x, int16_t quarter_db, int16_t db, int16_t mode) {
    // The table covers 0 .. 15 dB: quarter steps up to 14.75 dB, whole steps up to 15 dB.
    const int32_t qdb = zfx::clamp<int32_t>(quarter_db, 0, 59);
    const int32_t whole = zfx::clamp<int32_t>(db, 0, 15);
    const int32_t i = qdb >> 2;
    const int32_t f = (qdb & 3) * 8192;
    int32_t step = ((NDC_DG_gain_t[i + 1] - NDC_DG_gain_t[i]) * f + 16384) >> 15;
    if (step > 32767) step = 32767;
    const int32_t g1 = NDC_DG_gain_t[i] + step;
    // The two table factors multiply to g1 * table / 16384 after the shift below. Two factors of
    // 4096 give 1024, which scale_q10 applies as a gain of one.
    const int32_t t = zfx::sat_q31(2 * int64_t(g1) * NDC_DG_gain_t[whole]);
    int16_t r = 0;
    if (t < -1073741824)
        r = zfx::kQ15Min;
    else
        r = static_cast<int16_t>(t >> 15);
    int16_t y = scale_q10(x, r);
    // Mode 2 applies the same gain a second time, which doubles it in dB, with saturation after
    // each pass.
    if (mode == 2) y = scale_q10(y, r);
    return y;
}

uint32_t Noise_Level_Calibration(int16_t a, int16_t b, int16_t c) {
    const int64_t p = int64_t(zfx::mul_q15_q31(a, b)) * c;
    // The product is cut to its low 32 bits before the shift, so the result is below 131072.
    // Inputs 100, 100 and 10 give 200000 and return 6.
    return static_cast<uint32_t>(static_cast<uint64_t>(p)) >> 15;
}

int16_t NDC_Normalize_Gain_dB(int16_t* db, uint16_t* steps) {
    // Splits the gain into 6 dB steps and a negative remainder, both handed back through the
    // pointers; steps is added to, not set. For 8 dB, two rounds leave -4, steps grows by 2 and
    // table entry 2 is returned.
    for (int k = 0; k < 6 && *db >= 0; ++k) {
        *db = static_cast<int16_t>(*db - 6);
        *steps = static_cast<uint16_t>(*steps + 1);
    }
    // Only -6 .. 35 dB land inside the table; other inputs take its nearest end.
    return NDC_dB_Gain_Table[zfx::clamp<int32_t>(6 + *db, 0, 5)];
}

void Fixed_Spectral_Smoothing(int32_t start, const int16_t* kernel, int32_t half,
                              const uint16_t* in, uint16_t* out, const int16_t* count) {
    if (*count < 1 || half < 0) return;
    const int64_t first = start < 0 ? 0 : start;
    // Computed in 64 bits so that a large start plus count cannot overflow before the limit to bin
    // 127.
    const int64_t last_wanted = int64_t(start) + *count - 1;
    const int64_t last = last_wanted > 127 ? 127 : last_wanted;
    for (int64_t k = first; k <= last; ++k) {
        int32_t sum = 0;
        for (int32_t j = 0; j <= 2 * half; ++j) {
            // Positions outside the spectrum repeat the edge bin: for k = 0 and half = 2 the bins
            // read are 0, 0, 0, 1 and 2. The kernel needs 2 * half + 1 entries, and in and out
            // must be separate arrays, since later bins read neighbours already written.
            const int64_t at = zfx::clamp<int64_t>(k - half + j, 0, 127);
            int64_t term = 2 * int64_t(in[at]) * kernel[j];
            if (term > zfx::kQ31Max) term = zfx::kQ31Max;
            sum = zfx::sat_q31(int64_t(sum) + term);
        }
        out[k] = static_cast<uint16_t>(sum >> 16);
    }
}

}  // extern "C"
