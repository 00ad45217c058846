#!/usr/bin/env python3
"""Drives a running karvo's device commands on 127.0.0.1:PORT with the
standard library only; every reply must parse as JSON.

  debug_devices_client.py PORT demo DEMO_BIN DEMO_TXT SFX_ADPCM
      the demo disc: DEMO.TXT's sector (its LBA read from the disc's ISO
      directory) in the sector and CD DMA histories and the sector dump, CD
      audio flowing, the DMA 4 sound effect in sound RAM, GPU list walks,
      pad polls, the boot save on the card, then rows of keys, defaults and
      bad values. Prints "card_hex HEX" (card bytes at 0x2000) for the caller.
  debug_devices_client.py PORT roster DISC1 DISC2
      a two-disc roster: listing, refused numbers, a swap and the lid closing
      two guest seconds later, a missing image that changes nothing, and the
      lid cycle of cd_reinsert.

Ends with quit. Prints one line per check; exits 0 when all passed."""
import json
import os
import sys
import time

import debug_client_common as common

SECTOR = 2352
LID_CYCLES = 67737600

request = common.request


class Client(common.Checks):
    def __init__(self, port):
        super().__init__()
        self.port = port
        self.next_id = 100

    def ask(self, cmd, **keys):
        """Sends {"cmd":cmd,"id":N,...}; string values go quoted, ints bare."""
        self.next_id += 1
        reply, text = request(self.port, common.request_line(cmd, self.next_id, keys))
        if reply.get("id") != self.next_id:
            self.check(cmd + " id", False, text[:300])
        return reply, text

    def frame(self):
        reply, _ = request(self.port, "ping")
        return reply["frame"]


def read_sector(image, lba):
    """User data of a Mode 2 Form 1 sector of a raw image."""
    with open(image, "rb") as f:
        f.seek(lba * SECTOR + 24)
        return f.read(2048)


