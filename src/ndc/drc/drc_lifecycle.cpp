// DRC block state: initialisation of both gain-control records and gain
// states, the resets of modules 8 and 13 (FIR copies, uplink noise-reducer gains,
// clarity state) and of module 12 (graphical DRC and multi-band limiter).
#include <cstring>

#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "dsp/fixed_point.h"
#include "ndc/ndc_stages.h"

namespace {

constexpr int kT2fLead = 4;            // zero taps in front of an 8 kHz FIR
constexpr int kT2fTaps = 45;           // taps of an 8 kHz FIR
constexpr int kRecLimiterClear = 960;  // bytes of the limiter look-ahead a reset clears
// Start of the low-latency DRC's running power exponent: above any exponent a
// frame can give (31 + 2 x 31), so that the first frame sets it.
constexpr int16_t kPowerExpStart = 94;

int32_t bounder_index(int16_t idx) {
    return zfx::clamp<int32_t>(idx, 0, 3);
}

// Frame length of the kind, which decides whether the limiter is rebuilt.
int32_t frame_len(const NR_struct* nr) {
    return nr->nr_frame_len;
}

}  // namespace

namespace zndc {

int16_t gdrc_ceiling_of(int16_t idx) {
    const int32_t i = bounder_index(idx);
    return Table_BounderTHD[i == 1 ? 0 : i];
}

void load_fir_copy(int16_t* copy, const int16_t* table, bool narrowband) {
    if (table == nullptr) return;
    if (!narrowband) {
        std::memcpy(copy, table, NR_FIR_TAPS * sizeof(int16_t));
        return;
    }
    std::memset(copy, 0, NR_FIR_TAPS * sizeof(int16_t));
    std::memcpy(copy + kT2fLead, table, kT2fTaps * sizeof(int16_t));
}

}  // namespace zndc

