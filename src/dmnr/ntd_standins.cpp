// Stand-in for the noise-type detector's report until the detector is built:
// no noise type is ever current, so no control block is handed out.
#include "dmnr/ntd_struct.h"

extern "C" {

ntd_type_ctrl_struct* ntd_get_current_spec(ntd_struct*) {
    return nullptr;
}

}  // extern "C"
