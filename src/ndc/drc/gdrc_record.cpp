// Graphical DRC of the 48 kHz record chain: a fixed make-up gain, the level
// measures of the graphical DRC on the made-up frame, a look-ahead through
// 64-bit lines, and a gain updated every 4 samples; in stereo one gain sequence
// for both channels, driven by the channel with the higher average level. The
// 16-bit variants run the same steps on 16-bit frames.
#include <cstring>

#include "core/sch_ctx.h"
#include "dsp/fixed_point.h"
#include "ndc/drc/drc_stages.h"

namespace {

constexpr int32_t kMaxN = DRC_REC_FRAME;
constexpr int32_t kMakeupDb = 9;
constexpr int32_t kQ23Max = 8388607;
constexpr int32_t kQ23Min = -8388608;

// The record variants run at the two rates whose smoothing tables they have.
const int16_t* rate_table(const NR_struct* nr) {
    if (nr->drc_rate == 16000) return Gain_AR_Rate_16;
    if (nr->drc_rate == 48000) return Gain_AR_Rate_48;
    return nullptr;
}

// Whole blocks of 4 samples of the frame, at most one record frame.
int32_t frame_len(const NR_struct* nr) {
    return zfx::clamp<int32_t>(nr->drc_frame_len, 0, kMaxN) & ~3;
}

int32_t makeup(const NR_struct* nr) {
    return zdrc::lin_gain(int32_t(nr->drc_makeup_db) * 256);
}

struct Levels {
    int16_t peak;
    int16_t average;
};

// Frame power of the level buffer (the energy not doubled), history and levels.
Levels measure(const int32_t* lb, int32_t n, NR_struct* nr, GainState_struct* gs, uint32_t user,
               bool quiet_run) {
    Levels lv;
    lv.peak = zdrc::peak_level(lb, n);
    const int32_t s = zdrc::min_norm(lb, n);
    const int64_t E = zdrc::normalised_energy(lb, n, s);
    const int32_t P = zfx::sat_q31(zdrc::mean_power(E, nr->drc_rate, nr->drc_frame_ms, n, user));
    const int32_t q = P == 0 ? 31 : zfx::norm_q31(P);
    const int32_t e = q + 2 * s;
    const int16_t m = static_cast<int16_t>((int64_t(P) << q) >> 16);
    const zdrc::History h = zdrc::history_of(gs);
    if (quiet_run)
        zdrc::update_history(h, e, m);
    else
        zdrc::update_history_plain(h, e, m);
    lv.average = zdrc::average_level(h);
    return lv;
}

// Make-up of one 24-bit channel: the I/O frame, the level buffer (2^21 for a
// full-scale sample at 0 dB) and the working copy.
void make_up_24(int32_t* x, int32_t* lb, int64_t* copy, int32_t n, int32_t gain) {
    for (int32_t i = 0; i < n; ++i) {
        const int64_t v = int64_t(x[i]) * gain;
        x[i] = zfx::sat_q31(v >> 10);
        lb[i] = zfx::sat_q31(v >> 12);
        copy[i] = x[i];
    }
}

// Steps 1 to 5 of a 24-bit channel.
Levels channel_24(Compressor_48K_struct* io, int ch, int32_t* lb, NR_struct* nr,
                  GainState_struct* gs, uint32_t user) {
    const int32_t n = frame_len(nr);
    int32_t* x = ch == 0 ? io->frame32_ch0 : io->frame32_ch1;
    nr->frame32_ptr = x;
    make_up_24(x, lb, gs->gdrc_frame64[ch], n, makeup(nr));
    const Levels lv = measure(lb, n, nr, gs, user, true);
    zdrc::delay_line(gs->gdrc_frame64[ch], n, gs->gdrc_delay64[ch], 2 * int32_t(gs->gdrc_delay));
    return lv;
}

// Steps 1 to 5 of a 16-bit channel, the look-ahead on the level buffer itself.
Levels channel_16(const int16_t* x, int ch, int32_t* lb, NR_struct* nr, GainState_struct* gs,
                  uint32_t user) {
    const int32_t n = frame_len(nr);
    const int32_t gain = makeup(nr);
    for (int32_t i = 0; i < n; ++i) lb[i] = (int32_t(x[i]) * gain) >> 4;
    const Levels lv = measure(lb, n, nr, gs, user, false);
    zdrc::delay_line(lb, n, gs->gdrc_delay64[ch], 2 * int32_t(gs->gdrc_delay));
    return lv;
}

// Steps 6 to 13: the target from the levels, and the gain every 4 samples
// applied to each channel by `out(i, g)`.
template <typename Out>
void apply(NR_struct* nr, GainState_struct* gs, Levels lv, const int16_t* rates, Out out) {
    const zdrc::Target t = zdrc::gain_target(gs, lv.average, lv.peak, false, false, rates, 0);
    const int32_t n = frame_len(nr);
    int32_t g = gs->gdrc_gain;
    for (int32_t i = 0; i < n; i += 4) {
        const int16_t c = t.gain > g ? t.release : t.attack;
        g = zfx::sat_q15(g + zfx::mul_r_q15(zfx::sat_q15(int32_t(t.gain) - g), c));
        out(i, g);
    }
    gs->gdrc_gain = static_cast<uint16_t>(g);
    zdrc::age_history(zdrc::history_of(gs));
}

int32_t out_24(int64_t v, int32_t g) {
    return static_cast<int32_t>(zfx::clamp<int64_t>((v * g + 512) >> 10, kQ23Min, kQ23Max));
}

int16_t out_16(int32_t v, int32_t g) {
    return zfx::sat_q15((int64_t(v) * g + 32768) >> 16);
}

// Stereo linking: the channel with the higher average level supplies both levels.
Levels linked(NR_struct* nr, Levels ch1) {
    nr->gdrc_ch_peak[1] = ch1.peak;
    nr->gdrc_ch_level[1] = ch1.average;
    if (nr->gdrc_ch_level[0] > ch1.average) return {nr->gdrc_ch_peak[0], nr->gdrc_ch_level[0]};
    return ch1;
}

void remember_channel0(NR_struct* nr, Levels ch0) {
    nr->gdrc_ch_peak[0] = ch0.peak;
    nr->gdrc_ch_level[0] = ch0.average;
}

}  // namespace

