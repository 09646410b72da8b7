// Factor-2 sample-rate converters: exact outputs against the filter equations,
// then signal properties (passband gain, alias and image rejection, delay,
// round trip) measured on tones made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/src_conv.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Puts the process-wide converter state back to its load-time values.
void reset_globals() {
    ds_index = 44;
    us_index = 44;
    for (int16_t* h : {ds_hist, ne_ds_hist, ne2_ds_hist, fe_ds_hist, fe_delay_ds_hist, us_hist,
                       ne_us_hist, fe_us_hist}) {
        std::memset(h, 0, sizeof(int16_t) * 100);
    }
}

class SrcGlobal : public ::testing::Test {
  protected:
    void SetUp() override { reset_globals(); }
    void TearDown() override { reset_globals(); }
};

double floor_half(double v) {
    return std::floor(v + 0.5);
}
int16_t sat16(double v) {
    return int16_t(std::fmin(32767.0, std::fmax(-32768.0, v)));
}

template <typename T>
double at(const std::vector<T>& x, long n) {
    return n < 0 || n >= long(x.size()) ? 0.0 : double(x[size_t(n)]);
}

// Zero-stuffed stream of an interpolator input: u[2j] = x[j], u[2j + 1] = 0.
std::vector<int16_t> zero_stuffed(const std::vector<int16_t>& x) {
    std::vector<int16_t> u(2 * x.size(), 0);
    for (size_t j = 0; j < x.size(); ++j) u[2 * j] = x[j];
    return u;
}

// Global kind: R(sum c[k] * x[n - k]) = sum / 32768 rounded half up. The sums of
// these tables never reach the 32-bit limits, so the exact value is the answer.
int16_t global_ref(const int16_t* c, const std::vector<int16_t>& x, long n) {
    double s = 0;
    for (int k = 0; k < 40; ++k) s += c[k] * at(x, n - k);
    return sat16(floor_half(s / 32768.0));
}

// Owned kind: (sat32(sum 2 c[k] x[n - k]) + 32768) >> 16.
int16_t owned_ref(const int16_t* c, const std::vector<int16_t>& x, long n) {
    double s = 0;
    for (int k = 0; k < SRC_HIST_LEN; ++k) s += 2.0 * c[k] * at(x, n - k);
    s = std::fmin(2147483647.0, std::fmax(-2147483648.0, s));
    return sat16(std::floor((s + 32768.0) / 65536.0));
}

std::vector<int16_t> tone(size_t n, double freq, double rate, double amp, double phase = 0.3) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = int16_t(std::lround(amp * std::sin(2 * kPi * freq / rate * double(i) + phase)));
    }
    return v;
}

// Complex amplitude of the component at freq over samples [from, to).
struct Phasor {
    double amp;
    double phase;  // of a cosine, radians
};
Phasor measure(const std::vector<int16_t>& y, size_t from, size_t to, double freq, double rate) {
    double re = 0, im = 0;
    for (size_t i = from; i < to; ++i) {
        const double w = 2 * kPi * freq / rate * double(i);
        re += y[i] * std::cos(w);
        im -= y[i] * std::sin(w);
    }
    const double n = double(to - from);
    return {2 * std::hypot(re, im) / n, std::atan2(im, re)};
}
double db(double ratio) {
    return 20 * std::log10(ratio);
}

// Magnitude response of a Q15 table at freq for a given rate.
double response(const int16_t* c, int taps, double freq, double rate) {
    double re = 0, im = 0;
    for (int k = 0; k < taps; ++k) {
        re += c[k] * std::cos(2 * kPi * freq / rate * k);
        im -= c[k] * std::sin(2 * kPi * freq / rate * k);
    }
    return std::hypot(re, im) / 32768.0;
}

// ---- converters as whole-stream functions -----------------------------------------
using Stream = std::vector<int16_t>;

// Runs a converter frame by frame over a whole stream: call(in, out) maps
// in_len samples to out_len samples.
template <typename Call>
Stream by_frames(const Stream& x, size_t in_len, size_t out_len, Call call) {
    Stream y;
    for (size_t p = 0; p + in_len <= x.size(); p += in_len) {
        Stream in(x.begin() + long(p), x.begin() + long(p + in_len));
        Stream out(out_len);
        call(in.data(), out.data());
        y.insert(y.end(), out.begin(), out.end());
    }
    return y;
}

