// Sub-band main-routine instance: state record, four filter histories,
// workspace and prototype table, laid out back to back in one block. There
// are three instances (uplink, downlink, whistle); the downlink and whistle
// ones are copies of the uplink one made at reset.
//
// Spectra are 32 complex bins per block, one 32-bit word per bin with the
// real part in the lower half; bins 0..M/2 are processed, the rest mirror them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dmnr/ntd_struct.h"

struct SCH_ctx;
struct AEC_struct;

extern "C" {

#define MR_INSTANCE_BYTES 20064
#define MR_MAX_TAPS 224     // prototype taps (L) at 16 and 32 kHz; 128 at 8 kHz
#define MR_BINS 32          // complex bins per spectrum
#define MR_MAX_BLOCKS 14    // blocks per frame: 13 or 14
#define MR_CARRY_LEN 48     // samples a carry or staging buffer holds
#define MR_EXP_RING_LEN 11  // block exponents the history exponent spans
#define MR_SB_PHASES 96     // modulator period of the speech-band analysis
#define MR_EXP_ZERO (-15)   // block exponent of an all-zero block

// One complex sub-band value.
struct cplx16 {
    int16_t re;
    int16_t im;
};
static_assert(sizeof(cplx16) == 4, "one 32-bit word per complex value");

// Filter history area, newest sample first (hist_syn: oldest pending output first).
struct MR_hist_struct {
    int16_t hist_ref[MR_MAX_TAPS];   // reference analysis
    int16_t hist_mic1[MR_MAX_TAPS];  // microphone-1 (downlink: downlink-signal) analysis
    int16_t hist_syn[MR_MAX_TAPS];   // synthesis overlap-add
    int16_t hist_mic2[MR_MAX_TAPS];  // microphone-2 analysis
};

// Prototype-table area: the instance's copy of the prototype low-pass.
struct MR_tables_struct {
    int16_t tab_proto[MR_MAX_TAPS];
};

// State record.
struct MR_struct {
    cplx16 sb_ring_mic1[MR_MAX_TAPS];  // modulated microphone-1 samples (speech band)
    cplx16 sb_ring_mic2[MR_MAX_TAPS];
    int16_t sb_phase;  // modulator phase 0..95
    int16_t sb_pos;    // newest-sample position 0..223 in the two rings
    int16_t left_mic1[MR_CARRY_LEN];
    int16_t left_mic2[MR_CARRY_LEN];
    int16_t left_ref[MR_CARRY_LEN];
    int16_t left_out[MR_CARRY_LEN];
    int16_t in_left;   // valid samples in the three input carry buffers
    int16_t out_left;  // valid samples in left_out
    int32_t hop;       // input samples taken per block
    int32_t cycle3;    // frame counter modulo 3
    int32_t rate;      // processing rate last seen
    int32_t blocks;    // blocks in the current frame
    MR_tables_struct* p_tables;
    MR_hist_struct* p_hist;
    int16_t stage_ref[2 * MR_CARRY_LEN];  // reference block; newest first after the front end
    int16_t stage_mic1[MR_CARRY_LEN];     // microphone-1 block in time order
    int32_t ne_mic1[MR_CARRY_LEN];        // 32-bit near-end samples, newest first
    int16_t stage_mic2[MR_CARRY_LEN];
    int32_t ne_mic2[MR_CARRY_LEN];
    int16_t exp_new_mic1;  // exponent of the current block, -15 at the start of a block
    int16_t exp_new_mic2;
    int16_t exp_ring_mic1[MR_EXP_RING_LEN];  // exponents of the newest 11 blocks
    int16_t exp_ring_mic2[MR_EXP_RING_LEN];
    int16_t* p_exp_ring_mic1;  // write positions in the two rings
    int16_t* p_exp_ring_mic2;
    int16_t fb_len;         // prototype taps L
    int16_t fb_bands;       // bands M
    int16_t fb_block;       // block length R
    int16_t fb_frame;       // samples per frame
    int16_t exp_hist_mic1;  // exponent of the samples in hist_mic1
    int16_t exp_hist_mic2;
    uint16_t cal_mode;  // microphone-calibration mode
    uint16_t echo_off;  // echo stages off
    ::ntd_struct ntd_struct;
};

// The current-block slots: the stages reach the block's data only through these,
// and the calling routine rewrites them before every call.
struct MR_blk_slots {
    cplx16* cur_sband_mic1;
    cplx16* cur_sband_mic2;
    cplx16* cur_mic1_in;
    cplx16* cur_mic2_in;
    cplx16* cur_ref;
    cplx16* cur_mic1_out;
    cplx16* cur_mic2_out;
    cplx16* cur_syn_in;
    int16_t* cur_mic1_exp;
    int16_t* cur_mic2_exp;
    int16_t* cur_mic1_bexp;
    int16_t* cur_mic2_bexp;
    int16_t* cur_fe_flag;
    int16_t* cur_es_gain;
    int16_t* cur_es_hold;
    int16_t* cur_fe_hang;
    int16_t* cur_es_echo;
    int16_t* cur_fsh_flag;
};

// Workspace; k is the block index 0..13, b the bin.
struct MR_sb_struct {
    cplx16 ref_park[MR_BINS];  // default target of cur_ref
    cplx16 spec_mic1[MR_MAX_BLOCKS][MR_BINS];
    cplx16 spec_mic2[MR_MAX_BLOCKS][MR_BINS];
    cplx16 spec_aux1[MR_MAX_BLOCKS][MR_BINS];
    cplx16 spec_aux2[MR_MAX_BLOCKS][MR_BINS];
    cplx16 spec_aux3[MR_MAX_BLOCKS][MR_BINS];
    int16_t exp_mic1[MR_MAX_BLOCKS];  // block exponents from the analysis
    int16_t exp_mic2[MR_MAX_BLOCKS];
    int16_t bexp_mic1[MR_MAX_BLOCKS][MR_BINS];  // per-bin exponents of the processed spectra
    int16_t bexp_mic2[MR_MAX_BLOCKS][MR_BINS];
    cplx16 sband_mic1[MR_MAX_BLOCKS];  // speech-band sample per block
    cplx16 sband_mic2[MR_MAX_BLOCKS];
    MR_blk_slots MR_cur_blk;
    uint16_t sw_gain[2];    // microphone software gains
    uint16_t es_fsh_frame;  // frame-level hold flag of the frequency-selective hold
    int16_t blk_fe_flag[MR_MAX_BLOCKS];
    int16_t blk_es_gain[MR_MAX_BLOCKS][MR_BINS];  // Q15 suppression gains, 16 bands used
    int16_t blk_fe_hang[MR_MAX_BLOCKS];
    int16_t blk_es_hold[MR_MAX_BLOCKS];
    int16_t blk_es_echo[MR_MAX_BLOCKS][MR_BINS];
    int16_t blk_fsh_flag[MR_MAX_BLOCKS];
    uint16_t mic_phase;  // main-microphone phase 0..3; 2 = microphone 2 is the main one
    int16_t blk_fe_vad_long[MR_MAX_BLOCKS];
    int16_t* cur_fe_vad_long;
    int16_t blk_fe_vad_short[MR_MAX_BLOCKS];
    int16_t* cur_fe_vad_short;
};

static_assert(sizeof(MR_hist_struct) == 1792, "four 224-sample histories");
static_assert(sizeof(MR_tables_struct) == 448, "224-tap prototype");
static_assert(offsetof(MR_struct, ntd_struct) == 3064, "MR_struct layout");
static_assert(sizeof(MR_struct) == 4640, "MR_struct size");
static_assert(offsetof(MR_sb_struct, MR_cur_blk) == 11048, "MR_sb_struct layout");
static_assert(sizeof(MR_blk_slots) == 18 * sizeof(void*), "18 slots");
static_assert(sizeof(MR_sb_struct) == 13184, "MR_sb_struct size");
static_assert(sizeof(MR_struct) + sizeof(MR_hist_struct) + sizeof(MR_sb_struct) +
                      sizeof(MR_tables_struct) ==
                  MR_INSTANCE_BYTES,
              "one main-routine instance is 20,064 bytes");
static_assert(MR_INSTANCE_BYTES % 16 == 0, "regions stay 16-byte aligned");

// Prototype low-pass filters, Q15, symmetric.
extern const int16_t pf_WB[224];
extern const int16_t pf_NB[128];

// Transform tables (32-point kernel W = e^(-j2pi/32)).
extern const int32_t dctcos_1_WB[1024];      // 16384 W^(kn), (re, im), even inputs n, by output k
extern const int32_t dctcos_2_WB[1024];      // the same for the odd inputs
extern const int32_t dctcos_3_WB[2048];      // 32767 cos(2pi nm/32) in both lanes, by output n
extern const int32_t dctcos_4_WB[2048];      // (32767 sin, -32767 sin)(2pi nm/32), by output n
extern const int16_t dctcos2_WB[1024];       // 16384 cos(2pi i/32), i = 0..31, 32 times
extern const int16_t dctcos_WB[1024];        // 32767 cos(2pi i/32), i = 0..31, 32 times
extern const int16_t band0pb_cos_table[96];  // round(32767 cos(2pi n/96))

// ---- records and set-up ------------------------------------------------------
int32_t ENH_API_Get_MR_Memory(void);
int32_t ENH_API_MR_Alloc(SCH_ctx* ctx, void* block);
int32_t ENH_API_DL_MR_Alloc(SCH_ctx* ctx, void* block);
int32_t ENH_API_whistle_MR_Alloc(SCH_ctx* ctx, void* block);
// ENH_API_Init_MR, _Update_MR, _Reset_MR, _Reset_DL_MR, _Init_whistle_MR,
// _Check_AEC_Mic_status and _Free_MR are declared with the other lifecycle
// entries in api/module_api.h.
void memory_copy_short(const int16_t* source, int16_t* destination, int32_t count);

// ---- filterbank ----------------------------------------------------------------
// Polyphase sum of the history h (newest first) and forward transform into X.
void analysis_filter(const int16_t* h, cplx16* X, int16_t L, int16_t M, const int16_t* tab_proto);
// 32-point transform in place: direction 0 forward (real inputs), otherwise synthesis.
void FIXED_DFT(cplx16* X, int32_t direction, const int16_t* half_cos, const int32_t* cos1,
               const int32_t* cos2, const int32_t* cos3, const int32_t* cos4);
void AF(MR_struct* mr, MR_sb_struct* sb, int32_t k, AEC_struct* aec);
void DL_AF(MR_struct* mr, MR_sb_struct* sb, int32_t k, AEC_struct* aec);
void Fe_AF(MR_struct* mr, MR_sb_struct* sb, int32_t k, AEC_struct* aec);
// One block of synthesis of X (consumed in place); y[0..R-1] is the block's output.
void synthesis_filter(cplx16* X, int16_t* y, int16_t L, int16_t M, int16_t R,
                      const int16_t* tab_proto);
void DL_SF(MR_hist_struct* hist, MR_struct* mr, MR_sb_struct* sb);
void mpf_compensate(int32_t M, cplx16* X);
void apply_sup_gain(const MR_struct* mr, cplx16* X, const int16_t* gain);
void speech_band_analysis(MR_struct* mr, MR_sb_struct* sb);

// ---- whistle stages ----------------------------------------------------------------
// Analysis of the frame's whistle reference (the delayed uplink output) into the
// whistle canceller's block reference spectra; the first two arguments are not read.
void SB_analysis_whistle(int16_t* unused, int32_t zero, int16_t* ref, SCH_ctx* ctx);
// Whistle cancellation and suppression of uplink block k, in place on the
// uplink microphone-1 spectrum; the first three arguments are not read.
void SB_whistle_AECinblk(int16_t* unused, int32_t zero1, int32_t zero2, SCH_ctx* ctx, int32_t k);
// Whole-frame variant of the whistle canceller; the first three arguments are not read.
void SB_whistle_AEC(int16_t* unused1, int16_t* unused2, int16_t* unused3, SCH_ctx* ctx,
                    int32_t rate);

}  // extern "C"

