// Reference clipping and rescaling, and the microphone delay line, directly and
// through the uplink frame entry with its EPL records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "aec/aec_struct.h"
#include "api/lifecycle_fixture.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"

namespace {

// The rule written out: clip to -L..L when asked, then |x| * 32768 / L below L
// and full scale (32767) at and beyond it.
int16_t expected_clip(int x, int L, bool clip) {
    // Clipping first does not change the result for a positive L: a sample at or past L lands on
    // full scale either way. With L = 0 it matters, since the clip turns each sample into 0.
    if (clip) x = std::max(-L, std::min(L, x));
    if (x == 0) return 0;
    // Widening to long first lets -32768 become 32768, which 16 bits cannot hold.
    const long m = std::labs(x);
    // The division drops the fraction: 1000 at L = 2913 is 11248.9 and gives 11248. At L = 0 no
    // magnitude is below L, so there is no division by zero.
    const long y = m < L ? (m * 32768) / L : 32767;
    return int16_t(x < 0 ? -y : y);
}

// Calls the clipping routine on a started host. The level and gain switch travel in the canceller
// record, the clip switch and sample count as arguments.
struct Clip : testhost::Host {
    Clip() : Host(ENH_MODE_SPEECH_16K) { start(); }
    AEC_struct* a() { return ctx()->aec; }
    // The samples come by value and are changed in place, so the caller's input stays intact for
    // comparison.
    std::vector<int16_t> run(std::vector<int16_t> x, int16_t level, uint16_t gain_on,
                             uint16_t clip_on, int16_t count) {
        a()->ref_clip_level = level;
        a()->ref_gain_on = gain_on;
        aec_clipping(x.data(), a(), count, clip_on);
        return x;
    }
};

TEST(AecClipping, RescaleBringsTheLevelToFullScale) {
    Clip c;
    // Without the clip: L and -L become +-32767, -32768 as every sample beyond -L.
    EXPECT_EQ(c.run({5827, -5827, -32768, 0}, 5827, 1, 0, 4),
              (std::vector<int16_t>{32767, -32767, -32767, 0}));
    // At L = 32767 the scale is just above one: 16384 * 32768 / 32767 is 16384.5, cut to 16384.
    EXPECT_EQ(c.run({16384, -16384, 32767, -32768}, 32767, 1, 0, 4),
              (std::vector<int16_t>{16384, -16384, 32767, -32767}));
}

TEST(AecClipping, ClipAtTheLevelThenRescale) {
    Clip c;
    const std::vector<int16_t> x = {2913, -2913, 30000, -32768, 1000, -1000, 2912, 1};
    // The gain switch is 0 here, yet samples below the level are scaled too: the clip switch alone
    // brings the rescaling with it.
    EXPECT_EQ(c.run(x, 2913, 0, 1, 8),
              (std::vector<int16_t>{32767, -32767, 32767, -32767, 11248, -11248, 32756, 11}));
    // Random samples against the rule, both switch settings and several levels.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> d(-32768, 32767);
    std::vector<int16_t> r(320);
    for (int16_t& v : r) v = int16_t(d(rng));
    for (int16_t L : {int16_t(2913), int16_t(11627), int16_t(32767)})
        for (uint16_t clip : {uint16_t(0), uint16_t(1)}) {
            // The gain switch stays on, so the frame is rescaled even in the pass without the
            // clip.
            const auto y = c.run(r, L, 1, clip, 320);
            for (size_t i = 0; i < r.size(); ++i)
                ASSERT_EQ(y[i], expected_clip(r[i], L, clip)) << L << " " << clip << " " << r[i];
        }
}

TEST(AecClipping, NothingWithoutASwitchOrWithoutSamples) {
    Clip c;
    const std::vector<int16_t> x = {100, -20000, 32767};
    EXPECT_EQ(c.run(x, 2913, 0, 0, 3), x) << "both switches clear";
    EXPECT_EQ(c.run(x, 2913, 1, 1, 0), x) << "count 0";
    EXPECT_EQ(c.run(x, 2913, 1, 1, -5), x) << "negative count";
    EXPECT_EQ(c.run(x, 0, 1, 0, 3), (std::vector<int16_t>{32767, -32767, 32767}))
        << "a zero level gives full scale in magnitude";
}

// ---- through the frame entry ------------------------------------------------------------

constexpr int kN = 320;
// Offsets in words into the log of one frame; each record read here is 320 samples long.
constexpr int kRecMic1 = 640, kRecMic2 = 960, kRecRefClip = 2880, kRecRefFe = 2560;

// A mode-2 host with the front end bypassed (word 3 bit 15) and its log.
struct FrameHost : testhost::Host {
    // The host's record keeps a raw pointer into this buffer, so it must not be resized after
    // construction.
    std::vector<uint16_t> log = std::vector<uint16_t>(4800, 0);
    explicit FrameHost(const std::vector<std::pair<int, uint16_t>>& words)
        : Host(ENH_MODE_SPEECH_16K) {
        // The words go in before start(), the defaults ahead of the case's own. The context field
        // and the log pointer are set once the host has started.
        for (int i = 0; i < 2; ++i) rec[i].feature_bits = 0x11F;
        word(3, 0x8000);
        word(10, 0x0002);
        for (const auto& w : words) word(w.first, w.second);
        start();
        ctx()->whistle_off = 1;
        rec[0].epl_buf = log.data();
    }
    int16_t logged(int at, int i) const { return int16_t(log[size_t(at + i)]); }
};

// The same seed gives the same samples, so each test can compare against its own input.
std::vector<int16_t> noise(int n, int amp, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-amp, amp);
    std::vector<int16_t> x(static_cast<size_t>(n));
    for (int16_t& v : x) v = int16_t(d(rng));
    return x;
}

