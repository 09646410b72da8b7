// Uplink branches of the record, low-latency, dual-NR and two-microphone ASR
// modes, and the per-instance ASR chain.
#include <cstring>

#include "ZorSpeechEnh.h"
#include "aec/aec_agc.h"
#include "aec/aec_loopback.h"
#include "aec/aec_struct.h"
#include "api/frame_common.h"
#include "api/sch_instances.h"
#include "core/call_trace.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "epl/epl.h"
#include "frontend/fe_filters.h"
#include "frontend/fe_struct.h"
#include "mainroutine/mr_struct.h"
#include "ndc/ndc_struct.h"

namespace {

// The length counts 16-bit units: callers pass n for n int16 samples and 2 * n for n int32
// samples, so 480 wide samples are logged as 960 words.
void log(SCH_ctx* c, int type, const void* src, int32_t words) {
    write_EPL_logger(&c->epl, type, src, words);
}

void set_buffers(Compressor_48K_struct* k, int16_t* a16, int16_t* b16, int32_t* a32, int32_t* b32) {
    if (k == nullptr) return;
    k->frame16_ch0 = a16;
    k->frame16_ch1 = b16;
    k->frame32_ch0 = a32;
    k->frame32_ch1 = b32;
}

}  // namespace

namespace zor {

// Works in place on two channels n samples apart, keeping their 16-bit and 32-bit views in step
// between stages. With ul_enhance off the samples stay as they came and are only logged.
void record_path(ENH_ctrl* h) {
    SCH_ctx* c = h->p_sch;
    const int n = c->frame_length;
    const int32_t s = fixed_stride(c);
    int16_t* s0 = h->pcm16;
    int16_t* s1 = h->pcm16 + n;
    int32_t* c0 = h->pcm32;
    int32_t* c1 = h->pcm32 + n;
    if (c->ul_enhance) {
        set_channels(c, s0, s1, c0, c1);
        c->run_flags |= 0x80;
        if (c->comp_front) c->comp_front->io_24bit = c->io_24bit;
        if (c->comp_rear) c->comp_rear->io_24bit = c->io_24bit;
        if (c->nr) c->nr->io_24bit = c->io_24bit;
        // With 24-bit I/O the input is already in pcm32; widening then would overwrite it from the
        // 16-bit buffer.
        if (!c->io_24bit) {
            widen(s0, c0, n);
            widen(s1, c1, n);
        }
        ENH_VISIT(UL_FrontEnd_48k, c->fe_io, c->fe, c);
        ENH_VISIT(ENH_API_Run_BKF_UL, h);
        // The 16-bit view is refreshed even with 24-bit I/O, because the compressors receive both
        // views and would otherwise get stale 16-bit samples.
        narrow(c0, s0, n);
        narrow(c1, s1, n);
        set_buffers(c->comp_front, s0, s1, c0, c1);
        // The record AGC replaces the front compressor: while rec_agc_on is set, comp_front_off
        // has no effect and front_comp_ran is not set here.
        if (c->rec_agc_on) {
            ENH_VISIT(AGCGainREC, c);
        } else if (!c->comp_front_off) {
            ENH_VISIT(ENH_API_Run_Compressor_48K_Front, c);
            if (c->ndc) c->ndc->front_comp_ran = 1;
        }
        ENH_VISIT(ENH_API_Run_Ndc_UL, c, c->ndc_io);
        // The narrowing after the noise reducer covers a full 48 kHz channel; it
        // never reaches past a channel of N samples.
        const int full = n < 960 ? n : 960;
        narrow(c0, s0, full);
        narrow(c1, s1, full);
        set_buffers(c->comp_rear, s0, s1, c0, c1);
        if (c->gdrc_on) {
            ENH_VISIT(ENH_API_Run_Graphical_UI_DRC_48K, c, h);
        } else if (!c->comp_rear_off) {
            ENH_VISIT(ENH_API_Run_Compressor_48K_Rear, c);
        }
        ENH_VISIT(ENH_Record_Mute_Begin_UL, h, int16_t(n));
        // The 16-bit output is derived from pcm32 once more, since the rear stage and the mute
        // come after the previous narrowing.
        if (!c->io_24bit) {
            narrow(c0, s0, n);
            narrow(c1, s1, n);
        }
        if (c->app_mode == ENH_MODE_RECORD_MONO) {
            if (c->io_24bit)
                std::memcpy(c1, c0, size_t(n) * sizeof(int32_t));
            else
                std::memcpy(s1, s0, size_t(n) * sizeof(int16_t));
        }
    }
    if (c->io_24bit) {
        log(c, EPL_OUT_CH0_32, h->pcm32, 2 * n);
        log(c, EPL_OUT_CH1_32, h->pcm32 + s, 2 * n);
    } else {
        log(c, EPL_REC_OUT_CH0, s0, n);
        log(c, EPL_REC_OUT_CH1, h->pcm16 + s, n);
    }
}

// Channels sit fixed_stride apart here, not n. Rates other than 48000 and 16000 get no front end,
// yet still run the low-latency stage.
void low_latency_path(ENH_ctrl* h) {
    SCH_ctx* c = h->p_sch;
    const int n = c->frame_length;
    const int32_t s = fixed_stride(c);
    int16_t* a16 = h->pcm16;
    int16_t* b16 = h->pcm16 + s;
    int32_t* a32 = h->pcm32;
    int32_t* b32 = h->pcm32 + s;
    if (c->ul_enhance) {
        set_channels(c, a16, b16, a32, b32);
        if (!c->io_24bit) {
            widen(a16, a32, n);
            widen(b16, b32, n);
        }
        if (c->proc_rate == 48000)
            ENH_VISIT(UL_FrontEnd_48k, c->fe_io, c->fe, c);
        else if (c->proc_rate == 16000)
            ENH_VISIT(UL_FrontEnd_16k_24BIT, c->fe_io, c->fe, c);
        ENH_VISIT(ENH_API_Run_Low_Latency_24BIT, h, a32, b32);
        if (!c->io_24bit) {
            narrow(a32, a16, n);
            narrow(b32, b16, n);
        }
    }
    if (c->io_24bit) {
        log(c, EPL_OUT_CH0_32, a32, 2 * n);
        log(c, EPL_OUT_CH1_32, b32, 2 * n);
    } else if (c->proc_rate == 16000) {
        log(c, EPL_UL_FE_CH0, a16, n);
        log(c, EPL_REC_IN_CH1, b16, n);
    } else if (c->proc_rate == 48000) {
        log(c, EPL_DL_IN, a16, n);
        log(c, EPL_REF_CLIP, b16, n);
    }
    // Length and stride double together for 24-bit I/O, as each sample takes two 16-bit words: n =
    // 480 gives 960 words.
    const int words = c->io_24bit ? 2 * n : n;
    EPL_subframe_advance(c, words, c->io_24bit ? 2 * s : s, h->pcm24);
}

void dual_nr_path(ENH_ctrl* h) {
    SCH_ctx* c = h->p_sch;
    const int n = c->frame_length;
    int16_t* s0 = h->pcm16;
    int16_t* s1 = h->pcm16 + n;
    if (c->ul_enhance) {
        // The uplink reducer works on the second channel and the downlink one on the first; these
        // pointers must be set before both calls below.
        if (c->ndc_io) {
            c->ndc_io->ul_pcm = s1;
            c->ndc_io->dl_pcm = s0;
        }
        ENH_VISIT(ENH_API_Run_Ndc_UL, c, c->ndc_io);
        ENH_VISIT(ENH_API_Run_Ndc_DL, c, s0);
        // Copying waits until both reducers are done: 1 puts the downlink result in both channels,
        // 2 the uplink result, and other values keep them separate.
        if (h->out_select == 1)
            std::memcpy(s1, s0, size_t(n) * sizeof(int16_t));
        else if (h->out_select == 2)
            std::memcpy(s0, s1, size_t(n) * sizeof(int16_t));
    }
    log(c, EPL_UL_FE_CH0, s0, n);
    log(c, EPL_UL_FE_CH1, h->pcm16 + fixed_stride(c), n);
}

void asr_path(ENH_ctrl* h) {
    SCH_ctx* c = h->p_sch;
    ENH_ctrl* h2 = h + 1;
    SCH_ctx* c2 = second_instance(c, c->app_mode);
    if (c->ul_enhance) {
        // The input is copied before the first run, which changes h->pcm16 in place; otherwise the
        // second instance would start from processed samples.
        std::memcpy(h2->pcm16, h->pcm16, sizeof h->pcm16);
        h->asr_index = h2->asr_index = 0;
        ENH_VISIT(ENH_API_TWO_MIC_ASR, h);
        h->asr_index = h2->asr_index = 1;
        // Without a configured second instance h2 still holds the input copy, so slot 1 then
        // returns the input samples.
        if (c2 != nullptr && c2->configured) ENH_VISIT(ENH_API_TWO_MIC_ASR, h2);
        // Slot 1 (a 20 ms frame at 16 kHz) carries the second instance's output.
        std::memcpy(h->pcm16 + 320, h2->pcm16 + 320, 320 * sizeof(int16_t));
    }
    log(c, EPL_UL_OUT, h->pcm16, c->frame_length);
}

}  // namespace zor

