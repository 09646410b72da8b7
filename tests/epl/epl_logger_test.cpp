/*
 * Drives the frame logger over buffers prefilled with a sentinel, so words that must stay
 * untouched are checked along with the written ones. Init picks a table of record offsets, a start
 * call per direction takes the buffer and the pending flags, write calls copy records to their
 * offsets, and the end call adds headers, sync words and the info block. Later tests run this
 * sequence on contexts laid out by ENH_API_Alloc, with host data that reveals where a logged word
 * came from. In low-latency mode records gather over several frames, and an advance and a flush
 * step control closing and hand-over.
 */
#include "epl/epl.h"
#include "mainroutine/mr_struct.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "ZorSpeechEnh.h"
#include "core/sch_ctx.h"
#include "dmnr/dmnr_struct.h"

namespace {

// A word that still holds this value counts as never written, so test data should not produce it
// at a position that is checked.
constexpr uint16_t kSentinel = 0xA5A5;

// Offsets every layout gives, and the offsets of each selector, as listed for the log format.
std::map<int, int> expected_offsets(int layout) {
    // These seven types keep their offsets in each layout. Their keys do not occur in the tables
    // below, which matters because insert keeps an existing entry and would silently drop a second
    // one.
    std::map<int, int> m = {{13, 0},    {14, 960},  {15, 1920}, {16, 2880},
                            {17, 1920}, {18, 4800}, {19, 6720}};
    std::map<int, int> l;
    if (layout == 7) {
        l = {{0, 0}, {1, 320}, {5, 1920}, {6, 2240}, {7, 1600}, {10, 2880}};
    } else if (layout == 11) {
        l = {{0, 0}, {1, 320}, {2, 2880}, {5, 1920}, {6, 2240}, {9, 1600}};
    } else if (layout == 15) {
        l = {{0, 0}, {1, 320}, {5, 1920}, {6, 2240}, {9, 1600}, {12, 2880}};
    } else {
        // Reached by 0 and by the selectors other than 7, 11 and 15, such as 3 and 9 in the layout
        // test.
        l = {{0, 0},    {1, 320},  {3, 640},  {4, 960},  {5, 1280},
             {6, 1600}, {7, 1920}, {8, 2240}, {9, 2880}, {10, 2560}};
    }
    m.insert(l.begin(), l.end());
    return m;
}

EPL_logger fresh_logger(uint32_t word) {
    EPL_logger lg;
    std::memset(&lg, 0xCD, sizeof lg);  // init must not rely on a cleared record
    init_EPL_logger(&lg, word);
    return lg;
}

TEST(EplLayout, OffsetsPerSelector) {
    // word, layout it selects
    const std::pair<uint32_t, int> cases[] = {
        {0, 0}, {7, 7}, {11, 11}, {15, 15}, {3, 3}, {0x17, 7}, {0xFFFB, 11}, {0x10F, 15}, {9, 9}};
    for (const auto& c : cases) {
        EPL_logger lg = fresh_logger(c.first);
        // Only the low four bits of the word choose the layout: 0x17 gives 7, 0xFFFB gives 11 and
        // 0x10F gives 15.
        EXPECT_EQ(lg.layout, uint32_t(c.second)) << c.first;
        const auto want = expected_offsets(c.second);
        for (int t = 0; t < EPL_RECORD_TYPES; ++t) {
            auto it = want.find(t);
            // A type absent from the table must hold -1, because 0 is a real offset.
            EXPECT_EQ(lg.off[t], it == want.end() ? -1 : it->second)
                << "word " << c.first << " type " << t;
        }
        EXPECT_EQ(lg.off[EPL_REF_IN], -1);  // no layout logs the reference input
        EXPECT_EQ(lg.buf, nullptr);
        EXPECT_EQ(lg.sub, 0);
        for (int i = 0; i < EPL_INFO_WORDS; ++i) EXPECT_EQ(lg.info[i], 0) << i;
    }
}

// A buffer with guard words behind the writable part.
struct Buffer {
    std::vector<uint16_t> w;
    size_t size;
    // The vector holds both parts, while size counts only the writable words. An overrun of up to
    // guard words therefore lands in memory the vector owns and is found by guard_intact.
    explicit Buffer(size_t words, size_t guard = 1024) : w(words + guard, kSentinel), size(words) {}
    uint16_t* data() { return w.data(); }
    bool guard_intact() const {
        for (size_t i = size; i < w.size(); ++i)
            if (w[i] != kSentinel) return false;
        return true;
    }
};

TEST(EplRecords, SixteenBitRecordsLandAtTheirOffsets) {
    const int n = 320;
    std::vector<int16_t> src(n);
    for (int i = 0; i < n; ++i) src[i] = int16_t(-7 * i + 11);
    for (int layout : {0, 7, 11, 15}) {
        for (const auto& [type, off] : expected_offsets(layout)) {
            // The areas at 4800 and 6720 do not fit in a 16-bit buffer.
            if (off + n > EPL_FULL_MARK) continue;  // the 24-bit-only areas
            // Each type gets a new logger and buffer because areas are shared: types 15 and 17
            // both start at 1920.
            EPL_logger lg = fresh_logger(uint32_t(layout));
            Buffer b(EPL_FULL_MARK);
            start_EPL_logger_UL(&lg, b.data());
            write_EPL_logger(&lg, type, src.data(), n);
            for (int i = 0; i < EPL_FULL_MARK; ++i) {
                const bool inside = i >= off && i < off + n;
                ASSERT_EQ(b.w[i], inside ? uint16_t(src[i - off]) : kSentinel)
                    << "layout " << layout << " type " << type << " word " << i;
            }
        }
    }
}

TEST(EplRecords, TwentyFourBitRecordsAreWordPairsLowWordFirst) {
    const int n = 960;  // samples; 2n words
    std::vector<int32_t> src(n);
    // Alternating signs exercise the sign extension in the high word. The largest magnitude,
    // 0x123456 + 977 * 959 = 2129989, still fits a signed 24-bit sample.
    for (int i = 0; i < n; ++i) src[i] = (i % 2 ? -1 : 1) * (0x123456 + 977 * i);
    for (int type : {EPL_UL_IN_CH0, EPL_IN_CH1_32, EPL_OUT_CH0_32, EPL_OUT_CH1_32}) {
        EPL_logger lg = fresh_logger(0);
        // Some of these areas lie beyond EPL_FULL_MARK. With the limit left at the 16-bit size
        // their records would be dropped, as the overlong-record test shows.
        lg.buf_words = EPL_FULL_MARK_24;
        Buffer b(EPL_FULL_MARK_24);
        start_EPL_logger_UL(&lg, b.data());
        // The length counts 16-bit words, so 960 samples are passed as 1920.
        write_EPL_logger(&lg, type, src.data(), 2 * n);
        const int off = expected_offsets(0)[type];
        for (int i = 0; i < n; ++i) {
            const uint32_t v = uint32_t(src[i]);
            ASSERT_EQ(b.w[off + 2 * i], uint16_t(v & 0xFFFF)) << type << " " << i;
            ASSERT_EQ(b.w[off + 2 * i + 1], uint16_t(v >> 16)) << type << " " << i;
        }
        // For a record that ends exactly at EPL_FULL_MARK_24 this reads the first guard word,
        // which is still inside the vector.
        EXPECT_EQ(b.w[off + 2 * n], kSentinel);
        if (off > 0) {
            EXPECT_EQ(b.w[off - 1], kSentinel);
        }
        EXPECT_TRUE(b.guard_intact());
    }
}

TEST(EplRecords, SubFrameOffsetShiftsEveryRecord) {
    EPL_logger lg = fresh_logger(0);
    Buffer b(EPL_FULL_MARK);
    start_EPL_logger_UL(&lg, b.data());
    // Moves the record from 960 to 1040, so its neighbours at 1039 and 1044 must stay untouched.
    lg.sub = 80;
    const int16_t src[4] = {1, 2, 3, 4};
    write_EPL_logger(&lg, EPL_UL_FE_CH1, src, 4);  // offset 960
    EXPECT_EQ(b.w[959 + 80], kSentinel);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b.w[960 + 80 + i], src[i]);
    EXPECT_EQ(b.w[964 + 80], kSentinel);
}

