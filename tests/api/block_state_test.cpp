// Output never depends on what the memory block held before ENH_API_Alloc:
// every mode, rate, I/O width and tuning gives the same PCM, host records and
// log with the block pre-filled 0x00 and 0xA5.
#include <gtest/gtest.h>

#include "api/state_run.h"

namespace {

TEST(BlockState, PreFilledBlocksGiveIdenticalOutput) {
    for (const zstate::RunConfig& cfg : zstate::all_configs(3)) {
        const zstate::Capture zero = zstate::run(cfg, zstate::Block::kFilled, 0x00);
        const zstate::Capture pattern = zstate::run(cfg, zstate::Block::kFilled, 0xA5);
        ASSERT_FALSE(zero.bytes.empty()) << cfg.name();
        const long at = zstate::first_difference(zero, pattern);
        EXPECT_EQ(at, -1) << cfg.name() << ": first difference at " << zero.where(size_t(at));
    }
}

}  // namespace
