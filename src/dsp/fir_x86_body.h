// x86 vector forms of the FIR kernels, written against one vector width `W`.
// No include guard: fir_x86.cpp compiles it once for SSE4.1 and once for AVX2.
//
// Block sums: the outputs lie across the lanes. Lane t of an output vector
// meets the 16-bit pair (h[i + t + 2p], h[i + t + 2p + 1]) and the coefficient
// pair (c[2p], c[2p + 1]), two products per 32-bit multiply-add. Summed in
// 32-bit lanes, the products give the sum modulo 2^32: the sum itself whenever
// the sum of |c| times the largest |h| of the block (plus the rounding 16384)
// stays within 32 bits, as for any filter of moderate gain. Otherwise the
// coefficients are split into their high bytes (c >> 8) and low bytes
// (c & 255): for up to 256 taps both lane sums stay exact in 32 bits, and the
// sum is 256 times the one plus the other.
//
// Q23 frame: the history and the frame are laid out as one sample line, and the
// outputs lie across the 64-bit lanes. A vector of eight samples from x[m - k]
// serves two taps: its even words meet c[k] for the even outputs m, m + 2, ...
// and c[k + 1] for the odd outputs m + 1, m + 3, ...

constexpr int kL = W::kLanes32;
constexpr int32_t kMaxTaps = 256;  // longer filters take the portable loops
constexpr int32_t kBlock = 256;    // outputs per pass of the block sums
constexpr int kGroup = 4;          // output vectors sharing each coefficient load

ZSIMD_INLINE uint32_t pair16(int16_t lo, int16_t hi) {
    return uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16;
}

// Pair words (h[j], h[j + 1]) for j < n, h[n] read as 0, then zeros up to room.
ZSIMD_INLINE void sample_pairs(const int16_t* h, int32_t n, uint32_t* w, int32_t room) {
    int32_t j = 0;
    for (; j + kL < n; j += kL)
        W::store(w + j, W::or_(W::load_i16_zx32(h + j), W::sll32<16>(W::load_i16_zx32(h + j + 1))));
    for (; j < n; ++j) w[j] = pair16(h[j], j + 1 < n ? h[j + 1] : 0);
    for (; j < room; ++j) w[j] = 0;
}

// The largest |h[j]| for j < n.
ZSIMD_INLINE int32_t max_abs(const int16_t* h, int32_t n) {
    V m = W::zero();
    int32_t j = 0;
    for (; j + 2 * kL <= n; j += 2 * kL) m = W::max_u16(m, W::abs16(W::load(h + j)));
    alignas(32) uint16_t lanes[2 * kL];
    W::store(lanes, m);
    int32_t top = 0;
    for (int t = 0; t < 2 * kL; ++t) top = lanes[t] > top ? lanes[t] : top;
    for (; j < n; ++j) {
        const int32_t a = h[j] < 0 ? -int32_t(h[j]) : h[j];
        top = a > top ? a : top;
    }
    return top;
}

// The coefficient pairs: whole (cw), high bytes (ch) and low bytes (cl).
struct CoefPairs {
    alignas(32) uint32_t cw[kMaxTaps / 2], ch[kMaxTaps / 2], cl[kMaxTaps / 2];
    int32_t pairs;
    int64_t abs_sum;  // sum of |c|
};

// sat32(256 a + b + 16384) per lane in 32-bit steps, for |a| <= 2^30 and any b:
// with u = a + (b >> 8) + 64 and r = b & 255 the sum is 256 u + r, which fits
// for -2^23 <= u < 2^23 and saturates beyond (u clamped, r made 255 or 0).
ZSIMD_INLINE V split_sum(V a, V b) {
    const V u = W::add32(W::add32(a, W::sra32<8>(b)), W::set1_32(64));
    const V top = W::set1_32((1 << 23) - 1), bottom = W::set1_32(-(1 << 23));
    const V above = W::cmpgt32(u, top), below = W::cmpgt32(bottom, u);
    const V r = W::and_(W::or_(W::and_(b, W::set1_32(255)), above), W::xor_(below, W::set1_32(-1)));
    const V uc = W::max32(W::min32(u, top), bottom);
    return W::or_(W::sll32<8>(uc), W::and_(r, W::set1_32(255)));
}