TEST(EplRecords, NothingIsWrittenWithoutBufferOrOffset) {
    std::vector<int16_t> src(320, 0x1111);
    EPL_logger lg = fresh_logger(7);
    Buffer b(EPL_FULL_MARK);
    // A frame with a buffer, then a frame without one: the old buffer is not touched.
    start_EPL_logger_UL(&lg, b.data());
    // The second start has to replace the stored pointer even though the new one is null;
    // otherwise the writes below would land in the previous frame's buffer.
    start_EPL_logger_UL(&lg, nullptr);
    for (int t = 0; t < EPL_RECORD_TYPES; ++t) write_EPL_logger(&lg, t, src.data(), 320);
    // With no buffer the call has to return before it reads the control record, which is null
    // here.
    end_EPL_logger(&lg, nullptr);
    // Types without an offset in layout 7, and types outside the table.
    start_EPL_logger_DL(&lg, b.data());
    for (int t : {2, 3, 4, 8, 9, 11, 12, -1, 20, 1000}) write_EPL_logger(&lg, t, src.data(), 320);
    // This type has offset 0 in layout 7, so only the length can stop these two writes.
    write_EPL_logger(&lg, EPL_UL_IN_CH0, src.data(), 0);
    write_EPL_logger(&lg, EPL_UL_IN_CH0, src.data(), -5);
    for (uint16_t w : b.w) ASSERT_EQ(w, kSentinel);
}

TEST(EplRecords, OverlongRecordIsCutAtTheBufferEnd) {
    EPL_logger lg = fresh_logger(0);
    Buffer b(EPL_FULL_MARK);
    // From offset 2880, 8000 words would run to 10880, past the guard as well. Only the first 1920
    // fit.
    std::vector<int16_t> src(8000);
    for (size_t i = 0; i < src.size(); ++i) src[i] = int16_t(i);
    start_EPL_logger_UL(&lg, b.data());
    write_EPL_logger(&lg, EPL_REF_CLIP, src.data(), int32_t(src.size()));  // offset 2880
    for (int i = 2880; i < EPL_FULL_MARK; ++i) ASSERT_EQ(b.w[i], uint16_t(i - 2880)) << i;
    EXPECT_TRUE(b.guard_intact());
    // A 24-bit area beyond a 16-bit buffer is not written at all.
    write_EPL_logger(&lg, EPL_OUT_CH1_32, src.data(), 100);
    EXPECT_TRUE(b.guard_intact());
}

