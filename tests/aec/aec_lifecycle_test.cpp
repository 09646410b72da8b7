/*
 * Checks how the echo canceller's records are sized, linked, initialised, reset and copied. A
 * fixture lays the records out in one host block, and the tests then run init, store settings, run
 * reset and inspect the fields. That order matters: reset acts on settings stored after init, and
 * the second record's reset takes its bias from a band of the first, which has to be reset before
 * it. The bias table and the additional-shadow tap count are shared by all instances, so the later
 * tests interleave resets of two instances. The last tests copy an instance and check that its
 * pointers follow it.
 */
#include "aec/aec_lifecycle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <vector>

#include "ZorSpeechEnh.h"
#include "aec/aec_struct.h"
#include "core/sch_ctx.h"

namespace {

// Non-zero, so a field left alone can be told from a cleared one. As a 16-bit word it reads 23130,
// which no check here expects as an initial value.
constexpr unsigned char kFill = 0x5A;

// A host block laid out by ENH_API_Alloc, with every record pre-filled so that
// the tests see exactly what init and reset write. The process-wide tables are
// restored afterwards.
struct AecContext : ::testing::Test {
    size_t size = size_t(ENH_API_Get_Memory());
    // The extra element covers a size that is not a multiple of 8, and the 64-bit element type
    // gives the block 8-byte alignment.
    std::unique_ptr<uint64_t[]> raw{new uint64_t[size / 8 + 1]};
    // Two records, because the two-microphone mode creates two contexts.
    std::unique_ptr<ENH_ctrl[]> rec{new ENH_ctrl[2]};
    SCH_ctx* ctx = nullptr;
    uint16_t saved_bias[17];
    uint16_t saved_add_taps = 0;

    void SetUp() override {
        std::memcpy(saved_bias, sb_pwr_bias, sizeof saved_bias);
        saved_add_taps = num_taps_additional_shadow;
        lay_out(ENH_MODE_SPEECH_16K);
    }
    void TearDown() override {
        std::memcpy(sb_pwr_bias, saved_bias, sizeof saved_bias);
        num_taps_additional_shadow = saved_add_taps;
    }
    void lay_out(uint32_t mode) {
        // Runs again whenever a test changes the mode, so each layout starts from the same
        // pattern. Context pointers taken from an earlier layout have to be fetched again from
        // rec.
        std::memset(raw.get(), kFill, size);
        std::memset(rec.get(), 0, 2 * sizeof(ENH_ctrl));
        rec[0].app_mode = rec[1].app_mode = mode;
        rec[0].mem_size = rec[1].mem_size = int32_t(size);
        ASSERT_EQ(ENH_API_Alloc(&rec[0], raw.get()), 1);
        ctx = rec[0].p_sch;
        // Selects the short filters for tests that call the reset directly. Only the first context
        // is set here; the second gets its mode from init_and_reset.
        ctx->long_filter_on = 0;
    }
    AEC_struct* aec() { return ctx->aec; }
    AEC2_struct* aec2() { return ctx->aec2; }
    // Init, then a reset with the given settings.
    void init_and_reset(SCH_ctx* c, bool long_mode, uint16_t handset, uint16_t hb_vad) {
        ENH_API_Init_AEC(c);
        ENH_API_Init_AEC2(c);
        // The settings go in between the two steps because init clears the first record and would
        // wipe them, while reset reads them to choose tap counts and biases.
        c->long_filter_on = long_mode;
        c->aec->aec_handset_mode = handset;
        c->aec->hb_vad_on = hb_vad;
        c->aec->low_level_mode = 0;
        ENH_API_Reset_AEC(c);
        // Has to follow the first record's reset, since the reverb filter copies the power bias of
        // one of its bands.
        ENH_API_Reset_AEC2(c);
    }
};

bool all_bytes(const void* p, size_t bytes, unsigned char v) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < bytes; ++i) {
        if (b[i] != v) return false;
    }
    return true;
}
// Every byte of a field (or of the first bytes of an array) is zero / untouched.
template <typename T>
bool all_zero(const T& field, size_t bytes = sizeof(T)) {
    // The parameter is a reference, so an array argument keeps its full extent and the default
    // covers all of it. A smaller count checks only the leading bytes.
    return all_bytes(&field, bytes, 0);
}
template <typename T>
bool all_fill(const T& field, size_t bytes = sizeof(T)) {
    return all_bytes(&field, bytes, kFill);
}

