// FIR kernels against a reference evaluated here from the filter equations:
// exact integer sums, floor division written out (no shifts), saturation to
// the stated widths. Streams are fed in several blocks to check the histories.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "dsp/fir.h"

namespace {

// Serves both as the word count of the data block and as the frame length of the sample kernels.
// The general block kernel aligns its stored sums to the end, word 959.
constexpr int32_t kFrame = 960;

// floor(a / 2^p) without relying on the shift of a negative value.
int64_t floor_div(int64_t a, int p) {
    const int64_t d = int64_t(1) << p;
    // Integer division truncates toward zero, so a negative value with a remainder needs one step
    // down: -5 with p = 1 gives q = -2 and remainder -1, hence -3.
    int64_t q = a / d;
    if (a % d != 0 && a < 0) --q;
    return q;
}
int64_t clamp64(int64_t v, int64_t lo, int64_t hi) {
    return std::min(hi, std::max(lo, v));
}
int32_t sat32(int64_t v) {
    // The clamp is done in 64 bits, so the narrowing cast never changes the value.
    return int32_t(clamp64(v, INT32_MIN, INT32_MAX));
}
int16_t sat16(int64_t v) {
    return int16_t(clamp64(v, INT16_MIN, INT16_MAX));
}

// Sample x[n] of a stream, zero before its start.
template <typename T>
int64_t at(const std::vector<T>& x, int64_t n) {
    // Negative positions read as zero, which matches a cleared history. There is no upper check: n
    // must lie inside the stream.
    return n < 0 ? 0 : x[size_t(n)];
}

std::vector<int16_t> random_q15(std::mt19937& rng, size_t n, int amp) {
    std::uniform_int_distribution<int> d(-amp, amp);
    std::vector<int16_t> v(n);
    // With amp = 32767 the draw never yields -32768, so that level is tested only where a test
    // sets it explicitly. The generator is shared by the caller, so an added draw changes all the
    // data that follow.
    for (auto& s : v) s = int16_t(std::clamp(d(rng), -32768, 32767));
    return v;
}

std::vector<int16_t> coefficients(std::mt19937& rng, int taps, bool symmetric, int amp) {
    auto c = random_q15(rng, size_t(taps), amp);
    if (symmetric) {
        // Copies the first half mirrored onto the second, so for 36 taps c[35] = c[0]; a middle
        // coefficient of an odd set stays as drawn. A symmetric set cannot reveal a reversed tap
        // order, which is why the cases mix both kinds.
        for (int k = 0; k < taps / 2; ++k) c[size_t(taps - 1 - k)] = c[size_t(k)];
    }
    return c;
}

// ---- block family reference ------------------------------------------------------
// Sum with the block orientation: coefficient taps - 1 meets the newest sample.
struct BlockRef {
    int64_t sum;  // saturated acc + 16384, the value of the data block
    int16_t y;
};
// Each sample is shifted down by s before its product, not the sum afterwards. With 36 taps k = 35
// meets x[n] and k = 0 meets x[n - 35].
BlockRef block_ref(const std::vector<int16_t>& x, int64_t n, const std::vector<int16_t>& c, int s) {
    const int64_t taps = int64_t(c.size());
    int64_t acc = 0;
    for (int64_t k = 0; k < taps; ++k)
        acc += c[size_t(k)] * floor_div(at(x, n - (taps - 1) + k), s);
    // The rounding constant is 16384 whatever the shift, and the sum is saturated before the
    // output is derived from it.
    const int32_t sum = sat32(acc + 16384);
    // The input already lost s bits, so 15 - s remain to be removed: 13 for s = 2, and none for s
    // = 15.
    return {sum, sat16(floor_div(sum, 15 - s))};
}

enum class Kernel { kGeneral, k90, k36, k12 };

void run_block(Kernel k, FIR_Q15_struct* f, const int16_t* in, int16_t* out, int32_t n, int s) {
    switch (k) {
        case Kernel::kGeneral:
            FIR_Q15(f, in, out, n, int16_t(s));
            break;
        case Kernel::k90:
            FIR_Q15_90tap(f, in, out, n, int16_t(s));
            break;
        case Kernel::k36:
            // This kernel and the 12-tap one receive no shift, so s is dropped here and matters
            // only to the reference.
            FIR_Q15_36tap(f, in, out, n);
            break;
        case Kernel::k12:
            FIR_Q15_12tap(f, in, out, n);
            break;
    }
}

struct BlockCase {
    const char* name;
    Kernel kernel;
    int taps;
    // Must be 2 for the 36- and 12-tap kernels, which have that shift built in; any other value
    // would make the reference disagree.
    int shift;
    bool symmetric;
    // Lengths of successive calls on one record, so each block filters on top of the history the
    // previous one left.
    std::vector<int32_t> blocks;
};

// GoogleTest finds this overload by argument lookup and prints the name in failure messages
// instead of a byte dump.
void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << c.name;
}

