// Comfort noise of both directions: uniform 10-bit values from one shared seed,
// written two at a time into a ring and shaped by a symmetric low-pass FIR.
#include "dsp/fixed_point.h"
#include "ndc/ndc_stages.h"

static_assert((NR_CN_RING_UL & (NR_CN_RING_UL - 1)) == 0 &&
                  (NR_CN_RING_DL & (NR_CN_RING_DL - 1)) == 0,
              "the rings wrap by masking");

namespace {

constexpr int16_t kQuietGain = 2048;  // uplink gain, and the downlink's at levels 0 and 3..6
constexpr int16_t kLowUplinkGain = 256;

// Next value of the shared generator: bits 6..15 of the seed as a signed value.
int16_t draw(int16_t* seed) {
    *seed = static_cast<int16_t>(int32_t(*seed) * 31821 + 13849);
    return static_cast<int16_t>(*seed >> 6);
}

// A ring of a power-of-two length with its shaping filter and gain.
struct Shaper {
    int16_t* ring;
    int len;
    const int16_t* h;
    int taps;
    int16_t g;
    int wrap(int i) const { return i & (len - 1); }
    int64_t filter(int from) const {
        int64_t acc = 0;
        for (int j = 0; j < taps; ++j) acc += int64_t(ring[wrap(from + j)]) * h[j] * 2;
        return acc;
    }
    int16_t add(int16_t x, int64_t acc) const {
        const int16_t v = static_cast<int16_t>(acc >> 17);
        const int32_t n = zfx::sat_q31(int64_t(v) * g + 32768) >> 16;
        return zfx::sat_q15(int32_t(x) + n);
    }
    // Two new ring values and two output samples; returns the next write index.
    // `quiet` false writes zeros and leaves the seed.
    int pair(int16_t* x, int w, int16_t* seed, bool quiet) const {
        ring[w] = quiet ? draw(seed) : int16_t(0);
        const int w2 = wrap(w - 1);
        ring[w2] = quiet ? draw(seed) : int16_t(0);
        x[0] = add(x[0], filter(w));
        x[1] = add(x[1], filter(w2));
        return wrap(w2 - 1);
    }
};

int16_t downlink_gain(uint16_t level) {
    switch (level) {
        case 1:
            return 2893;
        case 2:
            return 4096;
        case 7:
            return 23144;
        default:
            return kQuietGain;
    }
}

}  // namespace

extern "C" {

void NDC_UL_Comfort_Noise(aslr_struct* a, nr_chan* ch, NR_struct* nr, GainControl_struct*) {
    int16_t* x = nr->frame_ptr;
    if (x == nullptr) return;
    const int32_t n = zfx::clamp<int32_t>(nr->nr_frame_len, 0, 960) & ~1;
    // Envelope: jumps to a louder sample, falls by cn_release / 32768 per sample.
    int32_t env = a->cn_env;
    const int32_t r = nr->cn_release;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t m = zfx::abs_q15(x[i]);
        int64_t e32 = 0;
        if (m > env)
            e32 = (int64_t(m) << 16) + 2 * env - 2 * m;
        else
            e32 = (int64_t(m) << 16) + zfx::sat_q31(2 * int64_t(r) * (env - m));
        env = zfx::sat_q31(e32) >> 16;
    }
    const bool quiet = a->cn_quiet_thd > env;
    const Shaper sh{nr->nr_work.cn_ring_ul, NR_CN_RING_UL, nr->window + NDC_WIN_UL_CN,
                    NDC_WIN_UL_CN_TAPS, nr->ul_cn_level ? kLowUplinkGain : kQuietGain};
    int w = ch->cn_wr_idx % NR_CN_RING_UL;
    for (int32_t i = 0; i < n; i += 2) w = sh.pair(x + i, w, &a->cn_seed, quiet);
    a->cn_env = static_cast<int16_t>(env);
    ch->cn_wr_idx = static_cast<uint16_t>(w);
}

void NDC_DL_Comfort_Noise(aslr_struct* a, nr_chan* ch, NR_struct* nr, GainControl_struct*) {
    int16_t* x = nr->frame_ptr;
    if (x == nullptr) return;
    const Shaper sh{nr->nr_work.cn_ring_dl, NR_CN_RING_DL, nr->window + NDC_WIN_DL_CN,
                    NDC_WIN_DL_CN_TAPS, downlink_gain(nr->dl_cn_level)};
    int w = ch->cn_wr_idx % NR_CN_RING_DL;
    // The downlink has no quiet test: 320 samples of noise in every frame.
    for (int i = 0; i < DRC_FRAME; i += 2) w = sh.pair(x + i, w, &a->cn_seed, true);
    ch->cn_wr_idx = static_cast<uint16_t>(w);
}

}  // extern "C"
