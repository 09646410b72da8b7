// Loop-delay estimator: sub-band cross-correlation of the loop-back
// canceller's reference and near-end histories, with voting over frames.
#include "aec/aec_delay_est.h"

#include <cstring>

#include "dsp/fixed_point.h"
#include "mainroutine/mr_struct.h"

namespace {

constexpr int kBandCh0 = 5;  // sub-bands of the two fixed channels
constexpr int kBandCh1 = 6;
constexpr int16_t kLoudFlag = 25;     // est_flag of a channel whose band was loud
constexpr int16_t kLoudEnergy = 151;  // plain-scale band energy that counts as loud
constexpr int16_t kFlagActive = 7;    // est_flag from which a channel is evaluated
constexpr int16_t kCountdown = 16;    // frames a channel stays evaluated after it was loud
constexpr int kDecideVotes = 3;       // votes that settle a candidate
constexpr int kMinOffTarget = 9;      // distance from the target that calls for a move
constexpr int kJoinDistance = 2;      // a vote this close joins a candidate
constexpr int kMaxVotes = 3;
// A correlation is confident when its normalised squared coherence
// (peak / energy product) exceeds 6000 / 32767, about 0.18.
constexpr int64_t kCoherenceNum = 32767;
constexpr int64_t kCoherenceDen = 6000;

int frame_blocks(const MR_struct* mr) {
    return mr == nullptr ? 0 : zfx::clamp<int>(mr->blocks, 0, AEC_MAX_BLOCKS);
}

bool channel_on(const AEC_struct* aec, int c) {
    return c < 2 || aec->est_ch23_on != 0;
}

// Moves a history n entries older and enters n new samples, the newest
// (block n - 1 of the frame, found at src[(n - 1) * stride]) at entry 0.
void enter_frame(aec_cplx16* hist, int n, const aec_cplx16* src, int stride) {
    if (hist == nullptr || n <= 0) return;
    std::memmove(hist + n, hist, sizeof(aec_cplx16) * size_t(EST_HIST_LEN - n));
    for (int k = 0; k < n; ++k) {
        const int16_t* s = src[(n - 1 - k) * stride];
        hist[k][0] = s[0];
        hist[k][1] = s[1];
    }
}

// 2 x (re^2 + im^2) of a pair of saturated 32-bit sums, at most 2^63 - 1.
int64_t pair_power(int32_t re, int32_t im) {
    const uint64_t q = uint64_t(int64_t(re) * re) + uint64_t(int64_t(im) * im);  // <= 2^63
    return q >= (uint64_t(1) << 62) ? INT64_MAX : int64_t(2 * q);
}

// Energy of a history, 2 x (re^2 + im^2) summed, at most 2^31 - 1.
int64_t history_energy(const aec_cplx16* h) {
    int64_t e = 0;
    for (int j = 0; j < EST_HIST_LEN; ++j)
        e += 2 * (int64_t(h[j][0]) * h[j][0] + int64_t(h[j][1]) * h[j][1]);
    return e < zfx::kQ31Max ? e : zfx::kQ31Max;
}

// floor(x / 2) for any sign.
int floor_half(int x) {
    return x >= 0 ? x / 2 : -((1 - x) / 2);
}

// Countdown, correlation and vote of one channel; true when the channel has
// settled on a lag that calls for a realignment the ring can follow. A lag
// that would need a loop delay below the shortest cannot be followed: the
// reference would still come after its return. (The stream's own signal,
// which reaches the reference one ring delay after the near end, always shows
// at such a lag.)
bool evaluate_channel(AEC_struct* aec, int c, int total_delay) {
    int16_t* lag = aec->est_vote_lag[c];
    int16_t* cnt = aec->est_vote_cnt[c];
    if (aec->est_ref_hist[c] == nullptr || aec->est_ne_hist[c] == nullptr || lag == nullptr ||
        cnt == nullptr)
        return false;
    if (aec->est_flag[c] >= kFlagActive) {
        aec->est_countdown[c] = kCountdown;
    } else {
        if (aec->est_countdown[c] < 1) return false;
        --aec->est_countdown[c];
    }
    const xcorr_result r = zaec::xcorr_cmplx(aec->est_ref_hist[c], aec->est_ne_hist[c]);
    aec->est_xc[c] = r;
    if (r.lag == 0 || int64_t(r.peak) * kCoherenceNum <= r.eprod * kCoherenceDen) return false;
    zaec::New_delay_voting(int16_t(r.lag), lag, cnt);
    const int off = int(lag[0]) - EST_TARGET_LAG;
    return cnt[0] >= kDecideVotes && (off >= kMinOffTarget || off <= -kMinOffTarget) &&
           zaec::loop_delay_for_lag(total_delay, lag[0]) >= zaec::kLoopDelayMin;
}

// The three steps both frame functions start with.
void prepare(AEC_struct* aec, MR_struct* mr) {
    zaec::Fill_in_ref_buffer(aec, mr);
    zaec::Fill_in_ne_buffer(aec, mr);
    zaec::Judge_delay(aec);
}

}  // namespace

