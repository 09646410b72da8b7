// SSE4.1 and AVX2 forms of the FIR kernels (bodies in fir_x86_body.h, compiled
// once per width).
#include "dsp/simd_target.h"
#include "dsp/fir_kernels.h"

#if defined(__x86_64__)

#include <cstdint>
#include <cstring>

#include "dsp/fir.h"
#include "dsp/fixed_point.h"
#include "dsp/simd_x86.h"

ZSIMD_BEGIN_SSE41
namespace zdsp {
namespace fir_sse41 {
namespace {
using W = zsimd::W128;
#include "dsp/simd_x86_ops.h"
#include "dsp/fir_x86_body.h"
}  // namespace
}  // namespace fir_sse41
}  // namespace zdsp
ZSIMD_END

ZSIMD_BEGIN_AVX2
namespace zdsp {
namespace fir_avx2 {
namespace {
using W = zsimd::W256;
#include "dsp/simd_x86_ops.h"
#include "dsp/fir_x86_body.h"
}  // namespace
}  // namespace fir_avx2
}  // namespace zdsp
ZSIMD_END

namespace zdsp {

const FirKernels kFirSse41 = {"sse4.1", fir_sse41::block, fir_sse41::q23};
const FirKernels kFirAvx2 = {"avx2", fir_avx2::block, fir_avx2::q23};

}  // namespace zdsp

#endif  // __x86_64__
