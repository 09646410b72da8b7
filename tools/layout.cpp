// The --layout option: sizes and lays out the library's memory block for an
// application mode and reports where each module's records lie.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ZorSpeechEnh.h"
#include "host.h"
#include "core/sch_ctx.h"
#include "cb/cb_struct.h"

namespace {

// Byte distance from base to p. Both must point into the same block with p at or after base, since
// a negative difference would wrap to a huge size_t.
size_t off(const void* p, const void* base) {
    return size_t(static_cast<const unsigned char*>(p) - static_cast<const unsigned char*>(base));
}

// A region's byte count is the distance from its start to the start of the next row, so the rows
// must stand in ascending address order; a row out of place would print a wrapped count. Any gap
// before the next region counts towards the earlier one.
void print_instance(const SCH_ctx* c, const unsigned char* base, int inst) {
    struct Row {
        const char* name;
        const void* at;
    } rows[] = {
        {"SCH_ctx", c},
        {"FE_io_struct / FE_struct", c->fe_io},
        {"uplink MR", c->mr},
        {"uplink AEC_struct", c->aec},
        {"uplink AEC2_struct", c->aec2},
        {"BT_EC_struct", c->bt_ec},
        {"shared region B", c->p_bank_b},
        {"shared region A", c->p_bank_a},
        {"NDC / NDC_io / NR", c->ndc},
        {"DRC_struct", c->drc},
        {"DELAY_BUF_struct", c->delay_buf},
        {"Compressor_48K x2", c->comp_front},
        {"STE_io / STE", c->ste_io},
        {"downlink MR", c->dl_mr},
        {"downlink AEC_struct", c->dl_aec},
        {"downlink AEC2_struct", c->dl_aec2},
        {"whistle MR", c->whistle_mr},
        {"whistle AEC_struct", c->whistle_aec},
        {"whistle AEC2_struct", c->whistle_aec2},
        {"cb_struct core", c->cb},
        {"CB post-filter",
         reinterpret_cast<const unsigned char*>(c->cb) + ENH_API_Get_CB_Memory_Core()},
    };
    const size_t n = sizeof rows / sizeof rows[0];
    // alloc_words counts 4-byte words; this end closes the last row, which has no successor.
    const size_t end = size_t(c->alloc_words) * 4;
    // This offset is relative to the block, while those in the rows are relative to the instance.
    std::printf("instance %d at block + %zu\n", inst, off(c, base));
    std::printf("  %-2s %-28s %10s %10s\n", "#", "region", "offset", "bytes");
    for (size_t i = 0; i < n; ++i) {
        const size_t start = off(rows[i].at, c);
        const size_t next = i + 1 < n ? off(rows[i + 1].at, c) : end;
        std::printf("  %-2zu %-28s %10zu %10zu\n", i + 1, rows[i].name, start, next - start);
    }
    std::printf("  instance total %zu bytes\n", end);
}

}  // namespace

namespace zhost {

int print_layout(uint32_t mode, std::string* err) {
    const int32_t size = ENH_API_Get_Memory();
    // The trailing () zeroes the block and the records, so fields not set below read 0. The block
    // must outlive the print_instance calls, which follow pointers into it.
    std::unique_ptr<unsigned char[]> block(new unsigned char[size_t(size)]());
    std::unique_ptr<ENH_ctrl[]> rec(new ENH_ctrl[2]());
    rec[0].app_mode = rec[1].app_mode = mode;
    rec[0].mem_size = rec[1].mem_size = size;
    std::printf("ZorSpeechEnh host: mode %u, block %d bytes (two instances' room)\n", mode, size);
    // Only a return of 1 counts as success; p_sch is read after this check and not before.
    if (ENH_API_Alloc(&rec[0], block.get()) != 1) {
        if (err) *err = "the library could not lay out its memory block";
        return kExitFailure;
    }
    print_instance(rec[0].p_sch, block.get(), 0);
    // The second record's p_sch is read in this mode alone.
    if (mode == ENH_MODE_TWO_MIC_ASR) print_instance(rec[1].p_sch, block.get(), 1);
    return 0;
}

}  // namespace zhost
