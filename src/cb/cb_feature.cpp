// CB feature path: the sub-band blocks that the handset dispatch hands over
// (microphone 1, microphone 2, DMNR output; 16 bands of the last 20 blocks) are
// rotated to a common phase reference, completed with the previous frame's
// blocks, resolved by a 20-point DFT per band into 33.3 Hz bins, squared,
// folded onto one fine grid (neighbouring bands overlap by five bins),
// resampled onto the 256 CB bins and smoothed over frames. The two microphone
// rings also drive a GCC-PHAT search over 25 look directions.
//
// Ring layout (cb_sb_ring): row b is band b, slot 19 the newest block, each slot
// a packed complex i16 (real part in the low half). Read as one flat array E of
// 340 words, row b slot m is E[20 b + m].
#include <algorithm>
#include <cstring>

#include "cb/cb_fixed.h"
#include "cb/cb_stages.h"
#include "dsp/fixed_point.h"

namespace {

constexpr int kSlots = CB_RING_SLOTS;  // 20 blocks per band, also the DFT length
constexpr int kBands = CB_RING_BANDS;  // 16
constexpr int kGroups = 4;             // band groups b mod 4 share a rotation phase
constexpr int kPhases = 40;            // rotation phase steps per turn
constexpr int kHistory = 7;            // slots kept from the previous frame
constexpr int kRingWords = CB_RING_ROWS * CB_RING_SLOTS;  // 340
constexpr int kUsed = 310;                                // entries kept after re-indexing
constexpr int kShift = 10;                                // re-indexing shift (half a band's bins)
constexpr int kFine = 235;                                // fine grid points 0..234
constexpr int kFineStep = 15;                             // fine points per band spacing
constexpr int kGccFirst = 15;                             // first entry of the GCC search
constexpr int kPhasorTurn = 480;
constexpr int kQuarterTurn = 120;

// Phase step per slot of each band group, in 1/40 turns.
const int32_t kRotStep[kGroups] = {19, 29, 39, 9};

static_assert(sizeof(cb_sb_ring) == kRingWords * sizeof(uint32_t), "a ring is 340 words");
static_assert(kUsed + kShift <= kRingWords, "re-indexing stays inside the ring");

int16_t re_of(uint32_t w) {
    return static_cast<int16_t>(static_cast<uint16_t>(w & 0xFFFFu));
}
int16_t im_of(uint32_t w) {
    return static_cast<int16_t>(static_cast<uint16_t>(w >> 16));
}
uint32_t pack(int16_t re, int16_t im) {
    return uint32_t(uint16_t(re)) | (uint32_t(uint16_t(im)) << 16);
}

int32_t mod(int64_t v, int32_t m) {
    return static_cast<int32_t>(((v % m) + m) % m);
}

uint32_t* flat(cb_sb_ring* r) {
    return reinterpret_cast<uint32_t*>(r);
}

struct Rings {
    cb_sb_ring* ring[3];
    bool ok() const { return ring[0] != nullptr && ring[1] != nullptr && ring[2] != nullptr; }
};

// The conjugate of z (ca + j sa), each part rounded to 16 bits.
uint32_t rotate(uint32_t z, int16_t ca, int16_t sa) {
    const int16_t re = re_of(z), im = im_of(z);
    const int32_t r = zfx::sub_q31(zfx::mul_q15_q31(re, ca), zfx::mul_q15_q31(im, sa));
    const int32_t i = zfx::add_q31(zfx::mul_q15_q31(re, sa), zfx::mul_q15_q31(im, ca));
    return pack(zfx::round_q31_q15(r), zfx::neg_q15(zfx::round_q31_q15(i)));
}

// Step 1: the frame's new slots first..19 of every band, group by group, each
// slot turned one phase step further; the phase of a group returns to its start
// after 40 slots (three frames).
void rotate_new_slots(cb_postfiltering* pf, const Rings& r, int first) {
    for (int g = 0; g < kGroups; ++g) {
        int32_t p = mod(pf->rot_phase[g], kPhases);
        for (int s = first; s < kSlots; ++s) {
            p = mod(int64_t(p) - kRotStep[g], kPhases);
            const int16_t ca = zcb::rot_tab[p];
            const int16_t sa = zcb::rot_tab[mod(int64_t(p) - 10, kPhases)];
            for (int b = g; b < kBands; b += kGroups)
                for (cb_sb_ring* ring : r.ring) ring->slot[b][s] = rotate(ring->slot[b][s], ca, sa);
        }
        pf->rot_phase[g] = p;
    }
}

// Step 2: the slots before the frame's first come from the previous frame's last
// seven (a 14-block frame needs six of them), then the history takes this
// frame's last seven.
void restore_history(cb_postfiltering* pf, const Rings& r, int first) {
    for (int i = 0; i < 3; ++i)
        for (int b = 0; b < kBands; ++b) {
            uint32_t* row = r.ring[i]->slot[b];
            uint32_t* hist = pf->slot_hist[i][b];
            for (int s = 0; s < first; ++s) row[s] = hist[kHistory - first + s];
            for (int e = 0; e < kHistory; ++e) hist[e] = row[kSlots - kHistory + e];
        }
}

// The 20-point transform's cosines and sines from a cosine table read at
// index n k (and n k + 5 for the negated sine), as pairs that multiply the
// interleaved parts of a sample: output k's real part is the sum over n of
// re_n c + im_n s and its imaginary part that of im_n c + re_n (-s).
struct DftBasis {
    int16_t re_pair[kSlots][2 * kSlots];  // (c, s) for (re_n, im_n)
    int16_t im_pair[kSlots][2 * kSlots];  // (-s, c) for (re_n, im_n)
};

void basis_from(const int16_t* T, DftBasis& b) {
    for (int k = 0; k < kSlots; ++k)
        for (int n = 0; n < kSlots; ++n) {
            const int16_t c = T[n * k], ns = T[n * k + 5];  // ns = -sin
            b.re_pair[k][2 * n] = c;
            b.re_pair[k][2 * n + 1] = zfx::neg_q15(ns);
            b.im_pair[k][2 * n] = ns;
            b.im_pair[k][2 * n + 1] = c;
        }
}

// Sum over the 20 samples of the pair products, exact: each 16-bit product
// fits 32 bits, the sum is formed in 64.
int64_t pair_sum(const int16_t* x, const int16_t* w) {
    int64_t acc = 0;
    for (int n = 0; n < 2 * kSlots; ++n) acc += int32_t(x[n]) * w[n];
    return acc;
}

void dft20(uint32_t* row, const DftBasis& b) {
    int16_t x[2 * kSlots];
    for (int n = 0; n < kSlots; ++n) {
        x[2 * n] = re_of(row[n]);
        x[2 * n + 1] = im_of(row[n]);
    }
    for (int k = 0; k < kSlots; ++k) {
        const int64_t re = 2 * pair_sum(x, b.re_pair[k]);
        const int64_t im = 2 * pair_sum(x, b.im_pair[k]);
        row[k] = pack(zfx::round_q31_q15(zfx::sat_q31(re)), zfx::round_q31_q15(zfx::sat_q31(im)));
    }
}

// Steps 3 and 4: the DFT of every band, then entry 20 r + m holds bin 10 + m of
// band r (m < 10) or bin m - 10 of band r + 1 (m >= 10).
void transform_and_reindex(const Rings& r) {
    DftBasis basis;
    basis_from(dctcos_NB_ABF, basis);
    for (cb_sb_ring* ring : r.ring) {
        for (int b = 0; b < kBands; ++b) dft20(ring->slot[b], basis);
        uint32_t* E = flat(ring);
        std::memmove(E, E + kShift, kUsed * sizeof(uint32_t));
    }
}

// Q * w >> 15 (or >> 16), saturated.
int32_t weighted(int32_t q, int32_t w, int shift) {
    return zfx::sat_q31((int64_t(q) * w) >> shift);
}

constexpr int32_t kEdgeWeight = 61440;  // 30/32 in Q16

// Step 9: first-order smoothing with weight 1/16 on the new value.
void smooth(int32_t* pow, const int32_t* T) {
    for (int n = 0; n < CB_BINS; ++n)
        pow[n] = zfx::add_q31(pow[n] >> 4, zfx::sub_q31(T[n], T[n] >> 4));
}

// Steps 6 to 9 for one ring.
void ring_power(cb_sb_ring* ring, int32_t* pow) {
    uint32_t* E = flat(ring);
    zcb::feature_powers(E);
    int32_t Q[kFine], T[CB_BINS];
    zcb::fold_fine_grid(E, Q);
    zcb::resample_cb_bins(Q, T);
    smooth(pow, T);
}

// ---- GCC-PHAT ----------------------------------------------------------------------

// X = 2 a conj(b), each part saturated to 32 bits (the negated b.im saturating).
void cross_spectrum(uint32_t a, uint32_t b, int32_t* X) {
    const int64_t are = re_of(a), aim = im_of(a), bre = re_of(b), bim = im_of(b);
    const int64_t neg_bim = zfx::neg_q15(im_of(b));
    X[0] = zfx::sat_q31(2 * are * bre + 2 * aim * bim);
    X[1] = zfx::sat_q31(2 * aim * bre + 2 * are * neg_bim);
}

// Smoothed magnitude (3/4 old, 1/4 new), never 0.
int32_t smooth_magnitude(int32_t old_mag, const int32_t* X) {
    const int64_t m = zfx::add_q31(zfx::abs_q31(X[0]), zfx::abs_q31(X[1]));
    const int64_t v = ((3 * int64_t(old_mag)) >> 2) + (m - ((3 * m) >> 2));
    const int32_t r = zfx::sat_q31(v);
    return r == 0 ? 1 : r;
}

int16_t smooth_phat(int16_t old_v, int16_t n) {
    const int32_t a = zfx::sat_q31(int64_t(58982) * old_v);
    const int32_t b = zfx::sat_q31(int64_t(6552) * n);
    return static_cast<int16_t>(zfx::add_q31(a, b) >> 16);
}

// Entries shared by two neighbouring bands count half in the steered response.
int shared_entry(int f) {
    return f >= 25 && f < 155 && (f - 25) % 20 < 10 ? 1 : 0;
}

// Step 4 of the update: the response of look direction d (a delay of 12 - d
// samples between the microphones).
int32_t steered_response(const cb_GCC* g, int d, int last, int shift) {
    const int step = 12 - d;  // the phasor index f (12 - d) modulo 480, stepped
    int m = mod(int64_t(kGccFirst) * step, kPhasorTurn);
    int32_t acc = 0;
    for (int f = kGccFirst; f < last; ++f) {
        const int m2 =
            m + kQuarterTurn < kPhasorTurn ? m + kQuarterTurn : m + kQuarterTurn - kPhasorTurn;
        const int16_t* p = g->phat[f - kGccFirst];
        const int32_t t = zfx::sub_q31(zfx::mul_q15_q31(p[0], phasor_re_NOR[m]),
                                       zfx::mul_q15_q31(p[1], phasor_re_NOR[m2]));
        const int32_t u =
            static_cast<int32_t>((int64_t(t >> (shift + shared_entry(f))) * 35210) >> 16);
        acc = zfx::add_q31(acc, u);
        m += step;
        if (m >= kPhasorTurn) m -= kPhasorTurn;
        if (m < 0) m += kPhasorTurn;
    }
    return acc;
}

int dir_index(int32_t d) {
    return zfx::clamp<int32_t>(d, 0, CB_LOOK_DIRS - 1);
}

}  // namespace

