// Front-end filters and their recursive-section kernels.
//
// Three section forms, each with its own scaling and saturation:
//  - 16-bit microphone form: y (int32) holds the output times 65536;
//    acc = 2 (b.x) + ((a.y) >> 15), y = 4 acc saturated (acc below -2^29 gives -2^31).
//  - 16-bit reference form: acc = b.x + ((a.y) >> 16), y = 8 acc saturated
//    (acc below -2^28 gives -2^31).
//  - 24-bit microphone form: y (int64) = 4 acc, output acc >> 14; acc is held
//    to the range whose output fits 32 bits, which also keeps every product of
//    the next sample inside 64 bits.
// The 16-bit forms round their output: ((y + 32768) saturated) >> 16.
#include "frontend/fe_filters.h"

#include <algorithm>

#include "core/sch_ctx.h"
#include "dsp/fixed_point.h"

namespace {

constexpr int32_t kRefOffset = 960;  // echo reference: pcm16 slot 3 of a 320-sample frame
constexpr int32_t kPcm16Words = ENH_PCM_WORDS;

// Fixed reference high-pass, two sections {b0, b1, b2, a1, a2} with the
// feedback sign applied (b2 = b0).
constexpr int32_t kRefHpf[2][5] = {
    {7644, -15288, 7644, 15521, -7358},
    {8192, -16383, 8192, 16132, -7960},
};

// 48 kHz high-pass: second-order all-pass c and first-order all-pass d, Q13.
constexpr int32_t kHpf48C[3] = {8078, -16269, 8192};
constexpr int32_t kHpf48D[2] = {8125, -8192};

// Coefficients of one section as 32-bit values (feedback sign applied).
struct Coefs {
    int32_t b0, b1, b2, a1, a2;
};

// Microphone coefficient block order {a2, a1, b2, b1, b0}.
Coefs from_mic_block(const int16_t* k) {
    return {k[4], k[3], k[2], k[1], k[0]};
}
// Kernel order b = {b2, b1, b0}, a = {a2, a1}.
Coefs from_mic_kernel(const int16_t* b, const int16_t* a) {
    return {b[2], b[1], b[0], a[1], a[0]};
}

// Section state held in registers while a buffer is filtered.
struct Hist16 {
    int32_t x1, x2, y1, y2;
    explicit Hist16(const FE_section_state& s)
        : x1(static_cast<int16_t>(s.x1)),
          x2(static_cast<int16_t>(s.x2)),
          y1(static_cast<int32_t>(s.y1)),
          y2(static_cast<int32_t>(s.y2)) {}
    void store(FE_section_state& s) const {
        s.x1 = x1;
        s.x2 = x2;
        s.y1 = y1;
        s.y2 = y2;
    }
    void push(int32_t x, int32_t y) {
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }
};

int16_t round_to_q15(int32_t y) {
    return static_cast<int16_t>(zfx::sat_q31(int64_t(y) + 32768) >> 16);
}

// 16-bit microphone form: returns the new y (output times 65536).
int32_t mic_step(int32_t x, Hist16& h, const Coefs& k) {
    const int64_t acc = 2 * (int64_t(k.b2) * h.x2 + int64_t(k.b1) * h.x1 + int64_t(k.b0) * x) +
                        ((int64_t(k.a2) * h.y2 + int64_t(k.a1) * h.y1) >> 15);
    const int32_t y = acc < -(int64_t(1) << 29)
                          ? zfx::kQ31Min
                          : static_cast<int32_t>(std::min<int64_t>(4 * acc, zfx::kQ31Max));
    h.push(x, y);
    return y;
}

// 16-bit reference form: returns the new y (output times 65536).
int32_t ref_step(int32_t x, Hist16& h, const Coefs& k) {
    const int64_t acc = int64_t(k.b0) * x + ((int64_t(k.a2) * h.y2 + int64_t(k.a1) * h.y1) >> 16) +
                        int64_t(k.b1) * h.x1 + int64_t(k.b2) * h.x2;
    const int32_t y = acc < -(int64_t(1) << 28)
                          ? zfx::kQ31Min
                          : static_cast<int32_t>(std::min<int64_t>(8 * acc, zfx::kQ31Max));
    h.push(x, y);
    return y;
}

template <int32_t (*Step)(int32_t, Hist16&, const Coefs&)>
void run_section16(int16_t* x, FE_section_state* st, const Coefs& k, int32_t n) {
    Hist16 h(*st);
    for (int32_t i = 0; i < n; ++i) x[i] = round_to_q15(Step(x[i], h, k));
    h.store(*st);
}

// 24-bit microphone form.
constexpr int64_t kAcc24Max = (int64_t(1) << 45) - 1;  // acc >> 14 stays within 32 bits
constexpr int64_t kY24Max = 4 * kAcc24Max;

void run_section24(int32_t* x, FE_section_state* st, const Coefs& k, int32_t n) {
    int32_t x1 = st->x1, x2 = st->x2;
    int64_t y1 = zfx::clamp(st->y1, -kY24Max, kY24Max);
    int64_t y2 = zfx::clamp(st->y2, -kY24Max, kY24Max);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t in = x[i];
        // (2 (a2 y2 + a1 y1)) >> 16 is computed as (a2 y2 + a1 y1) >> 15, the same
        // value without the doubling that could leave 64 bits.
        const int64_t ff = 2 * (int64_t(k.b2) * x2 + int64_t(k.b1) * x1 + int64_t(k.b0) * in);
        const int64_t fb = (int64_t(k.a2) * y2 + int64_t(k.a1) * y1) >> 15;
        const int64_t acc = zfx::clamp(ff + fb, -kAcc24Max, kAcc24Max);
        x[i] = static_cast<int32_t>(acc >> 14);
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = 4 * acc;
    }
    st->x1 = x1;
    st->x2 = x2;
    st->y1 = y1;
    st->y2 = y2;
}

