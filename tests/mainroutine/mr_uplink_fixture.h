// A host in a call mode, set up through the lifecycle, whose uplink main
// routine the tests run frame by frame; with a trace that can look at the
// current-block slots at every stage call.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "aec/aec_lifecycle.h"
#include "aec/aec_loopback.h"
#include "aec/aec_struct.h"
#include "api/lifecycle_fixture.h"
#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "cb/cb_struct.h"
#include "dmnr/dmnr_struct.h"
#include "mainroutine/mr_struct.h"
#include "ndc/ndc_struct.h"

namespace mrtest {

using Calls = std::vector<std::string>;

// One stage call with the slots the stage found.
struct Visit {
    std::string name;
    const cplx16* mic1_in;
    const cplx16* mic1_out;
    const int16_t* mic1_bexp;
};
inline std::vector<Visit>& visits() {
    static std::vector<Visit> v;
    return v;
}
inline SCH_ctx*& probed() {
    static SCH_ctx* c = nullptr;
    return c;
}
inline void probe(const char* name) {
    const MR_blk_slots& s = probed()->mr_sb->MR_cur_blk;
    visits().push_back({name, s.cur_mic1_in, s.cur_mic1_out, s.cur_mic1_bexp});
}

struct UplinkHost : testhost::Host {
    std::vector<int16_t> mic1, mic2, ref;  // exactly one frame of the geometry each

    explicit UplinkHost(uint32_t mode = ENH_MODE_SPEECH_16K, int32_t rate = 16000)
        : Host(mode, rate) {
        word(3, 0xC000);  // front end bypassed, microphone AGC frozen at its start gain
        word(1, 0x0400);  // suppression gains open from the start, no start-up hold
        start();
        SCH_ctx* c = ctx();
        // The canceller in its short-filter handset set-up.
        c->long_filter_on = 0;
        c->aec->aec_handset_mode = 1;
        c->aec->hb_vad_on = 0;
        c->aec->low_level_mode = 0;
        ENH_API_Reset_AEC(c);
        ENH_API_Reset_AEC2(c);
        c->whistle_off = 1;
        AEC_struct* a = c->aec;
        a->ref_clip_on = a->ref_gain_on = 0;
        a->aec_handset_mode = 1;
        a->cng_add_on = 0;
        c->aec2->reverb_on = 0;
        c->aec2->es_set.nlp_level = 0;
        c->mr->cal_mode = 0;
        c->nr->es_gain_limit_on = 0;
        c->ul_ring.delay_code = 0;
        c->sqos_mode = 0;
        const size_t n = size_t(c->mr->fb_frame);
        mic1.assign(n, 0);
        mic2.assign(n, 0);
        ref.assign(n, 0);
    }
    ~UplinkHost() { probed() = nullptr; }

    MR_struct* mr() { return ctx()->mr; }
    MR_sb_struct* sb() { return ctx()->mr_sb; }
    int frame() { return mr()->fb_frame; }

    // The whistle canceller on, its records as its reset leaves them: a copy
    // of the uplink canceller with open suppression gains.
    void whistle_on() {
        SCH_ctx* c = ctx();
        aec_copy_instance(c->whistle_aec, c->whistle_aec2, c->aec, c->aec2);
        zaec::setup_estimator(c->whistle_aec, &c->ul_ring, 0, 0);
        c->whistle_aec->aec_handset_mode = 0;
        for (uint16_t& g : c->whistle_aec2->esp.es_gain) g = 32767;
        c->whistle_mr->echo_off = 0;
        c->ul_ring.rd_idx = c->ul_ring.wr_idx = 0;
        c->ul_ring.delay_code = 0;
        c->whistle_off = 0;
    }
    // Dual-microphone processing active, handset or loudspeaker variant.
    void dual_mic(bool spk) {
        SCH_ctx* c = ctx();
        c->dmnr_on = 1;
        c->dmnr_active = 1;
        c->dmnr_spk_mode = spk ? 1 : 0;
        c->single_mic_mode = 0;
        static DMNR_bankB handset{};
        static DMNR_spk_bankB loudspeaker{};
        handset.welcal.speech_band_on = 0;
        c->dmnr = &handset;
        c->dmnr_spk = &loudspeaker;
        // The post-processor's records as the handset carving leaves them.
        ENH_API_CB_Alloc_FFT(c, c->p_bank_a);
        ENH_API_Init_CB(c);
    }

    // One uplink frame from frames[f] of the three signals; returns the output frame.
    std::vector<int16_t> run(const std::vector<int16_t>& m1, const std::vector<int16_t>& m2,
                             const std::vector<int16_t>& r, int f) {
        const size_t n = mic1.size(), at = size_t(f) * n;
        std::copy(m1.begin() + long(at), m1.begin() + long(at + n), mic1.begin());
        std::copy(m2.begin() + long(at), m2.begin() + long(at + n), mic2.begin());
        std::copy(r.begin() + long(at), r.begin() + long(at + n), ref.begin());
        ENH_API_Run_MR_UL(ctx(), mic1.data(), ref.data(), mic2.data(), ctx()->proc_rate);
        return mic1;
    }
    // The same with the stage calls recorded.
    std::vector<Visit> traced(const std::vector<int16_t>& m1, const std::vector<int16_t>& m2,
                              const std::vector<int16_t>& r, int f) {
        visits().clear();
        probed() = ctx();
        zor::g_trace_hook = probe;
        run(m1, m2, r, f);
        zor::g_trace_hook = nullptr;
        return visits();
    }
};

inline Calls names(const std::vector<Visit>& v) {
    Calls c;
    for (const Visit& x : v) c.push_back(x.name);
    return c;
}
inline int count(const Calls& c, const std::string& name) {
    return int(std::count(c.begin(), c.end(), name));
}

}  // namespace mrtest
