// Restart of the canceller on a change of the main microphone. The echo path
// seen through the other microphone has nothing in common with the one the
// filters learnt, so every filter, the noise and double-talk statistics, the
// comfort noise and the suppressor's gains start again; the band filters take
// the power biases of the new microphone and the suppressor's start-up hold
// runs again. The reverb filter keeps its state. Beside them stand the
// coefficient moves and the rounding that no stage calls.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "aec/aec_bfp.h"
#include "aec/aec_es.h"
#include "aec/aec_lifecycle.h"
#include "aec/aec_ul_stages.h"
#include "dsp/fixed_point.h"
#include "mainroutine/mr_struct.h"

namespace {

constexpr int16_t kZeroExp = -15;
constexpr int16_t kFeCountdown = 4000;
constexpr int16_t kStartCountdown = 100;
constexpr uint16_t kHoldMic2 = 350, kHoldMic1 = 315;
constexpr int16_t kErlLow = 1024, kErlNormal = 8192;
constexpr int kCoefs = 16;  // coefficients a move or a set covers

template <typename T, size_t N>
void clear(T (&arr)[N]) {
    std::memset(arr, 0, sizeof arr);
}

// Every filter of the canceller and of the microphone-2 canceller
// empty, the shadow at its start set-up.
void empty_filters(AEC_struct* a) {
    const int cap = zaec::filter_capacity(a);
    init_sb_nlms(&a->shadow, num_taps_shadow, sb_pwr_bias_shadow);
    clear(a->noise_sb);
    clear(a->noise_cnt);
    clear(a->noise2_sb);
    if (AEC2_struct* b = a->p_aec2) {
        clear(b->mic2_hist);
        clear(b->mic2_coef);
        std::fill(std::begin(b->mic2_coef_exp), std::end(b->mic2_coef_exp), kZeroExp);
        clear(b->mic2_pwr);
    }
    for (int j = 0; j < AEC_NUM_BANDS; ++j) {
        zaec::clear_taps(a->band_coef[j], a->band[j].taps, cap);
        zaec::clear_taps(a->band_hist[j], a->band[j].taps, cap);
        a->band[j].coef_exp = kZeroExp;
    }
    zaec::clear_taps(a->shadow_coef, a->shadow.taps, cap);
    zaec::clear_taps(a->shadow_hist, a->shadow.taps, cap);
    a->shadow.coef_exp = kZeroExp;
    for (int i = 0; i < 2; ++i) {
        zaec::clear_taps(a->add_shadow_coef[i], a->add_shadow[i].taps, cap);
        zaec::clear_taps(a->add_shadow_hist[i], a->add_shadow[i].taps, cap);
        a->add_shadow[i].coef_exp = kZeroExp;
    }
    clear(a->st_coef);
    for (SB_NLMS_struct& f : a->st_shadow) f.coef_exp = kZeroExp;
}

// The double-talk, echo-path-change and SER working words.
void clear_control(AEC_struct* a) {
    a->pre_ser = a->ser_s = a->nser = 0;
    clear(a->st_hist);
    clear(a->st_ref_ring);
    clear(a->st_fe_ring);
    clear(a->epc_band);
    a->epc_count = a->epc_count2 = 0;
    a->epc_dt_cnt = 0;
    clear(a->epc_dt_cnt_add);
}

// The suppressor's echo estimates and output magnitudes.
void clear_echo_estimates(AEC2_struct* b) {
    clear(b->es_echo_slow);
    std::fill(std::begin(b->es_echo_slow_exp), std::end(b->es_echo_slow_exp), kZeroExp);
    clear(b->nl_echo);
    clear(b->esp.es_out_mag);
}

// The block statistics the canceller smooths.
void clear_block_statistics(AEC_struct* a) {
    for (auto& blk : a->blk_band_stat)
        for (aec_band_stat& st : blk) {
            st.ref_mag = 0;
            st.mic_energy = st.est_energy = st.err_energy = 0;
        }
    std::fill(std::begin(a->mic_exp), std::end(a->mic_exp), kZeroExp);
    std::fill(std::begin(a->est_exp), std::end(a->est_exp), kZeroExp);
    std::fill(std::begin(a->err_exp_sb), std::end(a->err_exp_sb), kZeroExp);
}

// The per-block flags.
void clear_block_flags(AEC_struct* a) {
    for (int16_t* arr :
         {a->epc_blk, a->dt_blk, a->dt_seen_blk, a->fe_vad_blk, a->fe_level_blk, a->fe_run_blk})
        std::fill(arr, arr + AEC_MAX_BLOCKS, int16_t(0));
}

// The restart shared by the handset and the loudspeaker switch, in its order.
void restart_canceller(AEC_struct* a) {
    AEC2_struct* b = a->p_aec2;
    empty_filters(a);
    clear_control(a);
    if (b != nullptr) {
        clear_echo_estimates(b);
        init_cng_parms(&b->cng, a);
    }
    clear_block_statistics(a);
    if (b != nullptr) init_esp_parms(&b->esp, a);
    clear_block_flags(a);
}

// The echo-path gain of band j starts again at g, normalised from exponent 0.
// Every block takes it: the canceller carries each block's gain from the
// block before, block 0's from the last block of the previous frame, so a
// start value in block 0 alone would be overwritten at the next block 0.
void start_erl_gain(AEC_struct* a, int j, int16_t g) {
    int16_t e = 0;
    normalize_fun(&g, &e);
    a->erl_exp[j] = e;
    for (auto& blk : a->blk_band_stat) blk[j].erl_gain = g;
}

// The new microphone's start: countdowns, the suppressor's start-up hold and
// echo update, the band filters with the new biases and their echo-path gains
// at erl_start (0 keeps the gains as they are).
void start_microphone(AEC_struct* a, uint16_t hold, uint16_t echo_update, const uint16_t* bias,
                      int16_t erl_start) {
    a->fe_countdown = kFeCountdown;
    a->start_countdown = kStartCountdown;
    if (a->p_aec2 != nullptr) a->p_aec2->es_hold_left = hold;
    a->es_echo_update_on = echo_update;
    for (int j = 0; j < AEC_NUM_BANDS; ++j) {
        init_sb_nlms(&a->band[j], num_taps[j], bias[j]);
        if (erl_start != 0) start_erl_gain(a, j, erl_start);
    }
}

// The shadow's bias follows band 1's.
void shadow_bias(AEC_struct* a) {
    a->shadow.pwr_bias =
        static_cast<uint16_t>(std::min<int32_t>(3 * int32_t(a->band[1].pwr_bias) / 2, 65535));
}

int16_t erl_start_value(const AEC_struct* a) {
    return a->tcl_low_init != 0 ? kErlLow : kErlNormal;
}

}  // namespace

