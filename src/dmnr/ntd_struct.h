// Noise-type detector record. It lives inside every main-routine instance
// (only the uplink one uses it); the handset dual-microphone stages own it.
#pragma once

#include <cstdint>

extern "C" {

#define NTD_TYPES 4
#define NTD_FEATURES 17
#define NTD_RING 32
#define NTD_STRUCT_BYTES 1576

// Control block of one noise type: enable, level offset and two gains
// (gain = mantissa x 2^exponent).
struct ntd_type_ctrl_struct {
    uint16_t enable;
    uint16_t offset;
    uint16_t gain1_mant;
    uint16_t gain1_exp;
    uint16_t gain2_mant;
    uint16_t gain2_exp;
};

struct ntd_struct {
    uint32_t ntd_in[16];  // packed complex sub-band block of microphone 1 (bands 0..15)
    int16_t ntd_speech;   // speech indicator of the block, 0..32767
    int16_t ntd_gain;     // microphone gain of the block
    int32_t ntd_type;     // current noise type 0..3, 4 = none
    uint16_t ntd_on;
    int16_t ntd_templates[NTD_TYPES][NTD_FEATURES];
    ntd_type_ctrl_struct ntd_type_ctrl[NTD_TYPES];
    uint16_t ntd_idx_energy;
    uint16_t ntd_idx_score;
    uint16_t ntd_idx_step;
    int16_t ntd_avg[NTD_FEATURES];             // mean of the stored features
    int16_t ntd_ring[NTD_RING][NTD_FEATURES];  // last 32 features, each / 32
    int32_t ntd_ring_pos;
    int16_t ntd_feat_scale;
    int16_t ntd_score[NTD_TYPES];
    int16_t ntd_level_scale;
    int16_t ntd_level_shift;
    int16_t ntd_switch_count;
    int16_t ntd_energy_thd;
    int16_t ntd_score_thd;
    int16_t ntd_score_cap;
    int16_t ntd_score_inc;
    int16_t ntd_score_decay;
    ntd_type_ctrl_struct* ntd_cur_ctrl;  // control block of ntd_type, null for type 4
    uint8_t ntd_reserved[144];           // keeps the main-routine instance at its fixed size
};

static_assert(sizeof(ntd_type_ctrl_struct) == 12, "six words per noise type");
static_assert(sizeof(ntd_struct) == NTD_STRUCT_BYTES, "ntd_struct size");

}  // extern "C"

extern "C" {
// Default templates, one per noise type.
extern const int16_t ntd_default_templates[NTD_TYPES][NTD_FEATURES];
// Gain codes in 2 dB steps (0..7: 0 to +14 dB, 8..15: 0 to -14 dB) as (Q15 mantissa, exponent).
extern const int16_t ntd_gain_code_table[16][2];
// Level, score and score-step thresholds by their host indexes.
extern const int16_t ntd_energy_thd_table[4];
extern const int16_t ntd_score_thd_table[4];
extern const int16_t ntd_score_inc_table[4];
// Accumulates the features of the block in ntd_in (when its speech indicator is low).
int32_t ntd_update_input_feature(ntd_struct* ntd);
// Once per frame, after the last block's input: updates the detected noise type.
int32_t ntd_update_output_type(ntd_struct* ntd);
// The control block of the noise type the detector reports, or null when the
// detector is off, no type is current or that type's block is disabled.
ntd_type_ctrl_struct* ntd_get_current_spec(ntd_struct* ntd);
}  // extern "C"
