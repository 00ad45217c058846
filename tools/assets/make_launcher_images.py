#!/usr/bin/env python3
"""The launcher's pictures, drawn from simple shapes (standard library only).

Writes 32-bit TGA files (straight alpha, rows top to bottom) into the folder
given as the only argument: the disc verdict marks, the memory card, the
box-art stand-in, the pad pictures and the header's brand logo (the mark
alone, and the mark with the KARVO letters).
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


def ellipse_ring(cx, cy, rx0, ry0, rx1, ry1):
    def inside(x, y):
        outer = ((x - cx) / rx1) ** 2 + ((y - cy) / ry1) ** 2 <= 1.0
        inner = ((x - cx) / rx0) ** 2 + ((y - cy) / ry0) ** 2 < 1.0
        return outer and not inner
    return inside


def right_of(shape, x0):
    return lambda x, y: x >= x0 and shape(x, y)


ACCENT = (70, 110, 200, 255)
ACCENT_LIGHT = (120, 160, 236, 255)
INK = (232, 236, 242, 255)
DEEP = (24, 30, 44, 255)


def mark_layers(x0, y0, s):
    """The brand mark in an s x s square at (x0, y0): a rounded tile holding a
    disc, its bright rim broken by a notch."""
    c, k = s / 2.0, s / 64.0
    cx, cy = x0 + c, y0 + c
    return [
        (rect(x0 + 1 * k, y0 + 1 * k, x0 + s - 1 * k, y0 + s - 1 * k, 12 * k), ACCENT),
        (circle(cx, cy, 24 * k), ACCENT_LIGHT),
        (ring(cx, cy, 19 * k, 24 * k), INK),
        (lambda x, y: ring(cx, cy, 18 * k, 25 * k)(x, y) and x - cx > 8 * k and cy - y > 8 * k
         and abs((x - cx) - (cy - y)) < 3.5 * k, ACCENT),
        (circle(cx, cy, 7 * k), DEEP),
        (ring(cx, cy, 11 * k, 13 * k), (196, 214, 248, 255)),
    ]


def letters(x0, top, h, stroke):
    """KARVO in straight strokes, each letter 0.62 h wide, 0.2 h apart."""
    w, gap = 0.62 * h, 0.2 * h
    b = top + h
    m = top + h / 2.0
    shapes = []
    x = x0
    # K
    shapes += [segment(x, top, x, b, stroke), segment(x + w, top, x + stroke * 0.6, m, stroke),
               segment(x + w * 0.3, m - h * 0.08, x + w, b, stroke)]
    x += w + gap
    # A
    shapes += [segment(x, b, x + w / 2, top, stroke), segment(x + w / 2, top, x + w, b, stroke),
               segment(x + w * 0.22, top + h * 0.66, x + w * 0.78, top + h * 0.66, stroke)]
    x += w + gap
    # R: stem, bowl and leg
    r = h * 0.26
    shapes += [segment(x, top, x, b, stroke), segment(x, top, x + w - r, top, stroke),
               segment(x, top + 2 * r, x + w - r, top + 2 * r, stroke),
               right_of(ring(x + w - r, top + r, r - stroke / 2, r + stroke / 2), x + w - r),
               segment(x + w * 0.45, top + 2 * r, x + w, b, stroke)]
    x += w + gap
    # V
    shapes += [segment(x, top, x + w / 2, b, stroke), segment(x + w / 2, b, x + w, top, stroke)]
    x += w + gap
    # O
    shapes += [ellipse_ring(x + w / 2, m, w / 2 - stroke / 2, h / 2 - stroke / 2, w / 2 + stroke / 2,
                            h / 2 + stroke / 2)]
    return any_of(*shapes)


def brand(out):
    # The plain mark (no system profile): 88 x 66, shown in a 44 x 33 box.
    w, h = 88, 66
    tga(os.path.join(out, "brand_mark.tga"), w, h, render(w, h, mark_layers(11, 1, 64)))
    # The PlayStation profile's logo: the mark and the letters, 4:1, shown
    # 128 x 32 beside the title.
    w, h = 256, 64
    layers = mark_layers(0, 0, 64) + [(letters(82, 14, 36, 6.5), INK)]
    tga(os.path.join(out, "brand_psx.tga"), w, h, render(w, h, layers))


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
    brand(out)


if __name__ == "__main__":
    main()
