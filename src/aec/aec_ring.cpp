// Loop-back delay rings: each stream's finished output, handed back after the
// loop delay as the reference of its loop-back canceller.
#include "aec/aec_struct.h"
#include "core/sch_ctx.h"

namespace {
// An index outside the ring (a ring never set up) restarts at 0.
int16_t ring_index(int16_t i) {
    return (i < 0 || i >= WHISTLE_RING_LEN) ? int16_t(0) : i;
}
}  // namespace

extern "C" {

void delay_signal(SCH_ctx* ctx, const int16_t* in, whistle_delay_struct* ring) {
    const int n = ctx->frame_length;
    int16_t w = ring_index(ring->wr_idx);
    for (int i = 0; i < n; ++i) {
        ring->dly_buf[w] = in[i];
        if (++w >= WHISTLE_RING_LEN) w = 0;
    }
    if (n >= 1) ring->wr_idx = w;
}

void whistle_add(SCH_ctx* ctx, int16_t* out, whistle_delay_struct* ring) {
    const int n = ctx->frame_length;
    int16_t r = ring_index(ring->rd_idx);
    for (int i = 0; i < n; ++i) {
        out[i] = ring->dly_buf[r];
        if (++r >= WHISTLE_RING_LEN) r = 0;
    }
    if (n >= 1) ring->rd_idx = r;
}

}  // extern "C"
