// Lifecycle of the downlink and whistle cancellers and the set-up of their
// loop-back delay rings and delay estimators.
#include "aec/aec_loopback.h"
#include "aec/aec_ul_stages.h"

#include <cstring>

#include "ZorSpeechEnh.h"
#include "aec/aec_agc.h"
#include "aec/aec_lifecycle.h"
#include "core/sch_ctx.h"
#include "dsp/fixed_point.h"
#include "mainroutine/mr_struct.h"
#include "param/param_parser.h"

// Exchanges the active suppressor parameter set with the alternate one.

extern "C" {

const uint16_t Manual_clipping_table[16] = {5827,  6538,  7336,  8231,  9235,  10362, 11627, 13045,
                                            14637, 16423, 18427, 20675, 23198, 26029, 29205, 32767};

const uint16_t sb_nlms_stepsize_DL[17] = {0,     0,     30473, 30473, 30473, 30473,
                                          30473, 30473, 30473, 30473, 30473, 30473,
                                          30473, 30473, 30473, 30473, 30473};

const uint16_t sb_nlms_stepsize_whistle[17] = {0,     0,     30473, 30473, 30473, 30473,
                                               30473, 30473, 30473, 32767, 32767, 32767,
                                               32767, 32767, 32767, 32767, 32767};

}  // extern "C"

namespace {

constexpr int16_t kZeroExp16 = -15;
constexpr int16_t kDelayBase = 453;  // ring delay without extra delay, units of 16 samples
constexpr int16_t kDelayMax = 980;   // longest loop delay the ring is set up with
constexpr int16_t kWriteStart = 15680;
constexpr int kDelayUnit = 16;              // samples per delay unit (1 ms at 16 kHz)
constexpr uint16_t kDlClipIndex = 14;       // -1 dB
constexpr uint16_t kWhistleClipIndex = 11;  // -4 dB
constexpr int16_t kWhistleFeCountdown = 2000;
constexpr uint16_t kWhistleVadThrLow = 160;
constexpr uint16_t kWhistleVadThrNormal = 1655;
constexpr int kClipTableLast = 15;

// Estimator bands (channel 2, channel 3) per band-pair setting.
constexpr int16_t kBandPairs[8][2] = {{2, 7},  {2, 11},  {2, 14},  {7, 11},
                                      {7, 14}, {11, 13}, {11, 14}, {13, 14}};

// A set parameter bit switches a loop-back canceller on: the stored switch is
// the "off" flag.
uint16_t bit_to_off(uint16_t bit) {
    return reverse_bit(bit);
}

// The uplink records a loop-back reset copies, the instance's own records and
// the long-filter store its band filters live in.
bool have_records(const SCH_ctx* ctx, const AEC_struct* a, const AEC2_struct* b) {
    return ctx->aec != nullptr && ctx->aec2 != nullptr && ctx->bt_ec != nullptr && a != nullptr &&
           b != nullptr;
}

// Settings both loop-back instances apply after the copy: the reference is
// always clipped, the microphone AGC stays at 0 dB and frozen, and the
// suppression gains start open.
void apply_loopback_settings(AEC_struct* a, AEC2_struct* b, uint16_t clip_index) {
    a->ref_clip_on = 1;
    a->ref_clip_level = static_cast<int16_t>(AEC_clip_value(clip_index));
    for (AGC_struct& rec : b->agc_rec) update_AGC_gain(&rec.agc_setting, 0);
    a->agc_freeze = 1;
    for (uint16_t& g : b->esp.es_gain) g = zfx::kQ15Max;
}

// Both records of a loop-back instance start from zeros, still linked.
void clear_records(AEC_struct* a, AEC2_struct* b) {
    if (a != nullptr) std::memset(a, 0, sizeof *a);
    if (b != nullptr) std::memset(b, 0, sizeof *b);
    if (a != nullptr) a->p_aec2 = b;
}

// Downlink layout of the second half of the long-filter store: the 16
// coefficient arrays, then the 16 histories.
void lay_downlink_bands(AEC_struct* a, BT_EC_struct* bt) {
    for (int k = 0; k < AEC_NUM_BANDS; ++k) {
        a->band_coef[k] = bt->half[1][k];
        a->band_hist[k] = bt->half[1][AEC_NUM_BANDS + k];
    }
}

}  // namespace

