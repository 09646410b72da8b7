// Echo-canceller record initialisers and the uplink instance's lifecycle.
#include "aec/aec_lifecycle.h"

#include <cstdint>
#include <cstring>

#include "aec/aec_es.h"
#include "core/sch_ctx.h"
#include "dsp/fixed_point.h"

extern "C" {

// One tap count per band. ENH_API_Reset_AEC reads this table only outside long-filter mode; in
// long-filter mode every band gets AEC_LONG_TAPS instead.
const uint16_t num_taps[17] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
const uint16_t num_taps_shadow = 16;
uint16_t num_taps_additional_shadow = 16;
const uint16_t num_taps_additional_shadow_st = 6;
// Not const: a reset outside long-filter mode rewrites entries 8 to 16 with 1 or 8, while entries
// 0 to 7 keep the values listed here. init_sb_nlms copies the bias into the filter record, so a
// later rewrite does not reach filters already set up.
uint16_t sb_pwr_bias[17] = {64, 64, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
const uint16_t sb_pwr_bias_normal[17] = {64, 64, 32, 16, 16, 16, 16, 16, 16,
                                         16, 16, 16, 16, 16, 16, 16, 16};
const uint16_t sb_pwr_bias_shadow = 768;
const uint16_t sb_pwr_bias_additional_shadow[2] = {32, 32};
const uint16_t sb_pwr_bias_additional_shadow_st[3] = {256, 256, 256};

}  // extern "C"

namespace {

constexpr int16_t kZeroExp16 = -15;    // exponent of a zero 16-bit mantissa
constexpr uint16_t kInitStep = 31129;  // 0.95 in Q15
// 1.0 in Q13 (8192), held in the high half of a 32-bit word.
constexpr uint32_t kUnityQ13Hi = 8192u << 16;
// Level 128 in the high half, the same as the smallest floor vad_fe and vad_ne allow.
constexpr uint32_t kVadFloorInit = 128u << 16;
constexpr int16_t kVadEnvInit = 687;
// Compared as vad_fe does it, the starting envelope gives 687 x 10992 x 2 / 65536 = 230, which
// lies above the starting floor level of 128.
constexpr uint16_t kVadThrNorm = 10992;
constexpr uint16_t kVadThrAct = 8192;
constexpr int16_t kVadRefLevel = 800;
constexpr uint16_t kHbBiasOn = 1;  // high-band bias with the high-band detector on
constexpr uint16_t kHbBiasOff = 8;
constexpr int kHbBiasFirst = 8;  // first entry of sb_pwr_bias that a reset rewrites
constexpr int16_t kTapSelMax = 15;
constexpr int32_t kNoiseFbInit = 8;  // raw Q16 value
constexpr int16_t kCngWords = 15;

// Moves a pointer that lies inside the block at from to the same offset in the block at to; a
// pointer to anywhere else, null included, stays as it is. Addresses are compared as integers
// because ordering pointers into unrelated objects has no defined result in C++.
template <typename T>
void rebase(T*& p, const void* from, size_t bytes, void* to) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    const auto base = reinterpret_cast<uintptr_t>(from);
    // The range is half open: a pointer just past the end of the block is not moved.
    if (at >= base && at < base + bytes) {
        p = reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(to) + (at - base));
    }
}

// First half of the long-filter store: per group of four bands, four
// histories then four coefficient arrays.
int grouped_hist_index(int band) {
    // Band 5 is place 1 of group 1, so its history is row 8 + 1 = 9 and its coefficients are row 8
    // + 4 + 1 = 13. Bands 0 to 15 fill rows 0 to 31 without a gap or an overlap.
    return (band / 4) * 8 + band % 4;
}
int grouped_coef_index(int band) {
    return (band / 4) * 8 + 4 + band % 4;
}

}  // namespace

