// Clarity control: the downlink pre-filter sections, the preset EQ blocks, the
// downlink AGC constants and ceiling, the active power-limit table and the
// cleared filter states; and the band extension that turns an 8 kHz FIR into a
// 90-tap FIR for 16 kHz processing.
#include <cstring>

#include "dsp/fft_fix.h"
#include "dsp/fixed_point.h"
#include "ndc/ndc_stages.h"

extern "C" {

const int16_t LPF[10] = {-420, 1408, -1802, -1337, 18514, 18514, -1337, -1802, 1408, -420};

// Downlink pre-filter, Q13; the section does not read a[0].
const int16_t HP_IIR_coef_b1_16k_set[3] = {3942, -7884, 3942};
const int16_t HP_IIR_coef_a1_16k_set[3] = {-8192, 16194, -8009};
const int16_t HP_IIR_coef_b2_16k_set[3] = {8192, -16384, 8192};
const int16_t HP_IIR_coef_a2_16k_set[3] = {-8192, 15943, -7758};

// Preset EQ blocks: two sections of c0..c3, output gain (Q10), section count.
const int16_t UL_IIR_coef_16k_set1[10] = {-14180, 30346, 16384,  -32764, -16138,
                                          32438,  16384, -32736, 922,    2};
const int16_t UL_IIR_coef_16k_set2[10] = {-13568, 29590, 16384,  -32754, -16064,
                                          32304,  16384, -32712, 899,    2};
const int16_t UL_IIR_coef_16k_set3[10] = {-13006, 28856, 16384,  -32751, -15992,
                                          32162,  16384, -32684, 877,    2};
const int16_t IIR_coef_16k_set1[10] = {-15068, 31376, 16384,  -32767, -16240,
                                       32596,  16384, -32758, 955,    2};
const int16_t IIR_coef_16k_set2[10] = {-14462, 30682, 16384,  -32764, -16172,
                                       32492,  16384, -32744, 932,    2};
const int16_t IIR_coef_16k_set3[10] = {-13870, 29968, 16384,  -32759, -16100,
                                       32372,  16384, -32724, 911,    2};
const int16_t IIR_coef_16k_set4[10] = {-13316, 29264, 16384,  -32754, -16032,
                                       32242,  16384, -32700, 890,    2};
const int16_t IIR_coef_16k_set5[10] = {-12784, 28556, 16384,  -32747, -15964,
                                       32100,  16384, -32672, 868,    2};
const int16_t IIR_coef_16k_set6[10] = {-12276, 27846, 16384,  -32739, -15896,
                                       31944,  16384, -32636, 848,    2};
const int16_t IIR_coef_16k_set7[10] = {-11782, 27122, 16384,  -32731, -15826,
                                       31772,  16384, -32596, 827,    2};

// Q11 gains of 0 .. -24 dB: floor(2048 * 10^(-i/20)).
const uint16_t dB2Linear_neg[25] = {2048, 1825, 1626, 1449, 1292, 1151, 1026, 914, 815,
                                    726,  647,  577,  514,  458,  408,  364,  324, 289,
                                    257,  229,  204,  182,  162,  144,  129};

const int16_t power_limit_xu2[10] = {4308, 5120, 6085, 7232, 8595, 10215, 12141, 14430, 3583, 2718};
const int16_t power_limit_x[10] = {2159, 2566, 3050, 3625, 4308, 5120, 6085, 7232, 1795, 1362};
const int16_t power_limit_xd2[10] = {860, 1022, 1214, 1443, 1715, 2038, 2422, 2879, 715, 542};

int16_t power_limit[10];

}  // extern "C"

