#!/usr/bin/env python3
"""Drives a running karvo's GPU, widescreen, geometry, renderer-switch,
presentation, OpenXR and GL commands on 127.0.0.1:PORT with the standard
library only. Each reply's raw text is checked for its key order and forms,
then parsed as JSON.

  debug_gpu_client.py PORT draw WORK_DIR BACKEND
      the e2e_draw disc (BACKEND software or opengl): the opcodes each frame
      adds, the drawing area and offset of the buffer drawn, the square's
      pixels under and below the bar, the timeline's events per frame, the
      shown buffer's tiles (printed as "tile X Y W H HEX" for the caller,
      from vram_peek and on OpenGL gl_fbo_peek), then rows of keys and bad
      values; on OpenGL the coherence, blending flushes and the window.
  debug_gpu_client.py PORT demo WORK_DIR BACKEND PKT_LO PKT_HI
      the demo disc: the gradient's quad, the GTE's screen constants, the
      cube's triangles in its packet buffer [PKT_LO, PKT_HI) after precise
      geometry is switched on, and the rows of the geometry, widescreen,
      renderer, presentation and OpenXR families.
  debug_gpu_client.py PORT toggle WORK_DIR
      e2e_draw on OpenGL with the render thread frames ahead: post_aa
      switched in a loop, each presented picture one of the two goldens.
  debug_gpu_client.py PORT ws WORK_DIR
      the ws_scene disc, switched to 16:9, in native-wide mode: nw_extra, and a census
      with as many rows in every frame, printed as "census_rows_per_frame N"
      for the caller to hold against the primitives the program sent.

A request whose row the program does not have yet prints "skip NAME:
command not wired yet (CMD)" and counts neither way. Ends with quit. Prints
one line per check; exits 0 when all passed."""
import json
import os
import re
import struct
import sys
import time
import zlib

import debug_client_common as common

PAD_NONE = 0xFFFF
PAD_DOWN = 0xFFFF & ~0x0040
PAD_CROSS = 0xFFFF & ~0x4000
UNKNOWN = "unknown command"
GOLDEN_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
HEX8 = r'"0x[0-9A-F]{8}"'

request = common.request_text


class NotWired(Exception):
    pass


class Client(common.Checks):
    def __init__(self, port):
        super().__init__()
        self.port = port
        self.skipped = []
        self.next_id = 100

    def line(self, cmd, keys):
        self.next_id += 1
        return common.request_line(cmd, self.next_id, keys, bools=True)

    def raw(self, cmd, **keys):
        """The reply text of one request; NotWired when the row has no handler."""
        text = request(self.port, self.line(cmd, keys))
        if ('"error":"%s"' % UNKNOWN) in text:
            raise NotWired(cmd)
        return text

    def ask(self, cmd, **keys):
        text = self.raw(cmd, **keys)
        reply = json.loads(text)
        if reply.get("id") != self.next_id:
            self.check(cmd + " id", False, text[:300])
        return reply, text

    def skip(self, name, cmd):
        print("skip %s: command not wired yet (%s)" % (name, cmd), flush=True)
        self.skipped.append(name)

    def part(self, name, fn, *args):
        """Runs one group of checks; an unwired command skips the rest of it."""
        try:
            fn(self, *args)
        except NotWired as e:
            self.skip(name, str(e))
        except (KeyError, IndexError, TypeError, ValueError) as e:
            self.check(name, False, "%s: %s" % (type(e).__name__, e))

    def frame(self):
        return json.loads(request(self.port, "ping"))["frame"]

    def wait_frames(self, n, timeout=30.0):
        return common.wait_frames(self.frame, n, timeout, 0.003)


def keys_in_order(text, keys):
    """Whether every "key": of `keys` is in the text, each after the one before."""
    at = 0
    for k in keys:
        p = text.find('"%s":' % k, at)
        if p < 0:
            return False
        at = p + len(k) + 3
    return True


def head(reply_id):
    return '{"id":%d,"ok":true' % reply_id


def error_text(reply_id, message):
    return '{"id":%d,"ok":false,"error":"%s"}' % (reply_id, message)


def run_rows(c, family, rows):
    """rows: (name, cmd, keys, test). A test is a string (the whole reply
    after the id, compared byte for byte: an error text, or the text after
    "ok":true,), or a function of (reply, text)."""
    for name, cmd, keys, test in rows:
        try:
            text = c.raw(cmd, **keys)
        except NotWired:
            c.skip(family + ": " + name, cmd)
            continue
        rid = c.next_id
        try:
            if isinstance(test, str):
                want = (error_text(rid, test[6:]) if test.startswith("error:") else head(rid) + "," + test + "}")
                ok = text.strip() == want
                detail = text[:300] if ok else "got %s want %s" % (text[:300], want[:300])
            else:
                reply = json.loads(text)
                ok = bool(test(reply, text)) and reply.get("id") == rid
                detail = text[:300]
        except (KeyError, IndexError, TypeError, ValueError) as e:
            ok, detail = False, "%s: %s" % (e, text[:300])
        c.check(family + ": " + name, ok, detail)


def err(message):
    return "error:" + message


def fails(message):
    return lambda r, t: r.get("ok") is False and r.get("error") == message


# ---------------------------------------------------------------- PNG (8-bit RGB or RGBA)

def read_png(path):
    """(width, height, rows of RGB bytes) of a PNG the server or this client wrote."""
    w, h, bpp, rows = common.png_rows(path)
    return w, h, [bytes(line) if bpp == 3 else bytes(v for x in range(w) for v in line[x * 4:x * 4 + 3])
                  for line in rows]


def write_png(path, w, rows):
    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + r for r in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, len(rows), 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def crop(rows, bands, x0=0, x1=None):
    """The rows of the bands [(y0, y1), ...] one after another, columns [x0, x1)."""
    out = []
    for y0, y1 in bands:
        for y in range(y0, y1):
            out.append(rows[y][x0 * 3:None if x1 is None else x1 * 3])
    return out


def golden(c, name, w, rows):
    """Compares with tests/debug/golden/NAME.png; KARVO_UPDATE_GOLDENS=1 writes it
    (look at it before keeping it)."""
    path = os.path.join(GOLDEN_DIR, name + ".png")
    if os.environ.get("KARVO_UPDATE_GOLDENS") == "1":
        os.makedirs(GOLDEN_DIR, exist_ok=True)
        write_png(path, w, rows)
        return c.check("golden %s written" % name, True, path)
    if not os.path.exists(path):
        return c.check("golden %s" % name, False, "missing: " + path)
    gw, gh, grows = read_png(path)
    differ = sum(1 for a, b in zip(grows, rows) for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3])
    return c.check("matches golden %s" % name, gw == w and gh == len(rows) and differ == 0,
                   "%dx%d vs %dx%d, %d pixels differ" % (w, len(rows), gw, gh, differ))


def golden_of_two(c, name, w, rows):
    """Pictures that alternate between two forms frame by frame: NAME_a or
    NAME_b; KARVO_UPDATE_GOLDENS=1 writes a form that is not kept yet."""
    kept = []
    for suffix in ("_a", "_b"):
        path = os.path.join(GOLDEN_DIR, name + suffix + ".png")
        if os.path.exists(path):
            gw, gh, grows = read_png(path)
            kept.append(gw == w and grows == rows)
    if any(kept):
        return c.check("matches a golden %s" % name, True, "")
    if os.environ.get("KARVO_UPDATE_GOLDENS") == "1" and len(kept) < 2:
        return golden(c, name + ("_a" if not kept else "_b"), w, rows)
    return c.check("matches a golden %s" % name, False, "%d kept, none equal" % len(kept))


