/*
 * Prints the version number reported by the library, then exits successfully.
 */
#include <cstdio>

#include "ZorSpeechEnh.h"

int main() {
    std::printf("ZorSpeechEnh host, library version %d\n", ENH_API_Get_Version());
    return 0;
}