// ---- all-pass pair ---------------------------------------------------------------
// Q23 form: states hold 2^(13-G) times the all-pass outputs; F + G = 13.
template <int F, int G>
void allpass_q23_channel(int32_t* x, FE_section_state* ap2, FE_section_state* ap1, const int32_t* c,
                         const int32_t* d, int32_t n) {
    using zfx::add_sat_i64;
    int64_t s_x1 = ap2->x1, s_x2 = ap2->x2;
    int64_t s_y1 = static_cast<int32_t>(ap2->y1), s_y2 = static_cast<int32_t>(ap2->y2);
    int64_t f_x1 = ap1->x1, f_y1 = static_cast<int32_t>(ap1->y1);
    const int64_t c0 = c[0], c1 = c[1], c2 = c[2], d0 = d[0], d1 = d[1];
    for (int32_t i = 0; i < n; ++i) {
        const int64_t in = x[i];
        int64_t u = add_sat_i64(-(c0 * s_y2), -(c1 * s_y1)) >> F;
        u = add_sat_i64(add_sat_i64(add_sat_i64(u, c0 * in), c1 * s_x1), c2 * s_x2);
        const int32_t y2 = zfx::sat_q31(u >> G);
        const int64_t v = add_sat_i64(add_sat_i64((d0 * f_y1) >> F, d0 * in), d1 * f_x1);
        const int32_t y1 = zfx::sat_q31(v >> G);
        x[i] = zfx::sat_q31(int64_t(y2) + y1) >> 8;
        s_x2 = s_x1;
        s_x1 = in;
        s_y2 = s_y1;
        s_y1 = y2;
        f_x1 = in;
        f_y1 = y1;
    }
    ap2->x1 = static_cast<int32_t>(s_x1);
    ap2->x2 = static_cast<int32_t>(s_x2);
    ap2->y1 = s_y1;
    ap2->y2 = s_y2;
    ap1->x1 = static_cast<int32_t>(f_x1);
    ap1->x2 = 0;
    ap1->y1 = f_y1;
    ap1->y2 = 0;
}

template <int F, int G>
void allpass_q23_stereo(int32_t* ch0, int32_t* ch1, FE_section_state* ap2, FE_section_state* ap1,
                        const int32_t* c, const int32_t* d, int32_t n) {
    if (ap2 == nullptr || ap1 == nullptr || c == nullptr || d == nullptr) return;
    if (ch0 != nullptr) allpass_q23_channel<F, G>(ch0, &ap2[0], &ap1[0], c, d, n);
    if (ch1 != nullptr) allpass_q23_channel<F, G>(ch1, &ap2[1], &ap1[1], c, d, n);
}