namespace {

constexpr int kPoints = 256;
constexpr int kPeakSearch = 50;      // taps searched for the FIR's peak
constexpr int kInterpPairs = 55;     // interpolated sample pairs
constexpr int kKeptBins = 59;        // measured bins 0..58 stay
constexpr int kBandEnd = 118;        // last bin of the synthetic unit-gain band
constexpr int kTapOffset = 83;       // output taps start at point 83
constexpr int16_t kOutGain = 32021;  // -0.2 dB

// Downlink AGC constants.
constexpr int16_t kAgcPeakThd = 5827;
constexpr uint16_t kAgcAttack = 32504;
constexpr uint16_t kAgcRelease = 33242;
constexpr int kAgcStartGainIdx = 15;  // +9 dB
// dB2Linear_neg index of the downlink AGC ceiling by bounder index 0..3.
constexpr int kAgcCeilingIdx[4] = {1, 5, 4, 3};

int16_t& re(int16_t* x, int k) {
    return x[2 * k];
}
int16_t& im(int16_t* x, int k) {
    return x[2 * k + 1];
}

// High half of a 32-bit value rounded: sat32(v + 32768) >> 16.
int32_t round_hi(int64_t v) {
    return zfx::sat_q31(v + 32768) >> 16;
}

// Magnitude of the pair (a, b) through the reducer's square root of 2a^2 + 2b^2.
uint16_t pair_magnitude(int32_t a, int32_t b, const int16_t* coef) {
    const int32_t s =
        zfx::add_q31(zfx::sat_q31(2 * int64_t(a) * a), zfx::sat_q31(2 * int64_t(b) * b));
    return NR_Fixed_sqrt(static_cast<uint32_t>(s), coef);
}

// |v| / m as a Q15 value carrying the sign of v.
int16_t signed_ratio(int64_t v, uint16_t m, int num_e, int den_e) {
    const int32_t mag = zfx::abs_q31(zfx::sat_q31(v));
    const int16_t q = static_cast<int16_t>(Fixed_Divide(
        mag, static_cast<int16_t>(m), static_cast<uint16_t>(num_e), static_cast<uint16_t>(den_e)));
    return v < 0 ? zfx::neg_q15(q) : q;
}

void shift_pair(int16_t* x, int k, int right) {
    re(x, k) = zfx::shl_q15(re(x, k), -right);
    im(x, k) = zfx::shl_q15(im(x, k), -right);
}

void clear_filter_states(DRC_struct* drc) {
    for (drc_hp_section& s : drc->dl_hp) std::memset(&s.state, 0, sizeof s.state);
    std::memset(&drc->ul_eq_state, 0, sizeof drc->ul_eq_state);
    std::memset(&drc->dl_eq_state, 0, sizeof drc->dl_eq_state);
    std::memset(&drc->mbpl_eq_state, 0, sizeof drc->mbpl_eq_state);
    std::memset(drc->hb_state, 0, sizeof drc->hb_state);
    std::memset(drc->dl_delay, 0, sizeof drc->dl_delay);
}

void point_prefilter(DRC_struct* drc) {
    drc->dl_hp[0].b = HP_IIR_coef_b1_16k_set;
    drc->dl_hp[0].a = HP_IIR_coef_a1_16k_set;
    drc->dl_hp[1].b = HP_IIR_coef_b2_16k_set;
    drc->dl_hp[1].a = HP_IIR_coef_a2_16k_set;
}

bool band_extension_on(const NR_struct* nr) {
    return nr->t2f_on != 0 && nr->is_8k == 1;
}

int16_t* t2f_work(DRC_struct* body) {
    return reinterpret_cast<int16_t*>(body->drc_work);
}

}  // namespace

