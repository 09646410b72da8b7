// The loop-back cancellers on loops the test closes: the library's own output
// comes back into its input after a loop delay, 24 dB down, while bursts of
// band-limited noise go round. The downlink canceller (downlink input, its
// reference the delayed downlink output) and the whistle canceller (uplink
// microphone, its reference the delayed uplink output) must take the returns
// off; a longer loop must be found by the delay estimator and realigned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "aec/aec_filter_arrays.h"
#include "aec/aec_struct.h"
#include "aec/aec_ul_stages.h"
#include "aec/echo_rig.h"
#include "api/lifecycle_fixture.h"
#include "core/sch_ctx.h"
#include "mainroutine/mr_struct.h"

namespace {

using namespace echorig;

constexpr double kBurstStart = 0.5;  // first burst (s)
constexpr double kBurstLen = 0.3;
constexpr double kBurstPeriod = 2.5;
constexpr double kLoopGain = 0.063095734448019;  // -24 dB
constexpr int kRingDelay = 16 * 453;             // the rings' loop delay with no extra delay
constexpr int kTargetOffset = 96;                // four blocks: the estimator's target
constexpr double kBar = 12.0;                    // dB, from the ninth burst on

// Bursts of white noise band-limited to 1..7 kHz at the given level, 300 ms
// every 2.5 s, full scale 32768.
std::vector<double> bursts(size_t n, double dbfs, unsigned seed) {
    std::vector<double> x = band_noise(n, 1000, 7000, std::pow(10.0, dbfs / 20), 0, seed);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / kFs - kBurstStart;
        const double phase = t - kBurstPeriod * std::floor(t / kBurstPeriod);
        x[i] = t < 0 || phase >= kBurstLen ? 0.0 : 32768 * x[i];
    }
    return x;
}

size_t burst_at(int i) {
    return size_t((kBurstStart + kBurstPeriod * i) * kFs);
}
int burst_of_frame(size_t f) {
    return int(std::floor((double(f * kN) / kFs - kBurstStart) / kBurstPeriod));
}
constexpr size_t kBurstSamples = size_t(kBurstLen * kFs);

// What a frame entry found and left on the ring of the loop.
struct FrameLog {
    int16_t code_before, code_after;
    bool quiet_before;  // the canceller's far-end detector allowed a realignment
    int16_t rd_before, rd_after, total_after;
    int16_t uplink_countdown_after;
};

struct LoopRun {
    std::vector<double> in;  // what the library got: bursts plus the return
    std::vector<double> out;
    int loop = 0;  // loop delay, samples
    int bursts = 0;
    std::vector<FrameLog> frames;

    static double power(const std::vector<double>& x, size_t a, size_t b) {
        double e = 0;
        for (size_t i = a; i < b; ++i) e += x[i] * x[i];
        return e / double(b - a);
    }
    // The chain's power gain over the bursts (nothing is cancelled there).
    double chain_gain() const {
        double pin = 0, pout = 0;
        for (int i = 0; i < bursts; ++i) {
            pin += power(in, burst_at(i), burst_at(i) + kBurstSamples);
            pout += power(out, burst_at(i), burst_at(i) + kBurstSamples);
        }
        return pout / pin;
    }
    // Return-loss enhancement of burst i's first return: the output the chain
    // would give the returned input over the output it gave.
    double erle(int i) const {
        const size_t a = burst_at(i) + size_t(loop), b = a + kBurstSamples;
        return db(chain_gain() * power(in, a, b) / power(out, a, b));
    }
    // Frames that realigned the ring (a pending decision became "just realigned").
    std::vector<size_t> realignments() const {
        std::vector<size_t> r;
        for (size_t f = 0; f < frames.size(); ++f)
            if (frames[f].code_before >= 1025 && frames[f].code_after == 2) r.push_back(f);
        return r;
    }
    // Frames that ended with a new decision pending.
    std::vector<size_t> decisions() const {
        std::vector<size_t> r;
        for (size_t f = 0; f < frames.size(); ++f)
            if (frames[f].code_after >= 1025 && frames[f].code_after != frames[f].code_before)
                r.push_back(f);
        return r;
    }
};

