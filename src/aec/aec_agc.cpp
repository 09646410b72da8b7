#include "aec/aec_agc.h"

#include <algorithm>
#include <iterator>

#include "dsp/fixed_point.h"
#include "frontend/fe_struct.h"
#include "mainroutine/mr_struct.h"

namespace {

constexpr int16_t kCallCap = 18200;  // highest gain of the call mode

// What the starts of both modes set: the cap, the speech counters, the
// thresholds, the hold, and the voice detector's floors (256), running
// minimum and flags.
struct AgcStart {
    int16_t cap;
    uint16_t peak_thr, mean_hi, mean_lo, hold;
    int32_t vad_min;
};
void start_record(AGC_struct* rec, const AgcStart& s) {
    rec->agc_cap = s.cap;
    rec->agc_up_cnt = rec->agc_up_cnt2 = 0;
    rec->agc_peak_thr = s.peak_thr;
    rec->agc_mean_hi = s.mean_hi;
    rec->agc_mean_lo = s.mean_lo;
    rec->agc_hold = s.hold;
    AGC_vad_struct& v = rec->agc_vad;
    v.vad_floor1 = v.vad_floor2 = v.vad_level = 256;
    v.vad_min = s.vad_min;
    v.vad_bg_low = 1;
    v.vad_speech = v.vad_weak = v.vad_speech_prev = 0;
}

}  // namespace

namespace zaec {

uint16_t agc_db_gain(int32_t db) {
    const int32_t d = zfx::clamp<int32_t>(db, -24, 30);
    return d >= 0 ? AGC_dB2Linear_pos[d] : AGC_dB2Linear_neg[-d];
}

}  // namespace zaec

extern "C" {

const uint16_t AGC_dB2Linear_pos[31] = {2048,  2297,  2578,  2892,  3245,  3641,  4086,  4584,
                                        5144,  5772,  6476,  7266,  8153,  9148,  10264, 11516,
                                        12922, 14498, 16267, 18252, 20480, 22978, 25782, 28928,
                                        32458, 36419, 40862, 45849, 51443, 57720, 64763};

const uint16_t AGC_dB2Linear_neg[25] = {2048, 1825, 1626, 1449, 1292, 1151, 1026, 914, 815,
                                        726,  647,  577,  514,  458,  408,  364,  324, 289,
                                        257,  229,  204,  182,  162,  144,  129};

const int16_t AGC_sqrt_coef[7] = {3401, 23837, -22035, 18134, -8790, 1837, 23171};

int32_t dB_Mult(int16_t x, int32_t db) {
    return int32_t(x) * zaec::agc_db_gain(db);
}

void update_AGC_gain(uint16_t* agc_setting, int32_t db) {
    // Settings below 0 dB have no entry: they count as 0 dB.
    const int32_t i = zfx::clamp<int32_t>(db, 0, 30);
    *agc_setting = static_cast<uint16_t>((uint32_t(AGC_dB2Linear_pos[i]) * 5) >> 3);
}

void init_AGC_parms(AGC_struct* rec, int32_t db, int32_t bands, int32_t sens) {
    update_AGC_gain(&rec->agc_setting, db);
    start_record(rec, {kCallCap, 2647, 800, 200, 106, 65792});
    rec->agc_started = 0;
    rec->agc_min_mean = sens != 0 ? 0 : 100;
    AGC_vad_struct& v = rec->agc_vad;
    v.vad_energy = 0;
    v.vad_win_cnt = 0;
    v.agc_db_acc = 0;
    std::fill(std::begin(rec->agc_level), std::end(rec->agc_level), 0);
    std::fill(std::begin(rec->agc_exp), std::end(rec->agc_exp), int16_t(-15));
    rec->agc_blk = 0;
    rec->agc_bands = static_cast<int16_t>(zfx::clamp<int32_t>(bands, 0, MR_BINS));
}

void init_AGC_time_parms(AGC_struct* rec, int32_t db) {
    // dB2Linear_pos covers -6..+27 dB (the setting is held to that range before
    // it becomes an index); gains above 16 bits are held at full scale.
    const int32_t i = zfx::clamp<int32_t>(db, -6, 27) + 6;
    const int16_t g = static_cast<int16_t>(dB2Linear_pos[i] > 32767 ? 32767 : dB2Linear_pos[i]);
    rec->agc_time_gain = g;
    start_record(rec, {g, 14602, 4096, 512, 8, 32768});
}

void AGC_time_GainEst(int16_t* pcm, AGC_vad_struct* vad, int16_t n, AGC_struct* rec,
                      int32_t flags) {
    int32_t g = rec->agc_time_gain;
    const int32_t cap = rec->agc_cap;
    int64_t sum = 0;
    int32_t peak = 1;
    for (int i = 0; i < n; ++i) {
        const int32_t a = zfx::abs_q15(pcm[i]);
        sum += a;
        if (a > peak) peak = a;
    }
    const int32_t level = static_cast<int32_t>(sum >> 9 > 32767 ? 32767 : sum >> 9);
    if (flags & 1) vad->vad_speech = vad->vad_weak = 1;
    if (flags & 2) rec->agc_hold = 8;

    int32_t step = 32768;
    auto raised = [&] { return std::min<int32_t>((g * 33541) >> 15, cap); };
    if (rec->agc_hold != 0) {
        rec->agc_up_cnt = rec->agc_up_cnt2 = 0;
        rec->agc_hold = static_cast<uint16_t>(rec->agc_hold - 1);
    } else if (std::min<int32_t>((g * peak) >> 10, 32767) > rec->agc_peak_thr) {
        vad->agc_db_acc = -2;
        rec->agc_up_cnt = rec->agc_up_cnt2 = 0;
        step = 31930;
    } else {
        const int32_t m = std::min<int32_t>((level * g) >> 9, 32767);
        if (m <= rec->agc_mean_hi && g < cap && vad->vad_bg_low) {
            if (m > rec->agc_mean_lo) {
                rec->agc_up_cnt2 = static_cast<uint16_t>(rec->agc_up_cnt2 + vad->vad_weak);
                if (rec->agc_up_cnt2 >= 3) {
                    rec->agc_up_cnt2 = 0;
                    g = raised();
                }
            } else if (m >= 51) {
                rec->agc_up_cnt = static_cast<uint16_t>(rec->agc_up_cnt + vad->vad_speech);
                rec->agc_up_cnt2 = static_cast<uint16_t>(rec->agc_up_cnt2 + vad->vad_weak);
                if (rec->agc_up_cnt >= 3) {
                    vad->agc_db_acc = 2;
                    rec->agc_up_cnt = 1;
                    rec->agc_up_cnt2 = 0;
                    step = 33541;
                } else if (rec->agc_up_cnt2 >= 3) {
                    rec->agc_up_cnt2 = 0;
                    g = raised();
                }
            }
        }
    }
    // Sub-blocks of 16 samples, each at the gain after one more step.
    for (int b = 0; b < n; b += 16) {
        g = std::min<int32_t>(std::min<int32_t>((step * g) >> 15, cap), 32767);
        const int end = b + 16 < n ? b + 16 : n;
        for (int i = b; i < end; ++i) pcm[i] = zfx::sat_q15((int32_t(pcm[i]) * g) >> 9);
    }
    rec->agc_time_gain = static_cast<int16_t>(g);
}

}  // extern "C"
