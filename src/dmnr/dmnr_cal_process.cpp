// Time-domain matching of the two microphone frames before the sub-band
// analysis: the software-gain equalisation with its 32-sample glide, and the
// calibrated integer delay of one microphone.
#include <algorithm>
#include <cstring>

#include "core/sch_ctx.h"
#include "dmnr/dmnr_ul_stages.h"
#include "dsp/fixed_point.h"
#include "mainroutine/mr_struct.h"

namespace {

constexpr int kFrameMax = 320;

int frame_len(const DMNR_bankB* b, const SCH_ctx* ctx) {
    return zdmnr::matched_frame(b->frame_samples, ctx);
}

// Signed Q15 ratio of the two software gains: > 0 scales microphone 1, < 0
// microphone 2, 0 neither.
int16_t gain_ratio(int16_t g1, int16_t g2) {
    // Halving one gain gives half scale: g1 = 200, g2 = 100 yields 100 * 32768 / 200 = 16384, and
    // the swapped pair yields -16384.
    if (g1 > g2) return g2 < 1 ? 0 : static_cast<int16_t>((int32_t(g2) * 32768) / g1);
    if (g1 < 1) return 0;
    // Equal gains would give -32768; -32767 keeps the magnitude within Q15 and makes target 2
    // equal to full scale, so neither microphone is attenuated.
    if (g1 == g2) return -32767;
    return static_cast<int16_t>(-((int32_t(g1) * 32768) / g2));
}

// One microphone at most is attenuated, and to no less than 8192 (a quarter): ratio 4096 sets
// target 1 to 8192, ratio -16384 sets target 2 to 16384.
void set_targets(const zdmnr::gain_eq_view& v) {
    *v.tgt1 = *v.tgt2 = 32767;
    // This is the ratio of the call before, so a gain change reaches the targets one call late.
    const int16_t r = *v.ratio_prev;
    if (r == 0) return;
    *v.mag = static_cast<int16_t>(std::max<int32_t>(zfx::abs_q15(r), 8192));
    *(r > 0 ? v.tgt1 : v.tgt2) = *v.mag;
}

// Gains glide to their targets over the first ramp_len samples, then hold.
void apply_gains(const zdmnr::gain_eq_view& v, int16_t* mic1, int16_t* mic2, int n, int ramp_len,
                 int ramp_shift) {
    const int shift = zfx::clamp<int>(ramp_shift, 0, 31);
    // The shift divides the distance over 2^shift samples and rounds down. From 32767 to 16384
    // with shift 5 the step is -512, and 32 samples end at 16383.
    const int16_t step1 = static_cast<int16_t>((int32_t(*v.tgt1) - *v.cur1) >> shift);
    const int16_t step2 = static_cast<int16_t>((int32_t(*v.tgt2) - *v.cur2) >> shift);
    int16_t g1 = *v.cur1, g2 = *v.cur2;
    // A frame shorter than the ramp stops the glide midway; the stored gains let the next call go
    // on from there.
    const int ramp = zfx::clamp(ramp_len, 0, n);
    for (int i = 0; i < ramp; ++i) {
        g1 = zfx::add_q15(g1, step1);
        g2 = zfx::add_q15(g2, step2);
        mic1[i] = zfx::mul_r_q15(g1, mic1[i]);
        mic2[i] = zfx::mul_r_q15(g2, mic2[i]);
    }
    for (int i = ramp; i < n; ++i) {
        mic1[i] = zfx::mul_r_q15(g1, mic1[i]);
        mic2[i] = zfx::mul_r_q15(g2, mic2[i]);
    }
    *v.cur1 = g1;
    *v.cur2 = g2;
}

int16_t* as_i16(uint16_t* p) {
    return reinterpret_cast<int16_t*>(p);
}

// The view only points into agc_comp, so ratios, targets and current gains carry over from frame
// to frame.
void gain_compensation(DMNR_bankB* b, int16_t* mic1, int16_t* mic2, int16_t g1, int16_t g2, int n) {
    DMNR_agc_comp_struct& a = b->agc_comp;
    const zdmnr::gain_eq_view v{&a.gc_ratio_prev,      &a.gc_ratio,         as_i16(&a.gc_mag),
                                as_i16(&a.gc_target1), as_i16(&a.gc_gain1), as_i16(&a.gc_target2),
                                as_i16(&a.gc_gain2)};
    zdmnr::equalise_gains(v, g1, g2, mic1, mic2, n, b->gain_ramp_len, b->gain_ramp_shift);
}

// The sign selects the microphone, so one is delayed at most and both can share dly_hist. The cast
// restores a negative value from the unsigned field: 65535 becomes -1.
void delay_calibration(DMNR_bankB* b, int16_t* mic1, int16_t* mic2, int n) {
    const int d =
        zfx::clamp<int>(static_cast<int16_t>(b->delay.mic_delay), -DMNR_DLY_MAX, DMNR_DLY_MAX);
    if (d > 0) ABF_Integer_Delay(mic1, int16_t(d), int16_t(n), b->delay.dly_hist);
    if (d < 0) ABF_Integer_Delay(mic2, int16_t(-d), int16_t(n), b->delay.dly_hist);
}

}  // namespace