namespace zcb {

constexpr int32_t resample_weight(int k) {
    return (2 * k + 1) * 1024;
}
const int32_t resample_w[15] = {
    resample_weight(0),  resample_weight(1),  resample_weight(2),  resample_weight(3),
    resample_weight(4),  resample_weight(5),  resample_weight(6),  resample_weight(7),
    resample_weight(8),  resample_weight(9),  resample_weight(10), resample_weight(11),
    resample_weight(12), resample_weight(13), resample_weight(14),
};

// Step 6: 2 re^2 + 2 im^2 of the halved parts, plus 1.
void feature_powers(uint32_t* E) {
    for (int i = 0; i < kUsed; ++i) {
        const int16_t re = static_cast<int16_t>(re_of(E[i]) >> 1);
        const int16_t im = static_cast<int16_t>(im_of(E[i]) >> 1);
        const int32_t p = zfx::add_q31(zfx::mul_q15_q31(re, re), zfx::mul_q15_q31(im, im));
        E[i] = static_cast<uint32_t>(zfx::add_q31(p, 1));
    }
    for (int i = kUsed; i < kSlots * kBands; ++i) E[i] = 0;
}

// Step 7: bin k of band B (entry 20 B + k - 10) lies at fine point 15 B + k - 10;
// band 0's bins 0..9 have no entry. Overlapping bins add with saturation.
void fold_fine_grid(const uint32_t* E, int32_t* Q) {
    for (int f = 0; f < kFine; ++f) Q[f] = 0;
    for (int B = 0; B < kBands; ++B)
        for (int k = 0; k < kSlots; ++k) {
            const int e = kSlots * B + k - kShift;
            if (e < 0) continue;
            const int f = kFineStep * B + k - kShift;
            Q[f] = zfx::add_q31(Q[f], static_cast<int32_t>(E[e]));
        }
}

// Step 8: CB bin n covers the fine interval ((n - 1/2) 15/16, (n + 1/2) 15/16);
// every 16 CB bins span 15 fine points, so each group of 16 has one bin inside a
// single fine point (weight 30/32) and 15 that straddle two.
void resample_cb_bins(const int32_t* Q, int32_t* T) {
    T[0] = weighted(Q[0], kEdgeWeight, 16);
    for (int k = 0; k <= 6; ++k)
        T[1 + k] = zfx::add_q31(weighted(Q[k], resample_w[8 + k], 15),
                                weighted(Q[k + 1], resample_w[6 - k], 15));
    for (int j = 0; j < 15; ++j) {
        const int base = 7 + kFineStep * j;
        T[8 + 16 * j] = weighted(Q[base], kEdgeWeight, 16);
        for (int k = 0; k < 15; ++k)
            T[9 + 16 * j + k] = zfx::add_q31(weighted(Q[base + k], resample_w[k], 15),
                                             weighted(Q[base + k + 1], resample_w[14 - k], 15));
    }
    for (int n = 247; n < CB_BINS; ++n) T[n] = 0;
}

}  // namespace zcb