TEST(EplStart, ParamsUpdatedFlagsReachInfo67OnceAndAreCleared) {
    EPL_logger lg = fresh_logger(0);
    lg.ul_params_updated = lg.dl_params_updated = 0;
    update_EPL_logger(&lg);
    EXPECT_EQ(lg.ul_params_updated, 1);
    EXPECT_EQ(lg.dl_params_updated, 1);
    // Opposite gate values show which direction filled info[61]: 1 after the uplink start, 0 after
    // the downlink start.
    lg.ul_enh_start_flag = 1;
    lg.dl_enh_start_flag = 0;

    uint16_t buf[8];
    start_EPL_logger_UL(&lg, buf);
    EXPECT_EQ(lg.buf, buf);
    EXPECT_EQ(lg.info[67], 1);
    EXPECT_EQ(lg.info[61], 1);
    // A start consumes only the flag of its own direction, which is why the downlink start further
    // down can still report 1.
    EXPECT_EQ(lg.ul_params_updated, 0);
    EXPECT_EQ(lg.dl_params_updated, 1);

    start_EPL_logger_UL(&lg, buf);
    EXPECT_EQ(lg.info[67], 0);

    start_EPL_logger_DL(&lg, buf);  // the downlink flag is still pending
    EXPECT_EQ(lg.info[67], 1);
    EXPECT_EQ(lg.info[61], 0);
    EXPECT_EQ(lg.dl_params_updated, 0);
    // A null buffer still refreshes info[67] and replaces the stored pointer.
    start_EPL_logger_DL(&lg, nullptr);
    EXPECT_EQ(lg.info[67], 0);
    EXPECT_EQ(lg.buf, nullptr);
}

// Modes and I/O formats with the bytes the host reads, and a layout to log them with.
struct ModeCase {
    uint32_t mode;
    uint16_t pcm24;
    uint16_t bytes;
    uint32_t layout;
};
// The sizes are bytes of 16-bit words: 9600 is 4800 words, 11520 is 5760 and 17280 is 8640. Only a
// pcm24 of exactly 1 asks for the large size, as the row with 2 shows. The two-mic mode gets more
// room than the others only in the 16-bit format.
const ModeCase kModeCases[] = {{ENH_MODE_SPEECH_16K, 0, 9600, 0},
                               {ENH_MODE_SPEECH_16K, 1, 17280, 7},
                               {ENH_MODE_SPEECH_NATIVE, 0, 9600, 11},
                               {ENH_MODE_SPEECH_NATIVE, 1, 17280, 15},
                               {ENH_MODE_RECORD_STEREO, 1, 17280, 0},
                               {ENH_MODE_DUAL_NR, 2, 9600, 7},
                               {ENH_MODE_TWO_MIC_ASR, 0, 11520, 0},
                               {ENH_MODE_TWO_MIC_ASR, 1, 17280, 11},
                               {ENH_MODE_LOW_LATENCY, 0, 9600, 0},
                               {ENH_MODE_LOW_LATENCY, 1, 17280, 0},
                               {77, 0, 9600, 0}};

TEST(EplDataSize, PerModeAndPcm24) {
    for (const ModeCase& c : kModeCases) {
        EXPECT_EQ(EPL_frame_data_size(c.mode, c.pcm24), c.bytes) << c.mode << " " << c.pcm24;
    }
}

// ---- frame close on a context laid out by ENH_API_Alloc ----------------------------

struct Instance {
    // The instance owns the host memory and both control records; ctx and ctx2 are plain pointers
    // that the allocation provides and that are not freed here.
    std::unique_ptr<unsigned char[]> block;
    std::unique_ptr<ENH_ctrl[]> rec{new ENH_ctrl[2]};
    SCH_ctx* ctx = nullptr;
    SCH_ctx* ctx2 = nullptr;

    // The fill byte sets what the host block contains before the allocation, so a test can show
    // whether leftover bytes reach the log. The allocation is given rec[0] alone and finds the
    // second record as the next array element, so both are prepared first.
    explicit Instance(uint32_t mode, unsigned char fill = 0xA5) {
        const size_t size = size_t(ENH_API_Get_Memory());
        block.reset(new unsigned char[size]);
        std::memset(block.get(), fill, size);
        std::memset(rec.get(), 0, 2 * sizeof(ENH_ctrl));
        for (int r = 0; r < 2; ++r) {
            rec[r].app_mode = mode;
            rec[r].mem_size = int32_t(size);
        }
        EXPECT_EQ(ENH_API_Alloc(&rec[0], block.get()), 1);
        ctx = rec[0].p_sch;
        // In the other modes ctx2 stays null and setup runs for record 0 alone.
        ctx2 = mode == ENH_MODE_TWO_MIC_ASR ? rec[1].p_sch : nullptr;
        for (int r = 0; r < (ctx2 != nullptr ? 2 : 1); ++r) setup(r, 16000);
    }

