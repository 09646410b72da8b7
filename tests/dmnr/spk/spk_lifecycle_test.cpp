// Loudspeaker state: carving of the two banks, free, reset values, the
// update's guard, the parameter map with its converters and reset triggers, and
// the constants derived after every update.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ZorSpeechEnh.h"
#include "api/lifecycle_fixture.h"
#include "cb/cb_struct.h"
#include "spk_fixture.h"

namespace {

using spktest::Spk;

// Bank B holds the state struct with the line record behind it, and bank A holds the filter taps
// with the post-filter behind them. The sizes come from the getters, and the pointers must land
// exactly at the offsets those sizes imply, because the host provides the regions by size alone.
TEST(SpeakerBanks, CarvingLinksTheStateToItsParts) {
    const int32_t bytes_b = ENH_API_Get_DMNR_spk_Memory_BankB();
    const int32_t bytes_a = ENH_API_Get_DMNR_spk_Memory_BankA();
    EXPECT_EQ(bytes_b % 16, 0);
    EXPECT_EQ(bytes_a % 16, 0);
    EXPECT_GE(size_t(bytes_b), sizeof(DMNR_spk_bankB) + sizeof(abf_line_rec));
    // With the multiple-of-16 check above, this bound fixes the size exactly: it is the sum of the
    // two parts rounded up to the next multiple of 16, so the padding is 0 to 15 bytes.
    EXPECT_LT(size_t(bytes_b), sizeof(DMNR_spk_bankB) + sizeof(abf_line_rec) + 16);
    EXPECT_GE(size_t(bytes_a), sizeof(abf_coef_rec) + sizeof(PF_spk));
    // Both banks fit the regions the handset record and the CB's FFT area size.
    EXPECT_LE(bytes_b, ENH_API_Get_DMNR_Memory_BankB());
    EXPECT_LE(bytes_a, ENH_API_Get_CB_Memory_FFT());

    std::unique_ptr<SCH_ctx> ctx(new SCH_ctx());
    std::vector<unsigned char> rb(size_t(bytes_b), 0x5A), ra(size_t(bytes_a), 0x5A);
    // Bank A before any bank B changes nothing but reports its size.
    EXPECT_EQ(ENH_API_DMNR_spk_Alloc_BankA(ctx.get(), ra.data()), bytes_a / 4);
    // The link to bank A lives inside bank B's state, so bank A has nothing to attach to until
    // bank B is carved. The context pointer must stay null here rather than point into the wrong
    // region.
    EXPECT_EQ(ctx->dmnr_spk, nullptr);
    // The carvers return 32-bit words while the getters return bytes, hence the division by 4.
    // This call creates the state, so the bank A call that follows can store its two pointers in
    // it.
    EXPECT_EQ(ENH_API_DMNR_spk_Alloc_BankB(ctx.get(), rb.data()), bytes_b / 4);
    DMNR_spk_bankB* b = ctx->dmnr_spk;
    EXPECT_EQ(static_cast<void*>(b), rb.data());
    EXPECT_EQ(static_cast<void*>(b->line_rec), rb.data() + sizeof(DMNR_spk_bankB));
    EXPECT_EQ(ENH_API_DMNR_spk_Alloc_BankA(ctx.get(), ra.data()), bytes_a / 4);
    EXPECT_EQ(static_cast<void*>(b->bank_a), ra.data());
    EXPECT_EQ(static_cast<void*>(b->pf), ra.data() + sizeof(abf_coef_rec));
}

// The one-block carver places bank B and then the taps in a single run of memory. The size it
// reports has no room for a post-filter, which is why the post-filter pointer must come out null.
TEST(SpeakerBanks, OneBlockCarvingPlacesTheTapsBehindBankB) {
    std::unique_ptr<SCH_ctx> ctx(new SCH_ctx());
    const int32_t bytes_b = ENH_API_Get_DMNR_spk_Memory_BankB();
    std::vector<unsigned char> block(size_t(bytes_b) + sizeof(abf_coef_rec), 0x5A);
    // A non-zero start shows that the carver adds its words to the running total instead of
    // overwriting it.
    ctx->alloc_words = 100;
    const int32_t words = allocate_memory_DMNR_spk(ctx.get(), block.data());
    EXPECT_EQ(words, int32_t((size_t(bytes_b) + sizeof(abf_coef_rec)) / 4));
    EXPECT_EQ(ctx->alloc_words, uint32_t(100 + words));
    DMNR_spk_bankB* b = ctx->dmnr_spk;
    EXPECT_EQ(static_cast<void*>(b->line_rec), block.data() + sizeof(DMNR_spk_bankB));
    // The taps start at the rounded size of bank B, not right behind the line record, so up to 15
    // padding bytes can lie between the two.
    EXPECT_EQ(static_cast<void*>(b->bank_a), block.data() + bytes_b);
    EXPECT_EQ(b->pf, nullptr);
    // No post-filter placed: the set-up leaves such a state alone.
    ENH_API_Init_DMNR_spk(ctx.get());
    // The last byte of the state struct still carries the 0x5A fill. A set-up that cleared the
    // whole struct despite the null post-filter would have turned it to 0.
    EXPECT_EQ(block[sizeof(DMNR_spk_bankB) - 1], 0x5A);
}

// The outer free reports 1 in both cases, while the inner one reports 0 when no state is left. The
// bytes themselves belong to the fixture's vectors, so freeing means dropping the context's
// pointer.
TEST(SpeakerBanks, FreeReturnsOneWithOrWithoutAState) {
    Spk s;
    EXPECT_EQ(ENH_API_Free_DMNR_spk(s.ctx.get()), 1);
    EXPECT_EQ(s.ctx->dmnr_spk, nullptr);
    EXPECT_EQ(ENH_API_Free_DMNR_spk(s.ctx.get()), 1);
    EXPECT_EQ(free_memory_DMNR_spk(s.ctx.get()), 0);
}

TEST(SpeakerBanks, ResetSetsTheStartValuesAndKeepsCountAndFarEndValues) {
    Spk s({{13, 0x00C0}});  // start-up count of 192 blocks
    // Each field gets a value that differs from its start value, so the checks can tell a field
    // that reset wrote from one it left alone. The first four must survive the reset and the
    // others must not.
    s->blk_count = 1234;
    s->fe_flag = 1;
    s->fe_vad_long = 2;
    s->fsh_frame = 3;
    s->vad1_band[4] = s->vad2_band[9] = 5;
    s->b1_ratio = s->b0_ratio_21 = 7;
    s->sf_gain[3] = 1;
    s->sel_main_mic = s->sel_main_mic_req = DMNR_MAIN_MIC2;
    s->vt.vt_peak_idx = 4;
    s.pf->applied_gain[2][3] = 11;
    s.ctx->main_mic = s.ctx->main_mic_req = DMNR_MAIN_MIC2;
    ENH_API_Reset_DMNR_spk(s.ctx.get());
    EXPECT_EQ(s->blk_count, 1234);
    EXPECT_EQ(s->fe_flag, 1);
    EXPECT_EQ(s->fe_vad_long, 2);
    EXPECT_EQ(s->fsh_frame, 3);
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(s->vad1_band[k], 127);
        EXPECT_EQ(s->vad2_band[k], 127);
        EXPECT_EQ(s->sf_gain[k], 2048);
        EXPECT_EQ(s->abm_ratio1[k], 32767);
        EXPECT_EQ(s->abm_dom_slow[k], 1024);
        EXPECT_EQ(s.pf->ref_shift[k], 3);
        EXPECT_EQ(s.pf->band_gain[k], 32767);
    }
    EXPECT_EQ(s->b1_ratio, 32767);
    EXPECT_EQ(s->hb_ratio, 32767);
    EXPECT_EQ(s->b0_ratio_12, 32767);
    EXPECT_EQ(s->b0_ratio_21, 32767);
    EXPECT_EQ(s->vad1_lo, 32767);
    EXPECT_EQ(s->vad2_hi, 32767);
    EXPECT_EQ(s->sel_main_mic, DMNR_MAIN_MIC1);
    EXPECT_EQ(s->sel_main_mic_req, DMNR_MAIN_MIC1);
    EXPECT_EQ(s->frame_main_mic, DMNR_MAIN_MIC1);
    // Reset also writes the context's two copies of the main microphone, so the context and the
    // state agree again after both were set to microphone 2.
    EXPECT_EQ(s.ctx->main_mic, DMNR_MAIN_MIC1);
    EXPECT_EQ(s.ctx->main_mic_req, DMNR_MAIN_MIC1);
    EXPECT_EQ(s->gain_cur1, 32767);
    EXPECT_EQ(s->gain_tgt2, 32767);
    EXPECT_EQ(s->rg_gain, 8192);
    EXPECT_EQ(s->rg_target, 8192);
    EXPECT_EQ(s->lb_pow_mic1[5], 1);
    EXPECT_EQ(s->sf_main[4].taps, 8);
    EXPECT_EQ(s->sf_shadow[4].pwr_bias, 768);
    EXPECT_EQ(s->abm1[0].pwr_bias, 512);
    EXPECT_EQ(s->abm2[2].pwr_bias, 256);
    EXPECT_EQ(s->abm2[7].taps, 4);
    EXPECT_EQ(s.pf->applied_gain[2][3], 32767);
    EXPECT_EQ(s.pf->ref_ratio[5][4], 512);
    EXPECT_EQ(s.pf->ref_ratio_min, 512);
    EXPECT_EQ(s.pf->ref_ratio_max, 32767);
    EXPECT_EQ(s.pf->start_count, 192);
    // The active floor after a reset is that of microphone 1, in step with the main microphone
    // having gone back to it.
    EXPECT_EQ(s.pf->pf_hmin, s.pf->pf_hmin_mic1);
    EXPECT_EQ(s->vt.vt_peak_idx, -1);
    EXPECT_EQ(s->vt.vt_rot_re[20], 32767);
    EXPECT_EQ(s->vt.vt_cal[20][0], 0);
    // Only initialisation clears the count and the far-end values.
    ENH_API_Init_DMNR_spk(s.ctx.get());
    EXPECT_EQ(s->blk_count, 0);
    EXPECT_EQ(s->fe_flag, 0);
    EXPECT_EQ(s->n_words, 32);
    EXPECT_EQ(s->n_bins, 17);
    EXPECT_EQ(s->frame_len, 320);
    // The length and the shift must stay a pair, 32 = 1 << 5. The gain equaliser's step is the
    // gain difference shifted right by 5 and is applied for 32 samples, so changing one alone
    // would make the ramp miss its target.
    EXPECT_EQ(s->ramp_len, 32);
    EXPECT_EQ(s->ramp_shift, 5);
}

