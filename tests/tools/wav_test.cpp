// WAV reader and writer: round trips, accepted variants and malformed files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../tools/scenario.h"
#include "../../tools/wav.h"

namespace zhost {
namespace {

// Exercises the WAV code in memory for the most part: make() builds a repeatable signal,
// wav_encode turns it into bytes, and wav_parse must give it back or refuse it with a reason. The
// tests for odd or broken files patch header fields through put16 and put32 at the fixed offsets
// of the 44-byte header that wav_encode writes, so a change of that layout has to be followed
// here. The last test feeds random and damaged bytes from a seeded generator.
Wav make(int bits, int channels, size_t frames) {
    Wav w;
    // The rate depends on both format fields, for example 44117 for 16-bit mono and 44126 for
    // 24-bit stereo, so each format carries a rate of its own through the round trip.
    w.rate = 44100 + bits + channels;
    w.bits = bits;
    w.channels = channels;
    const int32_t hi = bits == 24 ? 8388607 : 32767;
    // The first nine samples cover zero, both ends of the range and their neighbours, and two
    // patterns with unequal bytes that would show a swapped byte order.
    const int32_t extremes[] = {0, 1, -1, hi, -hi - 1, hi - 1, -hi, 0x55AA & hi, -(0x1234 & hi)};
    // Later samples are scattered over -hi..hi - 1 by a multiplication and a remainder, so equal
    // arguments give equal files.
    for (size_t i = 0; i < frames * size_t(channels); ++i)
        w.samples.push_back(i < 9 ? extremes[i]
                                  : int32_t((i * 2654435761u) % uint32_t(2 * hi)) - hi);
    return w;
}

// Overwrites four bytes in place, lowest byte first as RIFF stores numbers. The vector must
// already reach at + 4, since nothing is grown here.
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + size_t(i)] = uint8_t(x >> (8 * i));
}
// Keeps only the low 16 bits of x.
void put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}

TEST(Wav, RoundTripKeepsFormatAndEverySample) {
    // Zero frames gives a file that is all header. One and 1001 frames of 24-bit mono give odd
    // data sizes, 3 and 3003 bytes.
    for (int bits : {16, 24})
        for (int channels : {1, 2})
            for (size_t frames : {size_t(0), size_t(1), size_t(7), size_t(1001)}) {
                SCOPED_TRACE(std::to_string(bits) + " bit, " + std::to_string(channels) + " ch, " +
                             std::to_string(frames) + " frames");
                const Wav w = make(bits, channels, frames);
                const std::vector<uint8_t> bytes = wav_encode(w);
                const size_t data = frames * size_t(channels) * size_t(bits / 8);
                // One 24-bit mono frame has 3 data bytes and one pad byte, so the file is 44 + 3 +
                // 1 = 48 bytes long.
                ASSERT_EQ(bytes.size(), 44 + data + (data & 1));  // odd data is padded
                // The RIFF size leaves out its own eight leading bytes but includes the pad byte:
                // 40 for the 48-byte file.
                EXPECT_EQ(uint32_t(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24),
                          bytes.size() - 8);
                Wav r;
                std::string err;
                ASSERT_TRUE(wav_parse(bytes.data(), bytes.size(), &r, &err)) << err;
                EXPECT_EQ(r.rate, w.rate);
                EXPECT_EQ(r.bits, bits);
                EXPECT_EQ(r.channels, channels);
                EXPECT_EQ(r.frames(), frames);
                EXPECT_EQ(r.samples, w.samples);
            }
}

TEST(Wav, FileRoundTripAndMissingFile) {
    const std::string path = testing::TempDir() + "zor_wav_roundtrip.wav";
    const Wav w = make(24, 2, 333);
    std::string err;
    ASSERT_TRUE(wav_write(path, w, &err)) << err;
    Wav r;
    ASSERT_TRUE(wav_read(path, &r, &err)) << err;
    EXPECT_EQ(r.samples, w.samples);
    // Removing the file cleans up and also sets up the missing-file case, whose message must
    // contain the path.
    std::remove(path.c_str());
    EXPECT_FALSE(wav_read(path, &r, &err));
    EXPECT_NE(err.find(path), std::string::npos);
}

