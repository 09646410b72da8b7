// EPL logger: record offsets, record copies, frame close with headers, sync
// words and the info block, and the low-latency sub-frame bookkeeping.
#include <cstring>

#include "ZorSpeechEnh.h"
#include "core/sch_ctx.h"
#include "epl/epl.h"

namespace {

// ---- layouts ------------------------------------------------------------------
struct RecordOffset {
    int16_t type;
    // Start of the record in 16-bit words from the buffer start, before the sub-frame offset is
    // added.
    int16_t off;
};

// These offsets are set in every layout, before the layout's own table. Types 15 and 17 share word
// 1920, so a frame that logs both keeps the later copy there. Types 18 and 19 start at word 4800
// or beyond, so put_words drops them while buf_words is 4800.
const RecordOffset kFixedOffsets[] = {{13, 0},    {14, 960},  {15, 1920}, {16, 2880},
                                      {17, 1920}, {18, 4800}, {19, 6720}};
// Types missing from a layout table and from the fixed one keep offset -1 and are skipped by
// write_EPL_logger. Here that covers types 2, 3, 4, 8 and 9, among others.
const RecordOffset kLayout7[] = {{0, 0}, {1, 320}, {5, 1920}, {6, 2240}, {7, 1600}, {10, 2880}};
const RecordOffset kLayout11[] = {{0, 0}, {1, 320}, {2, 2880}, {5, 1920}, {6, 2240}, {9, 1600}};
const RecordOffset kLayout15[] = {{0, 0}, {1, 320}, {5, 1920}, {6, 2240}, {9, 1600}, {12, 2880}};
const RecordOffset kLayoutDefault[] = {{0, 0},    {1, 320},  {3, 640},  {4, 960},  {5, 1280},
                                       {6, 1600}, {7, 1920}, {8, 2240}, {9, 2880}, {10, 2560}};

// The array reference lets K be deduced, so a table can grow without a separate count. Each type
// indexes off without a range check, so new entries must stay below EPL_RECORD_TYPES.
template <size_t K>
void set_offsets(EPL_logger* lg, const RecordOffset (&table)[K]) {
    for (const RecordOffset& r : table) lg->off[r.type] = r.off;
}

// ---- bounded buffer writes ----------------------------------------------------
// Copies n words (zeros when src is NULL) to word `at`, cut at the writable end.
void put_words(EPL_logger* lg, int32_t at, const void* src, int32_t n) {
    // Testing at against buf_words first keeps the remaining length in the next step positive.
    if (lg->buf == nullptr || n <= 0 || at < 0 || at >= lg->buf_words) return;
    if (n > lg->buf_words - at) n = lg->buf_words - at;
    if (src != nullptr) {
        // memmove also copes with a source that lies inside the log buffer itself.
        std::memmove(lg->buf + at, src, size_t(n) * sizeof(uint16_t));
    } else {
        std::memset(lg->buf + at, 0, size_t(n) * sizeof(uint16_t));
    }
}
void put_word(EPL_logger* lg, int32_t at, uint32_t value) {
    // Keeps the low 16 bits, so a negative gain is logged as its two's complement pattern: -1
    // becomes 0xFFFF.
    const uint16_t w = static_cast<uint16_t>(value);
    put_words(lg, at, &w, 1);
}

// u16 read at a byte offset of the host record (the layout is little-endian).
uint16_t record_u16(const ENH_ctrl* rec, size_t byte) {
    uint16_t v;
    // The copy through bytes avoids alignment and aliasing trouble when a field is addressed by
    // its byte offset.
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(rec) + byte, sizeof v);
    return v;
}
uint16_t word_or_zero(const void* base, int32_t i) {
    // The null test comes before the index is added, so callers may pass an unset parameter
    // pointer with any index and get 0.
    if (base == nullptr) return 0;
    uint16_t v;
    std::memcpy(&v, static_cast<const uint16_t*>(base) + i, sizeof v);
    return v;
}

