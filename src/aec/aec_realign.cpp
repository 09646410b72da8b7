// Ring realignment: applies a delay decision of the estimator by moving the
// ring's read index, keeps the loop delay within bounds, resets the
// estimator's bookkeeping and restarts the canceller's adaptive filters.
#include <cstring>

#include "aec/aec_delay_est.h"
#include "aec/aec_loopback.h"
#include "aec/aec_struct.h"
#include "core/module_api.h"

namespace {

constexpr int16_t kCodeRealigned = 2;
constexpr int16_t kCodeFirstDecision = 1025;    // codes from here on ask for a realignment
constexpr int kDelayMin = zaec::kLoopDelayMin;  // loop delay bounds, units of 16 samples
constexpr int kDelayMax = zaec::kLoopDelayMax;
constexpr int kSamplesPerUnit = 16;
constexpr int kSamplesPerBlock = 24;
constexpr int kFrame = 320;  // the guard keeps the reader two frames behind the writer
constexpr int16_t kZeroExp16 = -15;
constexpr int16_t kFeCountdown = 2000;

int ring_pos(int i) {
    const int m = i % WHISTLE_RING_LEN;
    return m < 0 ? m + WHISTLE_RING_LEN : m;
}

// Estimator channel a decision code names, -1 for none.
int decided_channel(int16_t code) {
    for (int c = 0; c < AEC_EST_CHANNELS; ++c)
        if (code == zaec::kDelayCode[c]) return c;
    return -1;
}

// The runner-up sits at the target: the decision is dropped and the
// runner-up leads with its votes.
void drop_decision(whistle_delay_struct* ring, int c) {
    int16_t* lag = ring->vote_lag[c];
    int16_t* cnt = ring->vote_cnt[c];
    lag[0] = EST_TARGET_LAG;
    cnt[0] = cnt[1];
    lag[1] = lag[2];
    cnt[1] = cnt[2];
    lag[2] = 0;
    cnt[2] = 0;
    ring->delay_code = 0;
}

// Moves the read index by the decided lag's distance from the target (one
// block is 1.5 delay units), the loop delay held within its bounds.
void move_read_index(whistle_delay_struct* ring, int lag) {
    const int d = lag - EST_TARGET_LAG;
    const int a = ring->total_delay;
    int s = zaec::loop_delay_for_lag(a, lag) - a;
    int m = kSamplesPerBlock * d;
    if (a + s > kDelayMax) {
        s = kDelayMax - a;
        m = kSamplesPerUnit * s;
    } else if (a + s < kDelayMin) {
        s = kDelayMin - a;
        m = kSamplesPerUnit * s;
    }
    ring->total_delay = static_cast<int16_t>(a + s);
    ring->rd_idx = static_cast<int16_t>(ring_pos(ring->rd_idx - m));
}

// A read index within one frame before the writer is put two frames behind it.
void keep_behind_writer(whistle_delay_struct* ring) {
    const int w = ring->wr_idx;
    const int gap = ring_pos(w - ring->rd_idx);
    if (gap >= 1 && gap <= kFrame) ring->rd_idx = static_cast<int16_t>(ring_pos(w - 2 * kFrame));
}

// The decided channel starts again with the target as its leader (keeping its
// votes); every other channel starts empty; the reference histories restart.
void restart_estimator(whistle_delay_struct* ring, int c) {
    for (int ch = 0; ch < AEC_EST_CHANNELS; ++ch) {
        if (ch == c) continue;
        std::memset(ring->vote_lag[ch], 0, sizeof ring->vote_lag[ch]);
        std::memset(ring->vote_cnt[ch], 0, sizeof ring->vote_cnt[ch]);
    }
    ring->vote_lag[c][0] = EST_TARGET_LAG;
    ring->vote_lag[c][1] = ring->vote_lag[c][2] = 0;
    ring->vote_cnt[c][1] = ring->vote_cnt[c][2] = 0;
    std::memset(ring->ref_hist, 0, sizeof ring->ref_hist);
    ring->delay_code = kCodeRealigned;
}

// Every adaptive filter of the instance starts from zero coefficients; the
// filter records keep their powers, energies and steps.
void restart_filters(AEC_struct* aec) {
    zaec::clear_loopback_filters(aec);
    for (SB_NLMS_struct& f : aec->band) f.coef_exp = kZeroExp16;
    aec->shadow.coef_exp = kZeroExp16;
    for (SB_NLMS_struct& f : aec->add_shadow) f.coef_exp = kZeroExp16;
    for (SB_NLMS_struct& f : aec->st_shadow) f.coef_exp = kZeroExp16;
    if (aec->p_aec2 != nullptr) zaec::clear_mic2_canceller(aec->p_aec2);
    aec->fe_countdown = kFeCountdown;
}

}  // namespace

extern "C" void whistle_delay_Reset(SCH_ctx*, AEC_struct* aec, whistle_delay_struct* ring) {
    if (ring == nullptr) return;
    const int c = decided_channel(ring->delay_code);
    if (c < 0) {
        // A code that names no channel asks for nothing.
        if (ring->delay_code >= kCodeFirstDecision) ring->delay_code = 0;
        return;
    }
    if (ring->vote_lag[c][1] == EST_TARGET_LAG) {
        drop_decision(ring, c);
        return;
    }
    move_read_index(ring, ring->vote_lag[c][0]);
    keep_behind_writer(ring);
    restart_estimator(ring, c);
    if (aec != nullptr) restart_filters(aec);
}
