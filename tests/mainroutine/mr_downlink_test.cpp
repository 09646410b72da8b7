#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "aec/aec_lifecycle.h"
#include "aec/aec_loopback.h"
#include "aec/aec_struct.h"
#include "api/lifecycle_fixture.h"
#include "core/module_api.h"
#include "mainroutine/mr_struct.h"
#include "ndc/ndc_struct.h"
#include "mr_reference.h"
#include "mr_signal.h"
#include "mr_test_context.h"

namespace {

using Calls = std::vector<std::string>;

constexpr int kFrame = 320;
constexpr int kCarryDelay = 16;    // 8 carried input samples + 8 carried output samples
constexpr int kFilterDelay = 201;  // L - (R - 1) through the prototype centres
constexpr int16_t kAgc0dB = 1280;  // the downlink canceller's AGC setting: 0 dB (Q11 x 5/8)

// A mode-2 host after Init, Update and Reset, with the downlink canceller's
// records a copy of the freshly reset uplink ones at 0 dB with open
// suppression gains and its estimator on the downlink ring, as the canceller's
// own reset leaves them.
struct DownlinkHost : testhost::Host {
    explicit DownlinkHost(bool echo_off, uint32_t mode = ENH_MODE_SPEECH_16K, int32_t rate = 16000)
        : Host(mode, rate) {
        if (echo_off) word(1, 0x0100);
        start();
        SCH_ctx* c = ctx();
        aec_copy_instance(c->dl_aec, c->dl_aec2, c->aec, c->aec2);
        zaec::setup_estimator(c->dl_aec, &c->dl_ring, 0, 0);
        c->dl_aec2->agc_rec[0].agc_setting = kAgc0dB;
        for (uint16_t& g : c->dl_aec2->esp.es_gain) g = 32767;  // the loop-back reset opens them
    }
    MR_struct* mr() { return ctx()->dl_mr; }
    MR_sb_struct* sb() { return ctx()->dl_mr_sb; }

