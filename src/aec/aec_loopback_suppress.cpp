// Suppression in the loop-back instances: the whistle canceller's own
// suppressor, which applies its gains to the canceller output and writes the
// result back over the uplink block, and the downlink instance's stand-by
// variant with a fixed gain.
//
// The whistle suppressor reuses the uplink suppressor's pieces (block
// preparation, harmonic echo estimate, band gains, gain application) on the
// whistle instance's records. It adds a decision about which band groups the
// returning signal dominates: loud bands whose echo estimate clearly exceeds
// their error, or is strong against their level. The group's code replaces the
// far-end flag in the record, and the bands it names pass unsuppressed.
#include <algorithm>

#include "aec/aec_bfp.h"
#include "aec/aec_dl.h"
#include "aec/aec_es.h"
#include "aec/aec_ul_stages.h"
#include "dsp/fixed_point.h"
#include "mainroutine/mr_struct.h"

namespace {

constexpr int16_t kSlowEcho = 32112;  // 0.98: smoothing of the slow echo estimate
constexpr int32_t kLoudLow = 200;     // level of a loud band 2 or 3
constexpr int32_t kLoud = 500;        // level of a loud band from band 5 up
constexpr int32_t kStrong = 52428;    // an estimate above 0.8 of the level is strong
constexpr int kOpenLow = 4;           // the codes from 5 open bands 0..3
constexpr int kNeverSuppressed = 3;   // bands 0..2 always pass
constexpr int16_t kBypassGain = 27659;

// Group codes left in fe_active.
constexpr uint16_t kCodeNone = 0, kCodeBand2 = 2, kCodeBand3 = 3, kCodeBand5 = 5, kCodeBand6 = 6,
                   kCodeMidOnly = 7, kCodeHigh = 10;

// The measures of one band in block k.
struct BandMeasure {
    const AEC_struct* a;
    int k;
    const aec_band_stat& st(int b) const { return a->blk_band_stat[k][b]; }
    // Near-end level at plain scale.
    int32_t level(int b) const { return zfx::shl_q15(st(b).mic_energy, a->mic_exp[b]); }
    // The echo estimate more than twice the error energy at the same scale.
    bool dominated(int b) const {
        const int32_t s = int32_t(a->est_exp[b]) - 1 - a->err_exp_sb[b];
        return zfx::shl_q15(st(b).est_energy, s) > st(b).err_energy;
    }
    // The echo estimate at plain scale above 0.8 of the level.
    bool strong(int b) const {
        const int32_t est = zfx::shl_q15(st(b).est_energy, a->est_exp[b]);
        return est > ((level(b) * kStrong) >> 16);
    }
};

// Which band groups the returning signal dominates.
uint16_t group_code(const BandMeasure& m) {
    if (m.level(2) > kLoudLow || m.level(3) > kLoudLow) {
        if (m.dominated(2)) return kCodeBand2;
        if (m.dominated(3)) return kCodeBand3;
        if (m.strong(2)) return kCodeBand2;
        if (m.strong(3)) return kCodeBand3;
    }
    if (m.level(5) > kLoud || m.level(6) > kLoud) {
        uint16_t c = kCodeNone;
        if (m.dominated(5))
            c = kCodeBand5;
        else if (m.dominated(6))
            c = kCodeBand6;
        else if (m.strong(5))
            c = kCodeBand5;
        if (c != kCodeNone) return m.level(7) >= kLoud && m.level(8) >= kLoud ? c : kCodeMidOnly;
    }
    if (m.level(10) > kLoud || m.level(11) > kLoud || m.level(12) > kLoud) {
        if (m.dominated(10) || m.dominated(11) || m.dominated(12)) return kCodeHigh;
    }
    return kCodeNone;
}

// Bands the group code lets pass: from code 5 bands 0..3, and with codes up to
// 9 also every band from the code's own up.
bool opened_by(uint16_t code, int b) {
    if (code < kCodeBand5) return false;
    return b < kOpenLow || (code <= 9 && b >= int(code));
}

// One part at exponent e brought to plain Q15, rounded and saturated.
int16_t plain_q15(int16_t v, int32_t e) {
    return zfx::round_q31_q15(zfx::shl_q31(v, e + 16));
}

}  // namespace

