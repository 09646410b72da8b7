// The harmonicity VAD: voiced speech shows as a peak of the cepstrum over the
// quefrencies of the pitch range. The spectral peaks of a 256-bin power
// spectrum are kept, their log magnitudes of the lower 4 kHz transformed into a
// cepstrum, and the largest template-weighted value over quefrencies 47..200 is
// smoothed and compared with its own running minimum plus two offsets; the
// comparison drives a Q15 confidence. ENH_API_Run_HVAD turns the confidence into
// the CB's two decisions.
#include <algorithm>
#include <cstring>

#include "cb/cb_fixed.h"
#include "cb/cb_stages.h"
#include "dsp/fixed_point.h"

namespace {

constexpr int kGainSteps = 31;
constexpr int kFirstQuefrency = 47;
constexpr int kLogBins = 128;     // the cepstrum covers the lower 4 kHz
constexpr int16_t kLogFloor = 5;  // added to every magnitude before the log
constexpr uint16_t kMinWeight = 4096;
constexpr int16_t kSpeechConf = 20000;  // hvad_speech above this
constexpr int16_t kActiveConf = 8192;   // hvad_active at or below this clears

// Input gain about 2 x 10^(g/20): a left shift and a Q15 factor per index.
const int16_t kGainShift[kGainSteps] = {1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 4, 4, 4,
                                        4, 4, 4, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6};
const int16_t kGainFactor[kGainSteps] = {32767, 18383, 20626, 23143, 25967, 29136, 32691, 18339,
                                         20577, 23088, 25906, 29066, 32613, 18296, 20529, 23034,
                                         25844, 28997, 32536, 18253, 20480, 22979, 25783, 28929,
                                         32459, 18210, 20432, 22925, 25722, 28860, 32382};

int ring_index(int32_t p) {
    return int(((p % CB_BLOCK) + CB_BLOCK) % CB_BLOCK);
}

// Real cepstrum of the log magnitudes of the lower 128 bins.
void cepstrum(const uint32_t* P, int32_t (*c)[2]) {
    std::memset(c, 0, sizeof(int32_t) * 2 * CB_BLOCK);
    const int16_t floor_log = Fixed_log2(kLogFloor);
    for (int k = 0; k < kLogBins; ++k) {
        const int16_t s = P[k] >= 1 ? zfx::add_q15(zcb::sqrt_q15(P[k]), kLogFloor) : int16_t(0);
        c[k][0] = P[k] >= 1 ? Fixed_log2(s) : floor_log;
    }
    CB_IFFT(c);
}

// Largest template-weighted cepstral value over the pitch range.
int16_t template_peak(const cb_hVAD* hv, const int32_t (*c)[2]) {
    int32_t m = zfx::kQ31Min;
    for (int i = 0; i < CB_HVAD_TEMPLATE; ++i) {
        const int64_t t = zfx::shl_q15(hv->hv_tmpl[i], hv->hv_tmpl_shift);
        const int32_t v = zfx::sat_q31(((t * c[kFirstQuefrency + i][0]) >> 15) * 32);
        m = std::max(m, v);
    }
    return zfx::sat_q15(m);
}

// Weighted mean of the old and the new value, w on the old, rounded down.
int16_t blend(uint16_t w, int16_t old_v, int16_t new_v) {
    return zfx::sat_q15((int64_t(w) * old_v + (int64_t(zfx::kQ15Max) - w) * new_v) >> 15);
}

uint16_t grow_weight(uint16_t w, int32_t d) {
    return static_cast<uint16_t>(std::min<int64_t>(int64_t(w) + 2 * int64_t(d), zfx::kQ15Max));
}

uint16_t shrink_weight(uint16_t w, int32_t d) {
    return static_cast<uint16_t>(std::max<int64_t>(int64_t(w) - d, kMinWeight));
}

// A sustained change speeds the tracking in its own direction and slows the other.
void smooth_peak(cb_hVAD* hv, int16_t m) {
    if (hv->hv_direct) {
        hv->hv_peak = m;
        return;
    }
    const int16_t p = hv->hv_peak;
    if (m > p) {
        const int16_t q = blend(hv->hv_w_rise, p, m);
        const int32_t d = int32_t(m) - q;
        hv->hv_w_rise = shrink_weight(hv->hv_w_rise, d);
        hv->hv_w_fall = grow_weight(hv->hv_w_fall, d);
        hv->hv_peak = q;
    } else if (m < p) {
        const int16_t q = blend(hv->hv_w_fall, p, m);
        const int32_t d = int32_t(q) - m;
        hv->hv_w_fall = shrink_weight(hv->hv_w_fall, d);
        hv->hv_w_rise = grow_weight(hv->hv_w_rise, d);
        hv->hv_peak = q;
    }
}

// Slow rise, fast fall.
void track_level(cb_hVAD* hv) {
    const bool rise = hv->hv_level < hv->hv_peak;
    const int64_t a = rise ? 32000 : 4096, b = rise ? 767 : 28671;
    hv->hv_level = zfx::sat_q15((a * hv->hv_level + b * hv->hv_peak) >> 15);
}

// Minimum of the level over windows of hv_min_len + 1 frames.
void track_minimum(cb_hVAD* hv) {
    const int32_t N = hv->hv_min_len;
    const int32_t level = hv->hv_level;
    if ((hv->hv_min_cnt & N) != 0) {
        hv->hv_min = std::min(hv->hv_min, level);
        hv->hv_min_run = std::min(hv->hv_min_run, level);
    } else {
        hv->hv_min = std::min(hv->hv_min_run, level);
        hv->hv_min_run = level;
    }
    hv->hv_min_cnt = hv->hv_min_cnt >= N ? 0 : hv->hv_min_cnt + 1;
}

// The level itself serves as the reference until two windows and a few frames
// have passed; then the window minimum.
int32_t reference(cb_hVAD* hv) {
    const int32_t warm_end =
        zfx::clamp<int32_t>(2 * (int64_t(hv->hv_min_len) + 1) + 1, 0, zfx::kQ15Max);
    const int32_t R = hv->hv_warm < warm_end ? int32_t(hv->hv_level) : hv->hv_min;
    if (hv->hv_warm < warm_end) ++hv->hv_warm;
    return R;
}

void update_confidence(cb_hVAD* hv, int32_t R) {
    const int64_t p = hv->hv_peak;
    const int64_t K = hv->hv_conf;
    int64_t k;
    if (p > int64_t(R) + hv->hv_off_hi) {
        // Voiced: towards 32765.
        const int64_t w = K == zfx::kQ15Max ? 16384 : 4096;
        k = (2 * w * K + (32767 - w) * 65534) >> 16;
    } else if (p > int64_t(R) + hv->hv_off_lo) {
        // Undecided: towards 16383.
        const int64_t w = K < 16384 ? 8192 : 16384;
        k = (2 * w * K + (32767 - w) * 32768) >> 16;
    } else {
        k = (K * 8192) >> 16;  // not voiced: an eighth
    }
    hv->hv_conf = zfx::sat_q15(k);
}

}  // namespace

