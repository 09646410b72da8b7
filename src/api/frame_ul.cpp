// Uplink frame entry: frame start, the call path of the speech modes, the
// calibration-mode path, and the frame end shared by every mode.
#include "ZorSpeechEnh.h"
#include "aec/aec_loopback.h"
#include "aec/aec_struct.h"
#include "api/frame_common.h"
#include "api/sch_instances.h"
#include "cb/cb_struct.h"
#include "core/call_trace.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "dmnr/dmnr_struct.h"
#include "epl/epl.h"
#include "frontend/fe_filters.h"
#include "frontend/fe_struct.h"
#include "mainroutine/mr_struct.h"
#include "ndc/ndc_struct.h"

namespace {

// Runs one uplink frame in place in the host's buffers. The entry point builds a Frame holding the
// context and slot pointers, frame_start updates the start flag and opens the log, the application
// mode picks one path, and frame_end advances the counters and closes the log. The speech path and
// the calibration path share front_stages, then pass slot 0 through the main routine, NDC and
// fade-in. Their order matters, because later stages read what earlier ones left in the slots and
// context.
struct Frame {
    ENH_ctrl* host;
    SCH_ctx* c;
    int16_t n;       // frame_length
    int32_t stride;  // fixed channel stride S
    int16_t* slot[4];
    void log(int type, const void* src, int32_t words) {
        write_EPL_logger(&c->epl, type, src, words);
    }
};

// Log position at which frame_end closes the log. It is compared for equality, so a position that
// steps past the mark does not trigger the close.
int32_t full_mark(const ENH_ctrl* h) {
    return h->pcm24 == 1 ? 8640 : 4800;
}

void frame_start(Frame& f) {
    SCH_ctx* c = f.c;
    ENH_ctrl* h = f.host;
    // Must precede call_path, which tests this flag to decide whether the frame is processed at
    // all.
    c->epl.ul_enh_start_flag = zor::advance_start_counter(&c->ul_frame_cnt, c->start_delay);
    start_EPL_logger_UL(&c->epl, h->epl_buf);
    c->io_24bit = h->pcm24 == 1;
    EPL_frame_start(c, c->app_mode, h->pcm24);

    f.log(EPL_UL_IN_CH0, f.slot[PCM_SLOT_MIC1], f.n);
    if (c->io_24bit) {
        // Lengths are in 16-bit words, so n 32-bit samples take 2 * n.
        f.log(EPL_UL_IN_CH0, h->pcm32, 2 * f.n);
        f.log(EPL_IN_CH1_32, h->pcm32 + f.stride, 2 * f.n);
    } else if (c->proc_rate == 16000) {
        f.log(EPL_UL_IN_CH1, h->pcm16 + f.stride, f.n);
    } else if (c->proc_rate == 48000) {
        f.log(EPL_REC_IN_CH1, h->pcm16 + f.stride, f.n);
    }
}

void frame_end(Frame& f) {
    SCH_ctx* c = f.c;
    ENH_ctrl* h = f.host;
    zor::advance_frame_counters(c);
    if (c->epl_pos == full_mark(h)) end_EPL_logger(&c->epl, h);
    if (c->app_mode == ENH_MODE_LOW_LATENCY && h->epl_buf != nullptr) EPL_subframe_flush(c);
}

void set_io_pointers(Frame& f) {
    zor::set_channels16(f.c, f.slot[PCM_SLOT_MIC1], f.slot[PCM_SLOT_MIC2]);
}

// Delay compensation, front end and reference clipping, with their records.
void front_stages(Frame& f) {
    SCH_ctx* c = f.c;
    int16_t* ref = f.slot[PCM_SLOT_REF];
    ENH_VISIT(aec_delay_compensate, ref, f.slot[0], f.slot[1], c->aec, f.host, c);
    ENH_VISIT(UL_FrontEnd_16k, c->fe_io, c->fe, c);
    f.log(EPL_REF_FE, ref, f.n);
    // Either switch brings the call, so the last argument is 0 when only ref_gain_on is set.
    if (c->aec && (c->aec->ref_clip_on || c->aec->ref_gain_on))
        ENH_VISIT(aec_clipping, ref, c->aec, f.n, c->aec->ref_clip_on);
    f.log(EPL_REF_CLIP, ref, f.n);
    f.log(EPL_UL_FE_CH0, f.slot[0], f.n);
    f.log(EPL_UL_FE_CH1, f.slot[1], f.n);
}

void dual_mic_exchange(Frame& f) {
    SCH_ctx* c = f.c;
    if (!c->dmnr_on) {
        c->main_mic = c->main_mic_req = DMNR_MAIN_MIC1;
        c->fe_vad_thr_long = 0;
        c->fe_vad_thr_short = 8192;
        return;
    }
    // Returns before the request is taken, so main_mic and both thresholds keep their earlier
    // values.
    if (c->single_mic_mode) return;
    // The request is taken once per frame, after the front end has run; one raised later in the
    // frame waits for the next.
    c->main_mic = c->main_mic_req;
    if (c->dmnr_spk_mode) {
        c->fe_vad_thr_long = 0;
        c->fe_vad_thr_short = 8192;
        return;
    }
    if (c->dmnr) {
        c->fe_vad_thr_long = c->dmnr->fe_thr_long_cfg;
        c->fe_vad_thr_short = c->dmnr->fe_thr_short_cfg;
    }
    // call_path has just zeroed sqos_mode, so it stays 0 on every early return above and while
    // sqos_copy_off is set.
    if (!c->sqos_copy_off) c->sqos_mode = f.host->sqos_ctrl;
    if (c->main_mic != DMNR_MAIN_MIC2 && c->dmnr_active && zcb::cb_module_runs(c))
        ENH_VISIT(ENH_API_Run_HVAD, c->cb, f.slot[0], nullptr);
    ENH_VISIT(ENH_API_DMNR_Get_Data, c);
}

void call_path(Frame& f) {
    SCH_ctx* c = f.c;
    ENH_ctrl* h = f.host;
    // A gated frame leaves its samples untouched and also skips the fade, so the fade-in starts
    // only with the first processed frame.
    if (c->ul_enhance == 0 || c->bypass || !c->epl.ul_enh_start_flag) {
        f.log(EPL_UL_OUT, f.slot[0], f.n);
        return;
    }
    // Needed before front_stages, since the front end is handed fe_io and the NDC later gets
    // ndc_io.
    set_io_pointers(f);
    int16_t* ref = f.slot[PCM_SLOT_REF];
    f.log(EPL_UL_IN_RAW, f.slot[0], f.n);
    f.log(EPL_REF_IN, ref, f.n);
    f.log(EPL_UL_IN_CH0, f.slot[0], f.n);
    f.log(EPL_UL_IN_CH1, f.slot[1], f.n);
    front_stages(f);
    c->sqos_mode = 0;
    dual_mic_exchange(f);
    if (h->feature_bits & 0x100)
        ENH_VISIT(ENH_API_Run_MR_UL, c, f.slot[0], ref, f.slot[1], c->proc_rate);
    if (c->dmnr_on && !c->dmnr_spk_mode && zcb::cb_module_runs(c)) {
        c->cb->data.cb_frame = f.slot[0];
        ENH_VISIT(ENH_API_CB_Get_Data, c);
        ENH_VISIT(ENH_API_Run_CB, c->cb);
    }
    // Cleared whether or not the CB ran, so the NDC call below starts from 0.
    c->cb_result = 0;
    f.log(EPL_UL_MR_OUT, f.slot[0], f.n);
    if (h->feature_bits & 0x80) ENH_VISIT(ENH_API_Run_Ndc_UL, c, c->ndc_io);
    // From a gain of 0, three frames are muted while it steps through 305 and 610 to 915; that
    // exceeds 913, so the fourth frame starts the ramp.
    ENH_VISIT(ENH_Mute_Begin_UL, h, f.n);
    // Comes after the fade, so the ring is given the faded output.
    if (!c->whistle_off) ENH_VISIT(delay_signal, c, f.slot[0], &c->ul_ring);
    f.log(EPL_UL_OUT, f.slot[0], f.n);
}

// Unlike call_path, this tests neither bypass nor the start flag, and leaves the main microphone
// choice and thresholds alone.
void mic_cal_path(Frame& f) {
    SCH_ctx* c = f.c;
    ENH_ctrl* h = f.host;
    set_io_pointers(f);
    c->run_flags |= 0x200;
    // In this mode the calibration call replaces the front end, main routine, NDC and fade for the
    // frame.
    if (c->mr && c->mr->cal_mode) {
        ENH_VISIT(ENH_API_CALIBRATION, h);
        return;
    }
    f.log(EPL_UL_IN_CH0, f.slot[0], f.n);
    f.log(EPL_UL_IN_CH1, f.slot[1], f.n);
    front_stages(f);
    if (h->feature_bits & 0x100)
        ENH_VISIT(ENH_API_Run_MR_UL, c, f.slot[0], f.slot[PCM_SLOT_REF], f.slot[1], c->proc_rate);
    f.log(EPL_UL_MR_OUT, f.slot[0], f.n);
    if (h->feature_bits & 0x80) ENH_VISIT(ENH_API_Run_Ndc_UL, c, c->ndc_io);
    ENH_VISIT(ENH_Mute_Begin_UL, h, f.n);
    f.log(EPL_UL_OUT, f.slot[0], f.n);
}

}  // namespace

