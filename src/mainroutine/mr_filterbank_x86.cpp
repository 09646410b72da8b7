// SSE4.1 and AVX2 forms of the filterbank kernels (bodies in
// mr_filterbank_x86_body.h, compiled once per width).
#include "dsp/simd_target.h"
#include "mainroutine/mr_filterbank_kernels.h"

#if defined(__x86_64__)

#include <algorithm>
#include <cstdint>

#include "dsp/fixed_point.h"
#include "dsp/simd_x86.h"
#include "mainroutine/mr_struct.h"

ZSIMD_BEGIN_SSE41
namespace zmr {
namespace fb_sse41 {
namespace {
using W = zsimd::W128;
#include "dsp/simd_x86_ops.h"
#include "mainroutine/mr_filterbank_x86_body.h"
}  // namespace
}  // namespace fb_sse41
}  // namespace zmr
ZSIMD_END

ZSIMD_BEGIN_AVX2
namespace zmr {
namespace fb_avx2 {
namespace {
using W = zsimd::W256;
#include "dsp/simd_x86_ops.h"
#include "mainroutine/mr_filterbank_x86_body.h"
}  // namespace
}  // namespace fb_avx2
}  // namespace zmr
ZSIMD_END

namespace zmr {

const FbKernels kFbSse41 = {"sse4.1",
                            fb_sse41::forward,
                            fb_sse41::synthesis,
                            fb_sse41::polyphase,
                            fb_sse41::overlap_add,
                            fb_sse41::gain,
                            fb_sse41::age_shift,
                            fb_sse41::age_round};
const FbKernels kFbAvx2 = {
    "avx2",        fb_avx2::forward,   fb_avx2::synthesis, fb_avx2::polyphase, fb_avx2::overlap_add,
    fb_avx2::gain, fb_avx2::age_shift, fb_avx2::age_round};

}  // namespace zmr

#endif  // __x86_64__
