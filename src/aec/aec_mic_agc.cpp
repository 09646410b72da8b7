// Microphone AGC of the call mode, one sub-band block at a time.
//
// Each block of a microphone raises its bins by 6 dB (one exponent step) and
// measures its level; the gain, the microphone's software gain of the main
// routine, then moves by one step of about -0.22 dB when the loudest of the
// last 13 levels would pass the peak threshold after the gain, or rises by
// about +0.2 dB in steps once the voice detector has seen enough speech at a
// low mean level. It is applied to the block's bins. Every 13th block the
// voice detector tracks the block energy against two minimum-statistics
// floors.
#include <algorithm>

#include "aec/aec_agc.h"
#include "aec/aec_stages.h"
#include "cb/cb_fixed.h"
#include "dsp/fixed_point.h"
#include "mainroutine/mr_struct.h"

namespace {

constexpr int kLevels = 13;            // block positions of the level ring
constexpr int32_t kPowerScale = 5461;  // 1/6 (Q15) of the block power
constexpr int32_t kMeanScale = 788;    // the 13 levels to a mean (Q15 after >> 15)
constexpr int32_t kStepUp = 33541;     // +0.2 dB (Q15)
constexpr int32_t kStepDown = 31930;   // -0.22 dB
constexpr int32_t kStepNone = 32768;
constexpr int16_t kDbUp = 415;    // the steps in 1/2048 dB
constexpr int16_t kDbDown = 461;  //
constexpr uint16_t kRaiseCount = 26, kCountCap = 39, kRestartCount = 13;
constexpr int16_t kStarted = 13;
constexpr int32_t kMinMeanLow = 20, kMinMeanHigh = 50;

// Voice detector.
constexpr int32_t kEnergyScale = 932;
constexpr int32_t kFloorMin = 256, kFloorMax = 1 << 23;
constexpr int16_t kWindow = 8;  // detector calls per minimum window
constexpr int32_t kSpeech = 7, kSpeechSens = 4, kWeak = 3;
constexpr int32_t kBackgroundLow = 768000;

int bins_of(const AGC_struct* rec) {
    return zfx::clamp<int>(rec->agc_bands, 0, MR_BINS);
}

// g x step (Q15) held to the cap and to the 16-bit gain range.
int32_t scaled_gain(int32_t g, int32_t step, int32_t cap) {
    return zfx::clamp<int64_t>(std::min<int64_t>((int64_t(step) * g) >> 15, cap), 0, zfx::kQ15Max);
}

// The value with 8 fraction bits less, rescaled by the gain of d dB.
int32_t rescale_db(int32_t v, int32_t d) {
    return zfx::sat_q31(int64_t(dB_Mult(zfx::sat_q15(v >> 8), d)) >> 3);
}

// The counters of speech blocks at a low mean level towards a raise.
int32_t count_speech(AGC_struct* rec, int32_t g, int32_t* step) {
    AGC_vad_struct& v = rec->agc_vad;
    rec->agc_up_cnt = uint16_t(rec->agc_up_cnt + v.vad_speech);
    rec->agc_up_cnt2 = uint16_t(rec->agc_up_cnt2 + v.vad_weak);
    v.vad_speech_prev = v.vad_speech;
    if (rec->agc_started == 0) rec->agc_started = kStarted;
    if (rec->agc_up_cnt >= kRaiseCount) {
        v.agc_db_acc = zfx::add_q15(v.agc_db_acc, kDbUp);
        *step = kStepUp;
        if (rec->agc_up_cnt >= kCountCap) {
            rec->agc_up_cnt = kRestartCount;
            rec->agc_up_cnt2 = 0;
        }
    } else if (rec->agc_up_cnt2 >= kRaiseCount) {
        g = scaled_gain(g, kStepUp, rec->agc_cap);
        rec->agc_up_cnt2 = 0;
    }
    return g;
}

}  // namespace