    // Runs the main routine frame by frame over x; blocks per frame go to *blocks.
    std::vector<int16_t> run(const std::vector<int16_t>& x, std::vector<int>* blocks = nullptr) {
        const size_t n = size_t(mr()->fb_frame);
        std::vector<int16_t> out(x.size());
        for (size_t f = 0; f + n <= x.size(); f += n) {
            int16_t dl[kFrame], ref[kFrame] = {};
            std::copy(x.begin() + long(f), x.begin() + long(f + n), dl);
            ENH_API_Run_MR_DL(ctx(), dl, ref, nullptr, ctx()->proc_rate);
            std::copy(dl, dl + n, out.begin() + long(f));
            if (blocks) blocks->push_back(mr()->blocks);
        }
        return out;
    }
};

std::vector<int16_t> filterbank_alone(const std::vector<int16_t>& x) {
    return mrtest::filterbank_alone(224, 32, 24, pf_WB, x);
}

// The stage calls a downlink frame of n blocks makes, in order.
Calls expected_calls(int n, bool echo_off, bool gains) {
    Calls c;
    for (int k = 0; k < n; ++k) {
        for (int i = 0; i < 24; ++i) {
            c.push_back("AEC_fe_sample_based_processing");
            c.push_back("AEC_Ne_sample_based_processing");
        }
        c.push_back("vad_frontend_aec");
        c.push_back("DL_AF");
    }
    if (!echo_off)
        for (int k = 0; k < n; ++k) c.push_back("sb_dl_aec");
    for (int k = 0; k < n; ++k) {
        if (!echo_off) c.push_back("Echo_Suppress");
        c.push_back("AGC_function");
    }
    c.push_back("New_Cal_correlation_FrameBase");
    if (gains)
        for (int k = 0; k < n; ++k) c.push_back("apply_sup_gain");
    for (int k = 0; k < n; ++k) c.push_back("DL_SF");
    return c;
}

// ---- signal path with the echo stages off --------------------------------------------

TEST(DownlinkMainRoutine, EchoOffReturnsTheToneAtTheCarryAndFilterbankDelay) {
    DownlinkHost h(true);
    ASSERT_EQ(h.mr()->echo_off, 1);
    const int frames = 30;
    const auto x = mrtest::tone(1000, 16000, 4000, kFrame * frames);
    std::vector<int> blocks;
    const auto out = h.run(x, &blocks);
    // Blocks per frame from a reset: 13, 14, 13, 13, 14, 13, ...
    for (int f = 0; f < frames; ++f) EXPECT_EQ(blocks[size_t(f)], f % 3 == 1 ? 14 : 13) << f;

    const size_t from = 2 * kFrame;
    const auto fit = mrtest::fit_delayed(out, x, kCarryDelay + kFilterDelay, from, out.size());
    EXPECT_GE(fit.snr, 40.0);
    // One sample off is far worse: the delay is the fixed one.
    EXPECT_LT(mrtest::fit_delayed(out, x, kCarryDelay + kFilterDelay + 1, from, out.size()).snr,
              20.0);
    // Frame after frame the same gain and the same quality.
    for (int f = 2; f < frames; ++f) {
        const auto ff = mrtest::fit_delayed(out, x, kCarryDelay + kFilterDelay, size_t(f) * kFrame,
                                            size_t(f + 1) * kFrame);
        EXPECT_GE(ff.snr, 40.0) << "frame " << f;
        EXPECT_NEAR(ff.gain / fit.gain, 1.0, 0.01) << "frame " << f;
    }
}

TEST(DownlinkMainRoutine, NarrowBandReturnsTheToneAtItsCarryAndFilterbankDelay) {
    // Processing at the host rate of 8 kHz: 12-sample blocks, 160-sample frames,
    // 4 + 4 carried samples and the 128-tap prototype.
    DownlinkHost h(true, ENH_MODE_SPEECH_NATIVE, 8000);
    ASSERT_EQ(h.mr()->fb_frame, 160);
    const int frames = 30;
    const auto x = mrtest::tone(1000, 8000, 4000, 160 * frames);
    std::vector<int> blocks;
    const auto out = h.run(x, &blocks);
    for (int f = 0; f < frames; ++f) EXPECT_EQ(blocks[size_t(f)], f % 3 == 1 ? 14 : 13) << f;
    const int delay = 8 + (128 - 11);
    const auto fit = mrtest::fit_delayed(out, x, delay, 4 * 160, out.size());
    EXPECT_GE(fit.snr, 40.0);
    EXPECT_LT(mrtest::fit_delayed(out, x, delay + 1, 4 * 160, out.size()).snr, 20.0);
    const auto fb = mrtest::filterbank_alone(128, 16, 12, pf_NB, x);
    EXPECT_GE(mrtest::fit_delayed(out, fb, 8, 4 * 160, out.size()).snr, 40.0);
}

TEST(DownlinkMainRoutine, EchoOffGivesAnySignalAsTheFilterbankAloneWithOneGain) {
    const int frames = 24;
    // At the 0 dB setting the spectrum reaches the synthesis at a third of the
    // filterbank's own scale, so its rounding costs broadband signals about 10 dB.
    struct Case {
        const char* name;
        std::vector<int16_t> x;
        double min_snr;
    } cases[] = {{"noise", mrtest::noise(3000, kFrame * frames, 99), 38.0},
                 {"1 kHz", mrtest::tone(1000, 16000, 4000, kFrame * frames), 40.0},
                 {"3.3 kHz", mrtest::tone(3300, 16000, 2000, kFrame * frames), 40.0}};
    double first_gain = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownlinkHost h(true);
        const auto out = h.run(c.x);
        const auto fb = filterbank_alone(c.x);
        const auto fit = mrtest::fit_delayed(out, fb, kCarryDelay, 2 * kFrame, out.size());
        EXPECT_GE(fit.snr, c.min_snr);
        // The routine adds a gain of its own (the microphone-1 scaling of the
        // sample front end); it is the same for every signal.
        if (first_gain == 0) first_gain = fit.gain;
        EXPECT_NEAR(fit.gain / first_gain, 1.0, 0.01);
    }
}

TEST(DownlinkMainRoutine, EchoOffGivesEveryBinItsBlockExponentAndTouchesNoMicrophone2Field) {
    DownlinkHost h(true);
    MR_sb_struct* sb = h.sb();
    const std::vector<cplx16> mic2_before(&sb->spec_mic2[0][0],
                                          &sb->spec_mic2[0][0] + MR_MAX_BLOCKS * MR_BINS);
    const auto x = mrtest::noise(5000, kFrame * 3, 5);
    std::vector<int> blocks;
    h.run(x, &blocks);
    // The microphone AGC raises the exponent of the 16 bins it scales by one.
    for (int k = 0; k < blocks.back(); ++k)
        for (int b = 0; b < MR_BINS; ++b)
            ASSERT_EQ(sb->bexp_mic1[k][b], sb->exp_mic1[k] + (b < 16 ? 1 : 0)) << k << " " << b;
    EXPECT_TRUE(std::equal(mic2_before.begin(), mic2_before.end(), &sb->spec_mic2[0][0],
                           [](cplx16 a, cplx16 b) { return a.re == b.re && a.im == b.im; }));
}

// ---- stage order ------------------------------------------------------------------------

