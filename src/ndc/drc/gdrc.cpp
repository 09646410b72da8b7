// Graphical DRC of the 16 kHz call streams, and the level, history, curve and
// gain-conversion pieces that the limiter and the record variants share.
// Levels and gains are in 1/256 dB (771 per doubling of power); linear gains
// are Q10.
#include <cstring>

#include "dsp/fixed_point.h"
#include "ndc/drc/drc_stages.h"

namespace zdrc {

namespace {

constexpr int32_t kDbPerOctave = 771;      // 1/256 dB per doubling of power
constexpr int32_t kDbPerAmpOctave = 1541;  // 1/256 dB per doubling of amplitude
constexpr int32_t kLevelFloor = 32382;
constexpr int32_t kQuietExp = 31;  // exponent of an empty history

int32_t history_len(int32_t tav) {
    return zfx::clamp<int32_t>(tav, 1, GDRC_SEGMENTS);
}

// Left shift of a 16-bit mantissa by n (right for negative n), saturating.
int16_t shift_mantissa(int16_t v, int32_t n) {
    return zfx::shl_q15(v, zfx::clamp<int32_t>(n, -31, 16));
}

}  // namespace

int16_t level_of(int32_t v, int32_t k) {
    v = zfx::clamp<int32_t>(v, 0, zfx::kQ15Max);
    const int32_t n = zfx::cls_q15(int16_t(v));
    const int32_t idx = v == 0 ? 0 : ((v << n) >> 9) - 32;
    const int32_t E = n + k - 19;
    return zfx::sat_q15(Table_T2D[idx] - (E > 42 ? kLevelFloor : kDbPerOctave * E));
}

int32_t max_abs(const int32_t* x, int32_t n) {
    int32_t p = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t a = zfx::abs_q31(x[i]);
        if (a > p) p = a;
    }
    return p;
}

int32_t bounder_peak(const int32_t* x, int32_t n, int32_t from) {
    int32_t P = from;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t v = zfx::abs_q15(int16_t(zfx::shl_q31(x[i], 8) >> 16));
        if (v > P) P = v;
    }
    return P;
}

int16_t peak_level(const int32_t* x, int32_t n) {
    const int32_t p = max_abs(x, n);
    const int32_t s = zfx::cls_q31(p);
    const int32_t m = int32_t((int64_t(p) << s) >> 16);
    return level_of((m * m) >> 15, 2 * s);
}

int16_t lin_gain(int32_t g_db) {
    const int32_t g = zfx::clamp<int32_t>(g_db, kGainMinDb, kGainMaxDb);
    int32_t k = 0, r = 0;
    if (g > 0) {
        k = (g + kDbPerAmpOctave - 1) / kDbPerAmpOctave;
        r = g - kDbPerAmpOctave * k;
    } else if (g < 0) {
        k = -g / kDbPerAmpOctave;
        r = g + kDbPerAmpOctave * k;
    }
    const int32_t idx = (16 * (r < 0 ? -r : r)) / kDbPerOctave;
    const int32_t base = Table_D2T[idx];
    return static_cast<int16_t>(g > 0 ? base << k : base >> k);
}

History history_of(GainState_struct* gs) {
    return {&gs->gdrc_hist_exp, gs->gdrc_hist,       &gs->gdrc_rescale,
            &gs->gdrc_prev_exp, &gs->gdrc_quiet_cnt, history_len(gs->gdrc_tav)};
}

History history_of(MBDRC_band_struct* b) {
    return {&b->bhist_exp, b->bhist,       &b->brescale,
            &b->bprev_exp, &b->bquiet_cnt, history_len(b->btav)};
}

void update_history(const History& h, int32_t e, int16_t m) {
    const int32_t old_exp = *h.exp;
    // A run of very quiet frames longer than the average empties the scale.
    if (*h.exp != kQuietExp && e > kQuietExp)
        *h.quiet_cnt = zfx::add_q15(*h.quiet_cnt, 1);
    else
        *h.quiet_cnt = 0;
    if (*h.quiet_cnt > h.tav) {
        *h.quiet_cnt = 0;
        *h.exp = kQuietExp;
        *h.rescale = 1;
    }
    const int32_t d = e - old_exp;
    int16_t entry = 0;
    if (d < 0) {
        // Louder than the history's scale: the history moves to this frame's.
        const int32_t shift = *h.exp - e;
        for (int32_t j = 0; j < h.tav; ++j)
            if (h.hist[j] != 0) h.hist[j] = shift_mantissa(h.hist[j], -shift);
        *h.exp = static_cast<int16_t>(e);
        *h.quiet_cnt = 0;
        entry = m;
    } else {
        if (*h.rescale) {
            for (int32_t j = 0; j + 1 < h.tav; ++j)
                if (h.hist[j] != 0) h.hist[j] = shift_mantissa(h.hist[j], kQuietExp - *h.prev_exp);
            *h.rescale = 0;
        }
        entry = static_cast<int16_t>(m >> (d < 31 ? d : 31));
    }
    *h.prev_exp = *h.exp;
    h.hist[h.tav - 1] = entry;
}