namespace zaec {

// Zeroes the first taps entries, cut to capacity so that a tap count larger than the array cannot
// write past its end. Entries beyond the count keep their contents; a null array or a zero count
// does nothing.
void clear_taps(aec_cplx16* arr, uint16_t taps, int capacity) {
    const int n = taps < capacity ? int(taps) : capacity;
    if (arr != nullptr && n > 0) std::memset(arr, 0, sizeof(aec_cplx16) * size_t(n));
}

// Points the band filters and the shadow / additional-shadow filters at their
// arrays: in long-filter mode the bands use the long-filter store and the
// shadows the band-filter area of the record; otherwise every filter uses its
// own 16-tap arrays in the record.
void lay_grouped_bands(AEC_struct* a, aec_cplx16 (*part)[AEC_LONG_TAPS]) {
    for (int k = 0; k < AEC_NUM_BANDS; ++k) {
        a->band_hist[k] = part[grouped_hist_index(k)];
        a->band_coef[k] = part[grouped_coef_index(k)];
    }
}

// Sets pointers only and clears nothing, so old contents show through the new layout until
// clear_taps has run. bt is read only in long-filter mode and must not be null there; in short
// mode it may be.
void lay_filter_arrays(AEC_struct* a, BT_EC_struct* bt, bool long_mode) {
    if (long_mode) {
        lay_grouped_bands(a, bt->half[0]);
        // The bands have moved to the long-filter store, which frees their area here. The main
        // shadow takes the first AEC_LONG_TAPS entries and the two additional ones the next two
        // stretches, so flt_hist and flt_coef must each hold at least three times AEC_LONG_TAPS.
        a->shadow_hist = a->flt_hist;
        a->shadow_coef = a->flt_coef;
        for (int i = 0; i < 2; ++i) {
            a->add_shadow_hist[i] = a->flt_hist + AEC_LONG_TAPS * (i + 1);
            a->add_shadow_coef[i] = a->flt_coef + AEC_LONG_TAPS * (i + 1);
        }
        return;
    }
    for (int k = 0; k < AEC_NUM_BANDS; ++k) {
        // The bands lie end to end: with 16 taps each, band 3 starts at entry 48.
        a->band_hist[k] = a->flt_hist + AEC_SHORT_TAPS * k;
        a->band_coef[k] = a->flt_coef + AEC_SHORT_TAPS * k;
    }
    a->shadow_hist = a->sh_hist[0];
    a->shadow_coef = a->sh_coef[0];
    for (int i = 0; i < 2; ++i) {
        a->add_shadow_hist[i] = a->sh_hist[i + 1];
        a->add_shadow_coef[i] = a->sh_coef[i + 1];
    }
}

// Finds the mode from where band 0's history lies: inside the record means the short arrays,
// outside it the long store. The answer holds only once lay_filter_arrays has run, and a copied
// record needs its pointers rebased first, or a short layout would read as a long one.
int filter_capacity(const AEC_struct* a) {
    const auto base = reinterpret_cast<uintptr_t>(a);
    const auto band0 = reinterpret_cast<uintptr_t>(a->band_hist[0]);
    const bool short_mode = band0 >= base && band0 < base + sizeof(AEC_struct);
    return short_mode ? AEC_SHORT_TAPS : AEC_LONG_TAPS;
}

}  // namespace zaec

