// Stand-ins: entry points of this module that the lifecycle visits before the
// module itself is built. They do the least their callers rely on.
#include "api/module_api.h"

extern "C" {

int32_t init_EPL_logger(EPL_logger* logger, uint16_t layout_word) {
    logger->buf = nullptr;
    logger->layout = layout_word & 15u;
    for (auto& o : logger->off) o = -1;
    for (auto& w : logger->info) w = 0;
    logger->sub = 0;
    return 0;
}

int32_t update_EPL_logger(EPL_logger* logger) {
    logger->ul_params_updated = 1;
    logger->dl_params_updated = 1;
    return 0;
}

}  // extern "C"
