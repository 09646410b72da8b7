// Lifecycle: initialisation, parameter update, reset and release, visiting the
// enabled modules in their fixed orders for one or two instances.
#include <cstring>

#include "ZorSpeechEnh.h"
#include "aec/aec_lifecycle.h"
#include "aec/aec_loopback.h"
#include "api/sch_instances.h"
#include "cb/cb_struct.h"
#include "core/call_trace.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "dmnr/dmnr_struct.h"
#include "dsp/fir.h"
#include "epl/epl.h"
#include "frontend/fe_filters.h"
#include "frontend/fe_struct.h"
#include "ndc/ndc_struct.h"

extern "C" {
// Carries an instance through init, parameter update, reset and free, each run on the first
// context and then on the second when the block holds two. Init zeroes and re-lays the records and
// fixes the mode; update checks the rate and frame size, points the context at the host's
// parameter blocks and passes them to the enabled modules; reset visits the modules whose trigger
// is set. The context's parser holds both the enabled and the triggered state. Init has to come
// before update, and reset acts on the triggers that update raised.
int16_t FIR_Soft_Coef_Table[90];
}

namespace {

enum Variant : uint16_t {
    kNone = SCH_CARVED_NONE,
    kHandset = SCH_CARVED_HANDSET,
    kSpeaker = SCH_CARVED_SPEAKER
};

bool enabled(SCH_ctx* c, int id) {
    return check_module_enabled(&c->parser, id) != 0;
}
bool triggered(SCH_ctx* c, int id) {
    return check_module_triggered_to_reset(&c->parser, id) != 0;
}
void force(SCH_ctx* c, int id) {
    force_module_triggered_to_reset(&c->parser, id);
}

// select_rate_set depends on this check: it sends every rate other than 8000 and 16000 to set 2,
// so 44100 would otherwise pass as a 32 or 48 kHz stream.
bool valid_rate(int32_t r) {
    return r == 8000 || r == 16000 || r == 32000 || r == 48000;
}

// Every path but the low-latency one addresses fixed 20 ms strides.
bool valid_frame_ms(uint32_t mode, uint32_t ms) {
    if (mode == ENH_MODE_LOW_LATENCY) return ms >= 1 && ms <= 20;
    return ms == 20;
}

// Two modes run at 16 kHz whatever the host's rate. A 48000 host in ENH_MODE_SPEECH_16K is
// therefore sized with 320-sample frames, although select_rate_set still picks its blocks by the
// host's rate.
int32_t processing_rate(uint32_t mode, int32_t sample_rate) {
    return (mode == ENH_MODE_SPEECH_16K || mode == ENH_MODE_TWO_MIC_ASR) ? 16000 : sample_rate;
}

// The paths that read the echo reference address four slots of N samples; the
// others two slots, and channel 1 at the fixed stride.
bool uses_reference_slot(uint32_t mode) {
    switch (mode) {
        case ENH_MODE_SPEECH_16K:
        case ENH_MODE_MIC_CAL:
        case ENH_MODE_SPEECH_1MIC:
        case ENH_MODE_SPEECH_2MIC:
        case ENH_MODE_SPEECH_NATIVE:
        case ENH_MODE_TWO_MIC_ASR:
            return true;
        default:
            return false;
    }
}

// Whether every PCM slot and channel the mode's uplink path addresses lies
// inside pcm16 (and pcm32): a 960-sample frame leaves room for two slots only,
// so the paths with an echo reference do not fit at 48 kHz processing.
bool frame_fits(uint32_t mode, int32_t proc_rate, uint32_t ms) {
    if (!valid_frame_ms(mode, ms)) return false;
    // At 20 ms this gives 960 samples for 48000 and 320 for the other rates, 8000 included.
    // Channel 1 starts at the full 20 ms stride even when the frame is shorter, so 5 ms at 48000
    // needs 960 + 240 = 1200 words, not 2 * 240.
    const int32_t n = int32_t(ms) * (proc_rate == 48000 ? 48 : 16);
    const int32_t stride = proc_rate == 48000 ? 960 : 320;
    const int32_t slots = uses_reference_slot(mode) ? 4 : 2;
    return slots * n <= ENH_PCM_WORDS && stride + n <= ENH_PCM_WORDS;
}

// Whatever the block held, the instance starts from zeros: the context and
// every module's records (also those the mode never sets up, which then read as
// switched off). The allocators then store their record pointers again.
void clear_instance(SCH_ctx* c) {
    // The host pointer lies inside the memory about to be cleared, so it is held across the memset
    // and put back; init_instance dereferences it soon after.
    ENH_ctrl* const host = c->p_host;
    auto* base = reinterpret_cast<unsigned char*>(c);
    std::memset(base, 0, size_t(zor::instance_bytes()));
    zor::carve_instance(c, base);
    c->p_host = host;
}

// Needs a non-null p_host. The mode is latched here: update and reset read c->app_mode, so a mode
// changed in the host record takes effect at the next init. The parser must learn the mode before
// the first enabled() test below.
void init_instance(SCH_ctx* c, uint32_t mode) {
    clear_instance(c);
    c->app_mode = mode;
    c->frame_cnt = 0;
    c->dl_enhance = 1;
    c->ul_enhance = 1;
    c->EPL_data_size = 9600;
    // Frame state that some paths log before (or without) ever writing it.
    c->sqos_mode = 0;
    c->run_flags = 0;
    c->cb_result = 0;
    c->main_mic = c->main_mic_req = DMNR_MAIN_MIC1;
    c->fe_vad_thr_long = 0;
    c->fe_vad_thr_short = 8192;
    c->epl_last = 0;
    init_param_parser(&c->parser);
    set_module_activities(&c->parser, mode);
    c->p_host->sqos_ctrl = 0;
    c->p_host->pcm24 = 0;
    ENH_VISIT(ENH_API_Init_SCH, c);
    if (enabled(c, ENH_MODULE_FE)) ENH_VISIT(ENH_API_Init_FE, c);
    if (enabled(c, ENH_MODULE_MR)) {
        ENH_VISIT(ENH_API_Init_MR, c);
        ENH_VISIT(ENH_API_Init_DL_AEC, c);
        ENH_VISIT(ENH_API_Init_whistle_AEC, c);
    }
    if (enabled(c, ENH_MODULE_AEC)) {
        ENH_VISIT(ENH_API_Init_AEC, c);
        ENH_VISIT(ENH_API_Init_AEC2, c);
    }
    if (enabled(c, ENH_MODULE_NR)) ENH_VISIT(ENH_API_Init_NR, c);
    if (enabled(c, ENH_MODULE_DRC)) ENH_VISIT(ENH_API_Init_DRC, c);
    if (enabled(c, ENH_MODULE_NR_48K)) {
        c->dmnr_on = 0;
        c->dmnr_spk_mode = 0;
        ENH_VISIT(ENH_API_Init_NR, c);
        ENH_VISIT(ENH_API_Init_DRC, c);
    }
    if (enabled(c, ENH_MODULE_STE)) ENH_VISIT(ENH_API_Init_STE, c);
    if (enabled(c, ENH_MODULE_COMPRESSOR_48K)) ENH_VISIT(ENH_API_Init_Compressor_48K, c);
}

// Points the context at the host's blocks of the rate set and copies the FIRs.
void select_rate_set(SCH_ctx* c, ENH_ctrl* h) {
    // Set 0 is 8 kHz, set 1 is 16 kHz and set 2 serves both 32 and 48 kHz. The choice follows the
    // host's rate, not proc_rate.
    const int set = h->sample_rate == 8000 ? 0 : (h->sample_rate == 16000 ? 1 : 2);
    if (c->nr != nullptr) {
        std::memcpy(c->nr->ul_fir, h->fir_coef[set][0], sizeof c->nr->ul_fir);
        std::memcpy(c->nr->dl_fir, h->fir_coef[set][1], sizeof c->nr->dl_fir);
    }
    // Set 2 leaves the table as it was. The table is global, so both instances write the same one
    // and the last update with set 0 or 1 stays.
    if (set < 2) std::memcpy(FIR_Soft_Coef_Table, h->fir_coef[set][1], sizeof FIR_Soft_Coef_Table);
    SCH_params& p = c->p_params;
    // These point into the host record, so it has to outlive their use and later host edits show
    // through. Set 2 has no extension block, hence the null.
    p.rate = h->rate_params[set];
    p.fir = h->fir_coef[set][0];
    p.ext = set < 2 ? h->ext_params[set] : nullptr;
    p.mic1_iir = h->mic_iir_coef[set][0];
    p.mic2_iir = h->mic_iir_coef[set][1];
    p.ul_eq = h->eq_coef[set][0];
    p.dl_eq = h->eq_coef[set][1];
    p.eq_common = h->eq_common;
    p.cal = h->cal_data;
}

// Feature-bit and dual-NR overrides, written into the host's current rate block.
void apply_overrides(uint16_t* w, uint32_t feature_bits, uint32_t mode) {
    // The words are overwritten in the host's own block and not restored, so turning a feature bit
    // on again brings nothing back until the host reloads the block. This must run before
    // update_param_parser reads the words.
    if (!(feature_bits & 0x2)) {
        w[0] = 0;
        w[1] = 479;
    }
    if (!(feature_bits & 0x4)) w[13] = 0;
    if (!(feature_bits & 0x8)) {
        w[3] = 0;
        w[4] &= 0xFFF6;
        w[7] = 0;
    }
    if (!(feature_bits & 0x10)) {
        w[4] &= 0xFFF3;
        w[5] = 0x2000;
        w[7] = 0;
    }
    if (mode == ENH_MODE_DUAL_NR) {
        // Coming after the feature bits, these edits have the last word: a w[3] zeroed above ends
        // as 0x400. For w[4], 0x7FFF loses bits 0, 2, 3 and 14 and becomes 0x3FF2, then bits 12-13
        // are set to 01, giving 0x1FF2.
        w[4] &= static_cast<uint16_t>(~(0x1 | 0x4 | 0x4000 | 0x8));
        w[4] = static_cast<uint16_t>((w[4] & ~0x3000) | 0x1000);
        w[3] &= static_cast<uint16_t>(~0x3);
        w[5] = static_cast<uint16_t>((w[5] & 0x000C) | 0x2000);
        w[3] &= static_cast<uint16_t>(~0xC0);
        w[8] &= static_cast<uint16_t>(~0x7);
        w[3] |= 0x400;
    }
}

// The dual-microphone decision: which variant runs and whether the
// dual-microphone stages are active, with the forced values written back.
void select_dual_mic(SCH_ctx* c, const ENH_ctrl* h) {
    c->dmnr_active = 0;
    if (!enabled(c, ENH_MODULE_DMNR_SEL)) return;
    const module_param_desc table[] = {
        {&c->dmnr_on, 13, 0, 1, 1, nullptr},         {&c->dmnr_spk_mode, 9, 1, 1, 1, nullptr},
        {&c->single_mic_mode, 68, 0, 1, 1, nullptr}, {&c->single_mic_nr, 68, 14, 1, 1, nullptr},
        {&c->single_mic_avg, 68, 15, 1, 1, nullptr}, {&c->cb_vad2_on, 69, 0, 1, 1, nullptr},
    };
    update_module_params(&c->parser, ENH_MODULE_DMNR_SEL, table, 6);
    if (c->dmnr_on == 0) {
        c->dmnr_spk_mode = c->single_mic_mode = c->cb_vad2_on = 0;
        return;
    }
    // The speaker variant needs allow_spk_dmnr or device bit 1. update_instance loads both
    // beforehand, so this selection has to stay after ENH_API_Update_SCH and the dev_flag copy.
    if (!c->allow_spk_dmnr && !c->dev_flag[1]) c->dmnr_spk_mode = 0;
    // At 32 kHz the speaker and single-microphone options are forced off, but the last test still
    // runs: with device bit 0 the handset variant is active, without it dmnr_on drops to 0.
    if (h->sample_rate == 32000) {
        c->dmnr_spk_mode = c->single_mic_mode = c->cb_vad2_on = 0;
    } else if (c->dmnr_spk_mode) {
        c->single_mic_mode = c->cb_vad2_on = 0;
        c->dmnr_active = 1;
        return;
    }
    // With device bit 0 the handset stages are active unless single_mic_mode is set. Without it
    // dmnr_active stays 0, and dmnr_on survives if single_mic_mode or cb_vad2_on is set.
    if (c->dev_flag[0]) {
        c->dmnr_active = c->single_mic_mode ? 0 : 1;
    } else if (!c->single_mic_mode && !c->cb_vad2_on) {
        c->dmnr_on = 0;
    }
}

// Carves the shared regions for the chosen variant and updates its modules.
void update_dual_mic(SCH_ctx* c, ENH_ctrl* h) {
    if (!enabled(c, ENH_MODULE_DMNR_SEL) || !c->dmnr_on) return;
    const Variant v = c->dmnr_spk_mode ? kSpeaker : kHandset;
    // The regions are re-carved whenever the selection triggered, and also when
    // the effective variant moved without a trigger (a control bit, the rate), so
    // a variant never runs on the other variant's records.
    const bool carve = triggered(c, ENH_MODULE_DMNR_SEL) || c->carved_variant != v;
    // Both variants live in the same two banks: the speaker one takes both, the handset one puts
    // DMNR in bank B and the CB FFT in bank A. After carving come the inits, then forced triggers
    // so that the next reset also covers the new records.
    if (v == kSpeaker) {
        if (carve) {
            ENH_VISIT(ENH_API_DMNR_spk_Alloc_BankB, c, c->p_bank_b);
            ENH_VISIT(ENH_API_DMNR_spk_Alloc_BankA, c, c->p_bank_a);
            ENH_VISIT(ENH_API_Init_DMNR_spk, c);
            force(c, ENH_MODULE_DMNR);
            force(c, ENH_MODULE_MR);
        }
        ENH_VISIT(ENH_API_Update_DMNR_spk, c, h);
    } else {
        if (carve) {
            ENH_VISIT(ENH_API_DMNR_Alloc_BankB, c, c->p_bank_b);
            ENH_VISIT(ENH_API_CB_Alloc_FFT, c, c->p_bank_a);
            ENH_VISIT(ENH_API_Init_DMNR, c);
            if (enabled(c, ENH_MODULE_CB)) ENH_VISIT(ENH_API_Init_CB, c);
            force(c, ENH_MODULE_DMNR);
            force(c, ENH_MODULE_CB);
            force(c, ENH_MODULE_MR);
        }
        ENH_VISIT(ENH_API_Update_DMNR, c, h);
        if (enabled(c, ENH_MODULE_CB)) ENH_VISIT(ENH_API_Update_CB, c, h);
        ENH_VISIT(ENH_API_Set_SQoS_ctrl_parameters, c);
    }
    c->carved_variant = v;
    if (c->fe_io != nullptr) c->fe_io->two_mic = 1;
}

void update_instance(SCH_ctx* c, ENH_ctrl* h) {
    const uint32_t mode = c->app_mode;
    // Checked before anything else is touched. For example, ENH_MODE_SPEECH_NATIVE at 48000 would
    // need 4 * 960 = 3840 words and is refused. Earlier settings stay in the context.
    if (!valid_rate(h->sample_rate) ||
        !frame_fits(mode, processing_rate(mode, h->sample_rate), h->frame_ms)) {
        // Nothing is written into the host block and nothing configured; the frame
        // entries pass PCM and log through untouched until a valid update.
        c->configured = 0;
        return;
    }
    c->frame_mod3 = 0;
    c->proc_rate = processing_rate(mode, h->sample_rate);
    select_rate_set(c, h);
    apply_overrides(c->p_params.rate, h->feature_bits, mode);
    c->frame_length = static_cast<int16_t>(h->frame_ms * (c->proc_rate == 48000 ? 48u : 16u));
    update_param_parser(&c->parser, c->p_params.rate, h->common_params, c->p_params.ext);
    ENH_VISIT(ENH_API_Update_SCH, c, h);

    const uint16_t bits[3] = {uint16_t(h->device_flags & 1), uint16_t((h->device_flags >> 1) & 1),
                              uint16_t((h->device_flags >> 2) & 1)};
    // dev_flag still holds the previous update's bits, all 0 after init, so a change is what
    // forces a trigger; copying first would hide it. Bits 0 and 1 steer the variant choice, so
    // they trigger the selector that update_dual_mic tests for re-carving.
    if (bits[0] != c->dev_flag[0] || bits[1] != c->dev_flag[1]) force(c, ENH_MODULE_DMNR_SEL);
    if (bits[2] != c->dev_flag[2]) force(c, ENH_MODULE_9);
    for (int i = 0; i < 3; ++i) c->dev_flag[i] = bits[i];

    select_dual_mic(c, h);
    if (enabled(c, ENH_MODULE_MR)) ENH_VISIT(ENH_API_Update_MR, c, h);
    if (enabled(c, ENH_MODULE_AEC)) {
        ENH_VISIT(ENH_API_Update_AEC, c, h);
        ENH_VISIT(ENH_API_Update_ES, c);
        ENH_VISIT(ENH_API_Update_DL_AEC, c);
        ENH_VISIT(ENH_API_Update_whistle_AEC, c);
    }
    c->nr_off_req = 0;
    update_dual_mic(c, h);
    if (enabled(c, ENH_MODULE_NR)) ENH_VISIT(ENH_API_Update_NR, c, h);
    if (enabled(c, ENH_MODULE_DRC)) ENH_VISIT(ENH_API_Update_DRC, c, h);
    if (enabled(c, ENH_MODULE_GDRC)) ENH_VISIT(ENH_API_Update_GDRC, c, h);
    if (enabled(c, ENH_MODULE_FE)) ENH_VISIT(ENH_API_Update_FE, c, h);
    if (enabled(c, ENH_MODULE_STE)) ENH_VISIT(ENH_API_Update_STE, c, h);
    if (enabled(c, ENH_MODULE_NR_48K)) ENH_VISIT(ENH_API_Update_NR_48k, c, h);
    if (enabled(c, ENH_MODULE_COMPRESSOR_48K)) ENH_VISIT(ENH_API_Update_Compressor_48K, c, h);
    if (enabled(c, ENH_MODULE_LOW_LATENCY)) ENH_VISIT(ENH_API_update_Low_Latency, h);
    c->configured = 1;
}

void reset_instance(SCH_ctx* c) {
    c->epl_pos = c->epl_last = 0;
    ENH_VISIT(ENH_API_Reset_SCH, c);
    if (triggered(c, ENH_MODULE_FE)) ENH_VISIT(ENH_API_Reset_FE, c);
    // MR comes before AEC, DMNR and CB because its reset raises their triggers, which are tested
    // further down in this same pass. Placed below them, it would leave those resets for a later
    // call.
    if (triggered(c, ENH_MODULE_MR)) {
        ENH_VISIT(ENH_API_Reset_MR, c);
        ENH_VISIT(ENH_API_Reset_DL_MR, c);
        force(c, ENH_MODULE_AEC);
        force(c, ENH_MODULE_DMNR);
        force(c, ENH_MODULE_CB);
    }
    ENH_VISIT(ENH_API_Check_AEC_Mic_status, c);
    if (triggered(c, ENH_MODULE_AEC)) {
        ENH_VISIT(ENH_API_Reset_AEC, c);
        ENH_VISIT(ENH_API_Reset_AEC2, c);
        ENH_VISIT(ENH_API_Reset_ES, c);
        ENH_VISIT(ENH_API_Init_whistle_MR, c);
        ENH_VISIT(ENH_API_Reset_whistle_AEC, c);
        ENH_VISIT(ENH_API_Reset_DL_AEC, c);
    }
    if (!c->dmnr_on) {
        c->main_mic = c->main_mic_req = DMNR_MAIN_MIC1;
    } else if (triggered(c, ENH_MODULE_DMNR)) {
        if (c->dmnr_spk_mode) {
            ENH_VISIT(ENH_API_Reset_DMNR_spk, c);
        } else {
            ENH_VISIT(ENH_API_Reset_DMNR, c);
            // The CB trigger is looked at inside the DMNR one, so on its own it resets nothing
            // here. update_dual_mic and the MR branch above force CB together with DMNR.
            if (triggered(c, ENH_MODULE_CB)) ENH_VISIT(ENH_API_Reset_CB, c);
        }
    }
    if (triggered(c, ENH_MODULE_NR)) ENH_VISIT(ENH_API_Reset_NR, c);
    if (triggered(c, ENH_MODULE_DRC)) ENH_VISIT(ENH_API_Reset_DRC, c);
    if (triggered(c, ENH_MODULE_GDRC)) ENH_VISIT(ENH_API_Reset_GDRC, c);
    if (c->app_mode == ENH_MODE_RECORD_MONO || c->app_mode == ENH_MODE_RECORD_STEREO)
        ENH_VISIT(Set_TNR_Bound, c);
    if (triggered(c, ENH_MODULE_NR_48K)) {
        ENH_VISIT(ENH_API_Reset_NR_48k, c);
        ENH_VISIT(ENH_API_Reset_DRC, c);
    }
    if (triggered(c, ENH_MODULE_STE)) ENH_VISIT(ENH_API_Reset_STE, c);
    if (triggered(c, ENH_MODULE_COMPRESSOR_48K)) ENH_VISIT(ENH_API_Reset_Compressor_48K, c);
}

// flags is a copy of the first instance's parser taken before any free, and it decides for both
// instances. dmnr_on and dmnr_spk_mode are read from c itself, to call the free of the variant in
// use.
void free_instance(SCH_ctx* c, const param_parser& flags) {
    auto on = [&](int id) { return check_module_enabled(&flags, id) != 0; };
    if (on(ENH_MODULE_MR)) ENH_VISIT(ENH_API_Free_MR, c);
    if (on(ENH_MODULE_AEC)) ENH_VISIT(ENH_API_Free_AEC, c);
    if (c->dmnr_on && on(ENH_MODULE_DMNR)) {
        if (c->dmnr_spk_mode)
            ENH_VISIT(ENH_API_Free_DMNR_spk, c);
        else
            ENH_VISIT(ENH_API_Free_DMNR, c);
    }
    if (on(ENH_MODULE_NR) || on(ENH_MODULE_DRC)) ENH_VISIT(ENH_API_Free_NDC, c);
    if (on(ENH_MODULE_STE)) ENH_VISIT(ENH_API_Free_STE, c);
    if (on(ENH_MODULE_COMPRESSOR_48K)) ENH_VISIT(ENH_API_Free_Compressor_48K, c);
}

}  // namespace

