// The two x86-64 vector widths the x86 kernel forms are written for: W128
// (SSE4.1, four 32-bit lanes) and W256 (AVX2, eight 32-bit lanes).
//
// A kernel form's body is written once against `W` (a header without include
// guard) and compiled twice by the file that includes it: once inside
// `ZSIMD_BEGIN_SSE41` with W = W128, once inside
// `ZSIMD_BEGIN_AVX2` with W = W256.
// Everything here has internal linkage, so no function compiled for one
// instruction set is ever shared with code compiled for another.
//
// Lanes are little-endian as in memory: lane 2i and 2i + 1 of a vector of
// 32-bit words are the real and imaginary parts of complex point i.
#pragma once

#if defined(__x86_64__)

#include "dsp/simd_target.h"
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#define ZSIMD_INLINE __attribute__((always_inline)) inline

ZSIMD_BEGIN_SSE41
namespace zsimd {
namespace {

struct W128 {
    using V = __m128i;
    static constexpr int kLanes32 = 4;  // 32-bit lanes
    static constexpr int kPoints = 2;   // complex points of two 32-bit words

    static ZSIMD_INLINE V load(const void* p) { return _mm_loadu_si128(static_cast<const V*>(p)); }
    static ZSIMD_INLINE void store(void* p, V v) { _mm_storeu_si128(static_cast<V*>(p), v); }
    static ZSIMD_INLINE V zero() { return _mm_setzero_si128(); }
    static ZSIMD_INLINE V set1_32(int32_t x) { return _mm_set1_epi32(x); }
    static ZSIMD_INLINE V set1_16(int16_t x) { return _mm_set1_epi16(x); }
    // kLanes32 int16 values widened to 32-bit lanes.
    static ZSIMD_INLINE V load_i16_sx32(const int16_t* p) {
        int64_t q;
        std::memcpy(&q, p, sizeof q);
        return _mm_cvtepi16_epi32(_mm_cvtsi64_si128(q));
    }
    static ZSIMD_INLINE V load_i16_zx32(const int16_t* p) {
        int64_t q;
        std::memcpy(&q, p, sizeof q);
        return _mm_cvtepu16_epi32(_mm_cvtsi64_si128(q));
    }
    // kLanes32 / 2 32-bit words widened to 64-bit lanes (zero high words).
    static ZSIMD_INLINE V load_u32_zx64(const void* p) {
        int64_t q;
        std::memcpy(&q, p, sizeof q);
        return _mm_cvtepu32_epi64(_mm_cvtsi64_si128(q));
    }
    // 32-bit lanes shifted right arithmetically by n (0..31).
    static ZSIMD_INLINE V sra32_by(V a, int n) { return _mm_sra_epi32(a, _mm_cvtsi32_si128(n)); }
    // The 32-bit lanes saturated to 16 bits, stored as kLanes32 int16 values.
    static ZSIMD_INLINE void store_sat16(int16_t* p, V a) {
        const int64_t q = _mm_cvtsi128_si64(_mm_packs_epi32(a, a));
        std::memcpy(p, &q, sizeof q);
    }
    // Points t[0], t[stride], ... (two 32-bit words each) into one vector.
    static ZSIMD_INLINE V load_points(const int32_t (*t)[2], int32_t stride) {
        int64_t a, b;
        std::memcpy(&a, t[0], sizeof a);
        std::memcpy(&b, t[stride], sizeof b);
        return _mm_set_epi64x(b, a);
    }