// The range is half open: base + bytes is outside. To check a whole array, callers pass the
// address of its last element.
bool inside(const void* p, const void* base, size_t bytes) {
    const auto* c = static_cast<const unsigned char*>(p);
    const auto* b = static_cast<const unsigned char*>(base);
    return c >= b && c < b + bytes;
}

// Only the tap count and the power bias differ between filters; the other fields checked here
// start the same for the band, shadow and reverb filters. The pwr_inv field is left out because
// init_sb_nlms does not write it.
void expect_fresh_filter(const SB_NLMS_struct& r, uint16_t taps, uint16_t bias) {
    EXPECT_EQ(r.taps, taps);
    EXPECT_EQ(r.pwr_bias, bias);
    EXPECT_EQ(r.step, 31129);
    EXPECT_EQ(r.erle_floor, 8192u << 16);
    EXPECT_EQ(r.coef_exp, -15);
    EXPECT_EQ(r.est_energy_exp, -15);
    EXPECT_EQ(r.err_energy_exp, -15);
    EXPECT_EQ(r.err_exp, -15);
    EXPECT_EQ(r.spare_exp, -15);
    EXPECT_EQ(r.ref_mag, 0u);
    EXPECT_EQ(r.win_pwr, 0);
    EXPECT_EQ(r.pwr_shift, 0);
    EXPECT_EQ(r.pwr_norm, 0);
}

// ---- memory and links -------------------------------------------------------------

TEST_F(AecContext, RecordSizesAndWordCounts) {
    EXPECT_EQ(ENH_API_Get_AEC_Memory(), 13472);
    EXPECT_EQ(ENH_API_Get_AEC2_Memory(), 11264);
    // Three parts of 16 bands x 2 arrays x 56 complex taps.
    EXPECT_EQ(ENH_API_Get_BT_EC_Memory(), 21504);
    EXPECT_EQ(ENH_API_Get_BUF_Memory(), 2560);
    std::unique_ptr<SCH_ctx> c(new SCH_ctx{});
    std::vector<uint64_t> blk(2048);
    // The allocators return the record size in 32-bit words, so 13472 bytes come back as 3368. The
    // uplink, downlink and whistle variants have equal sizes, which lets one instance be copied
    // over another.
    EXPECT_EQ(ENH_API_AEC_Alloc(c.get(), blk.data()), 13472 / 4);
    EXPECT_EQ(ENH_API_AEC2_Alloc(c.get(), blk.data() + 1700), 11264 / 4);
    EXPECT_EQ(ENH_API_DL_AEC_Alloc(c.get(), blk.data()), 3368);
    EXPECT_EQ(ENH_API_DL_AEC2_Alloc(c.get(), blk.data() + 1700), 2816);
    EXPECT_EQ(ENH_API_whistle_AEC_Alloc(c.get(), blk.data()), 3368);
    EXPECT_EQ(ENH_API_whistle_AEC2_Alloc(c.get(), blk.data() + 1700), 2816);
    EXPECT_EQ(ENH_API_BT_EC_Alloc(c.get(), blk.data()), 21504 / 4);
    EXPECT_EQ(ENH_API_DELAY_BUF_Alloc(c.get(), blk.data()), 2560 / 4);
}

TEST_F(AecContext, EachSecondRecordIsLinkedFromItsFirst) {
    for (uint32_t mode : {uint32_t(ENH_MODE_SPEECH_16K), uint32_t(ENH_MODE_TWO_MIC_ASR)}) {
        lay_out(mode);
        // Each context holds three pairs of records. The second context is visited only in the
        // two-microphone mode.
        for (int i = 0; i < (mode == ENH_MODE_TWO_MIC_ASR ? 2 : 1); ++i) {
            SCH_ctx* c = rec[i].p_sch;
            EXPECT_EQ(c->aec->p_aec2, c->aec2);
            EXPECT_EQ(c->dl_aec->p_aec2, c->dl_aec2);
            EXPECT_EQ(c->whistle_aec->p_aec2, c->whistle_aec2);
            EXPECT_NE(c->aec2, c->dl_aec2);
            EXPECT_NE(c->aec2, c->whistle_aec2);
        }
    }
}

TEST_F(AecContext, FreeClearsThePointerAndAlwaysReturnsOne) {
    // Only the pointer is dropped; the storage still belongs to the fixture's block. Repeating the
    // call on an already null pointer, or passing a null context, gives the same result, and the
    // second record stays attached.
    EXPECT_EQ(ENH_API_Free_AEC(ctx), 1);
    EXPECT_EQ(ctx->aec, nullptr);
    EXPECT_EQ(ENH_API_Free_AEC(ctx), 1);
    EXPECT_EQ(ENH_API_Free_AEC(nullptr), 1);
    EXPECT_NE(ctx->aec2, nullptr);
}