class BlockFamily : public ::testing::TestWithParam<BlockCase> {};

// Random stream through several blocks (odd sizes and in-place blocks included),
// starting from a history full of garbage that FIR_Q15_INIT must clear.
TEST_P(BlockFamily, MatchesReferenceAcrossBlocks) {
    const BlockCase& bc = GetParam();
    std::mt19937 rng(1234u + unsigned(bc.taps) * 7u + unsigned(bc.shift));
    const auto c = coefficients(rng, bc.taps, bc.symmetric, 6000);
    int32_t total = 0;
    int32_t longest = 0;
    for (int32_t b : bc.blocks) {
        total += b;
        longest = std::max(longest, b);
    }
    const auto x = random_q15(rng, size_t(total), 32767);

    // The longest block plus taps - 1 older samples is all the room the record needs: 960 + 1 =
    // 961 words for the two-tap case.
    std::vector<int16_t> hist(size_t(longest + bc.taps - 1), int16_t(0x5A5A));
    std::vector<int32_t> data(kFrame);
    FIR_Q15_struct f{};
    f.data = data.data();
    // The init is told the longest block, since counts above the given length are cut. It must
    // also leave the data pointer, set just before, untouched.
    EXPECT_EQ(FIR_Q15_INIT(&f, uint16_t(bc.taps), c.data(), hist.data(), uint32_t(longest)), 0);
    EXPECT_EQ(f.data, data.data());

    int32_t pos = 0;
    for (size_t b = 0; b < bc.blocks.size(); ++b) {
        const int32_t n = bc.blocks[b];
        std::fill(data.begin(), data.end(), INT32_MIN + 7);  // sentinel
        // A copy, because an in-place call overwrites its input while the reference still needs
        // the original x for later windows.
        std::vector<int16_t> buf(x.begin() + pos, x.begin() + pos + n);
        std::vector<int16_t> out(static_cast<size_t>(n));
        const bool in_place = b % 2 == 1;
        run_block(bc.kernel, &f, buf.data(), in_place ? buf.data() : out.data(), n, bc.shift);
        const std::vector<int16_t>& y = in_place ? buf : out;

        // The general kernel stores whole groups of four at the end of the data block: n = 7
        // stores 4 sums in words 956 to 959, and n = 3 stores none. The 90-tap kernel stores all n
        // from word 0.
        const int32_t stored = bc.kernel == Kernel::kGeneral ? (n / 4) * 4 : n;
        const int32_t base = bc.kernel == Kernel::kGeneral ? kFrame - stored : 0;
        for (int32_t i = 0; i < n; ++i) {
            // Indexed by position in the whole stream, so the first windows of a block reach back
            // into earlier blocks and test the carried history.
            const BlockRef r = block_ref(x, pos + i, c, bc.shift);
            ASSERT_EQ(y[size_t(i)], r.y) << "block " << b << " sample " << i;
            const bool keeps = bc.kernel == Kernel::kGeneral || bc.kernel == Kernel::k90;
            if (keeps && i < stored) {
                ASSERT_EQ(data[size_t(base + i)], r.sum) << "block " << b << " sample " << i;
            }
        }
        // Words outside the stored range keep the sentinel.
        for (int32_t w = 0; w < kFrame; ++w) {
            const bool written = (bc.kernel == Kernel::kGeneral || bc.kernel == Kernel::k90) &&
                                 w >= base && w < base + stored;
            if (!written) {
                ASSERT_EQ(data[size_t(w)], INT32_MIN + 7) << "word " << w;
            }
        }
        pos += n;
    }
}

// The names become test name suffixes, so they must be unique and made of letters, digits or
// underscores. With shift 15 a sample is reduced to 0 or -1 before its product, the extreme of the
// allowed range.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockFamily,
    ::testing::Values(BlockCase{"general2s0", Kernel::kGeneral, 2, 0, false, {7, 960, 1, 13}},
                      BlockCase{"general8s3", Kernel::kGeneral, 8, 3, false, {960, 5, 4, 3, 100}},
                      BlockCase{"general10s15", Kernel::kGeneral, 10, 15, true, {11, 960, 2}},
                      BlockCase{"general90s0sym", Kernel::kGeneral, 90, 0, true, {960, 7, 960}},
                      BlockCase{"general90s2asym", Kernel::kGeneral, 90, 2, false, {13, 960, 960}},
                      BlockCase{"taps90s0", Kernel::k90, 90, 0, false, {960, 960, 2, 10}},
                      BlockCase{"taps90s4sym", Kernel::k90, 90, 4, true, {960, 60, 960}},
                      BlockCase{"taps36", Kernel::k36, 36, 2, false, {60, 60, 2, 960}},
                      BlockCase{"taps36sym", Kernel::k36, 36, 2, true, {60, 14, 60}},
                      BlockCase{"taps12", Kernel::k12, 12, 2, false, {60, 2, 320, 6}}),
    [](const ::testing::TestParamInfo<BlockCase>& p) { return std::string(p.param.name); });

