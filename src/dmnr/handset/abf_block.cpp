// The handset beamformer's block chain: block histories, speech-band
// equalising, the every-6th-block noise-floor trackers, the level VADs of both
// microphones and their difference, the stage sequence ABF_SB, the output copy,
// the sub-band post-filter and the CB's noise reference. The chain works one
// block late: the VADs, trackers and fixed beam see the previous blocks.
#include <algorithm>
#include <cstring>

#include "dmnr/handset/abf_fixed.h"
#include "dmnr/ntd_struct.h"
#include "mainroutine/mr_struct.h"

namespace {

using zdmnr::im;
using zdmnr::mag1;
using zdmnr::mix;
using zdmnr::re;

// Takes one block of packed band values from the microphone slots of the workspace to the output
// slot. adaptive_beamforming sets the order: it takes the input, refreshes the noise floors, turns
// levels into indicators and calls ABF_SB, whose result in abf_out replaces the microphone 1 input
// before the reference is chosen band by band. The steps communicate through DMNR_bankB, so moving
// one changes which block's values the next one reads.
constexpr int kBands = DMNR_BANDS;
constexpr int16_t kBandDecay = 12000;  // per-block decay of the band indicators
constexpr int16_t kBandStep = 10383;   // rise per step above the floor

// Words of a block the chain copies (n_words, at most 32).
int block_words(const DMNR_bankB* s) {
    return zfx::clamp<int>(s->blk_words, 0, DMNR_BLK_WORDS);
}

bool wide_level_option(const DMNR_bankB* s) {
    return s->cds.wa_on == 1 && s->cds.wa_aslr_on == 1;
}

// A band indicator: decays, then rises once per threshold the value exceeds.
int16_t band_indicator(int16_t ind, bool above1, bool above2) {
    // The decay factor is 12000 / 32768, about 0.37, so a steady input settles near 16382 with one
    // threshold passed and near 32765 with both.
    int16_t v = zfx::mul_r_q15(ind, kBandDecay);
    if (above1) v = zfx::add_q15(v, kBandStep);
    if (above2) v = zfx::add_q15(v, kBandStep);
    return v;
}

using zdmnr::band_mean;
using zdmnr::level_bands;

// The low-band mean (smoothed) and the high-band mean of a microphone's indicators.
void level_summaries(const int16_t* band, int16_t* lo, int16_t* hi) {
    const int16_t mean_lo = band_mean(band, 0, 8, 8192);
    *hi = band_mean(band, 8, 16, 8192);
    *lo = *lo < mean_lo ? mix(*lo, 16383, mean_lo, 16383) : mix(*lo, 26214, mean_lo, 6553);
}

// Noise tracking of microphone 1 (bands 1..15) while the DMNR VAD of the
// previous block says no speech, and the level flags.
void noise_tracking(const uint32_t* x, DMNR_bankB* s) {
    const bool quiet = s->dmnr_vad <= 7;
    int32_t P = 0, N = 0;
    for (int b = 1; b < kBands; ++b) {
        const int32_t p = norm_r_shift_32(x[b], 0);
        // The band's own indicator, already updated for this block, must be low as well. A band
        // that fails keeps its old noise power, which still counts in N.
        if (quiet && s->vad1_band[b] <= 2047)
            s->noise_pow[b] = zdmnr::smooth(s->noise_pow[b], p, zdmnr::kC125);
        P = zfx::add_q31(P, p);
        N = zfx::add_q31(N, s->noise_pow[b]);
    }
    // A quarter of the old sum plus three quarters of the new: 400 and 800 give 100 + 600 = 700.
    // Speech freezes this sum but not the power sum below.
    if (s->dmnr_vad < 8) s->noise_sum_sm = zfx::add_q31(s->noise_sum_sm >> 2, N - (N >> 2));
    s->pow_sum_sm = zfx::add_q31(s->pow_sum_sm >> 2, P - (P >> 2));
    s->loud_in_quiet = (s->noise_sum_sm < s->QVAL_NOISE_THD && s->pow_sum_sm > s->QVAL_POWER_THD);
    s->high_snr = s->noise_sum_sm < int32_t(s->SF_highSNR_thd) ? 1 : 0;
}

// ---- adaptive_beamforming steps ------------------------------------------------------

struct Block {
    MR_sb_struct* ws;
    DMNR_bankB* s;
    int words;
};

// Has to precede output_copy, which overwrites cur_mic1_out with the result.
void block_history(const Block& k) {
    const MR_blk_slots& slots = k.ws->MR_cur_blk;
    zdmnr::take_blocks(k.s, slots.cur_mic1_out, slots.cur_mic2_out, k.words);
}

// Scales in place by a Q15 gain, which can only attenuate: 16384 halves both parts. The gain is
// read as signed, so it has to stay at or below 32767.
void equalise(cplx16* v, uint16_t gain) {
    if (v == nullptr) return;
    const auto g = static_cast<int16_t>(gain);
    v->re = zfx::mul_r_q15(v->re, g);
    v->im = zfx::mul_r_q15(v->im, g);
}

uint32_t packed(const cplx16* v) {
    return v != nullptr ? zdmnr::pack(v->re, v->im) : 0u;
}

void speech_band_pair(const Block& k) {
    DMNR_bankB* s = k.s;
    const MR_blk_slots& slots = k.ws->MR_cur_blk;
    equalise(slots.cur_sband_mic1, s->agc_comp.gc_gain1);
    equalise(slots.cur_sband_mic2, s->agc_comp.gc_gain2);
    // The old value is saved before it is replaced; the new one is already equalised, as the slots
    // were changed in place.
    s->sband1_prev = s->sband1_cur;
    s->sband1_cur = packed(slots.cur_sband_mic1);
    s->sband2_prev = s->sband2_cur;
    s->sband2_cur = packed(slots.cur_sband_mic2);
}

void noise_floors(const Block& k) {
    DMNR_bankB* s = k.s;
    s->aslr[0].blk_count6 = static_cast<uint16_t>(s->aslr[0].blk_count6 + 1);
    // Only the first tracker's counter runs. sb_ASLR_noise_esti sets it back to 0, which starts
    // the next group of six for both microphones.
    if (s->aslr[0].blk_count6 < 6) return;
    sb_ASLR_noise_esti(&s->aslr[0], s->mic1_prev, s);
    sb_ASLR_noise_esti(&s->aslr[1], s->mic2_prev, s);
}

void level_vads(const Block& k) {
    DMNR_bankB* s = k.s;
    DMNR_mic1_VAD(s->mic1_prev, s->aslr[0].noise_floor, s);
    DMNR_mic2_VAD(s->mic2_prev, s->aslr[1].noise_floor, s);
    DMNR_mic1_mic2_difference_VAD(s, s->mic1_prev, s->mic2_prev);
}

void output_copy(const Block& k) {
    std::memcpy(k.ws->MR_cur_blk.cur_mic1_out, k.s->abf_out, sizeof(uint32_t) * size_t(k.words));
}

// Per band, the CB's noise reference: blocking filter B where the post-filter
// chose it or in the wide-angle set, else the difference beam.
void noise_reference(const Block& k) {
    DMNR_bankB* s = k.s;
    const bool wide = s->cds.cal_set == DMNR_CAL_SET_WIDE;
    for (int b = 0; b < kBands; ++b) {
        // Writing 1 back in the wide set keeps the rule that a band marked 1 has its reference
        // from abm_out_b.
        if (s->out_sel[b] == 1 || wide) {
            s->band_ref_out[b] = s->abm_out_b[b];
            s->out_sel[b] = 1;
        } else {
            s->band_ref_out[b] = s->bm_out[b];
        }
    }
}

void count_block(const Block& k) {
    // The counter stops at its largest value; the start-up phase it marks comes
    // back only with a reset.
    if (k.s->blk_count < 0xFFFF) ++k.s->blk_count;
}

// ---- ABF_SB's output steps -----------------------------------------------------------

// The delay line of the spatial filter's bypass: each band leaves as it entered
// sf_delay blocks earlier.
void delay_bypass(DMNR_bankB* s, int delay) {
    int pos = s->sf_delay_pos;
    // A delay shortened between blocks can leave the position outside the ring, so it restarts at
    // 0.
    if (pos < 0 || pos >= delay) pos = 0;
    for (int b = 0; b < kBands; ++b) {
        // Read before write: the slot still holds the value of one full turn ago. With delay 3,
        // block 4 is back at position 0 and outputs block 1.
        s->abf_out[b] = s->sf_delay_line[b][pos];
        s->sf_delay_line[b][pos] = s->mic1_prev[b];
    }
    s->sf_delay_pos = static_cast<int16_t>((pos + 1) % delay);
}

void plain_copy(DMNR_bankB* s) {
    std::memcpy(s->abf_out, s->mic1_prev, sizeof(uint32_t) * kBands);
}

}  // namespace

