// 48 kHz noise reducer: the per-half-frame driver, the analysis (windowed
// 960-sample frame, block normalisation, 1024-point real FFT, 16-bit spectrum
// copy), the gain application, the synthesis and the overlap-add output; with
// the exported 16-bit forms of the analysis, synthesis and output stages.
#include "dsp/fixed_point.h"
#include "dsp/rfft_q31.h"
#include "ndc/nr48/nr48.h"

namespace {

constexpr int kHalf = NR48_HALF;
constexpr int kFft = NR48_FFT;
constexpr int kBins = NR_BINS_MAX;    // half-spectrum bins
constexpr int kSpecWords = 2 * kFft;  // full spectrum, interleaved
constexpr int32_t kQ23Max = 8388607;
constexpr int32_t kQ23Min = -8388608;
constexpr uint16_t kPassLevel = 7;    // the level that leaves the spectrum as it is
constexpr int16_t kHalfGain = 23198;  // -3 dB

int32_t clamp_q23(int64_t v) {
    return int32_t(zfx::clamp<int64_t>(v, kQ23Min, kQ23Max));
}

// (w * x) >> 15 on the full product, low 32 bits kept.
int32_t window32(int32_t w, int32_t x) {
    return zfx::wrap_q31((int64_t(w) * x) >> 15);
}

// The smallest count of redundant sign bits over the frame at positions 2n.
int redundant_bits(int32_t v) {
    return zfx::cls_q31(v);
}
int redundant_bits(int16_t v) {
    return zfx::cls_q15(v);
}
template <typename Sample>
int frame_norm(const Sample* t) {
    int norm = 8 * int(sizeof(Sample)) - 1;
    for (int n = 0; n < kFft; ++n) {
        const int c = redundant_bits(t[2 * n]);
        if (c < norm) norm = c;
    }
    return norm;
}

// A7, A8: the 16-bit copy of the spectrum and its shift, when the spectrum has
// more than 16 significant bits; a smaller spectrum leaves the copy as it is.
void spectrum_copy(nr_chan* ch) {
    const int32_t* f = ch->fft_buf;
    int32_t m = 0;
    for (int i = 0; i < kBins * 2; ++i) {
        const int32_t a = zfx::abs_q31(f[i]);
        if (a > m) m = a;
    }
    const int nm = zfx::cls_q31(m);
    ch->spec_shift = 0;
    if (nm < 16) {
        const int s = 16 - nm;
        for (int i = 0; i < kSpecWords; ++i) ch->spec[i] = zfx::sat_q15(f[i] >> s);
        ch->spec_shift = static_cast<uint16_t>(s);
    }
    ch->spec_exp = static_cast<int16_t>(ch->spec_exp + ch->spec_shift);
}

void transform(nr_chan* ch) {
    RFFT_1024_Q31(ch->fft_in, ch->fft_buf);
    spectrum_copy(ch);
}

// Shift of a 16-bit sample by a signed count, saturating, the count held to 16.
int16_t shift16(int16_t x, int n) {
    return zfx::shl_q15(x, n > 16 ? 16 : n);
}

}  // namespace

namespace znr48 {

void apply_gains(nr_chan* ch, const NR_struct* nr) {
    int32_t* f = ch->fft_buf;
    const bool keep_high = nr->nr48_option == 1;
    for (int k = 1; k < kBins; ++k) {
        int32_t g = ch->gain[k];
        if (keep_high && g >= kHalfGain) g = 32767;
        for (int j = 0; j < 2; ++j)
            f[2 * k + j] = clamp_q23((int64_t(f[2 * k + j]) * g + 16384) >> 15);
    }
    f[0] = f[1] = 0;
}

int32_t band_count(const NR_struct* nr) {
    return zfx::clamp<int32_t>(nr->band_cnt, 0, NR48_BANDS);
}

// Width of band b, held so that the bands never reach past the half spectrum.
int32_t band_width(const NR_struct* nr, int32_t b) {
    int32_t start = 0;
    for (int32_t j = 0; j < b; ++j) start += zfx::clamp<int32_t>(nr->band_size[j], 0, kBins);
    const int32_t left = kBins - (start < kBins ? start : kBins);
    return zfx::clamp<int32_t>(nr->band_size[b], 0, left);
}

}  // namespace znr48