extern "C" {

int32_t ENH_API_Init(SCH_ctx* ctx) {
    if (ctx == nullptr || ctx->p_host == nullptr) return 0;
    // Read from the host record because ctx->app_mode is not written until init_instance runs.
    const uint32_t mode = ctx->p_host->app_mode;
    SCH_ctx* c2 = zor::second_instance(ctx, mode);
    init_instance(ctx, mode);
    if (c2 != nullptr) init_instance(c2, mode);
    return 0;
}

int32_t ENH_API_Update_Parameter(ENH_ctrl* host) {
    if (host == nullptr || host->p_sch == nullptr) return 0;
    SCH_ctx* ctx = host->p_sch;
    SCH_ctx* c2 = zor::second_instance(ctx, ctx->app_mode);
    update_instance(ctx, host);
    // The second instance reads its own host record, so its rate and frame size are checked
    // separately and it can be refused while the first is configured. The return value is 0 either
    // way.
    if (c2 != nullptr) update_instance(c2, c2->p_host);
    return 0;
}

void ENH_API_Reset(SCH_ctx* ctx) {
    if (ctx == nullptr) return;
    SCH_ctx* c2 = zor::second_instance(ctx, ctx->app_mode);
    reset_instance(ctx);
    if (c2 != nullptr) reset_instance(c2);
}

int32_t ENH_API_Free(SCH_ctx* ctx) {
    if (ctx == nullptr) return 1;
    SCH_ctx* c2 = zor::second_instance(ctx, ctx->app_mode);
    const param_parser flags = ctx->parser;
    free_instance(ctx, flags);
    if (c2 != nullptr) free_instance(c2, flags);
    return 1;
}

}  // extern "C"
