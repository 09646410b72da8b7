/*
 * Checks the MR records of an SCH_ctx through their life: how one block of memory is divided, how
 * initialisation, parameter update and reset change the uplink instance, and how the downlink and
 * whistle instances are made from it. The tests typically plant values that differ from the
 * expected ones, make a call and look at what was changed and what was kept. A call that needs
 * another module reset leaves a request in parser.triggered, so these flags are checked along with
 * the records. The copy tests depend on pointers as well as data, because a copy must not lead
 * back into the uplink instance.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "aec/aec_struct.h"
#include "dmnr/dmnr_struct.h"
#include "mainroutine/mr_aec_link.h"
#include "mainroutine/mr_struct.h"
#include "mr_test_context.h"

namespace {

using mrtest::Context;

// ---- layout ------------------------------------------------------------------

TEST(MrLayout, OneInstanceIs20064BytesInFourAreas) {
    EXPECT_EQ(ENH_API_Get_MR_Memory(), 20064);
    // ntd_struct is embedded in MR_struct, so a change of its size also changes the state record
    // and can move the areas behind it.
    EXPECT_EQ(sizeof(ntd_struct), 1576u);

    // The division rounds down, so one element is added to cover the whole instance, and
    // max_align_t gives the block an alignment fit for any ordinary type. It is declared before
    // the Context and therefore destroyed after it, since the context receives pointers into it.
    std::vector<std::max_align_t> buf(MR_INSTANCE_BYTES / sizeof(std::max_align_t) + 1);
    Context c;
    auto* block = reinterpret_cast<unsigned char*>(buf.data());
    using Alloc = int32_t (*)(SCH_ctx*, void*);
    struct Row {
        Alloc alloc;
        MR_struct* SCH_ctx::*mr;
        MR_sb_struct* SCH_ctx::*sb;
    };
    const Row rows[] = {{ENH_API_MR_Alloc, &SCH_ctx::mr, &SCH_ctx::mr_sb},
                        {ENH_API_DL_MR_Alloc, &SCH_ctx::dl_mr, &SCH_ctx::dl_mr_sb},
                        {ENH_API_whistle_MR_Alloc, &SCH_ctx::whistle_mr, &SCH_ctx::whistle_mr_sb}};
    // The three allocators use the same block in turn. The pointers to members name the context
    // fields that each of them has to fill, so one loop body checks all of them.
    for (const Row& r : rows) {
        std::memset(block, 0, MR_INSTANCE_BYTES);
        // The allocator returns the size in units of 4 bytes: 20064 bytes make 5016.
        EXPECT_EQ(r.alloc(c.ctx, block), MR_INSTANCE_BYTES / 4);
        MR_struct* mr = c.ctx->*r.mr;
        // State record, history area, workspace, table area, in this order.
        EXPECT_EQ(reinterpret_cast<unsigned char*>(mr), block);
        EXPECT_EQ(reinterpret_cast<unsigned char*>(mr->p_hist), block + 4640);
        EXPECT_EQ(reinterpret_cast<unsigned char*>(c.ctx->*r.sb), block + 4640 + 1792);
        // The table area is placed from the end: 20064 - 448 = 19616. With the workspace starting
        // at 4640 + 1792 = 6432, this leaves 13184 bytes for the workspace.
        EXPECT_EQ(reinterpret_cast<unsigned char*>(mr->p_tables), block + 20064 - 448);
    }
}

// ---- set-up --------------------------------------------------------------------

TEST(MrSetup, InitSwitchesTheEchoStagesOffUntilTheParametersAreRead) {
    Context c;
    // Both fields are set to the opposite of what the initialisation should leave, so that a pass
    // shows they were written.
    c.mr()->echo_off = 0;
    c.sb()->mic_phase = 2;
    ENH_API_Init_MR(c.ctx);
    EXPECT_EQ(c.mr()->echo_off, 1);
    EXPECT_EQ(c.sb()->mic_phase, 0);
}

struct GeometryCase {
    int32_t rate;
    int16_t L, M, R, frame;
    int32_t hop;
    const int16_t* proto;
    // The number of taps in proto. Table entries from here up to MR_MAX_TAPS must be zero.
    int taps;
};

TEST(MrSetup, UpdateSetsTheGeometryOfEachRate) {
    // 32000 is expected to use the same geometry and prototype as 16000.
    const GeometryCase cases[] = {
        {8000, 128, 16, 12, 160, 12, pf_NB, 128},
        {16000, 224, 32, 24, 320, 24, pf_WB, 224},
        {32000, 224, 32, 24, 320, 24, pf_WB, 224},
    };
    for (const GeometryCase& g : cases) {
        SCOPED_TRACE(g.rate);
        Context c(g.rate);
        const MR_struct* mr = c.mr();
        EXPECT_EQ(mr->rate, g.rate);
        EXPECT_EQ(mr->fb_len, g.L);
        EXPECT_EQ(mr->fb_bands, g.M);
        EXPECT_EQ(mr->fb_block, g.R);
        EXPECT_EQ(mr->fb_frame, g.frame);
        EXPECT_EQ(mr->hop, g.hop);
        EXPECT_EQ(std::memcmp(mr->p_tables->tab_proto, g.proto, sizeof(int16_t) * g.taps), 0);
        // The 8000 prototype fills only 128 entries. Requiring zeros behind it shows that nothing
        // of a longer prototype is left in the table.
        for (int t = g.taps; t < MR_MAX_TAPS; ++t) ASSERT_EQ(mr->p_tables->tab_proto[t], 0) << t;
    }
}

TEST(MrSetup, RateWithoutGeometryKeepsTheOldOne) {
    Context c(16000);
    c.ctx->proc_rate = 48000;
    ENH_API_Update_MR(c.ctx, c.host.get());
    const MR_struct* mr = c.mr();
    // The new rate is recorded although no geometry belongs to it, so rate alone does not tell
    // which geometry is in use. The filterbank goes on with the lengths and the prototype set for
    // 16000.
    EXPECT_EQ(mr->rate, 48000);
    EXPECT_EQ(mr->fb_len, 224);
    EXPECT_EQ(mr->fb_bands, 32);
    EXPECT_EQ(mr->fb_block, 24);
    EXPECT_EQ(mr->fb_frame, 320);
    EXPECT_EQ(mr->hop, 24);
    EXPECT_EQ(mr->p_tables->tab_proto[111], pf_WB[111]);
    EXPECT_FALSE(zmr::rate_has_geometry(48000));
    EXPECT_TRUE(zmr::rate_has_geometry(8000));
}

TEST(MrSetup, EchoOffComesFromWord1Bit8AndPublishesAecOn) {
    Context c;
    EXPECT_EQ(c.mr()->echo_off, 0);
    EXPECT_EQ(c.ctx->aec_on, 1);

    // 0x0100 has only bit 8 set.
    c.host->rate_params[1][1] = 0x0100;
    c.parse();
    // Reading the words is not enough to raise the flag. It is the update that compares the new
    // setting with the old one and asks for a reset.
    EXPECT_EQ(c.ctx->parser.triggered[ENH_MODULE_MR], 0);
    EXPECT_EQ(ENH_API_Update_MR(c.ctx, c.host.get()), 0);
    EXPECT_EQ(c.mr()->echo_off, 1);
    EXPECT_EQ(c.ctx->aec_on, 0);
    EXPECT_EQ(c.ctx->parser.triggered[ENH_MODULE_MR], 1) << "a change asks for a reset";

    c.parse();  // the same words again: no change, no reset
    ENH_API_Update_MR(c.ctx, c.host.get());
    EXPECT_EQ(c.mr()->echo_off, 1);
    // The flag was 1 after the first update, so this also shows that an old request does not
    // survive the second round.
    EXPECT_EQ(c.ctx->parser.triggered[ENH_MODULE_MR], 0);
}

TEST(MrSetup, CalibrationModeIsReadOnlyInTheCalibrationApplication) {
    for (uint32_t mode : {uint32_t(ENH_MODE_SPEECH_16K), uint32_t(ENH_MODE_MIC_CAL)}) {
        SCOPED_TRACE(mode);
        Context c(16000, mode);
        c.mr()->cal_mode = 7;  // a value no descriptor writes
        c.host->rate_params[1][47] = 0x8000;
        c.parse();
        ENH_API_Update_MR(c.ctx, c.host.get());
        // In the calibration application bit 15 of word 47 becomes cal_mode 1, and the change from
        // 7 asks for a reset. In the speech mode the 7 stays and no reset is requested.
        EXPECT_EQ(c.mr()->cal_mode, mode == ENH_MODE_MIC_CAL ? 1 : 7);
        EXPECT_EQ(c.ctx->parser.triggered[ENH_MODULE_MR], mode == ENH_MODE_MIC_CAL ? 1 : 0);
    }
}

// ---- reset -----------------------------------------------------------------------

bool operator==(const cplx16& a, const cplx16& b) {
    return a.re == b.re && a.im == b.im;
}

// T is deduced from both the array and v, so the types must agree exactly; this is why callers
// write int16_t(0) for the 16-bit fields. The operator== for cplx16 has to stay above this
// template, because argument-dependent lookup would not find it inside the unnamed namespace.
template <typename T, size_t N>
bool all_of(const T (&a)[N], T v) {
    for (const T& e : a)
        if (!(e == v)) return false;
    return true;
}
// Takes the arrays with two dimensions and hands each row to the overload above. That overload
// cannot match them itself, as T would be a whole row for the array but a single element for v.
template <typename T, size_t N, size_t K>
bool all_of(const T (&a)[N][K], T v) {
    for (const auto& row : a)
        if (!all_of(row, v)) return false;
    return true;
}

TEST(MrReset, ClearsTheUplinkInstanceAndKeepsItsSetUp) {
    for (int32_t rate : {8000, 16000}) {
        SCOPED_TRACE(rate);
        Context c(rate);
        MR_struct* mr = c.mr();
        MR_sb_struct* sb = c.sb();
        mr->cal_mode = 1;
        mr->echo_off = 1;
        // The four flags are cleared so that a 1 after the call must come from the reset. NR is
        // among them to show that it stays 0.
        c.ctx->parser.triggered[ENH_MODULE_AEC] = 0;
        c.ctx->parser.triggered[ENH_MODULE_DMNR] = 0;
        c.ctx->parser.triggered[ENH_MODULE_CB] = 0;
        c.ctx->parser.triggered[ENH_MODULE_NR] = 0;
        mr_aec::mic_state(c.ctx->aec) = DMNR_MAIN_MIC2;
        // Only the address matters: it lies outside the records, so finding it again after the
        // reset proves that cur_syn_in was not written.
        cplx16 marker{};
        sb->MR_cur_blk.cur_syn_in = &marker;
        // Fills each history sample with 0x3333, so the zeros checked below must come from the
        // reset.
        std::memset(mr->p_hist, 0x33, sizeof(MR_hist_struct));
        ENH_API_Reset_MR(c.ctx);

        const cplx16 zero{0, 0};
        EXPECT_EQ(mr->cal_mode, 0);
        EXPECT_EQ(mr->echo_off, 1) << "kept";
        EXPECT_EQ(sb->mic_phase, 0);
        EXPECT_EQ(mr_aec::mic_state(c.ctx->aec), DMNR_MAIN_MIC1);
        // 13 blocks plus the in_left samples make up one frame: 13 x 24 + 8 = 320 at 16000 and 13
        // x 12 + 4 = 160 at 8000.
        EXPECT_EQ(mr->blocks, 13);
        EXPECT_EQ(mr->cycle3, 2);
        EXPECT_EQ(mr->in_left, mr->fb_block / 3);
        EXPECT_EQ(mr->out_left, rate == 8000 ? 4 : 8);
        EXPECT_EQ(mr->fb_len, rate == 8000 ? 128 : 224) << "geometry kept";
        EXPECT_TRUE(all_of(mr->left_mic1, int16_t(0)) && all_of(mr->left_mic2, int16_t(0)) &&
                    all_of(mr->left_ref, int16_t(0)) && all_of(mr->left_out, int16_t(0)));
        EXPECT_TRUE(all_of(mr->stage_ref, int16_t(0)) && all_of(mr->stage_mic1, int16_t(0)) &&
                    all_of(mr->stage_mic2, int16_t(0)) && all_of(mr->ne_mic1, 0) &&
                    all_of(mr->ne_mic2, 0));
        EXPECT_TRUE(all_of(sb->ref_park, zero) && all_of(sb->spec_mic1, zero) &&
                    all_of(sb->spec_mic2, zero) && all_of(sb->spec_aux1, zero) &&
                    all_of(sb->spec_aux2, zero) && all_of(sb->spec_aux3, zero));
        EXPECT_TRUE(all_of(sb->exp_mic1, int16_t(-15)) && all_of(sb->exp_mic2, int16_t(-15)) &&
                    all_of(sb->bexp_mic1, int16_t(-15)) && all_of(sb->bexp_mic2, int16_t(-15)));
        // 32767 is the largest 16-bit gain, so the blocks start without attenuation, while the
        // flags, echo values and hold counters start at zero.
        EXPECT_TRUE(all_of(sb->blk_es_gain, int16_t(32767)));
        EXPECT_TRUE(all_of(sb->blk_es_echo, int16_t(0)) && all_of(sb->blk_fe_flag, int16_t(0)) &&
                    all_of(sb->blk_fe_hang, int16_t(0)) && all_of(sb->blk_es_hold, int16_t(0)) &&
                    all_of(sb->blk_fsh_flag, int16_t(0)) &&
                    all_of(sb->blk_fe_vad_long, int16_t(0)) &&
                    all_of(sb->blk_fe_vad_short, int16_t(0)));
        EXPECT_TRUE(all_of(sb->sband_mic1, zero) && all_of(sb->sband_mic2, zero));
        EXPECT_EQ(sb->es_fsh_frame, 0);
        EXPECT_EQ(sb->sw_gain[0], 18200);
        EXPECT_EQ(sb->sw_gain[1], 18200);
        const MR_blk_slots& s = sb->MR_cur_blk;
        const void* slots[] = {
            s.cur_sband_mic1, s.cur_sband_mic2,    s.cur_mic1_in,       s.cur_mic2_in,
            s.cur_ref,        s.cur_mic1_out,      s.cur_mic2_out,      s.cur_mic1_exp,
            s.cur_mic2_exp,   s.cur_mic1_bexp,     s.cur_mic2_bexp,     s.cur_fe_flag,
            s.cur_es_gain,    s.cur_es_hold,       s.cur_fe_hang,       s.cur_es_echo,
            s.cur_fsh_flag,   sb->cur_fe_vad_long, sb->cur_fe_vad_short};
        // After a reset no block is current. Null slots keep the addresses of an earlier block
        // from being used again.
        for (const void* p : slots) EXPECT_EQ(p, nullptr);
        EXPECT_EQ(s.cur_syn_in, &marker) << "the synthesis slot is not part of the reset";

        const MR_hist_struct& h = *mr->p_hist;
        EXPECT_TRUE(all_of(h.hist_ref, int16_t(0)) && all_of(h.hist_mic1, int16_t(0)) &&
                    all_of(h.hist_syn, int16_t(0)) && all_of(h.hist_mic2, int16_t(0)));
        EXPECT_TRUE(all_of(mr->exp_ring_mic1, int16_t(-15)) &&
                    all_of(mr->exp_ring_mic2, int16_t(-15)));
        // The rings and the pointers into them are reset together, so writing starts again at the
        // first entry.
        EXPECT_EQ(mr->p_exp_ring_mic1, &mr->exp_ring_mic1[0]);
        EXPECT_EQ(mr->p_exp_ring_mic2, &mr->exp_ring_mic2[0]);
        EXPECT_EQ(mr->exp_new_mic1, -15);
        EXPECT_EQ(mr->exp_new_mic2, -15);
        EXPECT_EQ(mr->exp_hist_mic1, -15);
        EXPECT_EQ(mr->exp_hist_mic2, -15);
        EXPECT_EQ(mr->sb_phase, 0);
        EXPECT_EQ(mr->sb_pos, 0);
        EXPECT_TRUE(all_of(mr->sb_ring_mic1, zero) && all_of(mr->sb_ring_mic2, zero));

        // The echo canceller, the dual-microphone stages and the CB are reset with it.
        EXPECT_EQ(c.ctx->parser.triggered[ENH_MODULE_AEC], 1);
        EXPECT_EQ(c.ctx->parser.triggered[ENH_MODULE_DMNR], 1);
        EXPECT_EQ(c.ctx->parser.triggered[ENH_MODULE_CB], 1);
        EXPECT_EQ(c.ctx->parser.triggered[ENH_MODULE_NR], 0);
    }
}

// ---- downlink and whistle copies --------------------------------------------------

// Every pointer of an instance, and whether it must be set.
std::vector<const void*> pointers_of(const MR_struct* mr, const MR_sb_struct* sb) {
    // The copy test checks just the pointers listed here. A pointer added to either record has to
    // be added to this list as well, or a copy could keep the uplink address unnoticed.
    const MR_blk_slots& s = sb->MR_cur_blk;
    return {mr->p_tables,
            mr->p_hist,
            mr->p_exp_ring_mic1,
            mr->p_exp_ring_mic2,
            s.cur_sband_mic1,
            s.cur_sband_mic2,
            s.cur_mic1_in,
            s.cur_mic2_in,
            s.cur_ref,
            s.cur_mic1_out,
            s.cur_mic2_out,
            s.cur_syn_in,
            s.cur_mic1_exp,
            s.cur_mic2_exp,
            s.cur_mic1_bexp,
            s.cur_mic2_bexp,
            s.cur_fe_flag,
            s.cur_es_gain,
            s.cur_es_hold,
            s.cur_fe_hang,
            s.cur_es_echo,
            s.cur_fsh_flag,
            sb->cur_fe_vad_long,
            sb->cur_fe_vad_short,
            mr->ntd_struct.ntd_cur_ctrl};
}

// Describes one way of making a copy: the function to call and, as pointers to members, the
// context fields that hold the resulting records. The test can then run the same checks on both
// instances.
struct CopyCase {
    const char* name;
    int32_t (*copy)(SCH_ctx*);
    MR_struct* SCH_ctx::*mr;
    MR_sb_struct* SCH_ctx::*sb;
};
const CopyCase kCopies[] = {
    {"downlink", ENH_API_Reset_DL_MR, &SCH_ctx::dl_mr, &SCH_ctx::dl_mr_sb},
    {"whistle", ENH_API_Init_whistle_MR, &SCH_ctx::whistle_mr, &SCH_ctx::whistle_mr_sb},
};

TEST(MrCopies, AreTheUplinkInstanceRepointedIntoThemselves) {
    for (const CopyCase& cc : kCopies) {
        SCOPED_TRACE(cc.name);
        Context c;
        MR_struct* up = c.mr();
        MR_sb_struct* up_sb = c.sb();
        // A running uplink instance: carries, counters, histories, slots of a block.
        up->in_left = 16;
        // A reset would leave cycle3 at 2, so finding 0 in the copy shows that the running state
        // was taken over and not set up afresh.
        up->cycle3 = 0;
        up->left_ref[3] = 1234;
        up->p_hist->hist_syn[5] = -77;
        up->exp_hist_mic1 = -4;
        up->exp_ring_mic2[4] = -2;
        // The pointer is moved off the first entry on purpose. The copy must point to entry 0 of
        // its own ring and not to entry 6, because its exponents start over.
        up->p_exp_ring_mic1 = &up->exp_ring_mic1[6];
        up_sb->exp_mic1[2] = -3;
        up_sb->bexp_mic2[1][7] = 2;
        up_sb->spec_mic1[4][9] = {100, -100};
        up->ntd_struct.ntd_cur_ctrl = &up->ntd_struct.ntd_type_ctrl[2];
        // Selects block 4. With true the microphone 1 slots lead to the microphone 2 arrays, so
        // cur_mic1_in becomes spec_mic2[4]; the copy has to keep both the block and this exchange.
        zmr::point_block_slots(up_sb, 4, true);
        // This slot leads into the echo canceller's record, outside the instance. The copy has no
        // counterpart for it, so its slot is expected to lead to ref_park.
        up_sb->MR_cur_blk.cur_ref = mr_aec::ref_block(c.ctx->aec, 4);
        up_sb->MR_cur_blk.cur_syn_in = up_sb->spec_mic2[4];

        cc.copy(c.ctx);
        MR_struct* mr = c.ctx->*cc.mr;
        MR_sb_struct* sb = c.ctx->*cc.sb;
        EXPECT_EQ(mr->in_left, 16);
        EXPECT_EQ(mr->cycle3, 0);
        EXPECT_EQ(mr->left_ref[3], 1234);
        EXPECT_EQ(mr->p_hist->hist_syn[5], -77);
        EXPECT_EQ(sb->spec_mic1[4][9].re, 100);
        EXPECT_EQ(std::memcmp(mr->p_tables, up->p_tables, sizeof(MR_tables_struct)), 0);
        // Exponents start over.
        EXPECT_EQ(mr->exp_hist_mic1, -15);
        EXPECT_EQ(mr->exp_ring_mic2[4], -15);
        EXPECT_EQ(sb->exp_mic1[2], -15);
        EXPECT_EQ(sb->bexp_mic2[1][7], -15);
        EXPECT_EQ(mr->p_exp_ring_mic1, &mr->exp_ring_mic1[0]);
        EXPECT_EQ(mr->p_exp_ring_mic2, &mr->exp_ring_mic2[0]);
        // Every pointer now leads into the copy itself (the reference slot to its park).
        for (const void* p : pointers_of(mr, sb)) {
            // A null slot may stay null, but any other pointer must lie within the copied
            // instance. One still aimed at the uplink would let the two instances change each
            // other's data.
            EXPECT_TRUE(p == nullptr || mrtest::inside(p, mr)) << p;
        }
        EXPECT_EQ(sb->MR_cur_blk.cur_mic1_in, sb->spec_mic2[4]);
        EXPECT_EQ(sb->MR_cur_blk.cur_mic1_exp, &sb->exp_mic2[4]);
        EXPECT_EQ(sb->cur_fe_vad_long, &sb->blk_fe_vad_long[4]);
        EXPECT_EQ(sb->MR_cur_blk.cur_ref, sb->ref_park);
        EXPECT_EQ(sb->MR_cur_blk.cur_syn_in, sb->spec_mic2[4]);
        // Unlike the exponent ring pointers, this one keeps its position: entry 2 in the uplink
        // becomes entry 2 in the copy.
        EXPECT_EQ(mr->ntd_struct.ntd_cur_ctrl, &mr->ntd_struct.ntd_type_ctrl[2]);
        // The uplink instance itself is untouched.
        EXPECT_EQ(up->exp_hist_mic1, -4);
        // Repointing has to happen in the copy only, so the uplink slot still leads to its own
        // array.
        EXPECT_EQ(up_sb->MR_cur_blk.cur_mic1_in, up_sb->spec_mic2[4]);
    }
}

// ---- microphone status and release ------------------------------------------------

TEST(MrMicStatus, ReturnsTheCancellerToMicrophone1WhenDualMicIsOff) {
    // Only the second case has anything to do: microphone 2 is in use while dmnr_active is 0. The
    // expected state then changes together with the phase and the reset request; in the other two
    // cases all three stay as they were.
    struct Case {
        uint16_t dmnr_active, state_before, state_after, phase_after, aec_trigger;
    };
    const Case cases[] = {
        {0, DMNR_MAIN_MIC1, DMNR_MAIN_MIC1, 2, 0},  // nothing to do
        {0, DMNR_MAIN_MIC2, DMNR_MAIN_MIC1, 0, 1},  // back to microphone 1, canceller reset
        {1, DMNR_MAIN_MIC2, DMNR_MAIN_MIC2, 2, 0},  // dual-microphone use keeps microphone 2
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.state_before + k.dmnr_active);
        Context c;
        c.ctx->dmnr_active = k.dmnr_active;
        c.ctx->parser.triggered[ENH_MODULE_AEC] = 0;
        mr_aec::mic_state(c.ctx->aec) = k.state_before;
        // 2 is a phase that a switch back to microphone 1 has to replace with 0, so the value
        // afterwards tells whether the switch took place.
        c.sb()->mic_phase = 2;
        ENH_API_Check_AEC_Mic_status(c.ctx);
        EXPECT_EQ(mr_aec::mic_state(c.ctx->aec), k.state_after);
        EXPECT_EQ(c.sb()->mic_phase, k.phase_after);
        EXPECT_EQ(c.ctx->parser.triggered[ENH_MODULE_AEC], k.aec_trigger);
    }
}

TEST(MrMicStatus, PreparesTheAlternateSuppressorSetForDualMicUse) {
    struct Case {
        uint16_t handset, state;
        int16_t want_nlp;
        uint16_t want_update;
    };
    const Case cases[] = {
        {1, DMNR_MAIN_MIC1, 255, 0},  // handset: the NLP runs at full level on microphone 2
        {0, DMNR_MAIN_MIC1, 40, 0},   // loudspeaker: the current NLP level
        {1, DMNR_MAIN_MIC2, 255, 1},  // microphone 2 main: the echo estimate follows the set
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.handset * 100000 + k.state);
        Context c;
        AEC_struct* aec = c.ctx->aec;
        c.ctx->dmnr_active = 1;
        aec->aec_handset_mode = k.handset;
        aec->mic_state = k.state;
        // The active set has level 40 and the alternate 7. Since 7 is expected in no result, the
        // old alternate level must have been replaced, by 255 for the handset or by the current 40
        // for the loudspeaker.
        aec->p_aec2->es_set.nlp_level = 40;
        aec->es_alt_set.nlp_level = 7;
        aec->es_alt_set.vowel_on = 0;
        aec->es_echo_update_on = 0;
        aec->p_aec2->es_set.vowel_on = 0;
        ENH_API_Check_AEC_Mic_status(c.ctx);
        // With microphone 2 main the prepared alternate set becomes the active
        // one, and the active set waits as the alternate.
        const bool exchanged = k.state == DMNR_MAIN_MIC2;
        const ES_set_struct& active = aec->p_aec2->es_set;
        // In the third case the alternate set is prepared with 255 and then exchanged, so 255 is
        // found in the active set and the former active level 40 in the alternate. Without the
        // exchange the prepared values are read from the alternate set.
        EXPECT_EQ(exchanged ? active.nlp_level : aec->es_alt_set.nlp_level, k.want_nlp);
        EXPECT_EQ(exchanged ? active.vowel_on : aec->es_alt_set.vowel_on, 1);
        if (exchanged) {
            EXPECT_EQ(aec->es_alt_set.nlp_level, 40);
            EXPECT_EQ(aec->es_alt_set.vowel_on, 0);
        }
        EXPECT_EQ(aec->es_echo_update_on, k.want_update);
        EXPECT_EQ(aec->mic_state, k.state);
    }
}

TEST(MrFree, ClearsOnlyTheUplinkRecordPointer) {
    Context c;
    MR_sb_struct* sb = c.sb();
    MR_struct* dl = c.ctx->dl_mr;
    MR_struct* wh = c.ctx->whistle_mr;
    ENH_API_Free_MR(c.ctx);
    // Only the pointer in the context is cleared. The workspace pointer and the other two
    // instances keep their addresses.
    EXPECT_EQ(c.ctx->mr, nullptr);
    EXPECT_EQ(c.ctx->mr_sb, sb);
    EXPECT_EQ(c.ctx->dl_mr, dl);
    EXPECT_EQ(c.ctx->whistle_mr, wh);
    // Both calls now meet a null mr and have to return without touching the records.
    ENH_API_Free_MR(c.ctx);   // already clear
    ENH_API_Reset_MR(c.ctx);  // and nothing left to reset
    EXPECT_EQ(c.ctx->mr, nullptr);
}

TEST(MrCopyShort, CopiesCountSamplesSourceFirst) {
    const int16_t src[5] = {1, -2, 3, -4, 5};
    int16_t dst[5] = {9, 9, 9, 9, 9};
    // The source comes first, the reverse of memcpy. One sample fewer than the array holds is
    // copied, so the 9 left in dst[4] shows that the count is respected.
    memory_copy_short(src, dst, 4);
    EXPECT_EQ(dst[3], -4);
    EXPECT_EQ(dst[4], 9);
    memory_copy_short(src, dst, 0);
    // A negative count must copy nothing. Converted to an unsigned size it would become a huge
    // length and run far past both arrays.
    memory_copy_short(src, dst, -3);
    EXPECT_EQ(dst[0], 1);
}

}  // namespace
