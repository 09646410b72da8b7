// x86 vector forms of the filterbank kernels, written against one vector width
// `W`. No include guard: mr_filterbank_x86.cpp compiles it once for SSE4.1 and
// once for AVX2.
//
// The transforms form the same integer sums as the portable loops; the
// polyphase sums saturate at the same steps as the portable loop, lane by lane
// over the bands.

constexpr int kL = W::kLanes32;

// ---- transforms -----------------------------------------------------------------
//
// The library's tables hold 32-bit entries that fit 16 bits. A row is packed on
// the fly into 16-bit pairs (entry of one table in the low half, of the other in
// the high half) and multiplied with pairs of inputs, two products per 32-bit
// lane. The inputs are split into their high bytes (x >> 8) and low bytes
// (x & 255), so that every lane sum stays exact in 32 bits; the whole sum is
// 256 times the one plus the other. Other tables go to the portable loops.

constexpr int kRow = 32;  // 32-bit words of a forward table row: 16 (re, im) pairs

// Splits 16-bit pairs into high and low bytes, n words.
ZSIMD_INLINE void split_bytes(const uint32_t* w, int n, uint32_t* hi, uint32_t* lo) {
    for (int q = 0; q < n; q += kL) {
        const V v = W::load(w + q);
        W::store(hi + q, W::sra16<8>(v));
        W::store(lo + q, W::and_(v, W::set1_32(0x00FF00FF)));
    }
}

// Lanes of 16-bit pairs (a of table t, b of table u) for a row of both tables.
ZSIMD_INLINE V pack_row(const int32_t* t, const int32_t* u) {
    return W::blend_odd16(W::load(t), W::sll32<16>(W::load(u)));
}

// 256 a + b summed over the even lanes (into *even) and over the odd lanes.
ZSIMD_INLINE void combine(V a, V b, int64_t* even, int64_t* odd) {
    const uint64_t sa = uint64_t(W::sum_pairs32(a)), sb = uint64_t(W::sum_pairs32(b));
    *even = 256 * int64_t(int32_t(uint32_t(sa))) + int32_t(uint32_t(sb));
    *odd = 256 * int64_t(int32_t(uint32_t(sa >> 32))) + int32_t(uint32_t(sb >> 32));
}

uint32_t pair16(int16_t lo, int16_t hi) {
    return uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16;
}

// Byte indices of (re, re') twice from the 64-bit pair of words (re, im, re', im').
constexpr int64_t kPairRe = 0x0504010005040100;

// forward_fold. With the library's half-scale cosines, entry 16 n is 16384
// (-1)^n, so the alternating sum is 16384 times the sum of (-1)^n x2[n] and
// bin N/2 is that sum shifted right by 2; other tables take the portable fold.
void fold(cplx16* X, int N, const int32_t* x2, const int16_t* half_cos) {
    if (half_cos != dctcos2_WB) return forward_fold(X, N, x2, half_cos);
    V acc = W::zero();
    for (int q = 0; q < N; q += kL) acc = W::add32(acc, W::load(x2 + q));
    const uint64_t eo = uint64_t(W::sum_pairs32(acc));
    const int32_t alt = int32_t(uint32_t(eo)) - int32_t(uint32_t(eo >> 32));
    X[N / 2] = {zfx::sat_q15(alt >> 2), 0};
    // Bins N - k = conj(bin k), k = N/2 - 1 down to 1: blocks of kL bins, then
    // the rest one by one.
    int k = N / 2 - kL;
    for (; k >= 1; k -= kL) {
        const V x = W::load(X + k);
        const V c = W::blend_odd16(x, W::subs16(W::zero(), x));
        W::store(X + N - k - kL + 1, W::reverse32(c));
    }
    for (k += kL - 1; k >= 1; --k) X[N - k] = {X[k].re, zfx::neg_q15(X[k].im)};
}

