// Debug entries kept for hosts that link against them: they have no effect.
#include "epl/epl.h"

extern "C" {

void debug_print(const char*, ...) {}

void debug_fprint(void*, const char*, ...) {}

int32_t debug_check(void) {
    return 0;
}

}  // extern "C"
