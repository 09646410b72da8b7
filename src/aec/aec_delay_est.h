// Loop-delay estimator of the two loop-back cancellers.
//
// Once per frame the estimator enters the frame's reference and near-end
// sub-band samples of up to four bands (channels) into 350-entry histories
// (newest first), cross-correlates each history pair over 699 relative lags,
// lets the best lag of a confident correlation vote, and posts a decision code
// in the ring when a channel has settled on a lag clearly away from the target.
//
// Lags are counted in blocks of 24 samples: lag index L stands for a shift of
// L - 349 blocks, a positive shift pairing a near-end entry with an older
// reference entry. L = 353 (4 blocks) is the alignment the ring is kept at.
#pragma once

#include <cstdint>

#include "aec/aec_stages.h"
#include "aec/aec_struct.h"

struct MR_struct;

#define EST_HIST_LEN 350    // entries per history
#define EST_LAGS 699        // lag indices 0..698
#define EST_ZERO_LAG 349    // lag index of no shift
#define EST_TARGET_LAG 353  // the alignment the ring is kept at

extern "C" {

// Two-channel variant of New_Cal_correlation_FrameBase (channels 0 and 1).
void Cal_correlation_FrameBase(AEC_struct* aec, MR_struct* mr, whistle_delay_struct* ring);

}  // extern "C"

namespace zaec {

// Shortest and longest loop delay the ring is kept at, units of 16 samples.
constexpr int kLoopDelayMin = 400;
constexpr int kLoopDelayMax = 980;

// The loop delay a realignment to a lag asks for: total_delay plus
// floor(3 (lag - 353) / 2) (one block is 1.5 units), before any bound.
int loop_delay_for_lag(int total_delay, int lag);

// Decision code of estimator channel c (0..3).
constexpr int16_t kDelayCode[AEC_EST_CHANNELS] = {2048, 3072, 5120, 13312};

// Sub-band of estimator channel c: 5, 6, then the instance's band pair.
int estimator_band(const AEC_struct* aec, int c);

// Shift every channel's history by the frame's blocks and enter the frame's
// reference (ref_blk) or near-end samples (est_ne_samp), newest first.
void Fill_in_ref_buffer(AEC_struct* aec, MR_struct* mr);
void Fill_in_ne_buffer(AEC_struct* aec, MR_struct* mr);

// Sets est_flag[c] to 25 when the near-end band energy of the frame's last
// block, brought to plain scale, is at least 151; never lowers a flag.
void Judge_delay(AEC_struct* aec);

// Cross-correlation of a reference and a near-end history (350 complex
// samples each, newest first): best lag index (0 = none), high half of its
// correlation power and the product of the two histories' energies.
xcorr_result xcorr_cmplx(const aec_cplx16* ref, const aec_cplx16* ne);

// Enters one lag into a channel's three vote candidates (lags and counts).
void New_delay_voting(int16_t lag, int16_t* vote_lag, int16_t* vote_cnt);

}  // namespace zaec
