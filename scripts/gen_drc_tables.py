#!/usr/bin/env python3
"""Writes src/ndc/drc/drc_tables.cpp: the constant tables of the DRC chains, the
multi-band limiter, the graphical DRC and the low-latency DRC.

Stated tables are written as they stand. Tables known by a formula with a few
stated entries are generated from the formula and the stated entries are kept
as they stand where the formula misses them by a unit:
  * DG_VCE_gain_t[k]          = round(4096 * 10^(k/20)),           k = 0..30
  * Table_T2D[i]              = round(2560 * log10(1 + (i + 0.5)/32)), i = 0..31
  * Table_D2T[i]              = round(1024 * 2^(-i/32)),            i = 0..31
  * MBDRC_Gain_T2D_Index[i]   = round(1024 * 10^((i - 30)/20)),     i = 0..60
    (entries 0 and 1 are 33 and 37)
  * MBDRC_Gain_Table[i]       = round(4096 * 10^((i - 30)/40))      (entry 0 is 729)
  * MBDRC_sqrt_Gain_Table[i]  = round(4096 * 10^((i - 30)/80))
  * MBDRC_IIR_alpha_Table     = round(16384 * sin(2 pi f / 64000)), held at 16383
  * MBDRC_IIR_cos_Table       = round(32767 * cos(2 pi f / 64000))  (entry 0 is 32718)
  * Gama_Array                = the stated entries 0..2 and 36..48; entries 3..35
    from 32768 * (1 - tan(pi f / 64000)) / (1 + tan(pi f / 64000))
  * BKF_SoftChange_WeightingTable[k] = 1024 k (k < 16), 16383 (k = 16),
    1024 k - 1 (17..31), 32767 (k = 32)
The frequencies of the limiter tables are those of Freq_Array.
Rounding: to the nearest integer, halves away from zero.

Usage: scripts/gen_drc_tables.py [output]   (default: src/ndc/drc/drc_tables.cpp)
"""
import math
import os
import sys


def rnd(x):
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


def pinned(values, stated):
    out = list(values)
    for i, v in stated.items():
        out[i] = v
    return out


FREQ = [560, 640, 720, 800, 880, 960, 1072, 1182, 1300, 1416, 1532, 1648, 1766, 1886, 2010,
        2130, 2254, 2380, 2506, 2632, 2762, 2892, 3022, 3154, 3286, 3422, 3558, 3696, 3836,
        3974, 4116, 4260, 4404, 4548, 4696, 4840, 5000, 6000] + list(range(8000, 28001, 2000))
GAMA_HEAD = [31030, 30768, 30526]
GAMA_TAIL = [19661, 17514, 13598, 9925, 6521, 3244, 3, 3244, 6521, 9925, 13598, 17514, 21954]

DG_GAIN = [4096, 4596, 5157, 5786, 6492, 7284, 8173, 9170, 10289, 11544, 12953, 14533, 16306,
           18296, 20529, 23034]
BKF_WEIGHTING = [0, 3277, 6554, 9830, 13107, 16384, 19661, 22938, 26214, 29491, 32767]
ATTACK_RATE1 = [31746, 31929, 32113, 32299, 32485, 32673, 32786, 32776, 32791]
SWITCH_TABLE = [10, 20, 30, 40, 50, 60, 70, 80]
POWER_LIMIT = {
    "s3": [10821, 12861, 15285, 18166, 21590, 25659, 30497, 32767, 9000, 6827],
    "s4": [8596, 10216, 12141, 14430, 17149, 20382, 24224, 28792, 7149, 5423],
    "s5": [6828, 8115, 9644, 11462, 13622, 16190, 19242, 22870, 5679, 4308],
    "s6": [5423, 6446, 7661, 9105, 10820, 12860, 15285, 18166, 4511, 3422],
}
MBDRC_AR_16 = [32365, 29136, 21859, 13862, 7877, 4209, 2176, 1106, 557, 279, 199, 140, 99, 70,
               49, 35]
GAIN_AR_16 = [21859, 13862, 7877, 4209, 2176, 1106, 557, 279, 199, 140, 99, 70, 49, 35, 25, 18]
GAIN_AR_48 = [10057, 5488, 2869, 1467, 741, 372, 186, 93, 46, 23, 17, 12, 8, 6, 4, 3]
TABLE_TAV = [32767, 16384, 10923, 8192, 6554, 5461, 4681, 4096]
T2D_LOW_LATENCY = [0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5,
                   5, 5, 6, 6, 6, 6]
PORES = [15291, 7199, 12346]


def soft_change():
    t = []
    for k in range(33):
        if k < 16:
            t.append(1024 * k)
        elif k == 16:
            t.append(16383)
        elif k < 32:
            t.append(1024 * k - 1)
        else:
            t.append(32767)
    return t


def gama():
    mid = []
    for f in FREQ[3:36]:
        t = math.tan(math.pi * f / 64000)
        mid.append(rnd(32768 * (1 - t) / (1 + t)))
    return GAMA_HEAD + mid + GAMA_TAIL


def alpha():
    return [min(rnd(16384 * math.sin(2 * math.pi * f / 64000)), 16383) for f in FREQ]


def cosine():
    return pinned([rnd(32767 * math.cos(2 * math.pi * f / 64000)) for f in FREQ], {0: 32718})


def db_table(scale, div, stated):
    return pinned([rnd(scale * 10 ** ((i - 30) / div)) for i in range(61)], stated)