extern "C" {

int16_t AGC_Fixed_sqrt(int32_t x) {
    if (x < 0) return zfx::kQ15Max;
    return zcb::sqrt_q15(static_cast<uint32_t>(x));
}

int32_t AGC_cal_power(const cplx16* block, int16_t* bexp, AGC_struct* rec, int32_t pos) {
    int64_t p = 0;
    for (int b = 0; b < bins_of(rec); ++b) {
        bexp[b] = zfx::add_q15(bexp[b], 1);
        const int shift = 16 + bexp[b];
        const int32_t re = zfx::round_q31_q15(zfx::shl_q31(block[b].re, shift));
        const int32_t im = zfx::round_q31_q15(zfx::shl_q31(block[b].im, shift));
        p += int64_t(re) * re + int64_t(im) * im;
    }
    const int32_t level = AGC_Fixed_sqrt(zfx::sat_q31((p * kPowerScale) >> 15));
    rec->agc_level[zfx::clamp<int32_t>(pos, 0, kLevels - 1)] = level;
    return level;
}

void AGCGainEst(cplx16* block, AGC_struct* rec, int32_t, uint16_t* gain, int32_t freeze) {
    AGC_vad_struct& v = rec->agc_vad;
    int32_t g = *gain;
    // Peak and mean of the last 13 levels; the peak as it would leave the gain.
    int32_t peak = rec->agc_level[0];
    int64_t total = 0;
    for (int32_t x : rec->agc_level) {
        peak = std::max(peak, x);
        total += x;
    }
    const int32_t sum = zfx::sat_q31(total * kMeanScale);
    const int64_t peak_out = std::min<int64_t>((int64_t(peak) * 2 * g) >> 16, zfx::kQ15Max);

    int32_t step = kStepNone;
    if (rec->agc_hold != 0) {
        // Start-up hold.
        rec->agc_up_cnt = rec->agc_up_cnt2 = 0;
        --rec->agc_hold;
    } else if (peak_out <= rec->agc_peak_thr) {
        // No peak: raise quiet speech.
        const int32_t mean_in = sum >> 15;
        const int64_t mean = (int64_t(mean_in) * g) >> 15;
        if (mean <= rec->agc_mean_hi && g < rec->agc_cap && v.vad_bg_low != 0) {
            if (mean <= rec->agc_mean_lo) {
                const int32_t low = rec->agc_min_mean != 0 ? kMinMeanHigh : kMinMeanLow;
                if (mean > low && mean_in > rec->agc_min_mean) g = count_speech(rec, g, &step);
            } else {
                rec->agc_up_cnt2 = uint16_t(rec->agc_up_cnt2 + v.vad_weak);
                if (rec->agc_up_cnt2 >= kCountCap) {
                    g = scaled_gain(g, kStepUp, rec->agc_cap);
                    rec->agc_up_cnt2 = 0;
                }
            }
        }
    } else {
        // A peak would pass: one step down.
        rec->agc_up_cnt = rec->agc_up_cnt2 = 0;
        step = kStepDown;
        v.agc_db_acc = zfx::sub_q15(v.agc_db_acc, kDbDown);
    }
    // The block's step (the direct raises above stand even when frozen).
    if (freeze == 0) g = scaled_gain(g, step, rec->agc_cap);
    *gain = static_cast<uint16_t>(g);
    // The gain on the block.
    for (int b = 0; b < bins_of(rec); ++b) {
        block[b].re = zfx::sat_q15((int32_t(block[b].re) * g + 16384) >> 15);
        block[b].im = zfx::sat_q15((int32_t(block[b].im) * g + 16384) >> 15);
    }
}

void VoiceDetector(const int32_t* levels, AGC_vad_struct* v, int32_t, int32_t, int32_t sens) {
    // The floors follow the gain changes since the last call (whole dB).
    const int32_t d = (int32_t(v->agc_db_acc) + 1024) >> 11;
    if (d != 0) {
        for (int32_t* f : {&v->vad_floor1, &v->vad_floor2, &v->vad_level}) *f = rescale_db(*f, d);
    }
    v->agc_db_acc = 0;
    // Energy: fast fall, slow rise; the running minimum follows it down.
    int64_t e = v->vad_energy;
    int64_t low = v->vad_min;
    for (int i = 0; i < kLevels; ++i) {
        const int64_t t = e - kEnergyScale * int64_t(levels[i]);
        e = zfx::sat_q31(e - (t >= 0 ? t >> 2 : t >> 5));
        low = std::min(low, e);
    }
    // The minimum held above 256, the energy not below it.
    low = std::max<int64_t>(low, kFloorMin);
    e = std::max(e, low);
    // Minimum statistics over windows of eight calls.
    v->vad_win_cnt = zfx::add_q15(v->vad_win_cnt, 1);
    int64_t floor1 = v->vad_floor1;
    if (v->vad_win_cnt < kWindow) {
        floor1 = std::min(floor1, low);
    } else {
        floor1 = std::min<int64_t>(v->vad_floor2, low);
        v->vad_floor2 = int32_t(low);
        low = kFloorMax;
        v->vad_win_cnt = 0;
    }
    floor1 = zfx::clamp<int64_t>(floor1, kFloorMin, kFloorMax);
    v->vad_floor1 = int32_t(floor1);
    v->vad_min = int32_t(low);
    v->vad_energy = int32_t(e);
    // Speech flags and the background level.
    v->vad_speech = e >= floor1 * (sens != 0 ? kSpeechSens : kSpeech) ? 1 : 0;
    v->vad_weak = e >= floor1 * kWeak ? 1 : 0;
    const int64_t level = v->vad_level;
    v->vad_level = int32_t(level >= floor1 ? floor1 : level + (floor1 - level) / 8);
    v->vad_bg_low = v->vad_level < kBackgroundLow ? 1 : 0;
}

void AGC_function(MR_sb_struct* sb, AEC_struct* aec, int32_t two_mic) {
    if (sb == nullptr || aec == nullptr || aec->p_aec2 == nullptr) return;
    const MR_blk_slots& s = sb->MR_cur_blk;
    AGC_struct* rec = aec->p_aec2->agc_rec;
    // The microphone-1 record's block position serves both microphones.
    const int32_t pos = zfx::clamp<int32_t>(rec[0].agc_blk, 0, kLevels - 1);
    cplx16* const out[2] = {s.cur_mic1_out, s.cur_mic2_out};
    int16_t* const bexp[2] = {s.cur_mic1_bexp, s.cur_mic2_bexp};
    const int mics = two_mic != 0 ? 2 : 1;
    for (int m = 0; m < mics; ++m) {
        if (out[m] == nullptr || bexp[m] == nullptr) continue;
        AGC_cal_power(out[m], bexp[m], &rec[m], pos);
        AGCGainEst(out[m], &rec[m], 0, &sb->sw_gain[m], aec->agc_freeze);
        if (pos == kLevels - 1)
            VoiceDetector(rec[m].agc_level, &rec[m].agc_vad, 0, 0, aec->agc_vad_opt);
    }
    rec[0].agc_blk = int16_t(pos == kLevels - 1 ? 0 : pos + 1);
}

}  // extern "C"