// ---- init -----------------------------------------------------------------------------

TEST_F(AecContext, InitSetsGeometryDetectorsAndSelection) {
    // The second record has to be allocated by now, because init points es_floor_ptr into it, but
    // it need not be initialised.
    ENH_API_Init_AEC(ctx);
    AEC_struct* a = aec();
    EXPECT_EQ(a->mic_delay_shift, 1);
    EXPECT_EQ(a->num_bands, 16);
    EXPECT_EQ(a->num_bins, 17);
    EXPECT_EQ(a->hop, 24);
    EXPECT_EQ(a->frame_len, 320);
    EXPECT_EQ(a->tap_sel, 16);
    EXPECT_EQ(a->st_tap_sel, 6);
    EXPECT_EQ(a->mic_state, 15000);
    EXPECT_EQ(a->es_floor_ptr, aec2()->es_set.es_floor);
    EXPECT_EQ(a->nlp.nlp_gain, 32767);
    EXPECT_EQ(a->nlp.nlp_env, 32767);
    EXPECT_TRUE(all_zero(a->nlp.nlp_target));

    const vad_fe_struct& fe = a->fe_vad_rec;
    EXPECT_EQ(fe.fe_floor, 128u << 16);
    const int16_t fe_words[] = {687, 0, 0, 800, 10992, 8192, 10992, 0, 687, 0, 0, 0, 687, 0, 0};
    // Reads the consecutive 16-bit fields from fe_env on as one array, so the expected list
    // follows the declaration order. Inserting or moving a field in the struct shifts every later
    // entry.
    const auto* w = reinterpret_cast<const int16_t*>(&fe.fe_env);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(w[i], fe_words[i]) << i;
    // Entries 12 and 13 of the list, 687 and 0, are the low and high half of this one value on a
    // little-endian machine. Copying the bytes reads it whole whatever the field's declared type.
    int32_t valley32;
    std::memcpy(&valley32, &fe.fe_env_valley, 4);
    EXPECT_EQ(valley32, 687);  // the 32-bit word behind the twelve halves

    const vad_ne_struct& ne = a->ne_vad_rec;
    EXPECT_EQ(ne.ne_floor, 128u << 16);
    // The same eight starting words as the far-end detector; the entries that follow them there
    // have no counterpart in this check.
    const int16_t ne_words[] = {687, 0, 0, 800, 10992, 8192, 10992, 0};
    const auto* v = reinterpret_cast<const int16_t*>(&ne.ne_env);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(v[i], ne_words[i]) << i;

    const vad_hb_struct& hb = a->hb_vad;
    // The noise estimate keeps its value in the high half, so only that half is compared.
    EXPECT_EQ(hb.hb_noise >> 16, 8u);
    EXPECT_EQ(hb.hb_level, 20);
    EXPECT_EQ(hb.hb_hang, 0);
    EXPECT_EQ(hb.hb_flag, 0);
    EXPECT_TRUE(all_zero(hb.hb_reserved));  // fields with no initial value are zero
    for (int16_t r : hb.hb_ratio) EXPECT_EQ(r, 8192);
    EXPECT_EQ(hb.hb_count, 0);

    for (const vad_DMNR_struct* d : {&a->fe_vad_long, &a->fe_vad_short}) {
        EXPECT_TRUE(all_zero(d->vad_thr));
        EXPECT_EQ(d->vad_hang, 0);
        EXPECT_EQ(d->vad_flag, 0);
    }

    EXPECT_EQ(a->blk_count, 0u);
    EXPECT_EQ(a->fe_env3, 0);
    EXPECT_EQ(a->dt_hang, 0);
    EXPECT_EQ(a->dt_cnt, 0);
    EXPECT_EQ(a->fe_stop_cnt, 0);
    EXPECT_EQ(a->erl_est_cnt, 0);
    EXPECT_TRUE(all_zero(a->mic0_hist));
    EXPECT_TRUE(all_zero(a->fe_lvl_hist));
    EXPECT_TRUE(all_zero(a->st_boost));
    EXPECT_TRUE(all_zero(a->epc_band));
    EXPECT_TRUE(all_zero(ctx->delay_buf->line));
    // The filters are set up by the reset; until then they read as zero.
    EXPECT_TRUE(all_zero(a->band[0]));
    EXPECT_TRUE(all_zero(a->ref_blk));
    EXPECT_EQ(a->p_aec2, aec2()) << "the link the allocator stored survives the clear";
}