Stream global_down(const Stream& x) {
    return by_frames(x, 320, 160, [](int16_t* in, int16_t* out) {
        SRC_downsample(in);
        std::copy(in, in + 160, out);
    });
}
Stream global_up(const Stream& x) {
    return by_frames(x, 160, 320, [](int16_t* in, int16_t* out) { SRC_upsample(in, out); });
}
Stream owned_down(const Stream& x) {
    SRC_struct st;
    SRC_init(&st);
    return by_frames(x, 320, 160, [&st](int16_t* in, int16_t* out) {
        SRC_downsample_x2(in, st.hist, &st.index, out);
    });
}
Stream owned_up(const Stream& x) {
    SRC_struct st;
    SRC_init(&st);
    return by_frames(x, 160, 320, [&st](int16_t* in, int16_t* out) {
        SRC_upsample_x2(in, st.hist, &st.index, out);
    });
}

// ---- tables ------------------------------------------------------------------------------
TEST(SrcTables, StatedProperties) {
    long ds_sum = 0, us_even = 0, us_odd = 0, src_sum = 0;
    for (int k = 0; k < 40; ++k) {
        ds_sum += ds_coef[k];
        (k % 2 == 0 ? us_even : us_odd) += us_coef[k];
    }
    EXPECT_EQ(ds_sum, 16174);
    EXPECT_EQ(ds_coef[18], 7926);
    EXPECT_EQ(ds_coef[38], 0);
    EXPECT_EQ(ds_coef[39], 0);
    EXPECT_EQ(us_even, 7910);
    EXPECT_EQ(us_odd, 7901);
    EXPECT_EQ(us_coef[39], 0);
    for (int k = 0; k < SRC_HIST_LEN; ++k) {
        src_sum += SRC_Coef[k];
        EXPECT_EQ(SRC_Coef[k], SRC_Coef[73 - k]) << k;
        EXPECT_EQ(SRC_Coefx2[k], 2 * SRC_Coef[k]) << k;
    }
    EXPECT_EQ(src_sum, 31540);
    EXPECT_EQ(SRC_Coef[36], 14132);
    EXPECT_EQ(SRC_Coef[37], 14132);
    EXPECT_EQ(SRC_Coef[0], -6);
    EXPECT_EQ(SRC_Coef[35], 5116);
}

// ---- global kind: exact outputs ---------------------------------------------------------
TEST_F(SrcGlobal, ConstantInputSteadyState) {
    const Stream c320(320, 10000), c160(160, 10000);
    Stream d;
    for (int call = 0; call < 2; ++call) {
        d = c320;
        SRC_downsample(d.data());
    }
    for (int i = 0; i < 160; ++i) EXPECT_EQ(d[size_t(i)], 4936) << i;

    reset_globals();
    Stream b[4];
    for (int call = 0; call < 2; ++call) {
        for (auto& v : b) v = c320;
        SRC_downsample_4in(b[0].data(), b[1].data(), b[2].data(), b[3].data());
    }
    for (const auto& v : b) {
        for (int i = 0; i < 160; ++i) EXPECT_EQ(v[size_t(i)], 9872) << i;
    }

    Stream y(320), y1(320), y2(320);
    for (int call = 0; call < 2; ++call) {
        SRC_upsample(c160.data(), y.data());
        SRC_upsample_2in(c160.data(), c160.data(), y1.data(), y2.data());
    }
    for (int m = 0; m < 320; ++m) {
        EXPECT_EQ(y[size_t(m)], m % 2 == 0 ? 2414 : 2411) << m;
        EXPECT_EQ(y1[size_t(m)], m % 2 == 0 ? 9656 : 9644) << m;
        EXPECT_EQ(y2[size_t(m)], m % 2 == 0 ? 9656 : 9644) << m;
    }
}

TEST_F(SrcGlobal, DecimatorImpulse) {
    Stream x(320, 0);
    x[11] = 10000;
    Stream y = x;
    SRC_downsample(y.data());
    for (int i = 0; i < 160; ++i) {
        const int k = 2 * i - 10;  // tap that meets the impulse
        const int16_t want =
            k >= 0 && k < 40 ? int16_t(floor_half(10000.0 * ds_coef[k] / 32768)) : 0;
        EXPECT_EQ(y[size_t(i)], want) << i;
        EXPECT_EQ(y[size_t(i)] != 0, i >= 5 && i <= 23) << i;
    }
    EXPECT_EQ(y[14], 2419);
    EXPECT_EQ(y[5], -5);
    EXPECT_EQ(ds_index, 12);
}

