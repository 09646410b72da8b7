// Downlink frame entry: start gate, the downlink canceller on the delayed own
// downlink, the NDC of the call modes, the output clip and the ring store.
#include "ZorSpeechEnh.h"
#include "aec/aec_loopback.h"
#include "aec/aec_struct.h"
#include "api/sch_instances.h"
#include "core/call_trace.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "epl/epl.h"

extern "C" void ENH_API_DL_Process(ENH_ctrl* host) {
    if (host == nullptr || host->p_sch == nullptr) return;
    SCH_ctx* c = host->p_sch;
    if (!c->configured) return;
    const int16_t n = c->frame_length;
    // A 960-sample frame leaves no room for the downlink slot in pcm16: such an
    // instance has no downlink, and the frame is left as it is.
    if ((PCM_SLOT_DL + 1) * n > ENH_PCM_WORDS) return;
    int16_t* dl = host->pcm16 + PCM_SLOT_DL * n;
    // The canceller runs only once a reset has set its records and ring up; the
    // modes without the echo module never do.
    const bool canceller = !c->dl_aec_off && c->dl_aec_set_up && c->dl_aec != nullptr;

    c->epl.dl_enh_start_flag = zor::advance_start_counter(&c->dl_frame_cnt, c->start_delay);
    start_EPL_logger_DL(&c->epl, host->epl_buf);
    write_EPL_logger(&c->epl, EPL_DL_IN, dl, n);
    if (c->dl_enhance == 0) return;

    if (!c->bypass && c->epl.dl_enh_start_flag) {
        if (canceller) {
            // Room for the longest downlink frame.
            int16_t ref[ENH_PCM_WORDS / 3] = {};
            AEC_struct* dla = c->dl_aec;
            const bool quiet = dla->fe_vad_rec.fe_hang_cnt == 0 ||
                               (dla->fe_vad_rec.fe_hang_cnt <= 15 && dla->fe_vad_rec.fe_env <= 159);
            if (c->dl_ring.delay_code >= 1025 && quiet) {
                ENH_VISIT(whistle_delay_Reset, c, dla, &c->dl_ring);
                if (c->aec) c->aec->fe_countdown = 0;
            }
            for (auto& e : dla->est_flag) e = 0;
            ENH_VISIT(whistle_add, c, ref, &c->dl_ring);
            ENH_VISIT(aec_clipping, ref, dla, n, dla->ref_clip_on);
            write_EPL_logger(&c->epl, EPL_REF_CLIP, ref, n);
            ENH_VISIT(ENH_API_Run_MR_DL, c, dl, ref, nullptr, c->proc_rate);
        }
        if (c->app_mode == ENH_MODE_SPEECH_16K || c->app_mode == ENH_MODE_SPEECH_1MIC ||
            c->app_mode == ENH_MODE_SPEECH_2MIC)
            ENH_VISIT(ENH_API_Run_Ndc_DL, c, dl);
        if (c->aec && c->aec->ref_gain_on && !c->aec->ref_clip_on) {
            const int16_t lim = c->aec->ref_clip_level < 0 ? int16_t(0) : c->aec->ref_clip_level;
            for (int i = 0; i < n; ++i) {
                if (dl[i] > lim) dl[i] = lim;
                if (dl[i] < -lim) dl[i] = static_cast<int16_t>(-lim);
            }
        }
        if (canceller) ENH_VISIT(delay_signal, c, dl, &c->dl_ring);
        zor::advance_frame_counters(c);
    }
    write_EPL_logger(&c->epl, EPL_DL_OUT, dl, n);
    end_EPL_logger(&c->epl, host);
}
