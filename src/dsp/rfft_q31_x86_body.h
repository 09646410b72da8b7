// x86 vector forms of the Q31 real FFT kernels, written against one vector
// width `W` (W::kPoints complex points per vector). No include guard:
// rfft_q31_x86.cpp compiles it once for SSE4.1 and once for AVX2.
//
// Products of 32-bit values are formed exactly in the 64-bit lanes from the
// even 32-bit lanes (real parts, and imaginary parts moved down). With halved
// twiddles (at most 2^30 in magnitude) floor(x w / 2^31) fits 32 bits, so it is
// the low word of the product shifted right by 31, and the rotation's sum
// saturates like the portable one. floor(t / 2^32) is the high word of t.

constexpr int kP = W::kPoints;

// ---- butterflies ------------------------------------------------------------------

// The halved twiddle pairs of points (Wr, Wi): w1 feeds the real output, w2 the
// imaginary one; forward (Wr', Wi') and (Wr', Wn'), inverse the other way round,
// with Wr' = Wr >> 1, Wi' = Wi >> 1 and Wn' = floor(-Wi / 2) = -(Wi' + (Wi & 1)).
template <bool kInverse>
ZSIMD_INLINE void half_twiddles(V w, V* w1, V* w2) {
    const V h = W::sra32<1>(w);
    const V n = W::sub32(W::zero(), W::add32(h, W::and_(w, W::set1_32(1))));
    const V wi = h, wn = W::blend_odd32(h, n);
    *w1 = kInverse ? wn : wi;
    *w2 = kInverse ? wi : wn;
}

// floor(x w / 2^31) in the even lanes, from the products of the even lanes.
ZSIMD_INLINE V high_product(V x, V w) {
    return W::srl64<31>(W::mul_even(x, w));
}

// a' = floor((a + b) / 2), b' = (a - b) rotated by the halved pairs.
ZSIMD_INLINE void butterfly(V* a, V* b, V w1, V w2) {
    const V d = W::sub32(*a, *b);
    *a = W::add32(W::add32(W::sra32<1>(*a), W::sra32<1>(*b)),
                  W::and_(W::and_(*a, *b), W::set1_32(1)));
    const V di = W::srl64<32>(d);
    const V re = adds32(high_product(d, w1), high_product(di, W::srl64<32>(w1)));
    const V im = adds32(high_product(di, w2), high_product(d, W::srl64<32>(w2)));
    *b = W::blend_odd32(re, W::sll64<32>(im));
}

// ---- complex FFT --------------------------------------------------------------------

template <bool kInverse>
int32_t* radix2(int32_t* buf, int32_t n, const int32_t (*twiddle)[2], int32_t step) {
    if (n < 8 || (n & (n - 1)) != 0) {
        return kInverse ? kRfftPortable.radix2_inverse(buf, n, twiddle, step)
                        : kRfftPortable.radix2(buf, n, twiddle, step);
    }
    V w1, w2;
    // First stage: inputs pre-shifted by 2, a twiddle per butterfly.
    const int32_t half_n = n / 2;
    for (int32_t i = 0; i < half_n; i += kP) {
        V a = W::sra32<2>(W::load(buf + 2 * i)), b = W::sra32<2>(W::load(buf + 2 * (i + half_n)));
        half_twiddles<kInverse>(W::load_points(twiddle + i * step, step), &w1, &w2);
        butterfly(&a, &b, w1, w2);
        W::store(buf + 2 * i, a);
        W::store(buf + 2 * (i + half_n), b);
    }
    // Middle stages; a twiddle vector serves every group.
    int32_t stage_step = 2 * step;
    for (int32_t half = n / 4; half >= 2; half /= 2, stage_step *= 2) {
        const int32_t span = 2 * half;
        if (half >= kP) {
            for (int32_t j = 0; j < half; j += kP) {
                half_twiddles<kInverse>(W::load_points(twiddle + j * stage_step, stage_step), &w1,
                                        &w2);
                for (int32_t g = 0; g < n; g += span) {
                    int32_t* pa = buf + 2 * (g + j);
                    int32_t* pb = pa + 2 * half;
                    V a = W::load(pa), b = W::load(pb);
                    butterfly(&a, &b, w1, w2);
                    W::store(pa, a);
                    W::store(pb, b);
                }
            }
        } else {
            // A group is one vector: the first halves of two groups meet their
            // second halves, the twiddles repeated in the upper lanes.
            alignas(32) int32_t tw[2 * kP];
            for (int q = 0; q < kP; ++q) {
                tw[2 * q] = twiddle[(q % half) * stage_step][0];
                tw[2 * q + 1] = twiddle[(q % half) * stage_step][1];
            }
            half_twiddles<kInverse>(W::load(tw), &w1, &w2);
            for (int32_t g = 0; g < n; g += 2 * span) {
                const V y0 = W::load(buf + 2 * g), y1 = W::load(buf + 2 * (g + span));
                V a = W::join_lo(y0, y1), b = W::join_hi(y0, y1);
                butterfly(&a, &b, w1, w2);
                W::store(buf + 2 * g, W::join_lo(a, b));
                W::store(buf + 2 * (g + span), W::join_hi(a, b));
            }
        }
    }
    // Last stage: neighbouring points, sum saturated, difference wrapping.
    for (int32_t g = 0; g < n; g += 2 * kP) {
        const V y0 = W::load(buf + 2 * g), y1 = W::load(buf + 2 * (g + kP));
        const V a = W::even_points(y0, y1), b = W::odd_points(y0, y1);
        const V s = adds32(a, b), d = W::sub32(a, b);
        W::store(buf + 2 * g, W::even_points(s, d));
        W::store(buf + 2 * (g + kP), W::odd_points(s, d));
    }
    return buf;
}

