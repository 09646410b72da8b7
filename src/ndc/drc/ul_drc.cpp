// Uplink DRC chain: a static gain from the noise level, the 8 kHz FIR shaping,
// the 90-tap FIR and the EQ sections into the 32-bit work frame, then the
// graphical DRC or the peak bounder with the expander, and a fixed end gain.
// The work frame holds the 16-bit sample times 64 (full scale is 2^21).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dsp/fixed_point.h"
#include "ndc/drc/drc_stages.h"

namespace {

constexpr int32_t kN = DRC_FRAME;
constexpr int32_t kDelayTap = 45;  // the shaping blends the FIR with a 45-sample delay
constexpr int16_t kShapeStart = 75;
constexpr int16_t kSpeech = 22938;      // speech probability that counts as speech
constexpr int16_t kNoNrSpeech = 26000;  // speech probability without the noise reducer

// Rounded Q15 product round(a * b / 32768) of non-negative values.
int32_t mr(int32_t a, int32_t b) {
    return (a * b + 16384) >> 15;
}

int16_t dg_gain(const GainControl_struct* g) {
    return DG_gain_t[zfx::clamp<int32_t>(g->gain_idx, 0, 15)];
}

// What the steps of one uplink DRC frame share.
struct Uplink {
    DRC_struct* body;
    NR_struct* nr;
    DRC_struct* drc;
    GainControl_struct* g;
    nr_chan* chan;
    nr_chan* chan_again;
    int16_t* frame() const { return nr->frame_ptr; }
    int32_t* work() const { return body->drc_work; }
    bool dual_mic() const { return nr->dmnr_nr_mode[0] != 0 || nr->dmnr_nr_mode[1] != 0; }
};

// Level t in quarter dB from the DRC mode and the noise index, as a Q12 gain.
int32_t noise_gain(const Uplink& u, uint16_t noise_idx) {
    const NR_struct* nr = u.nr;
    if (u.dual_mic()) return nr->ul_drc_mode == 1 ? 4096 : DG_gain_t[10];
    const int32_t n = noise_idx;
    int32_t t = 0;
    switch (nr->ul_drc_mode) {
        case 3:
            t = nr->nr_apply_off ? 40 : (n <= 32 ? (n * 24576 + 16384) >> 15 : 2 * n - 40);
            break;
        case 2:
            t = nr->nr_apply_off ? 40 : (n > 24 ? n : 24);
            break;
        case 1:
            t = 0;
            break;
        default:
            t = 40;
            break;
    }
    t = zfx::clamp<int32_t>(t, 0, 59);
    const int32_t i = t >> 2, f = t & 3;
    if (f == 0) return DG_gain_t[i];
    return DG_gain_t[i] + (((DG_gain_t[i + 1] - DG_gain_t[i]) * f + 2) >> 2);
}

// Static gain of the frame: noise gain, dual-microphone level gain and digital gain.
void static_gain(Uplink& u, uint16_t noise_idx) {
    NR_struct* nr = u.nr;
    GainControl_struct* g = u.g;
    uint32_t gn = static_cast<uint32_t>(noise_gain(u, noise_idx));
    const int16_t level_gain = static_cast<int16_t>(nr->dmnr_aslr_gain_in);
    if (level_gain >= 1) gn = (uint32_t(level_gain) * gn) >> 13;
    uint32_t a = static_cast<uint32_t>(dg_gain(g));
    if (nr->mode512_flag[0] == 0 && u.drc->ul_gdrc_on && !nr->ul_dg_with_gdrc) a = 4096;
    uint32_t s = (a * gn) >> (level_gain >= 1 ? 13 : 14);
    if (s < 32768)
        g->static_gain = static_cast<uint16_t>(s);
    else
        s = g->static_gain;
    nr->ul_dg_gain = static_cast<int16_t>(s);
}

// At 8 kHz the FIR of the frame is the shaped copy of the uplink FIR, built in
// the record's own 90-tap area (the uplink record has no cross-fade, so its
// fir_prev is free) and published in FWB_FIR_Coef_Table.
void shaping_8k(Uplink& u) {
    if (u.nr->is_8k != 1 || u.nr->fwb_shaping_off) return;
    GainControl_struct* g = u.g;
    g->shape_src = u.nr->ul_fir;
    g->fir_taps = g->fir_prev;
    BKF_Shaping_3Quest(g);
    std::memcpy(FWB_FIR_Coef_Table, g->fir_taps, sizeof FWB_FIR_Coef_Table);
}

void fir(Uplink& u) {
    GainControl_struct* g = u.g;
    const int16_t* x = u.frame();
    int32_t* w = u.work();
    if (g->fir_sel == 0 && u.nr->mic2_main == 0 && g->fir_taps != nullptr &&
        g->fir_hist != nullptr) {
        zdrc::fir_ring(g, x, w, kN, 9);
        return;
    }
    for (int32_t i = 0; i < kN; ++i) w[i] = int32_t(x[i]) * 64;
}

void eq(Uplink& u) {
    const NR_struct* nr = u.nr;
    DRC_struct* drc = u.drc;
    GainControl_struct* g = u.g;
    const int16_t* blk = nullptr;
    int32_t count = 0, gain = 0;
    if (nr->mic2_main == 0 && (g->eq_host_on || nr->ul_eq_preset)) {
        blk = drc->ul_eq_ptr;
        if (blk != nullptr && g->eq_host_on) {
            count = zfx::clamp<int32_t>(blk[41], 0, DRC_EQ_SECTIONS);
            gain = blk[40];
        } else if (blk != nullptr) {
            count = zfx::clamp<int32_t>(blk[9], 0, 2);  // a preset holds two sections
            gain = blk[8];
        }
    } else if (nr->mic2_main == 1 && nr->eq_common_on) {
        blk = drc->eq_common_ptr;
        if (blk != nullptr) {
            count = zfx::clamp<int32_t>(blk[25], 0, 6);  // the common block holds six
            gain = blk[24];
        }
    }
    if (blk == nullptr) return;
    int32_t* w = u.work();
    zdrc::scale_q(w, kN, 1, 0);
    zdrc::run_eq_sections(w, kN, blk, count, &drc->ul_eq_state);
    zdrc::scale_q(w, kN, gain, 12);
    g->eq_sections = static_cast<int16_t>(count);
    g->eq_gain = static_cast<int16_t>(gain);
}

void back_end(Uplink& u) {
    if (!u.drc->ul_gdrc_on) {
        UL_Bounder(u.body, u.nr, u.g, u.chan, u.chan_again);
        return;
    }
    int32_t* w = u.work();
    const int64_t s = u.g->static_gain;
    for (int32_t i = 0; i < kN; ++i) w[i] = zfx::sat_q31((s * w[i]) >> 10);
    Graphical_UI_DRC(w, u.body, u.nr, u.g, &u.drc->ul_gstate, u.drc->ul_gdrc_delay_buf);
}

void end_gain(Uplink& u) {
    const int32_t e = u.drc->ul_end_gain;
    if (e == 0) return;
    int16_t* x = u.frame();
    for (int32_t i = 0; i < kN; ++i) x[i] = zfx::sat_q15((e * x[i] + 16384) >> 15);
}

// --- bounder -------------------------------------------------------------------

struct BounderPlan {
    uint32_t factor = 32768;
    uint32_t cap = 32767;
};

BounderPlan decide(GainControl_struct* g, int16_t s, const int32_t* w) {
    BounderPlan plan;
    const int32_t P = zdrc::bounder_peak(w, kN, 1);
    const int32_t Q = int32_t(g->bnd_gain) * P;
    const int32_t L1 = zfx::clamp<int32_t>((Q + Q / 4) >> 10, 0, 32767);
    const int32_t L2 = zfx::clamp<int32_t>(Q >> 9, 0, 32767);
    const int32_t thr = g->bnd_thr;
    const uint32_t sg = g->static_gain;
    if (L1 > thr) {
        g->bnd_cnt = 0;
        std::printf("UL Touch Bounder, Maxinput2=%d.\n", int(L1));
        plan.factor = 32114;
    } else if (L2 > thr) {
        std::printf("UL Touch Bounder, Maxinput=%d.\n", int(L2));
        plan.factor = 32486;
        g->bnd_cnt = 0;
    } else if (g->bnd_gain == sg) {
    } else if (g->bnd_gain < sg) {
        plan.cap = sg;
        if (L2 > mr(thr, 24292)) {
            g->bnd_cnt = 0;  // close under the ceiling: hold
        } else if (L2 <= mr(thr, 4792)) {
            // Quiet: every fourth frame a small rise; after three frames of
            // speech the gain is released per subframe.
            int32_t c = g->bnd_cnt;
            if (s >= kSpeech) c += 16;
            g->bnd_cnt = static_cast<int16_t>(c);
            if (c < 48) {
                ++c;
                g->bnd_cnt = static_cast<int16_t>(c);
                if (c & 4) {
                    g->bnd_cnt = static_cast<int16_t>(c & ~0xF);
                    g->bnd_gain =
                        static_cast<uint16_t>(std::min<uint32_t>((g->bnd_gain * 33071u) >> 15, sg));
                }
            } else {
                plan.factor = 32957;
                g->bnd_cnt = 32;
            }
        } else {
            g->bnd_cnt = 0;
            g->bnd_gain =
                static_cast<uint16_t>(std::min<uint32_t>((g->bnd_gain * 33147u) >> 15, sg));
        }
    } else {
        g->bnd_cnt = 0;
        g->bnd_gain =
            static_cast<uint16_t>(std::min<uint32_t>((g->bnd_gain * 32430u) >> 15, 32767));
    }
    return plan;
}

// 40 subframes of 8 samples, the gain stepping by the factor before each.
void bound(GainControl_struct* g, const BounderPlan& plan, const int32_t* w, int16_t* out) {
    uint32_t gain = g->bnd_gain;
    for (int32_t sf = 0; sf < 40; ++sf) {
        gain = std::min<uint32_t>((plan.factor * gain) >> 15, plan.cap);
        for (int32_t i = 8 * sf; i < 8 * sf + 8; ++i)
            out[i] = zfx::sat_q15((int64_t(gain) * w[i] + 32768) >> 16);
    }
    g->bnd_gain = static_cast<uint16_t>(gain);
}

// Far-end, quiet and speech-activity inputs of the expander.
void expander(NR_struct* nr, GainControl_struct* g, nr_chan* chan) {
    const int32_t noise = chan->noise_level >> 16;
    int16_t far = (dg_gain(g) >> 10) < noise ? 0 : (nr->fe_active == 1 ? 1 : 0);
    int16_t quiet = 0;
    if (!nr->ul_exp_gate_off) {
        const uint16_t settled = nr->ul_long_init ? 20 : 10;
        if (!nr->ul_fast_init || chan->nr_frame_cnt > settled) quiet = noise < 16 ? 1 : 0;
    }
    int16_t s = chan->mean_gain;
    if (nr->dmnr_nr_mode[0]) {
        chan->loud_flag = nr->dmnr_speech_in >= 8 ? nr->dmnr_speech_in : 0;
        s = nr->dmnr_spk_in == 1 ? static_cast<int16_t>(nr->dmnr_spk_level & 0xFFFF) : 0;
        quiet = 0;
        chan->mean_gain = s;
    }
    Expender(nr, g, chan, s, far, quiet);
}

}  // namespace