def state_file(work_dir, name):
    """A plain name the server wrote: the debug folder beside the cards, else the folder itself."""
    p = os.path.join(work_dir, "debug", name)
    return p if os.path.exists(p) else os.path.join(work_dir, name)


def screenshot(c, work_dir, name):
    r, t = c.ask("screenshot_file", path=name)
    if not c.check("screenshot " + name, r.get("ok") is True, t):
        return None
    return read_png(state_file(work_dir, name))


# ---------------------------------------------------------------- GPU family

GPU_STATE_KEYS = [
    "display_x", "display_y", "width", "height", "screen_offset_y", "depth", "depth24", "disabled", "h_display",
    "v_display", "hres1", "hres2", "gpustat", "gp0_writes", "gp0_nop", "gp0_fill", "gp0_draw", "gp0_env",
    "gp0_copy", "draw_area", "draw_offset", "vertical_split", "active", "left_age", "right_age", "ws",
    "configured", "active", "game_mode", "present_native_43", "x_margin", "activation_margin", "squash", "mode",
    "nw_extra", "view_anchor", "view_left", "view_right", "view_shift", "view_padding", "bg2d_generations",
    "cur_frame", "last_tag_frame", "last_3d_frame", "gte_verts", "last_world3d_frame", "ovh_prims",
    "last_ovh_frame", "auto_ui", "configured", "in_place", "dense", "ot_rank", "candidates", "transforms",
    "aspect_cone", "calls", "identity_43", "vanilla_keep", "visible_keep", "guard_keep", "hysteresis_keep",
    "outside_reject", "queue_reject", "queue_highwater", "terrain_angle", "calls", "identity_43",
    "max_vanilla", "max_widened", "backdrop", "veto", "eval_frame", "rects", "full", "short", "x", "reveal",
    "canon_pct", "left_pct", "right_pct", "last_short", "evaluations", "short_frames"]

DRAW_OPS = ["0x02", "0x28", "0x30", "0x60", "0x62", "0xE3", "0xE4", "0xE5"]


def gpu_state_forms(r, t):
    return (keys_in_order(t, GPU_STATE_KEYS) and re.search(r'"gpustat":' + HEX8, t) and
            isinstance(r["vertical_split"], dict) and isinstance(r["ws"]["backdrop"], dict) and
            len(r["h_display"]) == 2 and len(r["draw_area"]) == 4 and
            re.search(r'"queue_highwater":\[\d+,\d+,\d+\]', t) is not None)


def draw_state(c):
    for _ in range(6):
        r, t = c.ask("gpu_state")
        c.check("gpu_state keys in order and forms", gpu_state_forms(r, t), t[:400])
        by = r["draw_offset"][1]
        c.check("gpu_state draw area of the buffer drawn", by in (0, 256) and r["draw_area"] == [0, by, 319, by + 239] and
                r["draw_offset"] == [0, by], "%s %s" % (r["draw_area"], r["draw_offset"]))
        c.check("gpu_state display", r["width"] == 320 and r["height"] == 240 and r["depth"] == 15 and
                r["depth24"] == 0 and r["disabled"] == 0 and r["display_y"] in (0, 256) and r["ws"]["mode"] == 0,
                t[:200])
        time.sleep(0.011)


def draw_opcodes(c):
    f0 = c.frame()
    a, ta = c.ask("gpu_opcodes")
    f1 = c.frame()
    c.check("gpu_opcodes forms", re.fullmatch(r'\{"id":\d+,"ok":true,"opcodes":\{("0x[0-9A-F]{2}":\d+,?)*\}\}\s*', ta) is not None,
            ta[:300])
    c.wait_frames(20)
    f2 = c.frame()
    b, tb = c.ask("gpu_opcodes")
    f3 = c.frame()
    ops = list(b["opcodes"].keys())
    c.check("gpu_opcodes in opcode order", ops == sorted(ops, key=lambda k: int(k, 16)), str(ops))
    deltas = [b["opcodes"].get(k, 0) - a["opcodes"].get(k, 0) for k in DRAW_OPS]
    c.check("each frame adds one of each drawing command",
            all(f2 - f1 - 2 <= d <= f3 - f0 + 1 for d in deltas) and max(deltas) - min(deltas) <= 1,
            "deltas %s frames %d..%d" % (deltas, f2 - f1, f3 - f0))


def draw_timeline(c):
    r, t = c.ask("gpu_timeline")
    c.check("gpu_timeline keys", keys_in_order(t, ["total", "frames", "events", "truncated"]), t[:200])
    events = r["events"]
    c.check("gpu_timeline event forms", len(events) > 0 and all(
        len(e) == 6 and isinstance(e[3], str) and all(isinstance(e[i], int) for i in (0, 1, 2, 4, 5))
        for e in events), t[:300])
    seqs = [e[0] for e in events]
    c.check("gpu_timeline oldest first", seqs == sorted(seqs), str(seqs[:20]))
    frames = sorted({e[2] for e in events})
    full = frames[1:-1]  # the ends may be cut by the window or the request
    kinds = {f: {e[3] for e in events if e[2] == f} for f in full}
    want = {"draw_area", "fill", "disp_start", "vblank"}
    c.check("gpu_timeline lists draw_area, fill, disp_start, vblank per frame",
            len(full) >= 4 and all(want <= kinds[f] for f in full), str(kinds)[:500])
    to = r["frames"][1]
    c.check("gpu_timeline default window is 8 frames", all(to - 7 <= e[2] <= to for e in events) and
            r["truncated"] is False, str(r["frames"]))


def draw_square(c):
    """The square, held down until it rests on the bottom edge below the bar:
    yellow 03ff, cyan 7fe0 with Cross."""
    r, t = c.ask("set_input", buttons="0x%04X" % PAD_DOWN)
    c.check("hold down", r.get("ok") is True, t)
    c.wait_frames(120)

    def square_pixel():
        s, _ = c.ask("gpu_state")
        p, tp = c.ask("vram_peek", x=158, y=s["display_y"] + 215, w=4, h=1)
        return p["hex"], tp

    px, tp = square_pixel()
    c.check("vram_peek on the square below the bar reads 03ff", px == "03ff" * 4, tp)
    r, t = c.ask("set_input", buttons="0x%04X" % PAD_CROSS)
    c.check("hold cross", r.get("ok") is True, t)
    c.wait_frames(4)
    px, tp = square_pixel()
    c.check("with Cross it reads 7fe0", px == "7fe0" * 4, tp)
    # Nothing held from here on, whatever the host's own input does.
    r, t = c.ask("set_input", buttons="0x%04X" % PAD_NONE)
    c.wait_frames(4)
    px, tp = square_pixel()
    c.check("released it reads 03ff again", px == "03ff" * 4, tp)


def shown_tiles(c, cmd):
    """The shown buffer as tiles of at most 128 x 128, printed for the caller."""
    s, _ = c.ask("gpu_state")
    n = 0
    for ty in range(0, 240, 128):
        for tx in range(0, 320, 128):
            w, h = min(128, 320 - tx), min(128, 240 - ty)
            r, t = c.ask(cmd, x=tx, y=s["display_y"] + ty, w=w, h=h)
            ok = r.get("ok") is True and r["w"] == w and r["h"] == h and len(r["hex"]) == w * h * 4 and \
                re.fullmatch("[0-9a-f]*", r["hex"]) is not None
            c.check("%s tile %d,%d forms" % (cmd, tx, ty), ok, t[:200])
            if ok:
                print("tile %s %d %d %d %d %s" % (cmd, tx, ty, w, h, r["hex"]), flush=True)
                n += 1
    return n


