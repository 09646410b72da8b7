// The noise-type detector: a block stream shaped like one template is reported
// as that type after its score reaches the threshold and the hold-off runs
// out; the control block is handed out only while the detector is on and the
// type is enabled.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ZorSpeechEnh.h"
#include "dmnr/dmnr_kernels.h"
#include "dmnr/dmnr_lifecycle.h"
#include "dmnr/ntd_struct.h"

namespace {

// Host words: on at 16 kHz, indexes 0, every type enabled with offset +1000
// (bits 1-3 = 2) and gain codes 1 (+2 dB) and 9 (-2 dB).
std::vector<uint16_t> ctrl_words(uint16_t enable = 1) {
    std::vector<uint16_t> w(120, 0);
    w[0] = 0x0002;
    for (int t = 0; t < NTD_TYPES; ++t)
        w[size_t(1 + t)] = uint16_t(enable | (2 << 1) | (1 << 5) | (9 << 9));
    w[119] = PARAM_VALID_TAG;
    return w;
}

struct Detector {
    std::unique_ptr<ntd_struct> n{new ntd_struct()};
    explicit Detector(const std::vector<uint16_t>& w, uint32_t rate = 16000) {
        init_ntd_struct(n.get());
        set_ntd_ctrl(n.get(), w.data(), rate);
        update_ntd_struct(n.get());
        reset_ntd_struct(n.get());
    }
    // One 13-block frame of the same block, no speech.
    void frame(const uint32_t* block) {
        for (int k = 0; k < 13; ++k) {
            std::memcpy(n->ntd_in, block, sizeof n->ntd_in);
            n->ntd_speech = 0;
            n->ntd_gain = 2000;
            ntd_update_input_feature(n.get());
        }
        ntd_update_output_type(n.get());
    }
};

// A block whose band magnitudes follow the positive part of template t.
std::vector<uint32_t> shaped_like(int t) {
    std::vector<uint32_t> b(16);
    for (int k = 0; k < 16; ++k) {
        const int v = std::max<int>(ntd_default_templates[t][k], 0) / 8;
        b[size_t(k)] = zdmnr::pack(int16_t(v), 0);
    }
    return b;
}

// The template the mean feature of such blocks matches best (an independent
// float correlation of the normalised magnitudes and a full level).
int best_match(int t) {
    double f[NTD_FEATURES], norm = 0;
    for (int k = 0; k < 16; ++k) {
        f[k] = std::max<int>(ntd_default_templates[t][k], 0) / 8;
        norm += f[k] * f[k];
    }
    for (int k = 0; k < 16; ++k) f[k] /= std::sqrt(norm);
    f[16] = 1;
    int best = 0;
    double top = -1e30;
    for (int u = 0; u < NTD_TYPES; ++u) {
        double c = 0;
        for (int j = 0; j < NTD_FEATURES; ++j) c += f[j] * ntd_default_templates[u][j];
        if (c > top) {
            top = c;
            best = u;
        }
    }
    return best;
}

TEST(NoiseTypeDetector, ReportsTheMatchingTypeAfterScoreAndHoldOff) {
    for (int t = 0; t < NTD_TYPES; ++t) {
        ASSERT_EQ(best_match(t), t) << "the fixture's blocks do not single out type " << t;
        Detector d(ctrl_words());
        const std::vector<uint32_t> blk = shaped_like(t);
        for (int f = 1; f <= 100; ++f) {
            d.frame(blk.data());
            // 320 in the first frame, then +240 (320 less the decay of 80) a frame.
            ASSERT_EQ(d.n->ntd_score[t], std::min(320 + 240 * (f - 1), 30000))
                << "type " << t << " frame " << f;
            if (f == 50) {
                ASSERT_GE(d.n->ntd_score[t], 12000);
                ASSERT_EQ(d.n->ntd_switch_count, 4900);  // the candidate's hold-off began
            }
            ASSERT_EQ(d.n->ntd_type, f < 100 ? 4 : t) << "type " << t << " frame " << f;
        }
        const ntd_type_ctrl_struct* c = ntd_get_current_spec(d.n.get());
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(int16_t(c->offset), 1000);
        EXPECT_EQ(c->gain1_mant, 20675);  // +2 dB
        EXPECT_EQ(c->gain1_exp, 1);
        EXPECT_EQ(c->gain2_mant, 26029);  // -2 dB
        EXPECT_EQ(c->gain2_exp, 0);
    }
}

TEST(NoiseTypeDetector, NoControlBlockWhenOffOrDisabled) {
    struct Case {
        const char* what;
        std::vector<uint16_t> words;
        uint32_t rate;
    };
    std::vector<uint16_t> untagged = ctrl_words();
    untagged[119] = 0;
    const Case cases[] = {
        {"untagged words", untagged, 16000},
        {"32 kHz", ctrl_words(), 32000},
        {"type disabled", ctrl_words(0), 16000},
    };
    const std::vector<uint32_t> blk = shaped_like(0);
    for (const Case& c : cases) {
        Detector d(c.words, c.rate);
        for (int f = 0; f < 110; ++f) d.frame(blk.data());
        EXPECT_EQ(ntd_get_current_spec(d.n.get()), nullptr) << c.what;
        // Off, nothing is accumulated; disabled, the type is still tracked.
        EXPECT_EQ(d.n->ntd_type, c.words == ctrl_words(0) ? 0 : 4) << c.what;
    }
}

TEST(NoiseTypeDetector, SilentBlockAndZeroGain) {
    Detector d(ctrl_words());
    const std::vector<uint32_t> zero(16, 0u);
    std::memcpy(d.n->ntd_in, zero.data(), sizeof d.n->ntd_in);
    d.n->ntd_speech = 0;
    d.n->ntd_gain = 0;
    ntd_update_input_feature(d.n.get());
    for (int j = 0; j < 16; ++j) EXPECT_EQ(d.n->ntd_avg[j], 0) << j;
    EXPECT_EQ(d.n->ntd_avg[16], 1024);  // a full level, stored / 32
}

}  // namespace
