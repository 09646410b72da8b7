// Fixed-point steps built from the operations of one x86 vector width `W`
// (see dsp/simd_x86.h). No include guard: a kernel form's file includes it
// inside each of its target regions, after `using W = ...`.

using V = W::V;

// Per 32-bit lane: a + b saturated to 32 bits.
ZSIMD_INLINE V adds32(V a, V b) {
    const V s = W::add32(a, b);
    const V overflow = W::and_(W::xor_(s, a), W::xor_(s, b));
    const V limit = W::xor_(W::sra32<31>(a), W::set1_32(0x7FFFFFFF));
    return W::blendv8(s, limit, W::sra32<31>(overflow));
}

// Per 32-bit lane: 2 p, saturated, of a product p of two 16-bit values (only
// p = 2^30 doubles out of range).
ZSIMD_INLINE V double_product(V p) {
    const V d = W::add32(p, p);
    return W::xor_(d, W::cmpeq32(d, W::set1_32(INT32_MIN)));
}

// Per 16-bit lane: sat16((2 a b + 0x8000) >> 16), the rounded Q15 product.
ZSIMD_INLINE V mult_r16(V a, V b) {
    const V r = W::mulhrs16(a, b);
    return W::xor_(r, W::cmpeq16(r, W::set1_16(INT16_MIN)));
}

// Per 64-bit lane: the value saturated to 32 bits, in the low word (the high
// word is not defined).
ZSIMD_INLINE V sat64_low32(V s) {
    const V hi = W::srl64<32>(s);
    const V fits = W::cmpeq32(hi, W::sra32<31>(s));
    const V limit = W::xor_(W::sra32<31>(hi), W::set1_32(0x7FFFFFFF));
    return W::blendv8(limit, s, fits);
}