TEST(SpeakerBanks, UpdateWithoutAStateReadsNothing) {
    Spk s;
    s.word(13, 0x0002);  // post-filter on
    s.ctx->nr_off_req = 0;
    DMNR_spk_bankB* b = s.ctx->dmnr_spk;
    // The pointer is taken away but the storage stays alive in the fixture's region, so the test
    // can still look at the state through b and see that the update did not touch it.
    s.ctx->dmnr_spk = nullptr;
    s.update();
    EXPECT_EQ(s.ctx->nr_off_req, 0);
    EXPECT_EQ(b->pf_on, 0);
    s.ctx->dmnr_spk = b;
    s.update();
    // With the state back in place the same words take effect: the context's request follows the
    // post-filter switch, 1 while it is on and 0 again once the word is cleared.
    EXPECT_EQ(s.ctx->nr_off_req, 1);
    s.word(13, 0);
    s.update();
    EXPECT_EQ(s.ctx->nr_off_req, 0);
}

// A change of the reset-relevant fields marks module 6; the others take effect at once.
TEST(SpeakerParams, ResetRelevantFieldsTriggerTheModule) {
    struct Case {
        int word;
        uint16_t value;
        bool triggers;
    };
    // By the masks in the descriptor table below, the triggering entries are the two bits of
    // pf_dd_mode, then pf_stationary_only, spk_sf_on and pf_clamp_off. The remaining entries cover
    // thresholds, modes and switches that must be changeable during a call without a reset.
    const Case cases[] = {
        {13, 0x0010, true},  {13, 0x0020, true},  {13, 0x0100, true},   {13, 0x0200, true},
        {53, 0x0010, true},  {13, 0x0002, false}, {13, 0x000C, false},  {13, 0x00C0, false},
        {13, 0x0400, false}, {13, 0xF000, false}, {14, 0xFFFF, false},  {30, 0xFFFF, false},
        {31, 0xFFFF, false}, {53, 0xF200, false}, {101, 0x1234, false}, {102, 0x000F, false},
    };
    for (const Case& c : cases) {
        // A fresh state per case keeps a trigger from one entry from leaking into the next. The
        // constructor has already run one update, so the one below repeats unchanged words and
        // gives the baseline against which the new value is compared.
        Spk s;
        s.update();  // the first update marks everything
        s.word(c.word, c.value);
        s.update();
        EXPECT_EQ(check_module_triggered_to_reset(&s.ctx->parser, ENH_MODULE_DMNR) == 1, c.triggers)
            << "word " << c.word << " = " << c.value;
    }
}

