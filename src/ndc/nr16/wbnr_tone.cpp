// Tone detection of the 16 kHz noise reducer: a stationary bin with a steep
// drop above it (the standard detector) or a dominant, stationary peak that
// repeats from hop to hop (the hands-free detector) sets the tone hangover,
// which freezes the noise estimate and shields the tone's bins.
#include <cstdlib>

#include "dsp/fixed_point.h"
#include "ndc/nr16/nr16_stages.h"

namespace {

constexpr uint16_t kHoldUl = 2;  // hops a detection holds on the uplink
constexpr uint16_t kHoldDl = 3;
constexpr int32_t kSignificant = 65536;  // bin power (at the current scale) that must be steady
constexpr int kHfFirst = 7;              // bins of the hands-free detector's power
constexpr int kHfLast = 65;
constexpr int kHfPeakLo = 9;  // search range of the main peak
constexpr int kHfPeakHi = 63;
constexpr int kHfSecondLo = 16;  // search range of the second peak
constexpr int kHfMinSpacing = 5;
constexpr int32_t kHfDominant = 8192;  // 128 x a ratio of 64
constexpr int32_t kHfClear = 513;      // 128 x a ratio of about 4
constexpr uint16_t kHfNoBin = 63;

void count_down(nr_chan* ch) {
    if (ch->tone_cnt > 0) ch->tone_cnt = static_cast<uint16_t>(ch->tone_cnt - 1);
}

// Power of bin k into the per-bin scratch; the 32-bit power is returned.
int32_t store_power(NR_struct* nr, const int32_t* spec, int k) {
    const int32_t p = zwb::bin_power(spec, k);
    nr->bin_work[k] = static_cast<int16_t>(p >> 16);
    return p;
}

int16_t max_of(const int16_t* x, int from, int count) {
    int16_t m = x[from];
    for (int i = from + 1; i < from + count; ++i)
        if (x[i] > m) m = x[i];
    return m;
}

int32_t sum5(const int16_t* x, int centre) {
    int32_t s = 0;
    for (int i = centre - 2; i <= centre + 2; ++i) s += x[i];
    return s;
}

void clear_tracker(NR_struct* nr) {
    nr->hf_tone_bin = kHfNoBin;
    nr->hf_tone_level = 0;
}

}  // namespace

extern "C" {

void WB_NR_ToneDetection(NR_struct* nr, nr_chan* ch, nr_chan*) {
    count_down(ch);
    const bool ul = zwb::uplink(nr);
    const int32_t* spec = ch->fft_buf;
    const int e2 = 2 * ch->spec_exp + 2;
    const int start = zfx::clamp<int>(ul ? nr->tone_bin_ul : nr->tone_bin_dl, 1, zwb::kBins - 1);
    const int end = zfx::clamp<int>(nr->tone_bin_end, 0, zwb::kBins - 1);
    const int w = zfx::clamp<int>(nr->tone_half_win, 1, zwb::kBins / 2);
    const int d = e2 - ch->prev_power_exp;
    const int guard_end = nr->tone_half_win + nr->tone_guard_end;

    // Stationarity: every significant bin within a factor 2^m of the previous hop.
    for (int k = start; k <= end; ++k) {
        const int32_t p = store_power(nr, spec, k);
        if (zfx::shl_q31(p, e2 < 32 ? e2 : 32) < kSignificant) continue;
        const int m = !ul && k < guard_end ? 6 : 2;
        const int16_t lo = zwb::hi16(zfx::shl_q31(p, d - m < 32 ? d - m : 32));
        const int16_t hi = zwb::hi16(zfx::shl_q31(p, d + m < 32 ? d + m : 32));
        const int16_t prev = ch->prev_power[k - 1];
        if (prev < lo || prev > hi) return;
    }
    if (end - 2 * w <= start) return;

    // A peak whose next w bins lie 30 dB down (20 dB in the low and guard ranges).
    const int16_t* bw = nr->bin_work;
    for (int k = start; k <= end - 2 * w - 1; ++k) {
        const int32_t m1 = max_of(bw, k, w);
        const int32_t m2 = max_of(bw, k + w, w);
        const bool low_range = k <= nr->tone_bin_dl + 1;
        const bool guard_range = nr->lowband_end <= k && k < nr->tone_guard_end;
        if (m2 < (68 * m1) >> 16 || (m2 < (656 * m1) >> 16 && (low_range || guard_range))) {
            ch->tone_cnt = ul ? kHoldUl : kHoldDl;
            return;
        }
    }
}

void WB_NR_ToneDetection_HandFree(NR_struct* nr, nr_chan* ch, nr_chan*) {
    count_down(ch);
    const int32_t* spec = ch->fft_buf;
    const int16_t* bw = nr->bin_work;
    const int e2 = 2 * ch->spec_exp + 2;
    for (int k = kHfFirst; k <= kHfLast; ++k) store_power(nr, spec, k);

    // The main peak and the strongest bin at least five bins away from it.
    int pk1 = kHfPeakLo;
    for (int k = kHfPeakLo + 1; k <= kHfPeakHi; ++k)
        if (bw[k] > bw[pk1]) pk1 = k;
    int pk2 = kHfSecondLo;
    int16_t best = 0;
    for (int k = kHfSecondLo; k <= kHfPeakHi; ++k) {
        if (std::abs(k - pk1) < kHfMinSpacing) continue;
        if (bw[k] > best) {
            best = bw[k];
            pk2 = k;
        }
    }

    // Dominance: R = 128 x (sum around pk1) / (sum around pk2); q = headroom of pk2.
    const int32_t s1 = sum5(bw, pk1);
    const int32_t s2 = sum5(bw, pk2) * 8192;
    const int n = zfx::cls_q31(s2);
    const int32_t s2n = zfx::shl_q31(s2, n);
    const int32_t r = Fixed_Divide(s1 * 8192, zwb::hi16(s2n), static_cast<uint16_t>(n), 9);
    const int q = n - e2;
    if ((r > kHfDominant && q <= 6) || (r <= kHfDominant && (q <= 10 || r < kHfClear))) {
        clear_tracker(nr);
        return;
    }
    const bool dominant = r > kHfDominant;

    // Stationarity of the main peak against the previous hop's powers.
    int32_t pp = 0;
    for (int k = pk1 - 2; k <= pk1 + 2; ++k) pp += ch->prev_power[k - 1];
    pp *= 8192;
    const int d = ch->prev_power_exp - e2 + 1;
    pp = zfx::shl_q31(pp, d < 32 ? d : 32);
    const int16_t s1_8 = static_cast<int16_t>(s1 >> 3);
    const bool stationary = (pp >> 18) <= s1_8 && s1_8 <= (pp >> 16);
    if (!stationary) {
        clear_tracker(nr);
        return;
    }
    if (dominant) {
        ch->tone_cnt = kHoldUl;
        clear_tracker(nr);
        return;
    }
    // A less dominant peak must repeat at the same level as on the previous hop.
    const bool same_bin = std::abs(int(nr->hf_tone_bin) - pk1) <= 1;
    const int16_t level = zfx::shl_q15(nr->hf_tone_level, d < 16 ? d : 16);
    const int16_t ceiling = zfx::shl_q15(s1_8, 4 - d < 16 ? 4 - d : 16);
    if (same_bin && level >= s1_8 && nr->hf_tone_level <= ceiling) ch->tone_cnt = kHoldUl;
    nr->hf_tone_level = zwb::hi16(pp);
    nr->hf_tone_bin = static_cast<uint16_t>(pk1);
}

}  // extern "C"
