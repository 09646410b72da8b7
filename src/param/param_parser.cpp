/*
 * Keeps the host's parameter words and decides which modules run and which must reset. An update
 * gathers the rate, common and extended blocks into one array and notes the bits that changed;
 * update_module_params then pulls a module's fields out and raises its reset flag if a resetting
 * field changed. Initialisation comes first, then an update, then the module tables. Each update
 * rebuilds the change map and the reset flags, so a change has to be acted on before the next one,
 * while the enabled flags persist.
 */
#include "param/param_parser.h"

#include "ZorSpeechEnh.h"

namespace {

// Copies block into param[first .. first + n) and records the change map.
void take_words(param_parser* p, int first, const uint16_t* block, int n) {
    for (int i = 0; i < n; ++i) {
        // The XOR must come before the store, or the old word is gone. Going from 5 to 7 records
        // 2, the one bit that changed.
        p->diff[first + i] = static_cast<uint16_t>(block[i] ^ p->param[first + i]);
        p->param[first + i] = block[i];
    }
}

bool valid_id(int32_t id) {
    return id >= 0 && id < PARAM_MODULES;
}

}  // namespace

extern "C" {

// Only the enabled flags and the first-update mark are set; the words, change map and reset flags
// keep their contents until the first update.
int32_t init_param_parser(param_parser* parser) {
    for (auto& e : parser->enabled) e = 0;
    parser->first = 1;
    return 0;
}

int32_t update_param_parser(param_parser* parser, const uint16_t* rate_block,
                            const uint16_t* common_block, const uint16_t* ext_block) {
    for (auto& d : parser->diff) d = 0;
    // The first update marks every module for reset. Later ones clear the flags, including those
    // raised by force_module_triggered_to_reset.
    const uint8_t trig = parser->first == 1 ? 1 : 0;
    for (auto& t : parser->triggered) t = trig;
    parser->first = 0;
    take_words(parser, 0, rate_block, ENH_RATE_WORDS);
    take_words(parser, ENH_RATE_WORDS, common_block, ENH_COMMON_WORDS);
    constexpr int kExtFirst = ENH_RATE_WORDS + ENH_COMMON_WORDS;
    constexpr int kExtWords = PARAM_WORDS - kExtFirst;  // 44
    // The block counts only if its last word, index 43, carries the tag; that word is copied along
    // with the rest.
    if (ext_block != nullptr && ext_block[kExtWords - 1] == PARAM_VALID_TAG) {
        take_words(parser, kExtFirst, ext_block, kExtWords);
    } else {
        // The change map stays zero for these words, so clearing them raises no reset. A later
        // valid block is compared with zeros.
        for (int i = kExtFirst; i < PARAM_WORDS; ++i) parser->param[i] = 0;
    }
    return 0;
}

int32_t set_module_active(param_parser* parser, int32_t id, uint8_t value) {
    if (valid_id(id)) parser->enabled[id] = value;
    return 0;
}

int32_t check_module_enabled(const param_parser* parser, int32_t id) {
    return valid_id(id) ? parser->enabled[id] : 0;
}

int32_t force_module_triggered_to_reset(param_parser* parser, int32_t id) {
    if (valid_id(id)) parser->triggered[id] = 1;
    return 0;
}

int32_t check_module_triggered_to_reset(const param_parser* parser, int32_t id) {
    if (!valid_id(id)) return 0;
    // A disabled module reports no reset, yet its flag stays set and shows once the module is
    // enabled. Asking does not clear it.
    return (parser->enabled[id] != 0 && parser->triggered[id] == 1) ? 1 : 0;
}

int32_t update_module_params(param_parser* parser, int32_t id, const module_param_desc* table,
                             int32_t count) {
    if (!valid_id(id) || table == nullptr) return 0;
    for (int32_t i = 0; i < count; ++i) {
        const module_param_desc& d = table[i];
        // A descriptor outside the word range or the 16-bit field range is a fault
        // of the calling table; it is skipped rather than read out of bounds.
        if (d.word < 0 || d.word >= PARAM_WORDS || d.shift < 0 || d.shift > 15 || d.width < 1 ||
            d.width > 16 || d.dest == nullptr)
            continue;
        // Built in 32 bits so that a width of 16 gives 0xFFFF.
        const int32_t mask = (int32_t(1) << d.width) - 1;
        // The word is read as signed, so bits above bit 15 repeat bit 15.
        const int32_t word = static_cast<int16_t>(parser->param[d.word]);
        // With shift 2 and width 2, the word 0x1B yields 6 & 3 = 2.
        uint16_t v = static_cast<uint16_t>((word >> d.shift) & mask);
        if (d.converter != nullptr) v = d.converter(v);
        *d.dest = v;
        // The test uses the raw changed bits of this field, not the converted value, so
        // neighbouring fields in the same word cause no reset.
        if (parser->triggered[id] == 0 && d.reset == 1 &&
            ((int32_t(parser->diff[d.word]) >> d.shift) & mask) != 0)
            parser->triggered[id] = 1;
    }
    return 0;
}

uint16_t reverse_bit(uint32_t value) {
    // Only the low 16 bits count: 0x10000 returns 1 and 2 returns 0.
    return (value & 0xFFFFu) == 0 ? 1 : 0;
}

// Flags are only ever set here. Moving to another mode keeps the earlier mode's modules active
// unless init_param_parser runs first, and an unlisted mode enables nothing.
int32_t set_module_activities(param_parser* parser, uint32_t app_mode) {
    static const int32_t kCall[] = {2, 3, 4, 5, 6, 7, 8, 12, 9, 15};
    static const int32_t kRecord[] = {2, 10, 11, 13, 12};
    static const int32_t kCall2[] = {2, 3, 4, 5, 6, 7, 8};
    static const int32_t kLowLatency[] = {7, 8, 2, 14};
    const int32_t* ids = nullptr;
    int n = 0;
    switch (app_mode) {
        case ENH_MODE_SPEECH_16K:
        case ENH_MODE_SPEECH_NATIVE:
        case ENH_MODE_DUAL_NR:
            ids = kCall, n = 10;
            break;
        case ENH_MODE_RECORD_MONO:
        case ENH_MODE_RECORD_STEREO:
            ids = kRecord, n = 5;
            break;
        case ENH_MODE_MIC_CAL:
        case ENH_MODE_SPEECH_1MIC:
        case ENH_MODE_SPEECH_2MIC:
        case ENH_MODE_TWO_MIC_ASR:
            ids = kCall2, n = 7;
            break;
        case ENH_MODE_LOW_LATENCY:
            ids = kLowLatency, n = 4;
            break;
        default:
            break;
    }
    for (int i = 0; i < n; ++i) set_module_active(parser, ids[i], 1);
    return 0;
}

}  // extern "C"
