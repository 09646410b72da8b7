// libZorSpeechEnh: fixed-point speech enhancement for the call and recording paths.
//
// The host record ENH_ctrl and the exported host entries. Every offset of
// ENH_ctrl is part of the interface; all values are little-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct SCH_ctx;

// Application modes (the value of ENH_ctrl.app_mode).
enum {
    ENH_MODE_SPEECH_16K = 2,
    ENH_MODE_RECORD_MONO = 4,
    ENH_MODE_RECORD_STEREO = 8,
    ENH_MODE_MIC_CAL = 16,
    ENH_MODE_SPEECH_1MIC = 32,
    ENH_MODE_SPEECH_2MIC = 64,
    ENH_MODE_LOW_LATENCY = 128,
    ENH_MODE_SPEECH_NATIVE = 256,
    ENH_MODE_DUAL_NR = 512,
    ENH_MODE_TWO_MIC_ASR = 1024
};

// Module ids: index into the parser's enabled and reset-trigger flags.
enum {
    ENH_MODULE_SCH = 1,
    ENH_MODULE_FE = 2,
    ENH_MODULE_MR = 3,
    ENH_MODULE_AEC = 4,
    ENH_MODULE_DMNR_SEL = 5,
    ENH_MODULE_DMNR = 6,
    ENH_MODULE_NR = 7,
    ENH_MODULE_DRC = 8,
    ENH_MODULE_9 = 9,
    ENH_MODULE_STE = 10,
    ENH_MODULE_COMPRESSOR_48K = 11,
    ENH_MODULE_GDRC = 12,
    ENH_MODULE_NR_48K = 13,
    ENH_MODULE_LOW_LATENCY = 14,
    ENH_MODULE_CB = 15
};

// pcm16 slots, each frame_length samples long.
enum { PCM_SLOT_MIC1 = 0, PCM_SLOT_MIC2 = 1, PCM_SLOT_DL = 2, PCM_SLOT_REF = 3 };

// Marker that declares an extended parameter block (word 43), an ntd_ctrl block
// (word 119) or a calibrated cal_data record (word 71) present.
#define PARAM_VALID_TAG 26299

#define ENH_CTRL_SIZE 15272
#define ENH_RATE_WORDS 48
#define ENH_COMMON_WORDS 12
#define ENH_EXT_WORDS 120
#define ENH_PCM_WORDS 1920

// The host record: one per instance (two back to back in ENH_MODE_TWO_MIC_ASR).
typedef struct ENH_ctrl {
    uint16_t rate_params[3][ENH_RATE_WORDS];   // 0: set 0 (8 kHz), 1 (16 kHz), 2 (32/48 kHz)
    uint16_t common_params[ENH_COMMON_WORDS];  // 288: parser words 48..59
    int32_t agc_gain;                          // 312: microphone AGC gain in dB
    uint32_t device_flags;                     // 316
    int32_t sample_rate;                       // 320: 8000, 16000, 32000 or 48000
    uint16_t ext_params[2][ENH_EXT_WORDS];     // 324: 8 kHz, 16 kHz extended blocks
    uint16_t cal_data[76];                     // 804: microphone calibration record
    uint8_t reserved_956[568];                 // 956: not read
    uint16_t ntd_ctrl[120];                    // 1524: noise-type-detection control
    int16_t fir_coef[3][2][90];                // 1764: [set][0 UL, 1 DL]
    int16_t mic_iir_coef[3][2][20];            // 2844: [set][mic]
    int16_t eq_coef[3][2][42];                 // 3084: [set][0 UL, 1 DL]
    int16_t eq_common[32];                     // 3588
    uint32_t app_mode;                         // 3652
    uint32_t frame_ms;                         // 3656
    uint32_t feature_bits;                     // 3660
    uint32_t host_info[4];                     // 3664: only logged
    uint8_t reserved_3680[28];                 // 3680
    int16_t pcm16[ENH_PCM_WORDS];              // 3708: 16-bit PCM slots
    int32_t pcm32[ENH_PCM_WORDS];              // 7548: 24-bit PCM in 32-bit words
    uint8_t reserved_15228[4];                 // 15228
    uint16_t* epl_buf;                         // 15232: EPL log, NULL = no log
    uint32_t out_select;                       // 15240: mode 512 channel copy
    uint32_t tnr_level;                        // 15244
    struct SCH_ctx* p_sch;                     // 15248: written by ENH_API_Alloc
    uint16_t sqos_ctrl;                        // 15256
    uint16_t pcm24;                            // 15258: 1 = 24-bit I/O in pcm32
    uint16_t asr_index;                        // 15260
    uint8_t reserved_15262[2];                 // 15262
    int32_t mem_size;                          // 15264: size of the host's block
    uint8_t reserved_15268[4];                 // 15268
} ENH_ctrl;

