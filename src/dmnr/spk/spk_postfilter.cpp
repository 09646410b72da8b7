// The loudspeaker post-filter's driver and transforms. Per band it keeps the
// last 8 sub-band samples of five signals; every 4th block (an update block) it
// windows them, transforms them with an 8-point DFT into fine bins, estimates
// and applies a gain per critical band, transforms back and overlap-adds with a
// hop of 4 blocks, so the post-filtered output lags the beamformer by 7 blocks.
// After band 15 of an update block the voice tracking runs on the fine spectra.
#include <algorithm>
#include <cstring>

#include "dmnr/dmnr_lifecycle.h"
#include "dmnr/spk/spk_stages.h"
#include "mainroutine/mr_struct.h"

extern "C" {

// Replaces the 16 band words of a block, in place, with a gain-weighted, delayed version of
// themselves. The driver pushes each block into per-band rings; on update blocks it normalises and
// transforms each band, has its gains estimated, then resynthesises four samples per band, which
// that block and the next three hand out one by one. PF_spk carries the state between calls:
// norm_shift ties the analysis scaling to the synthesis, and pf_running tells whether the rings
// are continuous. With the post-filter off, the block is overwritten by the main microphone's
// history instead.
const int16_t ABF_KBD[8] = {638, 14266, 29498, 32760, 32760, 29498, 14266, 638};
// Width in fine bins of the critical bands of each band, so 8 means one gain for the whole band.
// Bands 1 to 5 are the ones with a width below 8, and calc_FFT_spk and apply_PF_and_calc_FFT
// hard-code that same range as the bands to transform; change them together.
const int16_t ABF_CB_width[16] = {8, 1, 1, 2, 4, 4, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
// Q15 twiddles of ABF_DIF_FFT: entry i belongs to the angle 45 (i + 1) degrees. Angle 0 has no
// entry, because the butterfly handles j = 0 itself.
const int16_t ABF_FFT_Cos[4] = {23169, 0, -23169, -32768};
const int16_t ABF_FFT_Sin[4] = {-23169, -32768, -23169, 0};
const int16_t ABF_FFT_Sin_Inv[4] = {23169, 32767, 23169, 0};

}  // extern "C"

namespace {

using zdmnr::clear;
using zdmnr::im;
using zdmnr::pack;
using zdmnr::re;

constexpr int kBands = DMNR_BANDS;
constexpr int kFine = DMNR_SPK_FINE;
constexpr int16_t kRootEight = 23170;  // 2 sqrt(2) = 4 x 23170 / 32768
using Vec = int16_t[kFine][2];

// Unsigned, so that the masks and the "- 1" in fill_rings wrap properly: a count of 0 gives slot
// 7.
uint32_t count(const DMNR_spk_bankB* b) {
    return static_cast<uint32_t>(b->blk_count);
}
bool update_block(const DMNR_spk_bankB* b) {
    return (count(b) & 3u) == 0;
}

void reorder_band(Vec& v, int band) {
    zdmnr::pivot_reorder(v, ABF_CB_swap_table_spk[band & 15]);
}

// A component times a Q15 weight, rounded and saturated.
int16_t weighted(int16_t x, int16_t w) {
    return zfx::mul_r_q15(x, w);
}

// x 2 sqrt(2): the weight 23170 rounded, then shifted left by 2 with saturation.
void scale_root_eight(const Vec& in, Vec& out) {
    // Each component depends only on itself, so in and out may be the same array. Example: 1000
    // becomes 707 after the weight and 2828 after the shift.
    for (int n = 0; n < kFine; ++n)
        for (int c = 0; c < 2; ++c) out[n][c] = zfx::shl_q15(weighted(in[n][c], kRootEight), 2);
}

void copy_vec(const Vec& in, Vec& out) {
    std::memcpy(out, in, sizeof(Vec));
}

void dft(Vec& v, bool inverse) {
    // Only the choice of sine table sets the direction; the flag passed along is not read by
    // ABF_FIXED_DFT_spk.
    ABF_FIXED_DFT_spk(&v[0][0], 3, 1, inverse ? 1 : 0, dctcos_NB, dctcos_1_NB,
                      inverse ? dctcos_22_NB : dctcos_2_NB);
}

// ---- windowing -----------------------------------------------------------------------

// The 8 slots of a band's ring, oldest first, windowed into v.
void window(const uint32_t* ring, uint32_t c, Vec& v) {
    for (int n = 0; n < kFine; ++n) {
        // fill_rings wrote the newest sample to slot c - 1, so slot c holds the oldest. With c =
        // 12 the slots are read 4, 5, 6, 7, 0, 1, 2, 3.
        const uint32_t x = ring[(c + uint32_t(n)) & 7u];
        v[n][0] = weighted(re(x), ABF_KBD[n]);
        v[n][1] = weighted(im(x), ABF_KBD[n]);
    }
}

// Takes the running minimum h and returns it lowered, so that one value can be carried across
// several vectors.
int headroom(const Vec& v, int h) {
    for (int n = 0; n < kFine; ++n) h = std::min({h, zfx::cls_q15(v[n][0]), zfx::cls_q15(v[n][1])});
    return h;
}

void shift_down(Vec& v, int r) {
    for (int n = 0; n < kFine; ++n)
        for (int c = 0; c < 2; ++c)
            if (v[n][c] != 0) v[n][c] = static_cast<int16_t>(v[n][c] >> r);
}

// ---- gain application, inverse and overlap-add ------------------------------------------

bool speech_likely(const DMNR_spk_bankB* b) {
    // Both sources are held against 8192, a quarter of the Q15 range: the low-band VAD of the
    // current main microphone in stationary-only mode, else the voice-tracking probability.
    if (b->pf_stationary_only != 0)
        return (b->frame_main_mic == DMNR_MAIN_MIC1 ? b->vad1_lo : b->vad2_lo) > 8192;
    return b->vt.vt_vad_prob > 8192;
}

// The clamp: at least 15 critical bands below the threshold, no speech, and not
// switched off.
bool clamp_on(const DMNR_spk_bankB* b) {
    // Counts one gain per critical band, read at its first bin; the widths give 35 critical bands
    // in total. It has to run before apply_PF_and_calc_FFT starts lowering gains in place, or the
    // count would include clamped values.
    const PF_spk* pf = b->pf;
    int low = 0;
    for (int k = 0; k < kBands; ++k)
        for (int i = 0; i < kFine; i += zdmnr::cb_width(k))
            if (pf->applied_gain[k][i] < pf->clamp_thd) ++low;
    return low >= 15 && b->pf_clamp_off == 0 && !speech_likely(b);
}

// The mean gain of band 1 (its 8 one-bin critical bands), before it is clamped.
int16_t band1_mean(const PF_spk* pf) {
    int32_t m = 0;
    // Each gain is divided before summing, which drops its low three bits: eight gains of 32767
    // give 8 x 4095 = 32760.
    for (int i = 0; i < kFine; ++i) m += pf->applied_gain[1][i] >> 3;
    return zfx::sat_q15(m);
}

void synthesis(PF_spk* pf, int k, Vec& v) {
    // Forward and inverse paths together scale by 8, and the analysis already shifted right by
    // norm_shift, so the rest of the 3 bits is removed here. With norm_shift 2: 8 / 4 = 2, and a
    // shift by 1 restores unity.
    const int r = 3 - zfx::clamp<int>(pf->norm_shift[k], 0, 3);
    for (int n = 0; n < kFine; ++n)
        for (int c = 0; c < 2; ++c) {
            // The window is applied a second time here. Its squares four apart add up to about one
            // (638 and 32760, 14266 and 29498), so the overlapped halves sum to the original
            // level.
            const int16_t w = weighted(static_cast<int16_t>(v[n][c] >> r), ABF_KBD[n]);
            // The first half must read ola_state before the second half overwrites the same
            // entries for the next update block; ascending n guarantees this.
            if (n < 4)
                pf->out_ring[k][n][c] = zfx::add_q15(w, pf->ola_state[k][n][c]);
            else
                pf->ola_state[k][n - 4][c] = w;
        }
}

// A post-filter that was off starts again from empty rings: blocks it did not
// see are not replayed.
void restart_if_resumed(PF_spk* pf) {
    if (pf->pf_running != 0) return;
    clear(pf->ring_out);
    clear(pf->ring_mic1);
    clear(pf->ring_ref);
    clear(pf->ring_mic1_vt);
    clear(pf->ring_mic2);
    clear(pf->ola_state);
    clear(pf->out_ring);
    pf->pf_running = 1;
}

void fill_rings(DMNR_spk_bankB* b, int k, const uint32_t* out) {
    PF_spk* pf = b->pf;
    const uint32_t slot = (count(b) - 1u) & 7u;
    pf->ring_out[k][slot] = out[k];
    pf->ring_mic1[k][slot] = b->mic1_prev[k];
    pf->ring_ref[k][slot] = b->abm_out[k];
    pf->ring_mic1_vt[k][slot] = b->mic1_prev[k];
    pf->ring_mic2[k][slot] = b->mic2_prev[k];
}

}  // namespace

extern "C" {

// Takes the beamformer output from cur_mic1_out and writes the result back to the same place. Null
// pointers or a state without its linked parts leave the block untouched.
void ABF_postfiltering_spk(MR_sb_struct* ws, const int16_t* es_gain, DMNR_spk_bankB* b) {
    if (ws == nullptr || ws->MR_cur_blk.cur_mic1_out == nullptr || es_gain == nullptr ||
        !zdmnr::spk_carved(b))
        return;
    cplx16* block = ws->MR_cur_blk.cur_mic1_out;
    PF_spk* pf = b->pf;
    calc_PF_Pre_parameters(b);
    // Runs ahead of the pf_on test, so a pending microphone switch is consumed even while the
    // post-filter is off.
    calc_MicSwitch_NoiseEstimate(b);
    if (b->pf_on == 0) {
        const uint32_t* main = b->frame_main_mic == DMNR_MAIN_MIC1 ? b->mic1_prev : b->mic2_prev;
        std::memcpy(block, main, sizeof(uint32_t) * size_t(zfx::clamp<int>(b->n_words, 0, 32)));
        // Marks the rings as interrupted, which makes restart_if_resumed clear them on the next
        // block with the post-filter on.
        pf->pf_running = 0;
        return;
    }
    uint32_t out[kBands];  // the beamformer output of the block's bands
    std::memcpy(out, block, sizeof out);
    restart_if_resumed(pf);
    const bool update = update_block(b);
    for (int k = 0; k < kBands; ++k) {
        // ref_underest is a single field shared by all bands, so it is set anew for each band
        // before that band's gain estimation.
        calc_PF_ABM_underestmiation(b, int16_t(k));
        fill_rings(b, k, out);
        // The rings are filled on every block, but the analysis runs only on update blocks.
        if (!update) continue;
        pf->norm_shift[k] = PF_fill_buffer_and_calc_FFT_norm(b, int16_t(k));
        calc_FFT_spk(b, uint16_t(k));
        ABF_CB_post_filtering_spk(int16_t(k), &pf->work_out[0][0], &pf->work_ref[0][0],
                                  &pf->work_mic1[0][0], &pf->work_mic2[0][0], pf->norm_shift[k],
                                  es_gain, b);
        // Waits for the last band, when calc_FFT_spk has refreshed the voice-tracking spectra of
        // bands 0 to 7 for this block.
        if (k == kBands - 1) gcc_phat(b);
    }
    pf->start_count = static_cast<int16_t>(std::max<int32_t>(pf->start_count - 1, 0));
    apply_PF_and_calc_FFT(b);
    // On an update block n is 0 and apply_PF_and_calc_FFT has just refilled out_ring; on the next
    // three blocks it returns at once and n = 1, 2, 3 reads the remaining samples.
    const uint32_t n = count(b) & 3u;
    for (int k = 0; k < kBands; ++k) out[k] = pack(pf->out_ring[k][n][0], pf->out_ring[k][n][1]);
    std::memcpy(block, out, sizeof out);
}

// Reads pf_hmin_mic1 and pf_start_mode, so both must be set beforehand. Gains start at 32767,
// which passes the signal practically unchanged.
void init_PF_spk(PF_spk* pf, const DMNR_spk_bankB* b) {
    clear(pf->work_out);
    clear(pf->work_mic1);
    clear(pf->work_ref);
    clear(pf->work_mic2);
    clear(pf->ring_out);
    clear(pf->ring_mic1);
    clear(pf->ring_ref);
    clear(pf->ring_mic1_vt);
    clear(pf->ring_mic2);
    clear(pf->work_vt1);
    clear(pf->work_vt2);
    clear(pf->ola_state);
    clear(pf->out_ring);
    clear(pf->pow_out);
    clear(pf->pow_ref);
    clear(pf->pow_mic1);
    clear(pf->pow_mic2);
    clear(pf->clean_snr);
    clear(pf->lt_pow_mic1);
    clear(pf->lt_pow_ref);
    clear(pf->gain_sm);
    clear(pf->saved_spec);
    clear(pf->norm_shift);
    pf->dd_alpha = 0;
    pf->pf_vad_b1 = pf->pf_vad_lo = 0;
    for (auto& row : pf->applied_gain) zdmnr::fill(row, int16_t(32767));
    zdmnr::fill(pf->band_gain, int16_t(32767));
    pf->pf_noise_level = 0;
    // The driver counts this down by one per block while the post-filter is on: mode 2 gives 128
    // blocks, mode 0 none.
    pf->start_count = static_cast<int16_t>(64 * (b->pf_start_mode & 3));
    // Until the first update block sets it, the floor is the microphone-1 one.
    pf->pf_hmin = pf->pf_hmin_mic1;
    pf->pf_tone_b2 = 0;
    pf->pf_running = 0;
}

// Windows five signals of a band and shifts them all right by one common amount, which keeps their
// relative levels. Returns that shift, 0 to 3, for the synthesis to undo. work_mic2 is not filled
// here but later, by calc_FFT_spk.
uint16_t PF_fill_buffer_and_calc_FFT_norm(DMNR_spk_bankB* b, int16_t band) {
    PF_spk* pf = b->pf;
    const int k = band & 15;
    const uint32_t c = count(b);
    window(pf->ring_out[k], c, pf->work_out);
    window(pf->ring_mic1[k], c, pf->work_mic1);
    window(pf->ring_ref[k], c, pf->work_ref);
    window(pf->ring_mic1_vt[k], c, pf->work_vt1);
    window(pf->ring_mic2[k], c, pf->work_vt2);
    int h = 15;
    for (const Vec* v :
         {&pf->work_out, &pf->work_mic1, &pf->work_ref, &pf->work_vt1, &pf->work_vt2})
        h = headroom(*v, h);
    if (h > 2) return 0;
    // Tops the smallest headroom up to 3 bits, the room needed for the factor 8 of the two
    // transforms: h = 1 gives a shift of 2.
    const int r = 3 - h;
    for (Vec* v : {&pf->work_out, &pf->work_mic1, &pf->work_ref, &pf->work_vt1, &pf->work_vt2})
        shift_down(*v, r);
    return static_cast<uint16_t>(r);
}

void calc_FFT_spk(DMNR_spk_bankB* b, uint16_t band) {
    PF_spk* pf = b->pf;
    const int k = band & 15;
    const bool split = k >= 1 && k <= 5;
    // Copies, because bands 0, 6 and 7 still need the untransformed work_vt2 for work_mic2 below
    // while voice tracking needs its spectrum.
    Vec v1, v2;
    if (split || k < 8) {
        copy_vec(pf->work_vt1, v1);
        copy_vec(pf->work_vt2, v2);
        dft(v1, false);
        dft(v2, false);
        reorder_band(v1, k);
        reorder_band(v2, k);
    }
    if (split) {
        for (Vec* v : {&pf->work_out, &pf->work_mic1, &pf->work_ref}) {
            dft(*v, false);
            reorder_band(*v, k);
        }
        copy_vec(v2, pf->work_mic2);
    } else {
        // A band with a single gain needs no fine bins, so it stays in the time domain and only
        // gets the scaling by 2 sqrt(2).
        for (Vec* v : {&pf->work_out, &pf->work_mic1, &pf->work_ref}) scale_root_eight(*v, *v);
        scale_root_eight(pf->work_vt2, pf->work_mic2);
    }
    if (k < 8) {
        std::memcpy(b->vt.vt_spec_mic1[kFine * k], v1, sizeof(Vec));
        std::memcpy(b->vt.vt_spec_mic2[kFine * k], v2, sizeof(Vec));
    }
}

void apply_PF_and_calc_FFT(DMNR_spk_bankB* b) {
    if (!update_block(b)) return;
    PF_spk* pf = b->pf;
    const bool clamp = clamp_on(b);
    int16_t m1 = 0;
    int32_t level = 0;
    for (int k = 0; k < kBands; ++k) {
        // Taken before band 1 is processed, as the loop below may lower its gains.
        if (k == 1) m1 = band1_mean(pf);
        Vec v;
        std::memcpy(v, pf->saved_spec[k], sizeof(Vec));
        const int w = zdmnr::cb_width(k);
        for (int i = 0; i < kFine; i += w) {
            int16_t& g = pf->applied_gain[k][i];
            // Adds the gain before any clamping. Bands 0 to 7 have 27 critical bands, so gains of
            // 32767 throughout end as a pf_gain_level of 19520.
            if (k <= 7) level = zfx::add_q31(level, 723 * int32_t(g));
            // The clamp only ever lowers a gain, down to the band 1 mean; band 0 and gains already
            // at or below the threshold keep their value.
            if (clamp && k >= 1 && g > m1 && g > pf->clamp_thd) g = m1;
            // Bypasses the gain of band 2 for this signal only; the stored applied_gain keeps its
            // value.
            const int16_t used = (k == 2 && pf->pf_tone_b2 == 1) ? int16_t(32767) : g;
            for (int j = i; j < i + w; ++j) {
                v[j][0] = weighted(v[j][0], used);
                v[j][1] = weighted(v[j][1], used);
            }
        }
        if (k >= 1 && k <= 5) {
            // The reordering is its own inverse, so applying it again restores the DFT order that
            // the inverse transform expects.
            reorder_band(v, k);
            dft(v, true);
        } else {
            scale_root_eight(v, v);
        }
        synthesis(pf, k, v);
    }
    pf->pf_gain_level = zfx::extract_h(zfx::sat_q31(2 * int64_t(level)));
}

void ABF_FIXED_DFT_spk(int16_t* buf, int16_t, int16_t, int16_t, const int16_t*,
                       const int32_t* table_cos, const int32_t* table_sin) {
    // Separate output, since every bin reads all eight inputs.
    int16_t out[kFine][2];
    for (int k = 0; k < kFine; ++k) {
        int64_t sr = 0, si = 0;
        for (int n = 0; n < kFine; ++n) {
            // The tables are stored in 2 x 2 blocks of (k, n), with a pair of entries per element,
            // the even one for the real sum and the odd one for the imaginary. k = 3, n = 5 gives
            // 32 + 16 + 4 + 2 = 54; the largest index used is 127.
            const int at = 32 * (k / 2) + 8 * (n / 2) + 4 * (k % 2) + 2 * (n % 2);
            const int64_t xr = 2 * int64_t(buf[2 * n]), xi = 2 * int64_t(buf[2 * n + 1]);
            sr += xr * table_cos[at] + xi * table_sin[at];
            si += xi * table_cos[at + 1] + xr * table_sin[at + 1];
        }
        // The sums are saturated to 16 bits: the headroom of the windowing does
        // not bound every bin of every input.
        out[k][0] = zfx::sat_q15((sr + 32768) >> 16);
        out[k][1] = zfx::sat_q15((si + 32768) >> 16);
    }
    std::memcpy(buf, out, sizeof out);
}

void ABF_DIF_FFT(int16_t* buf, int16_t inverse) {
    const int16_t* sin_t = inverse != 0 ? ABF_FFT_Sin_Inv : ABF_FFT_Sin;
    for (int half = 4; half >= 1; half >>= 1) {
        const int step = 4 / half;  // twiddle index step of this stage
        for (int g = 0; g < kFine; g += 2 * half)
            for (int j = 0; j < half; ++j) {
                int16_t* a = buf + 2 * (g + j);
                int16_t* c = buf + 2 * (g + j + half);
                // The differences are taken before a is overwritten with the sum, and in 32 bits
                // because they can exceed the 16-bit range.
                const int32_t dr = int32_t(a[0]) - c[0], di = int32_t(a[1]) - c[1];
                a[0] = zfx::add_q15(a[0], c[0]);
                a[1] = zfx::add_q15(a[1], c[1]);
                // In the first stage j = 1, 2, 3 uses entries 0, 1, 2; in the second j = 1 uses
                // entry 1; the last has only j = 0.
                const int64_t wc = j == 0 ? 32767 : ABF_FFT_Cos[j * step - 1];
                const int64_t ws = j == 0 ? 0 : sin_t[j * step - 1];
                c[0] = zfx::sat_q15((2 * dr * wc - 2 * di * ws + 32768) >> 16);
                c[1] = zfx::sat_q15((2 * di * wc + 2 * dr * ws + 32768) >> 16);
            }
    }
    // bit-reversed order back into natural order
    for (int c = 0; c < 2; ++c) {
        // Swaps elements 1 and 4, then 3 and 6; the other indices are their own bit reversal.
        std::swap(buf[2 + c], buf[8 + c]);
        std::swap(buf[6 + c], buf[12 + c]);
    }
}

void ABF_DIF_FFT_spk(int16_t* buf, int16_t inverse) {
    ABF_DIF_FFT(buf, inverse);
}

void calc_MicSwitch_NoiseEstimate(DMNR_spk_bankB* b) {
    if (b->mic_switch_flag == 0) return;
    // Only a switch to microphone 1 copies the noise estimate, at the first bin of each critical
    // band. The flag is cleared in either case, so a switch is handled once.
    if (b->sel_main_mic == DMNR_MAIN_MIC1)
        for (int k = 0; k < kBands; ++k)
            for (int i = 0; i < kFine; i += zdmnr::cb_width(k))
                b->lt_noise_out[k][i] = b->lt_noise_mic2[k][i];
    b->mic_switch_flag = 0;
}

void calc_PF_ABM_underestmiation(DMNR_spk_bankB* b, int16_t band) {
    PF_spk* pf = b->pf;
    pf->ref_underest = 32767;
    // Full scale, meaning no reduction, stays in place in mode 1 or while the voice probability is
    // at most a quarter.
    if (b->pf_abm_underest_mode == 1 || b->vt.vt_vad_prob <= 8192) return;
    pf->ref_underest = pf->ref_underest_cfg;
    if (band < 3) return;
    // Modes 2 and 3 scale the configured value by about 0.501 and 0.251 from band 3 upwards: 20000
    // becomes 10023 or 5023. Other modes use it as it is.
    if (b->pf_abm_underest_mode == 2)
        pf->ref_underest = static_cast<int16_t>((int32_t(pf->ref_underest) * 32844) >> 16);
    else if (b->pf_abm_underest_mode == 3)
        pf->ref_underest = static_cast<int16_t>((int32_t(pf->ref_underest) * 16462) >> 16);
}

}  // extern "C"
