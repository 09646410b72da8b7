// Filter kernels of the DRC chains: the 90-tap FIR over the 92-entry history
// ring, the cascade of EQ sections, the Q-format scaling of a work frame and the
// look-ahead delay lines.
#include <cstring>

#include "dsp/fixed_point.h"
#include "ndc/drc/drc_stages.h"

namespace zdrc {

// Sample-loop kernels that keep their memory in buffers owned by the caller, so consecutive calls
// continue one signal without a seam. In the downlink chain fir_ring turns 16-bit input into the
// 32-bit work frame, scale_q adds fraction bits, run_eq_sections filters in place and scale_q
// takes the bits out again. Intermediate sums are 64-bit and filter and scaling results saturate
// to 32 bits.
void fir_ring(GainControl_struct* g, const int16_t* in, int32_t* out, int32_t n, int shift) {
    int16_t* hist = g->fir_hist;
    const int16_t* taps = g->fir_taps;
    int32_t p = zfx::clamp<int32_t>(g->fir_idx, 0, DRC_FIR_RING - 1);
    for (int32_t i = 0; i < n; ++i) {
        hist[p] = in[i];
        // The newest sample sits at p and older ones follow it round the ring.
        const int32_t first = DRC_FIR_RING - p < NR_FIR_TAPS ? DRC_FIR_RING - p : NR_FIR_TAPS;
        // Ninety 16 x 16-bit products can exceed 32 bits. The two loops split the ring at its end:
        // with p = 91, tap 0 reads entry 91 and taps 1 .. 89 read entries 0 .. 88.
        int64_t acc = 0;
        for (int32_t k = 0; k < first; ++k) acc += int32_t(taps[k]) * hist[p + k];
        for (int32_t k = first; k < NR_FIR_TAPS; ++k)
            acc += int32_t(taps[k]) * hist[p + k - DRC_FIR_RING];
        out[i] = zfx::sat_q31(acc >> shift);
        p = p == 0 ? DRC_FIR_RING - 1 : p - 1;
    }
    g->fir_idx = static_cast<int16_t>(p);
}

// Coefficients are Q14, and the saturated output is what feeds back. With c1 = 8192, y1 = 1000,
// input 200 and the rest 0, the result is 200 + 500 = 700.
void run_eq_section(int32_t* x, int32_t n, const int16_t* c, int64_t* state) {
    const int64_t c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3];
    int64_t y1 = state[0], y2 = state[1], x1 = state[2], x2 = state[3];
    for (int32_t i = 0; i < n; ++i) {
        const int64_t in = x[i];
        const int64_t acc = 2 * (c1 * y1 + c0 * y2 + c3 * x1 + c2 * x2) + 32768 * in;
        const int32_t y = zfx::sat_q31(acc >> 15);
        y2 = y1;
        y1 = y;
        x2 = x1;
        x1 = in;
        x[i] = y;
    }
    state[0] = y1;
    state[1] = y2;
    state[2] = x1;
    state[3] = x2;
}

void run_eq_sections(int32_t* x, int32_t n, const int16_t* coef, int32_t sections,
                     Tunable_IIR_struct* st) {
    // Bounds the walk through both the coefficients and st->sec; zero sections leave x unchanged.
    sections = zfx::clamp<int32_t>(sections, 0, DRC_EQ_SECTIONS);
    for (int32_t s = 0; s < sections; ++s) run_eq_section(x, n, coef + 4 * s, st->sec[s]);
}

void scale_q(int32_t* x, int32_t n, int32_t gain, int shift) {
    for (int32_t i = 0; i < n; ++i) x[i] = zfx::sat_q31((int64_t(x[i]) * gain * 2) >> shift);
}

// The tail is saved before the move overwrites it. With len 2, line {1, 2} and frame {3, 4, 5, 6},
// the frame becomes {1, 2, 3, 4} and the line {5, 6}. A length outside 1 .. min(n, kMax) changes
// nothing.
template <typename T, typename H>
void delay_by(T* x, int32_t n, H* hist, int32_t len) {
    constexpr int32_t kMax = DRC_REC_DELAY;
    if (len <= 0 || len > n || len > kMax) return;
    H kept[kMax];
    for (int32_t i = 0; i < len; ++i) kept[i] = x[n - len + i];
    std::memmove(x + len, x, size_t(n - len) * sizeof(T));
    for (int32_t i = 0; i < len; ++i) x[i] = static_cast<T>(hist[i]);
    std::memcpy(hist, kept, size_t(len) * sizeof(H));
}

void delay_line(int32_t* x, int32_t n, int32_t* hist, int32_t len) {
    delay_by(x, n, hist, len);
}
void delay_line(int64_t* x, int32_t n, int64_t* hist, int32_t len) {
    delay_by(x, n, hist, len);
}
void delay_line(int32_t* x, int32_t n, int64_t* hist, int32_t len) {
    delay_by(x, n, hist, len);
}

// A row must match both duration and user, otherwise E is divided by n. At 16 kHz and 10 ms, E =
// 160000 gives 160000 x 205 >> 15 = 1000. An n of zero or less without a row returns 0.
int64_t mean_power(int64_t E, uint32_t rate, uint16_t ms, int32_t n, uint32_t rows_of) {
    struct Row {
        uint16_t ms;
        int32_t mul;
        int shift;
        uint32_t users;
    };
    constexpr uint32_t kAll = kPowerLowLatency | kPowerMono | kPowerStereo;
    constexpr uint32_t kShort = kPowerLowLatency | kPowerMono;
    // E x mul >> shift approximates E / n for the listed durations.
    static const Row k16[] = {{1, 1, 4, kShort},  {2, 1, 5, kPowerMono}, {3, 683, 15, kAll},
                              {5, 410, 15, kAll}, {10, 205, 15, kAll},   {20, 102, 15, kAll}};
    static const Row k48[] = {{1, 683, 15, kShort}, {2, 341, 15, kPowerMono}, {3, 228, 15, kAll},
                              {5, 137, 15, kAll},   {10, 17, 13, kAll},       {20, 17, 14, kAll}};
    const Row* rows = rate == 16000 ? k16 : (rate == 48000 ? k48 : nullptr);
    if (rows != nullptr)
        for (int i = 0; i < 6; ++i)
            if (rows[i].ms == ms && (rows[i].users & rows_of) != 0)
                return (E * rows[i].mul) >> rows[i].shift;
    return n > 0 ? E / n : 0;
}

}  // namespace zdrc
