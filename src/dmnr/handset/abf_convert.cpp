// The handset parameter converter that no descriptor references, and the
// exported word-order utility.
#include <utility>

#include "dmnr/handset/abf_stages.h"

extern "C" {

uint16_t DMNR_convert_SingleNR_bound(int16_t v) {
    switch (v) {
        case 0:
            return 32767;
        case 3:
            return 11626;
        default:
            return 9738;
    }
}

void swap_blk(uint16_t* blk) {
    if (blk == nullptr) return;
    for (int i = 0; i < 24; ++i) std::swap(blk[i], blk[47 - i]);
}

}  // extern "C"