extern "C" {

// Sets the state of one filter but not its history or coefficient arrays, which the resets clear
// separately. rec must not be null.
SB_NLMS_struct* init_sb_nlms(SB_NLMS_struct* rec, uint16_t taps, uint16_t bias) {
    rec->ref_mag = 0;
    rec->win_pwr = 0;
    rec->echo_est[0] = rec->echo_est[1] = 0;
    rec->err[0] = rec->err[1] = 0;
    rec->erle_floor = kUnityQ13Hi;
    rec->taps = taps;
    rec->pwr_bias = bias;
    // A zero mantissa goes with exponent -15, as in q16_mantissa. Where two values are aligned to
    // the larger exponent, as above_floor does, an empty one then does not set the scale.
    rec->spare_exp = kZeroExp16;
    rec->est_energy = 0;
    rec->est_energy_exp = kZeroExp16;
    rec->err_exp = kZeroExp16;
    rec->err_energy = 0;
    rec->err_energy_exp = kZeroExp16;
    rec->mic_mag_s = 0;
    rec->err_mag_s = 0;
    rec->err_mag_s4 = 0;
    rec->erle_inst = 0;
    rec->step = kInitStep;
    rec->coef_exp = kZeroExp16;
    rec->pwr_shift = 0;
    rec->pwr_norm = 0;
    return rec;
}

// Gain and envelope start at the Q15 maximum, just under 1.0.
NLP_struct* init_nlp_parms(NLP_struct* rec) {
    rec->nlp_gain = zfx::kQ15Max;
    rec->nlp_env = zfx::kQ15Max;
    return rec;
}

void init_vad_sb(vad_sb_struct* rec) {
    rec->sb_floor = int64_t(128) * 65536;
    for (int16_t& r : rec->sb_ratio) r = 8192;
}

vad_hb_struct* init_vad_fe_HB(vad_hb_struct* rec) {
    rec->hb_noise = 8u << 16;
    rec->hb_level = 20;
    rec->hb_hang = 0;
    rec->hb_flag = 0;
    for (int16_t& r : rec->hb_ratio) r = 8192;
    rec->hb_count = 0;
    return rec;
}

// Leaves vad_thr alone. After the memset in ENH_API_Init_AEC it is zero, and dual_mic_flag then
// simply copies fe_active until a threshold is set.
void init_vad_DMNR(vad_DMNR_struct* rec_long, vad_DMNR_struct* rec_short) {
    rec_long->vad_hang = rec_long->vad_flag = 0;
    rec_short->vad_hang = rec_short->vad_flag = 0;
}

// The starting threshold pair outlasts the first block: vad_fe loads fe_thr from it before
// vad_frontend_aec recomputes the pair from the floor, so the second block is still compared with
// a starting value. fe_env2 may start at 0 because the first far-end sample lifts it to at least
// 128.
vad_fe_struct* init_vad_fe(vad_fe_struct* rec) {
    rec->fe_floor = kVadFloorInit;
    rec->fe_env = kVadEnvInit;
    rec->fe_env2 = 0;
    rec->fe_hang_cnt = 0;
    rec->fe_ref_level = kVadRefLevel;
    rec->fe_thr = kVadThrNorm;
    rec->fe_thr_act = kVadThrAct;
    rec->fe_thr_norm = kVadThrNorm;
    rec->fe_active = 0;
    rec->fe_env_slow = kVadEnvInit;
    rec->fe_blk_mask = 0;
    rec->fe_low_run = 0;
    rec->st_fe_flag = 0;
    rec->fe_env_valley = kVadEnvInit;
    rec->fe_hang2 = 0;
    rec->fe_active2 = 0;
    return rec;
}

// Starts the near-end detector at the same floor, envelope and thresholds as the far-end one.
vad_ne_struct* init_vad_ne(vad_ne_struct* rec) {
    rec->ne_floor = kVadFloorInit;
    rec->ne_env = kVadEnvInit;
    rec->ne_env2 = 0;
    rec->ne_hang = 0;
    rec->ne_ref_level = kVadRefLevel;
    rec->ne_thr = kVadThrNorm;
    rec->ne_thr_act = kVadThrAct;
    rec->ne_thr_norm = kVadThrNorm;
    rec->ne_blk_mask = 0;
    return rec;
}

// Wipes the whole record, mode words included. ENH_API_Reset_AEC reads hb_vad_on,
// aec_handset_mode, mic_state and low_level_mode from it, so these must be set after this call and
// before the reset.
void ENH_API_Init_AEC(SCH_ctx* ctx) {
    if (ctx == nullptr || ctx->aec == nullptr) return;
    AEC_struct* a = ctx->aec;
    std::memset(a, 0, sizeof *a);
    // Restored straight after the wipe: without this link the front end takes an AGC setting of 0
    // and outputs zero for the microphone, and Change_ESrelated swaps nothing.
    a->p_aec2 = ctx->aec2;
    if (ctx->bt_ec != nullptr) std::memset(ctx->bt_ec, 0, sizeof(BT_EC_struct));
    a->mic_delay_shift = 1;
    a->num_bands = AEC_NUM_BANDS;
    a->num_bins = AEC_NUM_BINS;
    a->hop = AEC_HOP;
    a->frame_len = AEC_FRAME_LEN;

    // These calls must follow the memset, which would erase their non-zero starting values.
    init_vad_DMNR(&a->fe_vad_long, &a->fe_vad_short);
    init_vad_fe_HB(&a->hb_vad);
    init_vad_fe(&a->fe_vad_rec);
    init_vad_ne(&a->ne_vad_rec);
    init_nlp_parms(&a->nlp);

    a->blk_count = 0;
    a->fe_env3 = 0;
    a->dt_hang = 0;
    a->dt_cnt = 0;
    std::memset(a->mic0_hist, 0, sizeof a->mic0_hist);
    std::memset(a->fe_lvl_hist, 0, sizeof a->fe_lvl_hist);
    a->fe_stop_cnt = 0;
    a->erl_est_cnt = 0;
    std::memset(a->st_boost, 0, sizeof a->st_boost);
    std::memset(a->epc_band, 0, sizeof a->epc_band);

    a->tap_sel = AEC_SHORT_TAPS;
    a->st_tap_sel = AEC_ST_TAPS;

    if (ctx->delay_buf != nullptr) std::memset(ctx->delay_buf, 0, sizeof(DELAY_BUF_struct));

    a->mic_state = AEC_MIC1_MAIN;
    // Points into the active set itself, so Change_ESrelated can swap the set's contents without
    // touching this pointer.
    a->es_floor_ptr = ctx->aec2 != nullptr ? ctx->aec2->es_set.es_floor : nullptr;
    // Every filter points at its short arrays from the start, so that a frame
    // that comes before the first reset finds the arrays (with no taps yet).
    zaec::lay_filter_arrays(a, ctx->bt_ec, false);
}

// Runs in a fixed order: tap counts and biases, then the array layout, then the clearing, which
// depends on both. Returns 0 in every case, also when there is no record.
int32_t ENH_API_Reset_AEC(SCH_ctx* ctx) {
    if (ctx == nullptr || ctx->aec == nullptr) return 0;
    AEC_struct* a = ctx->aec;
    // Without a long-filter store the request for long filters falls back to the short layout.
    const bool long_mode = ctx->long_filter_on != 0 && ctx->bt_ec != nullptr;
    const int capacity = long_mode ? AEC_LONG_TAPS : AEC_SHORT_TAPS;

    // Tap counts and biases of the shadow and band filters.
    if (long_mode) {
        // Long-filter mode restarts with microphone 1 as main whatever was set before. Short mode
        // keeps the state and uses it below to choose the bias table.
        a->mic_state = AEC_MIC1_MAIN;
        init_sb_nlms(&a->shadow, AEC_LONG_TAPS, sb_pwr_bias_shadow);
        for (int k = 0; k < AEC_NUM_BANDS; ++k) {
            init_sb_nlms(&a->band[k], AEC_LONG_TAPS, sb_pwr_bias_normal[k]);
        }
    } else {
        const uint16_t hb_bias = a->hb_vad_on == 1 ? kHbBiasOn : kHbBiasOff;
        for (int k = kHbBiasFirst; k < 17; ++k) sb_pwr_bias[k] = hb_bias;
        init_sb_nlms(&a->shadow, num_taps_shadow, sb_pwr_bias_shadow);
        // Loudspeaker use, and handset use with microphone 2 main, take the
        // shared table; handset use with microphone 1 the normal one.
        const bool shared_bias =
            a->aec_handset_mode == 0 || (a->aec_handset_mode == 1 && a->mic_state == AEC_MIC2_MAIN);
        // A handset mode other than 0 or 1 also takes the normal table. For band 8 with the
        // high-band detector on, the shared table gives 1 and the normal one 16.
        for (int k = 0; k < AEC_NUM_BANDS; ++k) {
            init_sb_nlms(&a->band[k], num_taps[k],
                         shared_bias ? sb_pwr_bias[k] : sb_pwr_bias_normal[k]);
        }
        // ENH_API_Init_AEC leaves AEC_SHORT_TAPS here, so the first short-mode reset lowers it to
        // 15; smaller values are kept.
        if (a->tap_sel > kTapSelMax) a->tap_sel = kTapSelMax;
    }
    // Replaces the bias passed to init_sb_nlms for the shadow, so it must come after the band
    // loop. Band 1 has 64 in both tables, which gives 3 x 64 / 2 = 96.
    a->shadow.pwr_bias =
        static_cast<uint16_t>(zfx::clamp<int32_t>(3 * int32_t(a->band[1].pwr_bias) / 2, 0, 65535));

    std::memset(a->noise_sb, 0, sizeof a->noise_sb);
    std::memset(a->noise_cnt, 0, sizeof a->noise_cnt);
    std::memset(a->noise2_sb, 0, sizeof a->noise2_sb);

    // The additional shadows follow the shadow's length; the value is shared
    // process-wide, this reset uses its own copy.
    const uint16_t add_taps = long_mode ? uint16_t(AEC_LONG_TAPS) : num_taps_shadow;
    num_taps_additional_shadow = add_taps;
    for (int i = 0; i < 2; ++i) {
        init_sb_nlms(&a->add_shadow[i], add_taps, sb_pwr_bias_additional_shadow[i]);
    }
    for (int i = 0; i < 3; ++i) {
        init_sb_nlms(&a->st_shadow[i], num_taps_additional_shadow_st,
                     sb_pwr_bias_additional_shadow_st[i]);
    }

    // Must come before the clearing, which goes through these pointers. After a change of mode the
    // same memory serves other filters and would otherwise start them with old taps.
    zaec::lay_filter_arrays(a, ctx->bt_ec, long_mode);

    // Empty filters.
    for (int k = 0; k < AEC_NUM_BANDS; ++k) {
        zaec::clear_taps(a->band_hist[k], a->band[k].taps, capacity);
        zaec::clear_taps(a->band_coef[k], a->band[k].taps, capacity);
    }
    zaec::clear_taps(a->shadow_hist, a->shadow.taps, capacity);
    zaec::clear_taps(a->shadow_coef, a->shadow.taps, capacity);
    for (int i = 0; i < 2; ++i) {
        zaec::clear_taps(a->add_shadow_hist[i], a->add_shadow[i].taps, capacity);
        zaec::clear_taps(a->add_shadow_coef[i], a->add_shadow[i].taps, capacity);
    }
    a->pre_ser = 0;
    a->ser_s = 0;
    a->nser = 0;
    std::memset(a->st_ref_ring, 0, sizeof a->st_ref_ring);
    std::memset(a->st_fe_ring, 0, sizeof a->st_fe_ring);
    a->noise_floor_min = a->low_level_mode != 0 ? 1 : 4;
    std::memset(a->st_coef, 0, sizeof a->st_coef);
    std::memset(a->st_hist, 0, sizeof a->st_hist);

    // Counters.
    a->fe_countdown = 4000;
    a->start_countdown = 100;
    a->blk_idx = 0;
    a->erl_cnt = 0;
    a->noise_fb = kNoiseFbInit;
    std::memset(a->epc_band, 0, sizeof a->epc_band);
    a->epc_count = 0;
    a->epc_count2 = 0;
    a->epc_dt_cnt = 0;
    a->epc_dt_cnt_add[0] = a->epc_dt_cnt_add[1] = 0;
    a->blk_per_frame = 13;
    // The steps of the band filters: the reverb filter reads them also while
    // the echo stages are off and no step control writes them.
    std::memset(a->step_blk, 0, sizeof a->step_blk);
    return 0;
}

// Clears the suppressor set and the AGC records too. Until those are set up the AGC setting is 0
// and the front end scales the microphone to zero.
void ENH_API_Init_AEC2(SCH_ctx* ctx) {
    if (ctx == nullptr || ctx->aec2 == nullptr) return;
    AEC2_struct* b = ctx->aec2;
    std::memset(b, 0, sizeof *b);
    // The comfort-noise record as its reset leaves it: frames before the first
    // reset find its shaping filters.
    init_cng_parms(&b->cng, ctx->aec);
    // Set after init_cng_parms so that this value stands whatever that call leaves in the field.
    b->cng.cng_words = kCngWords;
    b->reverb_detect_cnt = 0;
    b->reverb_active_cnt = 0;
    b->reverb_taps = AEC_REVERB_TAPS;
    b->reverb_active = 0;
    b->reverb_on = 0;
    b->reverb_band = 0;
    b->reverb_switch_speed = 0;
}

// Call it after ENH_API_Reset_AEC: the reverb filter copies its bias from a band filter, and
// before that reset the band's bias is still zero.
void ENH_API_Reset_AEC2(SCH_ctx* ctx) {
    if (ctx == nullptr || ctx->aec2 == nullptr) return;
    AEC2_struct* b = ctx->aec2;

    init_cng_parms(&b->cng, ctx->aec);

    // Microphone-2 canceller: empty filters over the shadow's length.
    std::memset(b->mic2_pwr, 0, sizeof b->mic2_pwr);
    // The smaller of the two lengths keeps the clearing inside the arrays if the shadow's tap
    // count is ever raised.
    const int mic2_taps = num_taps_shadow < AEC_SHORT_TAPS ? int(num_taps_shadow) : AEC_SHORT_TAPS;
    for (int k = 0; k < AEC_NUM_BANDS; ++k) {
        std::memset(b->mic2_hist[k], 0, sizeof(aec_cplx16) * size_t(mic2_taps));
        std::memset(b->mic2_coef[k], 0, sizeof(aec_cplx16) * size_t(mic2_taps));
        b->mic2_coef_exp[k] = kZeroExp16;
    }
    b->mic2_work[0] = b->mic2_work[1] = 0;

    // Reverb filter: 144 taps with the bias of the uplink band filter it runs in.
    const int rb = zfx::clamp<int>(b->reverb_band, 0, AEC_NUM_BANDS - 1);
    const uint16_t bias = ctx->aec != nullptr ? ctx->aec->band[rb].pwr_bias : 0;
    init_sb_nlms(&b->reverb_flt, AEC_REVERB_TAPS, bias);
    b->reverb_y_mag = 0;
    b->reverb_y_exp = kZeroExp16;
    b->reverb_e_mag = 0;
    b->reverb_e_exp = kZeroExp16;
    b->reverb_mag_exp = kZeroExp16;
    b->reverb_tail_win = 0;
    b->reverb_tail_cnt = 0;
    std::memset(b->reverb_fe_vad, 0, sizeof b->reverb_fe_vad);
    std::memset(b->reverb_hist, 0, sizeof b->reverb_hist);
    std::memset(b->reverb_coef, 0, sizeof b->reverb_coef);
    b->reverb_fe_cnt = 0;
    b->reverb_state = 0;
    std::memset(b->reverb_blk_flag, 0, sizeof b->reverb_blk_flag);
    b->reverb_detect_cnt = 0;
    b->reverb_active_cnt = 0;
}

// Releases no memory; it only drops the context's pointer, after which the init and reset calls
// return early. The second record stays attached, and the result is 1 even for a null context.
int32_t ENH_API_Free_AEC(SCH_ctx* ctx) {
    if (ctx != nullptr && ctx->aec != nullptr) ctx->aec = nullptr;
    return 1;
}

// Copies both records byte for byte, then redirects the pointers that still aim into the source.
// Pointers into the long-filter store lie outside both records and stay, so in long-filter mode
// the copy uses the same store as the source. A new pointer field aimed into either record must be
// added to the moves below.
void aec_copy_instance(AEC_struct* dst, AEC2_struct* dst2, const AEC_struct* src,
                       const AEC2_struct* src2) {
    if (dst == nullptr || dst2 == nullptr || src == nullptr || src2 == nullptr) return;
    // memcpy must not be given overlapping blocks, so a record copied onto itself is skipped.
    if (dst != src) std::memcpy(dst, src, sizeof(AEC_struct));
    if (dst2 != src2) std::memcpy(dst2, src2, sizeof(AEC2_struct));
    auto move = [&](auto*& p) {
        // A pointer may aim into either record, so both ranges are tried; es_floor_ptr, for one,
        // lies in the second.
        rebase(p, src, sizeof(AEC_struct), dst);
        rebase(p, src2, sizeof(AEC2_struct), dst2);
    };
    move(dst->shadow_coef);
    move(dst->shadow_hist);
    for (int i = 0; i < 2; ++i) {
        move(dst->add_shadow_coef[i]);
        move(dst->add_shadow_hist[i]);
    }
    for (int k = 0; k < AEC_NUM_BANDS; ++k) {
        move(dst->band_hist[k]);
        move(dst->band_coef[k]);
    }
    for (int c = 0; c < AEC_EST_CHANNELS; ++c) {
        move(dst->est_ref_hist[c]);
        move(dst->est_ne_hist[c]);
        move(dst->est_vote_lag[c]);
        move(dst->est_vote_cnt[c]);
    }
    move(dst->es_floor_ptr);
    move(dst2->cng.cng_lp);
    move(dst2->cng.cng_hp);
    // Set directly, so the link is right whatever the source's own link held.
    dst->p_aec2 = dst2;
}

}  // extern "C"
