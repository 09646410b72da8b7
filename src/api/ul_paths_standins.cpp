// Stand-in for the microphone-level calibration frame until the microphone AGC is built.
#include "api/module_api.h"

extern "C" {
void ENH_API_CALIBRATION(ENH_ctrl*) {}
}