TEST_F(AecContext, InitOfTheSecondRecord) {
    // Runs without initialising the first record, so this init does not depend on it.
    ENH_API_Init_AEC2(ctx);
    AEC2_struct* b = aec2();
    EXPECT_EQ(b->cng.cng_words, 15);
    EXPECT_EQ(b->reverb_taps, 144);
    EXPECT_EQ(b->reverb_detect_cnt, 0);
    EXPECT_EQ(b->reverb_active_cnt, 0);
    EXPECT_EQ(b->reverb_active, 0);
    EXPECT_EQ(b->reverb_on, 0);
    EXPECT_EQ(b->reverb_band, 0);
    EXPECT_EQ(b->reverb_switch_speed, 0);
}

TEST(AecRecords, SmallInitialisers) {
    SB_NLMS_struct r;
    std::memset(&r, kFill, sizeof r);
    // The function hands back the pointer it was given and stores the tap count and bias
    // unchanged.
    EXPECT_EQ(init_sb_nlms(&r, 56, 768), &r);
    expect_fresh_filter(r, 56, 768);
    EXPECT_TRUE(all_fill(r.pwr_inv));  // not written
    vad_sb_struct s;
    std::memset(&s, kFill, sizeof s);
    init_vad_sb(&s);
    EXPECT_EQ(s.sb_floor, int64_t(128) * 65536);
    EXPECT_TRUE(all_fill(s.sb_reserved));
    for (int16_t v : s.sb_ratio) EXPECT_EQ(v, 8192);
}

// ---- reset -----------------------------------------------------------------------------

TEST_F(AecContext, ShortModeResetWithTheHighBandDetector) {
    // With the high-band detector on, entries 8 to 16 of the shared table drop to 1.
    init_and_reset(ctx, false, 0, 1);
    const uint16_t want[17] = {64, 64, 8, 8, 8, 8, 8, 8, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (int k = 0; k < 17; ++k) EXPECT_EQ(sb_pwr_bias[k], want[k]) << k;
    // Switching the detector off has to raise those entries from 1 back to 8, so reset writes the
    // upper part in both cases and does not rely on what an earlier reset left.
    init_and_reset(ctx, false, 0, 0);
    for (int k = 0; k < 17; ++k) EXPECT_EQ(sb_pwr_bias[k], k < 2 ? 64 : 8) << k;
}

TEST_F(AecContext, ShortModeResetSetsFiltersArraysAndCounters) {
    ENH_API_Init_AEC(ctx);
    AEC_struct* a = aec();
    a->aec_handset_mode = 0;
    a->hb_vad_on = 0;
    // Selects a minimum noise floor of 1; with the mode off, the second reset below gives 4. The
    // helper init_and_reset always switches this off, hence the separate steps here.
    a->low_level_mode = 1;
    EXPECT_EQ(a->tap_sel, 16);
    ENH_API_Reset_AEC(ctx);

    // Init leaves 16, but a 16-tap filter has 15 as its last index, so the reset lowers it. A
    // value already in range, such as the 10 set further down, is kept.
    EXPECT_EQ(a->tap_sel, 15);
    for (int k = 0; k < 16; ++k) {
        expect_fresh_filter(a->band[k], 16, sb_pwr_bias[k]);
        // The bands share one flat array in slices of 16 taps: band 3 starts at element 48.
        EXPECT_EQ(a->band_hist[k], a->flt_hist + 16 * k);
        EXPECT_EQ(a->band_coef[k], a->flt_coef + 16 * k);
    }
    expect_fresh_filter(a->shadow, 16, 96);  // 3 / 2 of band 1's bias 64
    EXPECT_EQ(num_taps_additional_shadow, 16);
    for (int i = 0; i < 2; ++i) expect_fresh_filter(a->add_shadow[i], 16, 32);
    for (int i = 0; i < 3; ++i) expect_fresh_filter(a->st_shadow[i], 6, 256);
    // Row 0 of the shadow arrays belongs to the main shadow filter, rows 1 and 2 to the two
    // additional ones.
    EXPECT_EQ(a->shadow_hist, a->sh_hist[0]);
    EXPECT_EQ(a->shadow_coef, a->sh_coef[0]);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(a->add_shadow_hist[i], a->sh_hist[1 + i]);
        EXPECT_EQ(a->add_shadow_coef[i], a->sh_coef[1 + i]);
    }
    EXPECT_TRUE(all_zero(a->flt_hist));
    EXPECT_TRUE(all_zero(a->flt_coef));
    EXPECT_TRUE(all_zero(a->sh_hist));
    EXPECT_TRUE(all_zero(a->sh_coef));
    EXPECT_TRUE(all_zero(a->st_hist));
    EXPECT_TRUE(all_zero(a->st_coef));
    EXPECT_TRUE(all_zero(a->st_ref_ring));
    EXPECT_TRUE(all_zero(a->st_fe_ring));
    EXPECT_TRUE(all_zero(a->noise_sb));
    EXPECT_TRUE(all_zero(a->noise_cnt));
    EXPECT_TRUE(all_zero(a->noise2_sb));
    EXPECT_TRUE(all_zero(a->epc_band));
    EXPECT_EQ(a->noise_floor_min, 1);
    EXPECT_EQ(a->noise_fb, 8);
    EXPECT_EQ(a->fe_countdown, 4000);
    EXPECT_EQ(a->start_countdown, 100);
    EXPECT_EQ(a->blk_per_frame, 13);
    EXPECT_EQ(a->blk_idx, 0);
    EXPECT_EQ(a->erl_cnt, 0);
    EXPECT_EQ(a->pre_ser, 0);
    EXPECT_EQ(a->ser_s, 0);
    EXPECT_EQ(a->nser, 0);
    EXPECT_EQ(a->epc_count, 0);
    EXPECT_EQ(a->epc_count2, 0);
    EXPECT_EQ(a->epc_dt_cnt, 0);
    EXPECT_EQ(a->epc_dt_cnt_add[0], 0);
    EXPECT_EQ(a->epc_dt_cnt_add[1], 0);
    // This reset runs without a new init, so it also shows that reset leaves an in-range selection
    // alone.
    a->tap_sel = 10;
    a->low_level_mode = 0;
    ENH_API_Reset_AEC(ctx);
    EXPECT_EQ(a->tap_sel, 10);
    EXPECT_EQ(a->noise_floor_min, 4);
}

