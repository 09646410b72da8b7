// Whistle stages of the main routine.
//
// The whistle canceller removes the phone's own earlier uplink when it comes
// back through the far end. Its reference, the delayed uplink output, is
// analysed by the whistle instance of the main routine; the canceller and its
// suppressor then work block by block directly on the uplink microphone-1
// spectra, after the uplink suppressor and AGC, through the whistle
// workspace's slots.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "aec/aec_stages.h"
#include "aec/aec_ul_stages.h"
#include "core/call_trace.h"
#include "core/sch_ctx.h"
#include "dsp/fixed_point.h"
#include "mainroutine/mr_aec_link.h"
#include "mainroutine/mr_struct.h"

namespace {

struct Whistle {
    MR_struct* mr;      // whistle instance
    MR_sb_struct* sb;   // whistle workspace
    AEC_struct* aec;    // whistle canceller
    AEC2_struct* aec2;  // its second record
    MR_struct* up_mr;   // uplink instance
    MR_sb_struct* up_sb;

    bool ok() const {
        return mr != nullptr && sb != nullptr && aec != nullptr && up_mr != nullptr &&
               up_sb != nullptr && zmr::geometry_valid(mr);
    }
    int blocks() const { return zfx::clamp<int>(mr->blocks, 0, MR_MAX_BLOCKS); }
    int bands() const { return zfx::clamp<int>(aec->num_bands, 0, AEC_NUM_BANDS); }
};

Whistle whistle_of(SCH_ctx* ctx) {
    return {ctx->whistle_mr, ctx->whistle_mr_sb, ctx->whistle_aec, ctx->whistle_aec2,
            ctx->mr,         ctx->mr_sb};
}

// Whistle slots of block k: the microphone-1 slots lead to the uplink block,
// everything else is the whistle workspace's own; the per-bin exponents are
// the whistle ones or, with uplink_bexp, the uplink block's.
void point_whistle_slots(const Whistle& w, int k, bool uplink_bexp) {
    k = zfx::clamp(k, 0, MR_MAX_BLOCKS - 1);
    zmr::point_block_slots(w.sb, k, false);
    MR_blk_slots& s = w.sb->MR_cur_blk;
    s.cur_mic1_in = s.cur_mic1_out = w.up_sb->spec_mic1[k];
    s.cur_mic1_bexp = uplink_bexp ? w.up_sb->bexp_mic1[k] : w.sb->bexp_mic1[k];
}

// A part v at exponent e re-expressed at the higher exponent e + d, rounded.
int16_t raise_exponent(int16_t v, int d) {
    if (v == 0) return 0;
    return zfx::round_q31_q15(zfx::shl_q31(v, 16 - d));
}

// The whistle instance follows the uplink's block counts. Its input carry is
// kept within one hop; when it no longer matches the uplink's (the whistle
// path was off while the uplink ran on) it restarts from the uplink's count
// with a silent carry.
void follow_uplink_frame(const Whistle& w) {
    MR_struct* mr = w.mr;
    mr->cycle3 = w.up_mr->cycle3;
    mr->blocks = w.up_mr->blocks;
    const int16_t hop = static_cast<int16_t>(zfx::clamp<int32_t>(mr->hop, 0, MR_CARRY_LEN));
    if (mr->in_left != w.up_mr->in_left) {
        mr->in_left = w.up_mr->in_left;
        std::fill(std::begin(mr->left_ref), std::end(mr->left_ref), int16_t(0));
    }
    mr->in_left = zfx::clamp<int16_t>(mr->in_left, 0, hop);
}

}  // namespace

