// Stand-ins for the record, low-latency, dual-NR, two-microphone ASR and
// calibration branches until they are built.
#include "api/module_api.h"

namespace zor {
void record_path(ENH_ctrl*) {}
void low_latency_path(ENH_ctrl*) {}
void dual_nr_path(ENH_ctrl*) {}
void asr_path(ENH_ctrl*) {}
}  // namespace zor

extern "C" {
void ENH_API_CALIBRATION(ENH_ctrl*) {}
void ENH_API_TWO_MIC_ASR(ENH_ctrl*) {}
}
