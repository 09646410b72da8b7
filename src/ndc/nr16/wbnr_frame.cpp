// The 16 kHz noise reducer's hop: windowed 256-point analysis of the last 96
// samples of the previous hop and the 160 new ones, the uplink spectral tilt,
// the detector, estimator and gain stages, the downlink hand-over to the
// intelligibility enhancer, and inverse transform with weighted overlap-add,
// which puts the output 96 samples behind the input.
#include <cstdlib>
#include <cstring>

#include "dsp/fft_fix.h"
#include "dsp/fixed_point.h"
#include "ndc/nr16/nr16_stages.h"

namespace {

using zwb::hi16;
using zwb::with_hi16;

constexpr int kSpecWords = 512;  // 256 complex bins of 32-bit words
constexpr int kBinWords = 256;   // words of bins 0..127
// Words normalised after the transform: bins 0..127 and the Nyquist bin, so that
// the Nyquist value, which travels in the imaginary slot of bin 0, keeps the
// scale and precision of the other bins.
constexpr int kNormWords = 258;
constexpr int kNormOffset = 4;  // the headroom shift exceeds the normalisation by this
constexpr int kExpFloor = -32;
constexpr int kLowerWords = 108;  // bins 0..53: the tilt leaves their level
constexpr int kTiltGroups = 37;   // bins 54..127, two bins (four mantissas) per group

// ---- schedule steps -------------------------------------------------------------

void tone_detection(NR_struct* nr, nr_chan* ch) {
    if (zwb::uplink(nr) && nr->hf_tone_on)
        WB_NR_ToneDetection_HandFree(nr, ch, ch);
    else
        WB_NR_ToneDetection(nr, ch, ch);
}

void noise_estimate(NR_struct* nr, nr_chan* ch) {
    WB_NR_EstCriticalBandEnergy(ch, nr);
    WB_NR_Subband_VAD(ch, ch, nr);
    WB_NR_SpeechProbEst(ch, ch, nr);
    WB_NR_NoiseEst(nr, ch, ch);
    WB_NR_SetLevel(ch, nr, ch);
}

void suppression(NR_struct* nr, nr_chan* ch) {
    WB_NR_SpectrumSmoothing(ch, nr);
    WB_NR_SuppressGainEst(ch, nr, ch);
    WB_NR_SuppressGainSmoothing(ch, nr, ch);
    WB_NR_SuppressGainApply(ch, nr);
}

// Downlink only: bins 1..128 go to the enhancer at the level their exponent
// allows in 16 bits, and come back at the buffer's scale.
void intelligibility(NR_struct* nr, nr_chan* ch) {
    asie_struct& a = nr->asie_rec;
    if (a.asie_on != 1 || nr->nr_dir != NR_DIR_DL) return;
    int32_t* spec = ch->fft_buf;
    const int e = std::abs(int(ch->spec_exp));
    Cmplx16 v[zwb::kBins];
    for (int k = 0; k < zwb::kBins; ++k) {
        v[k].re = zfx::shl_q15(zwb::re_of(spec, k + 1), -e);
        v[k].im = zfx::shl_q15(zwb::im_of(spec, k + 1), -e);
    }
    a.asie_speech = ch->speech_flag;
    adaptive_speech_intelligibility_enhancement(&a, v, a.asie_noise);
    const int up = e < 16 ? e : 16;
    for (int k = 0; k < zwb::kBins; ++k) {
        int32_t* bin = spec + 2 * (k + 1);
        bin[0] = with_hi16(bin[0], zfx::shl_q15(v[k].re, up));
        bin[1] = with_hi16(bin[1], zfx::shl_q15(v[k].im, up));
    }
}

// ---- pre-emphasis -----------------------------------------------------------------

const int16_t* tilt_table(uint16_t sel) {
    if (sel == 1) return pre_emphasis_1;
    if (sel == 2) return pre_emphasis_2;
    return pre_emphasis_3;
}

// The mantissa of word w scaled by f (the lower half stays).
template <typename F>
void scale_mantissas(int32_t* spec, int from, int to, F f) {
    for (int w = from; w < to; ++w) spec[w] = with_hi16(spec[w], f(hi16(spec[w])));
}

// ---- overlap-add ----------------------------------------------------------------------

// Output of the hop from the frame's samples at exponent e.
void overlap_add(nr_chan* ch, const int16_t* w, const int16_t* s, int e) {
    int16_t* pcm = ch->pcm;
    int16_t* ola = ch->ola_buf;
    constexpr int kTail = zwb::kFrame - zwb::kOverlap;  // 160: first sample of the tail
    if (e >= 0) {
        const int up = e < 16 ? e : 16;
        const int lift = e + 1 < 32 ? e + 1 : 32;
        for (int j = 0; j < zwb::kOverlap; ++j) {
            const int32_t v = zfx::sat_q31(int64_t(s[j]) * w[j] * (int64_t(1) << lift));
            pcm[j] = zfx::sat_q15(int32_t(ola[j]) + int32_t((int64_t(v) + 32768) >> 16));
        }
        for (int j = zwb::kOverlap; j < kTail; ++j) pcm[j] = zfx::shl_q15(s[j], up);
        for (int j = kTail; j < zwb::kFrame; ++j)
            ola[j - kTail] = zfx::mul_r_q15(zfx::shl_q15(s[j], up), w[zwb::kFrame - 1 - j]);
        return;
    }
    const int down = -e - 1 < 15 ? -e - 1 : 15;
    const int16_t c = static_cast<int16_t>(16384 >> down);  // 2^e in Q15
    for (int j = 0; j < zwb::kOverlap; ++j)
        pcm[j] = zfx::add_q15(ola[j], zfx::mul_r_q15(zfx::mul_r_q15(w[j], s[j]), c));
    for (int j = zwb::kOverlap; j < kTail; ++j) pcm[j] = zfx::mul_r_q15(c, s[j]);
    for (int j = kTail; j < zwb::kFrame; ++j)
        ola[j - kTail] = zfx::mul_r_q15(zfx::mul_r_q15(w[zwb::kFrame - 1 - j], s[j]), c);
}

}  // namespace

