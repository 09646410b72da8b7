/*
 * Runs the two loop-back echo cancellers, the whistle one on the uplink ring and the downlink one
 * on its own, and checks what their resets build from the uplink canceller's records. Tests set
 * parameter words on a host, plant odd values in the records, call resets or frame entries, then
 * compare fields, bytes or whole sample streams. The uplink reset has to come before the loop-back
 * resets, because those copy its records and then relink the pointers to the instance's own
 * storage. Each ring holds past output: a frame is read at the reader, then a new one is stored at
 * the writer.
 */
#include "aec/aec_loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "aec/aec_filter_arrays.h"
#include "aec/aec_lifecycle.h"
#include "api/lifecycle_fixture.h"
#include "core/module_api.h"
#include "epl/epl.h"
#include "mainroutine/mr_struct.h"
#include "param/param_parser.h"

namespace {

using Calls = std::vector<std::string>;

constexpr uint16_t kFeBypass = 0x8000;         // word 3 bit 15: front end bypassed
constexpr uint16_t kWhistleOnBit = 0x200;      // word 3 bit 9
constexpr uint16_t kDownlinkOnBit = 0x80;      // word 4 bit 7
constexpr uint16_t kUlDrcFlat = 0x1000;        // word 4 bits 12-13: uplink DRC at 0 dB
constexpr uint16_t kUlFirOff = 0x8;            // word 10 bit 3: no uplink DRC FIR
// Multiplying before dividing matters in integers: 2048 x 5 = 10240, and 10240 / 8 = 1280 exactly,
// whereas 5 / 8 taken first would be 0.
constexpr uint16_t kAgcZeroDb = 2048 * 5 / 8;  // 0 dB Q11 gain x 5/8
// The indices run from 0 to 15999 and then wrap. At 16 samples per millisecond this is one second,
// or 50 frames of 320. The buffer itself is longer than this ring part.
constexpr int kRing = 16000;
// One part of the long-filter store: 16 bands x 2 arrays of 56 complex taps.
constexpr size_t kStorePart = sizeof(BT_EC_struct) / 3;

// A call-mode host whose shared tables are put back after each test (every
// uplink reset rewrites them).
struct Loopback : ::testing::Test {
    // Owns the host and with it the context, so replacing or dropping it ends the life of every
    // pointer taken through c().
    std::unique_ptr<testhost::Host> h;
    // The size of this array sets how many bytes are copied in both directions, so it has to match
    // the 17 entries of the shared bias table.
    uint16_t saved_bias[17] = {};
    uint16_t saved_add_taps = 0;

    void SetUp() override {
        // The shared values are saved before any host exists, so a reset in the test body cannot
        // reach the saved copy. TearDown puts them back even after a failed assertion.
        std::memcpy(saved_bias, sb_pwr_bias, sizeof saved_bias);
        saved_add_taps = num_taps_additional_shadow;
        new_host();
    }
    // A fresh host; the uplink settings that the uplink canceller's own parameter
    // update writes start as a zero parameter word would leave them.
    void new_host() {
        // Assigning here destroys the previous host. Tests that call this in a loop must fetch
        // c(), and any reference into it, again afterwards.
        h = std::make_unique<testhost::Host>(ENH_MODE_SPEECH_16K);
        c()->long_filter_on = 0;
        c()->whistle_init_delay = 0;
    }
    void TearDown() override {
        std::memcpy(sb_pwr_bias, saved_bias, sizeof saved_bias);
        num_taps_additional_shadow = saved_add_taps;
    }
    SCH_ctx* c() { return h->ctx(); }
    // Both loop-back cancellers switched on through the parameter words.
    void start_both_on() {
        // A write replaces the whole word, so the bypass bit has to be repeated each time a test
        // changes the whistle bit. Word 3 becomes 0x8200 here.
        h->word(3, kFeBypass | kWhistleOnBit);
        h->word(4, kDownlinkOnBit);
        h->start();
    }
    // The uplink reset, then the two loop-back resets in the lifecycle's order.
    void reset_all() {
        // This goes first because both loop-back resets copy from c()->aec and c()->aec2; run
        // later, it would leave the instances with settings from before the reset.
        ENH_API_Reset_AEC(c());
        ENH_API_Reset_AEC2(c());
        ENH_API_Init_whistle_MR(c());
        ENH_API_Reset_whistle_AEC(c());
        ENH_API_Reset_DL_AEC(c());
    }
};

// Tells whether a whole extent lies in one block. The end may touch the block's end but not pass
// it, so 224 bytes starting 200 before the end are rejected.
bool inside(const void* p, size_t bytes, const void* base, size_t size) {
    // The comparison is done on integers because ordering pointers into unrelated objects has no
    // specified result in C++.
    const auto a = reinterpret_cast<uintptr_t>(p);
    const auto b = reinterpret_cast<uintptr_t>(base);
    return p != nullptr && a >= b && a + bytes <= b + size;
}

// The storage one loop-back instance may reach through its pointers.
struct Owned {
    const AEC_struct* aec;
    const AEC2_struct* aec2;
    const void* bt_half;
    const whistle_delay_struct* ring;
    // The extent has to fit completely into one of the four regions. A range that starts in one
    // region and runs on into a neighbour fails, even if both belong to the instance.
    bool holds(const void* p, size_t bytes) const {
        return inside(p, bytes, aec, sizeof *aec) || inside(p, bytes, aec2, sizeof *aec2) ||
               inside(p, bytes, bt_half, kStorePart) || inside(p, bytes, ring, sizeof *ring);
    }
};

// Every pointer of an instance, with the extent it is used over.
void expect_pointers_owned(const AEC_struct* a, const Owned& own, const char* who) {
    // The full 56 taps are required for the long-filter arrays whatever tap count the filter
    // records hold, since a later reset may use the whole array.
    constexpr size_t kLong = AEC_LONG_TAPS * sizeof(aec_cplx16);
    for (int k = 0; k < AEC_NUM_BANDS; ++k) {
        EXPECT_TRUE(own.holds(a->band_hist[k], kLong)) << who << " band_hist " << k;
        EXPECT_TRUE(own.holds(a->band_coef[k], kLong)) << who << " band_coef " << k;
    }
    EXPECT_TRUE(own.holds(a->shadow_hist, kLong)) << who;
    EXPECT_TRUE(own.holds(a->shadow_coef, kLong)) << who;
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(own.holds(a->add_shadow_hist[i], kLong)) << who << " add_shadow " << i;
        EXPECT_TRUE(own.holds(a->add_shadow_coef[i], kLong)) << who << " add_shadow " << i;
    }
    for (int ch = 0; ch < AEC_EST_CHANNELS; ++ch) {
        EXPECT_TRUE(own.holds(a->est_ref_hist[ch], 350 * sizeof(aec_cplx16))) << who << ch;
        EXPECT_TRUE(own.holds(a->est_ne_hist[ch], 350 * sizeof(aec_cplx16))) << who << ch;
        EXPECT_TRUE(own.holds(a->est_vote_lag[ch], 3 * sizeof(int16_t))) << who << ch;
        EXPECT_TRUE(own.holds(a->est_vote_cnt[ch], 3 * sizeof(int16_t))) << who << ch;
    }
    EXPECT_TRUE(own.holds(a->es_floor_ptr, 3 * sizeof(uint16_t))) << who;
    // An exact match is wanted here: a pointer left at the uplink's second record would still be
    // valid memory, and the instance would then quietly change uplink state.
    EXPECT_EQ(a->p_aec2, own.aec2) << who;
}

