// FIR kernels with Q15 coefficients.
//
// All sums are formed exactly in 64 bits and saturated once to 32 bits where a
// 32-bit sum is part of the result, so a filter whose sum fits in 32 bits gives
// the exact fixed-point value and an overdriven one clips instead of wrapping.
#include "dsp/fir.h"

#include <cstring>

#include "dsp/fir_kernels.h"
#include "dsp/fixed_point.h"

namespace {

// Sum of c[k] * h[k] for k < taps, exact.
template <typename Sample>
inline int64_t dot(const int16_t* c, const Sample* h, int32_t taps) {
    int64_t acc = 0;
    for (int32_t k = 0; k < taps; ++k) acc += int64_t(c[k]) * h[k];
    return acc;
}

// Which sums a block kernel leaves in the record's data block.
enum class DataStore {
    kNone,          // sums are not kept
    kEverySample,   // data[n] for every sample of the block
    kGroupsOfFour,  // the first 4 * (count / 4) sums, ending at word 959
};

constexpr int32_t kDataWords = 960;
constexpr int32_t kSumsPerCall = 256;  // outputs asked of the kernel at a time

const zdsp::FirKernels& fir_kernels() {
    return zdsp::fir_forms().active();
}

// Shared body of the block family. The block (shifted right by `shift`) is
// appended after the taps - 1 predecessors, every output is the dot product of
// the coefficients with its window, and the last taps - 1 samples are moved to
// the front for the next block. Input and output may alias: the whole block is
// copied into the history before the first output is written.
void block_fir(FIR_Q15_struct* fir, int32_t taps, const int16_t* in, int16_t* out, int32_t count,
               int32_t shift, DataStore store) {
    // The history holds block_len + taps - 1 samples (from the record's init); a
    // kernel with its own tap count touches count + taps - 1 of them.
    const int64_t room = int64_t(fir->block_len) + fir->taps - taps;
    if (count > room) count = static_cast<int32_t>(room);
    if (count <= 0) return;
    shift = zfx::clamp<int32_t>(shift, 0, 15);
    int16_t* h = fir->history;
    const int16_t* c = fir->coefficients;
    const int32_t past = taps > 0 ? taps - 1 : 0;

    if (taps > 0) {
        for (int32_t n = 0; n < count; ++n) h[past + n] = static_cast<int16_t>(in[n] >> shift);
    }

    // Sums kept in the data block: samples [0, kept) go to data[base + n].
    int32_t kept = 0;
    int32_t base = 0;
    if (fir->data != nullptr) {
        if (store == DataStore::kEverySample) {
            kept = count < kDataWords ? count : kDataWords;
        } else if (store == DataStore::kGroupsOfFour) {
            kept = count & ~3;
            base = kDataWords - kept;
        }
    }

    const zdsp::FirKernels& k = fir_kernels();
    int32_t sums[kSumsPerCall];
    for (int32_t n0 = 0; n0 < count; n0 += kSumsPerCall) {
        const int32_t len = count - n0 < kSumsPerCall ? count - n0 : kSumsPerCall;
        k.block(c, taps, h + n0, len, shift, sums, out + n0);
        // A block longer than the data block keeps only the sums that fit,
        // still ending at the last word: samples n with n < kept and base + n >= 0.
        const int32_t from = n0 > -base ? n0 : -base;
        const int32_t to = n0 + len < kept ? n0 + len : kept;
        if (from < to)
            std::memcpy(fir->data + base + from, sums + (from - n0), sizeof(int32_t) * (to - from));
    }

    if (past > 0) std::memmove(h, h + count, sizeof(int16_t) * past);
}

// Shared body of fir_48K_90tap and the two 36-tap kernels: newest-first history
// of the input shifted right by 2, output floor(sum / 8192) + 2 with saturation.
void sample_fir_q15(int16_t* buf, const int16_t* coef, int16_t* history, int32_t taps,
                    int32_t len) {
    for (int32_t n = 0; n < len; ++n) {
        std::memmove(history + 1, history, sizeof(int16_t) * (taps - 1));
        history[0] = static_cast<int16_t>(buf[n] >> 2);
        const int32_t acc2 = zfx::sat_q31(2 * dot(coef, history, taps));
        buf[n] = acc2 > 0x7FFF7FFF ? zfx::kQ15Max : zfx::sat_q15((acc2 + 32768) >> 14);
    }
}

// Shared pair step of fir_48K_Q23 and fir_48K_Q15 over a history of taps + 1
// samples: moves the history up by two, enters x[n + 1] and x[n] newest first and
// returns the two exact sums (y[n] in s[0], y[n + 1] in s[1]).
template <typename Sample>
inline void pair_step(const Sample* x, const int16_t* coef, Sample* history, int32_t taps,
                      int64_t s[2]) {
    if (taps > 1) std::memmove(history + 2, history, sizeof(Sample) * (taps - 1));
    if (taps > 0) {
        history[0] = x[1];
        history[1] = x[0];
    }
    s[0] = dot(coef, history + 1, taps);
    s[1] = dot(coef, history, taps);
}

// ---- portable kernels (the reference of the vector forms) ---------------------

void block_outputs(const int16_t* c, int32_t taps, const int16_t* h, int32_t count, int32_t shift,
                   int32_t* sums, int16_t* out) {
    for (int32_t i = 0; i < count; ++i) {
        sums[i] = zfx::sat_q31(dot(c, h + i, taps) + 16384);
        out[i] = zfx::sat_q15(sums[i] >> (15 - shift));
    }
}

void frame_q23(int32_t* buf, const int16_t* coef, int32_t* history, int32_t taps) {
    for (int32_t n = 0; n < FIR_48K_FRAME; n += 2) {
        int64_t s[2];
        pair_step(buf + n, coef, history, taps, s);
        buf[n] = zfx::sat_q31((s[0] + 16384) >> 15);
        buf[n + 1] = zfx::sat_q31((s[1] + 16384) >> 15);
    }
}

}  // namespace

