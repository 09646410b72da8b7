// Parameter maps of the dynamics stages: module 8 (VCE switch, ASIE tuning,
// chain options, gain-record fields) and module 12 (graphical-DRC curves and the
// multi-band limiter), with their derived words.
#include <cstring>

#include "cb/cb_struct.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "dsp/fixed_point.h"
#include "ndc/ndc_stages.h"
#include "param/param_parser.h"

namespace {

constexpr uint32_t R = 1;  // the field resets its module when it changes

// Views a signed field through the unsigned pointer type the parameter rows take. The bit pattern
// is kept, so a converter that returns 61568 leaves -3968 in the field.
uint16_t* w16(int16_t& f) {
    return reinterpret_cast<uint16_t*>(&f);
}

// Expander factor lowered by 10 dB (10362 / 32768), saturated.
int16_t lowered_10db(int16_t f) {
    // Twice the product shifted by 16 is a rounded Q15 multiply. The largest positive input gives
    // about 6.8e8 before the shift, so 32 bits hold it. The default uplink factor 23254 becomes
    // 7353.
    return zfx::sat_q15((2 * int32_t(f) * 10362 + 32768) >> 16);
}

// A ramp pairs a step size with a length. Except in the attack default, the length is 160 times
// the step count and the rate is 128000 / length, rounded: 150 steps give 24000 and 5, 300 steps
// give 48000 and 3.
struct Ramp {
    int16_t rate;
    int32_t len;
};
// The argument is the converted step count, not the raw two-bit parameter. Any count not listed
// takes the largest rate with a length of one.
Ramp attack_ramp(int16_t steps) {
    switch (steps) {
        case 50:
            return {16, 8000};
        case 100:
            return {8, 16000};
        case 150:
            return {5, 24000};
        default:
            return {32767, 1};
    }
}
// Unlisted counts fall back to 8 over 16000, the same pair that the attack uses for 100 steps, so
// the release is never immediate.
Ramp release_ramp(int16_t steps) {
    switch (steps) {
        case 200:
            return {4, 32000};
        case 300:
            return {3, 48000};
        case 400:
            return {2, 64000};
        default:
            return {8, 16000};
    }
}

// Works on the converted level, and the cap does not rise with it: 1 gives 6, 3 gives 12, and
// other values, 0 and 2 included, give 18.
int16_t vce_index_cap(int16_t safe_gain_level) {
    if (safe_gain_level == 3) return 12;
    if (safe_gain_level == 1) return 6;
    return 18;
}

// The 28 curve fields of one direction's gain state; the uplink sits in the low,
// the downlink in the high byte of the words (the uplink top level has 4 bits).
void curve_table(GainState_struct* g, bool dl, module_param_desc* t) {
    // Added to the bit position of the byte-wide words. In words 33 to 37 the uplink attack,
    // release and hysteresis take bits 0-2, 3-5 and 6-7, and the downlink ones bits 8-10, 11-13
    // and 14-15.
    const int16_t o = dl ? 8 : 0;
    int n = 0;
    t[n++] = {w16(g->gdrc_tav), 32, int16_t(1 + o), 3, 0, Set_GDRC_TAV};
    t[n++] = {&g->gdrc_delay_steps, 32, int16_t(4 + o), 2, R, nullptr};
    t[n++] = {w16(g->gdrc_min_gain), 32, int16_t(6 + o), 2, 0, Set_GDRC_Min_Gain};
    for (int k = 0; k < GDRC_SEGMENTS; ++k)
        t[n++] = {&g->gdrc_attack_idx[k], int16_t(33 + k), int16_t(0 + o), 3, 0, nullptr};
    for (int k = 0; k < GDRC_SEGMENTS; ++k)
        t[n++] = {&g->gdrc_release_idx[k], int16_t(33 + k), int16_t(3 + o), 3, 0, nullptr};
    for (int k = 0; k < GDRC_SEGMENTS; ++k)
        t[n++] = {&g->gdrc_hysteresis[k], int16_t(33 + k), int16_t(6 + o), 2, 0, nullptr};
    for (int k = 0; k < GDRC_SEGMENTS; ++k)
        t[n++] = {&g->gdrc_ratio[k], int16_t(38 + k), o, 8, 0, Set_Compression_ratio};
    // Word 43 breaks the byte layout: the uplink level has bits 0-3 and the downlink level bits
    // 4-11, so the offset cannot be used here.
    t[n++] = {&g->gdrc_top_level,  43, int16_t(dl ? 4 : 0),
              int16_t(dl ? 8 : 4), 0,  Set_GDRC_Threshold};
    // Starts at 1 because element 0 gets no row. With five segments the rows add up to 3 + 4 * 5 +
    // 1 + 4 = 28, which must match the caller's array and the count it passes.
    for (int j = 1; j <= 4; ++j)
        t[n++] = {&g->gdrc_threshold[j], int16_t(43 + j), o, 8, 0, Set_GDRC_Threshold};
}

// Word and lowest bit of each field of one limiter band; the widths are in the rows built by
// ENH_API_Update_GDRC.
struct BandFields {
    int16_t att_w, att_s, hys_w, hys_s, rel_w, rel_s, avg_w, avg_s, peak_w, peak_s, tav_w, tav_s;
};
// The bands are packed without a common stride, so the positions are tabulated. Bit 0 of word 19
// and bit 15 of words 20 and 25 belong to the switches, and a changed position must keep clear of
// them.
constexpr BandFields kBands[4] = {
    {19, 1, 19, 10, 20, 0, 22, 0, 23, 0, 24, 10},
    {19, 4, 19, 12, 20, 3, 22, 5, 23, 5, 24, 13},
    {19, 7, 19, 14, 20, 6, 22, 10, 23, 10, 25, 0},
    {20, 12, 25, 6, 20, 9, 24, 0, 24, 5, 25, 3},
};

}  // namespace