TEST_F(SrcGlobal, InterpolatorImpulse) {
    Stream x(160, 0), zero(160, 0);
    x[10] = 10000;
    Stream y(320), y1(320), y2(320, 1);
    SRC_upsample(x.data(), y.data());
    reset_globals();
    SRC_upsample_2in(x.data(), zero.data(), y1.data(), y2.data());
    for (int m = 0; m < 320; ++m) {
        const int k = m - 20;
        const int16_t want =
            k >= 0 && k < 40 ? int16_t(floor_half(10000.0 * us_coef[k] / 32768)) : 0;
        EXPECT_EQ(y[size_t(m)], want) << m;
        EXPECT_EQ(y1[size_t(m)], sat16(4.0 * want)) << m;
        EXPECT_EQ(y2[size_t(m)], 0) << m;
        EXPECT_EQ(y[size_t(m)] != 0, m >= 20 && m <= 58) << m;
    }
    EXPECT_EQ(y[39], 2353);
    EXPECT_EQ(y1[39], 9412);
}

// Random streams over several calls: every output equals the filter equation on
// the whole stream, so the histories carry across calls.
TEST_F(SrcGlobal, RandomStreamsMatchTheEquations) {
    std::mt19937 rng(31);
    std::uniform_int_distribution<int> d(-32768, 32767);
    constexpr int kCalls = 4;
    Stream x[4], u[2];
    for (auto& s : x) {
        s.resize(320 * kCalls);
        for (auto& v : s) v = int16_t(d(rng));
    }
    for (auto& s : u) {
        s.resize(160 * kCalls);
        for (auto& v : s) v = int16_t(d(rng));
    }
    for (int call = 0; call < kCalls; ++call) {
        Stream b[4];
        for (int j = 0; j < 4; ++j)
            b[j].assign(x[j].begin() + 320 * call, x[j].begin() + 320 * (call + 1));
        SRC_downsample_4in(b[0].data(), b[1].data(), b[2].data(), b[3].data());
        for (int j = 0; j < 4; ++j) {
            for (int i = 0; i < 160; ++i) {
                const long n = 320L * call + 2 * i + 1;
                ASSERT_EQ(b[j][size_t(i)], sat16(2.0 * global_ref(ds_coef, x[j], n)))
                    << "buffer " << j << " call " << call << " output " << i;
            }
        }
        Stream y1(320), y2(320);
        SRC_upsample_2in(u[0].data() + 160 * call, u[1].data() + 160 * call, y1.data(), y2.data());
        const Stream z[2] = {zero_stuffed(u[0]), zero_stuffed(u[1])};
        for (int m = 0; m < 320; ++m) {
            const long n = 320L * call + m;
            ASSERT_EQ(y1[size_t(m)], sat16(4.0 * global_ref(us_coef, z[0], n))) << call << " " << m;
            ASSERT_EQ(y2[size_t(m)], sat16(4.0 * global_ref(us_coef, z[1], n))) << call << " " << m;
        }
    }
    reset_globals();
    const Stream yd = global_down(x[0]);
    const Stream yu = global_up(u[0]);
    const Stream z = zero_stuffed(u[0]);
    for (size_t i = 0; i < yd.size(); ++i)
        ASSERT_EQ(yd[i], global_ref(ds_coef, x[0], long(2 * i + 1)));
    for (size_t m = 0; m < yu.size(); ++m) ASSERT_EQ(yu[m], global_ref(us_coef, z, long(m)));
}

