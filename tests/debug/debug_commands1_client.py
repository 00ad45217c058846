#!/usr/bin/env python3
"""Drives a running karvo's input, savestate, memory, watchpoint, trace and
call-watch commands on 127.0.0.1:PORT with the standard library only. Every
reply must be JSON: one value, or watchpoint event lines followed by it.

  debug_commands1_client.py PORT demo WORK_DIR
      the demo disc: D-pad right held for 30 frames moves the cube's box in
      screenshots (PNGs the server writes under WORK_DIR, the card folder)
      to the right;
      Triangle puts it back.
  debug_commands1_client.py PORT SCENARIO name=0xADDR ...
      the dbgcmd disc, with the addresses of its ELF symbols (counter, area,
      pad, pad_log, pad_log_n, scratch, tick, step, main): SCENARIO is one of
      route, savestate,
      write_ram, watch, wtrace, rtrace, dirty_break, callret.

Ends with quit. Prints one line per check; exits 0 when all passed."""
import json
import os
import sys
import time

import debug_client_common as common

PAD_NONE = 0xFFFF
PAD_RIGHT = 0xFFFF & ~0x0020
PAD_DOWN = 0xFFFF & ~0x0040
PAD_TRIANGLE = 0xFFFF & ~0x1000
I_STAT = 0x1F801070


def request(port, line, timeout=60.0):
    text = common.request_text(port, line, timeout)
    return common.json_values(text), text


class Client(common.Checks):
    def __init__(self, port):
        super().__init__()
        self.port = port
        self.next_id = 100
        self.events = []  # event lines before the last reply
        self.all_events = []  # event lines before every reply so far

    def ask(self, cmd, **keys):
        """Sends {"cmd":cmd,"id":N,...}; string values go quoted, ints bare.
        Returns the reply (the last value) and the whole text."""
        self.next_id += 1
        reply, text = self.send(common.request_line(cmd, self.next_id, keys))
        if not isinstance(reply, dict) or reply.get("id") != self.next_id:
            self.check(cmd + " id", False, text[:300])
        return reply, text

    def send(self, line):
        """One request; the reply is the last value, event lines come before it."""
        values, text = request(self.port, line)
        if not values:
            raise ValueError("%s: empty reply" % line)
        self.events = values[:-1]
        self.all_events += self.events
        return values[-1], text

    def frame(self):
        return self.send("frame")[0]["frame"]

    def wait_frames(self, n, timeout=30.0):
        """Waits until n more frames have been shown."""
        return common.wait_frames(self.frame, n, timeout, 0.005)

    def ram(self, addr, n):
        r, t = self.ask("read_ram", addr="%x" % addr, len=n)
        return bytes.fromhex(r["hex"])

    def word(self, addr):
        return int.from_bytes(self.ram(addr, 4), "little")


def wait_until(fn, timeout=20.0, step=0.005):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        v = fn()
        if v:
            return v
        time.sleep(step)
    return None


# ---- PNG (8-bit RGB or RGBA, as the server writes them) ----------------------

def read_png(path):
    return common.png_rows(path)