def gpu_rows(c):
    fid = c.next_id + 1
    peek8 = lambda r, t: keys_in_order(t, ["x", "y", "w", "h", "hex"])
    rows = [
        ("ring stats are the empty form", "gpu_ring_stats", {},
         '"total":0,"capacity":0,"max_words":12,"oldest_frame":0,"newest_frame":0'),
        ("frame dump of a frame holds no records", "gpu_frame_dump", {"frame": 5},
         '"frame":5,"count":0,"max_words":12,"entries":[]'),
        ("frame dump without frame", "gpu_frame_dump", {}, err("missing frame")),
        ("frame dump of a negative frame", "gpu_frame_dump", {"frame": -3}, err("missing frame")),
        ("frame dump count clamped", "gpu_frame_dump", {"frame": 0, "count": 10 ** 7},
         '"frame":0,"count":0,"max_words":12,"entries":[]'),
        ("gp1 trace of an initialised server", "gp1_dump", {}, '"total":0,"available":0,"entries":[],"emitted":0'),
        ("gp1 trace with a huge count", "gp1_dump", {"count": 262144, "newest": 1},
         '"total":0,"available":0,"entries":[],"emitted":0'),
        ("vram_peek defaults", "vram_peek", {}, lambda r, t: peek8(r, t) and r["w"] == 8 and r["h"] == 1 and
         len(r["hex"]) == 32),
        ("vram_peek w 1000 h 0 is a 128 x 1 strip", "vram_peek", {"w": 1000, "h": 0},
         lambda r, t: r["w"] == 128 and r["h"] == 1 and len(r["hex"]) == 512),
        ("vram_peek x 1020 w 8 ends in zeros", "vram_peek", {"x": 1020, "y": 3, "w": 8},
         lambda r, t: r["x"] == 1020 and r["hex"][16:] == "0000" * 4),
        ("vram_peek negative x reads 0", "vram_peek", {"x": -8, "y": 0, "w": 8},
         lambda r, t: r["x"] == -8 and r["hex"] == "0000" * 8),
        ("vram_peek y 512 reads 0", "vram_peek", {"x": 0, "y": 512, "w": 4}, lambda r, t: r["hex"] == "0000" * 4),
        ("vram_peek fill colour of the backdrop", "vram_peek", {"x": 2, "y": 2, "w": 2},
         lambda r, t: r["hex"] == "2082" * 2),
        ("timeline to below from", "gpu_timeline", {"from": 10, "to": 5}, err("to < from")),
        ("timeline from negative raised to 0", "gpu_timeline", {"from": -50, "to": 3},
         lambda r, t: all(0 <= e[2] <= 3 for e in r["events"])),
        ("nclip_stats keys", "nclip_stats", {},
         lambda r, t: keys_in_order(t, ["enabled", "exact", "hits", "fallbacks", "disagreements", "funcs", "sites"])),
        ("batch_sites keys", "batch_sites", {}, lambda r, t: keys_in_order(t, ["tex", "flat"]) and
         all(len(p) == 2 for p in r["tex"] + r["flat"])),
        ("capture_quads arms", "capture_quads", {}, ""),
    ]
    rows[-1] = ("capture_quads arms", "capture_quads", {}, lambda r, t: t.strip() == '{"id":%d,"ok":true}' % r["id"])
    run_rows(c, "gpu", rows)
    # e2e_draw sends no shaded quads: a capture holds none, twice.
    c.wait_frames(3)
    for n in range(2):
        r, t = c.ask("get_quads")
        c.check("get_quads of e2e_draw %d" % n, t.strip() == head(c.next_id) + ',"count":0,"quads":[]}', t)
    # reset reports the state before, the next call the cleared tables
    r, t = c.ask("nclip_stats", reset=1)
    r2, t2 = c.ask("nclip_stats")
    c.check("nclip_stats reset then empty", r2["funcs"] == [] and r2["sites"] == [], t2[:200])


def draw(c, work_dir, backend):
    c.wait_frames(10)
    c.part("gpu_state", draw_state)
    c.part("gpu_opcodes", draw_opcodes)
    c.part("gpu_timeline", draw_timeline)
    c.part("vram_peek tiles", lambda c: c.check("vram_peek tiles", shown_tiles(c, "vram_peek") == 6, ""))
    if backend == "opengl":
        c.part("gl_fbo_peek tiles", lambda c: c.check("gl_fbo_peek tiles", shown_tiles(c, "gl_fbo_peek") == 6, ""))
    c.part("square", draw_square)
    c.part("gpu rows", gpu_rows)
    c.part("renderer rows", renderer_rows, backend)
    c.part("presentation rows", present_rows, backend, work_dir)
    if backend == "opengl":
        c.part("gl coherence", gl_rows)
        c.part("gl switches", gl_switches)
        c.part("window", gl_window)
        c.part("present goldens", present_goldens, work_dir)
    else:
        c.part("gl refusals", gl_refusals)


# ---------------------------------------------------------------- OpenGL

def gl_rows(c):
    run_rows(c, "gl", [
        ("fbo peek x 1020 w 8 is out of range", "gl_fbo_peek", {"x": 1020, "w": 8},
         err("GL pipeline inactive or rect out of range")),
        ("fbo peek x near 2^31", "gl_fbo_peek", {"x": 2147483640, "w": 128},
         err("GL pipeline inactive or rect out of range")),
        ("fbo peek negative y", "gl_fbo_peek", {"y": -1}, err("GL pipeline inactive or rect out of range")),
        ("fbo peek keys", "gl_fbo_peek", {"x": 16, "y": 16, "w": 2, "h": 2},
         lambda r, t: keys_in_order(t, ["x", "y", "w", "h", "gpu_dirty", "pending", "pack", "hex"]) and
         len(r["pending"]) == 5 and len(r["pack"]) == 5 and len(r["hex"]) == 16),
        ("vram diff on coherent VRAM", "gl_vram_diff", {},
         lambda r, t: keys_in_order(t, ["mismatches", "bbox", "gpu_dirty", "samples_xy_fbo_cpu"]) and
         r["mismatches"] == 0 and r["bbox"] == [1024, 512, -1, -1] and r["samples_xy_fbo_cpu"] == []),
        ("coherence ring after the peeks", "gl_coh_ring", {"n": 64},
         lambda r, t: keys_in_order(t, ["total", "events"]) and any(e[2] == "peek" for e in r["events"]) and
         any(e[2] == "diff" for e in r["events"])),
        ("coherence ring above every frame", "gl_coh_ring", {"frame_min": 2000000000},
         lambda r, t: r["total"] > 0 and r["events"] == []),
        # Without frame interpolation the pass path is closed before the refusal is looked at.
        ("render pass refusal on", "render_pass_refuse", {}, '"on":1,"status":1'),
        ("render pass refusal off", "render_pass_refuse", {"on": 0}, '"on":0,"status":1'),
        ("video_info on OpenGL", "video_info", {}, lambda r, t: r["backend"] == "opengl" and r["gl"] == 1 and
         r["fbo_w"] >= 1024 and r["fbo_h"] >= 512),
    ])


def flat_count(c, site):
    r, _ = c.ask("batch_sites")
    return sum(n for s, n in r["flat"] + r["tex"] if s == site)