// ---- worked block cases --------------------------------------------------------
struct BlockRig {
    explicit BlockRig(int taps, int32_t block = kFrame)
        : coef(size_t(taps), 0), hist(size_t(block + taps - 1)), data(kFrame, 0x11111111) {
        // The init keeps pointers into the vectors, so a test may edit coefficients in place
        // afterwards. Assigning a whole vector to coef can replace its buffer, and
        // fir.coefficients must then be set again. A copied rig would still point into the
        // original.
        FIR_Q15_INIT(&fir, uint16_t(taps), coef.data(), hist.data(), uint32_t(block));
        fir.data = data.data();
    }
    std::vector<int16_t> coef;
    std::vector<int16_t> hist;
    std::vector<int32_t> data;
    FIR_Q15_struct fir{};
};

TEST(BlockFamilyEdges, RoundingConstantOfTheShiftedPath) {
    BlockRig r36(36);
    const auto x = std::vector<int16_t>(60, 12345);
    std::vector<int16_t> y(60);
    // Only the rounding is left: 16384 / 2^13 = 2 with shift 2, against 16384 / 2^15 = 0 with
    // shift 0 below.
    FIR_Q15_36tap(&r36.fir, x.data(), y.data(), 60);
    for (int16_t v : y) EXPECT_EQ(v, 2);  // zero coefficients, shift 2

    BlockRig rg(36);
    FIR_Q15(&rg.fir, x.data(), y.data(), 60, 0);
    for (int16_t v : y) EXPECT_EQ(v, 0);  // zero coefficients, shift 0
}

TEST(BlockFamilyEdges, NewestTapAloneCarriesTheInput) {
    BlockRig r(36);
    // 1000 is shifted to 250, and 250 x 32767 + 16384 = 8208134; divided by 8192 and floored this
    // is 1001, not 1000.
    r.coef[35] = 32767;
    const auto x = std::vector<int16_t>(60, 1000);
    std::vector<int16_t> y(60);
    FIR_Q15_36tap(&r.fir, x.data(), y.data(), 60);
    for (int16_t v : y) EXPECT_EQ(v, 1001);
}

TEST(BlockFamilyEdges, GeneralKernelStoresOnlyWholeGroupsOfFour) {
    BlockRig r(8);
    for (int k = 0; k < 8; ++k) r.coef[size_t(k)] = int16_t(1000 * (k + 1));
    const std::vector<int16_t> x = {100, -200, 300, -400, 500, -600, 700};
    std::vector<int16_t> y(7);
    FIR_Q15(&r.fir, x.data(), y.data(), 7, 1);
    for (int w = 0; w < kFrame; ++w) {
        if (w >= 956) {
            // Word 956 holds the sum for sample 0 and word 959 the one for sample 3; samples 4 to
            // 6 give outputs but no stored sums.
            EXPECT_EQ(r.data[size_t(w)], block_ref(x, w - 956, r.coef, 1).sum);
        } else {
            EXPECT_EQ(r.data[size_t(w)], 0x11111111) << w;
        }
    }
    // The three singly filtered samples entered the history shifted like the rest.
    for (int k = 0; k < 7; ++k) EXPECT_EQ(r.hist[size_t(k)], floor_div(x[size_t(k)], 1));
}

// The 32-bit sum is exact whenever the result fits, even if a running partial
// sum would not (no per-addition clipping).
TEST(BlockFamilyEdges, PartialSumOverflowCancels) {
    BlockRig r(4);
    r.coef = {-32767, -32767, 32767, 32767};
    // The assignment above may have moved the coefficients, so the record is pointed at them
    // again.
    r.fir.coefficients = r.coef.data();
    const std::vector<int16_t> x(8, -32768);
    std::vector<int16_t> y(8);
    FIR_Q15(&r.fir, x.data(), y.data(), 8, 0);
    // From sample 3 on the window is full: the sum is 0 + 16384.
    for (int n = 3; n < 8; ++n) {
        EXPECT_EQ(y[size_t(n)], 0);
        // Eight samples fill words 952 to 959, so sample 3 is found in word 955.
        EXPECT_EQ(r.data[size_t(kFrame - 8 + n)], 16384);
    }
}