TEST(SpeakerParams, DescriptorsDecodeTheirFields) {
    struct Case {
        int word;
        uint16_t value;
        // A lambda without captures converts to this plain function pointer. Reading through
        // int32_t keeps the sign of the stored field: code 3 of the B_A threshold converts to
        // 65535, and the signed field then reads -1.
        int32_t (*field)(const Spk&);
        int32_t expected;
    };
    // The expected number is the decoded code after its converter. For example, 0x8000 in word 13
    // is code 2 in bits 14-15, which the converter turns into 4096, while 0x1000 is code 1 in bits
    // 12-13 and gives 13044.
    const Case cases[] = {
        {13, 0x0002, [](const Spk& s) { return int32_t(s.b->pf_on); }, 1},
        {13, 0x000C, [](const Spk& s) { return int32_t(s.b->pf_abm_underest_mode); }, 3},
        {13, 0x0030, [](const Spk& s) { return int32_t(s.b->pf_dd_mode); }, 3},
        {13, 0x0080, [](const Spk& s) { return int32_t(s.b->pf_start_mode); }, 2},
        {13, 0x0100, [](const Spk& s) { return int32_t(s.b->pf_stationary_only); }, 1},
        {13, 0x0200, [](const Spk& s) { return int32_t(s.b->spk_sf_on); }, 1},
        {13, 0x0400, [](const Spk& s) { return int32_t(s.b->mic_sel_on); }, 1},
        {13, 0x1000, [](const Spk& s) { return int32_t(s.pf->ref_underest_cfg); }, 13044},
        {13, 0x8000, [](const Spk& s) { return int32_t(s.b->mic_sel_vad_thd); }, 4096},
        {14, 0x000F, [](const Spk& s) { return int32_t(s.pf->pf_hmin_mic1); }, 1036},
        {14, 0x0050, [](const Spk& s) { return int32_t(s.pf->pf_hmin_mic2); }, 10362},
        {14, 0x0200, [](const Spk& s) { return int32_t(s.b->loud_mode); }, 2},
        {14, 0x0800, [](const Spk& s) { return int32_t(s.b->pf_ns_overest); }, 2},
        {14, 0x3000, [](const Spk& s) { return int32_t(s.b->pf_st_overest); }, 3},
        {30, 0x0001, [](const Spk& s) { return int32_t(s.b->vt_abm_gate_off); }, 1},
        {30, 0x0002, [](const Spk& s) { return int32_t(s.b->quiet_unity); }, 1},
        {30, 0x0010, [](const Spk& s) { return int32_t(s.b->auto_loud); }, 1},
        {30, 0x0020, [](const Spk& s) { return int32_t(s.b->loud_thd_low_set); }, 1},
        {30, 0x00C0, [](const Spk& s) { return int32_t(s.b->loud_mode_alt); }, 3},
        {30, 0x0800, [](const Spk& s) { return int32_t(s.b->pf_lt_noise_mic1); }, 1},
        {30, 0x2000, [](const Spk& s) { return int32_t(s.b->vt_vad_prob_thd); }, 1024},
        {30, 0x4000, [](const Spk& s) { return int32_t(s.pf->lt_alpha_rise); }, 32700},
        {31, 0x0002, [](const Spk& s) { return int32_t(s.b->speech_vad_always); }, 1},
        {31, 0x0004, [](const Spk& s) { return int32_t(s.b->vt_peak_test_on); }, 1},
        {31, 0x0038, [](const Spk& s) { return int32_t(s.b->vt_peak_thd); }, 400},
        {31, 0x00C0, [](const Spk& s) { return int32_t(s.b->mic_sel_pd_b_a_thd); }, -1},
        {31, 0x0100, [](const Spk& s) { return int32_t(s.b->mic_sel_speed_thd1); }, 150},
        {31, 0x0800, [](const Spk& s) { return int32_t(s.b->mic_sel_speed_thd2); }, 400},
        {31, 0x3000, [](const Spk& s) { return int32_t(s.b->mic_sel_pd_thd_lb); }, 8172},
        {31, 0x8000, [](const Spk& s) { return int32_t(s.b->mic_sel_pd_thd_hb); }, 5827},
        {53, 0x0010, [](const Spk& s) { return int32_t(s.b->pf_clamp_off); }, 1},
        {53, 0x0200, [](const Spk& s) { return int32_t(s.b->vt_scale_on); }, 1},
        {53, 0xF000, [](const Spk& s) { return int32_t(s.b->clamp_thd_idx); }, 15},
        {101, 0x8000, [](const Spk& s) { return int32_t(s.b->mic_sel_pd_thd_fb); }, -32768},
        {102, 0x0003, [](const Spk& s) { return int32_t(s.b->vt.mic2_block_thd); }, 33},
        {102, 0x0004, [](const Spk& s) { return int32_t(s.b->vt.ref_fb_gate); }, 0},
        {102, 0x0008, [](const Spk& s) { return int32_t(s.b->vt.ref_block_gate); }, 0},
    };
    for (const Case& c : cases) {
        // All other words stay 0, so a field can only get its value from the word under test. For
        // words 101 and 102 the fixture also sets the valid tag of the extended block.
        Spk s({{c.word, c.value}});
        EXPECT_EQ(c.field(s), c.expected) << "word " << c.word << " = " << c.value;
    }
    // Without a valid extended block words 101 and 102 read as 0.
    Spk d;
    EXPECT_EQ(d->mic_sel_pd_thd_fb, 1500);
    EXPECT_EQ(d->vt.mic2_block_thd, 328);
    // The two gate bits work inverted: a clear bit gives 1 and a set bit gives 0, as the last two
    // table entries show. Absent words therefore leave both gates on.
    EXPECT_EQ(d->vt.ref_fb_gate, 1);
    EXPECT_EQ(d->vt.ref_block_gate, 1);
    EXPECT_EQ(d->mic_sel_vad_thd, 16384);
    EXPECT_EQ(d->mic_sel_speed_thd1, 300);
    EXPECT_EQ(d.pf->pf_hmin_mic1, 32767);
}