TEST_F(AecContext, BandBiasFollowsUseAndMainMicrophone) {
    // Handset value 0 takes the shared table whatever mic_state is, value 1 only when mic_state is
    // 30000, and value 2 not even then.
    struct Case {
        uint16_t handset, mic_state;
        bool shared;
    } cases[] = {
        {0, 15000, true}, {0, 30000, true}, {1, 15000, false}, {1, 30000, true}, {2, 30000, false}};
    for (const Case& c : cases) {
        // Init puts mic_state back to 15000, so each case has to store its own value afterwards.
        ENH_API_Init_AEC(ctx);
        aec()->aec_handset_mode = c.handset;
        aec()->mic_state = c.mic_state;
        aec()->hb_vad_on = 1;
        ENH_API_Reset_AEC(ctx);
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(aec()->band[k].pwr_bias, c.shared ? sb_pwr_bias[k] : sb_pwr_bias_normal[k])
                << c.handset << " " << c.mic_state << " band " << k;
        }
        EXPECT_EQ(aec()->shadow.pwr_bias, 96);
        // The short-filter reset leaves mic_state as set, unlike the long-filter reset, which
        // forces it to 15000.
        EXPECT_EQ(aec()->mic_state, c.mic_state);
    }
}

TEST_F(AecContext, LongFilterResetUsesTheSharedStore) {
    init_and_reset(ctx, false, 0, 1);  // leaves a known bias table
    uint16_t table[17];
    std::memcpy(table, sb_pwr_bias, sizeof table);
    // The pattern shows afterwards which parts of the store the reset cleared.
    std::memset(ctx->bt_ec, kFill, sizeof(BT_EC_struct));
    AEC_struct* a = aec();
    // Set away from 15000 so that the reset's write to it can be seen.
    a->mic_state = 30000;
    a->tap_sel = 16;
    ctx->long_filter_on = 1;
    ENH_API_Reset_AEC(ctx);

    // Long filters take their band biases from sb_pwr_bias_normal, so the shared table has to come
    // through unchanged for an instance that still runs short filters.
    EXPECT_EQ(std::memcmp(table, sb_pwr_bias, sizeof table), 0);
    EXPECT_EQ(a->mic_state, 15000);
    // With 56 taps, 16 is a valid index, so the limit of 15 from the short mode does not apply.
    EXPECT_EQ(a->tap_sel, 16);
    EXPECT_EQ(num_taps_additional_shadow, 56);
    expect_fresh_filter(a->shadow, 56, 96);
    for (int i = 0; i < 2; ++i) expect_fresh_filter(a->add_shadow[i], 56, 32);
    BT_EC_struct* bt = ctx->bt_ec;
    for (int k = 0; k < 16; ++k) {
        expect_fresh_filter(a->band[k], 56, sb_pwr_bias_normal[k]);
        // Bands are stored in groups of four, each group having four history rows followed by four
        // coefficient rows. Band 5 is group 1, position 1: history in row 9, coefficients in row
        // 13.
        const int g = k / 4, j = k % 4;
        EXPECT_EQ(a->band_hist[k], bt->half[0][8 * g + j]) << k;
        EXPECT_EQ(a->band_coef[k], bt->half[0][8 * g + 4 + j]) << k;
    }
    EXPECT_TRUE(all_zero(bt->half[0]));  // the first half is cleared
    EXPECT_TRUE(all_fill(bt->half[1]));  // the downlink half is not
    EXPECT_TRUE(all_fill(bt->whistle));  // nor the whistle's part
    // The bands now live in the store, which frees the record's flat arrays for the three 56-tap
    // shadow filters at offsets 0, 56 and 112. Together they need 168 of the 256 elements that 16
    // bands of 16 taps occupy in short mode, so only that part is checked for zero.
    EXPECT_EQ(a->shadow_hist, a->flt_hist);
    EXPECT_EQ(a->add_shadow_hist[0], a->flt_hist + 56);
    EXPECT_EQ(a->add_shadow_hist[1], a->flt_hist + 112);
    EXPECT_EQ(a->shadow_coef, a->flt_coef);
    EXPECT_EQ(a->add_shadow_coef[0], a->flt_coef + 56);
    EXPECT_EQ(a->add_shadow_coef[1], a->flt_coef + 112);
    EXPECT_TRUE(all_zero(a->flt_hist, sizeof(aec_cplx16) * 3 * 56));
    EXPECT_TRUE(all_zero(a->flt_coef, sizeof(aec_cplx16) * 3 * 56));
}