void forward(cplx16* X, int N, const int16_t* half_cos, const int32_t* cos_even,
             const int32_t* cos_odd) {
    if ((N != 16 && N != 32) || cos_even != dctcos_1_WB || cos_odd != dctcos_2_WB)
        return kFbPortable.forward(X, N, half_cos, cos_even, cos_odd);
    alignas(32) int32_t x2[32];
    for (int n = 0; n < N; ++n) x2[n] = 2 * int32_t(X[n].re);
    // Lanes 2j and 2j + 1 (the re and im entries of pair j) both meet inputs 2j
    // and 2j + 1: the even table's entry in the low half, the odd table's in the
    // high half. At 16 points pair j meets input j of the even table alone.
    alignas(32) uint32_t w[kRow], hi[kRow], lo[kRow];
    if (N == 32) {
        // Bytes of (re 2j, re 2j + 1) twice from the words of bins 2j and 2j + 1.
        for (int q = 0; q < kRow; q += kL) W::store(w + q, W::shuffle8(W::load(X + q), kPairRe));
    } else {
        for (int j = 0; j < 16; ++j) w[2 * j] = w[2 * j + 1] = pair16(X[j].re, 0);
    }
    split_bytes(w, kRow, hi, lo);
    for (int k = 0; k < N / 2; ++k) {
        const int32_t* ce = cos_even + k * kRow;
        const int32_t* co = cos_odd + k * kRow;
        V a = W::zero(), b = W::zero();
        for (int q = 0; q < kRow; q += kL) {
            const V t = N == 32 ? pack_row(ce + q, co + q) : W::load(ce + q);
            a = W::add32(a, W::madd16(t, W::load(hi + q)));
            b = W::add32(b, W::madd16(t, W::load(lo + q)));
        }
        int64_t re, im;
        combine(a, b, &re, &im);
        X[k] = {round_sum(2 * re), round_sum(2 * im)};
    }
    fold(X, N, x2, half_cos);
}

void synthesis(cplx16* X, int N, const int32_t* cos3, const int32_t* cos4) {
    if ((N != 16 && N != 32) || cos3 != dctcos_3_WB || cos4 != dctcos_4_WB)
        return kFbPortable.synthesis(X, N, cos3, cos4);
    // Table pair m' holds (c, c') and (s, s'); packed, lane 2m' is (c, s) and
    // meets (re, im) of the input, lane 2m' + 1 is (c', s') and meets (im, re):
    // re = sum re c + im s, im = sum im c' + re s'. Input m meets pair m (32
    // points) or pair 2m (16 points); the other pairs meet zeros.
    alignas(32) uint32_t w[2 * kRow] = {}, hi[2 * kRow], lo[2 * kRow];
    if (N == 32) {
        for (int m = 0; m < 32; m += kL / 2) {
            const V v = W::load_u32_zx64(X + m);
            const V swapped = W::or_(W::sll32<16>(v), W::srl32<16>(v));
            W::store(w + 2 * m, W::or_(v, W::sll64<32>(swapped)));
        }
    } else {
        for (int m = 0; m < 16; ++m) {
            w[4 * m] = pair16(X[m].re, X[m].im);
            w[4 * m + 1] = pair16(X[m].im, X[m].re);
        }
    }
    split_bytes(w, 2 * kRow, hi, lo);
    for (int n = 0; n < N; ++n) {
        const int32_t* c = cos3 + n * 2 * kRow;
        const int32_t* s = cos4 + n * 2 * kRow;
        V a = W::zero(), b = W::zero();
        for (int q = 0; q < 2 * kRow; q += kL) {
            const V t = pack_row(c + q, s + q);
            a = W::add32(a, W::madd16(t, W::load(hi + q)));
            b = W::add32(b, W::madd16(t, W::load(lo + q)));
        }
        int64_t re, im;
        combine(a, b, &re, &im);
        X[n] = {round_sum(2 * re), round_sum(2 * im)};
    }
}

// ---- polyphase sums and overlap-add -----------------------------------------------

