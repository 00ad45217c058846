#!/usr/bin/env python3
"""Writes an IPS, IPS32 or BPS patch that turns SOURCE into TARGET.

Usage: make_rom_patch.py ips|ips32|bps SOURCE TARGET PATCH

A writer of its own, standard library only, for checking the launcher's
patcher: IPS records use runs for repeated bytes and skip zero bytes past the
source's end (the patcher zero-fills them); BPS uses source reads, source and
target copies (backwards and overlapping ones too) and literal target reads.
"""
import struct
import sys
import zlib

CHUNK = 4096


def changed_spans(src, tgt):
    """Yields (start, end) spans where tgt differs from src over tgt's length."""
    n = len(tgt)
    i = 0
    while i < n:
        j = min(i + CHUNK, n)
        if j <= len(src) and src[i:j] == tgt[i:j]:
            i = j
            continue
        k = i
        while k < j:
            if k < len(src) and src[k] == tgt[k]:
                k += 1
                continue
            start = k
            while k < j and not (k < len(src) and src[k] == tgt[k]):
                k += 1
            yield start, k
        i = j


def merge(spans, gap):
    out = []
    for s, e in spans:
        if out and s - out[-1][1] <= gap:
            out[-1][1] = e
        else:
            out.append([s, e])
    return out


def ips(src, tgt, offset_len):
    if len(tgt) < len(src):
        raise SystemExit("IPS cannot shrink an image")
    head, eof = (b"PATCH", b"EOF") if offset_len == 3 else (b"IPS32", b"EEOF")
    limit = 1 << (8 * offset_len)
    out = bytearray(head)
    spans = list(changed_spans(src, tgt))
    # Bytes past the source that are zero need no record: the patcher fills
    # them, as long as the last byte of the image is written.
    grown = []
    for s, e in spans:
        if s >= len(src):
            k = s
            while k < e:
                if tgt[k] == 0 and k != len(tgt) - 1:
                    k += 1
                    continue
                b = k
                while k < e and (tgt[k] != 0 or k == len(tgt) - 1):
                    k += 1
                grown.append((b, k))
        else:
            grown.append((s, e))
    if len(tgt) > len(src) and (not grown or grown[-1][1] != len(tgt)):
        grown.append((len(tgt) - 1, len(tgt)))

    counts = [0, 0]

    def record(at, data):
        counts[0] += 1
        if at >= limit:
            raise SystemExit("offset %d does not fit" % at)
        out.extend(at.to_bytes(offset_len, "big"))
        out.extend(struct.pack(">H", len(data)))
        out.extend(data)

    def run(at, count, fill):
        counts[1] += 1
        if at >= limit:
            raise SystemExit("offset %d does not fit" % at)
        out.extend(at.to_bytes(offset_len, "big"))
        out.extend(b"\0\0" + struct.pack(">HB", count, fill))

    for s, e in merge(grown, 6):
        # An offset spelling the end marker would end the patch early: start
        # one byte sooner.
        if s < limit and s.to_bytes(offset_len, "big") == eof and s > 0:
            s -= 1
        i = s
        while i < e:
            b = tgt[i]
            r = i
            while r < e and r - i < 0xFFFF and tgt[r] == b:
                r += 1
            if r - i >= 8:
                run(i, r - i, b)
                i = r
                continue
            j = i
            while j < e and j - i < 0xFFFF:
                r = j
                while r < e and tgt[r] == tgt[j] and r - j < 8:
                    r += 1
                if r - j >= 8:
                    break
                j += 1
            record(i, tgt[i:j])
            i = j
    out.extend(eof)
    print("records=%d runs=%d" % (counts[0], counts[1]))
    return bytes(out)


def number(v):
    out = bytearray()
    while True:
        x = v & 0x7F
        v >>= 7
        if v == 0:
            out.append(0x80 | x)
            return bytes(out)
        out.append(x)
        v -= 1


def signed(d):
    return number((abs(d) << 1) | (1 if d < 0 else 0))


def bps(src, tgt):
    key = 8
    index = {}
    # Small sources get a full index for copies; large ones only reads.
    if len(src) <= (4 << 20):
        for i in range(0, len(src) - key + 1):
            index.setdefault(src[i:i + key], i)
    stats = {"read": 0, "scopy": 0, "scopy_back": 0, "tcopy": 0, "tcopy_overlap": 0, "literal": 0}
    out = bytearray(b"BPS1")
    out += number(len(src)) + number(len(tgt)) + number(len(b"made by make_rom_patch")) + b"made by make_rom_patch"
    literal = bytearray()
    src_cursor = tgt_cursor = 0
    tindex = {}
    i = 0

    def action(kind, length):
        out.extend(number(((length - 1) << 2) | kind))

    def flush():
        if literal:
            stats["literal"] += 1
            action(1, len(literal))
            out.extend(literal)
            literal.clear()

    def extend(a, ai, b, bi, limit):
        n = 0
        # Whole chunks first, unless the two ranges overlap (a run).
        if a is not b or bi - ai >= CHUNK:
            while n + CHUNK <= limit and a[ai + n:ai + n + CHUNK] == b[bi + n:bi + n + CHUNK]:
                n += CHUNK
        while n < limit and a[ai + n] == b[bi + n]:
            n += 1
        return n

    while i < len(tgt):
        rest = len(tgt) - i
        best = (0, None, 0)
        if i < len(src):
            n = extend(src, i, tgt, i, min(rest, len(src) - i))
            best = max(best, (n, "read", i), key=lambda t: t[0])
        if i > 0:
            # A copy of the byte just written repeats it, overlapping itself.
            n = extend(tgt, i - 1, tgt, i, rest)
            best = max(best, (n, "tcopy", i - 1), key=lambda t: t[0])
        k = tgt[i:i + key]
        if len(k) == key:
            j = index.get(k)
            if j is not None:
                n = extend(src, j, tgt, i, min(rest, len(src) - j))
                best = max(best, (n, "scopy", j), key=lambda t: t[0])
            j = tindex.get(k)
            if j is not None:
                n = extend(tgt, j, tgt, i, rest)
                best = max(best, (n, "tcopy", j), key=lambda t: t[0])
        n, kind, at = best
        if n < 4:
            if len(k) == key:
                tindex.setdefault(k, i)
            literal.append(tgt[i])
            i += 1
            continue
        flush()
        stats[kind] += 1
        if kind == "read":
            action(0, n)
        elif kind == "scopy":
            stats["scopy_back"] += at < src_cursor
            action(2, n)
            out.extend(signed(at - src_cursor))
            src_cursor = at + n
        else:
            stats["tcopy_overlap"] += at + n > i
            action(3, n)
            out.extend(signed(at - tgt_cursor))
            tgt_cursor = at + n
        for p in range(i, min(i + n, len(tgt) - key + 1), 16):
            tindex.setdefault(tgt[p:p + key], p)
        i += n
    flush()
    out += struct.pack("<II", zlib.crc32(src), zlib.crc32(tgt))
    out += struct.pack("<I", zlib.crc32(out))
    print(" ".join("%s=%d" % kv for kv in sorted(stats.items())))
    return bytes(out)


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("ips", "ips32", "bps"):
        raise SystemExit(__doc__)
    kind, src_path, tgt_path, out_path = sys.argv[1:]
    src = open(src_path, "rb").read()
    tgt = open(tgt_path, "rb").read()
    if kind == "bps":
        data = bps(src, tgt)
    else:
        data = ips(src, tgt, 3 if kind == "ips" else 4)
    with open(out_path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