// Writes through every pointer of an instance.
void scribble_through_pointers(AEC_struct* a) {
    auto fill = [](aec_cplx16* p, int n) {
        // Both parts of each complex value get a non-zero pattern, so a write that lands in
        // another instance shows up in the byte comparison.
        for (int i = 0; i < n; ++i) p[i][0] = p[i][1] = 0x3333;
    };
    aectest::for_each_long_filter_array(a, fill);
    for (int ch = 0; ch < AEC_EST_CHANNELS; ++ch) {
        fill(a->est_ref_hist[ch], 350);
        fill(a->est_ne_hist[ch], 350);
        for (int i = 0; i < 3; ++i) a->est_vote_lag[ch][i] = a->est_vote_cnt[ch][i] = 77;
    }
    // These three bounds are reached through a pointer into the second record. If the reset copied
    // that pointer without moving it, this write would hit the uplink's bounds.
    for (int i = 0; i < 3; ++i) a->es_floor_ptr[i] = 4321;
    a->p_aec2->reverb_taps = 99;
}

// Takes a copy, not a view, so the result stays as a snapshot while the original memory is
// changed.
std::vector<unsigned char> bytes_of(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    return std::vector<unsigned char>(b, b + n);
}

// Stops at the first non-zero part. A count of zero or less gives true, so callers have to pass a
// count that really covers the array.
bool all_zero(const aec_cplx16* p, int n) {
    for (int i = 0; i < n; ++i)
        if (p[i][0] != 0 || p[i][1] != 0) return false;
    return true;
}

// ---- parameter switches --------------------------------------------------------------------

TEST_F(Loopback, BothCancellersStartOffAndTheirParameterBitsSwitchThemOn) {
    struct Case {
        uint16_t w3, w4;
        uint16_t whistle_off, dl_off;
    } cases[] = {
        {0, 0, 1, 1},
        {kWhistleOnBit, 0, 0, 1},
        {0, kDownlinkOnBit, 1, 0},
        {kWhistleOnBit, kDownlinkOnBit, 0, 0},
        // Neighbouring bits leave both off.
        {0x0500, 0x0140, 1, 1},
    };
    for (const Case& k : cases) {
        // Each case gets a new host, so a switch turned on by an earlier case cannot carry over.
        new_host();
        h->word(3, uint16_t(kFeBypass | k.w3));
        h->word(4, k.w4);
        // Both flags are set to on by hand first; otherwise the checks after init could pass
        // without init writing anything.
        c()->whistle_off = c()->dl_aec_off = 0;
        h->init();
        EXPECT_EQ(c()->whistle_off, 1);
        EXPECT_EQ(c()->dl_aec_off, 1);
        h->update();
        // The flags have the opposite sense of the parameter bits: a set bit gives 0 here. The
        // near-miss case sets bits 8 and 10 of word 3 and bits 6 and 8 of word 4, so a mask one
        // bit off would be caught.
        EXPECT_EQ(c()->whistle_off, k.whistle_off) << k.w3;
        EXPECT_EQ(c()->dl_aec_off, k.dl_off) << k.w4;
        h->reset();
        // The whistle main routine runs the canceller only while its copy is clear.
        EXPECT_EQ(c()->whistle_mr->echo_off, k.whistle_off) << k.w3;
    }
}

// Sets one word at a time and looks at the field it fills and at the reset mark of the canceller
// module. The suppressor switch in word 25 is the case that takes effect without asking for a
// reset.
TEST_F(Loopback, EveryLoopbackSettingIsReadAndTheRingSettingsMarkTheModuleForReset) {
    h->word(3, kFeBypass);
    h->start();
    // The field pointers are taken from the running context, which stays valid because this test
    // keeps one host throughout. Two of the expected values show the cut: 0x1FF keeps its low 8
    // bits and gives 255, and 0x0028 shifted down by 3 gives 5.
    struct Case {
        int word;
        uint16_t value;
        const uint16_t* field;
        uint16_t expect;
        bool marks_reset;
    } cases[] = {
        {51, 0x1FF, &c()->dl_extra_delay, 0xFF, true},  // 8 bits
        {4, kDownlinkOnBit, &c()->dl_aec_off, 0, true},
        {3, uint16_t(kFeBypass | kWhistleOnBit), &c()->whistle_off, 0, true},
        {11, 0x0001, &c()->whistle_ch23_on, 1, true},
        {11, 0x0028, &c()->whistle_band_pair, 5, true},
        {11, 0x0400, &c()->whistle_vad_low, 1, true},
        {25, 0x0400, &c()->dl_aec2->es_set.es_off, 1, false},
    };
    for (const Case& k : cases) {
        h->word(k.word, k.value);
        h->update();
        EXPECT_EQ(*k.field, k.expect) << "word " << k.word;
        EXPECT_EQ(check_module_triggered_to_reset(&c()->parser, ENH_MODULE_AEC), k.marks_reset)
            << "word " << k.word;
        // The same words again: nothing changed, nothing marked.
        h->update();
        EXPECT_EQ(check_module_triggered_to_reset(&c()->parser, ENH_MODULE_AEC), 0);
        // The word goes back to its base value so that the next case changes just one setting.
        // Word 3 keeps the bypass bit; clearing that too would be a second change.
        h->word(k.word, k.word == 3 ? kFeBypass : 0);
        h->update();
    }
}

// Four exact levels pin the table, and the loop checks the spacing between neighbours. From index
// 15 down, each step lowers the level by about 1 dB, so index 11 is 4 dB below full scale: 20675 /
// 32767 is about 0.631.
TEST(LoopbackClip, ClipLevelsStepByOneDecibelUpToFullScale) {
    EXPECT_EQ(AEC_clip_value(0), 5827);
    EXPECT_EQ(AEC_clip_value(11), 20675);  // -4 dB, the whistle reference
    EXPECT_EQ(AEC_clip_value(14), 29205);  // -1 dB, the downlink reference
    EXPECT_EQ(AEC_clip_value(15), 32767);
    for (uint16_t v = 1; v < 16; ++v) {
        // The ratio is taken in floating point. The tolerance of 0.01 dB leaves room for the
        // rounding of the levels to integers.
        const double step = 20.0 * std::log10(double(AEC_clip_value(v)) / AEC_clip_value(v - 1));
        EXPECT_NEAR(step, 1.0, 0.01) << v;
    }
    // Indices beyond the table give full scale instead of reading past it.
    EXPECT_EQ(AEC_clip_value(16), 32767);
    EXPECT_EQ(AEC_clip_value(65535), 32767);
}

// ---- ring set-up ----------------------------------------------------------------------------

