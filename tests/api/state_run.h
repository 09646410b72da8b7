// A complete host run over every application mode: lifecycle, a short frame
// loop of both entries and a capture of everything the host can see (PCM, the
// host records and the log). The block-content test compares captures of
// runs whose memory block started out differently, the thread test captures
// of concurrent runs, and the memory-checker driver runs it on a block that
// was never written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zstate {

struct RunConfig {
    uint32_t mode = 0;
    int32_t rate = 16000;
    bool pcm24 = false;
    uint32_t frame_ms = 20;
    uint64_t tuning = 0;  // 0: neutral tuning; any other value seeds a random tuning
    int frames = 12;
    std::string name() const;
};

// Every mode at 8, 16 and 48 kHz, 16- and 24-bit I/O, the neutral tuning and
// `random_tunings` seeded random ones (and a 10 ms low-latency variant).
std::vector<RunConfig> all_configs(int random_tunings);

// How the memory block starts out.
enum class Block { kFilled, kUninitialised };

// What the host sees after each entry of each frame: the PCM areas, the host
// records with their pointer fields blanked, and the whole log buffer.
struct Capture {
    std::vector<uint8_t> bytes;
    // Byte offset of the start of every entry's snapshot, with its label.
    std::vector<std::pair<size_t, std::string>> marks;
    // The label of the snapshot that holds byte `at`, and the offset inside it.
    std::string where(size_t at) const;
};

// Runs one configuration. With Block::kFilled the block is first filled with
// `fill`; with Block::kUninitialised it is left as the allocator returned it.
Capture run(const RunConfig& cfg, Block how, unsigned char fill = 0);

// The first byte at which two captures differ, or -1 when they are equal.
long first_difference(const Capture& a, const Capture& b);

}  // namespace zstate
