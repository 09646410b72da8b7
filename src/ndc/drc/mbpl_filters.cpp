// Filter design of the multi-band limiter: the five complementary half-band
// coefficient sets, a frequency transformation of a fixed allpass prototype to
// the two crossovers, and the three shelving sections that carry the band
// gains to the full-band frame (the standard low- and high-shelf biquads),
// redesigned every 16 samples. The design frequencies place the quarter band of
// the 16 kHz stream (4 kHz) at 16000.
#include <cstring>

#include "dsp/fixed_point.h"
#include "ndc/drc/drc_stages.h"

namespace {

constexpr int32_t kFreqs = 49;
constexpr int32_t kGains = 61;
constexpr int32_t kWide = 16000;  // design frequency of the quarter band
// Numerator of the reciprocals in MBDRC_Gain_IIR: a coefficient times 2^27 / a0 gives its ratio to
// a0 in Q14 after a shift by 13, or in Q10 after a shift by 17.
constexpr int32_t kNormNum = (1 << 27) - 1;

// Q15 quotient |num| / den by Fixed_Divide with the sign of num.
int16_t signed_divide(int32_t num, int16_t den) {
    const uint16_t q = Fixed_Divide(num < 0 ? zfx::neg_q31(num) : num, den, 1, 1);
    // The unsigned quotient can exceed the 16-bit signed range, so it is held to 32767 before the
    // sign returns; the result is never -32768.
    const int32_t v = q > 32767 ? 32767 : q;
    return static_cast<int16_t>(num < 0 ? -v : v);
}

// Linear interpolation of `table` over the ascending grid `x` at v; values at or
// before the first grid point take the first entry, past the last the last.
int16_t interpolate(const int16_t* x, const int16_t* table, int32_t n, int32_t v) {
    if (v <= x[0]) return table[0];
    int32_t i = 1;
    while (i < n && v > x[i]) ++i;
    if (i == n) return table[n - 1];
    // The loop stops at the first point not below v, so x[i - 1] < v <= x[i] and the divisor is
    // above zero even if the grid repeats a point. With points 100 and 200 and v = 125, the
    // weights are 75 and 25 over 100.
    const int32_t num = (x[i] - v) * int32_t(table[i - 1]) + (v - x[i - 1]) * int32_t(table[i]);
    return signed_divide(num, static_cast<int16_t>(x[i] - x[i - 1]));
}

int16_t at_freq(const int16_t* table, int32_t f) {
    return interpolate(Freq_Array, table, kFreqs, f);
}

int16_t at_gain(const int16_t* table, int32_t g) {
    return interpolate(MBDRC_Gain_T2D_Index, table, kGains, g);
}

// Offsets of the sections in a 22-halfword coefficient set.
enum : int { kB0 = 0, kA0 = 3, kB1 = 6, kA1 = 9, kB2 = 12, kA2 = 15, kB3 = 18, kA3 = 20 };

// The offsets have to match those Half_Band_IIR uses to read the sets; numerators are passed
// first, then denominators, although they alternate in memory.
void design_set(int16_t* c, int16_t gamma, GainControl_struct* gain) {
    All_Pass_Filter_Computation(c + kB0, c + kB1, c + kB2, c + kB3, c + kA0, c + kA1, c + kA2,
                                c + kA3, gamma, gain);
}

struct Shelf {
    int32_t P, M, U, V, t;
};

// Common terms of both shelves in Q12, where 4096 is 1: P = A + 1, M = A - 1, U = M cos, V = P cos
// and t = 2 sqrt(A) alpha, with cos and alpha in Q15. For sqrtA = 4096 and alpha = 16384, prod >>
// 16 is 2048 and t is 4096, that is 1.0. A product under 65536 gives t = 0.
Shelf shelf_terms(int16_t alpha, int16_t A, int16_t cos, int16_t sqrtA) {
    Shelf s;
    s.P = A + 4096;
    s.M = A - 4096;
    s.U = static_cast<int16_t>((s.M * cos) >> 15);
    s.V = static_cast<int16_t>((s.P * cos) >> 15);
    const int32_t prod = 2 * int32_t(sqrtA) * alpha;
    s.t = prod < 65536 ? 0 : zfx::sat_q15(2 * (prod >> 16));
    return s;
}

void store(mbpl_shelf_coef* coef, int16_t k, const int64_t (&b)[3], const int64_t (&a)[3]) {
    const int32_t s = zfx::clamp<int32_t>(k, 0, 3);
    for (int j = 0; j < 3; ++j) {
        coef->b[s][j] = zfx::sat_q31(b[j]);
        coef->a[s][j] = zfx::sat_q31(a[j]);
    }
}

int32_t scaled(int32_t v, int32_t inv, int shift) {
    return zfx::sat_q31((int64_t(v) * inv) >> shift);
}

}  // namespace

