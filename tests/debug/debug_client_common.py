"""Helpers the real-program debug clients share: one request per connection
on 127.0.0.1, request lines built from keys, the ok/FAIL check lines, frame
waits and the PNG reader. Standard library only."""
import json
import socket
import struct
import time
import zlib


def request_text(port, line, timeout=60.0, chunk=1 << 20):
    """Sends one line and returns the whole reply text (the server closes)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(line.encode() + b"\n")
        chunks = []
        while True:
            data = s.recv(chunk)
            if not data:
                break
            chunks.append(data)
    return b"".join(chunks).decode()


def request(port, line, timeout=60.0):
    """The reply parsed as one JSON value, and its text."""
    text = request_text(port, line, timeout)
    return json.loads(text), text


def json_values(text):
    """The JSON values of a reply, in order; ValueError when anything else is in it."""
    dec = json.JSONDecoder()
    out, at = [], 0
    while True:
        while at < len(text) and text[at] in " \t\r\n":
            at += 1
        if at == len(text):
            return out
        value, at = dec.raw_decode(text, at)
        out.append(value)


def request_line(cmd, reply_id, keys, quote=lambda v: '"%s"' % v, bools=False):
    """{"cmd":cmd,"id":N,...}: strings through quote, ints bare, and with
    bools set True/False as true/false."""
    parts = ['"cmd":"%s"' % cmd, '"id":%d' % reply_id]
    for k, v in keys.items():
        if isinstance(v, str):
            v = quote(v)
        elif bools and isinstance(v, bool):
            v = "true" if v else "false"
        parts.append('"%s":%s' % (k, v))
    return "{" + ",".join(parts) + "}"


class Checks:
    """Prints one line per check and keeps the names that failed."""

    def __init__(self):
        self.failures = []

    def check(self, name, ok, detail=""):
        print(("ok " if ok else "FAIL ") + name + ": " + str(detail)[:600], flush=True)
        if not ok:
            self.failures.append(name)
        return ok


def wait_frames(frame, n, timeout=30.0, step=0.005):
    """Waits until frame() has moved n past its first value."""
    end = frame() + n
    deadline = time.monotonic() + timeout
    while frame() < end and time.monotonic() < deadline:
        time.sleep(step)
    return frame() >= end


def png_rows(path):
    """(width, height, bytes per pixel, unfiltered rows) of an 8-bit RGB or
    RGBA PNG, as the server and the clients write them."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s is no PNG" % path)
    at, idat, w, h, kind = 8, b"", 0, 0, 2
    while at < len(data):
        n, tag = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + n]
        if tag == b"IHDR":
            w, h, depth, kind = struct.unpack(">IIBB", body[:10])
            if depth != 8 or kind not in (2, 6):
                raise ValueError("unexpected PNG format %d/%d" % (depth, kind))
        elif tag == b"IDAT":
            idat += body
        at += 12 + n
    bpp = 3 if kind == 2 else 4
    raw = zlib.decompress(idat)
    stride = w * bpp
    rows, prev = [], bytearray(stride)
    for y in range(h):
        ft = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if ft == 1:
                line[i] = (line[i] + a) & 255
            elif ft == 2:
                line[i] = (line[i] + b) & 255
            elif ft == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif ft == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return w, h, bpp, rows