TEST_F(Loopback, RingStartsTheInitialDelayBehindTheWriterWithTheDelayHeld) {
    // The delay is 453 plus the parameter, held at 980. With 527 the sum is exactly 980, and 528
    // already gives the limit. For 65535 the sum 65988 wraps to 452, while 40000 gives 40453,
    // which is -25083 as a signed 16-bit value.
    start_both_on();
    struct Case {
        uint16_t param;
        int16_t delay;
    } cases[] = {
        {0, 453},     {255, 708},  {100, 553},   {527, 980},  // the longest delay
        {528, 980},   {1000, 980}, {65535, 452},  // the sum wraps to 452 as a 16-bit value
        {40000, 980},  // a sum that wraps negative is held like any other too-long request
    };
    for (const Case& k : cases) {
        for (bool downlink : {false, true}) {
            whistle_delay_struct& r = downlink ? c()->dl_ring : c()->ul_ring;
            // The whole buffer is filled, past the ring part too, so the checks can tell cleared
            // samples from ones the reset left alone.
            std::fill(r.dly_buf, r.dly_buf + WHISTLE_DLY_BUF_LEN, int16_t(0x1234));
            // The two rings take the extra delay from different fields and are set up by different
            // resets, but the expected indices are the same for both.
            if (downlink) {
                c()->dl_extra_delay = k.param;
                ENH_API_Reset_DL_AEC(c());
            } else {
                c()->whistle_init_delay = k.param;
                ENH_API_Reset_whistle_AEC(c());
            }
            EXPECT_EQ(r.total_delay, k.delay) << k.param;
            // The writer starts one 320-sample frame before the end of the ring, so the first
            // stored frame ends exactly at 16000.
            EXPECT_EQ(r.wr_idx, 15680) << k.param;
            // The reader trails by 16 samples per unit of delay. At the limit of 980 that is 15680
            // samples, which puts it at index 0; a longer delay would make the index negative.
            EXPECT_EQ(r.rd_idx, 15680 - 16 * k.delay) << k.param;
            EXPECT_GE(r.rd_idx, 0);
            EXPECT_LT(r.rd_idx, kRing);
            EXPECT_TRUE(std::all_of(r.dly_buf, r.dly_buf + kRing, [](int16_t v) { return !v; }));
            EXPECT_EQ(r.dly_buf[kRing], 0x1234) << "only the ring part is cleared";
        }
    }
    EXPECT_EQ(zaec::ring_initial_delay(0), 453);
}

// Feeds a numbered signal into the ring and checks that it comes out unchanged after the delay,
// across the wrap of both indices.
TEST_F(Loopback, StoredOutputComesBackSixteenTimesTheDelayLater) {
    start_both_on();
    for (uint16_t param : {uint16_t(0), uint16_t(255)}) {
        c()->whistle_init_delay = param;
        ENH_API_Reset_whistle_AEC(c());
        // With parameter 0 the lag is 16 x 453 = 7248 samples; with 255 it is 16 x 708 = 11328.
        const int lag = 16 * (453 + param);
        const int n = c()->frame_length;
        ASSERT_EQ(n, 320);
        std::vector<int16_t> written, read;
        std::vector<int16_t> in(n), out(n);
        // This covers about twice the lag. For 7248 it is 47 frames, and for 11328 it is 72 frames
        // or 23040 samples, which goes past the ring length, so reused slots are tested as well.
        for (int f = 0; f < 2 * lag / n + 2; ++f) {
            whistle_add(c(), out.data(), &c()->ul_ring);  // the read comes before the write
            // Values run from 1 to at most 30000, so a stored sample is never 0 and cannot be
            // mistaken for silence. Within the 23040 samples used here none repeats, so a shift by
            // even one sample fails.
            for (int i = 0; i < n; ++i) in[i] = int16_t(1 + (f * n + i) % 30000);
            delay_signal(c(), in.data(), &c()->ul_ring);
            written.insert(written.end(), in.begin(), in.end());
            read.insert(read.end(), out.begin(), out.end());
            if (f == 0) {
                EXPECT_EQ(c()->ul_ring.wr_idx, 0) << "the writer wraps after one frame";
            }
        }
        // The reset cleared the ring, so until the reader reaches the writer's starting point it
        // finds zeros.
        for (int i = 0; i < lag; ++i) ASSERT_EQ(read[i], 0) << "silence before the loop delay";
        for (size_t i = lag; i < read.size(); ++i) ASSERT_EQ(read[i], written[i - lag]) << i;
    }
}

// ---- the copy and its pointers -------------------------------------------------------------

TEST_F(Loopback, ResetCopiesTheUplinkRecordsAndRelinksThemIntoTheInstance) {
    start_both_on();
    AEC_struct* up = c()->aec;
    // These values, and those that follow, are unusual ones planted in the uplink records after
    // start. Finding them in the instances shows that the loop-back resets copied the current
    // records and not defaults.
    up->dt_mode = 3;
    up->cng_param = 17;
    up->fe_vad_rec.fe_thr_norm = 1234;
    up->es_alt_set.fsh_overest = 23197;
    c()->aec2->reverb_switch_speed = 200;
    c()->aec2->es_set.nl_est_mode = 2;
    ENH_API_Reset_whistle_AEC(c());
    ENH_API_Reset_DL_AEC(c());

    // Each instance is paired with its own third of the long-filter store. The remaining third,
    // half[0], is in neither list, so a pointer still aimed at it fails the ownership check.
    const Owned whistle = {c()->whistle_aec, c()->whistle_aec2, c()->bt_ec->whistle, &c()->ul_ring};
    const Owned downlink = {c()->dl_aec, c()->dl_aec2, c()->bt_ec->half[1], &c()->dl_ring};
    for (const Owned* o : {&whistle, &downlink}) {
        const AEC_struct* a = o->aec;
        EXPECT_EQ(a->dt_mode, 3);
        EXPECT_EQ(a->cng_param, 17);
        EXPECT_EQ(a->fe_vad_rec.fe_thr_norm, 1234);
        // The copy runs on the uplink's alternate suppressor set (the sets were exchanged).
        EXPECT_EQ(o->aec2->es_set.fsh_overest, 23197);
        EXPECT_EQ(a->num_bands, AEC_NUM_BANDS);
        EXPECT_EQ(a->hop, AEC_HOP);
        EXPECT_EQ(o->aec2->reverb_switch_speed, 200);
        EXPECT_EQ(o->aec2->es_set.nl_est_mode, 2);
        // The suppression bounds sit at the same place in the instance's own record.
        EXPECT_EQ(
            reinterpret_cast<const char*>(a->es_floor_ptr) - reinterpret_cast<const char*>(o->aec2),
            reinterpret_cast<const char*>(up->es_floor_ptr) -
                reinterpret_cast<const char*>(c()->aec2));
    }
    expect_pointers_owned(c()->whistle_aec, whistle, "whistle");
    expect_pointers_owned(c()->dl_aec, downlink, "downlink");
}

// Complements the pointer check by effect: it writes through an instance's pointers and compares
// the bytes of the other two cancellers, their filter storage and the other ring.
TEST_F(Loopback, WritingThroughOneInstanceLeavesTheOthersUntouched) {
    start_both_on();
    struct Instance {
        AEC_struct* aec;
        std::vector<std::pair<const void*, size_t>> others;
    };
    SCH_ctx* x = c();
    const size_t part = kStorePart;
    // Besides the uplink, each list names the other loop-back instance. The instance's own records
    // are left out because the writes are meant to change them.
    const Instance instances[] = {
        {x->whistle_aec,
         {{x->aec, sizeof(AEC_struct)},
          {x->aec2, sizeof(AEC2_struct)},
          {x->dl_aec, sizeof(AEC_struct)},
          {x->dl_aec2, sizeof(AEC2_struct)},
          {x->bt_ec->half[0], part},
          {x->bt_ec->half[1], part},
          {&x->dl_ring, sizeof(whistle_delay_struct)}}},
        {x->dl_aec,
         {{x->aec, sizeof(AEC_struct)},
          {x->aec2, sizeof(AEC2_struct)},
          {x->whistle_aec, sizeof(AEC_struct)},
          {x->whistle_aec2, sizeof(AEC2_struct)},
          {x->bt_ec->half[0], part},
          {x->bt_ec->whistle, part},
          {&x->ul_ring, sizeof(whistle_delay_struct)}}},
    };
    for (const Instance& in : instances) {
        // Resetting in each round undoes the writes of the round before, which for the downlink
        // round hit records in its own list of others. The snapshot has to be taken after this
        // reset, since the reset changes those regions too.
        reset_all();
        std::vector<std::vector<unsigned char>> before;
        for (const auto& o : in.others) before.push_back(bytes_of(o.first, o.second));
        scribble_through_pointers(in.aec);
        for (size_t i = 0; i < in.others.size(); ++i) {
            // Whole regions are compared, so the region number in the message is what tells which
            // pointer went astray. Region 0 is the uplink's main record in both lists.
            EXPECT_EQ(bytes_of(in.others[i].first, in.others[i].second), before[i])
                << (in.aec == x->dl_aec ? "downlink" : "whistle") << " region " << i;
        }
    }
}

