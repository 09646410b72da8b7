// Uplink frame of the NR block: echo and ambient-noise inputs, the noise reducer
// of the frame's kind in two hops, the noise-level indexes, the uplink DRC chain,
// comfort noise, and in a stereo record the channel-1 pass.
#include <cstring>

#include "aec/aec_struct.h"
#include "cb/cb_struct.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "dmnr/dmnr_struct.h"
#include "dsp/fixed_point.h"
#include "frontend/fe_struct.h"
#include "mainroutine/mr_struct.h"
#include "ndc/ndc_stages.h"

namespace {

constexpr int kHalf48k = 480;  // samples of a 48 kHz half-frame

// What the steps of one uplink frame share.
struct Uplink {
    // ENH_API_Run_Ndc_UL builds the struct after testing ctx, io, s, nr and drc, so the steps use
    // these pointers without a test. Other modules hanging off ctx (aec, fe, mr, cb, dmnr) may be
    // null and are tested where they are read.
    SCH_ctx* ctx;
    NDC_io_struct* io;
    NDC_struct* s;
    NR_struct* nr;
    DRC_struct* drc;
    GainControl_struct* gain() const { return &drc->ul_gain; }
    bool kind48() const { return s->nr_kind == NR_KIND_48K; }
    // One nonzero mode is enough. The result both enables dual_mic_inputs and switches off
    // noise_level_indexes, so the two steps exclude each other within a frame.
    bool dual_mic_nr() const { return nr->dmnr_nr_mode[0] != 0 || nr->dmnr_nr_mode[1] != 0; }
};

void start(Uplink& u) {
    u.ctx->run_flags |= 0x2;
    u.nr->ch_index = 0;
    u.nr->mic2_main = u.ctx->main_mic == DMNR_MAIN_MIC2 ? 1 : 0;
}

// Runs before ambient_noise, which passes fe_active on. If either echo record is absent or the
// switch is not 1, the frame counts as far-end silent and the 16 band gains go to Q15 full scale,
// so gains of an earlier frame cannot linger.
void echo_information(Uplink& u) {
    NR_struct* nr = u.nr;
    const AEC_struct* aec = u.ctx->aec;
    const AEC2_struct* aec2 = u.ctx->aec2;
    if (nr->echo_info_on == 1 && aec != nullptr && aec2 != nullptr) {
        nr->fe_active = aec->fe_vad_rec.fe_active;
        for (int b = 0; b < 16; ++b)
            nr->echo_band_gain[b] = static_cast<int16_t>(aec2->esp.es_gain[b]);
        return;
    }
    nr->fe_active = 0;
    for (int16_t& g : nr->echo_band_gain) g = 32767;
}

void ambient_noise(Uplink& u) {
    FE_struct* fe = u.ctx->fe;
    FE_io_struct* fio = u.ctx->fe_io;
    if (fe == nullptr || fio == nullptr) return;
    if (fe->ane_on && u.io->ul_pcm != nullptr) {
        ANENoiseEst(&fe->ane, u.io->ul_pcm, u.nr->fe_active, fio->fe_frame_len);
        fio->ane_out[0] = fe->ane.floor_level;
        fio->ane_out[1] = fe->ane.min_level;
    }
    // The levels are read back from fe_io rather than from the estimator. With the estimator off,
    // the noise reducer therefore takes whatever ane_out holds at that moment.
    u.nr->ane_noise_floor = fio->ane_out[0];
    u.nr->ane_min_level = fio->ane_out[1];
}

// The expander mode of a mic-2 main microphone; the parameter mode returns with mic 1.
void mic2_expander_mode(Uplink& u) {
    NR_struct* nr = u.nr;
    DRC_struct* drc = u.drc;
    // The mode is saved only while no override is in force; otherwise the 3 or 0 written below
    // would replace the parameter mode. With a parameter mode of 2, the first mic-2 frame saves 2,
    // later mic-2 frames leave it alone, and the first mic-1 frame still sees the override, skips
    // the save and puts 2 back.
    if (nr->mic2_drc_override == 0) drc->ul_drc_mode_saved = u.gain()->exp_mode;
    int16_t mode = drc->ul_drc_mode_saved;
    if (nr->mic2_main) {
        mode = nr->mic2_drc_mode_on && u.ctx->cb_result == 0 ? 3 : 0;
        nr->mic2_drc_override = 1;
    } else {
        nr->mic2_drc_override = 0;
    }
    u.gain()->exp_mode = mode;
}

void asie_inputs(Uplink& u) {
    NR_struct* nr = u.nr;
    asie_struct& a = nr->asie_rec;
    if (!a.asie_on) return;
    int16_t vad_max = 0;
    const MR_struct* mr = u.ctx->mr;
    const MR_sb_struct* sb = u.ctx->mr_sb;
    if (mr != nullptr && sb != nullptr) {
        // The block count is held to 0..MR_MAX_BLOCKS before it bounds the index. If either record
        // is missing the loop is skipped and the maximum stays 0, which the code below treats as a
        // silent far end.
        const int32_t blocks = zfx::clamp<int32_t>(mr->blocks, 0, MR_MAX_BLOCKS);
        for (int32_t k = 0; k < blocks; ++k)
            if (sb->blk_fe_vad_short[k] > vad_max) vad_max = sb->blk_fe_vad_short[k];
    }
    a.asie_fe_vad_max = vad_max;
    // The near-end noise is learnt while the far end is silent.
    if (vad_max == 0 && nr->asie_noise_src != nullptr)
        std::memcpy(a.asie_noise, nr->asie_noise_src, sizeof a.asie_noise);
    const uint16_t agc = u.ctx->aec2 != nullptr ? u.ctx->aec2->agc_rec[0].agc_setting : 0;
    const uint16_t sw = u.ctx->mr_sb != nullptr ? u.ctx->mr_sb->sw_gain[0] : 0;
    // Product of the two gains divided by 32768, held to at most 32767: 4096 and 4096 give
    // 33554432 >> 16 = 512. A missing record makes its factor, and so the result, 0.
    a.asie_mic_gain = static_cast<uint16_t>(zfx::sat_q31(2 * int64_t(agc) * sw) >> 16);
    a.asie_ul_gain = nr->ul_dg_gain;
}

void dual_mic_inputs(Uplink& u) {
    NR_struct* nr = u.nr;
    SCH_ctx* c = u.ctx;
    // Written ahead of the early return, so a gain from an earlier frame does not survive when
    // dual-mic reduction is off or the branch below supplies none.
    nr->dmnr_aslr_gain_in = 0xFFFF;
    if (!u.dual_mic_nr()) return;
    // Speaker mode takes precedence over single-mic mode, and the variant-1 record is consulted
    // only when neither is set. A branch whose record is absent leaves dmnr_speech_in at its
    // previous value.
    if (c->dmnr_spk_mode) {
        if (c->carved_variant == 2 && c->dmnr_spk != nullptr) {
            nr->dmnr_speech_in = c->dmnr_spk->spk_speech;
            if (c->dmnr_spk->pf != nullptr) nr->dmnr_spk_level = c->dmnr_spk->pf->pf_gain_level;
        }
    } else if (c->single_mic_mode) {
        if (c->cb != nullptr) nr->dmnr_speech_in = c->cb->data.cb_speech;
    } else if (c->carved_variant == 1 && c->dmnr != nullptr) {
        nr->dmnr_speech_in = c->dmnr->dmnr_speech;
        if (c->dmnr->cds.wa_aslr_on == 1 || c->dmnr->mic_sel.mic_sel_on == 1)
            nr->dmnr_aslr_gain_in = static_cast<uint16_t>(c->dmnr->cds.dmnr_aslr_gain);
    }
}

// Two 480-sample halves of the 48 kHz reducer on one channel record.
void reduce_48k(Uplink& u, nr_chan* ch, int16_t* pcm, int32_t* pcm32) {
    ch->pcm = pcm;
    ch->pcm_q23 = pcm32;
    for (int half = 0; half < 2; ++half) {
        // The agg fields are written again before each half, so both halves start NDC_NRDRC from
        // the same table row.
        NR_agg_mode_setting(ch, u.nr);
        NDC_NRDRC(u.nr, u.drc, ch, ch);
        // Either pointer may be null and then stays null. After both halves a non-null pointer
        // stands 960 samples past the start, so it must be set again for the next frame, as the
        // top of this function does.
        if (ch->pcm != nullptr) ch->pcm += kHalf48k;
        if (ch->pcm_q23 != nullptr) ch->pcm_q23 += kHalf48k;
    }
}

void noise_reduction(Uplink& u) {
    NR_struct* nr = u.nr;
    // Copied ahead of the ul_nr_on test, so the flag follows the front stage even in frames
    // without noise reduction.
    if (u.kind48()) nr->comp_front_flag = u.s->front_comp_ran;
    if (!nr->ul_nr_on) return;
    u.ctx->run_flags |= 0x2;
    nr_chan* ch = &nr->ul_chan;
    if (u.kind48()) {
        reduce_48k(u, ch, u.io->ul_pcm, u.io->ul_pcm32);
        return;
    }
    ch->fft_buf = nr->nr_work.area2;
    ch->pcm = u.io->ul_pcm;
    WB_NR_Schedule(nr, u.drc, ch, ch);
    // The second hop continues hop_len samples on in the same buffer. The schedule calls must stay
    // in this order because both work on the same channel record.
    ch->pcm += nr->hop_len;
    WB_NR_Schedule(nr, u.drc, ch, ch);
}

void noise_level_indexes(Uplink& u) {
    // With dual-mic reduction the indexes are not computed here; uplink_drc then uses the
    // ul_noise_idx already in aslr_rec.
    if (u.dual_mic_nr()) return;
    NDC_UL_ASLR(u.gain(), &u.nr->ul_chan, u.nr, &u.nr->aslr_rec);
}

void eq_blocks(Uplink& u) {
    // Must precede uplink_drc, which hands this DRC record to UL_DRC. When a switch is off its
    // pointer is left as it was, not cleared.
    if (u.gain()->eq_host_on) u.drc->ul_eq_ptr = u.ctx->p_params.ul_eq;
    if (u.nr->eq_common_on) u.drc->eq_common_ptr = u.ctx->p_params.eq_common;
}

void uplink_drc(Uplink& u) {
    if (u.s->ul_drc_on != 1) return;
    // Needs noise_level_indexes to have run, since the noise index is passed by value.
    UL_DRC(u.drc, u.nr, u.drc, u.nr->aslr_rec.ul_noise_idx, u.gain(), &u.nr->ul_chan,
           &u.nr->ul_chan);
    if (u.drc->ul_gdrc_on) u.ctx->run_flags |= 0x800;
}

void comfort_noise(Uplink& u) {
    if (!u.nr->ul_cn_on) return;
    NDC_UL_Comfort_Noise(&u.nr->aslr_rec, &u.nr->ul_chan, u.nr, u.gain());
}

// Record channel 1: the uplink gain record borrows the downlink record's FIR
// history, FIR copy and carried pair (FIR index, bounder gain) for the pass.
void second_channel(Uplink& u) {
    NR_struct* nr = u.nr;
    GainControl_struct* g = u.gain();
    GainControl_struct* d = &u.drc->dl_gain;
    nr->ch_index = 1;
    // Channel 0's pointers and carried pair are parked here, because UL_DRC works on the one
    // uplink gain record for both channels. Both pointers and both values must come back at the
    // end, or the next frame's channel 0 would continue from channel 1's filter state.
    int16_t* const hist = g->fir_hist;
    int16_t* const taps = g->fir_taps;
    const int16_t idx = g->fir_idx;
    const uint16_t bnd = g->bnd_gain;
    g->fir_hist = nr->nr_work.dl_fir_hist;
    g->fir_taps = nr->dl_fir;
    g->fir_idx = d->fir_idx;
    g->bnd_gain = d->bnd_gain;

    nr->nr_dir = NR_DIR_UL;
    nr->frame_ptr = u.io->ch1_pcm;
    if (nr->ul_nr_on && u.kind48()) reduce_48k(u, &nr->dl_chan, u.io->ch1_pcm, u.io->ch1_pcm32);
    // The noise index is the one worked out for channel 0; noise_level_indexes is not run again
    // for this pass.
    if (u.s->ul_drc_on == 1)
        UL_DRC(u.drc, nr, u.drc, nr->aslr_rec.ul_noise_idx, g, &nr->ul_chan, &nr->ul_chan);

    // The advanced pair goes back to the downlink record first. Restoring channel 0's values
    // before this would overwrite channel 1's state and lose it.
    d->fir_idx = g->fir_idx;
    d->bnd_gain = g->bnd_gain;
    g->fir_idx = idx;
    g->bnd_gain = bnd;
    g->fir_hist = hist;
    g->fir_taps = taps;
    nr->ch_index = 0;
}

}  // namespace

