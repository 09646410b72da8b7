// Oversampled DFT-modulated polyphase filterbank: analysis of a block of R new
// samples into M complex bins, the 32-point transform, synthesis with
// overlap-add, and the narrow-band demodulator of the dual-microphone stage.
//
// At 16 and 32 kHz M = 32 bands over a 224-tap prototype; at 8 kHz M = 16 over
// 128 taps, transformed by the 16-point counterpart of the 32-point transform
// (same scaling, symmetric completion and handling of bin M/2), read from the
// 32-point tables at twice the stride.
#include <algorithm>
#include <cstring>

#include "dsp/fixed_point.h"
#include "mainroutine/mr_aec_link.h"
#include "mainroutine/mr_filterbank_kernels.h"
#include "mainroutine/mr_struct.h"

namespace {

constexpr int kTableBins = 32;  // size of the transform the tables describe

bool bank_ok(int L, int M) {
    return (M == 16 || M == 32) && L >= 0 && L <= MR_MAX_TAPS;
}

int wrap(int v, int m) {
    v %= m;
    return v < 0 ? v + m : v;
}

using zmr::round_sum;

// ---- portable kernels (the reference of the vector forms) ---------------------

// N-point forward transform (N = 16 or 32) of the real parts of X[0..N-1]:
// X[k] = 1/2 sum x[n] W_N^(kn) for k < N/2, X[N/2] = floor of half the
// alternating sum, the upper half by conjugate symmetry.
void forward_dft(cplx16* X, int N, const int16_t* half_cos, const int32_t* cos_even,
                 const int32_t* cos_odd) {
    int32_t x2[kTableBins];
    for (int n = 0; n < N; ++n) x2[n] = 2 * int32_t(X[n].re);
    for (int k = 0; k < N / 2; ++k) {
        // Row k of the kernel: 16 (re, im) pairs for the even inputs, 16 for the odd.
        const int32_t* ce = cos_even + k * kTableBins;
        const int32_t* co = cos_odd + k * kTableBins;
        int64_t re = 0, im = 0;
        if (N == kTableBins) {
            for (int j = 0; j < 16; ++j) {
                const int64_t xe = x2[2 * j], xo = x2[2 * j + 1];
                re += xe * ce[2 * j] + xo * co[2 * j];
                im += xe * ce[2 * j + 1] + xo * co[2 * j + 1];
            }
        } else {
            // 16 points: W_16^(kn) = W^(2kn), the even inputs of the 32-point row.
            for (int n = 0; n < 16; ++n) {
                re += int64_t(x2[n]) * ce[2 * n];
                im += int64_t(x2[n]) * ce[2 * n + 1];
            }
        }
        X[k] = {round_sum(re), round_sum(im)};
    }
    zmr::forward_fold(X, N, x2, half_cos);
}

// N-point synthesis transform: Y[n] = sum X[m] W_N^(nm), the same kernel sign
// as the forward transform and no 1/N factor.
void synthesis_dft(cplx16* X, int N, const int32_t* cos3, const int32_t* cos4) {
    const int step = kTableBins / N;
    int32_t re2[kTableBins], im2[kTableBins];
    for (int m = 0; m < N; ++m) {
        re2[m] = 2 * int32_t(X[m].re);
        im2[m] = 2 * int32_t(X[m].im);
    }
    for (int n = 0; n < N; ++n) {
        int64_t re = 0, im = 0;
        const int32_t* c = cos3 + n * kTableBins * 2;
        const int32_t* s = cos4 + n * kTableBins * 2;
        for (int m = 0; m < N; ++m) {
            const int at = m * step * 2;
            re += int64_t(re2[m]) * c[at] + int64_t(im2[m]) * s[at];
            im += int64_t(im2[m]) * c[at + 1] + int64_t(re2[m]) * s[at + 1];
        }
        X[n] = {round_sum(re), round_sum(im)};
    }
}

void polyphase_sums(const int16_t* h, cplx16* X, int L, int M, const int16_t* proto) {
    for (int m = 0; m < M; ++m) {
        int32_t a = 0;
        for (int i = m; i < L; i += M) a = zfx::mac_q15_q31(a, proto[i], h[i]);
        X[m] = {zfx::round_q31_q15(a), 0};
    }
}

void overlap_add(int16_t* y, const cplx16* X, int L, int M, int R, const int16_t* proto) {
    for (int n = 0; n < L; ++n) {
        y[n] = zfx::sat_q15(int32_t(y[n]) + zfx::mul_r_q15(X[n % M].re, proto[n]));
    }
    // Output gain of 4, symmetric: -32768 never leaves the synthesis.
    for (int n = 0; n < R; ++n) y[n] = static_cast<int16_t>(zfx::clamp(4 * y[n], -32767, 32767));
}

void apply_gain(cplx16* X, const int16_t* g, int bins) {
    for (int b = 0; b < bins; ++b) {
        X[b] = {zfx::mul_r_q15(g[b], X[b].re), zfx::mul_r_q15(g[b], X[b].im)};
    }
}

const zmr::FbKernels& fb() {
    return zmr::fb_forms().active();
}

const int16_t* proto_of(const MR_struct* mr) {
    return mr->p_tables->tab_proto;
}

void age_shift(int16_t* h, int L, int R, int n) {
    for (int i = L - 1; i >= R; --i) h[i] = zfx::shl_q15(h[i - R], n);
}

void age_round(int16_t* h, int L, int R, int n) {
    for (int i = L - 1; i >= R; --i) h[i] = zfx::round_q31_q15(zfx::shl_q31(h[i - R], 16 - n));
}

// Moves a newest-first history back by R samples to make room for a new block.
void age_history(int16_t* h, int L, int R) {
    std::memmove(h + R, h, sizeof(int16_t) * size_t(L - R));
}

// The reference of the block: into the reference history, analysed into a
// local spectrum whose 16 processed bins go to the canceller's block k.
void reference_analysis(MR_struct* mr, MR_sb_struct* sb, int k, AEC_struct* aec) {
    const int L = mr->fb_len, R = mr->fb_block;
    int16_t* h = mr->p_hist->hist_ref;
    age_history(h, L, R);
    std::memcpy(h, mr->stage_ref, sizeof(int16_t) * size_t(R));
    if (aec == nullptr) return;
    cplx16 spec[MR_BINS] = {};
    analysis_filter(h, spec, mr->fb_len, mr->fb_bands, proto_of(mr));
    cplx16* dst = mr_aec::ref_block(aec, k);
    std::memcpy(dst, spec, sizeof(cplx16) * mr_aec::kRefBins);
    sb->MR_cur_blk.cur_ref = dst;
}

// One microphone path in block floating point.
struct mic_path {
    int16_t* ring;      // exponents of the newest 11 blocks
    int16_t** wpos;     // write position in the ring
    int16_t* exp_new;   // exponent of the new block from the near-end front end
    int16_t* exp_hist;  // exponent of the history samples
    int16_t* hist;
    const int32_t* ne;  // 32-bit near-end samples, newest first
};

// The history carries the largest exponent of the newest 11 blocks (at least
// -15); older samples are rescaled whenever it changes, and the new samples
// enter with two bits of headroom. The spectrum's exponent is the history's
// plus offset.
void mic_analysis(const MR_struct* mr, const mic_path& p, cplx16* X, int16_t* exp_out, int offset) {
    const int L = mr->fb_len, R = mr->fb_block;
    int16_t* at = *p.wpos;
    const uintptr_t a = reinterpret_cast<uintptr_t>(at), r = reinterpret_cast<uintptr_t>(p.ring);
    if (a < r || a >= r + sizeof(int16_t) * MR_EXP_RING_LEN || (a - r) % sizeof(int16_t) != 0)
        at = p.ring;
    const int e = *p.exp_new;
    *at = static_cast<int16_t>(e);
    int E = MR_EXP_ZERO;
    for (int j = 0; j < MR_EXP_RING_LEN; ++j) {
        if (p.ring + j != at) E = std::max<int>(E, p.ring[j]);
    }
    *p.wpos = (at == p.ring + MR_EXP_RING_LEN - 1) ? p.ring : at + 1;

    int16_t* h = p.hist;
    int x;
    if (E >= e) {
        // Falling or steady: older samples move up by at most 15 bits.
        x = E;
        fb().age_shift(h, L, R, std::min(*p.exp_hist - E, 15));
    } else {
        // Rising: older samples are scaled down by 2^(e - exp_hist), rounded.
        x = e;
        fb().age_round(h, L, R, e - *p.exp_hist);
    }
    *p.exp_hist = zfx::sat_q15(int32_t(x));
    const int shift = std::min(x + 2, 31);
    for (int i = 0; i < R; ++i) h[i] = static_cast<int16_t>(zfx::shl_q31(p.ne[i], -shift) >> 16);
    if (X != nullptr) analysis_filter(h, X, mr->fb_len, mr->fb_bands, proto_of(mr));
    if (exp_out != nullptr) *exp_out = zfx::sat_q15(int32_t(x) + offset);
    *p.exp_new = MR_EXP_ZERO;
}

mic_path mic1_path(MR_struct* mr) {
    return {mr->exp_ring_mic1,  &mr->p_exp_ring_mic1,  &mr->exp_new_mic1,
            &mr->exp_hist_mic1, mr->p_hist->hist_mic1, mr->ne_mic1};
}
mic_path mic2_path(MR_struct* mr) {
    return {mr->exp_ring_mic2,  &mr->p_exp_ring_mic2,  &mr->exp_new_mic2,
            &mr->exp_hist_mic2, mr->p_hist->hist_mic2, mr->ne_mic2};
}

void put(int16_t* slot, int v) {
    if (slot != nullptr) *slot = static_cast<int16_t>(v);
}

bool ready(const MR_struct* mr, const MR_sb_struct* sb) {
    return mr != nullptr && sb != nullptr && zmr::geometry_valid(mr);
}

}  // namespace

