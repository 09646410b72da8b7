// Parameter parser: the parsed copy of the host's parameter words, the change
// map against the previous update and the per-module enabled / reset flags.
#pragma once

#include <cstdint>

extern "C" {

#define PARAM_WORDS 104
#define PARAM_MODULES 16

struct param_parser {
    uint16_t param[PARAM_WORDS];  // 0..47 rate block, 48..59 common, 60..103 extended
    uint16_t diff[PARAM_WORDS];   // new XOR previous, from the last update
    uint8_t enabled[PARAM_MODULES];
    uint8_t triggered[PARAM_MODULES];
    uint32_t first;  // 1 until the first update after init
};

typedef uint16_t (*param_converter)(uint16_t value);

// One bit-field descriptor of a module's parameter table.
struct module_param_desc {
    uint16_t* dest;
    int16_t word;
    int16_t shift;
    int16_t width;
    uint32_t reset;
    param_converter converter;
};

static_assert(sizeof(module_param_desc) == 32, "a descriptor is 32 bytes");

int32_t init_param_parser(param_parser* parser);
int32_t update_param_parser(param_parser* parser, const uint16_t* rate_block,
                            const uint16_t* common_block, const uint16_t* ext_block);
int32_t set_module_active(param_parser* parser, int32_t id, uint8_t value);
int32_t check_module_enabled(const param_parser* parser, int32_t id);
int32_t force_module_triggered_to_reset(param_parser* parser, int32_t id);
int32_t check_module_triggered_to_reset(const param_parser* parser, int32_t id);
int32_t update_module_params(param_parser* parser, int32_t id, const module_param_desc* table,
                             int32_t count);
uint16_t reverse_bit(uint32_t value);
int32_t set_module_activities(param_parser* parser, uint32_t app_mode);

}  // extern "C"