TEST(DownlinkMainRoutine, StageOrderWithTheEchoStagesOnAndOff) {
    struct Case {
        bool echo_off;
        uint16_t handset;
        bool gains;
    } cases[] = {{true, 0, false}, {false, 0, true}, {false, 1, false}};
    for (const Case& c : cases) {
        DownlinkHost h(c.echo_off);
        h.ctx()->aec->aec_handset_mode = c.handset;
        const auto x = mrtest::noise(2000, kFrame * 3, 11);
        for (int f = 0; f < 3; ++f) {
            int16_t dl[kFrame], ref[kFrame] = {};
            std::copy(x.begin() + f * kFrame, x.begin() + (f + 1) * kFrame, dl);
            h.start_trace();
            ENH_API_Run_MR_DL(h.ctx(), dl, ref, nullptr, 16000);
            const Calls calls = h.stop_trace();
            EXPECT_EQ(calls, expected_calls(h.mr()->blocks, c.echo_off, c.gains))
                << "echo_off " << c.echo_off << " handset " << c.handset << " frame " << f;
        }
    }
}

// In loudspeaker use the suppression gains reach the spectrum; in handset use they do not.
TEST(DownlinkMainRoutine, SuppressionGainsApplyInLoudspeakerUseOnly) {
    const auto x = mrtest::tone(1000, 16000, 4000, kFrame * 12);
    double gain[2];
    for (uint16_t handset : {0, 1}) {
        DownlinkHost h(false);
        h.ctx()->aec->aec_handset_mode = handset;
        // Half gain in every band of every block, whatever the suppressor computes.
        const mrtest::GainOverride half(h.sb(), 16384);
        const auto out = h.run(x);
        const auto fit =
            mrtest::fit_delayed(out, x, kCarryDelay + kFilterDelay, 2 * kFrame, out.size());
        EXPECT_GE(fit.snr, 40.0) << handset;
        gain[handset] = fit.gain;
    }
    EXPECT_NEAR(gain[0] / gain[1], 0.5, 0.005);
}

// ---- through the downlink frame entry -------------------------------------------------------

TEST(DownlinkMainRoutine, FrameEntryRunsTheDownlinkThroughTheSubBandDomain) {
    DownlinkHost h(false);
    SCH_ctx* c = h.ctx();
    c->nr->dl_prefilter_off = 1;  // the downlink NDC passes the frame unfiltered
    c->dl_aec_off = 0;
    c->dl_ring.delay_code = 0;
    c->dl_ring.rd_idx = c->dl_ring.wr_idx = 0;
    c->dl_aec->ref_clip_on = c->aec->ref_clip_on = c->aec->ref_gain_on = 0;
    c->dl_aec->fe_vad_rec.fe_hang_cnt = 100;
    const int frames = 20;
    const auto x = mrtest::tone(1000, 16000, 4000, kFrame * frames);
    std::vector<int16_t> out(x.size());
    for (int f = 0; f < frames; ++f) {
        int16_t* dl = h.rec[0].pcm16 + PCM_SLOT_DL * kFrame;
        std::copy(x.begin() + f * kFrame, x.begin() + (f + 1) * kFrame, dl);
        if (f == 5) h.start_trace();
        ENH_API_DL_Process(&h.rec[0]);
        if (f == 5) {
            const Calls calls = h.stop_trace();
            const auto mr_at = std::find(calls.begin(), calls.end(), "ENH_API_Run_MR_DL");
            ASSERT_NE(mr_at, calls.end());
            EXPECT_EQ(std::count(mr_at, calls.end(), "DL_AF"), h.mr()->blocks);
            EXPECT_EQ(std::count(mr_at, calls.end(), "sb_dl_aec"), h.mr()->blocks);
            EXPECT_EQ(std::count(mr_at, calls.end(), "DL_SF"), h.mr()->blocks);
        }
        std::copy(dl, dl + kFrame, out.begin() + f * kFrame);
    }
    // The output is the filterbank's: delayed by the carries and the prototype, not passed through.
    const auto fit =
        mrtest::fit_delayed(out, x, kCarryDelay + kFilterDelay, 2 * kFrame, out.size());
    EXPECT_GE(fit.snr, 40.0);
    EXPECT_LT(mrtest::fit_delayed(out, x, 0, 2 * kFrame, out.size()).snr, 10.0);
}

// ---- rates without a filterbank geometry ---------------------------------------------------

TEST(DownlinkMainRoutine, RateWithoutGeometryLeavesTheFrameAndTheInstanceAlone) {
    DownlinkHost h(true);
    h.ctx()->proc_rate = 48000;
    const std::vector<unsigned char> before(
        reinterpret_cast<unsigned char*>(h.mr()),
        reinterpret_cast<unsigned char*>(h.mr()) + MR_INSTANCE_BYTES);
    const auto x = mrtest::noise(3000, kFrame, 3);
    int16_t dl[kFrame], ref[kFrame] = {};
    std::copy(x.begin(), x.end(), dl);
    ENH_API_Run_MR_DL(h.ctx(), dl, ref, nullptr, 48000);
    EXPECT_TRUE(std::equal(x.begin(), x.end(), dl));
    EXPECT_TRUE(std::equal(before.begin(), before.end(), reinterpret_cast<unsigned char*>(h.mr())));
}

}  // namespace
