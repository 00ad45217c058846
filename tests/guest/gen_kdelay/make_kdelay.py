#!/usr/bin/env python3
"""Writes gen_kdelay.exe: a routine for kernel RAM (0x80001000) in which the
load delay is visible, hand-assembled, with its data at 0x80001100.
Usage: make_kdelay.py OUT.exe"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "generator"))
import gen_fixtures as fx  # noqa: E402

LOAD = 0x80001000
T3, T4, T5, T6, T7, S0, S1 = 11, 12, 13, 14, 15, 16, 17


def lwr(rt, off, base):
    return fx.i_type(0x26, base, rt, off)


def lwl(rt, off, base):
    return fx.i_type(0x22, base, rt, off)


def main():
    a0, a1 = fx.A0, fx.A1
    code = [
        fx.lw(fx.T0, 0, a0),            # 00 t0 <- 0x2222
        fx.addu(fx.T1, fx.T0, 0),       # 04 old t0
        fx.addu(fx.T2, fx.T0, 0),       # 08 loaded t0
        fx.lw(T3, 4, a0),               # 0C t3 <- 0x3333, replaced at once
        fx.lw(T3, 8, a0),               # 10 t3 <- 0x4444
        fx.addu(T4, T3, 0),             # 14 old t3
        lwr(T5, 13, a0),                # 18 unaligned word at 13
        lwl(T5, 16, a0),                # 1C sees the LWR result at once
        fx.addu(T7, T5, 0),             # 20 the value after LWR only
        fx.lw(T6, 20, a0),              # 24 t6 <- 0
        fx.beq(T6, 0, LOAD + 0x28, LOAD + 0x38),  # 28 reads old t6 (1): not taken
        fx.addu(S0, T6, 0),             # 2C delay slot sees the loaded 0
        fx.addiu(S1, 0, 0x55),          # 30
        fx.nop(),                       # 34
        fx.sw(fx.T1, 0, a1), fx.sw(fx.T2, 4, a1), fx.sw(T4, 8, a1), fx.sw(T5, 12, a1),
        fx.sw(T7, 16, a1), fx.sw(S0, 20, a1), fx.sw(S1, 24, a1), fx.sw(T3, 28, a1),
        fx.jr(fx.RA),                   # 58
        fx.lw(fx.V0, 24, a0),           # 5C delay-slot load: lands after the return
    ]
    words = code + [0] * (64 - len(code))
    words += [0x2222, 0x3333, 0x4444, 0x44332211, 0x88776655, 0, 0x6666]
    fx.psx_exe(sys.argv[1], LOAD, words)


if __name__ == "__main__":
    main()
