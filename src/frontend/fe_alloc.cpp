// Front-end module: memory, set-up, reset and parameter update.
#include <cstring>

#include "core/sch_ctx.h"
#include "dsp/fixed_point.h"
#include "frontend/fe_struct.h"
#include "ndc/ndc_struct.h"
#include "param/param_parser.h"

namespace {

// FE_io_struct first, FE_struct right behind it; both padded to 16 bytes.
constexpr int32_t kIoBytes = (sizeof(FE_io_struct) + 15) / 16 * 16;
constexpr int32_t kFeBytes = (sizeof(FE_struct) + 15) / 16 * 16;

constexpr int kGainTableLast = 33;  // dB2Linear_pos covers -6 .. +27 dB
constexpr int kGainTableZeroDb = 6;

// Parameter word 0 bit 9 of the low-latency mode switches the front end on.
uint16_t front_end_on_to_bypass(uint16_t bit) {
    return reverse_bit(bit);
}

// The module's two descriptors for one application mode: the bypass switch and
// microphone 2's own-coefficient switch.
struct BypassField {
    int16_t word;
    int16_t shift;
    param_converter converter;
};

BypassField bypass_field(uint32_t app_mode) {
    switch (app_mode) {
        case ENH_MODE_RECORD_MONO:
        case ENH_MODE_RECORD_STEREO:
            return {15, 11, nullptr};
        case ENH_MODE_LOW_LATENCY:
            return {0, 9, front_end_on_to_bypass};
        default:
            return {3, 15, nullptr};
    }
}

// Two-microphone processing by application mode: 1 or 0, -1 = left as it is.
int two_mic_for_mode(uint32_t app_mode) {
    switch (app_mode) {
        case ENH_MODE_SPEECH_16K:
        case ENH_MODE_RECORD_STEREO:
        case ENH_MODE_MIC_CAL:
        case ENH_MODE_SPEECH_2MIC:
        case ENH_MODE_LOW_LATENCY:
        case ENH_MODE_SPEECH_NATIVE:
            return 1;
        case ENH_MODE_RECORD_MONO:
        case ENH_MODE_SPEECH_1MIC:
        case ENH_MODE_TWO_MIC_ASR:
            return 0;
        default:
            return -1;
    }
}

bool is_call_mode(uint32_t app_mode) {
    return app_mode == ENH_MODE_SPEECH_16K || app_mode == ENH_MODE_SPEECH_1MIC ||
           app_mode == ENH_MODE_SPEECH_2MIC;
}

// Estimator switch and level settings of the call modes, from the DRC and NR
// records as their own updates left them.
void update_ane_settings(SCH_ctx* ctx, FE_struct* fe) {
    const NR_struct* nr = ctx->nr;
    const DRC_struct* drc = ctx->drc;
    fe->ane_on = ctx->dmnr_on == 0 ? 1 : 0;
    if (nr->asie_rec.asie_on == 0 && nr->ul_drc_mode <= 1) fe->ane_on = 0;
    fe->ane_level = drc->ul_gain.gain_idx;
    fe->ane_ul_mode = nr->ul_drc_mode;
    fe->ane_opt = nr->ul_noise_offset;

    // A new uplink FIR restarts the estimator at the next reset.
    const int16_t* taps = ctx->p_params.fir;
    if (taps != nullptr && std::memcmp(fe->ane.ane_fir, taps, sizeof fe->ane.ane_fir) != 0) {
        std::memcpy(fe->ane.ane_fir, taps, sizeof fe->ane.ane_fir);
        fe->ane.ane_fir_pos = 0;
        force_module_triggered_to_reset(&ctx->parser, ENH_MODULE_FE);
    }
}

// Calibration gain of the estimator from the uplink gain index, the DRC mode and
// the noise offset. Negative indices take half the gain 6 dB higher; the index
// is held to the table so that out-of-range settings give the nearest gain.
uint16_t ane_calibration_gain(const FE_struct* fe) {
    int32_t offset = 0;
    switch (fe->ane_opt) {
        case 3:
            offset = 4;
            break;
        case 2:
            offset = 8;
            break;
        case 1:
            offset = -4;
            break;
        default:
            break;
    }
    const int32_t sum = int32_t(fe->ane_level) + (fe->ane_ul_mode == 1 ? 0 : 10) + offset;
    const int32_t idx =
        zfx::clamp<int32_t>(static_cast<int16_t>(sum), -kGainTableZeroDb, kGainTableLast);
    if (idx >= 0) return dB2Linear_pos[idx];
    return static_cast<uint16_t>(dB2Linear_pos[idx + kGainTableZeroDb] >> 1);
}

}  // namespace

