// What the main routine reads from and writes into the echo canceller's record.
// Everything the filterbank and the main-routine set-up touch in AEC_struct goes
// through these few accessors (mr_aec_link.cpp).
#pragma once

#include <cstdint>

#include "mainroutine/mr_struct.h"

struct AEC_struct;
struct SCH_ctx;

namespace mr_aec {

// Block reference spectra: 16 complex values per block k (0..13), written by the
// analysis and read by the canceller's filters.
constexpr int kRefBins = 16;
cplx16* ref_block(AEC_struct* aec, int k);

// Far-end activity (detection or hangover) and the two far-end flags of the
// dual-microphone stages (long and short hangover).
uint16_t& fe_active(AEC_struct* aec);
int16_t& fe_vad_long(AEC_struct* aec);
int16_t& fe_vad_short(AEC_struct* aec);

// The main-microphone code the canceller last applied (DMNR_MAIN_MIC1 / _MIC2).
uint16_t& mic_state(AEC_struct* aec);

// Suppressor set-up of a reset while dual-microphone processing is active: the
// alternate suppressor set's NLP level (255 in handset use, else the current
// level) and vowel-tracking switch (1); with microphone 2 as the main one, the
// parameter-set exchange and the echo-update switch as well.
void dual_mic_suppressor_setup(SCH_ctx* ctx, AEC_struct* aec, bool main_mic2);

}  // namespace mr_aec