def rows(values, per_line=12, indent="    "):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append(indent + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
    return "\n".join(lines)


def table(ctype, name, values, comment):
    return f"// {comment}\nconst {ctype} {name}[{len(values)}] = {{\n{rows(values)}\n}};\n"


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "src", "ndc", "drc", "drc_tables.cpp")
    assert len(FREQ) == 49
    g = gama()
    assert len(g) == 49
    a = alpha()
    c = cosine()
    assert a[0] == 900 and a[1] == 1029 and a[FREQ.index(16000)] == 16383 and a[-1] == 6270
    assert c[1] == 32702 and c[FREQ.index(16000)] == 0 and c[-1] == -30273
    t2d_index = db_table(1024, 20, {0: 33, 1: 37})
    gain_tab = db_table(4096, 40, {0: 729})
    sqrt_tab = db_table(4096, 80, {})
    assert t2d_index[30] == 1024 and t2d_index[60] == 32382
    assert gain_tab[30] == 4096 and gain_tab[60] == 23034
    assert sqrt_tab[0] == 1727 and sqrt_tab[30] == 4096 and sqrt_tab[60] == 9713
    vce = [rnd(4096 * 10 ** (k / 20)) for k in range(31)]
    assert vce[1] == 4596 and vce[29] == 115441 and vce[30] == 129527
    t2d = [rnd(2560 * math.log10(1 + (i + 0.5) / 32)) for i in range(32)]
    assert t2d[0] == 17 and t2d[1] == 51 and t2d[2] == 84 and t2d[30] == 744 and t2d[31] == 762
    d2t = [rnd(1024 * 2 ** (-i / 32)) for i in range(32)]
    assert d2t[1] == 1002 and d2t[2] == 981 and d2t[30] == 535 and d2t[31] == 523
    assert [rnd(4096 * 10 ** (k / 20)) for k in range(16)] == DG_GAIN

    parts = [
        table("int16_t", "DG_gain_t", DG_GAIN, "Q12 digital gains of 0 .. +15 dB in 1 dB steps."),
        table("int16_t", "BKF_WeightingTable", BKF_WEIGHTING,
              "Q15 weights 0 .. 1 in tenths (8 kHz FIR shaping)."),
        table("int16_t", "BKF_SoftChange_WeightingTable", soft_change(),
              "Q15 weights of the downlink FIR cross-fade, 33 steps."),
        table("uint16_t", "DRC_bounder_attack_rate1", ATTACK_RATE1,
              "Q15 per-sample attack factors of the downlink bounder (the first six are used)."),
        table("uint16_t", "DRC_bounder_attack_rate2", [32768],
              "Second factor of an attack, from the switch subframe on."),
        table("int16_t", "subframe_num_switch_table", SWITCH_TABLE,
              "Attack length of the power limiter in samples, by how far the power is over."),
    ]
    for k, v in POWER_LIMIT.items():
        parts.append(table("int16_t", "power_limit_" + k, v,
                           "Power-limit table: eight attack levels, release and hold bounds."))
    parts += [
        table("int32_t", "DG_VCE_gain_t", vce, "Q12 gains of 0 .. +30 dB in 1 dB steps."),
        table("uint16_t", "MBDRC_AR_Rate_16", MBDRC_AR_16,
              "Q15 band-gain smoothing per 16-sample block (attack: index, release: index + 5)."),
        table("int16_t", "Table_T2D", t2d,
              "Level in 1/256 dB of a power mantissa in each 32nd of an octave."),
        table("int16_t", "Table_D2T", d2t, "Q10 gains 2^(-i/32)."),
        table("int16_t", "Table_TAV", TABLE_TAV, "Q15 reciprocal of the averaged frame count."),
        table("int16_t", "Gain_AR_Rate_16", GAIN_AR_16,
              "Q15 per-sample gain smoothing at 16 kHz."),
        table("int16_t", "Gain_AR_Rate_48", GAIN_AR_48,
              "Q15 per-sample gain smoothing at 48 kHz."),
        table("int16_t", "Table_T2D_LowLatencyDRC", T2D_LOW_LATENCY,
              "Whole dB of m / 32 for m = 32 .. 63."),
        table("int16_t", "Freq_Array", FREQ,
              "Design frequencies of the limiter filters (the 16 kHz stream's quarter band at 16000)."),
        table("int16_t", "Gama_Array", g,
              "Q15 magnitude of the allpass transformation parameter at each design frequency."),
        table("int16_t", "MBDRC_IIR_alpha_Table", a, "Q14 shelf bandwidth term at each design frequency."),
        table("int16_t", "MBDRC_IIR_cos_Table", c, "Q15 cosine of each design frequency."),
        table("int16_t", "MBDRC_Pores", PORES, "Q14 pole parameters of the half-band prototype."),
        table("int16_t", "MBDRC_Gain_T2D_Index", t2d_index,
              "Q10 linear gains of -30 .. +30 dB in 1 dB steps."),
        table("int16_t", "MBDRC_Gain_Table", gain_tab,
              "Q12 shelf amplitudes 10^(G/40) of -30 .. +30 dB."),
        table("int16_t", "MBDRC_sqrt_Gain_Table", sqrt_tab,
              "Q12 square roots 10^(G/80) of the shelf amplitudes."),
    ]
    text = (
        "// Generated by scripts/gen_drc_tables.py; edit the generator, not this file.\n"
        "// Constant tables of the DRC chains, the multi-band limiter, the graphical DRC\n"
        "// and the low-latency DRC, and the tables the chains rewrite at run time.\n"
        '#include "ndc/drc/drc_stages.h"\n\nextern "C" {\n\n'
        + "\n".join(parts)
        + "\n// Rewritten at run time and shared by every instance in the process.\n"
        "int16_t FWB_FIR_Coef_Table[NR_FIR_TAPS];\n"
        "int16_t subframe_num = 320;\n"
        "int16_t repeat_samples = 1;\n"
        "int16_t subframe_num_switch = 40;\n"
        "\n}  // extern \"C\"\n")
    with open(out, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