extern "C" {

void SB_analysis_whistle(int16_t*, int32_t, int16_t* ref, SCH_ctx* ctx) {
    if (ctx == nullptr || ref == nullptr) return;
    const Whistle w = whistle_of(ctx);
    if (!w.ok()) return;
    MR_struct* mr = w.mr;
    follow_uplink_frame(w);
    const int R = mr->fb_block;
    const zmr::stage_chan ch[] = {{ref, mr->stage_ref, mr->left_ref}};
    int pos = 0;
    for (int k = 0; k < w.blocks(); ++k) {
        pos = zmr::stage_block(mr, pos, ch, 1);
        int16_t raw[MR_CARRY_LEN];
        std::memcpy(raw, mr->stage_ref, sizeof(int16_t) * size_t(R));
        for (int i = 0; i < R; ++i)
            ENH_VISIT(AEC_fe_sample_based_processing, w.aec, raw[i], &mr->stage_ref[R - 1 - i], k);
        w.aec->fe_env_blk[k] = w.aec->fe_vad_rec.fe_env;
        point_whistle_slots(w, k, false);
        ENH_VISIT(Fe_AF, mr, w.sb, k, w.aec);
        ENH_VISIT(vad_frontend_whistle, w.aec, k);
        *w.sb->MR_cur_blk.cur_fe_flag = int16_t(mr_aec::fe_active(w.aec));
    }
    zmr::keep_input_carry(mr, pos, ch, 1);
}

void SB_whistle_AECinblk(int16_t*, int32_t, int32_t, SCH_ctx* ctx, int32_t k) {
    if (ctx == nullptr) return;
    const Whistle w = whistle_of(ctx);
    if (!w.ok()) return;
    k = zfx::clamp<int32_t>(k, 0, MR_MAX_BLOCKS - 1);
    point_whistle_slots(w, k, true);
    int16_t* bexp = w.up_sb->bexp_mic1[k];
    if (w.mr->echo_off != 0) {
        // Switched on by a parameter update whose reset has not run yet.
        std::fill(bexp, bexp + zfx::clamp<int>(w.mr->fb_bands, 0, MR_BINS), w.sb->exp_mic1[k]);
        return;
    }
    // The canceller works on one exponent for the whole block: the largest.
    const int bands = w.bands();
    cplx16* X = w.up_sb->spec_mic1[k];
    int E = MR_EXP_ZERO;
    if (bands > 0) E = *std::max_element(bexp, bexp + bands);
    for (int b = 0; b < bands; ++b) {
        const int d = E - bexp[b];
        if (d == 0) continue;
        X[b] = {raise_exponent(X[b].re, d), raise_exponent(X[b].im, d)};
        bexp[b] = static_cast<int16_t>(E);
    }
    w.sb->exp_mic1[k] = static_cast<int16_t>(E);

    ENH_VISIT(sb_whistle_aec, w.aec, w.sb, ctx->proc_rate, k, w.mr->blocks);
    ENH_VISIT(whistle_suppress, w.aec, w.sb, k);

    // The uplink gains take the whistle suppression for every later reader.
    if (w.aec2 == nullptr) return;
    uint16_t* up_gain = ctx->aec2 != nullptr ? ctx->aec2->esp.es_gain : nullptr;
    int16_t* blk_gain = w.up_sb->MR_cur_blk.cur_es_gain;
    if (blk_gain == nullptr) blk_gain = w.up_sb->blk_es_gain[k];
    for (int b = 0; b < bands; ++b) {
        const int64_t wg = w.aec2->esp.es_gain[b];
        if (up_gain != nullptr)
            up_gain[b] = static_cast<uint16_t>(zfx::sat_q31(2 * up_gain[b] * wg) >> 16);
        blk_gain[b] = static_cast<int16_t>(zfx::sat_q31(2 * blk_gain[b] * wg) >> 16);
    }
}

void SB_whistle_AEC(int16_t*, int16_t*, int16_t*, SCH_ctx* ctx, int32_t rate) {
    (void)rate;  // the canceller runs at the processing rate
    if (ctx == nullptr) return;
    const Whistle w = whistle_of(ctx);
    if (!w.ok()) return;
    const int M = zfx::clamp<int>(w.mr->fb_bands, 0, MR_BINS);
    const int bands = w.bands();
    const bool cal = w.mr->cal_mode != 0;
    const bool run = !cal && w.mr->echo_off == 0;
    for (int k = 0; k < w.blocks(); ++k) {
        point_whistle_slots(w, k, false);
        int16_t* bexp = w.sb->bexp_mic1[k];
        if (!run) {
            std::fill(bexp, bexp + M, w.sb->exp_mic1[k]);
            continue;
        }
        // Every bin normalised on its own, then all brought down to the largest exponent.
        cplx16* X = w.up_sb->spec_mic1[k];
        int exps[AEC_NUM_BANDS];
        int E = MR_EXP_ZERO;
        for (int b = 0; b < bands; ++b) {
            const int n = std::min(zfx::cls_q15(X[b].re), zfx::cls_q15(X[b].im));
            X[b] = {zfx::shl_q15(X[b].re, n), zfx::shl_q15(X[b].im, n)};
            exps[b] = -n;
            E = std::max(E, exps[b]);
        }
        for (int b = 0; b < bands; ++b)
            X[b] = {zfx::shl_q15(X[b].re, exps[b] - E), zfx::shl_q15(X[b].im, exps[b] - E)};
        w.sb->exp_mic1[k] = static_cast<int16_t>(E);
        ENH_VISIT(sb_whistle_aec, w.aec, w.sb, ctx->proc_rate, k, w.mr->blocks);
    }
    const int bins = M / 2 + 1;
    for (int k = 0; k < w.blocks(); ++k) {
        point_whistle_slots(w, k, false);
        MR_blk_slots& s = w.sb->MR_cur_blk;
        if (run) {
            // The canceller's output of the block replaces the uplink bins.
            std::memcpy(s.cur_mic1_out, w.aec->err_blk[k], sizeof(cplx16) * size_t(bands));
            if (bands > 0) s.cur_mic1_out[bands - 1] = {0, 0};
        }
        zmr::denormalise_bins(s.cur_mic1_out, s.cur_mic1_bexp, bins);
        if (cal) zmr::denormalise_bins(s.cur_mic2_out, s.cur_mic2_bexp, bins);
    }
}

}  // extern "C"
