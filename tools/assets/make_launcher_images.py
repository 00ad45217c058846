#!/usr/bin/env python3
"""The launcher's pictures, drawn from simple shapes (standard library only).

Writes 32-bit TGA files (straight alpha, rows top to bottom) into the folder
given as the only argument: the disc verdict marks, the memory card, the
box-art stand-in and the pad pictures.
"""
import math
import os
import struct
import sys

SS = 3  # samples per pixel side


def tga(path, w, h, rgba):
    head = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, w, h, 32, 0x28)
    with open(path + ".tmp", "wb") as f:
        f.write(head)
        out = bytearray()
        for r, g, b, a in rgba:
            out += bytes((b, g, r, a))
        f.write(out)
    os.replace(path + ".tmp", path)


def render(w, h, layers):
    """layers: list of (inside(x, y) -> bool, (r, g, b, a)); later layers on top."""
    px = []
    n = SS * SS
    for y in range(h):
        for x in range(w):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    fx = x + (sx + 0.5) / SS
                    fy = y + (sy + 0.5) / SS
                    c = None
                    for inside, colour in layers:
                        if inside(fx, fy):
                            c = colour
                    if c:
                        a = c[3] / 255.0
                        acc[0] += c[0] * a
                        acc[1] += c[1] * a
                        acc[2] += c[2] * a
                        acc[3] += a
            a = acc[3] / n
            if acc[3] > 0:
                px.append(tuple(int(min(255, v / acc[3] + 0.5)) for v in acc[:3]) + (int(a * 255 + 0.5),))
            else:
                px.append((0, 0, 0, 0))
    return px


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r0, r1):
    return lambda x, y: r0 * r0 <= (x - cx) ** 2 + (y - cy) ** 2 <= r1 * r1


def rect(x0, y0, x1, y1, r=0.0):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        qx = max(x0 + r - x, 0, x - (x1 - r))
        qy = max(y0 + r - y, 0, y - (y1 - r))
        return qx * qx + qy * qy <= r * r
    return inside


def segment(ax, ay, bx, by, width):
    def inside(x, y):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        px, py = ax + t * dx, ay + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= (width / 2) ** 2
    return inside


def any_of(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


WHITE = (255, 255, 255, 255)


def verdicts(out):
    s = 64
    c, r = s / 2, s / 2 - 2
    marks = {
        "verdict_ok": ((46, 184, 92, 255), any_of(segment(18, 33, 28, 44, 7), segment(28, 44, 47, 22, 7))),
        "verdict_warn": ((232, 160, 36, 255), any_of(segment(32, 16, 32, 37, 7), circle(32, 47, 4))),
        "verdict_bad": ((214, 64, 64, 255), any_of(segment(21, 21, 43, 43, 7), segment(43, 21, 21, 43, 7))),
        "verdict_none": ((120, 128, 140, 255), segment(20, 32, 44, 32, 7)),
    }
    for name, (colour, mark) in marks.items():
        tga(os.path.join(out, name + ".tga"), s, s, render(s, s, [(circle(c, c, r), colour), (mark, WHITE)]))


def memcard(out):
    w, h = 96, 128
    body = (52, 58, 70, 255)
    label = (214, 220, 228, 255)
    stripe = (70, 110, 200, 255)
    teeth = (196, 160, 72, 255)
    layers = [
        (rect(4, 4, 92, 124, 8), body),
        (rect(14, 14, 82, 70, 4), label),
        (rect(14, 76, 82, 86, 2), stripe),
    ]
    for i in range(7):
        x0 = 12 + i * 11
        layers.append((rect(x0, 106, x0 + 7, 120, 1), teeth))
    tga(os.path.join(out, "memcard.tga"), w, h, render(w, h, layers))


def boxart(out):
    w, h = 200, 280
    case = (30, 36, 48, 255)
    edge = (54, 62, 78, 255)
    disc = (150, 160, 178, 255)
    hole = (30, 36, 48, 255)
    layers = [
        (rect(0, 0, w - 1, h - 1, 10), edge),
        (rect(6, 6, w - 7, h - 7, 6), case),
        (circle(w / 2, h / 2, 70), disc),
        (ring(w / 2, h / 2, 46, 50), (120, 130, 150, 255)),
        (circle(w / 2, h / 2, 14), hole),
    ]
    tga(os.path.join(out, "boxart.tga"), w, h, render(w, h, layers))


def pad(out, name, analog):
    w, h = 240, 150
    body = (196, 200, 208, 255)
    dark = (70, 74, 84, 255)
    face = [(64, 190, 150, 255), (220, 90, 90, 255), (90, 130, 220, 255), (220, 120, 200, 255)]
    layers = [
        (any_of(rect(30, 30, 210, 96, 30), circle(52, 104, 30), circle(188, 104, 30)), body),
        (any_of(rect(44, 56, 76, 66, 2), rect(55, 45, 65, 77, 2)), dark),
        (rect(104, 58, 118, 64, 3), dark),
        (rect(124, 58, 138, 64, 3), dark),
    ]
    for (dx, dy), colour in zip(((0, -13), (13, 0), (0, 13), (-13, 0)), face):
        layers.append((circle(180 + dx, 61 + dy, 6.5), colour))
    if analog:
        layers += [(circle(92, 96, 13), dark), (circle(148, 96, 13), dark),
                   (circle(92, 96, 8), (110, 116, 128, 255)), (circle(148, 96, 8), (110, 116, 128, 255))]
    tga(os.path.join(out, name + ".tga"), w, h, render(w, h, layers))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_launcher_images.py <output folder>")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    verdicts(out)
    memcard(out)
    boxart(out)
    pad(out, "pad", True)
    pad(out, "pad_analog", True)
    pad(out, "pad_digital", False)


if __name__ == "__main__":
    main()
