// Downlink frame of the NR block: two high-pass sections with a fixed +6 dB, the
// 16 kHz noise reducer in two hops, the downlink DRC chain and comfort noise.
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "dsp/fixed_point.h"
#include "ndc/ndc_stages.h"

namespace {

// Runs one downlink frame in place. The entry function bundles the context, its NR and DRC records
// and the samples into a Downlink and hands it to five steps in a fixed order. The direction is
// set first, then filtering, two reducer hops, the DRC chain and comfort noise follow on the same
// samples. Filtering, noise reduction and comfort noise have their own switches, while the DRC
// chain is called for each accepted frame.
struct Downlink {
    SCH_ctx* ctx;
    NR_struct* nr;
    DRC_struct* drc;
    int16_t* frame;
    int32_t n;
    GainControl_struct* gain() const { return &drc->dl_gain; }
};

void start(Downlink& d) {
    d.nr->nr_dir = NR_DIR_DL;
    d.nr->asie_rec.asie_dl_gain_idx = d.gain()->gain_idx;
    d.nr->asie_rec.asie_dl_opt = d.drc->vce_bnd_idx;
}

void prefilter(Downlink& d) {
    if (d.nr->dl_prefilter_off) return;
    for (drc_hp_section& s : d.drc->dl_hp)
        if (s.a != nullptr && s.b != nullptr) NDC_IIR_64(d.frame, &s.state, s.b, s.a, d.n);
    // Saturation keeps loud samples from wrapping: 20000 doubles to 40000 and is stored as 32767.
    for (int32_t i = 0; i < d.n; ++i) d.frame[i] = zfx::sat_q15(2 * int32_t(d.frame[i]));
}

void noise_reduction(Downlink& d) {
    NR_struct* nr = d.nr;
    if (!nr->dl_nr_on) return;
    nr_chan* ch = &nr->dl_chan;
    // Set-up wires this slot to work area 3, so it has to be moved before the reducer is
    // scheduled.
    ch->fft_buf = nr->nr_work.area2;
    d.ctx->run_flags |= 0x10;
    ch->pcm = d.frame;
    WB_NR_Schedule(nr, d.drc, ch, ch);
    // The second call starts one hop further on; with the 16 kHz constants, 160 + 160 covers the
    // 320-sample frame.
    ch->pcm += nr->hop_len;
    WB_NR_Schedule(nr, d.drc, ch, ch);
}

void downlink_drc(Downlink& d) {
    d.nr->frame_ptr = d.frame;
    if (d.gain()->eq_host_on) d.drc->dl_eq_ptr = d.ctx->p_params.dl_eq;
    DL_DRC(d.drc, d.nr, d.drc, d.nr->aslr_rec.dl_noise_idx, d.gain(), &d.drc->mbpl_rec,
           &d.nr->dl_chan, &d.nr->dl_chan);
    // mbpl_on takes precedence: with both switches on, this step adds 0x2000 alone.
    if (d.gain()->mbpl_on)
        d.ctx->run_flags |= 0x2000;
    else if (d.drc->dl_gdrc_on)
        d.ctx->run_flags |= 0x1000;
}

void comfort_noise(Downlink& d) {
    if (!d.nr->dl_cn_on) return;
    NDC_DL_Comfort_Noise(&d.nr->aslr_rec, &d.nr->dl_chan, d.nr, d.gain());
}

}  // namespace

extern "C" {

// Second-order section with 8192 as a coefficient of one. Feedback is added, so a[1] and a[2] must
// already carry their negated sign, and a[0] is not read. The past outputs keep 16 fraction bits
// between calls. With b[0] = 8192 and cleared state, an input of 1000 gives y = 65536000 and
// leaves as 1000.
void NDC_IIR_64(int16_t* x, IIR_struct* st, const int16_t* b, const int16_t* a, int32_t n) {
    if (n < 1) return;
    int32_t x1 = st->x1, x2 = st->x2;
    int64_t y1 = st->y1, y2 = st->y2;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t in = x[i];
        const int64_t acc = int64_t(b[0]) * in + int64_t(b[1]) * x1 + int64_t(b[2]) * x2;
        const int64_t fb = 2 * y1 * a[1] + 2 * y2 * a[2];
        int64_t y = ((acc * 2) + (fb >> 16)) * 4;
        y = zfx::clamp<int64_t>(y, -2147483647, 2147483647);
        const int64_t out = (y + 32768) >> 16;
        // The upper clamp value rounds to 32768, one past the range, while the lower one rounds to
        // -32768, which fits.
        x[i] = static_cast<int16_t>(out > 32767 ? 32767 : out);
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = y;
    }
    st->x1 = static_cast<int16_t>(x1);
    st->x2 = static_cast<int16_t>(x2);
    st->y1 = y1;
    st->y2 = y2;
}

void ENH_API_Run_Ndc_DL(SCH_ctx* ctx, int16_t* frame) {
    if (ctx == nullptr || frame == nullptr || ctx->nr == nullptr || ctx->drc == nullptr) return;
    Downlink d{ctx, ctx->nr, ctx->drc, frame, ctx->nr->nr_frame_len};
    // The frame runs only at its kind's frame length; any other frame passes.
    if (ctx->frame_length != d.n) return;
    start(d);
    prefilter(d);
    noise_reduction(d);
    downlink_drc(d);
    comfort_noise(d);
}

}  // extern "C"
