// Record filter stage of the 48 kHz record modes: a 90-tap FIR per channel, then
// a tunable bank of up to ten second-order sections per channel with an output
// gain, on the 24-bit samples of pcm32, in place.
#include <cstring>

#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "dsp/fir.h"
#include "dsp/fixed_point.h"
#include "ndc/record/record_stages.h"

namespace {

constexpr int kSections = DRC_EQ_SECTIONS;
constexpr int kCountWord = 41;  // host EQ list: section count
constexpr int kGainWord = 40;   // and output gain (Q10)

// What the steps of the stage share.
struct Bank {
    SCH_ctx* ctx;
    ENH_ctrl* host;
    int32_t* ch0;
    int32_t* ch1;
    GainControl_struct* ul() const { return &ctx->drc->ul_gain; }
    GainControl_struct* dl() const { return &ctx->drc->dl_gain; }
};

int32_t* history32(int16_t* area) {
    return reinterpret_cast<int32_t*>(area);
}

void point_fir_data(Bank& b) {
    b.ctx->fir_a.data = b.ch0;
    b.ctx->fir_b.data = b.ch1;
}

// Channel 0 through FIR A; channel 1 through FIR B in the stereo mode only.
void run_firs(Bank& b) {
    SCH_ctx* c = b.ctx;
    if (b.ul()->fir_sel) return;
    if (c->fir_a.coefficients != nullptr)
        fir_48K_Q23(b.ch0, c->fir_a.coefficients, history32(c->fir_a_hist), SCH_FIR_TAPS);
    if (c->app_mode == ENH_MODE_RECORD_STEREO && c->fir_b.coefficients != nullptr)
        fir_48K_Q23(b.ch1, c->fir_b.coefficients, history32(c->fir_b_hist), SCH_FIR_TAPS);
}

// x * 8 with the bank's saturation (the scale makes room for the section sums).
int32_t scale_in(int32_t x) {
    if (x == 0) return 0;
    if (x < -268435456) return zfx::kQ31Min;
    const int64_t y = int64_t(x) * 8;
    return y > zfx::kQ31Max ? zfx::kQ31Max : int32_t(y);
}

// Section count (held to the ten sections a list and a state hold) and gain of a
// list; a missing list has no sections and unity gain.
void read_list(const int16_t* list, int16_t* count, int16_t* gain) {
    *count = list != nullptr ? zfx::clamp<int16_t>(list[kCountWord], 0, kSections) : 0;
    *gain = list != nullptr ? list[kGainWord] : 1024;
}

void run_sections(Bank& b, int32_t* w0, int32_t* w1) {
    DRC_struct* drc = b.ctx->drc;
    const NR_struct* nr = b.ctx->nr;
    read_list(drc->ul_eq_ptr, &b.ul()->eq_sections, &b.ul()->eq_gain);
    read_list(drc->dl_eq_ptr, &b.dl()->eq_sections, &b.dl()->eq_gain);
    const int na = b.ul()->eq_sections;
    const int nb = b.dl()->eq_sections;
    const int both = na < nb ? na : nb;
    for (int s = 0; s < both; ++s) {
        IIR_64_Tunable(w0, &drc->ul_eq_state, drc->ul_eq_ptr, nullptr, nr, s);
        IIR_64_Tunable(w1, &drc->dl_eq_state, drc->dl_eq_ptr, nullptr, nr, s);
    }
    for (int s = both; s < na; ++s)
        IIR_64_Tunable(w0, &drc->ul_eq_state, drc->ul_eq_ptr, nullptr, nr, s);
    for (int s = both; s < nb; ++s)
        IIR_64_Tunable(w1, &drc->dl_eq_state, drc->dl_eq_ptr, nullptr, nr, s);
}

// out = sat32((w * g * 2) >> 14): the bank's gain g / 1024 on the unscaled sample.
void write_back(int32_t* out, const int32_t* w, int16_t g) {
    for (int i = 0; i < REC_FRAME; ++i) out[i] = zfx::sat_q31((int64_t(w[i]) * g * 2) >> 14);
}

// The bank reads host-format lists (42 words). A DRC reset points both list
// pointers at 10-word preset tables of the call chains, and in the record modes
// no downlink frame points channel 1's back, so the bank takes the current
// rate's lists itself, as the parameter update sets them.
void point_lists(Bank& b) {
    b.ctx->drc->ul_eq_ptr = b.ctx->p_params.ul_eq;
    b.ctx->drc->dl_eq_ptr = b.ctx->p_params.dl_eq;
}

void run_bank(Bank& b) {
    if (!b.ul()->eq_host_on) return;
    point_lists(b);
    int32_t w0[REC_FRAME];
    int32_t w1[REC_FRAME];
    for (int i = 0; i < REC_FRAME; ++i) {
        w0[i] = scale_in(b.ch0[i]);
        w1[i] = scale_in(b.ch1[i]);
    }
    run_sections(b, w0, w1);
    write_back(b.ch0, w0, b.ul()->eq_gain);
    write_back(b.ch1, w1, b.dl()->eq_gain);
}

}  // namespace

namespace zrec {

bool record_frame(const SCH_ctx* ctx) {
    return ctx != nullptr && ctx->frame_length == REC_FRAME;
}

}  // namespace zrec

extern "C" {

void ENH_API_Run_BKF_UL(ENH_ctrl* host) {
    if (host == nullptr || host->p_sch == nullptr) return;
    SCH_ctx* c = host->p_sch;
    Bank b{c, host, host->pcm32, host->pcm32 + c->frame_length};
    point_fir_data(b);
    if (!zrec::record_frame(c) || c->drc == nullptr || c->nr == nullptr) return;
    run_firs(b);
    run_bank(b);
}

void IIR_64_Tunable(int32_t* x, Tunable_IIR_struct* state, const int16_t* coef, const void*,
                    const NR_struct* nr, int32_t s) {
    if (x == nullptr || state == nullptr || coef == nullptr || nr == nullptr) return;
    if (s < 0 || s >= kSections) return;
    const int32_t n = zfx::clamp<int32_t>(nr->nr_frame_len, 0, REC_FRAME);
    const int16_t* k = coef + 4 * s;
    int64_t* st = state->sec[s];
    // The states are 32-bit values kept in 64-bit fields.
    int32_t y1 = int32_t(st[0]), y2 = int32_t(st[1]), x1 = int32_t(st[2]), x2 = int32_t(st[3]);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t in = x[i];
        const int64_t acc = 2 * int64_t(x2) * k[2] + 2 * int64_t(x1) * k[3] +
                            2 * int64_t(y2) * k[0] + 2 * int64_t(y1) * k[1] + int64_t(in) * 32768;
        const int32_t y = zfx::sat_q31(acc >> 15);
        x[i] = y;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = y;
    }
    st[0] = y1;
    st[1] = y2;
    st[2] = x1;
    st[3] = x2;
}

}  // extern "C"