// One write position serves every history of a kind: a call of either
// decimator moves it for both, and the histories are mirrored 48 entries apart.
TEST_F(SrcGlobal, SharedIndexAndMirroredRing) {
    Stream a(320, 0);
    SRC_downsample(a.data());
    EXPECT_EQ(ds_index, 12);  // 80 steps of -4 around the 48-entry ring
    EXPECT_EQ(us_index, 44);

    Stream b[4];
    for (int j = 0; j < 4; ++j) {
        b[j].resize(320);
        for (int n = 0; n < 320; ++n) b[j][size_t(n)] = int16_t(1000 * j + n + 1);
    }
    const Stream first = b[0];
    SRC_downsample_4in(b[0].data(), b[1].data(), b[2].data(), b[3].data());
    EXPECT_EQ(ds_index, 28);
    // Continuing from 12, the 80th step of the call lands on 32: the last four
    // samples are there newest first, and again at 80..83.
    for (int d = 0; d < 4; ++d) {
        EXPECT_EQ(ne_ds_hist[32 + d], first[size_t(319 - d)]);
        EXPECT_EQ(ne_ds_hist[80 + d], first[size_t(319 - d)]);
    }
    // Every ring entry equals its mirror.
    for (int16_t* h : {ne_ds_hist, ne2_ds_hist, fe_ds_hist, fe_delay_ds_hist}) {
        for (int k = 0; k < 48; ++k) EXPECT_EQ(h[k], h[k + 48]) << k;
    }

    Stream in(160, 5), out(320);
    SRC_upsample(in.data(), out.data());
    EXPECT_EQ(us_index, 12);
    SRC_upsample_2in(in.data(), in.data(), out.data(), out.data());
    EXPECT_EQ(us_index, 28);
    EXPECT_EQ(ds_index, 28);
    // The interpolator ring keeps zeros between its samples.
    for (int k = 0; k < 48; k += 4) {
        EXPECT_EQ(us_hist[k + 1], 0);
        EXPECT_EQ(us_hist[k + 3], 0);
    }
}

// ---- owned kind: exact outputs -------------------------------------------------------------
TEST(SrcOwned, ConstantInputAndIndexAdvance) {
    SRC_struct st;
    std::memset(&st, 0x77, sizeof st);
    SRC_init(&st);
    EXPECT_EQ(st.index, 0);
    for (int16_t v : st.hist) EXPECT_EQ(v, 0);

    Stream c320(320, 10000), c160(160, 10000), y(320);
    SRC_downsample_x2(c320.data(), st.hist, &st.index, y.data());
    EXPECT_EQ(st.index, 50);
    SRC_downsample_x2(c320.data(), st.hist, &st.index, y.data());
    for (int i = 0; i < 160; ++i) EXPECT_EQ(y[size_t(i)], 9625) << i;

    SRC_init(&st);
    SRC_upsample_x2(c160.data(), st.hist, &st.index, y.data());
    EXPECT_EQ(st.index, 62);
    SRC_upsample_x2(c160.data(), st.hist, &st.index, y.data());
    for (int m = 0; m < 320; ++m) EXPECT_EQ(y[size_t(m)], 9625) << m;
}

TEST(SrcOwned, RandomStreamsMatchTheEquations) {
    std::mt19937 rng(41);
    std::uniform_int_distribution<int> d(-32768, 32767);
    Stream x(320 * 3), u(160 * 3);
    for (auto& v : x) v = int16_t(d(rng));
    for (auto& v : u) v = int16_t(d(rng));
    const Stream yd = owned_down(x);
    for (size_t i = 0; i < yd.size(); ++i)
        ASSERT_EQ(yd[i], owned_ref(SRC_Coef, x, long(2 * i + 1))) << i;
    const Stream yu = owned_up(u);
    const Stream z = zero_stuffed(u);
    for (size_t m = 0; m < yu.size(); ++m) ASSERT_EQ(yu[m], owned_ref(SRC_Coefx2, z, long(m))) << m;
}

// Distinct records are independent streams; the buffers may alias as stated.
TEST(SrcOwned, ReentrantAndAliasing) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> d(-20000, 20000);
    Stream x1(640), x2(640);
    for (auto& v : x1) v = int16_t(d(rng));
    for (auto& v : x2) v = int16_t(d(rng));
    const Stream ref1 = owned_down(x1), ref2 = owned_down(x2);

    SRC_struct s1, s2;
    SRC_init(&s1);
    SRC_init(&s2);
    Stream got1, got2;
    for (int p = 0; p < 640; p += 320) {
        Stream b1(x1.begin() + p, x1.begin() + p + 320), b2(x2.begin() + p, x2.begin() + p + 320);
        SRC_downsample_x2(b1.data(), s1.hist, &s1.index, b1.data());  // in place
        SRC_downsample_x2(b2.data(), s2.hist, &s2.index, b2.data());
        got1.insert(got1.end(), b1.begin(), b1.begin() + 160);
        got2.insert(got2.end(), b2.begin(), b2.begin() + 160);
    }
    EXPECT_EQ(got1, ref1);
    EXPECT_EQ(got2, ref2);

    // Interpolation with the input in the second half of the output buffer.
    const Stream uref = owned_up(ref1);
    SRC_struct su;
    SRC_init(&su);
    Stream gotu;
    for (size_t p = 0; p < ref1.size(); p += 160) {
        Stream buf(320);
        std::copy(ref1.begin() + long(p), ref1.begin() + long(p) + 160, buf.begin() + 160);
        SRC_upsample_x2(buf.data() + 160, su.hist, &su.index, buf.data());
        gotu.insert(gotu.end(), buf.begin(), buf.end());
    }
    EXPECT_EQ(gotu, uref);
}

