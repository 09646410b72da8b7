// Tuning words for the host record: a plain text format and its placement
// into ENH_ctrl.
//
// One assignment per line, '#' starts a comment:
//     54 = 0x4005        parser word 0..47 (rate block of the run's rate) or 48..59 (common block)
//     word 10 = 2        the same, with the optional keyword
//     ext 43 = 26299     word 0..119 of the extended block of the run's rate
//     cal 32 = 3         word 0..75 of the microphone calibration record
// Values are decimal or 0x hex, 0..65535; negative decimals down to -32768 are
// stored as their 16-bit two's complement. A later assignment of a word wins.
#pragma once

#include <cstdint>
#include <string>

#include "ZorSpeechEnh.h"

namespace zhost {

constexpr int kParserWords = ENH_RATE_WORDS + ENH_COMMON_WORDS;                // 60
constexpr int kCalWords = int(sizeof(ENH_ctrl::cal_data) / sizeof(uint16_t));  // 76

struct ParamWords {
    int32_t word[kParserWords];  // -1 = not given
    int32_t ext[ENH_EXT_WORDS];  // -1 = not given
    int32_t cal[kCalWords];      // -1 = not given
    ParamWords();
    bool any_ext() const;
};

// Parses an integer written in decimal (optionally signed) or 0x hex, the whole
// string, into [lo, hi].
bool parse_int(const std::string& s, int64_t lo, int64_t hi, int64_t* out);

// One assignment ("N = V", "word N = V", "ext N = V" or "cal N = V"); comments
// already removed.
bool parse_param_assignment(const std::string& text, ParamWords* p, std::string* err);

// A whole parameter file; errors name the source and line ("tune.txt:7: ...").
bool parse_param_text(const std::string& text, const std::string& source, ParamWords* p,
                      std::string* err);
bool read_param_file(const std::string& path, ParamWords* p, std::string* err);

// Rate set of a host sample rate: 0 (8000), 1 (16000), 2 (32000, 48000), -1 otherwise.
int rate_set(int32_t sample_rate);

// Writes the given words into rec: rate words into the rate block of the rate's
// set, common words into common_params, extended words into the rate's extended
// block, calibration words into cal_data. Returns the number of extended words
// dropped because the rate has no extended block (32 and 48 kHz).
int apply_params(const ParamWords& p, int32_t sample_rate, ENH_ctrl* rec);

}  // namespace zhost
