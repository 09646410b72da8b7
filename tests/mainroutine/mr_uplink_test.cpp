/*
 * Drives the uplink main routine frame by frame with synthetic noise and tones and checks the
 * samples, the state and the stage calls against independent expectations. Two references are
 * built here: a fixed-point model that calls the filterbank pieces one by one and must match bit
 * for bit, and a double-precision chain that predicts the level of a tone. Other tests read the
 * trace of stage calls, with the slots each stage found, to pin stage order, microphone exchange
 * and the place where suppression gains act. The trace hook, the probed context and the forced
 * gain are process-wide, so they are installed only around the frames that need them. Carries and
 * histories pass from frame to frame, so a signal has to be run in order on one host.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "aec/aec_lifecycle.h"
#include "dsp/fixed_point.h"
#include "mainroutine/mr_aec_link.h"
#include "mr_signal.h"
#include "mr_test_context.h"
#include "mr_uplink_fixture.h"

namespace {

using mrtest::Calls;
using mrtest::UplinkHost;
using mrtest::Visit;

// 320 is no multiple of 24: 13 blocks take 312 samples and leave 8. That remainder is why frames
// of 13 and of 14 blocks both occur.
constexpr int kFrame = 320;
constexpr int kR = 24;
// Input carry (8) + output carry (8) after a reset, plus the analysis and
// synthesis prototypes of 224 taps overlapping on 24-sample blocks (201).
constexpr int kPathDelay = 8 + 8 + 224 - 23;

std::vector<int16_t> zeros(int n) {
    return std::vector<int16_t>(size_t(n), 0);
}

// v 2^e rounded half up to 16 bits and saturated, in double precision.
int16_t to_q15(int16_t v, int e) {
    // Adding 0.5 before the floor sends halves upwards: with e = -1, 3 gives 2 and -3 gives -1.
    // The clamp matters for positive exponents, where 20000 with e = 1 would be 40000 and becomes
    // 32767.
    const double x = std::floor(double(v) * std::ldexp(1.0, e) + 0.5);
    return int16_t(std::min(32767.0, std::max(-32768.0, x)));
}

// The microphone AGC held at its call-mode start gain (its freeze bit set):
// bins 0..15 times 18200 / 32768, rounded, with their exponent one higher.
constexpr int32_t kAgcStartGain = 18200;
// About 1.11. The factor of 2 stands for the exponent raised by one, so the level checks in double
// precision have to include it.
constexpr double kAgcGain = 2.0 * kAgcStartGain / 32768;
int16_t agc_scaled(int16_t v) {
    // For v = 1000, (18200000 + 16384) >> 15 is 555; with the raised exponent this stands for
    // 1110, close to 1000 times kAgcGain.
    return int16_t(std::min(32767, (v * kAgcStartGain + 16384) >> 15));
}

// The uplink path with every echo, whistle and dual-microphone stage left out,
// built from the filterbank functions on an instance of its own: the staging
// with its carries, the microphone scaled into 32 bits by the AGC setting with
// the block exponent of its normalisation, the reference at a quarter and
// newest first, the analysis, the frozen microphone AGC, the return to Q15 at
// the block exponent, and the completion and synthesis.
struct FilterbankModel {
    // A context apart from the one under test, with its own carries and filter histories. One
    // model therefore has to be given every frame of a sequence, in order, to stay in step with
    // the uplink.
    mrtest::Context c;
    uint16_t setting;

    explicit FilterbankModel(uint16_t agc_setting) : setting(agc_setting) {}

    // Works in two passes, as the routine does: first the staging and analysis of all blocks, then
    // scaling, completion and synthesis. Between the passes the spectra and block exponents wait
    // in the sub-band instance, one entry per block k.
    std::vector<int16_t> frame(const int16_t* m1, const int16_t* m2, const int16_t* r) {
        MR_struct* mr = c.mr();
        MR_sb_struct* sb = c.sb();
        // Comes first because the number of blocks, on which both loops run, changes from frame to
        // frame.
        zmr::next_frame_blocks(mr);
        const zmr::stage_chan ch[] = {{m1, mr->stage_mic1, mr->left_mic1},
                                      {m2, mr->stage_mic2, mr->left_mic2},
                                      {r, mr->stage_ref, mr->left_ref}};
        int pos = 0;
        for (int k = 0; k < mr->blocks; ++k) {
            // pos is the reading position in the frame, handed on from block to block. Its last
            // value goes to keep_input_carry, which has to follow the loop so that the unread
            // samples open the next frame.
            pos = zmr::stage_block(mr, pos, ch, 3);
            // Starts at the lowest block exponent, which a silent block keeps. Each sample other
            // than 0 and -1 can only raise it, so the loudest one decides: 1000 at setting 1280
            // becomes 2560000, whose 9 spare bits give -9.
            int e = -15;
            for (int i = 0; i < kR; ++i) {
                // Formed in 64 bits because the setting is an unsigned 16-bit value: 2 * 32767 *
                // 65535 would not fit in 32 bits. The clamp then saturates instead of wrapping.
                const int64_t v = 2 * int64_t(mr->stage_mic1[i]) * setting;
                const int32_t w =
                    int32_t(std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, v)));
                mr->ne_mic1[kR - 1 - i] = w;
                if (w != 0 && w != -1) e = std::max(e, -zfx::norm_q31(w));
            }
            mr->exp_new_mic1 = int16_t(e);
            // The reference is reversed within its own buffer, so it is copied first; without the
            // copy the second half of the loop would read entries the first half has already
            // replaced.
            int16_t raw[kR];
            std::copy(mr->stage_ref, mr->stage_ref + kR, raw);
            for (int i = 0; i < kR; ++i) mr->stage_ref[kR - 1 - i] = int16_t(raw[i] >> 2);
            zmr::point_block_slots(sb, k, false);
            AF(mr, sb, k, c.ctx->aec);
        }
        zmr::keep_input_carry(mr, pos, ch, 3);
        // Filled with -1 rather than 0, so that a sample no output step writes shows up in the
        // comparison even when the signal is silent.
        std::vector<int16_t> out(kFrame, -1);
        // From here pos is the writing position in out. The samples carried over from the previous
        // frame come ahead of the first new block.
        pos = zmr::begin_output(mr, out.data());
        for (int k = 0; k < mr->blocks; ++k) {
            cplx16* X = sb->spec_mic1[k];
            for (int b = 0; b <= 16; ++b) {
                const bool agc = b < 16;
                // Scaling and exponent belong together: bins 0 to 15 shrink to about 0.555 and get
                // a factor of two back through the extra exponent, while bin 16 gets neither.
                const int e = sb->exp_mic1[k] + (agc ? 1 : 0);
                const cplx16 v = agc ? cplx16{agc_scaled(X[b].re), agc_scaled(X[b].im)} : X[b];
                X[b] = {to_q15(v.re, e), to_q15(v.im, e)};
            }
            // The completion has to run after the return to Q15 and before the synthesis, which
            // works on all 32 bins rather than the 17 treated above.
            mpf_compensate(32, X);
            synthesis_filter(X, mr->p_hist->hist_syn, 224, 32, 24, mr->p_tables->tab_proto);
            pos = zmr::emit_block(mr, mr->p_hist->hist_syn, out.data(), pos);
        }
        return out;
    }
};

// ---- signal path ------------------------------------------------------------------------

TEST(MrUplink, GivesWhatTheFilterbankAloneGivesFrameAfterFrame) {
    for (int echo_off : {1, 0}) {
        // With the echo stages on the loud near end vetoes the far-end flag of
        // every block (handset use), so the canceller's filters stay empty;
        // the suppression gains are held open.
        SCOPED_TRACE(echo_off ? "echo stages off" : "echo stages on, filters empty, gains open");
        UplinkHost h;
        h.mr()->echo_off = uint16_t(echo_off);
        // Holds the gains for the rest of this scope; its destructor clears the hook before the
        // next pass builds a new host.
        const mrtest::GainOverride open(h.sb(), 32767);
        const uint16_t setting = h.ctx()->aec2->agc_rec[0].agc_setting;
        EXPECT_EQ(setting, 1280) << "0 dB: 2048 x 5/8";
        FilterbankModel model(setting);
        // Nine frames go three times round the three-frame cycle of the carry, so histories and
        // carries are compared well beyond the start-up.
        const int frames = 9;
        const auto m1 = mrtest::noise(9000, kFrame * frames, 7);
        const auto m2 = mrtest::noise(5000, kFrame * frames, 8);
        const auto r = mrtest::noise(7000, kFrame * frames, 9);
        // Traced from the carry of 8 after a reset: 8 + 320 = 328 is 13 blocks and 16 left, 16 +
        // 320 = 336 is exactly 14 blocks, and 0 + 320 is 13 blocks and 8 left, where the cycle
        // starts again.
        const int want_blocks[] = {13, 14, 13}, want_carry[] = {16, 0, 8};
        for (int f = 0; f < frames; ++f) {
            SCOPED_TRACE(f);
            const auto got = h.run(m1, m2, r, f);
            EXPECT_EQ(h.mr()->blocks, want_blocks[f % 3]);
            EXPECT_EQ(h.mr()->in_left, want_carry[f % 3]);
            const size_t at = size_t(f) * kFrame;
            const auto want = model.frame(&m1[at], &m2[at], &r[at]);
            ASSERT_EQ(got, want);
        }
        // Confirms the premise of the pass with echo stages on: equality with a model that has no
        // canceller is only to be expected while the coefficients are zero.
        const AEC_struct* a = h.ctx()->aec;
        for (int b = 0; b < 16; ++b)
            for (int t = 0; t < 16; ++t)
                ASSERT_TRUE(a->band_coef[b][t][0] == 0 && a->band_coef[b][t][1] == 0)
                    << b << " " << t;
    }
}

// The gain of the analysis and synthesis chain for a tone, in double
// precision from the prototype: polyphase sums, half the forward transform,
// bins 0 to 15 kept with the conjugate-symmetric completion and bin 16
// cleared, the unscaled synthesis transform, overlap-add through the
// prototype and the output gain of 4.
double filterbank_tone_gain(double freq) {
    const int L = 224, M = 32, R = 24, blocks = 200;
    const double fs = 16000, w = 2 * mrtest::kPi / M;
    std::vector<double> h(static_cast<size_t>(L)), hist(static_cast<size_t>(L), 0.0),
        syn(static_cast<size_t>(L), 0.0), x, y;
    for (int i = 0; i < L; ++i) h[size_t(i)] = pf_WB[i] / 32768.0;
    for (int t = 0; t < blocks * R; ++t) x.push_back(std::sin(2 * mrtest::kPi * freq * t / fs));
    for (int b = 0; b < blocks; ++b) {
        // Runs from the oldest entry down, so that each value is moved before its place is
        // overwritten. The new block then enters reversed, newest sample at index 0.
        for (int i = L - 1; i >= R; --i) hist[size_t(i)] = hist[size_t(i - R)];
        for (int i = 0; i < R; ++i) hist[size_t(i)] = x[size_t(b * R + R - 1 - i)];
        std::vector<double> u(size_t(M), 0.0);
        // Folds 224 weighted samples into 32 sums; each sum collects the 7 taps that lie 32 apart.
        for (int i = 0; i < L; ++i) u[size_t(i % M)] += h[size_t(i)] * hist[size_t(i)];
        std::vector<std::complex<double>> X(static_cast<size_t>(M));
        for (int k = 0; k <= M / 2; ++k)
            for (int n = 0; n < M; ++n)
                X[size_t(k)] += 0.5 * u[size_t(n)] * std::polar(1.0, -w * k * n);
        X[size_t(M / 2)] = 0;
        // Fills bins 17 to 31 from 15 to 1, which makes the spectrum that of a real signal. Bin 0
        // has no partner, and bin 16 was cleared above.
        for (int k = 1; k < M / 2; ++k) X[size_t(M - k)] = std::conj(X[size_t(k)]);
        std::vector<double> Y(size_t(M), 0.0);
        for (int n = 0; n < M; ++n)
            for (int k = 0; k < M; ++k)
                Y[size_t(n)] += (X[size_t(k)] * std::polar(1.0, -w * n * k)).real();
        // Moves the overlap buffer on by one block and clears its tail before the new contribution
        // is added. The first 24 entries are then final, since the next rotation takes them out of
        // reach.
        std::rotate(syn.begin(), syn.begin() + R, syn.end());
        std::fill(syn.end() - R, syn.end(), 0.0);
        for (int n = 0; n < L; ++n) syn[size_t(n)] += Y[size_t(n % M)] * h[size_t(n)];
        for (int n = 0; n < R; ++n) y.push_back(4 * syn[size_t(n)]);
    }
    // Least-squares gain at the chain's delay, after the start-up.
    const int d = 224 - 23;
    double gx = 0, xx = 0;
    // Skips the first 448 samples, two prototype lengths, in which the histories are still
    // filling. Of the 4800 samples the rest enters the fit, and t - d never falls below zero.
    for (size_t t = size_t(L) * 2; t < y.size(); ++t) {
        gx += y[t] * x[t - size_t(d)];
        xx += x[t - size_t(d)] * x[t - size_t(d)];
    }
    return gx / xx;
}

// Runs frames of mic1 through a fresh uplink with the echo stages off.
std::vector<int16_t> through_uplink(const std::vector<int16_t>& mic1) {
    // A new host for each call, so no carry or history of an earlier signal reaches the output.
    // Samples beyond the last whole frame are not run.
    UplinkHost h;
    h.mr()->echo_off = 1;
    const auto quiet = zeros(int(mic1.size()));
    std::vector<int16_t> out;
    for (int f = 0; f < int(mic1.size()) / kFrame; ++f) {
        const auto y = h.run(mic1, quiet, quiet, f);
        out.insert(out.end(), y.begin(), y.end());
    }
    return out;
}

TEST(MrUplink, ToneComesBackWithTheCarryAndFilterbankDelay) {
    const int frames = 20;
    // The delay, from broadband noise (a tone would leave it open by periods).
    const auto noise = mrtest::noise(6000, kFrame * frames, 21);
    const auto n_out = through_uplink(noise);
    int best = -1;
    double best_snr = -1e9;
    // The search stops at 400, below the fit's start at sample 640, so the delayed index stays
    // inside the signal. The right delay stands out as the one with the best SNR, because noise
    // does not resemble its own shifted copy.
    for (int d = 0; d <= 400; ++d) {
        const auto fit = mrtest::fit_delayed(n_out, noise, d, size_t(2 * kFrame), n_out.size());
        if (fit.snr > best_snr) best_snr = fit.snr, best = d;
    }
    EXPECT_EQ(best, kPathDelay);

    const auto tone = mrtest::tone(1000, 16000, 6000, kFrame * frames);
    const auto out = through_uplink(tone);
    const auto fit = mrtest::fit_delayed(out, tone, kPathDelay, size_t(2 * kFrame), out.size());
    EXPECT_GE(fit.snr, 40.0);
    // Beside the filterbank's own gain, only the microphone AGC setting of the
    // front end (5/8 at 0 dB) and the frozen AGC gain lie on the way.
    EXPECT_NEAR(fit.gain / (0.625 * kAgcGain * filterbank_tone_gain(1000)), 1.0, 0.01);
}

// ---- stage order ---------------------------------------------------------------------------

struct Scenario {
    // One set-up and the switches expected_order() reads from it. The cases below fill the fields
    // by position, so a new field has to go into every row in the same order.
    const char* name;
    bool echo, whistle, dual, spk, reverb, nlp, handset, cng, speech_band;
};

// The stage calls of one frame of n blocks in the order the routine makes them.
Calls expected_order(const Scenario& s, int n) {
    // Builds the list by frame-wide passes: the front end and analysis of every block, then the
    // canceller for every block, and so on. A single-microphone frame of 13 blocks without whistle
    // path thus shows 13 * (2 * 24 + 2) = 650 calls before the first sb_aec.
    Calls c;
    auto rep = [&c](int times, std::initializer_list<const char*> names) {
        for (int i = 0; i < times; ++i) c.insert(c.end(), names.begin(), names.end());
    };
    if (s.dual) c.push_back(s.spk ? "ABF_cal_process_spk" : "ABF_cal_process");
    if (s.whistle) {
        c.insert(c.end(), {"whistle_add", "aec_clipping", "SB_analysis_whistle"});
        // The whistle path finishes the reference side of all its blocks before the uplink stages
        // its first one, so these calls form a group of their own.
        for (int k = 0; k < n; ++k) {
            rep(kR, {"AEC_fe_sample_based_processing"});
            rep(1, {"Fe_AF", "vad_frontend_whistle"});
        }
    }
    for (int k = 0; k < n; ++k) {
        if (s.dual) {
            rep(kR, {"AEC_fe_sample_based_processing", "AEC_Ne_sample_based_processing",
                     "AEC_Ne_sample_based_processing"});
        } else {
            rep(kR, {"AEC_fe_sample_based_processing", "AEC_Ne_sample_based_processing"});
        }
        c.push_back("vad_frontend_aec");
        if (s.dual && s.spk) c.push_back("ABF_mic2_blocking_detection_spk");
        if (s.speech_band) c.push_back("speech_band_analysis");
        c.push_back("AF");
    }
    if (s.echo) rep(n, {"sb_aec"});
    if (s.reverb) rep(n, {"Reverb_process"});
    if (s.dual && s.echo) rep(n, {"Mic2_process"});
    // Suppression, AGC and whistle stages alternate within each block instead of running as
    // separate passes, hence one loop here and not several rep() calls.
    for (int k = 0; k < n; ++k) {
        if (s.echo) c.push_back("Echo_Suppress");
        c.push_back("AGC_function");
        if (s.whistle)
            c.insert(c.end(), {"SB_whistle_AECinblk", "sb_whistle_aec", "whistle_suppress"});
    }
    if (s.whistle) c.push_back("New_Cal_correlation_FrameBase");
    if (s.dual) {
        c.push_back(s.spk ? "SB_LSPK_DMNR" : "SB_NORMAL_DMNR");
        for (int k = 0; k < n; ++k) {
            if (s.spk) {
                c.insert(c.end(), {"adaptive_beamforming_spk", "ABF_postfiltering_spk"});
            } else {
                c.insert(c.end(), {"adaptive_beamforming", "ntd_update_input_feature"});
                // The output type is updated once per frame, after the last block has delivered
                // its features.
                if (k == n - 1) c.push_back("ntd_update_output_type");
            }
        }
    }
    rep(n, {"synthesis_filter"});
    if (s.dual)
        c.push_back(s.spk ? "AGC_Reverse_Gain_Compensation_spk" : "AGC_Reverse_Gain_Compensation");
    c.push_back("comfort_noise_generate");
    if (s.nlp) c.push_back("uplink_nlp");
    // Needs all three conditions: a single microphone, no handset use and the switch on. The last
    // case in the table has the switch on in handset use and must not show this call.
    if (!s.dual && !s.handset && s.cng) c.push_back("add_comfort_noise");
    if (s.dual) c.push_back(s.spk ? "fb_ASLR_noise_esti_spk" : "fb_ASLR_noise_esti");
    return c;
}

TEST(MrUplink, StagesRunInTheirOrder) {
    const Scenario cases[] = {
        {"echo on", true, false, false, false, false, false, true, false, false},
        {"echo off", false, false, false, false, false, false, true, false, false},
        {"echo off, reverb filter still runs", false, false, false, false, true, false, true, false,
         false},
        {"whistle on", true, true, false, false, false, true, true, false, false},
        {"whistle on, echo off", false, true, false, false, false, false, true, false, false},
        {"handset dual microphone with speech band", true, false, true, false, true, true, true,
         false, true},
        {"loudspeaker dual microphone", true, false, true, true, false, false, false, true, false},
        {"loudspeaker single microphone with comfort noise", true, false, false, false, false, true,
         false, true, false},
        {"handset single microphone: no comfort noise", true, false, false, false, false, false,
         true, true, false},
    };
    for (const Scenario& s : cases) {
        SCOPED_TRACE(s.name);
        UplinkHost h;
        SCH_ctx* c = h.ctx();
        h.mr()->echo_off = s.echo ? 0 : 1;
        if (s.whistle) h.whistle_on();
        if (s.dual) h.dual_mic(s.spk);
        // Has to follow dual_mic(), which installs the dual-microphone record and clears this very
        // flag.
        if (s.speech_band) c->dmnr->welcal.speech_band_on = 1;
        c->aec2->reverb_on = s.reverb ? 1 : 0;
        c->aec2->es_set.nlp_level = s.nlp ? 3 : 0;
        c->aec->aec_handset_mode = s.handset ? 1 : 0;
        c->aec->cng_add_on = s.cng ? 1 : 0;
        const auto x = mrtest::noise(3000, kFrame * 2, 4);
        // Two frames, because the first has 13 blocks and the second 14; per-block stages must
        // follow the count and per-frame stages must not.
        for (int f = 0; f < 2; ++f) {
            SCOPED_TRACE(f);
            // Cleared before each frame so that the exact comparison below sees only the bits this
            // frame sets.
            c->run_flags = 0;
            const Calls got = mrtest::names(h.traced(x, x, x, f));
            const int n = h.mr()->blocks;
            EXPECT_EQ(n, f == 0 ? 13 : 14);
            EXPECT_EQ(got, expected_order(s, n));
            // With the echo stages on, handset dual-microphone use gives 0x5 and the loudspeaker
            // variant 0x105.
            const uint16_t flags =
                (s.echo ? 0x1 : 0) | (s.dual ? 0x4 : 0) | (s.dual && s.spk ? 0x104 : 0);
            EXPECT_EQ(c->run_flags, flags);
        }
    }
}

// ---- main-microphone change ---------------------------------------------------------------------

TEST(MrUplink, HandsetMainMicrophoneChangeSwitchesOnceEachWay) {
    UplinkHost h;
    SCH_ctx* c = h.ctx();
    AEC_struct* aec = c->aec;
    MR_sb_struct* sb = h.sb();
    h.dual_mic(false);
    ES_set_struct& set = aec->p_aec2->es_set;
    // Two different marker values, so that reading the level back tells which of the two sets is
    // in use.
    set.nlp_level = 11;
    aec->es_alt_set.nlp_level = 22;
    const auto x = mrtest::noise(3000, kFrame * 4, 5);

    // Asks for the change between frames; the next run has to notice that the wanted microphone
    // differs from the one in use and switch before its first block.
    c->main_mic = DMNR_MAIN_MIC2;
    std::vector<Visit> v = h.traced(x, x, x, 0);
    Calls calls = mrtest::names(v);
    EXPECT_EQ(mrtest::count(calls, "Switch_ECrelated"), 1);
    EXPECT_EQ(mrtest::count(calls, "Change_ESrelated"), 1);
    EXPECT_EQ(mrtest::count(calls, "Switch_SPK_ECrelated"), 0);
    EXPECT_EQ(calls[1], "Switch_ECrelated") << "right after the gain matching";
    EXPECT_EQ(calls[2], "Change_ESrelated");
    EXPECT_EQ(calls[3], "aec_clipping") << "the reference is clipped on the switch to microphone 2";
    EXPECT_EQ(sb->mic_phase, 2);
    EXPECT_EQ(aec->mic_state, DMNR_MAIN_MIC2);
    EXPECT_EQ(set.nlp_level, 22) << "the suppressor runs on the alternate set";
    // The echo stages see the microphones exchanged; the AGC sees them as they are.
    int k_aec = 0, k_es = 0, k_agc = 0, k_af = 0;
    // Each visit is compared with the entry of its own block, so the counters advance once per
    // call. Exchanged pointers must be back in place between Echo_Suppress and AGC_function of the
    // same block.
    for (const Visit& s : v) {
        if (s.name == "sb_aec") {
            EXPECT_EQ(s.mic1_in, sb->spec_mic2[k_aec]);
            EXPECT_EQ(s.mic1_bexp, sb->bexp_mic2[k_aec++]);
        } else if (s.name == "Echo_Suppress") {
            EXPECT_EQ(s.mic1_out, sb->spec_mic2[k_es++]);
        } else if (s.name == "AGC_function") {
            EXPECT_EQ(s.mic1_out, sb->spec_mic1[k_agc++]);
        } else if (s.name == "AF") {
            EXPECT_EQ(s.mic1_in, sb->spec_mic1[k_af++]) << "the analysis is never swapped";
        }
    }
    // Proves that the checks in the loop really ran: the first frame has 13 blocks, and an empty
    // trace would have passed them unnoticed.
    EXPECT_EQ(k_aec, 13);

    // No change, no switch.
    calls = mrtest::names(h.traced(x, x, x, 1));
    EXPECT_EQ(mrtest::count(calls, "Switch_ECrelated") + mrtest::count(calls, "Change_ESrelated") +
                  mrtest::count(calls, "aec_clipping"),
              0);
    EXPECT_EQ(sb->mic_phase, 2);

    // The way back runs the same two exchange stages but does not clip the reference, unlike the
    // change to microphone 2.
    c->main_mic = DMNR_MAIN_MIC1;
    v = h.traced(x, x, x, 2);
    calls = mrtest::names(v);
    EXPECT_EQ(mrtest::count(calls, "Switch_ECrelated"), 1);
    EXPECT_EQ(mrtest::count(calls, "Change_ESrelated"), 1);
    EXPECT_EQ(mrtest::count(calls, "aec_clipping"), 0);
    EXPECT_EQ(sb->mic_phase, 0);
    EXPECT_EQ(aec->mic_state, DMNR_MAIN_MIC1);
    EXPECT_EQ(set.nlp_level, 11) << "two exchanges restore the first set";
    int k = 0;
    for (const Visit& s : v) {
        if (s.name == "sb_aec") {
            EXPECT_EQ(s.mic1_in, sb->spec_mic1[k++]);
        }
    }
    EXPECT_EQ(k, 13);
}

TEST(MrUplink, LoudspeakerMainMicrophoneChangeExchangesTheSetFirst) {
    UplinkHost h;
    SCH_ctx* c = h.ctx();
    c->aec->aec_handset_mode = 0;
    h.dual_mic(true);
    const auto x = mrtest::noise(3000, kFrame * 2, 5);
    // Goes to microphone 2 in the first frame and back in the second. Both directions must keep
    // the same order, the reverse of handset use, where the canceller's switch comes before the
    // exchange of the set.
    for (uint16_t mic : {uint16_t(DMNR_MAIN_MIC2), uint16_t(DMNR_MAIN_MIC1)}) {
        c->main_mic = mic;
        const Calls calls = mrtest::names(h.traced(x, x, x, mic == DMNR_MAIN_MIC2 ? 0 : 1));
        EXPECT_EQ(calls[1], "Change_ESrelated");
        EXPECT_EQ(calls[2], "Switch_SPK_ECrelated");
        EXPECT_EQ(mrtest::count(calls, "Switch_ECrelated"), 0);
        EXPECT_EQ(mrtest::count(calls, "aec_clipping"), 0)
            << "no reference clip in loudspeaker use";
        EXPECT_EQ(h.sb()->mic_phase, mic == DMNR_MAIN_MIC2 ? 2 : 0);
    }
}

TEST(MrUplink, EchoStagesOffHoldMicrophoneOne) {
    UplinkHost h;
    SCH_ctx* c = h.ctx();
    h.mr()->echo_off = 1;
    h.dual_mic(false);
    c->main_mic = DMNR_MAIN_MIC2;
    // Sets up the state of a running exchange by hand. With the echo stages off the routine has to
    // drop it without calling the switch stages, although the main microphone asked for is still
    // the second.
    h.sb()->mic_phase = 2;
    c->aec->mic_state = DMNR_MAIN_MIC2;
    const auto x = mrtest::noise(3000, kFrame, 5);
    const Calls calls = mrtest::names(h.traced(x, x, x, 0));
    EXPECT_EQ(mrtest::count(calls, "Switch_ECrelated") + mrtest::count(calls, "Change_ESrelated"),
              0);
    EXPECT_EQ(h.sb()->mic_phase, 0);
    EXPECT_EQ(c->aec->mic_state, DMNR_MAIN_MIC1);
    // Every per-bin exponent is its block exponent, raised by one in the 16
    // bins of both microphones that the AGC scales.
    for (int k = 0; k < 13; ++k)
        for (int b = 0; b < 32; ++b) {
            // The remaining bins 16 to 31 keep the plain block exponent. Microphone 2 is checked
            // too, since a later stage that reads its mantissas with the wrong exponent would be
            // off by a factor of two.
            const int agc = b < 16 ? 1 : 0;
            ASSERT_EQ(h.sb()->bexp_mic1[k][b], h.sb()->exp_mic1[k] + agc) << k << " " << b;
            ASSERT_EQ(h.sb()->bexp_mic2[k][b], h.sb()->exp_mic2[k] + agc) << k << " " << b;
        }
}

TEST(MrUplink, MainMicrophoneTwoFeedsTheOutputInHandsetDualMicUse) {
    UplinkHost h;
    SCH_ctx* c = h.ctx();
    h.dual_mic(false);
    c->main_mic = DMNR_MAIN_MIC2;
    const int frames = 8;
    // The microphones get tones of different pitch, so the output tells which one it came from.
    // The fits below cover 1600 samples, 100 and 250 whole periods, so neither tone leaks into the
    // other's gain.
    const auto t1 = mrtest::tone(1000, 16000, 8000, kFrame * frames);
    const auto t2 = mrtest::tone(2500, 16000, 8000, kFrame * frames, 1.1);
    std::vector<int16_t> out;
    for (int f = 0; f < frames; ++f) {
        const auto y = h.run(t1, t2, zeros(kFrame * frames), f);
        out.insert(out.end(), y.begin(), y.end());
    }
    const auto fit2 = mrtest::fit_delayed(out, t2, kPathDelay, size_t(3 * kFrame), out.size());
    const auto fit1 = mrtest::fit_delayed(out, t1, kPathDelay, size_t(3 * kFrame), out.size());
    EXPECT_GE(fit2.snr, 40.0) << "microphone 2's tone is the output";
    // Less than one percent of the first microphone's tone may remain in the output.
    EXPECT_LT(std::abs(fit1.gain), 0.01 * fit2.gain);
}

// ---- suppression gains
// ----------------------------------------------------------------------------

// The gain from input to output of a tone with every suppression gain at g.
double tone_gain_with_suppression(UplinkHost& h, int16_t g) {
    // The hook rewrites gains only when the AGC stage is visited, so the stored rows are preset as
    // well and the value holds from the very first block.
    for (auto& row : h.sb()->blk_es_gain)
        for (int16_t& v : row) v = g;
    const mrtest::GainOverride hold(h.sb(), g);
    const int frames = 6;
    const auto tone = mrtest::tone(1000, 16000, 8000, kFrame * frames);
    std::vector<int16_t> out;
    // The reference stays silent and both microphones carry the same tone, so one helper serves
    // the single- and dual-microphone cases alike.
    for (int f = 0; f < frames; ++f) {
        const auto y = h.run(tone, tone, zeros(kFrame * frames), f);
        out.insert(out.end(), y.begin(), y.end());
    }
    return mrtest::fit_delayed(out, tone, kPathDelay, size_t(2 * kFrame), out.size()).gain;
}

TEST(MrUplink, SuppressionGainsAppliedOnceWhereNoLaterStageDoes) {
    // Each row names where the gains are applied in one set-up. A ratio of 0.5 means exactly once:
    // applied twice it would be 0.25, and 1.0 means that this routine leaves them alone.
    struct Case {
        const char* name;
        bool echo_off, whistle, nr_band_gains, dual;
        double ratio;  // output level with gains of one half against gains of one
    } cases[] = {
        {"after the dual-microphone stages", false, false, false, false, 0.5},
        {"before the whistle canceller", false, true, false, false, 0.5},
        {"by the noise reducer in single-microphone handset use", false, false, true, false, 1.0},
        {"by the routine in dual-microphone use", false, false, true, true, 0.5},
        {"not with the echo stages off", true, false, false, false, 1.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        double g[2];
        for (int half = 0; half < 2; ++half) {
            // A new host for each of the two runs, so that the second measurement does not inherit
            // histories filled at the other gain.
            UplinkHost h;
            h.mr()->echo_off = k.echo_off;
            if (k.whistle) h.whistle_on();
            if (k.dual) h.dual_mic(false);
            h.ctx()->nr->es_gain_limit_on = k.nr_band_gains;
            g[half] = tone_gain_with_suppression(h, half ? 16384 : 32767);
        }
        // Only the quotient is judged, so the gains of the filterbank and of the AGC, the same in
        // both runs, cancel out.
        EXPECT_NEAR(g[1] / g[0], k.ratio, 0.01);
    }
}

double& dispatch_energy() {
    // Kept in a static because the trace hook is a plain function that receives only the stage
    // name and cannot carry a result.
    static double e = 0;
    return e;
}
// Energy of the gain bins of every block of the frame as the dispatch finds them.
void measure_at_dispatch(const char* name) {
    // Chained first, since only one hook can be installed; without this call the gains would no
    // longer be forced while the energy is measured.
    mrtest::forced_gain_hook(name);
    if (std::string(name) != "SB_NORMAL_DMNR") return;
    const MR_sb_struct* sb = mrtest::probed()->mr_sb;
    double e = 0;
    for (int k = 0; k < 13; ++k)
        for (int b = 0; b < 16; ++b)
            e += double(sb->spec_mic1[k][b].re) * sb->spec_mic1[k][b].re +
                 double(sb->spec_mic1[k][b].im) * sb->spec_mic1[k][b].im;
    dispatch_energy() = e;
}

TEST(MrUplink, DualMicStagesSeeSuppressedSpectraOnlyWithTheWhistlePath) {
    for (bool whistle : {false, true}) {
        SCOPED_TRACE(whistle);
        UplinkHost h;
        h.dual_mic(false);
        if (whistle) h.whistle_on();
        const auto x = mrtest::tone(1000, 16000, 8000, 2 * kFrame);
        mrtest::probed() = h.ctx();
        // A negative energy cannot be measured, so this value survives only if the dispatch is
        // never reached, and then both expectations below fail.
        dispatch_energy() = -1;
        const mrtest::GainOverride closed(h.sb(), 0);
        // Has to come after the GainOverride, whose constructor installs its own hook and would
        // replace this one.
        zor::g_trace_hook = measure_at_dispatch;
        h.run(x, x, x, 0);
        const auto y = h.run(x, x, x, 1);
        zor::g_trace_hook = nullptr;
        if (whistle) {
            // Exactly zero, since the closed gains have already been applied ahead of the whistle
            // canceller. Without that path the spectra still carry the tone here and are silenced
            // later.
            EXPECT_EQ(dispatch_energy(), 0.0);
        } else {
            EXPECT_GT(dispatch_energy(), 1e6);
        }
        // Either way the output carries the suppression.
        EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](int16_t v) { return v == 0; }));
    }
}

// ---- service level ---------------------------------------------------------------------------

// A tag per history and age, so that every entry shows where it came from.
int16_t tag(int hist, int age) {
    // The first history holds 100 to 115, the nineteenth 1900 to 1915. Ages stay below 100, so no
    // two entries share a tag and each still fits in 16 bits.
    return int16_t(100 * (hist + 1) + age);
}

TEST(MrUplink, MinimalServiceLevelRunsTheHandsetFiltersOnTwelveTapsAndBack) {
    UplinkHost h;
    h.mr()->echo_off = 1;  // the canceller does not run: the histories stay as tagged
    AEC_struct* a = h.ctx()->aec;
    ASSERT_EQ(a->shadow.taps, 16);
    // Three shadow histories and 16 band histories, 19 in all, kept as pointers so that one loop
    // can tag and check them together.
    std::vector<aec_cplx16*> hist = {a->shadow_hist, a->add_shadow_hist[0], a->add_shadow_hist[1]};
    for (int b = 0; b < 16; ++b) hist.push_back(a->band_hist[b]);
    // Every history holds the entry of age n at position n (newest first).
    for (size_t j = 0; j < hist.size(); ++j)
        for (int age = 0; age < 16; ++age) {
            // The imaginary part holds the negated tag, so a mix-up of the two parts is noticed as
            // well.
            hist[j][age][0] = tag(int(j), age);
            hist[j][age][1] = int16_t(-tag(int(j), age));
        }
    const int16_t sel = a->tap_sel;
    const auto x = mrtest::noise(2000, 3 * kFrame, 3);
    // Level 2 shortens the filters at the next frame. Because the newest entry comes first,
    // cutting to 12 taps drops ages 12 to 15 and must leave the others where they are.
    h.ctx()->sqos_mode = 2;
    h.run(x, x, x, 0);
    EXPECT_EQ(a->shadow.taps, 12);
    EXPECT_EQ(a->add_shadow[0].taps, 12);
    EXPECT_EQ(a->add_shadow[1].taps, 12);
    for (int b = 0; b < 16; ++b) EXPECT_EQ(a->band[b].taps, 12);
    for (size_t j = 0; j < hist.size(); ++j)
        for (int age = 0; age < 12; ++age) {
            ASSERT_EQ(hist[j][age][0], tag(int(j), age)) << j << " " << age;
            ASSERT_EQ(hist[j][age][1], -tag(int(j), age));
        }
    h.run(x, x, x, 1);  // staying at the level changes nothing more
    EXPECT_EQ(a->shadow.taps, 12);
    EXPECT_EQ(hist[0][0][0], tag(0, 0));

    // Leaving the level restores the tabulated tap counts. The four regained positions must come
    // back as zeros, since their old contents no longer fit the ages they would stand for.
    h.ctx()->sqos_mode = 1;
    h.run(x, x, x, 2);
    EXPECT_EQ(a->tap_sel, sel) << "the ring selection is not touched";
    EXPECT_EQ(a->shadow.taps, num_taps_shadow);
    EXPECT_EQ(a->add_shadow[0].taps, num_taps_additional_shadow);
    for (int b = 0; b < 16; ++b) EXPECT_EQ(a->band[b].taps, num_taps[b]);
    for (size_t j = 0; j < hist.size(); ++j)
        for (int age = 0; age < 16; ++age) {
            const int16_t want = age < 12 ? tag(int(j), age) : int16_t(0);
            ASSERT_EQ(hist[j][age][0], want) << j << " " << age;
            ASSERT_EQ(hist[j][age][1], int16_t(-want));
        }
}

TEST(MrUplink, ServiceLevelLeavesLoudspeakerAndLongFilters) {
    // Either condition alone has to keep the filters as they are: a shadow filter of 56 taps in
    // handset use, or the usual 16 taps outside handset use.
    for (bool long_filters : {false, true}) {
        UplinkHost h;
        h.mr()->echo_off = 1;  // the tap counts as set here, not as the canceller holds them
        AEC_struct* a = h.ctx()->aec;
        if (long_filters) {
            // Only the count is changed here. That suffices because the canceller itself does not
            // run in this test.
            a->shadow.taps = 56;
        } else {
            a->aec_handset_mode = 0;
        }
        h.ctx()->sqos_mode = 2;
        const auto x = mrtest::noise(2000, kFrame, 3);
        const int16_t sel = a->tap_sel;
        h.run(x, x, x, 0);
        EXPECT_EQ(a->shadow.taps, long_filters ? 56 : 16);
        EXPECT_EQ(a->band[3].taps, 16);
        EXPECT_EQ(a->tap_sel, sel);
    }
}

// ---- frame entry ------------------------------------------------------------------------------

TEST(MrUplink, CallPathWithTheMainRoutineBitRunsThroughTheSubBands) {
    testhost::Host h(ENH_MODE_SPEECH_16K);
    h.word(3, 0xC000);              // front end bypassed, microphone AGC frozen
    h.word(10, 0x2);                // no fade-in
    h.word(1, 0x0400);              // suppression gains open from the start
    h.rec[0].feature_bits = 0x11E;  // main routine on, NDC off
    h.start();
    SCH_ctx* c = h.ctx();
    c->whistle_off = 1;
    c->aec->ref_clip_on = c->aec->ref_gain_on = 0;
    c->aec2->es_set.nlp_level = 0;
    const int frames = 12;
    const auto tone = mrtest::tone(1000, 16000, 6000, kFrame * frames);
    std::vector<int16_t> out;
    for (int f = 0; f < frames; ++f) {
        // The same buffer carries the input in and the output out. Its first 320 samples are the
        // microphone, and the three frames behind them are cleared again before each call, so
        // nothing left there can enter as a signal.
        int16_t* pcm = h.rec[0].pcm16;
        std::copy(tone.begin() + f * kFrame, tone.begin() + (f + 1) * kFrame, pcm);
        std::fill(pcm + kFrame, pcm + 4 * kFrame, int16_t(0));
        // The second frame is traced, the one with 14 blocks, which the two counts below rely on.
        if (f == 1) h.start_trace();
        ENH_API_Process(&h.rec[0]);
        if (f == 1) {
            const Calls calls = h.stop_trace();
            EXPECT_EQ(mrtest::count(calls, "ENH_API_Run_MR_UL"), 1);
            EXPECT_EQ(mrtest::count(calls, "AF"), 14);
            EXPECT_EQ(mrtest::count(calls, "synthesis_filter"), 14);
        }
        out.insert(out.end(), pcm, pcm + kFrame);
    }
    const auto fit = mrtest::fit_delayed(out, tone, kPathDelay, size_t(2 * kFrame), out.size());
    EXPECT_GE(fit.snr, 40.0);
    // Same delay and level as for the routine run on its own: in this set-up the rest of the call
    // path must add neither gain nor delay.
    EXPECT_NEAR(fit.gain / (0.625 * kAgcGain * filterbank_tone_gain(1000)), 1.0, 0.01);
}

TEST(MrUplink, EightKilohertzGeometryTouchesOnlyItsFrame) {
    // At 8 kHz a frame of the main routine is 160 samples while the host frame
    // is 320: the buffers here hold exactly 160, so nothing may reach beyond.
    UplinkHost h(ENH_MODE_SPEECH_NATIVE, 8000);
    ASSERT_EQ(h.frame(), 160);
    ASSERT_EQ(h.ctx()->frame_length, 320);
    ASSERT_EQ(h.mic1.size(), 160u);
    // Whistle path, dual microphones and an exchanged main microphone are all switched on, so that
    // as many stages as possible work on the short frame. Both microphones get the same tone,
    // which makes the expected output independent of the exchange.
    h.whistle_on();
    h.dual_mic(false);
    h.ctx()->main_mic = DMNR_MAIN_MIC2;
    const int frames = 12;
    const auto tone = mrtest::tone(500, 8000, 6000, 160 * frames);
    const auto quiet = zeros(160 * frames);  // no reference: the canceller passes the tone
    std::vector<int16_t> out;
    for (int f = 0; f < frames; ++f) {
        const auto y = h.run(tone, tone, quiet, f);
        out.insert(out.end(), y.begin(), y.end());
        // The cycle matches that at 16 kHz with all sizes halved: from a carry of 4, 164 samples
        // give 13 blocks of 12 and leave 8, 168 give 14, and 160 give 13 and leave 4.
        EXPECT_EQ(h.mr()->blocks, f % 3 == 1 ? 14 : 13);
    }
    // Twelve host frames of 320 samples put the index at 3840, although the routine itself takes
    // only 160 samples per frame.
    EXPECT_EQ(h.ctx()->ul_ring.rd_idx, 320 * frames % 16000) << "the ring gives a host frame";
    // 4 + 4 carried samples and 128 - 11 of the 128-tap prototypes.
    const auto fit = mrtest::fit_delayed(out, tone, 4 + 4 + 128 - 11, 3 * 160, out.size());
    EXPECT_GE(fit.snr, 30.0);
}

}  // namespace
