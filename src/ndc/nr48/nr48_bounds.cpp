// Band noise bounds and spectral tilt of the 48 kHz noise reducer, computed at
// reset in the record modes: the stated bounds scaled by the host's level, by
// the response of each channel's 90-tap record FIR, by the stereo enhancer's
// settings and by the floor offsets; with the window, tilt and SNR settings.
#include <cstring>

#include "core/module_api.h"
#include "core/sch_ctx.h"
#include "dsp/fixed_point.h"
#include "dsp/rfft_q31.h"
#include "ndc/ndc_stages.h"
#include "ndc/nr48/nr48.h"

namespace {

// One bin can add 2^48 to E, and the band factor takes up to 32 bits, so their product in
// fir_response does not fit 64 bits.
__extension__ typedef __int128 wide;

constexpr int kUnityIdx = 19;  // NR_48K_DB_LINEAR index of 0 dB
constexpr int kLastIdx = 38;

// The bound times the Q8 gain of a clamped table index.
int32_t scale_db(int32_t v, int32_t idx) {
    // An index past either end of the table takes the end entry, so summed offsets cannot read
    // outside it. Index 22 on a bound of 14865 gives 14865 * 511 >> 8 = 29671, about +6 dB.
    return zfx::sat_q31((int64_t(v) * NR_48K_DB_LINEAR[zfx::clamp(idx, 0, kLastIdx)]) >> 8);
}

void scale_bands(nr_chan* ch, int from, int to, int32_t idx) {
    for (int b = from; b < to; ++b) ch->band_floor[b] = scale_db(ch->band_floor[b], idx);
}

// Bounds by the band power of a 90-tap FIR (taps shifted left by 10 into a
// 1024-point transform): times 1.5 P / 16384, P the band's mean power.
void fir_response(NR_struct* nr, nr_chan* ch, const int16_t* fir) {
    // Work areas 1 and 3 are scratch here, so whatever a half-frame left in them is lost.
    int32_t* in = nr->nr_work.area1;
    int32_t* spec = nr->nr_work.area3;
    std::memset(in, 0, sizeof(int32_t) * NR48_FFT);
    for (int i = 0; i < NR_FIR_TAPS; ++i) in[i] = int32_t(fir[i]) * 1024;
    RFFT_1024_Q31(in, spec);
    int k = 0;
    const int32_t bands = znr48::band_count(nr);
    for (int32_t b = 0; b < bands; ++b) {
        int64_t E = 0;
        // k runs on from band to band, since the bands take consecutive bins; band_width holds the
        // total to the half spectrum.
        for (int32_t j = znr48::band_width(nr, b); j > 0; --j, ++k) {
            const int64_t re = spec[2 * k] >> 8, im = spec[2 * k + 1] >> 8;
            E += 2 * (re * re + im * im);
        }
        // This is E * band_inv / 65536. The factor is read as unsigned so that values from 32768
        // up do not turn negative.
        const wide P = (wide(E >> 1) * (int64_t(uint16_t(nr->band_inv[b])) << 16)) >> 31;
        wide t = (P * ch->band_floor[b]) >> 14;
        // The limit has to come before the cast to 64 bits, and it also leaves room for the factor
        // 384 / 256 = 1.5.
        if (t > zfx::kQ31Max) t = zfx::kQ31Max;
        ch->band_floor[b] = zfx::sat_q31(int64_t((t * 384) >> 8));
    }
}

// Band offsets (in table steps) of the stereo enhancer's three effects.
void ste_response(const SCH_ctx* ctx, nr_chan* ch) {
    if (ctx->ste == nullptr) return;
    const uint16_t lv[3] = {ctx->ste->ste_widen, ctx->ste->ste_richen, ctx->ste->ste_bass};
    const int first_row[3] = {-1, 2, 5};  // row = level + this
    // The three effects are summed first, so clamping and truncation happen once. With all three
    // at level 3, band 0 gets 0 + 4 + 8 = 12 steps, index 31.
    int32_t D[NR48_BANDS] = {};
    for (int e = 0; e < 3; ++e) {
        if (lv[e] == 0) continue;
        // Levels above 3 use the row of level 3; level 1 of the three effects selects rows 0, 3
        // and 6.
        const int row = first_row[e] + (lv[e] < 3 ? lv[e] : 3);
        for (int b = 0; b < NR48_BANDS; ++b) D[b] += NR_48K_STE_RESPONSE[row][b];
    }
    for (int b = 0; b < NR48_BANDS; ++b)
        ch->band_floor[b] = scale_db(ch->band_floor[b], D[b] + kUnityIdx);
}

void offsets(const NDC_struct* s, nr_chan* ch) {
    int32_t o = s->floor_offset_sel >= 1 && s->floor_offset_sel <= 7
                    ? floor_offset_table[s->floor_offset_sel - 1]
                    : 0;
    // The scalings here act on bounds that are already scaled, and o keeps growing. With selector
    // 1 and a low boost of 1, bands 0 to 2 are scaled by 3 steps and then by 6 more.
    scale_bands(ch, 0, NR48_BANDS, o + kUnityIdx);
    if (s->floor_low_boost == 0) return;
    o += 3 * s->floor_low_boost;
    scale_bands(ch, 0, 3, o + kUnityIdx);
    // The mid boost counts only together with a low boost, whose steps are already in o.
    if (s->floor_mid_boost == 0) return;
    o += 3 * s->floor_mid_boost;
    scale_bands(ch, 3, 9, o + kUnityIdx);
}

void channel_bounds(SCH_ctx* ctx, nr_chan* ch, const int16_t* fir) {
    NR_struct* nr = ctx->nr;
    ch->band_floor_ptr = ch->band_floor;
    ch->band_floor_shift_ptr = &ch->band_floor_shift;
    ch->band_floor_lo_ptr = ch->band_floor_lo;
    // Starting again from the stated table keeps repeated resets from piling up their scalings.
    for (int b = 0; b < NR48_BANDS; ++b) ch->band_floor[b] = int32_t(NR_cr_lambda_n[b]);
    ch->band_floor_shift = NR_Shift_of_cr_lambda_n;
    // The host's level counts half-dB steps, 192 meaning 0 dB.
    const int64_t level = ctx->p_host != nullptr ? int64_t(ctx->p_host->tnr_level) : 192;
    // Four half-dB steps make one 2 dB table step, truncated towards zero: level 180 gives -3,
    // index 16 and a gain of 128 / 256, while 189 to 195 change nothing.
    const int64_t q = (level - 192) / 4;
    scale_bands(ch, 0, NR48_BANDS, int32_t(zfx::clamp<int64_t>(q + kUnityIdx, 0, kLastIdx)));
    if (fir != nullptr) fir_response(nr, ch, fir);
    ste_response(ctx, ch);
    offsets(ctx->ndc, ch);
    // The low bound is 1/32 of the finished one, so it must follow every scaling.
    for (int b = 0; b < NR48_BANDS; ++b) ch->band_floor_lo[b] = ch->band_floor[b] >> 5;
}

void tilt(NR_struct* nr, uint16_t mode) {
    static const int16_t kEdges[5] = {128, 171, 298, 320, 512};
    static const int16_t kGains[4][5] = {{32767, 32767, 32767, 32767, 32767},
                                         {32767, 16384, 16384, 16384, 16384},
                                         {32767, 8192, 8192, 32767, 32767},
                                         {32767, 8192, 8192, 8192, 8192}};
    // apply_tilt interpolates between these five edge and gain pairs. Mode 2 falls to a quarter
    // between bins 128 and 171 and is back at full gain at bin 320.
    std::memcpy(nr->tilt_bin, kEdges, sizeof kEdges);
    std::memcpy(nr->tilt_gain, kGains[mode & 3], sizeof kGains[0]);
}

}  // namespace