// ---- header -------------------------------------------------------------------
const uint16_t kHeaderTagsA[] = {0x6096, 0x6030, 0x6080, 0x6019, 0x600B, 0x6020};  // h+325
const uint16_t kHeaderTagsB[] = {0x6049, 0x601E};                                  // h+332
const uint16_t kHeaderTagsC[] = {0x605E, 0x600B};                                  // h+336

// Writes one instance's header starting at word h. Positions not listed here, such as h+6 and
// h+331, are left as the buffer held them. The positions are absolute: the sub-frame offset is not
// added.
void write_header(EPL_logger* lg, int32_t h, const ENH_ctrl* rec, const SCH_ctx* ctx,
                  uint16_t gain0, uint16_t gain1) {
    put_word(lg, h + 0, rec->app_mode);
    put_word(lg, h + 1, rec->feature_bits);
    put_word(lg, h + 2, static_cast<uint32_t>(rec->agc_gain));
    put_word(lg, h + 3, static_cast<uint32_t>(rec->sample_rate));
    put_word(lg, h + 4, rec->frame_ms);
    put_word(lg, h + 5, rec->device_flags);
    put_word(lg, h + 7, gain0);
    put_word(lg, h + 8, gain1);
    // An unset rate pointer makes put_words store zeros, so the fields after it keep their places.
    put_words(lg, h + 9, ctx->p_params.rate, ENH_RATE_WORDS);
    put_words(lg, h + 57, rec->common_params, ENH_COMMON_WORDS);
    put_words(lg, h + 69, rec->cal_data, 76);
    const int16_t* fir = ctx->p_params.fir;
    put_words(lg, h + 145, fir, 90);
    // The null test is needed before the addition: an unset pointer plus 90 would no longer be
    // null, and put_words would copy from it instead of writing zeros.
    put_words(lg, h + 235, fir == nullptr ? nullptr : fir + 90, 90);
    put_words(lg, h + 325, kHeaderTagsA, 6);
    put_words(lg, h + 332, kHeaderTagsB, 2);
    put_words(lg, h + 336, kHeaderTagsC, 2);
    put_word(lg, h + 341, ctx->run_flags);
    put_words(lg, h + 342, nullptr, 8);
    put_word(lg, h + 350, rec->out_select);
    put_word(lg, h + 351, rec->tnr_level);
    put_word(lg, h + 352, rec->pcm24);
}

// ---- info block ---------------------------------------------------------------
const uint16_t kInfoTags[16] = {0x6096, 0x6030, 0x6080, 0x6019, 0x6030, 0x6020, 0, 0,
                                0x601E, 0,      0,      0x6025, 0x601C, 0x601C, 0, 0};  // 38..53

// The extended block of the host rate, when it is declared present.
const uint16_t* valid_ext_block(const ENH_ctrl* host) {
    // Set 0 serves 8000 Hz and set 1 serves 16000 Hz. Any other rate gives null, and fill_info
    // then takes word 56 from the calibration data.
    int set;
    if (host->sample_rate == 8000) {
        set = 0;
    } else if (host->sample_rate == 16000) {
        set = 1;
    } else {
        return nullptr;
    }
    const uint16_t* ext = host->ext_params[set];
    return ext[43] == PARAM_VALID_TAG ? ext : nullptr;
}

bool handset_dmnr_on(const SCH_ctx* ctx) {
    return check_module_enabled(&ctx->parser, ENH_MODULE_DMNR) != 0 && ctx->dmnr_on != 0 &&
           ctx->dmnr_spk_mode == 0;
}

