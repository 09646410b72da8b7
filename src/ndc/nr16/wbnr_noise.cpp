// Band stages of the 16 kHz noise reducer: 21 band energies of the hop, their
// smoothed value with two-window minima, speech presence per band and in all,
// the band noise estimate (frozen during speech, tones and music), the total
// noise level, and from it the suppression depth and the decision-directed
// weight. Band arrays are block-floating mantissas with one exponent each.
#include "dsp/fixed_point.h"
#include "ndc/nr16/nr16_stages.h"

namespace {

constexpr int kMinWindow = 64;                // hops of a minimum window
constexpr int32_t kSmoothDecay = 2040070144;  // 0.95 in Q31: band decay during a tone
constexpr int32_t kPresenceHigh = 540672000;  // 0.2518 in Q31
constexpr int32_t kPresenceLow = 270336000;   // 0.1259 in Q31
constexpr int32_t kPresenceRange = 29491;     // presence above this counts fully
constexpr int32_t kPresenceMid = 13108;       // from here it counts in part
constexpr int16_t kProbOn = 11469;            // speech-flag hysteresis
constexpr int16_t kProbOff = 6554;
constexpr int16_t kStrengthStep = 164;  // largest change of the depth per hop

// Mantissa m at exponent `from` expressed at exponent `to`.
int32_t align(int32_t m, int from, int to) {
    const int d = to - from;
    if (d > 0) return zfx::shl_q31(m, -(d < 31 ? d : 31));
    return zfx::shl_q31(m, -d);
}

void align_all(int32_t* m, int n, int from, int to) {
    for (int b = 0; b < n; ++b) m[b] = align(m[b], from, to);
}

// Shift the array so its largest mantissa has no spare sign bit; `floor` bounds
// the exponent from below.
void normalise(int32_t* m, int n, int16_t* exp, int floor = -32768) {
    int s = 31;
    for (int b = 0; b < n; ++b) {
        const int c = zfx::cls_q31(m[b]);
        if (c < s) s = c;
    }
    if (s > int(*exp) - floor) s = int(*exp) - floor;
    if (s < 1 || s >= 31) return;
    for (int b = 0; b < n; ++b) m[b] = zfx::shl_q31(m[b], s);
    *exp = static_cast<int16_t>(*exp - s);
}

// round(2 c x / 2^32): a Q31 weight applied to a 32-bit value.
int32_t weigh(int32_t c, int32_t x) {
    return zfx::sat_q31((2 * int64_t(c) * x + (int64_t(1) << 31)) >> 32);
}

// Band energies viewed as signed mantissas (they are held below 2^31).
int32_t* energies(NR_struct* nr) {
    return reinterpret_cast<int32_t*>(nr->band_energy);
}

void element_min(int32_t* out, int16_t* out_e, const int32_t* a, int16_t a_e, const int32_t* b,
                 int16_t b_e, int n) {
    uint16_t e = 0;
    Minimum_Statistics(out, &e, a, a_e, b, b_e, static_cast<int16_t>(n));
    *out_e = static_cast<int16_t>(e);
}

struct LevelRow {
    int16_t level_factor;
    int16_t offset;  // strength index = nr_level + offset
};

LevelRow level_row(int16_t v) {
    if (v > 1024) return {32767, 3};
    if (v >= 513) return {16384, 2};
    if (v >= 33) return {13045, 2};
    if (v >= 17) return {13045, 3};
    if (v >= 9) return {20675, 3};
    return {32767, 3};
}

}  // namespace

