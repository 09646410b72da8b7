// What the host shows of the handset dual-microphone noise reduction: the
// calibration state, the calibrated delay and the mismatch levels of the two
// power-difference VADs.
#pragma once

#include <string>

struct SCH_ctx;
struct ENH_ctrl;

namespace zhost {

enum class CalState { kCalibrated, kUncalibrated, kDefaulted };

struct DmnrState {
    bool on = false;  // the handset variant is carved and its noise reduction active
    CalState cal = CalState::kUncalibrated;
    int mic_delay = 0;               // samples by which microphone 1 is delayed
    double mismatch_db[2] = {0, 0};  // mismatch levels of the band-1 and band-2 VADs
    bool selection_on = false;       // microphone selection and microphone-2 blocking
    bool blocking_on = false;
    bool updated_after_reset = false;  // the host ran the parameter update again
};

// The handset state of an instance as its last update left it (`on` false
// without the handset variant).
DmnrState read_dmnr_state(const SCH_ctx* ctx, const ENH_ctrl& host);

// The summary lines of a state that is on, each ending in a newline; empty otherwise.
std::string dmnr_summary(const DmnrState& s);

}  // namespace zhost