TEST(SpeakerParams, ConvertersMapTheirCodes) {
    struct Conv {
        uint16_t (*f)(int16_t);
        // The position in the list is the code. Where a fifth entry follows four values, it is
        // code 4, which the two-bit field in word 31 cannot hold, and the converter answers 0.
        std::vector<uint16_t> codes;
    };
    // The post-filter floors are Q15 amplitudes that fall by 2 dB per code: code 1 is 26029, code
    // 5 is 10362 (-10 dB) and code 15 is 1036 (-30 dB). The microphone-2 blocking thresholds are
    // power ratios instead, so 328 is -20 dB.
    const Conv convs[] = {
        {DMNR_convert_PF_Hmin_SPK,
         {32767, 26029, 20675, 16422, 13045, 10362, 8231, 6538, 5193, 4125, 3277, 2603, 2068, 1642,
          1305, 1036}},
        {DMNR_convert_PF_ABM_underest_SPK, {6522, 13044, 26088, 32767}},
        {DMNR_convert_VT_VAD_prob_THD, {4096, 2048, 1024, 512}},
        {DMNR_convert_PF_fixed_alpha_rise, {0, 32700, 32600, 32767}},
        {DMNR_convert_Mic_selection_VAD_THD_SPK, {16384, 8192, 4096, 2048}},
        {DMNR_convert_Mic_selection_speed_thd_SPK, {300, 150, 400, 500}},
        {DMNR_convert_Mic_selection_PD_thd_LB_SPK, {20528, 32535, 12952, 8172, 0}},
        {DMNR_convert_Mic_selection_PD_B_A_thd_SPK, {500, 1500, 3000, 65535, 0}},
        {DMNR_convert_Mic_selection_PD_thd_HB_SPK, {4096, 2048, 5827, 8192, 0}},
        {DMNR_convert_max_index_VAD_thd, {1024, 700, 650, 600, 550, 500, 450, 400}},
        {DMNR_convert_mic2_block_thd_SPK, {328, 1036, 104, 33}},
        {PF_convert_stationary_tracking_VAD_THD_SPK, {0, 4096, 3072, 2048}},
    };
    for (const Conv& c : convs)
        for (size_t i = 0; i < c.codes.size(); ++i)
            EXPECT_EQ(c.f(int16_t(i)), c.codes[i]) << "code " << i;
    // This converter takes the whole word as the threshold rather than a code. Zero, which is also
    // what an absent word reads as, selects the default of 1500.
    EXPECT_EQ(DMNR_convert_Mic_selection_PD_thd_FB_SPK(0), 1500);
    EXPECT_EQ(DMNR_convert_Mic_selection_PD_thd_FB_SPK(1234), 1234);
}

