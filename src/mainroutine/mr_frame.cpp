// Block bookkeeping of the main routines: current-block slots, blocks per
// frame and the carry of samples that do not fill a block.
//
// A 320-sample frame is 13.33 blocks of 24: 14 blocks run in one frame of
// three, 13 in the others, and the samples left over are carried into the next
// frame on the way in and out of the previous one on the way out.
#include <algorithm>
#include <cstring>

#include "dsp/fixed_point.h"
#include "mainroutine/mr_struct.h"

namespace zmr {
namespace {

constexpr int kMaxFrame = 960;  // samples per channel in a 20 ms frame at 48 kHz

int carry_hop(const MR_struct* mr) {
    return zfx::clamp<int>(mr->hop, 0, MR_CARRY_LEN);
}
int frame_len(const MR_struct* mr) {
    return zfx::clamp<int>(mr->fb_frame, 0, kMaxFrame);
}

// Copies n frame samples from pos on, zero-filling what lies outside the frame.
void take(int16_t* dst, const int16_t* frame, int pos, int n, int len) {
    for (int i = 0; i < n; ++i) {
        const int at = pos + i;
        dst[i] = (at >= 0 && at < len) ? frame[at] : int16_t(0);
    }
}

}  // namespace

bool rate_has_geometry(int32_t rate) {
    return rate == 8000 || rate == 16000 || rate == 32000;
}

bool geometry_valid(const MR_struct* mr) {
    const int L = mr->fb_len, M = mr->fb_bands, R = mr->fb_block;
    return (M == 16 || M == 32) && L >= M && L <= MR_MAX_TAPS && R >= 1 && R <= MR_CARRY_LEN &&
           R <= L;
}

void point_block_slots(MR_sb_struct* sb, int k, bool swapped) {
    k = zfx::clamp(k, 0, MR_MAX_BLOCKS - 1);
    MR_blk_slots& s = sb->MR_cur_blk;
    cplx16* spec1 = swapped ? sb->spec_mic2[k] : sb->spec_mic1[k];
    cplx16* spec2 = swapped ? sb->spec_mic1[k] : sb->spec_mic2[k];
    s.cur_sband_mic1 = &sb->sband_mic1[k];
    s.cur_sband_mic2 = &sb->sband_mic2[k];
    s.cur_mic1_in = spec1;
    s.cur_mic2_in = spec2;
    s.cur_ref = sb->ref_park;
    s.cur_mic1_out = spec1;
    s.cur_mic2_out = spec2;
    s.cur_mic1_exp = swapped ? &sb->exp_mic2[k] : &sb->exp_mic1[k];
    s.cur_mic2_exp = swapped ? &sb->exp_mic1[k] : &sb->exp_mic2[k];
    s.cur_mic1_bexp = swapped ? sb->bexp_mic2[k] : sb->bexp_mic1[k];
    s.cur_mic2_bexp = swapped ? sb->bexp_mic1[k] : sb->bexp_mic2[k];
    s.cur_fe_flag = &sb->blk_fe_flag[k];
    s.cur_es_gain = sb->blk_es_gain[k];
    s.cur_es_hold = &sb->blk_es_hold[k];
    s.cur_fe_hang = &sb->blk_fe_hang[k];
    s.cur_es_echo = sb->blk_es_echo[k];
    s.cur_fsh_flag = &sb->blk_fsh_flag[k];
    sb->cur_fe_vad_long = &sb->blk_fe_vad_long[k];
    sb->cur_fe_vad_short = &sb->blk_fe_vad_short[k];
}

void next_frame_blocks(MR_struct* mr) {
    mr->blocks = mr->cycle3 == 0 ? 14 : 13;
    mr->cycle3 = (mr->cycle3 + 1) % 3;
    if (mr->cycle3 < 0) mr->cycle3 += 3;
}

int stage_block(MR_struct* mr, int pos, const stage_chan* ch, int n) {
    const int hop = carry_hop(mr);
    const int len = frame_len(mr);
    const int carry = zfx::clamp<int>(mr->in_left, 0, hop);
    if (carry == 0) {
        for (int c = 0; c < n; ++c) take(ch[c].stage, ch[c].frame, pos, hop, len);
        return pos + hop;
    }
    for (int c = 0; c < n; ++c) {
        std::memcpy(ch[c].stage, ch[c].left, sizeof(int16_t) * size_t(carry));
        take(ch[c].stage + carry, ch[c].frame, 0, hop - carry, len);
    }
    mr->in_left = 0;
    return hop - carry;
}

void keep_input_carry(MR_struct* mr, int pos, const stage_chan* ch, int n) {
    const int len = frame_len(mr);
    const int left = zfx::clamp(len - pos, 0, MR_CARRY_LEN);
    mr->in_left = static_cast<int16_t>(left);
    for (int c = 0; c < n; ++c) take(ch[c].left, ch[c].frame, len - left, left, len);
}

int begin_output(MR_struct* mr, int16_t* frame) {
    const int n = zfx::clamp<int>(mr->out_left, 0, std::min(MR_CARRY_LEN, frame_len(mr)));
    std::memcpy(frame, mr->left_out, sizeof(int16_t) * size_t(n));
    mr->out_left = 0;
    return n;
}

int emit_block(MR_struct* mr, const int16_t* out, int16_t* frame, int pos) {
    const int hop = carry_hop(mr);
    const int len = frame_len(mr);
    const int room = zfx::clamp(len - pos, 0, len);
    if (room < hop) {
        std::memcpy(frame + (len - room), out, sizeof(int16_t) * size_t(room));
        std::memcpy(mr->left_out, out + room, sizeof(int16_t) * size_t(hop - room));
        mr->out_left = static_cast<int16_t>(hop - room);
        return len;
    }
    std::memcpy(frame + pos, out, sizeof(int16_t) * size_t(hop));
    return pos + hop;
}

void denormalise_bins(cplx16* X, const int16_t* bexp, int n) {
    n = zfx::clamp(n, 0, MR_BINS);
    for (int b = 0; b < n; ++b) {
        // v 2^e = (v 2^(e + 16)) >> 16 with rounding; the shift saturates at 32.
        const int shift = std::min(bexp[b] + 16, 32);
        int16_t* part[2] = {&X[b].re, &X[b].im};
        for (int16_t* v : part) {
            if (*v != 0) *v = zfx::round_q31_q15(zfx::shl_q31(*v, shift));
        }
    }
}

}  // namespace zmr
