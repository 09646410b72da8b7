// Dual-microphone dispatch: after the echo stages have left every block of the
// uplink frame in plain Q15, the handset or loudspeaker beamformer runs block by
// block on the current-block slots. The handset dispatch also sets the frame's
// service level, feeds the noise-type detector and hands the blocks of both
// microphones and the beamformer's noise reference to the CB post-processor.
#include "mainroutine/mr_dispatch.h"

#include <algorithm>
#include <cstring>

#include "ZorSpeechEnh.h"
#include "aec/aec_struct.h"
#include "core/call_trace.h"
#include "cb/cb_struct.h"
#include "dmnr/dmnr_struct.h"
#include "dmnr/ntd_struct.h"
#include "dsp/fixed_point.h"
#include "mainroutine/mr_struct.h"
#include "param/param_parser.h"

namespace {

static_assert(CB_RING_BANDS == DMNR_BANDS, "one ring row per beamformer band");
static_assert(MR_MAX_BLOCKS <= CB_RING_SLOTS, "a frame's blocks fit the ring");

int frame_blocks(const MR_struct* mr) {
    return zfx::clamp<int>(mr->blocks, 0, MR_MAX_BLOCKS);
}

// A sub-band value as one packed word, real part in the low half.
uint32_t pack(cplx16 v) {
    return uint32_t(uint16_t(v.re)) | (uint32_t(uint16_t(v.im)) << 16);
}

void clear_blocking_filter_b(DMNR_bankB* bank) {
    std::memset(bank->abm_tdl_b, 0, sizeof bank->abm_tdl_b);
    std::memset(bank->abm_coef_b, 0, sizeof bank->abm_coef_b);
}

// The frame's service level: the spatial filter and the blocking-filter form
// come back from their saved parameter values unless the level cuts them.
// Blocking filter B restarts from zero when the minimal level replaces the
// four-tap form, and in every reduced-level frame that runs the four-tap form.
void apply_service_level(SCH_ctx* ctx, DMNR_bankB* bank) {
    const bool four_taps = bank->abm_vad.abm_alt == 0;
    const auto alt_cfg = static_cast<uint16_t>(1 - bank->abm_alt_cfg_off);
    uint16_t hr_allowed = 1;
    uint16_t min_flag = 0;
    switch (ctx->sqos_mode) {
        case SQOS_MINIMAL:
            bank->sf.sf_on = 0;
            if (four_taps) clear_blocking_filter_b(bank);
            bank->abm_vad.abm_alt = 1;
            hr_allowed = 0;
            min_flag = 1;
            break;
        case SQOS_REDUCED:
            bank->sf.sf_on = bank->sf_on_cfg;
            if (four_taps && bank->abm_alt_cfg_off == 1) clear_blocking_filter_b(bank);
            bank->abm_vad.abm_alt = alt_cfg;
            hr_allowed = 0;
            break;
        default:
            bank->sf.sf_on = bank->sf_on_cfg;
            bank->abm_vad.abm_alt = alt_cfg;
            break;
    }
    if (zcb::cb_module_runs(ctx)) {
        ctx->cb->ctrl.hr.hr_allowed = hr_allowed;
        ctx->cb->ctrl.sqos_min_flag = min_flag;
    }
}

// The post-processor's hand-over rings, where the post-processor runs (its
// module is enabled, so its records were set up); a ring not set up is skipped.
struct hand_over {
    cb_sb_ring* mic1 = nullptr;
    cb_sb_ring* mic2 = nullptr;
    cb_sb_ring* out = nullptr;
};
hand_over cb_rings(SCH_ctx* ctx) {
    hand_over h;
    if (!zcb::cb_module_runs(ctx) || ctx->cb->pf_ptr == nullptr) return h;
    const cb_postfiltering* pf = ctx->cb->pf_ptr;
    h.mic1 = pf->ring_mic1;
    h.mic2 = pf->ring_mic2;
    h.out = pf->ring_out;
    return h;
}

// Bands 0..15 of one block into ring slot j.
void put_slot(cb_sb_ring* ring, int j, const uint32_t* bands) {
    if (ring == nullptr) return;
    for (int b = 0; b < CB_RING_BANDS; ++b) ring->slot[b][j] = bands[b];
}

// The detector's gain word: microphone 1's AGC setting times its software gain, Q15.
int16_t ntd_gain_word(uint16_t agc_setting, uint16_t sw_gain) {
    const int64_t p = std::min<int64_t>(int64_t(2) * agc_setting * sw_gain, zfx::kQ31Max);
    return static_cast<int16_t>(p >> 16);
}

// Far-end level handed to the beamformers: the block's far-end flag, at least
// the frame's hold flag (signed 16-bit maximum).
uint16_t fe_level(const MR_sb_struct* sb) {
    const int16_t flag = *sb->MR_cur_blk.cur_fe_flag;
    return static_cast<uint16_t>(std::max(flag, static_cast<int16_t>(sb->es_fsh_frame)));
}

}  // namespace