// Loudspeaker use, suppression off (flat 32112), no start-up hold, front end
// and fade-in bypassed, AGC frozen, no clip, no delay; the downlink canceller
// on (with its own suppressor off).
struct LoopHost : testhost::Host {
    LoopHost(uint32_t mode, uint16_t word3) : Host(mode) {
        for (int i = 0; i < 2; ++i) {
            rec[i].feature_bits = 0x11F;
            rec[i].agc_gain = 0;
        }
        word(1, 0x4402);
        word(3, word3);
        word(10, 0x0002);
        word(4, 0x0080);
        word(25, 0x0400);
        start();
    }
};

enum class Loop { kDownlink, kWhistle };

// Frames of bursts at the given level with the loop closed: the downlink
// input gets the downlink output back, microphone 1 the uplink output.
LoopRun run_loop(Loop which, int loop, int n_bursts, double dbfs, double loop_gain = kLoopGain) {
    LoopRun r;
    r.loop = loop;
    r.bursts = n_bursts;
    const size_t n = (burst_at(n_bursts - 1) + size_t(loop) + kBurstSamples) / kN * kN + kN;
    const std::vector<double> x = bursts(n, dbfs, 21);
    r.in.assign(n, 0.0);
    r.out.assign(n, 0.0);
    const bool dl = which == Loop::kDownlink;
    LoopHost h(dl ? ENH_MODE_SPEECH_NATIVE : ENH_MODE_SPEECH_16K, dl ? 0xC000 : 0xC200);
    SCH_ctx* c = h.ctx();
    EXPECT_EQ(dl ? c->dl_aec_off : c->whistle_off, 0);
    const whistle_delay_struct& ring = dl ? c->dl_ring : c->ul_ring;
    const vad_fe_struct& fe = (dl ? c->dl_aec : c->whistle_aec)->fe_vad_rec;
    int16_t* pcm = h.rec[0].pcm16;
    int16_t* frame = pcm + (dl ? PCM_SLOT_DL : PCM_SLOT_MIC1) * kN;
    for (size_t at = 0; at + kN <= n; at += kN) {
        std::memset(pcm, 0, sizeof(int16_t) * 4 * kN);  // silent second microphone and reference
        for (int i = 0; i < kN; ++i) {
            const size_t t = at + size_t(i);
            const double back = t >= size_t(loop) ? loop_gain * r.out[t - size_t(loop)] : 0.0;
            r.in[t] = x[t] + back;
            frame[i] = int16_t(std::max(-32768.0, std::min(32767.0, std::round(r.in[t]))));
        }
        FrameLog log{};
        log.code_before = ring.delay_code;
        log.quiet_before = fe.fe_hang_cnt == 0 || (fe.fe_hang_cnt <= 15 && fe.fe_env <= 159);
        log.rd_before = ring.rd_idx;
        if (dl)
            ENH_API_DL_Process(&h.rec[0]);
        else
            ENH_API_Process(&h.rec[0]);
        for (int i = 0; i < kN; ++i) r.out[at + size_t(i)] = frame[i];
        log.code_after = ring.delay_code;
        log.rd_after = ring.rd_idx;
        log.total_after = ring.total_delay;
        log.uplink_countdown_after = c->aec->fe_countdown;
        r.frames.push_back(log);
    }
    return r;
}

// Every first return from burst `first` (counted from 1) on is at least 12 dB down.
void expect_returns_cancelled(const LoopRun& r, int first) {
    ASSERT_LE(first, r.bursts) << "no burst to measure";
    for (int i = first - 1; i < r.bursts; ++i) {
        const double e = r.erle(i);
        EXPECT_GE(e, kBar) << "first return of burst " << i + 1 << ": " << e << " dB (chain "
                           << db(r.chain_gain()) << " dB)";
    }
}

// The return lags the reference by the estimator's target (four blocks):
// nothing is realigned, and the canceller converges on the returns. (Should
// the estimator still decide, at most one realignment may follow, and the bar
// counts from the ninth burst after it.)
void expect_target_loop_cancelled(Loop which, double dbfs) {
    const LoopRun r = run_loop(which, kRingDelay + kTargetOffset, 9, dbfs);
    const auto realigned = r.realignments();
    ASSERT_LE(realigned.size(), 1u);
    const int first = realigned.empty() ? 9 : burst_of_frame(realigned[0]) + 1 + 9;
    expect_returns_cancelled(r, first);
    EXPECT_LT(r.erle(0), kBar) << "the first return is not cancelled yet";
}