void polyphase(const int16_t* h, cplx16* X, int L, int M, const int16_t* proto) {
    if (M % kL != 0 || M <= 0 || M > 32 || L < 0) return kFbPortable.polyphase(h, X, L, M, proto);
    alignas(32) int32_t acc[32];
    const int rows = L / M;
    for (int mb = 0; mb < M; mb += kL) {
        V a = W::zero();
        for (int j = 0; j < rows; ++j) {
            const int i = j * M + mb;
            const V p = W::madd16(W::load_i16_sx32(proto + i), W::load_i16_zx32(h + i));
            a = adds32(a, double_product(p));
        }
        W::store(acc + mb, a);
    }
    // A last, partial row for the first L mod M bands.
    for (int m = 0; rows * M + m < L; ++m) {
        const int i = rows * M + m;
        acc[m] = zfx::mac_q15_q31(acc[m], proto[i], h[i]);
    }
    for (int mb = 0; mb < M; mb += kL) {
        const V r = W::sra32<16>(adds32(W::load(acc + mb), W::set1_32(0x8000)));
        W::store(X + mb, W::and_(r, W::set1_32(0xFFFF)));  // (round16(a), 0)
    }
}

void overlap_add(int16_t* y, const cplx16* X, int L, int M, int R, const int16_t* proto) {
    constexpr int kL16 = 2 * kL;
    if (M % kL16 != 0 || M <= 0 || M > 32) return kFbPortable.overlap_add(y, X, L, M, R, proto);
    alignas(32) int16_t xr[32];
    for (int m = 0; m < M; ++m) xr[m] = X[m].re;
    int n = 0;
    for (; n + kL16 <= L; n += kL16) {
        const V g = mult_r16(W::load(xr + n % M), W::load(proto + n));
        W::store(y + n, W::adds16(W::load(y + n), g));
    }
    for (; n < L; ++n) y[n] = zfx::sat_q15(int32_t(y[n]) + zfx::mul_r_q15(xr[n % M], proto[n]));
    // Output gain of 4 within +-32767: two saturating doublings, then the floor.
    n = 0;
    for (; n + kL16 <= R; n += kL16) {
        V v = W::load(y + n);
        v = W::adds16(v, v);
        v = W::adds16(v, v);
        W::store(y + n, W::max16(v, W::set1_16(-32767)));
    }
    for (; n < R; ++n) y[n] = static_cast<int16_t>(zfx::clamp(4 * y[n], -32767, 32767));
}

void gain(cplx16* X, const int16_t* g, int bins) {
    int b = 0;
    for (; b + kL <= bins; b += kL) {
        const V gz = W::load_i16_zx32(g + b);
        const V gg = W::or_(gz, W::sll32<16>(gz));  // (g, g) per bin
        W::store(X + b, mult_r16(gg, W::load(X + b)));
    }
    for (; b < bins; ++b) X[b] = {zfx::mul_r_q15(g[b], X[b].re), zfx::mul_r_q15(g[b], X[b].im)};
}

// ---- history ageing -------------------------------------------------------------
//
// Vectors of 16-bit samples from the top of the history down: a vector reads
// samples R below the ones it writes, none of which a higher vector has
// written; the samples below the last whole vector take the portable loop.

constexpr int kL16 = 2 * kL;  // 16-bit samples per vector

// shl_q15(., n): for n <= 0 the arithmetic shift by at most 15; for n > 0, n
// saturating doublings.
void age_shift(int16_t* h, int L, int R, int n) {
    if (n >= 15 || R <= 0 || R >= L) return kFbPortable.age_shift(h, L, R, n);
    int i = L - kL16;
    for (; i >= R; i -= kL16) {
        V v = W::load(h + i - R);
        if (n <= 0) {
            v = W::sra16_by(v, std::min(-n, 15));
        } else {
            for (int k = 0; k < n; ++k) v = W::adds16(v, v);
        }
        W::store(h + i, v);
    }
    if (i + kL16 > R) kFbPortable.age_shift(h, i + kL16, R, n);
}

// round_q31_q15(shl_q31(x, 16 - n)) for n in 1..15 is (x 2^(16 - n) + 2^15) >> 16:
// the rounding high-half multiply by 2^(15 - n).
void age_round(int16_t* h, int L, int R, int n) {
    if (n < 1 || n > 15 || R <= 0 || R >= L) return kFbPortable.age_round(h, L, R, n);
    const V m = W::set1_16(int16_t(1 << (15 - n)));
    int i = L - kL16;
    for (; i >= R; i -= kL16) W::store(h + i, W::mulhrs16(W::load(h + i - R), m));
    if (i + kL16 > R) kFbPortable.age_round(h, i + kL16, R, n);
}
