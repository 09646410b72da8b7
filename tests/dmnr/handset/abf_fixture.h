// A handset record set up as the module's init and reset leave it, with its own
// noise-type detector, and a main-routine workspace whose current-block slots
// point at one block of each microphone.
#pragma once

#include <cstring>
#include <memory>

#include "dmnr/dmnr_kernels.h"
#include "dmnr/dmnr_lifecycle.h"
#include "dmnr/handset/abf_stages.h"
#include "dmnr/ntd_struct.h"
#include "mainroutine/mr_struct.h"

namespace abftest {

using zdmnr::im;
using zdmnr::pack;
using zdmnr::re;

struct Bank {
    std::unique_ptr<DMNR_bankB> b{new DMNR_bankB()};
    std::unique_ptr<ntd_struct> ntd{new ntd_struct()};
    std::unique_ptr<MR_sb_struct> ws{new MR_sb_struct()};

    Bank() {
        std::memset(b.get(), 0, sizeof *b);
        std::memset(ws.get(), 0, sizeof *ws);
        b->ntd = ntd.get();
        b->blk_words = DMNR_BLK_WORDS;
        b->num_bins = DMNR_BINS;
        b->frame_samples = 320;
        b->gain_ramp_len = 32;
        b->gain_ramp_shift = 5;
        abf_init(b.get());
        abf_reset(b.get());
        b->QVAL_NOISE_THD = 96;
        b->SF_highSNR_thd = 100;
        MR_blk_slots& s = ws->MR_cur_blk;
        s.cur_mic1_out = ws->spec_mic1[0];
        s.cur_mic2_out = ws->spec_mic2[0];
        s.cur_sband_mic1 = &ws->sband_mic1[0];
        s.cur_sband_mic2 = &ws->sband_mic2[0];
    }
    DMNR_bankB* operator->() { return b.get(); }
    DMNR_bankB* get() { return b.get(); }

    // One block through the chain: band values of both microphones in, the
    // output (over microphone 1's slot) back in out.
    void block(const uint32_t* m1, const uint32_t* m2, uint32_t* out = nullptr, uint16_t fe = 0) {
        for (int k = 0; k < MR_BINS; ++k) {
            ws->spec_mic1[0][k] = {re(m1[k]), im(m1[k])};
            ws->spec_mic2[0][k] = {re(m2[k]), im(m2[k])};
        }
        adaptive_beamforming(ws.get(), b.get(), fe, 0);
        if (out != nullptr)
            for (int k = 0; k < MR_BINS; ++k)
                out[k] = pack(ws->spec_mic1[0][k].re, ws->spec_mic1[0][k].im);
    }
};

}  // namespace abftest