// Far-end bursts on the downlink, the downlink output back in its input.
TEST(LoopbackRig, DownlinkReturnIsCancelled) {
    expect_target_loop_cancelled(Loop::kDownlink, -15.0);
}

// Near-end bursts in microphone 1 (echo reference silent), the uplink output
// back in microphone 1.
TEST(LoopbackRig, WhistleReturnIsCancelled) {
    expect_target_loop_cancelled(Loop::kWhistle, -21.0);
}

// A loop 12 blocks longer than the target: the estimator decides within the
// first two bursts, the next downlink frame whose far end is quiet realigns
// (the loop delay 18 units longer, the read index 288 samples further back,
// the uplink canceller's countdown ended), no other decision follows, and the
// returns are cancelled from the ninth burst after.
//
// The estimator evaluates a frame only while its bands are loud (a band level
// of 151) and for 16 frames after; a return is found once the burst that made
// it has left the near-end history, so the return itself must be that loud.
// Returned 24 dB down through this chain (about 1 dB) it stays near 100; this
// loop loses 18 dB, the round trip of a 24 dB loop through a chain of +6 dB.
TEST(LoopbackRig, DownlinkDelayChangeIsFoundAndRealigned) {
    const LoopRun r =
        run_loop(Loop::kDownlink, kRingDelay + 384, 11, -15.0, std::pow(10.0, -18.0 / 20));
    const auto decisions = r.decisions();
    ASSERT_EQ(decisions.size(), 1u) << "one decision only";
    const size_t decided = decisions[0];
    EXPECT_LT(burst_of_frame(decided), 2) << "decided in frame " << decided;
    const auto realigned = r.realignments();
    ASSERT_EQ(realigned.size(), 1u);
    size_t next_quiet = decided + 1;
    while (next_quiet < r.frames.size() && !r.frames[next_quiet].quiet_before) ++next_quiet;
    const size_t f = realigned[0];
    EXPECT_EQ(f, next_quiet);
    const FrameLog& log = r.frames[f];
    EXPECT_EQ(log.code_after, 2);
    EXPECT_EQ(log.total_after, 453 + 18);
    // Moved back 288 samples, then one frame read.
    EXPECT_EQ(log.rd_after, (log.rd_before - 288 + kN + WHISTLE_RING_LEN) % WHISTLE_RING_LEN);
    EXPECT_EQ(log.uplink_countdown_after, 0);
    EXPECT_NE(r.frames[f - 1].uplink_countdown_after, 0);
    expect_returns_cancelled(r, burst_of_frame(f) + 1 + 9);
}

// ---- the whistle canceller beside the uplink's long filters ---------------------------------

// The extents of every band, shadow and additional-shadow array of an instance.
std::vector<std::pair<const char*, const char*>> filter_extents(AEC_struct* a) {
    std::vector<std::pair<const char*, const char*>> v;
    aectest::for_each_long_filter_array(a, [&v](aec_cplx16* p, int n) {
        const char* b = reinterpret_cast<const char*>(p);
        v.push_back({b, b + sizeof(aec_cplx16) * size_t(n)});
    });
    return v;
}

