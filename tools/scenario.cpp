// Synthesis of the built-in call scenario.
#include "scenario.h"

#include <algorithm>
#include <cmath>

namespace zhost {
namespace {

constexpr double kPi = 3.14159265358979323846;

// First three formants of a few vowels (Hz).
const double kVowels[][3] = {
    {730, 1090, 2440}, {530, 1840, 2480}, {270, 2290, 3010}, {570, 840, 2410},
    {300, 870, 2240},  {660, 1720, 2410}, {440, 1020, 2240}, {490, 1350, 1690},
};

// Sums three resonance curves, each falling to half its peak at bw from its centre; for 730 Hz, bw
// is 118.4 Hz. The weights are 1, 0.6 and 0.3, and the i == 0 case also avoids a division by zero.
double formant_gain(double f, const double* formants) {
    double g = 0;
    for (int i = 0; i < 3; ++i) {
        const double bw = 60.0 + 0.08 * formants[i];
        const double d = (f - formants[i]) / bw;
        g += (i == 0 ? 1.0 : 0.6 / i) / (1.0 + d * d);
    }
    return g / (1.0 + f / 1000.0);  // gentle spectral tilt
}

// Raised-cosine attack and release over a syllable of n samples.
double envelope(size_t i, size_t n, size_t attack, size_t release) {
    if (i < attack) return 0.5 - 0.5 * std::cos(kPi * double(i) / double(attack));
    if (i + release >= n) return 0.5 - 0.5 * std::cos(kPi * double(n - i) / double(release));
    return 1.0;
}

// Differencing successive noise samples weakens the low frequencies. Samples beyond the end of y
// are dropped.
void add_fricative(std::vector<double>& y, size_t at, size_t n, double amp, Rng& rng) {
    double prev = 0;
    for (size_t i = 0; i < n && at + i < y.size(); ++i) {
        const double w = rng.gauss();
        y[at + i] += amp * envelope(i, n, n / 4, n / 2) * (w - prev) * 0.5;  // high-pass tilt
        prev = w;
    }
}

void add_syllable(std::vector<double>& y, size_t at, size_t n, double f0, int32_t fs, Rng& rng) {
    const double* formants = kVowels[rng.next() % (sizeof kVowels / sizeof kVowels[0])];
    const double f_start = f0 * rng.range(0.92, 1.15);
    const double f_end = f_start * rng.range(0.78, 1.04);
    const double amp = rng.range(0.55, 1.0);
    // Stays below half the sample rate so that no harmonic aliases: 3600 Hz at 8 kHz, 5000 Hz at
    // 16 kHz.
    const double top = std::min(0.45 * fs, 5000.0);
    // Dividing by the higher end of the glide keeps the top harmonic under the limit throughout;
    // 125 Hz under 5000 Hz gives 40 harmonics.
    const int harmonics = std::max(1, int(top / std::max(f_start, f_end)));
    std::vector<double> weight(size_t(harmonics) + 1);
    const double f_mid = 0.5 * (f_start + f_end);
    // Weights are taken once at the middle pitch, which spares a formant evaluation per sample.
    // Index 0 stays unused.
    for (int k = 1; k <= harmonics; ++k) weight[size_t(k)] = formant_gain(k * f_mid, formants);
    const size_t attack = std::max<size_t>(1, size_t(0.025 * fs));
    const size_t release = std::max<size_t>(1, size_t(0.05 * fs));
    double phase = rng.range(0, 2 * kPi);
    for (size_t i = 0; i < n && at + i < y.size(); ++i) {
        const double f = f_start + (f_end - f_start) * double(i) / double(n);
        // Accumulating the phase lets the pitch glide without jumps. Taking off 2 pi is harmless
        // because k is an integer, so each sin(k * phase) is unchanged.
        phase += 2 * kPi * f / fs;
        if (phase > 2 * kPi) phase -= 2 * kPi;
        double s = 0;
        for (int k = 1; k <= harmonics; ++k) s += weight[size_t(k)] * std::sin(k * phase);
        y[at + i] += amp * envelope(i, n, attack, release) * s;
    }
}

// Exact zeros are left out, so pauses do not lower the level that synth_speech scales to.
double rms_of_active(const std::vector<double>& x) {
    double e = 0;
    size_t n = 0;
    for (double v : x)
        if (v != 0) {
            e += v * v;
            ++n;
        }
    return n ? std::sqrt(e / double(n)) : 0.0;
}

}  // namespace

Rng::Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {
    // A zero state would stay zero through every shift and xor in next().
    if (s_ == 0) s_ = 1;
}

uint64_t Rng::next() {
    s_ ^= s_ >> 12;
    s_ ^= s_ << 25;
    s_ ^= s_ >> 27;
    return s_ * 0x2545F4914F6CDD1Dull;
}

double Rng::uniform() {
    // The top 53 bits fill a double exactly, and the factor is 2^-53, so the result lies in [0,
    // 1).
    return double(next() >> 11) * (1.0 / 9007199254740992.0);
}

double Rng::range(double a, double b) {
    return a + (b - a) * uniform();
}

// Box-Muller transform. Each call draws two numbers, in a fixed order because they are separate
// statements; changing that alters everything drawn afterwards for a seed.
double Rng::gauss() {
    const double u1 = 1.0 - uniform();  // (0, 1]
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2 * kPi * u2);
}

