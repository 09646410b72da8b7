// Stand-ins for the uplink stages of the echo engine until they are built.
// Each does the least its callers rely on: the spectra pass through unchanged
// (the per-bin exponents of a canceller output are the block exponents of its
// input), no gain is applied and nothing is recorded.
#include "aec/aec_stages.h"
#include "aec/aec_ul_stages.h"
#include "mainroutine/mr_struct.h"

namespace {

// The canceller's output is its input: every bin keeps the block exponent.
void pass_exponents(int16_t* bexp, const int16_t* exp) {
    if (bexp == nullptr || exp == nullptr) return;
    for (int b = 0; b < MR_BINS; ++b) bexp[b] = *exp;
}

// The main-microphone phase advances by one and wraps from 3 to 0.
void advance_mic_phase(MR_sb_struct* sb) {
    if (sb == nullptr) return;
    sb->mic_phase = static_cast<uint16_t>(sb->mic_phase + 1 >= 3 ? 0 : sb->mic_phase + 1);
}

}  // namespace

extern "C" {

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

}  // extern "C"