namespace zaec {

int16_t ring_initial_delay(uint16_t extra_ms) {
    // The sum is taken as a signed 16-bit value; a sum that wraps negative is a
    // request beyond the longest delay as well.
    const int16_t d = static_cast<int16_t>(extra_ms + kDelayBase);
    return (d > kDelayMax || d < 0) ? kDelayMax : d;
}

void setup_ring(whistle_delay_struct* ring, uint16_t extra_ms) {
    std::memset(ring->dly_buf, 0, sizeof(int16_t) * WHISTLE_RING_LEN);
    const int16_t d = ring_initial_delay(extra_ms);
    ring->total_delay = d;
    ring->rd_idx = static_cast<int16_t>(kWriteStart - kDelayUnit * d);
    ring->wr_idx = kWriteStart;
}

void estimator_band_pair(uint16_t pair, int16_t* lo, int16_t* hi) {
    const int i = pair < 8 ? int(pair) : 7;
    *lo = kBandPairs[i][0];
    *hi = kBandPairs[i][1];
}

void setup_estimator(AEC_struct* aec, whistle_delay_struct* ring, uint16_t ch23_on,
                     uint16_t band_pair) {
    for (int c = 0; c < AEC_EST_CHANNELS; ++c) {
        aec->est_ref_hist[c] = ring->ref_hist[c];
        aec->est_ne_hist[c] = ring->ne_hist[c];
        aec->est_vote_lag[c] = ring->vote_lag[c];
        aec->est_vote_cnt[c] = ring->vote_cnt[c];
        aec->est_xc[c] = xcorr_result{};
        aec->est_countdown[c] = 0;
    }
    std::memset(ring->ref_hist, 0, sizeof ring->ref_hist);
    std::memset(ring->ne_hist, 0, sizeof ring->ne_hist);
    std::memset(ring->vote_lag, 0, sizeof ring->vote_lag);
    std::memset(ring->vote_cnt, 0, sizeof ring->vote_cnt);
    std::memset(aec->est_ne_samp, 0, sizeof aec->est_ne_samp);
    ring->delay_code = 0;
    aec->ref_bin1_mag = 0;
    aec->est_ch23_on = ch23_on;
    estimator_band_pair(band_pair, &aec->est_band_lo, &aec->est_band_hi);
}

void clear_loopback_filters(AEC_struct* a) {
    for (int k = 0; k < AEC_NUM_BANDS; ++k) {
        clear_taps(a->band_coef[k], a->band[k].taps, AEC_LONG_TAPS);
        clear_taps(a->band_hist[k], a->band[k].taps, AEC_LONG_TAPS);
    }
    clear_taps(a->shadow_coef, a->shadow.taps, AEC_LONG_TAPS);
    clear_taps(a->shadow_hist, a->shadow.taps, AEC_LONG_TAPS);
    for (int i = 0; i < 2; ++i) {
        clear_taps(a->add_shadow_coef[i], a->add_shadow[i].taps, AEC_LONG_TAPS);
        clear_taps(a->add_shadow_hist[i], a->add_shadow[i].taps, AEC_LONG_TAPS);
    }
    std::memset(a->st_coef, 0, sizeof a->st_coef);
    std::memset(a->st_hist, 0, sizeof a->st_hist);
}

void clear_mic2_canceller(AEC2_struct* b) {
    std::memset(b->mic2_hist, 0, sizeof b->mic2_hist);
    std::memset(b->mic2_coef, 0, sizeof b->mic2_coef);
    for (int16_t& e : b->mic2_coef_exp) e = kZeroExp16;
}

}  // namespace zaec

