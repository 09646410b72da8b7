// Low-latency DRC of application mode 128: per channel a make-up gain, the
// frame's peak and mean power mapped through a fixed static curve to a target
// gain, and the applied gain moved towards it every 4 samples. Levels are in
// half-dB steps (12 per doubling of amplitude); gains are Q10.
#include "core/module_api.h"
#include "dsp/fixed_point.h"
#include "ndc/drc/drc_stages.h"
#include "param/param_parser.h"

namespace {

constexpr int32_t kMaxN = DRC_REC_FRAME;  // 20 ms at 48 kHz
constexpr int32_t kMinHalfDb = -120;
constexpr int32_t kMaxHalfDb = 59;
constexpr int32_t kPeakOffset = 54;  // a full-scale 16-bit peak at unity make-up is 0
constexpr int32_t kPowerOffset = 114;
constexpr int32_t kQ23Max = 8388607;
constexpr int32_t kQ23Min = -8388608;

int32_t steps_of(int32_t v) {
    if (v < 0) return v > -12 ? 0 : (-12 - v) / 12 + 1;
    return (v + 11) / 12;
}

// Q10 gain of v half-dB steps, v held to -120 .. 59.
int16_t lin(int32_t v) {
    v = zfx::clamp(v, kMinHalfDb, kMaxHalfDb);
    if (v == 0) return zdrc::kUnityQ10;
    const int32_t q = steps_of(v);
    const int32_t r = v < 0 ? v + 12 * q : v - 12 * q;
    const int32_t idx = ((r < 0 ? -r : r) * 2048) / 771;
    return static_cast<int16_t>(v < 0 ? Table_D2T[idx] >> q : Table_D2T[idx] << q);
}

// Whole-dB level of the 16-bit mantissa m with exponent e, plus the offset c.
int16_t level(int32_t m, int32_t e, int32_t c) {
    const int32_t f = zfx::cls_q15(static_cast<int16_t>(m));
    const int32_t j = m == 0 ? 0 : zfx::clamp((int32_t(m) << f >> 9) - 32, 0, 31);
    return static_cast<int16_t>(Table_T2D_LowLatencyDRC[j] - 6 * (e + f) + c);
}

// Level of the frame peak, in half-dB.
int32_t peak_half_db(const int32_t* w, int32_t n) {
    const int32_t P = zdrc::max_abs(w, n);
    const int32_t e = zfx::cls_q31(P);
    const int32_t m = P == 0 ? 0 : int32_t((int64_t(P) << e) >> 16);
    return zfx::clamp<int32_t>(2 * level(m, e, kPeakOffset), -32768, 32767);
}

// Level of the mean power, in half-dB, against the running exponent X (which
// only ever falls, so the loudest frame since set-up sets the scale).
int32_t power_half_db(const int32_t* w, int32_t n, const NR_struct* nr, GainState_struct* st) {
    const int32_t s = zdrc::min_norm(w, n);
    const int64_t E = zdrc::normalised_energy(w, n, s);
    const int32_t M = zfx::sat_q31(
        zdrc::mean_power(E, nr->drc_rate, nr->drc_frame_ms, n, zdrc::kPowerLowLatency));
    const int32_t q = zfx::cls_q31(M);
    const int32_t t = q + 2 * s;
    int32_t u = int32_t((int64_t(M) << q) >> 16);
    if (t >= st->gdrc_hist_exp)
        u >>= zfx::clamp<int32_t>(t - st->gdrc_hist_exp, 0, 31);
    else
        st->gdrc_hist_exp = static_cast<int16_t>(t);
    return level(u, st->gdrc_hist_exp, kPowerOffset);
}

// The static curve: above a peak of -67 half-dB the peak segment; below it the
// power segments (flat make-up, then expansion under -180 and nothing under -200).
int16_t target_gain(const int32_t* w, int32_t n, const NR_struct* nr, GainState_struct* st) {
    const bool one = nr->ll_drc_mode == 1;
    const int32_t T0 = one ? -32 : -68, ka = one ? 5 : 16, kb = one ? 48 : 16;
    const int32_t Lq = peak_half_db(w, n);
    const int32_t p = power_half_db(w, n, nr, st);
    int32_t G = 0;
    if (Lq >= -67)
        G = (((Lq + 68) * ka) >> 4) - Lq + T0;
    else if (p > -100)
        G = ((16 * p + 1600) >> 4) - p + (T0 - 32);
    else if (p > -120)
        G = ((16 * p + 1920) >> 4) - p + (T0 - 52);
    else if (p > -180)
        G = ((16 * p + 2880) >> 4) - p + (T0 - 112);
    else if (p > -200)
        G = (((p + 200) * kb) >> 4) - p + (T0 - 112 - 20 * kb / 16);
    return lin(int16_t(G));
}

struct Rates {
    int16_t attack;
    int16_t release;
};

// Attack and release coefficients of the current indexes, none at a rate
// without a table (the frame then passes unchanged).
bool rates_of(const NR_struct* nr, const DRC_struct* drc, Rates* r) {
    const int16_t* t = nr->drc_rate == 16000   ? Gain_AR_Rate_16
                       : nr->drc_rate == 48000 ? Gain_AR_Rate_48
                                               : nullptr;
    if (t == nullptr) return false;
    r->attack = t[zfx::clamp<int32_t>(drc->ll_ar_idx[2], 0, 15)];
    r->release = t[zfx::clamp<int32_t>(drc->ll_ar_idx[3] + 5, 0, 15)];
    return true;
}

int32_t make_up_gain(const NR_struct* nr) {
    const int32_t v =
        2 * int32_t(static_cast<int16_t>(nr->drc_makeup_db)) - (nr->ll_drc_mode == 1 ? 40 : 0);
    return lin(v);
}

// Every 4 samples the gain moves by a rounded share of the distance to the
// target; `out(i, g)` writes sample i with the gain g.
template <typename Out>
void smooth(GainState_struct* st, int16_t target, Rates r, int32_t n, Out out) {
    int32_t g = st->gdrc_gain;
    for (int32_t i = 0; i < n; i += 4) {
        const int32_t d = zfx::sat_q15(int32_t(target) - g);
        const int32_t dk = d * (d > 0 ? r.release : r.attack);
        const int32_t step =
            dk > 1073741823 ? 2147418112 : int32_t(uint32_t(2 * dk + 32768) & 0xFFFF0000u);
        g = zfx::sat_q31(int64_t(step) + int64_t(g) * 65536) >> 16;
        for (int32_t j = i; j < i + 4 && j < n; ++j) out(j, g);
    }
    st->gdrc_gain = static_cast<uint16_t>(g);
}

int32_t frame_len(const NR_struct* nr) {
    return zfx::clamp<int32_t>(nr->drc_frame_len, 0, kMaxN);
}

void set_frame(NR_struct* nr, int32_t* x) {
    nr->frame32_ptr = x;
}
void set_frame(NR_struct* nr, int16_t* x) {
    nr->frame_ptr = x;
}
void run_channel(DRC_struct* drc, NR_struct* nr, GainState_struct* st, int32_t*) {
    Low_Latency_Standard_DRC_24BIT(drc, nr, st);
}
void run_channel(DRC_struct* drc, NR_struct* nr, GainState_struct* st, int16_t*) {
    Low_Latency_Standard_DRC(drc, nr, st);
}

// Left on the uplink gain state with channel 0's indexes, right on the downlink
// one with channel 1's.
template <typename T>
void run_channels(ENH_ctrl* host, T* left, T* right) {
    SCH_ctx* ctx = host != nullptr ? host->p_sch : nullptr;
    if (ctx == nullptr || ctx->nr == nullptr || ctx->drc == nullptr) return;
    NR_struct* nr = ctx->nr;
    DRC_struct* drc = ctx->drc;
    uint16_t* idx = drc->ll_ar_idx;
    set_frame(nr, left);
    idx[2] = idx[0];
    idx[3] = idx[1];
    run_channel(drc, nr, &drc->ul_gstate, left);
    set_frame(nr, right);
    idx[2] = idx[4];
    idx[3] = idx[5];
    run_channel(drc, nr, &drc->dl_gstate, right);
}

}  // namespace