TEST_F(AecContext, ResetOfTheSecondRecord) {
    init_and_reset(ctx, false, 0, 1);
    AEC2_struct* b = aec2();
    // This also overwrites the reverb_taps value that init stored, so the 144 taps expected below
    // come from the reset itself.
    std::memset(b, kFill, sizeof *b);
    for (int16_t band : {5, 7, 300, -4}) {
        b->reverb_band = band;
        ENH_API_Reset_AEC2(ctx);
        // An out-of-range band is clamped before it indexes the first record: 300 becomes 15 and
        // -4 becomes 0. With the high-band detector on, those two bands have biases 1 and 64,
        // while bands 5 and 7 have 8, so a wrong clamp shows up in the filter's bias.
        const int used = band < 0 ? 0 : (band > 15 ? 15 : band);
        expect_fresh_filter(b->reverb_flt, 144, aec()->band[used].pwr_bias);
    }
    EXPECT_EQ(aec()->band[7].pwr_bias, 8);
    EXPECT_TRUE(all_zero(b->mic2_hist));
    EXPECT_TRUE(all_zero(b->mic2_coef));
    EXPECT_TRUE(all_zero(b->mic2_pwr));
    EXPECT_TRUE(all_zero(b->mic2_work));
    for (int16_t e : b->mic2_coef_exp) EXPECT_EQ(e, -15);
    EXPECT_TRUE(all_zero(b->reverb_hist));
    EXPECT_TRUE(all_zero(b->reverb_coef));
    EXPECT_TRUE(all_zero(b->reverb_fe_vad));
    EXPECT_TRUE(all_zero(b->reverb_blk_flag));
    EXPECT_EQ(b->reverb_y_mag, 0);
    EXPECT_EQ(b->reverb_y_exp, -15);
    EXPECT_EQ(b->reverb_e_mag, 0);
    EXPECT_EQ(b->reverb_e_exp, -15);
    EXPECT_EQ(b->reverb_tail_win, 0);
    EXPECT_EQ(b->reverb_tail_cnt, 0);
    EXPECT_EQ(b->reverb_fe_cnt, 0);
    EXPECT_EQ(b->reverb_state, 0);
    EXPECT_EQ(b->reverb_detect_cnt, 0);
    EXPECT_EQ(b->reverb_active_cnt, 0);
    // Settings from the parameter update stay.
    EXPECT_TRUE(all_fill(b->reverb_on));
    EXPECT_TRUE(all_fill(b->reverb_floor));
    EXPECT_TRUE(all_fill(b->es_set));
}