    // Host data with a distinct value in every logged word, the context aimed at its rate set.
    void setup(int r, int32_t rate) {
        ENH_ctrl& h = rec[r];
        SCH_ctx* c = r == 0 ? ctx : ctx2;
        // Shifts many values of the second record by 0x100, so a header filled from the wrong
        // record is noticed: common_params[3] is 0x4003 in the first and 0x4103 in the second.
        const uint16_t base = uint16_t(r * 0x100);
        c->app_mode = h.app_mode;  // the mode the instance was initialised in
        c->mr_sb->sw_gain[0] = r == 0 ? 1234 : 999;
        c->mr_sb->sw_gain[1] = r == 0 ? 2345 : 888;
        h.sample_rate = rate;
        h.frame_ms = 20;
        h.feature_bits = 0x12340185u + base;
        h.agc_gain = -3 - r;
        h.device_flags = 0x10005u + base;
        for (int s = 0; s < 3; ++s)
            for (int i = 0; i < 48; ++i) h.rate_params[s][i] = uint16_t(1000 * (s + 1) + i + base);
        for (int i = 0; i < 12; ++i) h.common_params[i] = uint16_t(0x4000 + i + base);
        for (int i = 0; i < 76; ++i) h.cal_data[i] = uint16_t(0x5000 + i + base);
        for (int s = 0; s < 3; ++s)
            for (int k = 0; k < 2; ++k)
                for (int i = 0; i < 90; ++i)
                    h.fir_coef[s][k][i] = int16_t(-(s * 1000 + k * 100 + i + base));
        for (int s = 0; s < 3; ++s)
            for (int k = 0; k < 2; ++k)
                for (int i = 0; i < 20; ++i) h.mic_iir_coef[s][k][i] = int16_t(0x600 + 64 * k + i);
        for (int s = 0; s < 3; ++s)
            for (int k = 0; k < 2; ++k)
                for (int i = 0; i < 42; ++i) h.eq_coef[s][k][i] = int16_t(0x700 + 64 * k + i);
        for (int i = 0; i < 32; ++i) h.eq_common[i] = int16_t(0x800 + i);
        for (int e = 0; e < 2; ++e)
            for (int i = 0; i < 120; ++i) h.ext_params[e][i] = uint16_t(0x900 + 0x100 * e + i);
        // Upper and lower halves differ, which shows that the info block takes the lower ones:
        // 0x1111 from this word and 0x3333 from host_info[2].
        h.host_info[0] = 0xAAAA1111u;
        h.host_info[1] = 0x0000F123u;  // bit 14 set
        h.host_info[2] = 0xBBBB3333u;
        h.host_info[3] = 0xCCCC0044u;
        h.out_select = 0x20002u;
        h.tnr_level = 5;
        h.pcm24 = 0;

        // Set 0 serves 8000 Hz, set 1 serves 16000 Hz and set 2 the remaining rates. Only the
        // first two have a block of extended parameters, so ext is null for set 2.
        const int set = rate == 8000 ? 0 : (rate == 16000 ? 1 : 2);
        c->p_params.rate = h.rate_params[set];
        c->p_params.fir = h.fir_coef[set][0];
        c->p_params.cal = h.cal_data;
        c->p_params.ext = set < 2 ? h.ext_params[set] : nullptr;
        c->p_params.mic1_iir = h.mic_iir_coef[set][0];
        c->p_params.mic2_iir = h.mic_iir_coef[set][1];
        c->p_params.ul_eq = h.eq_coef[set][0];
        c->p_params.dl_eq = h.eq_coef[set][1];
        c->p_params.eq_common = h.eq_common;
        // The processing rate stays at 16000 whatever the host rate is, so a choice made by the
        // wrong one of the two shows up.
        c->proc_rate = 16000;
        c->run_flags = uint16_t(0x0601 + base);
        c->sqos_mode = 0;
        c->dmnr_on = c->dmnr_spk_mode = c->dmnr_active = c->dmnr_info_log = 0;
        c->epl_pos = c->epl_last = 0;
        init_param_parser(&c->parser);
        set_module_activities(&c->parser, h.app_mode);
        // Init comes first because it resets the record; update then raises the parameter flags
        // that make the first start report 1 in info[67].
        init_EPL_logger(&c->epl, h.common_params[0]);
        update_EPL_logger(&c->epl);
        c->epl.ul_enh_start_flag = 1;  // the frame entries set the gates before each start
        c->epl.dl_enh_start_flag = 0;
    }

    EPL_logger* lg() { return &ctx->epl; }

    // Runs one uplink frame in order: the start stores the buffer and takes flag and gate, the
    // frame start sets position and data size, and the close writes the rest. No audio record is
    // written, so words outside the headers, sync words and info block keep their prefill.
    void close_frame(uint16_t* buf) {
        start_EPL_logger_UL(lg(), buf);
        EPL_frame_start(ctx, rec[0].app_mode, rec[0].pcm24);
        end_EPL_logger(lg(), &rec[0]);
    }
};