    static ZSIMD_INLINE V add32(V a, V b) { return _mm_add_epi32(a, b); }
    static ZSIMD_INLINE V sub32(V a, V b) { return _mm_sub_epi32(a, b); }
    static ZSIMD_INLINE V add64(V a, V b) { return _mm_add_epi64(a, b); }
    static ZSIMD_INLINE V sub64(V a, V b) { return _mm_sub_epi64(a, b); }
    static ZSIMD_INLINE V and_(V a, V b) { return _mm_and_si128(a, b); }
    static ZSIMD_INLINE V or_(V a, V b) { return _mm_or_si128(a, b); }
    static ZSIMD_INLINE V xor_(V a, V b) { return _mm_xor_si128(a, b); }
    template <int N>
    static ZSIMD_INLINE V sll32(V a) {
        return _mm_slli_epi32(a, N);
    }
    template <int N>
    static ZSIMD_INLINE V sra32(V a) {
        return _mm_srai_epi32(a, N);
    }
    template <int N>
    static ZSIMD_INLINE V srl32(V a) {
        return _mm_srli_epi32(a, N);
    }
    template <int N>
    static ZSIMD_INLINE V srl64(V a) {
        return _mm_srli_epi64(a, N);
    }
    template <int N>
    static ZSIMD_INLINE V sll64(V a) {
        return _mm_slli_epi64(a, N);
    }
    template <int N>
    static ZSIMD_INLINE V sra16(V a) {
        return _mm_srai_epi16(a, N);
    }
    // Signed products of the even 32-bit lanes, as 64-bit lanes.
    static ZSIMD_INLINE V mul_even(V a, V b) { return _mm_mul_epi32(a, b); }
    // Per 32-bit lane: a.lo * b.lo + a.hi * b.hi of the signed 16-bit halves.
    static ZSIMD_INLINE V madd16(V a, V b) { return _mm_madd_epi16(a, b); }
    // Per 16-bit lane: (a * b + 0x4000) >> 15, -32768 * -32768 giving -32768.
    static ZSIMD_INLINE V mulhrs16(V a, V b) { return _mm_mulhrs_epi16(a, b); }
    static ZSIMD_INLINE V adds16(V a, V b) { return _mm_adds_epi16(a, b); }
    static ZSIMD_INLINE V subs16(V a, V b) { return _mm_subs_epi16(a, b); }
    // |a| per 16-bit lane, read as unsigned (|-32768| is 32768), and the larger
    // of two unsigned 16-bit lanes.
    static ZSIMD_INLINE V abs16(V a) { return _mm_abs_epi16(a); }
    static ZSIMD_INLINE V max_u16(V a, V b) { return _mm_max_epu16(a, b); }
    // Bytes of a picked by the bytes of idx within each 64-bit half (idx bytes
    // 0..7 of the half; the mask is given for the first half and repeated).
    static ZSIMD_INLINE V shuffle8(V a, int64_t idx) {
        const __m128i m = _mm_add_epi8(_mm_set1_epi64x(idx), _mm_set_epi64x(0x0808080808080808, 0));
        return _mm_shuffle_epi8(a, m);
    }
    // The 32-bit lanes in reverse order.
    static ZSIMD_INLINE V reverse32(V a) { return _mm_shuffle_epi32(a, 0x1B); }
    static ZSIMD_INLINE V max16(V a, V b) { return _mm_max_epi16(a, b); }
    static ZSIMD_INLINE V min16(V a, V b) { return _mm_min_epi16(a, b); }
    // Per 16-bit lane: a, -a or 0 as b is positive, negative or zero.
    static ZSIMD_INLINE V sign16(V a, V b) { return _mm_sign_epi16(a, b); }
    // 16-bit lanes shifted by n (0..15): left (bits beyond 16 drop) or right, arithmetic.
    static ZSIMD_INLINE V sll16_by(V a, int n) { return _mm_sll_epi16(a, _mm_cvtsi32_si128(n)); }
    static ZSIMD_INLINE V sra16_by(V a, int n) { return _mm_sra_epi16(a, _mm_cvtsi32_si128(n)); }
    // 32-bit lanes of a, then of b, saturated to 16 bits (per 128-bit half).
    static ZSIMD_INLINE V packs32(V a, V b) { return _mm_packs_epi32(a, b); }
    // The low four 16-bit lanes of a and b interleaved (per 128-bit half).
    static ZSIMD_INLINE V unpacklo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
    // The largest and the smallest signed 16-bit lane.
    static ZSIMD_INLINE int16_t hmax16(V a) {
        const __m128i m = _mm_minpos_epu16(_mm_xor_si128(a, _mm_set1_epi16(0x7FFF)));
        return static_cast<int16_t>(_mm_cvtsi128_si32(m) ^ 0x7FFF);
    }
    static ZSIMD_INLINE int16_t hmin16(V a) {
        const __m128i m = _mm_minpos_epu16(_mm_xor_si128(a, _mm_set1_epi16(INT16_MIN)));
        return static_cast<int16_t>(_mm_cvtsi128_si32(m) ^ 0x8000);
    }
    static ZSIMD_INLINE V cmpeq16(V a, V b) { return _mm_cmpeq_epi16(a, b); }
    static ZSIMD_INLINE V cmpeq32(V a, V b) { return _mm_cmpeq_epi32(a, b); }
    static ZSIMD_INLINE V cmpgt32(V a, V b) { return _mm_cmpgt_epi32(a, b); }
    static ZSIMD_INLINE V min32(V a, V b) { return _mm_min_epi32(a, b); }
    static ZSIMD_INLINE V max32(V a, V b) { return _mm_max_epi32(a, b); }
    // Bytes of b where mask's byte has its top bit set, else of a.
    static ZSIMD_INLINE V blendv8(V a, V b, V mask) { return _mm_blendv_epi8(a, b, mask); }
    // Even 32-bit lanes of a, odd ones of b.
    static ZSIMD_INLINE V blend_odd32(V a, V b) { return _mm_blend_epi16(a, b, 0xCC); }
    // Even 16-bit lanes of a, odd ones of b.
    static ZSIMD_INLINE V blend_odd16(V a, V b) { return _mm_blend_epi16(a, b, 0xAA); }
    // The sums of the even and of the odd 32-bit lanes (low and high word), wrapping.
    static ZSIMD_INLINE int64_t sum_pairs32(V a) {
        return _mm_cvtsi128_si64(_mm_add_epi32(a, _mm_unpackhi_epi64(a, a)));
    }
    // Points 0, 2, ... and 1, 3, ... of the points of y0 followed by y1, and
    // back (even_points(e, o), odd_points(e, o) restore y0, y1).
    static ZSIMD_INLINE V even_points(V y0, V y1) { return _mm_unpacklo_epi64(y0, y1); }
    static ZSIMD_INLINE V odd_points(V y0, V y1) { return _mm_unpackhi_epi64(y0, y1); }
    // Lower halves of a and b, upper halves of a and b.
    static ZSIMD_INLINE V join_lo(V a, V b) { return _mm_unpacklo_epi64(a, b); }
    static ZSIMD_INLINE V join_hi(V a, V b) { return _mm_unpackhi_epi64(a, b); }
    // The points in reverse order.
    static ZSIMD_INLINE V reverse_points(V a) { return _mm_shuffle_epi32(a, 0x4E); }
};

}  // namespace
}  // namespace zsimd
ZSIMD_END

