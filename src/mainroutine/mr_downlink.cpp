// Downlink main routine: one downlink frame through the downlink instance of
// the sub-band filterbank. Per block the downlink canceller's sample front ends
// and analysis, then per block the canceller, suppression and AGC, the delay
// estimator once per frame, the suppression gains in loudspeaker use, and the
// synthesis back into the frame. The blocks that do not fill a frame are
// carried into the next one on the way in and out of the previous one on the
// way out, as on the uplink.
#include <cstring>

#include "aec/aec_dl.h"
#include "aec/aec_stages.h"
#include "aec/aec_struct.h"
#include "core/call_trace.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "dsp/fixed_point.h"
#include "mainroutine/mr_struct.h"

namespace {

struct downlink {
    SCH_ctx* ctx;
    MR_struct* mr;
    MR_sb_struct* sb;
    AEC_struct* aec;
    int n;     // blocks of this frame
    int rate;  // processing rate handed to the canceller stages
};

// Staging, sample front ends and analysis of every block; the samples left
// over are kept for the next frame.
void analyse(const downlink& d, int16_t* dl, const int16_t* ref) {
    MR_struct* mr = d.mr;
    const int R = mr->fb_block;
    const zmr::stage_chan ch[] = {{dl, mr->stage_mic1, mr->left_mic1},
                                  {ref, mr->stage_ref, mr->left_ref}};
    int pos = 0;
    for (int k = 0; k < d.n; ++k) {
        pos = zmr::stage_block(mr, pos, ch, 2);
        // The front end writes the processed reference over the staged one, newest first.
        int16_t raw_ref[MR_CARRY_LEN];
        std::memcpy(raw_ref, mr->stage_ref, sizeof(int16_t) * size_t(R));
        for (int i = 0; i < R; ++i) {
            ENH_VISIT(AEC_fe_sample_based_processing, d.aec, raw_ref[i], &mr->stage_ref[R - 1 - i],
                      k);
            ENH_VISIT(AEC_Ne_sample_based_processing, d.aec, mr->stage_mic1[i],
                      &mr->ne_mic1[R - 1 - i], &mr->exp_new_mic1, 0);
        }
        ENH_VISIT(vad_frontend_aec, d.aec, k);
        d.aec->fe_env_blk[k] = d.aec->fe_vad_rec.fe_env;
        zmr::point_block_slots(d.sb, k, false);
        ENH_VISIT(DL_AF, mr, d.sb, k, d.aec);
    }
    zmr::keep_input_carry(mr, pos, ch, 2);
}

// Cancellation of every block, then suppression, gain and the return to plain
// Q15 of every block. With the echo stages off the spectrum stays as analysed
// and every bin takes its block's exponent.
void process_blocks(const downlink& d) {
    MR_sb_struct* sb = d.sb;
    const MR_blk_slots& s = sb->MR_cur_blk;
    const int M = d.mr->fb_bands;
    const bool echo_off = d.mr->echo_off != 0;
    for (int k = 0; k < d.n; ++k) {
        zmr::point_block_slots(sb, k, false);
        if (echo_off) {
            for (int b = 0; b < M; ++b) s.cur_mic1_bexp[b] = *s.cur_mic1_exp;
        } else {
            ENH_VISIT(sb_dl_aec, d.aec, sb, d.rate, k, d.n);
        }
    }
    for (int k = 0; k < d.n; ++k) {
        zmr::point_block_slots(sb, k, false);
        if (!echo_off) ENH_VISIT(Echo_Suppress, d.aec, sb, d.rate, k);
        ENH_VISIT(AGC_function, sb, d.aec, 0);
        zmr::denormalise_bins(s.cur_mic1_out, s.cur_mic1_bexp, M / 2 + 1);
    }
}

// Completion and synthesis of every block into the frame, after the samples
// carried out of the previous frame.
void synthesise(const downlink& d, int16_t* dl) {
    MR_struct* mr = d.mr;
    int pos = zmr::begin_output(mr, dl);
    for (int k = 0; k < d.n; ++k) {
        zmr::point_block_slots(d.sb, k, false);
        ENH_VISIT(DL_SF, mr->p_hist, mr, d.sb);
        pos = zmr::emit_block(mr, mr->stage_ref, dl, pos);
    }
}

}  // namespace

extern "C" void ENH_API_Run_MR_DL(SCH_ctx* ctx, int16_t* dl, int16_t* ref, int16_t*, int32_t) {
    if (ctx == nullptr || dl == nullptr || ref == nullptr) return;
    downlink d{ctx, ctx->dl_mr, ctx->dl_mr_sb, ctx->dl_aec, 0, ctx->proc_rate};
    if (d.mr == nullptr || d.sb == nullptr || d.aec == nullptr) return;
    // A rate without a filterbank geometry leaves the frame as it is.
    if (!zmr::rate_has_geometry(ctx->proc_rate) || !zmr::geometry_valid(d.mr)) return;

    zmr::next_frame_blocks(d.mr);
    d.n = zfx::clamp<int>(d.mr->blocks, 0, MR_MAX_BLOCKS);
    analyse(d, dl, ref);
    process_blocks(d);
    ENH_VISIT(New_Cal_correlation_FrameBase, d.aec, d.mr, &ctx->dl_ring);
    // The suppression gains go onto the spectrum here in loudspeaker use only.
    if (!d.mr->echo_off && ctx->aec != nullptr && ctx->aec->aec_handset_mode == 0) {
        for (int k = 0; k < d.n; ++k)
            ENH_VISIT(apply_sup_gain, d.mr, d.sb->spec_mic1[k], d.sb->blk_es_gain[k]);
    }
    synthesise(d, dl);
}
