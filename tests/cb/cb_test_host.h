// A host in application mode 2 (unless given another) with handset
// dual-microphone noise reduction: device flag bit 0 and parameter word 13 bit 0.
#pragma once

#include <cstring>
#include <vector>

#include "api/lifecycle_fixture.h"
#include "cb/cb_struct.h"
#include "core/sch_ctx.h"

namespace cbtest {

struct CbHost : testhost::Host {
    explicit CbHost(uint32_t mode = ENH_MODE_SPEECH_16K) : Host(mode) {
        rec[0].device_flags = 1;
        word(13, 1);
    }
    cb_struct* cb() { return ctx()->cb; }
    cb_postfiltering* pf() { return cb()->pf_ptr; }
    cb_fft_struct* fft() { return cb()->fft_ptr; }
    cb_hVAD* hvad() { return cb()->hvad_ptr; }
    cb_hr* hr() { return cb()->hr_ptr; }
    cb_GCC* gcc() { return cb()->gcc_ptr; }
};

// The bytes of one record.
template <typename T>
std::vector<unsigned char> bytes(const T* r) {
    const auto* p = reinterpret_cast<const unsigned char*>(r);
    return std::vector<unsigned char>(p, p + sizeof(T));
}

}  // namespace cbtest
