// Music detection: the four-window vote and its warm-up, the median repeat
// count, a spectrum whose peaks stay put, quiet signals, and the noise-level
// cap of the music flag.
#include <gtest/gtest.h>

#include <cstring>

#include "ndc/nr16/nr16_rig.h"

namespace {

using namespace nr16test;

TEST(MusicDet, FourWindowVote) {
    struct Case {
        const char* name;
        uint16_t a[4], b[4];  // rings before the vote; slot 0 holds the current window
        uint16_t want;
    } cases[] = {
        // The current vote sits in both rings when the sum is formed.
        {"third positive vote in a row: 3 x 1024 + 1024",
         {1024, 1024, 1024, 0},
         {1024, 0, 0, 0},
         0},
        {"fourth: 4 x 1024 + 1024", {1024, 1024, 1024, 1024}, {1024, 0, 0, 0}, 717},
        {"current 0, three votes and two results", {0, 1024, 1024, 1024}, {0, 717, 717, 0}, 717},
        {"current 0, three votes and one result", {0, 1024, 1024, 1024}, {0, 717, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        uint16_t a[4], b[4];
        std::memcpy(a, c.a, sizeof a);
        std::memcpy(b, c.b, sizeof b);
        uint16_t warm = 10;
        EXPECT_EQ(MusicDet(&warm, a, b, 0, 4199, 717), c.want) << c.name;
        EXPECT_EQ(b[0], c.want) << c.name << ": the result replaces the current vote";
        EXPECT_EQ(warm, 11);
    }
    // The first three window votes pass as they are.
    uint16_t a[4] = {1024, 0, 0, 0}, b[4] = {1024, 0, 0, 0};
    uint16_t warm = 0;
    EXPECT_EQ(MusicDet(&warm, a, b, 0, 4199, 717), 1024);
    EXPECT_EQ(b[0], 1024);
    warm = 0xFFFF;  // after 65536 votes the count wraps: warm-up again
    EXPECT_EQ(MusicDet(&warm, a, b, 0, 4199, 717), 1024);
}

TEST(MusicDet, MedianOfTheGroupMaxima) {
    uint16_t hist[MUSIC_GROUPS][MUSIC_GROUP_BINS] = {};
    const uint16_t maxima[MUSIC_GROUPS] = {10, 2, 7, 3, 9, 4, 5, 1};
    for (int g = 0; g < MUSIC_GROUPS; ++g) {
        hist[g][g] = maxima[g];
        hist[g][15 - g] = 1;
    }
    EXPECT_EQ(MedianPwrIndx(hist), 4 + 5) << "4th and 5th smallest";
}

// Ten hops of a spectrum whose strongest bin in each group is at the same position.
struct MusicRig {
    Reducer r;
    int16_t hop[160];
    music_ctx* m;
    music_state* st;
    uint16_t* prm;
    explicit MusicRig(int16_t sample) {
        std::fill(hop, hop + 160, sample);
        r.prepare(false, hop);
        m = &r.nr->dl_music;
        st = &r.nr->dl_music_state;
        prm = r.nr->dl_music_prm;
        m->music_pcm = hop;
        std::fill(r.spec(), r.spec() + 512, 0);
        for (int g = 0; g < 8; ++g) set_bin(r.spec(), 16 * g + 5, 3000, 100);
    }
    void window() {
        for (int h = 0; h < 10; ++h) UlDlMusicDet(m, prm, st, 204, 160);
    }
};

TEST(MusicDet, SteadyPeaksOfALoudSignalVote) {
    MusicRig loud(2000);
    loud.window();
    EXPECT_EQ(MedianPwrIndx(loud.st->peak_hist), 20) << "ten hops at one position";
    EXPECT_EQ(loud.m->music_vote, 1024) << "warm-up: the raw window vote";
    EXPECT_EQ(loud.st->window_hop, 0u);
    EXPECT_EQ(loud.st->vote_slot, 1u);
    for (int w = 0; w < 3; ++w) loud.window();
    EXPECT_EQ(loud.m->music_vote, 717) << "four positive windows";
    EXPECT_EQ(loud.m->music_hist_flag, 1024);
    EXPECT_GT(loud.st->amp, 120);
}

TEST(MusicDet, QuietSignalsNeverVote) {
    MusicRig quiet(50);  // mean amplitude x 204 / 32768: well below 120
    for (int w = 0; w < 6; ++w) quiet.window();
    EXPECT_LT(quiet.st->amp, 120);
    EXPECT_EQ(quiet.m->music_vote, 0);
    EXPECT_EQ(quiet.st->hist_cnt, -6) << "one step down per window";
}

TEST(MusicDet, FlagIsClearedAboveNoiseLevel128) {
    struct Case {
        int32_t noise_upper;
        uint16_t want;
    } cases[] = {{128, 717}, {129, 0}, {0, 717}};
    for (const Case& c : cases) {
        Reducer r;
        int16_t hop[160] = {};
        nr_chan* ch = r.prepare(true, hop);
        r.nr->ul_music.music_on = 0;  // the vote stays as set
        r.nr->ul_music.music_vote = 717;
        ch->noise_level = c.noise_upper * 65536;
        WB_NR_Music_Detection(r.nr, ch, ch);
        EXPECT_EQ(ch->music_flag, c.want) << "noise level " << c.noise_upper;
    }
}

}  // namespace