TEST(AecClipping, ClippedReferenceRecordOfAnUplinkFrame) {
    struct Case {
        uint16_t word0, word5;
        bool clip, gain;
    } cases[] = {{0x0000, 0x0000, false, false},
                 {0x8000, 0x0000, true, false},
                 {0x0000, 0x4000, false, true},
                 {0x8000, 0x4000, true, true}};
    // An amplitude of 20000 against a level of 5813 puts about seven samples in ten beyond the
    // level, so both branches of the rule are met.
    const auto ref = noise(kN, 20000, 11);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.clip << k.gain);
        FrameHost h({{0, k.word0}, {5, k.word5}, {6, 0x0006}});  // 11627, halved: 5813
        ASSERT_EQ(h.ctx()->aec->ref_clip_level, 11627 / 2);
        std::memcpy(h.rec[0].pcm16 + PCM_SLOT_REF * kN, ref.data(), sizeof(int16_t) * kN);
        ENH_API_Process(&h.rec[0]);
        for (int i = 0; i < kN; ++i) {
            // Both records come from the same frame: the reference ahead of the clipping is the
            // input from which the clipped one is predicted.
            const int16_t before = h.logged(kRecRefFe, i);
            ASSERT_EQ(before, ref[size_t(i)]) << "the reference after the bypassed front end";
            // Either switch alone is enough for the rescaling; with both clear the two records
            // must be equal.
            const int16_t want = k.clip || k.gain ? expected_clip(before, 5813, k.clip) : before;
            ASSERT_EQ(h.logged(kRecRefClip, i), want) << i;
        }
    }
}

TEST(AecDelay, MicrophonesLagByTheirDelayAcrossFrames) {
    for (int steps : {15, 4, 1}) {
        SCOPED_TRACE(steps);
        // One step is 16 samples, so the cases lag by 240, 64 and 16 samples. The step count sits
        // in the high byte of word 15.
        const int D = 16 * steps;
        FrameHost h({{15, uint16_t(steps << 8)}});
        ASSERT_EQ(h.ctx()->mic_delay, steps);
        const int frames = 4;
        const auto m1 = noise(kN * frames, 12000, 1), m2 = noise(kN * frames, 12000, 2);
        for (int f = 0; f < frames; ++f) {
            std::memcpy(h.rec[0].pcm16, &m1[size_t(f * kN)], sizeof(int16_t) * kN);
            std::memcpy(h.rec[0].pcm16 + kN, &m2[size_t(f * kN)], sizeof(int16_t) * kN);
            ENH_API_Process(&h.rec[0]);
            for (int i = 0; i < kN; ++i) {
                // Time runs on over the frames, because the start of a frame comes from the one
                // before: with D = 240, sample 0 of frame 1 is input sample 80. Before t = D the
                // lines still hold silence.
                const int t = f * kN + i;
                const int16_t w1 = t >= D ? m1[size_t(t - D)] : 0;
                const int16_t w2 = t >= D ? m2[size_t(t - D)] : 0;
                ASSERT_EQ(h.logged(kRecMic1, i), w1) << "frame " << f << " sample " << i;
                ASSERT_EQ(h.logged(kRecMic2, i), w2) << "frame " << f << " sample " << i;
            }
        }
    }
}