#ifdef __cplusplus
static_assert(sizeof(ENH_ctrl) == ENH_CTRL_SIZE, "ENH_ctrl is 15272 bytes");
static_assert(offsetof(ENH_ctrl, rate_params) == 0, "");
static_assert(offsetof(ENH_ctrl, common_params) == 288, "");
static_assert(offsetof(ENH_ctrl, agc_gain) == 312, "");
static_assert(offsetof(ENH_ctrl, device_flags) == 316, "");
static_assert(offsetof(ENH_ctrl, sample_rate) == 320, "");
static_assert(offsetof(ENH_ctrl, ext_params) == 324, "");
static_assert(offsetof(ENH_ctrl, cal_data) == 804, "");
static_assert(offsetof(ENH_ctrl, ntd_ctrl) == 1524, "");
static_assert(offsetof(ENH_ctrl, fir_coef) == 1764, "");
static_assert(offsetof(ENH_ctrl, mic_iir_coef) == 2844, "");
static_assert(offsetof(ENH_ctrl, eq_coef) == 3084, "");
static_assert(offsetof(ENH_ctrl, eq_common) == 3588, "");
static_assert(offsetof(ENH_ctrl, app_mode) == 3652, "");
static_assert(offsetof(ENH_ctrl, frame_ms) == 3656, "");
static_assert(offsetof(ENH_ctrl, feature_bits) == 3660, "");
static_assert(offsetof(ENH_ctrl, host_info) == 3664, "");
static_assert(offsetof(ENH_ctrl, pcm16) == 3708, "");
static_assert(offsetof(ENH_ctrl, pcm32) == 7548, "");
static_assert(offsetof(ENH_ctrl, epl_buf) == 15232, "");
static_assert(offsetof(ENH_ctrl, out_select) == 15240, "");
static_assert(offsetof(ENH_ctrl, tnr_level) == 15244, "");
static_assert(offsetof(ENH_ctrl, p_sch) == 15248, "");
static_assert(offsetof(ENH_ctrl, sqos_ctrl) == 15256, "");
static_assert(offsetof(ENH_ctrl, pcm24) == 15258, "");
static_assert(offsetof(ENH_ctrl, asr_index) == 15260, "");
static_assert(offsetof(ENH_ctrl, mem_size) == 15264, "");
#endif

// ---- memory and layout ------------------------------------------------------
// Size in bytes of the block the host allocates (two full instances, any mode).
int32_t ENH_API_Get_Memory(void);
// Lays the block out and stores the context in host->p_sch. Returns 1; returns 0
// (and stores no context) when mode 1024's mem_size cannot hold two instances.
int32_t ENH_API_Alloc(ENH_ctrl* host, void* block);

// Size of the shared context in bytes, and its allocator (the same size in words).
int32_t ENH_API_Get_SCH_Memory(void);
int32_t ENH_API_SCH_Alloc(struct SCH_ctx* ctx, void* base);

// A module allocator places its records at block, stores their pointers in the
// context and returns the 32-bit words it used.
typedef int32_t (*ENH_module_allocator)(struct SCH_ctx* ctx, void* block);
// Calls allocator(ctx, base + 4 * alloc_words), adds its result to alloc_words
// and returns it.
int32_t ENH_API_Module_Alloc(struct SCH_ctx* ctx, void* base, ENH_module_allocator allocator);

