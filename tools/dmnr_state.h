// What the host shows of the dual-microphone noise reduction. Handset: the
// calibration state, the calibrated delay and the mismatch levels of the two
// power-difference VADs, the frames on microphone 2 and with it blocked, and
// the last noise type. Loudspeaker: the frames on microphone 2 and with it
// blocked, and the lag the voice tracking locked on.
#pragma once

#include <cstddef>
#include <string>

struct SCH_ctx;
struct ENH_ctrl;

namespace zhost {

enum class CalState { kCalibrated, kUncalibrated, kDefaulted };

struct DmnrState {
    bool on = false;       // a variant is carved and its noise reduction active
    bool speaker = false;  // the loudspeaker variant
    CalState cal = CalState::kUncalibrated;
    int mic_delay = 0;               // samples by which microphone 1 is delayed
    double mismatch_db[2] = {0, 0};  // mismatch levels of the band-1 and band-2 VADs
    bool selection_on = false;       // microphone selection and microphone-2 blocking
    bool blocking_on = false;
    bool updated_after_reset = false;  // the host ran the parameter update again
    size_t frames = 0;                 // frames counted by count_dmnr_frame
    size_t frames_mic2 = 0;            // frames whose main microphone was microphone 2
    size_t frames_blocked = 0;         // frames ending with microphone 2 judged blocked
    int noise_type = 4;                // the detector's last type, 0..3, 4 = none
    bool locked = false;               // loudspeaker: the voice tracking holds a lock
    int locked_lag = 0;                // its lag in samples (microphone 2 later when > 0)
};

// Counts one uplink frame of either variant (nothing without one).
void count_dmnr_frame(const SCH_ctx* ctx, DmnrState* s);

// The dual-microphone state of an instance (`on` false without an active variant).
DmnrState read_dmnr_state(const SCH_ctx* ctx, const ENH_ctrl& host);

// The summary lines of a state that is on, each ending in a newline; empty otherwise.
std::string dmnr_summary(const DmnrState& s);

}  // namespace zhost
