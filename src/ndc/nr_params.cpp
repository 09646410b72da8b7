// Parameter maps of the noise reducers: module 7 (call modes) and module 13
// (record modes), with the words derived from the dual-microphone and echo
// configuration and the record FIR copies.
#include <initializer_list>

#include "aec/aec_struct.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "dmnr/dmnr_struct.h"
#include "ndc/ndc_stages.h"
#include "param/param_parser.h"

namespace {

constexpr uint32_t R = 1;  // the field resets its module when it changes

// Lets the parameter parser, whose field pointers are uint16_t, write a signed field in place.
// Signed and unsigned types of the same width may alias, so this cast is well defined.
uint16_t* w16(int16_t& f) {
    return reinterpret_cast<uint16_t*>(&f);
}

// (ambient_cal * c + 0.5) in Q15, limited to 32767.
int16_t quiet_threshold(int16_t ambient_cal, int32_t c) {
    // The doubled product and the shift by 16 give a rounded Q15 multiply. For ambient_cal 16384
    // and c 5178 the result is 2589. The sum fits 32 bits for any two non-negative 16-bit
    // operands.
    const int32_t v = (2 * int32_t(ambient_cal) * c + 32768) >> 16;
    return static_cast<int16_t>(v > 32767 ? 32767 : v);
}

}  // namespace

namespace zndc {

// Reads only the uplink calibration, so it must run after ambient_cal has been loaded. Calibration
// 25967 gives an upper threshold of 4103, and 16384 gives 2589.
void set_quiet_thresholds(NR_struct* nr) {
    nr->quiet_thr_hi = quiet_threshold(nr->ul_chan.ambient_cal, 5178);
    nr->quiet_thr_lo = quiet_threshold(nr->ul_chan.ambient_cal, 3006);
}

}  // namespace zndc

