// Downlink DRC chain: expander, coring, the quiet-frame test that lets new
// coefficients take effect, 6 dB of headroom, the 90-tap FIR with its soft
// cross-fade, the EQ sections, the digital gain (fixed, AGC, VCE or ASIE), then
// the multi-band limiter, the graphical DRC, or the look-ahead bounder with the
// power limiter. The work frame holds the halved 16-bit sample times 128.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/module_api.h"
#include "dsp/fixed_point.h"
#include "frontend/fe_struct.h"
#include "ndc/drc/drc_stages.h"

namespace {

// One DL_DRC call processes one frame, with a Downlink record carrying the buffers and the frame's
// gain figures from step to step. The early steps edit the 16-bit frame in place, fir widens it
// into the 32-bit work frame, and the later steps start from that. Bounder and power gains, fade
// position, start-up count and the look-ahead frame live in the gain-control and DRC records, so
// they carry over to the next frame. Order matters: Check_Param_Change sets the quiet flag
// soft_fir reads and the EQ pointer eq reads, and target_gain sets the limiter's VCE index and the
// bounder's target.
constexpr int32_t kN = DRC_FRAME;
constexpr int16_t kSpeech = 22938;
constexpr int16_t kQuietFlag = 16384;
constexpr int32_t kHostEqWords = DRC_EQ_BLOCK;
constexpr int32_t kPresetEqWords = 10;

// Rounded Q15 product in 32 bits, so both factors must stay within 16-bit range: mr(16384, 7733) =
// 3867.
int32_t mr(int32_t a, int32_t b) {
    return (a * b + 16384) >> 15;
}

// What the steps of one downlink DRC frame share.
struct Downlink {
    DRC_struct* body;
    NR_struct* nr;
    DRC_struct* drc;
    uint16_t noise_idx;
    GainControl_struct* g;
    mbpl_struct* mbpl;
    nr_chan* chan;
    int16_t* frame;
    int32_t* work;
    int32_t a = 4096;        // gain factor of the frame, Q12
    int16_t vce_idx = 0;     // VCE index of the frame
    uint32_t target = 1024;  // target gain, Q10
    // Selects the bounder's output: true makes it write the 16-bit frame, false leaves the result
    // in the work frame for a later step.
    bool mode16() const { return !nr->dl_agc_on && !nr->gdrc_dg_skip; }
};

// The EQ block in use: the host's 42 words or a preset's 10.
void load_eq_block(GainControl_struct* g, const NR_struct* nr, const int16_t* block) {
    // Without a block or an enabled EQ the coefficients already in eq_blk stay in force.
    if (block == nullptr || !(g->eq_host_on || nr->dl_eq_preset)) return;
    const int32_t words = g->eq_host_on ? kHostEqWords : kPresetEqWords;
    std::memcpy(g->eq_blk, block, size_t(words) * sizeof(int16_t));
}

void expander(Downlink& d) {
    const nr_chan* c = d.chan;
    const int16_t quiet = !d.nr->dl_exp_gate_off && (c->noise_level >> 16) < 2 ? 1 : 0;
    Expender(d.nr, d.g, d.chan, c->mean_gain, 0, quiet);
}

// Moves each sample 2 steps towards zero, so -2 .. 2 become 0 and 3 becomes 1.
void coring(Downlink& d) {
    for (int32_t i = 0; i < kN; ++i) {
        const int32_t x = d.frame[i];
        d.frame[i] = static_cast<int16_t>(x >= 2 ? x - 2 : (x <= -2 ? x + 2 : 0));
    }
}

// Runs after Check_Param_Change, which therefore measures the level before halving. On the first
// frame after initialisation start_cnt is 1 and the EQ block is loaded even if that frame is not
// quiet.
void headroom(Downlink& d) {
    for (int32_t i = 0; i < kN; ++i) d.frame[i] = static_cast<int16_t>(d.frame[i] >> 1);
    if (d.g->start_cnt == 1) load_eq_block(d.g, d.nr, d.drc->dl_eq_ptr);
}

// A quiet frame that sees new taps starts the 33-frame cross-fade.
void soft_fir(Downlink& d) {
    GainControl_struct* g = d.g;
    if (g->fir_taps == nullptr) return;
    if (g->quiet && g->xfade_cnt == 0 && g->start_cnt == -1 &&
        std::memcmp(g->fir_prev, g->fir_taps, sizeof g->fir_prev) != 0)
        g->xfade_cnt = 33;
    // During a fade fir_prev must keep the starting taps, because BKF_Soft_Shaping overwrites
    // fir_taps with the blend; outside a fade it follows fir_taps.
    if (g->xfade_cnt != 0)
        BKF_Soft_Shaping(g);
    else
        std::memcpy(g->fir_prev, g->fir_taps, sizeof g->fir_prev);
}

void fir(Downlink& d) {
    GainControl_struct* g = d.g;
    if (g->fir_sel == 1 && g->fir_taps != nullptr && g->fir_hist != nullptr) {
        // Q15 taps shifted right by 8 give the same factor of 128 as the bypass below: a first tap
        // of 32767 alone turns 1000 into 127996, against 128000.
        zdrc::fir_ring(g, d.frame, d.work, kN, 8);
        return;
    }
    for (int32_t i = 0; i < kN; ++i) d.work[i] = int32_t(d.frame[i]) * 128;
}

void eq(Downlink& d) {
    GainControl_struct* g = d.g;
    int32_t count = 0, gain = 0;
    if (g->eq_host_on) {
        // The block's layout is the coefficients, then the gain, then the section count. The clamp
        // keeps a bad count from running past them.
        count = zfx::clamp<int32_t>(g->eq_blk[41], 0, DRC_EQ_SECTIONS);
        gain = g->eq_blk[40];
    } else if (d.nr->dl_eq_preset) {
        count = zfx::clamp<int32_t>(g->eq_blk[9], 0, 2);  // a preset holds two sections
        gain = g->eq_blk[8];
    } else {
        return;
    }
    g->eq_sections = static_cast<int16_t>(count);
    g->eq_gain = static_cast<int16_t>(gain);
    // Five extra fraction bits go in before the sections and come out with the gain, so a gain of
    // 1024 is unity: 1000 becomes 32000, then 32000 x 2048 / 65536 = 1000. A bypassed full-scale
    // sample reaches 2^26, which leaves 30 dB for boosts before saturation.
    zdrc::scale_q(d.work, kN, 16, 0);
    zdrc::run_eq_sections(d.work, kN, g->eq_blk_ptr, count, &d.drc->dl_eq_state);
    zdrc::scale_q(d.work, kN, gain, 16);
}

// Level-driven AGC: the frame's peak against the ceiling and a ten-frame ring
// of overloads decide attack, hold or (after a mostly quiet 100 frames) release.
void dl_agc(Downlink& d) {
    // Shifting by 6 undoes both the factor of 128 and the halving, so levels are measured at the
    // original sample scale.
    dl_agc_struct& a = d.drc->dl_agc;
    int32_t S = 0, M = 0;
    for (int32_t i = 0; i < kN; ++i) {
        const int16_t m = zfx::abs_q15(static_cast<int16_t>(d.work[i] >> 6));
        S += m;
        M = m > M ? m : M;
    }
    // 103 / 32768 stands in for division by 320: a constant level of 1000 sums to 320000 and gives
    // 1005.
    const int32_t mean = zfx::sat_q15((int64_t(S) * 103) >> 15);
    const int32_t gain = a.dagc_gain;
    // Both levels are predictions of the output under the present Q10 gain, so the decision reacts
    // to what the gain would produce and not to the raw input.
    const int32_t lmax = std::min<int32_t>((gain * M) >> 10, 32767);
    const int32_t lmean = std::min<int32_t>((mean * gain) >> 10, 32767);
    const int32_t ri = zfx::clamp<int32_t>(a.dagc_ring_idx, 0, 9);
    a.dagc_over_ring[ri] = a.dagc_peak_thd < lmax ? 1 : 0;
    a.dagc_ring_idx = static_cast<int16_t>(ri + 1);
    a.dagc_over_cnt = static_cast<int16_t>(
        std::count_if(a.dagc_over_ring, a.dagc_over_ring + 10, [](int16_t v) { return v > 0; }));
    uint32_t factor = 32768;
    const int32_t di = zfx::clamp<int32_t>(a.dagc_dec_idx, 0, 99);
    a.dagc_dec_ring[di] = 0;
    // Decision codes: -1 attack, -2 hold after more than four overloads in the ring, 0 hold, 1
    // vote for release. A mean of 58 or less keeps the 0 set above, so near-silence does not vote
    // to raise the gain.
    if (lmax < a.dagc_ceiling) {
        if (a.dagc_over_cnt > 4)
            a.dagc_dec_ring[di] = -2;
        else if (lmean > 3276)
            a.dagc_dec_ring[di] = 0;
        else if (lmean > 58)
            a.dagc_dec_ring[di] = 1;
    } else {
        a.dagc_dec_ring[di] = -1;
        factor = a.dagc_attack;
    }
    // Release needs a vote from this frame and at least 67 votes in the 100-entry ring. Otherwise
    // the factor stays at 32768, which is unity.
    if (a.dagc_dec_ring[di] == 1 &&
        std::count(a.dagc_dec_ring, a.dagc_dec_ring + 100, int16_t(1)) > 66)
        factor = a.dagc_release;
    a.dagc_factor = static_cast<uint16_t>(factor);
    a.dagc_dec_idx = static_cast<int16_t>(di + 1);
    if (a.dagc_ring_idx >= 10) a.dagc_ring_idx = 0;
    if (a.dagc_dec_idx >= 100) a.dagc_dec_idx = 0;
    const int32_t cap = dB2Linear_pos[zfx::clamp<int32_t>(d.g->gain_idx, 0, 15)];
    int32_t g = a.dagc_gain;
    // The factor is applied 20 times a frame, so the frame's change is its 20th power. The limits
    // also act at unity, which means a lowered gain index pulls the gain down within this frame;
    // the cap is tested before the floor.
    for (int k = 0; k < 20; ++k) {
        const int32_t t = int32_t((int64_t(g) * factor) >> 15);
        g = t > cap ? cap : (t < a.dagc_floor ? a.dagc_floor : std::min<int32_t>(t, 32767));
    }
    a.dagc_gain = static_cast<int16_t>(g);
}

void gain_factor(Downlink& d) {
    if (!d.nr->dl_agc_on) {
        d.a = DG_gain_t[zfx::clamp<int32_t>(d.g->gain_idx, 0, 15)];
        return;
    }
    dl_agc(d);
    // Q10 to Q12, to match the table gain used when the AGC is off.
    d.a = int32_t(d.drc->dl_agc.dagc_gain) * 4;
}

// VCE factor v (Q12) and the target gain g = a x dg_level x v (Q10).
void target_gain(Downlink& d) {
    const NR_struct* nr = d.nr;
    uint32_t v = 4096;
    if (nr->vce_on && nr->asie_rec.asie_on) {
        v = nr->asie_rec.asie_gain;
    } else if (nr->vce_on) {
        // Each step of noise above the threshold raises the index by strength / 16384, and noise
        // below it gives index 0. With strength 16384 a difference of 5 gives (81920 + 8192) >> 14
        // = 5.
        const int32_t diff = int16_t(d.noise_idx - d.drc->dl_cc_thd);
        int32_t i =
            diff < 0 ? 0 : zfx::sat_q15((int64_t(diff) * d.drc->dl_cc_strength + 8192) >> 14);
        i = std::min<int32_t>(i, 15);
        d.vce_idx = static_cast<int16_t>(i);
        v = static_cast<uint32_t>(DG_gain_t[i]);
    }
    // Unity check: 4096 x 4096 >> 13 = 2048, then 2048 x 4096 >> 13 = 1024. The comparisons catch
    // exactly the products whose shifted value would no longer fit 16 bits unsigned, then signed.
    const uint64_t ad = uint64_t(uint32_t(d.a)) * uint32_t(d.g->dg_level);
    const uint32_t t = ad >= (1u << 29) ? 65535u : uint32_t(ad >> 13);
    const uint64_t tv = uint64_t(t) * v;
    d.target = tv >= (1u << 28) ? 32767u : uint32_t(tv >> 13);
}

void write_frame(Downlink& d) {
    // Shifts by 6 and not 7 to restore the 6 dB taken by headroom: 1000 was halved to 500, stored
    // as 64000, and returns as 1000.
    for (int32_t i = 0; i < kN; ++i) d.frame[i] = zfx::sat_q15((int64_t(d.work[i]) + 32) >> 6);
}

void limiter(Downlink& d) {
    DRC_struct* drc = d.drc;
    NR_struct* nr = d.nr;
    GainControl_struct* g = d.g;
    mbpl_struct* m = d.mbpl;
    MBDRC_band_struct* band = drc->mbdrc_band;
    if (drc->gdrc_dg_gain_on || nr->vce_on) {
        if (nr->asie_rec.asie_on)
            MBPL_DG_ASIE_Gain_Apply(d.body, nr, g, nr->asie_rec.asie_gain, d.work);
        else
            MBPL_DG_VCE_Gain_Apply(d.body, nr, g, d.vce_idx, d.work);
    }
    Half_Band_IIR(d.work, d.body, nr, g, m);
    // Buffers and bands are numbered differently: buffer 2 feeds band[1] and buffer 1 feeds
    // band[2]. Keep this pairing, since the gain step receives the bands in index order.
    MBPL_Estimate(m->band_buf[0], d.body, nr, g, &band[0]);
    MBPL_Estimate(m->band_buf[2], d.body, nr, g, &band[1]);
    MBPL_Estimate(m->band_buf[1], d.body, nr, g, &band[2]);
    MBPL_Gain_Apply(d.work, d.body, nr, g, &band[0], &band[1], &band[2], m, drc->mbpl_delay,
                    drc->mbpl_scratch);
    // The fourth band is estimated on the work frame after the three-band gain step, so it must
    // stay behind it.
    if (g->mbpl_fb_on) {
        MBPL_Estimate(d.work, d.body, nr, g, &band[3]);
        MBPL_FB_Gain_Apply(d.work, d.body, nr, g, &band[3], m, drc);
    }
    write_frame(d);
}

void graphical(Downlink& d) {
    Graphical_UI_DRC(d.work, d.body, d.nr, d.g, &d.drc->dl_gstate, d.drc->dl_gdrc_delay_buf);
}

// --- bounder and power limiter -------------------------------------------------------

// Gain-update plan: `count` subframes of `len` samples, the gain multiplied by
// `factor` before each, and by `factor2` (when given) from subframe `sw` on.
struct Plan {
    // count x len must equal the frame length, because bound and power_limiter walk the samples by
    // these two alone: 320 x 1, 40 x 8 or 2 x 160.
    int32_t count = kN;
    int32_t len = 1;
    int32_t sw = 40;
    uint32_t factor = 32768;
    uint32_t factor2 = 0;
};
constexpr Plan kHold{};
Plan per_subframe(uint32_t factor, int32_t sw = 20, uint32_t factor2 = 0) {
    return {40, 8, sw, factor, factor2};
}

// The product is truncated, so a small gain can stall under a factor just above unity: 500 x 32805
// >> 15 is still 500. This is why the releases in decide also add 1.
uint32_t step(uint32_t gain, uint32_t factor, uint32_t cap) {
    return std::min<uint32_t>((factor * gain) >> 15, cap);
}

// Selectors 0 and 1 share a table, but DL_DRC skips the power limiter for 0.
const int16_t* power_table(uint16_t sel) {
    static const int16_t* const kTables[8] = {power_limit_xu2, power_limit_xu2, power_limit_x,
                                              power_limit_xd2, power_limit_s3,  power_limit_s4,
                                              power_limit_s5,  power_limit_s6};
    return kTables[sel & 7];
}

// Picks the frame's gain plan from the predicted peak L, loudest case first, and in some cases
// also moves bnd_gain directly. L is a quarter of the output sample scale, so L = thr / 4 means
// that the output just reaches the ceiling: with thr 16384, L = 4096 is an output of 16384.
Plan decide(Downlink& d, int32_t L) {
    GainControl_struct* g = d.g;
    const int32_t thr = g->bnd_thr;
    const uint32_t target = d.target;
    static const int32_t kNear[5] = {25905, 20577, 16345, 12983, 10313};  // -2 .. -10 dB
    int attack = -1;
    for (int i = 0; i < 5 && attack < 0; ++i)
        if (L > mr(thr, kNear[i])) attack = i;
    if (attack < 0 && L > (thr + 2) / 4) attack = 5;
    if (attack >= 0) {
        // A ceiling of 32767 switches the attack off.
        if (thr == 32767) return kHold;
        g->bnd_cnt = 0;
        if (attack == 0) std::printf("DL Touch Bounder, Maxinput=%d.\n", int(L));
        Plan p;
        p.factor = DRC_bounder_attack_rate1[attack];
        p.factor2 = DRC_bounder_attack_rate2[0];
        return p;
    }
    // About 1 dB down over the frame: 32674 applies to all 40 subframes, as switch point 40 lies
    // past the last one. This also recovers a gain that a release carried past the target, since
    // bound caps at 32767 and not at the target.
    if (g->bnd_gain > target) return per_subframe(32674, 40, 32768);
    if (L > mr(thr, 8191)) {
        if (thr != 32767) {
            g->bnd_cnt = 0;
            g->bnd_gain = static_cast<uint16_t>(step(g->bnd_gain, 32617, target));
        }
        return kHold;
    }
    // Dead zone from the ceiling down to about 0.5 dB below it, so the gain does not hunt around
    // the ceiling.
    if (L > mr(thr, 7733) || g->bnd_gain >= target) return kHold;
    if (L > mr(thr, 1739)) {
        g->bnd_cnt = 0;
        const uint16_t release = d.nr->dl_bnd_release & 3;
        if (release == 0) {
            // One jump for the whole frame: 1000 becomes 1005, then 1006 and 1007 with the two
            // added steps.
            const uint32_t up = std::min<uint32_t>(((g->bnd_gain * 32957u) >> 15) + 1, target);
            g->bnd_gain = static_cast<uint16_t>(std::min<uint32_t>(up + 1, 32767));
            return kHold;
        }
        static const uint32_t kRelease[3] = {32805, 32814, 32824};
        g->bnd_gain = static_cast<uint16_t>(std::min<uint32_t>(g->bnd_gain + 1u, 32767));
        return per_subframe(kRelease[release - 1]);
    }
    // A very quiet frame.
    if (L <= 16 && d.nr->dl_bnd_hold_quiet) return kHold;
    // Counts quiet frames likely to hold speech. Louder cases reset the count, but a quiet frame
    // without speech leaves it, so the frames need not be consecutive.
    if (d.chan->speech_prob >= kSpeech) ++g->bnd_cnt;
    if (g->bnd_cnt < 3) {
        g->bnd_gain =
            static_cast<uint16_t>(std::min<uint32_t>(((g->bnd_gain * 32844u) >> 15) + 1, target));
        return kHold;
    }
    // Falling back to 2 lets the next quiet speech frame reach 3 and release fast again, while one
    // without speech takes the slow step. The fast release is about 2 dB a frame.
    g->bnd_cnt = 2;
    g->bnd_gain = static_cast<uint16_t>(std::min<uint32_t>(g->bnd_gain + 1u, 32767));
    return per_subframe(32957);
}

// Ramps the gain through the plan and stores where it ends as the next frame's start. Both forms
// treat 1024 as unity; the 16-bit one also removes the work scale, so 64000 becomes 1000.
void bound(Downlink& d, const Plan& p, bool out16) {
    uint32_t gain = d.g->bnd_gain;
    uint32_t factor = p.factor;
    int32_t i = 0;
    for (int32_t sf = 0; sf < p.count; ++sf) {
        if (sf == p.sw && p.factor2 != 0) factor = p.factor2;
        gain = step(gain, factor, 32767);
        for (int32_t j = 0; j < p.len; ++j, ++i) {
            if (out16)
                d.frame[i] = zfx::sat_q15((int64_t(gain) * d.work[i] + 32768) >> 16);
            else
                d.work[i] = zfx::sat_q31((int64_t(d.work[i]) * gain * 2) >> 11);
        }
    }
    d.g->bnd_gain = static_cast<uint16_t>(gain);
}

// Peak bounder with the optional one-frame look-ahead. Returns the active
// power-limit table.
const int16_t* bounder(Downlink& d, bool out16) {
    GainControl_struct* g = d.g;
    DRC_struct* drc = d.drc;
    const bool ahead = drc->dl_lookahead_on == 1;
    // With look-ahead the peak covers the delayed and the new frame, so the gain starts falling
    // one frame before a new peak is output. The floor of 1 keeps P above zero in silence.
    int32_t P = ahead ? zdrc::bounder_peak(drc->dl_delay, kN, 1) : 1;
    P = zdrc::bounder_peak(d.work, kN, P);
    // The frame processed from here on is the previous one when looking ahead.
    if (ahead)
        std::swap_ranges(d.work, d.work + kN, drc->dl_delay);
    else
        std::memcpy(drc->dl_delay, d.work, sizeof drc->dl_delay);
    const int16_t* limits = power_table(d.nr->dl_pwr_limit_sel);
    static const int16_t kCeiling[4] = {32767, 16384, 19973, 27889};
    const int32_t b = d.nr->vce_on ? drc->vce_bnd_idx : drc->dl_bnd_idx;
    g->bnd_thr = kCeiling[zfx::clamp<int32_t>(b, 0, 3)];
    const int32_t L = std::min<int32_t>((int32_t(g->bnd_gain) * P) >> 10, 32767);
    Plan plan = kHold;
    // After initialisation the count is 0 here on the first frame and the gain jumps to the
    // target; on the second it is -1 and decide takes over.
    if (g->start_cnt >= 0) {
        if (g->start_cnt > 0) --g->start_cnt;
        g->bnd_gain = static_cast<uint16_t>(d.target);
    } else {
        plan = decide(d, L);
    }
    bound(d, plan, out16);
    return limits;
}

void power_limiter(Downlink& d, const int16_t* pl) {
    GainControl_struct* g = d.g;
    // The extra shift by 4 scales samples by 1/16 to keep the energy sum in range. At full gain a
    // constant 8000 gives r = 500, E = 160000000 and Pw = 2441.
    const int32_t pg = g->pwr_gain >> 4;
    int32_t E = 0;
    for (int32_t i = 0; i < kN; ++i) {
        const int32_t r = zfx::sat_q15((pg * d.frame[i] + 16384) >> 15);
        E = zfx::add_q31(E, zfx::sat_q31(2 * int64_t(r) * r));
    }
    const int32_t Pw = E >> 16;
    Plan p = kHold;
    // Strong excess: the highest threshold passed selects how many single-sample steps of 32485
    // run before the gain holds.
    if (Pw > pl[0]) {
        int k = 0;
        for (int j = 1; j <= 7; ++j)
            if (pl[j] < Pw) k = j;
        p.factor = 32485;
        p.sw = subframe_num_switch_table[k];
        p.factor2 = 32768;
    } else if (Pw > pl[8]) {
        // Slight excess costs about 0.1 dB over the frame. Power at or below pl[9] recovers about
        // 1.5 dB, capped at 32767, and the range between the two holds.
        p = {2, 160, 0, 32579, 0};
    } else if (Pw <= pl[9]) {
        p = {40, 8, 0, 32909, 0};
    }
    uint32_t gain = g->pwr_gain;
    uint32_t factor = p.factor;
    int32_t i = 0;
    for (int32_t sf = 0; sf < p.count; ++sf) {
        if (sf == p.sw && p.factor2 != 0) factor = p.factor2;
        gain = step(gain, factor, 32767);
        for (int32_t j = 0; j < p.len; ++j, ++i)
            d.frame[i] = zfx::sat_q15((int64_t(gain) * d.frame[i] + 16384) >> 15);
    }
    g->pwr_gain = static_cast<uint16_t>(gain);
}

// Same measure as in power_limiter, but taken on the finished frame without a further gain.
void output_power(Downlink& d) {
    int32_t E = 0;
    for (int32_t i = 0; i < kN; ++i) {
        const int32_t v = d.frame[i] >> 4;
        E = zfx::add_q31(E, zfx::sat_q31(2 * int64_t(v) * v));
    }
    d.g->out_power = static_cast<int16_t>(E >> 16);
}

}  // namespace