void update_history_plain(const History& h, int32_t e, int16_t m) {
    const int32_t d = e - *h.exp;
    int16_t entry = m;
    if (d < 0) {
        for (int32_t j = 0; j < h.tav; ++j) h.hist[j] = shift_mantissa(h.hist[j], d);
        *h.exp = static_cast<int16_t>(e);
    } else {
        entry = static_cast<int16_t>(m >> (d < 31 ? d : 31));
    }
    h.hist[h.tav - 1] = entry;
}

int16_t average_level(const History& h) {
    int32_t S = 0;
    for (int32_t j = 0; j < h.tav; ++j) S = zfx::add_q31(S, h.hist[j]);
    // The mean of full-scale entries can reach 32768; it is held at 32767.
    const int64_t a = (int64_t(S) * Table_TAV[h.tav - 1]) >> 15;
    return level_of(a > zfx::kQ15Max ? zfx::kQ15Max : int32_t(a), *h.exp);
}

void age_history(const History& h) {
    for (int32_t j = 0; j + 1 < h.tav; ++j) h.hist[j] = h.hist[j + 1];
}

int32_t min_norm(const int32_t* x, int32_t n) {
    int32_t s = 31;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t c = zfx::cls_q31(x[i]);
        if (c < s) s = c;
    }
    return s;
}

int64_t normalised_energy(const int32_t* x, int32_t n, int32_t s) {
    int64_t sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t b = upper_half(x[i], s);
        sum += int64_t(b) * b;
    }
    return sum;
}

int32_t frame_power(const int32_t* x, int32_t n, int32_t* e, int16_t* m) {
    const int32_t s = min_norm(x, n);
    const int32_t P = zfx::sat_q31((204 * 2 * normalised_energy(x, n, s)) >> 16);
    const int32_t q = P == 0 ? 30 : zfx::norm_q31(P);
    *e = q + 2 * s;
    *m = static_cast<int16_t>((int64_t(P) << q) >> 16);
    return s;
}

int16_t curve_gain(GainState_struct* gs, int16_t L, bool multiband, bool top_limit) {
    int32_t T[GDRC_SEGMENTS + 1];
    for (int k = 0; k <= GDRC_SEGMENTS; ++k) T[k] = -int32_t(gs->gdrc_threshold[k]);
    if (multiband) T[3] = T[4] = T[2];
    const uint16_t* r = gs->gdrc_ratio;
    // Output levels at the thresholds, from the top one down.
    int32_t O[GDRC_SEGMENTS] = {-int32_t(gs->gdrc_top_level)};
    for (int k = 0; k < 4; ++k)
        O[k + 1] = zfx::sat_q15(O[k] + zfx::sat_q15(((T[k + 1] - T[k]) >> 4) * r[k]));
    auto rise = [&](int k, int32_t from) { return ((L - from) >> 4) * int32_t(r[k]); };
    int32_t out = 0;
    int16_t seg = 0;
    if (L > T[1]) {
        out = O[1] + rise(0, T[1]);
        if (top_limit && out > T[0]) out = T[0];
    } else if (L > T[2]) {
        seg = 1;
        out = O[2] + rise(1, T[2]);
    } else if (L > T[3]) {
        seg = 2;
        out = O[3] + rise(2, T[3]);
    } else if (L > T[4]) {
        seg = 3;
        out = O[4] + rise(3, T[4]);
    } else if (L > T[5]) {
        seg = 4;
        out = O[4] + ((T[5] - T[4]) >> 4) * int32_t(r[4]) + rise(4, T[5]);
    } else {
        return 0;
    }
    gs->gdrc_segment = seg;
    return zfx::sat_q15(out - L);
}

void hold_level(GainState_struct* gs, int16_t La) {
    const int32_t seg = zfx::clamp<int32_t>(gs->gdrc_segment, 0, GDRC_SEGMENTS - 1);
    const int32_t diff = zfx::abs_q15(zfx::sat_q15(int32_t(La) - gs->gdrc_level));
    if (diff > int32_t(gs->gdrc_hysteresis[seg]) * 256) gs->gdrc_level = La;
}

