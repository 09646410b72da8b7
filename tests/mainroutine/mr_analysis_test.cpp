/*
 * Tests the main routine block by block: analysis of reference and microphones into spectra,
 * synthesis back to samples, and the bookkeeping that fits blocks of 24 or 12 samples into 20 ms
 * frames. Samples go into the stage_ and ne_ buffers, point_block_slots() selects the block's
 * slots, an analysis call fills them, and DL_SF() turns a spectrum back into samples. The slots
 * must be selected before the analysis, with the same block number. Microphone data are block
 * floating point, so an exponent travels with each block.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "aec/aec_struct.h"
#include "dsp/fixed_point.h"
#include "mainroutine/mr_aec_link.h"
#include "mainroutine/mr_struct.h"
#include "mr_signal.h"
#include "mr_test_context.h"

namespace {

using mrtest::Context;

std::vector<unsigned char> bytes_of(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    return std::vector<unsigned char>(b, b + n);
}
std::vector<unsigned char> instance_bytes(const MR_struct* mr) {
    return bytes_of(mr, MR_INSTANCE_BYTES);
}

// ---- reference path ------------------------------------------------------------------

TEST(MrAnalysis, ReferenceSpectrumGoesToTheCancellersBlockWithoutSpilling) {
    Context c;
    MR_struct* mr = c.mr();
    MR_sb_struct* sb = c.sb();
    AEC_struct* aec = c.ctx->aec;
    mr_aec::fe_active(aec) = 1;
    mr_aec::fe_vad_long(aec) = 1;
    mr_aec::fe_vad_short(aec) = 0;
    // Taken after the three flags are set, so that those writes do not count as spill.
    const std::vector<unsigned char> before = bytes_of(aec, sizeof(AEC_struct));
    const auto x = mrtest::noise(6000, 24 * 14, 3);
    for (int k = 0; k < 14; ++k) {
        std::copy(x.begin() + 24 * k, x.begin() + 24 * (k + 1), mr->stage_ref);
        // What the history becomes and what the analysis of it gives.
        int16_t h[MR_MAX_TAPS];
        // Must be built before AF runs, which shifts the same history: the newest 24 samples go in
        // front, 200 older ones move up, and the oldest 24 drop out of the 224.
        std::copy(mr->p_hist->hist_ref, mr->p_hist->hist_ref + 200, h + 24);
        std::copy(mr->stage_ref, mr->stage_ref + 24, h);
        cplx16 want[MR_BINS];
        analysis_filter(h, want, 224, 32, pf_WB);

        zmr::point_block_slots(sb, k, false);
        AF(mr, sb, k, aec);
        const cplx16* got = mr_aec::ref_block(aec, k);
        EXPECT_EQ(sb->MR_cur_blk.cur_ref, got);
        for (int b = 0; b < mr_aec::kRefBins; ++b) {
            ASSERT_EQ(got[b].re, want[b].re) << k << " " << b;
            ASSERT_EQ(got[b].im, want[b].im) << k << " " << b;
        }
        ASSERT_EQ(std::memcmp(h, mr->p_hist->hist_ref, sizeof(h)), 0);
        EXPECT_EQ(sb->blk_fe_flag[k], 1);
        EXPECT_EQ(sb->blk_fe_vad_long[k], 1);
        EXPECT_EQ(sb->blk_fe_vad_short[k], 0);
    }
    // Nothing outside the 14 blocks of 16 bins changed in the canceller's record.
    const std::vector<unsigned char> after = bytes_of(aec, sizeof(AEC_struct));
    const auto* base = reinterpret_cast<const unsigned char*>(aec);
    for (size_t i = 0; i < after.size(); ++i) {
        bool in_block = false;
        for (int k = 0; k < 14; ++k) {
            const auto* blk = reinterpret_cast<const unsigned char*>(mr_aec::ref_block(aec, k));
            in_block |= base + i >= blk && base + i < blk + sizeof(cplx16) * mr_aec::kRefBins;
        }
        if (!in_block) {
            ASSERT_EQ(after[i], before[i]) << "byte " << i;
        }
    }
}

TEST(MrAnalysis, ReferenceOnlyAnalysisLeavesTheMicrophonesAlone) {
    Context c;
    MR_struct* mr = c.mr();
    MR_sb_struct* sb = c.sb();
    zmr::point_block_slots(sb, 2, false);
    std::fill(mr->stage_ref, mr->stage_ref + 24, int16_t(1000));
    // The -4 here and the flag value 9 below are marks: AF would return the exponent to -15 and
    // overwrite the flag, so finding both unchanged shows that neither happened.
    mr->exp_new_mic1 = -4;
    sb->blk_fe_flag[2] = 9;
    Fe_AF(mr, sb, 2, c.ctx->aec);
    EXPECT_EQ(sb->MR_cur_blk.cur_ref, mr_aec::ref_block(c.ctx->aec, 2));
    EXPECT_EQ(mr->p_hist->hist_ref[0], 1000);
    EXPECT_EQ(mr->exp_new_mic1, -4);
    EXPECT_EQ(mr->exp_hist_mic1, -15);
    EXPECT_EQ(sb->blk_fe_flag[2], 9);
}

// ---- microphone paths in block floating point ------------------------------------------

TEST(MrAnalysis, HistoryExponentFollowsTheNewest11Blocks) {
    Context c;
    MR_struct* mr = c.mr();
    MR_sb_struct* sb = c.sb();
    const int R = 24;
    int16_t* h = mr->p_hist->hist_mic1;
    // k counts blocks without wrapping; the slot is k % 14. The result is the exponent of the
    // block's spectrum, expected at the history's exponent plus 6.
    auto run = [&](int k, int e, auto&& ne_of) {
        for (int i = 0; i < R; ++i) mr->ne_mic1[i] = ne_of(i);
        mr->exp_new_mic1 = int16_t(e);
        zmr::point_block_slots(sb, k % 14, false);
        AF(mr, sb, k % 14, c.ctx->aec);
        EXPECT_EQ(mr->exp_new_mic1, -15) << "ready for the next block";
        return sb->exp_mic1[k % 14];
    };

    // Block 0 at exponent -10: new samples keep two bits of headroom, v / 2^(x + 18).
    auto ne0 = [](int i) { return (i - 12) * 80000 + 7; };
    EXPECT_EQ(run(0, -10, ne0), -10 + 6);
    EXPECT_EQ(mr->exp_hist_mic1, -10);
    int16_t h0[24];
    for (int i = 0; i < R; ++i) {
        h0[i] = int16_t(std::floor(ne0(i) / 256.0));
        ASSERT_EQ(h[i], h0[i]) << i;
    }

    // Block 1 rises to -3: the older samples are scaled by 2^-7, rounded.
    auto ne1 = [](int i) { return (i - 12) * (1 << 22); };
    EXPECT_EQ(run(1, -3, ne1), -3 + 6);
    for (int i = 0; i < R; ++i) {
        // Block 0 now sits 24 places further back. Its sample 0 goes from -3750 to floor(-29.30 +
        // 0.5) = -29.
        ASSERT_EQ(h[R + i], int16_t(std::floor(h0[i] / 128.0 + 0.5))) << i;
        ASSERT_EQ(h[i], (i - 12) * 128) << i;
    }

    // Ten quieter blocks: -3 stays the largest of the newest 11, nothing is rescaled.
    auto small = [](int i) { return (i + 1) << 15; };
    // At block 11 the newest eleven are blocks 1 to 11, so the -3 still counts. Eleven blocks of
    // 24 are 264 samples, more than the 224 of the filter, so a loud block's exponent outlasts its
    // samples there.
    for (int k = 2; k <= 11; ++k) EXPECT_EQ(run(k, -15, small), -3 + 6) << k;
    EXPECT_EQ(mr->exp_hist_mic1, -3);
    for (int i = 0; i < R; ++i) ASSERT_EQ(h[i], i + 1) << i;

    // Block 12: block 1 has left the window; back to -15, older samples move up by
    // 12 bits and saturate where they do not fit.
    EXPECT_EQ(run(12, -15, [](int) { return 0; }), -15 + 6);
    EXPECT_EQ(mr->exp_hist_mic1, -15);
    // 7 * 4096 = 28672 still fits; from i = 7 on, 8 * 4096 = 32768 is one too many and is held at
    // 32767.
    for (int i = 0; i < R; ++i) ASSERT_EQ(h[R + i], std::min((i + 1) * 4096, 32767)) << i;

    // Microphone 2 kept its own exponents all along.
    EXPECT_EQ(sb->exp_mic2[12 % 14], -15 + 6);
    EXPECT_EQ(mr->exp_hist_mic2, -15);
}

TEST(MrAnalysis, DownlinkSpectrumExponentIsOneBelowTheUplinkOne) {
    Context c;
    ENH_API_Reset_DL_MR(c.ctx);
    for (int path = 0; path < 2; ++path) {
        MR_struct* mr = path == 0 ? c.ctx->mr : c.ctx->dl_mr;
        MR_sb_struct* sb = path == 0 ? c.ctx->mr_sb : c.ctx->dl_mr_sb;
        for (int i = 0; i < 24; ++i) mr->ne_mic1[i] = 1 << 26;
        mr->exp_new_mic1 = -4;
        sb->blk_fe_flag[0] = 5;
        zmr::point_block_slots(sb, 0, false);
        if (path == 0) {
            AF(mr, sb, 0, c.ctx->aec);
        } else {
            DL_AF(mr, sb, 0, c.ctx->dl_aec);
        }
        // Both paths start from -4; the uplink adds 6 and the downlink 5. The history sample is
        // the same in both, so the difference lies in the scaling of the spectrum alone.
        EXPECT_EQ(sb->exp_mic1[0], path == 0 ? 2 : 1);
        EXPECT_EQ(mr->p_hist->hist_mic1[0], 4096);  // 2^26 / 2^(-4 + 18)
    }
}

// ---- instances ---------------------------------------------------------------------------

// One block of a main routine on an instance: analysis, completion, synthesis.
void run_block(MR_struct* mr, MR_sb_struct* sb, AEC_struct* aec, int k, bool downlink,
               const std::vector<int16_t>& x) {
    for (int i = 0; i < 24; ++i) {
        mr->stage_ref[i] = x[size_t(i)];
        mr->stage_mic1[i] = mr->stage_mic2[i] = x[size_t(i)];
        // A factor of 2^14 keeps a 16-bit sample within 2^29, so the product cannot overflow. At
        // exponent -3 the history receives it divided by 2^15, which is half the sample.
        mr->ne_mic1[i] = mr->ne_mic2[i] = int32_t(x[size_t(i)]) * 16384;
    }
    // Set anew for each block, because the analysis puts exp_new_mic1 back to -15.
    mr->exp_new_mic1 = mr->exp_new_mic2 = -3;
    zmr::point_block_slots(sb, k, false);
    speech_band_analysis(mr, sb);
    if (downlink) {
        DL_AF(mr, sb, k, aec);
    } else {
        AF(mr, sb, k, aec);
    }
    apply_sup_gain(mr, sb->MR_cur_blk.cur_mic1_out, sb->MR_cur_blk.cur_es_gain);
    DL_SF(mr->p_hist, mr, sb);
}

TEST(MrInstances, RunningOneNeverWritesIntoAnother) {
    Context c;
    SCH_ctx* ctx = c.ctx;
    const auto x = mrtest::noise(8000, 24, 11);
    for (int k = 0; k < 4; ++k) run_block(ctx->mr, ctx->mr_sb, ctx->aec, k, false, x);
    ENH_API_Reset_DL_MR(ctx);
    ENH_API_Init_whistle_MR(ctx);

    const auto up = instance_bytes(ctx->mr);
    const auto wh = instance_bytes(ctx->whistle_mr);
    const auto up_aec = bytes_of(ctx->aec, sizeof(AEC_struct));
    const auto dl_before = instance_bytes(ctx->dl_mr);
    for (int k = 0; k < 14; ++k) run_block(ctx->dl_mr, ctx->dl_mr_sb, ctx->dl_aec, k, true, x);
    EXPECT_NE(instance_bytes(ctx->dl_mr), dl_before) << "the downlink instance did run";
    EXPECT_EQ(instance_bytes(ctx->mr), up);
    EXPECT_EQ(instance_bytes(ctx->whistle_mr), wh);
    EXPECT_EQ(bytes_of(ctx->aec, sizeof(AEC_struct)), up_aec);

    const auto dl = instance_bytes(ctx->dl_mr);
    const auto dl_aec = bytes_of(ctx->dl_aec, sizeof(AEC_struct));
    for (int k = 0; k < 14; ++k) run_block(ctx->mr, ctx->mr_sb, ctx->aec, k, false, x);
    EXPECT_NE(instance_bytes(ctx->mr), up) << "the uplink instance did run";
    EXPECT_EQ(instance_bytes(ctx->dl_mr), dl);
    EXPECT_EQ(instance_bytes(ctx->whistle_mr), wh);
    EXPECT_EQ(bytes_of(ctx->dl_aec, sizeof(AEC_struct)), dl_aec);
}

// ---- frames ------------------------------------------------------------------------------

// v 2^e rounded to 16 bits: how the main routines return a block-floating spectrum to Q15.
int16_t denormalise(int16_t v, int e) {
    // The value is placed 16 bits up and rounded back down: v = 1000 with e = -2 is shifted by 14
    // to 16384000, and 16384000 / 65536 = 250. A nonzero v shifted by 32 is already out of range,
    // so the cap there loses nothing.
    if (v == 0) return 0;
    const int32_t w = e > -17 ? zfx::shl_q31(v, std::min(e + 16, 32)) : zfx::shl_q31(v, e + 16);
    return zfx::round_q31_q15(w);
}

struct FrameCase {
    int32_t rate;
    int frame, R, delay;  // delay: input carry + output carry + filterbank path
    int carry[3], out_carry[3];
};

TEST(MrFrames, BlocksAndCarriesFollowTheThreeFramePatternAndTheSignalStaysWhole) {
    // At 16 kHz a frame of 320 samples is no multiple of 24, so 13, 14 and 13 blocks cover three
    // frames: 40 * 24 = 3 * 320. With 8 samples carried in, the first frame leaves 8 + 320 - 312 =
    // 16, the second 16 + 320 - 336 = 0, the third 320 - 312 = 8. The output carry runs the other
    // way, 0, 16, 8, so the two add up to 16 and the delay stays at 217 samples.
    const FrameCase cases[] = {
        {16000, 320, 24, 8 + 8 + 224 - 23, {16, 0, 8}, {0, 16, 8}},
        {8000, 160, 12, 4 + 4 + 128 - 11, {8, 0, 4}, {0, 8, 4}},
    };
    for (const FrameCase& fc : cases) {
        SCOPED_TRACE(fc.rate);
        Context c(fc.rate);
        ENH_API_Reset_DL_MR(c.ctx);
        MR_struct* mr = c.ctx->dl_mr;
        MR_sb_struct* sb = c.ctx->dl_mr_sb;
        const int frames = 12, F = fc.frame, R = fc.R;
        const auto dl = mrtest::tone(1000, fc.rate, 4000, F * frames);
        const auto ref = mrtest::noise(3000, F * frames, 5);
        // A mark far outside the tone's amplitude of 4000; one left at the end would be a gap in
        // the output.
        std::vector<int16_t> out(dl.size(), int16_t(-12345));
        const int want_blocks[] = {13, 14, 13};
        for (int f = 0; f < frames; ++f) {
            SCOPED_TRACE(f);
            zmr::next_frame_blocks(mr);
            EXPECT_EQ(mr->blocks, want_blocks[f % 3]);
            const zmr::stage_chan ch[] = {{&dl[size_t(f * F)], mr->stage_mic1, mr->left_mic1},
                                          {&ref[size_t(f * F)], mr->stage_ref, mr->left_ref}};
            int pos = 0;
            for (int k = 0; k < mr->blocks; ++k) {
                pos = zmr::stage_block(mr, pos, ch, 2);
                // The front end as the canceller runs it: reference newest first,
                // the signal widened to 32 bits with the block's exponent.
                std::reverse(mr->stage_ref, mr->stage_ref + R);
                // The block's exponent comes from its largest sample: 4000 * 4096 is just under
                // 2^24, which leaves 7 spare bits and gives -7. Zeros are skipped, so a silent
                // block stays at -15.
                int e = -15;
                for (int i = 0; i < R; ++i) {
                    const int32_t v = int32_t(mr->stage_mic1[i]) * 4096;
                    mr->ne_mic1[R - 1 - i] = v;
                    if (v != 0) e = std::max(e, -zfx::norm_q31(v));
                }
                mr->exp_new_mic1 = int16_t(e);
                zmr::point_block_slots(sb, k, false);
                DL_AF(mr, sb, k, c.ctx->dl_aec);
            }
            // Samples past the last whole block are saved here, since the next frame brings a new
            // input pointer.
            zmr::keep_input_carry(mr, pos, ch, 2);
            EXPECT_EQ(mr->in_left, fc.carry[f % 3]);

            int16_t* o = &out[size_t(f * F)];
            pos = zmr::begin_output(mr, o);
            for (int k = 0; k < mr->blocks; ++k) {
                zmr::point_block_slots(sb, k, false);
                cplx16* X = sb->MR_cur_blk.cur_mic1_out;
                // The bins become plain Q15 in place before the synthesis; without this, blocks of
                // different exponents would be joined at different scales.
                for (int b = 0; b <= mr->fb_bands / 2; ++b) {
                    X[b].re = denormalise(X[b].re, *sb->MR_cur_blk.cur_mic1_exp);
                    X[b].im = denormalise(X[b].im, *sb->MR_cur_blk.cur_mic1_exp);
                }
                DL_SF(mr->p_hist, mr, sb);
                // The synthesised block is read from stage_ref, the buffer that carried the
                // reference, so the analysis of the frame has to be over by then.
                pos = zmr::emit_block(mr, mr->stage_ref, o, pos);
            }
            EXPECT_EQ(pos, F) << "every output sample written";
            EXPECT_EQ(mr->out_left, fc.out_carry[f % 3]);
        }
        EXPECT_EQ(std::count(out.begin(), out.end(), int16_t(-12345)), 0);
        const auto fit = mrtest::fit_delayed(out, dl, fc.delay, size_t(3 * F), out.size());
        EXPECT_GE(fit.snr, 40.0) << "continuous across frame and block boundaries";
    }
}

// ---- speech band -------------------------------------------------------------------------

// The demodulator in double precision: x e^(+j 2 pi p / 96) low-passed by the prototype.
struct SpeechBandModel {
    std::vector<std::complex<double>> z;  // newest first
    int phase = 0;
    std::complex<double> block(const int16_t* x, int R, const int16_t* proto, int taps) {
        for (int i = 0; i < R; ++i) {
            // The positive rotation shifts the tone's component at -rate / 96 to zero frequency,
            // where the low-pass keeps it. phase runs on across blocks and wraps after 96 samples,
            // one full turn.
            z.insert(z.begin(), double(x[i]) * std::polar(1.0, 2 * mrtest::kPi * phase / 96));
            phase = (phase + 1) % 96;
        }
        std::complex<double> s = 0;
        // Until taps samples have arrived the sum is shorter, the same as a history of zeros.
        for (int t = 0; t < taps && t < int(z.size()); ++t)
            s += z[size_t(t)] * (proto[t] / 32768.0);
        return s;
    }
};

TEST(MrSpeechBand, DemodulatesTheBandAroundOneNinetySixthOfTheRate) {
    for (int32_t rate : {16000, 8000}) {
        SCOPED_TRACE(rate);
        Context c(rate);
        MR_struct* mr = c.mr();
        MR_sb_struct* sb = c.sb();
        const int R = mr->fb_block, taps = rate == 8000 ? 128 : 224;
        const double f0 = rate / 96.0;
        const auto in_band = mrtest::tone(f0, rate, 6000, R * 60);
        const auto off_band = mrtest::tone(2000, rate, 6000, R * 60);
        SpeechBandModel m1, m2;
        double peak_in = 0, peak_off = 0;
        for (int k = 0; k < 60; ++k) {
            // Microphone 1 gets the in-band tone and microphone 2 the off-band one, so one run
            // checks both. Stage samples are in time order, unlike the newest-first ne_mic1.
            std::copy(&in_band[size_t(k * R)], &in_band[size_t((k + 1) * R)], mr->stage_mic1);
            std::copy(&off_band[size_t(k * R)], &off_band[size_t((k + 1) * R)], mr->stage_mic2);
            zmr::point_block_slots(sb, k % 14, false);
            speech_band_analysis(mr, sb);
            EXPECT_EQ(mr->sb_phase, (k + 1) * R % 96);
            // The position moves down by R modulo 224, and the added 224 makes up for the negative
            // result of % in C++: at k = 9 and R = 24, -240 % 224 = -16 becomes 208.
            EXPECT_EQ(mr->sb_pos, ((-(k + 1) * R) % 224 + 224) % 224);
            const auto w1 = m1.block(&in_band[size_t(k * R)], R, mr->p_tables->tab_proto, taps);
            const auto w2 = m2.block(&off_band[size_t(k * R)], R, mr->p_tables->tab_proto, taps);
            const cplx16 g1 = sb->sband_mic1[k % 14], g2 = sb->sband_mic2[k % 14];
            ASSERT_NEAR(g1.re, w1.real(), 8) << k;
            ASSERT_NEAR(g1.im, w1.imag(), 8) << k;
            ASSERT_NEAR(g2.re, w2.real(), 8) << k;
            ASSERT_NEAR(g2.im, w2.imag(), 8) << k;
            // By block 20 the filter is full at both rates, as 224 / 24 and 128 / 12 need at most
            // 11 blocks; this keeps the start-up out of the peaks.
            if (k >= 20) {
                peak_in = std::max(peak_in, std::abs(std::complex<double>(g1.re, g1.im)));
                peak_off = std::max(peak_off, std::abs(std::complex<double>(g2.re, g2.im)));
            }
        }
        EXPECT_GT(peak_in, 6000.0);
        EXPECT_LT(peak_off, peak_in / 30.0) << "2 kHz lies far outside the band";
    }
}

}  // namespace