extern "C" {

int32_t ULDL_GainControl_Init(NR_struct*, DRC_struct*, GainControl_struct* g,
                              GainState_struct* gs) {
    if (g->fir_hist != nullptr) std::memset(g->fir_hist, 0, DRC_FIR_RING * sizeof(int16_t));
    g->shape_src = nullptr;
    g->fir_target = nullptr;
    g->fir_idx = 0;
    g->bnd_gain = 1024;
    g->pwr_gain = 32767;
    g->static_gain = 1024;
    g->bnd_cnt = 0;
    g->start_cnt = 1;
    g->gain_idx_quiet = 0;
    g->exp_level = 1;
    g->exp_peak = 1;
    g->exp_gain = 32767;
    g->exp_hold = 0;
    g->exp_prev_gain = 32767;
    g->shape_w = 0;
    g->shape_frames = 0;
    g->eq_sections = 0;
    g->eq_gain = 0;
    g->xfade_cnt = 0;
    g->dg_idx_prev = 0;
    g->dg_gain = 4096;
    g->vce_idx_max = 30;
    gs->gdrc_gain = 1024;
    gs->gdrc_threshold[0] = 0;
    gs->gdrc_threshold[5] = 25600;
    gs->gdrc_quiet_cnt = 0;
    gs->gdrc_rescale = 0;
    gs->gdrc_hist_exp = kPowerExpStart;
    return 0;
}

int32_t DRC_UL_Init(NR_struct* nr, DRC_struct* drc) {
    nr->nr_dir = NR_DIR_UL;
    drc->ul_gain.dg_level = 4096;
    return ULDL_GainControl_Init(nr, drc, &drc->ul_gain, &drc->ul_gstate);
}

int32_t DRC_DL_Init(NR_struct* nr, DRC_struct* drc, NDC_struct* settings) {
    // In a stereo record the downlink record serves channel 1 of the uplink.
    nr->nr_dir = settings->second_channel == 1 ? NR_DIR_UL : NR_DIR_DL;
    drc->dl_gain.dg_level = static_cast<int16_t>(settings->dl_gain_init);
    ULDL_GainControl_Init(nr, drc, &drc->dl_gain, &drc->dl_gstate);
    DL_ClarityControl_Init(drc, nr, drc);
    return 0;
}

int32_t ENH_API_Init_DRC(SCH_ctx* ctx) {
    if (ctx == nullptr || ctx->nr == nullptr || ctx->drc == nullptr || ctx->ndc == nullptr)
        return 0;
    NR_struct* nr = ctx->nr;
    DRC_struct* drc = ctx->drc;
    ctx->ndc->dl_gain_init = 4096;
    drc->dl_gain.fir_prev[0] = 32767;
    std::memset(drc->dl_gain.fir_prev + 1, 0, (NR_FIR_TAPS - 1) * sizeof(int16_t));
    DRC_UL_Init(nr, drc);
    DRC_DL_Init(nr, drc, ctx->ndc);
    nr->hb_sel = 0;
    ASIE_prms_init(&nr->asie_rec);
    return 0;
}

int32_t ULDL_GainControl_Reset(NR_struct* nr, DRC_struct* drc, GainControl_struct* g) {
    g->eq_sections = 0;
    g->eq_gain = 0;
    // The downlink chain rewrites its ceiling every frame.
    g->bnd_thr = (nr->nr_dir & 1) == 0 ? UL_Bounder_Ceiling[bounder_index(drc->ul_bnd_idx)] : 0;
    g->exp_prev_gain = 32767;
    return 0;
}

int32_t DRC_Com_Reset(SCH_ctx* ctx, NDC_struct* settings) {
    NR_struct* nr = ctx->nr;
    const bool narrowband = nr->is_8k != 0 && nr->t2f_on != 0;
    zndc::load_fir_copy(nr->dl_fir, settings->fir_dl_cur, narrowband);
    zndc::load_fir_copy(nr->ul_fir, settings->fir_ul_cur, narrowband);
    return 0;
}

int32_t DRC_UL_Reset(NR_struct* nr, DRC_struct* drc) {
    nr->nr_dir = NR_DIR_UL;
    ULDL_GainControl_Reset(nr, drc, &drc->ul_gain);
    UL_FWEControl_Reset(drc, nr);
    // Mode 1 runs the reducer at 0 dB in and out, the others at +10 dB in and
    // -10 dB out (a table gain for the remainder of 6 dB and a count of 6 dB steps).
    if (nr->ul_drc_mode == 1) {
        drc->nr_in_gain = drc->nr_out_gain = static_cast<uint16_t>(NDC_dB_Gain_Table[0]);
        drc->nr_in_shift = drc->nr_out_shift = 1;
    } else {
        drc->nr_in_gain = static_cast<uint16_t>(NDC_dB_Gain_Table[4]);
        drc->nr_in_shift = 2;
        drc->nr_out_gain = static_cast<uint16_t>(NDC_dB_Gain_Table[2]);
        drc->nr_out_shift = -1;
    }
    drc->ul_gstate.gdrc_ceiling = zndc::gdrc_ceiling_of(drc->ul_bnd_idx);
    return 0;
}

int32_t DRC_DL_Reset(NR_struct* nr, DRC_struct* drc) {
    nr->nr_dir = NR_DIR_DL;
    ULDL_GainControl_Reset(nr, drc, &drc->dl_gain);
    DL_ClarityControl_Reset(drc, nr, drc);
    nr->fe_active = 0;
    for (int16_t& g : nr->echo_band_gain) g = 32767;
    drc->dl_gstate.gdrc_ceiling = zndc::gdrc_ceiling_of(drc->dl_bnd_idx);
    return 0;
}

int32_t ENH_API_Reset_DRC(SCH_ctx* ctx) {
    if (ctx == nullptr || ctx->nr == nullptr || ctx->drc == nullptr || ctx->ndc == nullptr)
        return 0;
    ctx->ndc->dl_gain_init = 4096;
    DRC_Com_Reset(ctx, ctx->ndc);
    DRC_UL_Reset(ctx->nr, ctx->drc);
    DRC_DL_Reset(ctx->nr, ctx->drc);
    return 0;
}

int32_t ULDL_GDRCControl_Reset(NR_struct* nr, DRC_struct*, GainControl_struct* g,
                               GainState_struct* gs, mbpl_struct*, int16_t* delay) {
    nr->ll_drc_mode = 0;
    nr->drc_makeup_db = 0;
    gs->gdrc_prev_norm = 0;
    gs->gdrc_hist_exp = 31;
    gs->gdrc_level = 0;
    gs->gdrc_segment = 0;
    gs->gdrc_gain = g->bnd_gain;
    std::memset(gs->gdrc_hist, 0, sizeof gs->gdrc_hist);
    std::memset(gs->gdrc_delay64, 0, sizeof gs->gdrc_delay64);
    std::memset(delay, 0, DRC_GDRC_DELAY * sizeof(int16_t));
    return 0;
}

int32_t MBDRC_Reset(NR_struct*, DRC_struct*, GainControl_struct* g, MBDRC_band_struct* band,
                    mbpl_struct*) {
    band->bgain_cur = g->bnd_gain;
    band->bhist_exp = 31;
    std::memset(band->bhist, 0, sizeof band->bhist);
    band->brescale = 0;
    band->bquiet_cnt = 0;
    band->bheld_level = 0;
    return 0;
}

int32_t GDRC_UL_Reset(NR_struct* nr, DRC_struct* drc) {
    nr->nr_dir = NR_DIR_UL;
    return ULDL_GDRCControl_Reset(nr, drc, &drc->ul_gain, &drc->ul_gstate, &drc->mbpl_rec,
                                  drc->ul_gdrc_delay_buf);
}

int32_t GDRC_DL_Reset(NR_struct* nr, DRC_struct* drc) {
    nr->nr_dir = NR_DIR_DL;
    ULDL_GDRCControl_Reset(nr, drc, &drc->dl_gain, &drc->dl_gstate, &drc->mbpl_rec,
                           drc->dl_gdrc_delay_buf);
    if (frame_len(nr) != DRC_FRAME) return 0;
    std::memset(drc->mbpl_scratch, 0, DRC_FRAME * sizeof(int32_t));
    std::memset(drc->mbpl_delay, 0, kRecLimiterClear);
    for (MBDRC_band_struct& b : drc->mbdrc_band)
        MBDRC_Reset(nr, drc, &drc->dl_gain, &b, &drc->mbpl_rec);
    MBDRC_HalfBand_IIR_Coefs_Init(&drc->dl_gain, &drc->mbpl_rec);
    return 0;
}

int32_t ENH_API_Reset_GDRC(SCH_ctx* ctx) {
    if (ctx == nullptr || ctx->nr == nullptr || ctx->drc == nullptr) return 0;
    GDRC_UL_Reset(ctx->nr, ctx->drc);
    GDRC_DL_Reset(ctx->nr, ctx->drc);
    return 0;
}

}  // extern "C"
