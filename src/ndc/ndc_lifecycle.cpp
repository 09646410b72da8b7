// Set-up and reset of the NR block: the noise-reduction kind by application mode
// and rate, the constants, band layout and frame constants of the kind, the
// channel records wired into the shared work areas, and the resets of modules 7
// and 13.
#include <cstring>
#include <initializer_list>

#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "dsp/fixed_point.h"
#include "ndc/ndc_stages.h"

namespace {

// Prepares the NR record for frames and restarts parts of it later. Set-up clears the NR and DRC
// records, chooses the kind from application mode and host rate, then runs the common, uplink and
// downlink steps in that order. The channel steps depend on band and bin counts written by the
// common step, and the downlink step copies a value from the uplink record. Both channel records
// point into the same work areas, so clearing an area affects both. The resets keep this wiring
// and the chosen kind.
constexpr int16_t kStartStrength = 30573;
constexpr int16_t kDdAlphaHi = 32112;

// Per-kind frame constants.
struct FrameConsts {
    uint16_t wb_layout;
    int16_t nr_frame_len, hop_len, band_cnt, fc_vad48, hf_start_bin, cn_release, amp_scale;
    int16_t tone_bin_ul, tone_bin_dl, tone_bin_end, tone_half_win, lowband_end, tone_guard_end;
    int16_t fc_gain48, nr_half_fft;
};
// The values are positional and must follow the field order of FrameConsts. A 960-sample frame
// holds ten hops of 96 here.
constexpr FrameConsts kConsts48k = {2,  960, 96, 28, 1560, 43, 16667, 272,
                                    19, 9,   47, 6,  19,   25, 27,    512};
// A frame is two hops of 160 samples, which matches the two reducer calls of the downlink frame.
// The 21 bands match the entry count copied by copy_layout_16k.
constexpr FrameConsts kConsts16k = {1,  320, 160, 21, 1560, 32, 12500, 204,
                                    14, 7,   35,  3,  14,   17, 20,    128};

// Fields are copied by name, so a constant added to FrameConsts reaches the record only when it is
// copied here too.
void write_frame_consts(NR_struct* nr, const FrameConsts& k) {
    nr->wb_layout = k.wb_layout;
    nr->nr_frame_len = k.nr_frame_len;
    nr->hop_len = k.hop_len;
    nr->band_cnt = k.band_cnt;
    nr->fc_vad48 = k.fc_vad48;
    nr->hf_start_bin = k.hf_start_bin;
    nr->cn_release = k.cn_release;
    nr->amp_scale = k.amp_scale;
    nr->tone_bin_ul = k.tone_bin_ul;
    nr->tone_bin_dl = k.tone_bin_dl;
    nr->tone_bin_end = k.tone_bin_end;
    nr->tone_half_win = k.tone_half_win;
    nr->lowband_end = k.lowband_end;
    nr->tone_guard_end = k.tone_guard_end;
    nr->fc_gain48 = k.fc_gain48;
    nr->nr_half_fft = k.nr_half_fft;
}

void copy_layout_48k(NR_struct* nr) {
    // The table holds the band_inv values first and the band_size values directly behind them,
    // each NR_BANDS_MAX entries long.
    std::memcpy(nr->band_inv, NDC_CB_Table_48K, NR_BANDS_MAX * sizeof(int16_t));
    std::memcpy(nr->band_size, NDC_CB_Table_48K + NR_BANDS_MAX, NR_BANDS_MAX * sizeof(int16_t));
}
void copy_layout_16k(NR_struct* nr) {
    // The layout sits inside the general constant table as two runs of 21 words, 105 to 125 and
    // 127 to 147. Word 126 between them is not part of either run.
    std::memcpy(nr->band_inv, NDC_Cnst_Table + 105, 21 * sizeof(int16_t));
    std::memcpy(nr->band_size, NDC_Cnst_Table + 127, 21 * sizeof(int16_t));
}

// The three settings by application mode and processing rate; -1 leaves a
// setting as it is.
struct ModeSettings {
    int second_channel, ul_drc_on, nr_kind;
};
ModeSettings settings_for(uint32_t mode, int32_t rate) {
    switch (mode) {
        case ENH_MODE_SPEECH_16K:
        case ENH_MODE_MIC_CAL:
        case ENH_MODE_SPEECH_1MIC:
        case ENH_MODE_SPEECH_2MIC:
        case ENH_MODE_DUAL_NR:
        case ENH_MODE_TWO_MIC_ASR:
            return {0, 1, NR_KIND_16K};
        case ENH_MODE_RECORD_MONO:
            return {0, 0, NR_KIND_48K};
        case ENH_MODE_RECORD_STEREO:
            return {1, 0, NR_KIND_48K};
        case ENH_MODE_LOW_LATENCY:
            // This mode chooses just the kind. At another rate, such as 8000 or the 0 used without
            // a host record, all three settings stay as they are.
            if (rate == 48000) return {-1, -1, NR_KIND_48K};
            if (rate == 16000) return {-1, -1, NR_KIND_16K};
            return {-1, -1, -1};
        default:
            return {-1, -1, -1};
    }
}

void set_if(uint16_t* field, int value) {
    // The field is unsigned, so -1 has to be caught before the cast or it would be stored as
    // 65535.
    if (value >= 0) *field = static_cast<uint16_t>(value);
}

// Band and bin counts of the kind, held to the record's arrays.
int32_t band_count(const NR_struct* nr) {
    return zfx::clamp<int32_t>(nr->band_cnt, 0, NR_BANDS_MAX);
}
int32_t bin_count(const NR_struct* nr) {
    return zfx::clamp<int32_t>(nr->nr_half_fft, 0, NR_BINS_MAX);
}

int16_t* area_i16(int32_t* area) {
    return reinterpret_cast<int16_t*>(area);
}

// Pointer slots shared by both channel records.
void wire_common_slots(NR_struct* nr, nr_chan* ch) {
    // Slots of one record overlap too: work_a and fft_in share area 1, and time_buf and fft_buf
    // share area 3. A write through one slot changes what the other reads.
    nr_work_areas& w = nr->nr_work;
    ch->work_a = area_i16(w.area1);
    ch->const_tab = w.area5;
    ch->spec = area_i16(w.area2);
    ch->time_buf = w.area3;
    ch->fft_in = w.area1;
    ch->fft_buf = w.area3;
    ch->gain_work = nullptr;
    // The sample pointers stay null until a frame supplies its buffer, as the downlink frame does
    // for pcm.
    ch->pcm = nullptr;
    ch->pcm_q23 = nullptr;
}

void start_music(music_ctx* m, const nr_chan* ch) {
    m->music_on = 1;
    m->music_vote = 0;
    m->music_hist_flag = 0;
    m->music_pcm = nullptr;
    // Copies the channel's spectrum pointer as it is now, so wire_common_slots must have run for
    // this channel.
    m->music_spec = ch->spec;
}

// Clears the parts of the work areas a reset of the noise reducer restarts, and
// the channel's hop counter and noise level.
void reset_channel(NR_struct* nr, nr_chan* ch) {
    // The areas belong to both channels, so resetting one clears them for the other as well. The
    // smoothed band values, noise estimates and sample histories in the channel record are kept,
    // unlike in NDC_NR_Init.
    nr_work_areas& w = nr->nr_work;
    std::memset(w.area2, 0, sizeof w.area2);
    unsigned char* a3 = reinterpret_cast<unsigned char*>(w.area3);
    // Area 3 is cleared at both ends, the last 1024 bytes here and the first 8192 bytes below.
    // Bytes between the two ranges keep their contents.
    std::memset(a3 + NR_AREA3_BYTES - 1024, 0, 1024);
    std::memset(w.area4, 0, 1280);
    ch->noise_level = 0;
    ch->nr_frame_cnt = 0;
    std::memset(a3, 0, 8192);
}

}  // namespace

