// Uplink main routine: one call-path frame through the sub-band domain.
//
// The frame is cut into 13 or 14 blocks of 24 samples. Every block passes the
// echo engine's sample front end and the analysis filterbank; then, block by
// block, the echo canceller, the reverb and microphone-2 cancellers, the
// suppressor, the microphone AGC and the whistle canceller work on the
// spectra, which are returned to plain Q15 afterwards. After the dual-
// microphone dispatch the suppression gains are applied where no later stage
// applies them, the frame is synthesised over microphone 1 and finished with
// comfort noise and the non-linear processor.
//
// While microphone 2 is the main microphone (main-microphone phase 2) the
// echo stages see the two microphones' slots exchanged, so the canceller's
// near-end input is always the main microphone.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "aec/aec_lifecycle.h"
#include "aec/aec_stages.h"
#include "aec/aec_ul_stages.h"
#include "core/call_trace.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "dmnr/dmnr_struct.h"
#include "dmnr/dmnr_ul_stages.h"
#include "dsp/fixed_point.h"
#include "epl/epl.h"
#include "mainroutine/mr_dispatch.h"
#include "mainroutine/mr_struct.h"
#include "ndc/ndc_struct.h"

namespace {

// Room for the whistle reference: the delay ring hands back one host frame,
// at most 20 ms at 48 kHz.
constexpr int kWhistleRefCap = 960;
constexpr int kCutTaps = 12;  // echo-filter length at the minimal service level
constexpr uint16_t kSqosMinimal = 2;

struct Uplink {
    SCH_ctx* ctx;
    MR_struct* mr;
    MR_sb_struct* sb;
    AEC_struct* aec;
    AEC2_struct* aec2;
    int16_t* mic1;
    int16_t* ref;
    int16_t* mic2;

