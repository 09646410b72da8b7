// The NR block's uplink and downlink frames on signals the test makes: noise-level
// indexes from the ambient-noise estimate, comfort noise, the downlink
// pre-filter, the echo and microphone inputs and the stereo record pass.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "api/lifecycle_fixture.h"
#include "core/module_api.h"
#include "dmnr/dmnr_struct.h"
#include "ndc/ndc_stages.h"

namespace {

using testhost::Host;
// Samples per frame: 20 ms at 16 kHz. It is also the stride between the slots of pcm16, so the
// downlink frame starts PCM_SLOT_DL * kN samples in.
constexpr int kN = 320;
constexpr double kPi = 3.14159265358979323846;

// Mode 2 with the front end bypassed, the sub-band stages off (feature bit 8
// clear) and no fade-in: the uplink reaches the NR block as the host wrote it.
struct Rig : Host {
    // The words go in before start(), so the first configuration already uses them. The default w4
    // of 0x2000 puts 2 in the uplink DRC mode field (bits 12 and 13), and bit 13 of word 5
    // switches VCE off.
    explicit Rig(uint16_t w4 = 0x2000, uint16_t w8 = 0, uint16_t w10 = 0x000A) : Host(2) {
        rec[0].feature_bits = 0x9E;
        rec[0].fir_coef[1][0][0] = 32767;
        word(3, 0x8000);
        word(4, w4);
        word(5, 0x2000);
        word(8, w8);
        word(10, w10);
        start();
    }
    int16_t* ul() { return rec[0].pcm16; }
    int16_t* dl() { return rec[0].pcm16 + PCM_SLOT_DL * kN; }
};

// Samples divided by 32768 beforehand give dBFS; raw samples are good only for differences. An
// empty vector gives NaN, an all-zero one minus infinity.
double rms_db(const std::vector<double>& x) {
    double e = 0;
    for (double v : x) e += v * v;
    return 10 * std::log10(e / double(x.size()));
}

// Uplink noise index and downlink index after `frames` frames of white noise.
std::pair<int, int> indexes_after(double dbfs, uint16_t w8, int frames) {
    Rig h(0x2000, w8);
    // The fixed seed makes each run repeatable. The deviation is the RMS in sample units: -52 dBFS
    // gives 32768 * 10^-2.6, about 82.
    std::mt19937 gen(7);
    std::normal_distribution<double> noise(0.0, 32768.0 * std::pow(10.0, dbfs / 20));
    for (int f = 0; f < frames; ++f) {
        for (int i = 0; i < kN; ++i) h.ul()[i] = int16_t(std::lround(noise(gen)));
        // In noise the noise reducer (not run here) reports a low mean gain, so
        // the expander's floor follows the noise and its activity lets the
        // uplink index move.
        h.ctx()->nr->ul_chan.mean_gain = 0;
        ENH_API_Process(&h.rec[0]);
    }
    const aslr_struct& a = h.ctx()->nr->aslr_rec;
    return {a.ul_noise_idx, a.dl_noise_idx};
}

// One index step is about 1 dB, and the indexes run in opposite directions: 10 dB more noise
// lowers the uplink index by 10 and raises the downlink index by 10. The uplink is compared after
// 500 frames (10 s), the downlink after 1500 (30 s).
TEST(NdcUplink, NoiseIndexesFollowTheAmbientNoiseInDecibels) {
    const uint16_t cal8 = 2 << 12;  // +8 dB calibration
    const auto quiet10 = indexes_after(-52, cal8, 500);
    const auto loud10 = indexes_after(-42, cal8, 500);
    EXPECT_NEAR(quiet10.first - loud10.first, 10, 1)
        << "uplink " << quiet10.first << " / " << loud10.first;
    // Two results held at the clamp would be equal, so the quieter run, which has the higher
    // index, must stay below 40 for the difference to mean anything.
    EXPECT_LT(quiet10.first, 40) << "inside the clamp";
    const auto quiet30 = indexes_after(-52, cal8, 1500);
    const auto loud30 = indexes_after(-42, cal8, 1500);
    EXPECT_NEAR(loud30.second - quiet30.second, 10, 1)
        << "downlink " << quiet30.second << " / " << loud30.second;
    EXPECT_EQ(indexes_after(-50, 0, 500).first, 40) << "no calibration: at the clamp";
}

TEST(NdcUplink, LevelIndexRules) {
    Rig h;
    NR_struct* nr = h.ctx()->nr;
    aslr_struct* a = &nr->aslr_rec;
    GainControl_struct* g = &h.ctx()->drc->ul_gain;
    g->exp_hold = 0;
    // Setting the smoothed level equal to its target leaves no gap to close, so the call turns
    // exactly this level into an index.
    a->aslr_level = 30000;
    nr->ane_min_level = 30000;
    nr->ane_noise_floor = 20675;
    NDC_UL_ASLR(g, &nr->ul_chan, nr, a);
    EXPECT_EQ(a->ul_noise_idx, 1);
    EXPECT_EQ(a->dl_noise_idx, 49);
    a->aslr_level = 0;
    nr->ane_min_level = 0;
    nr->ane_noise_floor = 82;
    NDC_UL_ASLR(g, &nr->ul_chan, nr, a);
    EXPECT_EQ(a->ul_noise_idx, 40) << "50 clamped";
    EXPECT_EQ(a->dl_noise_idx, 0);
    // A rising level closes an eighth of the gap, a falling one a 128th (at least 1).
    a->aslr_level = 1000;
    // The gap is 800 and an eighth of it is 100, so the level goes from 1000 to 1100. The next two
    // calls continue from the level this one leaves.
    nr->ane_min_level = 1800;
    NDC_UL_ASLR(g, &nr->ul_chan, nr, a);
    EXPECT_EQ(a->aslr_level, 1100);
    // A gap of 1 rounds up: (1 + 127) / 128 = 1. Plain integer division would give 0 and the level
    // would stay above its target.
    nr->ane_min_level = 1099;
    NDC_UL_ASLR(g, &nr->ul_chan, nr, a);
    EXPECT_EQ(a->aslr_level, 1099);
    nr->ane_min_level = 0;
    NDC_UL_ASLR(g, &nr->ul_chan, nr, a);
    EXPECT_EQ(a->aslr_level, 1099 - (1099 + 127) / 128);
    // An active expander keeps the uplink index.
    const uint16_t kept = a->ul_noise_idx;
    g->exp_hold = 5;
    // With exp_hold at 0 this same level gave index 1 above, so an unchanged index shows that the
    // hold blocked the update.
    nr->ane_min_level = 30000;
    a->aslr_level = 30000;
    NDC_UL_ASLR(g, &nr->ul_chan, nr, a);
    EXPECT_EQ(a->ul_noise_idx, kept);
}

TEST(NdcUplink, FrameInputsEchoDualMicrophoneAndMainMicrophone) {
    Rig h;
    SCH_ctx* c = h.ctx();
    NR_struct* nr = c->nr;
    NDC_io_struct* io = c->ndc_io;
    io->ul_pcm = h.ul();
    nr->fe_active = 1;
    for (int16_t& g : nr->echo_band_gain) g = 5;
    nr->echo_info_on = 0;
    ENH_API_Run_Ndc_UL(c, io);
    EXPECT_EQ(nr->fe_active, 0);
    for (int16_t g : nr->echo_band_gain) EXPECT_EQ(g, 32767);
    EXPECT_NE(c->run_flags & 0x2, 0);
    // A dual-microphone reducer keeps both indexes.
    nr->dmnr_nr_mode[0] = 1;
    nr->aslr_rec.ul_noise_idx = 17;
    nr->aslr_rec.dl_noise_idx = 23;
    nr->ane_min_level = 20000;
    ENH_API_Run_Ndc_UL(c, io);
    EXPECT_EQ(nr->aslr_rec.ul_noise_idx, 17);
    EXPECT_EQ(nr->aslr_rec.dl_noise_idx, 23);
    nr->dmnr_nr_mode[0] = 0;
    // Microphone 2 as main microphone without its own DRC mode forces expander mode 0;
    // the parameter mode returns with microphone 1.
    GainControl_struct* g = &c->drc->ul_gain;
    g->exp_mode = 2;
    nr->mic2_drc_mode_on = 0;
    c->main_mic = DMNR_MAIN_MIC2;
    ENH_API_Run_Ndc_UL(c, io);
    EXPECT_EQ(g->exp_mode, 0);
    EXPECT_EQ(nr->mic2_drc_override, 1);
    // A second frame on microphone 2 checks that the forced 0 does not replace the mode to be
    // restored: mode 2 still comes back on microphone 1.
    ENH_API_Run_Ndc_UL(c, io);
    EXPECT_EQ(g->exp_mode, 0);
    c->main_mic = DMNR_MAIN_MIC1;
    ENH_API_Run_Ndc_UL(c, io);
    EXPECT_EQ(g->exp_mode, 2);
    // With its own DRC mode on, microphone 2 gets expander mode 3 when cb_result is 0, in place of
    // the forced 0.
    nr->mic2_drc_mode_on = 1;
    c->cb_result = 0;
    c->main_mic = DMNR_MAIN_MIC2;
    ENH_API_Run_Ndc_UL(c, io);
    EXPECT_EQ(g->exp_mode, 3);
    // A frame of another length passes untouched.
    c->frame_length = 160;
    c->run_flags = 0;
    ENH_API_Run_Ndc_UL(c, io);
    EXPECT_EQ(c->run_flags, 0);
}

// 295.6 * g * |h| / 2^32: the RMS of uniform 10-bit values through the filter and gain.
double comfort_noise_db(int16_t g) {
    double e = 0;
    for (int j = 0; j < NDC_WIN_UL_CN_TAPS; ++j) {
        const double h = NDC_BankB_Window[NDC_WIN_UL_CN + j];
        e += h * h;
    }
    return 20 * std::log10(512 / std::sqrt(3.0) * g * std::sqrt(e) / 4294967296.0 / 32768.0);
}

double uplink_noise_on_silence(uint16_t w10) {
    Rig h(0x5000, 0, w10);
    std::vector<double> out;
    for (int f = 0; f < 60; ++f) {
        for (int i = 0; i < kN; ++i) h.ul()[i] = 0;
        ENH_API_Process(&h.rec[0]);
        if (f >= 2)
            for (int i = 0; i < kN; ++i) out.push_back(h.ul()[i] / 32768.0);
    }
    return rms_db(out);
}

TEST(NdcUplink, ComfortNoiseLevelOnSilence) {
    const double loud = uplink_noise_on_silence(0x000A);
    EXPECT_NEAR(loud, comfort_noise_db(2048), 0.5) << "measured " << loud << " dBFS";
    // Bit 12 of word 10 selects the softer level, gain 256 instead of 2048. Results from 0.8 to
    // 1.8 dB above the formula pass.
    const double soft = uplink_noise_on_silence(0x100A);
    EXPECT_NEAR(soft - comfort_noise_db(256), 1.3, 0.5) << "measured " << soft << " dBFS";
}

TEST(NdcUplink, ComfortNoiseStopsOnSpeech) {
    Rig h(0x5000);
    for (int f = 0; f < 5; ++f) {
        for (int i = 0; i < kN; ++i) h.ul()[i] = 0;
        ENH_API_Process(&h.rec[0]);
    }
    std::vector<int16_t> tone(kN);
    // A 1 kHz tone has 16 samples per period at 16 kHz, so a frame holds exactly 20 periods and
    // repeating the same frame makes no phase jump.
    for (int i = 0; i < kN; ++i)
        tone[i] = int16_t(std::lround(3277 * std::sin(2 * kPi * 1000 * i / 16000.0)));
    for (int f = 0; f < 3; ++f) {
        std::copy(tone.begin(), tone.end(), h.ul());
        ENH_API_Process(&h.rec[0]);
        // From sample 31 of the first tone frame on, the output must equal the input exactly. Only
        // the first 31 samples after the changeover may differ.
        for (int i = f == 0 ? 31 : 0; i < kN; ++i)
            ASSERT_EQ(h.ul()[i], tone[i]) << "frame " << f << " sample " << i;
    }
}

double downlink_noise_db(uint16_t level) {
    Host h(2);
    h.word(3, 0x400);  // pre-filter off
    h.word(4, 0x8);    // downlink comfort noise on
    h.word(10, uint16_t(level << 13));
    h.rec[0].feature_bits = 0x18;
    h.start();
    std::vector<double> out;
    int16_t* dl = h.rec[0].pcm16 + PCM_SLOT_DL * kN;
    for (int f = 0; f < 60; ++f) {
        for (int i = 0; i < kN; ++i) dl[i] = 0;
        ENH_API_DL_Process(&h.rec[0]);
        for (int i = 0; i < kN; ++i) out.push_back(dl[i] / 32768.0);
    }
    return rms_db(out);
}

// 18.06 dB is 20 * log10(8): level 7 has eight times the amplitude of level 1. The 1e-9 tolerance
// works because each call starts a new host and the noise sequence repeats exactly.
TEST(NdcDownlink, ComfortNoiseLevels) {
    const double l1 = downlink_noise_db(1), l7 = downlink_noise_db(7);
    EXPECT_NEAR(l7 - l1, 18.06, 0.2) << l1 << " / " << l7;
    EXPECT_NEAR(downlink_noise_db(0), downlink_noise_db(4), 1e-9) << "levels 0 and 3..6 alike";
}

// |2 H1(f) H2(f)| of the two pre-filter sections (Q13, feedback terms added).
double prefilter_db(double f) {
    const std::complex<double> z1 = std::polar(1.0, -2 * kPi * f / 16000);
    auto section = [&](const int16_t* b, const int16_t* a) {
        const std::complex<double> num =
            (double(b[0]) + double(b[1]) * z1 + double(b[2]) * z1 * z1) / 8192.0;
        // The filter adds its feedback, y = ... + a[1]*y1 + a[2]*y2, so the terms carry a minus
        // sign once moved into the denominator. a[0] takes no part.
        const std::complex<double> den =
            1.0 - (double(a[1]) * z1 + double(a[2]) * z1 * z1) / 8192.0;
        return num / den;
    };
    const auto h = 2.0 * section(HP_IIR_coef_b1_16k_set, HP_IIR_coef_a1_16k_set) *
                   section(HP_IIR_coef_b2_16k_set, HP_IIR_coef_a2_16k_set);
    return 20 * std::log10(std::abs(h));
}

double downlink_tone_gain_db(double freq, bool prefilter_off) {
    Host h(2);
    h.word(3, prefilter_off ? 0x400 : 0);
    h.word(5, 0x2000);
    h.rec[0].feature_bits = 0x18;
    h.start();
    int16_t* dl = h.rec[0].pcm16 + PCM_SLOT_DL * kN;
    std::vector<double> in, out;
    for (int f = 0; f < 40; ++f) {
        for (int i = 0; i < kN; ++i)
            dl[i] = int16_t(std::lround(3277 * std::sin(2 * kPi * freq * (f * kN + i) / 16000)));
        std::vector<double> x(dl, dl + kN);
        ENH_API_DL_Process(&h.rec[0]);
        // Fifteen frames (0.3 s) let the filter settle; the 25 that follow are 0.5 s, which holds
        // whole periods of both 50 Hz and 1 kHz.
        if (f < 15) continue;
        for (int i = 0; i < kN; ++i) in.push_back(x[i]), out.push_back(dl[i]);
    }
    return rms_db(out) - rms_db(in);
}

TEST(NdcDownlink, PreFilterKeepsSpeechAndCutsHum) {
    EXPECT_NEAR(prefilter_db(1000), 0.0, 0.1);
    EXPECT_LT(prefilter_db(50), -12.0);
    const double g1k = downlink_tone_gain_db(1000, false);
    const double g50 = downlink_tone_gain_db(50, false);
    EXPECT_NEAR(g1k, prefilter_db(1000), 0.2) << "1 kHz: " << g1k << " dB";
    EXPECT_LE(g50, -12.0) << "50 Hz: " << g50 << " dB";
    EXPECT_NEAR(g50, prefilter_db(50), 0.5) << "50 Hz: " << g50 << " dB";
    EXPECT_NEAR(downlink_tone_gain_db(1000, true), 0.0, 0.1);
    EXPECT_NEAR(downlink_tone_gain_db(50, true), 0.0, 0.1);
}

TEST(NdcDownlink, SectionWithNoSamplesKeepsItsState) {
    IIR_struct st{3, 4, 5, 6};
    int16_t x = 100;
    NDC_IIR_64(&x, &st, HP_IIR_coef_b1_16k_set, HP_IIR_coef_a1_16k_set, 0);
    EXPECT_EQ(st.x1, 3);
    EXPECT_EQ(st.y2, 6);
    EXPECT_EQ(x, 100);
}

TEST(NdcRecord, StereoPassRestoresTheUplinkGainRecord) {
    Host h(ENH_MODE_RECORD_STEREO, 48000);
    h.start();
    SCH_ctx* c = h.ctx();
    DRC_struct* d = c->drc;
    // Marker values planted in both gain records. The stereo pass may borrow the uplink record
    // while it works, but its pointers, index and gain must all be back when the call returns.
    d->ul_gain.fir_idx = 5;
    d->ul_gain.bnd_gain = 700;
    d->dl_gain.fir_idx = 9;
    d->dl_gain.bnd_gain = 900;
    int16_t* hist = d->ul_gain.fir_hist;
    int16_t* taps = d->ul_gain.fir_taps;
    ENH_API_Process(&h.rec[0]);
    EXPECT_EQ(d->ul_gain.fir_hist, hist);
    EXPECT_EQ(d->ul_gain.fir_taps, taps);
    EXPECT_EQ(d->ul_gain.fir_idx, 5);
    EXPECT_EQ(d->ul_gain.bnd_gain, 700);
    EXPECT_EQ(d->dl_gain.fir_idx, 9);
    EXPECT_EQ(d->dl_gain.bnd_gain, 900);
    EXPECT_EQ(c->nr->ch_index, 0);
    EXPECT_EQ(c->nr->comp_front_flag, c->ndc->front_comp_ran);
    EXPECT_EQ(c->nr->frame_ptr, c->ndc_io->ch1_pcm) << "the last pass was channel 1";
}

}  // namespace