// Direct calls: no delay, and a frame other than 320 samples, leave the PCM and
// both lines alone.
TEST(AecDelay, NoDelayAndOtherFrameLengthsTouchNothing) {
    // Each case has one reason to do nothing: a zero or negative delay, or a frame longer or
    // shorter than 320.
    struct Case {
        int16_t mic_delay, frame_length;
    } cases[] = {{0, 320}, {15, 960}, {15, 160}, {-3, 320}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.mic_delay << " " << k.frame_length);
        testhost::Host h(ENH_MODE_SPEECH_16K);
        h.start();
        SCH_ctx* c = h.ctx();
        c->mic_delay = k.mic_delay;
        c->frame_length = k.frame_length;
        // The whole PCM area is filled, so a write to any slot would show.
        const auto x = noise(ENH_PCM_WORDS, 9000, 3);
        std::memcpy(h.rec[0].pcm16, x.data(), sizeof(int16_t) * x.size());
        // The two lines get ramps 7 apart, so a shift within a line or a swap between them would
        // be noticed.
        for (int m = 0; m < 2; ++m)
            for (int i = 0; i < 640; ++i) c->delay_buf->line[m][i] = int16_t(i - 7 * m);
        int16_t* ref = h.rec[0].pcm16 + 3 * kN;
        EXPECT_EQ(aec_delay_compensate(ref, nullptr, nullptr, c->aec, &h.rec[0], c), ref);
        EXPECT_TRUE(std::equal(x.begin(), x.end(), h.rec[0].pcm16));
        for (int m = 0; m < 2; ++m)
            for (int i = 0; i < 640; ++i) ASSERT_EQ(c->delay_buf->line[m][i], int16_t(i - 7 * m));
    }
}

// The delay shift of the record is held to 0..15 and the delay to one frame.
TEST(AecDelay, ShiftAndLengthStayInRange) {
    struct Case {
        int16_t shift;
        // With 15 steps the delay is 120 samples doubled once per shift. Shift 2 would give 480
        // and is cut to 320; shift 40 ends at the same cap, and -2 counts as 0.
        int want;
    } cases[] = {{0, 120}, {1, 240}, {2, 320}, {40, 320}, {-2, 120}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.shift);
        testhost::Host h(ENH_MODE_SPEECH_16K);
        h.start();
        SCH_ctx* c = h.ctx();
        c->mic_delay = 15;
        c->aec->mic_delay_shift = k.shift;
        // With the history cleared, whatever the lines deliver ahead of the new input is zero.
        std::memset(c->delay_buf, 0, sizeof(DELAY_BUF_struct));
        const auto x = noise(2 * kN, 9000, 4);
        std::memcpy(h.rec[0].pcm16, x.data(), sizeof(int16_t) * x.size());
        aec_delay_compensate(nullptr, nullptr, nullptr, c->aec, &h.rec[0], c);
        // The frame opens with the delay's zeros, then the input from its start.
        for (int i = 0; i < kN; ++i) {
            // At a delay of 320 the whole frame is zeros and no input sample appears yet.
            const int16_t want = i < k.want ? 0 : x[size_t(i - k.want)];
            ASSERT_EQ(h.rec[0].pcm16[i], want) << i;
            // The second microphone's input begins at x[320], and its delayed frame must start
            // there, not in the first microphone's samples.
            ASSERT_EQ(h.rec[0].pcm16[kN + i], i < k.want ? 0 : x[size_t(kN + i - k.want)]);
        }
    }
}

}  // namespace
