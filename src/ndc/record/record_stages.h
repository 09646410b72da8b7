// The 48 kHz record chain's dynamics and filter stage: the record filter stage
// (90-tap FIR and tunable section bank), the record compressor (front and rear
// instances with their level arithmetic in 1/512-octave units) and the record
// AGC. The module entry points visited by the lifecycle are in core/module_api.h.
#pragma once

#include <cstdint>

#include "ZorSpeechEnh.h"
#include "ndc/ndc_struct.h"

struct SCH_ctx;

extern "C" {

// ---- record filter stage --------------------------------------------------------
// Runs section s (0..9) of a bank in place on nr_frame_len (at most 960) samples;
// the fourth argument is not read.
void IIR_64_Tunable(int32_t* x, Tunable_IIR_struct* state, const int16_t* coef, const void* unused,
                    const NR_struct* nr, int32_t s);

// ---- record compressor ------------------------------------------------------------
extern const uint16_t DRC_gain_table[31];       // Q11 gains of 0 .. 30 dB
extern const uint16_t log2_1_plus_x_table[66];  // 512 log2(1 + i / 64)
extern const int16_t exp_B_table[12];           // 256 * 2^(j * 2^14 / (355 * 512))

int32_t compressor_48K_0(SCH_ctx* ctx);
int32_t compressor_48K_1(SCH_ctx* ctx);
int32_t compressor_48K_sub_process(Compressor_48K_struct* rec);
int32_t calcTargetGain(const Compressor_48K_struct* rec, int16_t peak);
void free_compressor_48K(SCH_ctx* ctx);

// Levels: 512 units per doubling of amplitude, 0 at the 16-bit full scale.
int16_t linear_mdb2(int16_t v);
int16_t db_mdb2(int16_t d);
int32_t mdb2_linear(int16_t x);
int16_t div_s_drc(int16_t a, int16_t b);
int32_t shr_rr(int32_t x, int16_t s);
int32_t fast_sqrt(int32_t x);
uint16_t DRC2_Add_10dB(uint16_t v);
uint16_t set_cpsr_thd(uint16_t v);
uint16_t set_expd_thd(uint16_t v);

// ---- record AGC -------------------------------------------------------------------
uint16_t AGC_Release_THD(uint16_t v);
uint16_t AGC_Limiter_THD(uint16_t v);
uint16_t AGC_Releaserate(uint16_t v);
uint16_t AGC_Limiter_changerate(uint16_t v);
uint16_t AGC_low_bound(uint16_t v);
void Set_AGC_48K(SCH_ctx* ctx, ENH_ctrl* host, uint16_t makeup);
int16_t* PseudoQ_Record(int16_t* a, int16_t* b, SCH_ctx* ctx);

// The empty module reset, also exported under the names of other empty bodies.
int32_t DMNR_analysis_filter_spk(SCH_ctx* ctx);
int32_t debug_dump(SCH_ctx* ctx);
int32_t debug_mkdir(SCH_ctx* ctx);
int32_t debug_read(SCH_ctx* ctx);
int32_t debug_set_dump_dir(SCH_ctx* ctx);

}  // extern "C"

namespace zrec {

// The record stages work on 20 ms frames of 960 samples per channel; at any
// other frame length they leave the frame as it is.
bool record_frame(const SCH_ctx* ctx);

// The record AGC runs with its ceiling 6 dB higher (and the 48 kHz front end
// with its shifted all-pass variant): front compressor slot on, AGC selected,
// no-shift switch clear.
bool agc_ceiling_raised(const SCH_ctx* ctx);

// 256 * 2^(f / 512) for the fraction f = d mod 512, and 256 * 2^(d / 512) for
// d >= 0 wrapped to 16 bits.
int32_t pow2_mantissa(int32_t d);
int16_t pow2_mdb2(int32_t d);

}  // namespace zrec