def gl_switches(c):
    before = flat_count(c, 5050)
    r, t = c.ask("accurate_blending", on=1)
    c.check("accurate_blending 1", t.strip() == head(c.next_id) + ',"on":1}', t)
    # Set between two frames, nothing is pending: at most the one flush.
    c.check("at most one flush at site 5050", before <= flat_count(c, 5050) <= before + 1,
            "%d -> %d" % (before, flat_count(c, 5050)))
    c.wait_frames(3)
    s, _ = c.ask("gpu_state")
    gl, _ = c.ask("gl_fbo_peek", x=40, y=s["display_y"] + 110, w=8, h=1)
    sw, _ = c.ask("vram_peek", x=40, y=s["display_y"] + 110, w=8, h=1)
    c.check("the bar blends as software does", gl["hex"] == sw["hex"], "%s %s" % (gl["hex"], sw["hex"]))
    r, t = c.ask("accurate_blending", on=0)
    before = flat_count(c, 5033)
    r, t = c.ask("texture_lod", mode=1)
    c.check("texture_lod: at most one flush at site 5033", before <= flat_count(c, 5033) <= before + 1 and
            r["mode"] == 1, t)
    c.ask("texture_lod", mode=0)


def matches_one(c, name, w, rows, names):
    """The name of the kept golden among `names` that the picture equals, or None."""
    differ = []
    for n in names:
        path = os.path.join(GOLDEN_DIR, n + ".png")
        if os.path.exists(path):
            gw, gh, grows = read_png(path)
            if gw == w and grows == rows:
                c.check(name, True, n)
                return n
            differ.append("%s: %d pixels" % (n, sum(1 for a, b in zip(grows, rows) for i in range(0, len(a), 3)
                                                     if a[i:i + 3] != b[i:i + 3])))
    c.check(name, False, "%dx%d, equals none: %s" % (w, len(rows), differ))
    return None