// Gathers the dual-microphone status words and packs them into info 102..111.
void gather_dmnr_status(EPL_logger* lg, const SCH_ctx* ctx) {
    if (ctx->dmnr_info_log == 0 || check_module_enabled(&ctx->parser, ENH_MODULE_DMNR) == 0 ||
        ctx->dmnr_on == 0) {
        return;
    }
    // Starts at zero so that status words a source does not fill are packed as 0.
    int16_t s[EPL_DMNR_STATUS_WORDS] = {};
    if (ctx->dmnr_spk_mode != 0) {
        if (ctx->proc_rate == 32000) return;  // nothing gathered: words keep their values
        epl_src_spk_status(ctx, s);
        s[7] = static_cast<int16_t>(epl_src_spk_main_mic(ctx));
        // The packing divides this word by 8000, so an active set becomes 1 in the field at bit 9
        // of info 104, which is 0x0200.
        s[8] = static_cast<int16_t>(epl_src_ul_reverb_active(ctx) != 0 ? 8000 : 0);
    } else {
        if (ctx->dmnr_active != 0) {
            epl_src_dmnr_status(ctx, s);
        } else {
            epl_src_cb_status(ctx, s);
        }
        s[7] = static_cast<int16_t>(epl_src_cb_mode(ctx));
    }
    // The packing returns without writing when s[0] is 0, so this mark must be set before the
    // call.
    s[0] = 32767;
    ENH_INFO_DMNR_compresss(s, lg->info);
}

// The info array lives in the logger across frames. Words filled under a condition, such as 58,
// 59, 102..111 and 135..143, therefore keep their last values when the condition fails, until
// init_EPL_logger clears them.
void fill_info(EPL_logger* lg, const ENH_ctrl* host, const SCH_ctx* ctx) {
    uint16_t* info = lg->info;
    const SCH_params& p = ctx->p_params;
    for (int i = 0; i < 16; ++i) info[i] = word_or_zero(p.rate, i);
    for (int i = 0; i < 12; ++i) info[16 + i] = host->common_params[i];
    for (int i = 0; i < 5; ++i) {
        // Samples the first five words of each 90-word half of the filter.
        info[28 + i] = word_or_zero(p.fir, i);
        info[33 + i] = word_or_zero(p.fir, 90 + i);
    }
    std::memcpy(info + 38, kInfoTags, sizeof kInfoTags);
    info[54] = host->cal_data[32];
    info[55] = host->cal_data[33];
    const uint16_t* ext = valid_ext_block(host);
    // A zero in the extended block counts as not set and falls back to the calibration value.
    info[56] = ext != nullptr && ext[4] >= 1 ? ext[4] : host->cal_data[50];
    const bool wa = ctx->dmnr_on == 1 && ctx->dmnr_spk_mode == 0 && epl_src_dmnr_wa_on(ctx) == 1;
    info[57] = wa ? ctx->run_flags : 0;
    if (ext != nullptr) {
        info[58] = ext[0];
        info[59] = ext[1];
    }
    info[60] = ctx->run_flags;
    info[62] = 0xFFFF;
    const size_t hi = offsetof(ENH_ctrl, host_info);
    info[63] = record_u16(host, hi + 8);
    info[64] = record_u16(host, hi + 0);
    // Bit 14 of one host word is added to another: 0x4000 and 5 give 0x4005. As this is a sum, a
    // second word with bit 14 set would carry into bit 15.
    info[66] =
        static_cast<uint16_t>((record_u16(host, hi + 4) & 0x4000) + record_u16(host, hi + 12));
    info[69] = static_cast<uint16_t>(host->agc_gain);
    // Continues the rate words begun at info 0..15: words 16..47 land in 70..101, right before the
    // status words at 102.
    for (int i = 0; i < 32; ++i) info[70 + i] = word_or_zero(p.rate, 16 + i);
    gather_dmnr_status(lg, ctx);
    for (int i = 0; i < 5; ++i) {
        info[112 + i] = word_or_zero(p.mic1_iir, i);
        info[117 + i] = word_or_zero(p.mic2_iir, i);
    }
    // The third group starts at 131 because word 130 is assembled from flags below.
    for (int i = 0; i < 4; ++i) {
        info[122 + i] = word_or_zero(p.ul_eq, i);
        info[126 + i] = word_or_zero(p.dl_eq, i);
        info[131 + i] = word_or_zero(p.eq_common, i);
    }
    // The mode takes bits 3 and 4: mode 2 adds 0x10. It is masked to two bits so that it cannot
    // spill into bits 5..8, which the handset sources supply.
    uint32_t w130 = host->device_flags | ((uint32_t(ctx->sqos_mode) & 3u) << 3);
    if (handset_dmnr_on(ctx)) {
        w130 |= epl_src_dmnr_sqos_bits(ctx) | epl_src_cb_sqos_bits(ctx);
    }
    info[130] = static_cast<uint16_t>(w130);
    if (ext != nullptr) {
        static const int kExtLogged[] = {2, 3, 10, 11, 12, 20, 21, 22, 23};
        for (int i = 0; i < 9; ++i) info[135 + i] = ext[kExtLogged[i]];
    }
}

