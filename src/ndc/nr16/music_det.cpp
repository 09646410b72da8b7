// Music detection: per hop, the position of the strongest bin in each of eight
// groups of 16 bins is counted; every tenth hop the median repeat count gives a
// window vote (loud signals need fewer repeats), and four windows of votes give
// the music word that freezes the noise estimate of the 16 kHz noise reducer.
#include <algorithm>

#include "dsp/fixed_point.h"
#include "ndc/nr16/nr16_stages.h"

namespace {

// With hops of 160 samples at 16 kHz a window lasts 100 ms, and the four vote slots cover 400 ms.
constexpr uint32_t kWindowHops = 10;
constexpr uint32_t kSlots = 4;
constexpr uint16_t kWarmVotes = 4;
constexpr int16_t kLevelCap = 128;  // noise level above which no music is reported

// Parameter words (the table's order).
enum MusicPrm {
    kAmpUp,
    kAmpDown,
    kLoudRepeats,
    kQuietAmp,
    kQuietRepeats,
    kSumThd,
    kVoteValue,
    kMusicValue,
    kHistUpper,
    kHistLower,
    kHistThd,
};

// The table words are unsigned, but levels and history limits are compared as signed values:
// 0xFFFF reads as -1.
int16_t prm_signed(const uint16_t* prm, MusicPrm i) {
    return static_cast<int16_t>(prm[i]);
}

uint16_t add_u16_sat(uint16_t a, uint16_t b) {
    const uint32_t s = uint32_t(a) + b;
    return static_cast<uint16_t>(s > 0xFFFF ? 0xFFFF : s);
}

}  // namespace