// ---- two instances and the shared tables ------------------------------------------------------

struct TwoInstances : AecContext {
    SCH_ctx* c0 = nullptr;
    SCH_ctx* c1 = nullptr;
    void SetUp() override {
        AecContext::SetUp();
        // Replaces the single-context layout that the base SetUp made. The shared tables were
        // saved there already, and TearDown restores them.
        lay_out(ENH_MODE_TWO_MIC_ASR);
        c0 = rec[0].p_sch;
        c1 = rec[1].p_sch;
    }
};

TEST_F(TwoInstances, TheLaterResetDecidesTheSharedTapCount) {
    // The long instance is reset first and the short one second, so the shared count ends at 16
    // while the first instance still runs 56 taps. Code that needs an instance's own length has to
    // read it from that filter's record.
    init_and_reset(c0, true, 0, 0);
    init_and_reset(c1, false, 0, 0);
    EXPECT_EQ(num_taps_additional_shadow, 16);
    EXPECT_EQ(c0->aec->add_shadow[0].taps, 56);  // each record keeps its own
    EXPECT_EQ(c1->aec->add_shadow[0].taps, 16);
    ENH_API_Reset_AEC(c0);
    EXPECT_EQ(num_taps_additional_shadow, 56);
    EXPECT_EQ(c1->aec->add_shadow[0].taps, 16);
}

TEST_F(TwoInstances, AResetNeverWritesIntoTheOtherInstance) {
    init_and_reset(c0, false, 0, 1);
    // The first instance is taken to occupy the first half of the host block, so the snapshot
    // covers everything stored there, not just its two canceller records.
    const size_t half = size / 2;
    std::vector<unsigned char> before(reinterpret_cast<unsigned char*>(raw.get()),
                                      reinterpret_cast<unsigned char*>(raw.get()) + half);
    for (bool long_mode : {true, false}) {
        // Both filter lengths are tried because they write to different places: the long one
        // clears part of the separate store, the short one the arrays inside the record.
        init_and_reset(c1, long_mode, 1, 0);
        EXPECT_EQ(std::memcmp(before.data(), raw.get(), half), 0) << long_mode;
    }
}

// Whatever sequence of resets the instances run, the shared tables keep values
// that fit every instance's arrays, and each instance's filters fit the arrays
// they point at.
TEST_F(TwoInstances, SharedTablesStayInRange) {
    // The fixed seed makes a failing step reproducible with the same build. About a third of the
    // resets choose long filters.
    std::mt19937 rng(42);
    bool was_reset[2] = {false, false};
    for (int i = 0; i < 60; ++i) {
        const int which = int(rng() & 1);
        const bool long_mode = (rng() % 3) == 0;
        init_and_reset(which ? c1 : c0, long_mode, uint16_t(rng() % 2), uint16_t(rng() % 2));
        was_reset[which] = true;
        for (int k = 0; k < 8; ++k) ASSERT_EQ(sb_pwr_bias[k], k < 2 ? 64 : 8);
        // The upper entries follow the high-band setting of the last short-filter reset, by
        // whichever instance; a long-filter reset leaves them as they are.
        for (int k = 8; k < 17; ++k) ASSERT_TRUE(sb_pwr_bias[k] == 1 || sb_pwr_bias[k] == 8);
        ASSERT_TRUE(num_taps_additional_shadow == 16 || num_taps_additional_shadow == 56);
        for (int n = 0; n < 2; ++n) {
            // Before its first reset an instance has no filter lengths or array pointers set up,
            // so there is nothing to compare yet.
            if (!was_reset[n]) continue;
            const AEC_struct* a = (n ? c1 : c0)->aec;
            // Where band 0's history lies tells the mode of the last reset: inside the record
            // means slices of 16 taps, outside means rows of 56 in the separate store.
            const bool in_record = inside(a->band_hist[0], a, sizeof *a);
            const int cap = in_record ? 16 : 56;
            for (int k = 0; k < 16; ++k) ASSERT_LE(a->band[k].taps, cap);
            ASSERT_LE(a->shadow.taps, cap);
            ASSERT_LE(a->add_shadow[0].taps, cap);
            ASSERT_LE(a->add_shadow[1].taps, cap);
            // The shadow filters stay inside the record in both modes. For the last additional
            // filter the final tap is tested, since that is the element that would run past the
            // end first.
            ASSERT_TRUE(inside(a->shadow_hist, a, sizeof *a));
            ASSERT_TRUE(inside(a->add_shadow_hist[1] + a->add_shadow[1].taps - 1, a, sizeof *a));
            ASSERT_TRUE(inside(a->add_shadow_coef[1] + a->add_shadow[1].taps - 1, a, sizeof *a));
        }
    }
}