// 16-bit form: both all-passes are microphone-form sections on the same input,
// A2 = (c0 + c1 z^-1 + c2 z^-2) / (1 + c1 z^-1 + c0 z^-2) and
// A1 = (d0 + d1 z^-1) / (1 - d0 z^-1); their y values are summed before rounding.
// in_shift halves the input; out_shift 16 gives A2 + A1, 17 gives half of it.
void allpass16_channel(int16_t* x, FE_section_state* ap2, FE_section_state* ap1, const int16_t* c,
                       const int16_t* d, int32_t n, int in_shift, int out_shift) {
    const Coefs k2{c[0], c[1], c[2], -int32_t(c[1]), -int32_t(c[0])};
    const Coefs k1{d[0], d[1], 0, d[0], 0};
    Hist16 h2(*ap2), h1(*ap1);
    const int64_t half = int64_t(1) << (out_shift - 1);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t in = x[i] >> in_shift;
        const int32_t sum = zfx::sat_q31(int64_t(mic_step(in, h2, k2)) + mic_step(in, h1, k1));
        x[i] = zfx::sat_q15((int64_t(sum) + half) >> out_shift);
    }
    h2.store(*ap2);
    h1.store(*ap1);
}

void allpass16_stereo(int16_t* ch0, int16_t* ch1, FE_section_state* ap2, FE_section_state* ap1,
                      const int16_t* c, const int16_t* d, int32_t n, int out_shift) {
    if (ap2 == nullptr || ap1 == nullptr || c == nullptr || d == nullptr) return;
    if (ch0 != nullptr) allpass16_channel(ch0, &ap2[0], &ap1[0], c, d, n, 1, out_shift);
    if (ch1 != nullptr) allpass16_channel(ch1, &ap2[1], &ap1[1], c, d, n, 1, out_shift);
}

// ---- front-end pieces ---------------------------------------------------------------
void halve(int16_t* x, int32_t n) {
    for (int32_t i = 0; i < n; ++i) x[i] = static_cast<int16_t>(x[i] >> 1);
}

// Four microphone-form sections from one coefficient block.
void mic_cascade16(int16_t* x, FE_section_state* st, const int16_t* block, int32_t n) {
    for (int s = 0; s < FE_MIC_SECTIONS; ++s)
        run_section16<mic_step>(x, &st[s], from_mic_block(block + FE_SECTION_COEFS * s), n);
}

void mic_cascade24(int32_t* x, FE_section_state* st, const int16_t* block, int32_t n) {
    for (int s = 0; s < FE_MIC_SECTIONS; ++s)
        run_section24(x, &st[s], from_mic_block(block + FE_SECTION_COEFS * s), n);
}

// The reference high-pass runs at half scale; its output is doubled back to full
// scale with saturation.
int16_t restore_reference(int16_t x) {
    return zfx::sat_q15(2 * int32_t(x));
}

const int16_t* mic2_block(const FE_struct* fe, const SCH_ctx* ctx) {
    return fe->mic2_own_coef != 0 ? ctx->p_params.mic2_iir : ctx->p_params.mic1_iir;
}

}  // namespace