namespace zndc {

void point_current_firs(const SCH_ctx* ctx, NDC_struct* s) {
    // Without a table both pointers keep their earlier values. With one, the uplink taps come
    // first and the downlink taps start NR_FIR_TAPS entries later.
    if (ctx->p_params.fir == nullptr) return;
    s->fir_ul_cur = ctx->p_params.fir;
    s->fir_dl_cur = ctx->p_params.fir + NR_FIR_TAPS;
}

bool dual_mic_on(const SCH_ctx* ctx) {
    return check_module_enabled(&ctx->parser, ENH_MODULE_DMNR_SEL) != 0 && ctx->dmnr_on != 0;
}
bool echo_on(const SCH_ctx* ctx) {
    // The echo switch must be exactly 1, whereas dual_mic_on accepts any non-zero value.
    return check_module_enabled(&ctx->parser, ENH_MODULE_AEC) != 0 && ctx->aec_on == 1;
}

}  // namespace zndc

extern "C" {

int32_t NR_Com_Init(SCH_ctx* ctx, NDC_struct* settings) {
    NR_struct* nr = ctx->nr;
    std::memcpy(&nr->cnst, NDC_Cnst_Table, sizeof nr->cnst);
    std::memcpy(nr->window, NDC_BankB_Window, sizeof nr->window);
    aslr_struct& a = nr->aslr_rec;
    a.cn_tab0 = NDC_Comfort_Noise_Table[0];
    a.cn_quiet_thd = NDC_Comfort_Noise_Table[1];
    a.cn_env = NDC_Comfort_Noise_Table[2];
    a.cn_seed = NDC_Comfort_Noise_Table[3];
    std::memset(nr->nr_work.cn_ring_ul, 0, sizeof nr->nr_work.cn_ring_ul);
    std::memset(nr->nr_work.cn_ring_dl, 0, sizeof nr->nr_work.cn_ring_dl);
    // The kind must be settled before this call. A value other than NR_KIND_48K is set up with the
    // 16 kHz constants and layout.
    const bool k48 = settings->nr_kind == NR_KIND_48K;
    write_frame_consts(nr, k48 ? kConsts48k : kConsts16k);
    nr->nr_apply_off = 0;
    nr->hf_tone_bin = 63;
    nr->hf_tone_level = 0;
    if (k48)
        copy_layout_48k(nr);
    else
        copy_layout_16k(nr);
    return 7;
}

// Starts one channel record. The frame constants must be in place, because they decide how many
// band and bin entries are cleared, and const_tab must be wired, because it is written through.
// The ambient-noise and aslr fields near the end are shared, so the second channel's call sets
// them to the same values again.
aslr_struct* NDC_NR_Init(aslr_struct* aslr, nr_chan* ch, NR_struct* nr) {
    const int32_t bands = band_count(nr);
    const int32_t bins = bin_count(nr);
    for (int32_t* arr :
         {ch->band_smooth, ch->min_a, ch->min_b, ch->mcra_noise, ch->noise_band, ch->band_floor})
        std::memset(arr, 0, size_t(bands) * sizeof(int32_t));
    ch->noise_level = 0;
    ch->noise_level_prev = 0;
    std::memset(ch->prev_power, 0, size_t(bins) * sizeof(int16_t));
    std::memset(ch->prev_noise, 0, size_t(bins) * sizeof(int16_t));
    std::memset(ch->ana_hist, 0, sizeof ch->ana_hist);
    std::memset(ch->ola_buf, 0, sizeof ch->ola_buf);
    std::memset(ch->ana_hist32, 0, sizeof ch->ana_hist32);
    std::memset(ch->ola_buf32, 0, sizeof ch->ola_buf32);
    std::memset(ch->band_presence, 0, size_t(bands) * sizeof(int16_t));
    for (int16_t& v : ch->spec_floor) v = 32767;
    ch->nr_strength = kStartStrength;
    ch->nr_frame_cnt = 0;
    ch->min_a_exp = ch->band_smooth_exp = ch->min_b_exp = ch->noise_exp = 0;
    ch->prev_noise_exp = ch->prev_power_exp = 0;
    ch->tone_hold = 0;
    ch->min_phase = 0;
    ch->dd_alpha_hi = kDdAlphaHi;
    ch->dd_alpha = ch->snr_floor = ch->snr_floor_max = 0;
    ch->agg_flags = 0;
    ch->out_level = 0;
    ch->min_restart_done = 1;
    ch->speech_prob = 0;
    ch->spec_exp = 0;
    ch->spec_shift = 0;
    ch->band_energy_exp = ch->gain_noise_exp = ch->mcra_noise_exp = 0;
    ch->mean_gain = 32767;
    ch->level_factor = 32767;
    ch->speech_flag = ch->tone_cnt = ch->loud_flag = ch->quiet_cnt = ch->music_flag = 0;
    ch->spec_norm = 0;
    ch->cn_wr_idx = 0;
    // Both channels' final gains in work area 5.
    std::memset(ch->const_tab, 0, size_t(bins) * sizeof(int16_t));
    // The uplink gains take the first NR_BINS_MAX entries and the downlink gains the next.
    // Starting either channel clears both halves, so one channel cannot be started alone without
    // wiping the other's gains.
    std::memset(ch->const_tab + NR_BINS_MAX, 0, size_t(bins) * sizeof(int16_t));
    nr->fe_active = 0;
    nr->ane_noise_floor = 0;
    nr->ane_min_level = 0;
    aslr->ul_noise_idx = 0;
    aslr->dl_noise_idx = 0;
    aslr->aslr_level = 0;
    aslr->aslr_w7 = 63;
    aslr->aslr_w8 = 0;
    return aslr;
}

int32_t NR_UL_Init(NR_struct* nr, DRC_struct* drc) {
    nr_chan* ch = &nr->ul_chan;
    wire_common_slots(nr, ch);
    ch->dl_work = nullptr;
    ch->gain = nr->nr_work.area5;
    nr->nr_dir = NR_DIR_UL;
    drc->drc_work = nr->nr_work.area2;
    // The FIR history and taps live in the NR record while the DRC record only points at them, so
    // the NR record must stay in place as long as the DRC record is in use.
    drc->ul_gain.fir_hist = nr->nr_work.ul_fir_hist;
    drc->ul_gain.fir_taps = nr->ul_fir;
    // Comes after the wiring above because it clears gains through const_tab, which is null after
    // the records are zeroed.
    NDC_NR_Init(&nr->aslr_rec, ch, nr);
    start_music(&nr->ul_music, ch);
    UlMusicDet_Init(nr->ul_music_prm, &nr->ul_music_state);
    drc->drc_work = nr->nr_work.area2;
    return 0;
}

int32_t NR_DL_Init(NR_struct* nr, DRC_struct* drc, NDC_struct* settings) {
    nr_chan* ch = &nr->dl_chan;
    nr->nr_dir = NR_DIR_DL;
    wire_common_slots(nr, ch);
    ch->dl_work = nr->nr_work.area4;
    // The second half of area 5; the uplink record uses the half before it.
    ch->gain = nr->nr_work.area5 + NR_BINS_MAX;
    // In a stereo record the downlink record serves record channel 1.
    nr->nr_dir = settings->second_channel == 1 ? NR_DIR_UL : NR_DIR_DL;
    drc->dl_gain.fir_hist = nr->nr_work.dl_fir_hist;
    drc->dl_gain.fir_taps = nr->dl_fir;
    NDC_NR_Init(&nr->aslr_rec, ch, nr);
    start_music(&nr->dl_music, ch);
    // NDC_NR_Init leaves this field alone, and the value comes from the uplink record, so the
    // uplink has to be set up first.
    ch->vad_factor = nr->ul_chan.vad_factor;
    DlMusicDet_Init(nr->dl_music_prm, &nr->dl_music_state);
    drc->drc_work = nr->nr_work.area2;
    return 0;
}

int32_t ENH_API_Init_NR(SCH_ctx* ctx) {
    // All five records are needed, and a missing one ends the call before anything is written. The
    // result is 0 in that case as well as after a full set-up.
    if (ctx == nullptr || ctx->nr == nullptr || ctx->ndc == nullptr || ctx->ndc_io == nullptr ||
        ctx->drc == nullptr)
        return 0;
    NR_struct* nr = ctx->nr;
    NDC_struct* s = ctx->ndc;
    NDC_io_struct* io = ctx->ndc_io;
    // Both records start from zero: no field a frame reads keeps what the host's
    // block held, whatever the later steps leave to the parameter maps.
    std::memset(nr, 0, sizeof *nr);
    // Has to come before the channel steps, which store work-area and FIR pointers in the DRC
    // record.
    std::memset(ctx->drc, 0, sizeof *ctx->drc);

    io->tone_state = 0;
    io->ul_pcm = io->dl_pcm = io->ch1_pcm = nullptr;
    nr->dmnr_nr_mode[0] = nr->dmnr_nr_mode[1] = 0;

    // The low-latency mode processes at the host rate; at set-up the processing
    // rate has not been derived yet, so the host record's rate decides.
    const int32_t rate = ctx->p_host != nullptr ? ctx->p_host->sample_rate : 0;
    const ModeSettings m = settings_for(ctx->app_mode, rate);
    // The settings record is not cleared above, so a mode that yields -1 continues with the value
    // already stored there.
    set_if(&s->second_channel, m.second_channel);
    set_if(&s->ul_drc_on, m.ul_drc_on);
    set_if(&s->nr_kind, m.nr_kind);
    // Tests the stored kind rather than the mode's result, so a 48 kHz kind kept from before also
    // gets the host's third coefficient set.
    if (s->nr_kind == NR_KIND_48K && ctx->p_host != nullptr) {
        s->fir_a_coef = ctx->p_host->fir_coef[2][0];
        s->fir_b_coef = ctx->p_host->fir_coef[2][1];
    }

    NR_Com_Init(ctx, s);
    NR_UL_Init(nr, ctx->drc);
    NR_DL_Init(nr, ctx->drc, s);
    // Area 2 also holds the spectrum slot of both channels and the downlink frame's FFT buffer, so
    // the DRC work frame and those contents cannot be kept at the same time.
    ctx->drc->drc_work = nr->nr_work.area2;

    nr->dmnr_aslr_gain_in = 0xFFFF;
    nr->ul_dg_gain = 4096;
    nr->asie_noise_src = nullptr;
    nr->echo_info_on = 0;
    nr->dmnr_speech_in = 0;
    nr->dmnr_spk_level = 0;
    nr->frame_ptr = nullptr;
    std::memset(nr->asie_rec.asie_noise, 0, sizeof nr->asie_rec.asie_noise);
    std::memset(nr->band_energy, 0, sizeof nr->band_energy);
    std::memset(nr->bin_work, 0, sizeof nr->bin_work);
    nr->t2f_on = 1;
    // The 8 kHz flag is otherwise written only by the DRC update, which the
    // record modes do not run: they get the full 90-tap FIR copies.
    nr->is_8k = 0;
    return 0;
}

int32_t NR_Com_Reset(SCH_ctx* ctx, NDC_struct* settings) {
    // Unlike NR_Com_Init, a kind that is neither of the two leaves the band layout untouched. The
    // frame constants are not rewritten here.
    if (settings->nr_kind == NR_KIND_48K)
        copy_layout_48k(ctx->nr);
    else if (settings->nr_kind == NR_KIND_16K)
        copy_layout_16k(ctx->nr);
    return 0;
}

int32_t NR_UL_Reset(NR_struct* nr) {
    nr->nr_dir = NR_DIR_UL;
    reset_channel(nr, &nr->ul_chan);
    return 0;
}

int32_t NR_DL_Reset(NR_struct* nr) {
    nr->nr_dir = NR_DIR_DL;
    reset_channel(nr, &nr->dl_chan);
    return 0;
}

int32_t ENH_API_Reset_NR(SCH_ctx* ctx) {
    if (ctx == nullptr || ctx->nr == nullptr || ctx->ndc == nullptr) return 0;
    // The I/O record is optional for a reset, although set-up requires it.
    if (ctx->ndc_io != nullptr) ctx->ndc_io->tone_state = 0;
    NR_Com_Reset(ctx, ctx->ndc);
    NR_UL_Reset(ctx->nr);
    // Runs last, so nr_dir is NR_DIR_DL when the reset returns.
    NR_DL_Reset(ctx->nr);
    return 0;
}

int32_t ENH_API_Reset_NR_48k(SCH_ctx* ctx) {
    if (ctx == nullptr || ctx->nr == nullptr || ctx->ndc == nullptr) return 0;
    // This path reloads the band layout and resets the DRC state and bounds, without the
    // reset_channel calls that ENH_API_Reset_NR makes for the work areas and hop counters.
    NR_Com_Reset(ctx, ctx->ndc);
    DRC_Com_Reset(ctx, ctx->ndc);
    Set_TNR_Bound(ctx);
    return 0;
}

}  // extern "C"