extern "C" {

uint16_t AEC_clip_value(uint16_t v) {
    return Manual_clipping_table[v < kClipTableLast ? v : kClipTableLast];
}

int32_t ENH_API_Init_DL_AEC(SCH_ctx* ctx) {
    if (ctx == nullptr) return 0;
    clear_records(ctx->dl_aec, ctx->dl_aec2);
    ctx->dl_aec_off = 1;
    ctx->dl_aec_set_up = 0;
    return 0;
}

int32_t ENH_API_Init_whistle_AEC(SCH_ctx* ctx) {
    if (ctx == nullptr) return 0;
    clear_records(ctx->whistle_aec, ctx->whistle_aec2);
    ctx->whistle_off = 1;
    return 0;
}

int32_t ENH_API_Update_DL_AEC(SCH_ctx* ctx) {
    if (ctx == nullptr) return 0;
    const module_param_desc ring[] = {
        {&ctx->dl_extra_delay, 51, 0, 8, 1, nullptr},
        {&ctx->dl_aec_off, 4, 7, 1, 1, bit_to_off},
    };
    update_module_params(&ctx->parser, ENH_MODULE_AEC, ring, 2);
    if (ctx->dl_aec2 != nullptr) {
        // Holds until the next reset copies the uplink suppressor over it.
        const module_param_desc es = {&ctx->dl_aec2->es_set.es_off, 25, 10, 1, 0, nullptr};
        update_module_params(&ctx->parser, ENH_MODULE_AEC, &es, 1);
    }
    return 0;
}

int32_t ENH_API_Update_whistle_AEC(SCH_ctx* ctx) {
    if (ctx == nullptr) return 0;
    const module_param_desc table[] = {
        {&ctx->whistle_off, 3, 9, 1, 1, bit_to_off},
        {&ctx->whistle_ch23_on, 11, 0, 1, 1, nullptr},
        {&ctx->whistle_band_pair, 11, 3, 3, 1, nullptr},
        {&ctx->whistle_vad_low, 11, 10, 1, 1, nullptr},
    };
    update_module_params(&ctx->parser, ENH_MODULE_AEC, table, 4);
    return 0;
}

int32_t ENH_API_Reset_whistle_AEC(SCH_ctx* ctx) {
    if (ctx == nullptr || !have_records(ctx, ctx->whistle_aec, ctx->whistle_aec2)) return 0;
    AEC_struct* a = ctx->whistle_aec;
    AEC2_struct* b = ctx->whistle_aec2;
    aec_copy_instance(a, b, ctx->aec, ctx->aec2);

    // The whistle main routine runs the canceller only while this is clear.
    if (ctx->whistle_mr != nullptr) ctx->whistle_mr->echo_off = ctx->whistle_off;
    a->whistle_vad_thr = ctx->whistle_vad_low != 0 ? kWhistleVadThrLow : kWhistleVadThrNormal;

    zaec::setup_ring(&ctx->ul_ring, ctx->whistle_init_delay);

    // Long filters; the band records keep the uplink's biases and start values.
    init_sb_nlms(&a->shadow, AEC_LONG_TAPS, sb_pwr_bias_shadow);
    for (SB_NLMS_struct& band : a->band) band.taps = AEC_LONG_TAPS;
    if (ctx->whistle_off == 0) ctx->aec->shadow.pwr_bias = a->shadow.pwr_bias;

    // The shadows in the head area as in the uplink's long-filter mode, the
    // bands in the whistle's own part of the store.
    zaec::lay_filter_arrays(a, ctx->bt_ec, true);
    zaec::lay_grouped_bands(a, ctx->bt_ec->whistle);
    zaec::clear_loopback_filters(a);
    zaec::clear_mic2_canceller(b);

    apply_loopback_settings(a, b, kWhistleClipIndex);
    a->fe_countdown = kWhistleFeCountdown;
    a->aec_handset_mode = 0;  // the whistle path always works as in loudspeaker use
    Change_ESrelated(a);

    zaec::setup_estimator(a, &ctx->ul_ring, ctx->whistle_ch23_on, ctx->whistle_band_pair);
    return 0;
}

int32_t ENH_API_Reset_DL_AEC(SCH_ctx* ctx) {
    if (ctx == nullptr || !have_records(ctx, ctx->dl_aec, ctx->dl_aec2)) return 0;
    AEC_struct* a = ctx->dl_aec;
    AEC2_struct* b = ctx->dl_aec2;
    aec_copy_instance(a, b, ctx->aec, ctx->aec2);

    zaec::setup_ring(&ctx->dl_ring, ctx->dl_extra_delay);

    // Long filters with the band biases the last uplink reset left in the
    // shared table (which has one entry more than there are bands).
    init_sb_nlms(&a->shadow, AEC_LONG_TAPS, sb_pwr_bias_shadow);
    const int bands = zfx::clamp<int>(a->num_bands, 0, AEC_NUM_BANDS);
    for (int j = 0; j < bands; ++j) init_sb_nlms(&a->band[j], AEC_LONG_TAPS, sb_pwr_bias[j]);

    zaec::lay_filter_arrays(a, ctx->bt_ec, true);
    lay_downlink_bands(a, ctx->bt_ec);
    zaec::clear_loopback_filters(a);
    zaec::clear_mic2_canceller(b);

    apply_loopback_settings(a, b, kDlClipIndex);
    a->fe_countdown = 0;
    a->es_no_hold = 0;
    b->es_set.es_smooth_off = 1;  // no output tracking and no frequency-selective hold
    Change_ESrelated(a);

    zaec::setup_estimator(a, &ctx->dl_ring, ctx->whistle_ch23_on, ctx->whistle_band_pair);
    ctx->dl_aec_set_up = 1;
    return 0;
}

}  // extern "C"