extern "C" {

const uint16_t dB2Linear_pos[34] = {1026,  1151,  1292,  1449,  1626,  1825,  2048,  2297,  2578,
                                    2892,  3245,  3641,  4086,  4584,  5144,  5772,  6476,  7266,
                                    8153,  9148,  10264, 11516, 12922, 14498, 16267, 18252, 20480,
                                    22978, 25782, 28928, 32458, 36419, 40862, 45849};

int32_t ENH_API_Get_FE_Memory(void) {
    return kIoBytes + kFeBytes;
}

int32_t ENH_API_FE_Alloc(SCH_ctx* ctx, void* base) {
    auto* p = static_cast<unsigned char*>(base);
    ctx->fe_io = reinterpret_cast<FE_io_struct*>(p);
    ctx->fe = reinterpret_cast<FE_struct*>(p + kIoBytes);
    return (kIoBytes + kFeBytes) / 4;
}

// Every field starts defined: frame pointers null, filter states and estimator
// cleared, switches off. The update then sets the switches from the parameters.
int32_t ENH_API_Init_FE(SCH_ctx* ctx) {
    if (ctx == nullptr || ctx->fe_io == nullptr || ctx->fe == nullptr) return 0;
    *ctx->fe_io = FE_io_struct{};
    std::memset(ctx->fe, 0, sizeof(FE_struct));
    ctx->fe->ane.ane_fir_len = ANE_FIR_TAPS;
    return 0;
}

// Restarts the estimator; the microphone and reference filters keep running.
int32_t ENH_API_Reset_FE(SCH_ctx* ctx) {
    if (ctx == nullptr || ctx->fe == nullptr) return 0;
    ANE_struct& ane = ctx->fe->ane;
    ane.ane_fir_pos = 0;
    std::memset(ane.ane_hist, 0, sizeof ane.ane_hist);
    std::memset(ane.env_hist, 0, sizeof ane.env_hist);
    ane.nsn_level = 0;
    ane.min_level = 0;
    ane.min_run = 0;
    std::memset(ane.min_sub, 0, sizeof ane.min_sub);
    ane.floor_level = 0;
    ane.min_cnt = 0;
    ane.ane_activity = 0;
    ane.ane_cnt[0] = 45;
    ane.ane_cnt[1] = 91;
    return 0;
}

int32_t ENH_API_Update_FE(SCH_ctx* ctx, ENH_ctrl* host) {
    if (ctx == nullptr || host == nullptr || ctx->fe_io == nullptr || ctx->fe == nullptr) return 0;
    FE_io_struct* io = ctx->fe_io;
    FE_struct* fe = ctx->fe;
    const uint32_t mode = ctx->app_mode;

    io->fe_frame_len = static_cast<uint16_t>(ctx->frame_length);
    fe->hpf48_on = (host->feature_bits & 1u) != 0 ? 1 : 0;
    // Without the 48 kHz high-pass, word 6 of the host's current rate block is cleared.
    if (!fe->hpf48_on && ctx->p_params.rate != nullptr) ctx->p_params.rate[6] = 0;

    const int two_mic = two_mic_for_mode(mode);
    if (two_mic >= 0) io->two_mic = static_cast<uint16_t>(two_mic);

    const BypassField by = bypass_field(mode);
    const module_param_desc table[2] = {
        {&fe->fe_bypass, by.word, by.shift, 1, 1, by.converter},
        {&fe->mic2_own_coef, 3, 12, 1, 0, nullptr},
    };
    update_module_params(&ctx->parser, ENH_MODULE_FE, table, 2);

    if (is_call_mode(mode)) update_ane_settings(ctx, fe);
    fe->ane.ane_cal_gain = ane_calibration_gain(fe);
    return 0;
}

}  // extern "C"
