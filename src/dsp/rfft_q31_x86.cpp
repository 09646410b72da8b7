// SSE4.1 and AVX2 forms of the Q31 real FFT kernels (bodies in
// rfft_q31_x86_body.h, compiled once per width), and the SSE4.1 form of the
// exported butterflies, which both x86 forms share.
#include "dsp/simd_target.h"
#include "dsp/rfft_q31_kernels.h"

#if defined(__x86_64__)

#include <cstdint>
#include <cstring>

#include "dsp/fixed_point.h"
#include "dsp/simd_x86.h"

ZSIMD_BEGIN_SSE41
namespace zdsp {
namespace rfft_sse41 {
namespace {
using W = zsimd::W128;
#include "dsp/simd_x86_ops.h"
#include "dsp/rfft_q31_x86_body.h"

// The exported butterflies take any twiddle pairs, so floor(x w / 2^31) can reach
// 2^31: it is kept in 64 bits, the two of a component added there and the sum
// saturated to 32 bits.

// Arithmetic shift right by 31 of the 64-bit lanes.
ZSIMD_INLINE V sra64_31(V p) {
    const V sign = _mm_shuffle_epi32(W::sra32<31>(p), 0xF5);  // each lane's high-word sign
    return W::or_(W::srl64<31>(p), W::sll64<33>(sign));
}

ZSIMD_INLINE V rotate_sum(V x, V w, V y, V u) {
    return sat64_low32(W::add64(sra64_31(W::mul_even(x, w)), sra64_31(W::mul_even(y, u))));
}

// Butterflies of the points in a and b (one or two) with pairs w1, w2 per point.
ZSIMD_INLINE void exact_butterflies(V* a, V* b, V w1, V w2) {
    const V d = W::sub32(*a, *b);
    *a = W::add32(W::add32(W::sra32<1>(*a), W::sra32<1>(*b)),
                  W::and_(W::and_(*a, *b), W::set1_32(1)));
    const V di = W::srl64<32>(d);
    const V re = rotate_sum(d, w1, di, W::srl64<32>(w1));
    const V im = rotate_sum(di, w2, d, W::srl64<32>(w2));
    *b = W::blend_odd32(re, W::sll64<32>(im));
}

V load_point(const int32_t* p) {
    int64_t q;
    std::memcpy(&q, p, sizeof q);
    return _mm_cvtsi64_si128(q);
}
void store_point(int32_t* p, V v) {
    const int64_t q = _mm_cvtsi128_si64(v);
    std::memcpy(p, &q, sizeof q);
}

void one_butterfly(int32_t* a, int32_t* b, const int32_t* w1, const int32_t* w2) {
    V va = load_point(a), vb = load_point(b);
    exact_butterflies(&va, &vb, load_point(w1), load_point(w2));
    store_point(a, va);
    store_point(b, vb);
}

void two_butterflies(int32_t* a0, int32_t* b0, int32_t* a1, int32_t* b1, const int32_t* w1,
                     const int32_t* w2) {
    V va = _mm_unpacklo_epi64(load_point(a0), load_point(a1));
    V vb = _mm_unpacklo_epi64(load_point(b0), load_point(b1));
    exact_butterflies(&va, &vb, W::load(w1), W::load(w2));
    store_point(a0, va);
    store_point(a1, _mm_unpackhi_epi64(va, va));
    store_point(b0, vb);
    store_point(b1, _mm_unpackhi_epi64(vb, vb));
}

}  // namespace
}  // namespace rfft_sse41
}  // namespace zdsp
ZSIMD_END

ZSIMD_BEGIN_AVX2
namespace zdsp {
namespace rfft_avx2 {
namespace {
using W = zsimd::W256;
#include "dsp/simd_x86_ops.h"
#include "dsp/rfft_q31_x86_body.h"
}  // namespace
}  // namespace rfft_avx2
}  // namespace zdsp
ZSIMD_END

namespace zdsp {

const RfftKernels kRfftSse41 = {"sse4.1",
                                rfft_sse41::radix2_forward,
                                rfft_sse41::radix2_inverse,
                                rfft_sse41::split_forward,
                                rfft_sse41::split_inverse,
                                rfft_sse41::one_butterfly,
                                rfft_sse41::two_butterflies};
const RfftKernels kRfftAvx2 = {"avx2",
                               rfft_avx2::radix2_forward,
                               rfft_avx2::radix2_inverse,
                               rfft_avx2::split_forward,
                               rfft_avx2::split_inverse,
                               rfft_sse41::one_butterfly,
                               rfft_sse41::two_butterflies};

}  // namespace zdsp

#endif  // __x86_64__