extern "C" {

void SB_NORMAL_DMNR(SCH_ctx* ctx) {
    if (ctx == nullptr || ctx->mr == nullptr || ctx->mr_sb == nullptr || ctx->dmnr == nullptr)
        return;
    MR_struct* mr = ctx->mr;
    MR_sb_struct* sb = ctx->mr_sb;
    DMNR_bankB* bank = ctx->dmnr;
    apply_service_level(ctx, bank);
    const int n = frame_blocks(mr);
    if (n == 0) return;

    // Block k of the frame goes to slot 20 - n + k: the frame always ends at slot 19.
    const hand_over rings = cb_rings(ctx);
    const int first = CB_RING_SLOTS - n;
    for (int k = 0; k < n; ++k) {
        uint32_t m1[CB_RING_BANDS], m2[CB_RING_BANDS];
        for (int b = 0; b < CB_RING_BANDS; ++b) {
            m1[b] = pack(sb->spec_mic1[k][b]);
            m2[b] = pack(sb->spec_mic2[k][b]);
        }
        put_slot(rings.mic1, first + k, m1);
        put_slot(rings.mic2, first + k, m2);
    }

    ntd_struct* ntd = &mr->ntd_struct;
    const uint16_t agc_setting = ctx->aec2 != nullptr ? ctx->aec2->agc_rec[0].agc_setting : 0;
    uint32_t noise_ref[MR_MAX_BLOCKS][CB_RING_BANDS];
    for (int k = 0; k < n; ++k) {
        zmr::point_block_slots(sb, k, false);
        if (k == 0) bank->mic_sel.frame_main_mic = ctx->main_mic;
        ENH_VISIT(adaptive_beamforming, sb, bank, fe_level(sb),
                  static_cast<uint16_t>(*sb->cur_fe_vad_long));
        std::memcpy(ntd->ntd_in, bank->mic1_prev, sizeof ntd->ntd_in);
        ntd->ntd_speech = static_cast<int16_t>(bank->dmnr_speech);
        ntd->ntd_gain = ntd_gain_word(agc_setting, sb->sw_gain[0]);
        ENH_VISIT(ntd_update_input_feature, ntd);
        if (k == n - 1) ENH_VISIT(ntd_update_output_type, ntd);
        ctx->main_mic_req = bank->mic_sel.sel_main_mic_req;
        std::memcpy(noise_ref[k], bank->band_ref_out, sizeof noise_ref[k]);
    }
    for (int k = 0; k < n; ++k) put_slot(rings.out, first + k, noise_ref[k]);
}

void SB_LSPK_DMNR(SCH_ctx* ctx) {
    if (ctx == nullptr || ctx->mr == nullptr || ctx->mr_sb == nullptr || ctx->dmnr_spk == nullptr)
        return;
    MR_sb_struct* sb = ctx->mr_sb;
    DMNR_spk_bankB* bank = ctx->dmnr_spk;
    const int n = frame_blocks(ctx->mr);
    for (int k = 0; k < n; ++k) {
        zmr::point_block_slots(sb, k, false);
        if (k == 0) bank->frame_main_mic = ctx->main_mic;
        ENH_VISIT(adaptive_beamforming_spk, sb, bank, static_cast<int16_t>(fe_level(sb)),
                  *sb->cur_fe_vad_long, static_cast<int16_t>(sb->es_fsh_frame));
        if (bank->pf != nullptr) bank->pf->pf_tone_b2 = bank->tone_b2_flag;
        ctx->main_mic_req = bank->sel_main_mic_req;
        ENH_VISIT(ABF_postfiltering_spk, sb, sb->MR_cur_blk.cur_es_gain, bank);
    }
}

void SB_DMNR(SCH_ctx* ctx) {
    if (ctx == nullptr || !ctx->dmnr_active) return;
    ctx->run_flags |= 0x4;
    if (ctx->dmnr_spk_mode != 1) {
        ENH_VISIT(SB_NORMAL_DMNR, ctx);
    } else {
        ctx->run_flags |= 0x104;
        ENH_VISIT(SB_LSPK_DMNR, ctx);
    }
}

}  // extern "C"
