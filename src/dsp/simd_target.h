// Regions of code compiled for one x86-64 instruction set, for GCC and clang
// alike: every function defined between ZSIMD_BEGIN_SSE41 (or ZSIMD_BEGIN_AVX2)
// and ZSIMD_END may use that set's intrinsics. GCC takes a target pragma; clang
// applies the target attribute to each function of the region.
#pragma once

#if defined(__clang__)
#define ZSIMD_BEGIN_SSE41 \
    _Pragma("clang attribute push(__attribute__((target(\"sse4.1\"))), apply_to = function)")
#define ZSIMD_BEGIN_AVX2 \
    _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define ZSIMD_END _Pragma("clang attribute pop")
#else
#define ZSIMD_BEGIN_SSE41 _Pragma("GCC push_options") _Pragma("GCC target(\"sse4.1\")")
#define ZSIMD_BEGIN_AVX2 _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define ZSIMD_END _Pragma("GCC pop_options")
#endif