extern "C" {

void UL_FrontEnd_16k(FE_io_struct* io, FE_struct* fe, SCH_ctx* ctx) {
    if (io == nullptr || fe == nullptr || ctx == nullptr) return;
    ctx->run_flags |= 0x400;
    const int32_t n = io->fe_frame_len;
    // The reference slot ends with pcm16; a longer frame is cut at its end.
    int16_t* ref = ctx->p_host != nullptr ? ctx->p_host->pcm16 + kRefOffset : nullptr;
    const int32_t n_ref = std::min(n, kPcm16Words - kRefOffset);
    const bool ref_on = ctx->ref_hpf_on != 0 && ref != nullptr;
    const bool mics_on = fe->fe_bypass == 0;

    if (ref_on) halve(ref, n_ref);
    const int16_t* blk1 = ctx->p_params.mic1_iir;
    if (mics_on && io->mic1 != nullptr && blk1 != nullptr) {
        halve(io->mic1, n);
        mic_cascade16(io->mic1, fe->mic1_sec, blk1, n);
    }
    if (ref_on) {
        for (int s = 0; s < 2; ++s) {
            const int32_t* k = kRefHpf[s];
            run_section16<ref_step>(ref, &fe->shared_sec[s], {k[0], k[1], k[2], k[3], k[4]}, n_ref);
        }
        for (int32_t i = 0; i < n_ref; ++i) ref[i] = restore_reference(ref[i]);
    }
    const int16_t* blk2 = mic2_block(fe, ctx);
    if (mics_on && io->two_mic != 0 && io->mic2 != nullptr && blk2 != nullptr) {
        halve(io->mic2, n);
        mic_cascade16(io->mic2, fe->mic2_sec, blk2, n);
    }
}

void UL_FrontEnd_16k_24BIT(FE_io_struct* io, FE_struct* fe, SCH_ctx* ctx) {
    if (io == nullptr || fe == nullptr || ctx == nullptr) return;
    ctx->run_flags |= 0x400;
    if (fe->fe_bypass != 0) return;
    const int32_t n = io->fe_frame_len;
    const int16_t* blk1 = ctx->p_params.mic1_iir;
    if (io->mic1_32 != nullptr && blk1 != nullptr)
        mic_cascade24(io->mic1_32, fe->mic1_sec, blk1, n);
    const int16_t* blk2 = mic2_block(fe, ctx);
    if (io->two_mic != 0 && io->mic2_32 != nullptr && blk2 != nullptr)
        mic_cascade24(io->mic2_32, fe->mic2_sec, blk2, n);
}

void UL_FrontEnd_48k(FE_io_struct* io, FE_struct* fe, SCH_ctx* ctx) {
    if (io == nullptr || fe == nullptr || ctx == nullptr) return;
    if (fe->hpf48_on != 1 || fe->fe_bypass != 0) return;
    // The record AGC with its raised ceiling takes the 6 dB lower variant.
    const bool shifted = ctx->comp_front_off == 0 && ctx->rec_agc_on == 1 && ctx->rec_agc_flag == 0;
    FE_section_state* ap2 = &fe->shared_sec[0];
    FE_section_state* ap1 = &fe->shared_sec[2];
    if (shifted)
        IIR_allpass_stereoSHIFT_record_Q23(io->mic1_32, io->mic2_32, ap2, ap1, kHpf48C, kHpf48D,
                                           io->fe_frame_len);
    else
        IIR_allpass_stereo_record_Q23(io->mic1_32, io->mic2_32, ap2, ap1, kHpf48C, kHpf48D,
                                      io->fe_frame_len);
}

void IIR_allpass_stereo_record_Q23(int32_t* ch0, int32_t* ch1, FE_section_state* ap2,
                                   FE_section_state* ap1, const int32_t* c, const int32_t* d,
                                   int32_t n) {
    allpass_q23_stereo<7, 6>(ch0, ch1, ap2, ap1, c, d, n);
}

void IIR_allpass_stereoSHIFT_record_Q23(int32_t* ch0, int32_t* ch1, FE_section_state* ap2,
                                        FE_section_state* ap1, const int32_t* c, const int32_t* d,
                                        int32_t n) {
    allpass_q23_stereo<6, 7>(ch0, ch1, ap2, ap1, c, d, n);
}

void IIR_64_MicIIR(int16_t* x, FE_section_state* state, const int16_t* b, const int16_t* a,
                   int32_t n) {
    if (x == nullptr || state == nullptr || b == nullptr || a == nullptr) return;
    run_section16<mic_step>(x, state, from_mic_kernel(b, a), n);
}

void IIR_64(int16_t* x, FE_section_state* state, const int16_t* b, const int16_t* a, int32_t n) {
    if (x == nullptr || state == nullptr || b == nullptr || a == nullptr) return;
    run_section16<ref_step>(x, state, {b[0], b[1], b[2], -int32_t(a[1]), -int32_t(a[2])}, n);
}

void IIR_64_MicIIR_24BIT(int32_t* x, FE_section_state* state, const int16_t* b, const int16_t* a,
                         int32_t n) {
    if (x == nullptr || state == nullptr || b == nullptr || a == nullptr) return;
    run_section24(x, state, from_mic_kernel(b, a), n);
}

void IIR_64_MicIIR_stereo(int16_t* ch0, int16_t* ch1, FE_section_state* state, const int16_t* b,
                          const int16_t* a, int32_t n) {
    if (state == nullptr) return;
    IIR_64_MicIIR(ch0, &state[0], b, a, n);
    IIR_64_MicIIR(ch1, &state[1], b, a, n);
}

void IIR_allpass(int16_t* x, FE_section_state* ap2, FE_section_state* ap1, const int16_t* c,
                 const int16_t* d, int32_t n) {
    if (x == nullptr || ap2 == nullptr || ap1 == nullptr || c == nullptr || d == nullptr) return;
    allpass16_channel(x, ap2, ap1, c, d, n, 0, 16);
}

void IIR_allpass_stereo(int16_t* ch0, int16_t* ch1, FE_section_state* ap2, FE_section_state* ap1,
                        const int16_t* c, const int16_t* d, int32_t n) {
    allpass16_stereo(ch0, ch1, ap2, ap1, c, d, n, 16);
}

void IIR_allpass_stereoSHIFT(int16_t* ch0, int16_t* ch1, FE_section_state* ap2,
                             FE_section_state* ap1, const int16_t* c, const int16_t* d, int32_t n) {
    allpass16_stereo(ch0, ch1, ap2, ap1, c, d, n, 17);
}

}  // extern "C"