extern "C" {

void UL_DRC(DRC_struct* body, NR_struct* nr, DRC_struct* drc, uint16_t noise_idx,
            GainControl_struct* gain, nr_chan* chan, nr_chan* chan_again) {
    if (body == nullptr || body->drc_work == nullptr || nr->frame_ptr == nullptr) return;
    Uplink u{body, nr, drc, gain, chan, chan_again};
    static_gain(u, noise_idx);
    int16_t* const taps = gain->fir_taps;
    shaping_8k(u);
    fir(u);
    gain->fir_taps = taps;
    eq(u);
    back_end(u);
    end_gain(u);
}

void BKF_Shaping_3Quest(GainControl_struct* g) {
    if (g->fir_taps == nullptr || g->shape_src == nullptr) return;
    const int16_t f = g->shape_frames;
    if (f < kShapeStart) {
        g->shape_w = 0;
        std::memcpy(g->fir_taps, g->shape_src, NR_FIR_TAPS * sizeof(int16_t));
    } else {
        // The delay's share rises in steps with the time since set-up.
        g->shape_w = f < 200   ? 25
                     : f < 300 ? 50
                     : f < 350 ? 75
                     : f < 400 ? 50
                     : f < 450 ? 75
                     : f < 500 ? 100
                     : f < 550 ? 200
                               : 50;
        const int32_t k = g->shape_w / 25;
        const int32_t w1 = BKF_WeightingTable[k], w2 = BKF_WeightingTable[10 - k];
        for (int32_t j = 0; j < NR_FIR_TAPS; ++j) {
            const int32_t d = j == kDelayTap ? 32767 : 0;
            g->fir_taps[j] = static_cast<int16_t>((d * w1 + g->shape_src[j] * w2) >> 15);
        }
    }
    g->shape_frames = static_cast<int16_t>(static_cast<uint16_t>(f) + 1u);
}

void UL_Bounder(DRC_struct* body, NR_struct* nr, GainControl_struct* g, nr_chan* chan, nr_chan*) {
    int16_t s = chan->speech_prob;
    if (!nr->ul_nr_on) s = chan->speech_prob = kNoNrSpeech;
    const int32_t* w = body->drc_work;
    BounderPlan plan;
    if (g->start_cnt != 0) {
        if (g->start_cnt > 0) --g->start_cnt;
        g->bnd_gain = g->static_gain;
        plan.cap = g->static_gain;
    } else {
        plan = decide(g, s, w);
    }
    bound(g, plan, w, nr->frame_ptr);
    expander(nr, g, chan);
}

void compute_nf_energy(int32_t* state, int16_t x, int16_t up, int16_t keep) {
    const int64_t E = *state;
    if ((E >> 16) < x) {
        *state = zfx::sat_q31(E + ((E >> 17) * 2) * up);
        return;
    }
    const int64_t v = (E >> 16) * keep * 2 + (((E & 0xFFFF) * keep) >> 15) -
                      zfx::sat_q31(2 * int64_t(keep) * x) + int64_t(x) * 65536;
    *state = zfx::sat_q31(v);
}

}  // extern "C"
