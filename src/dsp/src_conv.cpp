// Factor-2 sample-rate converters.
#include "dsp/src_conv.h"

#include <cstring>

#include "dsp/fixed_point.h"

namespace {

// Left half (entries 0..36) of the symmetric 74-tap low-pass of the owned kind;
// entry 73 - k equals entry k.
constexpr int16_t kSrcCoefHalf[37] = {-6,   8,    24,   -49,   -156,  -117, 50,   90,   -65, -119,
                                      68,   156,  -67,  -202,  61,    256,  -47,  -320, 23,  396,
                                      14,   -485, -67,  594,   143,   -729, -255, 909,  426, -1168,
                                      -732, 1526, 1223, -2326, -2535, 5116, 14132};

constexpr int16_t src_tap(int k) {
    return kSrcCoefHalf[k < 37 ? k : 73 - k];
}
constexpr int16_t src_tap_x2(int k) {
    return static_cast<int16_t>(2 * src_tap(k));
}

}  // namespace

// The 74 tap indices, applied to a per-tap expression F.
#define ZOR_SRC_TAPS(F)                                                                            \
    F(0), F(1), F(2), F(3), F(4), F(5), F(6), F(7), F(8), F(9), F(10), F(11), F(12), F(13), F(14), \
        F(15), F(16), F(17), F(18), F(19), F(20), F(21), F(22), F(23), F(24), F(25), F(26), F(27), \
        F(28), F(29), F(30), F(31), F(32), F(33), F(34), F(35), F(36), F(37), F(38), F(39), F(40), \
        F(41), F(42), F(43), F(44), F(45), F(46), F(47), F(48), F(49), F(50), F(51), F(52), F(53), \
        F(54), F(55), F(56), F(57), F(58), F(59), F(60), F(61), F(62), F(63), F(64), F(65), F(66), \
        F(67), F(68), F(69), F(70), F(71), F(72), F(73)

extern "C" {

const int16_t ds_coef[40] = {-18,  -89,   -131, -27, 139,  73,    -188, -160, 245,  298,
                             -299, -518,  345,  889, -372, -1677, 364,  5250, 7926, 5250,
                             364,  -1676, -372, 888, 345,  -517,  -299, 297,  245,  -159,
                             -188, 72,    139,  -26, -131, -89,   -18,  -1,   0,    0};

const int16_t us_coef[40] = {24,   41,   -23,   -123, -76, 101,  93,    -165, -195, 195,
                             318,  -240, -524,  271,  865, -300, -1607, 316,  5080, 7709,
                             5080, 317,  -1607, -301, 865, 272,  -524,  -241, 318,  196,
                             -195, -166, 93,    102,  -76, -123, -23,   40,   24,   0};

const int16_t SRC_Coef[74] = {ZOR_SRC_TAPS(src_tap)};
const int16_t SRC_Coefx2[74] = {ZOR_SRC_TAPS(src_tap_x2)};

int16_t ds_index = 44;
int16_t us_index = 44;
int16_t ds_hist[100];
int16_t ne_ds_hist[100];
int16_t ne2_ds_hist[100];
int16_t fe_ds_hist[100];
int16_t fe_delay_ds_hist[100];
int16_t us_hist[100];
int16_t ne_us_hist[100];
int16_t fe_us_hist[100];

}  // extern "C"

#undef ZOR_SRC_TAPS

