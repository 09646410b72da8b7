/*
 * Gives callers with C linkage a constant API version of 0.
 */
#include "ZorSpeechEnh.h"

extern "C" int32_t ENH_API_Get_Version(void) { return 0; }
