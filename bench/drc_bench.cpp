// Cost of the dynamics stages: one uplink DRC frame in mode 2 (bounder; graphical
// DRC), one downlink DRC frame (look-ahead bounder with the power limiter;
// graphical DRC; multi-band limiter), a stereo record graphical-DRC frame and a
// 20 ms low-latency DRC channel at 48 kHz.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "ZorSpeechEnh.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "ndc/drc/drc_stages.h"

namespace {

using Words = std::initializer_list<std::pair<int, uint16_t>>;

// Builds speech-enhancement contexts for a chosen mode and rate, then times the dynamics stages on
// them. Every run starts from an Instance, whose constructor writes the parameter words first and
// then allocates, initialises, updates the parameters and resets, in that order. The speech-mode
// runs share chain_frames, which adds the graphical curve and repeats the update and reset; the
// two 48 kHz runs attach their own buffers instead. Each timed loop restores its 32-bit or 16-bit
// input before the call, so a frame does not start from the previous frame's output.
struct Instance {
    // Must stay ahead of raw: members are initialised in declaration order and raw's length is
    // computed from size. The extra unit covers the remainder of the division; with 16-byte units,
    // 100 bytes give 6 + 1 = 7 units, or 112 bytes.
    size_t size = size_t(ENH_API_Get_Memory());
    std::unique_ptr<std::max_align_t[]> raw{
        new std::max_align_t[size / sizeof(std::max_align_t) + 1]()};
    std::unique_ptr<ENH_ctrl[]> host{new ENH_ctrl[2]()};
    SCH_ctx* c = nullptr;