// floor(x k / 65536) times m, saturated to 32767.
int32_t scaled(int32_t x, int32_t k, int32_t m) {
    // The floor is taken before the multiplication, and the order shows in the result: 10362 x
    // 47064 / 65536 is 7441 after the floor, times 4 is 29764, whereas multiplying first would
    // give 29765. The product needs 64 bits.
    return std::min<int32_t>(m * int32_t((int64_t(x) * k) >> 16), 32767);
}

TEST(SpeakerParams, EveryUpdateDerivesThePostFilterConstants) {
    // Each pair stands for the factor k m / 65536. Code 0 is unity, codes 1 to 3 lower the floor
    // by about 2, 4 and 5 dB, and codes 4 to 7 raise it by about 4, 6, 8 and 10 dB.
    const int32_t factor[8][2] = {{65536, 1}, {52054, 1}, {41350, 1}, {18382, 2},
                                  {51932, 2}, {65378, 2}, {41154, 4}, {51810, 4}};
    for (uint16_t code = 0; code < 8; ++code) {
        // Word 14 selects floor code 5 for microphone 1, which is 10362, and the loud code sits in
        // bits 8-10 of word 30. Even code 7 gives 8191 x 4 = 32764, just short of saturation.
        Spk s({{14, 0x0005}, {30, uint16_t(code << 8)}});
        const int32_t h = 10362;
        EXPECT_EQ(s.pf->pf_hmin_loud, scaled(h, factor[code][0], factor[code][1])) << code;
        EXPECT_EQ(s.pf->pf_hmin_normal, h);
        EXPECT_EQ(s.pf->clamp_thd, scaled(h, 47064, 4));
        s.update();  // the code is decoded again before it is converted
        // An update with unchanged words must give the same floor. Converting the previous result
        // instead of the decoded code would change it on every update.
        EXPECT_EQ(s.pf->pf_hmin_loud, scaled(h, factor[code][0], factor[code][1])) << code;
    }
    Spk dd({{14, 0x0005}, {13, 0x0030}});
    // With both bits of pf_dd_mode set the clamp uses a smaller factor, so the same floor gives
    // 6475 x 4 = 25900 instead of 29764.
    EXPECT_EQ(dd.pf->clamp_thd, scaled(10362, 40958, 4));
    // The index in bits 12-15 of word 53 is 2 here and replaces the derived clamp. The floor is
    // 32767 in this state, so a clamp derived from it would have saturated at 32767.
    Spk idx({{53, 0x2000}});
    EXPECT_EQ(idx.pf->clamp_thd, 11626);  // -9 dB
    for (uint16_t mode = 0; mode < 4; ++mode) {
        static const int16_t scale[4] = {8192, 10976, 13045, 16384};
        Spk s({{14, uint16_t(mode << 8)}});
        EXPECT_EQ(s.pf->pf_gain_scale, scale[mode]);
        // The automatic loud choice overwrites loud_mode as the noise level moves, so the host's
        // setting is kept in a field of its own.
        EXPECT_EQ(s->loud_mode_cfg, mode);
    }
    // The names refer to the switch, not to the levels: hi has loud_thd_low_set on and so gets the
    // lower pair of thresholds, while lo keeps the higher defaults.
    Spk hi({{30, 0x0020}}), lo;
    EXPECT_EQ(hi.pf->loud_thd_hi, 250000);
    EXPECT_EQ(hi.pf->loud_thd_lo, 200000);
    EXPECT_EQ(lo.pf->loud_thd_hi, 3000000);
    EXPECT_EQ(lo.pf->loud_thd_lo, 600000);
    EXPECT_EQ(lo->gain_eq_on, 1);
    EXPECT_EQ(lo->abm_speech_gate, 1);
    EXPECT_EQ(lo->abm_hb_step_on, 1);
    EXPECT_EQ(lo->pf_st_noise_on, 1);
    EXPECT_EQ(lo.pf->out_fall_factor, 27853);
    EXPECT_EQ(lo.pf->nb_weight_in, 19660);
    EXPECT_EQ(lo.pf->nb_weight_cross, 16384);
}