extern "C" {

void DL_ClarityControl_Init(DRC_struct* body, NR_struct*, DRC_struct* drc) {
    int16_t* blk = drc->dl_gain.eq_blk;
    std::memset(blk, 0, 40 * sizeof(int16_t));
    blk[40] = 1024;
    blk[41] = 2;
    clear_filter_states(body);
    point_prefilter(drc);
    dl_agc_struct& a = drc->dl_agc;
    a.dagc_ring_idx = a.dagc_over_cnt = a.dagc_dec_idx = 0;
    a.dagc_peak_thd = kAgcPeakThd;
    a.dagc_attack = kAgcAttack;
    a.dagc_release = kAgcRelease;
    a.dagc_gain = static_cast<int16_t>(dB2Linear_pos[kAgcStartGainIdx]);
    a.dagc_floor = static_cast<int16_t>(dB2Linear_neg[0] / 2);
    std::memset(a.dagc_over_ring, 0, sizeof a.dagc_over_ring);
    std::memset(a.dagc_dec_ring, 0, sizeof a.dagc_dec_ring);
}

void UL_FWEControl_Reset(DRC_struct* body, NR_struct* nr) {
    if (band_extension_on(nr) && body->drc_work != nullptr)
        T2F_Transform(nr->ul_fir, t2f_work(body), &body->t2f_exp, nr);
}

void DL_ClarityControl_Reset(DRC_struct* body, NR_struct* nr, DRC_struct* drc) {
    if (band_extension_on(nr) && body->drc_work != nullptr)
        T2F_Transform(nr->dl_fir, t2f_work(body), &body->t2f_exp, nr);
    const uint16_t sel = nr->dl_pwr_limit_sel;
    if (sel <= 1)
        std::memcpy(power_limit, power_limit_xu2, sizeof power_limit);
    else if (sel == 2)
        std::memcpy(power_limit, power_limit_x, sizeof power_limit);
    else if (sel == 3)
        std::memcpy(power_limit, power_limit_xd2, sizeof power_limit);
    point_prefilter(drc);
    drc->ul_eq_ptr = nr->ul_eq_preset == 1   ? UL_IIR_coef_16k_set1
                     : nr->ul_eq_preset == 2 ? UL_IIR_coef_16k_set2
                                             : UL_IIR_coef_16k_set3;
    if (nr->dl_eq_preset != 0) {
        int16_t* blk = drc->dl_gain.eq_blk;
        std::memset(blk, 0, 8 * sizeof(int16_t));
        blk[8] = 1024;
        blk[9] = 2;
    }
    static const int16_t* const kDlPresets[7] = {
        IIR_coef_16k_set1, IIR_coef_16k_set2, IIR_coef_16k_set3, IIR_coef_16k_set4,
        IIR_coef_16k_set5, IIR_coef_16k_set6, IIR_coef_16k_set7};
    const uint16_t p = nr->dl_eq_preset;
    drc->dl_eq_ptr = p >= 1 && p <= 6 ? kDlPresets[p - 1] : kDlPresets[6];
    if (drc->dl_bnd_idx >= 0 && drc->dl_bnd_idx <= 3)
        drc->dl_agc.dagc_ceiling =
            static_cast<int16_t>(dB2Linear_neg[kAgcCeilingIdx[drc->dl_bnd_idx]] * 16);
}

void T2F_Transform(int16_t* fir, int16_t* x, int16_t* exp_out, NR_struct* nr) {
    const int16_t* coef = nr->cnst.sqrt_coef;
    // 1-2. Cleared buffer; the FIR's peak tap.
    std::memset(x, 0, 2 * kPoints * sizeof(int16_t));
    int p = 0;
    int16_t best = -1;
    for (int k = 0; k < kPeakSearch; ++k) {
        const int16_t a = zfx::abs_q15(fir[k]);
        if (a > best) best = a, p = k;
    }
    if (best == 0) p = 0;
    // 3. Interpolation by two, the peak's pair landing at points 126 and 127.
    int s = 16;
    for (int m = 0; m < kInterpPairs; ++m) {
        const int n = m + 2;
        int32_t u1 = 0, u0 = 0;
        for (int j = -2; j <= 2; ++j) {
            u1 = zfx::mac_q15_q31(u1, fir[n + j], LPF[2 * j + 5]);
            u0 = zfx::mac_q15_q31(u0, fir[n + j], LPF[2 * j + 4]);
        }
        const int16_t v1 = static_cast<int16_t>(zfx::add_q31(u1, 32768) >> 16);
        const int16_t v0 = static_cast<int16_t>(zfx::add_q31(u0, 32768) >> 16);
        re(x, 130 - 2 * p + 2 * m) = v1;
        re(x, 131 - 2 * p + 2 * m) = v0;
        s = zfx::cls_q15(v1) < s ? zfx::cls_q15(v1) : s;
        s = zfx::cls_q15(v0) < s ? zfx::cls_q15(v0) : s;
    }
    // 4. Normalise to two spare bits.
    int16_t e = static_cast<int16_t>(2 - s);
    for (int i = 0; i < 2 * kPoints; ++i) x[i] = zfx::shl_q15(x[i], s - 2);
    // 5. Spectrum of the interpolated FIR.
    uint16_t ue = static_cast<uint16_t>(e);
    DIF_FFT_Fix16(x, 8, &ue);
    e = static_cast<int16_t>(ue);
    // 6. Unit phasor of the phase step from bin 39 to bin 40.
    const int64_t R = int64_t(re(x, 39)) * re(x, 40) + int64_t(im(x, 39)) * im(x, 40);
    const int64_t I = int64_t(re(x, 39)) * im(x, 40) - int64_t(im(x, 39)) * re(x, 40);
    const uint16_t M = pair_magnitude(round_hi(R), round_hi(I), coef);
    const int16_t cr = signed_ratio(R, M, -1, 0);
    const int16_t ci = signed_ratio(I, M, -1, 0);
    // 7-8. Start of the synthetic band: bin 58 advanced by one step at unit gain.
    int32_t ei = e - 4 < -32 ? -32 : e - 4;
    const int64_t A = int64_t(cr) * re(x, 58) - int64_t(ci) * im(x, 58);
    const int64_t B = int64_t(cr) * im(x, 58) + int64_t(ci) * re(x, 58);
    const uint16_t M59 = pair_magnitude(round_hi(A), round_hi(B), coef);
    if (ei < -5) {
        const int d = -5 - int(ei);
        for (int k = 0; k < kKeptBins; ++k) shift_pair(x, k, d);
        // Bin 119 and up keep the measured response: they are rescaled as well.
        for (int k = kBandEnd + 1; k < 128; ++k) shift_pair(x, k, d);
        ei = -5;
        re(x, 59) = signed_ratio(A, M59, 0, 0);
        im(x, 59) = signed_ratio(B, M59, 0, 0);
    } else {
        re(x, 59) = signed_ratio(A, M59, -5, ei);
        im(x, 59) = signed_ratio(B, M59, -5, ei);
    }
    // 9. Unit-gain band with a constant phase step up to bin 118.
    for (int k = kKeptBins; k < kBandEnd; ++k) {
        const int32_t rk = re(x, k), ik = im(x, k);
        const int64_t nr_ =
            int64_t(zfx::mul_q15_q31(cr, int16_t(rk))) - zfx::mul_q15_q31(ci, int16_t(ik));
        const int64_t ni =
            int64_t(zfx::mul_q15_q31(ci, int16_t(rk))) + zfx::mul_q15_q31(cr, int16_t(ik));
        re(x, k + 1) = static_cast<int16_t>(round_hi(nr_));
        im(x, k + 1) = static_cast<int16_t>(round_hi(ni));
    }
    // 10. Conjugate of the Hermitian spectrum, scaled for the inverse path.
    ei += 2;
    for (int k = 1; k < kPoints; ++k) im(x, k) = zfx::neg_q15(im(x, k));
    re(x, 0) = static_cast<int16_t>(re(x, 0) >> 2);
    im(x, 0) = 0;
    for (int k = 1; k < kPoints; ++k) shift_pair(x, k, 2);
    for (int k = 1; k < 128; ++k) {
        re(x, kPoints - k) = re(x, k);
        im(x, kPoints - k) = zfx::neg_q15(im(x, k));
    }
    // 11. Inverse transform through the forward one.
    ue = static_cast<uint16_t>(ei);
    DIF_FFT_Fix16(x, 8, &ue);
    int32_t eo = static_cast<int16_t>(ue) - 4;
    if (eo < -32) eo = -32;
    // 12. The 90 taps in the input's Q15 scale, at -0.2 dB.
    for (int m = 0; m < NR_FIR_TAPS; ++m) {
        int16_t v = re(x, kTapOffset + m);
        if (v != 0) v = eo >= 0 ? zfx::shl_q15(v, eo < 16 ? eo : 16) : zfx::shl_q15(v, eo);
        fir[m] = zfx::mul_r_q15(v, kOutGain);
    }
    *exp_out = static_cast<int16_t>(eo);
}

}  // extern "C"
