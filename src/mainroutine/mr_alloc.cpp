// Main-routine instances: layout, initialisation, parameters, reset and the
// copies that make the downlink and whistle instances.
#include <cstring>

#include "ZorSpeechEnh.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "dmnr/dmnr_struct.h"
#include "mainroutine/mr_aec_link.h"
#include "mainroutine/mr_struct.h"
#include "param/param_parser.h"

namespace {

// The alloc functions return this count of 32-bit words, whereas ENH_API_Get_MR_Memory returns
// bytes.
constexpr int32_t kInstanceWords = MR_INSTANCE_BYTES / 4;
constexpr uint16_t kSwGainReset = 18200;

// Byte offsets of the four areas inside an instance.
constexpr size_t kHistAt = sizeof(MR_struct);
// The areas follow each other without gaps: main record, history, sub-band record, tables. The
// assertion below fails the build if a record changes size and MR_INSTANCE_BYTES does not follow.
constexpr size_t kSbAt = kHistAt + sizeof(MR_hist_struct);
constexpr size_t kTablesAt = kSbAt + sizeof(MR_sb_struct);
static_assert(kTablesAt + sizeof(MR_tables_struct) == MR_INSTANCE_BYTES, "instance layout");

static_assert(kInstanceWords * 4 == MR_INSTANCE_BYTES, "the word count is the instance size");

// The history and table areas of the instance that starts with mr.
MR_hist_struct* hist_area(MR_struct* mr) {
    return reinterpret_cast<MR_hist_struct*>(reinterpret_cast<unsigned char*>(mr) + kHistAt);
}
MR_tables_struct* table_area(MR_struct* mr) {
    return reinterpret_cast<MR_tables_struct*>(reinterpret_cast<unsigned char*>(mr) + kTablesAt);
}

// Only computes addresses inside the block and stores the two internal pointers; it clears
// nothing. The block must hold MR_INSTANCE_BYTES and be aligned for the records placed in it.
int32_t place(void* block, MR_struct** mr, MR_sb_struct** sb) {
    auto* base = static_cast<unsigned char*>(block);
    *mr = reinterpret_cast<MR_struct*>(base);
    *sb = reinterpret_cast<MR_sb_struct*>(base + kSbAt);
    (*mr)->p_hist = hist_area(*mr);
    (*mr)->p_tables = table_area(*mr);
    return kInstanceWords;
}

// T is deduced from the array and from the value, so both must agree. That is why callers write
// int16_t(0): a plain 0 would deduce int and not compile against an int16_t array.
template <typename T, size_t N>
void fill(T (&a)[N], T v) {
    for (T& e : a) e = v;
}
template <typename T, size_t N, size_t K>
void fill(T (&a)[N][K], T v) {
    for (auto& row : a) fill(row, v);
}

// Sets every stored exponent to MR_EXP_ZERO and moves both ring pointers to the start of this
// instance's own rings. The instance copy relies on the latter, because its byte copy brings over
// pointers into the source's rings.
void reset_exponents(MR_struct* mr, MR_sb_struct* sb) {
    fill(sb->exp_mic1, int16_t(MR_EXP_ZERO));
    fill(sb->exp_mic2, int16_t(MR_EXP_ZERO));
    fill(sb->bexp_mic1, int16_t(MR_EXP_ZERO));
    fill(sb->bexp_mic2, int16_t(MR_EXP_ZERO));
    fill(mr->exp_ring_mic1, int16_t(MR_EXP_ZERO));
    fill(mr->exp_ring_mic2, int16_t(MR_EXP_ZERO));
    mr->p_exp_ring_mic1 = mr->exp_ring_mic1;
    mr->p_exp_ring_mic2 = mr->exp_ring_mic2;
    mr->exp_new_mic1 = mr->exp_new_mic2 = MR_EXP_ZERO;
    mr->exp_hist_mic1 = mr->exp_hist_mic2 = MR_EXP_ZERO;
}

// Re-points a pointer copied from the instance at src into the instance at dst.
// Pointers into the source instance move by the same offset; pointers that lead
// elsewhere fall back to fallback (null or the instance's own default target).
template <typename T>
struct same {
    using type = T;
};
// The range is half open: a pointer to src + 100 becomes dst + 100, while one to src +
// MR_INSTANCE_BYTES already counts as outside. A null pointer stays null and does not take the
// fallback. Wrapping the fallback type in same keeps it out of deduction, so T comes from p alone
// and an array or nullptr can be passed.
template <typename T>
void repoint(T*& p, uintptr_t src, uintptr_t dst, typename same<T>::type* fallback = nullptr) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    if (p == nullptr) return;
    if (a >= src && a < src + MR_INSTANCE_BYTES) {
        p = reinterpret_cast<T*>(a - src + dst);
    } else {
        p = fallback;
    }
}

