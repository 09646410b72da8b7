// GCC-PHAT voice tracking of the loudspeaker variant: from the fine spectra of
// bands 0..7 (bins 12..63, 750 Hz to 4 kHz) the smoothed cross-spectrum of the
// two microphones is normalised (PHAT), corrected by a calibration phasor
// learned while a direction is locked, and correlated at the 17 lags -8..8; a
// clear peak over its tracked floor marks a direction, and a peak that stays
// put locks it.
#include <algorithm>
#include <cstring>

#include "cb/cb_fixed.h"
#include "dmnr/spk/spk_stages.h"

namespace {

constexpr int kFirstBin = 12;
constexpr int kBins = DMNR_SPK_VT_BINS;
constexpr int kLags = DMNR_SPK_VT_LAGS;
constexpr int kCentre = 8;             // lag index of a zero delay
constexpr int32_t kC09 = 0x73330000;   // 0.9 (3865444352 / 2^32) in Q31
constexpr int16_t kDirection = 10000;  // vt_direction_flag while a direction is seen
constexpr int16_t kLockAt = 1000;      // count at which the correction is computed
constexpr int16_t kLockMax = 2048;
constexpr int16_t kQ15One = 32767;

// cos and sin of 2 pi j / 256 from the phasor table.
int16_t cos_at(int j) {
    return phasor_re[j & 255];
}
// A sine is the cosine a quarter turn earlier, which is 64 of the 256 table steps. The mask also
// wraps negative indices.
int16_t sin_at(int j) {
    return phasor_re[(j - 64) & 255];
}
// (m tau) mod 256, non-negative.
int angle(int m, int tau) {
    // One sample of delay turns bin m by m/256 of a circle, so whole turns can be masked off: m =
    // 12 and tau = -8 give -96, which becomes 160.
    return (m * tau) & 255;
}

int16_t upper(int32_t v) {
    return zfx::extract_h(v);
}

// A Q15 component of z / r: the magnitude truncated, 32767 when not smaller than
// r, the sign kept, 0 for 0.
int16_t unit_part(int32_t v, int32_t r) {
    // Both callers pass values already reduced to 16 bits, so negating v cannot overflow. With r =
    // 5, v = 3 gives 98304 / 5 = 19660 and v = -3 gives -19660; the r <= 0 test keeps the division
    // from seeing zero.
    if (v == 0) return 0;
    const int32_t a = v < 0 ? -v : v;
    const int32_t q = (r <= 0 || a >= r) ? 32767 : int32_t((int64_t(a) * 32768) / r);
    return static_cast<int16_t>(v < 0 ? -q : q);
}

// Puts both the learned average and the applied rotation back to phase zero, so nothing learned
// for one lag carries over to the next.
void reset_calibration(vt_rec& vt) {
    for (int m = 0; m < kBins; ++m) {
        vt.vt_cal[m][0] = kQ15One;
        vt.vt_cal[m][1] = 0;
        vt.vt_rot_re[m] = kQ15One;
        vt.vt_rot_im[m] = 0;
    }
}

// The correction phasor conj(cal) e^(j theta) brought to unit length, per bin.
void correction_phasor(vt_rec& vt) {
    // Multiplying by conj(cal) removes the phase measured in each bin, and e^(j theta) puts back
    // the phase of a pure delay at the locked lag. The corrected peak therefore stays at
    // vt_lock_lag.
    const int tau = vt.vt_lock_lag - kCentre;
    for (int m = 0; m < kBins; ++m) {
        const int j = angle(m, tau);
        const int64_t c = cos_at(j), s = sin_at(j);
        const int64_t cr = vt.vt_cal[m][0], ci = vt.vt_cal[m][1];
        const int32_t zr = zfx::sat_q31(2 * cr * c + 2 * ci * s) >> 16;
        const int32_t zi = zfx::sat_q31(2 * cr * s - 2 * ci * c) >> 16;
        const int32_t r = Fixed_sqrt(
            static_cast<uint32_t>(zfx::sat_q31(2 * int64_t(zr) * zr + 2 * int64_t(zi) * zi)));
        vt.vt_rot_re[m] = unit_part(zr, r);
        vt.vt_rot_im[m] = unit_part(zi, r);
    }
}

}  // namespace

