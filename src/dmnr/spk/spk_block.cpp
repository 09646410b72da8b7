// The loudspeaker beamformer's block chain: the one-block history of both
// microphones, the every-6th-block noise-floor trackers, the level VADs, and
// ABF_SB_spk's sequence: band powers and ratios, the voice-tracking VAD, the
// blocking matrix, the post-filter's gain scale, the main-microphone selection
// and the spatial filter (or the delayed microphone 1). The output replaces the
// main routine's microphone-1 block.
#include <algorithm>
#include <cstring>

#include "cb/cb_fixed.h"
#include "dmnr/handset/abf_stages.h"
#include "dmnr/spk/spk_stages.h"
#include "mainroutine/mr_struct.h"

extern "C" {

// The entries repeat with period four, so band 0 and band 4 both give 4 and band 5 gives 6.
// ABF_FFT_Swap_spk passes the entry to pivot_reorder.
const int16_t ABF_CB_swap_table_spk[16] = {4, 6, 0, 2, 4, 6, 0, 2, 4, 6, 0, 2, 4, 6, 0, 2};

}  // extern "C"

namespace {

using zdmnr::smooth_q15;
using zdmnr::track;

constexpr int kBands = DMNR_BANDS;
constexpr int16_t kQ15One = 32767;
constexpr int16_t kLoudLevel = 1332;  // pf_noise_level above which the call counts as loud
constexpr int16_t kVtSpeech = 8192;   // vt_vad_prob above which speech is likely
// The cap bounds how long an old preference can last: a vote count at 510 is back at 0 after 510
// opposing votes.
constexpr uint16_t kVotesMax = 510;

// Words of a block the chain copies (n_words, at most 32).
int block_words(const DMNR_spk_bankB* b) {
    // block_history and output_copy take their lengths from here, so a bad n_words cannot stretch
    // either copy past DMNR_BLK_WORDS, and a negative one copies nothing.
    return zfx::clamp<int>(b->n_words, 0, DMNR_BLK_WORDS);
}

// The band power 2 (floor(re / 2)^2 + floor(im / 2)^2).
int32_t half_power(uint32_t w) {
    return norm_r_shift_32(w, 1);
}

// Smoothed power of one band with a floor.
int32_t band_power(int32_t old, uint32_t w, int32_t floor) {
    // 29490 / 32768 keeps about 0.9 of the old power. The floor comes after the smoothing because
    // these powers are later divisors in ratio16: silence settles at the floor, not at 0.
    return std::max(smooth_q15(old, half_power(w), 29490), floor);
}

// The smoothed quarter-power sum of bands 5..8.
int32_t high_band_power(int32_t old, const uint32_t* x, int32_t floor) {
    int32_t sum = 0;
    // Quartering before the addition makes the sum the mean of the four bands and leaves it
    // headroom.
    for (int k = 5; k <= 8; ++k) sum = zfx::add_q31(sum, half_power(x[k]) >> 2);
    return std::max(smooth_q15(old, sum, 29490), floor);
}

// The smoothed means of a microphone's band indicators over bands 0..7 and 8..15.
void level_means(const int16_t* band, int16_t* lo, int16_t* hi) {
    // A mean below its new value moves halfway at once, a mean above it keeps 0.8. From 0 towards
    // 20000 one block gives about 10000, from 20000 towards 0 about 16000, so speech is noticed
    // quickly and released more slowly.
    const int16_t m_lo = zdmnr::band_mean(band, 0, 8, 8192);
    const int16_t m_hi = zdmnr::band_mean(band, 8, 16, 8192);
    *lo = *lo < m_lo ? zdmnr::mix(*lo, 16383, m_lo, 16383) : zdmnr::mix(*lo, 26214, m_lo, 6553);
    *hi = *hi < m_hi ? zdmnr::mix(*hi, 16383, m_hi, 16383) : zdmnr::mix(*hi, 26214, m_hi, 6553);
}

// ---- adaptive_beamforming_spk steps ---------------------------------------------------------

struct Block {
    MR_sb_struct* ws;
    DMNR_spk_bankB* b;
    int words;
};

// This has to precede output_copy, which writes the beamformer output over cur_mic1_out. Taken
// later, the history would hold processed signal instead of the microphone.
void block_history(const Block& k) {
    const MR_blk_slots& slots = k.ws->MR_cur_blk;
    zdmnr::take_blocks(k.b, slots.cur_mic1_out, slots.cur_mic2_out, k.words);
}

void noise_floors(const Block& k) {
    DMNR_spk_bankB* b = k.b;
    // Microphone 1's record holds the one block counter that gates both trackers, so the two
    // floors are updated in the same block. Counts 1 to 5 return early.
    b->aslr_mic1.blk_count6 = static_cast<uint16_t>(b->aslr_mic1.blk_count6 + 1);
    if (b->aslr_mic1.blk_count6 < 6) return;
    sb_ASLR_noise_esti_spk(&b->aslr_mic1, b->mic1_prev, b);
    sb_ASLR_noise_esti_spk(&b->aslr_mic2, b->mic2_prev, b);
}

// Runs after noise_floors so that a floor refreshed in this block is the one the levels are
// compared with. Both steps read the previous block, the same one ABF_SB_spk passes on when the
// spatial filter is skipped.
void level_vads(const Block& k) {
    DMNR_spk_bankB* b = k.b;
    DMNR_mic1_VAD_spk(b->mic1_prev, b->aslr_mic1.noise_floor, b);
    DMNR_mic2_VAD_spk(b->mic2_prev, b->aslr_mic2.noise_floor, b);
}

void output_copy(const Block& k) {
    std::memcpy(k.ws->MR_cur_blk.cur_mic1_out, k.b->abf_out, sizeof(uint32_t) * size_t(k.words));
}

}  // namespace