extern "C" {

void BandPwrMaxIdx(const int32_t* words, uint16_t (*hist)[MUSIC_GROUP_BINS]) {
    for (int g = 0; g < MUSIC_GROUPS; ++g) {
        int best = 0;
        int32_t best_p = 0;
        for (int i = 0; i < MUSIC_GROUP_BINS; ++i) {
            const int32_t q = zwb::bin_power(words, MUSIC_GROUP_BINS * g + i);
            const int32_t p = zfx::add_q31(q, q);
            // A tie keeps the lowest bin, so a group without any power counts for its bin 0.
            if (i == 0 || p > best_p) {
                best = i;
                best_p = p;
            }
        }
        hist[g][best] = add_u16_sat(hist[g][best], 1);
    }
}

uint16_t MedianPwrIndx(const uint16_t (*hist)[MUSIC_GROUP_BINS]) {
    uint16_t m[MUSIC_GROUPS];
    for (int g = 0; g < MUSIC_GROUPS; ++g)
        m[g] = *std::max_element(hist[g], hist[g] + MUSIC_GROUP_BINS);
    std::sort(m, m + MUSIC_GROUPS);
    // The sum of the two middle values is twice the median, and the repeat thresholds use that
    // scale. Group maxima 2, 3, 4, 5, 7, 8, 9, 10 give 5 + 7 = 12; steady peaks over ten hops give
    // 20.
    return add_u16_sat(m[3], m[4]);
}

uint16_t MusicEst(uint16_t m, uint16_t* vote_a, uint16_t* vote_b, uint32_t slot, int16_t amp,
                  int16_t amp_thd, uint16_t quiet_thd, uint16_t loud_thd, uint16_t vote_value) {
    const uint16_t thd = amp < amp_thd ? quiet_thd : loud_thd;
    const uint16_t v = m >= thd ? vote_value : 0;
    // Ring a keeps this raw vote, while MusicDet later replaces the copy in ring b with its
    // result.
    vote_a[slot % kSlots] = vote_b[slot % kSlots] = v;
    return v;
}

uint16_t MusicDet(uint16_t* warm_cnt, uint16_t* vote_a, uint16_t* vote_b, uint32_t slot,
                  uint16_t sum_thd, uint16_t music_value) {
    slot %= kSlots;
    *warm_cnt = static_cast<uint16_t>(*warm_cnt + 1);
    // Until four windows have been counted the rings are not filled, so the raw vote is passed on.
    if (*warm_cnt < kWarmVotes) return vote_a[slot];
    uint16_t sum = 0;
    // Ring b still holds the raw vote in the current slot, so the newest window counts twice, next
    // to the results of the three windows before it. Those results feed back and make the decision
    // slow to change.
    for (uint32_t i = 0; i < kSlots; ++i) sum = add_u16_sat(add_u16_sat(sum, vote_a[i]), vote_b[i]);
    const uint16_t result = sum >= sum_thd ? music_value : 0;
    vote_b[slot] = result;
    return result;
}

uint16_t MusicHisDet(const uint16_t* vote_b, int16_t* hist_cnt, uint32_t slot, int16_t upper,
                     int16_t lower, int16_t thd) {
    // One step per window, held between the limits: with an upper limit of 20 and a threshold of
    // 10, it takes 11 windows without music to clear the flag. Call it after MusicDet, which
    // settles the slot read here.
    int16_t h =
        vote_b[slot % kSlots] != 0 ? zfx::add_q15(*hist_cnt, 1) : zfx::sub_q15(*hist_cnt, 1);
    if (h > upper) h = upper;
    if (h < lower) h = lower;
    *hist_cnt = h;
    return h < thd ? 0 : 1024;
}

void SmoothAmp(const int16_t* x, int16_t* amp, int16_t a_up, int16_t a_down, int16_t scale,
               int16_t count) {
    int32_t sum = 0;
    for (int i = 0; i < count; ++i)
        sum = zfx::add_q31(sum, zfx::mul_q15_q31(zfx::abs_q15(x[i]), scale));
    NDC_Smooth(amp, static_cast<int16_t>(sum >> 16), a_up, a_down);
}

int32_t UlDlMusicDet(music_ctx* m, uint16_t* prm, music_state* st, int16_t amp_scale,
                     int16_t hop_len) {
    // Clearing on the first hop limits each count to the ten hops of one window.
    if (st->window_hop == 0)
        for (auto& group : st->peak_hist) std::fill(group, group + MUSIC_GROUP_BINS, 0);
    BandPwrMaxIdx(zwb::words_of(m->music_spec), st->peak_hist);
    const uint32_t slot = st->vote_slot % kSlots;
    // The peaks of this hop are already counted, so the vote covers all ten. The level it uses is
    // that of the previous hop, because SmoothAmp runs further down.
    if (st->window_hop == kWindowHops - 1) {
        const uint16_t med = MedianPwrIndx(st->peak_hist);
        MusicEst(med, st->vote_a, st->vote_b, slot, st->amp, prm_signed(prm, kQuietAmp),
                 prm[kQuietRepeats], prm[kLoudRepeats], prm[kVoteValue]);
        m->music_vote =
            MusicDet(&st->warm_cnt, st->vote_a, st->vote_b, slot, prm[kSumThd], prm[kMusicValue]);
        m->music_hist_flag =
            MusicHisDet(st->vote_b, &st->hist_cnt, slot, prm_signed(prm, kHistUpper),
                        prm_signed(prm, kHistLower), prm_signed(prm, kHistThd));
        st->vote_slot = (slot + 1) % kSlots;
    }
    // Without samples the count is 0, so the pointer is not read and the level is smoothed toward
    // 0.
    const int16_t count = m->music_pcm != nullptr ? hop_len : 0;
    SmoothAmp(m->music_pcm, &st->amp, prm_signed(prm, kAmpUp), prm_signed(prm, kAmpDown), amp_scale,
              count);
    st->window_hop = (st->window_hop + 1) % kWindowHops;
    return 1;
}

void WB_NR_Music_Detection(NR_struct* nr, nr_chan* ch, nr_chan*) {
    const bool dl = nr->nr_dir == NR_DIR_DL;
    music_ctx* m = dl ? &nr->dl_music : &nr->ul_music;
    if (m->music_on) {
        // The detector reads the hop's input here; WB_NR_PostProcessing later overwrites the same
        // buffer with output, so this step has to come first.
        m->music_pcm = ch->pcm;
        UlDlMusicDet(m, dl ? nr->dl_music_prm : nr->ul_music_prm,
                     dl ? &nr->dl_music_state : &nr->ul_music_state, nr->amp_scale, nr->hop_len);
    }
    ch->music_flag = m->music_vote;
    // Only the channel's flag is cleared. The detector keeps its vote and history, so the flag can
    // return as soon as the noise level drops. With the detector off, the last vote is still what
    // gets copied.
    if (zwb::hi16(ch->noise_level) > kLevelCap) ch->music_flag = 0;
}

}  // extern "C"
