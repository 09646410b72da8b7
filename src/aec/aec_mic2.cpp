// Microphone-2 canceller: a second set of sub-band NLMS filters removes the
// echo of the reference from the microphone-2 spectrum for the beamformer.
// It runs with the main canceller's tap counts, steps, far-end flags and
// pass switch; only its coefficients, reference histories and their window
// powers are its own. Its power normalisation is written into the main band
// records' normalisation fields, which the main filter recomputes from its
// own history before it next runs.
#include <algorithm>

#include "aec/aec_nlms.h"
#include "aec/aec_ul_stages.h"
#include "dsp/fixed_point.h"
#include "mainroutine/mr_struct.h"

namespace {

bool slots_ready(const MR_blk_slots& s) {
    return s.cur_mic2_in != nullptr && s.cur_mic2_out != nullptr && s.cur_mic2_exp != nullptr &&
           s.cur_mic2_bexp != nullptr && s.cur_fe_hang != nullptr;
}

// Taps of band b: the main filter's, held to the 16 entries of the arrays.
int taps_of(const AEC_struct* a, int b) {
    return std::min<int>(a->band[b].taps, AEC_SHORT_TAPS);
}

}  // namespace

extern "C" int32_t Mic2_process(AEC_struct* aec, MR_sb_struct* mr_sb, int32_t k) {
    if (aec == nullptr || mr_sb == nullptr || aec->p_aec2 == nullptr) return 0;
    MR_blk_slots& s = mr_sb->MR_cur_blk;
    if (!slots_ready(s)) return 0;
    AEC2_struct* b2 = aec->p_aec2;
    const int blk = zfx::clamp<int32_t>(k, 0, AEC_MAX_BLOCKS - 1);
    const int bands = zfx::clamp<int>(aec->num_bands, 0, AEC_NUM_BANDS);

    // Reference histories, window powers and the normalisation.
    s.cur_ref = reinterpret_cast<cplx16*>(aec->ref_blk[blk]);
    for (int b = 0; b < bands; ++b) {
        const cplx16 x = s.cur_ref[b];
        zaec::slide_history(b2->mic2_hist[b], taps_of(aec, b), x.re, x.im, &b2->mic2_pwr[b]);
        step1_shl_pwr_bias(&aec->band[b], b2->mic2_pwr[b]);
    }

    // The filters; their errors are the echo-free microphone-2 spectrum.
    const uint16_t flag = uint16_t(aec->fe_vad_blk[blk]);
    const int16_t d_exp = *s.cur_mic2_exp;
    const int16_t fe_hang = *s.cur_fe_hang;
    for (int b = 0; b < bands; ++b) {
        const SB_NLMS_struct& f = aec->band[b];
        const int16_t taps = int16_t(taps_of(aec, b));
        const uint16_t step = aec->step_blk[blk][b];
        const uint32_t d = zaec::pack_cplx(s.cur_mic2_in[b].re, s.cur_mic2_in[b].im);
        uint32_t e = nlms_sb_n(flag, d, step, taps, int16_t(b), b2->mic2_work, b2->mic2_hist[b],
                               b2->mic2_coef[b], f.pwr_inv, f.pwr_shift, f.pwr_norm, 0,
                               &b2->mic2_coef_exp[b], d_exp, &s.cur_mic2_bexp[b], fe_hang,
                               aec->blk_count, aec->tap_sel);
        if (aec->second_pass != 0)
            e = nlms_sb_n(flag, d, step, taps, int16_t(b), b2->mic2_work, b2->mic2_hist[b],
                          b2->mic2_coef[b], f.pwr_inv, f.pwr_shift, f.pwr_norm, 1,
                          &b2->mic2_coef_exp[b], d_exp, &s.cur_mic2_bexp[b], fe_hang,
                          aec->blk_count, aec->tap_sel);
        zaec::normalise_coefs(b2->mic2_coef[b], taps, &b2->mic2_coef_exp[b]);
        s.cur_mic2_out[b] = {zaec::re_of(e), zaec::im_of(e)};
    }
    // Bins the canceller does not produce keep the block exponent.
    for (int b = bands; b < MR_BINS; ++b) s.cur_mic2_bexp[b] = d_exp;
    return 0;
}
