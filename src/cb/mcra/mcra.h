// Minimum-controlled recursive averaging (MCRA): a speech-presence tracker per
// frequency bin. Each frame the bin's amplitude is smoothed, its minimum tracked
// over windows of frames, and one of four ratio tests tells whether the smoothed
// amplitude stands far enough above the minimum.
#pragma once

#include <cstdint>

extern "C" {

struct mcra_bin_rec {
    int16_t s_tmp;     // running minimum of the current window
    int16_t s_min;     // minimum the test uses (previous window's, kept current)
    int16_t s_sm;      // smoothed amplitude
    int16_t speech_p;  // speech presence, Q15
};
static_assert(sizeof(mcra_bin_rec) == 8, "four 16-bit words per bin");

// Decision test: (smoothed amplitude, minimum) -> 0, 16384 or 32767 (any value
// 0..32767 for the soft test).
typedef int16_t (*mcra_test)(int16_t s, int16_t s_min);

// The tests by index: 0 18 dB, 1 12 dB, 2 9 dB, 3 6 dB soft.
#define MCRA_TESTS 4
extern const mcra_test mcra_test_table[MCRA_TESTS];

void init_MCRA(mcra_bin_rec* r);
// One frame of one bin; returns the new speech presence (also stored). The
// minima pause while hold >= 1; a window starts where (frame_idx & win_mask) = 0.
int16_t update_MCRA_prob(mcra_bin_rec* r, int16_t amp, int16_t frame_idx, int16_t hold,
                         mcra_test test, int16_t win_mask);

int16_t LLR_test_18dB(int16_t s, int16_t s_min);
int16_t LLR_test_12dB(int16_t s, int16_t s_min);
int16_t LLR_test_9dB(int16_t s, int16_t s_min);
int16_t LLR_test_6dB_soft(int16_t s, int16_t s_min);

}  // extern "C"