// Runs one instance's chain in place. The roles follow asr_index: with n = 320, index 0 takes
// samples 0 to 319 as primary and 320 to 639 as secondary, and index 1 swaps them. Index 1 also
// requires rec - 1 to be the first instance's control.
extern "C" void ENH_API_TWO_MIC_ASR(ENH_ctrl* rec) {
    if (rec == nullptr || rec->p_sch == nullptr) return;
    SCH_ctx* c = rec->p_sch;
    const int n = c->frame_length;
    const bool second = rec->asr_index == 1;
    int16_t* primary = rec->pcm16 + (second ? n : 0);
    int16_t* secondary = rec->pcm16 + (second ? 0 : n);
    int16_t* ref = rec->pcm16 + PCM_SLOT_REF * n;
    // The second instance logs through the first instance's logger.
    SCH_ctx* lc = second ? (rec - 1)->p_sch : c;
    if (lc == nullptr) lc = c;
    auto log_to = [&](SCH_ctx* x, int type) { write_EPL_logger(&x->epl, type, primary, n); };

    zor::set_channels16(c, primary, secondary);
    c->run_flags |= 0x200;
    // Calibration replaces the rest of the chain; the early return skips echo control, noise
    // reduction and muting for this frame.
    if (c->mr && c->mr->cal_mode) {
        ENH_VISIT(ENH_API_CALIBRATION, rec);
        return;
    }
    log_to(lc, second ? EPL_UL_IN_CH1 : EPL_UL_IN_CH0);
    ENH_VISIT(aec_delay_compensate, ref, primary, secondary, c->aec, rec, c);
    ENH_VISIT(UL_FrontEnd_16k, c->fe_io, c->fe, c);
    write_EPL_logger(&c->epl, EPL_REF_CLIP, ref, n);
    // Either switch starts the stage, but only ref_clip_on is passed on, so gain alone calls it
    // with a clip flag of 0. The reference was logged before this.
    if (c->aec && (c->aec->ref_clip_on || c->aec->ref_gain_on))
        ENH_VISIT(aec_clipping, ref, c->aec, int16_t(n), c->aec->ref_clip_on);
    log_to(lc, second ? EPL_UL_FE_CH1 : EPL_UL_FE_CH0);
    if (rec->feature_bits & 0x100)
        ENH_VISIT(ENH_API_Run_MR_UL, c, primary, ref, secondary, c->proc_rate);
    log_to(lc, second ? EPL_DL_IN : EPL_UL_MR_OUT);
    if (rec->feature_bits & 0x80) ENH_VISIT(ENH_API_Run_Ndc_UL, c, c->ndc_io);
    ENH_VISIT(ENH_Mute_Begin_UL, rec, int16_t(n));
    log_to(lc, second ? EPL_DL_OUT : EPL_UL_OUT);
}

