// GCC-PHAT voice tracking on fine spectra made by the test: microphone 2 is
// microphone 1 delayed by d samples, X2[m] = X1[m] e^(-j 2 pi m d / 256).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "spk_fixture.h"

namespace {

using spktest::Spk;

// Fine spectra with the delay d, every bin flagged as speech (or `flag`).
void spectra(Spk& s, int d, int16_t flag = 32767) {
    vt_rec& vt = s->vt;
    for (int m = 0; m < 64; ++m) {
        const std::complex<double> x1 = std::polar(9000.0, 0.37 * m * m);
        const std::complex<double> x2 = x1 * std::polar(1.0, -2 * M_PI * m * d / 256);
        vt.vt_spec_mic1[m][0] = int16_t(std::lround(x1.real()));
        vt.vt_spec_mic1[m][1] = int16_t(std::lround(x1.imag()));
        vt.vt_spec_mic2[m][0] = int16_t(std::lround(x2.real()));
        vt.vt_spec_mic2[m][1] = int16_t(std::lround(x2.imag()));
        vt.vt_bin_speech[m] = flag;
    }
}

// A new direction without the memory of the smoothed cross spectrum.
void forget_cross(Spk& s) {
    std::memset(s->vt.vt_cross, 0, sizeof s->vt.vt_cross);
    std::memset(s->vt.vt_cross_mag, 0, sizeof s->vt.vt_cross_mag);
}

TEST(SpeakerVoiceTracking, PeakAtTheDelay) {
    for (int d = -8; d <= 8; ++d) {
        Spk s;
        spectra(s, d);
        for (int u = 0; u < 4; ++u) gcc_phat(s.b);
        EXPECT_EQ(s->vt.vt_peak_idx, 8 + d) << "delay " << d;
        EXPECT_EQ(s->vt.vt_direction_flag, 10000) << "delay " << d;
        EXPECT_GT(s->vt.vt_gcc_peak >> 16, 6000);
    }
}

TEST(SpeakerVoiceTracking, NoQualifyingBinGivesZeroCorrelations) {
    Spk s;
    spectra(s, 3, 8);
    for (int u = 0; u < 4; ++u) gcc_phat(s.b);
    for (int l = 0; l < 17; ++l) EXPECT_EQ(s->vt.vt_gcc[l], 0) << l;
    EXPECT_EQ(s->vt.vt_peak_idx, 0);
    EXPECT_EQ(s->vt.vt_gcc_peak, 0);
    EXPECT_EQ(s->vt.vt_direction_flag, 0);
}

TEST(SpeakerVoiceTracking, EqualPeaksGiveTheLowerLag) {
    Spk s;
    s->vt.vt_gcc[10] = 5 << 16;
    s->vt.vt_gcc[3] = 5 << 16;
    s->vt.vt_gcc[12] = (5 << 16) - 1;
    detect_direction(s.b);
    EXPECT_EQ(s->vt.vt_peak_idx, 3);
    EXPECT_EQ(s->vt.vt_gcc_peak, 5 << 16);
}

// Updates with the floors held at 0, so that each one sees the direction.
void qualifying_update(Spk& s) {
    std::memset(s->vt.vt_gcc_floor, 0, sizeof s->vt.vt_gcc_floor);
    gcc_phat(s.b);
}

TEST(SpeakerVoiceTracking, ALockTakes1001UpdatesAtItsLag) {
    Spk s;
    spectra(s, 3);
    vt_rec& vt = s->vt;
    int guard = 0;
    while (vt.vt_lock_lag != 11 && guard++ < 10) qualifying_update(s);
    ASSERT_EQ(vt.vt_lock_lag, 11);  // moved to the peak, count kept at 0
    EXPECT_EQ(vt.vt_lock_count, 0);
    for (int u = 1; u <= 1000; ++u) {
        qualifying_update(s);
        ASSERT_EQ(vt.vt_lock_count, u);
        ASSERT_EQ(vt.vt_locked, 0) << u;
    }
    qualifying_update(s);
    EXPECT_EQ(vt.vt_lock_count, 1001);
    EXPECT_EQ(vt.vt_locked, 1);
    // The correction learned at 1000 keeps the peak at the locked lag.
    EXPECT_EQ(vt.vt_peak_idx, 11);
    EXPECT_NE(vt.vt_rot_im[40], 0);
    for (int u = 0; u < 2000; ++u) qualifying_update(s);
    EXPECT_EQ(vt.vt_lock_count, 2048);
    EXPECT_EQ(vt.vt_locked, 1);
}

TEST(SpeakerVoiceTracking, AJumpFromCount40LeavesEightAndRelocks) {
    Spk s;
    spectra(s, 3);
    vt_rec& vt = s->vt;
    for (int u = 0; u < 4; ++u) qualifying_update(s);
    vt.vt_lock_lag = 11;
    vt.vt_lock_count = 40;
    vt.vt_locked = 1;
    spectra(s, 5);
    forget_cross(s);
    qualifying_update(s);  // the new spectrum disagrees with the last: not coherent yet
    EXPECT_EQ(vt.vt_lock_count, 40);
    qualifying_update(s);
    EXPECT_EQ(vt.vt_peak_idx, 13);
    EXPECT_EQ(vt.vt_lock_count, 8);
    EXPECT_EQ(vt.vt_lock_lag, 13);
    EXPECT_EQ(vt.vt_locked, 0);
    EXPECT_EQ(vt.vt_cal[30][0], 32767);
    EXPECT_EQ(vt.vt_cal[30][1], 0);
    // From a higher count the jump only lowers it.
    vt.vt_lock_count = 100;
    spectra(s, 0);
    forget_cross(s);
    qualifying_update(s);
    qualifying_update(s);
    EXPECT_EQ(vt.vt_peak_idx, 8);
    EXPECT_EQ(vt.vt_lock_count, 68);
    EXPECT_EQ(vt.vt_lock_lag, 13);
}

TEST(SpeakerVoiceTracking, FarEndClearsTheDirectionAndFreezesTheLock) {
    Spk s;
    spectra(s, -4);
    vt_rec& vt = s->vt;
    for (int u = 0; u < 6; ++u) qualifying_update(s);
    ASSERT_EQ(vt.vt_direction_flag, 10000);
    const int16_t count = vt.vt_lock_count, lag = vt.vt_lock_lag, stable = vt.vt_lag_stable;
    const int16_t prev = vt.vt_prev_lag;
    s->fe_flag = 1;
    vt.vt_gcc[0] = 0;
    qualifying_update(s);
    EXPECT_EQ(vt.vt_direction_flag, 0);
    EXPECT_EQ(vt.vt_dir_count, 0);
    EXPECT_EQ(vt.vt_lock_count, count);
    EXPECT_EQ(vt.vt_lock_lag, lag);
    EXPECT_EQ(vt.vt_lag_stable, stable);
    EXPECT_EQ(vt.vt_prev_lag, prev);
    EXPECT_NE(vt.vt_gcc[4], 0);  // the correlation still runs
}

TEST(SpeakerVoiceTracking, PhasorTableAndCircularConvolution) {
    for (int k = 0; k < 256; ++k)
        EXPECT_EQ(phasor_re[k],
                  k == 128 ? -32768 : std::lround(32767 * std::cos(2 * M_PI * k / 256)))
            << k;
    uint32_t x[32];
    int16_t h[64], y[64];
    for (int n = 0; n < 32; ++n) {
        x[n] = spktest::pack(int16_t(n * 7 - 100), int16_t(50 - n));
        h[2 * n] = int16_t(n == 0 ? 2 : (n == 3 ? -1 : 0));
        h[2 * n + 1] = int16_t(n == 1 ? 1 : 0);
    }
    circular_conv(x, h, y);
    for (int n = 0; n < 32; ++n) {
        std::complex<int64_t> s = 0;
        for (int k = 0; k < 32; ++k) {
            const uint32_t v = x[(n - k + 32) % 32];
            s += std::complex<int64_t>(h[2 * k], h[2 * k + 1]) *
                 std::complex<int64_t>(spktest::re(v), spktest::im(v));
        }
        EXPECT_EQ(y[2 * n], int16_t(2 * s.real())) << n;
        EXPECT_EQ(y[2 * n + 1], int16_t(2 * s.imag())) << n;
    }
}

}  // namespace