// Makes the instance (mr, sb) a copy of the uplink instance of ctx.
void copy_uplink_instance(const SCH_ctx* ctx, MR_struct* mr, MR_sb_struct* sb) {
    const MR_struct* up = ctx->mr;
    const MR_sb_struct* up_sb = ctx->mr_sb;
    // Does nothing unless both instances are in place. Copying the uplink instance onto itself is
    // ruled out too, since memcpy needs areas that do not overlap.
    if (up == nullptr || up_sb == nullptr || mr == nullptr || sb == nullptr || up == mr) return;
    MR_tables_struct* own_tables = table_area(mr);
    MR_hist_struct* own_hist = hist_area(mr);
    std::memcpy(own_tables, up->p_tables, sizeof(MR_tables_struct));
    std::memcpy(own_hist, up->p_hist, sizeof(MR_hist_struct));
    // This overwrites p_tables and p_hist with the source's addresses, so the destination's own
    // ones were worked out beforehand and are put back below. Without that, both instances would
    // share one history.
    std::memcpy(mr, up, sizeof(MR_struct));
    std::memcpy(sb, up_sb, sizeof(MR_sb_struct));
    mr->p_tables = own_tables;
    mr->p_hist = own_hist;

    const auto src = reinterpret_cast<uintptr_t>(up);
    const auto dst = reinterpret_cast<uintptr_t>(mr);
    MR_blk_slots& s = sb->MR_cur_blk;
    repoint(s.cur_sband_mic1, src, dst);
    repoint(s.cur_sband_mic2, src, dst);
    repoint(s.cur_mic1_in, src, dst);
    repoint(s.cur_mic2_in, src, dst);
    // The reference slot can lead into the echo canceller's record, outside the instance. The copy
    // then uses its own ref_park instead of sharing the canceller's block.
    repoint(s.cur_ref, src, dst, sb->ref_park);
    repoint(s.cur_mic1_out, src, dst);
    repoint(s.cur_mic2_out, src, dst);
    repoint(s.cur_syn_in, src, dst);
    repoint(s.cur_mic1_exp, src, dst);
    repoint(s.cur_mic2_exp, src, dst);
    repoint(s.cur_mic1_bexp, src, dst);
    repoint(s.cur_mic2_bexp, src, dst);
    repoint(s.cur_fe_flag, src, dst);
    repoint(s.cur_es_gain, src, dst);
    repoint(s.cur_es_hold, src, dst);
    repoint(s.cur_fe_hang, src, dst);
    repoint(s.cur_es_echo, src, dst);
    repoint(s.cur_fsh_flag, src, dst);
    repoint(sb->cur_fe_vad_long, src, dst);
    repoint(sb->cur_fe_vad_short, src, dst);
    repoint(mr->ntd_struct.ntd_cur_ctrl, src, dst);
    reset_exponents(mr, sb);
}

}  // namespace

