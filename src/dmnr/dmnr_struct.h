// Dual-microphone noise-reduction records: the handset state and the
// loudspeaker variant's two banks.
#pragma once

#include <cstdint>

struct SCH_ctx;

extern "C" {

#define DMNR_BANKB_BYTES 13360
#define DMNR_MAIN_MIC1 15000
#define DMNR_MAIN_MIC2 30000

// Handset state (its fields arrive with the handset stages; the size is fixed).
struct DMNR_bankB {
    uint16_t fe_thr_long_cfg;
    uint16_t fe_thr_short_cfg;
    uint16_t speech_band_on;  // 1: the uplink routine runs the speech-band analysis per block
    uint8_t raw[DMNR_BANKB_BYTES - 6];
};
static_assert(sizeof(DMNR_bankB) == 13360, "DMNR_bankB size");

// Loudspeaker post-filter record.
struct PF_spk {
    uint16_t pf_gate_flag;
};

// Loudspeaker state, bank B.
struct DMNR_spk_bankB {
    uint16_t spk_main_mic;
    uint16_t spk_main_mic_req;
    uint16_t spk_gate_flag;
    PF_spk* pf;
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

}  // extern "C"