extern "C" {

void adaptive_beamforming_spk(MR_sb_struct* ws, DMNR_spk_bankB* b, int16_t fe_flag,
                              int16_t fe_vad_long, int16_t fsh_frame) {
    // On this return the microphone-1 block is left as it came, so the signal passes through
    // unprocessed.
    if (ws == nullptr || !zdmnr::spk_carved(b)) return;
    const Block k{ws, b, block_words(b)};
    block_history(k);
    noise_floors(k);
    level_vads(k);
    // The flags must be stored before ABF_SB_spk: Cal_mic_selection_spk reads fe_vad_long there
    // and would otherwise act on the previous block's value.
    b->fe_flag = fe_flag;
    b->fe_vad_long = fe_vad_long;
    b->fsh_frame = fsh_frame;
    ABF_SB_spk(b);
    output_copy(k);
}

void ABF_SB_spk(DMNR_spk_bankB* b) {
    // The order carries data. The powers and ratios feed the microphone selection, and
    // VT_VAD_process refreshes vt_vad_prob before calc_PF_gain_modifier tests it.
    Cal_parameter_1_spk(b);
    VT_VAD_process(b);
    ABM_process(b);
    calc_PF_gain_modifier(b);
    if (b->mic_sel_on == 1) Cal_mic_selection_spk(b);
    // The spatial filter needs a usable microphone 2. Since mic2_block_prob rises with factor 0.8
    // and falls with 0.97, four blocked blocks in a row from 0 reach 0.59 and switch the filter
    // off, while about 23 clear blocks are needed to come back from full scale.
    if (b->spk_sf_on != 0 && b->vt.mic2_block_prob < 16384)
        spatial_filter_spk(b);
    else
        std::memcpy(b->abf_out, b->mic1_prev, sizeof(uint32_t) * kBands);
    // The count wraps from 2^31 - 1 to 0; its low bits run on without a jump.
    b->blk_count = static_cast<int32_t>((uint32_t(b->blk_count) + 1u) & 0x7FFFFFFFu);
}

void sb_ASLR_noise_esti_spk(sb_aslr_spk_rec* r, const uint32_t* x, DMNR_spk_bankB*) {
    sb_ASLR_noise_esti(r, x, nullptr);
}

void DMNR_mic1_VAD_spk(const uint32_t* x, const uint16_t* floor, DMNR_spk_bankB* b) {
    zdmnr::level_bands(x, floor, b->vad1_mag, b->vad1_band, nullptr);
    level_means(b->vad1_band, &b->vad1_lo, &b->vad1_hi);
    PF_spk* pf = b->pf;
    // The post-filter's own copies rise halfway per block. The band-1 copy then decays by only
    // about 2 % a block (32000), the low-band copy by 20 % (26214), so band 1 is remembered much
    // longer.
    const int16_t b1 = b->vad1_band[1];
    pf->pf_vad_b1 = track(pf->pf_vad_b1, b1, pf->pf_vad_b1 < b1 ? 16384 : 32000);
    pf->pf_vad_lo = track(pf->pf_vad_lo, b->vad1_lo, pf->pf_vad_lo < b->vad1_lo ? 16384 : 26214);
}

void DMNR_mic2_VAD_spk(const uint32_t* x, const uint16_t* floor, DMNR_spk_bankB* b) {
    zdmnr::level_bands(x, floor, b->vad2_mag, b->vad2_band, nullptr);
    level_means(b->vad2_band, &b->vad2_lo, &b->vad2_hi);
}

void Cal_parameter_1_spk(DMNR_spk_bankB* b) {
    const uint32_t* x1 = b->mic1_cur;
    const uint32_t* x2 = b->mic2_cur;
    // Slow-rise, fast-fall powers of microphone-1 bands 1..7, and the band-2 tone test.
    for (int k = 1; k <= 7; ++k) {
        // Rising powers keep 0.99 of the old value and falling ones 0.9, so a short burst hardly
        // lifts a band while a steady tone builds up.
        const int32_t p = half_power(x1[k]);
        b->lb_pow_mic1[k] = smooth_q15(b->lb_pow_mic1[k], p, b->lb_pow_mic1[k] < p ? 32439 : 29490);
    }
    const int32_t* lb = b->lb_pow_mic1;
    // Band 2 must exceed roughly eight times the sum of the six other bands. With lb[2] = 1003 and
    // the others summing to 100, d = 125 - 77 = 48 and the flag is set; with the others at 125, d
    // = 125 - 102 = 23 and it is not.
    int32_t others = -23;
    for (int k : {1, 3, 4, 5, 6, 7}) others = zfx::add_q31(others, lb[k]);
    const int32_t d = zfx::sub_q31(zfx::sub_q31(lb[2], 3) >> 3, others);
    b->tone_b2_flag = d > 25 ? 1 : 0;

    b->b1_pow_mic1 = band_power(b->b1_pow_mic1, x1[1], 32);
    b->b1_pow_mic2 = band_power(b->b1_pow_mic2, x2[1], 32);
    // Microphone 1 is divided by 32 first, which leaves room for it to be much the stronger: equal
    // powers give 1/32, about 1024 in Q15. The floor of 32 keeps the shifted numerator at 1 or
    // more.
    b->b1_ratio = ratio16(b->b1_pow_mic1 >> 5, b->b1_pow_mic2);
    b->b0_pow_mic1 = band_power(b->b0_pow_mic1, x1[0], 32);
    b->b0_pow_mic2 = band_power(b->b0_pow_mic2, x2[0], 32);
    b->b0_ratio_21 = ratio16(b->b0_pow_mic2, b->b0_pow_mic1);
    b->b0_ratio_12 = ratio16(b->b0_pow_mic1, b->b0_pow_mic2);
    // The unequal floors decide the result in silence: 1 against 16 gives a ratio of 1/16, not 1.
    b->hb_pow_mic1 = high_band_power(b->hb_pow_mic1, x1, 1);
    b->hb_pow_mic2 = high_band_power(b->hb_pow_mic2, x2, 16);
    b->hb_ratio = ratio16(b->hb_pow_mic1, b->hb_pow_mic2);
}

void VT_VAD_process(DMNR_spk_bankB* b) {
    // Both counters restart at their full length while their flag is up and count down once it
    // drops, so gaps of up to 160 or 80 blocks are bridged.
    vt_rec& vt = b->vt;
    if (vt.vt_direction_flag > 0)
        vt.vt_hold_dir = 160;
    else if (vt.vt_hold_dir > 0)
        --vt.vt_hold_dir;
    if (vt.abm_dom_flag > 0)
        vt.vt_hold_abm = 80;
    else if (vt.vt_hold_abm > 0)
        --vt.vt_hold_abm;
    const bool peak = b->vt_vad_prob_thd <= zfx::extract_h(vt.vt_gcc_peak);
    // A recent direction hit counts by itself, whereas a blocking-matrix hit counts only while
    // vt_abm_gate_off is 0. Either still needs a correlation peak in this very block.
    const bool held = vt.vt_hold_dir > 0 || (vt.vt_hold_abm > 0 && b->vt_abm_gate_off == 0);
    const int16_t T = peak && held ? kQ15One : 0;
    const int16_t P = vt.vt_vad_prob;
    // From 0, two positive blocks give about 0.36 of full scale, above the 8192 that later stages
    // take as speech. From full scale it takes about 14 negative blocks to fall below it.
    vt.vt_vad_prob = track(P, T, P < T ? 26214 : 29490);
}

void calc_PF_gain_modifier(DMNR_spk_bankB* b) {
    PF_spk* pf = b->pf;
    if (b->auto_loud == 1) {
        // pf_noise_level is a slow up-down count kept by calc_PF_Pre_parameters, not a power. It
        // is capped at 6000, so leaving the loud state from the cap takes 4668 downward steps.
        if (pf->pf_noise_level > kLoudLevel) {
            b->loud_mode = b->loud_mode_alt;
            pf->pf_hmin = pf->pf_hmin_loud;
        } else {
            b->loud_mode = b->loud_mode_cfg;
            pf->pf_hmin = pf->pf_hmin_normal;
        }
    }
    const bool speech = b->vt.vt_vad_prob > kVtSpeech;
    if (b->vt_scale_on != 0) {
        // The scale is Q13, with 8192 as 1.0: about 3.98 in speech and 2.83 otherwise. The return
        // means that loud_mode and quiet_unity have no effect on the scale in this setting.
        pf->pf_gain_scale = speech ? 32612 : 23198;
        return;
    }
    static const int16_t loud_speech[4] = {0, 14637, 20675, 32767};
    static const int16_t loud_quiet[4] = {0, 10976, 13045, 8192};
    const uint16_t mode = b->loud_mode;
    // Mode 0 matches neither table and leaves the scale at its last value. In mode 3 speech gets
    // about 4.0 and pauses 1.0, so the boost does not lift the noise between words.
    if (mode >= 1 && mode <= 3) pf->pf_gain_scale = speech ? loud_speech[mode] : loud_quiet[mode];
    if (!speech && b->quiet_unity == 1) pf->pf_gain_scale = 8192;
}

void Cal_mic_selection_spk(DMNR_spk_bankB* b) {
    // A microphone counts as active if its low-band speech mean and its band-1 power both pass,
    // which keeps noise alone from voting.
    const bool a1 = b->vad1_lo > b->mic_sel_vad_thd && b->b1_pow_mic1 > b->mic_sel_pd_thd_fb;
    const bool a2 = b->vad2_lo > b->mic_sel_vad_thd && b->b1_pow_mic2 > b->mic_sel_pd_thd_fb;
    // While the long far-end flag is set, neither votes nor selection change, since loudspeaker
    // echo would bias the comparison.
    if (b->fe_vad_long != 0) return;
    if (a1 || a2) {
        // Microphone 2 gets the vote when microphone 1 is relatively weak in band 1 and in the
        // high bands together, or when the band-0 ratio of microphone 2 to 1 lies below its
        // threshold.
        const bool for_mic2 =
            (b->b1_ratio < b->mic_sel_pd_thd_lb && b->hb_ratio < b->mic_sel_pd_thd_hb) ||
            b->b0_ratio_21 < b->mic_sel_pd_b_a_thd;
        uint16_t& up = for_mic2 ? b->mic_sel_vote2 : b->mic_sel_vote1;
        uint16_t& down = for_mic2 ? b->mic_sel_vote1 : b->mic_sel_vote2;
        up = static_cast<uint16_t>(std::min<int>(up + 1, kVotesMax));
        down = static_cast<uint16_t>(std::max<int>(down - 1, 0));
    }
    // Microphone 1 is tested first and wins if both counts pass. With thresholds of 200 and vote2
    // at 510, 201 votes for microphone 1 select it although vote2 is still 309. If neither count
    // passes, the last choice stands.
    if (b->mic_sel_vote1 > b->mic_sel_speed_thd1) {
        if (b->sel_main_mic != DMNR_MAIN_MIC1) b->mic_switch_flag = 1;
        b->sel_main_mic = b->sel_main_mic_req = DMNR_MAIN_MIC1;
    } else if (b->mic_sel_vote2 > b->mic_sel_speed_thd2) {
        b->sel_main_mic = b->sel_main_mic_req = DMNR_MAIN_MIC2;
    }
}

int16_t ratio16(int32_t n, int32_t d) {
    return q15_ratio(n, d);
}

void ABF_FFT_Swap_spk(uint32_t* x, int16_t, int16_t band) {
    zdmnr::pivot_reorder(x, ABF_CB_swap_table_spk[band & 15]);
}

}  // extern "C"