extern "C" {

int32_t ENH_API_Get_MR_Memory(void) {
    return MR_INSTANCE_BYTES;
}

int32_t ENH_API_MR_Alloc(SCH_ctx* ctx, void* block) {
    return place(block, &ctx->mr, &ctx->mr_sb);
}
int32_t ENH_API_DL_MR_Alloc(SCH_ctx* ctx, void* block) {
    return place(block, &ctx->dl_mr, &ctx->dl_mr_sb);
}
int32_t ENH_API_whistle_MR_Alloc(SCH_ctx* ctx, void* block) {
    return place(block, &ctx->whistle_mr, &ctx->whistle_mr_sb);
}

int32_t ENH_API_Init_MR(SCH_ctx* ctx) {
    if (ctx->mr == nullptr || ctx->mr_sb == nullptr) return 0;
    // Clearing the whole instance also wipes p_hist and p_tables, so place has to run again
    // afterwards.
    std::memset(ctx->mr, 0, MR_INSTANCE_BYTES);
    place(ctx->mr, &ctx->mr, &ctx->mr_sb);
    ctx->mr->echo_off = 1;  // echo stages stay off until the parameters are read
    ctx->mr_sb->mic_phase = 0;
    return 0;
}

int32_t ENH_API_Update_MR(SCH_ctx* ctx, ENH_ctrl*) {
    MR_struct* mr = ctx->mr;
    if (mr == nullptr) return 0;

    const module_param_desc echo_off = {&mr->echo_off, 1, 8, 1, 1, nullptr};
    int32_t result = update_module_params(&ctx->parser, ENH_MODULE_MR, &echo_off, 1);
    // Outside microphone calibration cal_mode is not read and keeps the value it had, which is 0
    // after a reset.
    if (ctx->app_mode == ENH_MODE_MIC_CAL) {
        const module_param_desc cal_mode = {&mr->cal_mode, 47, 15, 1, 1, nullptr};
        result = update_module_params(&ctx->parser, ENH_MODULE_MR, &cal_mode, 1);
    }
    ctx->aec_on = mr->echo_off == 0 ? 1 : 0;

    mr->rate = ctx->proc_rate;
    int16_t* proto = mr->p_tables->tab_proto;
    // Any other rate is stored in mr->rate but leaves the geometry and the prototype as they were.
    if (ctx->proc_rate == 16000 || ctx->proc_rate == 32000) {
        // A frame is not a whole number of blocks: 320 / 24 leaves a remainder, but three frames
        // are 960 samples, exactly 40 blocks. The 8 kHz figures give the same ratio, 480 / 12 =
        // 40.
        mr->fb_len = 224, mr->fb_bands = 32, mr->fb_block = 24, mr->fb_frame = 320;
        std::memcpy(proto, pf_WB, sizeof(pf_WB));
        // At 32 kHz the 16 kHz geometry runs on 24-sample blocks; the frame
        // bookkeeping closes only with hop == fb_block.
        mr->hop = 24;
    } else if (ctx->proc_rate == 8000) {
        mr->fb_len = 128, mr->fb_bands = 16, mr->fb_block = 12, mr->fb_frame = 160;
        std::memcpy(proto, pf_NB, sizeof(pf_NB));
        // The speech-band analysis always spans 224 taps: the ones the 8 kHz
        // prototype does not fill read as zero.
        std::memset(proto + 128, 0, sizeof(int16_t) * (MR_MAX_TAPS - 128));
        mr->hop = 12;
    }
    return result;
}

int32_t ENH_API_Reset_MR(SCH_ctx* ctx) {
    MR_struct* mr = ctx->mr;
    MR_sb_struct* sb = ctx->mr_sb;
    if (mr == nullptr || sb == nullptr) return 0;

    mr->cal_mode = 0;
    sb->mic_phase = 0;
    if (ctx->aec != nullptr) mr_aec::mic_state(ctx->aec) = DMNR_MAIN_MIC1;

    mr->cycle3 = 1;
    zmr::next_frame_blocks(mr);  // 13 blocks, cycle3 = 2

    // Needs fb_block from ENH_API_Update_MR, as it is still 0 after initialisation. With 24-sample
    // blocks the start value is 8: 8 + 320 = 328 gives 13 blocks and 16 over, 16 + 320 = 336 gives
    // exactly 14, and 320 gives 13 and 8 over, which closes the three-frame cycle.
    mr->in_left = mr->out_left = static_cast<int16_t>(mr->fb_block / 3);
    fill(mr->left_mic1, int16_t(0));
    fill(mr->left_mic2, int16_t(0));
    fill(mr->left_ref, int16_t(0));
    fill(mr->left_out, int16_t(0));
    fill(mr->stage_ref, int16_t(0));
    fill(mr->stage_mic1, int16_t(0));
    fill(mr->stage_mic2, int16_t(0));
    fill(mr->ne_mic1, int32_t(0));
    fill(mr->ne_mic2, int32_t(0));

    const cplx16 zero = {0, 0};
    fill(sb->ref_park, zero);
    fill(sb->spec_mic1, zero);
    fill(sb->spec_mic2, zero);
    fill(sb->spec_aux1, zero);
    fill(sb->spec_aux2, zero);
    fill(sb->spec_aux3, zero);
    // 32767 is the largest Q15 value, practically unity gain, so blocks pass unattenuated until a
    // gain is written. Zero here would mute them.
    fill(sb->blk_es_gain, int16_t(32767));
    fill(sb->blk_es_echo, int16_t(0));
    fill(sb->blk_fe_flag, int16_t(0));
    fill(sb->blk_fe_hang, int16_t(0));
    fill(sb->blk_es_hold, int16_t(0));
    fill(sb->blk_fsh_flag, int16_t(0));
    fill(sb->blk_fe_vad_long, int16_t(0));
    fill(sb->blk_fe_vad_short, int16_t(0));
    fill(sb->sband_mic1, zero);
    fill(sb->sband_mic2, zero);
    sb->es_fsh_frame = 0;
    sb->sw_gain[0] = sb->sw_gain[1] = kSwGainReset;
    // Every slot except the synthesis input, which the uplink routine sets per block.
    MR_blk_slots& s = sb->MR_cur_blk;
    cplx16* const syn = s.cur_syn_in;
    std::memset(&s, 0, sizeof(s));
    s.cur_syn_in = syn;
    // These and the cleared slots must be pointed at a block again before use; the dual-microphone
    // dispatch calls zmr::point_block_slots before it dereferences them.
    sb->cur_fe_vad_long = sb->cur_fe_vad_short = nullptr;

    // Only the history area is cleared. The tables stay, since the prototype in them is loaded by
    // the parameter update and not by this reset.
    std::memset(mr->p_hist, 0, sizeof(MR_hist_struct));
    reset_exponents(mr, sb);

    mr->sb_phase = mr->sb_pos = 0;
    fill(mr->sb_ring_mic1, zero);
    fill(mr->sb_ring_mic2, zero);

    // The echo canceller, the dual-microphone stages and the CB post-processor
    // work on the spectra of this instance: they are reset with it.
    force_module_triggered_to_reset(&ctx->parser, ENH_MODULE_AEC);
    force_module_triggered_to_reset(&ctx->parser, ENH_MODULE_DMNR);
    force_module_triggered_to_reset(&ctx->parser, ENH_MODULE_CB);
    return 0;
}

// The downlink instance has no reset values of its own: it takes over the uplink's present state,
// with fresh exponents. It should therefore run after the uplink instance has been set up. The
// return value is 0 even when there was nothing to copy.
int32_t ENH_API_Reset_DL_MR(SCH_ctx* ctx) {
    copy_uplink_instance(ctx, ctx->dl_mr, ctx->dl_mr_sb);
    return 0;
}

int32_t ENH_API_Init_whistle_MR(SCH_ctx* ctx) {
    copy_uplink_instance(ctx, ctx->whistle_mr, ctx->whistle_mr_sb);
    return 0;
}

// With dual-microphone processing active, the suppressor is set up for the current main
// microphone. Once it is inactive, a state still on microphone 2 goes back to microphone 1 and the
// canceller is asked to reset. The state then reads microphone 1, so a repeated call does not
// request another reset.
int32_t ENH_API_Check_AEC_Mic_status(SCH_ctx* ctx) {
    if (ctx->aec == nullptr) return 0;
    uint16_t& state = mr_aec::mic_state(ctx->aec);
    if (ctx->dmnr_active != 0) {
        mr_aec::dual_mic_suppressor_setup(ctx, ctx->aec, state == DMNR_MAIN_MIC2);
    } else if (state == DMNR_MAIN_MIC2) {
        state = DMNR_MAIN_MIC1;
        if (ctx->mr_sb != nullptr) ctx->mr_sb->mic_phase = 0;
        force_module_triggered_to_reset(&ctx->parser, ENH_MODULE_AEC);
    }
    return 0;
}

// Releases no storage, only forgets the instance. Initialisation, parameter update and reset then
// return early on the null pointer.
int32_t ENH_API_Free_MR(SCH_ctx* ctx) {
    if (ctx->mr != nullptr) ctx->mr = nullptr;
    return 1;
}

// The count is in samples, not bytes, and memmove allows source and destination to overlap. A zero
// or negative count copies nothing, which also keeps the conversion to size_t from turning it into
// a huge length.
void memory_copy_short(const int16_t* source, int16_t* destination, int32_t count) {
    if (count <= 0 || source == nullptr || destination == nullptr) return;
    std::memmove(destination, source, sizeof(int16_t) * size_t(count));
}

}  // extern "C"