// ---- settings after the reset --------------------------------------------------------------

TEST_F(Loopback, DownlinkSettingsAfterReset) {
    start_both_on();
    AEC_struct* up = c()->aec;
    up->aec_handset_mode = 1;  // the uplink bands then take the normal biases
    up->hb_vad_on = 1;         // and the shared table gets 1 in entries 8..16
    up->es_no_hold = 1;
    // From here the uplink gets the opposite of what the downlink must end up with. A reset that
    // just copied these fields, without overriding them afterwards, would fail below.
    up->ref_clip_on = 0;
    up->ref_clip_level = 5827;
    up->agc_freeze = 0;
    for (AGC_struct& r : c()->aec2->agc_rec) r.agc_setting = 9999;
    c()->aec2->es_set.es_smooth_off = 0;
    for (uint16_t& g : c()->aec2->esp.es_gain) g = 1000;
    // Leftovers in the downlink's arrays.
    std::memset(c()->bt_ec->half[1], 0x55, kStorePart);
    // This array sits in the second record and not in the long-filter store, so it needs its own
    // leftovers to show that the reset clears it.
    std::memset(c()->dl_aec2->mic2_coef, 0x55, sizeof c()->dl_aec2->mic2_coef);
    reset_all();

    const AEC_struct* a = c()->dl_aec;
    const AEC2_struct* b = c()->dl_aec2;
    EXPECT_EQ(a->ref_clip_on, 1);
    // This is AEC_clip_value(14), one step below full scale, and replaces the 5827 planted in the
    // uplink record.
    EXPECT_EQ(a->ref_clip_level, 29205);
    EXPECT_EQ(a->fe_countdown, 0);
    EXPECT_EQ(a->agc_freeze, 1);
    EXPECT_EQ(a->es_no_hold, 0);
    EXPECT_EQ(b->es_set.es_smooth_off, 1);
    for (const AGC_struct& r : b->agc_rec) EXPECT_EQ(r.agc_setting, kAgcZeroDb);
    for (uint16_t g : b->esp.es_gain) EXPECT_EQ(g, 32767);
    EXPECT_EQ(a->aec_handset_mode, 1) << "kept from the uplink";
    // The uplink keeps its own settings.
    EXPECT_EQ(c()->aec->ref_clip_level, 5827);
    EXPECT_EQ(c()->aec2->esp.es_gain[3], 1000);

    // Long filters, with the shared bias table whatever the uplink's use.
    EXPECT_EQ(a->shadow.taps, AEC_LONG_TAPS);
    EXPECT_EQ(a->shadow.pwr_bias, 768);
    for (int j = 0; j < AEC_NUM_BANDS; ++j) {
        // Bands 0 and 1 get 64, bands 2 to 7 get 8 and the upper eight get 1. The last group comes
        // from hb_vad_on, set above, through the shared table.
        const uint16_t bias = j < 2 ? 64 : (j < 8 ? 8 : 1);
        EXPECT_EQ(a->band[j].taps, AEC_LONG_TAPS) << j;
        EXPECT_EQ(a->band[j].pwr_bias, bias) << j;
        EXPECT_EQ(a->band[j].step, 31129) << j;
        EXPECT_EQ(a->band[j].coef_exp, -15) << j;
        // Coefficients first in the second half of the store, then the histories.
        EXPECT_EQ(a->band_coef[j], c()->bt_ec->half[1][j]) << j;
        EXPECT_EQ(a->band_hist[j], c()->bt_ec->half[1][AEC_NUM_BANDS + j]) << j;
        EXPECT_TRUE(all_zero(a->band_coef[j], AEC_LONG_TAPS)) << j;
        EXPECT_TRUE(all_zero(a->band_hist[j], AEC_LONG_TAPS)) << j;
    }
    // The contrast with the downlink's 8 for the same band shows that the two cancellers take
    // their biases from different tables in handset use.
    EXPECT_EQ(c()->aec->band[2].pwr_bias, 32) << "uplink handset bands keep the normal bias";
    for (int k = 0; k < AEC_NUM_BANDS; ++k) {
        EXPECT_EQ(b->mic2_coef_exp[k], -15);
        for (int t = 0; t < AEC_SHORT_TAPS; ++t)
            ASSERT_TRUE(b->mic2_coef[k][t][0] == 0 && b->mic2_coef[k][t][1] == 0);
    }
}

// The reset sets up the instance fully even with the canceller switched off, so both rounds expect
// the same result except for the threshold and the uplink's shadow bias.
TEST_F(Loopback, WhistleSettingsAfterReset) {
    for (uint16_t whistle_on : {uint16_t(0), uint16_t(1)}) {
        new_host();
        h->word(3, uint16_t(kFeBypass | (whistle_on ? kWhistleOnBit : 0)));
        h->start();
        AEC_struct* up = c()->aec;
        // Handset use is set on the uplink so that the expected 0 in the whistle instance can only
        // come from the reset overriding the copied value.
        up->aec_handset_mode = 1;
        up->hb_vad_on = 0;
        up->es_no_hold = 1;
        up->mic_state = AEC_MIC1_MAIN;
        c()->whistle_vad_low = whistle_on;  // both thresholds
        std::memset(c()->bt_ec->whistle, 0x55, kStorePart);
        // The shadow filters of this instance live in its own record and not in the long-filter
        // store, so both places are filled with leftovers.
        std::memset(c()->whistle_aec->flt_hist, 0x55, sizeof c()->whistle_aec->flt_hist);
        std::memset(c()->whistle_aec->st_coef, 0x55, sizeof c()->whistle_aec->st_coef);
        reset_all();

        const AEC_struct* a = c()->whistle_aec;
        const AEC2_struct* b = c()->whistle_aec2;
        EXPECT_EQ(a->ref_clip_on, 1);
        EXPECT_EQ(a->ref_clip_level, 20675);
        EXPECT_EQ(a->fe_countdown, 2000);
        EXPECT_EQ(a->agc_freeze, 1);
        EXPECT_EQ(a->aec_handset_mode, 0) << "always loudspeaker use";
        EXPECT_EQ(a->es_no_hold, 1) << "kept from the uplink";
        EXPECT_EQ(a->whistle_vad_thr, whistle_on ? 160 : 1655);
        for (const AGC_struct& r : b->agc_rec) EXPECT_EQ(r.agc_setting, kAgcZeroDb);
        for (uint16_t g : b->esp.es_gain) EXPECT_EQ(g, 32767);
        EXPECT_EQ(c()->aec->aec_handset_mode, 1);

        EXPECT_EQ(a->shadow.taps, AEC_LONG_TAPS);
        EXPECT_EQ(a->shadow.pwr_bias, 768);
        // With the whistle canceller on the uplink shadow takes the long shadow's
        // bias instead of 1.5 x band 1's (64).
        EXPECT_EQ(c()->aec->shadow.pwr_bias, whistle_on ? 768 : 96);
        for (int j = 0; j < AEC_NUM_BANDS; ++j) {
            EXPECT_EQ(a->band[j].taps, AEC_LONG_TAPS) << j;
            EXPECT_EQ(a->band[j].pwr_bias, sb_pwr_bias_normal[j]) << "the uplink's bias " << j;
            // Histories and coefficients alternate in groups of four arrays. Band 5 gives 1 x 8 +
            // 1 = 9, so its history is array 9 and its coefficients are array 13; band 15 gives 27
            // and 31, the last of the 32.
            const int g = j / 4 * 8 + j % 4;  // grouped by four bands
            EXPECT_EQ(a->band_hist[j], c()->bt_ec->whistle[g]) << j;
            EXPECT_EQ(a->band_coef[j], c()->bt_ec->whistle[g + 4]) << j;
            EXPECT_TRUE(all_zero(a->band_coef[j], AEC_LONG_TAPS)) << j;
            EXPECT_TRUE(all_zero(a->band_hist[j], AEC_LONG_TAPS)) << j;
        }
        // The shadows in the head area, as in the uplink's long-filter mode.
        EXPECT_EQ(a->shadow_hist, a->flt_hist);
        EXPECT_EQ(a->shadow_coef, a->flt_coef);
        for (int i = 0; i < 2; ++i) {
            // The three shadow histories follow one another at 56-tap steps: the main shadow at 0,
            // then the additional ones at 56 and 112.
            EXPECT_EQ(a->add_shadow_hist[i], a->flt_hist + AEC_LONG_TAPS * (i + 1));
            EXPECT_TRUE(all_zero(a->add_shadow_hist[i], a->add_shadow[i].taps));
        }
        EXPECT_TRUE(all_zero(a->shadow_hist, AEC_LONG_TAPS));
        // The three short filters lie back to back in memory, so one run from the first covers
        // them all.
        EXPECT_TRUE(all_zero(a->st_coef[0], 3 * AEC_ST_STRIDE));
    }
}

