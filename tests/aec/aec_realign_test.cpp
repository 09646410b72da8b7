/*
 * Checks how whistle_delay_Reset turns a pending lag decision into a move of the ring's read
 * index, a new loop delay and a restarted estimator. prepared_ring builds the state: delay_code
 * names a channel, and the first vote of that channel is the decided lag. A carried-out decision
 * moves rd_idx and total_delay together, keeps the reader out of the frame just before the writer
 * and leaves delay_code at 2. A runner-up already at lag 353 cancels the move, and a code that
 * names no channel moves nothing.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "aec/aec_struct.h"
#include "core/module_api.h"

namespace {

// The largest index, 15999, fits the int16_t index fields. The tests also use WHISTLE_DLY_BUF_LEN
// for the same buffer, so the two lengths must agree.
constexpr int kRing = 16000;
// The position is the channel the code names: 5120 makes the reset act on the votes of channel 2.
// Values in between, such as 4096, name none.
constexpr int16_t kCodes[4] = {2048, 3072, 5120, 13312};

// The C++ remainder keeps the sign of a negative index, so a second step is needed: 100 - 240 =
// -140 stays -140, then becomes 15860.
int ring_mod(int i) {
    return ((i % kRing) + kRing) % kRing;
}

// A ring with a pending decision of channel c for lag0 (runner-up elsewhere),
// its histories and the other channels' votes filled with recognisable values.
std::unique_ptr<whistle_delay_struct> prepared_ring(int c, int16_t lag0, int16_t total, int rd,
                                                    int wr) {
    std::unique_ptr<whistle_delay_struct> r(new whistle_delay_struct());
    // The product passes the int16_t range and wraps, but 7 is odd and the ring is shorter than
    // 65536, so no two samples are equal and a shifted buffer would be noticed.
    for (int i = 0; i < kRing; ++i) r->dly_buf[i] = int16_t(i * 7);
    for (int ch = 0; ch < 4; ++ch) {
        for (int i = 0; i < 350; ++i) {
            r->ref_hist[ch][i][0] = r->ne_hist[ch][i][0] = int16_t(100 + i);
            r->ref_hist[ch][i][1] = r->ne_hist[ch][i][1] = int16_t(-ch);
        }
        for (int i = 0; i < 3; ++i) {
            r->vote_lag[ch][i] = int16_t(200 + 10 * ch + i);
            r->vote_cnt[ch][i] = int16_t(3 - i);
        }
    }
    r->vote_lag[c][0] = lag0;
    // Must differ from 353, since a runner-up at that lag would drop the decision instead of
    // moving the reader.
    r->vote_lag[c][1] = 500;
    r->delay_code = kCodes[c];
    r->total_delay = total;
    r->rd_idx = int16_t(rd);
    r->wr_idx = int16_t(wr);
    return r;
}

bool zero(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

// ---- the move
// ------------------------------------------------------------------------------------

TEST(RingRealignment, ReadIndexMovesByTheDecidedLagWithTheLoopDelayHeldInBounds) {
    // One unit of lag away from 353 is 24 samples and one unit of total is 16, hence the factor
    // 1.5. Lag 364 is 11 units off: total gains floor(16.5) = 16 and the reader moves 264. When
    // total is held at 400 or 980, the move follows the change that was allowed: 900 to 980 is 80
    // units, or 1280 samples.
    struct Case {
        int16_t lag, total;
        int16_t want_total;
        int back;  // samples the read index moves back (negative: forward)
    } cases[] = {
        {363, 600, 615, 240},  {364, 600, 616, 264},   // s = floor(16.5) = 16, m = 24 x 11
        {342, 600, 583, -264},                         // s = floor(-16.5) = -17
        {362, 600, 613, 216},  {344, 600, 586, -216},  // the smallest moves
        {698, 900, 980, 1280},                         // held at the longest delay
        {0, 453, 400, -848},                           // held at the shortest
        {363, 970, 980, 160},  {342, 405, 400, -80},   // held: 16 samples per unit
        {400, 980, 980, 0},    {300, 400, 400, 0},     // already at the bound
    };
    int i = 0;
    for (const Case& k : cases) {
        // The starts near the ends of the ring make the moves wrap in both directions: 100 - 240
        // lands at 15860 and 15900 + 264 at 164.
        for (int rd : {5000, 100, 15900}) {
            const int c = i++ % 4;
            // The writer starts half a ring ahead, so even the longest moves, 1280 back and 848
            // forward, end far from it and the correction near the writer stays out of these
            // results.
            auto r = prepared_ring(c, k.lag, k.total, rd, ring_mod(rd + 8000));
            whistle_delay_Reset(nullptr, nullptr, r.get());
            EXPECT_EQ(r->total_delay, k.want_total) << k.lag << " from " << k.total;
            EXPECT_EQ(r->rd_idx, ring_mod(rd - k.back))
                << k.lag << " from " << k.total << " at " << rd;
            EXPECT_EQ(r->wr_idx, ring_mod(rd + 8000));
            EXPECT_EQ(r->delay_code, 2);
        }
    }
}

// A reader 1 to 320 samples before the writer is put 640 behind it. With the writer at 100 and the
// reader landing at 15800 the distance is 300, so it goes to 100 - 640, which wraps to 15460. From
// 15779 the distance is 321 and it stays, as does a reader level with the writer.
TEST(RingRealignment, ReaderWithinAFrameBeforeTheWriterIsPutTwoFramesBehind) {
    struct Case {
        int wr, landing;  // where the move puts the read index
        int want;
    } cases[] = {
        {8000, 7900, 7360},
        {0, 15900, 15360},
        {8000, 7680, 7360},  // 320 before
        {8000, 7679, 7679},
        {8000, 8000, 8000},
        {8000, 8100, 8100},  // outside the frame
        {320, 0, 15680},
        {640, 639, 0},
        {15999, 15998, 15359},
        // Writers between frame boundaries (shorter frames): a reader ahead of
        // the frame boundary is still caught.
        {100, 50, 15460},
        {100, 15800, 15460},
        {100, 15779, 15779},
    };
    for (const Case& k : cases) {
        // Lag 363 with a loop delay of 600 moves the reader back by 240.
        auto r = prepared_ring(1, 363, 600, ring_mod(k.landing + 240), k.wr);
        whistle_delay_Reset(nullptr, nullptr, r.get());
        EXPECT_EQ(r->rd_idx, k.want) << "writer " << k.wr << ", landing " << k.landing;
    }
}

TEST(RingRealignment, RandomDecisionsKeepTheDelayAndIndicesInRange) {
    std::mt19937 g(5);
    std::uniform_int_distribution<int> lag(0, 698), pos(0, kRing - 1), ch(0, 3);
    // One ring is kept for the whole run, so delays and positions left by earlier moves feed the
    // later ones. The seed is fixed, which makes a failure repeatable by its n.
    auto r = prepared_ring(0, 353, 453, 8432, 15680);
    for (int n = 0; n < 3000; ++n) {
        const int c = ch(g);
        // Every round has to arm the decision again, because the reset clears the code and the
        // votes it acted on.
        r->delay_code = kCodes[c];
        r->vote_lag[c][0] = int16_t(lag(g));
        r->vote_lag[c][1] = 0;
        r->wr_idx = int16_t(pos(g));
        // Moved at random only every seventh round; in between, the reader continues from where
        // the last reset left it.
        if (n % 7 == 0) r->rd_idx = int16_t(pos(g));
        whistle_delay_Reset(nullptr, nullptr, r.get());
        ASSERT_GE(r->total_delay, 400) << n;
        ASSERT_LE(r->total_delay, 980) << n;
        ASSERT_GE(r->rd_idx, 0) << n;
        ASSERT_LT(r->rd_idx, kRing) << n;
        const int gap = ring_mod(r->wr_idx - r->rd_idx);
        ASSERT_FALSE(gap >= 1 && gap <= 320) << "reader " << gap << " before the writer, " << n;
    }
}

// ---- bookkeeping
// ---------------------------------------------------------------------------------

TEST(RingRealignment, EstimatorStartsAgainFromTheTargetWithTheChannelsFirstCount) {
    for (int c = 0; c < 4; ++c) {
        auto r = prepared_ring(c, 380, 600, 5000, 12000);
        r->vote_cnt[c][0] = 3;
        std::vector<int16_t> ne(&r->ne_hist[0][0][0], &r->ne_hist[0][0][0] + 4 * 350 * 2);
        std::vector<int16_t> buf(r->dly_buf, r->dly_buf + WHISTLE_DLY_BUF_LEN);
        whistle_delay_Reset(nullptr, nullptr, r.get());
        EXPECT_EQ(r->delay_code, 2);
        EXPECT_TRUE(zero(r->ref_hist, sizeof r->ref_hist)) << c;
        EXPECT_EQ(std::memcmp(ne.data(), r->ne_hist, sizeof r->ne_hist), 0) << c;
        EXPECT_EQ(std::memcmp(buf.data(), r->dly_buf, sizeof r->dly_buf), 0) << c;
        for (int ch = 0; ch < 4; ++ch) {
            const int16_t want_lag[3] = {int16_t(ch == c ? 353 : 0), 0, 0};
            const int16_t want_cnt[3] = {int16_t(ch == c ? 3 : 0), 0, 0};
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(r->vote_lag[ch][i], want_lag[i]) << c << " " << ch << " " << i;
                EXPECT_EQ(r->vote_cnt[ch][i], want_cnt[i]) << c << " " << ch << " " << i;
            }
        }
    }
}

TEST(RingRealignment, RunnerUpAtTheTargetDropsTheDecision) {
    for (int c = 0; c < 4; ++c) {
        auto r = prepared_ring(c, 360, 600, 5000, 12000);
        const int16_t lag[3] = {360, 353, 200}, cnt[3] = {3, 2, 1};
        std::memcpy(r->vote_lag[c], lag, sizeof lag);
        std::memcpy(r->vote_cnt[c], cnt, sizeof cnt);
        // The expected state is a copy with only the dropped vote and the code changed, so the
        // comparison of the whole struct also proves that indices, histories and samples were left
        // alone. The remaining votes move up one place and the last becomes zero.
        auto want = std::make_unique<whistle_delay_struct>(*r);
        const int16_t want_lag[3] = {353, 200, 0}, want_cnt[3] = {2, 1, 0};
        std::memcpy(want->vote_lag[c], want_lag, sizeof want_lag);
        std::memcpy(want->vote_cnt[c], want_cnt, sizeof want_cnt);
        want->delay_code = 0;
        whistle_delay_Reset(nullptr, nullptr, r.get());
        EXPECT_EQ(std::memcmp(r.get(), want.get(), sizeof *r), 0) << "channel " << c;
        EXPECT_EQ(r->rd_idx, 5000);
        EXPECT_EQ(r->total_delay, 600);
    }
}

// The cases place the limit at 1024: larger codes that name no channel become 0, while 1024 and
// below, negative ones included, stay as they are. The pending lag of 380 would move the reader
// under a valid code, so an unchanged struct shows that it was not used.
TEST(RingRealignment, CodesThatNameNoChannelAreClearedOrIgnored) {
    struct Case {
        int16_t code, after;
    } cases[] = {{1025, 0}, {2049, 0}, {4096, 0},    {32767, 0},
                 {0, 0},    {2, 2},    {1024, 1024}, {-5, -5}};
    for (const Case& k : cases) {
        auto r = prepared_ring(0, 380, 600, 5000, 12000);
        r->delay_code = k.code;
        auto want = std::make_unique<whistle_delay_struct>(*r);
        want->delay_code = k.after;
        whistle_delay_Reset(nullptr, nullptr, r.get());
        EXPECT_EQ(std::memcmp(r.get(), want.get(), sizeof *r), 0) << k.code;
    }
}

}  // namespace