extern "C" {

void calc_phat(DMNR_spk_bankB* b) {
    vt_rec& vt = b->vt;
    int32_t S = 0;
    for (int m = kFirstBin; m < kBins; ++m) {
        const int64_t r1 = vt.vt_spec_mic1[m][0], i1 = vt.vt_spec_mic1[m][1];
        const int64_t r2 = vt.vt_spec_mic2[m][0], i2 = vt.vt_spec_mic2[m][1];
        const int32_t cr = zfx::sat_q31(2 * r1 * r2 + 2 * i1 * i2);
        const int32_t ci = zfx::sat_q31(2 * i1 * r2 - 2 * r1 * i2);
        vt.vt_cross[m][0] = zdmnr::smooth(vt.vt_cross[m][0], cr, kC09);
        vt.vt_cross[m][1] = zdmnr::smooth(vt.vt_cross[m][1], ci, kC09);
        // The magnitude is |re| + |im|, not the Euclidean length, so a steady cross-spectrum of
        // ratio 3:4 normalises to about 0.43 and 0.57. The minimum of 215 keeps the divisor above
        // zero in silence.
        const int32_t a = std::max(zfx::add_q31(zfx::abs_q31(cr), zfx::abs_q31(ci)), int32_t(215));
        vt.vt_cross_mag[m] = zdmnr::smooth(vt.vt_cross_mag[m], a, kC09);
        int16_t* p = vt.vt_phat[m];
        p[0] = div_s_32_vot(vt.vt_cross[m][0], vt.vt_cross_mag[m]);
        p[1] = div_s_32_vot(vt.vt_cross[m][1], vt.vt_cross_mag[m]);
        int16_t* prev = vt.vt_phat_prev[m];
        // Compares this frame's phase with the last one, so prev must be read before it is
        // overwritten. Storing prev shifted right by 8 keeps the sum from saturating: 52 bins at
        // full scale reach about 6603, so the 3073 required elsewhere is a little under half.
        S = zfx::add_q31(
            S, zfx::add_q31(zfx::mul_q15_q31(p[0], prev[0]), zfx::mul_q15_q31(p[1], prev[1])));
        prev[0] = static_cast<int16_t>(p[0] >> 8);
        prev[1] = static_cast<int16_t>(p[1] >> 8);
    }
    vt.vt_coherence = static_cast<int16_t>(S >> 16);
}

void phase_calibration(DMNR_spk_bankB* b) {
    vt_rec& vt = b->vt;
    // vt_gcc_peak still holds the result of an earlier frame here, because detect_direction runs
    // later. Learning stops once vt_locked is set.
    if (upper(vt.vt_gcc_peak) >= 6001 && vt.vt_coherence >= 3073 && vt.vt_locked == 0) {
        for (int m = kFirstBin; m < kBins; ++m) {
            if (vt.vt_bin_speech[m] <= 8192) continue;
            for (int c = 0; c < 2; ++c) {
                // The weights 6554 and 58980 are about 0.1 and 0.9 of 65536. They add up to 65534,
                // so even two full-scale inputs plus the rounding term fit in 32 bits. A cal of
                // 32767 with a phat of 0 decays to 29489.
                const int32_t v =
                    2 * 3277 * int32_t(vt.vt_phat[m][c]) + 58980 * int32_t(vt.vt_cal[m][c]);
                vt.vt_cal[m][c] = static_cast<int16_t>((v + 32768) >> 16);
            }
        }
    }
    // check_lock sets vt_locked at the next count, 1001, so the correction is ready before the
    // lock takes hold.
    if (vt.vt_lock_count == kLockAt) correction_phasor(vt);
    for (int m = 0; m < kBins; ++m) {
        // Both parts are copied first because the real part is overwritten before the imaginary
        // part is computed.
        const int64_t pr = vt.vt_phat[m][0], pi = vt.vt_phat[m][1];
        const int64_t rr = vt.vt_rot_re[m], ri = vt.vt_rot_im[m];
        vt.vt_phat[m][0] = static_cast<int16_t>(zfx::sat_q31(2 * pr * rr - 2 * pi * ri) >> 16);
        vt.vt_phat[m][1] = static_cast<int16_t>(zfx::sat_q31(2 * pi * rr + 2 * pr * ri) >> 16);
    }
}

void calc_gcc(DMNR_spk_bankB* b) {
    vt_rec& vt = b->vt;
    for (int l = 0; l < kLags; ++l) {
        const int tau = l - kCentre;
        int32_t g = 0;
        for (int m = kFirstBin; m < kBins; ++m) {
            if (vt.vt_bin_speech[m] < 9) continue;
            const int j = angle(m, tau);
            const int32_t t = zfx::sat_q31(2 * int64_t(vt.vt_phat[m][0]) * cos_at(j) +
                                           2 * int64_t(vt.vt_phat[m][1]) * sin_at(j));
            // Dividing by 128 leaves headroom for the sum: 52 bins at full scale reach about 13311
            // in the upper half, the scale on which the peak thresholds of 6000 and 8192 are
            // compared.
            g = zfx::add_q31(g, t >> 7);
        }
        vt.vt_gcc[l] = g;
    }
}

void detect_direction(DMNR_spk_bankB* b) {
    vt_rec& vt = b->vt;
    // The floors, the peak and its index keep their old values on this path; only the streak and
    // the flag are cleared.
    if (b->fe_flag != 0) {
        vt.vt_dir_count = 0;
        vt.vt_direction_flag = 0;
        return;
    }
    int16_t g[kLags];
    bool candidate = false;
    const bool locked_long = vt.vt_lock_count > kLockAt;
    for (int l = 0; l < kLags; ++l) {
        g[l] = std::max<int16_t>(upper(vt.vt_gcc[l]), 0);
        // After a long lock, a lag other than the locked one needs twice the margin. The test uses
        // the floors before they move below.
        const int32_t thd = (locked_long && l != vt.vt_lock_lag) ? 2048 : 1024;
        if (int32_t(g[l]) - vt.vt_gcc_floor[l] > thd) candidate = true;
    }
    // The floor creeps by 1 under a candidate so as not to swallow it, and by 4 otherwise. After
    // more than 512 detections in a row it moves by 64, so a peak that persists is absorbed.
    const int16_t step = vt.vt_dir_count > 512 ? 64 : (candidate ? 1 : 4);
    for (int l = 0; l < kLags; ++l) {
        int16_t& f = vt.vt_gcc_floor[l];
        if (g[l] > f)
            f = zfx::add_q15(f, step);
        else if (f >= step)
            f = static_cast<int16_t>(f - step);
    }
    // Only positive values compete and ties keep the lower lag. If none is positive, the peak and
    // the index are both 0.
    int32_t best = 0;
    int idx = 0;
    for (int l = 0; l < kLags; ++l)
        if (vt.vt_gcc[l] > best) {
            best = vt.vt_gcc[l];
            idx = l;
        }
    vt.vt_gcc_peak = best;
    vt.vt_peak_idx = static_cast<int16_t>(idx);
    bool flag = candidate;
    // In these modes the decision rests on the strongest lag alone, measured against its already
    // updated floor, and replaces the candidate result.
    if ((b->auto_loud == 1 && b->pf->pf_noise_level > 1332) || b->vt_peak_test_on != 0)
        flag = int32_t(g[idx]) - vt.vt_gcc_floor[idx] > b->vt_peak_thd;
    if (flag) {
        vt.vt_dir_count = zfx::add_q15(vt.vt_dir_count, 1);
        vt.vt_direction_flag = kDirection;
    } else {
        vt.vt_dir_count = 0;
        vt.vt_direction_flag = 0;
    }
}

void check_lock(DMNR_spk_bankB* b) {
    vt_rec& vt = b->vt;
    if (b->fe_flag != 0) return;
    // Past count 1000 a stronger peak is needed, both to go on counting and to argue against the
    // lock. Weaker frames leave the lock state untouched.
    const int16_t peak_thd = vt.vt_lock_count > kLockAt ? 8192 : 6000;
    if (!(upper(vt.vt_gcc_peak) > peak_thd && vt.vt_coherence >= 3073 && vt.vt_direction_flag != 0))
        return;
    // A neighbouring lag counts as the same direction, but vt_lock_lag itself does not follow it.
    if (std::abs(vt.vt_peak_idx - vt.vt_lock_lag) <= 1) {
        if (vt.vt_lock_count > kLockMax - 1) {
            vt.vt_locked = 1;
        } else {
            ++vt.vt_lock_count;
            if (vt.vt_lock_count >= kLockAt + 1) vt.vt_locked = 1;
        }
        return;
    }
    if (vt.vt_lock_count >= 1) {
        // Each contradicting frame costs 32 counts, so a full count of 2048 withstands 63 of them
        // and the 64th moves the lock. The remainder is kept and may be negative: 1 becomes -31.
        vt.vt_lock_count = static_cast<int16_t>(vt.vt_lock_count - 32);
        if (vt.vt_lock_count > 31) return;
    }
    vt.vt_locked = 0;
    vt.vt_lock_lag = vt.vt_peak_idx;
    reset_calibration(vt);
}

void gcc_phat_vt_vad(DMNR_spk_bankB* b) {
    vt_rec& vt = b->vt;
    const int lag = vt.vt_peak_idx - kCentre;
    // Compares with the previous frame, not a fixed reference, so a drift of one lag per frame
    // still counts as stable while a jump of two restarts at 0.
    vt.vt_lag_stable =
        std::abs(vt.vt_prev_lag - lag) <= 1 ? zfx::add_q15(vt.vt_lag_stable, 1) : int16_t(0);
    vt.vt_prev_lag = static_cast<int16_t>(lag);
}

// The order matters: calibration rotates the spectrum that calc_gcc correlates, and check_lock
// needs the fresh peak and flag. The stability count is skipped when fe_flag is set, as the peak
// index was not renewed.
void gcc_phat(DMNR_spk_bankB* b) {
    calc_phat(b);
    phase_calibration(b);
    calc_gcc(b);
    detect_direction(b);
    check_lock(b);
    if (b->fe_flag == 0) gcc_phat_vt_vad(b);
}

void init_voice_tracking(vt_rec* vt) {
    std::memset(vt->vt_bin_speech, 0, sizeof vt->vt_bin_speech);
    std::memset(vt->vt_spec_mic1, 0, sizeof vt->vt_spec_mic1);
    std::memset(vt->vt_spec_mic2, 0, sizeof vt->vt_spec_mic2);
    std::memset(vt->vt_cross, 0, sizeof vt->vt_cross);
    std::memset(vt->vt_phat, 0, sizeof vt->vt_phat);
    std::memset(vt->vt_cross_mag, 0, sizeof vt->vt_cross_mag);
    std::memset(vt->vt_gcc, 0, sizeof vt->vt_gcc);
    std::memset(vt->vt_gcc_floor, 0, sizeof vt->vt_gcc_floor);
    vt->vt_vad_prob = vt->vt_direction_flag = vt->abm_dom_flag = 0;
    vt->vt_dir_count = vt->vt_lock_count = 0;
    vt->vt_locked = 0;
    std::memset(vt->vt_cal, 0, sizeof vt->vt_cal);
    // Index 0 is lag -8, not the centre. With the count at 0, the first strong peak beyond index 1
    // takes over the lock at once and resets the calibration.
    vt->vt_lock_lag = 0;
    for (int16_t& r : vt->vt_rot_re) r = kQ15One;
    std::memset(vt->vt_rot_im, 0, sizeof vt->vt_rot_im);
    std::memset(vt->vt_phat_prev, 0, sizeof vt->vt_phat_prev);
    vt->vt_coherence = vt->vt_prev_lag = 0;
    vt->vt_gcc_peak = 0;
    vt->vt_lag_stable = 0;
    vt->vt_peak_idx = -1;
    vt->mic2_block_prob = 0;
    vt->vt_hold_dir = vt->vt_hold_abm = 0;
}

void circular_conv(const uint32_t* x, const int16_t* h, int16_t* y) {
    for (int n = 0; n < 32; ++n) {
        int64_t sr = 0, si = 0;
        for (int k = 0; k < 32; ++k) {
            // The mask makes the convolution circular: n = 0 and k = 1 read x[31]. Each output
            // needs all 32 inputs, so y must not overlap x or h.
            const uint32_t v = x[(n - k) & 31];
            const int64_t xr = zdmnr::re(v), xi = zdmnr::im(v);
            const int64_t hr = h[2 * k], hi = h[2 * k + 1];
            sr += 2 * (hr * xr - hi * xi);
            si += 2 * (hr * xi + hi * xr);
        }
        y[2 * n] = static_cast<int16_t>(zfx::sat_q31(sr) & 0xFFFF);
        y[2 * n + 1] = static_cast<int16_t>(zfx::sat_q31(si) & 0xFFFF);
    }
}

}  // extern "C"