extern "C" {

const uint32_t NR_cr_lambda_n[NR48_BANDS] = {
    14865, 17918, 17918, 6867, 6867, 4439, 3142, 2585, 2009, 1468, 1395, 1111, 835, 763,
    603,   512,   431,   360,  270,  221,  183,  149,  136,  117,  109,  102,  92,  92};
const int16_t NR_Shift_of_cr_lambda_n = 8;
const int16_t NR_48K_DB_LINEAR[39] = {3,    4,    5,    6,    8,    10,    13,    16,    20,   26,
                                      32,   41,   51,   64,   81,   102,   128,   162,   203,  256,
                                      322,  406,  511,  643,  810,  1019,  1283,  1615,  2033, 2560,
                                      3223, 4057, 5108, 6430, 8095, 10192, 12830, 16153, 20335};
const int32_t floor_offset_table[7] = {3, 6, 9, -4, -8, -12, -16};
// Entries are 2 dB table steps, three rows per effect; the bands a short row leaves out are zero,
// meaning no change.
const int16_t NR_48K_STE_RESPONSE[9][NR48_BANDS] = {
    {0, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 3, 4, 5, 5, 3, 0, -6, -6, -1, 5, 4, 3, 0, -10},
    {-1, -2, -1, 1, -2, 0,  -1, -1, -1, 0, -1, 0, 0,  1,
     2,  2,  3,  3, 1,  -2, -7, -7, -3, 3, 3,  1, -2, -10},
    {0, -3, -2, 1, -4, -1, -2, -1, -1, -1, -2, 0, 0,  0,
     1, 1,  2,  2, 1,  -2, -6, -6, -3, 2,  2,  1, -2, -7},
    {5, 5, 4, 2, 0, -2, -4, -5, -5, -4, -3, -2, -1, 0, 1, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
    {5,  5,  4,  3, 1, -1, -4, -5, -6, -6, -6, -5, -4, -3,
     -2, -1, -1, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  0},
    {4,  5,  4,  3,  1,  -1, -3, -5, -6, -7, -7, -7, -6, -5,
     -4, -4, -3, -3, -3, -2, -2, -3, -3, -3, -3, -3, -3, -3},
    {2, 4, 2, 1, 1, 0},
    {5, 8, 5, 3, 2, 1, 1},
    {8, 11, 8, 5, 3, 2, 1, 1, 1, 1},
};

// The result is 0 whether or not the bounds were set, so a caller cannot tell a null record from
// success.
int32_t Set_TNR_Bound(SCH_ctx* ctx) {
    if (ctx == nullptr || ctx->nr == nullptr || ctx->ndc == nullptr) return 0;
    NR_struct* nr = ctx->nr;
    NDC_struct* s = ctx->ndc;
    channel_bounds(ctx, &nr->ul_chan, s->fir_a_coef);
    channel_bounds(ctx, &nr->dl_chan, s->fir_b_coef);
    const bool long_window = nr->nr48_option == 1;
    nr->init_hops = long_window ? 20 : 5;
    nr->min_win_mask = long_window ? 127 : 31;
    // With the bypass on, the noise and the raw gains are used per bin without convolution in the
    // smoothing stages.
    nr->smooth_bypass = 1;
    tilt(nr, s->tilt_mode);
    nr_chan& ul = nr->ul_chan;
    // agg.dd_alpha_min must be set before this call. Weight and floor start at their resting ends,
    // and NR_SetAggMode moves them from there.
    ul.dd_alpha = ul.agg.dd_alpha_min;
    ul.snr_floor = ul.snr_floor_max = 300;
    zndc::set_quiet_thresholds(nr);
    return 0;
}

}  // extern "C"
