// The record compressor: its level arithmetic, the module-11 map and curves, the
// per-frame gain, and the curve measured on tones through the record frame.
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

TEST(CompressorLevels, StatedValuesAndTheirRules) {
    EXPECT_EQ(linear_mdb2(16384), -512);
    EXPECT_EQ(linear_mdb2(1), -7680);
    EXPECT_EQ(linear_mdb2(0), -8192);
    int worst = 0;
    for (int v = 1; v <= 32767; ++v) {
        const double exact = 512 * std::log2(v / 32768.0);
        worst = std::max(worst, int(std::lround(std::fabs(linear_mdb2(int16_t(v)) - exact))));
    }
    EXPECT_LE(worst, 6) << "1/64-octave grid: within 0.07 dB, worst " << worst;

    const struct {
        int16_t d, mdb2;
    } db[] = {{0, 0}, {6, 510}, {60, 5102}, {66, 5612}, {72, 6123}, {80, 6803}};
    for (const auto& c : db) EXPECT_EQ(db_mdb2(c.d), c.mdb2) << c.d << " dB";
    for (int d = 1; d <= 385; ++d)
        ASSERT_EQ(db_mdb2(int16_t(d)), (d * 64 * 32768) / 24660) << d << " dB";

    EXPECT_EQ(div_s_drc(0, 100), 0);
    EXPECT_EQ(div_s_drc(100, 100), 32767);
    EXPECT_EQ(div_s_drc(-5, 100), 0);
    for (int a : {1, 37, 99, 5000})
        EXPECT_EQ(div_s_drc(int16_t(a), 10007), (a * 32768) / 10007) << a;

    for (int x = 0; x < 7 * 512; x += 7) {  // up to 42 dB, where 256 * 2^(x / 512) fits
        const double want = 20 * std::log10(std::pow(2.0, x / 512.0));
        const double got = 20 * std::log10(zrec::pow2_mdb2(x) / 256.0);
        ASSERT_NEAR(got, want, 0.1) << "2^(" << x << " / 512)";
        ASSERT_EQ(mdb2_linear(int16_t(x)), (zrec::pow2_mantissa(x)) << (x >> 9));
    }
    EXPECT_EQ(mdb2_linear(-1), 0);
    EXPECT_EQ(shr_rr(5, 1), 3);
    EXPECT_EQ(shr_rr(-5, 1), -2);
    for (int32_t x : {1, 2, 100, 65536, 1000000, 2147483647}) {
        const double r = std::sqrt(double(x));
        EXPECT_NEAR(fast_sqrt(x), r, 0.1 * r + 1) << x;
    }
}

TEST(CompressorLevels, Converters) {
    EXPECT_EQ(DRC2_Add_10dB(1), 10);
    EXPECT_EQ(DRC2_Add_10dB(0), 0);
    for (uint16_t v = 0; v < 8; ++v) EXPECT_EQ(set_cpsr_thd(v), 3 * v);
    EXPECT_EQ(set_cpsr_thd(9), 24);
    EXPECT_EQ(set_expd_thd(0), 0);
    EXPECT_EQ(int16_t(set_expd_thd(1)), -5102);
    EXPECT_EQ(int16_t(set_expd_thd(2)), -5612);
    EXPECT_EQ(int16_t(set_expd_thd(3)), -6123);
    for (int k = 0; k <= 30; ++k)
        EXPECT_EQ(DRC_gain_table[k], std::lround(2048 * std::pow(10.0, k / 20.0))) << k << " dB";
    EXPECT_EQ(DRC_gain_table[30], 64763);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(log2_1_plus_x_table[i], std::lround(512 * std::log2(1 + i / 64.0))) << i;
    EXPECT_EQ(log2_1_plus_x_table[64], 511);
    EXPECT_EQ(log2_1_plus_x_table[65], 511);
}

struct CompHost : RecordHost {
    CompHost(uint32_t mode, std::initializer_list<std::pair<int, uint16_t>> w, int32_t agc = 0)
        : RecordHost(mode, w, agc) {
        start();
    }
    Compressor_48K_struct* front() { return ctx()->comp_front; }
    Compressor_48K_struct* rear() { return ctx()->comp_rear; }
};