extern "C" {

void ABF_FIXED_DFT(uint32_t* row, const int16_t* T) {
    DftBasis basis;
    basis_from(T, basis);
    dft20(row, basis);
}

void DFT_update_GCC(cb_struct* cb, const uint32_t* E1, const uint32_t* E2) {
    cb_GCC* g = cb->gcc_ptr;
    if (g == nullptr || cb->data.fe_flag != 0) return;  // frozen during far-end activity
    const cb_ctrl& c = cb->ctrl;

    // Cross spectrum, its smoothed magnitude, the phase transform and the
    // coherence of entries 20..39.
    int32_t coh = 0;
    for (int k = 0; k < CB_GCC_ENTRIES; ++k) {
        int32_t* X = g->cross[k];
        cross_spectrum(E1[kGccFirst + k], E2[kGccFirst + k], X);
        g->cross_mag[k] = smooth_magnitude(g->cross_mag[k], X);
        for (int part = 0; part < 2; ++part)
            g->phat[k][part] =
                smooth_phat(g->phat[k][part], div_s_32_vot(X[part], g->cross_mag[k]));
        if (k >= 5 && k < 25) {
            const int32_t p = zfx::add_q31(zfx::mul_q15_q31(g->phat[k][0], g->phat[k][0]),
                                           zfx::mul_q15_q31(g->phat[k][1], g->phat[k][1]));
            const int32_t s = Fixed_sqrt(static_cast<uint32_t>(p));
            coh = zfx::sat_q15(coh + (((s >> 4) * 26214) >> 15));
        }
    }
    g->coh_sum = static_cast<int16_t>(coh);

    // Steered response over the look directions; the first maximum wins and no
    // positive response leaves the direction as it was.
    const bool narrow = c.gcc_narrow != 0;
    const int last = narrow ? 80 : 160;
    const int shift = narrow ? 5 : 6;
    g->steer_max = 0;
    for (int d = 0; d < CB_LOOK_DIRS; ++d) {
        const int32_t acc = steered_response(g, d, last, shift);
        g->steer[d] = acc;
        if (acc > g->steer_max) {
            g->steer_max = acc;
            g->steer_dir = static_cast<int16_t>(d);
        }
    }

    const int first = dir_index(c.gcc_range_start);
    const int end = std::max(first, dir_index(c.gcc_range_end));
    g->range_max = 0;
    for (int d = first; d <= end; ++d) g->range_max = std::max(g->range_max, g->steer[d]);

    g->beam_flag = 0;
    if (c.beam_dir >= 1) {
        const int16_t high = static_cast<int16_t>(g->steer[dir_index(c.beam_dir)] >> 16);
        g->beam_flag = static_cast<int16_t>(int16_t(c.beam_thd) < high ? 32767 : 0);
    }

    cb_data& out = cb->data;
    out.beam_flag = static_cast<uint16_t>(g->beam_flag);
    out.gcc_range_peak = static_cast<uint16_t>(g->range_max >> 16);
    out.gcc_peak = g->steer_max;
    out.gcc_dir = g->steer_dir;
}

void cb_feature_to_power_interpolation(cb_struct* cb, cb_postfiltering* pf) {
    if (cb == nullptr || pf == nullptr) return;
    const Rings r{{pf->ring_mic1, pf->ring_mic2, pf->ring_out}};
    if (!r.ok()) return;
    const int first = cb->mr_phase == 1 ? 6 : 7;  // 14 or 13 blocks this frame
    rotate_new_slots(pf, r, first);
    restore_history(pf, r, first);
    transform_and_reindex(r);
    DFT_update_GCC(cb, flat(r.ring[0]), flat(r.ring[1]));
    ring_power(r.ring[0], pf->pow_mic1);
    ring_power(r.ring[1], pf->pow_mic2);
    ring_power(r.ring[2], pf->pow_out);
}

}  // extern "C"