extern "C" {

void ABF_cal_process(DMNR_bankB* bank, int16_t* mic1, int16_t* mic2, SCH_ctx* ctx, int16_t g1,
                     int16_t g2) {
    // Gains come before the delay, so the samples kept in dly_hist are already scaled.
    const int n = frame_len(bank, ctx);
    gain_compensation(bank, mic1, mic2, g1, g2, n);
    delay_calibration(bank, mic1, mic2, n);
}

void ABF_AGC_Gain_Compensation(int16_t* mic1, int16_t* mic2, DMNR_bankB* bank, SCH_ctx* ctx,
                               int16_t g1, int16_t g2) {
    gain_compensation(bank, mic1, mic2, g1, g2, frame_len(bank, ctx));
}

void ABF_Delay_Calibration(DMNR_bankB* bank, int16_t* mic1, int16_t* mic2) {
    delay_calibration(bank, mic1, mic2, frame_len(bank, nullptr));
}

void ABF_Integer_Delay(int16_t* buf, int16_t d, int16_t n, int16_t* hist) {
    // Out-of-range delays leave both the samples and the history untouched.
    if (d <= 0 || d > DMNR_DLY_MAX || d > n) return;
    int16_t tail[DMNR_DLY_MAX];
    // The tail must be saved before the move overwrites it. With n = 160 and d = 3, samples 157 to
    // 159 are kept for the next call, 0 to 156 move up by three, and the old history fills 0 to 2.
    std::memcpy(tail, buf + (n - d), sizeof(int16_t) * size_t(d));
    std::memmove(buf + d, buf, sizeof(int16_t) * size_t(n - d));
    std::memcpy(buf, hist, sizeof(int16_t) * size_t(d));
    std::memcpy(hist, tail, sizeof(int16_t) * size_t(d));
}

}  // extern "C"

namespace zdmnr {

int matched_frame(int n, const SCH_ctx* ctx) {
    n = zfx::clamp(n, 0, kFrameMax);
    if (ctx != nullptr && ctx->mr != nullptr)
        n = std::min<int>(n, std::max<int>(ctx->mr->fb_frame, 0));
    return n;
}

void equalise_gains(const gain_eq_view& v, int16_t g1, int16_t g2, int16_t* mic1, int16_t* mic2,
                    int n, int ramp_len, int ramp_shift) {
    *v.ratio_prev = *v.ratio;
    *v.ratio = gain_ratio(g1, g2);
    set_targets(v);
    apply_gains(v, mic1, mic2, n, ramp_len, ramp_shift);
}

}  // namespace zdmnr