extern "C" void ENH_API_Process(ENH_ctrl* host) {
    if (host == nullptr || host->p_sch == nullptr) return;
    SCH_ctx* c = host->p_sch;
    // Until an update has accepted the rate and frame length, PCM and log stay untouched.
    if (!c->configured) return;
    // Slots are packed by frame length while the stride is fixed: at 16000 with n = 160, slot 1
    // begins at word 160 but the stride is 320.
    Frame f{host, c, c->frame_length, c->proc_rate == 48000 ? 960 : 320, {}};
    // Only the slots that lie inside pcm16; the update accepts no frame whose
    // path needs one beyond it.
    for (int k = 0; k < 4; ++k)
        f.slot[k] = (k + 1) * f.n <= ENH_PCM_WORDS ? host->pcm16 + k * f.n : nullptr;
    frame_start(f);
    switch (c->app_mode) {
        case ENH_MODE_SPEECH_16K:
        case ENH_MODE_SPEECH_1MIC:
        case ENH_MODE_SPEECH_2MIC:
        case ENH_MODE_SPEECH_NATIVE:
            call_path(f);
            break;
        case ENH_MODE_MIC_CAL:
            mic_cal_path(f);
            break;
        case ENH_MODE_RECORD_MONO:
        case ENH_MODE_RECORD_STEREO:
            zor::record_path(host);
            break;
        case ENH_MODE_LOW_LATENCY:
            zor::low_latency_path(host);
            break;
        case ENH_MODE_DUAL_NR:
            zor::dual_nr_path(host);
            break;
        case ENH_MODE_TWO_MIC_ASR:
            zor::asr_path(host);
            break;
        default:
            break;
    }
    // Reached from every mode, unknown ones included, so the frame counters advance even when no
    // path ran.
    frame_end(f);
}
