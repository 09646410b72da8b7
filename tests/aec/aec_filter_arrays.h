// The adaptive-filter arrays a canceller instance reaches through its
// pointers, for tests that fill or inspect all of them.
#pragma once

#include "aec/aec_struct.h"

namespace aectest {

// Calls f(array, AEC_LONG_TAPS) for every band, shadow and additional-shadow
// coefficient and history array of a loop-back (or long-filter) instance.
template <typename F>
void for_each_long_filter_array(AEC_struct* a, F f) {
    for (int k = 0; k < AEC_NUM_BANDS; ++k) {
        f(a->band_hist[k], AEC_LONG_TAPS);
        f(a->band_coef[k], AEC_LONG_TAPS);
    }
    f(a->shadow_hist, AEC_LONG_TAPS);
    f(a->shadow_coef, AEC_LONG_TAPS);
    for (int i = 0; i < 2; ++i) {
        f(a->add_shadow_hist[i], AEC_LONG_TAPS);
        f(a->add_shadow_coef[i], AEC_LONG_TAPS);
    }
}

}  // namespace aectest