// Every stage of the variant keeps to its two regions: a run with pattern bytes
// behind each region leaves them as they were.
TEST(SpeakerBanks, StagesWriteNothingBehindTheirRegions) {
    // The words turn on the post-filter, the spatial filter, the microphone selection and the
    // automatic loud mode, so that the writes of these stages are exercised too.
    Spk s({{13, 0x0743}, {14, 0x0005}, {30, 0x0010}});
    const size_t nb = s.region_b.size(), na = s.region_a.size();
    // The fixture's regions are exactly the reported sizes: move the banks into
    // larger copies with a guard behind each.
    std::vector<unsigned char> gb(nb + 256, 0xC3), ga(na + 256, 0xC3);
    ENH_API_DMNR_spk_Alloc_BankB(s.ctx.get(), gb.data());
    ENH_API_DMNR_spk_Alloc_BankA(s.ctx.get(), ga.data());
    // Carving bank B again created a new state that still holds the guard pattern. The fixture's
    // pointers must follow it, because block() works through them, and initialisation, update and
    // reset must run again in the constructor's order.
    s.b = s.ctx->dmnr_spk;
    s.pf = s.b->pf;
    ENH_API_Init_DMNR_spk(s.ctx.get());
    s.update();
    ENH_API_Reset_DMNR_spk(s.ctx.get());
    uint32_t m1[32], m2[32];
    for (int blk = 0; blk < 200; ++blk) {
        for (int k = 0; k < 32; ++k) {
            // The real part takes the five values from -18000 to 18000 and the imaginary part goes
            // down to -8000, so the signal is loud and changes from block to block while staying
            // within 16 bits.
            m1[k] = spktest::pack(int16_t(9000 * ((blk * 7 + k * 3) % 5 - 2)),
                                  int16_t(-4000 * (k % 3)));
            m2[k] = spktest::pack(int16_t(7000 * ((blk * 5 + k) % 3 - 1)), int16_t(3000 * (k % 4)));
        }
        s.block(m1, m2);
        // The fixture's block() does not run the blocking detection, so it is called here
        // separately; all-zero levels are enough to make it write its state.
        const int32_t lev1[48] = {}, lev2[48] = {};
        ABF_mic2_blocking_detection_spk(s.b, lev1, lev2);
    }
    // The assertion stops at the first changed byte and reports its offset from the end of the
    // bank, which helps to find the field that overran.
    for (size_t i = nb; i < gb.size(); ++i) ASSERT_EQ(gb[i], 0xC3) << "bank B + " << i;
    for (size_t i = na; i < ga.size(); ++i) ASSERT_EQ(ga[i], 0xC3) << "bank A + " << i;
}