extern "C" {

int32_t whistle_suppress(AEC_struct* aec, MR_sb_struct* mr_sb, int32_t k) {
    if (aec == nullptr || mr_sb == nullptr || aec->p_aec2 == nullptr) return 0;
    AEC2_struct* b2 = aec->p_aec2;
    MR_blk_slots& s = mr_sb->MR_cur_blk;
    const int blk = zfx::clamp<int32_t>(k, 0, AEC_MAX_BLOCKS - 1);
    aec->blk_idx = static_cast<int16_t>(blk);
    Get_Suppress_info(aec, mr_sb, b2);
    b2->es_hold = 0;

    // The far-end flag becomes the group code.
    if (aec->fe_vad_rec.fe_active != 0) aec->fe_vad_rec.fe_active = group_code({aec, blk});
    const uint16_t code = aec->fe_vad_rec.fe_active;
    nonlinear_echo_est(aec, b2);

    const int bands = zfx::clamp<int>(aec->num_bands, 0, AEC_NUM_BANDS);
    uint16_t* gain = b2->esp.es_gain;
    uint32_t last = 0;
    for (int b = 0; b < bands; ++b) {
        energy_update_16(&b2->es_echo_slow[b], &b2->es_echo_slow_exp[b],
                         aec->blk_band_stat[blk][b].est_energy, aec->est_exp[b], kSlowEcho,
                         kSlowEcho);
        cal_es_gain(b, aec, b2);
        if (opened_by(code, b)) gain[b] = zfx::kQ15Max;
        std::fill(gain, gain + kNeverSuppressed, uint16_t(zfx::kQ15Max));
        // The canceller output at plain Q15 times the gain, back into the record.
        int16_t* out = aec->err_blk[blk][b];
        const int32_t e = s.cur_mic1_bexp != nullptr ? s.cur_mic1_bexp[b] : 0;
        last = (uint32_t(uint16_t(plain_q15(out[1], e))) << 16) | uint16_t(plain_q15(out[0], e));
        full_band_es(last, out, static_cast<int16_t>(std::min<uint16_t>(gain[b], zfx::kQ15Max)));
        if (s.cur_mic1_bexp != nullptr) s.cur_mic1_bexp[b] = 0;
        b2->esp.es_gain_out[b] = gain[b];
    }
    if (s.cur_mic1_out != nullptr) {
        for (int b = 0; b < AEC_NUM_BANDS; ++b)
            s.cur_mic1_out[b] = {aec->err_blk[blk][b][0], aec->err_blk[blk][b][1]};
    }
    return static_cast<int32_t>(last);
}

void BypassEcho_Suppress(AEC_struct* aec, MR_sb_struct* mr_sb, int32_t, int32_t k) {
    if (aec == nullptr || mr_sb == nullptr || mr_sb->MR_cur_blk.cur_mic1_out == nullptr) return;
    cplx16* out = mr_sb->MR_cur_blk.cur_mic1_out;
    const int blk = zfx::clamp<int32_t>(k, 0, AEC_MAX_BLOCKS - 1);
    const int bins = zfx::clamp<int>(aec->num_bins, 0, AEC_NUM_BINS);
    if (bins == 0) return;
    for (int j = 0; j + 1 < bins; ++j)
        out[j] = {zfx::mul_r_q15(aec->err_blk[blk][j][0], kBypassGain),
                  zfx::mul_r_q15(aec->err_blk[blk][j][1], kBypassGain)};
    out[bins - 1] = {0, 0};
}

}  // extern "C"
