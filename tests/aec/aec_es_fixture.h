// An uplink canceller and suppressor in a laid-out host block (pre-filled with
// junk), as their inits and resets leave them with every configuration field
// at the value all-zero parameter words give, and the main routine's
// workspace with the slots of block k: the suppressor tests prepare the
// canceller statistics of a block and call the stages directly.
#pragma once

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "ZorSpeechEnh.h"
#include "aec/aec_es.h"
#include "aec/aec_lifecycle.h"
#include "aec/aec_stages.h"
#include "aec/aec_struct.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "mainroutine/mr_struct.h"

namespace estest {

struct Suppressor {
    size_t size = size_t(ENH_API_Get_Memory());
    std::unique_ptr<uint64_t[]> raw{new uint64_t[size / 8 + 1]};
    std::unique_ptr<ENH_ctrl[]> rec{new ENH_ctrl[2]()};
    SCH_ctx* ctx = nullptr;
    AEC_struct* aec = nullptr;
    AEC2_struct* b2 = nullptr;
    MR_sb_struct* sb = nullptr;

    // handset: aec_handset_mode; no_hold: es_no_hold (open gains, no start-up hold).
    explicit Suppressor(bool handset = false, bool no_hold = false) {
        std::memset(raw.get(), 0x5A, size);
        rec[0].app_mode = ENH_MODE_SPEECH_16K;
        rec[0].mem_size = int32_t(size);
        ENH_API_Alloc(&rec[0], raw.get());
        ctx = rec[0].p_sch;
        aec = ctx->aec;
        b2 = ctx->aec2;
        sb = ctx->mr_sb;
        ctx->long_filter_on = 0;
        ENH_API_Init_AEC(ctx);
        ENH_API_Init_AEC2(ctx);
        zero_configuration();
        aec->aec_handset_mode = handset ? 1 : 0;
        aec->es_no_hold = no_hold ? 1 : 0;
        ENH_API_Reset_AEC(ctx);
        ENH_API_Reset_AEC2(ctx);
        ENH_API_Reset_ES(ctx);
        // What the canceller writes every block: nothing yet.
        std::memset(aec->err_blk, 0, sizeof aec->err_blk);
        for (int16_t* a : {aec->sh_err_energy_blk, aec->sh_err_exp_blk, aec->pre_ser_blk,
                           aec->nser_sh_blk, aec->mic0_lvl_blk})
            std::fill(a, a + AEC_MAX_BLOCKS, int16_t(0));
        std::memset(aec->nser_add_blk, 0, sizeof aec->nser_add_blk);
        aec->fe_vad_rec.fe_active = 0;
        aec->ne_vad_rec.ne_blk_mask = 0;
        aec->vowel_blk_mask = 0;
        for (int k = 0; k < MR_MAX_BLOCKS; ++k) {
            sb->blk_fe_flag[k] = 0;
            sb->blk_fe_hang[k] = 0;
        }
        block(0);
    }

    // The fields all-zero parameter words give: the canceller's configuration,
    // the suppressor set with the lower bounds at index 0, no reverb canceller.
    void zero_configuration() {
        std::memset(&aec->es_opt, 0, size_t(&aec->dmnr_on_copy - &aec->es_opt + 1) * 2);
        aec->cng_fe_only = aec->cng_lowpass_only = 0;
        aec->fe_vad_opt = aec->agc_freeze = aec->agc_vad_opt = aec->ref_hb_boost = 0;
        aec->hb_vad_on = aec->ref_clip_half = aec->bgnt_on = 0;
        aec->bgnt_weight = 32767;
        std::memset(&b2->es_set, 0, sizeof b2->es_set);
        b2->es_set.fsh_overest = 32767;
        set_bounds(b2->es_set.es_floor, 26, 21, 21);
        set_bounds(b2->reverb_floor, 26, 21, 21);
        b2->es_off_param = b2->es_smooth_off_param = 0;
        b2->es_off_mask = b2->es_smooth_off_mask = 0;
        b2->reverb_on = 0;
        b2->reverb_switch_speed = 300;
        std::memset(b2->reverb_blk_flag, 0, sizeof b2->reverb_blk_flag);
    }
    static void set_bounds(uint16_t* f, uint16_t a, uint16_t b, uint16_t c) {
        f[0] = a;
        f[1] = b;
        f[2] = c;
    }

    // Slots of block k, and the block index the stages use.
    void block(int k) {
        zmr::point_block_slots(sb, k, false);
        aec->blk_idx = int16_t(k);
    }
    MR_blk_slots& slots() { return sb->MR_cur_blk; }
    aec_band_stat& stat(int k, int b) { return aec->blk_band_stat[k][b]; }

    // Band b of block k: near-end, echo-estimate and error magnitudes as plain
    // values (exponent 0), the reference magnitude (Q15) and the noise floor (Q16).
    void band(int k, int b, int16_t mic, int16_t est, int16_t err, int16_t ref = 0,
              uint32_t noise = 0) {
        aec_band_stat& st = stat(k, b);
        st.mic_energy = mic;
        st.est_energy = est;
        st.err_energy = err;
        st.ref_mag = uint32_t(uint16_t(ref)) << 16;
        st.noise = noise;
        aec->mic_exp[b] = aec->est_exp[b] = aec->err_exp_sb[b] = 0;
    }
    // The far-end flag and hangover the analysis and the canceller left for block k.
    void far_end(int k, int16_t flag, int16_t hang = 0) {
        sb->blk_fe_flag[k] = flag;
        sb->blk_fe_hang[k] = hang;
    }
    void suppress(int k) {
        block(k);
        Echo_Suppress(aec, sb, 16000, k);
    }
    uint16_t gain(int b) const { return b2->esp.es_gain[b]; }
};

}  // namespace estest
