/*
 * Checks how the allocator of the speech library lays out one caller-supplied memory block.
 * region_sizes asks the modules for their sizes, region_offsets turns these into running byte
 * offsets, and the tests compare those offsets with the pointers that ENH_API_Alloc stores in the
 * context at the start of the block. Host supplies a pattern-filled block between guard bands, so
 * a stray write shows up as a changed byte. The offset tables are indexed by position, so the list
 * order in region_sizes must stay in step with the o[...] indices in the tests.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "ZorSpeechEnh.h"
#include "aec/aec_struct.h"
#include "core/sch_ctx.h"
#include "cb/cb_struct.h"
#include "dmnr/dmnr_struct.h"
#include "frontend/fe_struct.h"
#include "mainroutine/mr_struct.h"
#include "ndc/ndc_struct.h"

namespace {

// Pattern for block and guards. A byte that still holds this value is counted as untouched by the
// write scan.
constexpr unsigned char kFill = 0xA5;
constexpr size_t kGuard = 4096;

int32_t max2(int32_t a, int32_t b) {
    return a > b ? a : b;
}

// The region sizes of one instance in carving order, from the modules' own size queries.
std::vector<int32_t> region_sizes() {
    // Twenty-one entries. The main routine and the two echo canceller records come three times, at
    // indices 2 to 4, 13 to 15 (downlink) and 16 to 18 (whistle). The two max2 entries are regions
    // with two possible users, so they take the larger size. An entry added or moved here shifts
    // each later o[...] index in the tests.
    return {ENH_API_Get_SCH_Memory(),
            ENH_API_Get_FE_Memory(),
            ENH_API_Get_MR_Memory(),
            ENH_API_Get_AEC_Memory(),
            ENH_API_Get_AEC2_Memory(),
            ENH_API_Get_BT_EC_Memory(),
            max2(ENH_API_Get_DMNR_spk_Memory_BankB(), ENH_API_Get_DMNR_Memory_BankB()),
            max2(ENH_API_Get_DMNR_spk_Memory_BankA(), ENH_API_Get_CB_Memory_FFT()),
            ENH_API_Get_NDC_Memory(),
            ENH_API_Get_DRC_Memory(),
            ENH_API_Get_BUF_Memory(),
            ENH_API_Get_Compressor_48K_Memory(),
            ENH_API_Get_STE_Memory(),
            ENH_API_Get_MR_Memory(),
            ENH_API_Get_AEC_Memory(),
            ENH_API_Get_AEC2_Memory(),
            ENH_API_Get_MR_Memory(),
            ENH_API_Get_AEC_Memory(),
            ENH_API_Get_AEC2_Memory(),
            ENH_API_Get_CB_Memory_Core(),
            ENH_API_Get_CB_Memory_PF()};
}

// Prefix sums of the sizes: entry k is the byte at which region k starts. With a first size of
// 1064992 the result begins 0, 1064992. There is one entry more than there are regions, so o[k +
// 1] also serves as the end of region k.
std::vector<size_t> region_offsets() {
    std::vector<size_t> off;
    size_t at = 0;
    for (int32_t s : region_sizes()) {
        off.push_back(at);
        at += size_t(s);
    }
    off.push_back(at);  // end of the instance
    return off;
}

// A host block with guard bands on both sides and two host records behind each other.
struct Host {
    // Must stay declared before raw: members are initialised in declaration order and the length
    // of raw is computed from size.
    size_t size = size_t(ENH_API_Get_Memory());
    std::unique_ptr<unsigned char[]> raw{new unsigned char[size + 2 * kGuard]};
    // The two records have to be neighbours in one array, because Alloc gets a pointer to the
    // first and in two-instance mode also fills in the second.
    std::unique_ptr<ENH_ctrl[]> rec{new ENH_ctrl[2]};
    unsigned char* block() { return raw.get() + kGuard; }

    explicit Host(uint32_t mode) {
        std::memset(raw.get(), kFill, size + 2 * kGuard);
        // The non-zero fill leaves p_sch non-null before Alloc, so a null found there later was
        // written by the call.
        std::memset(rec.get(), 0x3C, 2 * sizeof(ENH_ctrl));
        rec[0].app_mode = rec[1].app_mode = mode;
        rec[0].mem_size = rec[1].mem_size = int32_t(size);
    }
};

TEST(MemoryLayout, SizesArePinnedAndAligned) {
    EXPECT_EQ(ENH_API_Get_SCH_Memory(), 1064992);
    EXPECT_EQ(sizeof(SCH_ctx), 1064992u);
    EXPECT_EQ(ENH_API_Get_AEC_Memory(), 13472);
    EXPECT_EQ(ENH_API_Get_AEC2_Memory(), 11264);
    EXPECT_EQ(ENH_API_Get_MR_Memory(), 20064);
    EXPECT_EQ(ENH_API_Get_DMNR_Memory_BankB(), 13360);
    // The context allocator reports its size in 32-bit words, here 266248, even with null
    // arguments.
    EXPECT_EQ(ENH_API_SCH_Alloc(nullptr, nullptr), 1064992 / 4);
    // Sizes that are multiples of 16 keep each region start a multiple of 16 bytes from the block
    // start.
    for (int32_t s : region_sizes()) EXPECT_EQ(s % 16, 0) << s;
}

// One instance ends at off.back(). The total is double that in every mode, because the
// two-instance mode places its second instance in the upper half.
TEST(MemoryLayout, TotalIsTwiceTheSumOfTheRegions) {
    const std::vector<size_t> off = region_offsets();
    EXPECT_EQ(size_t(ENH_API_Get_Memory()), 2 * off.back());
}

TEST(MemoryLayout, RegionsAreCarvedInOrder) {
    // The last value, 7, has several bits set, which shows that the layout does not depend on a
    // single-bit mode value.
    for (uint32_t mode : {2u, 4u, 8u, 16u, 32u, 64u, 128u, 256u, 512u, 7u}) {
        Host h(mode);
        ASSERT_EQ(ENH_API_Alloc(&h.rec[0], h.block()), 1);
        unsigned char* b = h.block();
        auto* ctx = reinterpret_cast<SCH_ctx*>(b);
        ASSERT_EQ(static_cast<void*>(h.rec[0].p_sch), static_cast<void*>(b));
        EXPECT_EQ(ctx->p_host, &h.rec[0]);
        const std::vector<size_t> o = region_offsets();
        // Byte distance from the block start. A pointer below the block would wrap to a huge
        // unsigned value and fail the comparison.
        auto off = [&](const void* p) { return size_t(static_cast<const unsigned char*>(p) - b); };
        EXPECT_EQ(off(ctx->fe_io), o[1]);
        // The front end's state shares region 1 with its I/O record, which comes first, so just
        // the bounds of the region are checked.
        EXPECT_GT(off(ctx->fe), o[1]);
        EXPECT_LT(off(ctx->fe), o[2]);
        EXPECT_EQ(off(ctx->mr), o[2]);
        EXPECT_EQ(off(ctx->aec), o[3]);
        EXPECT_EQ(off(ctx->aec2), o[4]);
        EXPECT_EQ(off(ctx->bt_ec), o[5]);
        EXPECT_EQ(off(ctx->p_bank_b), o[6]);
        EXPECT_EQ(off(ctx->p_bank_a), o[7]);
        EXPECT_EQ(off(ctx->ndc), o[8]);
        EXPECT_EQ(off(ctx->drc), o[9]);
        EXPECT_EQ(off(ctx->delay_buf), o[10]);
        EXPECT_EQ(off(ctx->comp_front), o[11]);
        EXPECT_EQ(off(ctx->ste_io), o[12]);
        EXPECT_EQ(off(ctx->dl_mr), o[13]);
        EXPECT_EQ(off(ctx->dl_aec), o[14]);
        EXPECT_EQ(off(ctx->dl_aec2), o[15]);
        EXPECT_EQ(off(ctx->whistle_mr), o[16]);
        EXPECT_EQ(off(ctx->whistle_aec), o[17]);
        EXPECT_EQ(off(ctx->whistle_aec2), o[18]);
        EXPECT_EQ(off(ctx->cb), o[19]);
        // The word counter must end where the last region ends: alloc_words counts 32-bit words,
        // the offsets count bytes.
        EXPECT_EQ(ctx->alloc_words * 4, o[21]);
    }
}

// The link from an echo canceller's first record to its second one.
bool in_aec2_link(size_t at, size_t aec_region) {
    // Only the pointer field itself is allowed, so a write elsewhere in the canceller's region
    // still fails the scan.
    const size_t link = aec_region + offsetof(AEC_struct, p_aec2);
    return at >= link && at < link + sizeof(AEC2_struct*);
}

// The pointers of a main-routine instance to its own history and table areas.
bool in_mr_areas(size_t at, size_t mr_region) {
    // Covers the span from p_tables to the end of p_hist, so it relies on p_tables coming first in
    // MR_struct. A field placed between the two would be accepted as well.
    const size_t first = mr_region + offsetof(MR_struct, p_tables);
    return at >= first && at < mr_region + offsetof(MR_struct, p_hist) + sizeof(void*);
}

// Everything Alloc writes lies in the context, a record that an allocator
// links (the CB core, the echo cancellers' second records, the main-routine
// instances' area pointers) or the cleared NDC settings; nothing lands outside the block or in the
// unused half.
TEST(MemoryLayout, WritesOnlyWhatTheAllocatorsStore) {
    for (uint32_t mode : {2u, 8u, 128u, 1024u}) {
        Host h(mode);
        ENH_ctrl before[2];
        // Taken before Alloc, as the reference for which record fields the call changed.
        std::memcpy(before, h.rec.get(), sizeof before);
        ASSERT_EQ(ENH_API_Alloc(&h.rec[0], h.block()), 1);
        const std::vector<size_t> o = region_offsets();
        const size_t half = h.size / 2;
        const int instances = mode == 1024 ? 2 : 1;
        for (size_t i = 0; i < h.size + 2 * kGuard; ++i) {
            if (h.raw[i] == kFill) continue;
            ASSERT_GE(i, kGuard) << "written before the block, mode " << mode;
            size_t at = i - kGuard;
            ASSERT_LT(at, h.size) << "written past the block, mode " << mode;
            // Folds an address of the second instance onto the first, so one offset table serves
            // both. With a half of 1000 bytes, byte 1200 would be checked as offset 200.
            if (instances == 2 && at >= half) at -= half;
            ASSERT_TRUE(instances == 2 || i - kGuard < half)
                << "second half touched, mode " << mode;
            const bool in_ctx = at < o[1];
            const bool in_cb = at >= o[19] && at < o[20];
            // The noise-reduction settings record is cleared when it is carved.
            const bool in_ndc = at >= o[8] && at < o[8] + sizeof(NDC_struct);
            const bool in_link = in_aec2_link(at, o[3]) || in_aec2_link(at, o[14]) ||
                                 in_aec2_link(at, o[17]) || in_mr_areas(at, o[2]) ||
                                 in_mr_areas(at, o[13]) || in_mr_areas(at, o[16]);
            ASSERT_TRUE(in_ctx || in_cb || in_ndc || in_link)
                << "offset " << at << " mode " << mode;
        }
        // The records change only in p_sch.
        for (int r = 0; r < 2; ++r) {
            // Compares copies with p_sch blanked on both sides, which leaves the original records
            // intact for the checks that follow.
            ENH_ctrl a = h.rec[r], b = before[r];
            a.p_sch = b.p_sch = nullptr;
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "record " << r;
        }
        if (mode == 1024) {
            EXPECT_EQ(static_cast<void*>(h.rec[1].p_sch), static_cast<void*>(h.block() + half));
            auto* ctx1 = reinterpret_cast<SCH_ctx*>(h.block() + half);
            EXPECT_EQ(ctx1->p_host, &h.rec[1]);
            EXPECT_EQ(static_cast<void*>(ctx1->mr), static_cast<void*>(h.block() + half + o[2]));
        } else {
            // With one instance the second record must stay untouched altogether, p_sch included.
            EXPECT_EQ(std::memcmp(&h.rec[1], &before[1], sizeof(ENH_ctrl)), 0);
        }
    }
}

TEST(MemoryLayout, TwoInstanceModeRejectsAShortBlock) {
    Host h(ENH_MODE_TWO_MIC_ASR);
    // Sixteen bytes less than both instances need. The call must return 0, clear p_sch in both
    // records and leave block and guards unwritten.
    h.rec[0].mem_size = int32_t(h.size) - 16;
    EXPECT_EQ(ENH_API_Alloc(&h.rec[0], h.block()), 0);
    EXPECT_EQ(h.rec[0].p_sch, nullptr);
    EXPECT_EQ(h.rec[1].p_sch, nullptr);
    for (size_t i = 0; i < h.size + 2 * kGuard; ++i) ASSERT_EQ(h.raw[i], kFill) << i;
    EXPECT_EQ(ENH_API_Alloc(&h.rec[0], nullptr), 0);
    EXPECT_EQ(ENH_API_Alloc(nullptr, h.block()), 0);
}

void* g_seen;
int32_t record_ten(SCH_ctx*, void* block) {
    g_seen = block;
    return 10;
}

TEST(MemoryLayout, ModuleAllocAdvancesTheWordCount) {
    std::unique_ptr<SCH_ctx> ctx(new SCH_ctx);
    std::vector<uint32_t> base(64);
    // A start value other than zero shows that the address is taken from the counter. The first
    // call gets base + 6 and moves the count to 16, the second gets base + 16 and moves it to 26.
    ctx->alloc_words = 6;
    EXPECT_EQ(ENH_API_Module_Alloc(ctx.get(), base.data(), record_ten), 10);
    EXPECT_EQ(ctx->alloc_words, 16u);
    EXPECT_EQ(g_seen, static_cast<void*>(base.data() + 6));
    EXPECT_EQ(ENH_API_Module_Alloc(ctx.get(), base.data(), record_ten), 10);
    EXPECT_EQ(ctx->alloc_words, 26u);
    EXPECT_EQ(g_seen, static_cast<void*>(base.data() + 16));
}

}  // namespace
