#!/usr/bin/env python3
"""Writes the kept seed corpus of the host-record fuzz target (tests/fuzz/corpus):
one input per application mode with a neutral tuning at a rate the mode runs at,
a few with the dual-microphone variants and 24-bit I/O, and two with random
tuning words. The layout is the one fuzz_host_record.cpp reads.

Usage: tests/fuzz/make_corpus.py [output dir]
"""
import math
import os
import random
import struct
import sys

MODES = [2, 4, 8, 16, 32, 64, 128, 256, 512, 1024]
RATES = [8000, 16000, 32000, 48000]
PARAM_BYTES = 3652


def header(mode, rate, frames=4, flags=0, pcm24=0, feature_bits=0x1FE, device_flags=0,
           out_select=0, agc_gain=0):
    h = bytearray(24)
    h[0] = MODES.index(mode)
    h[1] = RATES.index(rate)
    h[2] = 0  # 20 ms
    h[3] = pcm24
    struct.pack_into("<I", h, 4, feature_bits)
    struct.pack_into("<i", h, 12, agc_gain)
    h[16] = device_flags
    h[17] = out_select
    h[19] = frames - 1
    h[20] = flags
    return h


def neutral_params(extra_words=()):
    p = bytearray(PARAM_BYTES)
    for s in range(3):
        struct.pack_into("<H", p, 96 * s + 2 * 4, 0x0080)  # downlink canceller on
        for mic in range(2):
            for sec in range(4):
                struct.pack_into("<h", p, 2844 + 80 * s + 40 * mic + 10 * sec + 8,
                                 16384 if sec == 0 else 8192)
    for word, value in extra_words:
        for s in range(3):
            struct.pack_into("<H", p, 96 * s + 2 * word, value)
    return p


def tone_pcm(samples=1024):
    return b"".join(struct.pack("<h", int(8000 * math.sin(0.07 * i))) for i in range(samples))


def main():
    root = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "corpus")
    os.makedirs(out, exist_ok=True)
    seeds = {}
    for mode in MODES:
        rate = 48000 if mode in (4, 8) else 16000
        seeds["mode%d" % mode] = header(mode, rate) + neutral_params() + tone_pcm()
    seeds["mode128_24bit"] = header(128, 48000, pcm24=1) + neutral_params() + tone_pcm()
    seeds["mode8_24bit"] = header(8, 48000, pcm24=1) + neutral_params() + tone_pcm()
    seeds["mode2_handset_dmnr"] = (header(2, 16000, device_flags=1, flags=0x03) +
                                   neutral_params([(13, 1)]) + tone_pcm())
    seeds["mode2_speaker_dmnr"] = (header(2, 16000, device_flags=3, flags=0x03) +
                                   neutral_params([(13, 1), (9, 2)]) + tone_pcm())
    seeds["mode512_8k"] = header(512, 8000, out_select=1) + neutral_params() + tone_pcm()
    rng = random.Random(20240611)
    for i in range(2):
        params = bytearray(rng.getrandbits(8) for _ in range(PARAM_BYTES))
        params[288 + 12:288 + 14] = b"\x00\x00"  # word 54: no bypass, no start delay
        seeds["random%d" % i] = header(MODES[3 * i + 1], 16000, frames=6) + params + tone_pcm(512)
    for name, data in sorted(seeds.items()):
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes(data))


if __name__ == "__main__":
    main()
