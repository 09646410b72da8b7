// Noise reduction, dynamics and recording records, as far as the framework
// touches them.
#pragma once

#include <cstdint>
#include <cstring>

struct SCH_ctx;

extern "C" {

struct NDC_struct {
    uint16_t comp_front_ran;  // set by the record path each time the front compressor ran
};

struct NDC_io_struct {
    int16_t* ch0;
    int16_t* out;
    int16_t* ch1;
    int32_t* ch0_32;
    int32_t* ch1_32;
};

struct NR_struct {
    int16_t ul_fir[90];
    int16_t dl_fir[90];
    uint16_t io_24bit;
    uint16_t asie_on;
    uint16_t ul_drc_mode;      // DRC word 4 bits 12-13
    uint16_t ul_noise_offset;  // DRC word 8 bits 12-13
    uint16_t ul_band_gain_on;
};

// Gain-control record of one direction (only the field the front end reads).
struct GainControl_struct {
    uint16_t gain_idx;  // DRC word 7 bits 0-3 (uplink) / 4-7 (downlink)
};

struct DRC_struct {
    GainControl_struct ul_gain;
};

struct Compressor_48K_struct {
    int16_t* ch0;
    int16_t* ch1;
    int32_t* ch0_32;
    int32_t* ch1_32;
    uint16_t io_24bit;
};

struct STE_io_struct {
    int32_t* ch0;
    int32_t* ch1;
};
struct STE_struct {
    uint16_t mode;
};

int32_t ENH_API_Get_NDC_Memory(void);
int32_t ENH_API_Get_DRC_Memory(void);
int32_t ENH_API_Get_Compressor_48K_Memory(void);
int32_t ENH_API_Get_STE_Memory(void);
int32_t ENH_API_NDC_Alloc_NR(SCH_ctx* ctx, void* block);
int32_t ENH_API_NDC_Alloc_DRC(SCH_ctx* ctx, void* block);
int32_t ENH_API_Compressor_48K_Alloc(SCH_ctx* ctx, void* block);
int32_t ENH_API_STE_Alloc(SCH_ctx* ctx, void* block);

}  // extern "C"

// Sets one of the module's records to zero (the first step of its Init).
template <typename Record>
inline void ndc_clear(Record* r) {
    if (r != nullptr) std::memset(static_cast<void*>(r), 0, sizeof *r);
}
