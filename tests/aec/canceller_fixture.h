// An uplink canceller as the lifecycle leaves it after a reset, for the tests
// that drive its stages directly.
#pragma once

#include "aec/aec_bfp.h"
#include "aec/aec_canceller.h"
#include "aec/aec_struct.h"
#include "api/lifecycle_fixture.h"
#include "core/sch_ctx.h"
#include "mainroutine/mr_struct.h"

namespace cantest {

struct Canceller : testhost::Host {
    explicit Canceller(uint16_t word1 = 0) : Host(ENH_MODE_SPEECH_16K) {
        for (int i = 0; i < 2; ++i) rec[i].feature_bits = 0x11F;
        word(1, word1);
        start();
        a()->fe_countdown = 0;
        a()->start_countdown = 0;
        a()->blk_idx = 3;
    }
    AEC_struct* a() { return ctx()->aec; }
    int k() { return a()->blk_idx; }
    aec_band_stat& stat(int j) { return a()->blk_band_stat[k()][j]; }
    // A plain value as a normalised mantissa with its exponent.
    static void bfp(int32_t v, int16_t* m, int16_t* e) {
        int32_t x = v;
        int16_t ex = 0;
        while (x > 32767 || x < -32768) {
            x >>= 1;
            ++ex;
        }
        *m = int16_t(x);
        *e = ex;
        normalize_fun(m, e);
    }
    // Band j's near-end magnitude of the block as the value v (the band's exponent
    // then holds for every block).
    void set_mic(int j, int32_t v) { bfp(v, &stat(j).mic_energy, &a()->mic_exp[j]); }
    void set_gain(int j, int32_t v) { bfp(v, &stat(j).erl_gain, &a()->erl_exp[j]); }
    void set_est(int j, int32_t v) { bfp(v, &stat(j).est_energy, &a()->est_exp[j]); }
    void set_err(int j, int32_t v) { bfp(v, &stat(j).err_energy, &a()->err_exp_sb[j]); }
    void set_ref(int j, int32_t level) { a()->band[j].ref_mag = uint32_t(level) << 16; }
};

}  // namespace cantest