// kVectors output vectors from output i of the pass: the sums (whole, or 256 a
// + b from the split) + 16384 saturated, and the outputs sat16(sum >> (15 - shift)).
template <int kVectors, bool kSplit>
ZSIMD_INLINE void sum_vectors(const uint32_t* w, const CoefPairs& c, int32_t i, int32_t shift,
                              int32_t* sums, int16_t* out) {
    V a[kVectors], b[kVectors];
    for (int v = 0; v < kVectors; ++v) a[v] = b[v] = W::zero();
    for (int32_t p = 0; p < c.pairs; ++p) {
        const V hi = W::set1_32(int32_t(kSplit ? c.ch[p] : c.cw[p]));
        const V lo = W::set1_32(int32_t(c.cl[p]));
        for (int v = 0; v < kVectors; ++v) {
            const V x = W::load(w + i + v * kL + 2 * p);
            a[v] = W::add32(a[v], W::madd16(x, hi));
            if (kSplit) b[v] = W::add32(b[v], W::madd16(x, lo));
        }
    }
    const V round = W::set1_32(16384);
    for (int v = 0; v < kVectors; ++v) {
        if (!kSplit) {
            const V sum = W::add32(a[v], round);  // within 32 bits
            W::store(sums + i + v * kL, sum);
            W::store_sat16(out + i + v * kL, W::sra32_by(sum, 15 - shift));
            continue;
        }
        const V sum = split_sum(a[v], b[v]);
        W::store(sums + i + v * kL, sum);
        W::store_sat16(out + i + v * kL, W::sra32_by(sum, 15 - shift));
    }
}

// One pass of len outputs (whole of them in whole vectors).
template <bool kSplit>
ZSIMD_INLINE void pass(const uint32_t* w, const CoefPairs& cp, int32_t len, int32_t whole,
                       int32_t shift, int32_t* sums, int16_t* out, int32_t* last_sums,
                       int16_t* last_out) {
    int32_t i = 0;
    for (; i + kGroup * kL <= whole; i += kGroup * kL)
        sum_vectors<kGroup, kSplit>(w, cp, i, shift, sums, out);
    for (; i < whole; i += kL) sum_vectors<1, kSplit>(w, cp, i, shift, sums, out);
    if (whole < len) {
        // The last outputs through buffers with room for a whole vector.
        sum_vectors<1, kSplit>(w + whole, cp, 0, shift, last_sums, last_out);
        for (int32_t j = whole; j < len; ++j) {
            sums[j] = last_sums[j - whole];
            out[j] = last_out[j - whole];
        }
    }
}

void block(const int16_t* c, int32_t taps, const int16_t* h, int32_t count, int32_t shift,
           int32_t* sums, int16_t* out) {
    if (taps < 2 || taps > kMaxTaps || shift < 0 || shift > 15)
        return kFirPortable.block(c, taps, h, count, shift, sums, out);
    CoefPairs cp;
    cp.pairs = (taps + 1) / 2;
    cp.abs_sum = 0;
    for (int32_t p = 0; p < cp.pairs; ++p) {
        const int16_t c0 = c[2 * p], c1 = 2 * p + 1 < taps ? c[2 * p + 1] : 0;
        cp.cw[p] = pair16(c0, c1);
        cp.ch[p] = pair16(int16_t(c0 >> 8), int16_t(c1 >> 8));
        cp.cl[p] = pair16(int16_t(c0 & 255), int16_t(c1 & 255));
        cp.abs_sum += (c0 < 0 ? -int64_t(c0) : c0) + (c1 < 0 ? -int64_t(c1) : c1);
    }
    alignas(32) uint32_t w[kBlock + kMaxTaps + kL];
    alignas(32) int32_t last_sums[kGroup * kL];
    alignas(32) int16_t last_out[kGroup * kL];
    for (int32_t n0 = 0; n0 < count; n0 += kBlock) {
        const int32_t len = count - n0 < kBlock ? count - n0 : kBlock;
        const int32_t whole = len - len % kL;  // outputs in whole vectors
        // Pair words up to the last one a vector of outputs reads.
        sample_pairs(h + n0, len + taps - 1, w, whole + (len > whole ? kL : 0) + 2 * cp.pairs);
        if (cp.abs_sum * max_abs(h + n0, len + taps - 1) + 16384 <= INT32_MAX) {
            pass<false>(w, cp, len, whole, shift, sums + n0, out + n0, last_sums, last_out);
        } else {
            pass<true>(w, cp, len, whole, shift, sums + n0, out + n0, last_sums, last_out);
        }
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