// With the long filters and the whistle canceller on, no array of one canceller
// overlaps one of another, and the whistle canceller adapting leaves every
// array of the uplink's byte for byte as it was.
TEST(LoopbackRig, WhistleAndUplinkLongFiltersNeverShareStorage) {
    testhost::Host h(ENH_MODE_SPEECH_16K);
    for (int i = 0; i < 2; ++i) h.rec[i].feature_bits = 0x11F;
    h.word(12, 0x8000);  // long filters
    h.word(3, 0xC200);   // whistle canceller on
    h.word(4, 0x0080);   // downlink canceller on
    h.start();
    SCH_ctx* c = h.ctx();
    ASSERT_EQ(c->long_filter_on, 1);
    ASSERT_EQ(c->whistle_off, 0);
    AEC_struct* const inst[3] = {c->aec, c->whistle_aec, c->dl_aec};
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            for (const auto& x : filter_extents(inst[i]))
                for (const auto& y : filter_extents(inst[j]))
                    ASSERT_TRUE(x.second <= y.first || y.second <= x.first)
                        << "instances " << i << " and " << j;

    // Learnt uplink filters, then whistle blocks that adapt.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> d(-6000, 6000);
    aectest::for_each_long_filter_array(c->aec, [&](aec_cplx16* p, int n) {
        for (int t = 0; t < n; ++t) p[t][0] = p[t][1] = int16_t(d(rng));
    });
    std::vector<char> uplink;
    for (const auto& x : filter_extents(c->aec)) uplink.insert(uplink.end(), x.first, x.second);
    AEC_struct* w = c->whistle_aec;
    MR_sb_struct* sb = c->whistle_mr_sb;
    for (int n = 0; n < 60; ++n) {
        const int k = n % 13;
        zmr::point_block_slots(sb, k, false);
        MR_blk_slots& s = sb->MR_cur_blk;
        s.cur_mic1_in = s.cur_mic1_out = c->mr_sb->spec_mic1[k];
        s.cur_mic1_bexp = c->mr_sb->bexp_mic1[k];
        for (int j = 0; j < AEC_NUM_BANDS; ++j) {
            w->ref_blk[k][j][0] = int16_t(d(rng));
            w->ref_blk[k][j][1] = int16_t(d(rng));
            s.cur_mic1_in[j] = {w->ref_blk[k][j][0], w->ref_blk[k][j][1]};
        }
        sb->exp_mic1[k] = -1;
        *s.cur_fe_flag = 1;
        w->fe_vad_blk[k] = 1;
        sb_whistle_aec(w, sb, 16000, k, 13);
    }
    int learnt = 0;
    for (int j = 2; j < AEC_NUM_BANDS; ++j)
        for (int t = 0; t < AEC_LONG_TAPS; ++t) learnt += w->band_coef[j][t][0] != 0 ? 1 : 0;
    EXPECT_GT(learnt, 100) << "the whistle canceller adapted";
    std::vector<char> after;
    for (const auto& x : filter_extents(c->aec)) after.insert(after.end(), x.first, x.second);
    EXPECT_TRUE(after == uplink) << "the uplink's filters are untouched";
}

// Every canceller at once, with the dual-microphone stages: the long filters,
// the whistle and downlink cancellers, the handset dual-microphone path, and
// the same in the two-instance mode (the sanitizer build checks every access).
TEST(LoopbackRig, AllCancellersWithDualMicrophonesAndTwoInstances) {
    for (uint32_t mode : {uint32_t(ENH_MODE_SPEECH_16K), uint32_t(ENH_MODE_TWO_MIC_ASR)}) {
        SCOPED_TRACE(mode);
        testhost::Host h(mode);
        const int records = mode == ENH_MODE_TWO_MIC_ASR ? 2 : 1;
        for (int i = 0; i < records; ++i) {
            h.rec[i].feature_bits = 0x11F;
            h.rec[i].device_flags = 1;
            h.word(12, 0x8000, i);
            h.word(3, 0xC200, i);
            h.word(4, 0x0080, i);
            h.word(13, 1, i);  // handset dual-microphone noise reduction
        }
        h.start();
        const std::vector<double> x = bursts(40 * kN, -12.0, 7);
        std::mt19937 rng(2);
        std::normal_distribution<double> g(0, 2000);
        for (int f = 0; f < 40; ++f) {
            for (int i = 0; i < 4 * kN; ++i)
                h.rec[0].pcm16[i] = int16_t(std::max(-32768.0, std::min(32767.0, g(rng))));
            for (int i = 0; i < kN; ++i)
                h.rec[0].pcm16[PCM_SLOT_REF * kN + i] = int16_t(x[f * kN + i]);
            if (records == 2) std::copy(h.rec[0].pcm16, h.rec[0].pcm16 + 4 * kN, h.rec[1].pcm16);
            ENH_API_Process(&h.rec[0]);
            ENH_API_DL_Process(&h.rec[0]);
        }
        // The downlink entry runs the first instance's downlink.
        EXPECT_GT(h.ctx(0)->dl_aec->blk_count, 400u) << "the downlink canceller ran";
        for (int i = 0; i < records; ++i) {
            SCH_ctx* c = h.ctx(i);
            EXPECT_EQ(c->long_filter_on, 1) << i;
            EXPECT_GT(c->aec->blk_count, 400u) << "the uplink canceller ran, instance " << i;
        }
        if (mode == ENH_MODE_SPEECH_16K) {
            EXPECT_EQ(h.ctx()->dmnr_active, 1);
            EXPECT_GT(h.ctx()->whistle_aec->blk_count, 400u) << "the whistle canceller ran";
        }
    }
}

}  // namespace