def cube_box(path):
    """(x0, x1, y0, y1) of the pixels that differ from the backdrop between the
    title and the text panel; the backdrop's colour is constant along a row,
    so each row's left edge gives it."""
    w, h, bpp, rows = read_png(path)
    x0, x1, y0, y1 = w, -1, h, -1
    for y in range(60 * h // 240, 148 * h // 240):
        row = rows[y]
        bg = row[2 * bpp:2 * bpp + 3]
        for x in range(4, w - 4):
            px = row[x * bpp:x * bpp + 3]
            if abs(px[0] - bg[0]) + abs(px[1] - bg[1]) + abs(px[2] - bg[2]) > 48:
                x0, x1, y0, y1 = min(x0, x), max(x1, x), min(y0, y), max(y1, y)
    return x0, x1, y0, y1


def demo(c, work_dir):
    def shot(name):
        r, t = c.ask("screenshot_file", path=name)
        # Images go to the debug folder beside the cards, and the reply names
        # the file written there.
        path = os.path.join(work_dir, "debug", name)
        if not c.check("screenshot " + name, r.get("ok") is True and
                       os.path.realpath(r.get("path", "")) == os.path.realpath(path), t):
            return None
        box = cube_box(path)
        c.check("cube visible in " + name, box[1] >= box[0], str(box))
        return box

    def centre(b):
        return (b[0] + b[1]) / 2

    # The spinning cube's outline depends on the frame a shot lands on, so a
    # position is judged over a few shots, 5 frames apart: the first one
    # near the expected centre counts.
    def shot_near(name, target):
        box = None
        for _ in range(12):
            box = shot(name)
            if box is None or abs(centre(box) - target) < 12:
                return box
            c.wait_frames(5)
        return box

    c.wait_frames(30)
    # At rest, the widest of a few outlines is the whole cube.
    before = None
    for _ in range(4):
        box = shot("cube_before.png")
        if box is None:
            return
        if before is None or box[1] - box[0] > before[1] - before[0]:
            before = box
        c.wait_frames(5)
    r, t = c.ask("press", buttons=PAD_RIGHT, frames=30)
    c.check("press right", r == {"id": c.next_id, "ok": True}, t)
    c.check("30 frames pass", c.wait_frames(40), "")
    moved = shot("cube_right.png")
    if None in (before, moved):
        return
    # Nothing is held any more: the cube stays where the 30 frames took it.
    c.wait_frames(20)
    held = shot_near("cube_held.png", centre(moved))
    r, t = c.ask("press", buttons=PAD_TRIANGLE, frames=4)
    c.check("press triangle", r.get("ok") is True, t)
    c.wait_frames(20)
    back = shot_near("cube_back.png", centre(before))
    if None in (held, back):
        return

    # 30 frames of 12 units each take the cube about 100 pixels right.
    c.check("the box moved right", centre(moved) - centre(before) > 30,
            "centre %.1f -> %.1f" % (centre(before), centre(moved)))
    c.check("and stayed there", abs(centre(held) - centre(moved)) < 12,
            "centre %.1f -> %.1f" % (centre(moved), centre(held)))
    c.check("Triangle recentres", abs(centre(back) - centre(before)) < 12,
            "centre %.1f, recentred %.1f" % (centre(before), centre(back)))


# ---- the dbgcmd disc --------------------------------------------------------

def route(c, a):
    steps = [(90, PAD_RIGHT), (90, PAD_DOWN), (90, PAD_TRIANGLE)]
    r, t = c.ask("input_route_clear")
    c.check("route clear", r == {"id": c.next_id, "ok": True}, t)
    for n, (frames, word) in enumerate(steps):
        r, t = c.ask("input_route_append", frames=frames, buttons=word)
        c.check("append step %d" % n, r.get("ok") is True and r.get("steps") == n + 1, t)
    first = c.word(a["pad_log_n"])
    r, t = c.ask("input_route_start")
    c.check("route start", r.get("ok") is True and r.get("steps") == 3 and r.get("start_frame", 0) > 0, t)
    r, t = c.ask("input_route_status")
    c.check("route status while playing", r.get("active") is True and r.get("steps") == 3, t)

    c.check("the route ended", wait_until(lambda: c.ask("input_route_status")[0].get("active") is False, 60) is True,
            "")
    c.wait_frames(10)
    # The program logs each change of the pad word it read, with its counter.
    n = c.word(a["pad_log_n"])
    log = c.ram(a["pad_log"], 256)
    changes = []
    for k in range(max(first, n - 32), n):
        at = (k % 32) * 8
        changes.append((int.from_bytes(log[at:at + 4], "little"), int.from_bytes(log[at + 4:at + 8], "little")))
    text = " ".join("%04X@%d" % (w, f) for f, w in changes)
    words = [w for _, w in changes]
    c.check("the steps reach the program in order, then nothing is held", words == [w for _, w in steps] + [PAD_NONE],
            text)
    if len(changes) == len(steps) + 1:
        held = [changes[i + 1][0] - changes[i][0] for i in range(len(steps))]
        c.check("each step held its frames", all(abs(h - f) <= 1 for h, (f, _) in zip(held, steps)), str(held))
    r, t = c.ask("input_route_status")
    c.check("route status after", r.get("active") is False and r.get("steps") == 3 and r.get("index") == 3 and
            r.get("remaining") == 0, t)


def savestate(c, a):
    def status():
        r, _ = c.ask("savestate_status")
        return r

    s0 = status()
    c.check("savestate_status keys", all(k in s0 for k in ("generation", "pending", "last_ok", "last_op")), str(s0))
    gen = s0.get("generation", 0)
    before = c.word(a["counter"])
    r, t = c.ask("savestate", slot=1, op="save")
    c.check("save requested", r == {"id": c.next_id, "ok": True, "op": "save", "slot": 1}, t)
    s = wait_until(lambda: (lambda x: x if x["generation"] > gen and x["pending"] == 0 else None)(status()))
    after = c.word(a["counter"])
    if not c.check("save done", s is not None and s["last_ok"] == 1 and s["last_op"] == "save" and
                   s["last_slot"] == 1, str(s)):
        return
    gen = s["generation"]
    c.check("the game runs on", c.wait_frames(300), "")
    time.sleep(0.5)
    later = c.word(a["counter"])
    r, t = c.ask("savestate", slot=1, op="load")
    c.check("load requested", r == {"id": c.next_id, "ok": True, "op": "load", "slot": 1}, t)
    s = wait_until(lambda: (lambda x: x if x["generation"] > gen and x["pending"] == 0 else None)(status()))
    back = c.word(a["counter"])
    c.check("load done", s is not None and s["last_ok"] == 1 and s["last_op"] == "load", str(s))
    # The state was taken between `before` and `after`; the program runs on
    # a little between the load and the read.
    c.check("the counter is back near its saved value",
            later - after >= 300 and before <= back <= after + (later - after) // 4,
            "saved within %d..%d, %d before the load, %d after it" % (before, after, later, back))
    c.check("and counts on", c.wait_frames(10) and c.word(a["counter"]) > back, "")
    r, t = c.ask("savestate", slot=1, op="saving")
    c.check("op saving", r == {"id": c.next_id, "ok": False, "error": "op must be save|load"}, t)


def write_ram(c, a):
    at = a["scratch"]
    for n, (val, want) in enumerate([(0x5A, 0x5A), (0x1234, 0x34), (0xA5, 0xA5), (0, 0)]):
        r, t = c.ask("write_ram", addr="%x" % (at + n), val="%x" % val)
        c.check("write_ram %d" % n, r == {"id": c.next_id, "ok": True}, t)
    r, t = c.ask("read_ram", addr="%x" % at, len=4)
    c.check("read back", r.get("ok") is True and r.get("addr") == "0x%08X" % at and r.get("len") == 4 and
            r.get("hex") == "5a34a500", t)
    r, t = c.ask("mem_words", addr="%x" % at, count=1)
    c.check("as a word", r.get("words") == ["0x00A5345A"], t)
    # Through the uncached mirror and after the program has run on.
    c.wait_frames(60)
    r, t = c.ask("read_ram", addr="%x" % ((at & 0x1FFFFFFF) | 0xA0000000), len=4)
    c.check("kept, seen through KSEG1", r.get("hex") == "5a34a500", t)
    # The counter reads little-endian and moves.
    one = c.word(a["counter"])
    c.wait_frames(5)
    c.check("the counter moves", c.word(a["counter"]) > one, "")


def watch(c, a):
    r, t = c.ask("watch", addr="%x" % a["counter"])
    if not c.check("watch", r.get("ok") is True and r.get("addr") == "0x%08X" % a["counter"] and
                   0 <= r.get("slot", -1) < 8, t):
        return
    c.all_events = []
    for _ in range(20):
        c.wait_frames(1)
        reply, t = c.ask("read_ram", addr="%x" % a["counter"], len=1)
        if c.events:
            # The checker peeks at the start of the command, at the same stop as the read.
            c.check("event new byte is the byte read", c.events[-1].get("new") == "0x%s" % reply["hex"].upper(),
                    t[:300])
    events = c.all_events
    c.check("events came", len(events) >= 10, "%d events" % len(events))
    c.check("event fields", all(e.get("event") == "watchpoint" and e.get("addr") == "0x%08X" % a["counter"] and
                                e.get("old") != e.get("new") and isinstance(e.get("frame"), int) for e in events),
            json.dumps(events[:2]))
    chained = all(events[i]["new"] == events[i + 1]["old"] for i in range(len(events) - 1))
    c.check("each event starts where the last ended", chained, json.dumps(events[:4]))
    c.check("frames rise", all(events[i]["frame"] <= events[i + 1]["frame"] for i in range(len(events) - 1)), "")
    r, t = c.ask("unwatch", addr="%x" % a["counter"])
    c.check("unwatch", r == {"id": c.next_id, "ok": True}, t)
    c.all_events = []
    c.wait_frames(5)
    c.ask("read_ram", addr="%x" % a["counter"])
    c.check("no events after unwatch", not c.all_events, str(c.all_events))
    r, t = c.ask("unwatch", addr="%x" % a["counter"])
    c.check("unwatch again", r.get("ok") is False and r.get("error") == "watchpoint not found", t)


def wtrace(c, a):
    lo, hi = a["area"] & 0x1FFFFFFF, (a["area"] & 0x1FFFFFFF) + 64
    r, t = c.ask("wtrace_add", lo="%x" % a["area"], hi="%x" % (a["area"] + 64))
    c.check("wtrace_add", r.get("ok") is True and r.get("lo") == "0x%08X" % lo and r.get("hi") == "0x%08X" % hi and
            r.get("slot", -1) >= 0, t)
    c.wait_frames(20)
    r, t = c.ask("wtrace_dump", addr_lo="%x" % lo, addr_hi="%x" % hi, count=64, newest=1)
    e = r.get("entries", [])
    c.check("stores recorded", r.get("ok") is True and len(e) == 64 and r.get("emitted") == 64 and
            r.get("total", 0) >= 64, t[:300])
    tick, step = a["tick"], a["step"]
    in_text = [x for x in e if tick & 0x1FFFFFFF <= int(x["pc"], 16) & 0x1FFFFFFF < step & 0x1FFFFFFF]
    c.check("pcs in frame_tick's text", len(in_text) == len(e), json.dumps(e[:1]))
    shape = all(lo <= int(x["addr"], 16) < hi and x["w"] == 4 and
                int(x["new"], 16) & 15 == (int(x["addr"], 16) - lo) // 4 and
                int(x["old"], 16) == int(x["new"], 16) - 16 for x in e)
    c.check("the words the program stored", shape, json.dumps(e[:2]))
    newest = e[0] if e else {}
    seqs = [x["seq"] for x in e]
    c.check("newest first", seqs == sorted(seqs, reverse=True), str(seqs[:5]))
    c.check("frame and dma_ch", all(x["frame"] > 0 and isinstance(x["dma_ch"], int) for x in e),
            json.dumps(newest))
    # The pc filter keeps the same records.
    r2, t2 = c.ask("wtrace_dump", addr_lo="%x" % lo, addr_hi="%x" % hi, count=64, newest=1,
                   pc_lo="%x" % tick, pc_hi="%x" % step)
    c.check("pc filter", r2.get("emitted") == 64, t2[:300])
    s, ts = c.ask("wtrace_stats")
    c.check("wtrace_stats", s.get("total", 0) >= 64 and s.get("capacity") == 262144, ts)
    # Disarmed, the ring stops growing.
    r, t = c.ask("wtrace_disarm_all")
    total = c.ask("wtrace_stats")[0]["total"]
    c.wait_frames(20)
    c.check("no stores recorded once disarmed", c.ask("wtrace_stats")[0]["total"] == total, "")


def rtrace(c, a):
    r, t = c.ask("rtrace_ranges")
    c.check("rtrace_ranges", r.get("count", 0) >= 2 and
            {"slot": 1, "lo": "0x1F801070", "hi": "0x1F801078"} in r.get("ranges", []), t)
    c.wait_frames(10)
    r, t = c.ask("rtrace_dump", count=512, newest=1)
    e = r.get("entries", [])
    reads = [x for x in e if int(x["addr"], 16) & 0x1FFFFFFF == I_STAT]
    c.check("I_STAT reads recorded", r.get("ok") is True and len(reads) >= 1 and r.get("emitted") == len(e), t[:300])
    # The program reads I_STAT once a frame: its read is among the last
    # frames' reads, whatever else polls the register.
    f = c.frame()
    r, t = c.ask("rtrace_dump", addr="%x" % I_STAT, frame_lo=f - 3, frame_hi=f, count=4096, newest=1)
    window = r.get("entries", [])
    c.check("address and frame filters", len(window) >= 1 and all(
        x["addr"] == "0x%08X" % I_STAT and f - 3 <= x["frame"] <= f for x in window), t[:300])
    main = a["main"] & 0x1FFFFFFF
    program = [x for x in window if main <= int(x["pc"], 16) & 0x1FFFFFFF < main + 0x200]
    c.check("the program's own read, with its pc", len(program) >= 1, json.dumps(program[:1] or window[:1]))
    c.check("a read of I_STAT shows the status it snapshots", all(x["val"] == x["i_stat"] for x in window),
            json.dumps(window[:1]))
    c.check("record fields", all(x["w"] in (1, 2, 4) and x["i_mask"].startswith("0x") for x in reads),
            json.dumps(reads[:1]))
    s, ts = c.ask("rtrace_stats")
    c.check("rtrace_stats", s.get("total", 0) >= len(e) and s.get("capacity") == 262144, ts)


def dirty_break(c, a):
    # The interpreter hands control back to the dispatcher where a kernel
    # call returns into the program's loop, so main's text is dispatched each frame.
    lo, hi = a["main"], a["main"] + 0x200
    r, t = c.ask("dirty_break_range", lo="%x" % lo, hi="%x" % hi)
    c.check("armed", r == {"id": c.next_id, "ok": True, "active": True, "lo": "0x%08X" % lo, "hi": "0x%08X" % hi}, t)
    s = wait_until(lambda: (lambda x: x if x.get("hits", 0) >= 1 else None)(c.ask("dirty_break_state")[0]))
    if not c.check("hit", s is not None, ""):
        return
    c.check("one hit, disarmed", s["active"] is False and s["hits"] == 1 and s["paused"] is False, json.dumps(s))
    c.check("target in the range", lo <= int(s["target"], 16) < hi, json.dumps(s))
    c.check("the program's stack", 0x80000000 <= int(s["sp"], 16) < 0x80200000, json.dumps(s))
    c.check("frame", s["frame"] > 0, json.dumps(s))
    c.wait_frames(30)
    s2, t = c.ask("dirty_break_state")
    c.check("one-shot: still one hit", s2.get("hits") == 1 and s2.get("active") is False and
            s2.get("target") == s["target"], t)


def callret(c, a):
    step, tick = a["step"], a["tick"]
    r, t = c.ask("callret_watch", lo="%x" % step, hi="%x" % a["main"])
    c.check("callret armed", r == {"id": c.next_id, "ok": True, "lo": "0x%08X" % step, "hi": "0x%08X" % a["main"],
                                   "armed": True}, t)
    c.wait_frames(100)
    r, t = c.ask("callret_watch")
    e = r.get("entries", [])
    c.check("calls recorded", r.get("armed") is True and r.get("total", 0) >= 100 and len(e) == 64, t[:300])
    c.check("each from frame_step to frame_tick",
            all(step <= int(x["pc"], 16) < a["main"] and x["tgt"] == "0x%08X" % tick and
                int(x["ra_b"], 16) == int(x["pc"], 16) + 8 for x in e), json.dumps(e[:1]))
    c.check("one call a frame", all(e[i]["f"] < e[i + 1]["f"] for i in range(len(e) - 1)),
            str([x["f"] for x in e[:8]]))
    r, t = c.ask("callret_watch", disarm=1)
    c.check("disarm", r == {"id": c.next_id, "ok": True, "armed": False, "lo": "0x00000000",
                            "hi": "0x00000000"}, t)


SCENARIOS = {"route": route, "savestate": savestate, "write_ram": write_ram, "watch": watch, "wtrace": wtrace,
             "rtrace": rtrace, "dirty_break": dirty_break, "callret": callret}


def main():
    c = Client(int(sys.argv[1]))
    mode = sys.argv[2]
    try:
        if mode == "demo":
            demo(c, sys.argv[3])
        elif mode in SCENARIOS:
            addrs = {}
            for arg in sys.argv[3:]:
                k, v = arg.split("=", 1)
                addrs[k] = int(v, 0)
            SCENARIOS[mode](c, addrs)
        else:
            c.check("mode", False, mode)
    except (KeyError, IndexError, TypeError, ValueError, OSError) as e:
        c.check("client", False, "%s: %s" % (type(e).__name__, e))
    values, text = request(c.port, '{"cmd":"quit","id":5}')
    c.check("quit", values == [{"id": 5, "ok": True}], text)
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