// ---- block bookkeeping shared by the main routines ---------------------------------
namespace zmr {

// True for the processing rates that have a filterbank geometry (8, 16, 32 kHz);
// at any other rate the main routines pass the frame through untouched.
bool rate_has_geometry(int32_t rate);
// True when the record holds a geometry the filterbank can run.
bool geometry_valid(const MR_struct* mr);

// Points the current-block slots at block k: the plain assignment, or with the
// two microphones exchanged (main microphone 2). cur_ref goes to ref_park;
// cur_syn_in is left alone.
void point_block_slots(MR_sb_struct* sb, int k, bool swapped);

// Blocks of the coming frame: 14 in one frame of three, 13 otherwise.
void next_frame_blocks(MR_struct* mr);

// One input channel of the block staging: frame, staging buffer, carry buffer.
struct stage_chan {
    const int16_t* frame;
    int16_t* stage;
    int16_t* left;
};
// Stages the next block of hop samples of every channel (carried samples first)
// and returns the new frame position.
int stage_block(MR_struct* mr, int pos, const stage_chan* ch, int n);
// Keeps the frame samples from pos on as the carry into the next frame.
void keep_input_carry(MR_struct* mr, int pos, const stage_chan* ch, int n);
// Starts an output frame with the samples carried out of the previous one.
int begin_output(MR_struct* mr, int16_t* frame);
// Writes one block of hop output samples at pos; what does not fit is carried.
int emit_block(MR_struct* mr, const int16_t* out, int16_t* frame, int pos);

// Brings bins 0..n-1 of a block-floating spectrum to plain Q15: each non-zero
// part v with its bin's exponent e becomes v * 2^e, rounded and saturated.
void denormalise_bins(cplx16* X, const int16_t* bexp, int n);

}  // namespace zmr
