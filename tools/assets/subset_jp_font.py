#!/usr/bin/env python3
"""Cuts the Japanese face of Noto Sans CJK down to the given code points.

Usage: subset_jp_font.py COLLECTION RANGES OUTPUT

COLLECTION is Debian's NotoSansCJK-Regular.ttc; RANGES holds "hex-hex"
lines (what jp_glyph_ranges prints). ImGui's rasteriser reads only outlines
and horizontal metrics, so hints, layout features and vertical metrics are
dropped. The output carries no time stamp of its own, so each build writes
the same bytes.
"""
import os
import sys

from fontTools import subset
from fontTools.ttLib import TTCollection

FAMILY = "Noto Sans CJK JP"


def read_ranges(path):
    points = set()
    with open(path, encoding="ascii") as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            lo, hi = (int(v, 16) for v in line.split("-"))
            if lo > hi or hi > 0x10FFFF:
                sys.exit(f"subset_jp_font: bad range: {line}")
            points.update(range(lo, hi + 1))
    return points


def japanese_face(collection):
    # Open each face lazily and take the one named as the Japanese family.
    faces = TTCollection(collection, lazy=True, recalcTimestamp=False)
    for font in faces.fonts:
        if font["name"].getDebugName(1) == FAMILY:
            return font
    sys.exit(f"subset_jp_font: no {FAMILY} face in {collection}")


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__.strip().splitlines()[2])
    collection, ranges, output = argv[1:]
    points = read_ranges(ranges)
    font = japanese_face(collection)
    options = subset.Options()
    options.recalc_timestamp = False
    options.hinting = False
    options.layout_features = []
    options.drop_tables += ["GSUB", "GPOS", "VORG", "vhea", "vmtx"]
    subsetter = subset.Subsetter(options=options)
    subsetter.populate(unicodes=points)
    subsetter.subset(font)
    tmp = output + ".tmp"
    font.save(tmp)
    os.replace(tmp, output)


if __name__ == "__main__":
    main(sys.argv)