extern "C" {

int16_t Low_Latency_D2T_GainCheck(int16_t v) {
    return lin(v);
}

int16_t Low_Latency_D2T_Normalized(int16_t v) {
    return static_cast<int16_t>(steps_of(zfx::clamp<int32_t>(v, kMinHalfDb, kMaxHalfDb)));
}

int32_t Low_Latency_Normalized_Division(int32_t a, int32_t b) {
    const int64_t x = a < 0 ? -int64_t(a) : a;
    const int64_t y = b < 0 ? -int64_t(b) : b;
    if (x == 0 || y == 0 || x < y) return 0;
    return static_cast<int32_t>(x / y);
}

void Low_Latency_Standard_DRC(DRC_struct* clarity, NR_struct* nr, GainState_struct* st) {
    Rates r;
    int16_t* x = nr->frame_ptr;
    int32_t* w = clarity->drc_work;
    if (x == nullptr || w == nullptr || !rates_of(nr, clarity, &r)) return;
    const int32_t n = frame_len(nr);
    const int32_t g_in = make_up_gain(nr);
    for (int32_t k = 0; k < n; ++k) w[k] = (int32_t(x[k]) * g_in) >> 4;
    const int16_t target = target_gain(w, n, nr, st);
    smooth(st, target, r, n,
           [&](int32_t j, int32_t g) { x[j] = zfx::sat_q15((int64_t(w[j]) * g + 32768) >> 16); });
}

void Low_Latency_Standard_DRC_24BIT(DRC_struct* clarity, NR_struct* nr, GainState_struct* st) {
    Rates r;
    int32_t* x = nr->frame32_ptr;
    int32_t* w = clarity->drc_work;
    if (x == nullptr || w == nullptr || !rates_of(nr, clarity, &r)) return;
    const int32_t n = frame_len(nr);
    int32_t* v = w + kMaxN;  // the made-up frame at the output scale
    const int64_t g_in = make_up_gain(nr);
    for (int32_t k = 0; k < n; ++k) {
        w[k] = zfx::sat_q31((g_in * x[k]) >> 12);
        v[k] = zfx::sat_q31((g_in * x[k]) >> 10);
    }
    const int16_t target = target_gain(w, n, nr, st);
    smooth(st, target, r, n, [&](int32_t j, int32_t g) {
        x[j] = static_cast<int32_t>(
            zfx::clamp<int64_t>((int64_t(v[j]) * g + 512) >> 10, kQ23Min, kQ23Max));
    });
}

int32_t ENH_API_update_Low_Latency(ENH_ctrl* host) {
    SCH_ctx* ctx = host != nullptr ? host->p_sch : nullptr;
    if (ctx == nullptr || ctx->nr == nullptr || ctx->drc == nullptr) return 0;
    NR_struct* nr = ctx->nr;
    DRC_struct* drc = ctx->drc;
    const module_param_desc table[] = {
        {&drc->ll_ar_idx[0], 7, 8, 4, 1, nullptr},  {&drc->ll_ar_idx[1], 7, 12, 4, 1, nullptr},
        {&drc->ll_ar_idx[4], 15, 8, 4, 1, nullptr}, {&drc->ll_ar_idx[5], 15, 12, 4, 1, nullptr},
        {&nr->ll_drc_mode, 0, 8, 1, 1, nullptr},
    };
    update_module_params(&ctx->parser, ENH_MODULE_LOW_LATENCY, table, 5);
    nr->drc_rate = static_cast<uint32_t>(ctx->proc_rate);
    nr->drc_frame_ms = static_cast<uint16_t>(host->frame_ms);
    // A negative host gain is a cut: the 16-bit make-up word is read as signed.
    const int64_t makeup = int64_t(host->agc_gain) + drc->ul_gain.gain_idx + 2;
    nr->drc_makeup_db = static_cast<uint16_t>(zfx::clamp<int64_t>(makeup, -32768, 32767));
    const uint16_t start = nr->ll_drc_mode == 1 ? 10240 : 1024;
    drc->ul_gstate.gdrc_gain = start;
    drc->dl_gstate.gdrc_gain = start;
    return 0;
}

void ENH_API_Run_Low_Latency_24BIT(ENH_ctrl* host, int32_t* left, int32_t* right) {
    run_channels(host, left, right);
}

void ENH_API_Run_Low_Latency(ENH_ctrl* host, int16_t* left, int16_t* right) {
    run_channels(host, left, right);
}

}  // extern "C"