extern "C" {

void ENH_API_Run_Graphical_UI_DRC_48K(SCH_ctx* ctx, ENH_ctrl* host) {
    Graphical_UI_DRC_48K(ctx, host);
}

void Graphical_UI_DRC_48K(SCH_ctx* ctx, ENH_ctrl* host) {
    if (ctx == nullptr || host == nullptr || ctx->nr == nullptr || ctx->drc == nullptr ||
        ctx->comp_rear == nullptr)
        return;
    NR_struct* nr = ctx->nr;
    DRC_struct* drc = ctx->drc;
    nr->drc_makeup_db = kMakeupDb;
    nr->drc_rate = static_cast<uint32_t>(host->sample_rate);
    nr->drc_frame_ms = static_cast<uint16_t>(host->frame_ms);
    nr->drc_frame_len = ctx->frame_length;
    int32_t* lb0 = drc->gdrc_level_buf[0];
    int32_t* lb1 = drc->gdrc_level_buf[1];
    if (ctx->app_mode == ENH_MODE_RECORD_MONO) {
        nr->drc_ch_code = 2;
        Graphical_UI_DRC_Mono_24Bit(ctx->comp_rear, lb0, drc, nr, &drc->ul_gain, &drc->ul_gstate);
    } else if (ctx->app_mode == ENH_MODE_RECORD_STEREO) {
        for (uint16_t code = 0; code < 2; ++code) {
            nr->drc_ch_code = code;
            Graphical_UI_DRC_Stereo_24Bit(ctx->comp_rear, lb0, lb1, drc, nr, &drc->ul_gain,
                                          &drc->ul_gstate);
        }
    }
}

void Graphical_UI_DRC_Mono_24Bit(Compressor_48K_struct* io, int32_t* level_buf, DRC_struct*,
                                 NR_struct* nr, GainControl_struct*, GainState_struct* gs) {
    const int16_t* rates = rate_table(nr);
    if (rates == nullptr || io->frame32_ch0 == nullptr) return;
    const Levels lv = channel_24(io, 0, level_buf, nr, gs, zdrc::kPowerMono);
    int32_t* x = io->frame32_ch0;
    const int64_t* v = gs->gdrc_frame64[0];
    apply(nr, gs, lv, rates, [&](int32_t i, int32_t g) {
        for (int32_t j = i; j < i + 4; ++j) x[j] = out_24(v[j], g);
    });
}

void Graphical_UI_DRC_Stereo_24Bit(Compressor_48K_struct* io, int32_t* level_buf0,
                                   int32_t* level_buf1, DRC_struct*, NR_struct* nr,
                                   GainControl_struct*, GainState_struct* gs) {
    const int16_t* rates = rate_table(nr);
    if (rates == nullptr || io->frame32_ch0 == nullptr || io->frame32_ch1 == nullptr) return;
    const int ch = nr->drc_ch_code == 0 ? 0 : 1;
    nr->frame_ptr = ch == 0 ? io->frame16_ch0 : io->frame16_ch1;
    const Levels lv =
        channel_24(io, ch, ch == 0 ? level_buf0 : level_buf1, nr, gs, zdrc::kPowerStereo);
    if (ch == 0) {
        remember_channel0(nr, lv);
        return;
    }
    int32_t* x0 = io->frame32_ch0;
    int32_t* x1 = io->frame32_ch1;
    const int64_t* v0 = gs->gdrc_frame64[0];
    const int64_t* v1 = gs->gdrc_frame64[1];
    apply(nr, gs, linked(nr, lv), rates, [&](int32_t i, int32_t g) {
        for (int32_t j = i; j < i + 4; ++j) {
            x0[j] = out_24(v0[j], g);
            x1[j] = out_24(v1[j], g);
        }
    });
}

void Graphical_UI_DRC_Mono(Compressor_48K_struct*, int32_t* level_buf, DRC_struct*, NR_struct* nr,
                           GainControl_struct*, GainState_struct* gs) {
    const int16_t* rates = rate_table(nr);
    int16_t* x = nr->frame_ptr;
    if (rates == nullptr || x == nullptr) return;
    const Levels lv = channel_16(x, 0, level_buf, nr, gs, zdrc::kPowerMono);
    apply(nr, gs, lv, rates, [&](int32_t i, int32_t g) {
        for (int32_t j = i; j < i + 4; ++j) x[j] = out_16(level_buf[j], g);
    });
}

void Graphical_UI_DRC_Stereo(Compressor_48K_struct* io, int32_t* level_buf0, int32_t* level_buf1,
                             DRC_struct*, NR_struct* nr, GainControl_struct*,
                             GainState_struct* gs) {
    const int16_t* rates = rate_table(nr);
    if (rates == nullptr || io->frame16_ch0 == nullptr || io->frame16_ch1 == nullptr) return;
    const int ch = nr->drc_ch_code == 0 ? 0 : 1;
    nr->frame_ptr = ch == 0 ? io->frame16_ch0 : io->frame16_ch1;
    const Levels lv = channel_16(nr->frame_ptr, ch, ch == 0 ? level_buf0 : level_buf1, nr, gs,
                                 zdrc::kPowerStereo);
    if (ch == 0) {
        remember_channel0(nr, lv);
        return;
    }
    int16_t* x0 = io->frame16_ch0;
    int16_t* x1 = io->frame16_ch1;
    apply(nr, gs, linked(nr, lv), rates, [&](int32_t i, int32_t g) {
        for (int32_t j = i; j < i + 4; ++j) {
            x0[j] = out_16(level_buf0[j], g);
            x1[j] = out_16(level_buf1[j], g);
        }
    });
}

}  // extern "C"
