// Stand-in for the downlink canceller's block entry until it is built: with no
// echo estimate the error is the downlink block itself, so the error spectrum
// of the block is its input spectrum (bins 0..15) and every bin keeps the
// block exponent of the analysis.
#include <cstring>

#include "aec/aec_dl.h"
#include "mainroutine/mr_struct.h"

static_assert(sizeof(cplx16) == sizeof(aec_cplx16), "one complex value, real part first");

extern "C" void sb_dl_aec(AEC_struct* aec, MR_sb_struct* sb, int32_t, int32_t k, int32_t) {
    const MR_blk_slots& s = sb->MR_cur_blk;
    if (aec != nullptr && s.cur_mic1_in != nullptr && k >= 0 && k < AEC_MAX_BLOCKS)
        std::memcpy(aec->err_blk[k], s.cur_mic1_in, sizeof aec->err_blk[k]);
    if (s.cur_mic1_bexp == nullptr || s.cur_mic1_exp == nullptr) return;
    for (int b = 0; b < MR_BINS; ++b) s.cur_mic1_bexp[b] = *s.cur_mic1_exp;
}
