// Level arithmetic of the record compressor in 1/512-octave units (512 per
// doubling of amplitude, 0 at the 16-bit full scale), its divisions and the
// converters of its parameter fields.
#include "dsp/fixed_point.h"
#include "ndc/record/record_stages.h"

namespace {

// 15 steps of restoring division: floor(32768 a / b) for 0 <= a < b. The
// remainder runs in 64 bits, so every input pair gives a defined 15-bit result.
int16_t restoring_div15(int32_t a, int32_t b) {
    int64_t r = a;
    int32_t q = 0;
    for (int i = 0; i < 15; ++i) {
        r *= 2;
        q *= 2;
        if (r >= b) {
            r -= b;
            q |= 1;
        }
    }
    return static_cast<int16_t>(q);
}

// floor(log2 v) for v >= 1.
int log2_floor(int32_t v) {
    return 31 - __builtin_clz(static_cast<uint32_t>(v));
}

}  // namespace

namespace zrec {

// 256 * 2^(f / 512) for the fraction f = d mod 512: exp_B_table gives the
// twelfth-octave steps, a linear term interpolates within a step.
int32_t pow2_mantissa(int32_t d) {
    const int32_t t = (d & 511) * 355;
    const int32_t e = exp_B_table[t >> 14];
    return e + ((((t >> 9) & 31) * e) >> 9);
}

// 256 * 2^(d / 512) for d >= 0, wrapped to 16 bits as the compressor reads it (it
// fits for every curve the parameters can give).
int16_t pow2_mdb2(int32_t d) {
    const int sh = zfx::clamp<int32_t>(d >> 9, 0, 31);
    const uint64_t v = static_cast<uint64_t>(int64_t(pow2_mantissa(d)) << sh);
    return static_cast<int16_t>(static_cast<uint16_t>(v));
}

}  // namespace zrec

extern "C" {

const int16_t exp_B_table[12] = {256, 273, 290, 309, 329, 350, 372, 397, 422, 449, 478, 509};

int16_t linear_mdb2(int16_t v) {
    if (v <= 0) return -8192;
    const int e = log2_floor(v);
    int32_t i = 0;
    if (e >= 1) i = ((int32_t(v) - (1 << e)) * 64 + (1 << (e - 1))) >> e;
    return static_cast<int16_t>(log2_1_plus_x_table[i] + 512 * e - 7680);
}

int16_t db_mdb2(int16_t d) {
    const int16_t v = static_cast<int16_t>((d & 1023) * 64);
    if (v == 0) return 0;
    return restoring_div15(v, 24660);
}

int32_t mdb2_linear(int16_t x) {
    if (x < 0) return 0;
    return zfx::sat_q31(int64_t(zrec::pow2_mantissa(x)) << ((x >> 9) & 31));
}

int16_t div_s_drc(int16_t a, int16_t b) {
    if (a == 0) return 0;
    if (a == b) return 32767;
    return restoring_div15(a, b);
}

int32_t shr_rr(int32_t x, int16_t s) {
    if (s < 1) return x;
    if (s > 31) return 0;
    return zfx::add_q31(x, int32_t(1u << (s - 1))) >> s;
}

int32_t fast_sqrt(int32_t x) {
    if (x <= 0) return 0;
    const int s = (log2_floor(x) + 1) >> 1;
    return zfx::add_q31(x >> s, int32_t(1) << s) >> 1;
}

uint16_t DRC2_Add_10dB(uint16_t v) {
    return v == 1 ? 10 : 0;
}

uint16_t set_cpsr_thd(uint16_t v) {
    return v <= 7 ? static_cast<uint16_t>(3 * v) : 24;
}

uint16_t set_expd_thd(uint16_t v) {
    if (v < 1 || v > 3) return 0;
    return static_cast<uint16_t>(-db_mdb2(static_cast<int16_t>(54 + 6 * v)));
}

}  // extern "C"