ZSIMD_BEGIN_AVX2
namespace zsimd {
namespace {

struct W256 {
    using V = __m256i;
    static constexpr int kLanes32 = 8;
    static constexpr int kPoints = 4;

    static ZSIMD_INLINE V load(const void* p) {
        return _mm256_loadu_si256(static_cast<const V*>(p));
    }
    static ZSIMD_INLINE void store(void* p, V v) { _mm256_storeu_si256(static_cast<V*>(p), v); }
    static ZSIMD_INLINE V zero() { return _mm256_setzero_si256(); }
    static ZSIMD_INLINE V set1_32(int32_t x) { return _mm256_set1_epi32(x); }
    static ZSIMD_INLINE V set1_16(int16_t x) { return _mm256_set1_epi16(x); }
    static ZSIMD_INLINE V load_i16_sx32(const int16_t* p) {
        return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static ZSIMD_INLINE V load_i16_zx32(const int16_t* p) {
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static ZSIMD_INLINE V load_u32_zx64(const void* p) {
        return _mm256_cvtepu32_epi64(_mm_loadu_si128(static_cast<const __m128i*>(p)));
    }
    static ZSIMD_INLINE V sra32_by(V a, int n) { return _mm256_sra_epi32(a, _mm_cvtsi32_si128(n)); }
    static ZSIMD_INLINE void store_sat16(int16_t* p, V a) {
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, a), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
    }
    static ZSIMD_INLINE V load_points(const int32_t (*t)[2], int32_t stride) {
        int64_t a, b, c, d;
        std::memcpy(&a, t[0], sizeof a);
        std::memcpy(&b, t[stride], sizeof b);
        std::memcpy(&c, t[2 * stride], sizeof c);
        std::memcpy(&d, t[3 * stride], sizeof d);
        return _mm256_set_epi64x(d, c, b, a);
    }

    static ZSIMD_INLINE V add32(V a, V b) { return _mm256_add_epi32(a, b); }
    static ZSIMD_INLINE V sub32(V a, V b) { return _mm256_sub_epi32(a, b); }
    static ZSIMD_INLINE V add64(V a, V b) { return _mm256_add_epi64(a, b); }
    static ZSIMD_INLINE V sub64(V a, V b) { return _mm256_sub_epi64(a, b); }
    static ZSIMD_INLINE V and_(V a, V b) { return _mm256_and_si256(a, b); }
    static ZSIMD_INLINE V or_(V a, V b) { return _mm256_or_si256(a, b); }
    static ZSIMD_INLINE V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
    template <int N>
    static ZSIMD_INLINE V sll32(V a) {
        return _mm256_slli_epi32(a, N);
    }
    template <int N>
    static ZSIMD_INLINE V sra32(V a) {
        return _mm256_srai_epi32(a, N);
    }
    template <int N>
    static ZSIMD_INLINE V srl32(V a) {
        return _mm256_srli_epi32(a, N);
    }
    template <int N>
    static ZSIMD_INLINE V srl64(V a) {
        return _mm256_srli_epi64(a, N);
    }
    template <int N>
    static ZSIMD_INLINE V sll64(V a) {
        return _mm256_slli_epi64(a, N);
    }
    template <int N>
    static ZSIMD_INLINE V sra16(V a) {
        return _mm256_srai_epi16(a, N);
    }
    static ZSIMD_INLINE V mul_even(V a, V b) { return _mm256_mul_epi32(a, b); }
    static ZSIMD_INLINE V madd16(V a, V b) { return _mm256_madd_epi16(a, b); }
    static ZSIMD_INLINE V mulhrs16(V a, V b) { return _mm256_mulhrs_epi16(a, b); }
    static ZSIMD_INLINE V adds16(V a, V b) { return _mm256_adds_epi16(a, b); }
    static ZSIMD_INLINE V subs16(V a, V b) { return _mm256_subs_epi16(a, b); }
    static ZSIMD_INLINE V abs16(V a) { return _mm256_abs_epi16(a); }
    static ZSIMD_INLINE V max_u16(V a, V b) { return _mm256_max_epu16(a, b); }
    static ZSIMD_INLINE V shuffle8(V a, int64_t idx) {
        const __m256i m =
            _mm256_add_epi8(_mm256_set1_epi64x(idx),
                            _mm256_set_epi64x(0x0808080808080808, 0, 0x0808080808080808, 0));
        return _mm256_shuffle_epi8(a, m);
    }
    static ZSIMD_INLINE V reverse32(V a) {
        return _mm256_permutevar8x32_epi32(a, _mm256_set_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    }
    static ZSIMD_INLINE V max16(V a, V b) { return _mm256_max_epi16(a, b); }
    static ZSIMD_INLINE V min16(V a, V b) { return _mm256_min_epi16(a, b); }
    static ZSIMD_INLINE V sign16(V a, V b) { return _mm256_sign_epi16(a, b); }
    static ZSIMD_INLINE V sll16_by(V a, int n) { return _mm256_sll_epi16(a, _mm_cvtsi32_si128(n)); }
    static ZSIMD_INLINE V sra16_by(V a, int n) { return _mm256_sra_epi16(a, _mm_cvtsi32_si128(n)); }
    static ZSIMD_INLINE V packs32(V a, V b) { return _mm256_packs_epi32(a, b); }
    static ZSIMD_INLINE V unpacklo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
    static ZSIMD_INLINE int16_t hmax16(V a) {
        return W128::hmax16(
            _mm_max_epi16(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1)));
    }
    static ZSIMD_INLINE int16_t hmin16(V a) {
        return W128::hmin16(
            _mm_min_epi16(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1)));
    }
    static ZSIMD_INLINE V cmpeq16(V a, V b) { return _mm256_cmpeq_epi16(a, b); }
    static ZSIMD_INLINE V cmpeq32(V a, V b) { return _mm256_cmpeq_epi32(a, b); }
    static ZSIMD_INLINE V cmpgt32(V a, V b) { return _mm256_cmpgt_epi32(a, b); }
    static ZSIMD_INLINE V min32(V a, V b) { return _mm256_min_epi32(a, b); }
    static ZSIMD_INLINE V max32(V a, V b) { return _mm256_max_epi32(a, b); }
    static ZSIMD_INLINE V blendv8(V a, V b, V mask) { return _mm256_blendv_epi8(a, b, mask); }
    static ZSIMD_INLINE V blend_odd32(V a, V b) { return _mm256_blend_epi32(a, b, 0xAA); }
    static ZSIMD_INLINE V blend_odd16(V a, V b) { return _mm256_blend_epi16(a, b, 0xAA); }
    static ZSIMD_INLINE int64_t sum_pairs32(V a) {
        const __m128i s = _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
        return _mm_cvtsi128_si64(_mm_add_epi32(s, _mm_unpackhi_epi64(s, s)));
    }
    // The even and the odd points of y0 followed by y1, lane by lane paired
    // (point i of the first with point i of the second), and back.
    static ZSIMD_INLINE V even_points(V y0, V y1) { return _mm256_unpacklo_epi64(y0, y1); }
    static ZSIMD_INLINE V odd_points(V y0, V y1) { return _mm256_unpackhi_epi64(y0, y1); }
    static ZSIMD_INLINE V join_lo(V a, V b) { return _mm256_permute2x128_si256(a, b, 0x20); }
    static ZSIMD_INLINE V join_hi(V a, V b) { return _mm256_permute2x128_si256(a, b, 0x31); }
    static ZSIMD_INLINE V reverse_points(V a) { return _mm256_permute4x64_epi64(a, 0x1B); }
};

}  // namespace
}  // namespace zsimd
ZSIMD_END

#endif  // __x86_64__
