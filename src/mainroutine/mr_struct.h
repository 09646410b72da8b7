// Sub-band main-routine instance: state record, four filter histories,
// workspace and prototype table, laid out back to back (three instances:
// uplink, downlink, whistle).
#pragma once

#include <cstdint>

struct SCH_ctx;

extern "C" {

#define MR_INSTANCE_BYTES 20064

// Placeholder layout until the main routine's own records arrive: the whole
// instance is one block; the workspace follows the state record.
struct MR_struct {
    uint16_t cal_mode;  // microphone-calibration mode
    uint8_t raw[MR_INSTANCE_BYTES / 2 - 2];
};
struct MR_sb_struct {
    uint16_t sw_gain[2];  // microphone software gains
    uint8_t raw[MR_INSTANCE_BYTES / 2 - 4];
};
static_assert(sizeof(MR_struct) + sizeof(MR_sb_struct) == MR_INSTANCE_BYTES, "MR instance size");

int32_t ENH_API_Get_MR_Memory(void);
int32_t ENH_API_MR_Alloc(SCH_ctx* ctx, void* block);
int32_t ENH_API_DL_MR_Alloc(SCH_ctx* ctx, void* block);
int32_t ENH_API_whistle_MR_Alloc(SCH_ctx* ctx, void* block);

}  // extern "C"