// ---- lifecycle -------------------------------------------------------------
int32_t ENH_API_Init(struct SCH_ctx* ctx);         // returns 0
int32_t ENH_API_Update_Parameter(ENH_ctrl* host);  // result carries no meaning
void ENH_API_Reset(struct SCH_ctx* ctx);
int32_t ENH_API_Free(struct SCH_ctx* ctx);  // returns 1

// ---- per frame ---------------------------------------------------------------
// Processes one uplink frame in place (output in PCM_SLOT_MIC1, or pcm32 with pcm24).
void ENH_API_Process(ENH_ctrl* host);
// Processes the downlink frame in PCM_SLOT_DL in place.
void ENH_API_DL_Process(ENH_ctrl* host);

// ---- host controls ---------------------------------------------------------
void ENH_API_Set_ul_enhance(uint32_t value, struct SCH_ctx* ctx);
void ENH_API_Set_dl_enhance(uint32_t value, struct SCH_ctx* ctx);
uint8_t ENH_API_Get_ul_enh_value(struct SCH_ctx* ctx);
uint8_t ENH_API_Get_dl_enh_value(struct SCH_ctx* ctx);
void ENH_API_Set_ul_mute(uint32_t value, struct SCH_ctx* ctx);
void ENH_API_Set_dl_mute(uint32_t value, struct SCH_ctx* ctx);
// Advance the stream's start counter and return 1 once it has reached the start delay.
int32_t ENH_API_Get_UL_enh_start_flag(ENH_ctrl* host);
int32_t ENH_API_Get_DL_enh_start_flag(ENH_ctrl* host);
uint16_t ENH_API_GetSWGain(struct SCH_ctx* ctx, uint32_t index);
ENH_ctrl* ENH_API_Get_ENH_ctrl_ptr(struct SCH_ctx* ctx);
uint16_t ENH_API_Get_frame_length(struct SCH_ctx* ctx);
uint16_t ENH_API_Get_EPL_data_size(struct SCH_ctx* ctx);
int32_t ENH_API_Get_Version(void);
typedef int (*ENH_print_log_fn)(const char* text);
int32_t SET_SCH_mem_print_log(struct SCH_ctx* ctx, ENH_print_log_fn fn);
void ENH_API_update_AGC_GAIN(struct SCH_ctx* ctx, ENH_ctrl* host);
// Low-latency DRC of one frame on two 16-bit channels in place (the framework
// runs the 24-bit form in application mode 128).
void ENH_API_Run_Low_Latency(ENH_ctrl* host, int16_t* left, int16_t* right);
// Stereo enhancer: one stereo frame of 960 samples per channel, in place on the
// two 16-bit channel buffers named in the context's stereo-enhancer I/O record;
// its levels come from parameter word 6 (record modes).
void ENH_API_Run_Ste(struct SCH_ctx* ctx);
// Divides n 24-bit samples by 16 x gain (rounded) and narrows them to 16 bits.
void Reverse_PlaybackGain(const int32_t* in, int16_t* out, int16_t gain, int16_t n);

// ---- kernel forms ----------------------------------------------------------
// The heavy kernels run as portable loops or as vector forms for the processor
// (SSE4.1 or AVX2 on x86-64, NEON on arm64), chosen once when the library loads.
// Every form gives the same output bit for bit. The choice holds for the whole
// process; a host may select another form (to compare them) between calls.
#define ENH_KERNEL_FORM_BEST (-1)
#define ENH_KERNEL_FORM_PORTABLE 0
#define ENH_KERNEL_FORM_SSE41 1
#define ENH_KERNEL_FORM_AVX2 2
#define ENH_KERNEL_FORM_NEON 3
// Selects a form the processor can run (BEST: the one chosen at load; a form it
// cannot run changes nothing); returns the form in effect.
int32_t ENH_API_Set_Kernel_Form(int32_t form);
// Writes the form each kernel family runs in, such as "filterbank avx2, FIR avx2,
// real FFT avx2", into text (at most size bytes, terminated); returns the length
// of the whole text.
int32_t ENH_API_Get_Kernel_Forms(char* text, int32_t size);

#ifdef __cplusplus
}
#endif