std::vector<double> synth_speech(const Talker& t, const std::vector<std::pair<double, double>>& on,
                                 int32_t fs, size_t length, Rng& rng) {
    std::vector<double> y(length, 0.0);
    for (const auto& w : on) {
        double time = w.first;
        while (time < w.second) {
            // Phrases have 2 to 6 syllables, fewer if the window ends first.
            const int syllables = 2 + int(rng.next() % 5);
            for (int s = 0; s < syllables && time < w.second; ++s) {
                if (rng.uniform() < 0.35) {
                    const double d = rng.range(0.04, 0.07);
                    add_fricative(y, size_t(time * fs), size_t(d * fs), 0.4, rng);
                    time += d;
                }
                // A fricative may run past the window and make this negative; the d > 0.03 test
                // then skips the syllable before d is cast to size_t.
                const double d = std::min(rng.range(0.12, 0.28), w.second - time);
                if (d > 0.03) add_syllable(y, size_t(time * fs), size_t(d * fs), t.f0, fs, rng);
                time += d + rng.range(0.03, 0.08);
            }
            time += rng.range(0.35, 0.9);  // pause between phrases
        }
    }
    const double r = rms_of_active(y);
    if (r > 0)
        for (double& v : y) v *= t.level / r;
    return y;
}

// Taps before the delay stay zero. The rest are scaled so that their squares sum to
// 10^(gain_db/10), which is 0.1 for -10 dB. A delay of taps or more leaves the path all zero.
std::vector<double> decaying_noise_path(size_t taps, size_t delay, double decay_s, double gain_db,
                                        int32_t fs, Rng& rng) {
    std::vector<double> h(taps, 0.0);
    double e = 0;
    for (size_t i = delay; i < taps; ++i) {
        h[i] = rng.gauss() * std::exp(-double(i - delay) / (decay_s * fs));
        e += h[i] * h[i];
    }
    const double scale = e > 0 ? std::sqrt(std::pow(10.0, gain_db / 10.0) / e) : 0.0;
    for (double& v : h) v *= scale;
    return h;
}

// The result keeps the length of x, so the tail past its end is cut. Silent input samples skip the
// inner loop.
std::vector<double> convolve(const std::vector<double>& x, const std::vector<double>& h) {
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n) {
        if (x[n] == 0) continue;
        const size_t m = std::min(h.size(), x.size() - n);
        for (size_t k = 0; k < m; ++k) y[n + k] += x[n] * h[k];
    }
    return y;
}

std::vector<double> background_noise(size_t n, double rms, Rng& rng) {
    std::vector<double> y(n);
    double lp = 0;
    double e = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = rng.gauss();
        // A one-pole low-pass adds weight to the low frequencies; the sum with white noise is then
        // scaled to the requested RMS.
        lp = 0.95 * lp + 0.05 * w;
        y[i] = 0.3 * w + 3.0 * lp;
        e += y[i] * y[i];
    }
    const double scale = e > 0 ? rms / std::sqrt(e / double(n)) : 0.0;
    for (double& v : y) v *= scale;
    return y;
}