TEST_F(Loopback, OutOfRangeUplinkCountsStayInsideTheArrays) {
    start_both_on();
    reset_all();
    // Counts that no reset writes, as a damaged record would hold them.
    c()->aec->num_bands = 200;
    // The arrays behind these filters hold 56 taps. A clear that trusted the copied 1000 would run
    // far past the end and into other state.
    for (SB_NLMS_struct& s : c()->aec->add_shadow) s.taps = 1000;
    ENH_API_Reset_whistle_AEC(c());
    ENH_API_Reset_DL_AEC(c());
    for (const SB_NLMS_struct& s : c()->dl_aec->band) EXPECT_EQ(s.taps, AEC_LONG_TAPS);
    // The last of the additional shadow arrays is checked over its full length, to show that
    // limiting the count still clears the whole array.
    EXPECT_TRUE(all_zero(c()->dl_aec->add_shadow_coef[1], AEC_LONG_TAPS));
}

// ---- estimator ------------------------------------------------------------------------------

TEST_F(Loopback, EstimatorPointsIntoTheInstancesRingAndStartsEmpty) {
    start_both_on();
    struct Pair {
        AEC_struct* aec;
        whistle_delay_struct* ring;
    };
    // The second round repeats the set-up on instances that were already reset with other
    // settings, and flips the channel switch, so a value that was only right the first time is
    // noticed.
    for (int round = 0; round < 2; ++round) {
        const Pair pairs[] = {{c()->whistle_aec, &c()->ul_ring}, {c()->dl_aec, &c()->dl_ring}};
        for (const Pair& p : pairs) {
            // The estimator's histories and votes are stored in the ring structure, not in the
            // canceller record. They are dirtied here because copying the uplink record would not
            // clean them.
            std::memset(p.ring->ref_hist, 0x11, sizeof p.ring->ref_hist);
            std::memset(p.ring->ne_hist, 0x11, sizeof p.ring->ne_hist);
            std::memset(p.ring->vote_lag, 0x11, sizeof p.ring->vote_lag);
            std::memset(p.ring->vote_cnt, 0x11, sizeof p.ring->vote_cnt);
            p.ring->delay_code = 3072;
        }
        AEC_struct* up = c()->aec;  // what the copy carries over
        // These fields travel with the copied record. The reset therefore has to clear them in the
        // instance after the copy; clearing before it would bring the 0x11 bytes back.
        std::memset(up->est_xc, 0x11, sizeof up->est_xc);
        std::memset(up->est_ne_samp, 0x11, sizeof up->est_ne_samp);
        std::memset(up->est_countdown, 0x11, sizeof up->est_countdown);
        // The copy carries this value over as well, so the 0 expected later shows that the
        // instance clears it for itself.
        up->ref_bin1_mag = 500;
        c()->whistle_ch23_on = uint16_t(round);
        c()->whistle_band_pair = 5;
        ENH_API_Reset_whistle_AEC(c());
        ENH_API_Reset_DL_AEC(c());
        for (const Pair& p : pairs) {
            const AEC_struct* a = p.aec;
            for (int ch = 0; ch < AEC_EST_CHANNELS; ++ch) {
                EXPECT_EQ(a->est_ref_hist[ch], p.ring->ref_hist[ch]);
                EXPECT_EQ(a->est_ne_hist[ch], p.ring->ne_hist[ch]);
                EXPECT_EQ(a->est_vote_lag[ch], p.ring->vote_lag[ch]);
                EXPECT_EQ(a->est_vote_cnt[ch], p.ring->vote_cnt[ch]);
                EXPECT_TRUE(all_zero(p.ring->ref_hist[ch], 350));
                EXPECT_TRUE(all_zero(p.ring->ne_hist[ch], 350));
                for (int i = 0; i < 3; ++i) {
                    EXPECT_EQ(p.ring->vote_lag[ch][i], 0);
                    EXPECT_EQ(p.ring->vote_cnt[ch][i], 0);
                }
                EXPECT_EQ(a->est_xc[ch].lag, 0);
                EXPECT_EQ(a->est_xc[ch].peak, 0);
                EXPECT_EQ(a->est_xc[ch].eprod, 0);
                EXPECT_EQ(a->est_countdown[ch], 0);
                EXPECT_TRUE(all_zero(a->est_ne_samp[ch], AEC_MAX_BLOCKS));
            }
            EXPECT_EQ(p.ring->delay_code, 0);
            EXPECT_EQ(a->ref_bin1_mag, 0);
            EXPECT_EQ(a->est_ch23_on, round);
            // Band pair 5 stands for bands 11 and 13, as the table in the next test lists it.
            EXPECT_EQ(a->est_band_lo, 11);
            EXPECT_EQ(a->est_band_hi, 13);
        }
    }
}

// Codes 0 to 7 each name a different pair. Larger codes, up to 65535, fall on the pair of code 7,
// {13, 14}, instead of reading beyond the table.
TEST(LoopbackEstimator, BandPairSelectsTheBandsOfChannelsTwoAndThree) {
    const int16_t expect[][2] = {{2, 7},   {2, 11},  {2, 14},  {7, 11},  {7, 14},
                                 {11, 13}, {11, 14}, {13, 14}, {13, 14}, {13, 14}};
    const uint16_t pair[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 65535};
    for (size_t i = 0; i < sizeof pair / sizeof pair[0]; ++i) {
        // Starting from -1, which is no valid band, shows that both outputs are written for each
        // code.
        int16_t lo = -1, hi = -1;
        zaec::estimator_band_pair(pair[i], &lo, &hi);
        EXPECT_EQ(lo, expect[i][0]) << pair[i];
        EXPECT_EQ(hi, expect[i][1]) << pair[i];
    }
}