TEST(BlockFamilyEdges, SaturatesSumAndOutput) {
    for (int16_t level : {int16_t(32767), int16_t(-32768)}) {
        BlockRig r(90);
        // Filled in place, so the pointer taken by the init stays valid and needs no update.
        std::fill(r.coef.begin(), r.coef.end(), int16_t(32767));
        const std::vector<int16_t> x(kFrame, level);
        std::vector<int16_t> y(kFrame);
        FIR_Q15_90tap(&r.fir, x.data(), y.data(), kFrame, 0);
        // From sample 89 the whole window is full scale: far beyond 32 bits.
        for (int n = 89; n < kFrame; ++n) {
            // The output comes from the saturated sum: INT32_MAX / 2^15 floors to 65535 and
            // INT32_MIN / 2^15 is -65536, so both must be clamped a second time to 16 bits.
            ASSERT_EQ(y[size_t(n)], level > 0 ? 32767 : -32768);
            ASSERT_EQ(r.data[size_t(n)], level > 0 ? INT32_MAX : INT32_MIN);
        }
        BlockRig r36(36);
        std::fill(r36.coef.begin(), r36.coef.end(), int16_t(32767));
        FIR_Q15_36tap(&r36.fir, x.data(), y.data(), kFrame);
        for (int n = 35; n < kFrame; ++n) ASSERT_EQ(y[size_t(n)], level > 0 ? 32767 : -32768);
    }
}

// Shift counts outside 0..15 act as the nearest valid count.
TEST(BlockFamilyEdges, ShiftCountIsClamped) {
    std::mt19937 rng(7);
    const auto x = random_q15(rng, 64, 32767);
    for (auto [given, used] : {std::pair<int, int>{20, 15}, {-3, 0}}) {
        BlockRig a(10), b(10);
        // Both rigs get the same coefficients, so the shift argument is the only difference
        // between the two runs.
        a.coef = b.coef = coefficients(rng, 10, false, 8000);
        a.fir.coefficients = a.coef.data();
        b.fir.coefficients = b.coef.data();
        std::vector<int16_t> ya(64), yb(64);
        FIR_Q15(&a.fir, x.data(), ya.data(), 64, int16_t(given));
        FIR_Q15(&b.fir, x.data(), yb.data(), 64, int16_t(used));
        EXPECT_EQ(ya, yb) << given;
        // Comparing the stored sums as well shows that the clamped count is used for the input
        // shift, even where the outputs would happen to agree.
        EXPECT_EQ(a.data, b.data) << given;
    }
}

// A block longer than the 960-word data block keeps the sums that fit, ending at
// word 959, and writes nothing outside it; without a data block nothing is stored.
TEST(BlockFamilyEdges, DataBlockBounds) {
    constexpr int32_t kLong = 968;
    std::mt19937 rng(9);
    const auto x = random_q15(rng, kLong, 20000);
    // The rig is sized for 968 samples; with the default of 960 the count would be cut and the
    // overlong block never tested.
    BlockRig r(6, kLong);
    r.coef = coefficients(rng, 6, false, 9000);
    r.fir.coefficients = r.coef.data();
    std::vector<int32_t> guarded(kFrame + 32, 0x2222);
    // Leaves 16 guard words on either side of the 960 that the kernel may write.
    r.fir.data = guarded.data() + 16;
    std::vector<int16_t> y(kLong);
    FIR_Q15(&r.fir, x.data(), y.data(), kLong, 0);
    for (int w = 0; w < 16; ++w) {
        EXPECT_EQ(guarded[size_t(w)], 0x2222);
        EXPECT_EQ(guarded[size_t(16 + kFrame + w)], 0x2222);
    }
    for (int w = 0; w < kFrame; ++w) {
        // The first 968 - 960 = 8 sums have no place, so word w belongs to sample w + 8.
        ASSERT_EQ(r.fir.data[w], block_ref(x, w + kLong - kFrame, r.coef, 0).sum);
    }

    BlockRig n(90);
    n.coef = coefficients(rng, 90, true, 3000);
    n.fir.coefficients = n.coef.data();
    // A null data pointer is a valid setup: the outputs must still be right. The general and the
    // 90-tap kernel are both run this way on the same coefficients and must agree.
    n.fir.data = nullptr;
    std::vector<int16_t> y1(kFrame), y2(kFrame);
    FIR_Q15(&n.fir, x.data(), y1.data(), kFrame, 0);
    BlockRig n2(90);
    n2.coef = n.coef;
    n2.fir.coefficients = n2.coef.data();
    n2.fir.data = nullptr;
    FIR_Q15_90tap(&n2.fir, x.data(), y2.data(), kFrame, 0);
    for (int i = 0; i < kFrame; ++i) ASSERT_EQ(y1[size_t(i)], block_ref(x, i, n.coef, 0).y);
    EXPECT_EQ(y1, y2);
}