extern "C" {

// The row is fixed at 1 and the second argument is ignored, so the settings do not depend on any
// mode held in NR_struct.
void NR_agg_mode_setting(nr_chan* rec, NR_struct*) {
    const int16_t* row = NR_Agg_Mode_Table[1];
    rec->agg.dd_alpha_min = row[0];
    rec->agg.dd_alpha_max = row[1];
    rec->agg.gain_floor_max = row[2];
    rec->agg.gain_floor_min = row[3];
    rec->agg.gain_rise_weight = row[4];
    rec->agg.snr_floor_min = row[5];
}

void NDC_UL_ASLR(GainControl_struct* ul_gain, nr_chan*, NR_struct* nr, aslr_struct* a) {
    const int16_t* thd = nr->cnst.aslr_thd;
    if (ul_gain->exp_hold == 0) {
        // The level rises by an eighth of the gap and falls by 1/128 of it. The shifts round down,
        // so a gap of 1 to 7 adds nothing, while a gap of -1 still takes off 1.
        const int16_t d = static_cast<int16_t>(nr->ane_min_level - a->aslr_level);
        if (d > 0)
            a->aslr_level = static_cast<int16_t>(a->aslr_level + (d >> 3));
        else if (d < 0)
            a->aslr_level = static_cast<int16_t>(a->aslr_level + (d >> 7));
        int k = 0;
        while (k < NR_ASLR_THDS && a->aslr_level >= thd[k]) ++k;
        // Each threshold reached lowers the index by one, counting from 50; the cap below turns
        // four reached thresholds, 46, into 40. The loop stops at the first threshold not reached,
        // so the table has to ascend.
        a->ul_noise_idx = static_cast<uint16_t>(50 - k);
    }
    // The limits stand outside the hold test, so an index kept through exp_hold is also brought
    // into 0..40.
    if (static_cast<int16_t>(a->ul_noise_idx) > 40) a->ul_noise_idx = 40;
    if (static_cast<int16_t>(a->ul_noise_idx) < 0) a->ul_noise_idx = 0;
    // The downlink index counts thresholds against the noise floor directly, without the smoothed
    // level, and is refreshed even while exp_hold freezes the uplink one.
    int k = 0;
    while (k < NR_ASLR_THDS && int32_t(nr->ane_noise_floor) >= thd[k]) ++k;
    a->dl_noise_idx = static_cast<uint16_t>(k);
}

// The order of steps carries the data: echo flags feed the ambient estimate, its levels feed the
// indexes, and those feed the DRC. Channel 0 is finished, comfort noise included, before channel 1
// borrows the uplink gain record.
void ENH_API_Run_Ndc_UL(SCH_ctx* ctx, NDC_io_struct* io) {
    if (ctx == nullptr || io == nullptr || ctx->ndc == nullptr || ctx->nr == nullptr ||
        ctx->drc == nullptr)
        return;
    Uplink u{ctx, io, ctx->ndc, ctx->nr, ctx->drc};
    // The frame runs only at its kind's frame length; any other frame passes.
    if (ctx->frame_length != u.nr->nr_frame_len || io->ul_pcm == nullptr) return;
    start(u);
    echo_information(u);
    ambient_noise(u);
    u.nr->nr_dir = NR_DIR_UL;
    u.nr->frame_ptr = io->ul_pcm;
    mic2_expander_mode(u);
    asie_inputs(u);
    dual_mic_inputs(u);
    noise_reduction(u);
    noise_level_indexes(u);
    eq_blocks(u);
    uplink_drc(u);
    comfort_noise(u);
    io->tone_state = u.nr->ul_chan.tone_cnt;
    if (u.s->second_channel == 0) {
        u.nr->ch_index = 0;
        return;
    }
    second_channel(u);
}

}  // extern "C"
