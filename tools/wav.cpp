// PCM WAV reader and writer (RIFF, little-endian).
#include "wav.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "util.h"

namespace zhost {
namespace {

// Assembles the value byte by byte, so host byte order and pointer alignment don't matter. The
// caller must guarantee two readable bytes.
uint32_t le16(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t le32(const uint8_t* p) {
    return le16(p) | le16(p + 2) << 16;
}
// Keeps just the low 16 bits of x.
void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}
void put_id(std::vector<uint8_t>& v, const char* id) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(id[i]));
}

std::string chunk_name(const uint8_t* p) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += (p[i] >= 32 && p[i] < 127) ? char(p[i]) : '?';
    return s;
}

// The tail of the KSDATAFORMAT_SUBTYPE_PCM GUID (its first two bytes are the format tag 1).
const uint8_t kPcmGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                  0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct Format {
    uint32_t tag = 0, channels = 0, rate = 0, block_align = 0, bits = 0;
};

// Reads the fields first and validates afterwards, so *f is partly filled when this returns false.
// On success block_align is between 2 and 6, which wav_parse relies on when it divides by it.
bool parse_fmt(const uint8_t* p, uint32_t size, Format* f, std::string* err) {
    if (size < 16) return fail(err, "fmt chunk is too short");
    f->tag = le16(p);
    f->channels = le16(p + 2);
    f->rate = le32(p + 4);
    f->block_align = le16(p + 12);
    f->bits = le16(p + 14);
    // The extensible form keeps its real format in a sub-format GUID at offset 24. Once that
    // proves to be PCM, the tag is rewritten to 1 so the checks below serve both forms.
    if (f->tag == 0xFFFE) {
        if (size < 40 || le16(p + 16) < 22) return fail(err, "extensible fmt chunk is too short");
        const uint32_t valid_bits = le16(p + 18);
        if (le16(p + 24) != 1 || std::memcmp(p + 26, kPcmGuidTail, 14) != 0)
            return fail(err, "extensible format is not integer PCM");
        // Fewer valid bits than the container holds are accepted, such as 20 in 24; samples are
        // still read at the full container width.
        if (valid_bits == 0 || valid_bits > f->bits)
            return fail(err, "extensible format has " + std::to_string(valid_bits) +
                                 " valid bits in a " + std::to_string(f->bits) + "-bit container");
        f->tag = 1;
    }
    if (f->tag != 1)
        return fail(err, "format tag " + std::to_string(f->tag) + " is not integer PCM");
    if (f->bits != 16 && f->bits != 24)
        return fail(err, std::to_string(f->bits) + "-bit samples (16 or 24 supported)");
    if (f->channels != 1 && f->channels != 2)
        return fail(err, std::to_string(f->channels) + " channels (1 or 2 supported)");
    // The upper bound also keeps the later cast to int32_t lossless.
    if (f->rate == 0 || f->rate > 1000000)
        return fail(err, "sample rate " + std::to_string(f->rate) + " Hz is not usable");
    if (f->block_align != f->channels * f->bits / 8)
        return fail(err, "block align " + std::to_string(f->block_align) + " does not match " +
                             std::to_string(f->channels) + " x " + std::to_string(f->bits) +
                             "-bit samples");
    return true;
}

int32_t read_sample(const uint8_t* p, int bits) {
    if (bits == 16) return int16_t(le16(p));
    const uint32_t u = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    // Flipping bit 23 and subtracting 2^23 maps 0xFFFFFF to 0x7FFFFF - 0x800000 = -1, and 0x800000
    // to -8388608.
    return int32_t(u ^ 0x800000u) - 0x800000;  // sign-extend 24 bits
}

}  // namespace

