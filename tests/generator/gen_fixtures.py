"""Hand-assembled MIPS words and PS-X EXE / ROM files for the generator's
Python tests."""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
GEN_DIR = os.path.join(ROOT, "tools", "generator")
GEN = os.path.join(GEN_DIR, "karvo_gen.py")
sys.path.insert(0, GEN_DIR)

ZERO, AT, V0, V1, A0, A1, T0, T1, T2, T9, SP, RA = 0, 1, 2, 3, 4, 5, 8, 9, 10, 25, 29, 31


def r_type(funct, rs=0, rt=0, rd=0, sh=0):
    return (rs << 21) | (rt << 16) | (rd << 11) | (sh << 6) | funct


def i_type(op, rs, rt, imm):
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF)


def nop():
    return 0


def addiu(rt, rs, imm):
    return i_type(0x09, rs, rt, imm)


def addu(rd, rs, rt):
    return r_type(0x21, rs, rt, rd)


def lui(rt, imm):
    return i_type(0x0F, 0, rt, imm)


def lw(rt, off, base):
    return i_type(0x23, base, rt, off)


def sw(rt, off, base):
    return i_type(0x2B, base, rt, off)


def sll(rd, rt, sh):
    return r_type(0x00, 0, rt, rd, sh)


def sltiu(rt, rs, imm):
    return i_type(0x0B, rs, rt, imm)


def jr(rs):
    return r_type(0x08, rs)


def jalr(rs, rd=RA):
    return r_type(0x09, rs, 0, rd)


def bne(rs, rt, here, target):
    return i_type(0x05, rs, rt, (target - here - 4) >> 2)


def beq(rs, rt, here, target):
    return i_type(0x04, rs, rt, (target - here - 4) >> 2)


def jal(target):
    return (3 << 26) | ((target >> 2) & 0x3FFFFFF)


def j(target):
    return (2 << 26) | ((target >> 2) & 0x3FFFFFF)


def syscall():
    return 0x0C


def psx_exe(path, load, words, entry=None):
    body = b"".join(struct.pack("<I", w & 0xFFFFFFFF) for w in words)
    body += b"\0" * (-len(body) % 2048)
    hdr = bytearray(2048)
    hdr[:8] = b"PS-X EXE"
    struct.pack_into("<IIII", hdr, 0x10, entry if entry is not None else load, 0, load, len(body))
    with open(path, "wb") as f:
        f.write(bytes(hdr) + body)
    return path


BASE = 0x80010000


def sample_words():
    """entry: calls f twice (one call has its argument in the delay slot),
    loops, ends with jr ra; a data word after a `j` that is never executed;
    f: a counted loop; g: a switch through a 3-entry table; h runs into f."""
    w = {}
    e = BASE
    f = BASE + 0x40
    g = BASE + 0x80
    h = BASE + 0x3C
    tbl = BASE + 0x100
    code = [
        (e + 0x00, addiu(SP, SP, -8)),
        (e + 0x04, sw(RA, 4, SP)),
        (e + 0x08, jal(f)),
        (e + 0x0C, addiu(A0, ZERO, 3)),
        (e + 0x10, jal(g)),
        (e + 0x14, addiu(A0, ZERO, 1)),
        (e + 0x18, jal(h)),
        (e + 0x1C, nop()),
        (e + 0x20, lw(RA, 4, SP)),
        (e + 0x24, j(e + 0x30)),
        (e + 0x28, addiu(SP, SP, 8)),
        (e + 0x2C, 0xFFFFFFFF),  # data, never executed
        (e + 0x30, jr(RA)),
        (e + 0x34, nop()),
        (h, addiu(A0, A0, 1)),
        (f + 0x00, addiu(V0, ZERO, 0)),
        (f + 0x04, addiu(V0, V0, 2)),
        (f + 0x08, bne(A0, ZERO, f + 0x08, f + 0x04)),
        (f + 0x0C, addiu(A0, A0, -1)),
        (f + 0x10, jr(RA)),
        (f + 0x14, nop()),
        (g + 0x00, sltiu(T0, A0, 3)),
        (g + 0x04, beq(T0, ZERO, g + 0x04, g + 0x30)),
        (g + 0x08, lui(V1, tbl >> 16)),
        (g + 0x0C, sll(A0, A0, 2)),
        (g + 0x10, addiu(V1, V1, tbl & 0xFFFF)),
        (g + 0x14, addu(V1, V1, A0)),
        (g + 0x18, lw(V0, 0, V1)),
        (g + 0x1C, nop()),
        (g + 0x20, jr(V0)),
        (g + 0x24, nop()),
        (g + 0x28, jr(RA)),
        (g + 0x2C, addiu(V0, ZERO, 10)),
        (g + 0x30, jr(RA)),
        (g + 0x34, addiu(V0, ZERO, 11)),
        (g + 0x38, jr(RA)),
        (g + 0x3C, addiu(V0, ZERO, 12)),
        (tbl + 0, g + 0x28),
        (tbl + 4, g + 0x38),
        (tbl + 8, g + 0x30),
    ]
    for a, v in code:
        w[a] = v
    top = max(w) + 4
    return [w.get(a, 0) for a in range(BASE, top, 4)], dict(entry=e, f=f, g=g, h=h, tbl=tbl)