// ---- instance copies ----------------------------------------------------------------------

struct InstanceCopy : AecContext, ::testing::WithParamInterface<bool> {};

// The loop-back instances start as copies of the uplink records: after the copy
// nothing in them points into the uplink records, and writing through their
// pointers leaves the uplink records unchanged.
TEST_P(InstanceCopy, PointersMoveIntoTheCopy) {
    // The parameter is the filter mode: true runs the copy with long filters, false with short
    // ones.
    init_and_reset(ctx, GetParam(), 0, 0);
    AEC_struct* up = ctx->aec;
    AEC2_struct* up2 = ctx->aec2;
    AEC_struct* w = ctx->whistle_aec;
    AEC2_struct* w2 = ctx->whistle_aec2;
    // Set before the copy so that there is a pointer to a place outside both uplink records. Only
    // pointers into those records may be moved; shifting this one would detach the copy from the
    // shared ring.
    up->est_ref_hist[2] = ctx->ul_ring.ref_hist[2];  // a pointer into shared storage stays
    aec_copy_instance(w, w2, up, up2);

    EXPECT_EQ(w->p_aec2, w2);
    EXPECT_EQ(up->p_aec2, up2);
    EXPECT_EQ(w->es_floor_ptr, w2->es_set.es_floor);
    EXPECT_EQ(w->est_ref_hist[2], ctx->ul_ring.ref_hist[2]);
    std::vector<aec_cplx16*> arrays = {w->shadow_hist, w->shadow_coef};
    for (int i = 0; i < 2; ++i) {
        arrays.push_back(w->add_shadow_hist[i]);
        arrays.push_back(w->add_shadow_coef[i]);
    }
    for (int k = 0; k < 16; ++k) {
        arrays.push_back(w->band_hist[k]);
        arrays.push_back(w->band_coef[k]);
        // The fixed offset holds only for short filters. With long ones the band arrays lie in the
        // separate store, so there the test only asks that they are outside the uplink records.
        if (!GetParam()) {
            EXPECT_EQ(w->band_hist[k], w->flt_hist + 16 * k);
        }
    }
    for (aec_cplx16* p : arrays) {
        EXPECT_FALSE(inside(p, up, sizeof *up));
        EXPECT_FALSE(inside(p, up2, sizeof *up2));
    }
    EXPECT_EQ(w->shadow_hist, GetParam() ? w->flt_hist : w->sh_hist[0]);

    // Snapshots taken after the copy, so any later difference comes from the writes below. Each
    // write covers the filter's full tap count, which also catches an array that starts in the
    // copy but runs into an uplink record.
    std::vector<unsigned char> a(sizeof *up), b(sizeof *up2);
    std::memcpy(a.data(), up, sizeof *up);
    std::memcpy(b.data(), up2, sizeof *up2);
    std::memset(w->shadow_hist, 0x11, sizeof(aec_cplx16) * w->shadow.taps);
    std::memset(w->shadow_coef, 0x11, sizeof(aec_cplx16) * w->shadow.taps);
    for (int i = 0; i < 2; ++i) {
        std::memset(w->add_shadow_hist[i], 0x11, sizeof(aec_cplx16) * w->add_shadow[i].taps);
        std::memset(w->add_shadow_coef[i], 0x11, sizeof(aec_cplx16) * w->add_shadow[i].taps);
    }
    for (int k = 0; k < 16; ++k) {
        std::memset(w->band_hist[k], 0x11, sizeof(aec_cplx16) * w->band[k].taps);
        std::memset(w->band_coef[k], 0x11, sizeof(aec_cplx16) * w->band[k].taps);
    }
    // The pointer leads to three 16-bit values in the copy's second record. Had it kept its old
    // target, this write would show up in the comparison of up2.
    std::memset(w->es_floor_ptr, 0x11, 3 * sizeof(uint16_t));
    EXPECT_EQ(std::memcmp(a.data(), up, sizeof *up), 0);
    EXPECT_EQ(std::memcmp(b.data(), up2, sizeof *up2), 0);
}

// Bool() supplies false and true, so the copy test runs once for each filter length.
INSTANTIATE_TEST_SUITE_P(ShortAndLongFilters, InstanceCopy, ::testing::Bool());

}  // namespace
