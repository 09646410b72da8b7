// CB parameters: the converters and tables of module 15, its descriptor table,
// ENH_API_Update_CB and the derivations that follow every parameter update.
#include <cstring>

#include "ZorSpeechEnh.h"
#include "cb/cb_params.h"
#include "core/sch_ctx.h"
#include "dsp/fixed_point.h"

namespace {

// The index is clamped to the table, so a negative one reads the first entry and one past the end
// reads the last: index 9 in a 4-entry table gives entry 3. N comes from the array type, so a
// resized table needs no edit here.
template <size_t N>
uint16_t lookup(const uint16_t (&table)[N], int32_t idx) {
    return table[zfx::clamp(idx, int32_t(0), int32_t(N - 1))];
}

// The descriptor walk hands the field as 16 bits; the converters read it signed.
template <uint16_t (*F)(int16_t)>
uint16_t as_converter(uint16_t v) {
    // The cast keeps the 16 bits and changes how they are read: 65535 becomes -1, which the table
    // converters clamp to entry 0.
    return F(static_cast<int16_t>(v));
}

// clang-format off
const uint16_t kHminNormal[16] = {32767, 26029, 20675, 16422, 13045, 10362, 8231, 6538,
                                  5193, 4125, 3277, 2603, 2068, 1642, 1305, 1036};
// Q15 limits on the ratio of stationary noise to noisy power, from 0.5 down to 0.125. A lower
// limit lets speech absence start at a smaller noise share, so a higher code suppresses more.
const uint16_t kSingleMicVadThd[4] = {16384, 12622, 7123, 4096};
const uint16_t kDualMicVadThd[4] = {26422, 16384, 10933, 6553};
const uint16_t kQvalVadThd[4] = {26422, 16384, 12622, 7123};
// Q15 weights of the previous frame's memory in the prior SNR: 30500 keeps about 93 percent. The
// no-speech weights in the next table keep over 99 percent, so the SNR then moves more slowly.
const uint16_t kAlphaVadOn[4] = {30500, 31000, 31500, 32000};
const uint16_t kAlphaVadOff[4] = {32600, 32650, 32700, 32750};
const uint16_t kQBound[4] = {16384, 20675, 26028, 32767};
const uint16_t kHminStationary[4] = {32767, 23197, 16422, 11626};
const uint16_t kHminMic2Sfr[4] = {0, 23197, 16422, 11626};
const uint16_t kGccRangeStart[8] = {9, 10, 11, 12, 13, 14, 15, 16};
const uint16_t kGccRangeEnd[8] = {13, 14, 15, 16, 17, 18, 19, 21};
// The codes do not run in order of length: 0 gives 32, 1 gives 64, then come 16 and 8.
const uint16_t kMcraWindow[4] = {32, 64, 16, 8};
const uint16_t kNsVadThd[8] = {32767, 30000, 26000, 22000, 18000, 14000, 10000, 6000};
const uint16_t kTrackingAlpha[4] = {32000, 24000, 16000, 8000};
const uint16_t kHrThd[8] = {300, 400, 500, 600, 700, 800, 900, 1000};
const uint16_t kBeamIndex[4] = {0, 12, 13, 14};
const uint16_t kBeamThd[4] = {1500, 2000, 2300, 2600};
// Entry 0 is a switch rather than a threshold: dual_mic_absence skips the power-difference test
// when it finds 0.
const uint16_t kBinPdThd[8] = {0, 32767, 26028, 20675, 16423, 13045, 10361, 8231};
const uint16_t kExpBlock[4] = {320, 160, 80, 40};

// Harmonicity-VAD offsets by index.
const uint16_t kHvadOffHi[8] = {6500, 7000, 7500, 8000, 8500, 9000, 9500, 10000};
const uint16_t kHvadOffLo[8] = {1500, 2000, 2500, 3000, 3500, 4000, 4500, 5000};

// Expander: floor (-9 to -30 dB in 3 dB steps), depth, Q31 level thresholds
// (-60, -56, -52, -48 dB) and the constants of each block length.
const uint16_t kExpFloor[8] = {11627, 8231, 5827, 4125, 2920, 2068, 1464, 1036};
const uint16_t kExpDepth[2] = {16423, 8231};
const uint32_t kExpLevel[4] = {2147484, 3403532, 5394235, 8549286};
// set_expander_block finds a row by its block length and copies tc as raw bytes into exp_tc, so
// the element type and count of both arrays have to agree.
struct ExpRow {
    uint16_t block;
    uint16_t tc[CB_EXP_TC];
};
// The fourth constant of each row repeats its block length; keep the two equal when editing. The
// first row also serves as the fallback for an unlisted length.
const ExpRow kExpRows[4] = {
    {320, {8192, 512, 26208, 320, 0, 28000, 32700, 8192, 16384, 3, 19660, 32700, 32700, 16384, 16384}},
    {160, {16384, 4096, 29305, 160, 128, 30290, 32734, 16384, 9597, 2, 17947, 32734, 32700, 23170, 23170}},
    {80, {23170, 11585, 30988, 80, 2048, 31505, 32751, 23170, 5213, 1, 24251, 32751, 32751, 27554, 27554}},
    {40, {27554, 19483, 31866, 40, 8192, 32130, 32759, 27554, 2719, 1, 19933, 32759, 32759, 30048, 30048}},
};
// clang-format on

// First bin the beam and power-difference tests may change, by start_bin_idx.
const uint16_t kStartBin[4] = {0, 4, 6, 9};

void set_energy_vad(cb_energy_VAD* v, uint16_t alpha, uint16_t win, uint16_t lo, uint16_t hi,
                    uint16_t test, uint16_t gate) {
    v->track_alpha = alpha;
    v->mcra_win = win;
    v->ns_thd_lo = lo;
    v->ns_thd_hi = hi;
    // The value selects one of MCRA_TESTS tests, so it is limited to the last of them before it is
    // stored.
    v->llr_test = static_cast<uint16_t>(zfx::clamp<int32_t>(test, 0, MCRA_TESTS - 1));
    v->ns_gate = gate;
}

// Start bin, bin count and the first energy VAD: its own parameters in
// single-microphone use, fixed ones otherwise.
void setup_post_filter(cb_postfiltering* pf, const cb_ctrl* par, bool single) {
    // Bins below the start bin are treated as certainly without speech in
    // cb_postfiltering_with_uncertainty. Index 2 gives 6, so bins 0 to 5 end up at the gain floor
    // unless a later protection step raises them.
    pf->start_bin = lookup(kStartBin, par->start_bin_idx);
    pf->pf_bins = CB_BINS;
    if (single)
        set_energy_vad(&pf->evad1, par->track_alpha1, par->mcra_win1, par->ns_thd_lo1,
                       par->ns_thd_hi1, par->llr_idx1, par->ns_gate1);
    else
        set_energy_vad(&pf->evad1, 32000, 32, 32767, 32767, 0, 0);
}

}  // namespace