def bgtz(rs, here, target):
    return i_type(0x07, rs, 0, (target - here - 4) >> 2)


def alias_words():
    """main calls a, b and c, three entries of one body: a branches over
    b's entry into the shared loop, c branches back into it."""
    m, a = BASE, BASE + 0x40
    b, c = a + 0x08, a + 0x24
    loop, test = a + 0x0C, a + 0x14
    code = [
        (m + 0x00, addiu(SP, SP, -8)),
        (m + 0x04, sw(RA, 4, SP)),
        (m + 0x08, jal(a)),
        (m + 0x0C, addiu(A0, ZERO, 5)),
        (m + 0x10, jal(b)),
        (m + 0x14, addiu(A0, ZERO, 5)),
        (m + 0x18, jal(c)),
        (m + 0x1C, addiu(A0, ZERO, 4)),
        (m + 0x20, lw(RA, 4, SP)),
        (m + 0x24, jr(RA)),
        (m + 0x28, addiu(SP, SP, 8)),
        (a + 0x00, beq(ZERO, ZERO, a, test)),
        (a + 0x04, addiu(V0, ZERO, 1000)),
        (b + 0x00, addiu(V0, ZERO, 2000)),
        (loop, addu(V0, V0, A0)),
        (loop + 4, addiu(A0, A0, -1)),
        (test, bgtz(A0, test, loop)),
        (test + 4, nop()),
        (test + 8, jr(RA)),
        (test + 12, nop()),
        (c + 0x00, beq(ZERO, ZERO, c, test)),
        (c + 0x04, addiu(V0, ZERO, 3000)),
    ]
    w = dict(code)
    top = max(w) + 4
    return [w.get(x, 0) for x in range(BASE, top, 4)], dict(main=m, a=a, b=b, c=c, loop=loop, test=test)


def _dir_record(name, lba, size, is_dir):
    n = len(name)
    rec = bytearray(33 + n + (1 - n % 2))
    rec[0] = len(rec)
    rec[2:10] = struct.pack("<I", lba) + struct.pack(">I", lba)
    rec[10:18] = struct.pack("<I", size) + struct.pack(">I", size)
    rec[25] = 2 if is_dir else 0
    rec[28:32] = struct.pack("<H", 1) + struct.pack(">H", 1)
    rec[32] = n
    rec[33:33 + n] = name
    return bytes(rec)


def iso_image(path, files, raw=False):
    """A one-folder ISO 9660 image holding `files` {NAME: bytes}; raw writes
    2352-byte mode 2 form 1 sectors (data after 24 bytes) instead of 2048."""
    lba = 19
    entries = [_dir_record(b"\0", 18, 2048, True), _dir_record(b"\1", 18, 2048, True)]
    blobs = []
    for name in sorted(files):
        data = files[name]
        entries.append(_dir_record(name.encode() + b";1", lba, len(data), False))
        blobs.append((lba, data))
        lba += max(1, -(-len(data) // 2048))
    sectors = [bytes(2048)] * lba
    pvd = bytearray(2048)
    pvd[0:7] = b"\x01CD001\x01"
    pvd[156:190] = _dir_record(b"\0", 18, 2048, True)
    sectors[16] = bytes(pvd)
    sectors[17] = b"\xffCD001\x01" + bytes(2041)
    sectors[18] = b"".join(entries).ljust(2048, b"\0")
    for at, data in blobs:
        for k in range(0, max(1, len(data)), 2048):
            sectors[at + k // 2048] = data[k:k + 2048].ljust(2048, b"\0")
    with open(path, "wb") as f:
        for s in sectors:
            if raw:
                f.write(b"\0" + b"\xff" * 10 + b"\0" + bytes(4) + bytes(8) + s + bytes(280))
            else:
                f.write(s)
    return path