namespace zaec {

int loop_delay_for_lag(int total_delay, int lag) {
    return total_delay + floor_half(3 * (lag - EST_TARGET_LAG));
}

int estimator_band(const AEC_struct* aec, int c) {
    const int band = c == 0   ? kBandCh0
                     : c == 1 ? kBandCh1
                     : c == 2 ? aec->est_band_lo
                              : aec->est_band_hi;
    return zfx::clamp(band, 0, AEC_NUM_BANDS - 1);
}

void Fill_in_ref_buffer(AEC_struct* aec, MR_struct* mr) {
    if (aec == nullptr) return;
    const int n = frame_blocks(mr);
    for (int c = 0; c < AEC_EST_CHANNELS; ++c)
        enter_frame(aec->est_ref_hist[c], n, &aec->ref_blk[0][estimator_band(aec, c)],
                    AEC_NUM_BANDS);
}

void Fill_in_ne_buffer(AEC_struct* aec, MR_struct* mr) {
    if (aec == nullptr) return;
    const int n = frame_blocks(mr);
    for (int c = 0; c < AEC_EST_CHANNELS; ++c)
        enter_frame(aec->est_ne_hist[c], n, aec->est_ne_samp[c], 1);
}

void Judge_delay(AEC_struct* aec) {
    if (aec == nullptr) return;
    const int k = zfx::clamp<int>(aec->blk_idx, 0, AEC_MAX_BLOCKS - 1);
    for (int c = 0; c < AEC_EST_CHANNELS; ++c) {
        const int band = estimator_band(aec, c);
        const int16_t v = zfx::shl_q15(aec->blk_band_stat[k][band].mic_energy, aec->mic_exp[band]);
        if (v >= kLoudEnergy) aec->est_flag[c] = kLoudFlag;
    }
}

xcorr_result xcorr_cmplx(const aec_cplx16* ref, const aec_cplx16* ne) {
    xcorr_result out{};
    if (ref == nullptr || ne == nullptr) return out;
    int16_t ar[EST_HIST_LEN], ai[EST_HIST_LEN], br[EST_HIST_LEN], bi[EST_HIST_LEN];
    for (int j = 0; j < EST_HIST_LEN; ++j) {
        ar[j] = ref[j][0];
        ai[j] = ref[j][1];
        br[j] = ne[j][0];
        bi[j] = ne[j][1];
    }
    int64_t best = 0;
    int best_lag = 0;
    for (int L = 0; L < EST_LAGS; ++L) {
        // The pairs (i, j) with i - j = d: reference entry i, near-end entry j.
        const int d = L - EST_ZERO_LAG;
        const int i0 = d > 0 ? d : 0;
        const int j0 = d < 0 ? -d : 0;
        const int pairs = EST_HIST_LEN - (d < 0 ? -d : d);
        const int16_t *xr = ar + i0, *xi = ai + i0, *yr = br + j0, *yi = bi + j0;
        int64_t re = 0, im = 0;
        for (int k = 0; k < pairs; ++k) {
            re += int64_t(int32_t(xr[k]) * yr[k]) + int64_t(int32_t(xi[k]) * yi[k]);
            im += int64_t(int32_t(xi[k]) * yr[k]) - int64_t(int32_t(xr[k]) * yi[k]);
        }
        // Every term is a doubled product.
        const int64_t p = pair_power(zfx::sat_q31(2 * re), zfx::sat_q31(2 * im));
        if (p > best) {
            best = p;
            best_lag = L;
        }
    }
    const int64_t e_ne = history_energy(ne);
    const int64_t e_ref = history_energy(ref);
    const int64_t eprod = ((2 * e_ne) * e_ref) >> 32;
    out.lag = uint16_t(best_lag);
    out.peak = int32_t(best >> 32);
    out.eprod = eprod < zfx::kQ31Max ? eprod : zfx::kQ31Max;
    return out;
}

void New_delay_voting(int16_t x, int16_t* lag, int16_t* cnt) {
    // Counts are worked in int so that a damaged count cannot wrap.
    int n[3] = {cnt[0], cnt[1], cnt[2]};
    int j = 0;
    while (j < 3 && (int(x) - lag[j] > kJoinDistance || lag[j] - int(x) > kJoinDistance)) ++j;
    if (j < 3) {
        ++n[j];
    } else {
        const int slot = n[0] == 0 ? 0 : n[1] == 0 ? 1 : 2;
        lag[slot] = x;
        n[slot] = 1;
    }
    if (n[2] >= n[1]) {
        const int16_t l = lag[1];
        lag[1] = lag[2];
        lag[2] = l;
        const int t = n[1];
        n[1] = n[2];
        n[2] = t;
    }
    if (n[1] >= n[0]) {
        const int16_t leader = lag[0];
        lag[0] = lag[1];
        lag[1] = leader;
        n[0] = n[1];
        n[1] = n[2] = 0;
    }
    for (int i = 0; i < 3; ++i) cnt[i] = int16_t(n[i] > kMaxVotes ? kMaxVotes : n[i]);
}

}  // namespace zaec

extern "C" {

void New_Cal_correlation_FrameBase(AEC_struct* aec, MR_struct* mr, whistle_delay_struct* ring) {
    if (aec == nullptr || ring == nullptr) return;
    prepare(aec, mr);
    bool decided[AEC_EST_CHANNELS] = {};
    for (int c = 0; c < AEC_EST_CHANNELS; ++c)
        if (channel_on(aec, c)) decided[c] = evaluate_channel(aec, c, ring->total_delay);
    // The channel with the strongest correlation reports; ties keep the lower one.
    int32_t best = 0;
    for (int c = 0; c < AEC_EST_CHANNELS; ++c) {
        if (!decided[c] || aec->est_xc[c].peak <= best) continue;
        ring->delay_code = zaec::kDelayCode[c];
        best = aec->est_xc[c].peak;
    }
}

void Cal_correlation_FrameBase(AEC_struct* aec, MR_struct* mr, whistle_delay_struct* ring) {
    if (aec == nullptr || ring == nullptr) return;
    prepare(aec, mr);
    if (evaluate_channel(aec, 0, ring->total_delay)) ring->delay_code = zaec::kDelayCode[0];
    if (evaluate_channel(aec, 1, ring->total_delay) &&
        !(ring->delay_code == zaec::kDelayCode[0] && aec->est_xc[1].peak <= aec->est_xc[0].peak))
        ring->delay_code = zaec::kDelayCode[1];
}

}  // extern "C"