// ---- through the lifecycle and the frame entry ---------------------------------------------

TEST_F(Loopback, DownlinkBitRunsTheDownlinkCancellerThroughTheFrameEntry) {
    // The ring is set up by the reset in both rounds, so the delay and the starting indices are
    // the same whether the canceller is on or off. Only the frame entry behaves differently.
    for (bool on : {false, true}) {
        new_host();
        h->word(3, kFeBypass);
        h->word(4, on ? kDownlinkOnBit : 0);
        h->word(51, 100);  // 100 ms extra delay
        h->start();
        EXPECT_EQ(c()->dl_extra_delay, 100);
        const whistle_delay_struct& r = c()->dl_ring;
        EXPECT_EQ(r.total_delay, 553);
        // The extra 100 gives 553, so the reader starts at 15680 - 8848 = 6832. After one frame
        // with the canceller on it stands at 7152.
        EXPECT_EQ(r.rd_idx, 15680 - 16 * 553);
        // Tracing begins after start, so the list holds only the calls made by this one downlink
        // frame.
        h->start_trace();
        ENH_API_DL_Process(&h->rec[0]);
        const Calls calls = h->stop_trace();
        const auto has = [&](const char* name) {
            return std::find(calls.begin(), calls.end(), name) != calls.end();
        };
        EXPECT_EQ(has("ENH_API_Run_MR_DL"), on);
        EXPECT_EQ(has("whistle_add"), on);
        EXPECT_EQ(has("delay_signal"), on);
        // One frame read and written: both indices advanced by 320 (the writer wrapped).
        EXPECT_EQ(r.wr_idx, on ? 0 : 15680);
        EXPECT_EQ(r.rd_idx, 15680 - 16 * 553 + (on ? 320 : 0));
    }
}

// The parameter update changes whistle_off at once, but the main routine works from its own
// echo_off, which follows only at the reset. Until then the ring may hold indices from an earlier
// call.
TEST_F(Loopback, SwitchingOnLaterTakesEffectAtTheResetItTriggers) {
    h->word(3, kFeBypass);
    h->start();
    ASSERT_EQ(c()->whistle_off, 1);
    // A reader at 3 does not match any delay the reset would produce for this writer position, so
    // the final check can tell a fresh set-up from a kept one.
    c()->ul_ring.rd_idx = 3;  // left over from an earlier call
    h->word(3, kFeBypass | kWhistleOnBit);
    h->update();
    EXPECT_EQ(c()->whistle_off, 0);
    EXPECT_EQ(c()->whistle_mr->echo_off, 1) << "until the reset";
    h->start_trace();
    h->reset();
    const Calls calls = h->stop_trace();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "ENH_API_Reset_whistle_AEC"), calls.end());
    EXPECT_EQ(c()->whistle_mr->echo_off, 0);
    // With no extra delay the reader stands at 15680 - 16 x 453 = 8432, which replaces the planted
    // 3.
    EXPECT_EQ(c()->ul_ring.rd_idx, 8432);
}

// Loud noise into every slot a frame entry reads; the streams differ.
void loud_inputs(ENH_ctrl& r, int n, int f) {
    // The seed depends only on the frame number, so a run can be repeated exactly. The + 1 keeps
    // frame 0 from starting at zero.
    uint32_t s = uint32_t(f) * 2654435761u + 1;
    for (int i = 0; i < 4 * n; ++i) {
        s = s * 1664525u + 1013904223u;
        // The upper 16 bits are used and shifted into the signed range, 0 becoming -32768 and
        // 65535 becoming 32767. The sequence runs on through all four blocks of n samples, which
        // is why the streams differ.
        r.pcm16[i] = int16_t(int32_t(s >> 16) - 32768);
    }
}

std::vector<int16_t> record_of(const SCH_ctx* x, const std::vector<uint16_t>& log, int type,
                               int n) {
    // The offset is that of the record type within the log. It has to be checked as not negative
    // before the call, because a negative one would index before the start of the log.
    const int off = x->epl.off[type];
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[size_t(i)] = int16_t(log[size_t(off + i)]);
    return v;
}

// End-to-end check on real frames: what a canceller receives as reference must equal what its
// stream sent out one loop delay ago, after the clip. It runs with both cancellers on and with
// each one alone, so neither can depend on the other.
TEST_F(Loopback, EachReferenceIsItsStreamsOutputOfTheLoopDelayEarlier) {
    struct Case {
        bool whistle, downlink;
    } cases[] = {{true, true}, {true, false}, {false, true}};
    for (const Case& k : cases) {
        // Failure messages carry the case as two digits: 11 for both on, 10 for the whistle
        // canceller alone and 1 for the downlink alone.
        SCOPED_TRACE(k.whistle * 10 + k.downlink);
        new_host();
        h->word(3, uint16_t(kFeBypass | (k.whistle ? kWhistleOnBit : 0)));
        h->word(4, uint16_t((k.downlink ? kDownlinkOnBit : 0) | kUlDrcFlat));
        h->word(15, 7);                          // 460 ms
        h->word(51, 3);                          // 456 ms
        h->word(10, uint16_t(0x2 | kUlFirOff));  // no start fade-in
        h->word(1, 0x0400);  // suppression gains open from the start, no start-up hold
        h->start();
        SCH_ctx* x = c();
        std::vector<uint16_t> log(4800);
        // The frame entries write their records into this vector, so it has to outlive the frames
        // of this case. It is made anew for each case along with the host.
        h->rec[0].epl_buf = log.data();
        for (int t : {EPL_UL_OUT, EPL_DL_IN, EPL_DL_OUT, EPL_REF_CLIP}) ASSERT_GE(x->epl.off[t], 0);
        const int n = x->frame_length;
        ASSERT_EQ(n, 320);
        EXPECT_EQ(x->whistle_aec->ref_clip_level, 20675);
        EXPECT_EQ(x->dl_aec->ref_clip_level, 29205);
        // The words add to the base of 453: 7 gives 460 and 3 gives 456, so the delays are 7360
        // and 7296 samples. Using two different delays exposes a mix-up of the rings.
        const int ul_delay = 16 * 460, dl_delay = 16 * 456;
        // A ring whose canceller is off stays as the reset left it.
        const std::vector<unsigned char> ul_before = bytes_of(&x->ul_ring, sizeof x->ul_ring);
        const std::vector<unsigned char> dl_before = bytes_of(&x->dl_ring, sizeof x->dl_ring);

        std::vector<int16_t> ul_out, ul_ref, dl_out, dl_ref;
        // This is the longer delay plus eight frames: (7360 + 2560) / 320 = 31 frames. After the
        // silent start, at least 2560 reference samples are left to compare with real output.
        const int frames = (std::max(ul_delay, dl_delay) + 8 * n) / n;
        for (int f = 0; f < frames; ++f) {
            // Both frame entries of this round read the same input slots, so the noise is written
            // once, before the uplink runs.
            loud_inputs(h->rec[0], n, f);
            ENH_API_Process(&h->rec[0]);
            // Each entry writes records 7 and 9: read them before the other runs.
            const auto uo = record_of(x, log, EPL_UL_OUT, n), ur = record_of(x, log, EPL_DL_IN, n);
            ul_out.insert(ul_out.end(), uo.begin(), uo.end());
            ul_ref.insert(ul_ref.end(), ur.begin(), ur.end());
            ENH_API_DL_Process(&h->rec[0]);
            const auto dout = record_of(x, log, EPL_DL_OUT, n),
                       dr = record_of(x, log, EPL_REF_CLIP, n);
            dl_out.insert(dl_out.end(), dout.begin(), dout.end());
            dl_ref.insert(dl_ref.end(), dr.begin(), dr.end());
        }
        struct Stream {
            bool on;
            const char* name;
            const std::vector<int16_t>& out;
            const std::vector<int16_t>& ref;
            int delay;
            AEC_struct* aec;
            int16_t clip_level;
        } streams[] = {{k.whistle, "uplink", ul_out, ul_ref, ul_delay, x->whistle_aec, 20675},
                       {k.downlink, "downlink", dl_out, dl_ref, dl_delay, x->dl_aec, 29205}};
        for (const Stream& s : streams) {
            if (!s.on) continue;
            // The stream's output, delayed, passed through the reference clip of
            // the canceller (frame by frame, as the frame entries clip it).
            std::vector<int16_t> want(s.out.size(), 0);
            // The first delay samples of the expected stream stay 0, since the ring starts out
            // cleared. Sample 7360 of the uplink reference is then output sample 0.
            for (size_t t = size_t(s.delay); t < want.size(); ++t)
                want[t] = s.out[t - size_t(s.delay)];
            for (size_t at = 0; at < want.size(); at += size_t(n))
                aec_clipping(want.data() + at, s.aec, int16_t(n), s.aec->ref_clip_on);
            // Only output samples that come back within the run are counted. Without at least one
            // above the clip level the comparison would pass even if no clipping took place.
            int beyond = 0;
            for (size_t t = 0; t + size_t(s.delay) < s.out.size(); ++t)
                beyond += std::abs(s.out[t]) > s.clip_level;
            EXPECT_GT(beyond, 0) << s.name << ": the output reaches beyond the clip level";
            for (size_t t = 0; t < want.size(); ++t)
                ASSERT_EQ(s.ref[t], want[t]) << s.name << " reference sample " << t;
            // The loop above compares with the expected stream; this one states the silent start
            // as a fact of its own, so it does not rest on how that stream was built.
            for (int t = 0; t < s.delay; ++t) ASSERT_EQ(s.ref[size_t(t)], 0) << s.name << " " << t;
        }
        if (!k.whistle) {
            EXPECT_EQ(bytes_of(&x->ul_ring, sizeof x->ul_ring), ul_before)
                << "uplink ring untouched";
        }
        if (!k.downlink) {
            EXPECT_EQ(bytes_of(&x->dl_ring, sizeof x->dl_ring), dl_before)
                << "downlink ring untouched";
        }
    }
}