// The second instance of the two-microphone ASR mode, when the block holds one.
bool second_instance(ENH_ctrl* host, ENH_ctrl** rec, SCH_ctx** ctx) {
    // The mode test must come first, because only in this mode is a second record expected
    // directly after the host's.
    if (host->p_sch == nullptr || host->p_sch->app_mode != ENH_MODE_TWO_MIC_ASR) return false;
    ENH_ctrl* second = host + 1;
    // The back pointer confirms that the neighbouring memory really is an instance before its
    // fields are logged.
    if (second->p_sch == nullptr || second->p_sch->p_host != second) return false;
    *rec = second;
    *ctx = second->p_sch;
    return true;
}

// Returns words, while EPL_frame_data_size returns bytes: 4800 here matches 9600 there.
int16_t full_mark(uint16_t pcm24) {
    return pcm24 == 1 ? EPL_FULL_MARK_24 : EPL_FULL_MARK;
}

}  // namespace

extern "C" {

// The null buffer blocks record copies until a stream is started. The update and start flags are
// left alone, so a pending update mark survives this call.
void init_EPL_logger(EPL_logger* logger, uint32_t word) {
    logger->buf = nullptr;
    // All offsets are invalidated first, then the fixed and layout tables fill in theirs. In
    // another order this loop would erase them.
    for (int16_t& o : logger->off) o = -1;
    logger->layout = word & 15u;
    logger->sub = 0;
    std::memset(logger->info, 0, sizeof logger->info);
    logger->buf_words = EPL_FULL_MARK;  // the smallest buffer a host may hand over
    set_offsets(logger, kFixedOffsets);
    switch (logger->layout) {
        case 7:
            set_offsets(logger, kLayout7);
            break;
        case 11:
            set_offsets(logger, kLayout11);
            break;
        case 15:
            set_offsets(logger, kLayout15);
            break;
        default:
            set_offsets(logger, kLayoutDefault);
            break;
    }
}

void update_EPL_logger(EPL_logger* logger) {
    // Each stream has its own flag because its start call clears it; with one shared flag the
    // first stream to start would hide the update from the other.
    logger->ul_params_updated = 1;
    logger->dl_params_updated = 1;
}

// Both start calls write the same buffer pointer and info words 61 and 67, so the later one
// decides what end_EPL_logger reports.
void start_EPL_logger_UL(EPL_logger* logger, uint16_t* buf) {
    logger->buf = buf;
    logger->info[67] = logger->ul_params_updated;
    logger->ul_params_updated = 0;
    logger->info[61] = logger->ul_enh_start_flag;
}

void start_EPL_logger_DL(EPL_logger* logger, uint16_t* buf) {
    logger->buf = buf;
    logger->info[67] = logger->dl_params_updated;
    logger->dl_params_updated = 0;
    logger->info[61] = logger->dl_enh_start_flag;
}

void write_EPL_logger(EPL_logger* logger, int32_t type, const void* src, int32_t n) {
    if (logger == nullptr || logger->buf == nullptr || src == nullptr) return;
    // The range is tested before off is indexed, and a negative offset means the layout does not
    // log this type.
    if (type < 0 || type >= EPL_RECORD_TYPES || logger->off[type] < 0) return;
    put_words(logger, int32_t(logger->off[type]) + logger->sub, src, n);
}

void end_EPL_logger(EPL_logger* logger, ENH_ctrl* host) {
    if (logger == nullptr || logger->buf == nullptr || host == nullptr) return;
    SCH_ctx* ctx = host->p_sch;
    if (ctx == nullptr) return;
    // Must precede the writes below: the second header at 4800 and sync word at 5360 fit only with
    // the 5760 words of the two-microphone mode, or the 8640 of 24-bit I/O.
    logger->buf_words = static_cast<uint16_t>(EPL_frame_data_size(ctx->app_mode, host->pcm24) / 2);
    const uint16_t gain0 = epl_src_ul_sw_gain(ctx, 0);
    const uint16_t gain1 = epl_src_ul_sw_gain(ctx, 1);
    ENH_ctrl* rec2 = nullptr;
    SCH_ctx* ctx2 = nullptr;
    const bool two = second_instance(host, &rec2, &ctx2);
    write_header(logger, EPL_HEADER_POS, host, ctx, gain0, gain1);
    // Both headers carry the gains read from the first instance.
    if (two) write_header(logger, EPL_HEADER_POS_2, rec2, ctx2, gain0, gain1);
    put_word(logger, EPL_SYNC_POS, EPL_SYNC_WORD);
    if (two) put_word(logger, EPL_SYNC_POS_2, EPL_SYNC_WORD);
    fill_info(logger, host, ctx);
    put_words(logger, EPL_INFO_POS, logger->info, EPL_INFO_WORDS);
}

uint16_t EPL_frame_data_size(uint32_t app_mode, uint16_t pcm24) {
    // 24-bit I/O is tested first, so it decides the size in every mode.
    if (pcm24 == 1) return 2 * EPL_FULL_MARK_24;
    if (app_mode == ENH_MODE_TWO_MIC_ASR) return 11520;
    return 2 * EPL_FULL_MARK;
}

void EPL_frame_start(SCH_ctx* ctx, uint32_t app_mode, uint16_t pcm24) {
    const int16_t full = full_mark(pcm24);
    if (app_mode == ENH_MODE_LOW_LATENCY) {
        // A position at the full mark means the previous log was closed. The hand-over mark is
        // reset with it, or the next flush would compute a negative length.
        if (ctx->epl_pos >= full) {
            ctx->epl_pos = ctx->epl_last = 0;
        }
        ctx->epl.sub = ctx->epl_pos;
    } else {
        // Marking the log full also makes a later switch to the low-latency mode start at 0.
        ctx->epl_pos = full;
    }
    ctx->EPL_data_size = EPL_frame_data_size(app_mode, pcm24);
    ctx->epl.buf_words = static_cast<uint16_t>(ctx->EPL_data_size / 2);
}

void EPL_subframe_advance(SCH_ctx* ctx, int32_t n, int32_t limit, uint16_t pcm24) {
    const int16_t full = full_mark(pcm24);
    const int32_t pos = int32_t(ctx->epl_pos) + n;
    // Looks one sub-frame ahead. With n = 160 and limit = 320, the first call moves the position
    // from 0 to 160; the second reaches 320, where another 160 would not fit, so the position
    // jumps to the full mark.
    if (pos + n > limit) {
        ctx->epl_pos = full;
        // The last hand-over covers everything up to the full mark, including the header and info
        // block: 9280 bytes for a mark of 4800 and 160 words already handed over.
        ctx->EPL_data_size = static_cast<uint16_t>(2 * (full - ctx->epl_last));
    } else {
        ctx->epl_pos = static_cast<int16_t>(pos);
    }
}

void EPL_subframe_flush(SCH_ctx* ctx) {
    EPL_logger* lg = &ctx->epl;
    if (lg->buf == nullptr) return;
    const int32_t last = ctx->epl_last;
    int32_t n = int32_t(ctx->epl_pos) - last;
    if (last < 0 || last > lg->buf_words || n < 0) n = 0;
    if (n > lg->buf_words - last) n = lg->buf_words - last;
    if (n > 0 && last > 0) {
        // Source and target may overlap, hence memmove. With last = 160 and the position at 320,
        // words 160..319 move to 0..159 and 320 bytes are reported.
        std::memmove(lg->buf, lg->buf + last, size_t(n) * sizeof(uint16_t));
    }
    ctx->EPL_data_size = static_cast<uint16_t>(2 * n);
    // The next flush starts where this one ended, so no words are handed over twice.
    ctx->epl_last = ctx->epl_pos;
}

}  // extern "C"