extern "C" {

const int16_t NR_Strength_Table[13] = {32767, 32211, 31490, 30573, 29426, 27984, 26182,
                                       23921, 21037, 17465, 12911, 12911, 10000};
const int32_t WB_NR_Noise_Speed_Weight[4] = {64356352, 214761472, 644218880, 1073741824};

void WB_NR_EstCriticalBandEnergy(nr_chan* ch, NR_struct* nr) {
    int32_t* spec = ch->fft_buf;
    // The Nyquist value goes into the imaginary slot of bin 0.
    spec[1] = zwb::with_hi16(spec[1], zwb::hi16(spec[2 * zwb::kBins]));
    zwb::for_each_band(nr, [&](int b, int first, int size) {
        int64_t sum = 0;
        for (int k = first; k < first + size; ++k) {
            const int64_t re = zwb::re_of(spec, k), im = zwb::im_of(spec, k);
            sum += 2 * (re * re + im * im);
        }
        const int64_t e = (sum * nr->band_inv[b]) >> 16;
        nr->band_energy[b] = static_cast<uint32_t>(zfx::clamp<int64_t>(e, 0, zfx::kQ31Max));
    });
    ch->band_energy_exp = zfx::sat_q15(2 * int32_t(ch->spec_exp) + 1);

    // Start-up: the first hops take the band energies as minima and noise.
    const bool ul = zwb::uplink(nr);
    if (!(ul ? nr->ul_fast_init : nr->dl_fast_init)) return;
    if (ch->nr_frame_cnt <= 500) ch->noise_level = 0;
    const uint16_t hops = (ul ? nr->ul_long_init : nr->dl_long_init) ? 20 : 10;
    if (ch->nr_frame_cnt > hops) return;
    const int n = zwb::band_count(nr);
    for (int b = 0; b < n; ++b) ch->min_a[b] = ch->noise_band[b] = ch->min_b[b] = energies(nr)[b];
    ch->min_a_exp = ch->min_b_exp = ch->noise_exp = ch->band_energy_exp;
}

void WB_NR_Subband_VAD(nr_chan* ch, nr_chan*, NR_struct* nr) {
    const int n = zwb::band_count(nr);
    int32_t* bs = ch->band_smooth;
    // 1-2. Smoothed band energy (a decay while a tone holds), normalised.
    if (ch->tone_cnt != 0) {
        for (int b = 0; b < n; ++b) bs[b] = weigh(kSmoothDecay, bs[b]);
    } else {
        int32_t e[NR_BANDS_MAX];
        const int32_t* be = energies(nr);
        if (ch->band_energy_exp > ch->band_smooth_exp) {
            align_all(bs, n, ch->band_smooth_exp, ch->band_energy_exp);
            ch->band_smooth_exp = ch->band_energy_exp;
            for (int b = 0; b < n; ++b) e[b] = be[b];
        } else {
            for (int b = 0; b < n; ++b)
                e[b] = align(be[b], ch->band_energy_exp, ch->band_smooth_exp);
        }
        for (int b = 0; b < n; ++b) bs[b] = static_cast<int32_t>((int64_t(bs[b]) + e[b]) >> 1);
    }
    normalise(bs, n, &ch->band_smooth_exp);

    // 3. Minima over windows of 64 hops, phased by min_phase.
    if (((int(ch->nr_frame_cnt) - int(ch->min_phase)) & (kMinWindow - 1)) != 0) {
        element_min(ch->min_a, &ch->min_a_exp, ch->min_a, ch->min_a_exp, bs, ch->band_smooth_exp,
                    n);
        element_min(ch->min_b, &ch->min_b_exp, ch->min_b, ch->min_b_exp, bs, ch->band_smooth_exp,
                    n);
    } else {
        element_min(ch->min_a, &ch->min_a_exp, ch->min_b, ch->min_b_exp, bs, ch->band_smooth_exp,
                    n);
        for (int b = 0; b < n; ++b) ch->min_b[b] = bs[b];
        ch->min_b_exp = ch->band_smooth_exp;
    }

    // 4. Presence per band: the smoothed energy against its minimum.
    for (int b = 0; b < n; ++b) {
        const int32_t m = align(ch->min_a[b], ch->min_a_exp, ch->band_smooth_exp);
        const int32_t s = bs[b];
        const int16_t p = ch->band_presence[b];
        const int32_t f = p < 6000 && ch->loud_flag == 0 ? kPresenceLow : kPresenceHigh;
        int32_t t = (int32_t(p) * 13106) >> 16;
        const int32_t x = weigh(f, s);
        if (x > m) {
            t = zfx::add_q15(static_cast<int16_t>(t), 13107);
            if (x > zfx::add_q31(m, m)) t = zfx::add_q15(static_cast<int16_t>(t), 13107);
        }
        if (25 - zfx::cls_q31(s) + ch->band_smooth_exp < 1) t = 0;
        ch->band_presence[b] = static_cast<int16_t>(t);
    }
}

void WB_NR_SpeechProbEst(nr_chan* ch, nr_chan*, NR_struct* nr) {
    const int n = zwb::band_count(nr);
    int16_t p = 0;
    for (int b = 0; b < n; ++b) {
        const int16_t t = ch->band_presence[b];
        const bool upper = b >= 17;
        if (t > kPresenceRange)
            p = zfx::add_q15(p, upper ? 4916 : 2458);
        else if (t >= kPresenceMid)
            p = zfx::add_q15(p, upper ? 1638 : 819);
    }
    const int16_t d = zfx::sub_q15(p, ch->speech_prob);
    ch->speech_prob = zfx::add_q15(ch->speech_prob, zfx::mul_r_q15(d > 0 ? 16384 : 6554, d));
    if (ch->speech_prob >= kProbOn)
        ch->speech_flag = 1;
    else if (ch->speech_prob <= kProbOff)
        ch->speech_flag = 0;
}

void WB_NR_NoiseEst(NR_struct* nr, nr_chan* ch, nr_chan*) {
    const int n = zwb::band_count(nr);
    const bool ul = zwb::uplink(nr);
    const int16_t freeze = !ul || nr->ul_fast_freeze ? 4917 : 11469;
    const bool frozen = ch->speech_prob >= freeze || ch->tone_cnt != 0 || ch->music_flag != 0;
    if (!frozen) {
        int32_t* be = energies(nr);
        normalise(be, n, &ch->band_energy_exp);
        int e = ch->band_energy_exp;
        if (ch->noise_exp > e) e = ch->noise_exp;
        if (ch->band_smooth_exp > e) e = ch->band_smooth_exp;
        align_all(ch->noise_band, n, ch->noise_exp, e);
        const int speed = nr->noise_speed <= 3 ? nr->noise_speed : 0;
        for (int b = 0; b < n; ++b) {
            const int32_t t = ch->band_presence[b];
            const int32_t nb = ch->noise_band[b];
            if (t >= 16384) continue;
            int32_t step = 0;
            if (t > 2620) {
                const int32_t a = int32_t(uint32_t(94240768 - 2876 * t) & 0xFFFF0000u);
                const int32_t s = align(ch->band_smooth[b], ch->band_smooth_exp, e);
                step = weigh(a, zfx::sub_q31(s, nb));
            } else {
                const int32_t en = align(be[b], ch->band_energy_exp, e);
                step = weigh(WB_NR_Noise_Speed_Weight[speed], zfx::sub_q31(en, nb));
            }
            ch->noise_band[b] = zfx::add_q31(nb, step);
        }
        ch->noise_exp = static_cast<int16_t>(e);
        normalise(ch->noise_band, n, &ch->noise_exp, -64);
    }

    // Total noise in level units, followed quickly upward and slowly downward.
    int32_t t = 0;
    for (int b = 0; b < n; ++b)
        t = zfx::add_q31(
            t, zfx::sat_q31(2 * int64_t(zwb::hi16(ch->noise_band[b])) * nr->band_size[b]));
    int s = ch->noise_exp + 16 + (ul ? nr->ul_noise_offset : 0) - (nr->wb_layout == 1 ? 3 : 0);
    if (s < -22) s = -22;
    t = zfx::shl_q31(t, s < 32 ? s : 32);
    const int32_t d = zfx::sub_q31(t, ch->noise_level);
    if (d >= 0 || zwb::hi16(ch->noise_level) < 512)
        ch->noise_level = t;
    else
        ch->noise_level += d >> 10;
}

void WB_NR_SetLevel(nr_chan* ch, NR_struct* nr, nr_chan*) {
    const int16_t v = zwb::hi16(ch->noise_level);
    const int level = ch->nr_level;
    const LevelRow row = level_row(v);
    ch->level_factor = row.level_factor;
    int i = level + row.offset;
    if (v <= 0 && nr->nr_dir == NR_DIR_DL && nr->dl_quiet_pass_off == 0 && level >= 5 &&
        ch->noise_level < 500)
        i = 12;
    const int16_t target = NR_Strength_Table[zfx::clamp(i, 0, 12)];
    const int32_t gap = int32_t(target) - ch->nr_strength;
    ch->nr_strength = static_cast<int16_t>(ch->nr_strength +
                                           zfx::clamp<int32_t>(gap, -kStrengthStep, kStrengthStep));
    ch->tone_hold = ch->tone_cnt != 0
                        ? zfx::add_q15(ch->tone_hold, 1500)
                        : static_cast<int16_t>(ch->tone_hold > 500 ? ch->tone_hold - 500 : 0);
}

}  // extern "C"