TEST(CompressorUpdate, MapAndDerivedSettings) {
    // Word 0: release 2, attack 3, limiter 2; word 5 floor index 9; word 6: expander
    // field 2, compression offset 4; word 9: +10 dB rear boost; word 15: unlinked,
    // both compressors off.
    CompHost h(ENH_MODE_RECORD_STEREO,
               {{0, 0xB800}, {5, 0x0900}, {6, 0x1400}, {7, 5}, {9, 0x0800}, {15, 0x8600}}, 25);
    SCH_ctx* c = h.ctx();
    Compressor_48K_struct* f = h.front();
    Compressor_48K_struct* r = h.rear();
    EXPECT_EQ(c->comp_front_off, 1);
    EXPECT_EQ(c->comp_rear_off, 1);
    EXPECT_EQ(c->rec_gain_floor, 1449);  // +3 dB
    EXPECT_EQ(f->release_sel, 2);
    EXPECT_EQ(f->attack_sel, 3);
    EXPECT_EQ(f->limiter_sel, 2);
    EXPECT_EQ(f->unlinked, 1);
    EXPECT_EQ(r->limiter_sel, 2);
    EXPECT_EQ(r->attack_sel, 3);
    EXPECT_EQ(r->release_sel, 2);
    EXPECT_EQ(r->unlinked, 1);
    EXPECT_EQ(f->stereo, 1);
    EXPECT_EQ(f->makeup_db, 18);  // 25 - 7
    EXPECT_EQ(r->makeup_db, 24);  // 5 + 10 + 9
    EXPECT_EQ(r->cpsr_db, 12);
    EXPECT_EQ(f->exp_thd, -5612);  // -66 dB
    EXPECT_EQ(r->exp_thd, -6123);  // -72 dB whatever the field says
    EXPECT_EQ(f->expander_on, 1);
    EXPECT_EQ(f->limit_level, linear_mdb2(23198));  // -3 dB
    EXPECT_EQ(r->limit_level, linear_mdb2(26029));  // -2 dB
    EXPECT_EQ(f->comp_thd, -db_mdb2(30));
    EXPECT_EQ(r->comp_thd, -db_mdb2(36));
    EXPECT_EQ(f->makeup_level, db_mdb2(18));
    EXPECT_EQ(f->flat_gain, DRC_gain_table[18]);
    EXPECT_EQ(f->gain_ch0, uint32_t(DRC_gain_table[6]) << 16);
    EXPECT_EQ(r->gain_ch1, uint32_t(DRC_gain_table[12]) << 16);
    EXPECT_EQ(f->floor_gain_idx, 12);
    EXPECT_EQ(f->bottom_level, -6803);
    EXPECT_EQ(f->top_level, 0);
    EXPECT_EQ(f->exp_drop_level, 510);
}

TEST(CompressorUpdate, MakeupLimitsAndExpanderOff) {
    struct Case {
        int32_t agc_gain;
        uint16_t gain_idx, boost;
        int front_db, rear_db;
    } cases[] = {{0, 0, 0, 0, 9},
                 {3, 15, 1, 0, 30},
                 {37, 12, 0, 30, 21},
                 {-40, 0, 0, 0, 9},
                 {100000 + 19, 0, 0, 0, 9}};
    for (const Case& k : cases) {
        CompHost h(ENH_MODE_RECORD_MONO, {{7, k.gain_idx}, {9, uint16_t(k.boost << 11)}},
                   k.agc_gain);
        EXPECT_EQ(h.front()->makeup_db, k.front_db) << "agc_gain " << k.agc_gain;
        EXPECT_EQ(h.rear()->makeup_db, k.rear_db) << "gain index " << k.gain_idx;
        EXPECT_EQ(h.front()->stereo, 0);
        // Expander field 0: both records without expander and floor.
        EXPECT_EQ(h.front()->expander_on, 0);
        EXPECT_EQ(h.rear()->expander_on, 0);
        EXPECT_EQ(h.front()->exp_thd, -6123);
        EXPECT_EQ(h.rear()->flat_gain, DRC_gain_table[k.rear_db]);
    }
}