Target gain_target(GainState_struct* gs, int16_t La, int16_t Lp, bool multiband, bool top_limit,
                   const int16_t* rates, int32_t attack_offset) {
    hold_level(gs, La);
    int32_t g = curve_gain(gs, gs->gdrc_level, multiband, top_limit);
    int32_t seg = zfx::clamp<int32_t>(gs->gdrc_segment, 0, GDRC_SEGMENTS - 1);
    // The output peak stays under the ceiling, with the top segment's rates.
    const int32_t room = zfx::sat_q15(int32_t(gs->gdrc_ceiling) - Lp);
    if (room < g) {
        g = room;
        seg = 0;
    }
    const int32_t floor = int32_t(gs->gdrc_min_gain) * 256;
    if (g < floor) g = floor;
    Target t;
    t.gain = lin_gain(g);
    t.attack = rates[zfx::clamp<int32_t>(gs->gdrc_attack_idx[seg], 0, 7) + attack_offset];
    t.release = rates[zfx::clamp<int32_t>(gs->gdrc_release_idx[seg], 0, 7) + 5];
    return t;
}

}  // namespace zdrc

namespace {

using zdrc::History;

// What the steps of one graphical-DRC frame share.
struct Gdrc {
    int32_t* work;
    DRC_struct* body;
    NR_struct* nr;
    GainControl_struct* gain;
    GainState_struct* gs;
    int16_t* delay;
    History hist;
    int32_t s = 31;       // normalisation shift of this frame
    int16_t peak = 0;     // Lp
    int16_t average = 0;  // La
    int16_t target = 0;   // linear target gain, Q10
    int16_t attack = 0;
    int16_t release = 0;
};

constexpr int32_t kN = DRC_FRAME;

void pre_gain(Gdrc& d) {
    if (!d.body->gdrc_dg_gain_on || d.nr->gdrc_dg_skip) return;
    const int64_t g = DG_gain_t[zfx::clamp<int32_t>(d.gain->gain_idx, 0, 15)];
    for (int32_t i = 0; i < kN; ++i) d.work[i] = zfx::sat_q31((d.work[i] * g + 2048) >> 12);
}

void measure(Gdrc& d) {
    d.peak = zdrc::peak_level(d.work, kN);
    int32_t e = 0;
    int16_t m = 0;
    d.s = zdrc::frame_power(d.work, kN, &e, &m);
    zdrc::update_history(d.hist, e, m);
    d.average = zdrc::average_level(d.hist);
}

// The frame is delayed by 2D samples through a line that keeps samples in
// 16-bit form, normalised by the shift of the frame that stored them.
void look_ahead(Gdrc& d) {
    const int32_t len = 2 * int32_t(d.gs->gdrc_delay);
    if (len > 0 && len <= DRC_GDRC_DELAY) {
        int16_t kept[DRC_GDRC_DELAY];
        for (int32_t i = 0; i < len; ++i) kept[i] = zdrc::upper_half(d.work[kN - len + i], d.s);
        std::memmove(d.work + len, d.work, size_t(kN - len) * sizeof(int32_t));
        const int32_t up = 16 - d.gs->gdrc_prev_norm;
        for (int32_t i = 0; i < len; ++i) d.work[i] = zfx::shl_q31(d.delay[i], up);
        std::memcpy(d.delay, kept, size_t(len) * sizeof(int16_t));
        const int16_t delayed = zdrc::peak_level(d.work, kN);
        if (delayed > d.peak) d.peak = delayed;
    }
    d.gs->gdrc_prev_norm = static_cast<int16_t>(d.s);
}

// Curve, peak ceiling, clamp and the rates of the deciding segment.
void target_gain(Gdrc& d) {
    const zdrc::Target t =
        zdrc::gain_target(d.gs, d.average, d.peak, d.gain->mbpl_on != 0, true, Gain_AR_Rate_16, 2);
    d.target = t.gain;
    d.attack = t.attack;
    d.release = t.release;
}

// Per sample the gain moves towards the target (at least one unit) and the
// output takes the gain of its sample.
void apply(Gdrc& d) {
    int16_t* out = d.nr->frame_ptr;
    int32_t g = d.gs->gdrc_gain;
    const int16_t G = d.target;
    for (int32_t i = 0; i < kN; ++i) {
        const int16_t c = g < G ? d.release : d.attack;
        int32_t next = zfx::sat_q15(int32_t(zfx::mul_r_q15(int16_t(32768 - c), int16_t(g))) +
                                    zfx::mul_r_q15(c, G));
        if (next == g && g != G) next = g > G ? g - 1 : g + 1;
        g = next;
        if (out != nullptr) out[i] = zfx::sat_q15((int64_t(d.work[i]) * g + 32768) >> 16);
    }
    d.gs->gdrc_gain = static_cast<uint16_t>(g);
}

}  // namespace

extern "C" {

int32_t* Graphical_UI_DRC(int32_t* work, DRC_struct* body, NR_struct* nr, GainControl_struct* gain,
                          GainState_struct* gstate, int16_t* delay) {
    Gdrc d{work, body, nr, gain, gstate, delay, zdrc::history_of(gstate)};
    pre_gain(d);
    measure(d);
    look_ahead(d);
    target_gain(d);
    apply(d);
    zdrc::age_history(d.hist);
    return work;
}

}  // extern "C"
