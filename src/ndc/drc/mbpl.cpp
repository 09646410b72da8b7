// Multi-band peak limiter of the downlink: a digital gain (VCE or ASIE) with a
// smooth ramp, a split of a copy of the frame into three bands by complementary
// half-band filters, a level and gain per band, then on the full-band frame a
// common gain for band reductions beyond 6 dB and a shelving EQ redesigned every
// 16 samples from the band gains; optionally a full-band peak stage. The work
// frame holds the 16-bit sample times 64 (full scale is 2^21, 0 dB).
#include "dsp/fixed_point.h"
#include "ndc/drc/drc_stages.h"

namespace {

constexpr int32_t kN = DRC_FRAME;
constexpr int32_t kBlock = 16;
constexpr int16_t kCommonFrom = -1536;  // band reductions beyond 6 dB go to the common gain
constexpr int16_t kBandRaise = 768;     // 3 dB added to a band's average level

int16_t mult_r(int32_t a, int32_t b) {
    return zfx::mul_r_q15(static_cast<int16_t>(a), static_cast<int16_t>(b));
}

// One step of a one-pole gain smoother: g' = (1 - c) g + c t, in Q15.
int32_t smooth(int32_t g, int32_t t, int32_t c) {
    return zfx::sat_q15(int32_t(mult_r(32768 - c, g)) + mult_r(c, t));
}

int32_t attack_idx(const MBDRC_band_struct* b) {
    return zfx::clamp<int32_t>(b->batt_idx, 0, 7);
}
int32_t release_idx(const MBDRC_band_struct* b) {
    return zfx::clamp<int32_t>(b->brel_idx, 0, 7);
}

// Offsets of the sections in a 22-halfword coefficient set.
enum : int { kB0 = 0, kA0 = 3, kB1 = 6, kA1 = 9, kB2 = 12, kA2 = 15, kB3 = 18, kA3 = 20 };

// Second-order section with Q14 coefficients and 64-bit state x1, x2, y1, y2.
int64_t section(int64_t x, const int16_t* b, const int16_t* a, int64_t* s) {
    const int64_t y =
        (2 * (b[0] * x + b[1] * s[0] + b[2] * s[1] - a[1] * s[2] - a[2] * s[3])) >> 15;
    s[1] = s[0];
    s[0] = x;
    s[3] = s[2];
    s[2] = y;
    return y;
}

}  // namespace

