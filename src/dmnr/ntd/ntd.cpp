// Noise-type detector: in blocks without speech, the 16 band magnitudes of
// microphone 1 normalised to unit norm and a level relative to the microphone
// gain form a 17-value feature; the mean of the last 32 is scored against four
// templates once per frame, and the best-scoring type is reported after a
// hold-off. The current type's control block (level offset, two gains) adapts
// the handset VADs' thresholds and the CB post-filter.
#include <algorithm>
#include <cstring>

#include "ZorSpeechEnh.h"
#include "cb/cb_fixed.h"
#include "dmnr/dmnr_kernels.h"
#include "dmnr/dmnr_lifecycle.h"
#include "dmnr/handset/abf_fixed.h"
#include "dmnr/ntd_struct.h"
#include "dsp/fixed_point.h"

extern "C" {

// clang-format off
const int16_t ntd_default_templates[NTD_TYPES][NTD_FEATURES] = {
    {-32767, 21891, 2162, 5835, -711, 7923, -1568, -6622, 1132, -318, -5066, -8248, -814, -5981, -1325, 933, 9272},
    {10829, -25080, 16187, 16110, 14716, 8519, 11974, 7308, -5930, 1590, 7053, 15499, 4681, 1894, -16439, -6615, 166},
    {15463, -8089, -16610, -20446, -9395, -9561, -11247, -11832, -4370, -1217, -4248, -8279, -9642, -13808, -9375, -3408, 14428},
    {6445, 11194, -1888, -1430, -4638, -6956, 867, 11139, 9371, -28, 2140, 931, 5876, 17861, 27221, 9004, -23971}};
// Gain codes in 2 dB steps: 0..7 = 0 to +14 dB, 8..15 = 0 to -14 dB (Q15 mantissa, exponent).
const int16_t ntd_gain_code_table[16][2] = {
    {32767, 0}, {20675, 1}, {26029, 1}, {32767, 1}, {20675, 2}, {26029, 2}, {32767, 2}, {20675, 3},
    {32767, 0}, {26029, 0}, {20675, 0}, {32767, -1}, {26029, -1}, {20675, -1}, {32767, -2}, {26029, -2}};
// clang-format on
const int16_t ntd_energy_thd_table[4] = {500, 1000, 2000, 4000};
const int16_t ntd_score_thd_table[4] = {12000, 14000, 16000, 18000};
const int16_t ntd_score_inc_table[4] = {320, 350, 380, 410};

}  // extern "C"

