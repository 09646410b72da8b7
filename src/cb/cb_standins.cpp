// Stand-ins: entry points of this module that the lifecycle visits before the
// module itself is built. They do the least their callers rely on.
#include "core/module_api.h"
#include "cb/cb_struct.h"

extern "C" {

// Sets what the main routine's hand-over relies on: the three sub-band rings,
// one behind the other at the start of the transform work area, and the two
// service-level flags at their initial values.
int32_t ENH_API_Init_CB(SCH_ctx* ctx) {
    cb_struct* cb = ctx->cb;
    if (cb == nullptr) return 0;
    cb_clear_records(cb);
    cb->sqos_min_flag = 0;
    cb->hr_allowed = 1;
    cb_postfiltering* pf = cb->pf_ptr;
    if (pf == nullptr) return 0;
    static_assert(3 * sizeof(cb_sb_ring) <= sizeof(cb_fft_struct::work),
                  "the rings fit the work area");
    cb_sb_ring* rings =
        cb->fft_ptr != nullptr ? reinterpret_cast<cb_sb_ring*>(cb->fft_ptr->work) : nullptr;
    pf->ring_mic1 = rings;
    pf->ring_mic2 = rings != nullptr ? rings + 1 : nullptr;
    pf->ring_out = rings != nullptr ? rings + 2 : nullptr;
    return 0;
}

int32_t ENH_API_Update_CB(SCH_ctx* ctx, ENH_ctrl* host) {
    (void)ctx;
    (void)host;
    return 0;
}

int32_t ENH_API_Reset_CB(SCH_ctx* ctx) {
    (void)ctx;
    return 0;
}

void ENH_CB_set_hvad_gain_index(SCH_ctx* ctx, int32_t agc_gain_db) {
    (void)ctx;
    (void)agc_gain_db;
}

}  // extern "C"