namespace {

// ---- global kind ----------------------------------------------------------------
constexpr int kTaps = 40;
constexpr int kRing = 48;
constexpr int kSteps = 80;  // four-sample decimator steps per 320 samples, or
                            // two-sample interpolator steps per 160 samples

int next_index(int i) {
    return i == 0 ? kRing - 4 : i - 4;
}

// The shared index is process-wide data a host can write: it is brought back to
// one of the ring's step positions (0, 4, ..., 44) before use.
int shared_index(int16_t i) {
    int r = i % kRing;
    if (r < 0) r += kRing;
    return r - r % 4;
}

// Stores v at ring position p and at its mirror p + 48.
void ring_put(int16_t* hist, int p, int16_t v) {
    hist[p] = v;
    hist[p + kRing] = v;
}

// R(sum_k c[k] * w[k]) over a window whose entry k is hist[start + k]; entries
// before the ring's newest position (start + k < i) are the not-yet-stored zero
// of the zero-stuffed stream. Products are exact except -1 x -1, which gives
// 2^30 - 1; the sum saturates after every addition; R doubles, rounds by 0x8000
// and keeps the upper 16 bits, all with saturation.
int16_t ring_filter(const int16_t* c, const int16_t* hist, int i, int offset) {
    int32_t acc = 0;
    for (int k = offset < 0 ? -offset : 0; k < kTaps; ++k) {
        acc = zfx::add_q31(acc, zfx::mul_q15_q31(c[k], hist[i + offset + k]) >> 1);
    }
    return zfx::round_q31_q15(zfx::shl_q31(acc, 1));
}

// One decimator step on x[0..3]: enters the samples newest first at i..i+3 and
// returns the outputs of the windows ending at x[1] (y[0]) and x[3] (y[1]).
void ds_step(int16_t* hist, int i, const int16_t* x, int16_t y[2]) {
    for (int d = 0; d < 4; ++d) ring_put(hist, i + d, x[3 - d]);
    y[0] = ring_filter(ds_coef, hist, i, 2);
    y[1] = ring_filter(ds_coef, hist, i, 0);
}

// One interpolator step on x[0..1]: the zero-stuffed stream u = x[0], 0, x[1], 0
// enters with x[1] at i and x[0] at i + 2 (i + 1 and i + 3 keep their zeros);
// returns the four outputs in time order.
void us_step(int16_t* hist, int i, const int16_t* x, int16_t y[4]) {
    ring_put(hist, i, x[1]);
    ring_put(hist, i + 2, x[0]);
    for (int r = 0; r < 4; ++r) y[r] = ring_filter(us_coef, hist, i, 2 - r);
}

// Gain of the multi-channel variants: sat16(2^gain_shift * y).
void scale_out(int16_t* y, int n, int gain_shift) {
    for (int k = 0; k < n; ++k) y[k] = zfx::shl_q15(y[k], gain_shift);
}

// Decimates `count` buffers of 320 samples in place, all stepping the shared index.
void downsample_buffers(int16_t* const* bufs, int16_t* const* hists, int count, int gain_shift) {
    int i = shared_index(ds_index);
    for (int m = 0; m < kSteps; ++m) {
        for (int b = 0; b < count; ++b) {
            int16_t y[2];
            ds_step(hists[b], i, bufs[b] + 4 * m, y);
            scale_out(y, 2, gain_shift);
            bufs[b][2 * m] = y[0];
            bufs[b][2 * m + 1] = y[1];
        }
        i = next_index(i);
    }
    ds_index = static_cast<int16_t>(i);
}

// Interpolates `count` channels of 160 samples to 320, all stepping the shared index.
void upsample_channels(const int16_t* const* ins, int16_t* const* outs, int16_t* const* hists,
                       int count, int gain_shift) {
    int i = shared_index(us_index);
    for (int m = 0; m < kSteps; ++m) {
        for (int b = 0; b < count; ++b) {
            int16_t y[4];
            us_step(hists[b], i, ins[b] + 2 * m, y);
            scale_out(y, 4, gain_shift);
            std::memcpy(outs[b] + 4 * m, y, sizeof y);
        }
        i = next_index(i);
    }
    us_index = static_cast<int16_t>(i);
}

// ---- owned kind ----------------------------------------------------------------------
int ring_down(int i) {
    return i == 0 ? SRC_HIST_LEN - 1 : i - 1;
}

// Sum over t < n of sat32(2 * c[first + stride * t] * h[(i + t) mod 74]), formed
// exactly, then saturated, rounded by 0x8000 and reduced to its upper 16 bits.
int16_t owned_filter(const int16_t* c, int first, int stride, int n, const int16_t* h, int i) {
    int64_t acc = 0;
    int p = i;
    for (int t = 0; t < n; ++t) {
        acc += zfx::mul_q15_q31(c[first + stride * t], h[p]);
        p = p == SRC_HIST_LEN - 1 ? 0 : p + 1;
    }
    return zfx::round_q31_q15(zfx::sat_q31(acc));
}

// A write index from the caller's record, kept inside the ring.
int owned_index(const int16_t* index) {
    return zfx::clamp<int>(*index, 0, SRC_HIST_LEN - 1);
}

}  // namespace

extern "C" {

void SRC_downsample(int16_t* buf) {
    int16_t* const bufs[1] = {buf};
    int16_t* const hists[1] = {ds_hist};
    downsample_buffers(bufs, hists, 1, 0);
}

void SRC_downsample_4in(int16_t* buf1, int16_t* buf2, int16_t* buf3, int16_t* buf4) {
    int16_t* const bufs[4] = {buf1, buf2, buf3, buf4};
    int16_t* const hists[4] = {ne_ds_hist, ne2_ds_hist, fe_ds_hist, fe_delay_ds_hist};
    downsample_buffers(bufs, hists, 4, 1);
}

void SRC_upsample(const int16_t* in, int16_t* out) {
    const int16_t* const ins[1] = {in};
    int16_t* const outs[1] = {out};
    int16_t* const hists[1] = {us_hist};
    upsample_channels(ins, outs, hists, 1, 0);
}

void SRC_upsample_2in(const int16_t* in1, const int16_t* in2, int16_t* out1, int16_t* out2) {
    const int16_t* const ins[2] = {in1, in2};
    int16_t* const outs[2] = {out1, out2};
    int16_t* const hists[2] = {ne_us_hist, fe_us_hist};
    upsample_channels(ins, outs, hists, 2, 2);
}

void SRC_init(SRC_struct* state) {
    std::memset(state, 0, sizeof *state);
}

void SRC_downsample_x2(const int16_t* in, int16_t* hist, int16_t* index, int16_t* out) {
    int16_t block[160];
    int i = owned_index(index);
    for (int n = 0; n < 160; ++n) {
        hist[i] = in[2 * n];
        i = ring_down(i);
        hist[i] = in[2 * n + 1];
        block[n] = owned_filter(SRC_Coef, 0, 1, SRC_HIST_LEN, hist, i);
        i = ring_down(i);
    }
    *index = static_cast<int16_t>(i);
    std::memcpy(out, block, sizeof block);
}

void SRC_upsample_x2(const int16_t* in, int16_t* hist, int16_t* index, int16_t* out) {
    int16_t block[320];
    int i = owned_index(index);
    for (int n = 0; n < 160; ++n) {
        hist[i] = in[n];
        block[2 * n] = owned_filter(SRC_Coefx2, 0, 2, SRC_HIST_LEN / 2, hist, i);
        block[2 * n + 1] = owned_filter(SRC_Coefx2, 1, 2, SRC_HIST_LEN / 2, hist, i);
        i = ring_down(i);
    }
    *index = static_cast<int16_t>(i);
    std::memcpy(out, block, sizeof block);
}

}  // extern "C"
