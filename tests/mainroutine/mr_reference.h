// The sub-band filterbank alone, as a reference for the main routines: history
// newest first, analysis, completion and synthesis of every block, no carries,
// no block floating point and no gains.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mainroutine/mr_struct.h"

namespace mrtest {

inline std::vector<int16_t> filterbank_alone(int L, int M, int R, const int16_t* proto,
                                             const std::vector<int16_t>& x) {
    int16_t h[MR_MAX_TAPS] = {}, y[MR_MAX_TAPS] = {};
    std::vector<int16_t> out(x.size());
    for (size_t b = 0; b + size_t(R) <= x.size(); b += size_t(R)) {
        std::memmove(h + R, h, sizeof(int16_t) * size_t(L - R));
        for (int i = 0; i < R; ++i) h[i] = x[b + size_t(R - 1 - i)];
        cplx16 X[MR_BINS] = {};
        analysis_filter(h, X, int16_t(L), int16_t(M), proto);
        mpf_compensate(M, X);
        synthesis_filter(X, y, int16_t(L), int16_t(M), int16_t(R), proto);
        std::copy(y, y + R, out.begin() + long(b));
    }
    return out;
}

}  // namespace mrtest