extern "C" {

void MBPL_DG_VCE_Gain_Apply(DRC_struct* body, NR_struct* nr, GainControl_struct* g, int16_t vce_idx,
                            int32_t* work) {
    int32_t i = body->gdrc_dg_gain_on ? g->gain_idx_quiet : 0;
    if (nr->vce_on) i += vce_idx < g->vce_idx_max ? vce_idx : g->vce_idx_max;
    i = zfx::clamp<int32_t>(i, 0, 30);
    const int32_t T = DG_VCE_gain_t[i];
    int32_t c = g->dg_gain;
    if (i != g->dg_idx_prev) {
        // A new target starts a linear ramp towards it.
        const int64_t diff = zfx::sat_q31(int64_t(T) - c);
        if (c < T) {
            const int32_t st = zfx::sat_q31((diff * g->dg_up_rate + 16384) >> 15);
            g->dg_step = st > 1 ? st : 1;
            g->dg_ramp_cnt = g->dg_up_len;
        } else {
            const int32_t st = zfx::sat_q31((-diff * g->dg_down_rate + 16384) >> 15);
            g->dg_step = -(st > 1 ? st : 1);
            g->dg_ramp_cnt = g->dg_down_len;
        }
        g->dg_idx_prev = static_cast<int16_t>(i);
    }
    const int64_t step_mag = g->dg_step < 0 ? -int64_t(g->dg_step) : g->dg_step;
    for (int32_t k = 0; k < kN; k += 4) {
        if (c != T) {
            const int64_t dist = c > T ? int64_t(c) - T : int64_t(T) - c;
            if (dist < step_mag)
                c += c < T ? 1 : -1;
            else
                c = zfx::sat_q31(int64_t(c) + g->dg_step);
        }
        for (int32_t j = k; j < k + 4; ++j)
            work[j] = zfx::sat_q31((int64_t(work[j]) * c + 2048) >> 12);
        g->dg_gain = c;
        g->dg_ramp_cnt -= 4;
    }
}

void MBPL_DG_ASIE_Gain_Apply(DRC_struct* body, NR_struct*, GainControl_struct* g,
                             uint16_t asie_gain, int32_t* work) {
    const int64_t b =
        body->gdrc_dg_gain_on ? DG_gain_t[zfx::clamp<int32_t>(g->gain_idx_quiet, 0, 15)] : 4096;
    const int32_t T = zfx::sat_q31(2 * b * asie_gain) >> 15;
    int32_t c = g->dg_gain;
    for (int32_t k = 0; k < kN; k += 4) {
        // One rounding of the weighted sum, so that the unit steps end on T.
        int32_t n = int32_t((int64_t(T) * 1106 + int64_t(c) * 31662 + 16384) >> 15);
        if (n == c && c != T) n = T < c ? c - 1 : c + 1;
        c = n;
        for (int32_t j = k; j < k + 4; ++j)
            work[j] = zfx::sat_q31((int64_t(work[j]) * c + 512) >> 10);
    }
    g->dg_gain = c;
}

void IIR_64_Halfband(const int32_t* in, int32_t* out, MBDRC_IIR_struct* st, const int16_t* b1,
                     const int16_t* a1, const int16_t* b2, const int16_t* a2, const int16_t* b3,
                     const int16_t* a3, const int16_t* b4, const int16_t* a4, NR_struct* nr) {
    const bool high = nr->hb_sel == 1;
    int64_t u1 = st->first[0], z1 = st->first[1];
    for (int32_t i = 0; i < kN; ++i) {
        const int64_t x = in[i];
        const int64_t A = section(section(x, b1, a1, st->sec[0]), b2, a2, st->sec[1]);
        const int64_t u = section(x, b3, a3, st->sec[2]);
        const int64_t B = (2 * (b4[0] * u + b4[1] * u1 - a4[1] * z1)) >> 15;
        u1 = u;
        z1 = B;
        out[i] = zfx::sat_q31((high ? A - B : A + B) >> 1);
    }
    st->first[0] = u1;
    st->first[1] = z1;
}

void Half_Band_IIR(int32_t* work, DRC_struct* body, NR_struct* nr, GainControl_struct*,
                   mbpl_struct* m) {
    auto pass = [&](int sel, const int32_t* in, int32_t* out, int set, int state) {
        const int16_t* c = m->hb_coef[set];
        nr->hb_sel = static_cast<uint16_t>(sel);
        IIR_64_Halfband(in, out, &body->hb_state[state], c + kB0, c + kA0, c + kB1, c + kA1,
                        c + kB2, c + kA2, c + kB3, c + kA3, nr);
    };
    int32_t* band1 = m->band_buf[0];
    int32_t* band3 = m->band_buf[1];
    int32_t* band2 = m->band_buf[2];
    pass(0, work, band1, 0, 0);   // below the first crossover
    pass(1, work, band2, 2, 1);   // above it ...
    pass(0, band2, band2, 3, 2);  // ... and below the second
    pass(1, work, band3, 4, 3);   // above the second crossover
}

void MBPL_Estimate(const int32_t* buf, DRC_struct*, NR_struct*, GainControl_struct*,
                   MBDRC_band_struct* band) {
    const zdrc::History h = zdrc::history_of(band);
    band->bpeak_level = zdrc::peak_level(buf, kN);
    int32_t e = 0;
    int16_t m = 0;
    zdrc::frame_power(buf, kN, &e, &m);
    zdrc::update_history(h, e, m);
    const int16_t La = zfx::add_q15(zdrc::average_level(h), kBandRaise);
    if (zfx::abs_q15(zfx::sub_q15(La, band->bheld_level)) > band->bhyst) band->bheld_level = La;
    const int16_t by_peak = zfx::sub_q15(band->bpeak_thd, band->bpeak_level);
    const int16_t by_avg = zfx::sub_q15(band->bavg_thd, band->bheld_level);
    int16_t G = by_peak < by_avg ? by_peak : by_avg;
    if (G > 0) G = 0;
    band->bgain_db = G;
    band->bgain_lin = static_cast<uint16_t>(zdrc::lin_gain(G));
    zdrc::age_history(h);
}

void MBPL_Gain_Apply(int32_t* work, DRC_struct* body, NR_struct*, GainControl_struct* gain,
                     MBDRC_band_struct* b1, MBDRC_band_struct* b2, MBDRC_band_struct* b3,
                     mbpl_struct* m, int32_t* delay, int32_t*) {
    // 1. Look-ahead of 2D samples.
    const int32_t len = 2 * int32_t(b1->bdelay);
    if (len > 0 && len <= DRC_GDRC_DELAY) zdrc::delay_line(work, kN, delay, len);
    // 2. What the deepest band asks beyond 6 dB becomes a common gain.
    MBDRC_band_struct* band[3] = {b1, b2, b3};
    int32_t gm = b1->bgain_db;
    for (MBDRC_band_struct* b : band) gm = b->bgain_db < gm ? b->bgain_db : gm;
    int32_t gk[3];
    int32_t Gc = zdrc::kUnityQ10;
    if (gm < kCommonFrom) {
        const int32_t e = gm + (-kCommonFrom);
        for (int k = 0; k < 3; ++k) gk[k] = band[k]->bgain_db - e < 0 ? band[k]->bgain_db - e : 0;
        Gc = zdrc::lin_gain(e);
    } else {
        for (int k = 0; k < 3; ++k) gk[k] = band[k]->bgain_db;
    }
    // 3. Common gain, per sample.
    const int32_t ca = Gain_AR_Rate_16[attack_idx(b1) + 2];
    const int32_t cr = Gain_AR_Rate_16[release_idx(b1) + 5];
    int32_t g = m->mbpl_common_gain;
    for (int32_t i = 0; i < kN; ++i) {
        int32_t n = smooth(g, Gc, Gc <= g ? ca : cr);
        if (Gc == zdrc::kUnityQ10 && n == g && g != Gc) n = g + 1;
        g = n;
        work[i] = zfx::sat_q31((int64_t(g) * work[i]) >> 10);
    }
    m->mbpl_common_gain = static_cast<uint16_t>(g);
    // 4. Band targets; band 3's relative to band 2.
    b3->bgain_db = zfx::sat_q15(gk[2] - gk[1]);
    const int32_t t[3] = {zdrc::lin_gain(gk[0]), zdrc::lin_gain(gk[1]),
                          zdrc::lin_gain(b3->bgain_db)};
    for (int k = 0; k < 3; ++k) band[k]->bgain_lin = static_cast<uint16_t>(t[k]);
    // 5-6. The shelving EQ follows the smoothed band gains block by block.
    zdrc::scale_q(work, kN, 16, 0);
    for (int32_t s = 0; s < kN; s += kBlock) {
        for (int k = 0; k < 3; ++k) {
            MBDRC_band_struct* b = band[k];
            const int32_t cur = b->bgain_cur;
            const bool down = t[k] <= cur && (k < 2 || t[k] < zdrc::kUnityQ10);
            const int32_t c =
                down ? MBDRC_AR_Rate_16[attack_idx(b)] : MBDRC_AR_Rate_16[release_idx(b) + 5];
            int32_t n = smooth(cur, t[k], c);
            // Released to 0 dB, a gain that the smoother leaves still moves a unit:
            // up for bands 1 and 2, towards 0 dB for band 3.
            if (n == cur && t[k] == zdrc::kUnityQ10 && cur != zdrc::kUnityQ10)
                n = k < 2 || cur < zdrc::kUnityQ10 ? cur + 1 : cur - 1;
            b->bgain_lin = static_cast<uint16_t>(n);
        }
        MBDRC_Gain_IIR(b1, b2, b3, m, &m->shelf_par, &m->shelf_coef);
        const int16_t* list = m->shelf_coef.eq_list;
        gain->eq_sections = list[DRC_EQ_BLOCK - 1];
        gain->eq_gain = list[DRC_EQ_BLOCK - 2];
        zdrc::run_eq_sections(work + s, kBlock, list, gain->eq_sections, &body->mbpl_eq_state);
        zdrc::scale_q(work + s, kBlock, gain->eq_gain, 16);
        for (MBDRC_band_struct* b : band) b->bgain_cur = b->bgain_lin;
    }
}

void MBPL_FB_Gain_Apply(int32_t* work, DRC_struct*, NR_struct*, GainControl_struct*,
                        MBDRC_band_struct* b4, mbpl_struct*, DRC_struct* drc) {
    const int32_t lim_db = zfx::sat_q15(int32_t(b4->bpeak_thd) + 512);
    const int32_t lim =
        zdrc::lin_gain(lim_db) < zdrc::kUnityQ10 ? zdrc::lin_gain(lim_db) : zdrc::kUnityQ10;
    const int32_t pk = zdrc::lin_gain(b4->bpeak_level);
    const int32_t ca = Gain_AR_Rate_16[attack_idx(b4) + 2];
    const int32_t cr = Gain_AR_Rate_16[release_idx(b4) + 5];
    const int32_t t = b4->bgain_lin;
    int32_t g = b4->bgain_cur;
    const int32_t g1 = smooth(g, t, t <= g ? ca : cr);
    if (lim < ((pk * g1 + 512) >> 10) && drc->mbpl_fb_hard) {
        // The predicted peak overshoots: the target gain at once.
        for (int32_t i = 0; i < kN; ++i) work[i] = zfx::sat_q31((int64_t(work[i]) * t + 512) >> 10);
        b4->bgain_cur = static_cast<uint16_t>(t);
        return;
    }
    for (int32_t i = 0; i < kN; ++i) {
        int32_t n = smooth(g, t, t <= g ? ca : cr);
        if (t == zdrc::kUnityQ10 && n == g && g != t) n = g + 1;
        g = n;
        work[i] = zfx::sat_q31((int64_t(g) * work[i] + 512) >> 10);
    }
    b4->bgain_cur = static_cast<uint16_t>(g);
}

}  // extern "C"