def toggle(c, work_dir):
    """With the render thread frames ahead: post_aa switched back and forth,
    every picture presented is wholly one mode or the other (goldens of this
    run's own present path, taken once the switch has long settled)."""
    r, t = c.ask("render_thread")
    c.check("the render thread runs", r.get("active") == 1, t[:200])
    r, t = c.ask("set_input", buttons="0x%04X" % PAD_DOWN)
    c.wait_frames(120)
    r, t = c.ask("set_input", buttons="0x%04X" % PAD_NONE)
    names = ["toggle_post_aa0", "toggle_post_aa1"]
    for mode in (0, 1):
        c.ask("post_aa", mode=mode)
        c.wait_frames(16)
        pic = present_picture(c, work_dir, "settled_%d.png" % mode)
        if pic:
            w, h, rows = pic
            golden(c, names[mode], w, rows[:h * 220 // 240])
    seen = set()
    for i in range(12):
        r, t = c.ask("post_aa", mode=i % 2)
        c.wait_frames(i % 3)
        pic = present_picture(c, work_dir, "toggle_%d.png" % i)
        if pic:
            w, h, rows = pic
            seen.add(matches_one(c, "picture %d is one mode" % i, w, rows[:h * 220 // 240], names))
    c.check("both modes were presented", seen == set(names), str(seen))
    c.ask("post_aa", mode=0)


def gl_window(c):
    a, ta = c.ask("video_info")
    r, t = c.ask("window_size", w=63, h=200)
    c.check("window_size 63", t.strip() == error_text(c.next_id, "need a window and 64<=w,h<=16384"), t)
    c.wait_frames(3)
    b, tb = c.ask("video_info")
    c.check("the window stays", (a["window_w"], a["window_h"]) == (b["window_w"], b["window_h"]) and a["window_w"] > 0,
            "%s -> %s" % ((a["window_w"], a["window_h"]), (b["window_w"], b["window_h"])))


def gl_refusals(c):
    run_rows(c, "gl", [
        ("fbo peek without a pipeline", "gl_fbo_peek", {}, err("GL pipeline inactive or rect out of range")),
        ("vram diff without a pipeline", "gl_vram_diff", {}, err("GL pipeline inactive")),
        ("render pass dump count 0", "render_pass_dump", {"count": 0, "path": "passes"}, '"count":0'),
        ("render pass dump without path", "render_pass_dump", {"count": 1}, err("missing path")),
        ("render pass stats keys", "render_pass_stats", {},
         lambda r, t: keys_in_order(t, ["plans", "planned", "wanted", "refused", "passes", "aborted", "discarded",
                                        "watchdog", "vram_leaks", "nesting_repairs", "device_reads",
                                        "last_device_read", "last_device_read_width", "verify_checks",
                                        "verify_mismatch", "dropped", "last_pass_ms", "guest_cycles_last",
                                        "disabled", "status", "admission", "last_failure", "last_abort_detail",
                                        "span_fail"])),
    ])


# ---------------------------------------------------------------- switches and goldens

# The demo's title: its letters change colour every 16 frames, so what is
# compared is their shape: the pixels that differ from the backdrop's colour
# in their row (white) or not (black). The cube turns below it and the frame
# counter is above.
TITLE_ROWS, TITLE_COLS = (13, 46), (60, 260)


def title_mask(rows):
    out = []
    for y in range(*TITLE_ROWS):
        row = rows[y]
        bg = row[6:9]
        out.append(b"".join(b"\xff\xff\xff" if row[x * 3:x * 3 + 3] != bg else b"\x00\x00\x00"
                            for x in range(*TITLE_COLS)))
    return out


def texture_filter(c, backend, work_dir):
    """Software: the title's shape with the filter on matches its reviewed
    golden, and off (before and after) it is today's exactly."""
    width = TITLE_COLS[1] - TITLE_COLS[0]
    r, t = c.ask("texture_filter")
    c.check("texture_filter reports", keys_in_order(t, ["mode"]) and r["mode"] == 0, t)
    shot = screenshot(c, work_dir, "filter0.png")
    if shot:
        golden(c, "demo_title_filter0", width, title_mask(shot[2]))
    r, t = c.ask("texture_filter", mode=1)
    c.check("texture_filter 1 on", r["mode"] == 1, t)
    c.wait_frames(3)  # a switch lands at the next frame boundary
    v, tv = c.ask("video_info")
    c.check("video_info follows the filter", v["texture_filter"] == 1, tv[:200])
    on = screenshot(c, work_dir, "filter1.png")
    if on:
        golden(c, "demo_title_filter1", width, title_mask(on[2]))
        c.check("filtering changes the title", not shot or title_mask(on[2]) != title_mask(shot[2]), "")
    r, t = c.ask("texture_filter", mode=0)
    c.check("texture_filter 0 off", r["mode"] == 0, t)
    c.wait_frames(3)
    off = screenshot(c, work_dir, "filter0b.png")
    if off and shot:
        a, b = title_mask(off[2]), title_mask(shot[2])
        c.check("off again is today's picture", a == b, "rows differ: %s" % [i for i in range(len(a)) if a[i] != b[i]][:20])


def present_picture(c, work_dir, name):
    """The presented picture through present_shot (written by the present path)."""
    before = c.ask("present_shot_seq")[0]["seq"]
    r, t = c.ask("present_shot", path=name)
    if not c.check("present_shot " + name, r.get("ok") is True, t):
        return None
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and c.ask("present_shot_seq")[0]["seq"] <= before:
        time.sleep(0.01)
    path = os.path.join(work_dir, "screenshots", name)
    c.check("present_shot names " + name, os.path.realpath(r.get("path", "")) == os.path.realpath(path), t)
    if not c.check("present_shot wrote " + name, os.path.exists(path), path):
        return None
    return read_png(path)


def present_goldens(c, work_dir):
    """OpenGL: post-process anti-aliasing 1 and 2 and scanlines at 50 % over
    e2e_draw's picture (all but the frame strip) match their goldens."""
    cases = [("draw_post_aa0", "post_aa", {"mode": 0}, {"mode": 0}, golden),
             ("draw_post_aa1", "post_aa", {"mode": 1}, {"mode": 0}, golden),
             ("draw_post_aa2", "post_aa", {"mode": 2}, {"mode": 0}, golden),
             # the scanlines fall on alternate lines from one frame to the next
             ("draw_scanline50", "scanline", {"on": 1, "pct": 50}, {"on": 0}, golden_of_two)]
    for name, cmd, on, off, compare in cases:
        r, t = c.ask(cmd, **on)
        c.wait_frames(4)
        for n in range(3):
            pic = present_picture(c, work_dir, "%s_%d.png" % (name, n))
            if pic:
                w, h, rows = pic
                compare(c, name, w, rows[:h * 220 // 240])
        c.ask(cmd, **off)
    c.wait_frames(4)


# ---------------------------------------------------------------- renderer switches

def renderer_rows(c, backend):
    rows = [
        ("post_aa 7 stores 0", "post_aa", {"mode": 7}, lambda r, t: keys_in_order(t, ["mode", "passes", "gpu_us"]) and
         r["mode"] == 0 and re.search(r'"gpu_us":\d+\.\d\}', t)),
        ("post_aa reads back", "post_aa", {}, lambda r, t: r["mode"] == 0),
        ("fmv_chroma 5 is on", "fmv_chroma", {"on": 5}, lambda r, t: keys_in_order(t, ["on", "frames"]) and r["on"] == 1),
        ("fmv_chroma off", "fmv_chroma", {"on": 0}, lambda r, t: r["on"] == 0),
        ("texture_lod aniso 32 stores 16", "texture_lod", {"aniso": 32}, '"mode":0,"aniso":16'),
        ("texture_lod aniso 0 stores 1", "texture_lod", {"aniso": 0}, '"mode":0,"aniso":1'),
        ("texture_lod neither key", "texture_lod", {}, '"mode":0,"aniso":1'),
        ("gl_ws_ablate 4 stores 0", "gl_ws_ablate", {"mode": 4}, '"mode":0'),
        ("gl_ws_ablate 2", "gl_ws_ablate", {"mode": 2}, '"mode":2'),
        ("gl_ws_ablate back to 0", "gl_ws_ablate", {"mode": 0}, '"mode":0'),
        ("gl_wide_fast 3 is on", "gl_wide_fast", {"on": 3}, '"on":1'),
        ("gl_wide_fast reads back", "gl_wide_fast", {}, '"on":1'),
        ("gl_texwin_batch off", "gl_texwin_batch", {"on": 0}, '"on":0'),
        ("scanline 40 percent on", "scanline", {"on": 1, "pct": 40}, '"scanlines":1,"strength_pct":40'),
        ("scanline pct 150 keeps the strength", "scanline", {"pct": 150}, '"scanlines":1,"strength_pct":40'),
        ("scanline on 0 keeps the strength", "scanline", {"on": 0}, '"scanlines":0,"strength_pct":40'),
        ("debug_key 5", "debug_key", {"key": 5},
         lambda r, t: t.strip() == '{"id":%d,"ok":false,"state":"unavailable (debug tools not built)"}' % r["id"]),
        ("debug_key 50", "debug_key", {"key": 50},
         lambda r, t: t.strip() == '{"id":%d,"ok":false,"state":""}' % r["id"]),
        ("gl_interp keys", "gl_interp", {},
         lambda r, t: keys_in_order(t, ["enabled", "suspended", "history", "host_hz", "target_hz", "swaps", "source",
                                        "flip_period", "captures", "duplicates"]) and r["source"] in ("flip", "vblank")),
        ("vk_perf is an array", "vk_perf", {}, lambda r, t: isinstance(r["vk_perf"], list)),
    ]
    if backend == "software":
        rows += [
            ("frame_gen without frame generation", "frame_gen", {},
             lambda r, t: t.startswith(head(r["id"]) + ',"enabled":0') and r["enabled"] == 0),
            ("render_thread without the render thread", "render_thread", {},
             lambda r, t: t.startswith(head(r["id"]) + ',"active":0') and r["active"] == 0),
        ]
    else:
        rows += [
            ("frame_gen fragment", "frame_gen", {}, lambda r, t: keys_in_order(t, ["enabled"])),
            ("render_thread fragment", "render_thread", {}, lambda r, t: keys_in_order(t, ["active"])),
        ]
    run_rows(c, "renderer", rows)


# ---------------------------------------------------------------- presentation

VIDEO_INFO_KEYS = [
    "dynamic", "level", "floor", "alloc_scale", "backend", "preset", "reference_lines", "requested_scale",
    "effective_scale", "texture_filter", "internal_lines", "gl", "gl_max_dim", "gl_max_scale", "gl_swap_interval",
    "gl_clamp_reason", "gl_alloc_retries", "gl_budget_mib", "fbo_w", "fbo_h", "hidpi_window", "window_w",
    "window_h", "drawable_w", "drawable_h", "display_x", "display_y", "display_w", "display_h", "hr_scale",
    "windowed", "hires_window_x", "hires_window_w", "hires_fbo_w", "hires_fbo_h", "hires_window_grows",
    "hires_window_tiles", "hires_window_mib"]

HD_KEYS = ["root", "active", "replacements", "dump", "format", "backend", "replacement_backend_supported",
           "replacement_count", "draw_queries", "matched_draws", "ready_draws", "applied_draws", "dumped_textures",
           "pending_dump_sources", "composition_hits", "composition_builds", "composition_pixels", "gl_uploads",
           "gl_evictions", "decoded_images", "decode_evictions", "decoded_bytes", "diagnostic"]


def present_rows(c, backend, work_dir):
    rows = [
        ("present_ring n 0 lists the last record", "present_ring", {"n": 0},
         lambda r, t: keys_in_order(t, ["total", "events"]) and len(r["events"]) == min(1, r["total"]) and
         all(len(e) == 14 and e[2] in ("blank", "native43", "wide", "canonical") for e in r["events"])),
        ("present_ring more than exist", "present_ring", {"n": 100000},
         lambda r, t: len(r["events"]) == min(r["total"], 4096)),
        ("gl_present_ring keys", "gl_present_ring", {"n": 4},
         lambda r, t: keys_in_order(t, ["total", "now_ms", "events"]) and len(r["events"]) == min(4, r["total"])),
        ("image ring get without frame or sequence", "present_image_ring_get", {"path": "x.png"},
         err("need frame or sequence and path")),
        ("image ring get without path", "present_image_ring_get", {"frame": 3}, err("need frame or sequence and path")),
        ("image ring get of a path outside the state folder", "present_image_ring_get",
         {"frame": 3, "path": "../escape.png"}, lambda r, t: r["ok"] is False),
        ("image ring stats", "present_image_ring_stats", {},
         lambda r, t: keys_in_order(t, ["oldest", "newest", "count", "oldest_sequence", "newest_sequence", "frozen",
                                        "capacity", "height"]) and r["capacity"] == 600 and r["height"] == 120),
        ("frame_perf has no samples", "frame_perf", {},
         err("no frame_perf samples (GL timer queries unavailable, or no GL frames yet)")),
        ("display_aspect 4:5 is narrower than 4:3", "display_aspect", {"num": 4, "den": 5},
         err("invalid display aspect (4:3 or wider, terms 1..99)")),
        ("display_aspect 100:3", "display_aspect", {"num": 100, "den": 3},
         err("invalid display aspect (4:3 or wider, terms 1..99)")),
        ("display_aspect 4:3", "display_aspect", {"num": 4, "den": 3}, '"num":4,"den":3,"adaptive":0'),
        ("dynres_force without scale", "dynres_force", {}, err("need scale (0 releases)")),
        ("dynres_force negative", "dynres_force", {"scale": -2}, err("need scale (0 releases)")),
        ("dynres_check without seq", "dynres_check", {}, err("need seq")),
        ("dynres fragment", "dynres", {}, lambda r, t: keys_in_order(t, ["enabled", "requested", "ceiling", "floor"])),
        ("hd_textures dump 2", "hd_textures", {"dump": 2}, err("replacements and dump must be 0 or 1")),
        ("hd_textures replacements 3", "hd_textures", {"replacements": 3}, err("replacements and dump must be 0 or 1")),
        ("hd_textures only reports", "hd_textures", {},
         lambda r, t: keys_in_order(t, HD_KEYS) and r["backend"] == backend and
         r["replacement_backend_supported"] is (backend == "opengl")),
        ("hd_textures change without a pack", "hd_textures", {"dump": 1},
         err("no texture pack is configured; enable the mod and click Play")),
        ("video_info keys", "video_info", {},
         lambda r, t: keys_in_order(t, VIDEO_INFO_KEYS) and r["backend"] == backend and r["display_w"] == 320 and
         r["display_h"] == 240 and r["internal_lines"] == max(1, r["effective_scale"]) * 240),
    ]
    if backend == "software":
        rows += [
            ("window_size headless", "window_size", {"w": 640, "h": 480}, err("need a window and 64<=w,h<=16384")),
            ("dynres_force without dynamic resolution", "dynres_force", {"scale": 2},
             err("dynamic resolution is not on")),
            ("dynres_check without scale steps", "dynres_check", {"seq": "1,2"},
             err("runtime scale steps are not available")),
        ]
    run_rows(c, "present", rows)
    # Nothing was written for the refused path.
    c.check("no file outside the state folder", not os.path.exists(os.path.join(work_dir, "escape.png")) and
            not os.path.exists(os.path.join(os.path.dirname(work_dir), "escape.png")), work_dir)


# ---------------------------------------------------------------- OpenXR and stereo

XR_KEYS = ["compiled", "enabled", "initialized", "running", "state", "tracking", "frame_open", "result", "stage",
           "runtime", "last_failure", "last_failure_result", "view_flags", "waits", "submitted", "empty", "failures",
           "predicted_time", "ipd_m", "units_per_meter", "gl_version", "min_gl_version", "max_gl_version",
           "swapchain_format", "submitted_layer", "quad_submitted", "submitted_source", "native_submitted",
           "submitted_native_frame", "quad_distance_m", "quad_width_m", "quad_height_m", "losses"]


def xr(c, work_dir):
    r, t = c.ask("openxr_stats")
    c.check("openxr_stats before any enable", keys_in_order(t, XR_KEYS) and r["stage"] == "off" and
            r["compiled"] == 0 and r["enabled"] == 0, t[:300])
    r, t = c.ask("openxr_control", enable=1)
    c.check("openxr enable refused", t.strip() == error_text(c.next_id, "OpenXR enable refused (not compiled or rendering)"),
            t)
    r, t = c.ask("openxr_control", enable=0, recenter=1)
    c.check("openxr off answers as the stats", keys_in_order(t, XR_KEYS) and r["stage"] == "not_compiled", t[:300])
    r, t = c.ask("openxr_stats")
    c.check("the stage reads not_compiled", r["stage"] == "not_compiled", t[:200])
    text = c.raw("openxr_views")
    lines = text.rstrip("\n").split("\n")
    c.check("openxr_views spans four lines", len(lines) == 4 and lines[3] == "]}" and
            json.loads(text)["eyes"][1]["eye"] == 1, text[:400])
    r, t = c.ask("openxr_hands")
    if t.strip() != error_text(c.next_id, "hand snapshot unavailable"):
        c.check("openxr_hands after the recenter", keys_in_order(t, [
            "sequence", "synthetic", "focused", "origin_valid", "predicted_time", "age_ms", "origin_position_m",
            "origin_orientation_xyzw", "pose"]) and len(r["pose"]) == 2 and all(len(h) == 2 for h in r["pose"]) and
            r["sequence"] >= 1 and r["age_ms"] == 4294967295, t[:200])
    run_rows(c, "xr", [
        ("input keys", "openxr_input", {},
         lambda r, t: keys_in_order(t, ["sequence", "synthetic", "focused", "active", "stick", "trigger", "squeeze",
                                        "trigger_active", "squeeze_active", "buttons", "buttons_active", "p1_source"])),
        ("stereo stats keys", "stereo_stats", {},
         lambda r, t: keys_in_order(t, ["attempts", "pairs", "refused", "failed", "shed", "status", "last_pair_id",
                                        "published", "captures"]) and r["captures"] == []),
        ("stereo dump count 0", "stereo_dump", {"count": 0, "path": "pairs"}, err("count must be 1..100")),
        ("stereo dump count 101", "stereo_dump", {"count": 101, "path": "pairs"}, err("count must be 1..100")),
        ("stereo dump without path", "stereo_dump", {"count": 1}, err("missing path")),
        ("stereo dump outside the state folder", "stereo_dump", {"count": 1, "path": "../pairs"},
         lambda r, t: r["ok"] is False),
    ])


# ---------------------------------------------------------------- geometry (demo)

PGXP_KEYS = ["enabled", "cpu_mode", "tolerance", "position_fallback", "preserve_projection", "culling", "suppress",
             "active", "depth_buffer", "depth_tris", "depth_clears", "seam_tris", "depth_clear_reasons"]


def geometry_before(c):
    r, t = c.ask("pgxp_store_ring")
    c.check("store ring before the engine was armed",
            t.strip() == error_text(c.next_id, "pgxp store ring not allocated (engine never armed)"), t)


def gte(c):
    r, t = c.ask("gte_state")
    ctrl = r["gte_ctrl"]
    c.check("gte_state forms", keys_in_order(t, ["gte_exec", "gte_ctrl", "gte_data"]) and len(ctrl) == 32 and
            len(r["gte_data"]) == 32 and re.search(r'"gte_ctrl":\[' + HEX8, t) is not None, t[:200])
    c.check("the demo's screen offset and distance", ctrl[24:27] == ["0x00A00000", "0x00800000", "0x0000012C"],
            str(ctrl[24:27]))


def pgxp_cube(c, lo, hi):
    r, t = c.ask("pgxp", geometry=1)
    c.check("pgxp geometry 1 keys", keys_in_order(t, PGXP_KEYS) and r["enabled"] == 1 and
            re.search(r'"tolerance":-?\d+\.\d{3},', t) is not None, t[:300])
    c.wait_frames(4)
    f = c.frame() - 1
    r, t = c.ask("pgxp_tri_ring", count=64)
    tris = r["tris"]
    c.check("pgxp_tri_ring keys", keys_in_order(t, ["total", "count", "tris"]) and r["count"] == len(tris) > 0, t[:300])
    # The newest frame may still be drawing: the one before it is whole.
    frames = sorted({x["f"] for x in tris})
    frame = frames[-2] if len(frames) > 1 else frames[-1]
    last = [x for x in tris if x["f"] == frame and lo <= (int(x["a"], 16) & 0x1FFFFFFF) < hi]
    addrs = [int(x["a"], 16) & 0x1FFFFFFF for x in last]
    c.check("the cube's triangles are quads of its packet buffer",
            all(x["op"] == "0x3C" for x in last) and len(last) % 2 == 0 and 2 <= len(last) <= 6 and
            all(addrs.count(a) == 2 for a in addrs), "%d triangles at %s" % (len(last), [hex(a) for a in addrs]))

    def near(v):
        word = int(v[1], 16)
        wx, wy = word & 0xFFFF, word >> 16
        wx, wy = wx - 0x10000 if wx & 0x8000 else wx, wy - 0x10000 if wy & 0x8000 else wy
        # the precise position carries the drawing offset of the buffer drawn (0 or 240 lines)
        return abs(v[4] / 65536.0 - wx) <= 1.0 and min(abs(v[5] / 65536.0 - wy - by) for by in (0, 240)) <= 1.0

    c.check("16.16 positions within a pixel of the packet words", len(last) > 0 and
            all(near(v) for x in last for v in x["v"]), json.dumps(last[:1])[:300])
    r, t = c.ask("pgxp_store_ring", addr_lo="%x" % (0x80000000 | lo), addr_hi="%x" % (0x80000000 | hi), count=4096)
    stores = r["stores"]
    swc2 = [x for x in stores if x["op"] == "0x3A" and x["f"] == frame]
    c.check("pgxp_store_ring holds the cube's SWC2 stores, four per face",
            keys_in_order(t, ["total", "count", "stores"]) and
            all(lo <= (int(x["a"], 16) & 0x1FFFFFFF) < hi for x in stores) and len(swc2) == 2 * len(last),
            "%d SWC2 stores in frame %d for %d triangles" % (len(swc2), frame, len(last)))
    run_rows(c, "geometry", [
        ("store ring with equal bounds keeps nothing", "pgxp_store_ring", {"addr_lo": "80001000", "addr_hi": "80001000"},
         lambda r, t: r["count"] == 0 and r["stores"] == []),
        ("tri ring without x0 applies no box", "pgxp_tri_ring", {"x1": -2000, "y1": -2000, "count": 4},
         lambda r, t: r["count"] == min(4, r["total"]) > 0),
        ("tri ring with a box outside the screen", "pgxp_tri_ring", {"x0": -2048, "y0": -2048, "x1": -2000, "y1": -2000},
         lambda r, t: r["count"] == 0),
        ("shadow gpr 30 count 10 stops at 33", "pgxp_shadow", {"space": "gpr", "index": 30, "count": 10},
         lambda r, t: [s["key"] for s in r["slots"]] == ["0x%08X" % i for i in (30, 31, 32, 33)]),
        ("shadow gte 31 count 4", "pgxp_shadow", {"space": "gte", "index": 31, "count": 4},
         lambda r, t: len(r["slots"]) == 1),
        ("miss ring count 0", "pgxp_miss_ring", {"count": 0}, lambda r, t: r["entries"] == []),
        ("tolerance in quotes", "pgxp", {"tolerance": "0.25"}, lambda r, t: '"tolerance":0.250,' in t),
        ("tolerance true leaves it", "pgxp", {"tolerance": True}, lambda r, t: '"tolerance":0.250,' in t),
        ("tolerance nan changes nothing", "pgxp", {"tolerance": "nan"}, lambda r, t: '"tolerance":0.250,' in t),
        ("geom_correction keys", "geom_correction", {},
         lambda r, t: keys_in_order(t, ["geometry_correction", "texture_correction", "geometry_vertex_hits",
                                        "perspective_triangles", "texcorr", "lookups", "miss_unrecorded",
                                        "miss_ambiguous", "pgxp", "word"]) and r["geometry_correction"] == 1),
        ("gte ring is empty", "gte_ring_dump", {"count": 100000}, '"total":0,"emitted":0,"entries":[]'),
        ("gte interpolation ring is empty", "gte_intpl_dump", {"offset": -5},
         '"total":0,"emitted":0,"offset":0,"entries":[]'),
        ("gte frame stats are empty", "gte_frame_stats", {"frames": 0}, '"emitted":0,"frames":[]'),
        ("gte latch log is empty", "gte_latch_dump", {}, '"latch_total":0,"emitted":0,"entries":[]'),
    ])
    c.ask("pgxp", geometry=0)


def demo_quads(c):
    r, t = c.ask("capture_quads")
    c.wait_frames(3)
    r, t = c.ask("get_quads")
    q = r["quads"]
    c.check("get_quads holds the gradient", r["count"] >= 1 and keys_in_order(t, ["count", "quads"]) and
            re.search(r'"c":\["0x[0-9A-F]{6}"', t) is not None and
            any(x["c"] == ["0x401808", "0x401808", "0x102040", "0x102040"] and
                x["v"] in ([0, 0, 320, 0, 0, 240, 320, 240], [0, 240, 320, 240, 0, 480, 320, 480]) for x in q),
            t[:300])
    r2, t2 = c.ask("get_quads")
    c.check("a second read returns the same records", r2["quads"] == q and r2["count"] == r["count"], t2[:200])


# ---------------------------------------------------------------- widescreen rows (demo, 4:3)

def ws_rows(c, work_dir):
    run_rows(c, "ws", [
        ("margin without value", "ws_margin", {}, err("missing value (>=0 to force, -1 to clear)")),
        ("margin below -1", "ws_margin", {"value": -5}, err("missing value (>=0 to force, -1 to clear)")),
        ("margin -1 clears", "ws_margin", {"value": -1},
         lambda r, t: keys_in_order(t, ["override", "x_margin", "activation_margin", "active"]) and r["override"] == -1),
        ("hud mode without tag_rects", "ws_hud_mode", {}, err("missing tag_rects (0|1)")),
        ("hud mode 1", "ws_hud_mode", {"tag_rects": 1}, '"tag_rects":1'),
        ("hud mode 0", "ws_hud_mode", {"tag_rects": 0}, '"tag_rects":0'),
        ("aspect 4:3 squashes nothing", "ws_aspect", {"num": 4, "den": 3}, '"num":4,"den":3'),
        ("aspect num 0", "ws_aspect", {"num": 0, "den": 3}, err("need num>0 den>0 (4 3 = squash off)")),
        ("aspect without keys", "ws_aspect", {}, err("need num>0 den>0 (4 3 = squash off)")),
        ("dome 4:3 echoes the request", "ws_dome", {"num": 4, "den": 3}, '"on":1,"num":4,"den":3'),
        ("dome off", "ws_dome", {"on": 0}, '"on":0,"num":16,"den":9'),
        ("dome with a den that overflows", "ws_dome", {"on": 0, "den": 2147483647}, '"on":0,"num":16,"den":2147483647'),
        ("backdrop margin -5 is whole-row", "ws_backdrop_margin", {"m": -5}, '"margin":-5,"mode":"whole-row"'),
        ("backdrop margin unchanged without m", "ws_backdrop_margin", {}, '"margin":-5,"mode":"whole-row"'),
        ("backdrop margin absent marker", "ws_backdrop_margin", {"m": -123456789}, '"margin":-5,"mode":"whole-row"'),
        ("backdrop margin -2 is adaptive", "ws_backdrop_margin", {"m": -2}, '"margin":-2,"mode":"adaptive"'),
        ("backdrop margin 0 is off", "ws_backdrop_margin", {"m": 0}, '"margin":0,"mode":"off"'),
        ("backdrop margin 7 widens", "ws_backdrop_margin", {"m": 7}, '"margin":7,"mode":"widen-cols"'),
        ("far threshold keys", "ws_far_threshold", {"t": -123456789},
         lambda r, t: keys_in_order(t, ["threshold", "sz_min", "sz_max", "sz_n", "sz_far"])),
        ("census on", "ws_census", {"action": "on"}, lambda r, t: keys_in_order(t, ["on", "seq"]) and r["on"] == 1),
        ("census start without end", "ws_census", {"start": 1}, err("missing start/end (or action on|off)")),
        ("census negative end", "ws_census", {"start": 1, "end": -1}, err("missing start/end (or action on|off)")),
        ("census into a path outside the state folder", "ws_census", {"start": 0, "end": 5, "out": "../c.csv"},
         lambda r, t: r["ok"] is False),
        ("census off", "ws_census", {"action": "off"}, lambda r, t: r["on"] == 0),
        ("freshfix without validate", "qrv6_freshfix", {},
         lambda r, t: keys_in_order(t, ["freshfix", "last_refill_cols", "validate_total", "validate_bad"]) and
         r["validate_total"] == 0 and r["validate_bad"] == -1),
        ("cone site without address", "ws_aspect_cone_site", {}, err("missing address")),
        ("cone site not configured", "ws_aspect_cone_site", {"address": "0x80012345"},
         err("aspect-cone site not configured")),
        ("tag stats keys", "ws_tag_stats", {},
         lambda r, t: keys_in_order(t, ["frame", "hud", "tag_calls", "tag_rejected", "hit", "stale", "guard_mismatch",
                                        "last_tag_frame", "last_hit_frame", "background"])),
        ("nw off on a 4:3 title", "ws_nw", {},
         lambda r, t: keys_in_order(t, ["native_wide", "mode", "nw_extra", "projection_correction",
                                        "projection_vertices", "nclip_rescues", "oversize_triangles"]) and
         r["nw_extra"] == 0),
        ("backdrop stretch keys", "ws_backdrop_stretch", {},
         lambda r, t: keys_in_order(t, ["on", "pct", "thresh", "mode", "dbg", "applied", "prims", "wide_cur", "base",
                                        "wide_w", "off", "bd_lo", "bd_hi", "src_lo", "src_hi"])),
        ("dbg stretch lo and hi", "ws_dbg_stretch", {"lo": "0xA0001000", "hi": "80002000", "clut": "0x12345"},
         lambda r, t: r["lo"] == "00001000" and r["hi"] == "00002000" and r["clut"] == "2345"),
        ("dome probe off", "ws_dome_probe", {"on": 0}, lambda r, t: keys_in_order(t, ["n", "funcs"])),
        ("backdrop ring keys", "ws_backdrop_ring", {}, lambda r, t: keys_in_order(t, ["seq", "n", "ents"]) and
         r["n"] == min(r["seq"], 512)),
        ("ui groups keys", "ws_ui_groups", {}, lambda r, t: keys_in_order(t, ["active", "squash", "dense", "rank"])),
    ])
    c.check("no census file outside the state folder", not os.path.exists(os.path.join(os.path.dirname(work_dir), "c.csv")),
            "")


def dynres(c, backend):
    """OpenGL with dynamic resolution: VRAM stays the same across scale steps
    and back, and video_info follows a forced level."""
    v, tv = c.ask("video_info")
    c.check("dynamic resolution on", v["dynamic"] == 1, tv[:200])
    r, t = c.ask("dynres_check", seq="1,2,4,2")
    c.check("dynres_check 1,2,4,2", keys_in_order(t, ["hash0", "mismatches", "restored", "steps"]) and
            re.search(r'"hash0":"[0-9a-f]{16}"', t) is not None and r["mismatches"] == 0 and
            [x["to"] for x in r["steps"]] == [1, 2, 4, 2] and all(x["same"] == 1 for x in r["steps"]) and
            r["restored"] == v["level"], t[:400])
    r, t = c.ask("dynres_check", seq="")
    c.check("dynres_check of an empty seq checks the restore only", r.get("ok") is True and r["steps"] == [] and
            r["mismatches"] == 0, t[:300])
    r, t = c.ask("dynres_force", scale=2)
    c.check("dynres_force 2", r.get("ok") is True and r["forced"] == 1 and r["level"] == 2, t)
    c.wait_frames(4)
    v, tv = c.ask("video_info")
    c.check("video_info follows dynres_force 2", v["level"] == 2 and v["effective_scale"] == 2 and
            v["internal_lines"] == 2 * 240, tv[:300])
    r, t = c.ask("dynres_force", scale=0)
    c.check("dynres_force 0 releases", r.get("ok") is True and r["forced"] == 0, t)


def demo(c, work_dir, backend, lo, hi):
    c.part("store ring before arming", geometry_before)
    c.wait_frames(10)
    c.part("get_quads", demo_quads)
    c.part("gte_state", gte)
    c.part("pgxp cube", pgxp_cube, lo, hi)
    c.part("widescreen rows", ws_rows, work_dir)
    c.part("renderer rows", renderer_rows, backend)
    c.part("openxr", xr, work_dir)
    if backend == "software":
        c.part("texture filter", texture_filter, backend, work_dir)
    else:
        c.part("dynamic resolution", dynres, backend)


# ---------------------------------------------------------------- ws_scene at 16:9

def ws_census(c, work_dir):
    r, t = c.ask("display_aspect", num=16, den=9)
    c.check("display_aspect 16:9", t.strip() == head(c.next_id) + ',"num":16,"den":9,"adaptive":0}', t)
    c.wait_frames(6)
    r, t = c.ask("gpu_state")
    c.check("native wide at 16:9", r["ws"]["mode"] == 2 and r["ws"]["nw_extra"] == 106, json.dumps(r["ws"])[:300])
    r, t = c.ask("ws_nw")
    c.check("ws_nw nw_extra 106", r["mode"] == 2 and r["nw_extra"] == 106 and r["native_wide"] == 1, t)
    r, t = c.ask("ws_census", action="on")
    c.check("census on", r["on"] == 1, t)
    c.wait_frames(6)
    r, t = c.ask("ws_census", action="off")
    seq = r["seq"]
    f = c.frame()
    r, t = c.ask("ws_census", start=0, end=f)
    c.check("census dump", keys_in_order(t, ["rows", "path", "seq"]) and r["path"] == "psx_census.csv" and
            r["rows"] == seq > 0, t)
    path = os.path.join(work_dir, "debug", "psx_census.csv")
    if not os.path.exists(path):
        path = os.path.join(work_dir, "psx_census.csv")
    with open(path) as fh:
        lines = fh.read().split("\n")
    c.check("census header", lines[0] == "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged", lines[0])
    rows = [l for l in lines[1:] if l]
    form = re.compile(r"\d+,0x[0-9A-F]{8},(-?\d+,){7}0x[0-9A-F]{2},\d+$")
    c.check("census row forms", len(rows) == r["rows"] and all(form.match(l) for l in rows), rows[:3])
    per = {}
    for l in rows:
        f = int(l.split(",")[0])
        per[f] = per.get(f, 0) + 1
    whole = [per[f] for f in sorted(per)[1:-1]]
    c.check("census rows alike in every whole frame", len(whole) >= 2 and len(set(whole)) == 1, str(per))
    if whole:
        print("census_rows_per_frame %d" % whole[0], flush=True)


def ws(c, work_dir):
    c.wait_frames(10)
    c.part("ws census", ws_census, work_dir)


def main():
    c = Client(int(sys.argv[1]))
    mode = sys.argv[2]
    try:
        if mode == "draw":
            draw(c, sys.argv[3], sys.argv[4])
        elif mode == "demo":
            demo(c, sys.argv[3], sys.argv[4], int(sys.argv[5], 0), int(sys.argv[6], 0))
        elif mode == "toggle":
            c.part("toggle", toggle, sys.argv[3])
        elif mode == "ws":
            ws(c, sys.argv[3])
        else:
            c.check("mode", False, mode)
    except (KeyError, IndexError, TypeError, ValueError, OSError) as e:
        c.check("client", False, "%s: %s" % (type(e).__name__, e))
    text = request(c.port, '{"cmd":"quit","id":5}')
    c.check("quit", json.loads(text) == {"id": 5, "ok": True}, text)
    print("skipped %d" % len(c.skipped), flush=True)
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
