// The suppressor on calls with an echo path the test makes: what it removes
// beyond the canceller from a far end alone, and what it leaves of a near end
// alone, with and without the frequency-selective hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "aec/echo_rig.h"
#include "mainroutine/mr_struct.h"

namespace {

using namespace echorig;

constexpr double kStart = 0.2;  // the far end starts after 0.2 s of silence
constexpr double kSeconds = kStart + 1.0;

// Loudspeaker use with the start-up hold off and the TCL echo update on
// (its weights 0), residual multipliers of 128 in every band group, the
// lowest lower bounds; word 1 chooses the suppressor's switches.
Call::Words suppressor_words(uint16_t word1) {
    return {{1, word1}, {2, 0x8000}, {16, 0x3F3F}, {17, 0x003F}};
}
constexpr uint16_t kSmoothOff = 0x4400;  // es_no_hold, es_smooth_off
constexpr uint16_t kEsOff = 0x4402;      // and es_off
constexpr uint16_t kHoldOn = 0x0400;     // es_no_hold only: output tracking and the hold run

std::vector<int16_t> run(uint16_t word1, const std::vector<int16_t>& mic,
                         const std::vector<int16_t>& ref) {
    Call c(suppressor_words(word1));
    return c.run(mic, ref);
}

size_t samples() {
    return size_t(kSeconds * kFs) / kN * kN;
}

// Far end only: band-limited noise through a 3 ms, 10 ms-tail echo path at -10 dB.
struct FarEndOnly {
    std::vector<int16_t> mic, ref;
    FarEndOnly() {
        const auto far =
            band_noise(samples(), 1000, 7000, std::pow(10.0, -15.0 / 20), size_t(kStart * kFs), 3);
        mic = pcm(convolve(far, echo_path(48, 160, -10.0, 7)));
        ref = pcm(far);
    }
};

// Near end only: speech-like bursts, silent reference.
struct NearEndOnly {
    std::vector<int16_t> mic, ref;
    NearEndOnly()
        : mic(pcm(speech_bursts(samples(), std::pow(10.0, -20.0 / 20), size_t(kStart * kFs), 5))),
          ref(samples(), 0) {}
};

double window_power(const std::vector<int16_t>& out) {
    return power(out, kStart + 0.25, kStart + 1.0);
}

TEST(SuppressorRig, FarEndAloneIsSuppressedWellBeyondTheCanceller) {
    const FarEndOnly s;
    const double off = window_power(run(kEsOff, s.mic, s.ref));
    const double on = window_power(run(kSmoothOff, s.mic, s.ref));
    const double reduction = db(off / on);
    EXPECT_GE(reduction, 30.0) << "far end alone: suppressor " << reduction
                               << " dB below the canceller's output";
    // Not digital silence: the floor of the gain keeps a trace of the residual.
    EXPECT_GT(on, 0.0);
}

TEST(SuppressorRig, NearEndAlonePassesTheSuppressor) {
    const NearEndOnly s;
    const double off = window_power(run(kEsOff, s.mic, s.ref));
    for (uint16_t word1 : {kSmoothOff, kHoldOn}) {
        const double change = db(window_power(run(word1, s.mic, s.ref)) / off);
        EXPECT_LE(std::fabs(change), 0.5)
            << "word 1 " << word1 << ": near end alone " << change << " dB against suppression off";
    }
}

// In loudspeaker use with the comfort-noise switch (word 1 bit 5) a silent
// call carries comfort noise of at least amplitude 4; in handset use none is added.
TEST(SuppressorRig, SilentLoudspeakerUplinkCarriesComfortNoise) {
    const std::vector<int16_t> silent(samples(), 0);
    for (uint16_t word1 : {uint16_t(0x0020), uint16_t(0x0021)}) {
        const auto out = Call(Call::Words{{1, word1}}).run(silent, silent);
        int peak = 0;
        for (int16_t v : out) peak = std::max(peak, std::abs(int(v)));
        if (word1 & 1) {
            EXPECT_EQ(peak, 0) << "handset use: no comfort noise";
        } else {
            EXPECT_GT(peak, 0) << "loudspeaker use: the silent uplink is not digital zero";
            EXPECT_LT(peak, 64) << "comfort noise at the lowest amplitude";
        }
    }
}

// The hold's full-band gain only multiplies the band gains: with the hold on
// the far end alone comes out no louder than without it.
TEST(SuppressorRig, HoldOnlyLowersTheFarEndAlone) {
    const FarEndOnly s;
    const double without = window_power(run(kSmoothOff, s.mic, s.ref));
    const double with = window_power(run(kHoldOn, s.mic, s.ref));
    const double change = db(with / without);
    EXPECT_LE(change, 0.5) << "far end alone with the hold: " << change
                           << " dB against output tracking and hold off";
}

}  // namespace

namespace {

// The downlink canceller on (word 4 bit 7) in all-zero words: until its
// reference, the downlink output of the loop delay (453 ms) earlier, arrives
// its filters stay empty, and no residual multiplier is set, so the
// suppression target stays open and a downlink tone comes out as with the echo
// stages off (word 1 bit 8). (Once the reference arrives, a steady tone is its
// own loop-back echo and the canceller takes it off.)
TEST(SuppressorRig, DownlinkToneWithTheDownlinkCancellerOn) {
    const size_t n = size_t(0.5 * kFs) / kN * kN;
    std::vector<double> tone(n);
    for (size_t i = 0; i < n; ++i) tone[i] = 0.3 * std::sin(2 * kPi * 1000.0 * double(i) / kFs);
    const auto x = pcm(tone);
    double level[2];
    for (int echo_off = 0; echo_off < 2; ++echo_off) {
        testhost::Host h(ENH_MODE_SPEECH_16K);
        for (int i = 0; i < 2; ++i) h.rec[i].feature_bits = 0x11F;
        h.word(4, 0x0080);
        h.word(1, echo_off ? 0x0100 : 0);
        h.start();
        ASSERT_EQ(h.ctx()->dl_aec_off, 0);
        std::vector<int16_t> out;
        for (size_t at = 0; at + kN <= n; at += kN) {
            int16_t* dl = h.rec[0].pcm16 + PCM_SLOT_DL * kN;
            std::copy(x.begin() + long(at), x.begin() + long(at + kN), dl);
            if (at == 3 * kN) h.start_trace();
            ENH_API_DL_Process(&h.rec[0]);
            if (at == 3 * kN) {
                const auto calls = h.stop_trace();
                EXPECT_EQ(std::count(calls.begin(), calls.end(), "Echo_Suppress"),
                          echo_off ? 0 : h.ctx()->dl_mr->blocks);
            }
            out.insert(out.end(), dl, dl + kN);
        }
        level[echo_off] = power(out, 0.1, 0.45);
    }
    ASSERT_GT(level[1], 0.0);
    const double diff = db(level[0] / level[1]);
    EXPECT_LE(std::fabs(diff), 0.2)
        << "downlink tone with the canceller on: " << diff << " dB against the echo stages off";
}

}  // namespace
