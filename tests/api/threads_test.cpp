// Instances share nothing but the process-wide tables: two instances with the
// same tuning, run at the same time in two threads, give byte for byte what
// one instance gives alone, in every mode.
#include <gtest/gtest.h>

#include <thread>

#include "api/state_run.h"

namespace {

TEST(Threads, TwoInstancesInTwoThreadsEqualOneAlone) {
    for (const zstate::RunConfig& base : zstate::all_configs(1)) {
        // One rate per mode (48 kHz for the record modes) and 16-bit I/O.
        const bool record = base.mode == 4 || base.mode == 8;
        if (base.rate != (record ? 48000 : 16000) || base.pcm24 || base.frame_ms != 20) continue;
        zstate::RunConfig cfg = base;
        cfg.frames = 16;
        const zstate::Capture alone = zstate::run(cfg, zstate::Block::kFilled, 0);
        ASSERT_FALSE(alone.bytes.empty()) << cfg.name();
        zstate::Capture a, b;
        std::thread ta([&] { a = zstate::run(cfg, zstate::Block::kFilled, 0); });
        std::thread tb([&] { b = zstate::run(cfg, zstate::Block::kFilled, 0x3C); });
        ta.join();
        tb.join();
        const long da = zstate::first_difference(alone, a);
        const long db = zstate::first_difference(alone, b);
        EXPECT_EQ(da, -1) << cfg.name() << ", thread 1 differs at " << alone.where(size_t(da));
        EXPECT_EQ(db, -1) << cfg.name() << ", thread 2 differs at " << alone.where(size_t(db));
    }
}

}  // namespace