// Expected header word h + k for record r, or -1 where the header leaves the word alone.
int expected_header_word(const ENH_ctrl& h, const SCH_ctx& c, int k) {
    // The log holds 16-bit words, so wide fields contribute their low half: feature_bits
    // 0x12340185 is expected as 0x0185. The real values returned here are never negative, which
    // leaves -1 free to mark an untouched word.
    const int set = h.sample_rate == 16000 ? 1 : (h.sample_rate == 8000 ? 0 : 2);
    static const uint16_t tags[] = {0x6096, 0x6030, 0x6080, 0x6019, 0x600B, 0x6020};
    if (k == 0) return uint16_t(h.app_mode);
    if (k == 1) return uint16_t(h.feature_bits);
    if (k == 2) return uint16_t(h.agc_gain);
    if (k == 3) return uint16_t(h.sample_rate);
    if (k == 4) return uint16_t(h.frame_ms);
    if (k == 5) return uint16_t(h.device_flags);
    if (k == 7) return 1234;  // instance 0's microphone gains, in every header
    if (k == 8) return 2345;
    // Each run subtracts its first position: k = 60 falls into the common parameters and yields
    // common_params[3]. The bounds from 9 to 330 must join without a gap, because a missed
    // position would fall through to -1 and demand a sentinel.
    if (k >= 9 && k <= 56) return h.rate_params[set][k - 9];
    if (k >= 57 && k <= 68) return h.common_params[k - 57];
    if (k >= 69 && k <= 144) return h.cal_data[k - 69];
    if (k >= 145 && k <= 234) return uint16_t(h.fir_coef[set][0][k - 145]);
    if (k >= 235 && k <= 324) return uint16_t(h.fir_coef[set][1][k - 235]);
    if (k >= 325 && k <= 330) return tags[k - 325];
    if (k == 332) return 0x6049;
    if (k == 333) return 0x601E;
    if (k == 336) return 0x605E;
    if (k == 337) return 0x600B;
    if (k == 341) return c.run_flags;
    if (k >= 342 && k <= 349) return 0;
    if (k == 350) return uint16_t(h.out_select);
    if (k == 351) return uint16_t(h.tnr_level);
    if (k == 352) return h.pcm24;
    return -1;
}

TEST(EplClose, HeaderSyncAndInfoAtTheirPositions) {
    Instance in(ENH_MODE_SPEECH_16K);
    Buffer b(EPL_FULL_MARK);
    in.close_frame(b.data());
    const ENH_ctrl& h = in.rec[0];

    for (int k = 0; k < EPL_HEADER_WORDS; ++k) {
        const int want = expected_header_word(h, *in.ctx, k);
        ASSERT_EQ(b.w[EPL_HEADER_POS + k], want < 0 ? kSentinel : uint16_t(want)) << "h+" << k;
    }
    EXPECT_EQ(b.w[EPL_SYNC_POS], EPL_SYNC_WORD);
    // Words the close never writes keep the host's content.
    for (int i = 0; i < EPL_HEADER_POS; ++i) ASSERT_EQ(b.w[i], kSentinel) << i;
    for (int i = EPL_HEADER_POS + EPL_HEADER_WORDS; i < EPL_SYNC_POS; ++i)
        ASSERT_EQ(b.w[i], kSentinel) << i;
    EXPECT_EQ(b.w[EPL_SYNC_POS + 1], kSentinel);
    // Runs to the end of the vector, so the guard words are covered too.
    for (int i = EPL_INFO_POS + EPL_INFO_WORDS; i < int(b.w.size()); ++i)
        ASSERT_EQ(b.w[i], kSentinel) << i;

    // The info block in the buffer is the context's copy.
    for (int i = 0; i < EPL_INFO_WORDS; ++i)
        ASSERT_EQ(b.w[EPL_INFO_POS + i], in.lg()->info[i]) << i;

    const uint16_t* info = in.lg()->info;
    const uint16_t* rate = h.rate_params[1];
    const uint16_t* ext = h.ext_params[1];  // no valid tag: extended words not logged
    // Positions not set below are expected to be 0. Among them are 65, 68 and 102 to 111, the last
    // because setup clears the flags that ask for the dual-mic status.
    std::vector<int> want(EPL_INFO_WORDS, 0);
    // The 48 rate words are logged in two runs, the first 16 here and the other 32 from info word
    // 70 on.
    for (int i = 0; i < 16; ++i) want[i] = rate[i];
    for (int i = 0; i < 12; ++i) want[16 + i] = h.common_params[i];
    for (int i = 0; i < 5; ++i) want[28 + i] = uint16_t(h.fir_coef[1][0][i]);
    for (int i = 0; i < 5; ++i) want[33 + i] = uint16_t(h.fir_coef[1][1][i]);
    const int tags[16] = {0x6096, 0x6030, 0x6080, 0x6019, 0x6030, 0x6020, 0, 0,
                          0x601E, 0,      0,      0x6025, 0x601C, 0x601C, 0, 0};
    for (int i = 0; i < 16; ++i) want[38 + i] = tags[i];
    want[54] = h.cal_data[32];
    want[55] = h.cal_data[33];
    want[56] = h.cal_data[50];
    want[57] = 0;
    want[60] = in.ctx->run_flags;
    want[61] = 1;  // the uplink gate
    want[62] = 0xFFFF;
    want[63] = 0x3333;
    want[64] = 0x1111;
    // Two host words meet here: bit 14 comes from host_info[1], whose other bits must not appear,
    // and 0x0044 is the low half of host_info[3].
    want[66] = 0x4000 + 0x0044;
    want[67] = 1;  // first frame after the update
    want[69] = uint16_t(h.agc_gain);
    for (int i = 0; i < 32; ++i) want[70 + i] = rate[16 + i];
    for (int i = 0; i < 5; ++i) want[112 + i] = uint16_t(h.mic_iir_coef[1][0][i]);
    for (int i = 0; i < 5; ++i) want[117 + i] = uint16_t(h.mic_iir_coef[1][1][i]);
    for (int i = 0; i < 4; ++i) want[122 + i] = uint16_t(h.eq_coef[1][0][i]);
    for (int i = 0; i < 4; ++i) want[126 + i] = uint16_t(h.eq_coef[1][1][i]);
    // 0x10005 arrives as 0x0005, and the service level of 0 set by setup adds nothing.
    want[130] = uint16_t(h.device_flags);
    for (int i = 0; i < 4; ++i) want[131 + i] = uint16_t(h.eq_common[i]);
    (void)ext;
    for (int i = 0; i < EPL_INFO_WORDS; ++i) EXPECT_EQ(info[i], want[i]) << "info " << i;
}