namespace {

constexpr int kBands = 16;
constexpr int kLevel = NTD_FEATURES - 1;  // index of the level feature
constexpr int kNone = 4;                  // no noise type
constexpr int16_t kHoldOff = 5000;
constexpr int16_t kHoldStep = 100;
constexpr int kCtrlWords = 120;

void default_templates(ntd_struct* n) {
    std::memcpy(n->ntd_templates, ntd_default_templates, sizeof n->ntd_templates);
}

void set_thresholds(ntd_struct* n) {
    n->ntd_energy_thd = ntd_energy_thd_table[n->ntd_idx_energy & 3];
    n->ntd_score_thd = ntd_score_thd_table[n->ntd_idx_score & 3];
    n->ntd_score_inc = ntd_score_inc_table[n->ntd_idx_step & 3];
    n->ntd_score_decay = 80;
}

// Control block of one type from its host word.
ntd_type_ctrl_struct type_ctrl(uint16_t w) {
    ntd_type_ctrl_struct c{};
    c.enable = w & 1u;
    const int32_t off = 500 * int32_t((w >> 1) & 7u);
    c.offset = static_cast<uint16_t>((w & 0x10u) != 0 ? -off : off);
    const int16_t* g1 = ntd_gain_code_table[(w >> 5) & 15u];
    const int16_t* g2 = ntd_gain_code_table[(w >> 9) & 15u];
    c.gain1_mant = static_cast<uint16_t>(g1[0]);
    c.gain1_exp = static_cast<uint16_t>(g1[1]);
    c.gain2_mant = static_cast<uint16_t>(g2[0]);
    c.gain2_exp = static_cast<uint16_t>(g2[1]);
    return c;
}

// The 17 features of the block: band magnitudes over the Euclidean norm, and
// about min(1, 8 N / gain).
void block_features(const ntd_struct* n, int16_t* f) {
    int16_t mag[kBands];
    int32_t T = 0;
    for (int b = 0; b < kBands; ++b) {
        const int32_t p = norm_r_shift_32(n->ntd_in[b], 1);
        mag[b] = zcb::sqrt_q15(uint32_t(p));
        T = zfx::add_q31(T, p);
    }
    const int16_t N = std::max<int16_t>(zcb::sqrt_q15(uint32_t(T)), 1);
    for (int b = 0; b < kBands; ++b)
        f[b] =
            mag[b] < 1 ? int16_t(0) : (mag[b] >= N ? int16_t(32767) : zdmnr::frac_q15(mag[b], N));
    const int16_t gain = n->ntd_gain;
    const int k = std::min(zfx::norm_q15(N), zfx::norm_q15(gain));
    const int16_t ns = zfx::mul_r_q15(zfx::shl_q15(N, k + n->ntd_level_shift), n->ntd_level_scale);
    const int16_t gs = zfx::shl_q15(gain, std::min(k, 16));
    if (ns < 1)
        f[kLevel] = 0;
    else if (gs == 0 || ns >= gs)
        f[kLevel] = 32767;
    else
        f[kLevel] = zdmnr::frac_q15(ns, gs);
}

// The template that correlates best with the mean feature (ties to the lower type).
int best_template(const ntd_struct* n) {
    int32_t c[NTD_TYPES];
    for (int t = 0; t < NTD_TYPES; ++t) {
        int32_t acc = 0;
        for (int j = 0; j < NTD_FEATURES; ++j)
            acc = zfx::add_q31(acc, zfx::mul_q15_q31(n->ntd_avg[j], n->ntd_templates[t][j]));
        c[t] = acc;
    }
    int best = 0;
    int32_t top = std::max(c[0], int32_t(0));
    for (int t = 1; t < NTD_TYPES; ++t) {
        if (c[t] > top) {
            best = t;
            top = c[t];
        }
    }
    return best;
}

// The type with the largest score, when that score reaches the threshold.
int candidate(const ntd_struct* n) {
    int best = 0;
    int16_t top = std::max<int16_t>(n->ntd_score[0], 0);
    for (int t = 1; t < NTD_TYPES; ++t) {
        if (n->ntd_score[t] > top) {
            best = t;
            top = n->ntd_score[t];
        }
    }
    return top >= n->ntd_score_thd ? best : kNone;
}

void score(ntd_struct* n, int best) {
    for (int16_t& s : n->ntd_score) s = static_cast<int16_t>(std::max(s - n->ntd_score_decay, 0));
    if (n->ntd_avg[kLevel] > n->ntd_energy_thd)
        n->ntd_score[best] =
            std::min(zfx::add_q15(n->ntd_score[best], n->ntd_score_inc), n->ntd_score_cap);
}

// A different candidate replaces the type after the hold-off; the same one
// restarts it.
void switch_type(ntd_struct* n, int cand) {
    if (cand == n->ntd_type) {
        n->ntd_switch_count = kHoldOff;
    } else if (n->ntd_switch_count != 0) {
        n->ntd_switch_count = static_cast<int16_t>(std::max(n->ntd_switch_count - kHoldStep, 0));
    } else {
        n->ntd_type = cand;
        n->ntd_switch_count = kHoldOff;
    }
}

}  // namespace

