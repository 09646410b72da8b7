// Stand-in for the suppressor's parameter-set exchange until it is built.
#include "aec/aec_struct.h"

extern "C" AEC_struct* Change_ESrelated(AEC_struct* aec) {
    return aec;
}
