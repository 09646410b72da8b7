// CB post-processor lifecycle: ENH_API_Init_CB and ENH_API_Reset_CB with the
// set-up of every record of the three blocks. Each init sets its whole record
// before its own values; the resets keep what the design keeps across a reset
// (the parameters, the decisions of the last frame, the tracking set-up).
#include <cstring>

#include "cb/cb_stages.h"
#include "cb/cb_params.h"
#include "cb/cb_struct.h"
#include "core/sch_ctx.h"
#include "dsp/fixed_point.h"

namespace {

// clang-format off
// Cepstral template of the harmonicity VAD, quefrencies 47..200.
const int16_t kHvadTemplate[CB_HVAD_TEMPLATE] = {
    3876, 4040, 4685, 4651, 4338, 4639, 5055, 5004, 4590, 4996, 4987, 5376, 4864, 5059,
    5445, 5348, 4921, 3724, 5848, 5877, 5410, 5557, 5691, 5196, 4513, 4361, 3613, 4825,
    5095, 5752, 6517, 6582, 6082, 6309, 6552, 6171, 5386, 5192, 5051, 4987, 4771, 4979,
    5642, 6082, 5984, 6397, 7052, 7241, 6840, 7001, 7394, 7412, 6817, 6708, 6610, 6724,
    5680, 6315, 6832, 6817, 6377, 6582, 7035, 7077, 6663, 6817, 7330, 7330, 6994, 7069,
    7573, 7583, 7179, 7469, 7992, 7992, 7507, 7623, 8057, 8068, 7583, 7771, 7959, 8024,
    7613, 7623, 8024, 8101, 7661, 7672, 8080, 8169, 7722, 7722, 8135, 8237, 7742, 7761,
    8169, 8295, 7761, 7783, 8214, 8352, 7793, 7814, 8259, 8412, 7814, 7845, 8282, 8497,
    7793, 7525, 8388, 8594, 7824, 7907, 8532, 8696, 7722, 7783, 9166, 8785, 8394, 8003,
    7950, 8852, 8412, 7479, 8282, 8838, 8317, 7950, 8412, 8852, 8214, 7928, 8447, 8891,
    8377, 8146, 8399, 8986, 8484, 6603, 8658, 9238, 8852, 8632, 9324, 9675, 9224, 9137,
};
// clang-format on

const int16_t kGainKernelLo[9] = {712, 1425, 2849, 5699, 11397, 5699, 2849, 1425, 712};
// Nine taps of 3640 add up to 32760; the lower kernel adds up to 32767, so as Q15 weights neither
// raises a constant level.
constexpr int16_t kGainKernelHi = 3640;

// Band-group rotation phases after a reset (groups 0..3).
const int32_t kRotPhase[4] = {19, 29, 39, 9};

// Takes a reference so that sizeof covers the whole record or array. Passing a pointer would clear
// only the pointer itself, so callers dereference first.
template <typename T>
void clear(T& v) {
    std::memset(&v, 0, sizeof v);
}

}  // namespace

