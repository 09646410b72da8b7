// x86 vector forms of the FIR kernels, written against one vector width `W`.
// No include guard: fir_x86.cpp compiles it once for SSE4.1 and once for AVX2.
//
// Block sums: the outputs lie across the lanes. Lane t of an output vector
// meets the 16-bit pair (h[i + t + 2p], h[i + t + 2p + 1]) and the coefficient
// pair (c[2p], c[2p + 1]), two products per 32-bit multiply-add. The samples are
// split into their high bytes (h >> 8) and low bytes (h & 255): for up to 256
// taps both lane sums stay exact in 32 bits, and the sum is 256 times the one
// plus the other.
//
// Q23 frame: the history and the frame are laid out as one sample line, and the
// outputs lie across the 64-bit lanes. A vector of eight samples from x[m - k]
// serves two taps: its even words meet c[k] for the even outputs m, m + 2, ...
// and c[k + 1] for the odd outputs m + 1, m + 3, ...

constexpr int kL = W::kLanes32;
constexpr int32_t kMaxTaps = 256;  // longer filters take the portable loops
constexpr int32_t kBlock = 128;    // outputs per pass of the block sums
constexpr int kGroup = 4;          // output vectors sharing each coefficient load

ZSIMD_INLINE uint32_t pair16(int16_t lo, int16_t hi) {
    return uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16;
}

// High-byte and low-byte pair words (h[j], h[j + 1]) for j < n; h[n] reads as 0.
// Both arrays are zeroed up to `room` words.
ZSIMD_INLINE void split_pairs(const int16_t* h, int32_t n, uint32_t* hi, uint32_t* lo,
                              int32_t room) {
    int32_t j = 0;
    for (; j + kL < n; j += kL) {
        const V w = W::or_(W::load_i16_zx32(h + j), W::sll32<16>(W::load_i16_zx32(h + j + 1)));
        W::store(hi + j, W::sra16<8>(w));
        W::store(lo + j, W::and_(w, W::set1_32(0x00FF00FF)));
    }
    for (; j < n; ++j) {
        const int16_t a = h[j], b = j + 1 < n ? h[j + 1] : 0;
        hi[j] = pair16(int16_t(a >> 8), int16_t(b >> 8));
        lo[j] = pair16(int16_t(a & 255), int16_t(b & 255));
    }
    for (; j < room; ++j) hi[j] = lo[j] = 0;
}

// kGroup output vectors starting at output i of the pass.
template <int kVectors>
ZSIMD_INLINE void sum_vectors(const uint32_t* hi, const uint32_t* lo, const uint32_t* cw,
                              int32_t pairs, int32_t i, int32_t* a_out, int32_t* b_out) {
    V a[kVectors], b[kVectors];
    for (int v = 0; v < kVectors; ++v) a[v] = b[v] = W::zero();
    for (int32_t p = 0; p < pairs; ++p) {
        const V c = W::set1_32(int32_t(cw[p]));
        for (int v = 0; v < kVectors; ++v) {
            const int32_t at = i + v * kL + 2 * p;
            a[v] = W::add32(a[v], W::madd16(W::load(hi + at), c));
            b[v] = W::add32(b[v], W::madd16(W::load(lo + at), c));
        }
    }
    for (int v = 0; v < kVectors; ++v) {
        W::store(a_out + i + v * kL, a[v]);
        W::store(b_out + i + v * kL, b[v]);
    }
}

void block_sums(const int16_t* c, int32_t taps, const int16_t* h, int32_t count, int32_t* sums) {
    if (taps < 2 || taps > kMaxTaps) return kFirPortable.block_sums(c, taps, h, count, sums);
    const int32_t pairs = (taps + 1) / 2;
    alignas(32) uint32_t cw[kMaxTaps / 2];
    for (int32_t p = 0; p < pairs; ++p)
        cw[p] = pair16(c[2 * p], 2 * p + 1 < taps ? c[2 * p + 1] : 0);
    constexpr int32_t kRoom = kBlock + kMaxTaps + kGroup * kL;
    alignas(32) uint32_t hi[kRoom], lo[kRoom];
    alignas(32) int32_t a[kBlock + kGroup * kL], b[kBlock + kGroup * kL];
    for (int32_t n0 = 0; n0 < count; n0 += kBlock) {
        const int32_t len = count - n0 < kBlock ? count - n0 : kBlock;
        split_pairs(h + n0, len + taps - 1, hi, lo, kRoom);
        int32_t i = 0;
        for (; i + kGroup * kL <= len; i += kGroup * kL)
            sum_vectors<kGroup>(hi, lo, cw, pairs, i, a, b);
        for (; i < len; i += kL) sum_vectors<1>(hi, lo, cw, pairs, i, a, b);
        for (int32_t j = 0; j < len; ++j)
            sums[n0 + j] = zfx::sat_q31(256 * int64_t(a[j]) + b[j] + 16384);
    }
}

void q23(int32_t* buf, const int16_t* coef, int32_t* history, int32_t taps) {
    if (taps < 2 || taps > kMaxTaps) return kFirPortable.q23(buf, coef, history, taps);
    constexpr int32_t kFrame = FIR_48K_FRAME;
    static_assert(kFrame % (kGroup * kL) == 0, "whole groups of output vectors");
    const int32_t past = taps - 1;
    // line[past + m] = x[m]; line[past - 1 - i] = x[-1 - i] = history[i].
    alignas(32) int32_t line[kMaxTaps - 1 + kFrame + kL];
    for (int32_t i = 0; i < past; ++i) line[past - 1 - i] = history[i];
    std::memcpy(line + past, buf, sizeof(int32_t) * kFrame);
    for (int32_t i = 0; i < kL; ++i) line[past + kFrame + i] = 0;
    alignas(32) int32_t cc[kMaxTaps + 1];
    for (int32_t k = 0; k < taps; ++k) cc[k] = coef[k];
    cc[taps] = 0;

    for (int32_t m0 = 0; m0 < kFrame; m0 += kGroup * kL) {
        const int32_t* x = line + past + m0;  // x[m0]
        V ev[kGroup], od[kGroup];
        const V c0 = W::set1_32(cc[0]);
        for (int v = 0; v < kGroup; ++v) {
            ev[v] = W::zero();
            od[v] = W::mul_even(W::load(x + v * kL + 1), c0);  // odd outputs at tap 0
        }
        for (int32_t k = 0; k < taps; ++k) {
            const V ck = W::set1_32(cc[k]), cn = W::set1_32(cc[k + 1]);
            for (int v = 0; v < kGroup; ++v) {
                const V s = W::load(x + v * kL - k);
                ev[v] = W::add64(ev[v], W::mul_even(s, ck));
                od[v] = W::add64(od[v], W::mul_even(s, cn));
            }
        }
        alignas(32) int64_t e[kGroup * kL / 2], o[kGroup * kL / 2];
        for (int v = 0; v < kGroup; ++v) {
            W::store(e + v * kL / 2, ev[v]);
            W::store(o + v * kL / 2, od[v]);
        }
        for (int t = 0; t < kGroup * kL / 2; ++t) {
            buf[m0 + 2 * t] = zfx::sat_q31((e[t] + 16384) >> 15);
            buf[m0 + 2 * t + 1] = zfx::sat_q31((o[t] + 16384) >> 15);
        }
    }
    // The history keeps the frame's last taps + 1 inputs, newest first.
    for (int32_t j = 0; j <= taps; ++j) history[j] = line[past + kFrame - 1 - j];
}
