// Stand-ins for the echo canceller's shared stages until they are built. The two
// sample front ends keep only the sample path (no envelopes), so that a block
// reaches the analysis scaled as the canceller scales it; the others pass the
// spectra through.
#include <algorithm>

#include "aec/aec_stages.h"
#include "dsp/fixed_point.h"

extern "C" {

void AEC_fe_sample_based_processing(AEC_struct*, int16_t x, int16_t* out, int32_t) {
    *out = static_cast<int16_t>(x >> 2);
}

void AEC_Ne_sample_based_processing(AEC_struct* aec, int16_t x, int32_t* out32, int16_t* headroom,
                                    int32_t) {
    const int32_t g = aec->p_aec2 != nullptr ? aec->p_aec2->agc_rec[0].agc_setting : 0;
    *out32 = zfx::sat_q31(int64_t(2) * x * g);
    *headroom = static_cast<int16_t>(std::max<int>(*headroom, -zfx::cls_q31(*out32)));
}

void vad_frontend_aec(AEC_struct*, int32_t) {}

void Echo_Suppress(AEC_struct*, MR_sb_struct*, int32_t, int32_t) {}

void AGC_function(MR_sb_struct*, AEC_struct*, int32_t) {}

void New_Cal_correlation_FrameBase(AEC_struct*, MR_struct*, whistle_delay_struct*) {}

}  // extern "C"
