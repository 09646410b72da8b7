// CB frame driver: one 20 ms uplink frame of 320 samples in place. The last 512
// input samples are windowed and transformed, the post-filter's 256 gains are
// smoothed across frequency (and reworked by the harmonic reconstruction where
// it runs), applied, transformed back and overlap-added; the expander finishes
// the output in blocks.
#include <algorithm>
#include <cstring>

#include "cb/cb_fixed.h"
#include "cb/cb_stages.h"
#include "dsp/fixed_point.h"

namespace {

struct Frame {
    cb_struct* cb;
    cb_postfiltering* pf;
    cb_fft_struct* fft;
    cb_hr* hr;
    int16_t gains[CB_BINS];

    int32_t (*work() const)[2] { return fft->work; }
    bool normal_or_wide() const {
        return cb->data.cb_mode == CB_MODE_NORMAL || cb->data.cb_mode == CB_MODE_WIDE_ANGLE;
    }
};

int ring_pos(int16_t p) {
    return ((p % CB_BLOCK) + CB_BLOCK) % CB_BLOCK;
}

// The frame goes into the input ring; in_pos then points at the oldest sample.
void store_input(Frame& f) {
    cb_struct* cb = f.cb;
    const int pos = ring_pos(cb->in_pos);
    for (int i = 0; i < CB_FRAME; ++i) cb->in_ring[(pos + i) % CB_BLOCK] = cb->data.cb_frame[i];
    cb->in_pos = static_cast<int16_t>((pos + CB_FRAME) % CB_BLOCK);
}

// The hand-over rings become bin powers before the analysis overwrites them.
void features(Frame& f) {
    if (!f.cb->single_mic) cb_feature_to_power_interpolation(f.cb, f.pf);
}

void analysis(Frame& f) {
    cb_analysis(f.fft->window, f.work(), f.cb->in_ring, f.cb->in_pos);
    cb_update_SN_energy(f.cb, f.work());
}

void harmonicity_vad(Frame& f) {
    const cb_struct* cb = f.cb;
    if (cb->single_mic || cb->vad_only || cb->data.cb_mode == CB_MODE_MIC2_MAIN)
        ENH_API_Run_HVAD(f.cb, nullptr, f.pf->noisy_pow);
}

void noise_and_vad(Frame& f) {
    cb_update_stationary_noise(f.cb);
    cb_data& d = f.cb->data;
    if (d.hvad_speech && f.cb->reset_countdown == 0) d.cb_speech = 32767;
}

// 9-tap smoothing of the gains across frequency with half-sample symmetric
// edges, from the unsmoothed values: (sum of 2 G c, saturated, + 32768) >> 16.
void smooth_gains(Frame& f) {
    int16_t pad[264];
    zcb::pad_half_symmetric(f.gains, pad);
    for (int k = 0; k < CB_BINS; ++k) {
        const int16_t* c = k < CB_BINS / 2 ? f.cb->gain_kernel_lo : f.cb->gain_kernel_hi;
        int32_t sum = 0;
        for (int t = 0; t < 9; ++t) sum = zfx::mac_q15_q31(sum, pad[k + t], c[t]);
        f.gains[k] = zfx::round_q31_q15(sum);
    }
}

void harmonic_reconstruction(Frame& f) {
    cb_struct* cb = f.cb;
    cb_hr* hr = f.hr;
    const int32_t* noisy = f.pf->noisy_pow;
    const int32_t* noise = f.pf->noise_pow;
    const int32_t* stationary = f.pf->evad1.stat_noise;
    int32_t(*src)[2] = f.fft->hr_copy;
    std::memcpy(src, f.work(), sizeof f.fft->hr_copy);
    cb_HR_set_runtime_parameters(cb);
    cb_HR_clean_source(hr, noisy, stationary, src, CB_BINS);
    cb_HR_NL(cb, src);
    hr->hr_cep_peak = cb_HR_cem(hr, src);
    cb_HR_set_strength(cb, hr->hr_cep_peak);
    cb_HR_calc_clean_envelop(noisy, hr->hr_env_noise_sel ? stationary : noise, hr, CB_BINS);
    cb_HR_calc_harmonic_reference(hr, src, CB_BINS);
    cb_HR_calc_gain(f.gains, hr, noisy, noise, src);
}

void apply_gains(Frame& f) {
    const bool hr_on = f.hr != nullptr && cb_HR_check_enablity(f.cb) != 0;
    if (hr_on) harmonic_reconstruction(f);
    cb_postfiltering_gain_protection(f.gains, f.cb);
    cb_postfiltering_apply_gain(f.gains, f.work(), CB_BINS);
    if (hr_on) cb_HR_pitch_boost(f.hr, f.work(), f.fft->hr_copy);
}

void synthesis(Frame& f) {
    CB_IFFT(f.work());
    cb_OLA(f.fft->window, f.work(), f.cb->out_buf);
    std::memcpy(f.cb->data.cb_frame, f.cb->out_buf, CB_FRAME * sizeof(int16_t));
}

void expander_inputs(Frame& f) {
    cb_expander& e = f.cb->expander;
    const cb_data& d = f.cb->data;
    e.exp_fe_flag = d.fe_flag;
    e.exp_snd_flag = d.snd_flag;
    const int32_t speech = d.cb_speech;
    if (f.normal_or_wide()) {
        const cb_energy_VAD& v = f.pf->evad1;
        e.exp_speech = zfx::sat_q15(speech - 8);
        e.exp_speech2 = zfx::sat_q15(int32_t(std::max(v.lvl_lo, v.lvl_hi)) - 8192);
    } else {
        e.exp_speech = e.exp_speech2 = zfx::sat_q15(speech);
    }
}

// Blocks of exp_block samples from sample 0 while the start is below 320; a
// zero length counts as the whole frame and no block reaches past its end.
void expand(Frame& f) {
    cb_expander* e = &f.cb->expander;
    int16_t* frame = f.cb->data.cb_frame;
    const int len = e->exp_block == 0 ? CB_FRAME : e->exp_block;
    for (int start = 0; start < CB_FRAME; start += len) {
        const int16_t n = static_cast<int16_t>(std::min(len, CB_FRAME - start));
        const uint16_t g = cb_expander_update(e, frame + start, n);
        cb_expander_apply(e, frame + start, n, g);
    }
}

}  // namespace

extern "C" {

void cb_main(cb_struct* cb) {
    Frame f{cb, cb->pf_ptr, cb->fft_ptr, cb->hr_ptr, {}};
    store_input(f);
    features(f);
    analysis(f);
    harmonicity_vad(f);
    noise_and_vad(f);
    if (cb->vad_only) return;  // the frame keeps its input samples
    cb_postfiltering_calc_gain(f.gains, cb, f.work());
    smooth_gains(f);
    apply_gains(f);
    synthesis(f);
    expander_inputs(f);
    expand(f);
}

void ENH_API_Run_CB(cb_struct* cb) {
    if (cb == nullptr || cb->data.cb_frame == nullptr || cb->pf_ptr == nullptr ||
        cb->fft_ptr == nullptr)
        return;
    cb_main(cb);
}

}  // extern "C"