TEST(EplClose, ExtendedWordsOnlyFromAValidBlockOfTheHostRate) {
    struct Case {
        int32_t rate;
        bool tag;
        uint16_t ext4;
        bool logged;
    };
    // Tag and host rate decide together: 48000 and 32000 have no extended block, so their rows
    // stay unlogged even though both blocks carry the tag.
    const Case cases[] = {{16000, true, 0x77, true},  {8000, true, 0x55, true},
                          {16000, true, 0, true},     {16000, false, 0x77, false},
                          {48000, true, 0x77, false}, {32000, true, 0x77, false}};
    for (const Case& c : cases) {
        Instance in(ENH_MODE_SPEECH_NATIVE);
        // The constructor has already run setup for 16000. This second run points the parameters
        // at the set of the tested rate and initialises the logger again.
        in.setup(0, c.rate);
        ENH_ctrl& h = in.rec[0];
        const int e = c.rate == 8000 ? 0 : 1;
        for (int s = 0; s < 2; ++s) {
            if (c.tag) h.ext_params[s][43] = PARAM_VALID_TAG;
            h.ext_params[s][4] = c.ext4;
        }
        Buffer b(EPL_FULL_MARK);
        in.close_frame(b.data());
        const uint16_t* info = in.lg()->info;
        const uint16_t* x = h.ext_params[e];
        const int idx[] = {2, 3, 10, 11, 12, 20, 21, 22, 23};
        EXPECT_EQ(info[58], c.logged ? x[0] : 0) << c.rate;
        EXPECT_EQ(info[59], c.logged ? x[1] : 0) << c.rate;
        for (int i = 0; i < 9; ++i) EXPECT_EQ(info[135 + i], c.logged ? x[idx[i]] : 0) << c.rate;
        // Within a logged block, word 4 overrides cal_data[50] only from 1 upwards: 0x77 replaces
        // it, 0 leaves the calibration value in place.
        const bool replaced = c.logged && c.ext4 >= 1;
        EXPECT_EQ(info[56], replaced ? c.ext4 : h.cal_data[50]) << c.rate;
    }
}

TEST(EplClose, TwoInstancesWriteTwoHeadersAndTwoSyncWords) {
    Instance in(ENH_MODE_TWO_MIC_ASR);
    ASSERT_NE(in.ctx2, nullptr);
    Buffer b(11520 / 2);
    // The frame is closed through the first context alone, and that one call has to write the
    // second instance's header and sync word as well.
    in.close_frame(b.data());
    EXPECT_EQ(in.ctx->EPL_data_size, 11520);
    for (int r = 0; r < 2; ++r) {
        const int h = r == 0 ? EPL_HEADER_POS : EPL_HEADER_POS_2;
        const SCH_ctx& c = r == 0 ? *in.ctx : *in.ctx2;
        for (int k = 0; k < EPL_HEADER_WORDS; ++k) {
            const int want = expected_header_word(in.rec[r], c, k);
            ASSERT_EQ(b.w[h + k], want < 0 ? kSentinel : uint16_t(want)) << r << " h+" << k;
        }
    }
    // Both headers carry instance 0's microphone gains.
    EXPECT_EQ(b.w[EPL_HEADER_POS_2 + 7], epl_src_ul_sw_gain(in.ctx, 0));
    EXPECT_EQ(b.w[EPL_HEADER_POS_2 + 8], epl_src_ul_sw_gain(in.ctx, 1));
    EXPECT_EQ(b.w[EPL_SYNC_POS], EPL_SYNC_WORD);
    EXPECT_EQ(b.w[EPL_SYNC_POS_2], EPL_SYNC_WORD);
    EXPECT_EQ(b.w[EPL_SYNC_POS_2 - 1], kSentinel);
    EXPECT_EQ(b.w[EPL_SYNC_POS_2 + 1], kSentinel);
    EXPECT_TRUE(b.guard_intact());
}

TEST(EplClose, InfoWord130CarriesDeviceFlagsAndServiceLevel) {
    Instance in(ENH_MODE_SPEECH_16K);
    // The flags sit below the service level: 0x3 | 2 << 3 is 0x13. A level of 7 is cut to 3 and
    // gives 0x1B, so it cannot spill into bit 5.
    in.rec[0].device_flags = 0x3;
    in.ctx->sqos_mode = 2;
    Buffer b(EPL_FULL_MARK);
    in.close_frame(b.data());
    EXPECT_EQ(in.lg()->info[130], 0x3 | (2 << 3));
    in.ctx->sqos_mode = 7;  // only two bits of the service level are logged
    in.close_frame(b.data());
    EXPECT_EQ(in.lg()->info[130], 0x3 | (3 << 3));
}

