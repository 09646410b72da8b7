// Stand-ins for the uplink stages of the echo engine until they are built.
// Each does the least its callers rely on: the spectra pass through unchanged
// (the canceller's error spectrum is its input, and the per-bin exponents of a
// canceller output are the block exponents of its input), no gain is applied
// and nothing is recorded.
#include <cstring>

#include "aec/aec_stages.h"
#include "aec/aec_ul_stages.h"
#include "mainroutine/mr_struct.h"

namespace {

// The canceller's output is its input: every bin keeps the block exponent.
void pass_exponents(int16_t* bexp, const int16_t* exp) {
    if (bexp == nullptr || exp == nullptr) return;
    for (int b = 0; b < MR_BINS; ++b) bexp[b] = *exp;
}

// With empty filters the error spectrum of block k is its microphone spectrum.
void empty_filter_error(AEC_struct* aec, const MR_sb_struct* sb, int32_t k) {
    const cplx16* in = sb->MR_cur_blk.cur_mic1_in;
    if (in != nullptr && k >= 0 && k < AEC_MAX_BLOCKS)
        std::memcpy(aec->err_blk[k], in, sizeof aec->err_blk[k]);
}

// The main-microphone phase advances by one and wraps from 3 to 0.
void advance_mic_phase(MR_sb_struct* sb) {
    if (sb == nullptr) return;
    sb->mic_phase = static_cast<uint16_t>(sb->mic_phase + 1 >= 3 ? 0 : sb->mic_phase + 1);
}

}  // namespace

extern "C" {

int32_t sb_aec(AEC_struct* aec, MR_sb_struct* mr_sb, int32_t, int32_t k, int32_t) {
    if (mr_sb == nullptr) return 0;
    pass_exponents(mr_sb->MR_cur_blk.cur_mic1_bexp, mr_sb->MR_cur_blk.cur_mic1_exp);
    if (aec != nullptr) empty_filter_error(aec, mr_sb, k);
    return 0;
}

void Reverb_process(AEC_struct*, MR_sb_struct*, int32_t) {}

int32_t Mic2_process(AEC_struct*, MR_sb_struct* mr_sb, int32_t) {
    if (mr_sb != nullptr)
        pass_exponents(mr_sb->MR_cur_blk.cur_mic2_bexp, mr_sb->MR_cur_blk.cur_mic2_exp);
    return 0;
}

void AGC_function(MR_sb_struct*, AEC_struct*, int32_t) {}

void Switch_ECrelated(AEC_struct*, MR_sb_struct* mr_sb) {
    advance_mic_phase(mr_sb);
}

void Switch_SPK_ECrelated(AEC_struct*, MR_sb_struct* mr_sb) {
    advance_mic_phase(mr_sb);
}

int32_t sb_whistle_aec(AEC_struct*, MR_sb_struct*, int32_t, int32_t, int32_t) {
    return 0;
}

int32_t whistle_suppress(AEC_struct*, MR_sb_struct*, int32_t) {
    return 0;
}

}  // extern "C"
