// Record AGC: the alternative of the front compressor in the record modes. It
// measures the peak and mean magnitude of the frame's 16-bit copy, keeps short
// histories of its decisions, picks one gain step factor per frame and applies
// the gain, stepped per 96-sample block between a floor and a ceiling, to the
// 24-bit samples (one linked gain in stereo). Gains are Q10.
#include <cstring>

#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "dsp/fixed_point.h"
#include "frontend/fe_struct.h"
#include "ndc/ndc_stages.h"
#include "ndc/record/record_stages.h"

namespace {

constexpr int kOverLen = 10;  // over-level flags kept
constexpr int kDecLen = 20;   // decisions kept
constexpr int16_t kFadeHold = 914;
constexpr uint16_t kUnity = 32768;  // step factor that holds the gain

// The AGC's names for the fields it keeps in the front compressor record.
struct Agc {
    Compressor_48K_struct* k;
    int16_t& over_idx() { return reinterpret_cast<int16_t&>(k->limiter_sel); }
    int16_t& over_cnt() { return k->attack_sel; }
    int16_t& dec_idx() { return k->release_sel; }
    uint16_t release_rate() const { return k->expander_on; }
    int16_t max_gain() const { return static_cast<int16_t>(k->makeup_db); }
    uint16_t limit_rate() const { return static_cast<uint16_t>(k->floor_gain_idx); }
    uint16_t& rec_gain() { return k->flat_gain; }
    int16_t limit_thd() const { return k->limit_level; }
    int16_t release_thd() const { return k->exp_thd; }
    uint16_t start_offset() const { return static_cast<uint16_t>(k->comp_offset); }
};

template <std::size_t N>
uint16_t pick(const uint16_t (&table)[N], uint16_t v) {
    return table[v < N ? v : N - 1];
}

// Peak (from 1) and magnitude sum of a frame's 16-bit copy.
void measure(const int16_t* x, int32_t* peak, int32_t* sum) {
    int32_t s = 0;
    for (int i = 0; i < REC_FRAME; ++i) {
        const int16_t a = zfx::abs_q15(x[i]);
        if (a > *peak) *peak = a;
        s += a;
    }
    *sum = s;
}

// The frame's step factor from its levels after the current gain and the
// decision histories.
uint16_t frame_factor(SCH_ctx* ctx, Agc& a) {
    Compressor_48K_struct* k = a.k;
    int32_t peak = 1, sum = 0;
    measure(k->frame16_ch0, &peak, &sum);
    if (k->stereo && k->frame16_ch1 != nullptr) {
        int32_t sum1 = 0;
        measure(k->frame16_ch1, &peak, &sum1);
        if (sum1 > sum) sum = sum1;
    }
    const int32_t mean = int32_t(zfx::clamp<int64_t>((int64_t(sum) * 34) >> 15, 0, 32767));
    const int64_t G = a.rec_gain();
    const int32_t pout = int32_t(zfx::clamp<int64_t>((G * peak) >> 10, 0, 32767));
    const int32_t mout = int32_t(zfx::clamp<int64_t>((G * mean) >> 10, 0, 32767));

    int16_t& oi = a.over_idx();
    int16_t& di = a.dec_idx();
    oi = zfx::clamp<int16_t>(oi, 0, kOverLen - 1);
    di = zfx::clamp<int16_t>(di, 0, kDecLen - 1);
    ctx->over_hist[oi] = pout > a.limit_thd() ? 1 : 0;
    ++oi;
    int16_t over = 0;
    for (uint16_t f : ctx->over_hist) over = static_cast<int16_t>(over + (f != 0 ? 1 : 0));
    a.over_cnt() = over;
    ctx->dec_hist[di] = 0;

    uint16_t c = kUnity;
    int16_t decision = 0;
    if (pout >= ctx->over_level_thd) {
        c = 32587;
        decision = -3;
    } else if (over >= 3) {
        c = a.limit_rate();
        decision = -1;
    } else if (mout > 1036) {
        c = kUnity;
        decision = 0;
    } else if (mout > a.release_thd()) {
        c = 32771;
        decision = 1;
    } else if (G < 2048) {
        c = 32769;
        decision = 2;
    } else {
        c = kUnity;
        decision = -2;
    }
    ctx->dec_hist[di] = decision;
    if (decision >= 0) {
        int rises = 0;
        for (int16_t d : ctx->dec_hist) rises += d == 1 ? 1 : 0;
        if (rises > kDecLen / 2) c = a.release_rate();
    }
    ++di;
    if (oi >= kOverLen) oi = 0;
    if (di >= kDecLen) di = 0;
    return c;
}

// One gain step: the ceiling is tested before the floor; a factor above unity
// always moves the gain by at least one step.
uint16_t step_gain(SCH_ctx* ctx, Agc& a, uint16_t G, uint16_t c) {
    const int32_t g = int32_t((uint32_t(G) * c) >> 15);
    int32_t next =
        g > a.max_gain() ? a.max_gain() : (g > ctx->rec_gain_floor ? g : ctx->rec_gain_floor);
    if (next > 32767) next = 32767;
    if (next == G && c > kUnity) next = G + 1;
    return static_cast<uint16_t>(next);
}

void apply_block(int32_t* x, uint16_t G) {
    for (int i = 0; i < REC_AGC_BLOCK; ++i)
        x[i] = int32_t(zfx::clamp<int64_t>((int64_t(x[i]) * G) >> 10, -8388608, 8388607));
}

}  // namespace