extern "C" {

int32_t adaptive_beamforming(MR_sb_struct* ws, DMNR_bankB* s, uint16_t fe_level,
                             uint16_t fe_vad_long) {
    if (ws == nullptr || s == nullptr) return 0;
    const Block k{ws, s, block_words(s)};
    block_history(k);
    speech_band_pair(k);
    noise_floors(k);
    level_vads(k);
    // Set before ABF_SB, because the microphone vote and the blocking detector hold their state
    // while fe_vad_long is nonzero.
    s->fe_flag = fe_level;
    s->fe_vad_long = fe_vad_long;
    ABF_SB(s);
    output_copy(k);
    sb_postfiltering(&s->sbpf_count, s->pf, s);
    noise_reference(k);
    count_block(k);
    return 0;
}

void ABF_SB(DMNR_bankB* s) {
    if (s->cds.wa_on == 1) {
        wide_angle_caldata_selection(s);
        calibration_data_switch(s);
    }
    Cal_parameter_1(s);
    ABM_runtime_check(s);
    ABM_calc_nlms(s);
    ABM_calc_VAD(s);
    ABM_update_nlms_stepsize(s);
    Well_cal_Cal_VAD(s);
    // Reads mic2_blocked before Cal_mic2_blocking renews it, so that decision is one block old
    // here.
    calc_ENH_DMNR_VAD(s);
    if (s->mic_sel.mic_sel_on == 1) Cal_mic_selection(s);
    if (s->m2b_on == 1) {
        Cal_mic2_blocking(s);
        s->mic2_block_flag = s->mic2_blocked;
    } else {
        s->mic2_block_flag = 0;
    }
    if (wide_level_option(s) || s->mic_sel.mic_sel_on == 1) Cal_DMNR_ASLR(s);
    if (s->sf.sf_on != 0) {
        spatial_filter(s);
        return;
    }
    // delay_bypass takes the position modulo the delay, so a delay of 0 must go to the plain copy.
    const int delay = zfx::clamp<int>(s->sf.SF_delay, 0, 5);
    if (s->sf_on_cfg == 1 && delay != 0)
        delay_bypass(s, delay);
    else
        plain_copy(s);
}

void sb_ASLR_noise_esti(sb_aslr_rec* r, const uint32_t* x, const DMNR_bankB*) {
    // Counts runs, not blocks: 64 runs, one per six blocks, make a window of 384 blocks.
    r->upd_count = static_cast<uint16_t>(r->upd_count + 1);
    r->blk_count6 = 0;
    uint16_t mag[kBands];
    for (int b = 0; b < kBands; ++b) {
        const int32_t m = int32_t(zfx::abs_q15(re(x[b]))) + zfx::abs_q15(im(x[b]));
        // The floor is kept at four times the magnitude, while level_bands uses the plain one. A
        // minimum of 100 gives a floor of 400, which a level must exceed to raise its indicator.
        mag[b] = static_cast<uint16_t>(std::min<int32_t>(4 * m, 32767));
        r->sm_mag[b] = static_cast<uint16_t>((uint32_t(r->sm_mag[b]) + mag[b]) >> 1);
    }
    if (r->init_count <= 9) {
        ++r->init_count;
        for (int b = 0; b < kBands; ++b) r->noise_floor[b] = r->run_min[b] = mag[b];
        return;
    }
    if (r->upd_count % 64 == 0) {
        for (int b = 0; b < kBands; ++b) {
            // After start-up the floor can rise only here. With a window minimum of 300 and sm_mag
            // at 350, a floor of 100 becomes 300 and the next window starts from 350.
            r->noise_floor[b] = std::min(r->run_min[b], r->sm_mag[b]);
            r->run_min[b] = r->sm_mag[b];
        }
        r->upd_count = 0;
        return;
    }
    for (int b = 0; b < kBands; ++b) {
        r->noise_floor[b] = std::min(r->noise_floor[b], r->sm_mag[b]);
        r->run_min[b] = std::min(r->run_min[b], r->sm_mag[b]);
    }
}

void DMNR_mic1_VAD(const uint32_t* x, const uint16_t* floor, DMNR_bankB* s) {
    const bool option = wide_level_option(s);
    // level_bands adds to this sum without clearing it.
    s->vad1_mag_sum = 0;
    level_bands(x, floor, s->vad1_mag, s->vad1_band, option ? &s->vad1_mag_sum : nullptr);
    if (option) {
        const int32_t m1 = s->vad1_mag[1];
        // The added 1024 keeps the divisor above zero and lowers the share of weak blocks: band 1
        // alone at 1000 gives 1000 x 32768 / 2024 = 16189, about half.
        const int32_t den = std::min<int32_t>(s->vad1_mag_sum + 1024, 32767);
        s->b1_share =
            static_cast<uint16_t>(m1 == 0 ? 0 : (m1 >= den ? 32767 : zdmnr::frac_q15(m1, den)));
    }
    level_summaries(s->vad1_band, &s->vad1_lo, &s->vad1_hi);
    const int16_t b1 = s->vad1_band[1];
    // Rises half way per block but falls by only about 2 percent of the gap; vad1_lo_sm falls by a
    // fifth.
    s->vad1_b1_sm = s->vad1_b1_sm < b1 ? mix(s->vad1_b1_sm, 16384, b1, 16383)
                                       : mix(s->vad1_b1_sm, 32000, b1, 767);
    s->vad1_lo_sm = s->vad1_lo_sm < s->vad1_lo ? mix(s->vad1_lo_sm, 16384, s->vad1_lo, 16383)
                                               : mix(s->vad1_lo_sm, 26214, s->vad1_lo, 6553);
    // Comes last because its per-band gate needs the vad1_band values just computed.
    noise_tracking(x, s);
}

void DMNR_mic2_VAD(const uint32_t* x, const uint16_t* floor, DMNR_bankB* s) {
    level_bands(x, floor, s->vad2_mag, s->vad2_band, nullptr);
    level_summaries(s->vad2_band, &s->vad2_lo, &s->vad2_hi);
}

void DMNR_mic1_mic2_difference_VAD(DMNR_bankB* s, const uint32_t* x1, const uint32_t* x2) {
    for (int b = 0; b < kBands; ++b) {
        const int16_t m1 = mag1(x1[b]), m2 = mag1(x2[b]);
        // The thresholds are twice and four times microphone 2: 1000 against 300 passes the first
        // (500) but not the second (250).
        s->vad12_band[b] = band_indicator(s->vad12_band[b], (m1 >> 1) > m2, (m1 >> 2) > m2);
    }
    int32_t lo = 0, hi = 0;
    for (int b = 0; b < 4; ++b) lo = zfx::add_q31(lo, int32_t(s->vad12_band[b]) * 16384);
    for (int b = 4; b < kBands; ++b)
        hi = zfx::add_q31(hi, zfx::mul_q15_q31(s->vad12_band[b], 2731));
    s->vad12_lo = zfx::extract_h(lo);
    const int32_t mask = ~int32_t(0xFFFF);
    // Clearing the lower halves gives the exact difference of the two 16-bit means; a fraction
    // left in lo could otherwise borrow one from it.
    s->vad12_diff = zfx::extract_h(zfx::sub_q31(hi & mask, lo & mask));
}

}  // extern "C"

namespace zdmnr {

void level_bands(const uint32_t* x, const uint16_t* floor, uint16_t* mag, int16_t* band,
                 uint16_t* sum) {
    for (int b = 0; b < kBands; ++b) {
        const int32_t m = mag1(x[b]);
        mag[b] = static_cast<uint16_t>(zfx::add_q31(int32_t(mag[b]) * 32768, m * 32766) >> 16);
        if (sum != nullptr) *sum = static_cast<uint16_t>(std::min<int32_t>(*sum + mag[b], 32767));
        const int32_t f = static_cast<int16_t>(floor[b]);
        band[b] = band_indicator(band[b], mag[b] > f, (mag[b] >> 1) > f);
    }
}

// With a scale of 65536 / (hi - lo) the upper half of the sum is the mean, as with 8192 for eight
// bands.
int16_t band_mean(const int16_t* band, int lo, int hi, int32_t scale) {
    int32_t acc = 0;
    for (int b = lo; b < hi; ++b) acc = zfx::add_q31(acc, zfx::sat_q31(int64_t(band[b]) * scale));
    return zfx::extract_h(acc);
}

}  // namespace zdmnr
