// The loudspeaker banks carved from two regions filled with a pattern, with a
// context of their own: the parameter words of the module (current rate block,
// common and extended block) go through the parser and the module update, then
// the reset, as the framework runs them. A main-routine workspace whose
// current-block slots point at one block of each microphone.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "dmnr/dmnr_lifecycle.h"
#include "dmnr/dmnr_ul_stages.h"
#include "dmnr/spk/spk_stages.h"
#include "mainroutine/mr_struct.h"
#include "param/param_parser.h"

namespace spktest {

using zdmnr::im;
using zdmnr::pack;
using zdmnr::re;

struct Spk {
    std::unique_ptr<SCH_ctx> ctx{new SCH_ctx()};
    std::vector<unsigned char> region_b =
        std::vector<unsigned char>(size_t(ENH_API_Get_DMNR_spk_Memory_BankB()), 0x5A);
    std::vector<unsigned char> region_a =
        std::vector<unsigned char>(size_t(ENH_API_Get_DMNR_spk_Memory_BankA()), 0x5A);
    std::unique_ptr<MR_sb_struct> ws{new MR_sb_struct()};
    uint16_t rate[48] = {};
    uint16_t common[12] = {};
    uint16_t ext[44] = {};
    DMNR_spk_bankB* b = nullptr;
    PF_spk* pf = nullptr;

    // Words 0..47 of the rate block, 48..59 common, 60..103 extended (marked valid).
    explicit Spk(std::initializer_list<std::pair<int, uint16_t>> words = {}) {
        init_param_parser(&ctx->parser);
        set_module_activities(&ctx->parser, 2);
        ENH_API_DMNR_spk_Alloc_BankB(ctx.get(), region_b.data());
        ENH_API_DMNR_spk_Alloc_BankA(ctx.get(), region_a.data());
        b = ctx->dmnr_spk;
        pf = b->pf;
        ENH_API_Init_DMNR_spk(ctx.get());
        for (const auto& w : words) word(w.first, w.second);
        update();
        ENH_API_Reset_DMNR_spk(ctx.get());
        std::memset(ws.get(), 0, sizeof *ws);
        ws->MR_cur_blk.cur_mic1_out = ws->spec_mic1[0];
        ws->MR_cur_blk.cur_mic2_out = ws->spec_mic2[0];
    }
    void word(int w, uint16_t v) {
        if (w < 48) {
            rate[w] = v;
        } else if (w < 60) {
            common[w - 48] = v;
        } else {
            ext[w - 60] = v;
            ext[43] = PARAM_VALID_TAG;
        }
    }
    void update() {
        update_param_parser(&ctx->parser, rate, common, ext);
        ENH_API_Update_DMNR_spk(ctx.get(), nullptr);
    }
    DMNR_spk_bankB* operator->() { return b; }

    // One block: the band values of both microphones in, the beamformer and the
    // post-filter, the block's output back in out (32 words).
    void block(const uint32_t* m1, const uint32_t* m2, uint32_t* out = nullptr,
               const int16_t* es_gain = nullptr, int16_t fe = 0) {
        for (int k = 0; k < MR_BINS; ++k) {
            ws->spec_mic1[0][k] = {re(m1[k]), im(m1[k])};
            ws->spec_mic2[0][k] = {re(m2[k]), im(m2[k])};
        }
        static const int16_t unity[17] = {32767, 32767, 32767, 32767, 32767, 32767,
                                          32767, 32767, 32767, 32767, 32767, 32767,
                                          32767, 32767, 32767, 32767, 32767};
        adaptive_beamforming_spk(ws.get(), b, fe, 0, 0);
        pf->pf_tone_b2 = b->tone_b2_flag;
        ABF_postfiltering_spk(ws.get(), es_gain != nullptr ? es_gain : unity, b);
        if (out != nullptr)
            for (int k = 0; k < MR_BINS; ++k)
                out[k] = pack(ws->spec_mic1[0][k].re, ws->spec_mic1[0][k].im);
    }
};

}  // namespace spktest