// Measures the channels in sample order whatever asr_index says, so entry 0 of agc_rec and sw_gain
// belongs to the first channel. Without aec2 the front end and the logging still run, but no gain
// is estimated.
extern "C" void ENH_API_CALIBRATION(ENH_ctrl* host) {
    if (host == nullptr || host->p_sch == nullptr) return;
    SCH_ctx* c = host->p_sch;
    const int16_t n = c->frame_length;
    int16_t* s0 = host->pcm16;
    int16_t* s1 = host->pcm16 + n;
    if (c->fe_io) {
        c->fe_io->mic1 = s0;
        c->fe_io->mic2 = s1;
    }
    c->run_flags |= 0x200;
    write_EPL_logger(&c->epl, EPL_UL_IN_CH0, s0, n);
    write_EPL_logger(&c->epl, EPL_UL_IN_CH1, s1, n);
    ENH_VISIT(UL_FrontEnd_16k, c->fe_io, c->fe, c);
    if (c->aec2 != nullptr) {
        AGC_struct* agc = c->aec2->agc_rec;
        ENH_VISIT(AGC_time_GainEst, s0, &agc[0].agc_vad, n, &agc[0], 1);
        ENH_VISIT(AGC_time_GainEst, s1, &agc[1].agc_vad, n, &agc[1], 1);
        if (c->mr_sb != nullptr) {
            c->mr_sb->sw_gain[0] = static_cast<uint16_t>(agc[0].agc_time_gain);
            c->mr_sb->sw_gain[1] = static_cast<uint16_t>(agc[1].agc_time_gain);
        }
    }
    write_EPL_logger(&c->epl, EPL_UL_FE_CH0, s0, n);
    write_EPL_logger(&c->epl, EPL_UL_FE_CH1, s1, n);
}
