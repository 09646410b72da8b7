// Comfort noise and the non-linear processor: the time-domain finish of the
// uplink frame after the synthesis.
//
// The comfort noise is a 16-bit linear congruential generator, shaped by a
// low-pass, a high-pass biquad and a second-order tilt, at an amplitude that
// follows the background noise the suppressor removed. The NLP attenuates the
// frame when its envelope is weak against a threshold that grows with the
// far-end level.
#include <algorithm>
#include <iterator>

#include "aec/aec_bfp.h"
#include "aec/aec_es.h"
#include "aec/aec_ul_stages.h"
#include "dsp/fixed_point.h"

extern "C" {

const int16_t low_flt[6] = {996, -4798, 20088, 20088, -4798, 996};
const int16_t high_flt_WB[5] = {31661, -15440, 8925, -17850, 8925};

}  // extern "C"

namespace {

constexpr int32_t kCngLevelReset = 6;  // background level at reset (Q16 in cng_level)
constexpr int16_t kCngSeed = 14631;
constexpr int16_t kTiltA = 32767, kTiltB = -8780;
constexpr uint32_t kGenMul = 31821, kGenAdd = 13849;
constexpr int kLpTaps = 6;
constexpr int32_t kCngLevelCap = 2048;  // highest tracked level (high half)
constexpr uint32_t kCngStartBlocks = 35;
constexpr int16_t kMinGainSum = 8192;  // lowest mean suppression gain of the low bands
constexpr int32_t kAmpSmooth = 46200;  // Q16
constexpr int16_t kLspkMinAmp = 4;
constexpr int16_t kNlpEnvMin = 64;
constexpr int16_t kNlpDualMicLevel = 96;
constexpr int16_t kNlpGroup = 5;  // samples per gain step of the per-group NLP

int frame_samples(const AEC_struct* aec) {
    return zfx::clamp<int>(aec->frame_len, 0, AEC_FRAME_LEN);
}
int bands(const AEC_struct* aec) {
    return zfx::clamp<int>(aec->num_bands, 0, AEC_NUM_BANDS);
}
int32_t level_of(uint32_t q16) {
    return int32_t(q16 >> 16);
}

// ---- generator and shaping ---------------------------------------------------------

// One step of the generator: 16-bit wrap-around, read as signed.
int16_t next_seed(int16_t seed) {
    return static_cast<int16_t>(
        static_cast<uint16_t>(uint32_t(uint16_t(seed)) * kGenMul + kGenAdd));
}

int16_t low_pass(cng_struct* c, int16_t w) {
    int16_t* h = c->cng_lp_hist;
    for (int j = kLpTaps - 1; j > 0; --j) h[j] = h[j - 1];
    h[0] = w;
    int32_t acc = 0;
    for (int j = 0; j < kLpTaps; ++j) acc = zfx::mac_q15_q31(acc, c->cng_lp[j], h[j]);
    return zfx::round_q31_q15(acc);
}

// Biquad with Q14 coefficients; history y[n-1], y[n-2], x[n], x[n-1], x[n-2].
int16_t high_pass(cng_struct* c, int16_t x) {
    int16_t* h = c->cng_hp_hist;
    const int16_t* k = c->cng_hp;
    h[4] = h[3];
    h[3] = h[2];
    h[2] = x;
    int32_t acc = 0;
    for (int j = 0; j < 5; ++j) acc = zfx::mac_q15_q31(acc, k[j], h[j]);
    const int16_t y = zfx::sat_q15(2 * int32_t(zfx::round_q31_q15(acc)));
    h[1] = h[0];
    h[0] = y;
    return y;
}

// y[n] = h + a (y[n-1] - h) + b (y[n-2] - h), the correction truncated to 16 bits.
int16_t tilt(cng_struct* c, int16_t h) {
    int16_t* y = c->cng_tilt_y;
    int32_t acc = zfx::mul_q15_q31(c->cng_tilt_a, zfx::sub_q15(y[0], h));
    acc = zfx::mac_q15_q31(acc, c->cng_tilt_b, zfx::sub_q15(y[1], h));
    const int16_t out = zfx::add_q15(h, zfx::extract_h(acc));
    y[2] = y[1];
    y[1] = y[0];
    y[0] = out;
    return out;
}

// The generated frame scaled by (amp x s x scale) >> 6.
void scaled_noise(AEC_struct* aec, cng_struct* c, int32_t amp, int32_t scale) {
    fixed_white_noise_gen(c->cng_buf, aec);
    const int n = frame_samples(aec);
    for (int i = 0; i < n; ++i)
        c->cng_buf[i] = zfx::sat_q15((int64_t(amp) * scale * c->cng_buf[i]) >> 6);
}

int16_t nlp_gain_of(const AEC_struct* aec) {
    return zfx::sat_q15(aec->nlp.nlp_gain);
}

// ---- far-end variant: noise only while the far end talks ------------------------------

void far_end_noise(AEC_struct* aec, AEC2_struct* b2) {
    cng_struct* c = &b2->cng;
    const int nb = bands(aec);
    int32_t nsum = 0, wsum = 0;
    for (int b = 0; b < nb - 1; ++b) {
        const int32_t n = level_of(aec->noise2_sb[b]);
        nsum = zfx::add_q31(nsum, n);
        wsum = zfx::sat_q31(int64_t(wsum) + 2 * int64_t(n) * b2->esp.es_gain_out[b]);
    }
    const bool far_end = aec->fe_vad_rec.fe_active != 0;
    if (!far_end) {
        c->cng_level = nsum;  // the plain sum of the band floors
        b2->cng_level_reset = 0;
    }
    // The reset value is a Q16 level: read it in its plain form.
    const int32_t level = b2->cng_level_reset != 0 ? c->cng_level >> 16 : c->cng_level;
    int32_t amp = 0;
    if (aec->blk_count >= kCngStartBlocks && far_end) {
        const int32_t removed = (int32_t(zfx::round_q31_q15(wsum)) * nlp_gain_of(aec)) >> 15;
        if (level > removed) {
            const int32_t least = zfx::sat_q15(16 * int32_t(aec->cng_param));
            amp = std::max(level - removed, least);
        }
    }
    c->cng_amp = zfx::sat_q15(amp >> 4);
    scaled_noise(aec, c, c->cng_amp, 2);
}

// ---- continuous variant: noise at the level the suppression removed ----------------------

// Gain of the suppressed output: the mean gain of bands 1..8 (at least 8192)
// times the NLP gain, and the hold's gain when that runs.
int16_t output_gain(const AEC_struct* aec, const AEC2_struct* b2) {
    int32_t gsum = 0;
    for (int b = 1; b <= bands(aec) / 2; ++b)
        gsum = zfx::add_q31(gsum, 2 * int32_t(b2->esp.es_gain[b]));
    const int16_t g = zfx::sat_q15(std::max<int32_t>(gsum >> 4, kMinGainSum));
    int16_t out = zfx::sat_q15((2 * int64_t(g) * nlp_gain_of(aec)) >> 16);
    if (b2->es_set.es_smooth_off == 0)
        out = zfx::sat_q15((2 * int64_t(out) * b2->fsh.fsh_gain) >> 16);
    return out;
}

// The tracked level follows the noise floor: slowly while the far end talks,
// fast downwards, and upwards fast only once the canceller has settled and
// the near end is quiet.
void track_level(AEC_struct* aec, AEC2_struct* b2, int16_t noise) {
    cng_struct* c = &b2->cng;
    const int64_t target = int64_t(noise) * 65536;
    const bool above = target > c->cng_level;
    int32_t f;
    if (aec->fe_vad_rec.fe_active != 0)
        f = above ? 32702 : 32734;
    else if (!above)
        f = 32112;
    else
        f = aec->start_countdown > 0 || aec->ne_vad_rec.ne_blk_mask != 0 ? 32440 : 27852;
    int32_t level = zfx::sat_q31(target + ((int64_t(f) * (c->cng_level - target)) >> 15));
    if ((level >> 16) > kCngLevelCap)
        level = int32_t((uint32_t(kCngLevelCap) << 16) | (uint32_t(level) & 0xFFFF));
    c->cng_level = level;
    b2->cng_level_reset = 0;
}

void continuous_noise(AEC_struct* aec, AEC2_struct* b2) {
    cng_struct* c = &b2->cng;
    c->cng_out_gain = output_gain(aec, b2);
    int32_t nsum = 0;
    for (int b = 1; b <= bands(aec) - 2; ++b) nsum += level_of(aec->noise2_sb[b]);
    track_level(aec, b2, zfx::sat_q15(nsum));
    // The amplitude follows the share of the energy the suppression removed.
    const int32_t removed = zfx::kQ15Max - ((int32_t(c->cng_out_gain) * c->cng_out_gain) >> 15);
    c->cng_amp = zfx::sat_q15(removed + ((int64_t(c->cng_amp - removed) * kAmpSmooth) >> 16));
    const int32_t level = c->cng_level >> 16;
    const int16_t base = zfx::sat_q15(2 * int32_t(aec->cng_param)) < level
                             ? int16_t(level >> 1)
                             : zfx::sat_q15(int32_t(aec->cng_param));
    int16_t amp = zfx::mul_r_q15(c->cng_amp, base);
    if (aec->aec_handset_mode == 0) amp = std::max(amp, kLspkMinAmp);
    scaled_noise(aec, c, amp, 1);
}

// ---- NLP -----------------------------------------------------------------------------

// The frame's output envelope, at least 64.
void nlp_envelope(NLP_struct* n, const int16_t* out, int len) {
    int16_t env = n->nlp_env;
    for (int i = 0; i < len; ++i) env = zaec::track_q16(env, zfx::abs_q15(out[i]), 61604, 65208);
    n->nlp_env = std::max(env, kNlpEnvMin);
}

// Echo level of the frame: the linear echo estimate of bands 1..4 in the last block.
int16_t nlp_echo_level(const AEC_struct* aec) {
    const int k = zfx::clamp<int>(aec->blk_idx, 0, AEC_MAX_BLOCKS - 1);
    int32_t sum = 0;
    for (int b = 1; b <= 4; ++b)
        sum += zfx::shl_q15(aec->blk_band_stat[k][b].est_energy, aec->est_exp[b]);
    return static_cast<int16_t>(sum / 8);
}

// Gain target: the envelope against a threshold that rises with the far-end
// level, the more the quieter the background noise.
int16_t nlp_target(const AEC_struct* aec, const AEC2_struct* b2, int16_t echo) {
    int16_t L = b2->es_set.nlp_level;
    if (echo == 0 && (aec->dmnr_on_copy & 1) != 0) L = std::min(L, kNlpDualMicLevel);
    const int32_t quiet = 64 * (511 - (b2->cng.cng_level >> 16));
    const int16_t k = zfx::sat_q15(std::max<int32_t>(quiet, 0));
    const int16_t kL = zfx::mul_r_q15(k, L);
    const int16_t R = zfx::sat_q15(2 * int32_t(aec->fe_vad_rec.fe_env));
    const int16_t th = R > 4096 ? zfx::sat_q15(int32_t(L) + ((2 * int32_t(R) * kL) >> 16)) : L;
    const int16_t env = aec->nlp.nlp_env;
    if (th != 0 && env < th) return static_cast<int16_t>((int32_t(env) * 32768) / th);
    return zfx::kQ15Max;
}

}  // namespace

