// Stand-ins for per-frame stages of this module until the module is built.
#include "api/module_api.h"

extern "C" {

void start_EPL_logger_UL(EPL_logger* logger, uint16_t* buf) {
    logger->buf = buf;
}

void start_EPL_logger_DL(EPL_logger* logger, uint16_t* buf) {
    logger->buf = buf;
}

void write_EPL_logger(EPL_logger*, int32_t, const void*, int32_t) {}

void end_EPL_logger(EPL_logger*, ENH_ctrl*) {}

}  // extern "C"