extern "C" {

// The codes are not in order of size: from smallest to largest bound they run 2, 1, 0, 3, with 0
// taking the default.
uint16_t Set_NR_SUP_Bound(uint16_t v) {
    switch (v) {
        case 1:
            return 16423;
        case 2:
            return 11627;
        case 3:
            return 32767;
        default:
            return 23198;
    }
}

// Every result stays below 32768 because the map stores it in a signed field. Code 0 takes the
// default, code 1 raises the quiet thresholds above it, and codes 2 and 3 lower them.
uint16_t Set_ambient_noise_calibra(uint16_t v) {
    switch (v) {
        case 1:
            return 25967;
        case 2:
            return 6523;
        case 3:
            return 10338;
        default:
            return 16384;
    }
}

// band_presence multiplies the smoothed band power by this Q15 factor. With 8250 presence starts
// to rise once the tracked minimum drops below about a quarter of that power, with 4125 below
// about an eighth.
uint16_t Set_NR_VAD_thd(uint16_t v) {
    return v == 1 ? 8250 : 4125;
}

int32_t ENH_API_Update_NR(SCH_ctx* ctx, ENH_ctrl*) {
    if (ctx == nullptr || ctx->nr == nullptr) return 0;
    NR_struct* nr = ctx->nr;
    const module_param_desc table[] = {
        {&nr->ul_nr_on, 4, 0, 1, R, nullptr},         {&nr->ul_fast_freeze, 4, 1, 1, 0, nullptr},
        {&nr->dl_nr_on, 4, 2, 1, R, nullptr},         {&nr->ul_dg_with_gdrc, 4, 5, 1, 0, nullptr},
        {&nr->lowband_gate_off, 4, 8, 1, 0, nullptr}, {&nr->hf_tone_on, 4, 9, 1, 0, nullptr},
        {&nr->noise_speed, 4, 10, 2, 0, nullptr},     {&nr->ul_chan.nr_level, 8, 6, 3, 0, nullptr},
        {&nr->dl_chan.nr_level, 8, 9, 3, 0, nullptr}, {&nr->pre_emph_sel, 9, 4, 2, 0, nullptr},
        {&nr->dl_fast_init, 10, 7, 1, R, nullptr},    {&nr->ul_fast_init, 10, 9, 1, R, nullptr},
        {&nr->dl_long_init, 10, 8, 1, 0, nullptr},    {&nr->ul_long_init, 10, 10, 1, 0, nullptr},
        {&nr->ul_cn_level, 10, 12, 1, 0, nullptr},    {&nr->dl_cn_level, 10, 13, 3, 0, nullptr},
        {&nr->nr_apply_off, 11, 14, 2, 0, nullptr},
    };
    // The count handed to the parser is written by hand, so a row added without changing it stops
    // the build.
    static_assert(sizeof table / sizeof table[0] == 17, "17 fields");
    update_module_params(&ctx->parser, ENH_MODULE_NR, table, 17);

    // A microphone-array stage that takes over the noise reduction switches the
    // uplink reducer off and restarts its hop counter.
    if (ctx->nr_off_req) {
        // Must follow the map, which writes both switches, and precede the speaker branch, which
        // reads ul_nr_on.
        nr->ul_nr_on = 0;
        nr->ul_fast_freeze = 0;
        nr->ul_chan.nr_frame_cnt = 0;
    }
    const bool dual = zndc::dual_mic_on(ctx);
    const bool spk = dual && ctx->dmnr_spk_mode != 0;
    nr->dmnr_spk_in = spk ? 1 : 0;
    // Both modes start from the dual-microphone state; the branches below can only clear them.
    nr->dmnr_nr_mode[0] = nr->dmnr_nr_mode[1] = dual ? 1 : 0;
    const bool echo = zndc::echo_on(ctx);
    nr->echo_info_on = echo ? 1 : 0;
    nr->es_gain_limit_on = echo && ctx->aec != nullptr && ctx->aec->aec_handset_mode != 0 ? 1 : 0;
    if (spk) {
        // An active uplink reducer clears both modes in speaker mode; otherwise the check below
        // may still clear the second alone.
        if (nr->ul_nr_on) nr->dmnr_nr_mode[0] = nr->dmnr_nr_mode[1] = 0;
        if (ctx->carved_variant == 2 && ctx->dmnr_spk != nullptr &&
            ctx->dmnr_spk->pf_stationary_only)
            nr->dmnr_nr_mode[1] = 0;
    } else if (dual && ctx->single_mic_mode) {
        if (ctx->single_mic_nr == 0) nr->dmnr_nr_mode[0] = nr->dmnr_nr_mode[1] = 0;
        if (ctx->single_mic_avg) nr->es_gain_limit_on = 0;
    }
    return 0;
}

int32_t ENH_API_Update_NR_48k(SCH_ctx* ctx, ENH_ctrl*) {
    if (ctx == nullptr || ctx->nr == nullptr || ctx->ndc == nullptr || ctx->drc == nullptr)
        return 0;
    NR_struct* nr = ctx->nr;
    NDC_struct* s = ctx->ndc;
    DRC_struct* drc = ctx->drc;
    nr_chan& ul = nr->ul_chan;
    nr_chan& dl = nr->dl_chan;
    zndc::point_current_firs(ctx, s);
    const module_param_desc first[] = {
        {&nr->ul_nr_on, 4, 0, 1, 0, nullptr},
        {&ul.sup_bound, 4, 4, 2, R, Set_NR_SUP_Bound},
        {&nr->lowband_gate_off, 4, 8, 1, R, nullptr},
        {&nr->nr48_option, 4, 9, 1, R, nullptr},
        {&nr->ul_cn_on, 4, 14, 1, 0, nullptr},
        {&nr->nr48_spare, 5, 15, 1, R, nullptr},
        {w16(drc->ul_gain.gain_idx), 7, 0, 4, 0, nullptr},
        {&ul.nr_level, 8, 6, 3, 0, nullptr},
        {&ul.gain_time_smooth, 9, 6, 1, R, nullptr},
        {w16(ul.ambient_cal), 9, 12, 2, R, Set_ambient_noise_calibra},
        {&drc->ul_gain.eq_host_on, 10, 2, 1, 0, nullptr},
        {&drc->ul_gain.fir_sel, 10, 3, 1, 0, nullptr},
        {&ul.vad_factor, 10, 8, 1, R, Set_NR_VAD_thd},
        {&nr->ul_fast_init, 10, 9, 1, 0, nullptr},
    };
    const module_param_desc second[] = {
        {&s->tilt_mode, 6, 6, 2, R, nullptr},
        {&s->floor_offset_sel, 6, 13, 3, R, nullptr},
        {&s->floor_mid_boost, 9, 9, 2, R, nullptr},
        {&s->floor_low_boost, 9, 14, 2, R, nullptr},
    };
    // The counts must match the rows of the two tables when a field is added or removed.
    update_module_params(&ctx->parser, ENH_MODULE_NR_48K, first, 14);
    update_module_params(&ctx->parser, ENH_MODULE_NR_48K, second, 4);

    // The map fills only the uplink channel, so these copies must come after parsing or the
    // downlink would keep the previous settings.
    dl.sup_bound = ul.sup_bound;
    dl.vad_factor = ul.vad_factor;
    dl.nr_level = ul.nr_level;
    dl.gain_time_smooth = ul.gain_time_smooth;
    for (nr_chan* c : {&ul, &dl}) {
        c->snr_floor = c->snr_floor_max = 300;
        // Both channels take the uplink's minimum, the downlink included.
        c->dd_alpha = ul.agg.dd_alpha_min;
    }
    zndc::set_quiet_thresholds(nr);
    const bool narrowband = nr->is_8k != 0 && nr->t2f_on != 0;
    zndc::load_fir_copy(nr->ul_fir, s->fir_ul_cur, narrowband);
    zndc::load_fir_copy(nr->dl_fir, s->fir_dl_cur, narrowband);
    // With the switch off the equalizer pointers keep whatever they held before; nothing here
    // restores them.
    if (drc->ul_gain.eq_host_on) {
        drc->ul_eq_ptr = ctx->p_params.ul_eq;
        drc->dl_eq_ptr = ctx->p_params.dl_eq;
    }
    nr->asie_rec.asie_on = 0;
    return 0;
}

}  // extern "C"
