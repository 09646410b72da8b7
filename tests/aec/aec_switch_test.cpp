// The canceller restart on a change of the main microphone: on records full
// of state (what each switch clears, re-initialises and keeps), through the
// uplink main routine (the suppressor sets, the microphone phase, the echo
// cancelled again after the change back), and the coefficient helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "aec/aec_lifecycle.h"
#include "aec/aec_struct.h"
#include "aec/aec_ul_stages.h"
#include "aec/echo_rig.h"
#include "api/lifecycle_fixture.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "dmnr/dmnr_struct.h"
#include "mainroutine/mr_struct.h"

namespace {

using Words = echorig::Call::Words;

// ---- on records full of state ------------------------------------------------------

// The bytes of a record range, to see that a switch leaves it alone.
struct Bytes {
    std::vector<unsigned char> v;
    Bytes(const void* from, const void* to)
        : v(static_cast<const unsigned char*>(from), static_cast<const unsigned char*>(to)) {}
    bool operator==(const Bytes& o) const { return v == o.v; }
};

struct Switching : testhost::Host {
    // word1: bit 0 handset use, bit 10 open suppression gains (no start-up hold).
    explicit Switching(uint16_t word1, uint16_t word12 = 0) : Host(ENH_MODE_SPEECH_16K) {
        word(1, word1);
        word(12, word12);
        start();
        fill_state();
    }
    AEC_struct* a() { return ctx()->aec; }
    AEC2_struct* b() { return ctx()->aec2; }
    MR_sb_struct* sb() { return ctx()->mr_sb; }

