// Block floating point for the echo canceller: a value is an integer mantissa
// m with an int16 exponent e (value = m * 2^e). Normalised 16-bit mantissas
// lie in 16384..32767 in magnitude; zero has exponent -15 (-31 for 32-bit
// mantissas). Two values are combined at the larger of their exponents.
#pragma once

#include <cstdint>

#include "aec/aec_struct.h"

extern "C" {

// Normalises *m in place and lowers *e by the shift; zero gives (0, -15). Returns m.
int16_t* normalize_fun(int16_t* m, int16_t* e);
// The same for a 32-bit mantissa; zero gives (0, -31).
void normalize_fun_32(int32_t* m, int16_t* e);

// Brings (ma, ea) and (mb, eb) to the larger exponent; *ma / *ea are updated,
// the result is mb at the common exponent (plain arithmetic shifts).
int16_t align_fractional_point(int16_t* ma, int16_t* ea, int16_t mb, int16_t eb);
int16_t align_fractional_point_32(int32_t* ma, int16_t* ea, int16_t mb, int16_t eb);

// One step of the asymmetric first-order smoother E = a * E + (1 - a) * x in
// block floating point (a = a_up when x is above E, else a_down; Q15).
void energy_update_16(int16_t* E, int16_t* Ee, int16_t x, int16_t xe, int16_t a_up, int16_t a_down);

// After block k's value of one band was smoothed into the band exponent *e
// (e_old before), keeps blocks 0..k of that band at one exponent. arr points at
// the band's value of block 0 in blk_band_stat; blocks are AEC_BLK_STAT_STRIDE
// int16 apart.
void align_EXP(int16_t e_old, int16_t* e, int16_t k, int16_t* arr);

// Near-end excess over the echo estimate (mode 1: band 1, block floating;
// mode 0: band 0, plain integers), Q15 0..32767.
int16_t Caluate_pre_ser(const uint32_t* ref_mag, int16_t mode, const aec_band_stat* entry,
                        int16_t e_mic, int16_t e_gain);
// Smoothed error over smoothed echo estimate of a filter, capped at 1.0 (Q15).
int16_t Caluate_ser(const SB_NLMS_struct* rec);
// Noise-compensated error (B, Be) over echo estimate (A, Ae), Q15 0..32767.
int16_t Caluate_nser(uint32_t noise, int16_t A, int16_t Ae, int16_t B, int16_t Be);
// Instantaneous error-to-estimate ratio (Q13, 32..8192) into erle_inst, and
// its tracked floor erle_floor.
void Estimate_ERL(SB_NLMS_struct* rec, int16_t A, int16_t Ae, int16_t B, int16_t Be);

// Q16 floor tracker (level in the high half): falls towards x with factor
// a / 32768 when the level is at or above x, otherwise rises by up / 65536 of
// itself per call.
void compute_noise_floor(uint32_t* floor, int16_t x, int16_t up, int16_t a);
// First-order tracker of a Q15 level held in the high half of a u32:
// state = x * 2^16 + a (state - x * 2^16) / 2^15, with a = a_up when the level
// is below x, else a_down; saturated to 0 .. 2^31 - 1.
void ar1_filter_1_32(uint32_t* state, int16_t x, int16_t a_up, int16_t a_down);
// The same for a plain 16-bit level: falls towards x with factor a / 32768,
// otherwise rises by round(max(floor, 1) x up / 32768), saturated.
void compute_noise_floor_16(int16_t* floor, int16_t x, int16_t up, int16_t a);
// A block-floating TCL value (*mant, *exp): x (exponent ex) is brought to the
// common exponent; the value falls towards x with factor 32538 / 32768, or
// rises by 800 / 65536 of half its mantissa (at least one step), saturated; it
// stays at least lo, and a zero value takes exponent -15.
void compute_TCL(int16_t* mant, int16_t* exp, int16_t x, int16_t ex, int16_t lo);

}  // extern "C"

// Rounding forms shared by the canceller stages.
namespace zaec {

// x * 2^-d rounded (d >= 0, any size): the mantissa in the high half of a
// 32-bit word is shifted, 2^15 added and the high half taken.
int16_t shr_round16(int16_t x, int32_t d);
// Integer part of m * 2^e, rounded; saturating for large e.
int32_t denorm_round(int32_t m, int32_t e);
// The same saturated to 16 bits.
int16_t denorm_round16(int32_t m, int32_t e);
// First-order envelope tracker with Q16 factors: env = x + f (env - x) / 65536
// (the product shifted right by 16), f = rise when x lies above env, else fall.
int16_t track_q16(int16_t env, int16_t x, int32_t rise, int32_t fall);
// Brings two 16-bit mantissas to the larger of their exponents, the other one
// shifted right with rounding; returns the common exponent.
int16_t align_round(int16_t* a, int16_t ea, int16_t* b, int16_t eb);

}  // namespace zaec