// Switching the variant back and forth re-carves both regions each time; the
// loudspeaker parts stay inside them.
TEST(SpeakerBanks, VariantTogglesStayInsideTheRegions) {
    testhost::Host h(ENH_MODE_SPEECH_16K);
    h.rec[0].device_flags = 3;
    h.rec[0].feature_bits = 0x11E;
    h.word(13, 0x0743);
    h.start();
    SCH_ctx* c = h.ctx();
    auto* region_b = static_cast<unsigned char*>(c->p_bank_b);
    auto* region_a = static_cast<unsigned char*>(c->p_bank_a);
    // The two variants use the same regions in turn, so each region has to hold the larger of the
    // two needs; bank A shares its region with the CB's FFT area.
    const size_t size_b =
        size_t(std::max(ENH_API_Get_DMNR_spk_Memory_BankB(), ENH_API_Get_DMNR_Memory_BankB()));
    const size_t size_a =
        size_t(std::max(ENH_API_Get_DMNR_spk_Memory_BankA(), ENH_API_Get_CB_Memory_FFT()));
    for (int u = 0; u < 10; ++u) {
        h.word(9, u % 2 == 0 ? 0x0002 : 0x0000);
        h.update();
        h.reset();
        // Frames are processed after every switch, so that the stages of the newly carved variant
        // run on regions that the previous variant has just used.
        for (int f = 0; f < 2; ++f) ENH_API_Process(&h.rec[0]);
        if (c->dmnr_spk_mode != 1) continue;
        ASSERT_EQ(c->carved_variant, SCH_CARVED_SPEAKER);
        const DMNR_spk_bankB* b = c->dmnr_spk;
        // The line record is the last part of bank B and the post-filter the last part of bank A,
        // so one element past each marks the end of the memory the variant uses.
        const auto* end_b = reinterpret_cast<const unsigned char*>(b->line_rec + 1);
        const auto* end_a = reinterpret_cast<const unsigned char*>(b->pf + 1);
        EXPECT_EQ(static_cast<const void*>(b), region_b);
        EXPECT_LE(end_b, region_b + size_b);
        EXPECT_EQ(static_cast<const void*>(b->bank_a), region_a);
        EXPECT_LE(end_a, region_a + size_a);
    }
}

}  // namespace