    // Non-zero values in everything the canceller, the microphone-2 canceller,
    // the suppressor and the reverb filter accumulate.
    void fill_state() {
        AEC_struct* x = a();
        AEC2_struct* y = b();
        const int cap = zaec::filter_capacity(x);
        auto junk = [](void* p, size_t n) { std::memset(p, 0x31, n); };
        for (int j = 0; j < AEC_NUM_BANDS; ++j) {
            junk(x->band_coef[j], sizeof(aec_cplx16) * size_t(cap));
            junk(x->band_hist[j], sizeof(aec_cplx16) * size_t(cap));
            x->band[j].coef_exp = 3;
            x->band[j].pwr_bias = 999;
        }
        junk(x->shadow_coef, sizeof(aec_cplx16) * size_t(cap));
        junk(x->shadow_hist, sizeof(aec_cplx16) * size_t(cap));
        for (int i = 0; i < 2; ++i) {
            junk(x->add_shadow_coef[i], sizeof(aec_cplx16) * size_t(cap));
            junk(x->add_shadow_hist[i], sizeof(aec_cplx16) * size_t(cap));
            x->add_shadow[i].coef_exp = 2;
        }
        junk(x->st_coef, sizeof x->st_coef);
        junk(x->st_hist, sizeof x->st_hist);
        junk(x->st_ref_ring, sizeof x->st_ref_ring);
        for (SB_NLMS_struct& f : x->st_shadow) f.coef_exp = 4;
        junk(x->noise_sb, sizeof x->noise_sb);
        junk(x->noise_cnt, sizeof x->noise_cnt);
        junk(x->noise2_sb, sizeof x->noise2_sb);
        junk(x->blk_band_stat, sizeof x->blk_band_stat);
        for (int16_t* arr : {x->mic_exp, x->est_exp, x->err_exp_sb})
            std::fill(arr, arr + AEC_NUM_BANDS, int16_t(-3));
        for (int16_t* arr :
             {x->epc_blk, x->dt_blk, x->dt_seen_blk, x->fe_vad_blk, x->fe_level_blk, x->fe_run_blk})
            std::fill(arr, arr + AEC_MAX_BLOCKS, int16_t(5));
        junk(x->epc_band, sizeof x->epc_band);
        x->pre_ser = x->ser_s = x->nser = 77;
        x->epc_count = x->epc_count2 = x->epc_dt_cnt = 9;
        x->fe_countdown = 12;
        x->start_countdown = 3;
        junk(y->mic2_hist, sizeof y->mic2_hist);
        junk(y->mic2_coef, sizeof y->mic2_coef);
        junk(y->mic2_pwr, sizeof y->mic2_pwr);
        std::fill(std::begin(y->mic2_coef_exp), std::end(y->mic2_coef_exp), int16_t(1));
        junk(y->es_echo_slow, sizeof y->es_echo_slow);
        junk(y->nl_echo, sizeof y->nl_echo);
        junk(y->esp.es_out_mag, sizeof y->esp.es_out_mag);
        std::fill(std::begin(y->esp.es_gain), std::end(y->esp.es_gain), uint16_t(12345));
        y->es_hold_left = 7;
        // The reverb filter and its detector.
        junk(y->reverb_hist, sizeof y->reverb_hist);
        junk(y->reverb_coef, sizeof y->reverb_coef);
        y->reverb_state = 3;
        y->reverb_detect_cnt = 321;
    }
    Bytes reverb() { return Bytes(&b()->reverb_on, &b()->mic2_hist); }
};

bool zero(const aec_cplx16* arr, int n) {
    for (int t = 0; t < n; ++t)
        if (arr[t][0] != 0 || arr[t][1] != 0) return false;
    return true;
}

// What every switch leaves, in either direction and either use.
void expect_restarted(Switching& s, uint16_t hold, uint16_t echo_update, const uint16_t* bias) {
    AEC_struct* a = s.a();
    AEC2_struct* b = s.b();
    EXPECT_EQ(a->fe_countdown, 4000);
    EXPECT_EQ(a->start_countdown, 100);
    EXPECT_EQ(b->es_hold_left, hold);
    EXPECT_EQ(a->es_echo_update_on, echo_update);
    const uint16_t open = a->es_no_hold != 0 ? 32767 : 0;
    for (uint16_t g : b->esp.es_gain) EXPECT_EQ(g, open);
    for (int j = 0; j < AEC_NUM_BANDS; ++j) {
        EXPECT_EQ(a->band[j].pwr_bias, bias[j]) << j;
        EXPECT_EQ(a->band[j].taps, num_taps[j]) << j;
        EXPECT_EQ(a->band[j].coef_exp, -15) << j;
        EXPECT_TRUE(zero(a->band_coef[j], a->band[j].taps)) << j;
        EXPECT_TRUE(zero(a->band_hist[j], a->band[j].taps)) << j;
        EXPECT_TRUE(zero(b->mic2_coef[j], AEC_SHORT_TAPS)) << j;
        EXPECT_TRUE(zero(b->mic2_hist[j], AEC_SHORT_TAPS)) << j;
        EXPECT_EQ(b->mic2_coef_exp[j], -15) << j;
        EXPECT_EQ(b->mic2_pwr[j], 0) << j;
        EXPECT_EQ(a->noise_sb[j], 0u) << j;
        EXPECT_EQ(b->es_echo_slow[j], 0) << j;
        EXPECT_EQ(b->es_echo_slow_exp[j], -15) << j;
        EXPECT_EQ(a->mic_exp[j], -15) << j;
        for (int k = 0; k < AEC_MAX_BLOCKS; ++k) {
            EXPECT_EQ(a->blk_band_stat[k][j].mic_energy, 0);
            EXPECT_EQ(a->blk_band_stat[k][j].err_energy, 0);
        }
    }
    EXPECT_EQ(a->shadow.coef_exp, -15);
    EXPECT_TRUE(zero(a->shadow_coef, a->shadow.taps));
    EXPECT_EQ(a->shadow.pwr_bias, 3 * a->band[1].pwr_bias / 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(a->add_shadow[i].coef_exp, -15) << i;
        EXPECT_TRUE(zero(a->add_shadow_coef[i], a->add_shadow[i].taps)) << i;
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(a->st_shadow[i].coef_exp, -15) << i;
        EXPECT_TRUE(zero(a->st_coef[i], AEC_ST_STRIDE)) << i;
    }
    for (int k = 0; k < AEC_MAX_BLOCKS; ++k) EXPECT_EQ(a->fe_vad_blk[k], 0) << k;
    EXPECT_EQ(a->pre_ser, 0);
    EXPECT_EQ(a->epc_count, 0);
}

// Block k's echo-path gain of band j as a value.
double erl_gain(const AEC_struct* a, int j, int k = 0) {
    return std::ldexp(a->blk_band_stat[k][j].erl_gain, a->erl_exp[j]);
}
// Every block's gains at the start value g (the canceller carries block 0's
// from the last block of the frame before).
void expect_erl_start(const AEC_struct* a, double g) {
    for (int j = 0; j < AEC_NUM_BANDS; ++j)
        for (int k = 0; k < AEC_MAX_BLOCKS; ++k) EXPECT_EQ(erl_gain(a, j, k), g) << j << " " << k;
}

TEST(MicSwitch, HandsetToMicrophoneTwoAndBack) {
    for (uint16_t no_hold : {0, 0x0400}) {
        SCOPED_TRACE(no_hold ? "open gains" : "start-up hold");
        Switching s(uint16_t(0x0001 | no_hold));
        const Bytes reverb = s.reverb();
        s.sb()->mic_phase = 1;  // as the main routine leaves it for the switch
        Switch_ECrelated(s.a(), s.sb());
        EXPECT_EQ(s.sb()->mic_phase, 2);
        expect_restarted(s, 350, 1, sb_pwr_bias);
        EXPECT_TRUE(s.reverb() == reverb) << "the reverb filter keeps its state";

        s.fill_state();
        s.sb()->mic_phase = 3;
        Switch_ECrelated(s.a(), s.sb());
        EXPECT_EQ(s.sb()->mic_phase, 0);
        expect_restarted(s, 315, 0, sb_pwr_bias_normal);
        expect_erl_start(s.a(), 8192.0);
        EXPECT_TRUE(s.reverb() == reverb);
    }
}

// Towards microphone 2 the echo-path gains start at 1024 with tcl_low_init
// and are kept without it; towards microphone 1 they start at 1024 or 8192.
TEST(MicSwitch, EchoPathGainsStartAgainOrAreKept) {
    Switching s(0x0001);
    s.a()->tcl_low_init = 1;
    s.sb()->mic_phase = 1;
    Switch_ECrelated(s.a(), s.sb());
    expect_erl_start(s.a(), 1024.0);
    s.sb()->mic_phase = 3;
    Switch_ECrelated(s.a(), s.sb());
    expect_erl_start(s.a(), 1024.0);
    s.a()->tcl_low_init = 0;
    s.sb()->mic_phase = 1;
    Switch_ECrelated(s.a(), s.sb());
    for (int j = 0; j < AEC_NUM_BANDS; ++j)
        for (int k = 0; k < AEC_MAX_BLOCKS; ++k)
            EXPECT_EQ(erl_gain(s.a(), j, k), 1024.0) << "kept: " << j << " " << k;
}

TEST(MicSwitch, LoudspeakerBothWays) {
    Switching s(0x0000);
    const Bytes reverb = s.reverb();
    s.sb()->mic_phase = 1;
    Switch_SPK_ECrelated(s.a(), s.sb());
    EXPECT_EQ(s.sb()->mic_phase, 2);
    expect_restarted(s, 350, 1, sb_pwr_bias);
    expect_erl_start(s.a(), 8192.0);
    s.fill_state();
    s.sb()->mic_phase = 3;
    Switch_SPK_ECrelated(s.a(), s.sb());
    EXPECT_EQ(s.sb()->mic_phase, 0);
    expect_restarted(s, 350, 1, sb_pwr_bias);
    EXPECT_TRUE(s.reverb() == reverb);
}

// In long-filter mode the switch empties the 56-tap arrays and the band
// filters run on with 16 taps until the next reset.
TEST(MicSwitch, LongFilterModeEmptiesTheLongArrays) {
    Switching s(0x0000, 0x8000);
    ASSERT_EQ(zaec::filter_capacity(s.a()), AEC_LONG_TAPS);
    s.sb()->mic_phase = 1;
    Switch_SPK_ECrelated(s.a(), s.sb());
    for (int j = 0; j < AEC_NUM_BANDS; ++j) {
        EXPECT_TRUE(zero(s.a()->band_coef[j], AEC_LONG_TAPS)) << j;
        EXPECT_TRUE(zero(s.a()->band_hist[j], AEC_LONG_TAPS)) << j;
        EXPECT_EQ(s.a()->band[j].taps, 16) << j;
    }
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(zero(s.a()->add_shadow_coef[i], AEC_LONG_TAPS)) << i;
}

// ---- through the uplink main routine ------------------------------------------------

// One frame of the uplink main routine with the main microphone the test
// chooses (the frame entry would rewrite it while the dual-microphone stage
// is off).
void mr_frame(echorig::Call& c, uint16_t main_mic, int16_t* mic1, int16_t* ref, int16_t* mic2) {
    c.ctx()->main_mic = main_mic;
    ENH_API_Run_MR_UL(c.ctx(), mic1, ref, mic2, 16000);
}

// The 18 words of the suppressor set that a change of microphone exchanges.
Bytes swapped_words(const ES_set_struct& s) {
    return Bytes(&s.nlp_level, &s.fsh_overest + 1);
}
Bytes swapped_words(const ES_alt_set_struct& s) {
    return Bytes(&s, &s + 1);
}

TEST(MicSwitchUplink, TwoChangesRestoreTheSuppressorSetsAndThePhaseRestsEven) {
    for (uint16_t word1 : {uint16_t(0x4403), uint16_t(0x4402)}) {
        const bool handset = (word1 & 1) != 0;
        SCOPED_TRACE(handset ? "handset" : "loudspeaker");
        echorig::Call c(Words{{1, word1}, {26, 0x1234}, {27, 0x0567}, {28, 0x7FFF}});
        AEC_struct* a = c.ctx()->aec;
        AEC2_struct* b = c.ctx()->aec2;
        const Bytes set = swapped_words(b->es_set), alt = swapped_words(a->es_alt_set);
        if (!handset) {
            EXPECT_FALSE(set == alt) << "loudspeaker use reads its own alternate set";
        }
        const auto far = echorig::pcm(echorig::band_noise(320, 300, 3000, 0.1, 0, 5));
        const uint16_t plan[] = {DMNR_MAIN_MIC1, DMNR_MAIN_MIC2, DMNR_MAIN_MIC2,
                                 DMNR_MAIN_MIC2, DMNR_MAIN_MIC1, DMNR_MAIN_MIC1};
        int switches = 0;
        for (uint16_t m : plan) {
            std::vector<int16_t> mic1(far), ref(far), mic2(far);
            c.start_trace();
            mr_frame(c, m, mic1.data(), ref.data(), mic2.data());
            const auto calls = c.stop_trace();
            switches += int(std::count(calls.begin(), calls.end(),
                                       handset ? "Switch_ECrelated" : "Switch_SPK_ECrelated"));
            const uint16_t phase = c.ctx()->mr_sb->mic_phase;
            EXPECT_EQ(phase, m == DMNR_MAIN_MIC2 ? 2 : 0) << "the phase rests at 0 or 2";
            const bool mic2_main = m == DMNR_MAIN_MIC2;
            EXPECT_TRUE(swapped_words(b->es_set) == (mic2_main ? alt : set));
            EXPECT_TRUE(swapped_words(a->es_alt_set) == (mic2_main ? set : alt));
        }
        EXPECT_EQ(switches, 2);
    }
}

// The canceller rig with microphone 2 carrying the same echo: after the
// change to microphone 2 and back the canceller starts from empty filters,
// so the first whole output frame after the change back passes the echo
// (with the filters kept it would be cancelled by some 20 dB), and the
// rig's bars hold again counted from the change back.
TEST(MicSwitchUplink, EchoIsCancelledAgainAfterTheChangeBack) {
    constexpr double kStart = 0.2, kToMic2 = 1.2, kBack = 2.2;
    constexpr int kN = echorig::kN;
    const double seconds = kBack + 6.0;
    const size_t n = size_t(seconds * echorig::kFs) / kN * kN;
    auto far = echorig::band_noise(n, 1000, 7000, std::pow(10.0, -15.0 / 20),
                                   size_t(kStart * echorig::kFs), 3);
    // The far end pauses while microphone 2 is the main one: the canceller
    // then finds its filters as it left them unless the change back empties
    // them.
    std::fill(far.begin() + long(kToMic2 * echorig::kFs), far.begin() + long(kBack * echorig::kFs),
              0.0);
    const auto mic = echorig::pcm(echorig::convolve(far, echorig::echo_path(48, 160, -10.0, 7)));
    const auto ref = echorig::pcm(far);
    const std::vector<int16_t> silent(n, 0);
    std::vector<int16_t> out[2];  // with the reference, with it silenced
    for (int run = 0; run < 2; ++run) {
        echorig::Call c;
        const std::vector<int16_t>& r = run == 0 ? ref : silent;
        for (size_t at = 0; at + kN <= n; at += kN) {
            const double t = double(at) / echorig::kFs;
            std::vector<int16_t> m1(mic.begin() + long(at), mic.begin() + long(at + kN));
            std::vector<int16_t> m2(m1), rf(r.begin() + long(at), r.begin() + long(at + kN));
            mr_frame(c, t >= kToMic2 && t < kBack ? DMNR_MAIN_MIC2 : DMNR_MAIN_MIC1, m1.data(),
                     rf.data(), m2.data());
            out[run].insert(out[run].end(), m1.begin(), m1.end());
        }
    }
    auto erle = [&](double t0, double t1) {
        return echorig::db(echorig::power(out[1], t0, t1) / echorig::power(out[0], t0, t1));
    };
    const double before = erle(kToMic2 - 0.5, kToMic2);
    const double first = erle(kBack + 0.02, kBack + 0.04);
    const double e1 = erle(kBack + 0.5, kBack + 1.0), e2 = erle(kBack + 2.0, kBack + 4.0),
                 e3 = erle(kBack + 4.0, kBack + 6.0);
    EXPECT_GE(before, 10.0) << "converged before the change: " << before << " dB";
    EXPECT_LT(first, 6.0) << "first frame after the change back: " << first << " dB";
    EXPECT_GE(e1, 10.0) << "ERLE 0.5-1.0 s after the change back: " << e1 << " dB";
    EXPECT_GE(e2, 20.0) << "ERLE 2-4 s after the change back: " << e2 << " dB";
    EXPECT_GE(e3, 20.0) << "ERLE 4-6 s after the change back: " << e3 << " dB";
}

// ---- helpers no stage calls -------------------------------------------------------------

TEST(CoefficientHelpers, MoveSetAndRound) {
    aec_cplx16 src[16], dst[16];
    for (int t = 0; t < 16; ++t) {
        src[t][0] = int16_t(t + 1);
        src[t][1] = int16_t(-t);
        dst[t][0] = dst[t][1] = 99;
    }
    int16_t src_exp = -4, dst_exp = 7;
    Switch_coef(src, &src_exp, dst, &dst_exp);
    for (int t = 0; t < 16; ++t) {
        EXPECT_EQ(dst[t][0], t + 1);
        EXPECT_EQ(dst[t][1], -t);
        EXPECT_TRUE(src[t][0] == 0 && src[t][1] == 0);
    }
    EXPECT_EQ(dst_exp, -4);
    EXPECT_EQ(src_exp, -15);
    Set_coefValue(src, &src_exp, dst, 3);
    for (int t = 0; t < 16; ++t) EXPECT_EQ(src[t][0], t + 1);
    EXPECT_EQ(src_exp, 3);

    struct Case {
        float x;
        int16_t want;
    } cases[] = {{2.5f, 3},         {-2.5f, -3},
                 {40000.0f, 32767}, {-40000.0f, -32768},
                 {32767.0f, 32767}, {-32768.0f, -32768},
                 {0.49f, 0},        {-0.5f, -1},
                 {32766.6f, 32767}, {std::numeric_limits<float>::infinity(), 32767}};
    for (const Case& c : cases) EXPECT_EQ(round_s(c.x), c.want) << c.x;
}

}  // namespace
