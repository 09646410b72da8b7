// Dual-microphone noise-reduction records: the handset state and the
// loudspeaker variant's two banks, and the per-block stages the main routine's
// dispatch calls.
#pragma once

#include <cstddef>
#include <cstdint>

struct SCH_ctx;
struct MR_sb_struct;

extern "C" {

#define DMNR_BANKB_BYTES 13360
#define DMNR_MAIN_MIC1 15000
#define DMNR_MAIN_MIC2 30000
#define DMNR_BLK_WORDS 32  // 32-bit words of one block (packed complex bins, real in the low half)
#define DMNR_BANDS 16      // sub-bands the handset stages process
#define DMNR_ABM_TAPS 4    // taps of a blocking-matrix filter

// Spatial-filter record (its leading fields).
struct DMNR_sf_struct {
    uint16_t dmnr_vad_flag;  // loud-in-quiet flag of the DMNR VAD, cleared every frame
    uint16_t sf_on;          // spatial filter on in this frame
};

// Microphone-selection record.
struct DMNR_mic_sel_struct {
    uint16_t mic_sel_on;        // selection enabled
    uint16_t mic_sel_vote1;     // votes for microphone 1
    uint16_t mic_sel_vote2;     // votes for microphone 2
    uint16_t frame_main_mic;    // main-microphone code of the current frame
    uint16_t sel_main_mic;      // the selection's decision
    uint16_t sel_main_mic_req;  // the code the selection requests for the next frame
};

// Blocking-matrix VAD record (its leading field).
struct DMNR_abm_vad_struct {
    uint16_t abm_alt;  // 1: one-tap blocking filters, 0: four-tap filters
};

// Handset state. The fields the main routine's dispatch and frame entry use are
// named; the rest of the record arrives with the handset stages (the size is fixed).
struct DMNR_bankB {
    uint16_t fe_thr_long_cfg;
    uint16_t fe_thr_short_cfg;
    uint32_t work_area1[256];
    uint32_t work_area2[256];
    uint32_t work_area3[64];
    uint32_t abm_tdl_b[DMNR_BANDS][DMNR_ABM_TAPS];  // input history of blocking filter B
    uint32_t work_area4[128];
    uint32_t work_area5[256];
    int16_t abm_coef_b[DMNR_BANDS][DMNR_ABM_TAPS][2];  // complex Q14 taps of blocking filter B
    uint32_t work_area6[64];
    DMNR_sf_struct sf;
    DMNR_mic_sel_struct mic_sel;
    uint16_t fe_flag;      // far-end level of the block
    uint16_t dmnr_speech;  // smoothed speech indicator 0..32767
    uint16_t fe_vad_long;  // far-end flag of the block with the long hangover
    DMNR_abm_vad_struct abm_vad;
    uint16_t sf_on_cfg;        // the parameter value of sf_on, saved after each update
    uint16_t abm_alt_cfg_off;  // 1 when the parameter value of abm_alt is 0
    uint16_t speech_band_on;   // 1: the uplink routine runs the speech-band analysis per block
    int16_t dmnr_aslr_gain;    // uplink level gain handed to the uplink DRC, 4096 neutral
    uint16_t aslr_on;          // the level gain is used
    uint8_t reserved[7690];
    // Block buffers: the microphone blocks, three working blocks, and the
    // per-band noise reference handed to the post-processor (bands 0..15).
    uint32_t mic1_prev[DMNR_BLK_WORDS];
    uint32_t mic1_cur[DMNR_BLK_WORDS];
    uint32_t mic2_prev[DMNR_BLK_WORDS];
    uint32_t mic2_cur[DMNR_BLK_WORDS];
    uint32_t blk_work[3][DMNR_BLK_WORDS];
    uint32_t band_ref_out[DMNR_BLK_WORDS];
};
static_assert(sizeof(DMNR_bankB) == DMNR_BANKB_BYTES, "DMNR_bankB size");
static_assert(offsetof(DMNR_bankB, band_ref_out) == DMNR_BANKB_BYTES - 4 * DMNR_BLK_WORDS,
              "the output block closes the record");
static_assert(sizeof(DMNR_bankB::abm_tdl_b) == 256 && sizeof(DMNR_bankB::abm_coef_b) == 256,
              "the two blocking-filter blocks are 64 words each");

// Loudspeaker post-filter record.
struct PF_spk {
    uint16_t pf_gate_flag;
    int32_t pf_gain_level;  // post-filter level handed to the uplink DRC
};

// Loudspeaker state, bank B.
struct DMNR_spk_bankB {
    uint16_t spk_main_mic;
    uint16_t spk_main_mic_req;
    uint16_t spk_gate_flag;
    PF_spk* pf;
    uint16_t spk_speech;          // speech indicator handed to the noise-reduction block
    uint16_t pf_stationary_only;  // the post-filter handles stationary noise only
};

// Loudspeaker state, bank A: the NLMS record, then the post-filter record.
struct DMNR_spk_bankA {
    int32_t nlms[4];
    PF_spk pf;
};

int32_t ENH_API_Get_DMNR_Memory_BankB(void);
int32_t ENH_API_DMNR_Alloc_BankB(SCH_ctx* ctx, void* region);
int32_t ENH_API_Get_DMNR_spk_Memory_BankB(void);
int32_t ENH_API_Get_DMNR_spk_Memory_BankA(void);
int32_t ENH_API_DMNR_spk_Alloc_BankB(SCH_ctx* ctx, void* region);
int32_t ENH_API_DMNR_spk_Alloc_BankA(SCH_ctx* ctx, void* region);

// ---- per-block stages -----------------------------------------------------------
// One block of the handset beamformer on the current-block slots: reads the two
// microphones' bins, writes its output over cur_mic1_out, leaves the block's
// speech indicator, requested main microphone and noise reference in the bank.
// fe_level is the block's far-end level, fe_vad_long its long-hangover far-end flag.
int32_t adaptive_beamforming(MR_sb_struct* sb, DMNR_bankB* bank, uint16_t fe_level,
                             uint16_t fe_vad_long);
// One block of the loudspeaker beamformer; hold_flag is the frame's hold flag.
void adaptive_beamforming_spk(MR_sb_struct* sb, DMNR_spk_bankB* bank, uint16_t fe_level,
                              uint16_t fe_flag, uint16_t hold_flag);
// One block of the loudspeaker post-filter with the block's 16 suppression gains.
void ABF_postfiltering_spk(MR_sb_struct* sb, int16_t* band_gains, DMNR_spk_bankB* bank);

}  // extern "C"
