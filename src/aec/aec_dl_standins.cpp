// Stand-in for the downlink canceller's block entry until it is built: with no
// echo estimate the error (the output the suppressor publishes) is the
// downlink block itself, so every bin keeps the block exponent of the analysis.
#include "aec/aec_dl.h"
#include "mainroutine/mr_struct.h"

extern "C" void sb_dl_aec(AEC_struct* aec, MR_sb_struct* sb, int32_t, int32_t k, int32_t) {
    const MR_blk_slots& s = sb->MR_cur_blk;
    if (s.cur_mic1_bexp == nullptr || s.cur_mic1_exp == nullptr) return;
    for (int b = 0; b < MR_BINS; ++b) s.cur_mic1_bexp[b] = *s.cur_mic1_exp;
    if (aec == nullptr || s.cur_mic1_in == nullptr || k < 0 || k >= AEC_MAX_BLOCKS) return;
    for (int j = 0; j < AEC_NUM_BANDS; ++j) {
        aec->err_blk[k][j][0] = s.cur_mic1_in[j].re;
        aec->err_blk[k][j][1] = s.cur_mic1_in[j].im;
    }
}