// Locates the fmt and data chunks first and decodes samples only after both are found, so their
// order doesn't matter. *out is assigned at the very end and stays untouched on failure.
bool wav_parse(const uint8_t* data, size_t size, Wav* out, std::string* err) {
    if (size < 12) return fail(err, "file is too short for a WAV header");
    if (std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return fail(err, "not a RIFF/WAVE file");
    Format fmt;
    bool have_fmt = false, have_data = false;
    size_t data_at = 0, data_size = 0;
    size_t pos = 12;
    // Stops once both chunks are known, so whatever follows them is not examined. The bound
    // guarantees a whole 8-byte chunk header, which keeps the subtraction for left from wrapping.
    while (pos + 8 <= size && !(have_fmt && have_data)) {
        const uint8_t* hdr = data + pos;
        const size_t body = pos + 8;
        size_t len = le32(hdr + 4);
        const size_t left = size - body;
        const bool is_data = std::memcmp(hdr, "data", 4) == 0;
        if (len > left) {
            if (!is_data)
                return fail(err, "chunk '" + chunk_name(hdr) + "' runs past the end of the file");
            if (len != 0xFFFFFFFFu)
                return fail(err, "data chunk is truncated (" + std::to_string(len) +
                                     " bytes declared, " + std::to_string(left) + " present)");
            len = left;  // streamed file: the data runs to the end
        }
        if (std::memcmp(hdr, "fmt ", 4) == 0) {
            if (!parse_fmt(data + body, uint32_t(len), &fmt, err)) return false;
            have_fmt = true;
        } else if (is_data) {
            have_data = true;
            data_at = body;
            data_size = len;
        }
        pos = body + len + (len & 1);  // chunks are padded to an even size
    }
    if (!have_fmt) return fail(err, "no fmt chunk");
    if (!have_data) return fail(err, "no data chunk");
    const size_t align = fmt.block_align;
    // data_at - 4 is the data chunk's own size field. A streamed file may stop mid-frame, so its
    // leftover bytes are tolerated here and dropped by the division below: 10 bytes of 16-bit
    // stereo give 2 frames, 4 samples.
    if (data_size % align != 0 && le32(data + data_at - 4) != 0xFFFFFFFFu)
        return fail(err, "data chunk ends inside a sample frame");
    Wav w;
    w.rate = int32_t(fmt.rate);
    w.channels = int(fmt.channels);
    w.bits = int(fmt.bits);
    const size_t count = data_size / align * fmt.channels;
    const size_t bytes = fmt.bits / 8;
    w.samples.resize(count);
    for (size_t i = 0; i < count; ++i)
        w.samples[i] = read_sample(data + data_at + i * bytes, w.bits);
    *out = std::move(w);
    return true;
}

// Treats every bit depth other than 24 as 16 and computes sizes in 32 bits; wav_write checks
// format and length before calling.
std::vector<uint8_t> wav_encode(const Wav& w) {
    const uint32_t bytes = w.bits == 24 ? 3 : 2;
    const uint32_t channels = uint32_t(w.channels);
    const uint32_t data_size = uint32_t(w.samples.size()) * bytes;
    const uint32_t pad = data_size & 1;
    std::vector<uint8_t> v;
    v.reserve(44 + data_size + pad);
    put_id(v, "RIFF");
    // The RIFF size excludes its own 8-byte header: 4 for WAVE, 24 for the fmt chunk, 8 for the
    // data header, then data and padding. One mono 24-bit sample gives 36 + 3 + 1 = 40 in a
    // 48-byte file.
    put32(v, 36 + data_size + pad);
    put_id(v, "WAVE");
    put_id(v, "fmt ");
    put32(v, 16);
    put16(v, 1);
    put16(v, channels);
    put32(v, uint32_t(w.rate));
    put32(v, uint32_t(w.rate) * channels * bytes);
    put16(v, channels * bytes);
    put16(v, bytes * 8);
    put_id(v, "data");
    // The declared size leaves out the pad byte, though the RIFF size counts it.
    put32(v, data_size);
    const int32_t hi = bytes == 3 ? 8388607 : 32767;
    for (int32_t s : w.samples) {
        const int32_t x = s > hi ? hi : (s < -hi - 1 ? -hi - 1 : s);
        // Going through unsigned yields the two's complement bytes: -2 becomes 0xFFFFFFFE, stored
        // as FE FF in 16 bits.
        const uint32_t u = uint32_t(x);
        v.push_back(uint8_t(u));
        v.push_back(uint8_t(u >> 8));
        if (bytes == 3) v.push_back(uint8_t(u >> 16));
    }
    if (pad) v.push_back(0);
    return v;
}

bool wav_read(const std::string& path, Wav* out, std::string* err) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return fail(err, "cannot open '" + path + "'");
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)),
                               std::istreambuf_iterator<char>());
    if (f.bad()) return fail(err, "cannot read '" + path + "'");
    // The parser's reason is collected separately so that the path can be put in front of it.
    std::string why;
    if (!wav_parse(bytes.data(), bytes.size(), out, &why)) return fail(err, path + ": " + why);
    return true;
}

bool wav_write(const std::string& path, const Wav& w, std::string* err) {
    // Computed in 64 bits so that an oversized sample count is caught before wav_encode narrows
    // it; the margin of 64 leaves room for the header and padding. Both checks come before fopen,
    // so a rejected call doesn't truncate an existing file.
    const uint64_t data_size = uint64_t(w.samples.size()) * (w.bits == 24 ? 3 : 2);
    if (data_size > 0xFFFFFFFFull - 64) return fail(err, path + ": too long for a WAV file");
    if (w.channels < 1 || w.channels > 2 || (w.bits != 16 && w.bits != 24) || w.rate <= 0)
        return fail(err, path + ": unsupported output format");
    const std::vector<uint8_t> v = wav_encode(w);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return fail(err, "cannot create '" + path + "'");
    const bool ok = std::fwrite(v.data(), 1, v.size(), f) == v.size();
    // Closing flushes buffered bytes, so a full disk may show up only here. The file is closed
    // even after a short write.
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) return fail(err, "cannot write '" + path + "'");
    return true;
}

}  // namespace zhost
