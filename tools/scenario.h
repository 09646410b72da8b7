// Built-in call scenario: synthetic far-end and near-end talkers, an acoustic
// echo of the far end in both microphones and background noise. Everything
// derives from one seed through the tool's own generator, so a run is the same
// on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace zhost {

// xorshift64* generator.
class Rng {
  public:
    explicit Rng(uint64_t seed);
    uint64_t next();
    double uniform();                  // [0, 1)
    double range(double a, double b);  // [a, b)
    double gauss();                    // zero mean, unit variance

  private:
    uint64_t s_;
};

struct Talker {
    double f0;     // typical pitch in Hz
    double level;  // RMS over the voiced parts, full scale 1.0
};

// Speech-like signal of `length` samples at rate fs: phrases of harmonic voiced
// syllables (pitch glide, formant-shaped harmonics, smooth syllable envelope,
// occasional fricative bursts) with pauses, inside the given activity windows
// (seconds).
std::vector<double> synth_speech(const Talker& t, const std::vector<std::pair<double, double>>& on,
                                 int32_t fs, size_t length, Rng& rng);

// Echo path: a bulk delay followed by exponentially decaying noise taps, scaled
// so that the sum of squared taps is 10^(gain_db / 10).
std::vector<double> decaying_noise_path(size_t taps, size_t delay, double decay_s, double gain_db,
                                        int32_t fs, Rng& rng);

// y = x * h, truncated to the length of x.
std::vector<double> convolve(const std::vector<double>& x, const std::vector<double>& h);

// Low-frequency weighted background noise with the given RMS.
std::vector<double> background_noise(size_t n, double rms, Rng& rng);

using Windows = std::vector<std::pair<double, double>>;  // [start, end) in seconds

struct Scenario {
    int32_t rate = 0;
    std::vector<double> far, near, echo, mic1, mic2, ref, dl;  // full scale 1.0
    std::vector<double> echo_path;
    size_t mic2_delay = 0;
    double mic2_gain = 0;
    Windows far_on, near_on;  // where each talker may speak
    Windows far_only;         // far-end windows outside every near-end window
};

// The parts of the windows a that lie outside every window of b.
Windows subtract_windows(const Windows& a, const Windows& b);

// A call of `seconds` at rate fs: far end on the downlink and as echo
// reference, a different near-end talker, double talk in two stretches, the
// far end's echo (about -10 dB) in both microphones, microphone 2 a delayed and
// attenuated copy of microphone 1's acoustic signal, independent noise per
// microphone.
Scenario make_call_scenario(int32_t fs, double seconds, uint64_t seed);

// Full scale 1.0 to integer samples of the given width, rounded and saturated.
std::vector<int32_t> quantize(const std::vector<double>& x, int bits);

}  // namespace zhost