TEST(Wav, EncodeSaturatesToTheSampleWidth) {
    Wav w;
    w.rate = 16000;
    w.channels = 1;
    w.bits = 16;
    w.samples = {40000, -40000, 32767, -32768};
    Wav r;
    std::vector<uint8_t> b = wav_encode(w);
    ASSERT_TRUE(wav_parse(b.data(), b.size(), &r, nullptr));
    EXPECT_EQ(r.samples, (std::vector<int32_t>{32767, -32768, 32767, -32768}));
    w.bits = 24;
    // 300000 is too large for 16 bits but fits in 24, so it comes through unchanged only if the
    // limit follows the bits field.
    w.samples = {9000000, -9000000, 300000, -300000};
    b = wav_encode(w);
    ASSERT_TRUE(wav_parse(b.data(), b.size(), &r, nullptr));
    EXPECT_EQ(r.samples, (std::vector<int32_t>{8388607, -8388608, 300000, -300000}));
}

// A file with an extensible fmt chunk, a LIST chunk of odd size before the data
// (padded to even) and 24-bit stereo samples.
TEST(Wav, AcceptsExtensibleFormatAndSkipsPaddedChunks) {
    std::vector<uint8_t> f = {'R', 'I', 'F', 'F', 0,   0,   0,   0,
                              'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    // Offset of the chunk's body: 16 bytes so far plus the 4-byte size field, which is filled in
    // at fmt - 4.
    const size_t fmt = f.size() + 4;
    f.resize(fmt + 40, 0);
    put32(f, fmt - 4, 40);
    put16(f, fmt, 0xFFFE);
    put16(f, fmt + 2, 2);
    put32(f, fmt + 4, 48000);
    // Two channels of three bytes make 6 bytes per frame, which is the block align and the factor
    // in the byte rate.
    put32(f, fmt + 8, 48000 * 6);
    put16(f, fmt + 12, 6);
    put16(f, fmt + 14, 24);
    // The extension's length: 18 bytes up to and including this field plus 22 give the chunk size
    // of 40.
    put16(f, fmt + 16, 22);
    put16(f, fmt + 18, 24);
    put32(f, fmt + 20, 3);
    const uint8_t guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    std::memcpy(&f[fmt + 24], guid, 16);
    // The size says 3 but four bytes follow. A reader that skips only three would look for the
    // next chunk one byte too early and miss the data.
    const char list[] = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    f.insert(f.end(), list, list + sizeof list);
    // Six bytes are one stereo frame, lowest byte first: 01 00 80 is -8388607 after sign extension
    // and FF FF 7F is 8388607.
    const char data[] = {'d', 'a',  't',  'a',        6,          0,          0,
                         0,   0x01, 0x00, (char)0x80, (char)0xFF, (char)0xFF, 0x7F};
    f.insert(f.end(), data, data + sizeof data);
    // The RIFF size can be set only now, when all chunks are in place.
    put32(f, 4, uint32_t(f.size() - 8));
    Wav r;
    std::string err;
    ASSERT_TRUE(wav_parse(f.data(), f.size(), &r, &err)) << err;
    EXPECT_EQ(r.rate, 48000);
    EXPECT_EQ(r.channels, 2);
    EXPECT_EQ(r.samples, (std::vector<int32_t>{-8388607, 8388607}));

    // A float sub-format is refused.
    f[fmt + 24] = 3;
    EXPECT_FALSE(wav_parse(f.data(), f.size(), &r, &err));
    EXPECT_NE(err.find("not integer PCM"), std::string::npos) << err;
}

TEST(Wav, StreamedDataSizeRunsToTheEndAndDropsAPartialFrame) {
    Wav w = make(16, 2, 5);
    std::vector<uint8_t> b = wav_encode(w);
    // A writer that cannot seek back leaves the data size at its maximum. The reader then has to
    // take the length from the bytes it was given.
    put32(b, 40, 0xFFFFFFFFu);
    // The 20 data bytes become 21. A frame has four bytes, so five frames are kept and the last
    // byte is dropped.
    b.push_back(0x12);  // half a sample frame at the end
    Wav r;
    std::string err;
    ASSERT_TRUE(wav_parse(b.data(), b.size(), &r, &err)) << err;
    EXPECT_EQ(r.samples, w.samples);
}

TEST(Wav, RejectsMalformedFilesWithAReason) {
    // Ten 16-bit mono frames: a 44-byte header and 20 data bytes. The mutations below rely on that
    // size and on the fixed header offsets, such as 20 for the format tag, 34 for the bits and 40
    // for the data size.
    const std::vector<uint8_t> good = wav_encode(make(16, 1, 10));
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*mutate)(std::vector<uint8_t>&);
        const char* reason;
    } cases[] = {
        {"empty", [](std::vector<uint8_t>& f) { f.clear(); }, "too short"},
        {"cut inside the header", [](std::vector<uint8_t>& f) { f.resize(30); }, "fmt"},
        {"RIFX", [](std::vector<uint8_t>& f) { f[3] = 'X'; }, "RIFF"},
        {"not WAVE", [](std::vector<uint8_t>& f) { f[8] = 'A'; }, "RIFF"},
        {"float samples", [](std::vector<uint8_t>& f) { put16(f, 20, 3); }, "format tag 3"},
        {"8-bit", [](std::vector<uint8_t>& f) { put16(f, 34, 8); }, "8-bit"},
        {"32-bit", [](std::vector<uint8_t>& f) { put16(f, 34, 32); }, "32-bit"},
        {"no channels", [](std::vector<uint8_t>& f) { put16(f, 22, 0); }, "0 channels"},
        {"three channels", [](std::vector<uint8_t>& f) { put16(f, 22, 3); }, "3 channels"},
        {"rate 0", [](std::vector<uint8_t>& f) { put32(f, 24, 0); }, "sample rate"},
        {"block align", [](std::vector<uint8_t>& f) { put16(f, 32, 4); }, "block align"},
        {"short fmt chunk", [](std::vector<uint8_t>& f) { put32(f, 16, 14); }, ""},
        {"truncated data", [](std::vector<uint8_t>& f) { f.resize(f.size() - 3); }, "truncated"},
        {"partial frame", [](std::vector<uint8_t>& f) { put32(f, 40, 19); }, "inside a sample"},
        {"no data chunk", [](std::vector<uint8_t>& f) { f[36] = 'x'; }, "no data"},
        {"no fmt chunk", [](std::vector<uint8_t>& f) { f[12] = 'x'; }, "no fmt"},
        {"oversized chunk", [](std::vector<uint8_t>& f) { put32(f, 16, 0x7FFFFFF0); },
         "past the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages a fresh copy, so the reason found belongs to that one change.
        std::vector<uint8_t> f = good;
        c.mutate(f);
        Wav r;
        std::string err;
        EXPECT_FALSE(wav_parse(f.data(), f.size(), &r, &err));
        EXPECT_FALSE(err.empty());
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    }
}