// The curve of the front record by input peak, without the smoothing: make-up M
// 12 dB up to K = -24 dB, then the line from K + M to A = -1 dB at full scale.
// Levels are on a 1/64-octave grid (0.05 dB) and the gain is 2^(x / 512) from
// the table and its linear term (0.1 dB).
TEST(CompressorCurve, TargetGainFollowsTheCurve) {
    CompHost h(ENH_MODE_RECORD_MONO, {{6, 0x1C00}}, 19);  // expander at -72 dB, offset 12 dB
    const Compressor_48K_struct* f = h.front();
    for (double L = -71.5; L <= -0.5; L += 0.5) {
        const int16_t peak = int16_t(std::lround(32768 * std::pow(10.0, L / 20)));
        const double Lq = 20 * std::log10(peak / 32768.0);
        const double out = Lq + 20 * std::log10(calcTargetGain(f, peak) / 2048.0);
        // The gain never falls below 0 dB (near full scale the line lies below L).
        const double want = std::max(Lq <= -24 ? Lq + 12 : -1.0 + Lq * 11.0 / 24.0, Lq);
        ASSERT_NEAR(out, want, 0.15) << "peak " << Lq << " dBFS";
    }
    EXPECT_EQ(calcTargetGain(f, 0), DRC_gain_table[6]) << "below the floor: make-up - 6 dB";
}

TEST(CompressorCurve, ExpanderBetweenThresholdAndFloor) {
    CompHost h(ENH_MODE_RECORD_MONO, {{6, 0x0800}}, 19);  // expander field 1: -60 dB
    const Compressor_48K_struct* f = h.front();
    for (double L = -79.5; L <= -61; L += 1.5) {
        const int16_t peak = int16_t(std::lround(32768 * std::pow(10.0, L / 20)));
        const double Lq = 20 * std::log10(peak / 32768.0);
        const double g = 20 * std::log10(calcTargetGain(f, peak) / 2048.0);
        const double want = 12 - 6 * (-60 - Lq) / 20;  // M at E, M - 6 dB at X = -80 dB
        EXPECT_NEAR(g, want, 0.25) << "peak " << Lq << " dBFS";
    }
    h.front()->curve_on = 0;
    EXPECT_EQ(calcTargetGain(f, 1000), f->flat_gain);
}

// One frame of a constant peak on the smoothed gain.
TEST(CompressorFrame, StepsTowardsTheTargetWithoutPassingIt) {
    CompHost h(ENH_MODE_RECORD_STEREO, {}, 19);
    SCH_ctx* c = h.ctx();
    Compressor_48K_struct* f = h.front();
    std::vector<int16_t> a16(kN), b16(kN);
    std::vector<int32_t> a32(kN), b32(kN);
    auto frame = [&](int16_t pa, int16_t pb) {
        for (int i = 0; i < kN; ++i) {
            a16[size_t(i)] = int16_t(i % 2 ? pa : -pa);
            b16[size_t(i)] = int16_t(i % 2 ? pb : -pb);
            a32[size_t(i)] = a16[size_t(i)] * 256;
            b32[size_t(i)] = b16[size_t(i)] * 256;
        }
        f->frame16_ch0 = a16.data();
        f->frame16_ch1 = b16.data();
        f->frame32_ch0 = a32.data();
        f->frame32_ch1 = b32.data();
        return ENH_API_Run_Compressor_48K_Front(c);
    };
    // Quiet (level estimate 104 or less): up by 32776 every fourth sample.
    const uint32_t g0 = f->gain_ch0;
    const int32_t target = frame(20, 20);
    EXPECT_EQ(target, f->flat_gain);
    uint32_t want = g0;
    for (int s = 0; s < 240; ++s) {
        const uint64_t next = (uint64_t(32776) * want) >> 15;
        if (next < uint64_t(target) << 16) want = uint32_t(next);
    }
    EXPECT_EQ(f->gain_ch0, want);
    EXPECT_EQ(f->gain_ch1, want) << "linked channels share the gain";
    // Many frames: the gain reaches the target from below and stays below it.
    for (int k = 0; k < 400; ++k) frame(20, 5000);
    EXPECT_LE(f->gain_ch0, uint32_t(f->flat_gain) << 16);
    EXPECT_EQ(f->gain_ch0, f->gain_ch1) << "linked: the louder channel's peak for both";
    // A loud frame: the target falls and the gain follows from above.
    for (int k = 0; k < 200; ++k) frame(30000, 100);
    const uint32_t loud = uint32_t(calcTargetGain(f, 30000)) << 16;
    EXPECT_GE(f->gain_ch0, loud);
    EXPECT_LT(double(f->gain_ch0) / loud, 1.03) << "within one step of the target";
    // Unlinked, each channel follows its own peak.
    f->unlinked = 1;
    for (int k = 0; k < 400; ++k) frame(30000, 100);
    EXPECT_GT(f->gain_ch1, f->gain_ch0);
}