extern "C" {

void init_ntd_struct(ntd_struct* n) {
    if (n == nullptr) return;
    std::memset(n, 0, sizeof *n);
    n->ntd_on = 1;
    default_templates(n);
    set_thresholds(n);
    n->ntd_speech = 32767;
    n->ntd_gain = 32767;
    n->ntd_type = kNone;
    n->ntd_feat_scale = 1024;
    n->ntd_score_cap = 30000;
    n->ntd_level_scale = 32767;
    n->ntd_level_shift = 3;
    n->ntd_switch_count = kHoldOff;
}

void reset_ntd_struct(ntd_struct* n) {
    if (n == nullptr) return;
    zdmnr::clear(n->ntd_in);
    zdmnr::clear(n->ntd_avg);
    zdmnr::clear(n->ntd_ring);
    n->ntd_ring_pos = 0;
    zdmnr::clear(n->ntd_score);
    n->ntd_speech = 32767;
    n->ntd_gain = 32767;
    n->ntd_type = kNone;
    n->ntd_switch_count = kHoldOff;
    n->ntd_cur_ctrl = nullptr;
}

void update_ntd_struct(ntd_struct* n) {
    if (n != nullptr && n->ntd_on != 0) set_thresholds(n);
}

void set_ntd_ctrl(ntd_struct* n, const uint16_t* ctrl, uint32_t rate) {
    if (n == nullptr) return;
    if (ctrl == nullptr || ctrl[kCtrlWords - 1] != PARAM_VALID_TAG) {
        n->ntd_on = 0;
        return;
    }
    const uint16_t w0 = ctrl[0];
    n->ntd_on = rate == 8000 ? (w0 & 1u) : (rate == 16000 ? ((w0 >> 1) & 1u) : 0u);
    if (n->ntd_on == 0) return;
    n->ntd_idx_energy = (w0 >> 9) & 3u;
    n->ntd_idx_score = (w0 >> 11) & 3u;
    n->ntd_idx_step = (w0 >> 13) & 3u;
    for (int t = 0; t < NTD_TYPES; ++t) n->ntd_type_ctrl[t] = type_ctrl(ctrl[1 + t]);
    if ((w0 & 0x8000u) != 0) {
        for (int t = 0; t < NTD_TYPES; ++t)
            for (int j = 0; j < NTD_FEATURES; ++j)
                n->ntd_templates[t][j] = static_cast<int16_t>(ctrl[51 + NTD_FEATURES * t + j]);
    } else {
        default_templates(n);
    }
}

int32_t ntd_update_input_feature(ntd_struct* n) {
    if (n == nullptr || n->ntd_on == 0) return 0;
    int16_t f[NTD_FEATURES];
    block_features(n, f);
    if (n->ntd_speech > 7) return 0;
    const int pos = zfx::clamp<int32_t>(n->ntd_ring_pos, 0, NTD_RING - 1);
    for (int j = 0; j < NTD_FEATURES; ++j) {
        const int16_t v = zfx::mul_r_q15(f[j], n->ntd_feat_scale);
        n->ntd_avg[j] = zfx::sat_q15(int32_t(n->ntd_avg[j]) - n->ntd_ring[pos][j] + v);
        n->ntd_ring[pos][j] = v;
    }
    n->ntd_ring_pos = (pos + 1) % NTD_RING;
    return 0;
}

int32_t ntd_update_output_type(ntd_struct* n) {
    if (n == nullptr || n->ntd_on == 0) return 0;
    const int best = best_template(n);
    if (n->ntd_speech < 8) {
        score(n, best);
        switch_type(n, candidate(n));
    }
    if (n->ntd_type < 0 || n->ntd_type > kNone) n->ntd_type = kNone;
    n->ntd_cur_ctrl = n->ntd_type < kNone ? &n->ntd_type_ctrl[n->ntd_type] : nullptr;
    return 0;
}

ntd_type_ctrl_struct* ntd_get_current_spec(ntd_struct* n) {
    if (n == nullptr || n->ntd_on == 0 || n->ntd_cur_ctrl == nullptr ||
        n->ntd_cur_ctrl->enable == 0)
        return nullptr;
    return n->ntd_cur_ctrl;
}

}  // extern "C"