namespace zdsp {

const FirKernels kFirPortable = {"portable", block_outputs, frame_q23};

const zk::Forms<FirKernels>& fir_forms() {
    static constexpr zk::Forms<FirKernels> kForms =
        ZK_FORMS(kFirPortable, kFirSse41, kFirAvx2, kFirNeon);
    return kForms;
}

}  // namespace zdsp

extern "C" {

int32_t FIR_Q15_INIT(FIR_Q15_struct* fir, uint16_t taps, const int16_t* coefficients,
                     int16_t* history, uint32_t block_len) {
    fir->taps = taps;
    fir->block_len = block_len;
    fir->coefficients = coefficients;
    fir->history = history;
    const uint32_t cleared = block_len + taps - (taps > 0 ? 1u : 0u);
    std::memset(history, 0, sizeof(int16_t) * cleared);
    return 0;
}

void FIR_Q15(FIR_Q15_struct* fir, const int16_t* in, int16_t* out, int32_t count, int16_t shift) {
    block_fir(fir, fir->taps, in, out, count, shift, DataStore::kGroupsOfFour);
}

void FIR_Q15_90tap(FIR_Q15_struct* fir, const int16_t* in, int16_t* out, int32_t count,
                   int16_t shift) {
    block_fir(fir, 90, in, out, count, shift, DataStore::kEverySample);
}

void FIR_Q15_36tap(FIR_Q15_struct* fir, const int16_t* in, int16_t* out, int32_t count) {
    block_fir(fir, 36, in, out, count, 2, DataStore::kNone);
}

void FIR_Q15_12tap(FIR_Q15_struct* fir, const int16_t* in, int16_t* out, int32_t count) {
    block_fir(fir, 12, in, out, count, 2, DataStore::kNone);
}

int32_t* fir_48K_Q23(int32_t* buf, const int16_t* coef, int32_t* history, int32_t taps) {
    if (taps < 0) taps = 0;
    fir_kernels().q23(buf, coef, history, taps);
    return buf;
}

const int16_t* fir_48K_Q15(const int16_t* in, const int16_t* coef, int16_t* history, int32_t taps,
                           int16_t* out16, int32_t /*unused*/, int32_t* out32) {
    if (taps < 0) taps = 0;
    for (int32_t n = 0; n < FIR_48K_FRAME; n += 2) {
        int64_t s[2];
        pair_step(in + n, coef, history, taps, s);
        for (int j = 0; j < 2; ++j) {
            out32[n + j] = zfx::sat_q31(s[j] + 16384);
            out16[n + j] = zfx::extract_l(zfx::sat_q31((s[j] + 16384) >> 15));
        }
    }
    return in;
}

void fir_48K_90tap(int16_t* buf, const int16_t* coef, int16_t* history) {
    sample_fir_q15(buf, coef, history, 90, FIR_48K_FRAME);
}

void fir_48K_60pt_36tap(int16_t* buf, const int16_t* coef, int16_t* history) {
    sample_fir_q15(buf, coef, history, 36, 60);
}

void fir_48K_960pt_36tap(int16_t* buf, const int16_t* coef, int16_t* history) {
    sample_fir_q15(buf, coef, history, 36, FIR_48K_FRAME);
}

}  // extern "C"