TEST(EplClose, DualMicStatusIsGatheredOnlyWhenLoggingIsAsked) {
    struct Case {
        uint16_t info_log, dmnr_on, spk, active;
        int32_t proc_rate;
        bool gathered;
    };
    // dmnr_info_log and dmnr_on must both be set. With dmnr_spk_mode on, a processing rate of
    // 32000 also prevents the gathering. dmnr_active makes no difference, as the first two rows
    // show.
    const Case cases[] = {
        {1, 1, 0, 1, 16000, true},  {1, 1, 0, 0, 16000, true},  {1, 1, 1, 1, 16000, true},
        {1, 1, 1, 1, 32000, false}, {0, 1, 0, 1, 16000, false}, {1, 0, 0, 0, 16000, false},
    };
    for (const Case& c : cases) {
        Instance in(ENH_MODE_SPEECH_16K);
        static DMNR_spk_bankB spk{};
        static PF_spk pf{};
        spk.frame_main_mic = DMNR_MAIN_MIC2;
        spk.pf = &pf;
        // The loudspeaker bank is attached in each case, so whether its microphone appears in
        // info[104] depends on dmnr_spk_mode alone.
        in.ctx->dmnr_spk = &spk;
        in.ctx->carved_variant = SCH_CARVED_SPEAKER;
        in.ctx->dmnr_info_log = c.info_log;
        in.ctx->dmnr_on = c.dmnr_on;
        in.ctx->dmnr_spk_mode = c.spk;
        in.ctx->dmnr_active = c.active;
        in.ctx->proc_rate = c.proc_rate;
        // The close does not clear these words when nothing is gathered. The pattern therefore
        // survives in that case, and a full packing has to replace it in all ten.
        for (int i = 102; i <= 111; ++i) in.lg()->info[i] = 0xBEEF;
        Buffer b(EPL_FULL_MARK);
        in.close_frame(b.data());
        const uint16_t* info = in.lg()->info;
        if (!c.gathered) {
            for (int i = 102; i <= 111; ++i) EXPECT_EQ(info[i], 0xBEEF) << i;
            continue;
        }
        // The loudspeaker variant logs the bank's main microphone (30000 -> code 3).
        EXPECT_EQ(info[104] & 15, c.spk ? 3 : 0);
        for (int i = 102; i <= 111; ++i) EXPECT_NE(info[i], 0xBEEF) << i;
    }
    // Without module 6 nothing is gathered.
    Instance in(ENH_MODE_RECORD_MONO);
    // Both flags are on, so only the mode given to the instance can keep the pattern in place.
    in.ctx->dmnr_info_log = in.ctx->dmnr_on = 1;
    in.ctx->dmnr_spk_mode = 0;
    for (int i = 102; i <= 111; ++i) in.lg()->info[i] = 0xBEEF;
    Buffer b(EPL_FULL_MARK);
    in.close_frame(b.data());
    for (int i = 102; i <= 111; ++i) EXPECT_EQ(in.lg()->info[i], 0xBEEF) << i;
}

TEST(EplClose, NullBufferWritesNothingAndLeavesInfo) {
    Instance in(ENH_MODE_SPEECH_16K);
    start_EPL_logger_UL(in.lg(), nullptr);
    end_EPL_logger(in.lg(), &in.rec[0]);
    // A filled info block holds 0xFFFF in word 62, so 0 shows that the close stopped before
    // filling it.
    EXPECT_EQ(in.lg()->info[62], 0);  // the info block was not filled
}

TEST(EplClose, HostBlockContentDoesNotReachTheLog) {
    std::vector<uint16_t> logs[2];
    const unsigned char fills[2] = {0x00, 0xA5};
    for (int k = 0; k < 2; ++k) {
        // The same frame is logged once from a block of zeros and once from a block of 0xA5 bytes.
        // A logged field that neither the allocation nor setup initialises would differ between
        // the two.
        Instance in(ENH_MODE_TWO_MIC_ASR, fills[k]);
        Buffer b(11520 / 2);
        in.close_frame(b.data());
        logs[k] = b.w;
    }
    ASSERT_EQ(logs[0].size(), logs[1].size());
    for (size_t i = 0; i < logs[0].size(); ++i) ASSERT_EQ(logs[0][i], logs[1][i]) << i;
}

// Every record of every path, at the longest frame, plus the close: nothing passes the
// size the host was told to provide.
TEST(EplBounds, NothingIsWrittenPastTheDataSize) {
    // 20000 samples are 40000 words, the longest length requested below. Each sample has the low
    // word 0x0304 and the high word 0x0102.
    std::vector<int32_t> src(20000, 0x01020304);
    for (const ModeCase& c : kModeCases) {
        Instance in(c.mode);
        in.rec[0].pcm24 = c.pcm24;
        in.rec[0].common_params[0] = uint16_t(c.layout);
        // Setup used 0x4000 as the first common parameter, which selects layout 0, so the logger
        // is initialised again for the layout of this row.
        init_EPL_logger(in.lg(), c.layout);
        const size_t words = c.bytes / 2;
        const bool wide = c.pcm24 == 1;
        Buffer b(words);
        for (int frame = 0; frame < 6; ++frame) {
            start_EPL_logger_UL(in.lg(), b.data());
            EPL_frame_start(in.ctx, c.mode, c.pcm24);
            for (int t = 0; t < EPL_RECORD_TYPES; ++t) {
                // The lengths are 960 samples of 16 bits, then 960 samples as word pairs, then a
                // length that has to be cut from whichever offset it starts.
                write_EPL_logger(in.lg(), t, src.data(), 960);
                write_EPL_logger(in.lg(), t, src.data(), 1920);
                write_EPL_logger(in.lg(), t, src.data(), 40000);
            }
            if (c.mode == ENH_MODE_LOW_LATENCY)
                EPL_subframe_advance(in.ctx, wide ? 1920 : 960, wide ? 1920 : 960, c.pcm24);
            // Outside low-latency mode the frame start already puts the position at the mark, so
            // the close runs each time. In low-latency mode the advance decides.
            if (in.ctx->epl_pos == (wide ? EPL_FULL_MARK_24 : EPL_FULL_MARK))
                end_EPL_logger(in.lg(), &in.rec[0]);
            if (c.mode == ENH_MODE_LOW_LATENCY) EPL_subframe_flush(in.ctx);
            // The downlink pass reuses the buffer after the flush, so a position or shift left
            // from the uplink must not carry its writes past the end.
            start_EPL_logger_DL(in.lg(), b.data());
            write_EPL_logger(in.lg(), EPL_DL_IN, src.data(), 960);
            end_EPL_logger(in.lg(), &in.rec[0]);
            ASSERT_TRUE(b.guard_intact()) << c.mode << " pcm24 " << c.pcm24 << " frame " << frame;
        }
        // Offsets and buffer length are even, so the last word is the high half of a sample. For a
        // 17280-byte frame this also requires the write limit to have grown beyond 4800 words.
        EXPECT_EQ(b.w[words - 1], 0x0102) << c.mode;  // the overlong records reached the end
    }
}