// A write index outside the ring acts as the nearest valid one.
TEST(SrcOwned, IndexOutsideTheRingIsClamped) {
    Stream x(320, 1234), ya(320), yb(320);
    SRC_struct a, b;
    SRC_init(&a);
    SRC_init(&b);
    a.index = 500;
    b.index = 73;
    SRC_downsample_x2(x.data(), a.hist, &a.index, ya.data());
    SRC_downsample_x2(x.data(), b.hist, &b.index, yb.data());
    EXPECT_EQ(ya, yb);
    EXPECT_EQ(a.index, b.index);
    a.index = -9;
    b.index = 0;
    SRC_upsample_x2(x.data(), a.hist, &a.index, ya.data());
    SRC_upsample_x2(x.data(), b.hist, &b.index, yb.data());
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(0, std::memcmp(a.hist, b.hist, sizeof a.hist));
}

// ---- signal properties -----------------------------------------------------------------------
struct Converter {
    const char* name;
    Stream (*down)(const Stream&);
    Stream (*up)(const Stream&);
    const int16_t* down_coef;
    const int16_t* up_coef;
    int taps;
    double down_dc;     // stated constant-input gain of the decimator
    double up_dc;       // stated constant-input gain of the interpolator (even outputs)
    double down_delay;  // input samples between output i and input 2i (symmetry centre - 1)
    double up_delay;    // output samples (symmetry centre)
};

const Converter kConverters[] = {
    {"global", global_down, global_up, ds_coef, us_coef, 40, 4936.0 / 10000, 2414.0 / 10000, 17,
     19},
    {"owned", owned_down, owned_up, SRC_Coef, SRC_Coefx2, SRC_HIST_LEN, 9625.0 / 10000,
     9625.0 / 10000, 35.5, 36.5},
};

void PrintTo(const Converter& c, std::ostream* os) {
    *os << c.name;
}

class SrcSignal : public ::testing::TestWithParam<Converter> {
  protected:
    void SetUp() override { reset_globals(); }
    void TearDown() override { reset_globals(); }
};

constexpr size_t kHi = 320 * 8;  // samples at 16 kHz
constexpr double kHiRate = 16000, kLoRate = 8000;

// A 1 kHz tone passes the decimator with the stated gain (passband within
// 0.5 dB of the constant-input gain), and the output level follows the table's
// response; a 6 kHz tone, which would alias to 2 kHz, is at least 60 dB down.
TEST_P(SrcSignal, DecimatorPassbandAndAliases) {
    const Converter& cv = GetParam();
    const double amp = 10000;
    const Stream pass = cv.down(tone(kHi, 1000, kHiRate, amp));
    const double g = measure(pass, 80, pass.size(), 1000, kLoRate).amp / amp;
    EXPECT_NEAR(db(g), db(cv.down_dc), 0.5);
    EXPECT_NEAR(db(g), db(response(cv.down_coef, cv.taps, 1000, kHiRate)), 0.02);

    reset_globals();
    const Stream alias = cv.down(tone(kHi, 6000, kHiRate, amp));
    EXPECT_LT(db(measure(alias, 80, alias.size(), 2000, kLoRate).amp / amp), -60.0);
}