extern "C" {

void NR_SbAnalysis_48K_Q23(nr_chan* ch, NR_struct*) {
    int32_t* t = ch->time_buf;
    ch->spec_exp = 0;
    for (int i = 0; i < kHalf; ++i) t[2 * i] = window32(znr48::rise(i), ch->ana_hist32[i]);
    for (int i = 0; i < kHalf; ++i) {
        t[NR48_FRAME + 2 * i] = window32(znr48::fall(i), ch->pcm_q23[i]);
        ch->ana_hist32[i] = ch->pcm_q23[i];
    }
    for (int n = NR48_FRAME; n < kFft; ++n) t[2 * n] = 0;
    // The largest sample ends in [2^22, 2^23) unless the frame is silent.
    const int norm = frame_norm(t);
    ch->spec_exp = static_cast<int16_t>(18 - norm);
    for (int n = 0; n < kFft; ++n) ch->fft_in[n] = zfx::shl_q31(t[2 * n], norm - 8);
    transform(ch);
}

void NR_SBSynthesis_48K_Q23(nr_chan* ch) {
    ch->spec_exp = static_cast<int16_t>(ch->spec_exp - ch->spec_shift);
    RIFFT_1024_Q31(ch->fft_buf, ch->fft_in);
    for (int n = 0; n < kFft; ++n) ch->time_buf[2 * n] = zfx::wrap_q31(2 * int64_t(ch->fft_in[n]));
}

void NR_PostProcessing_48K_Q23(nr_chan* ch) {
    const int32_t* y = ch->time_buf;
    const int e = ch->spec_exp;
    if (e >= 0) {
        const int up = e < 32 ? e : 32;
        for (int i = 0; i < kHalf; ++i) {
            const int32_t t = zfx::shl_q31(y[2 * i], up);
            const int64_t out = zfx::add_q31(ch->ola_buf32[i], window32(znr48::rise(i), t));
            ch->pcm_q23[i] = clamp_q23(out);
        }
        for (int i = 0; i < kHalf; ++i)
            ch->ola_buf32[i] = window32(znr48::fall(i), zfx::shl_q31(y[2 * (kHalf + i)], up));
    } else {
        const int s = -e < 15 ? -e : 15;
        const int64_t f = int64_t(1) << (15 - s);
        for (int i = 0; i < kHalf; ++i) {
            const int32_t t = window32(znr48::rise(i), y[2 * i]);
            const int32_t scaled = zfx::wrap_q31((t * f * 131072) >> 32);
            ch->pcm_q23[i] = clamp_q23(zfx::add_q31(ch->ola_buf32[i], scaled));
        }
        for (int i = 0; i < kHalf; ++i) {
            const int32_t t = window32(znr48::fall(i), y[2 * (kHalf + i)]);
            ch->ola_buf32[i] = zfx::wrap_q31((t * f) >> 15);
        }
    }
    ch->nr_frame_cnt = static_cast<uint16_t>(ch->nr_frame_cnt + 1);
    if (ch->nr_frame_cnt >= 16384) ch->nr_frame_cnt = 8192;
}

void NR_SbAnalysis_48K(nr_chan* ch, NR_struct*) {
    int16_t* t = ch->spec;
    ch->spec_exp = 0;
    for (int i = 0; i < kHalf; ++i)
        t[2 * i] = zfx::mul_r_q15(static_cast<int16_t>(znr48::rise(i)), ch->ana_hist[i]);
    for (int i = 0; i < kHalf; ++i) {
        t[NR48_FRAME + 2 * i] = zfx::mul_r_q15(static_cast<int16_t>(znr48::fall(i)), ch->pcm[i]);
        ch->ana_hist[i] = ch->pcm[i];
    }
    for (int n = NR48_FRAME; n < kFft; ++n) t[2 * n] = 0;
    const int norm = frame_norm(t);
    ch->spec_exp = static_cast<int16_t>(2 - norm);
    for (int n = 0; n < kFft; ++n) {
        const int16_t v = zfx::shl_q15(t[2 * n], norm - 2);
        ch->fft_in[n] = zfx::shl_q31(v, 10);
    }
    transform(ch);
}

// The inverse transform reads bins 0..512, so the 32-bit spectrum is rebuilt up
// to the Nyquist bin.
void NR_SBSynthesis_48K(nr_chan* ch) {
    for (int i = 0; i < kFft + 2; ++i) ch->fft_buf[i] = zfx::shl_q31(ch->spec[i], ch->spec_shift);
    ch->spec_exp = static_cast<int16_t>(ch->spec_exp - ch->spec_shift);
    RIFFT_1024_Q31(ch->fft_buf, ch->fft_in);
    for (int n = 0; n < kFft; ++n)
        ch->spec[2 * n] = static_cast<int16_t>(static_cast<uint32_t>(ch->fft_in[n]) * 2u);
}

void NR_PostProcessing_48K(nr_chan* ch) {
    const int16_t* y = ch->spec;
    const int e = ch->spec_exp;
    auto w_rise = [](int i) { return static_cast<int16_t>(znr48::rise(i)); };
    auto w_fall = [](int i) { return static_cast<int16_t>(znr48::fall(i)); };
    if (e >= 0) {
        for (int i = 0; i < kHalf; ++i) {
            const int16_t t = shift16(y[2 * i], e);
            ch->pcm[i] = zfx::add_q15(ch->ola_buf[i], zfx::mul_r_q15(t, w_rise(i)));
        }
        for (int i = 0; i < kHalf; ++i)
            ch->ola_buf[i] = zfx::mul_r_q15(shift16(y[2 * (kHalf + i)], e), w_fall(i));
    } else {
        const int s = -e;
        const int16_t f = s > 15 ? 0 : static_cast<int16_t>(1 << (15 - s));
        for (int i = 0; i < kHalf; ++i) {
            const int16_t t = zfx::mul_r_q15(y[2 * i], w_rise(i));
            ch->pcm[i] = zfx::add_q15(ch->ola_buf[i], zfx::mul_r_q15(t, f));
        }
        for (int i = 0; i < kHalf; ++i)
            ch->ola_buf[i] = zfx::mul_r_q15(zfx::mul_r_q15(y[2 * (kHalf + i)], w_fall(i)), f);
    }
    ch->nr_frame_cnt = static_cast<uint16_t>(ch->nr_frame_cnt + 1);
    if (ch->nr_frame_cnt >= 16384) ch->nr_frame_cnt = 8192;
}

void NDC_NRDRC(NR_struct* nr, DRC_struct* drc, nr_chan* ch, nr_chan* ch_again) {
    if (nr == nullptr || drc == nullptr || ch == nullptr || ch->pcm_q23 == nullptr) return;
    // The record is laid out for the 48 kHz kind only.
    if (nr->nr_half_fft != kBins) return;
    NR_SbAnalysis_48K_Q23(ch, nr);
    NR_ToneDetection(ch, nr, ch_again);
    NR_CriticalBandEnergyEst(ch, ch_again, nr);
    NR_MCRANoiseEst(ch, ch_again, nr);
    NR_FixedVAD(ch, ch_again, nr);
    NR_FixedNoiseEst(ch, nr, ch_again);
    NR_SetAggMode(ch, nr, drc, ch_again);
    NR_SpectrumSmoothing(ch, nr);
    NR_SuppressGainEst(ch, nr, ch_again);
    NR_SuppressGainSmoothing(ch, nr);
    NR_PreSuppressGainEst(ch, nr, ch_again);
    if (ch->nr_level != kPassLevel) znr48::apply_gains(ch, nr);
    NR_SBSynthesis_48K_Q23(ch);
    NR_PostProcessing_48K_Q23(ch);
    NR_UAD(ch, nr, drc, ch_again);
}

}  // extern "C"
