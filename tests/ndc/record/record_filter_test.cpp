// The record filter stage: the 90-tap FIR per channel and the tunable section
// bank, through the record frame and on the stage itself.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "ndc/record/record_stages.h"
#include "ndc/record_rig.h"

namespace {

using recrig::kN;
using recrig::RecordHost;

// One section of the host list: c0 (y2), c1 (y1), c2 (x2), c3 (x1), Q14.
struct Section {
    int16_t c0, c1, c2, c3;
};
constexpr Section kX1{0, 0, 0, 16384};  // y = x + x1
constexpr Section kY1{0, 8192, 0, 0};   // y = x + y1 / 2
constexpr Section kX2{0, 0, 16384, 0};  // y = x + x2
constexpr Section kY2{-4096, 0, 0, 0};  // y = x - y2 / 4

void set_list(int16_t* list, const std::vector<Section>& s, int16_t gain, int16_t count) {
    for (size_t i = 0; i < s.size() && i < 10; ++i) {
        list[4 * i] = s[i].c0;
        list[4 * i + 1] = s[i].c1;
        list[4 * i + 2] = s[i].c2;
        list[4 * i + 3] = s[i].c3;
    }
    list[40] = gain;
    list[41] = count;
}

// The bank's response to an impulse: the sections in order (only the first
// `count` of them), then the gain, in double precision.
std::vector<double> model(const std::vector<Section>& s, int count, double gain, double amp,
                          int len) {
    std::vector<double> x(size_t(len), 0.0);
    x[0] = amp;
    for (int k = 0; k < count; ++k) {
        std::vector<double> y(x.size());
        for (int n = 0; n < len; ++n) {
            auto at = [&](const std::vector<double>& v, int i) {
                return i >= 0 ? v[size_t(i)] : 0.0;
            };
            y[size_t(n)] =
                x[size_t(n)] + (s[size_t(k)].c3 * at(x, n - 1) + s[size_t(k)].c2 * at(x, n - 2) +
                                s[size_t(k)].c1 * at(y, n - 1) + s[size_t(k)].c0 * at(y, n - 2)) /
                                   16384.0;
        }
        x = y;
    }
    for (double& v : x) v *= gain / 1024;
    return x;
}

struct BankHost : RecordHost {
    BankHost(uint32_t mode, uint16_t w10) : RecordHost(mode, {{10, w10}, {15, 0x0E00}}) {}
    int16_t* ul_list() { return rec[0].eq_coef[2][0]; }
    int16_t* dl_list() { return rec[0].eq_coef[2][1]; }
};

TEST(RecordFilter, FirSkippedAndBankOffPassesTheFrame) {
    BankHost h(ENH_MODE_RECORD_STEREO, 0x000A);
    h.rec[0].fir_coef[2][0][0] = 16384;
    h.start();
    const recrig::Signal a = recrig::white(-10, 4 * kN, 1), b = recrig::white(-12, 4 * kN, 2);
    const auto out = h.run(a, b);
    for (size_t t = 0; t < a.size(); ++t) {
        ASSERT_EQ(out.first[t], RecordHost::to16(a[t])) << t;
        ASSERT_EQ(out.second[t], RecordHost::to16(b[t])) << t;
    }
    EXPECT_EQ(h.ctx()->fir_a.data, h.rec[0].pcm32);
    EXPECT_EQ(h.ctx()->fir_b.data, h.rec[0].pcm32 + kN);
}

// Three sections on channel 0, five on channel 1 (their first three run on both):
// each channel's impulse response is that of its own sections. Counts above the
// ten sections a list holds run ten.
TEST(RecordFilter, SectionCountsPerChannel) {
    const std::vector<Section> ul = {kX1, kY1, kX2, kX1, kX1, kX1, kX1, kX1, kX1, kX1};
    const std::vector<Section> dl = {kX1, kX1, kY2, kX1, kX2};
    struct Case {
        int16_t na, nb, ga, gb;
    } cases[] = {{3, 5, 1024, 2048}, {5, 3, 1024, 512}, {12, 0, 1024, 1024}};
    for (const Case& k : cases) {
        BankHost h(ENH_MODE_RECORD_STEREO, 0x000E);
        set_list(h.ul_list(), ul, k.ga, k.na);
        set_list(h.dl_list(), dl, k.gb, k.nb);
        h.start();
        recrig::Signal a(kN, 0.0), b(kN, 0.0);
        a[100] = 100;
        b[200] = -700;
        const auto out = h.run(a, b);
        const int na = k.na > 10 ? 10 : k.na;
        const auto ra = model(ul, na, k.ga, 100, 40);
        const auto rb = model(dl, k.nb, k.gb, -700, 40);
        for (int i = 0; i < 40; ++i) {
            EXPECT_NEAR(out.first[size_t(100 + i)], ra[size_t(i)], 1.0)
                << "channel 0, counts " << k.na << "/" << k.nb << ", sample " << i;
            EXPECT_NEAR(out.second[size_t(200 + i)], rb[size_t(i)], 1.0)
                << "channel 1, counts " << k.na << "/" << k.nb << ", sample " << i;
        }
        EXPECT_EQ(out.first[99], 0);
        EXPECT_EQ(h.ctx()->drc->ul_gain.eq_sections, na);
        EXPECT_EQ(h.ctx()->drc->dl_gain.eq_sections, k.nb);
        EXPECT_EQ(h.ctx()->drc->dl_gain.eq_gain, k.gb);
    }
}

// With no sections the samples are scaled by 8 and back by g / 1024: g = 1024
// keeps them, except that values beyond the 29-bit range saturate.
TEST(RecordFilter, NoSectionsScaleByTheGainOnly) {
    struct Case {
        int32_t in;
        int16_t gain;
        int32_t out;
    } cases[] = {{12345, 1024, 12345},
                 {-8388608, 1024, -8388608},
                 {(1 << 28) - 1, 1024, (1 << 28) - 1},
                 {1 << 29, 1024, 268435455},
                 {-(1 << 29), 1024, -268435456},
                 {-268435456, 1024, -268435456},
                 {1000, 512, 500},
                 {-999, 2048, -1998}};
    BankHost h(ENH_MODE_RECORD_STEREO, 0x000E);
    set_list(h.ul_list(), {}, 1024, 0);
    set_list(h.dl_list(), {}, 1024, 0);
    h.start();
    for (const Case& k : cases) {
        h.rec[0].eq_coef[2][0][40] = h.rec[0].eq_coef[2][1][40] = k.gain;
        for (int i = 0; i < 2 * kN; ++i) h.rec[0].pcm32[i] = k.in;
        ENH_API_Run_BKF_UL(&h.rec[0]);
        EXPECT_EQ(h.rec[0].pcm32[5], k.out) << k.in << " at gain " << k.gain;
        EXPECT_EQ(h.rec[0].pcm32[kN + 5], k.out) << k.in << " at gain " << k.gain;
    }
}

// Mode 4 filters only channel 0 but runs both banks; mode 8 filters both.
TEST(RecordFilter, MonoFiltersChannelZeroButRunsBothBanks) {
    for (uint32_t mode : {ENH_MODE_RECORD_MONO, ENH_MODE_RECORD_STEREO}) {
        BankHost h(mode, 0x0006);            // FIR on, bank on
        h.rec[0].fir_coef[2][0][0] = 16384;  // FIR A halves
        h.rec[0].fir_coef[2][1][0] = 8192;   // FIR B quarters
        set_list(h.ul_list(), {}, 1024, 0);
        set_list(h.dl_list(), {kX1}, 1024, 1);
        h.start();
        for (int i = 0; i < 2 * kN; ++i) h.rec[0].pcm32[i] = 0;
        h.rec[0].pcm32[10] = 400000;
        h.rec[0].pcm32[kN + 10] = 400000;
        ENH_API_Run_BKF_UL(&h.rec[0]);
        const int32_t* c0 = h.rec[0].pcm32;
        const int32_t* c1 = h.rec[0].pcm32 + kN;
        EXPECT_EQ(c0[10], 200000) << mode;
        const int32_t b = mode == ENH_MODE_RECORD_STEREO ? 100000 : 400000;
        EXPECT_EQ(c1[10], b) << mode;
        EXPECT_EQ(c1[11], b) << "channel 1's section, mode " << mode;
        EXPECT_EQ(c1[12], 0) << mode;
    }
}

// At 16 kHz the record frame is not a 960-sample frame: the stage leaves it.
TEST(RecordFilter, OtherRatesLeaveTheFrame) {
    RecordHost h(ENH_MODE_RECORD_STEREO, {{10, 0x0006}, {15, 0x0E00}});
    h.rec[0].sample_rate = 16000;
    h.rec[0].fir_coef[1][0][0] = 16384;
    h.start();
    ASSERT_EQ(h.ctx()->frame_length, 320);
    for (int i = 0; i < 1920; ++i) h.rec[0].pcm32[i] = 1000 + i;
    ENH_API_Run_BKF_UL(&h.rec[0]);
    for (int i = 0; i < 1920; ++i) ASSERT_EQ(h.rec[0].pcm32[i], 1000 + i) << i;
}

}  // namespace