// Here the switch bits change without a reset in between. The rings and the estimator have to
// freeze while off and then go on from the same place, not start again.
TEST_F(Loopback, CancellerSwitchedOffAndOnWithoutResetResumesWhereItStopped) {
    h->word(10, 0x2);  // no start fade-in: the uplink stores a signal, not silence
    start_both_on();
    SCH_ctx* x = c();
    const int n = x->frame_length;
    // The frame number starts from 0 in each call, so the noise repeats between calls. That does
    // no harm, as the checks look at positions and kept content.
    auto frames = [&](int count) {
        for (int f = 0; f < count; ++f) {
            loud_inputs(h->rec[0], n, f);
            ENH_API_Process(&h->rec[0]);
            ENH_API_DL_Process(&h->rec[0]);
        }
    };
    frames(5);
    // Estimator state beside the ring content: a vote and a settled realignment.
    for (whistle_delay_struct* r : {&x->ul_ring, &x->dl_ring}) {
        r->vote_lag[0][0] = 120;
        r->vote_cnt[0][0] = 1;
        // This is the value whistle_delay_Reset leaves behind after a realignment, as the test at
        // the end of the document checks.
        r->delay_code = 2;
        // A numbered ramp makes each history entry identifiable. The channel number is added so
        // that channels swapped with each other are seen, and only one part of each complex value
        // is used.
        for (int ch = 0; ch < AEC_EST_CHANNELS; ++ch)
            for (int i = 0; i < 350; ++i)
                r->ref_hist[ch][i][0] = r->ne_hist[ch][i][1] = int16_t(i + ch);
    }
    // Full copies of both rings are taken after the planting, so the comparison while off covers
    // the planted values as well as the indices and samples.
    const auto ul = std::make_unique<whistle_delay_struct>(x->ul_ring);
    const auto dl = std::make_unique<whistle_delay_struct>(x->dl_ring);
    // Joins the parts of the estimator that live in the canceller record, since comparing the
    // rings alone would miss them.
    const auto est_state = [](const AEC_struct* a) {
        std::vector<unsigned char> v = bytes_of(a->est_xc, sizeof a->est_xc);
        const auto cd = bytes_of(a->est_countdown, sizeof a->est_countdown);
        v.insert(v.end(), cd.begin(), cd.end());
        return v;
    };
    const auto ul_est = est_state(x->whistle_aec), dl_est = est_state(x->dl_aec);

    h->word(3, kFeBypass);
    h->word(4, 0);
    h->update();
    ASSERT_EQ(x->whistle_off, 1);
    ASSERT_EQ(x->dl_aec_off, 1);
    // Frames keep running in both directions while the cancellers are off. Had time been allowed
    // to move the indices, they would have advanced by 4 x 320 = 1280.
    frames(4);
    EXPECT_EQ(std::memcmp(&x->ul_ring, ul.get(), sizeof *ul), 0) << "frozen while off";
    EXPECT_EQ(std::memcmp(&x->dl_ring, dl.get(), sizeof *dl), 0) << "frozen while off";
    EXPECT_EQ(est_state(x->whistle_aec), ul_est);
    EXPECT_EQ(est_state(x->dl_aec), dl_est);

    h->word(3, kFeBypass | kWhistleOnBit);
    h->word(4, kDownlinkOnBit);
    h->update();  // no reset
    ASSERT_EQ(x->whistle_off, 0);
    ASSERT_EQ(x->dl_aec_off, 0);
    frames(1);
    struct Pair {
        const char* name;
        const whistle_delay_struct* now;
        const whistle_delay_struct* then;
        int blocks;
    } pairs[] = {{"uplink", &x->ul_ring, ul.get(), x->whistle_mr->blocks},
                 {"downlink", &x->dl_ring, dl.get(), x->dl_mr->blocks}};
    for (const Pair& p : pairs) {
        // Just the one frame after switching on counts. The writer, for example, stood at (15680 +
        // 1600) % 16000 = 1280 after the first five frames and now stands at 1600.
        EXPECT_EQ(p.now->rd_idx, (p.then->rd_idx + n) % kRing) << p.name;
        EXPECT_EQ(p.now->wr_idx, (p.then->wr_idx + n) % kRing) << p.name;
        EXPECT_EQ(p.now->total_delay, p.then->total_delay) << p.name;
        // The histories went on from where they were: one frame older.
        ASSERT_GE(p.blocks, 13);
        for (int ch = 0; ch < AEC_EST_CHANNELS; ++ch)
            for (int i = p.blocks; i < 350; ++i) {
                // New entries come in at index 0 and push the old ones up. With 13 blocks, entry
                // 100 of channel 1 would hold 100 - 13 + 1 = 88.
                ASSERT_EQ(p.now->ref_hist[ch][i][0], i - p.blocks + ch) << p.name << " " << ch;
                ASSERT_EQ(p.now->ne_hist[ch][i][1], i - p.blocks + ch) << p.name << " " << ch;
            }
        // The ring kept its content and took one more frame at the writer.
        int changed_elsewhere = 0;
        for (int i = 0; i < kRing; ++i) {
            // Measures the distance from the old writer position around the ring; adding kRing
            // keeps it from going negative. With the writer at 1280, index 1599 gives 319 and
            // counts as written, while index 0 gives 14720 and does not.
            const bool written = (i - p.then->wr_idx + kRing) % kRing < n;
            changed_elsewhere += !written && p.now->dly_buf[i] != p.then->dly_buf[i];
        }
        EXPECT_EQ(changed_elsewhere, 0) << p.name;
    }
}

