// The loudspeaker variant's status words in the EPL info block: which fields of
// the loudspeaker records the packed words 102..111 carry.
#include <gtest/gtest.h>

#include <vector>

#include "dmnr/spk/spk_rig.h"
#include "epl/epl.h"

namespace {

using namespace spkrig;

TEST(EplSpeakerStatus, InfoWordsCarryTheLoudspeakerFields) {
    const size_t n = size_t(3.0 * kRate);
    const std::vector<double> noise = white(n, 32768.0 * 0.0398, 3);
    const std::vector<double> s = talker(n, 32768.0 * 0.1496, 0.5);
    const std::vector<int16_t> m1 = pcm(noise, s), m2 = pcm(delayed(noise, 6), scaled(s, -6));
    SpkCall c(0x0703);  // post-filter, stationary only, spatial filter, selection
    c.word(14, 0x0005);
    c.word(54, 0x0010);  // status words in the log
    std::vector<uint16_t> log(9600, 0);
    c.rec[0].epl_buf = log.data();
    c.start();
    c.run(m1, m2);
    int16_t st[EPL_DMNR_STATUS_WORDS] = {};
    ENH_INFO_DMNR_decompresss(st, log.data() + 4402);
    const DMNR_spk_bankB* b = c.bank();
    auto top5 = [](int16_t v) { return int16_t(v & 0x7C00); };
    EXPECT_EQ(st[1], top5(b->vt.vt_vad_prob));
    EXPECT_EQ(st[2], top5(b->abm_speech));
    EXPECT_EQ(st[3], top5(b->vad1_lo));
    EXPECT_EQ(st[4], int16_t(b->vt.vt_gcc_peak >> 16));
    EXPECT_EQ(st[6], int16_t(b->pf->pf_noise_level & 0x1FE0));
    EXPECT_EQ(st[7], int16_t(b->frame_main_mic));
    EXPECT_EQ(st[12], int16_t(b->pf->pf_gain_level >> 16));
    EXPECT_EQ(st[13], int16_t(b->lt_noise_sum_out >> 16));
    EXPECT_EQ(st[14], top5(b->b1_ratio));
    EXPECT_EQ(st[15], top5(b->hb_ratio));
    EXPECT_EQ(st[16], top5(b->b0_ratio_12));
    EXPECT_EQ(st[18], top5(b->b0_ratio_21));
    EXPECT_EQ(st[19], top5(b->abm_ratio2_mean));
    EXPECT_EQ(st[20], top5(b->vt.m2b_ratio));
    for (int i : {5, 8, 9, 10, 11, 17}) EXPECT_EQ(st[i], 0) << i;
    // Something in the words moved: the indicators are not all at zero.
    EXPECT_NE(log[4402 + 102] | log[4402 + 109] | log[4402 + 110], 0);
}

}  // namespace