    bool echo_on() const { return mr->echo_off == 0; }
    bool dual_mic() const { return ctx->dmnr_active != 0; }
    bool spk() const { return ctx->dmnr_spk_mode == 1; }
    bool handset() const { return aec->aec_handset_mode != 0; }
    bool swapped() const { return sb->mic_phase == 2; }
    bool whistle_on() const {
        return ctx->whistle_off == 0 && ctx->whistle_aec != nullptr && ctx->whistle_mr != nullptr &&
               ctx->whistle_mr_sb != nullptr && zmr::geometry_valid(ctx->whistle_mr);
    }
    int blocks() const { return zfx::clamp<int>(mr->blocks, 0, MR_MAX_BLOCKS); }
    int half_bins() const { return mr->fb_bands / 2; }  // 16: bins 0..15 carry gains
    MR_blk_slots& slots() const { return sb->MR_cur_blk; }
    // Samples of a host frame the routine may touch: never more than fb_frame.
    int16_t frame_samples() const {
        return static_cast<int16_t>(zfx::clamp<int>(ctx->frame_length, 0, mr->fb_frame));
    }
};

// ---- step 1: time-domain gain matching of the two microphones ------------------------
void gain_equalisation(const Uplink& u) {
    if (!u.dual_mic()) return;
    SCH_ctx* c = u.ctx;
    const uint16_t* g = u.sb->sw_gain;
    if (u.spk()) {
        if (c->dmnr_spk != nullptr)
            ENH_VISIT(ABF_cal_process_spk, c->dmnr_spk, u.mic1, u.mic2, c, int16_t(g[0]),
                      int16_t(g[1]));
    } else if (c->dmnr != nullptr) {
        ENH_VISIT(ABF_cal_process, c->dmnr, u.mic1, u.mic2, c, int16_t(g[0]), int16_t(g[1]));
    }
}

// ---- step 4: a new main microphone -----------------------------------------------------
void main_mic_change(const Uplink& u) {
    AEC_struct* aec = u.aec;
    if (!u.echo_on()) {
        u.sb->mic_phase = 0;
        aec->mic_state = DMNR_MAIN_MIC1;
        return;
    }
    if (aec->mic_state == u.ctx->main_mic) return;
    ++u.sb->mic_phase;
    aec->mic_state = u.ctx->main_mic;
    const bool switch_sets = u.sb->mic_phase == 1 || u.sb->mic_phase == 3;
    if (u.handset()) {
        if (switch_sets) {
            ENH_VISIT(Switch_ECrelated, aec, u.sb);
            ENH_VISIT(Change_ESrelated, aec);
        }
        // With microphone 2 as the main one the reference frame is clipped in
        // place, the clip forced on whatever the canceller's own switch says.
        if (aec->mic_state == DMNR_MAIN_MIC2)
            ENH_VISIT(aec_clipping, u.ref, aec, u.frame_samples(), uint16_t(1));
    } else if (switch_sets) {
        ENH_VISIT(Change_ESrelated, aec);
        ENH_VISIT(Switch_SPK_ECrelated, aec, u.sb);
    }
}

// ---- step 5: the whistle canceller's reference, read back from the uplink ring -----------
void whistle_reference(const Uplink& u) {
    SCH_ctx* c = u.ctx;
    AEC_struct* w = c->whistle_aec;
    whistle_delay_struct* ring = &c->ul_ring;
    int16_t buf[kWhistleRefCap] = {};
    const vad_fe_struct& fe = w->fe_vad_rec;
    const bool far_end_quiet = fe.fe_hang_cnt == 0 || (fe.fe_hang_cnt <= 15 && fe.fe_env <= 159);
    if (ring->delay_code >= 1025 && far_end_quiet) ENH_VISIT(whistle_delay_Reset, c, w, ring);
    std::fill(std::begin(w->est_flag), std::end(w->est_flag), int16_t(0));
    const int16_t n = c->frame_length;
    if (n < 1 || n > kWhistleRefCap) return;
    ENH_VISIT(whistle_add, c, buf, ring);
    ENH_VISIT(aec_clipping, buf, w, n, w->ref_clip_on);
    write_EPL_logger(&c->epl, EPL_DL_IN, buf, n);
    ENH_VISIT(SB_analysis_whistle, u.mic1, 0, buf, c);
}

// ---- steps 6 and 7: sample front end and analysis of every block -------------------------
void analysis(const Uplink& u) {
    MR_struct* mr = u.mr;
    AEC_struct* aec = u.aec;
    const int R = mr->fb_block;
    const zmr::stage_chan ch[] = {{u.mic1, mr->stage_mic1, mr->left_mic1},
                                  {u.mic2, mr->stage_mic2, mr->left_mic2},
                                  {u.ref, mr->stage_ref, mr->left_ref}};
    // The front end tracks the near-end level of the main microphone only.
    const int32_t mic1_aux = u.swapped() ? 1 : 0;
    const bool band_analysis = u.dual_mic() && !u.spk() && u.ctx->dmnr != nullptr &&
                               u.ctx->dmnr->welcal.speech_band_on == 1;
    int pos = 0;
    for (int k = 0; k < u.blocks(); ++k) {
        pos = zmr::stage_block(mr, pos, ch, 3);
        int16_t raw[MR_CARRY_LEN];
        std::memcpy(raw, mr->stage_ref, sizeof(int16_t) * size_t(R));
        // Newest sample first in the block buffers from here on.
        for (int i = 0; i < R; ++i) {
            ENH_VISIT(AEC_fe_sample_based_processing, aec, raw[i], &mr->stage_ref[R - 1 - i], k);
            ENH_VISIT(AEC_Ne_sample_based_processing, aec, mr->stage_mic1[i],
                      &mr->ne_mic1[R - 1 - i], &mr->exp_new_mic1, mic1_aux);
            if (u.dual_mic())
                ENH_VISIT(AEC_Ne_sample_based_processing, aec, mr->stage_mic2[i],
                          &mr->ne_mic2[R - 1 - i], &mr->exp_new_mic2, 1 - mic1_aux);
        }
        ENH_VISIT(vad_frontend_aec, aec, k);
        aec->fe_env_blk[k] = aec->fe_vad_rec.fe_env;
        if (u.dual_mic() && u.spk() && u.ctx->dmnr_spk != nullptr)
            ENH_VISIT(ABF_mic2_blocking_detection_spk, u.ctx->dmnr_spk, mr->ne_mic1, mr->ne_mic2);
        zmr::point_block_slots(u.sb, k, false);
        if (band_analysis) ENH_VISIT(speech_band_analysis, mr, u.sb);
        ENH_VISIT(AF, mr, u.sb, k, aec);
    }
    zmr::keep_input_carry(mr, pos, ch, 3);
}

// ---- step 8: echo-filter length by service level ------------------------------------------
// A circular history whose 16 complex entries lie inside the canceller record.
aec_cplx16* short_history(AEC_struct* aec, aec_cplx16* h) {
    const auto base = reinterpret_cast<uintptr_t>(aec);
    const auto p = reinterpret_cast<uintptr_t>(h);
    const size_t span = sizeof(aec_cplx16) * AEC_SHORT_TAPS;
    if (p < base || p + span > base + sizeof(AEC_struct) || (p - base) % sizeof(int16_t) != 0)
        return nullptr;
    return h;
}

// The minimal service level runs the shadow, band and additional-shadow filters
// of the handset canceller with 12 taps instead of 16. The histories hold the
// newest entry first, so the cut keeps the newest 12 where they are, and the
// full length returns with the four older entries clear.
void tap_switch(const Uplink& u) {
    AEC_struct* aec = u.aec;
    const int T = std::min<int>(num_taps_shadow, AEC_SHORT_TAPS);
    if (T <= kCutTaps) return;
    const int bands = zfx::clamp<int>(aec->num_bands, 0, AEC_NUM_BANDS);
    aec_cplx16* hist[3 + AEC_NUM_BANDS] = {short_history(aec, aec->shadow_hist),
                                           short_history(aec, aec->add_shadow_hist[0]),
                                           short_history(aec, aec->add_shadow_hist[1])};
    for (int b = 0; b < bands; ++b) hist[3 + b] = short_history(aec, aec->band_hist[b]);
    const int n_hist = 3 + bands;
    if (u.ctx->sqos_mode >= kSqosMinimal && aec->shadow.taps == T) {
        aec->shadow.taps = kCutTaps;
        for (int b = 0; b < bands; ++b) aec->band[b].taps = kCutTaps;
        aec->add_shadow[0].taps = aec->add_shadow[1].taps = kCutTaps;
    } else if (u.ctx->sqos_mode < kSqosMinimal && aec->shadow.taps == kCutTaps) {
        for (int h = 0; h < n_hist; ++h)
            if (hist[h] != nullptr)
                std::memset(hist[h] + kCutTaps, 0, sizeof(aec_cplx16) * size_t(T - kCutTaps));
        aec->shadow.taps = num_taps_shadow;
        for (int b = 0; b < bands; ++b) aec->band[b].taps = num_taps[b];
        aec->add_shadow[0].taps = aec->add_shadow[1].taps = num_taps_additional_shadow;
    }
}

// ---- steps 9 to 11: cancellers of every block ----------------------------------------------
void echo_cancellation(const Uplink& u) {
    const int M = u.mr->fb_bands;
    for (int k = 0; k < u.blocks(); ++k) {
        zmr::point_block_slots(u.sb, k, u.swapped());
        MR_blk_slots& s = u.slots();
        if (u.echo_on()) {
            ENH_VISIT(sb_aec, u.aec, u.sb, u.ctx->proc_rate, k, u.blocks());
            u.ctx->run_flags |= 0x1;
        } else {
            // The spectra stay as analysed: every bin carries its block exponent.
            std::fill(s.cur_mic1_bexp, s.cur_mic1_bexp + M, *s.cur_mic1_exp);
            std::fill(s.cur_mic2_bexp, s.cur_mic2_bexp + M, *s.cur_mic2_exp);
        }
    }
    if (u.aec2 != nullptr && u.aec2->reverb_on == 1) {
        for (int k = 0; k < u.blocks(); ++k) {
            zmr::point_block_slots(u.sb, k, u.swapped());
            ENH_VISIT(Reverb_process, u.aec, u.sb, k);
        }
    }
    if (u.dual_mic() && u.echo_on()) {
        for (int k = 0; k < u.blocks(); ++k) {
            zmr::point_block_slots(u.sb, k, u.swapped());
            ENH_VISIT(Mic2_process, u.aec, u.sb, k);
        }
    }
}

// ---- step 12: suppression, AGC, whistle canceller and the return to Q15 --------------------
void suppression(const Uplink& u) {
    MR_sb_struct* sb = u.sb;
    const int bins = u.half_bins() + 1;  // 0..M/2
    for (int k = 0; k < u.blocks(); ++k) {
        zmr::point_block_slots(sb, k, u.swapped());
        MR_blk_slots& s = u.slots();
        if (u.echo_on()) {
            ENH_VISIT(Echo_Suppress, u.aec, sb, u.ctx->proc_rate, k);
            if (u.swapped()) {
                // The later stages see the physical microphones again.
                s.cur_mic1_out = sb->spec_mic1[k];
                s.cur_mic1_bexp = sb->bexp_mic1[k];
                s.cur_mic2_out = sb->spec_mic2[k];
                s.cur_mic2_bexp = sb->bexp_mic2[k];
            }
        }
        ENH_VISIT(AGC_function, sb, u.aec, int32_t(u.ctx->dmnr_active));
        if (u.whistle_on()) {
            // The whistle canceller works on the suppressed block.
            apply_sup_gain(u.mr, s.cur_mic1_out, s.cur_es_gain);
            ENH_VISIT(SB_whistle_AECinblk, u.mic1, 0, 0, u.ctx, k);
        }
        zmr::denormalise_bins(s.cur_mic1_out, s.cur_mic1_bexp, bins);
        if (u.dual_mic()) zmr::denormalise_bins(s.cur_mic2_out, s.cur_mic2_bexp, bins);
    }
}

// ---- step 13: loop delay of the whistle path ------------------------------------------------
void whistle_delay_estimation(const Uplink& u) {
    AEC_struct* w = u.ctx->whistle_aec;
    // Near-end speech alone is what the estimator may compare with its reference.
    w->ne_vad_rec.ne_env = u.aec->fe_vad_rec.fe_active != 0 ? int16_t(0) : u.aec->ne_vad_rec.ne_env;
    ENH_VISIT(New_Cal_correlation_FrameBase, w, u.ctx->whistle_mr, &u.ctx->ul_ring);
}

// ---- step 14: dual-microphone dispatch --------------------------------------------------------
void dual_mic_dispatch(const Uplink& u) {
    if (!u.dual_mic()) return;
    u.ctx->run_flags |= 0x4;
    if (u.spk()) {
        u.ctx->run_flags |= 0x104;
        ENH_VISIT(SB_LSPK_DMNR, u.ctx);
    } else {
        ENH_VISIT(SB_NORMAL_DMNR, u.ctx);
    }
}

// ---- step 15: the suppression gains, where no other stage applies them ----------------------
void late_gains(const Uplink& u) {
    const SCH_ctx* c = u.ctx;
    if (u.whistle_on() || !u.echo_on()) return;
    // In single-microphone handset use the uplink noise reducer can apply the
    // suppressor's band gains itself.
    const bool nr_applies = !u.dual_mic() &&
                            !(c->dmnr_on && c->single_mic_mode && c->single_mic_avg) &&
                            u.handset() && c->nr != nullptr && c->nr->es_gain_limit_on != 0;
    if (nr_applies) return;
    const bool on_mic2 = c->dmnr_on == 1 && c->dmnr_spk_mode == 0 && c->main_mic == DMNR_MAIN_MIC2;
    for (int k = 0; k < u.blocks(); ++k) {
        zmr::point_block_slots(u.sb, k, false);
        cplx16* X = on_mic2 ? u.sb->spec_mic2[k] : u.sb->spec_mic1[k];
        apply_sup_gain(u.mr, X, u.sb->blk_es_gain[k]);
    }
}

// ---- step 16: synthesis over microphone 1 -----------------------------------------------------
void synthesis(const Uplink& u) {
    MR_struct* mr = u.mr;
    MR_sb_struct* sb = u.sb;
    const SCH_ctx* c = u.ctx;
    const bool from_main = c->dmnr_on != 0 && c->dmnr_spk_mode == 0;
    int16_t* y = mr->p_hist->hist_syn;
    int pos = zmr::begin_output(mr, u.mic1);
    for (int k = 0; k < u.blocks(); ++k) {
        zmr::point_block_slots(sb, k, false);
        cplx16* X =
            from_main && c->main_mic != DMNR_MAIN_MIC1 ? sb->spec_mic2[k] : sb->spec_mic1[k];
        sb->MR_cur_blk.cur_syn_in = X;
        mpf_compensate(mr->fb_bands, X);
        ENH_VISIT(synthesis_filter, X, y, mr->fb_len, mr->fb_bands, mr->fb_block,
                  mr->p_tables->tab_proto);
        std::memcpy(mr->stage_ref, y, sizeof(int16_t) * size_t(mr->fb_block));
        pos = zmr::emit_block(mr, mr->stage_ref, u.mic1, pos);
    }
}

// ---- step 17: reverse gain, comfort noise and NLP on the output frame --------------------------
void finish(const Uplink& u) {
    SCH_ctx* c = u.ctx;
    if (u.dual_mic()) {
        if (u.spk()) {
            if (c->dmnr_spk != nullptr)
                ENH_VISIT(AGC_Reverse_Gain_Compensation_spk, u.mic1, c->dmnr_spk);
        } else if (c->dmnr != nullptr) {
            ENH_VISIT(AGC_Reverse_Gain_Compensation, u.mic1, c->dmnr);
        }
    }
    // The NLP and the noise addition work on a whole 320-sample frame: a
    // shorter frame of the routine (8 kHz) passes through a padded copy.
    const int n = u.mr->fb_frame;
    int16_t padded[AEC_FRAME_LEN] = {};
    const bool pad = n < AEC_FRAME_LEN;
    if (pad) std::copy(u.mic1, u.mic1 + std::max(n, 0), padded);
    int16_t* frame = pad ? padded : u.mic1;
    ENH_VISIT(comfort_noise_generate, frame, u.aec);
    if (u.aec2 != nullptr && u.aec2->es_set.nlp_level >= 1) ENH_VISIT(uplink_nlp, frame, u.aec);
    if (!u.dual_mic() && !u.handset() && u.aec->cng_add_on == 1)
        ENH_VISIT(add_comfort_noise, frame, u.aec);
    if (pad) std::copy(padded, padded + std::max(n, 0), u.mic1);
    if (!u.dual_mic()) return;
    // The last block's values, as the synthesis left the slots.
    const MR_blk_slots& s = u.slots();
    if (s.cur_fe_flag == nullptr || s.cur_fe_hang == nullptr || s.cur_fsh_flag == nullptr) return;
    const uint16_t fe_flag = uint16_t(*s.cur_fe_flag), fe_hang = uint16_t(*s.cur_fe_hang);
    if (u.spk()) {
        if (c->dmnr_spk != nullptr)
            ENH_VISIT(fb_ASLR_noise_esti_spk, s.cur_es_gain, fe_flag, fe_hang, c->dmnr_spk);
    } else if (c->dmnr != nullptr) {
        ENH_VISIT(fb_ASLR_noise_esti, s.cur_es_echo, uint16_t(*s.cur_fsh_flag), fe_flag, fe_hang,
                  c->dmnr);
    }
}

}  // namespace

