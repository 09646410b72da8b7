// Inputs the host-record fuzzer once crashed on, run through the fuzz target's
// own entry in the normal suite (the sanitizer build checks every access).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(FuzzRegressions, EveryKeptInputRunsClean) {
    const std::filesystem::path dir =
        std::filesystem::path(ZOR_SOURCE_DIR) / "tests/fuzz/regressions";
    int inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << entry.path();
        ++inputs;
    }
    EXPECT_GE(inputs, 1);
}

}  // namespace