namespace {

// A loudspeaker call with every stage on: the same frames on a block filled
// with one pattern or another before the allocation give the same output and
// the same log.
std::vector<int16_t> loudspeaker_run(unsigned char fill) {
    // All state lives in this one block, so its fill is the only thing that differs between two
    // runs. Both records and the log start from zero.
    const size_t size = size_t(ENH_API_Get_Memory());
    std::vector<unsigned char> block(size, fill);
    std::vector<ENH_ctrl> rec(2);
    std::memset(rec.data(), 0, 2 * sizeof(ENH_ctrl));
    std::vector<uint16_t> log(9600, 0);
    for (ENH_ctrl& r : rec) {
        r.app_mode = ENH_MODE_SPEECH_16K;
        r.mem_size = int32_t(size);
        r.sample_rate = 16000;
        r.frame_ms = 20;
        r.feature_bits = 0x11F;
        r.device_flags = 2;
    }
    uint16_t* w = rec[0].rate_params[1];
    w[1] = 0x0100;
    w[3] = 0xC000;
    w[9] = 0x0002;
    w[10] = 0x0002;
    w[13] = 0x3743;  // post-filter, spatial filter, selection, start-up count
    w[14] = 0x0105;
    w[30] = 0x0811;  // automatic loud mode, long-term noise of microphone 1
    w[31] = 0x0004;
    // The common words are numbered from 48, so word 54 is element 6 of the common block.
    rec[0].common_params[54 - 48] = 0x0010;
    rec[0].epl_buf = log.data();
    ENH_API_Alloc(rec.data(), block.data());
    ENH_API_Init(rec[0].p_sch);
    ENH_API_Update_Parameter(rec.data());
    ENH_API_Reset(rec[0].p_sch);
    std::vector<int16_t> out;
    for (int f = 0; f < 40; ++f) {
        for (int i = 0; i < 320; ++i) {
            // The sample index runs on across frames, which keeps the sine free of jumps at the
            // frame edges.
            const double t = f * 320 + i;
            rec[0].pcm16[i] = int16_t(3000 * std::sin(0.2 * t) + (i % 7) * 50);
            rec[0].pcm16[320 + i] = int16_t(2000 * std::sin(0.2 * t + 0.3) - (i % 5) * 40);
            rec[0].pcm16[960 + i] = 0;
        }
        ENH_API_Process(rec.data());
        // The output replaces the first 320 samples of the input buffer, which is why the input is
        // written anew for each frame. With 160 log words added, each frame contributes 480 values
        // to the comparison.
        out.insert(out.end(), rec[0].pcm16, rec[0].pcm16 + 320);
        out.insert(out.end(), log.begin() + 4402, log.begin() + 4562);
    }
    // This confirms that the loudspeaker variant was carved; otherwise two equal runs would say
    // nothing about its state.
    EXPECT_EQ(rec[0].p_sch->carved_variant, SCH_CARVED_SPEAKER);
    return out;
}

TEST(SpeakerBanks, OutputDoesNotDependOnThePriorBlockContent) {
    // A field that is read before initialisation or reset has written it would start from the
    // fill, and the two runs would then tend to drift apart in the samples or in the log.
    EXPECT_EQ(loudspeaker_run(0x00), loudspeaker_run(0xA5));
}

}  // namespace