    Instance(uint32_t mode, int32_t rate, Words words) {
        ENH_ctrl& h = host[0];
        h.app_mode = mode;
        h.mem_size = int32_t(size);
        h.sample_rate = rate;
        h.frame_ms = 20;
        h.feature_bits = 0x1FE;
        // Parameter set by rate: 0 for 8 kHz, 1 for 16 kHz, 2 for everything else, so 48000 uses
        // set 2. The filter taps and the words below must go to this same set.
        const int set = rate == 8000 ? 0 : (rate == 16000 ? 1 : 2);
        // The host block starts zeroed, so each filter has this one leading tap; 32767 is one in
        // Q15 less a single step, which leaves the signal practically unchanged.
        h.fir_coef[set][0][0] = h.fir_coef[set][1][0] = 32767;
        for (const auto& w : words) h.rate_params[set][w.first] = w.second;
        ENH_API_Alloc(&h, raw.get());
        // p_sch is read only after the allocation call, which lays the context out in raw; raw
        // therefore has to live as long as c is used.
        c = h.p_sch;
        ENH_API_Init(c);
        ENH_API_Update_Parameter(&h);
        ENH_API_Reset(c);
    }
};

// Curve of the graphical DRC in both directions: thresholds -6, -24, -40, -60 dB.
constexpr std::pair<int, uint16_t> kCurve[] = {{38, 0x0303}, {39, 0x0F0F}, {40, 0x0707},
                                               {41, 0x0F0F}, {42, 0x0F0F}, {44, 0x0C0C},
                                               {45, 0x3030}, {46, 0x5050}, {47, 0x7878}};

std::vector<int16_t> tone(int n) {
    std::vector<int16_t> x(static_cast<size_t>(n));
    // The two sines add up to at most 3000 + 800 = 3800, so the cast to int16_t cannot overflow.
    for (int i = 0; i < n; ++i)
        x[size_t(i)] = int16_t(3000 * std::sin(0.39 * i) + 800 * std::sin(1.7 * i));
    return x;
}

// One chain's frames on an instance of mode 2 with the curve and `words`.
template <typename Chain>
void chain_frames(benchmark::State& state, Words words, Chain run) {
    Instance d(ENH_MODE_SPEECH_16K, 16000, words);
    // Index 1 is the 16 kHz set that the constructor picked for this rate. These words arrive
    // after its update and reset, so both calls are repeated below.
    for (const auto& w : kCurve) d.host[0].rate_params[1][w.first] = w.second;
    ENH_API_Update_Parameter(&d.host[0]);
    ENH_API_Reset(d.c);
    const std::vector<int16_t> in = tone(320);
    int16_t frame[320];
    // run receives only the two stage structures, so the samples reach it through this pointer.
    d.c->nr->frame_ptr = frame;
    for (auto _ : state) {
        std::memcpy(frame, in.data(), sizeof frame);
        run(d.c->nr, d.c->drc);
        benchmark::DoNotOptimize(frame);
        benchmark::ClobberMemory();
    }
    // One item is one 320-sample frame, so the reported rate is frames per second.
    state.SetItemsProcessed(state.iterations());
}

void uplink_frames(benchmark::State& state, Words words) {
    chain_frames(state, words, [](NR_struct* nr, DRC_struct* drc) {
        UL_DRC(drc, nr, drc, 30, &drc->ul_gain, &nr->ul_chan, &nr->ul_chan);
    });
}

void BM_UlDrcBounder(benchmark::State& state) {
    uplink_frames(state, {{4, 0x1000}, {5, 0x2000}});
}
BENCHMARK(BM_UlDrcBounder);

// Differs from BM_UlDrcBounder in word 32 alone, so the two timings can be compared directly.
void BM_UlDrcGraphical(benchmark::State& state) {
    uplink_frames(state, {{4, 0x1000}, {5, 0x2000}, {32, 0x00C1}});
}
BENCHMARK(BM_UlDrcGraphical);

void downlink_frames(benchmark::State& state, Words words) {
    chain_frames(state, words, [](NR_struct* nr, DRC_struct* drc) {
        DL_DRC(drc, nr, drc, 10, &drc->dl_gain, &drc->mbpl_rec, &nr->dl_chan, &nr->dl_chan);
    });
}

// Shifts bind tighter than the bitwise or, so word 5 is 0x2000 + 0x0008 + 0x0800 = 0x2808.
void BM_DlDrcLookAheadBounderPowerLimiter(benchmark::State& state) {
    // FIR on, look-ahead, bounder index 2, power-limit table 2.
    downlink_frames(state,
                    {{3, 0x0400}, {5, 0x2000 | 2 << 2 | 2 << 10}, {6, 0x8000}, {10, 0x0020}});
}
BENCHMARK(BM_DlDrcLookAheadBounderPowerLimiter);

void BM_DlDrcGraphical(benchmark::State& state) {
    downlink_frames(state, {{3, 0x0400}, {5, 0x2000}, {10, 0x0020}, {32, 0xC100}});
}
BENCHMARK(BM_DlDrcGraphical);

// Word 21 packs two numbers: 60 fits in the low 7 bits and 399 in the 9 bits above, giving 399 *
// 128 + 60 = 51132, which still fits uint16_t.
void BM_DlDrcMultiBandLimiter(benchmark::State& state) {
    downlink_frames(state, {{3, 0x0400},
                            {5, 0x2000},
                            {10, 0x0020},
                            {19, 0x0001},
                            {21, 60 | 399 << 7},
                            {22, 0x0300},
                            {32, 0x0100}});
}
BENCHMARK(BM_DlDrcMultiBandLimiter);

void BM_RecordGraphicalDrcStereo(benchmark::State& state) {
    Instance d(ENH_MODE_RECORD_STEREO, 48000, {{32, 0x0031}});
    std::vector<int32_t> ch[2] = {std::vector<int32_t>(960), std::vector<int32_t>(960)};
    std::vector<int16_t> ch16[2] = {std::vector<int16_t>(960), std::vector<int16_t>(960)};
    std::vector<int32_t> in(960);
    for (int i = 0; i < 960; ++i) in[size_t(i)] = int32_t(900000 * std::sin(0.13 * i));
    Compressor_48K_struct* io = d.c->comp_rear;
    io->frame16_ch0 = ch16[0].data();
    io->frame16_ch1 = ch16[1].data();
    io->frame32_ch0 = ch[0].data();
    io->frame32_ch1 = ch[1].data();
    for (auto _ : state) {
        // Source and destination both hold 960 samples, so the assignment reuses the storage and
        // the pointers given to io stay valid. A different length could reallocate and leave them
        // dangling.
        ch[0] = in;
        ch[1] = in;
        ENH_API_Run_Graphical_UI_DRC_48K(d.c, &d.host[0]);
        benchmark::DoNotOptimize(ch[0].data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordGraphicalDrcStereo);

void BM_LowLatencyDrc24Bit48k20ms(benchmark::State& state) {
    Instance d(ENH_MODE_LOW_LATENCY, 48000, {{0, 0x0100}});
    std::vector<int32_t> x(960), in(960);
    // The peak of 2000000 is about a quarter of 24-bit full scale, 8388607.
    for (int i = 0; i < 960; ++i) in[size_t(i)] = int32_t(2000000 * std::sin(0.05 * i));
    NR_struct* nr = d.c->nr;
    DRC_struct* drc = d.c->drc;
    nr->frame32_ptr = x.data();
    for (auto _ : state) {
        x = in;
        Low_Latency_Standard_DRC_24BIT(drc, nr, &drc->ul_gstate);
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LowLatencyDrc24Bit48k20ms);

}  // namespace
