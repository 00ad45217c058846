#!/usr/bin/env python3
"""Drives a running karvo's debug server on 127.0.0.1:PORT with the standard
library only: every reply must parse as JSON. Checks the I/O thread's ping,
that frames advance (the emulation thread's ping reports the frame counter),
the frame command, screenshots and the display ring written as PNG files
under CARD_DIR/debug at the picture's size, a path that is not a plain file
name refused, and that quit answers before the program ends. Prints one line per check and
exits 0 when all passed, 1 otherwise."""
import json
import os
import struct
import sys
import time
import zlib

import debug_client_common as common


def request(port, line, timeout=30.0):
    text = common.request_text(port, line, timeout, 65536)
    return json.loads(text), text


def png_size(path):
    """Width and height of a PNG whose image data inflates to exactly its rows."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, w, h, channels = 8, b"", 0, 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            w, h, depth, colour = struct.unpack(">IIBB", body[:10])
            channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour] * depth // 8
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    if len(zlib.decompress(idat)) != h * (1 + w * channels):
        raise ValueError("image data does not match %dx%d" % (w, h))
    return w, h


def main():
    port = int(sys.argv[1])
    card_dir = sys.argv[2]
    failures = []

    def check(name, ok, detail):
        print(("ok " if ok else "FAIL ") + name + ": " + detail, flush=True)
        if not ok:
            failures.append(name)

    reply, text = request(port, '{"cmd":"ping","id":7}')
    check("io ping", reply == {"id": 0, "ok": True, "pong": True, "io_thread": True} and len(text) == 48, text)

    first, text = request(port, "ping")
    check("emulation ping", first.get("ok") is True and "frame" in first and "io_thread" not in first, text)
    deadline = time.monotonic() + 30
    later = first
    while time.monotonic() < deadline:
        time.sleep(0.25)
        later, text = request(port, "ping")
        if later["frame"] > first["frame"] + 5:
            break
    check("frames advance", later["frame"] > first["frame"] + 5, "%d -> %d" % (first["frame"], later["frame"]))

    reply, text = request(port, '{"cmd":"no_such_command","id":9}')
    check("unknown", reply == {"id": 9, "ok": False, "error": "unknown command"}, text)

    reply, text = request(port, "frame")
    check("frame", reply.get("ok") is True and reply.get("frame", -1) >= later["frame"], text)

    shot, text = request(port, '{"cmd":"screenshot_file","id":3,"path":"shot.png"}')
    size = None
    if shot.get("ok"):
        try:
            size = png_size(os.path.join(card_dir, "debug", "shot.png"))
        except (OSError, ValueError, KeyError, zlib.error) as e:
            text += " " + str(e)
    check("screenshot_file", size is not None and size == (shot["width"], shot["height"]) and
          size[0] >= 256 and size[1] >= 224, text)
    check("screenshot_file names the file written",
          os.path.realpath(shot.get("path", "")) == os.path.realpath(os.path.join(card_dir, "debug", "shot.png")),
          text)

    stats, text = request(port, '{"cmd":"display_ring_stats","id":4}')
    check("display ring stats", stats.get("ok") is True and stats.get("valid", 0) > 0, text)
    ring, text = request(port, '{"cmd":"display_ring_get","id":6,"frame":%d,"path":"ring.png"}' %
                         stats.get("newest_frame", 0))
    ring_size = None
    if ring.get("ok"):
        try:
            ring_size = png_size(os.path.join(card_dir, "debug", "ring.png"))
        except (OSError, ValueError, KeyError, zlib.error) as e:
            text += " " + str(e)
    check("display_ring_get", ring_size is not None and ring_size == size, text)

    reply, text = request(port, '{"cmd":"screenshot_file","id":8,"path":"../escape.png"}')
    check("bad path", reply == {"id": 8, "ok": False, "error": "path must be a plain file name"} and
          not os.path.exists(os.path.join(card_dir, "escape.png")), text)

    reply, text = request(port, '{"cmd":"quit","id":5}')
    check("quit", reply == {"id": 5, "ok": True}, text)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