// Mode 4 with the rear compressor off, make-up 12 dB and the threshold 12 dB
// lower: 1 kHz tones of rising peaks, 2 s each; the output peak over each
// level's last 0.5 s on the line L + 12 dB up to -24 dBFS, -1 + 0.458 L above.
TEST(CompressorCurve, TonesThroughTheRecordFrame) {
    RecordHost h(ENH_MODE_RECORD_MONO, {{6, 0x0400}, {10, 0x000A}, {15, 0x0C00}}, 19);
    h.start();
    const double levels[] = {-40, -30, -18, -12, -6, -3};
    const size_t seg = size_t(2 * recrig::kFs);
    recrig::Signal x;
    for (double L : levels) {
        const recrig::Signal t = recrig::tone(1000, L, seg);
        x.insert(x.end(), t.begin(), t.end());
    }
    const recrig::Signal y = h.run(x, {}).first;
    for (size_t i = 0; i < 6; ++i) {
        const double L = levels[i];
        const double want = L <= -24 ? L + 12 : -1.0 + 0.458 * L;
        const double got = recrig::peak_db(y, (i + 1) * seg - seg / 4, (i + 1) * seg);
        EXPECT_NEAR(got, want, 0.5) << "input peak " << L << " dBFS";
    }
}

TEST(CompressorLifecycle, FreeClearsAndTheResetIsShared) {
    CompHost h(ENH_MODE_RECORD_STEREO, {}, 19);
    Compressor_48K_struct* f = h.front();
    Compressor_48K_struct* r = h.rear();
    EXPECT_EQ(ENH_API_Reset_Compressor_48K(h.ctx()), 0);
    EXPECT_EQ(f->flat_gain, DRC_gain_table[12]) << "the reset leaves the record";
    EXPECT_EQ(ENH_API_Free_Compressor_48K(h.ctx()), 1);
    EXPECT_EQ(h.ctx()->comp_front, nullptr);
    EXPECT_EQ(h.ctx()->comp_rear, nullptr);
    for (Compressor_48K_struct* k : {f, r}) {
        EXPECT_EQ(k->flat_gain, 0);
        EXPECT_EQ(k->gain_ch0 | k->gain_ch1, 0u);
        EXPECT_EQ(k->limit_level | k->comp_thd | k->exp_thd | k->bottom_level, 0);
        EXPECT_EQ(k->curve_on, 1) << "before the cleared range";
        EXPECT_EQ(k->stereo, 1);
    }
    EXPECT_EQ(ENH_API_Run_Compressor_48K_Front(h.ctx()), 0) << "no record, nothing runs";
    EXPECT_EQ(reinterpret_cast<void*>(&debug_dump),
              reinterpret_cast<void*>(&ENH_API_Reset_Compressor_48K));
    EXPECT_EQ(reinterpret_cast<void*>(&DMNR_analysis_filter_spk),
              reinterpret_cast<void*>(&ENH_API_Reset_Compressor_48K));
}

}  // namespace