int32_t* radix2_forward(int32_t* buf, int32_t n, const int32_t (*twiddle)[2], int32_t step) {
    return radix2<false>(buf, n, twiddle, step);
}
int32_t* radix2_inverse(int32_t* buf, int32_t n, const int32_t (*twiddle)[2], int32_t step) {
    return radix2<true>(buf, n, twiddle, step);
}

// ---- split steps --------------------------------------------------------------------

// floor(t / 2^32) of the 64-bit products, in the even lanes; fl_neg of -t.
ZSIMD_INLINE V fl(V x, V w) {
    return W::srl64<32>(W::mul_even(x, w));
}
ZSIMD_INLINE V fl_neg(V x, V w) {
    return W::srl64<32>(W::sub64(W::zero(), W::mul_even(x, w)));
}

// Points n - k, n - k - 1, ..., n - k - kP + 1.
ZSIMD_INLINE V mirrored(const int32_t* z, int32_t n, int32_t k) {
    return W::reverse_points(W::load(z + 2 * (n - k - kP + 1)));
}

// (2 re, 2 im) from the even lanes of re and im, wrapping.
ZSIMD_INLINE V doubled_point(V re, V im) {
    return W::blend_odd32(W::add32(re, re), W::sll64<32>(W::add32(im, im)));
}

void split_forward(const int32_t* z, int32_t n, const int32_t (*coef_a)[2],
                   const int32_t (*coef_b)[2], int32_t* y, int32_t step) {
    int32_t k = 1;
    for (; k + kP <= n; k += kP) {
        const V zk = W::load(z + 2 * k), zm = mirrored(z, n, k);
        const V zki = W::srl64<32>(zk), zmi = W::srl64<32>(zm);
        const V a = W::load_points(coef_a + k * step, step), ai = W::srl64<32>(a);
        const V br = W::load_points(coef_b + k * step, step);
        const V re =
            W::add32(W::add32(fl(a, zk), fl_neg(ai, zki)), W::add32(fl_neg(ai, zmi), fl(br, zm)));
        const V im =
            W::add32(W::add32(fl(ai, zk), fl(a, zki)), W::add32(fl_neg(br, zmi), fl_neg(ai, zm)));
        const V yk = doubled_point(re, im);
        W::store(y + 2 * k, yk);
        // Y[2N - k] = conj(Y[k]), the negation wrapping.
        const V conj = W::blend_odd32(yk, W::sub32(W::zero(), yk));
        W::store(y + 2 * (2 * n - k - kP + 1), W::reverse_points(conj));
    }
    for (; k < n; ++k) split_forward_bin(z, n, coef_a, coef_b, y, step, k);
    split_forward_ends(z, n, y);
}

void split_inverse(const int32_t* x, int32_t n, const int32_t (*coef_a)[2],
                   const int32_t (*coef_b)[2], int32_t* g, int32_t step) {
    int32_t k = 0;
    for (; k + kP <= n; k += kP) {
        const V xk = W::load(x + 2 * k), xm = mirrored(x, n, k);
        const V xki = W::srl64<32>(xk), xmi = W::srl64<32>(xm);
        const V a = W::load_points(coef_a + k * step, step), ai = W::srl64<32>(a);
        const V br = W::load_points(coef_b + k * step, step);
        const V re = W::add32(W::add32(fl(a, xk), fl(ai, xki)), W::add32(fl(ai, xmi), fl(br, xm)));
        const V im =
            W::add32(W::sub32(fl(a, xki), fl(ai, xk)), W::add32(fl_neg(br, xmi), fl(ai, xm)));
        W::store(g + 2 * k, doubled_point(re, im));
    }
    for (; k < n; ++k) split_inverse_bin(x, n, coef_a, coef_b, g, step, k);
}