// ---- sample family -------------------------------------------------------------------
// Sum with the sample orientation: coefficient 0 meets the newest sample.
template <typename T>
int64_t sample_sum(const std::vector<T>& x, int64_t n, const std::vector<int16_t>& c) {
    int64_t acc = 0;
    // Returns the exact sum with no input shift, rounding or clamping, because the sample kernels
    // differ in these steps and each test applies its own.
    for (size_t k = 0; k < c.size(); ++k) acc += c[k] * at(x, n - int64_t(k));
    return acc;
}

struct SampleCase {
    int taps;
    bool symmetric;
};

void PrintTo(const SampleCase& c, std::ostream* os) {
    *os << c.taps << (c.symmetric ? " taps, symmetric" : " taps");
}

class WideFamily : public ::testing::TestWithParam<SampleCase> {};

TEST_P(WideFamily, Q23MatchesReferenceAcrossFrames) {
    const SampleCase sc = GetParam();
    std::mt19937 rng(55u + unsigned(sc.taps));
    const auto c = coefficients(rng, sc.taps, sc.symmetric, 32767);
    // The full signed 24-bit range, -8388608 to 8388607, carried in 32-bit words.
    std::uniform_int_distribution<int32_t> d(-(1 << 23), (1 << 23) - 1);
    std::vector<int32_t> x(3 * kFrame);
    for (auto& v : x) v = d(rng);

    // No init function is used in this family, so the caller supplies a zeroed history for the
    // start of a stream.
    std::vector<int32_t> hist(size_t(sc.taps + 2), 0);
    hist.back() = 0x3333;  // guard after the taps + 1 entries
    for (int f = 0; f < 3; ++f) {
        std::vector<int32_t> buf(x.begin() + f * kFrame, x.begin() + (f + 1) * kFrame);
        EXPECT_EQ(fir_48K_Q23(buf.data(), c.data(), hist.data(), sc.taps), buf.data());
        for (int i = 0; i < kFrame; ++i) {
            const int64_t n = int64_t(f) * kFrame + i;
            // Rounding and shifting come first and saturation last, unlike the block family, which
            // saturates the sum before the shift.
            ASSERT_EQ(buf[size_t(i)], sat32(floor_div(sample_sum(x, n, c) + 16384, 15)))
                << "frame " << f << " sample " << i;
        }
        // History: taps + 1 input samples, newest first.
        for (int k = 0; k <= sc.taps; ++k) {
            // Entry 0 is the last sample of the frame just filtered: after frame 0 it is x[959],
            // and entry 1 is x[958].
            ASSERT_EQ(hist[size_t(k)], at(x, int64_t(f + 1) * kFrame - 1 - k)) << k;
        }
        ASSERT_EQ(hist.back(), 0x3333);
    }
}