def find_file(image, name):
    """(lba, size) of a file in the root directory of the image's ISO 9660 tree."""
    pvd = read_sector(image, 16)
    root = pvd[156:156 + 34]
    lba = int.from_bytes(root[2:6], "little")
    size = int.from_bytes(root[10:14], "little")
    for n in range((size + 2047) // 2048):
        data = read_sector(image, lba + n)
        pos = 0
        while pos < len(data) and data[pos]:
            rec = data[pos:pos + data[pos]]
            ident = rec[33:33 + rec[32]].decode("ascii", "replace")
            if ident.split(";")[0] == name:
                return int.from_bytes(rec[2:6], "little"), int.from_bytes(rec[10:14], "little")
            pos += data[pos]
    return None, None


def le_bytes(words):
    return b"".join(int(w, 16).to_bytes(4, "little") for w in words)


def until_grown(ask, grown, timeout=30.0):
    """Two answers of `ask` (the first kept until a later one has grown past
    it, `grown(a, b)`), polled for at most `timeout` seconds: a loaded
    machine may run no guest frame between two asks."""
    a = ask()
    b = a
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        time.sleep(0.02)
        b = ask()
        if grown(a, b):
            break
    return a, b


def demo(c, image, txt_path, sfx_path):
    with open(txt_path, "rb") as f:
        text = f.read()
    with open(sfx_path, "rb") as f:
        sfx = f.read()
    lba, size = find_file(image, "DEMO.TXT")
    sector = read_sector(image, lba) if lba is not None else b""
    c.check("DEMO.TXT in the directory", lba is not None and size == len(text) and sector[:size] == text,
            "lba %s size %s" % (lba, size))
    if lba is None:
        return

    # The sector the kernel read for DEMO.TXT, in both histories and the dump.
    r, t = c.ask("cdrom_sector_history", lba=lba)
    e = r.get("entries", [])
    c.check("sector history of DEMO.TXT's LBA",
            r.get("ok") is True and len(e) >= 1 and all(x["lba"] == lba for x in e) and
            e[0]["size"] == 2048 and e[0]["data_delivered"] == 1 and e[0]["bytes_len"] == 128 and
            bytes.fromhex(e[0]["hex"]) == sector[:128], t[:400])
    r, t = c.ask("cdrom_sector_dump", len=2048)
    c.check("sector dump holds DEMO.TXT's sector",
            r.get("ok") is True and r["last"]["lba"] == lba and r["last"]["size"] == 2048 and
            r["len"] == 2048 and bytes.fromhex(r["hex"]) == sector, t[:300])
    r, t = c.ask("dma_cdrom_history", count=8192)
    moved = [x for x in r.get("entries", []) if x["lba"] == lba]
    c.check("CD DMA history moved DEMO.TXT's sector",
            len(moved) >= 1 and moved[0]["moved_words"] == 512 and moved[0]["completed"] == 1 and
            moved[0]["sector_size"] == 2048 and le_bytes(moved[0]["first_words"]) == sector[:64] and
            le_bytes(moved[0]["last_words"]) == sector[-64:], t[:300])

    # CD audio: track 2 keeps pushing frames into the SPU's CD input.
    # The demo restarts the track at its end, which starts the SPU's CD
    # counters afresh, so a pair that spans a restart is taken again.
    # A loaded machine may run no guest frame between two asks, so the count
    # is polled until it moves (or 30 s pass).
    seen = []
    a, _ = c.ask("spu_status")
    deadline = time.monotonic() + 30.0
    while time.monotonic() < deadline:
        time.sleep(0.02)
        b, _ = c.ask("spu_status")
        seen.append((a["cd_push_frames"], b["cd_push_frames"]))
        if b["cd_push_frames"] > a["cd_push_frames"] > 0:
            break
        if b["cd_push_frames"] < a["cd_push_frames"] or a["cd_push_frames"] == 0:
            a = b
    c.check("CD audio frames grow", bool(seen) and seen[-1][1] > seen[-1][0] > 0, str(seen[-5:]))
    def cd_in(r):
        return {x["name"]: x for x in r.get("taps", [])}.get("cd_in", {}).get("frames", 0)

    a, b = until_grown(lambda: c.ask("audio_stats")[0], lambda a, b: cd_in(b) > cd_in(a) > 0)

    c.check("audio_stats counts the CD input", cd_in(b) > cd_in(a) > 0, "%d -> %d" % (cd_in(a), cd_in(b)))

    # The sound effect: DMA channel 4 sent the whole asset to sound RAM 0x1000.
    r, t = c.ask("dma_state")
    ch4 = r.get("channels", [{}] * 7)[4]
    c.check("DMA 4 moved the effect in 16-word blocks",
            ch4.get("bcr") == "0x%08X" % ((len(sfx) // 64) << 16 | 16) and ch4.get("active") == 0, str(ch4))
    ram = b""
    for at in range(0x1000, 0x1000 + len(sfx), 4096):
        r, t = c.ask("spu_ram", addr=at, len=min(4096, 0x1000 + len(sfx) - at))
        if r.get("addr") != "0x%05X" % at:
            break
        ram += bytes.fromhex(r["hex"])
    c.check("spu_ram at 0x1000 equals the built asset", ram == sfx, "%d of %d bytes" % (len(ram), len(sfx)))

    # GPU linked-list DMA: walks complete and hold the CPU, frame after frame.
    h1, _ = c.ask("dma_hold_stats")
    a, b = until_grown(lambda: c.ask("dma_state")[0],
                       lambda a, b: b["gpu_ot"]["completes"] > a["gpu_ot"]["completes"] > 0)
    h2, th = c.ask("dma_hold_stats")
    ot1, ot2 = a["gpu_ot"], b["gpu_ot"]
    c.check("list DMA walks", ot2["completes"] > ot1["completes"] > 0 and ot2["cancels"] == 0 and
            ot2["nodes_max"] >= 1 and ot2["words_max"] >= 1, json.dumps(ot2))
    c.check("list DMA holds", h2["count"] > h1["count"] > 0 and h2["words"] > 0 and h2["held_cycles"] > 0, th)

    # Pad polls: the kernel selects the pad (0x01) and asks for its buttons (0x42).
    r, t = c.ask("sio_trace", count=64)
    e = r.get("entries", [])
    polls = [i for i in range(len(e) - 1) if e[i]["tx"] == "0x01" and e[i + 1]["tx"] == "0x42" and
             e[i + 1]["dev_post"] == 1]
    c.check("pad polls in sio_trace", r.get("count") == 64 and len(e) == 64 and len(polls) >= 1,
            "%d polls in %d entries" % (len(polls), len(e)))

    # The boot save: sector writes that the card acknowledged.
    r, t = c.ask("card_txn_dump", count=256, slot=0)
    writes = [x for x in r.get("entries", []) if x["cmd"] == "0x57" and x["end_reason"] == "success"]
    c.check("card write transactions",
            len(writes) >= 1 and all(x["tx"][:2] == ["0x81", "0x57"] and x["rx"][-1] == "0x47" and
                                     x["bytes"] == 138 for x in writes) and
            r.get("emitted") == len(r.get("entries", [])),
            "%d writes of %d transactions" % (len(writes), r.get("emitted", -1)))
    r, t = c.ask("mc_status")
    s0 = r.get("slot0", {})
    c.check("mc_status magic", s0.get("present") is True and s0.get("magic") == "MC" and
            s0.get("magic_hex") == "4D43", t)
    r, t = c.ask("card_buffer_dump", slot=0, offset=0x2000, len=256)
    c.check("card bytes at 0x2000 begin SC", r.get("len") == 256 and r.get("hex", "").startswith("5343"), t[:120])
    print("card_hex " + r.get("hex", ""), flush=True)

    rows(c, lba)


def rows(c, demo_lba):
    """Keys, defaults and bad values, one table of (name, request keys, test)."""
    def all_lba(n):
        return lambda r: r["ok"] and all(x["lba"] == n for x in r["entries"]) and r["emitted"] == len(r["entries"])

    def error(text):
        return lambda r: r["ok"] is False and r.get("error") == text

    def field(key, want):
        return lambda r: r.get(key) == want

    cmd_total = c.ask("cdrom_command_history", count=1)[0]["total"]
    table = [
        # A quoted lba is hexadecimal text, a bare number decimal.
        ("sector history lba \"10\" is 0x10", "cdrom_sector_history", {"lba": "10"},
         lambda r: all_lba(16)(r) and r["emitted"] >= 1),
        ("sector history lba 10 is decimal", "cdrom_sector_history", {"lba": 10}, all_lba(10)),
        ("sector history quoted hex of DEMO.TXT's LBA", "cdrom_sector_history", {"lba": "%x" % demo_lba},
         lambda r: all_lba(demo_lba)(r) and r["emitted"] >= 1),
        ("sector history default count", "cdrom_sector_history", {},
         lambda r: r["emitted"] == min(64, r["total"]) and len({x["lba"] for x in r["entries"]}) > 1),
        ("sector history count 0 is 1", "cdrom_sector_history", {"count": 0},
         lambda r: r["emitted"] == 1 and r["entries"][0]["seq"] == r["total"] - 1),
        # Int keys read quoted digits too, with base prefixes.
        ("card len \"10\"", "card_buffer_dump", {"len": "10"}, lambda r: r["len"] == 10 and len(r["hex"]) == 20),
        ("card len \"0x10\"", "card_buffer_dump", {"len": "0x10"}, field("len", 16)),
        ("card len \"010\" is octal", "card_buffer_dump", {"len": "010"}, field("len", 8)),
        ("card defaults", "card_buffer_dump", {},
         lambda r: r["slot"] == 0 and r["offset"] == 0 and r["len"] == 256 and r["hex"].startswith("4d43")),
        ("card offset 131,072", "card_buffer_dump", {"offset": 131072}, error("slot empty or read failed")),
        ("card offset 131,000", "card_buffer_dump", {"offset": 131000, "len": 256},
         lambda r: r["len"] == 72 and len(r["hex"]) == 144),
        ("card offset above the image", "card_buffer_dump", {"offset": 131073}, error("bad offset")),
        ("card offset negative", "card_buffer_dump", {"offset": -1}, error("bad offset")),
        ("card len 0", "card_buffer_dump", {"len": 0}, error("bad len")),
        ("card len negative", "card_buffer_dump", {"len": -4}, error("bad len")),
        ("card slot 2", "card_buffer_dump", {"slot": 2}, error("bad slot")),
        ("card slot 1 is blank but present", "card_buffer_dump", {"slot": 1, "len": 2},
         lambda r: r["ok"] and r["hex"] == "4d43"),
        # Sector dump offsets against the 2,048-byte sector.
        ("sector dump offset 2,000", "cdrom_sector_dump", {"offset": 2000}, lambda r: r["len"] == 48),
        ("sector dump offset 5,000", "cdrom_sector_dump", {"offset": 5000},
         lambda r: r["len"] == 0 and r["hex"] == ""),
        ("sector dump negative offset", "cdrom_sector_dump", {"offset": -9},
         lambda r: r["offset"] == 0 and r["len"] == 128),
        ("sector dump len too large", "cdrom_sector_dump", {"len": 100000}, lambda r: r["len"] == 2048),
        # Counts 0, negative and too large are clamped.
        ("trace count 0 is the newest", "cdrom_trace_dump", {"count": 0},
         lambda r: r["emitted"] == 1 and r["entries"][0]["seq"] == r["total"] - 1),
        ("trace count negative is the newest", "cdrom_trace_dump", {"count": -7},
         lambda r: r["emitted"] == 1 and r["entries"][0]["seq"] == r["total"] - 1),
        ("command history count negative", "cdrom_command_history", {"count": -3}, field("emitted", 1)),
        ("command history count too large", "cdrom_command_history", {"count": 100000},
         lambda r: r["emitted"] == min(r["total"], 8192) and r["emitted"] >= cmd_total),
        ("command history default count", "cdrom_command_history", {},
         lambda r: r["emitted"] == min(128, r["total"])),
        ("sio trace count 0", "sio_trace", {"count": 0}, lambda r: r["count"] == 1 and len(r["entries"]) == 1),
        ("sio trace default count", "sio_trace", {}, lambda r: r["count"] == 64),
        ("card txn default count", "card_txn_dump", {},
         lambda r: r["count"] == min(16, r["total_closed"]) and r["slot_filter"] == -1),
        ("card txn slot 1 filter", "card_txn_dump", {"count": 65536, "slot": 1},
         lambda r: all(x["slot"] == 1 for x in r["entries"]) and r["emitted"] == len(r["entries"])),
        ("card data writes count too large", "card_data_writes", {"count": 10000},
         lambda r: r["count"] <= 4096 and r["count"] == min(r["avail"], 4096)),
        ("spu events count too large", "spu_events", {"count": 9999}, lambda r: r["count"] <= 4096),
        ("spu ram len 0 is 1", "spu_ram", {"addr": 0x1000, "len": 0}, lambda r: r["len"] == 1),
        ("spu ram len too large", "spu_ram", {"addr": 0x1000, "len": 5000}, lambda r: r["len"] == 4096),
        ("spu ram near the end", "spu_ram", {"addr": 0x7FFF0, "len": 64},
         lambda r: r["len"] == 16 and len(r["hex"]) == 32),
        ("spu ram past the end", "spu_ram", {"addr": 0x80000},
         lambda r: r["addr"] == "0x80000" and r["len"] == 0 and r["hex"] == ""),
        ("dma trace count 0", "dma_trace_dump", {"count": 0}, lambda r: r["emitted"] == min(1, r["total"])),
        ("cd dma history defaults start at the oldest", "dma_cdrom_history", {},
         lambda r: r["emitted"] == min(256, r["total"]) and r["entries"][0]["seq"] == r["oldest"]),
        ("cd dma history newest 1", "dma_cdrom_history", {"count": 1, "newest": 1},
         lambda r: r["emitted"] == 1 and r["entries"][0]["seq"] == r["total"] - 1),
        # frame_lo above frame_hi keeps nothing but still reports the totals.
        ("trace frame_lo above frame_hi", "cdrom_trace_dump", {"count": 65536, "frame_lo": 100, "frame_hi": 99},
         lambda r: r["total"] > 0 and r["entries"] == [] and r["emitted"] == 0),
        ("command history frame_lo above frame_hi", "cdrom_command_history", {"frame_lo": 100, "frame_hi": 99},
         lambda r: r["total"] > 0 and r["entries"] == [] and r["emitted"] == 0),
        ("cd dma history frame_lo above frame_hi", "dma_cdrom_history", {"frame_lo": 10, "frame_hi": 5},
         lambda r: r["total"] > 0 and r["entries"] == [] and r["emitted"] == 0),
        ("hold ring frame_lo above frame_hi", "dma_hold_ring", {"frame_lo": 100, "frame_hi": 99},
         lambda r: r["total"] > 0 and r["entries"] == [] and r["emitted"] == 0),
        ("hold ring count too large", "dma_hold_ring", {"count": 100000}, lambda r: r["emitted"] <= 4096),
    ]
    for name, cmd, keys, test in table:
        r, t = c.ask(cmd, **keys)
        try:
            ok = bool(test(r))
        except (KeyError, IndexError, TypeError) as e:
            ok, t = False, "%s: %s" % (e, t)
        c.check(name, ok, t[:300])

    # A frame window that holds records keeps only those frames.
    r, _ = c.ask("cdrom_command_history", count=1)
    f = r["entries"][0]["frame"]
    r, t = c.ask("cdrom_command_history", count=8192, frame_lo=f, frame_hi=f)
    c.check("command history frame window", r["emitted"] >= 1 and all(x["frame"] == f for x in r["entries"]), t[:300])


def lid_frames(c):
    """Frames of one lid cycle at this machine's VBlank rate."""
    r, _ = c.ask("vblank_rate")
    return LID_CYCLES / r["vblank_cycles"]


def wait_lid_closed(c, start_lo, start_hi, name):
    """Polls until the disc is back, then checks that the lid closed two guest
    seconds after the frames [start_lo, start_hi] in which it opened."""
    expect = lid_frames(c)
    last_open, closed = None, None
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        before = c.frame()
        r, _ = c.ask("cdrom_state")
        after = c.frame()
        if r["has_disc"] == 1:
            closed = after
            break
        last_open = before
        time.sleep(0.002)
    c.check(name + ": lid closes after two guest seconds",
            closed is not None and closed - start_lo >= expect - 2 and
            (last_open is None or last_open - start_hi <= expect + 2),
            "opened in frames %d..%d, still open at %s, closed by %s, expected %.1f frames" %
            (start_lo, start_hi, last_open, closed, expect))


def roster(c, disc1, disc2):
    discs = [disc1, disc2]

    def select(n):
        lo = c.frame()
        r, t = c.ask("disc_select", n=n)
        return r, t, lo, c.frame()

    r, t, _, _ = select(0)
    sectors1 = r.get("sectors")
    c.check("n 0 lists both discs", r.get("ok") is True and r["count"] == 2 and r["discs"] == discs and
            r["selected"] == 1 and r["has_disc"] is True and r["tracks"] == 2 and sectors1 > 0, t)
    r, t, _, _ = select(3)
    c.check("n 3 is refused", r.get("ok") is False and r["selected"] == 1 and r["has_disc"] is True and
            r["sectors"] == sectors1, t)
    r, t, lo, hi = select(2)
    c.check("n 2 swaps", r.get("ok") is True and r["selected"] == 2 and r["has_disc"] is False and
            r["tracks"] == 1 and r["sectors"] == os.path.getsize(disc2) // 2048, t)
    wait_lid_closed(c, lo, hi, "swap")
    r, t = c.ask("disc_select")
    c.check("disc 2 mounted", r["selected"] == 2 and r["has_disc"] is True and r["tracks"] == 1, t)
    r, t = c.ask("cdrom_trace_dump", count=65536)
    swaps = [x for x in r.get("entries", []) if x["kind"] == "unknown" and x["addr"] == "0x00000002"]
    c.check("swap record in the trace", len(swaps) >= 1, "%d records" % len(swaps))

    r, t, lo, hi = select(1)
    c.check("n 1 swaps back", r.get("ok") is True and r["selected"] == 1 and r["has_disc"] is False and
            r["sectors"] == sectors1 and r["tracks"] == 2, t)
    wait_lid_closed(c, lo, hi, "swap back")

    # An image that is gone: nothing changes, the lid stays closed.
    os.remove(disc2)
    r, t, _, _ = select(2)
    s, ts = c.ask("cdrom_state")
    c.check("a missing image is refused and the disc stays",
            r.get("ok") is False and r["selected"] == 1 and r["has_disc"] is True and r["sectors"] == sectors1 and
            s["has_disc"] == 1, t)

    lo = c.frame()
    r, t = c.ask("cd_reinsert")
    hi = c.frame()
    c.check("cd_reinsert opens the lid", r == {"id": c.next_id, "ok": True, "has_disc": False}, t)
    wait_lid_closed(c, lo, hi, "reinsert")
    r, t = c.ask("disc_select")
    c.check("the same disc after the reinsert", r["selected"] == 1 and r["has_disc"] is True and
            r["sectors"] == sectors1, t)
    first, later = until_grown(c.frame, lambda a, b: b > a + 5)
    c.check("the game runs on", later > first + 5, "%d -> %d" % (first, later))


def main():
    c = Client(int(sys.argv[1]))
    mode = sys.argv[2]
    try:
        if mode == "demo":
            demo(c, sys.argv[3], sys.argv[4], sys.argv[5])
        elif mode == "roster":
            roster(c, sys.argv[3], sys.argv[4])
        else:
            c.check("mode", False, mode)
    except (KeyError, IndexError, TypeError, ValueError, OSError) as e:
        c.check("client", False, "%s: %s" % (type(e).__name__, e))
    reply, text = request(c.port, '{"cmd":"quit","id":5}')
    c.check("quit", reply == {"id": 5, "ok": True}, text)
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
