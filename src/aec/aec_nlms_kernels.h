// Kernels of the sub-band NLMS filters: the filter of one block, the history
// push and the coefficient renormalisation, each written once
// (aec_nlms_body.h) over per-tap loops: the echo-estimate sums, the
// coefficient update and re-expression, the window power, the coefficient
// extremes and shift. The portable loops in aec_nlms.cpp are the reference;
// the vector forms beside them (aec_nlms_x86.cpp, aec_nlms_neon.cpp) give the
// same results bit for bit. nlms_sb_n, push_history and coef_normalization run
// the table of the chosen form.
#pragma once

#include <cstdint>

#include "aec/aec_struct.h"
#include "dsp/kernel_forms.h"

namespace zaec {

struct NlmsKernels {
    const char* name;
    // nlms_sb_n, push_history and normalise_coefs (coef_normalization) in this form.
    uint32_t (*filter)(uint16_t fe_flag, uint32_t d, uint16_t step, int16_t taps, int16_t band,
                       int16_t* echo_est, const aec_cplx16* x, aec_cplx16* w, int16_t pwr_inv,
                       int16_t pwr_shift, int16_t pwr_norm, int16_t mode, int16_t* coef_exp,
                       int16_t d_exp, int16_t* out_exp, int16_t fe_hang, uint32_t blk_count,
                       int16_t tap_sel);
    int32_t (*push)(aec_cplx16* hist, int taps, int16_t re, int16_t im);
    void (*normalise)(aec_cplx16* w, int taps, int16_t* coef_exp);
};

// The per-tap loops, portable: the reference of each form's loops (which run
// them for the taps beyond their last whole vector).
namespace nlms_portable {
// The echo-estimate sums over taps t < L, exact:
// *re = sum x_re w_re + x_im w_im, *im = sum x_im w_re - x_re w_im.
void estimate(const aec_cplx16* x, const aec_cplx16* w, int L, int64_t* re, int64_t* im);
// w_t += x_t g per part, t < L: the complex product part v (exact in 32 bits),
// (v + 16384) >> 15 saturated to 16 bits, added with saturation. Both parts of
// g lie in -32767..32767.
void update(const aec_cplx16* x, aec_cplx16* w, int L, int16_t g_re, int16_t g_im);
// Every part re-expressed at an exponent d (1..15) higher:
// w := (((w * 65536) >> d) + 0x8000) >> 16.
void rescale(aec_cplx16* w, int L, int d);
// Sum over t < L of (h_re >> 3)^2 + (h_im >> 3)^2, exact.
int64_t power(const aec_cplx16* h, int L);
// *hi := max(*hi, every part), *lo := min(*lo, every part).
void extremes(const aec_cplx16* w, int L, int32_t* hi, int32_t* lo);
// Every part shifted left by s (s > 0, kept to 16 bits) or right by -s (s < 0,
// arithmetic); s in -15..15.
void shift(aec_cplx16* w, int L, int s);
}  // namespace nlms_portable

extern const NlmsKernels kNlmsPortable;
#if defined(__x86_64__)
extern const NlmsKernels kNlmsSse41, kNlmsAvx2;
#endif
#if defined(__ARM_NEON) && defined(__aarch64__)
extern const NlmsKernels kNlmsNeon;
#endif

// Every form's table; nlms_forms().active() is the one the filters use. The
// tables are constants (set before any code runs), reached without a call: the
// exported entries pass their arguments straight on to the chosen form.
extern const zk::Forms<NlmsKernels> kNlmsForms;
inline const zk::Forms<NlmsKernels>& nlms_forms() {
    return kNlmsForms;
}

}  // namespace zaec