// ---- low-latency sub-frames ------------------------------------------------------------

TEST(EplSubFrames, RecordsCollectOverFramesAndAreHandedOverFromTheStart) {
    Instance in(ENH_MODE_LOW_LATENCY);
    Buffer b(EPL_FULL_MARK);
    // Four records of 80 samples fill one logged area of 320.
    const int n = 80, s = 320;  // 5 ms frames at 16 kHz
    std::vector<int16_t> frame(n);
    std::vector<int> sizes, subs;
    for (int f = 0; f < 5; ++f) {
        start_EPL_logger_UL(in.lg(), b.data());
        EPL_frame_start(in.ctx, ENH_MODE_LOW_LATENCY, 0);
        EXPECT_EQ(in.ctx->EPL_data_size, 9600);
        subs.push_back(in.lg()->sub);
        // Values differ between frames, 0 to 79 and then 100 to 179, so a record left over at the
        // buffer start cannot pass for the new one.
        for (int i = 0; i < n; ++i) frame[i] = int16_t(100 * f + i);
        write_EPL_logger(in.lg(), EPL_UL_IN_CH0, frame.data(), n);
        // Moves the position on by one record and closes the frame when a further one would not
        // fit. At a shift of 160, 160 + 80 + 80 equals 320 and the frame stays open; at 240 the
        // sum is 400 and it closes.
        EPL_subframe_advance(in.ctx, n, s, 0);
        const bool closes = in.ctx->epl_pos == EPL_FULL_MARK;
        EXPECT_EQ(closes, f == 3) << f;  // 240 + 80 + 80 passes 320
        if (closes) {
            // The advance has already set the size, in bytes, from the last hand-over up to the
            // mark: 2 * (4800 - 240) = 9120.
            EXPECT_EQ(in.ctx->EPL_data_size, 2 * (EPL_FULL_MARK - 240));
            end_EPL_logger(in.lg(), &in.rec[0]);
            EXPECT_EQ(b.w[EPL_SYNC_POS], EPL_SYNC_WORD);
        }
        // Moves the words added since the last hand-over to the start of the buffer and leaves
        // their size in bytes for the host, 2 * 80 = 160 while the frame is open.
        EPL_subframe_flush(in.ctx);
        sizes.push_back(in.ctx->EPL_data_size);
        if (!closes) {
            // This frame's record now heads the buffer.
            for (int i = 0; i < n; ++i) ASSERT_EQ(int16_t(b.w[i]), frame[i]) << f << " " << i;
        } else {
            // The tail from the last hand-over to the full mark moves to the start.
            for (int i = 0; i < n; ++i) ASSERT_EQ(int16_t(b.w[i]), frame[i]) << i;
            // The sync word moves down with the tail, by the 240 words that were handed over
            // before.
            EXPECT_EQ(b.w[EPL_SYNC_POS - 240], EPL_SYNC_WORD);
        }
    }
    // The shift is read right after each frame start: it grows by 80 per record and is back at 0
    // for the frame after the close.
    EXPECT_EQ(subs, (std::vector<int>{0, 80, 160, 240, 0}));
    EXPECT_EQ(sizes, (std::vector<int>{160, 160, 160, 2 * (EPL_FULL_MARK - 240), 160}));
    EXPECT_TRUE(b.guard_intact());
}

TEST(EplSubFrames, OtherModesLogAFullFrame) {
    Instance in(ENH_MODE_RECORD_MONO);
    // A leftover position that the frame start has to replace with the full mark, not add to.
    in.ctx->epl_pos = 123;
    EPL_frame_start(in.ctx, ENH_MODE_RECORD_MONO, 1);
    EXPECT_EQ(in.ctx->epl_pos, EPL_FULL_MARK_24);
    EXPECT_EQ(in.ctx->EPL_data_size, 17280);
    EPL_frame_start(in.ctx, ENH_MODE_RECORD_MONO, 0);
    EXPECT_EQ(in.ctx->epl_pos, EPL_FULL_MARK);
    EXPECT_EQ(in.ctx->EPL_data_size, 9600);
    EXPECT_EQ(in.lg()->sub, 0);
}

}  // namespace