extern "C" {

void cb_hVAD_calc_pwr(cb_hVAD* hv, const int16_t* pcm, uint32_t* pwr, int16_t n, int16_t bins) {
    const int g = zfx::clamp<int>(hv->hv_gain_idx, 0, kGainSteps - 1);
    int pos = ring_index(hv->hv_pos);
    for (int i = 0; i < std::max<int>(n, 0); ++i) {
        const int16_t x = zfx::shl_q15(pcm[i], kGainShift[g]);
        hv->hv_ring[pos] = zfx::mul_r_q15(x, kGainFactor[g]);
        pos = (pos + 1) % CB_BLOCK;
    }
    hv->hv_pos = static_cast<int16_t>(pos);
    int32_t work[CB_BLOCK][2];
    cb_analysis(hv->hv_win, work, hv->hv_ring, hv->hv_pos);
    const int nb = zfx::clamp<int>(bins, 0, CB_BINS);
    for (int k = 0; k < nb; ++k) pwr[k] = uint32_t(zcb::bin_power(work[k][0], work[k][1]));
}

void cb_hVAD_calc_confidence(cb_hVAD* hv, uint32_t* pwr, int16_t) {
    if (hv->hv_ready == 0) return;
    zcb::keep_peaks(pwr, uint32_t(0));
    int32_t c[CB_BLOCK][2];
    cepstrum(pwr, c);
    smooth_peak(hv, template_peak(hv, c));
    track_level(hv);
    track_minimum(hv);
    update_confidence(hv, reference(hv));
}

void ENH_API_Run_HVAD(cb_struct* cb, const int16_t* frame, const int32_t* power) {
    if (cb == nullptr || cb->hvad_ptr == nullptr || (frame == nullptr && power == nullptr)) return;
    cb_hVAD* hv = cb->hvad_ptr;
    uint32_t p[CB_BINS];
    if (frame != nullptr)
        cb_hVAD_calc_pwr(hv, frame, p, CB_FRAME, CB_BINS);
    else
        for (int k = 0; k < CB_BINS; ++k) p[k] = uint32_t(power[k]);
    cb_hVAD_calc_confidence(hv, p, CB_BINS);
    const bool ready = hv->hv_ready != 0;
    cb->data.hvad_speech = ready && hv->hv_conf > kSpeechConf ? 32767 : 0;
    cb->data.hvad_active = ready && hv->hv_conf <= kActiveConf ? 0 : 32767;
}

}  // extern "C"