extern "C" {

// Compares the mean magnitude, S x 204 / 65536 or about S / 321, with the quiet threshold. A null
// frame counts as not quiet. The EQ copy is refreshed in quiet frames, while eq_blk_ptr is set on
// each call because eq filters from it.
int32_t Check_Param_Change(GainControl_struct* g, NR_struct* nr, const int16_t* eq_block) {
    g->quiet = 0;
    const int16_t* x = nr->frame_ptr;
    if (x != nullptr) {
        int64_t S = 0;
        for (int32_t i = 0; i < kN; ++i) S += zfx::abs_q15(x[i]);
        const int32_t m = zfx::sat_q31((S * 204) >> 16);
        if (m < nr->dl_quiet_thd) {
            g->quiet = kQuietFlag;
            load_eq_block(g, nr, eq_block);
            g->gain_idx_quiet = g->gain_idx;
        }
    }
    g->eq_blk_ptr = g->eq_blk;
    return 0;
}

void BKF_Soft_Shaping(GainControl_struct* g) {
    const int32_t c = zfx::clamp<int32_t>(g->xfade_cnt, 0, 33);
    if (c == 0 || g->fir_taps == nullptr) return;
    g->fir_target = FIR_Soft_Coef_Table;
    // The count runs from 33 to 1 and the two weights read the same table from opposite ends,
    // meeting at entry 16 when the count is 17.
    const int32_t k = c - 1;
    const int32_t wo = BKF_SoftChange_WeightingTable[k];
    const int32_t wn = BKF_SoftChange_WeightingTable[32 - k];
    for (int32_t i = 0; i < NR_FIR_TAPS; ++i)
        g->fir_taps[i] =
            static_cast<int16_t>((g->fir_prev[i] * wo + FIR_Soft_Coef_Table[i] * wn) >> 15);
    g->xfade_cnt = static_cast<int16_t>(c - 1);
    // The last step copies the target exactly, which removes the rounding of the blend and stops
    // soft_fir from seeing a difference that would restart the fade.
    if (c == 1) {
        std::memcpy(g->fir_prev, FIR_Soft_Coef_Table, sizeof g->fir_prev);
        std::memcpy(g->fir_taps, FIR_Soft_Coef_Table, sizeof g->fir_prev);
    }
}

void DL_DRC(DRC_struct* body, NR_struct* nr, DRC_struct* drc, uint16_t noise_idx,
            GainControl_struct* gain, mbpl_struct* mbpl, nr_chan* chan, nr_chan*) {
    // Leaves before any state changes, so a skipped frame does not use up the start-up count.
    if (body == nullptr || body->drc_work == nullptr || nr->frame_ptr == nullptr) return;
    Downlink d{body, nr, drc, noise_idx, gain, mbpl, chan, nr->frame_ptr, body->drc_work};
    expander(d);
    coring(d);
    Check_Param_Change(gain, nr, drc->dl_eq_ptr);
    headroom(d);
    soft_fir(d);
    // Must follow headroom, which looks for the value 1, and precede bounder, which reads the
    // lowered count.
    if (gain->start_cnt >= 0) --gain->start_cnt;
    fir(d);
    eq(d);
    gain_factor(d);
    target_gain(d);
    if (gain->mbpl_on) {
        limiter(d);
        return;
    }
    if (drc->dl_gdrc_on && d.mode16()) {
        // Applies the Q12 gain factor as Q10: 4096 >> 2 = 1024, and 1024 x 2 >> 11 is unity.
        if (nr->mode512_flag[1]) zdrc::scale_q(d.work, kN, d.a >> 2, 11);
        graphical(d);
        return;
    }
    // Reached with the graphical DRC on only when mode16 is false, so a 16-bit result here goes
    // straight to the power limiter.
    const int16_t* limits = bounder(d, d.mode16());
    if (!d.mode16()) {
        if (drc->dl_gdrc_on)
            graphical(d);
        else
            for (int32_t i = 0; i < kN; ++i) d.frame[i] = zfx::sat_q15(d.work[i] >> 6);
        return;
    }
    if (nr->dl_pwr_limit_sel != 0) power_limiter(d, limits);
    output_power(d);
}

}  // extern "C"