extern "C" {

// ---- frame data and parameters -------------------------------------------------

void init_cb_data(cb_data* d) {
    clear(*d);
    d->cb_frame = nullptr;
    d->ntd_spec = nullptr;
    // Unity gain, the same value gain_mean gives for a frame without blocks.
    for (uint16_t& g : d->es_gain_avg) g = 32767;
}

// Touches only these five fields; the gains, mode and flags that ENH_API_CB_Get_Data writes stay
// until its next call.
void reset_cb_data(cb_data* d) {
    d->stat_sum = 0;
    d->gcc_dir = 0;
    d->gcc_peak = 0;
    d->evad_lo = d->evad_hi = 32767;
}

void init_cb_hr_common_ctrl(cb_hr_ctrl* block) {
    clear(*block);
    block->hr_allowed = 1;
}

void init_cb_hr_status_ctrl(cb_hr_status_ctrl* rec) {
    rec->word64 = 0;
    rec->word32 = 0;
}

// ---- FFT block -------------------------------------------------------------------

void init_cb_fft_struct(cb_fft_struct* fft) {
    // Copies the window only; work and hr_copy are cleared by the reset.
    std::memcpy(fft->window, cb_window_table, sizeof fft->window);
}

// Clearing work also empties the post-filter's rings, which init_cb_struct places there. The
// window must stay, because the harmonicity VAD keeps a pointer to it.
void reset_cb_fft_struct(cb_fft_struct* fft) {
    clear(fft->work);
    clear(fft->hr_copy);
}

void init_cb_GCC(cb_GCC* gcc) {
    clear(*gcc);
}

void reset_cb_GCC(cb_GCC* gcc) {
    clear(*gcc);
}

// ---- energy VADs and the post-filter -------------------------------------------

void reset_cb_energy_VAD(cb_energy_VAD* v) {
    for (mcra_bin_rec& r : v->mcra) init_MCRA(&r);
    clear(v->stat_noise);
    v->win_idx = 0;
    v->lvl_lo = v->lvl_hi = v->lvl_mid = 0;
    v->noise_sum = 0;
    v->sfr_flag = 0;
    v->fe_count = 0;
}

void init_cb_energy_VAD(cb_energy_VAD* v) {
    clear(*v);
    v->track_alpha = 32000;
    v->pow_shift = 1;
    v->noise_bias = 24084;
    reset_cb_energy_VAD(v);
}

// rings is either null, which leaves all three pointers null, or the start of at least three
// consecutive cb_sb_ring records. The post-filter only refers to them and does not own them.
void init_cb_postfiltering(cb_postfiltering* pf, void* rings) {
    clear(*pf);
    cb_sb_ring* r = static_cast<cb_sb_ring*>(rings);
    pf->ring_mic1 = r;
    pf->ring_mic2 = r != nullptr ? r + 1 : nullptr;
    pf->ring_out = r != nullptr ? r + 2 : nullptr;
    pf->lb_decay = 30000;
    pf->lb_slow = 32000;
    init_cb_energy_VAD(&pf->evad1);
}

// init_cb_postfiltering does not call this, so non-zero starting values such as lb_floor and the
// rotation phases arrive only with a reset. The ring pointers, lb_decay and lb_slow are kept.
void reset_cb_postfiltering(cb_postfiltering* pf) {
    clear(pf->noisy_pow);
    clear(pf->noise_pow);
    clear(pf->pow_mic1);
    clear(pf->pow_mic2);
    clear(pf->pow_out);
    clear(pf->clean_snr);
    pf->lb_hmin = 32767;
    pf->lb_mode = 0;
    pf->lb_floor = 8192;
    pf->lb_count = 0;
    pf->lb_limit = 0;
    pf->dmnr_vad = 0;
    std::memcpy(pf->rot_phase, kRotPhase, sizeof pf->rot_phase);
    clear(pf->slot_hist);
    reset_cb_energy_VAD(&pf->evad1);
}

// ---- expander --------------------------------------------------------------------

void reset_cb_expander(cb_expander* e) {
    e->exp_gain = 32767;
    e->exp_thd = zfx::kQ31Max;
    e->exp_fe_flag = 0;
    e->exp_speech = 0;
    e->exp_count = 0;
    e->exp_env = 0;
    e->exp_peak = 0;
}

void init_cb_expander(cb_expander* e) {
    clear(*e);
    // Must follow the clear, which would wipe whatever the helper sets in the record.
    zcb::set_expander_block(e, 320);
    e->exp_on = 0;
    e->exp_floor = 32767;
    e->exp_level_thd = 2147484;
    e->exp_depth = 16422;
    e->exp_lvl = 0;
    reset_cb_expander(e);
}

// ---- harmonic reconstruction -----------------------------------------------------

void reset_cb_hr(cb_hr* hr) {
    clear(hr->hr_clean_env);
    clear(hr->hr_harm_env);
    clear(hr->hr_src_mem);
    clear(hr->hr_cep_hist);
    // Unity, so the comb starts without attenuation in any entry.
    for (int16_t& g : hr->hr_comb) g = 32767;
    hr->hr_strength = 32767;
    hr->hr_strength_s = 32767;
}

void init_cb_hr(cb_hr* hr) {
    clear(*hr);
    hr->hr_cep_atten = 8192;
    hr->hr_f0_bin = 200;
    hr->hr_thd = 500;
    hr->hr_cep_decay = 8192;
    // 32768 does not fit a signed 16-bit field, so this one must stay unsigned or wider.
    hr->hr_boost = 32768;
    hr->hr_src_alpha = 32700;
    hr->hr_src_scale = 32767;
    reset_cb_hr(hr);
}

// ---- harmonicity VAD -------------------------------------------------------------

void reset_cb_hVAD(cb_hVAD* hv) {
    // hv_pos is not reset: in a ring of zeros every write position is equivalent.
    clear(hv->hv_ring);
    // Lies between the decision limits 8192 and 20000, so it means neither speech nor inactivity.
    // One unvoiced frame cuts it to an eighth, 2048, which clears hvad_active.
    hv->hv_conf = 16384;
    hv->hv_min_cnt = 0;
    // The largest value lets the first tracked level become the minimum at once.
    hv->hv_min_run = zfx::kQ31Max;
    hv->hv_min = zfx::kQ31Max;
    hv->hv_warm = 0;
    hv->hv_peak = 0;
    hv->hv_level = 0;
    hv->hv_w_rise = 16384;
    hv->hv_w_fall = 16384;
}

void init_cb_hVAD(cb_hVAD* hv, const int16_t* window) {
    clear(*hv);
    hv->hv_ready = 32767;
    std::memcpy(hv->hv_tmpl, kHvadTemplate, sizeof hv->hv_tmpl);
    // Only the pointer is kept, so the window must outlive this record.
    hv->hv_win = window;
    hv->hv_tmpl_shift = 2;
    // Must be one less than a power of two: track_minimum tests the counter with a bitwise and,
    // which is zero only at count 0 for 31 but would be zero for counts 0 to 31 with 32. This
    // gives windows of 32 frames and a warm-up of 2 * 32 + 1 = 65 frames.
    hv->hv_min_len = 31;
    reset_cb_hVAD(hv);
}

// ---- the whole post-processor ----------------------------------------------------

void init_cb_struct(cb_struct* cb) {
    // The block pointers are the allocators'; everything else starts cleared.
    cb_postfiltering* pf = cb->pf_ptr;
    cb_hr* hr = cb->hr_ptr;
    cb_fft_struct* fft = cb->fft_ptr;
    cb_GCC* gcc = cb->gcc_ptr;
    cb_hVAD* hv = cb->hvad_ptr;
    // Wipes the block pointers too, so a new pointer member must be saved above and restored
    // below, or its block is lost.
    clear(*cb);
    cb->pf_ptr = pf;
    cb->hr_ptr = hr;
    cb->fft_ptr = fft;
    cb->gcc_ptr = gcc;
    cb->hvad_ptr = hv;

    init_cb_ctrl(&cb->ctrl);
    init_cb_data(&cb->data);
    // The rings share the memory of the FFT work area; without an FFT block the post-filter gets
    // null rings.
    if (pf != nullptr) init_cb_postfiltering(pf, fft != nullptr ? fft->work : nullptr);
    if (hr != nullptr) init_cb_hr(hr);
    if (fft != nullptr) init_cb_fft_struct(fft);
    if (hv != nullptr) init_cb_hVAD(hv, fft != nullptr ? fft->window : cb_window_table);
    if (gcc != nullptr) init_cb_GCC(gcc);
    init_cb_expander(&cb->expander);
    std::memcpy(cb->gain_kernel_lo, kGainKernelLo, sizeof cb->gain_kernel_lo);
    for (int16_t& c : cb->gain_kernel_hi) c = kGainKernelHi;
    init_cb_energy_VAD(&cb->evad2);
    // Has to come after the init, which sets 1. Resets leave it at 4.
    cb->evad2.pow_shift = 4;
}

// Needs the block pointers that init_cb_struct preserved; a null one is skipped. Apart from
// limiting countdown_on, it leaves ctrl as it is.
void reset_cb_struct(cb_struct* cb) {
    reset_cb_data(&cb->data);
    if (cb->fft_ptr != nullptr) reset_cb_fft_struct(cb->fft_ptr);
    if (cb->pf_ptr != nullptr) reset_cb_postfiltering(cb->pf_ptr);
    if (cb->gcc_ptr != nullptr) reset_cb_GCC(cb->gcc_ptr);
    if (cb->hr_ptr != nullptr) reset_cb_hr(cb->hr_ptr);
    if (cb->hvad_ptr != nullptr) reset_cb_hVAD(cb->hvad_ptr);
    clear(cb->out_buf);
    clear(cb->in_ring);
    cb->in_pos = 0;
    // A reset with the countdown switch starts the five-frame post-reset period.
    if (cb->ctrl.countdown_on > 1) cb->ctrl.countdown_on = 1;
    // While this is non-zero, the dual-microphone path of ENH_API_CB_Get_Data holds the speech
    // indicator at 0 on both sides.
    cb->reset_countdown = cb->ctrl.countdown_on == 1 ? 5 : 0;
    reset_cb_expander(&cb->expander);
    reset_cb_energy_VAD(&cb->evad2);
}

}  // extern "C"

// ctx itself must not be null; a missing CB record gives false before the parser is asked.
bool zcb::cb_module_runs(const SCH_ctx* ctx) {
    return ctx->cb != nullptr && check_module_enabled(&ctx->parser, ENH_MODULE_CB) != 0;
}

extern "C" {

// Does not run the reset, so the post-reset countdown and the values set only there need a
// following ENH_API_Reset_CB. The return value is 0 even when there was nothing to initialise.
int32_t ENH_API_Init_CB(SCH_ctx* ctx) {
    if (ctx != nullptr && ctx->cb != nullptr) init_cb_struct(ctx->cb);
    return 0;
}

int32_t ENH_API_Reset_CB(SCH_ctx* ctx) {
    if (ctx != nullptr && ctx->cb != nullptr) reset_cb_struct(ctx->cb);
    return 0;
}

}  // extern "C"