namespace zrec {

bool agc_ceiling_raised(const SCH_ctx* ctx) {
    return ctx->comp_front_off == 0 && ctx->rec_agc_on == 1 && ctx->rec_agc_flag == 0;
}

}  // namespace zrec

extern "C" {

uint16_t AGC_Release_THD(uint16_t v) {
    static const uint16_t t[4] = {22, 13, 8, 31};
    return pick(t, v);
}
uint16_t AGC_Limiter_THD(uint16_t v) {
    static const uint16_t t[4] = {5827, 4125, 3676, 3276};  // -15, -18, -19, -20 dB
    return pick(t, v);
}
uint16_t AGC_Releaserate(uint16_t v) {
    static const uint16_t t[8] = {32799, 32805, 32813, 32829, 32835, 32843, 32858, 32873};
    return pick(t, v);
}
uint16_t AGC_Limiter_changerate(uint16_t v) {
    static const uint16_t t[8] = {32677, 32700, 32722, 32737, 32745, 32752, 32760, 32764};
    return pick(t, v);
}
// (v - 6) dB as a Q10 gain for v = 0..15.
uint16_t AGC_low_bound(uint16_t v) {
    if (v >= 6) return dB2Linear_pos[v - 6 < 33 ? v - 6 : 33];
    if (v == 0) return static_cast<uint16_t>(dB2Linear_neg[6] >> 1);
    return static_cast<uint16_t>(dB2Linear_neg[6 - v] >> 1);
}

void Set_AGC_48K(SCH_ctx* ctx, ENH_ctrl*, uint16_t makeup) {
    if (ctx == nullptr || ctx->comp_front == nullptr || ctx->comp_rear == nullptr) return;
    Agc a{ctx->comp_front};
    int32_t k = int32_t(ctx->comp_rear->gain_idx_copy) + makeup;
    if (zrec::agc_ceiling_raised(ctx)) k += 6;
    k = zfx::clamp<int32_t>(k, 0, 33);
    a.k->makeup_db = dB2Linear_pos[k] > 32767 ? 32767 : dB2Linear_pos[k];
    ctx->over_level_thd = static_cast<int16_t>(dB2Linear_neg[9] * 16);
    const int32_t start = k - int32_t(a.start_offset());
    a.rec_gain() = dB2Linear_pos[start > 0 ? start : 0];
    a.over_idx() = a.over_cnt() = a.dec_idx() = 0;
    std::memset(ctx->over_hist, 0, sizeof ctx->over_hist);
    std::memset(ctx->dec_hist, 0, sizeof ctx->dec_hist);
}

void AGCGainREC(SCH_ctx* ctx) {
    if (!zrec::record_frame(ctx) || ctx->comp_front == nullptr) return;
    Agc a{ctx->comp_front};
    int32_t* ch0 = ctx->fir_a.data;
    int32_t* ch1 = a.k->stereo ? ctx->fir_b.data : nullptr;
    if (a.k->frame16_ch0 == nullptr || ch0 == nullptr) return;
    const uint16_t c = ctx->fade_gain <= kFadeHold ? kUnity : frame_factor(ctx, a);
    uint16_t G = a.rec_gain();
    for (int b = 0; b < REC_FRAME / REC_AGC_BLOCK; ++b) {
        G = step_gain(ctx, a, G, c);
        a.rec_gain() = G;
        apply_block(ch0 + b * REC_AGC_BLOCK, G);
        if (ch1 != nullptr) apply_block(ch1 + b * REC_AGC_BLOCK, G);
    }
}

int16_t* PseudoQ_Record(int16_t* a, int16_t* b, SCH_ctx* ctx) {
    if (ctx == nullptr || a == nullptr || b == nullptr) return a;
    if (zrec::agc_ceiling_raised(ctx)) {
        for (int i = 0; i < REC_FRAME; ++i) {
            a[i] = static_cast<int16_t>(a[i] >> 1);
            b[i] = static_cast<int16_t>(b[i] >> 1);
        }
    }
    return a;
}

}  // extern "C"
