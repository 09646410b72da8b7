// The CB post-processor's short-time transform: the 512-point fixed-point FFT,
// the inverse of a half spectrum, analysis windowing and synthesis overlap-add.
// Hop 320, block 512, overlap 192: the window rises over 192 samples, stays at
// 1.0 for 128 and falls with the rising values reversed, so the CB delays the
// signal by 192 samples.
#include <algorithm>
#include <cstring>

#include "cb/cb_stages.h"
#include "dsp/fft_radix2.h"
#include "dsp/fixed_point.h"

extern "C" {

// clang-format off
const int16_t cb_window_table[CB_OVERLAP] = {
    188, 207, 228, 251, 276, 302, 331, 363, 396, 432, 471, 513,
    557, 605, 656, 710, 769, 830, 896, 966, 1041, 1119, 1203, 1291,
    1384, 1482, 1586, 1695, 1810, 1931, 2057, 2190, 2330, 2475, 2628, 2787,
    2953, 3126, 3306, 3493, 3688, 3890, 4100, 4317, 4542, 4774, 5015, 5262,
    5518, 5781, 6052, 6331, 6617, 6911, 7212, 7521, 7836, 8159, 8489, 8825,
    9168, 9517, 9873, 10234, 10601, 10974, 11351, 11734, 12121, 12512, 12908, 13307,
    13709, 14114, 14522, 14931, 15343, 15756, 16170, 16585, 17000, 17415, 17829, 18242,
    18654, 19064, 19472, 19878, 20280, 20680, 21075, 21467, 21854, 22237, 22614, 22986,
    23353, 23714, 24068, 24416, 24757, 25091, 25418, 25738, 26050, 26355, 26652, 26940,
    27221, 27493, 27757, 28013, 28261, 28500, 28731, 28954, 29168, 29375, 29573, 29763,
    29945, 30119, 30285, 30444, 30595, 30739, 30876, 31006, 31129, 31245, 31355, 31459,
    31557, 31649, 31736, 31817, 31893, 31964, 32031, 32093, 32151, 32204, 32254, 32300,
    32343, 32382, 32418, 32452, 32482, 32511, 32536, 32560, 32581, 32601, 32619, 32635,
    32649, 32662, 32674, 32685, 32695, 32703, 32711, 32718, 32724, 32730, 32734, 32739,
    32743, 32746, 32749, 32751, 32754, 32756, 32757, 32759, 32760, 32761, 32762, 32763,
    32764, 32765, 32765, 32766, 32766, 32766, 32767, 32767, 32767, 32767, 32767, 32767,
};
// clang-format on

}  // extern "C"

namespace {

constexpr int kStages = 9;
constexpr int kRise = CB_OVERLAP;    // samples 0..191 rise
constexpr int kFlatEnd = CB_FRAME;   // samples 192..319 pass unchanged
constexpr int kHalf = CB_BLOCK / 2;  // the Nyquist bin

int32_t* words(int32_t (*x)[2]) {
    return &x[0][0];
}

// A sample windowed for the overlap-add: ((v x w) >> 15) << 16, saturated.
int32_t windowed(int32_t v, int16_t w) {
    return zfx::sat_q31(((int64_t(v) * w) >> 15) * 65536);
}

// The window entry of block sample n in the rising or the falling part.
int16_t window_at(const int16_t* window, int n) {
    return n < kRise ? window[n] : window[CB_BLOCK - 1 - n];
}

}  // namespace

extern "C" {

void DIF_FFT_Fix32_512(int32_t (*x)[2]) {
    int32_t* buf = words(x);
    for (uint32_t s = 1; s <= kStages; ++s)
        zfft::radix2_stage<CB_BLOCK>(
            buf, s, cb_twiddle_cos, cb_twiddle_sin,
            [](int32_t* a, int32_t* b, zfft::Twiddle w) { zfft::bfly32(a, b, w); });
    zfft::swap_points_bitrev<kStages>(buf);
}

void CB_FFT(int32_t (*work)[2]) {
    DIF_FFT_Fix32_512(work);
}

void CB_FFT_REFLECT(int32_t (*x)[2]) {
    x[kHalf][0] = x[0][1];
    x[kHalf][1] = 0;
    x[0][1] = 0;
    for (int m = 1; m < kHalf; ++m) {
        x[CB_BLOCK - m][0] = x[m][0];
        x[CB_BLOCK - m][1] = zfx::neg_q31(x[m][1]);
    }
}

// The forward transform of the conjugated Hermitian spectrum is 512 times the
// conjugated inverse; its real parts are the samples.
void CB_IFFT(int32_t (*x)[2]) {
    for (int m = 1; m < kHalf; ++m) x[m][1] = zfx::neg_q31(x[m][1]);
    CB_FFT_REFLECT(x);
    DIF_FFT_Fix32_512(x);
    int32_t* buf = words(x);
    for (int i = 0; i < 2 * CB_BLOCK; ++i) buf[i] >>= kStages;
}

void cb_analysis(const int16_t* window, int32_t (*work)[2], const int16_t* ring, int16_t pos) {
    std::memset(work, 0, sizeof(int32_t) * 2 * CB_BLOCK);
    const int start = ((pos % CB_BLOCK) + CB_BLOCK) % CB_BLOCK;
    for (int n = 0; n < CB_BLOCK; ++n) {
        const int16_t s = ring[(start + n) % CB_BLOCK];
        if (n >= kRise && n < kFlatEnd) {
            work[n][0] = s;
            continue;
        }
        const int64_t p = std::min<int64_t>(2 * int64_t(s) * window_at(window, n), zfx::kQ31Max);
        work[n][0] = static_cast<int32_t>((p + 32768) >> 16);
    }
    CB_FFT(work);
}

void cb_OLA(const int16_t* window, int32_t (*x)[2], int16_t* out) {
    for (int n = 0; n < CB_BLOCK; ++n) {
        if (n >= kRise && n < kFlatEnd) {
            out[n] = zfx::sat_q15(int64_t(x[n][0]));
            continue;
        }
        const int16_t w = window_at(window, n);
        const int32_t y = windowed(x[n][0], w);
        x[n][1] = windowed(x[n][1], w);
        const int32_t rounded = zfx::add_q31(y, 32768);
        if (n < kRise) {
            const int32_t sum =
                zfx::add_q31(rounded & ~int32_t(0xFFFF), int32_t(out[kFlatEnd + n]) * 65536);
            out[n] = static_cast<int16_t>(sum >> 16);
        } else {
            out[n] = static_cast<int16_t>(rounded >> 16);  // the tail the next frame adds
        }
    }
}

void cb_synthesis(const int16_t* window, int32_t (*work)[2], int16_t* out) {
    CB_IFFT(work);
    cb_OLA(window, work, out);
}

}  // extern "C"