namespace zmr {

void forward_fold(cplx16* X, int N, const int32_t* x2, const int16_t* half_cos) {
    int64_t alt = 0;
    for (int n = 0; n < N; ++n) alt += int64_t(x2[n]) * half_cos[16 * n];
    X[N / 2] = {zfx::sat_q15(alt >> 16), 0};
    for (int k = 1; k < N / 2; ++k) X[N - k] = {X[k].re, zfx::neg_q15(X[k].im)};
}

const FbKernels kFbPortable = {"portable",  forward_dft, synthesis_dft, polyphase_sums,
                               overlap_add, apply_gain,  age_shift,     age_round};

const zk::Forms<FbKernels>& fb_forms() {
    static constexpr zk::Forms<FbKernels> kForms =
        ZK_FORMS(kFbPortable, kFbSse41, kFbAvx2, kFbNeon);
    return kForms;
}

}  // namespace zmr

extern "C" {

void FIXED_DFT(cplx16* X, int32_t direction, const int16_t* half_cos, const int32_t* cos1,
               const int32_t* cos2, const int32_t* cos3, const int32_t* cos4) {
    if (direction == 0) {
        fb().forward(X, kTableBins, half_cos, cos1, cos2);
    } else {
        fb().synthesis(X, kTableBins, cos3, cos4);
    }
}

void analysis_filter(const int16_t* h, cplx16* X, int16_t L, int16_t M, const int16_t* tab_proto) {
    if (!bank_ok(L, M)) return;
    const zmr::FbKernels& k = fb();
    k.polyphase(h, X, L, M, tab_proto);
    k.forward(X, M, dctcos2_WB, dctcos_1_WB, dctcos_2_WB);
}

void synthesis_filter(cplx16* X, int16_t* y, int16_t L, int16_t M, int16_t R,
                      const int16_t* tab_proto) {
    if (!bank_ok(L, M) || R < 0 || R > L) return;
    std::memmove(y, y + R, sizeof(int16_t) * size_t(L - R));
    std::memset(y + (L - R), 0, sizeof(int16_t) * size_t(R));
    const zmr::FbKernels& k = fb();
    k.synthesis(X, M, dctcos_3_WB, dctcos_4_WB);
    k.overlap_add(y, X, L, M, R, tab_proto);
}

void mpf_compensate(int32_t M, cplx16* X) {
    if (M < 4) return;
    M = std::min<int32_t>(M, MR_BINS);
    for (int i = 0; i <= M / 2 - 2; ++i) {
        const int16_t im = X[i + 1].im;
        X[M - 1 - i] = {X[i + 1].re, im == zfx::kQ15Min ? im : static_cast<int16_t>(-im)};
    }
    X[M / 2] = {0, 0};
}

void apply_sup_gain(const MR_struct* mr, cplx16* X, const int16_t* gain) {
    const int M = std::min<int>(mr->fb_bands, MR_BINS);
    if (M < 2) return;
    fb().gain(X, gain, M / 2);
}

void AF(MR_struct* mr, MR_sb_struct* sb, int32_t k, AEC_struct* aec) {
    if (!ready(mr, sb)) return;
    MR_blk_slots& s = sb->MR_cur_blk;
    if (aec != nullptr) {
        put(s.cur_fe_flag, mr_aec::fe_active(aec));
        put(sb->cur_fe_vad_long, mr_aec::fe_vad_long(aec));
        put(sb->cur_fe_vad_short, mr_aec::fe_vad_short(aec));
    }
    reference_analysis(mr, sb, k, aec);
    mic_analysis(mr, mic1_path(mr), s.cur_mic1_in, s.cur_mic1_exp, 6);
    mic_analysis(mr, mic2_path(mr), s.cur_mic2_in, s.cur_mic2_exp, 6);
}

void DL_AF(MR_struct* mr, MR_sb_struct* sb, int32_t k, AEC_struct* aec) {
    if (!ready(mr, sb)) return;
    MR_blk_slots& s = sb->MR_cur_blk;
    if (aec != nullptr) put(s.cur_fe_flag, mr_aec::fe_active(aec));
    reference_analysis(mr, sb, k, aec);
    mic_analysis(mr, mic1_path(mr), s.cur_mic1_in, s.cur_mic1_exp, 5);
}

void Fe_AF(MR_struct* mr, MR_sb_struct* sb, int32_t k, AEC_struct* aec) {
    if (!ready(mr, sb)) return;
    reference_analysis(mr, sb, k, aec);
}

void DL_SF(MR_hist_struct* hist, MR_struct* mr, MR_sb_struct* sb) {
    if (hist == nullptr || !ready(mr, sb)) return;
    cplx16* X = sb->MR_cur_blk.cur_mic1_out;
    if (X == nullptr) return;
    mpf_compensate(mr->fb_bands, X);
    synthesis_filter(X, hist->hist_syn, mr->fb_len, mr->fb_bands, mr->fb_block, proto_of(mr));
    std::memcpy(mr->stage_ref, hist->hist_syn, sizeof(int16_t) * size_t(mr->fb_block));
}

void speech_band_analysis(MR_struct* mr, MR_sb_struct* sb) {
    if (mr == nullptr || sb == nullptr) return;
    const int R = zfx::clamp<int>(mr->fb_block, 0, MR_CARRY_LEN);
    int p = wrap(mr->sb_phase, MR_SB_PHASES);
    int q = (p + MR_SB_PHASES / 4) % MR_SB_PHASES;
    const int s = wrap(mr->sb_pos - R, MR_MAX_TAPS);
    mr->sb_pos = static_cast<int16_t>(s);
    // Oldest sample first; each stored as x e^(+j 2 pi p / 96), the newest at s.
    int w = (s + R - 1) % MR_MAX_TAPS;
    for (int i = 0; i < R; ++i) {
        const int16_t cp = band0pb_cos_table[p], cq = band0pb_cos_table[q];
        const int16_t x1 = mr->stage_mic1[i], x2 = mr->stage_mic2[i];
        mr->sb_ring_mic1[w] = {zfx::mul_r_q15(x1, cp), zfx::neg_q15(zfx::mul_r_q15(x1, cq))};
        mr->sb_ring_mic2[w] = {zfx::mul_r_q15(x2, cp), zfx::neg_q15(zfx::mul_r_q15(x2, cq))};
        p = (p + 1) % MR_SB_PHASES;
        q = (q + 1) % MR_SB_PHASES;
        w = (w + MR_MAX_TAPS - 1) % MR_MAX_TAPS;
    }
    mr->sb_phase = static_cast<int16_t>(p);
    const int16_t* proto = proto_of(mr);
    int32_t r1 = 0, i1 = 0, r2 = 0, i2 = 0;
    for (int t = 0; t < MR_MAX_TAPS; ++t) {
        const int idx = (s + t) % MR_MAX_TAPS;
        r1 = zfx::mac_q15_q31(r1, mr->sb_ring_mic1[idx].re, proto[t]);
        i1 = zfx::mac_q15_q31(i1, mr->sb_ring_mic1[idx].im, proto[t]);
        r2 = zfx::mac_q15_q31(r2, mr->sb_ring_mic2[idx].re, proto[t]);
        i2 = zfx::mac_q15_q31(i2, mr->sb_ring_mic2[idx].im, proto[t]);
    }
    MR_blk_slots& sl = sb->MR_cur_blk;
    if (sl.cur_sband_mic1 != nullptr)
        *sl.cur_sband_mic1 = {zfx::round_q31_q15(r1), zfx::round_q31_q15(i1)};
    if (sl.cur_sband_mic2 != nullptr)
        *sl.cur_sband_mic2 = {zfx::round_q31_q15(r2), zfx::round_q31_q15(i2)};
}

}  // extern "C"