extern "C" {

// The parameter is a disable bit: raw 0 turns VCE on.
uint16_t VCE_convert_switch(uint16_t v) {
    return v == 0 ? 1 : 0;
}
// Q15 gains of about -4, -6 and -8 dB. The 0 for raw 0 or an out-of-range value means no end gain,
// since UL_DRC then skips the multiplication instead of muting the frame.
uint16_t UL_End_Suppress_Level_Target(uint16_t v) {
    static const int16_t t[4] = {0, 20675, 16422, 13045};
    return v <= 3 ? static_cast<uint16_t>(t[v]) : 0;
}
uint16_t Select_DRC_Echo_Thd(uint16_t v) {
    return v == 0 ? 41 : 300;
}
uint16_t TCLW_Suppress_Level(uint16_t v) {
    static const int16_t t[4] = {3, 6, 9, 12};
    return v <= 3 ? static_cast<uint16_t>(t[v]) : 3;
}
uint16_t Set_CP_noise_level(uint16_t v) {
    static const int16_t t[4] = {32767, 413, 260, 164};
    return v <= 3 ? static_cast<uint16_t>(t[v]) : 32767;
}
// Entries 1 to 3 lie about 6, 9 and 12 dB below entry 0. These are the values before the optional
// 10 dB lowering in ENH_API_Update_DRC.
uint16_t UL_DRC_Exp_Gain_Target(uint16_t v) {
    static const int16_t t[4] = {23254, 11627, 8212, 5813};
    return v <= 3 ? static_cast<uint16_t>(t[v]) : 23254;
}
uint16_t DL_DRC_Exp_Gain_Target(uint16_t v) {
    return UL_DRC_Exp_Gain_Target(v);
}
uint16_t DL_CC_Strength(uint16_t v) {
    return v == 0 ? 16384 : 32767;
}
uint16_t DL_CC_Threshold(uint16_t v) {
    static const int16_t t[4] = {22, 19, 16, 13};
    return v <= 3 ? static_cast<uint16_t>(t[v]) : 22;
}
// The wider of the two frequency fields has 9 bits, so the largest result is 511 * 40 = 20440 and
// still fits a signed word.
uint16_t Set_MBDRC_freq(uint16_t v) {
    return static_cast<uint16_t>(v * 40);
}
// Limits the three-bit field to 1..5: raw 0 becomes 1, and 6 and 7 become 5.
uint16_t Set_GDRC_TAV(uint16_t v) {
    if (v == 0) return 1;
    return v >= 5 ? 5 : v;
}
uint16_t Set_GDRC_Min_Gain(uint16_t v) {
    return zndc::pick(Table_MinGain, v);
}
// The offset keeps zero out of the stored value: an eight-bit ratio field gives 1..256, and the
// three-bit limiter field that shares this converter gives 1..8.
uint16_t Set_Compression_ratio(uint16_t v) {
    return static_cast<uint16_t>(v + 1);
}
uint16_t Set_MBDRC_TAV(uint16_t v) {
    return Set_Compression_ratio(v);
}
// An eight-bit field reaches 255 * 128 = 32640, just inside the signed range of the target.
uint16_t Set_GDRC_Threshold(uint16_t v) {
    return static_cast<uint16_t>(v * 128);
}
uint16_t Set_MBDRC_Hys(uint16_t v) {
    return zndc::pick(Table_HysGain, v);
}
// Thresholds are stored as negative values. Raw 31 gives -3968, returned as 61568 and read back as
// -3968 through the signed field.
uint16_t Set_MBDRC_Avg_Power_Thd(uint16_t v) {
    return static_cast<uint16_t>(-(int32_t(v) * 128));
}
uint16_t Convert_SonavistaThd1Inx(uint16_t v) {
    return static_cast<uint16_t>(static_cast<int16_t>(v) * 2);
}

// Loads the module 8 fields first, then derives the words that depend on them. A missing context,
// host or record leaves everything untouched, and the result is 0 in that case as well as on
// success.
int32_t ENH_API_Update_DRC(SCH_ctx* ctx, ENH_ctrl* host) {
    if (ctx == nullptr || host == nullptr || ctx->nr == nullptr || ctx->drc == nullptr ||
        ctx->ndc == nullptr)
        return 0;
    NR_struct* nr = ctx->nr;
    DRC_struct* drc = ctx->drc;
    NDC_struct* s = ctx->ndc;
    asie_struct& a = nr->asie_rec;
    GainControl_struct& ul = drc->ul_gain;
    GainControl_struct& dl = drc->dl_gain;
    param_parser* p = &ctx->parser;

    // Each row holds the target, the word, the lowest bit, the width in bits, the reset flag and
    // an optional converter.
    const module_param_desc vce[] = {{&ctx->vce_on, 5, 13, 1, 0, VCE_convert_switch}};
    const module_param_desc asie[] = {
        {w16(a.noise_db_gain), 6, 4, 3, 0, ASIE_convert_noiseDBGain},
        {w16(a.enhance_level), 6, 7, 2, 0, ASIE_convert_enhanceLevel},
        {w16(a.safe_gain_level), 6, 9, 2, 0, ASIE_convert_safeGainLevel},
        {w16(a.loud_noise_thd), 6, 11, 2, 0, ASIE_convert_isLoudNoiseThd},
        {w16(a.attack_steps), 9, 2, 2, 0, ASIE_convert_attackTime},
        {w16(a.release_steps), 9, 8, 2, 0, ASIE_convert_releaseTime},
    };
    const module_param_desc options[] = {
        {&nr->ul_eq_preset, 3, 6, 2, R, nullptr},
        {&nr->ul_exp_ramp_on, 3, 8, 1, 0, nullptr},
        {w16(drc->ul_end_gain), 25, 8, 2, R, UL_End_Suppress_Level_Target},
        {&nr->dl_exp_ramp_on, 4, 6, 1, 0, nullptr},
        {&nr->dl_prefilter_off, 3, 10, 1, 0, nullptr},
        {&nr->exp_echo_thd, 3, 11, 1, 0, Select_DRC_Echo_Thd},
        {&nr->dl_cn_on, 4, 3, 1, 0, nullptr},
        {&nr->ul_drc_mode, 4, 12, 2, R, nullptr},
        {&nr->ul_cn_on, 4, 14, 1, 0, nullptr},
        {&nr->fwb_shaping_off, 4, 15, 1, 0, nullptr},
        {&nr->dl_quiet_pass_off, 5, 7, 1, 0, nullptr},
        {&nr->dl_bnd_release, 5, 8, 2, R, nullptr},
        {&nr->dl_pwr_limit_sel, 5, 10, 3, R, nullptr},
        {&nr->dl_eq_preset, 8, 0, 3, R, nullptr},
        {&nr->ul_noise_offset, 8, 12, 2, 0, nullptr},
        {&nr->ul_exp_gate_off, 8, 14, 1, 0, nullptr},
        {&nr->dl_exp_gate_off, 8, 15, 1, 0, nullptr},
        {&nr->mic2_drc_mode_on, 14, 14, 1, 0, nullptr},
        {&nr->eq_common_on, 14, 15, 1, 0, nullptr},
        {&nr->dl_agc_on, 10, 0, 1, 0, nullptr},
        {&nr->dl_bnd_hold_quiet, 10, 6, 1, 0, nullptr},
        {&nr->gdrc_dg_skip, 10, 11, 1, 0, nullptr},
        {&nr->ul_coring_on, 11, 6, 1, 0, nullptr},
        {&nr->ul_coring_level, 11, 7, 2, 0, TCLW_Suppress_Level},
        {&nr->t2f_on, 54, 15, 1, 0, nullptr},
        {w16(nr->dl_quiet_thd), 25, 13, 2, 0, Set_CP_noise_level},
    };
    const module_param_desc gains[] = {
        {w16(ul.exp_mode), 3, 0, 2, 0, nullptr},
        {w16(drc->ul_bnd_idx), 3, 2, 2, R, nullptr},
        {w16(ul.exp_factor), 3, 4, 2, 0, UL_DRC_Exp_Gain_Target},
        {w16(dl.exp_mode), 5, 0, 2, 0, nullptr},
        {w16(drc->dl_bnd_idx), 5, 2, 2, R, nullptr},
        {w16(dl.exp_factor), 5, 4, 2, 0, DL_DRC_Exp_Gain_Target},
        {w16(ul.gain_idx), 7, 0, 4, 0, nullptr},
        {w16(dl.gain_idx), 7, 4, 4, 0, nullptr},
        {&drc->gdrc_dg_gain_on, 5, 6, 1, 0, nullptr},
        {&drc->dl_lookahead_on, 6, 15, 1, 0, nullptr},
        {w16(drc->vce_bnd_idx), 6, 13, 2, 0, nullptr},
        {w16(drc->dl_cc_strength), 8, 3, 1, 0, DL_CC_Strength},
        {w16(drc->dl_cc_thd), 8, 4, 2, 0, DL_CC_Threshold},
        {&ul.eq_host_on, 10, 2, 1, 0, nullptr},
        {&ul.fir_sel, 10, 3, 1, 0, nullptr},
        {&dl.eq_host_on, 10, 4, 1, 0, nullptr},
        {&dl.fir_sel, 10, 5, 1, 0, nullptr},
    };
    // The last argument is the row count of each table, written as a literal, so it must change
    // together with the rows. All four calls come before the derived values below, which read the
    // converted fields.
    update_module_params(p, ENH_MODULE_DRC, vce, 1);
    update_module_params(p, ENH_MODULE_DRC, asie, 6);
    update_module_params(p, ENH_MODULE_DRC, options, 26);
    update_module_params(p, ENH_MODULE_DRC, gains, 17);

    // ASIE switch and its near-end noise source.
    a.asie_on = 0;
    nr->vce_on = ctx->vce_on;
    // The switch and the source are cleared on every update, so ASIE goes off as soon as one of
    // its conditions no longer holds.
    nr->asie_noise_src = nullptr;
    cb_postfiltering* pf = ctx->cb != nullptr ? ctx->cb->pf_ptr : nullptr;
    if (zndc::dual_mic_on(ctx) && ctx->vce_on && !ctx->dmnr_spk_mode && pf != nullptr) {
        // The second VAD's noise estimate takes priority over the second microphone's power. With
        // neither available, ASIE stays off and the source null. A non-null pf already implies a
        // non-null ctx->cb.
        if (ctx->cb_vad2_on) {
            a.asie_on = 1;
            nr->asie_noise_src = ctx->cb->evad2.stat_noise;
        } else if (ctx->dmnr_active) {
            a.asie_on = 1;
            nr->asie_noise_src = pf->pow_mic2;
        }
    }
    zndc::point_current_firs(ctx, s);
    const Ramp down = attack_ramp(a.attack_steps);
    const Ramp up = release_ramp(a.release_steps);
    // Attack drives the falling gain and release the rising one; only the downlink record receives
    // the ramps.
    dl.dg_down_rate = down.rate;
    dl.dg_down_len = down.len;
    dl.dg_up_rate = up.rate;
    dl.dg_up_len = up.len;
    dl.vce_idx_max = vce_index_cap(a.safe_gain_level);
    // The converter rewrites the factor at every update, so the lowering never accumulates.
    if (nr->ul_exp_ramp_on) ul.exp_factor = lowered_10db(ul.exp_factor);
    if (nr->dl_exp_ramp_on) dl.exp_factor = lowered_10db(dl.exp_factor);
    drc->ul_drc_mode_saved = ul.exp_mode;

    // Moving to or from the 8 kHz host rate rebuilds the FIR copies at the next reset.
    const uint8_t narrow = host->sample_rate == 8000 ? 1 : 0;
    // The comparison needs the previous flag, so is_8k is stored only afterwards. A change between
    // two rates other than 8000 does not force a reset here.
    if (narrow != nr->is_8k) {
        force_module_triggered_to_reset(p, ENH_MODULE_NR);
        force_module_triggered_to_reset(p, ENH_MODULE_DRC);
    }
    nr->is_8k = narrow;

    if (s->nr_kind == NR_KIND_48K) {
        s->fir_a_coef = host->fir_coef[2][0];
        s->fir_b_coef = host->fir_coef[2][1];
        // A null source keeps the earlier copy. The uplink copy is what the 8 kHz shaping in
        // UL_DRC takes as its input.
        if (s->fir_dl_cur != nullptr)
            std::memcpy(nr->dl_fir, s->fir_dl_cur, NR_FIR_TAPS * sizeof(int16_t));
        if (s->fir_ul_cur != nullptr)
            std::memcpy(nr->ul_fir, s->fir_ul_cur, NR_FIR_TAPS * sizeof(int16_t));
        nr->ul_fir_tail[0] = nr->ul_fir_tail[1] = 0;
    }
    nr->drc_rate = static_cast<uint32_t>(ctx->proc_rate);
    nr->drc_frame_ms = static_cast<uint16_t>(host->frame_ms);
    nr->drc_frame_len = ctx->frame_length;
    // With the flag set, the uplink static gain keeps the digital gain even while the graphical
    // DRC is on.
    nr->mode512_flag[0] = nr->mode512_flag[1] = host->app_mode == ENH_MODE_DUAL_NR ? 1 : 0;
    return 0;
}

// Loads the module 12 switches, both curves and the four limiter bands, then derives delays and
// ceilings. The ceilings read the bounder indices that ENH_API_Update_DRC loads, so that update
// has to run first for a new index to count here.
int32_t ENH_API_Update_GDRC(SCH_ctx* ctx, ENH_ctrl*) {
    if (ctx == nullptr || ctx->drc == nullptr) return 0;
    DRC_struct* drc = ctx->drc;
    param_parser* p = &ctx->parser;
    const module_param_desc switches[] = {
        {&drc->mbdrc_on, 19, 0, 1, R, nullptr},
        {&drc->mbpl_fb_sel, 20, 15, 1, R, nullptr},
        {&drc->mbdrc_freq[0], 21, 0, 7, R, Set_MBDRC_freq},
        {&drc->mbdrc_freq[1], 21, 7, 9, R, Set_MBDRC_freq},
        {&drc->mbpl_fb_hard, 25, 15, 1, R, nullptr},
        {&drc->ul_gdrc_on, 32, 0, 1, R, nullptr},
        {&drc->dl_gdrc_on, 32, 8, 1, R, nullptr},
    };
    update_module_params(p, ENH_MODULE_GDRC, switches, 7);
    module_param_desc curve[28];
    curve_table(&drc->ul_gstate, false, curve);
    update_module_params(p, ENH_MODULE_GDRC, curve, 28);
    // The array is reused; curve_table rewrites every row, so no uplink target is left when the
    // downlink is parsed.
    curve_table(&drc->dl_gstate, true, curve);
    update_module_params(p, ENH_MODULE_GDRC, curve, 28);
    for (int b = 0; b < 4; ++b) {
        MBDRC_band_struct& r = drc->mbdrc_band[b];
        const BandFields& f = kBands[b];
        const module_param_desc band[] = {
            {w16(r.batt_idx), f.att_w, f.att_s, 3, 0, nullptr},
            {w16(r.bhyst), f.hys_w, f.hys_s, 2, 0, Set_MBDRC_Hys},
            {w16(r.brel_idx), f.rel_w, f.rel_s, 3, 0, nullptr},
            {w16(r.bavg_thd), f.avg_w, f.avg_s, 5, 0, Set_MBDRC_Avg_Power_Thd},
            {w16(r.bpeak_thd), f.peak_w, f.peak_s, 5, 0, Set_MBDRC_Avg_Power_Thd},
            {w16(r.btav), f.tav_w, f.tav_s, 3, 0, Set_MBDRC_TAV},
        };
        update_module_params(p, ENH_MODULE_GDRC, band, 6);
    }

    // The delay unit is an eighth of a frame: 320 samples give 40, and the two-bit step field then
    // selects 0, 40, 80 or 120 samples.
    const int16_t step = static_cast<int16_t>(ctx->frame_length >> 3);
    drc->ul_gstate.gdrc_delay = static_cast<int16_t>(step * drc->ul_gstate.gdrc_delay_steps);
    drc->dl_gstate.gdrc_delay = static_cast<int16_t>(step * drc->dl_gstate.gdrc_delay_steps);
    drc->ul_gstate.gdrc_ceiling = zndc::gdrc_ceiling_of(drc->ul_bnd_idx);
    drc->dl_gstate.gdrc_ceiling = zndc::gdrc_ceiling_of(drc->dl_bnd_idx);
    drc->ul_gain.mbpl_on = 0;
    // The multi-band limiter runs only on the downlink, and only while the downlink graphical DRC
    // is on too.
    drc->dl_gain.mbpl_on = drc->dl_gdrc_on && drc->mbdrc_on ? 1 : 0;
    // All bands share the downlink curve's delay, so this must follow its computation above.
    for (MBDRC_band_struct& b : drc->mbdrc_band) b.bdelay = drc->dl_gstate.gdrc_delay;
    drc->mbpl_rec.mbpl_freq[0] = drc->mbdrc_freq[0];
    drc->mbpl_rec.mbpl_freq[1] = drc->mbdrc_freq[1];
    drc->dl_gain.mbpl_fb_on = drc->mbpl_fb_sel;
    return 0;
}

}  // extern "C"
