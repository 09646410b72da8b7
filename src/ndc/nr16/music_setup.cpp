// Set-up of the two music detectors: parameter copies and a cleared state.
#include <cstring>

#include "ndc/ndc_stages.h"

extern "C" {

uint16_t* UlDlMusicDet_L1aTblInit(uint16_t* dst, const uint16_t* src, int32_t n) {
    for (int32_t i = 0; i < n; ++i) dst[i] = src[i];
    return dst;
}

int32_t MusicDet_StaticMemInit(music_state* state) {
    std::memset(state, 0, sizeof *state);
    return 1;
}

int32_t UlMusicDet_Init(uint16_t* prm, music_state* state) {
    UlDlMusicDet_L1aTblInit(prm, UlMusicDetL1aTblInit, MUSIC_PRM_WORDS);
    return MusicDet_StaticMemInit(state);
}

int32_t DlMusicDet_Init(uint16_t* prm, music_state* state) {
    UlDlMusicDet_L1aTblInit(prm, DlMusicDetL1aTblInit, MUSIC_PRM_WORDS);
    return MusicDet_StaticMemInit(state);
}

}  // extern "C"