// ---- realignment of an instance
// ------------------------------------------------------------------

void scribble_numbered(aec_cplx16* p, int n) {
    // Numbered values, unlike one constant, show which entry survived when a clear stops at the
    // wrong place.
    for (int i = 0; i < n; ++i) p[i][0] = p[i][1] = int16_t(0x2222 + i);
}

// Where p lies in the record `from`, the same place in `to`; null when p
// points elsewhere.
aec_cplx16* same_place(aec_cplx16* p, const AEC_struct* from, AEC_struct* to) {
    // Works by byte offset, so a pointer into one record can be mirrored into a bytewise copy of
    // it without knowing which member it belongs to.
    const auto* b = reinterpret_cast<const unsigned char*>(from);
    const auto* q = reinterpret_cast<const unsigned char*>(p);
    if (q < b || q >= b + sizeof(AEC_struct)) return nullptr;
    return reinterpret_cast<aec_cplx16*>(reinterpret_cast<unsigned char*>(to) + (q - b));
}

// Builds the full expected state next to the real one, runs the realignment and compares whole
// records, so a field changed without need fails just like one left uncleared.
TEST_F(Loopback, RealignmentRestartsEveryFilterOfTheInstanceAndNothingElse) {
    start_both_on();
    SCH_ctx* x = c();
    struct Instance {
        AEC_struct* aec;
        AEC2_struct* aec2;
        whistle_delay_struct* ring;
        aec_cplx16* bt_half;
        aec_cplx16* other_half;
    } instances[] = {
        {x->whistle_aec, x->whistle_aec2, &x->ul_ring, x->bt_ec->whistle[0], x->bt_ec->half[1][0]},
        {x->dl_aec, x->dl_aec2, &x->dl_ring, x->bt_ec->half[1][0], x->bt_ec->whistle[0]},
    };
    // Counts the complex values in one third of the store: 2 x 16 x 56 = 1792, which is 3584
    // single 16-bit numbers.
    constexpr int kHalf = 2 * AEC_NUM_BANDS * AEC_LONG_TAPS;
    for (const Instance& in : instances) {
        AEC_struct* a = in.aec;
        // Learnt filters everywhere, other values in the filter records.
        aectest::for_each_long_filter_array(a, scribble_numbered);
        scribble_numbered(a->st_coef[0], 3 * AEC_ST_STRIDE);
        scribble_numbered(a->st_hist[0], 3 * AEC_ST_STRIDE);
        // A count below the array length lets the test tell a clear that follows the filter's own
        // tap count from one that wipes the whole array.
        a->add_shadow[1].taps = 30;  // only its taps are cleared
        for (SB_NLMS_struct* f :
             {&a->shadow, &a->add_shadow[0], &a->add_shadow[1], &a->st_shadow[2]}) {
            // Only the exponent is expected to return to -15. The other two values are part of the
            // expected copy, so the realignment has to keep 12345 and 777.
            f->coef_exp = 4;
            f->win_pwr = 12345;
            f->step = 777;
        }
        for (SB_NLMS_struct& f : a->band) f.coef_exp = 3;
        std::memset(in.aec2->mic2_coef, 0x44, sizeof in.aec2->mic2_coef);
        std::memset(in.aec2->mic2_hist, 0x45, sizeof in.aec2->mic2_hist);
        for (int16_t& e : in.aec2->mic2_coef_exp) e = 2;
        a->fe_countdown = 17;
        in.ring->delay_code = 3072;
        in.ring->vote_lag[1][0] = 370;

        // What the realignment must leave.
        auto want = std::make_unique<AEC_struct>(*a);
        auto want2 = std::make_unique<AEC2_struct>(*in.aec2);
        // The other instance's filters are kept as plain numbers for a later comparison, because
        // they lie in the same store and a clear that ran too far would reach them.
        const std::vector<int16_t> other(&in.other_half[0][0], &in.other_half[0][0] + 2 * kHalf);
        auto clear = [&](aec_cplx16* p, int taps) {
            // Filters that lie outside the record, such as the band filters in the store, give
            // null and are skipped here. They are checked directly at the end.
            if (aec_cplx16* q = same_place(p, a, want.get()))
                std::memset(q, 0, sizeof(aec_cplx16) * size_t(taps));
        };
        for (int k = 0; k < AEC_NUM_BANDS; ++k) {
            clear(a->band_coef[k], AEC_LONG_TAPS);
            clear(a->band_hist[k], AEC_LONG_TAPS);
        }
        // The shadow filters are cleared over their current tap counts, whereas the band filters
        // above use the full 56.
        clear(a->shadow_coef, a->shadow.taps);
        clear(a->shadow_hist, a->shadow.taps);
        for (int i = 0; i < 2; ++i) {
            clear(a->add_shadow_coef[i], a->add_shadow[i].taps);
            clear(a->add_shadow_hist[i], a->add_shadow[i].taps);
        }
        std::memset(want->st_coef, 0, sizeof want->st_coef);
        std::memset(want->st_hist, 0, sizeof want->st_hist);
        for (SB_NLMS_struct& f : want->band) f.coef_exp = -15;
        want->shadow.coef_exp = -15;
        for (SB_NLMS_struct& f : want->add_shadow) f.coef_exp = -15;
        for (SB_NLMS_struct& f : want->st_shadow) f.coef_exp = -15;
        // The same starting value as after a whistle reset is expected for both instances,
        // although the downlink reset itself leaves this counter at 0.
        want->fe_countdown = 2000;
        std::memset(want2->mic2_coef, 0, sizeof want2->mic2_coef);
        std::memset(want2->mic2_hist, 0, sizeof want2->mic2_hist);
        for (int16_t& e : want2->mic2_coef_exp) e = -15;

        whistle_delay_Reset(x, a, in.ring);

        // The pending code 3072 is taken up by the call and replaced by 2, so the change is not
        // carried out a second time.
        EXPECT_EQ(in.ring->delay_code, 2);
        EXPECT_EQ(std::memcmp(a, want.get(), sizeof *a), 0) << "canceller record";
        EXPECT_EQ(std::memcmp(in.aec2, want2.get(), sizeof *in.aec2), 0) << "second record";
        // The band filters of the loop-back instances live in their part of the
        // long-filter store; the other's part belongs to the other instance.
        EXPECT_TRUE(all_zero(in.bt_half, kHalf));
        EXPECT_EQ(std::memcmp(other.data(), in.other_half, sizeof(aec_cplx16) * kHalf), 0);
        // Only the entries beyond the shortened tap count keep their values.
        EXPECT_TRUE(all_zero(a->add_shadow_coef[1], 30));
        // Entry 30 is the first beyond the shortened count, so it still holds its number, 0x2222 +
        // 30.
        EXPECT_EQ(a->add_shadow_coef[1][30][0], 0x2222 + 30);
    }
}

}  // namespace
