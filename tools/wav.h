// Minimal reader and writer for uncompressed PCM WAV files: 16- or 24-bit
// integer samples, one or two channels, any positive sample rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zhost {

struct Wav {
    int32_t rate = 0;
    int channels = 0;
    int bits = 0;                  // 16 or 24
    std::vector<int32_t> samples;  // interleaved, at the file's own scale

    size_t frames() const { return channels > 0 ? samples.size() / size_t(channels) : 0; }
};

// Parses a whole WAV file held in memory. Accepts format tag 1 (PCM) and
// WAVE_FORMAT_EXTENSIBLE with the PCM sub-format; unknown chunks are skipped.
// A data chunk size of 0xFFFFFFFF (streamed file) means "to the end of the file".
// On failure returns false and a one-line reason in *err.
bool wav_parse(const uint8_t* data, size_t size, Wav* out, std::string* err);

// Encodes a canonical 44-byte-header WAV file. Samples outside the range of
// w.bits are saturated.
std::vector<uint8_t> wav_encode(const Wav& w);

bool wav_read(const std::string& path, Wav* out, std::string* err);
bool wav_write(const std::string& path, const Wav& w, std::string* err);

}  // namespace zhost