TEST_P(WideFamily, Q15MatchesReferenceAcrossFrames) {
    const SampleCase sc = GetParam();
    std::mt19937 rng(77u + unsigned(sc.taps));
    const auto c = coefficients(rng, sc.taps, sc.symmetric, 32767);
    const auto x = random_q15(rng, 2 * kFrame, 32767);
    std::vector<int16_t> hist(size_t(sc.taps + 1), 0);
    for (int f = 0; f < 2; ++f) {
        const int16_t* in = x.data() + f * kFrame;
        std::vector<int16_t> y16(kFrame);
        std::vector<int32_t> y32(kFrame);
        // The value 12345 does not enter the reference, so the outputs must not depend on it. The
        // return value is the input pointer.
        EXPECT_EQ(fir_48K_Q15(in, c.data(), hist.data(), sc.taps, y16.data(), 12345, y32.data()),
                  in);
        for (int i = 0; i < kFrame; ++i) {
            const int64_t s = sample_sum(x, int64_t(f) * kFrame + i, c);
            ASSERT_EQ(y32[size_t(i)], sat32(s + 16384));
            // The 16-bit output keeps the low 16 bits (two's complement wrap).
            const int32_t wide = sat32(floor_div(s + 16384, 15));
            const int32_t low = wide & 0xFFFF;
            ASSERT_EQ(y16[size_t(i)], low >= 32768 ? low - 65536 : low) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Taps, WideFamily,
                         ::testing::Values(SampleCase{90, true}, SampleCase{90, false},
                                           SampleCase{31, false}, SampleCase{1, false}));

struct ShiftedCase {
    const char* name;
    // The arguments are the samples, filtered in place, then the coefficients and the history.
    void (*kernel)(int16_t*, const int16_t*, int16_t*);
    int taps;
    // The kernel takes neither length nor tap count, so these fields must match what it has built
    // in.
    int32_t len;
    bool symmetric;
};

void PrintTo(const ShiftedCase& c, std::ostream* os) {
    *os << c.name;
}

class ShiftedFamily : public ::testing::TestWithParam<ShiftedCase> {};

// Output floor(sum(c * (x >> 2)) / 8192) + 2, saturated; newest-first history of
// the shifted input.
TEST_P(ShiftedFamily, MatchesReferenceAcrossFrames) {
    const ShiftedCase sc = GetParam();
    std::mt19937 rng(99u + unsigned(sc.taps) + unsigned(sc.len));
    const auto c = coefficients(rng, sc.taps, sc.symmetric, 32767);
    const auto x = random_q15(rng, size_t(4 * sc.len), 32767);
    std::vector<int16_t> shifted(x.size());
    // The reference filters a stream shifted in advance, with floor rounding: -5 becomes -2. The
    // history is checked against this stream too, since the kernel stores shifted samples.
    for (size_t i = 0; i < x.size(); ++i) shifted[i] = int16_t(floor_div(x[i], 2));

    std::vector<int16_t> hist(size_t(sc.taps + 1), 0);
    hist.back() = 0x4444;
    for (int f = 0; f < 4; ++f) {
        std::vector<int16_t> buf(x.begin() + f * sc.len, x.begin() + (f + 1) * sc.len);
        sc.kernel(buf.data(), c.data(), hist.data());
        for (int32_t i = 0; i < sc.len; ++i) {
            const int64_t n = int64_t(f) * sc.len + i;
            // Adding 2 after the shift equals adding 16384 before it, as 16384 is exactly 2 x
            // 8192. This is why these kernels can match the block family at shift 2.
            ASSERT_EQ(buf[size_t(i)], sat16(floor_div(sample_sum(shifted, n, c), 13) + 2))
                << "frame " << f << " sample " << i;
        }
        // Only taps entries are kept here, one fewer than in the Q23 history, so the guard word
        // follows directly.
        for (int k = 0; k < sc.taps; ++k) {
            ASSERT_EQ(hist[size_t(k)], at(shifted, int64_t(f + 1) * sc.len - 1 - k));
        }
        ASSERT_EQ(hist.back(), 0x4444);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, ShiftedFamily,
    ::testing::Values(ShiftedCase{"t90", fir_48K_90tap, 90, kFrame, false},
                      ShiftedCase{"t90sym", fir_48K_90tap, 90, kFrame, true},
                      ShiftedCase{"t36len60", fir_48K_60pt_36tap, 36, 60, false},
                      ShiftedCase{"t36len960", fir_48K_960pt_36tap, 36, kFrame, true}),
    [](const ::testing::TestParamInfo<ShiftedCase>& p) { return std::string(p.param.name); });

TEST(SampleFamilyEdges, Q23SingleTaps) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int32_t> d(-(1 << 23), (1 << 23) - 1);
    std::vector<int32_t> x(2 * kFrame);
    for (auto& v : x) v = d(rng);

    std::vector<int16_t> half(90, 0);
    half[0] = 16384;
    std::vector<int32_t> hist(91, 0);
    std::vector<int32_t> buf(x.begin(), x.begin() + kFrame);
    fir_48K_Q23(buf.data(), half.data(), hist.data(), 90);
    // The product plus rounding is (x + 1) x 16384, which leaves floor((x + 1) / 2): 5 gives 3 and
    // -5 gives -2.
    for (int i = 0; i < kFrame; ++i) ASSERT_EQ(buf[size_t(i)], floor_div(x[size_t(i)] + 1, 1));

    std::vector<int16_t> delay(90, 0);
    delay[1] = 32767;
    // The first run left its samples in the history; without the reset they would leak into sample
    // 0 of the delayed stream.
    std::fill(hist.begin(), hist.end(), 0);
    for (int f = 0; f < 2; ++f) {
        std::vector<int32_t> b(x.begin() + f * kFrame, x.begin() + (f + 1) * kFrame);
        fir_48K_Q23(b.data(), delay.data(), hist.data(), 90);
        for (int i = 0; i < kFrame; ++i) {
            // For sample 0 of the second frame this is x[959], which the kernel can only get from
            // the history.
            const int64_t prev = at(x, int64_t(f) * kFrame + i - 1);
            ASSERT_EQ(b[size_t(i)], floor_div(prev * 32767 + 16384, 15)) << f << " " << i;
        }
    }

    std::vector<int32_t> zero(kFrame, 0);
    std::fill(hist.begin(), hist.end(), 0);
    fir_48K_Q23(zero.data(), delay.data(), hist.data(), 90);
    // The rounding alone vanishes, 16384 / 32768 flooring to 0, whereas the shifted kernels give 2
    // for silence.
    for (int32_t v : zero) ASSERT_EQ(v, 0);
}

TEST(SampleFamilyEdges, ShiftedNewestTapCarriesTheInput) {
    std::vector<int16_t> c(90, 0), hist(90, 0), buf(kFrame, 4000);
    c[0] = 32767;
    fir_48K_90tap(buf.data(), c.data(), hist.data());
    // 4000 is shifted to 1000, and 1000 x 32767 / 8192 floors to 3999; the added 2 makes 4001.
    for (int16_t v : buf) ASSERT_EQ(v, 4001);
}

TEST(SampleFamilyEdges, Saturation) {
    std::vector<int16_t> c(90, 32767);
    for (int16_t level : {int16_t(32767), int16_t(-32768)}) {
        std::vector<int16_t> hist(90, 0), buf(kFrame, level);
        fir_48K_90tap(buf.data(), c.data(), hist.data());
        for (int n = 89; n < kFrame; ++n) ASSERT_EQ(buf[size_t(n)], level > 0 ? 32767 : -32768);
    }
    // These levels go beyond 24 bits on purpose: the result is near 90 times the input and has to
    // clamp at the 32-bit limits.
    for (int32_t level : {INT32_MAX, INT32_MIN}) {
        std::vector<int32_t> hist(91, 0), buf(kFrame, level);
        fir_48K_Q23(buf.data(), c.data(), hist.data(), 90);
        for (int n = 89; n < kFrame; ++n) ASSERT_EQ(buf[size_t(n)], level);
    }
    std::vector<int16_t> hist(91, 0), in(kFrame, 32767), y16(kFrame);
    std::vector<int32_t> y32(kFrame);
    fir_48K_Q15(in.data(), c.data(), hist.data(), 90, y16.data(), 0, y32.data());
    for (int n = 89; n < kFrame; ++n) ASSERT_EQ(y32[size_t(n)], INT32_MAX);

    // Two taps of 32767 on a constant 30000: the filtered value 59998 does not
    // fit 16 bits and the 16-bit output wraps to 59998 - 65536.
    std::vector<int16_t> two(2, 32767), h2(3, 0), x2(kFrame, 30000);
    fir_48K_Q15(x2.data(), two.data(), h2.data(), 2, y16.data(), 0, y32.data());
    const int64_t wide = floor_div(2 * int64_t(32767) * 30000 + 16384, 15);
    ASSERT_EQ(wide, 59998);
    // Starts at sample 1 because sample 0 meets only one tap and gives 29999, which fits. From
    // there on the output is 59998 - 65536 = -5538.
    for (int n = 1; n < kFrame; ++n) ASSERT_EQ(y16[size_t(n)], wide - 65536);
}

// ---- the two families side by side -------------------------------------------------
// Symmetric sets: block and sample kernels give the same outputs sample for
// sample. Asymmetric sets: the block family with the reversed set does.
TEST(FamilyEquivalence, BlockAndSampleKernelsAgree) {
    std::mt19937 rng(2024);
    for (bool symmetric : {true, false}) {
        const auto c90 = coefficients(rng, 90, symmetric, 12000);
        const auto c36 = coefficients(rng, 36, symmetric, 20000);
        auto r90 = c90, r36 = c36;
        if (!symmetric) {
            // The block family pairs its last coefficient with the newest sample and the sample
            // family its first, so reversing the set makes the two sums identical.
            std::reverse(r90.begin(), r90.end());
            std::reverse(r36.begin(), r36.end());
        }
        const auto x = random_q15(rng, 2 * kFrame, 32767);
        // On overflow the block kernels clamp to 16 bits while fir_48K_Q15 wraps, so they can
        // agree only where the result fits.
        const auto quiet = random_q15(rng, 2 * kFrame, 3000);  // keeps 16-bit outputs in range

        BlockRig b90(90), b36(36), b36s(36, 60), bq(90);
        b90.coef = r90;
        bq.coef = r90;
        b36.coef = r36;
        b36s.coef = r36;
        for (BlockRig* r : {&b90, &b36, &b36s, &bq}) r->fir.coefficients = r->coef.data();
        // The histories follow each kernel's own size: taps entries for the shifted kernels, taps
        // + 1 for fir_48K_Q15.
        std::vector<int16_t> h90(90, 0), h36(36, 0), h36s(36, 0), hq(91, 0);

        for (int f = 0; f < 2; ++f) {
            const int16_t* in = x.data() + f * kFrame;
            std::vector<int16_t> yb(kFrame), ys(in, in + kFrame);
            // Shift 2 reproduces the fixed input shift of fir_48K_90tap; the 36-tap block kernel
            // has the same shift built in.
            FIR_Q15_90tap(&b90.fir, in, yb.data(), kFrame, 2);
            fir_48K_90tap(ys.data(), c90.data(), h90.data());
            ASSERT_EQ(yb, ys) << "90 taps, frame " << f << " symmetric " << symmetric;

            ys.assign(in, in + kFrame);
            FIR_Q15_36tap(&b36.fir, in, yb.data(), kFrame);
            fir_48K_960pt_36tap(ys.data(), c36.data(), h36.data());
            ASSERT_EQ(yb, ys) << "36 taps, frame " << f;

            ys.assign(in, in + kFrame);
            // Sixteen pieces of 60 make up the frame, and both sides carry their history from
            // piece to piece and on into the next frame.
            for (int p = 0; p < kFrame; p += 60) {
                FIR_Q15_36tap(&b36s.fir, in + p, yb.data() + p, 60);
                fir_48K_60pt_36tap(ys.data() + p, c36.data(), h36s.data());
            }
            ASSERT_EQ(yb, ys) << "36 taps in 60-sample blocks, frame " << f;

            const int16_t* q = quiet.data() + f * kFrame;
            std::vector<int16_t> y16(kFrame);
            std::vector<int32_t> y32(kFrame);
            FIR_Q15_90tap(&bq.fir, q, yb.data(), kFrame, 0);
            fir_48K_Q15(q, c90.data(), hq.data(), 90, y16.data(), 0, y32.data());
            ASSERT_EQ(yb, y16) << "16-bit outputs, frame " << f;
            // With shift 0 both hold the saturated sum plus 16384, and the 90-tap kernel stores
            // from word 0, so whole frames compare directly.
            ASSERT_EQ(bq.data, y32) << "32-bit sums, frame " << f;
        }
    }
}

}  // namespace

namespace {

// A record never lets a kernel past the history its init sized: counts beyond the
// block length are cut, and a fixed-tap kernel on a record set up for fewer taps
// processes only the samples its window still finds inside that history.
TEST(BlockFamilyEdges, CountsAreHeldToTheRecordsHistory) {
    constexpr int32_t kBlock = 40;
    // The record owns the first 40 + 12 - 1 = 51 words; the 64 after them are guards that must
    // keep 0x3333.
    std::vector<int16_t> hist(kBlock + 12 - 1 + 64, 0x3333);
    // Sized for the widest kernel called below, although the record is set up for 12 taps.
    std::vector<int16_t> coef(90, 1000);
    FIR_Q15_struct fir{};
    FIR_Q15_INIT(&fir, 12, coef.data(), hist.data(), kBlock);
    EXPECT_EQ(fir.block_len, uint32_t(kBlock));
    std::vector<int16_t> x(200, 1234), y(200, -7);
    // Of the 200 samples asked for, 40 are filtered; the outputs from index 40 on must keep their
    // -7.
    FIR_Q15(&fir, x.data(), y.data(), 200, 0);
    for (size_t i = kBlock + 11; i < hist.size(); ++i) ASSERT_EQ(hist[i], 0x3333) << i;
    for (size_t i = kBlock; i < y.size(); ++i) ASSERT_EQ(y[i], -7) << "output " << i;

    FIR_Q15_INIT(&fir, 12, coef.data(), hist.data(), kBlock);
    std::fill(y.begin(), y.end(), int16_t(-7));
    // A 36-tap window needs 35 older words, and 51 - 35 = 16 windows fit into the history.
    FIR_Q15_36tap(&fir, x.data(), y.data(), 200);  // room for 40 + 12 - 36 = 16 samples
    for (size_t i = kBlock + 11; i < hist.size(); ++i) ASSERT_EQ(hist[i], 0x3333) << i;
    for (size_t i = 16; i < y.size(); ++i) ASSERT_EQ(y[i], -7) << "output " << i;
    // Here the room would be 40 + 12 - 90 = -38, a negative count that must be treated as zero.
    FIR_Q15_90tap(&fir, x.data(), y.data(), 200, 0);  // no room at all: nothing happens
    for (size_t i = kBlock + 11; i < hist.size(); ++i) ASSERT_EQ(hist[i], 0x3333) << i;
}

}  // namespace
