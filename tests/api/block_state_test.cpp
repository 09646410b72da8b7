// Output never depends on what the memory block held before ENH_API_Alloc:
// every mode, rate, I/O width and tuning gives the same PCM, host records and
// log with the block pre-filled 0x00 and 0xA5.
#include <gtest/gtest.h>

#include <string>

#include "api/state_run.h"

namespace {

class BlockState : public ::testing::TestWithParam<uint32_t> {};

TEST_P(BlockState, PreFilledBlocksGiveIdenticalOutput) {
    int runs = 0;
    for (const zstate::RunConfig& cfg : zstate::all_configs(3)) {
        if (cfg.mode != GetParam()) continue;
        const zstate::Capture zero = zstate::run(cfg, zstate::Block::kFilled, 0x00);
        const zstate::Capture pattern = zstate::run(cfg, zstate::Block::kFilled, 0xA5);
        ASSERT_FALSE(zero.bytes.empty()) << cfg.name();
        const long at = zstate::first_difference(zero, pattern);
        EXPECT_EQ(at, -1) << cfg.name() << ": first difference at " << zero.where(size_t(at));
        ++runs;
    }
    EXPECT_GE(runs, 24) << "three rates, two I/O widths, four tunings";
}

INSTANTIATE_TEST_SUITE_P(Modes, BlockState,
                         ::testing::Values(2u, 4u, 8u, 16u, 32u, 64u, 128u, 256u, 512u, 1024u),
                         [](const ::testing::TestParamInfo<uint32_t>& i) {
                             return "mode" + std::to_string(i.param);
                         });

}  // namespace