// Random bytes and random corruptions of a valid file never crash the reader,
// and whatever it accepts stays within the bytes it was given.
TEST(Wav, GarbageIsRejectedOrParsedWithinBounds) {
    const std::vector<uint8_t> good = wav_encode(make(24, 2, 40));
    // The fixed seed makes every run use the same bytes, so a failing round can be repeated.
    Rng rng(7);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> f;
        if (round % 3 == 0) {
            f.resize(rng.next() % 120);
            for (uint8_t& b : f) b = uint8_t(rng.next());
            // Half of the purely random rounds get a valid opening if they are long enough.
            // Without it nearly all of them would be refused at the first check and the chunk walk
            // would hardly be reached.
            if (f.size() >= 12 && round % 2) std::memcpy(f.data(), "RIFF\0\0\0\0WAVE", 12);
        } else {
            f = good;
            const int flips = 1 + int(rng.next() % 4);
            // Overwrites one to four bytes at random places. A place may be hit twice or get the
            // value it already had, so the file can also stay valid.
            for (int i = 0; i < flips; ++i) f[rng.next() % f.size()] = uint8_t(rng.next());
            // Cuts the damaged file to a random shorter length, possibly to nothing.
            if (round % 5 == 0) f.resize(rng.next() % f.size());
        }
        Wav r;
        std::string err;
        if (wav_parse(f.data(), f.size(), &r, &err)) {
            // The decoded samples cannot take more bytes than the whole input, whatever sizes the
            // damaged header claims.
            EXPECT_LE(r.samples.size() * size_t(r.bits / 8), f.size());
        } else {
            EXPECT_FALSE(err.empty());
        }
    }
}

}  // namespace
}  // namespace zhost