namespace zwb {

int band_count(const NR_struct* nr) {
    return zfx::clamp<int>(nr->band_cnt, 0, NR_BANDS_MAX);
}

}  // namespace zwb

extern "C" {

const int16_t pre_emphasis_1[37] = {
    8192,  8192,  8192,  8192,  8192,  8192,  8192,  8192,  8192,  8192,  8578,  8982,  9406,
    9849,  10313, 10799, 11308, 11841, 12399, 12983, 13595, 14236, 14907, 15790, 16726, 17717,
    18767, 19879, 21057, 22304, 22304, 22304, 22304, 22304, 22304, 22304, 22304};
const int16_t pre_emphasis_2[37] = {
    8402,  8618,  8839,  9065,  9298,  9537,  9781,  10032, 10289, 10553, 10824, 11102, 11386,
    11679, 11978, 12285, 12601, 12924, 13255, 13595, 13944, 14302, 14669, 15045, 15431, 15827,
    16233, 16649, 17076, 17514, 17963, 18424, 18897, 19382, 19879, 20389, 20912};
const int16_t pre_emphasis_3[37] = {
    8578,  8982,  9406,  9849,  10313, 10799, 11308, 11841, 12399, 12983, 13595, 14236, 14907,
    15790, 16726, 17717, 18767, 19879, 21057, 22304, 22304, 22304, 22304, 22304, 22304, 22304,
    22304, 22304, 22304, 22304, 22304, 22304, 22304, 22304, 22304, 22304, 22304};

void WB_NR_SbAnalysis(NR_struct* nr, DRC_struct* drc, nr_chan* ch) {
    const bool ul = zwb::uplink(nr);
    const int16_t g = ul ? static_cast<int16_t>(drc->nr_in_gain) : zfx::kQ15Max;
    const int32_t s = ul ? drc->nr_in_shift : 0;
    int32_t* spec = ch->fft_buf;
    const int16_t* w = zwb::analysis_window(nr);
    const int16_t* pcm = ch->pcm;
    int16_t* hist = ch->ana_hist;

    ch->spec_exp = 0;
    ch->spec_norm = 32;
    std::memset(spec, 0, kSpecWords * sizeof(int32_t));
    for (int i = 0; i < zwb::kOverlap; ++i)
        spec[2 * i] = zfx::mul_r_q15(zfx::mul_r_q15(hist[i], g), w[i]);
    for (int i = zwb::kOverlap; i < zwb::kHop; ++i)
        spec[2 * i] = zfx::mul_r_q15(pcm[i - zwb::kOverlap], g);
    for (int i = zwb::kHop; i < zwb::kFrame; ++i)
        spec[2 * i] =
            zfx::mul_r_q15(zfx::mul_r_q15(pcm[i - zwb::kOverlap], g), w[zwb::kFrame - 1 - i]);
    for (int i = 0; i < zwb::kOverlap; ++i) hist[i] = pcm[zwb::kHop - zwb::kOverlap + i];
    for (int i = 0; i < kSpecWords; ++i) spec[i] = zfx::shl_q31(spec[i], 2);

    int32_t exp = ch->spec_exp + s;
    DIF_FFT_Fix32_256(spec, 8, &exp);
    const int norm = zwb::headroom(spec, kNormWords);
    for (int i = 0; i < kNormWords; ++i) spec[i] = zfx::shl_q31(spec[i], norm);
    ch->spec_norm = static_cast<int16_t>(norm + kNormOffset);
    exp = exp + 12 - norm;
    ch->spec_exp = static_cast<int16_t>(exp < kExpFloor ? kExpFloor : zfx::sat_q15(exp));
}

void WB_NR_pre_emphasis(NR_struct* nr, nr_chan* ch) {
    if (!zwb::uplink(nr) || nr->pre_emph_sel == 0 || nr->wb_layout != 1) return;
    int32_t* spec = ch->fft_buf;
    constexpr int kTiltEnd = 2 * zwb::kBins;
    int h = 15;
    for (int w = kLowerWords; w < kTiltEnd; ++w) {
        const int c = zfx::cls_q15(hi16(spec[w]));
        if (c < h) h = c;
    }
    const auto up = [](int n) { return [n](int16_t x) { return zfx::shl_q15(x, n); }; };
    const auto down = [](int n) { return [n](int16_t x) { return int16_t(x >> n); }; };
    if (h >= 2) {
        scale_mantissas(spec, kLowerWords, kTiltEnd, up(2));
    } else if (h == 1) {
        ch->spec_exp = zfx::add_q15(ch->spec_exp, 1);
        scale_mantissas(spec, 0, kLowerWords, down(1));
        scale_mantissas(spec, kLowerWords, kTiltEnd, up(1));
    } else {
        ch->spec_exp = zfx::add_q15(ch->spec_exp, 2);
        scale_mantissas(spec, 0, kLowerWords, down(2));
    }
    const int16_t* t = tilt_table(nr->pre_emph_sel);
    for (int j = 0; j < kTiltGroups; ++j) {
        const int16_t f = t[j];
        scale_mantissas(spec, kLowerWords + 4 * j, kLowerWords + 4 * j + 4,
                        [f](int16_t x) { return zfx::mul_r_q15(f, x); });
    }
}

void WB_NR_PostProcessing(NR_struct* nr, DRC_struct* drc, nr_chan* ch) {
    int32_t* spec = ch->fft_buf;
    // 1. Back to the scale of the transform.
    const int n = ch->spec_norm;
    for (int i = 0; i < kBinWords; ++i) spec[i] = zfx::shl_q31(spec[i], -n);
    int32_t e = int32_t(ch->spec_exp) + n - 16;
    // 2-3. Conjugate, move the Nyquist value to bin 128 and mirror: the buffer
    //      holds the conjugate of the full Hermitian spectrum.
    for (int k = 1; k < zwb::kBins; ++k) spec[2 * k + 1] = zfx::neg_q31(spec[2 * k + 1]);
    spec[2 * zwb::kBins] = spec[1];
    spec[1] = 0;
    spec[2 * zwb::kBins + 1] = 0;
    for (int k = 1; k < zwb::kBins; ++k) {
        spec[2 * (zwb::kFrame - k)] = spec[2 * k];
        spec[2 * (zwb::kFrame - k) + 1] = zfx::neg_q31(spec[2 * k + 1]);
    }
    // 4-6. Inverse transform; the real words, scaled down by 2^6, are the samples.
    DIF_FFT_Fix32_256(spec, 8, &e);
    int16_t s[zwb::kFrame];
    for (int j = 0; j < zwb::kFrame; ++j) s[j] = zfx::sat_q15((spec[2 * j] >> 4) >> 2);
    // 7-8. Exponent floor; the uplink output gain.
    if (e < kExpFloor) e = kExpFloor;
    if (zwb::uplink(nr)) {
        const int16_t g = static_cast<int16_t>(drc->nr_out_gain);
        for (int16_t& v : s) v = zfx::mul_r_q15(v, g);
        e += drc->nr_out_shift;
    }
    ch->spec_exp = zfx::sat_q15(e);
    // 9. Weighted overlap-add into the hop.
    overlap_add(ch, zwb::analysis_window(nr), s, ch->spec_exp);
}

void WB_NR_Schedule(NR_struct* nr, DRC_struct* drc, nr_chan* chan, nr_chan*) {
    WB_NR_SbAnalysis(nr, drc, chan);
    WB_NR_pre_emphasis(nr, chan);
    tone_detection(nr, chan);
    WB_NR_Music_Detection(nr, chan, chan);
    noise_estimate(nr, chan);
    suppression(nr, chan);
    intelligibility(nr, chan);
    WB_NR_PostProcessing(nr, drc, chan);
    WB_NR_UAD(nr, drc, chan, chan);
}

}  // extern "C"