extern "C" {

void Switch_ECrelated(AEC_struct* aec, MR_sb_struct* mr_sb) {
    if (aec == nullptr || mr_sb == nullptr) return;
    restart_canceller(aec);
    ++mr_sb->mic_phase;
    if (mr_sb->mic_phase == 2) {
        // Microphone 2 became the main one.
        start_microphone(aec, kHoldMic2, 1, sb_pwr_bias, aec->tcl_low_init != 0 ? kErlLow : 0);
    } else if (mr_sb->mic_phase >= 3) {
        // Microphone 1 is the main one again.
        mr_sb->mic_phase = 0;
        start_microphone(aec, kHoldMic1, 0, sb_pwr_bias_normal, erl_start_value(aec));
    }
    shadow_bias(aec);
}

void Switch_SPK_ECrelated(AEC_struct* aec, MR_sb_struct* mr_sb) {
    if (aec == nullptr || mr_sb == nullptr) return;
    restart_canceller(aec);
    start_microphone(aec, kHoldMic2, 1, sb_pwr_bias, erl_start_value(aec));
    shadow_bias(aec);
    mr_sb->mic_phase = uint16_t(mr_sb->mic_phase + 1 >= 3 ? 0 : mr_sb->mic_phase + 1);
}

void Switch_coef(aec_cplx16* src, int16_t* src_exp, aec_cplx16* dst, int16_t* dst_exp) {
    if (src == nullptr || src_exp == nullptr || dst == nullptr || dst_exp == nullptr) return;
    if (src != dst) std::memmove(dst, src, sizeof(aec_cplx16) * kCoefs);
    *dst_exp = *src_exp;
    if (src != dst) std::memset(src, 0, sizeof(aec_cplx16) * kCoefs);
    *src_exp = kZeroExp;
}

void Set_coefValue(aec_cplx16* dst, int16_t* dst_exp, const aec_cplx16* src, int16_t e) {
    if (dst == nullptr || dst_exp == nullptr || src == nullptr) return;
    if (dst != src) std::memmove(dst, src, sizeof(aec_cplx16) * kCoefs);
    *dst_exp = e;
}

int16_t round_s(float x) {
    if (!(x < 32767.0f)) return x != x ? 0 : zfx::kQ15Max;
    if (x <= -32768.0f) return zfx::kQ15Min;
    return static_cast<int16_t>(std::round(x));
}

}  // extern "C"