Scenario make_call_scenario(int32_t fs, double seconds, uint64_t seed) {
    Scenario s;
    s.rate = fs;
    const size_t n = size_t(std::max(0.0, seconds) * fs);
    const double T = seconds;
    // Separate generators keep the parts independent: changing how one part draws leaves the
    // others the same for a given seed.
    Rng far_rng(seed), near_rng(seed + 1), path_rng(seed + 2), noise_rng(seed + 3);
    // Far end speaks first, the near end answers with double talk at both
    // hand-overs, then both talk together near the end.
    s.far_on = {{0.03 * T, 0.42 * T}, {0.75 * T, 0.98 * T}};
    s.near_on = {{0.36 * T, 0.72 * T}, {0.83 * T, 0.96 * T}};
    // For a 10 s call this leaves 0.3-3.6, 7.5-8.3 and 9.6-9.8 s.
    s.far_only = subtract_windows(s.far_on, s.near_on);
    s.far = synth_speech({118.0, std::pow(10.0, -24.0 / 20)}, s.far_on, fs, n, far_rng);
    s.near = synth_speech({210.0, std::pow(10.0, -27.0 / 20)}, s.near_on, fs, n, near_rng);
    // At 16 kHz this is 320 taps with the first 16 silent. Both microphones share this echo path.
    s.echo_path =
        decaying_noise_path(size_t(0.02 * fs), size_t(0.001 * fs), 0.004, -10.0, fs, path_rng);
    s.echo = convolve(s.far, s.echo_path);
    // Rounds to whole samples, 4.8 to 5 at 16 kHz, and is at least 1.
    s.mic2_delay = std::max<size_t>(1, size_t(std::lround(0.0003 * fs)));
    s.mic2_gain = 0.6;
    const double noise_rms = std::pow(10.0, -58.0 / 20);
    const std::vector<double> n1 = background_noise(n, noise_rms, noise_rng);
    // Drawn after n1 from the same generator, so the microphones carry different noise.
    const std::vector<double> n2 = background_noise(n, noise_rms, noise_rng);
    s.mic1.resize(n);
    s.mic2.resize(n);
    for (size_t i = 0; i < n; ++i) {
        s.mic1[i] = s.near[i] + s.echo[i] + n1[i];
        // n marks "before the start", which avoids wrapping the subtraction and reads as silence
        // in the next line.
        const size_t j = i >= s.mic2_delay ? i - s.mic2_delay : n;
        const double acoustic = j < n ? s.near[j] + s.echo[j] : 0.0;
        s.mic2[i] = s.mic2_gain * acoustic + n2[i];
    }
    s.ref = s.far;
    s.dl = s.far;
    return s;
}

// Each window of a is cut by all of b in turn, so b need not be sorted: {0, 10} less {2, 3} and
// {5, 6} gives {0, 2}, {3, 5} and {6, 10}.
Windows subtract_windows(const Windows& a, const Windows& b) {
    Windows out;
    for (const auto& w : a) {
        Windows parts = {w};
        for (const auto& cut : b) {
            Windows next;
            for (const auto& p : parts) {
                // Windows that merely touch do not overlap. A cut covering the whole part fails
                // both tests below, and the part vanishes.
                if (cut.second <= p.first || cut.first >= p.second) {
                    next.push_back(p);
                    continue;
                }
                if (cut.first > p.first) next.push_back({p.first, cut.first});
                if (cut.second < p.second) next.push_back({cut.second, p.second});
            }
            parts = next;
        }
        out.insert(out.end(), parts.begin(), parts.end());
    }
    return out;
}

std::vector<int32_t> quantize(const std::vector<double>& x, int bits) {
    // Any width other than 24 uses the 16-bit scale. Positive full scale does not fit, so 1.0
    // becomes 32767 while -1.0 becomes -32768.
    const double full = bits == 24 ? 8388608.0 : 32768.0;
    std::vector<int32_t> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const double v = std::round(x[i] * full);
        y[i] = int32_t(std::max(-full, std::min(full - 1, v)));
    }
    return y;
}

}  // namespace zhost
