// Stand-ins for the CB stages that are not built yet: the feature path and the
// harmonic reconstruction. Each does the least its caller relies on: the
// smoothed powers stay as they are and the reconstruction never runs.
#include "cb/cb_stages.h"

extern "C" {

void cb_feature_to_power_interpolation(cb_struct*, cb_postfiltering*) {}

void update_cb_hr(cb_hr*, const cb_hr_ctrl*) {}

int16_t cb_HR_check_enablity(cb_struct*) {
    return 0;
}

void cb_HR_set_runtime_parameters(cb_struct*) {}

void cb_HR_clean_source(cb_hr*, const int32_t*, const int32_t*, int32_t (*)[2], int16_t) {}

void cb_HR_NL(cb_struct*, int32_t (*)[2]) {}

int16_t cb_HR_cem(cb_hr*, int32_t (*)[2]) {
    return 0;
}

void cb_HR_set_strength(cb_struct*, int16_t) {}

void cb_HR_calc_clean_envelop(const int32_t*, const int32_t*, cb_hr*, int16_t) {}

void cb_HR_calc_harmonic_reference(cb_hr*, int32_t (*)[2], int16_t) {}

void cb_HR_calc_gain(int16_t*, cb_hr*, const int32_t*, const int32_t*, int32_t (*)[2]) {}

void cb_HR_pitch_boost(cb_hr*, int32_t (*)[2], int32_t (*)[2]) {}

}  // extern "C"