namespace zcb {

// Nothing is read or written through p here; the descriptors only take addresses inside it, so the
// table is valid no longer than p. Each entry starts with the destination, the parameter word, the
// first bit and the width, and ends with the converter, or null for a raw value.
void param_table(cb_ctrl* p, module_param_desc (&t)[kParamCount]) {
    using D = module_param_desc;
    // Code 0 converts to 32767. normal_set and mic2_blocked_set take that value in hmin_stationary
    // and hmin_blocked as no floor of their own, so changing the first table entry would also
    // change which floor they choose.
    const param_converter hmin = as_converter<CB_convert_PF_Hmin_Normal>;
    const param_converter single_thd = as_converter<CB_convert_single_mic_VAD_THD>;
    const param_converter dual_thd = as_converter<CB_convert_dual_mic_VAD_THD>;
    const param_converter alpha_on = as_converter<CB_convert_EM_alpha_VAD_on>;
    const param_converter alpha_off = as_converter<CB_convert_EM_alpha_VAD_off>;
    const param_converter bound = as_converter<CB_convert_q_bound>;
    const param_converter window = as_converter<CB_convert_single_mic_MCRA_window_length>;
    const param_converter ns_thd = as_converter<CB_convert_single_mic_NS_VAD_THD>;
    const param_converter tracking = as_converter<CB_convert_single_mic_tracking_alpha>;
    const param_converter hr_thd = as_converter<CB_convert_HR_THD>;
    cb_hr_ctrl& hr = p->hr;
    // clang-format off
    const D fixed[] = {
        {&p->hmin_normal, 13, 1, 4, 0, hmin},
        {&p->mcra_thd_normal, 13, 6, 2, 0, single_thd},
        {&p->bm_thd_lo_normal, 13, 8, 2, 0, dual_thd},
        {&p->dd_alpha_speech_normal, 13, 10, 2, 0, alpha_on},
        {&p->dd_alpha_noise_normal, 13, 12, 2, 0, alpha_off},
        {&p->bm_bound_lo_normal, 13, 14, 2, 0, bound},
        {&p->hmin_wide, 30, 1, 4, 0, hmin},
        {&p->mcra_thd_wide, 30, 6, 2, 0, single_thd},
        {&p->bm_thd_lo_wide, 30, 8, 2, 0, dual_thd},
        {&p->dd_alpha_speech_wide, 30, 10, 2, 0, alpha_on},
        {&p->dd_alpha_noise_wide, 30, 12, 2, 0, alpha_off},
        {&p->bm_bound_lo_wide, 30, 14, 2, 0, bound},
        {&p->gcc_range_start, 31, 0, 3, 0, as_converter<CB_convert_GCC_range_start>},
        {&p->gcc_range_end, 31, 3, 3, 0, as_converter<CB_convert_GCC_range_end>},
        {&p->hvad_thd_b_idx, 31, 10, 3, 0, nullptr},
        {&p->hvad_thd_a_idx, 31, 13, 3, 0, nullptr},
        {&p->freeze_on_fe, 53, 0, 1, 0, nullptr},
        {&p->gp_fixed, 53, 9, 1, 0, nullptr},
        {&p->gcc_narrow, 60, 5, 1, 0, nullptr},
        {&p->gp_idx, 60, 6, 3, 0, nullptr},
        {&p->lb_mode_normal, 60, 9, 2, 0, nullptr},
        {&p->lb_mode_wide, 60, 11, 2, 0, nullptr},
        {&p->lb_mode_mic2, 60, 13, 2, 0, nullptr},
        {&p->countdown_on, 60, 15, 1, 1, nullptr},
        {&hr.hr_max_sel, 62, 0, 2, 0, nullptr},
        {&hr.hr_boost_sel, 62, 2, 2, 0, nullptr},
        {&hr.hr_comb_sel, 62, 4, 2, 0, nullptr},
        {&hr.hr_peak_sel, 62, 6, 2, 0, nullptr},
        {&hr.hr_src_sel, 62, 8, 2, 0, nullptr},
        {&hr.hr_decay_sel, 62, 10, 2, 0, nullptr},
        {&p->hvad_opt, 62, 13, 1, 0, nullptr},
        {&p->hvad_win_par, 62, 14, 2, 0, window},
        {&p->mcra_bound_vad, 63, 4, 2, 0, bound},
        {&p->dd_alpha_vad, 63, 6, 2, 0, alpha_on},
        {&p->hmin_vad_minus10, 63, 8, 1, 0, nullptr},
        {&p->mcra_thd_vad, 63, 9, 2, 0, as_converter<CB_convert_QVAL_single_mic_VAD_THD>},
        {&p->nscale_vad, 63, 11, 2, 0, nullptr},
        {&p->hmin_vad, 63, 14, 2, 0, as_converter<CB_convert_PF_Hmin_stationary_only>},
        {&p->hmin_stationary, 65, 0, 4, 0, hmin},
        {&p->stat_limit, 65, 4, 8, 0, nullptr},
        {&p->mcra_win1, 68, 1, 2, 0, window},
        {&p->llr_idx1, 68, 3, 2, 0, nullptr},
        {&p->ns_thd_lo1, 68, 5, 3, 0, ns_thd},
        {&p->ns_thd_hi1, 68, 8, 3, 0, ns_thd},
        {&p->track_alpha1, 68, 11, 2, 0, tracking},
        {&p->ns_gate1, 68, 13, 1, 0, nullptr},
        {&p->mcra_win2, 69, 1, 2, 0, window},
        {&p->llr_idx2, 69, 3, 2, 0, nullptr},
        {&p->ns_thd_lo2, 69, 5, 3, 0, ns_thd},
        {&p->ns_thd_hi2, 69, 8, 3, 0, ns_thd},
        {&p->track_alpha2, 69, 11, 2, 0, tracking},
        {&p->ns_gate2, 69, 13, 1, 0, nullptr},
        {&p->vad2_fe_src, 69, 14, 1, 1, nullptr},
        {&p->vad2_hvad_hold, 69, 15, 1, 1, nullptr},
        {&p->bm_thd_hi_normal, 70, 0, 2, 0, dual_thd},
        {&p->bm_bound_hi_normal, 70, 2, 2, 0, bound},
        {&p->nscale_normal, 70, 13, 2, 0, nullptr},
        {&p->bm_thd_hi_wide, 71, 0, 2, 0, dual_thd},
        {&p->bm_bound_hi_wide, 71, 2, 2, 0, bound},
        {&p->nscale_wide, 71, 13, 2, 0, nullptr},
        {&p->es_comp_off, 72, 8, 1, 0, nullptr},
        {&p->start_bin_idx, 72, 10, 2, 0, nullptr},
        {&p->ediff_idx, 72, 12, 2, 0, nullptr},
    };
    const D tail[] = {
        {&p->beam_dir, 76, 0, 2, 0, as_converter<GCC_BeamProb_Index_convert>},
        {&p->beam_thd, 76, 2, 2, 0, as_converter<GCC_BeamProb_THD_convert>},
        {&p->pd_thd_par, 76, 4, 3, 0, as_converter<Bin_PD_THD>},
        {&p->pd_bound_par, 76, 7, 2, 0, bound},
        {&p->exp_on_par, 79, 0, 1, 0, nullptr},
        {&p->exp_floor_idx, 79, 1, 3, 0, nullptr},
        {&p->exp_depth_idx, 79, 4, 1, 0, nullptr},
        {&p->exp_level_idx, 79, 5, 2, 0, nullptr},
        {&p->exp_block_par, 79, 7, 2, 0, as_converter<CB_convert_expander_time_resolution>},
        {&p->hmin_mic2, 80, 0, 4, 0, hmin},
        {&p->nscale_mic2, 80, 4, 2, 0, nullptr},
        {&p->mcra_thd_mic2, 80, 6, 2, 0, single_thd},
        {&p->hmin_mic2_sfr, 80, 12, 2, 0, as_converter<CB_convert_PF_Hmin_Mic2_SFR>},
        {&p->sfr_thd, 82, 0, 16, 0, as_converter<CB_convert_Mic2_SFR_thd>},
        {&p->hmin_blocked, 83, 12, 4, 0, hmin},
        {&p->nscale_blocked, 95, 0, 2, 0, nullptr},
    };
    // clang-format on
    constexpr int kFixed = sizeof fixed / sizeof fixed[0];
    static_assert(kFixed == 63, "descriptors 0..62 precede the harmonic-reconstruction sets");
    // The copies below advance i without a bounds check, so the three parts must fill t exactly:
    // 63 fixed, 18 from the sets and 16 in the tail make 97. A new descriptor needs kParamCount
    // raised with it.
    static_assert(
        kFixed + CB_HR_SETS * CB_HR_SET_FIELDS + sizeof tail / sizeof tail[0] == kParamCount,
        "97 descriptors");
    int i = 0;
    for (const D& d : fixed) t[i++] = d;
    // Words 73, 74, 75: the sets of the normal, wide-angle and microphone-2-main modes.
    constexpr int16_t kBit[CB_HR_SET_FIELDS] = {0, 2, 3, 4, 6, 9};
    // Position plus width gives the next position (0+2, 2+1, 3+1, 4+2, 6+3), so the six fields
    // fill bits 0 to 9 without gaps. Widening one means moving those after it.
    constexpr int16_t kWidth[CB_HR_SET_FIELDS] = {2, 1, 1, 2, 3, 1};
    // Field f of set s lands at index 63 + 6s + f, so the last one is entry 80 and the tail starts
    // at 81. Apart from the threshold, the fields are stored raw.
    for (int s = 0; s < CB_HR_SETS; ++s)
        for (int f = 0; f < CB_HR_SET_FIELDS; ++f)
            t[i++] = {&hr.hr_set[s][f],
                      int16_t(73 + s),
                      kBit[f],
                      kWidth[f],
                      0,
                      f == CB_HR_THRESHOLD ? hr_thd : nullptr};
    for (const D& d : tail) t[i++] = d;
}

// The stored length is the row's and not the argument, so length and constants cannot disagree: a
// request for 100 gives 320 with the constants of 320.
void set_expander_block(cb_expander* e, uint16_t block) {
    const ExpRow* row = &kExpRows[0];
    for (const ExpRow& r : kExpRows)
        if (r.block == block) row = &r;
    e->exp_block = row->block;
    e->exp_sub_cnt = 4;
    // The listed lengths all divide by 4, so four steps of 80, 40, 20 or 10 samples cover the
    // block exactly.
    e->exp_sub = static_cast<uint16_t>(row->block / 4);
    std::memcpy(e->exp_tc, row->tc, sizeof e->exp_tc);
}

}  // namespace zcb

