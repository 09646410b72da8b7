// The host's view of the kernel forms: which form each family of heavy kernels
// runs in, and the switch between the forms.
#include <cstring>

#include "ZorSpeechEnh.h"
#include "aec/aec_nlms_kernels.h"
#include "dsp/fir_kernels.h"
#include "dsp/kernel_forms.h"
#include "dsp/rfft_q31_kernels.h"
#include "mainroutine/mr_filterbank_kernels.h"

static_assert(ENH_KERNEL_FORM_PORTABLE == zk::kPortable && ENH_KERNEL_FORM_SSE41 == zk::kSse41 &&
                  ENH_KERNEL_FORM_AVX2 == zk::kAvx2 && ENH_KERNEL_FORM_NEON == zk::kNeon,
              "the host's form codes are the library's");

namespace {

// Every family of kernels with forms of its own, under the name the host sees.
struct Family {
    const char* name;
    const char* (*form)();
};
const Family kFamilies[] = {
    {"filterbank", [] { return zmr::fb_forms().active().name; }},
    {"FIR", [] { return zdsp::fir_forms().active().name; }},
    {"real FFT", [] { return zdsp::rfft_forms().active().name; }},
    {"NLMS", [] { return zaec::nlms_forms().active().name; }},
};

// Appends s to text (capacity size, kept terminated); len counts the whole text.
void append(char* text, int32_t size, int32_t* len, const char* s) {
    const int32_t n = static_cast<int32_t>(std::strlen(s));
    if (text != nullptr && size > 0 && *len < size - 1) {
        const int32_t room = size - 1 - *len;
        std::memcpy(text + *len, s, static_cast<size_t>(n < room ? n : room));
        text[*len + (n < room ? n : room)] = '\0';
    }
    *len += n;
}

}  // namespace

extern "C" {

int32_t ENH_API_Set_Kernel_Form(int32_t form) {
    const zk::Form f = form == ENH_KERNEL_FORM_BEST ? zk::best_form() : static_cast<zk::Form>(form);
    if (form == ENH_KERNEL_FORM_BEST || (form >= 0 && form < zk::kFormCount)) zk::select_form(f);
    return zk::active_form();
}

int32_t ENH_API_Get_Kernel_Forms(char* text, int32_t size) {
    if (text != nullptr && size > 0) text[0] = '\0';
    int32_t len = 0;
    for (const Family& f : kFamilies) {
        if (len > 0) append(text, size, &len, ", ");
        append(text, size, &len, f.name);
        append(text, size, &len, " ");
        append(text, size, &len, f.form());
    }
    return len;
}

}  // extern "C"
