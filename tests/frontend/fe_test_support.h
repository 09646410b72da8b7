// A front-end instance on a block laid out by ENH_API_Alloc, with the host
// record's coefficient and parameter blocks of the chosen rate wired in.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "ZorSpeechEnh.h"
#include "core/sch_ctx.h"
#include "frontend/fe_struct.h"
#include "param/param_parser.h"

namespace fe_test {

// The constructor does not call ENH_API_Init or ENH_API_Update_Parameter, so the context fields
// are filled by hand before ENH_API_Init_FE. ctx, io and fe point into block and are valid no
// longer than it is.
struct Instance {
    std::unique_ptr<uint64_t[]> block;
    // Zeroed records: the tests rely on the parameter words starting at 0.
    std::unique_ptr<ENH_ctrl[]> host{new ENH_ctrl[2]()};
    SCH_ctx* ctx = nullptr;
    FE_io_struct* io = nullptr;
    FE_struct* fe = nullptr;
    // Index of the rate's coefficient set: 0 for 8000, 1 for 16000, 2 for any other rate.
    int set = 1;

    explicit Instance(uint32_t mode, int32_t rate = 16000) {
        const size_t bytes = size_t(ENH_API_Get_Memory());
        block.reset(new uint64_t[(bytes + 7) / 8]());
        host[0].app_mode = mode;
        host[0].mem_size = int32_t(bytes);
        host[0].sample_rate = rate;
        ENH_API_Alloc(&host[0], block.get());
        ctx = host[0].p_sch;
        io = ctx->fe_io;
        fe = ctx->fe;
        set = rate == 8000 ? 0 : (rate == 16000 ? 1 : 2);
        ctx->app_mode = mode;
        ctx->proc_rate = rate;
        ctx->frame_length = int16_t(rate == 48000 ? 960 : 320);
        ctx->p_params.rate = host[0].rate_params[set];
        ctx->p_params.fir = host[0].fir_coef[set][0];
        ctx->p_params.mic1_iir = host[0].mic_iir_coef[set][0];
        ctx->p_params.mic2_iir = host[0].mic_iir_coef[set][1];
        init_param_parser(&ctx->parser);
        set_module_activities(&ctx->parser, mode);
        ENH_API_Init_FE(ctx);
    }

    ENH_ctrl& rec() { return host[0]; }
    // The same array ctx->p_params.rate points to, so a write here reaches the context as well.
    uint16_t* words() { return host[0].rate_params[set]; }
    int16_t* mic_block(int mic) { return host[0].mic_iir_coef[set][mic]; }

    // Parses the record's current words, then runs the front end's update.
    void update() {
        // Parsing comes first because it settles the trigger flags; the front end's update can
        // still raise its own, as it does for new FIR taps.
        update_param_parser(&ctx->parser, words(), host[0].common_params, nullptr);
        ENH_API_Update_FE(ctx, &host[0]);
    }
};

// Section {a2, a1, b2, b1, b0} in Q13.
inline void set_section(int16_t* block, int s, int16_t a2, int16_t a1, int16_t b2, int16_t b1,
                        int16_t b0) {
    int16_t* k = block + 5 * s;
    k[0] = a2;
    k[1] = a1;
    k[2] = b2;
    k[3] = b1;
    k[4] = b0;
}

inline void set_identity(int16_t* block) {
    // 8192 is 1.0 in Q13, so with the other coefficients zero the output is the input.
    for (int s = 0; s < 4; ++s) set_section(block, s, 0, 0, 0, 0, 8192);
}

// The seed fixes the sequence for one standard library; another may map it to other samples. amp
// must lie in 0 .. 32767 to survive the cast.
inline std::vector<int16_t> noise16(size_t n, int amp, uint32_t seed) {
    std::mt19937 g(seed);
    std::uniform_int_distribution<int> u(-amp, amp);
    std::vector<int16_t> v(n);
    for (auto& s : v) s = int16_t(u(g));
    return v;
}

inline std::vector<int32_t> noise32(size_t n, int32_t amp, uint32_t seed) {
    std::mt19937 g(seed);
    std::uniform_int_distribution<int32_t> u(-amp, amp);
    std::vector<int32_t> v(n);
    for (auto& s : v) s = u(g);
    return v;
}

}  // namespace fe_test