extern "C" {

// Each code lowers the floor by 2 dB, from 32767 at code 0 to 1036, or -30 dB, at code 15.
uint16_t CB_convert_PF_Hmin_Normal(int16_t i) {
    return lookup(kHminNormal, i);
}
uint16_t CB_convert_single_mic_VAD_THD(int16_t i) {
    return lookup(kSingleMicVadThd, i);
}
uint16_t CB_convert_dual_mic_VAD_THD(int16_t i) {
    return lookup(kDualMicVadThd, i);
}
uint16_t CB_convert_QVAL_single_mic_VAD_THD(int16_t i) {
    return lookup(kQvalVadThd, i);
}
uint16_t CB_convert_EM_alpha_VAD_on(int16_t i) {
    return lookup(kAlphaVadOn, i);
}
uint16_t CB_convert_EM_alpha_VAD_off(int16_t i) {
    return lookup(kAlphaVadOff, i);
}
// The result caps a speech-absence probability: code 0 holds it at one half, while code 3 leaves
// it practically uncapped.
uint16_t CB_convert_q_bound(int16_t i) {
    return lookup(kQBound, i);
}
uint16_t CB_convert_PF_Hmin_stationary_only(int16_t i) {
    return lookup(kHminStationary, i);
}
// Code 0 returns 0, which mic2_main_set reads as "keep the ordinary floor" even when the flag is
// raised.
uint16_t CB_convert_PF_Hmin_Mic2_SFR(int16_t i) {
    return lookup(kHminMic2Sfr, i);
}
uint16_t CB_convert_GCC_range_start(int16_t i) {
    return lookup(kGccRangeStart, i);
}
uint16_t CB_convert_GCC_range_end(int16_t i) {
    return lookup(kGccRangeEnd, i);
}
uint16_t CB_convert_single_mic_MCRA_window_length(int16_t i) {
    return lookup(kMcraWindow, i);
}
uint16_t CB_convert_single_mic_NS_VAD_THD(int16_t i) {
    return lookup(kNsVadThd, i);
}
uint16_t CB_convert_single_mic_tracking_alpha(int16_t i) {
    return lookup(kTrackingAlpha, i);
}
uint16_t CB_convert_HR_THD(int16_t i) {
    return lookup(kHrThd, i);
}
uint16_t GCC_BeamProb_Index_convert(int16_t i) {
    return lookup(kBeamIndex, i);
}
uint16_t GCC_BeamProb_THD_convert(int16_t i) {
    return lookup(kBeamThd, i);
}
uint16_t Bin_PD_THD(int16_t i) {
    return lookup(kBinPdThd, i);
}
uint16_t CB_convert_expander_time_resolution(int16_t i) {
    return lookup(kExpBlock, i);
}
// A zero word selects the default 15000. Other values keep their bits, so a word above 32767 that
// arrived as negative comes out unchanged.
uint16_t CB_convert_Mic2_SFR_thd(int16_t value) {
    return value == 0 ? 15000 : static_cast<uint16_t>(value);
}

// Every parameter field takes the value that all-zero parameter words decode to.
void init_cb_ctrl(cb_ctrl* par) {
    module_param_desc table[zcb::kParamCount];
    zcb::param_table(par, table);
    // Clearing the structure would not do the same: the converters map code 0 to working values,
    // such as 32767 for hmin_normal and 320 for exp_block_par.
    for (const module_param_desc& d : table) *d.dest = d.converter ? d.converter(0) : 0;
    // No descriptor points at this flag, so the loop above does not reach it.
    par->sqos_min_flag = 0;
    init_cb_hr_common_ctrl(&par->hr);
}

void update_cb_postfiltering(cb_postfiltering* pf, const cb_ctrl* par) {
    // bm_off stands in for the single-microphone flag, so it must hold the intended value before
    // the call. The per-frame runtime check writes it too.
    setup_post_filter(pf, par, pf->bm_off != 0);
}

void update_cb_hVAD(cb_hVAD* hv, const cb_ctrl* par) {
    hv->hv_off_hi = lookup(kHvadOffHi, par->hvad_thd_a_idx);
    hv->hv_off_lo = lookup(kHvadOffLo, par->hvad_thd_b_idx);
    // The window was already converted, so codes 0 to 3 give 31, 63, 15 and 7.
    hv->hv_min_len = int32_t(par->hvad_win_par) - 1;
    hv->hv_direct = par->hvad_opt;
}

void update_cb_expander(cb_expander* e, const cb_ctrl* par) {
    e->exp_on = par->exp_on_par;
    e->exp_floor = lookup(kExpFloor, par->exp_floor_idx);
    e->exp_depth = lookup(kExpDepth, par->exp_depth_idx);
    // The thresholds need 32 bits and lookup returns 16, so this table is clamped and read
    // directly.
    e->exp_level_thd = kExpLevel[zfx::clamp<int32_t>(par->exp_level_idx, 0, 3)];
    // exp_block_par holds samples here, not the 2-bit code, because its descriptor has a
    // converter.
    zcb::set_expander_block(e, par->exp_block_par);
}

void update_cb_struct(cb_struct* cb, const cb_ctrl* par) {
    if (cb->pf_ptr != nullptr) {
        // A nonzero bm_off switches off both two-microphone tests. It is set before
        // setup_post_filter so that the stored flag and the VAD parameters follow the same mode.
        cb->pf_ptr->bm_off = cb->single_mic ? 32767 : 0;
        setup_post_filter(cb->pf_ptr, par, cb->single_mic != 0);
    }
    if (cb->hr_ptr != nullptr) update_cb_hr(cb->hr_ptr, &par->hr);
    update_cb_expander(&cb->expander, par);
    if (cb->hvad_ptr != nullptr) update_cb_hVAD(cb->hvad_ptr, par);
    // The second VAD keeps the shift and bias its initialisation set.
    set_energy_vad(&cb->evad2, par->track_alpha2, par->mcra_win2, par->ns_thd_lo2, par->ns_thd_hi2,
                   par->llr_idx2, par->ns_gate2);
}

void ENH_CB_set_hvad_gain_index(SCH_ctx* ctx, int32_t agc_gain_db) {
    if (ctx == nullptr || ctx->cb == nullptr || ctx->cb->hvad_ptr == nullptr) return;
    // The index is the gain plus one, so 0 dB gives 1. Adding in 64 bits keeps the largest gain
    // from wrapping before it saturates at 32767.
    ctx->cb->hvad_ptr->hv_gain_idx = zfx::sat_q15(int64_t(agc_gain_db) + 1);
}

// The result is 0 on every path, including a missing context, so callers cannot tell from it
// whether anything was updated.
int32_t ENH_API_Update_CB(SCH_ctx* ctx, ENH_ctrl* host) {
    if (ctx == nullptr || ctx->cb == nullptr) return 0;
    cb_struct* cb = ctx->cb;
    module_param_desc table[zcb::kParamCount];
    zcb::param_table(&cb->ctrl, table);
    update_module_params(&ctx->parser, ENH_MODULE_CB, table, zcb::kParamCount);
    cb->vad_only = (ctx->dev_flag[0] == 0 && ctx->single_mic_mode == 0) ? 1 : 0;
    // single_mic must be set before update_cb_struct, which derives bm_off and the first VAD's
    // parameters from it.
    cb->single_mic = ctx->single_mic_mode;
    cb->vad2_on = (ctx->vce_on != 0 && ctx->cb_vad2_on != 0) ? 1 : 0;
    update_cb_struct(cb, &cb->ctrl);
    // When this condition fails the gain index keeps its earlier value; update_cb_hVAD does not
    // touch it.
    if (host != nullptr && ctx->dmnr_on && !ctx->dmnr_spk_mode)
        ENH_CB_set_hvad_gain_index(ctx, host->agc_gain);
    return 0;
}

}  // extern "C"