extern "C" {

void Gama_Interpolation(GainControl_struct*, DRC_struct*, mbpl_struct* m) {
    const int32_t f1 = m->mbpl_freq[0], f2 = m->mbpl_freq[1];
    const int16_t g1 = static_cast<int16_t>(at_freq(Gama_Array, f1) >> 1);
    const int16_t g2 = static_cast<int16_t>(at_freq(Gama_Array, f2) >> 1);
    m->hb_gamma[0] = g1;
    m->hb_gamma[1] = g2;
    // The offsets swap sign at the quarter band because All_Pass_Filter_Computation negates gamma
    // below it. The signed parameter therefore shifts the same way on both sides: by -20 here, by
    // +220 for entry 1 and by -220 for entry 2.
    m->hb_gamma_adj[0] = static_cast<int16_t>(g1 + (f1 > kWide ? -20 : 20));
    m->hb_gamma_adj[1] = static_cast<int16_t>(g2 + (f2 > kWide ? 220 : -220));
    m->hb_gamma_adj[2] = static_cast<int16_t>(g2 + (f2 > kWide ? -220 : 220));
}

void All_Pass_Filter_Computation(int16_t* b0p, int16_t* b1p, int16_t* b2p, int16_t* b3p,
                                 int16_t* a0p, int16_t* a1p, int16_t* a2p, int16_t* a3p,
                                 int16_t gamma, GainControl_struct* gain) {
    const int32_t g = gamma;
    const int32_t G2 = (g * g + 8192) >> 14;
    const bool wide = gain->apf_wide != 0;
    int16_t* const b[3] = {b0p, b1p, b2p};
    int16_t* const a[3] = {a0p, a1p, a2p};
    for (int i = 0; i < 3; ++i) {
        const int32_t p2 = int32_t(MBDRC_Pores[i]) * MBDRC_Pores[i];  // Q28
        const int32_t p2q14 = (p2 * int64_t(4) + 32768) >> 16;
        // D is 1 + p^2 g^2 in Q14, for a pole term p and g = gamma. Dividing Q28 numerators by it
        // leaves Q14 coefficients: c0 = (p^2 + g^2) / D and c1 = 2 g (1 + p^2) / D. At gamma 0
        // they fall back to p^2 and 0, the prototype section.
        const int16_t D = zfx::sat_q15(((p2q14 * G2 + 8192) >> 14) + 16384);
        const int16_t c0 = signed_divide(p2 + g * g, D);
        const int16_t c1 = signed_divide(int32_t(((int64_t(p2) + (1 << 28)) * g) >> 13), D);
        const int16_t mid = wide ? c1 : zfx::neg_q15(c1);
        // The numerator is the denominator in reverse order, which is what makes the section
        // allpass. Changing one side alone would break the sum and difference that IIR_64_Halfband
        // forms from the two branches.
        b[i][0] = c0;
        b[i][1] = mid;
        b[i][2] = 16384;
        a[i][0] = 16384;
        a[i][1] = mid;
        a[i][2] = c0;
    }
    const int16_t first = wide ? gamma : zfx::neg_q15(gamma);
    b3p[0] = first;
    b3p[1] = 16384;
    a3p[0] = 16384;
    a3p[1] = first;
}

void MBDRC_IIR_Gain_Init(GainControl_struct*, mbpl_struct* m, mbpl_shelf_par* par) {
    // Slot 3 is preset to unity because MBDRC_Gain_IIR designs four sections but refreshes only
    // the parameters of the first three.
    par->A[3] = 4096;
    par->sqrtA[3] = 4096;
    par->g[3] = 1024;
    par->alpha[3] = 16384;
    par->cos[3] = 0;
    static const int16_t kTypes[4] = {0, 1, 1, 1};  // low shelf, then three high shelves
    std::memcpy(par->type, kTypes, sizeof kTypes);
    m->mbpl_common_gain = zdrc::kUnityQ10;
}

void MBDRC_HalfBand_IIR_Coefs_Init(GainControl_struct* gain, mbpl_struct* m) {
    // mbpl_freq must be set before this call, and the gammas must exist before the sets are
    // designed. The call also returns the common gain to unity.
    Gama_Interpolation(gain, nullptr, m);
    MBDRC_IIR_Gain_Init(gain, m, &m->shelf_par);
    const int32_t f1 = m->mbpl_freq[0], f2 = m->mbpl_freq[1];
    // Above the quarter band the transformation parameter changes sign.
    gain->apf_wide = f1 > kWide ? 1 : 0;
    design_set(m->hb_coef[0], m->hb_gamma[0], gain);
    gain->apf_wide = f2 > kWide ? 1 : 0;
    design_set(m->hb_coef[1], m->hb_gamma[1], gain);
    gain->apf_wide = f1 > kWide ? 1 : 0;
    design_set(m->hb_coef[2], m->hb_gamma_adj[0], gain);
    // Below the quarter band the flag keeps the value set for f1, which is 0 as long as the
    // crossovers ascend. Sets 3 and 4 share it.
    if (f2 >= kWide) gain->apf_wide = 1;
    design_set(m->hb_coef[3], m->hb_gamma_adj[1], gain);
    design_set(m->hb_coef[4], m->hb_gamma_adj[2], gain);
}

void Get_LowShelf_Coef(int16_t alpha, int16_t A, mbpl_shelf_coef* coef, int16_t k, int16_t cos,
                       int16_t sqrtA) {
    const Shelf s = shelf_terms(alpha, A, cos, sqrtA);
    // The gain at DC comes to A squared and at the top of the band to 1. The shift by 11 instead
    // of 12 supplies the factor 2 of the middle term. With A = 4096, M and U are 0 and b equals a,
    // so the section is flat.
    const int64_t b[3] = {((s.P - s.U + s.t) * int64_t(A)) >> 12, ((s.M - s.V) * int64_t(A)) >> 11,
                          ((s.P - s.U - s.t) * int64_t(A)) >> 12};
    const int64_t a[3] = {s.P + s.U + s.t, -2 * int64_t(s.M + s.V), s.P + s.U - s.t};
    store(coef, k, b, a);
}

void Get_HighShelf_Coef(int16_t alpha, int16_t A, mbpl_shelf_coef* coef, int16_t k, int16_t cos,
                        int16_t sqrtA) {
    const Shelf s = shelf_terms(alpha, A, cos, sqrtA);
    // Mirror image of the low shelf: the signs of the cos terms and of the middle coefficients
    // change, so the gain of A squared lies at the top of the band and DC stays at 1.
    const int64_t b[3] = {((s.P + s.U + s.t) * int64_t(A)) >> 12,
                          -(((s.M + s.V) * int64_t(A)) >> 11),
                          ((s.P + s.U - s.t) * int64_t(A)) >> 12};
    const int64_t a[3] = {s.P - s.U + s.t, 2 * int64_t(s.M - s.V), s.P - s.U - s.t};
    store(coef, k, b, a);
}

// Signed quotient from 16-bit mantissas, so its precision is limited to roughly their length.
// Signs are taken off in 64 bits, where the negation of the lowest 32-bit value still fits.
int32_t MBDRC_Divide_s_32(int32_t num, int32_t den) {
    if (num == 0) return 0;
    const bool negative = (num < 0) != (den < 0);
    const int64_t an = num < 0 ? -int64_t(num) : num;
    const int64_t ad = den < 0 ? -int64_t(den) : den;
    // The numerator's top bit to bit 29, the denominator's to bit 30.
    const int32_t sn = zfx::cls_q31(zfx::sat_q31(an)) - 1;
    const int32_t sd = zfx::cls_q31(zfx::sat_q31(ad));
    const int64_t n = sn >= 0 ? an << sn : an >> -sn;
    const int64_t d = ad << sd;
    const int64_t nh = n >> 16, dh = d >> 16;
    // The alignment makes nh smaller than dh, so the ratio fits Q15; a zero denominator takes
    // 32767 instead of dividing.
    const int64_t m = nh < dh && d > 65535 ? (nh << 15) / dh : 32767;
    if (m == 0) return 0;
    // Undoes the two alignments. For 2^27 - 1 over 12288, sn is 3 and sd is 17, the mantissa is
    // 16383 * 32768 / 24576 = 21844, and 21844 << 14 >> 15 gives 10922.
    const int64_t q = zfx::shl_q31(int32_t(m), sd - sn) >> 15;
    return static_cast<int32_t>(negative ? -q : q);
}

void MBDRC_Gain_IIR(MBDRC_band_struct* b1, MBDRC_band_struct* b2, MBDRC_band_struct* b3,
                    mbpl_struct* m, mbpl_shelf_par* par, mbpl_shelf_coef* coef) {
    const MBDRC_band_struct* band[3] = {b1, b2, b3};
    // 1-2. Shelf amplitudes of the band gains.
    for (int k = 0; k < 3; ++k) {
        // MBPL_Gain_Apply stores the smoothed gain of the current block here just before the call.
        // Band 3's is relative to band 2, since the two high shelves add up in dB above the second
        // crossover.
        const int32_t g = band[k]->bgain_lin;
        par->g[k] = static_cast<int16_t>(g);
        par->A[k] = at_gain(MBDRC_Gain_Table, g);
        par->sqrtA[k] = at_gain(MBDRC_sqrt_Gain_Table, g);
    }
    // 3. Shelf frequencies; band 3's shelf moves up when it boosts.
    const int32_t f1 = m->mbpl_freq[0], f2 = m->mbpl_freq[1];
    // Needs A[2] of this block, so the amplitudes come first. Band 3 can exceed unity when band 2
    // is reduced more than it is.
    const int32_t F[3] = {f1 + 200, f1 - 150, par->A[2] > 4096 ? f2 + 800 : f2 - 600};
    for (int k = 0; k < 3; ++k) {
        par->alpha[k] = at_freq(MBDRC_IIR_alpha_Table, F[k]);
        par->cos[k] = at_freq(MBDRC_IIR_cos_Table, F[k]);
    }
    // 4. The sections by type.
    for (int16_t k = 0; k < 4; ++k) {
        if (par->type[k] == 0)
            Get_LowShelf_Coef(par->alpha[k], par->A[k], coef, k, par->cos[k], par->sqrtA[k]);
        else
            Get_HighShelf_Coef(par->alpha[k], par->A[k], coef, k, par->cos[k], par->sqrtA[k]);
    }
    // 5-6. Normalised sections, their gains and the section list.
    int16_t* list = coef->eq_list;
    std::memset(list, 0, sizeof coef->eq_list);
    for (int s = 0; s < 3; ++s) {
        int32_t* a = coef->a[s];
        int32_t* b = coef->b[s];
        const int32_t ia = MBDRC_Divide_s_32(kNormNum, a[0]);
        const int32_t ib = MBDRC_Divide_s_32(kNormNum, b[0]);
        a[1] = scaled(a[1], ia, 13);
        a[2] = scaled(a[2], ia, 13);
        // Must read b[0] before it is overwritten with 16384 below. The added one makes up for
        // truncation: a flat section with a0 = b0 = 12288 has ia = 10922, which shifts down to
        // 1023 and becomes 1024, unity in Q10.
        coef->sec_gain[s] = scaled(b[0], ia, 17) + 1;
        b[1] = scaled(b[1], ib, 13);
        b[2] = scaled(b[2], ib, 13);
        a[0] = b[0] = 16384;
        // Feedback coefficients are stored negated, and a value of 2.0 in Q14 saturates to 32767.
        const int16_t na1 = zfx::sat_q15(-int64_t(a[1])), na2 = zfx::sat_q15(-int64_t(a[2]));
        const int16_t nb1 = zfx::sat_q15(int64_t(b[1])), nb2 = zfx::sat_q15(int64_t(b[2]));
        list[4 * s] = na2;
        list[4 * s + 1] = na1;
        list[4 * s + 2] = nb2;
        list[4 * s + 3] = nb1;
        // The same coefficients by section in denominator and numerator order.
        coef->norm_a[4 * s] = 16384;
        coef->norm_a[4 * s + 1] = na1;
        coef->norm_a[4 * s + 2] = na2;
        coef->norm_a[4 * s + 3] = 0;
        coef->norm_b[4 * s] = 16384;
        coef->norm_b[4 * s + 1] = nb1;
        coef->norm_b[4 * s + 2] = nb2;
        coef->norm_b[4 * s + 3] = 0;
    }
    coef->spare = 0;
    // Each numerator was normalised to a leading 1, so the gains taken out are multiplied here,
    // with a shift by 10 after each product to stay in Q10. MBPL_Gain_Apply applies the result
    // once, after the sections.
    const int64_t g01 = (int64_t(coef->sec_gain[0]) * coef->sec_gain[1]) >> 10;
    list[DRC_EQ_BLOCK - 2] = zfx::sat_q15((g01 * coef->sec_gain[2]) >> 10);
    list[DRC_EQ_BLOCK - 1] = 3;
}

void MBDRC_IIR_64_Tunable(int32_t* buf, Tunable_IIR_struct* state, const int16_t* coefs, NR_struct*,
                          GainControl_struct*, int16_t s, int16_t start) {
    // The caller keeps start + 16 within buf. Coefficients are taken four per section, as in
    // eq_list.
    if (s < 0 || s >= DRC_EQ_SECTIONS || start < 0) return;
    zdrc::run_eq_section(buf + start, 16, coefs + 4 * s, state->sec[s]);
}

void IIR_struct_init(IIR_struct* st) {
    std::memset(st, 0, sizeof *st);
}
void Tunable_IIR_struct_init(Tunable_IIR_struct* st) {
    std::memset(st, 0, sizeof *st);
}
// Clears the filter memory, so it belongs before a stream starts; doing it between frames would
// break the continuity of the band signal.
void MBDRC_IIR_struct_init(MBDRC_IIR_struct* st) {
    std::memset(st, 0, sizeof *st);
}

}  // extern "C"