extern "C" {

void init_cng_parms(cng_struct* cng, AEC_struct* aec) {
    cng->cng_level = kCngLevelReset * 65536;
    if (aec != nullptr && aec->p_aec2 != nullptr && &aec->p_aec2->cng == cng)
        aec->p_aec2->cng_level_reset = 1;
    cng->cng_seed = kCngSeed;
    cng->cng_tilt_a = kTiltA;
    cng->cng_tilt_b = kTiltB;
    std::fill(std::begin(cng->cng_tilt_y), std::end(cng->cng_tilt_y), int16_t(0));
    cng->cng_amp = 0;
    cng->cng_out_gain = 0;
    std::fill(std::begin(cng->cng_buf), std::end(cng->cng_buf), int16_t(0));
    cng->cng_lp = low_flt;
    cng->cng_hp = high_flt_WB;
    std::fill(std::begin(cng->cng_lp_hist), std::end(cng->cng_lp_hist), int16_t(0));
    std::fill(std::begin(cng->cng_hp_hist), std::end(cng->cng_hp_hist), int16_t(0));
}

void fixed_white_noise_gen(int16_t* buf, AEC_struct* aec) {
    cng_struct* c = &aec->p_aec2->cng;
    const int n = frame_samples(aec);
    for (int i = 0; i < n; ++i) {
        c->cng_seed = next_seed(c->cng_seed);
        const int16_t x = low_pass(c, static_cast<int16_t>(c->cng_seed >> 8));
        buf[i] = aec->cng_lowpass_only != 0 ? x : tilt(c, high_pass(c, x));
    }
}

void comfort_noise_generate(int16_t*, AEC_struct* aec) {
    if (aec == nullptr || aec->p_aec2 == nullptr) return;
    if (aec->cng_fe_only != 0)
        far_end_noise(aec, aec->p_aec2);
    else
        continuous_noise(aec, aec->p_aec2);
}

void uplink_nlp(int16_t* out, AEC_struct* aec) {
    if (out == nullptr || aec == nullptr || aec->p_aec2 == nullptr) return;
    const AEC2_struct* b2 = aec->p_aec2;
    NLP_struct* n = &aec->nlp;
    const int len = frame_samples(aec);
    nlp_envelope(n, out, len);
    const int16_t echo = nlp_echo_level(aec);
    int16_t t = nlp_target(aec, b2, echo);
    int16_t g = nlp_gain_of(aec);
    if (aec->nlp_opt != 0) {
        g = zaec::track_q16(g, t, 49152, 58980);
    } else {
        if (echo == 0) t = zfx::kQ15Max;
        if (aec->es_opt == 0) g = zaec::track_q16(g, t, 58980, 57670);
    }
    n->nlp_target = t;
    if (b2->es_set.nlp_level != 0) {
        if (aec->es_opt == 0) {
            for (int i = 0; i < len; ++i) out[i] = zfx::mul_r_q15(out[i], g);
        } else {
            for (int i = 0; i + kNlpGroup <= len; i += kNlpGroup) {
                g = zaec::track_q16(g, t, 63898, 63570);
                for (int j = i; j < i + kNlpGroup; ++j) out[j] = zfx::mul_r_q15(out[j], g);
            }
        }
    }
    n->nlp_gain = g;
}

void add_comfort_noise(int16_t* out, AEC_struct* aec) {
    if (out == nullptr || aec == nullptr || aec->p_aec2 == nullptr) return;
    const int16_t* noise = aec->p_aec2->cng.cng_buf;
    const int n = frame_samples(aec);
    for (int i = 0; i < n; ++i) out[i] = zfx::add_q15(out[i], noise[i]);
}

}  // extern "C"