// A 1 kHz tone at 8 kHz comes out at 16 kHz with the stated constant-input gain
// (within 0.5 dB); zero stuffing halves the tone, so its level is half the
// table's response. The 7 kHz image is at least 60 dB below the tone.
TEST_P(SrcSignal, InterpolatorPassbandAndImages) {
    const Converter& cv = GetParam();
    const double amp = 10000;
    const Stream y = cv.up(tone(kHi / 2, 1000, kLoRate, amp));
    const double g = measure(y, 160, y.size(), 1000, kHiRate).amp / amp;
    EXPECT_NEAR(db(g), db(cv.up_dc), 0.5);
    EXPECT_NEAR(db(g), db(response(cv.up_coef, cv.taps, 1000, kHiRate) / 2), 0.02);
    const double image = measure(y, 160, y.size(), 7000, kHiRate).amp / amp;
    EXPECT_LT(db(image / g), -60.0);
}

// Linear phase: a low tone is delayed by the centre of symmetry of the table.
// At 125 Hz one period spans 128 samples at 16 kHz, so the phase lag is
// unambiguous; every measurement window holds whole periods.
TEST_P(SrcSignal, DelayIsTheSymmetryCentre) {
    const Converter& cv = GetParam();
    const double f = 125, amp = 10000;
    const Stream x = tone(kHi, f, kHiRate, amp, 0.0);
    const Stream yd = cv.down(x);
    // Output i sits at input time 2i - down_delay.
    const Phasor px = measure(x, 0, x.size(), f, kHiRate);
    const Phasor pd = measure(yd, 64, yd.size(), f, kLoRate);
    double lag = std::remainder(px.phase - pd.phase, 2 * kPi) / (2 * kPi * f / kHiRate);
    EXPECT_NEAR(lag, cv.down_delay, 0.1);

    reset_globals();
    const Stream xl = tone(kHi / 2, f, kLoRate, amp, 0.0);
    const Stream yu = cv.up(xl);
    const Phasor pl = measure(xl, 0, xl.size(), f, kLoRate);
    const Phasor pu = measure(yu, 128, yu.size(), f, kHiRate);
    lag = std::remainder(pl.phase - pu.phase, 2 * kPi) / (2 * kPi * f / kHiRate);
    EXPECT_NEAR(lag, cv.up_delay, 0.1);
}

// Down then up: a 700 Hz tone comes back delayed by the sum of the two delays,
// scaled by the product of the two responses (within 1 dB of the product of the
// stated gains: 0.5 dB passband ripple each), with at least 50 dB SNR.
TEST_P(SrcSignal, RoundTripOfALowTone) {
    const Converter& cv = GetParam();
    const double amp = 8000;
    const Stream x = tone(kHi, 700, kHiRate, amp);
    const Stream z = cv.up(cv.down(x));
    ASSERT_EQ(z.size(), x.size());
    const long delay = std::lround(cv.down_delay + cv.up_delay);
    ASSERT_NEAR(cv.down_delay + cv.up_delay, double(delay), 1e-9);
    const double gain = response(cv.down_coef, cv.taps, 700, kHiRate) *
                        response(cv.up_coef, cv.taps, 700, kHiRate) / 2;
    EXPECT_NEAR(db(gain), db(cv.down_dc * cv.up_dc), 1.0);
    double sig = 0, err = 0;
    for (size_t m = 320; m < z.size(); ++m) {
        const double want = gain * x[m - size_t(delay)];
        sig += want * want;
        err += (z[m] - want) * (z[m] - want);
    }
    EXPECT_GT(10 * std::log10(sig / err), 50.0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SrcSignal, ::testing::ValuesIn(kConverters),
                         [](const ::testing::TestParamInfo<Converter>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace

namespace {

// The shared indexes are process-wide data a host can overwrite: any value is
// brought back to a ring position before use, so nothing is read or written
// outside the histories (the sanitizer build checks the latter).
TEST_F(SrcGlobal, ForeignIndexValuesAreBroughtBackIntoTheRing) {
    std::vector<int16_t> buf(320, 1000), in(160, 500), out(320, 0);
    for (int16_t v : {int16_t(-7), int16_t(46), int16_t(1000), int16_t(-32768), int16_t(32767)}) {
        ds_index = v;
        us_index = v;
        SRC_downsample(buf.data());
        SRC_upsample(in.data(), out.data());
        for (int16_t i : {ds_index, us_index}) {
            EXPECT_GE(i, 0) << v;
            EXPECT_LE(i, 44) << v;
            EXPECT_EQ(i % 4, 0) << v;
        }
    }
}

}  // namespace
