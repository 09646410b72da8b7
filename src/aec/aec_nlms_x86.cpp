// SSE4.1 and AVX2 forms of the sub-band NLMS kernels (bodies in
// aec_nlms_x86_body.h, compiled once per width).
#include "aec/aec_nlms_kernels.h"
#include "dsp/simd_target.h"

#if defined(__x86_64__)

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "aec/aec_bfp.h"
#include "aec/aec_nlms.h"
#include "aec/aec_struct.h"
#include "dsp/fixed_point.h"
#include "dsp/simd_x86.h"

ZSIMD_BEGIN_SSE41
namespace zaec {
namespace nlms_sse41 {
namespace {
using W = zsimd::W128;
#include "dsp/simd_x86_ops.h"
#include "aec/aec_nlms_x86_body.h"
}  // namespace
}  // namespace nlms_sse41
}  // namespace zaec
ZSIMD_END

ZSIMD_BEGIN_AVX2
namespace zaec {
namespace nlms_avx2 {
namespace {
using W = zsimd::W256;
#include "dsp/simd_x86_ops.h"
#include "aec/aec_nlms_x86_body.h"
}  // namespace
}  // namespace nlms_avx2
}  // namespace zaec
ZSIMD_END

namespace zaec {

const NlmsKernels kNlmsSse41 = {"sse4.1", nlms_sse41::filter, nlms_sse41::push,
                                nlms_sse41::normalise};
const NlmsKernels kNlmsAvx2 = {"avx2", nlms_avx2::filter, nlms_avx2::push, nlms_avx2::normalise};

}  // namespace zaec

#endif  // __x86_64__
