// ENH_API_CB_Get_Data: what the CB takes of each uplink frame after the main
// routine. From the main routine: the frame phase, the frame mean of the
// echo-suppression gains and (single-microphone use) the far-end value; from the
// handset dual-microphone state: the speech indicator, the VAD and special-noise
// flags, the noise type, the far-end value, the output selection and the
// choice of the post-filter's parameter set.
#include <algorithm>

#include "cb/cb_struct.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "dmnr/dmnr_struct.h"
#include "dmnr/ntd_struct.h"
#include "dsp/fixed_point.h"
#include "mainroutine/mr_struct.h"

namespace {

struct Gather {
    SCH_ctx* c;
    cb_struct* cb;
    const MR_struct* mr;
    const MR_sb_struct* sb;
    cb_data& d() const { return cb->data; }
    // Blocks of the frame; the per-block arrays hold at most 14.
    int blocks() const { return zfx::clamp<int32_t>(mr->blocks, 0, MR_MAX_BLOCKS); }
};

// Mean over the frame's blocks of each band's echo-suppression gain: each block
// adds its gain times 1/n (rounded), so 13 or 14 blocks of 32767 give 32760. A
// frame without blocks counts as unity.
void gain_mean(const Gather& g) {
    uint16_t* avg = g.d().es_gain_avg;
    const int n = g.blocks();
    if (n == 0) {
        std::fill(avg, avg + CB_BANDS, uint16_t(32767));
        return;
    }
    const int16_t share = static_cast<int16_t>(32767 / n);
    for (int b = 0; b < CB_BANDS; ++b) {
        int16_t sum = 0;
        for (int k = 0; k < n; ++k)
            sum = zfx::add_q15(sum, zfx::mul_r_q15(share, g.sb->blk_es_gain[k][b]));
        avg[b] = static_cast<uint16_t>(sum);
    }
}

void frame_phase(const Gather& g) {
    g.cb->mr_phase = static_cast<uint32_t>(g.mr->cycle3);
}

// ---- single-microphone use -------------------------------------------------------

void single_mic_frame(const Gather& g) {
    cb_data& d = g.d();
    d.cb_speech = 0;
    d.ntd_spec = nullptr;
    d.snd_flag = 0;
    d.cb_mode = CB_MODE_NORMAL;
    if (g.c->single_mic_avg)
        gain_mean(g);
    else
        std::fill(d.es_gain_avg, d.es_gain_avg + CB_BANDS, uint16_t(32767));
    // The larger of the frame's hold flag and the last block's far-end flag.
    const int n = g.blocks();
    int16_t fe = static_cast<int16_t>(g.sb->es_fsh_frame);
    if (n > 0) fe = std::max(fe, g.sb->blk_fe_flag[n - 1]);
    d.fe_flag = static_cast<uint16_t>(fe);
    frame_phase(g);
    std::fill(d.band_sel, d.band_sel + CB_BANDS, uint16_t(1));
}

// ---- dual-microphone use ---------------------------------------------------------

// The DMNR's speech indicator, cleared on both sides during the post-reset period.
void speech(const Gather& g, DMNR_bankB* dm) {
    if (g.cb->reset_countdown != 0) {
        g.d().cb_speech = 0;
        dm->dmnr_speech = 0;
    } else {
        g.d().cb_speech = dm->dmnr_speech;
    }
}

// The post-filter's parameter set, by the first case that applies.
uint16_t mode_of(const Gather& g, const DMNR_bankB* dm) {
    if (g.c->main_mic == DMNR_MAIN_MIC2) return CB_MODE_MIC2_MAIN;
    if (dm->mic2_blocked != 0) return CB_MODE_MIC2_BLOCKED;
    const bool normal_set = dm->cds.cal_set == DMNR_CAL_SET_NORMAL;
    if (dm->cb_dmnr_vad_on && normal_set)
        return dm->sf.dmnr_vad_flag ? CB_MODE_DMNR_VAD : CB_MODE_NORMAL;
    if (dm->cds.cal_set == DMNR_CAL_SET_WIDE) return CB_MODE_WIDE_ANGLE;
    return CB_MODE_NORMAL;
}

void dual_mic_frame(const Gather& g, DMNR_bankB* dm) {
    cb_data& d = g.d();
    speech(g, dm);
    g.cb->pf_ptr->dmnr_vad = dm->sf.dmnr_vad_flag;
    d.snd_flag = dm->dmnr_frame_flag;
    d.ntd_spec = ntd_get_current_spec(dm->ntd);
    d.cb_mode = mode_of(g, dm);
    gain_mean(g);
    d.fe_flag = dm->fe_flag;
    frame_phase(g);
    std::copy(dm->out_sel, dm->out_sel + CB_BANDS, d.band_sel);
}

}  // namespace

extern "C" {

void ENH_API_CB_Get_Data(SCH_ctx* ctx) {
    if (ctx == nullptr || ctx->cb == nullptr || ctx->mr == nullptr || ctx->mr_sb == nullptr) return;
    const Gather g{ctx, ctx->cb, ctx->mr, ctx->mr_sb};
    if (ctx->cb->single_mic)
        single_mic_frame(g);
    else if (ctx->dmnr != nullptr && ctx->cb->pf_ptr != nullptr)
        dual_mic_frame(g, ctx->dmnr);
}

}  // extern "C"