extern "C" void ENH_API_Run_MR_UL(SCH_ctx* ctx, int16_t* mic1, int16_t* ref, int16_t* mic2,
                                  int32_t rate) {
    (void)rate;  // the geometry comes from the instance
    if (ctx == nullptr || mic1 == nullptr || ref == nullptr || mic2 == nullptr) return;
    const Uplink u{ctx, ctx->mr, ctx->mr_sb, ctx->aec, ctx->aec2, mic1, ref, mic2};
    // Without a filterbank geometry (a rate the set-up does not know) the
    // frame passes untouched.
    if (u.mr == nullptr || u.sb == nullptr || u.aec == nullptr || !zmr::geometry_valid(u.mr))
        return;

    gain_equalisation(u);
    zmr::next_frame_blocks(u.mr);
    if (u.dual_mic()) u.aec->fe_vad_long.vad_thr = ctx->fe_vad_thr_long;
    if (ctx->dmnr_on == 1) u.aec->fe_vad_short.vad_thr = ctx->fe_vad_thr_short;
    main_mic_change(u);
    if (u.whistle_on()) whistle_reference(u);
    analysis(u);
    if (u.aec->aec_handset_mode == 1) tap_switch(u);
    echo_cancellation(u);
    suppression(u);
    if (u.whistle_on()) whistle_delay_estimation(u);
    dual_mic_dispatch(u);
    late_gains(u);
    synthesis(u);
    finish(u);
}
