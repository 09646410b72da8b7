// Hosts that call the entries out of the documented order: frames after an
// update without the reset that sets the stages up. The frames must run clean
// (the sanitizer build checks every access) and keep the PCM inside its slots.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "aec/aec_struct.h"
#include "api/lifecycle_fixture.h"

namespace {

// Every parameter word and the microphone, downlink and reference slots random;
// the main routine, the NDC and the rate-block words kept (feature bits 1..8).
void random_call(testhost::Host& h, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < 2; ++i) {
        for (auto& set : h.rec[i].rate_params)
            for (uint16_t& w : set) w = uint16_t(rng());
        for (uint16_t& w : h.rec[i].common_params) w = uint16_t(rng());
        h.rec[i].feature_bits = 0x1FF;
        h.rec[i].device_flags = rng() & 3;
    }
}

void frames(testhost::Host& h, uint32_t seed, int n) {
    std::mt19937 rng(seed);
    for (int f = 0; f < n; ++f) {
        for (int16_t& s : h.rec[0].pcm16) s = int16_t(rng());
        ENH_API_Process(&h.rec[0]);
        ENH_API_DL_Process(&h.rec[0]);
    }
}

TEST(LifecycleOrder, FramesWithoutTheFirstResetRunClean) {
    for (uint32_t mode : {2u, 4u, 8u, 16u, 32u, 64u, 128u, 256u, 512u, 1024u}) {
        for (uint32_t seed : {1u, 2u, 3u}) {
            testhost::Host h(mode);
            random_call(h, seed);
            h.init();
            h.update();
            frames(h, seed, 6);
            SUCCEED() << "mode " << mode << " seed " << seed;
        }
    }
}

// The canceller's filters point at their arrays from Init on: a frame before
// the first reset finds no filter without its arrays.
TEST(LifecycleOrder, EchoFiltersHaveTheirArraysFromInit) {
    testhost::Host h(ENH_MODE_SPEECH_16K);
    h.init();
    const AEC_struct* a = h.ctx()->aec;
    for (int k = 0; k < AEC_NUM_BANDS; ++k) {
        EXPECT_NE(a->band_coef[k], nullptr) << k;
        EXPECT_NE(a->band_hist[k], nullptr) << k;
    }
    EXPECT_NE(a->shadow_coef, nullptr);
    EXPECT_NE(a->shadow_hist, nullptr);
}

}  // namespace
