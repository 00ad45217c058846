#!/usr/bin/env python3
"""Drives a running karvo's execution commands on 127.0.0.1:PORT with the
standard library only; every reply must parse as JSON.

  debug_exec_client.py PORT guest CARD_DIR DISC_BIN
      the dbgexec program (started from its game.toml with
      PSX_FNTRACE_ARM="0xB0, 0x80010000",
      PSX_FN_FILTER="0x80010000 - 0x80020000" and PSX_BIOS_HLE=1): its loop
      in RAM, the 20 TestEvent calls, the VRAM uploads and reads, the watched
      word, the two CD DMA page runs written by overlay_dump, then rows of
      exact replies, keys, defaults, bad values and path rules. Prints
      "tty_hex HEX" (guest_tty_dump) for the caller.
  debug_exec_client.py PORT demo
      the demo: VBlank deliveries in irqctx_ring and irq_exc_stats.

Ends with quit. Prints one line per check; exits 0 when all passed."""
import json
import os
import re
import sys
import time
import zlib

import debug_client_common as common

SECTOR = 2352
RUN_A, RUN_B = 0x100000, 0x103000

request = common.request


class Client(common.Checks):
    def __init__(self, port):
        super().__init__()
        self.port = port
        self.next_id = 100

    def ask(self, cmd, **keys):
        """Sends {"cmd":cmd,"id":N,...}; string values go quoted, ints bare."""
        self.next_id += 1
        reply, text = request(self.port, common.request_line(cmd, self.next_id, keys, json.dumps))
        if reply.get("id") != self.next_id:
            self.check(cmd + " id", False, text[:300])
        return reply, text


def read_sectors(image, lba, n):
    """User data of n Mode 2 Form 1 sectors of a raw image from lba on."""
    out = b""
    with open(image, "rb") as f:
        for k in range(n):
            f.seek((lba + k) * SECTOR + 24)
            out += f.read(2048)
    return out


def tty_text(c):
    r, _ = c.ask("guest_tty_dump", tail=65536)
    return bytes.fromhex(r["hex"]).decode("latin-1"), r


def tty_number(text, pattern, base=10):
    m = re.search(pattern, text)
    return int(m.group(1), base) if m else None


def files_under(root):
    out = set()
    for d, _, names in os.walk(root):
        for n in names:
            out.add(os.path.relpath(os.path.join(d, n), root))
    return out


def guest(c, card_dir, image):
    text, tr = tty_text(c)
    lba = tty_number(text, r"dbgexec: cd lba (\d+) runs 00100000\+4 00103000\+2 read")
    handle = tty_number(text, r"dbgexec: b0 0B a0 ([0-9A-F]{8}) x20", 16)
    c.check("the guest's TTY has its stages",
            lba is not None and handle is not None and "dbgexec: loop in RAM at 800A0000" in text and
            "dbgexec: gpu uploads 130 reads 300 done" in text and "dbgexec: d44 stores 40 last 40" in text,
            repr(text[-400:]))
    if lba is None or handle is None:
        return
    c.check("guest_tty_dump counts every byte", tr["total"] == tr["tail"] == len(text), tr.get("hex", "")[:80])
    print("tty_hex " + tr["hex"], flush=True)

    # The loop copied to 0x800A0000 runs in the interpreter: its slot's hits grow.
    def loop_slots():
        r, t = c.ask("dirty_ram_stats", lo="800A0000", hi="800A0100")
        return r, t, {x["pc"]: x["hits"] for x in r.get("per_pc", [])}

    # The TTY line comes just before the jump: wait until the loop has run
    # (a sanitized build gets there slowly).
    deadline = time.time() + 30
    a, _, ha = loop_slots()
    while not any(v > 0 for v in ha.values()) and time.time() < deadline:
        time.sleep(0.1)
        a, _, ha = loop_slots()
    # Then wait for the loop's next dispatch rather than a fixed pause: a
    # sanitized build on a loaded machine may not get back to it for a while.
    deadline = time.time() + 30
    b, tb, hb = loop_slots()
    while not any(hb[p] > ha.get(p, 0) for p in hb) and time.time() < deadline:
        time.sleep(0.1)
        b, tb, hb = loop_slots()
    c.check("the RAM loop's hits grow between two dirty_ram_stats",
            len(hb) >= 1 and all(0xA0000 <= int(p, 16) < 0xA0100 for p in hb) and
            any(hb[p] > ha.get(p, 0) > 0 for p in hb) and b["insns_run"] > a["insns_run"] and
            b["per_pc_emitted"] == b["per_pc_matching"] == len(hb) and len(b["dirty_bitmap_words"]) == 16,
            "%s -> %s" % (ha, hb))
    r, t = c.ask("dirty_ram_stats", lo="800A0000", hi="800A0100", skip=1000)
    c.check("skip past every slot", r["per_pc"] == [] and r["per_pc_emitted"] == 0 and
            r["per_pc_skipped"] == r["per_pc_matching"] >= 1, t[:300])
    # A KSEG1 hi loses its top bits: 0xA00A0000 is 0x000A0000, so the range is empty.
    r, t = c.ask("dirty_ram_stats", lo="000A0000", hi="A00A0000")
    c.check("a masked hi empties the range", r["per_pc_matching"] == 0 and r["per_pc"] == [], t[:200])

    # The env arms 0xB0 and the program's entry; the 20 TestEvent calls are
    # in the trace with the handle the guest printed.
    r, t = c.ask("fntrace_armed")
    c.check("PSX_FNTRACE_ARM armed two targets", r["count"] == 2 and r["targets"] == ["0x000000B0", "0x80010000"], t)
    r, t = c.ask("fntrace_dump", target_lo="B0", target_hi="B1", count=65536)
    calls = [x for x in r["entries"] if x["a0"] == "0x%08X" % handle]
    c.check("fntrace_dump holds the 20 TestEvent calls with their a0",
            len(calls) == 20 and len({x["ra"] for x in calls}) == 1 and r["armed"] == 2 and
            all(x["target"] == "0x000000B0" for x in r["entries"]) and
            [x["seq"] for x in r["entries"]] == sorted((x["seq"] for x in r["entries"]), reverse=True) and
            r["emitted"] == len(r["entries"]), "%d of %d records" % (len(calls), r["emitted"]))
    seqs = sorted(x["seq"] for x in calls)
    r, t = c.ask("fntrace_dump", seq_lo=str(seqs[0]), seq_hi=str(seqs[-1] + 1), count=65536)
    c.check("a seq window reads forwards",
            r["seq_lo"] == seqs[0] and r["seq_hi"] == seqs[-1] + 1 and
            [x["seq"] for x in r["entries"]] == list(range(seqs[0], seqs[-1] + 1)) and
            len([x for x in r["entries"] if x["a0"] == "0x%08X" % handle]) == 20, t[:300])
    r, t = c.ask("fntrace_dump", count=5)
    c.check("count limits the newest-first read",
            r["emitted"] == 5 and r["entries"][0]["seq"] == r["total"] - 1, t[:200])
    r, t = c.ask("fntrace_dump", target_lo="80010000", target_hi="80010001")
    c.check("the other armed target: the program's entry, once",
            r["emitted"] == 1 and r["entries"][0]["target"] == "0x80010000" and r["entries"][0]["seq"] == 0, t[:300])
    # The program's first dispatch moved the stack from the kernel's to its own.
    r, t = c.ask("sp_ring")
    c.check("sp_ring: the stack moves at the program's entry",
            r["total"] >= 1 and r["entries"][0]["target"] == "0x80010000" and
            r["entries"][0]["new_sp"].startswith("0x801FF"), t[:300])
    # Once the loop runs, every dispatch (the returns from its interrupts)
    # lands in it; a slow build needs a few frames to push older ones out.
    def loop_owns_ring(r):
        return len(r["entries"]) == 4 and r["entries"][-1]["seq"] == r["total"] - 1 and \
            all(0x800A0000 <= int(x["target"], 16) < 0x800A0018 for x in r["entries"])
    deadline = time.time() + 30
    r, t = c.ask("disp_ring", count=4)
    while not loop_owns_ring(r) and time.time() < deadline:
        time.sleep(0.1)
        r, t = c.ask("disp_ring", count=4)
    c.check("disp_ring: the newest dispatches are the RAM loop's", loop_owns_ring(r), t[:300])
    r, t = c.ask("fn_stats")
    c.check("PSX_FN_FILTER set the filter", r["filter_lo"] == "0x80010000" and r["filter_hi"] == "0x80020000" and
            r["active"] == 1 and r["entry_capacity"] == 262144, t)

    # The built-in BIOS has no call-level tier (no DeliverEvent anchor), so
    # PSX_BIOS_HLE=1 skips the shell and records the kernel calls as they go
    # to the BIOS (route 0): the 20 alike TestEvent calls fold into one record.
    r, t = c.ask("hle_dump")
    c.check("hle_dump summary on the built-in BIOS",
            r["backend"] == "LLE (rovedeiled BIOS)" and r["boot_skip"] == 1 and r["boot_turbo_active"] == 0 and
            r["total"] > 0, t)
    r, t = c.ask("hle_dump", tail=16384, fn=11)
    mine = [x for x in r["entries"] if x["a0"] == "0x%08X" % handle]
    c.check("hle_dump holds one TestEvent record, repeat 20",
            len(mine) == 1 and mine[0]["repeat"] == 20 and mine[0]["vec"] == "0xB0" and mine[0]["fn"] == "0x0B" and
            mine[0]["route"] == 0 and mine[0]["a1"] == mine[0]["a2"] == mine[0]["a3"] == "0x00000000" and
            mine[0]["cycle_last"] > mine[0]["cycle"] and r["truncated"] == 0 and t.endswith("}\n\n") and
            all(x["fn"] == "0x0B" for x in r["entries"]), t[:400])
    shell = c.ask("bios_info")[0]["shell_entry_phys"]
    r, t = c.ask("hle_dump", tail=16384, route=2)
    c.check("hle_dump keeps the skipped shell", len(r["entries"]) == 1 and r["entries"][0]["fn"] == "0x00" and
            int(r["entries"][0]["vec"], 16) == int(shell, 16) > 0 and r["entries"][0]["seq"] == 0, t[:300])
    r, t = c.ask("hle_dump", tail=16384, route=1)
    c.check("no call is handled at high level", r["entries"] == [] and r["truncated"] == 0, t[:200])

    # VRAM transfers: the first 128 of 130 uploads, the newest 256 of 300 reads.
    r, t = c.ask("a0_history")
    ups = r.get("uploads", [])
    c.check("a0_history keeps the first 128 uploads",
            r["count"] == 128 and len(ups) == 128 and
            all(u["i"] == i and u["x"] == 4 * i and u["y"] == 300 and u["w"] == 4 and u["h"] == 1 and
                u["words"] == 2 and u["fw0"] == "0x%08X" % (0xA5000000 | i) and
                u["fw1"] == "0x%08X" % (0x5A000000 | i) and len(u["stk"]) == 10 for i, u in enumerate(ups)),
            t[:300])
    # Read n takes the two pixels at x = n of the uploaded row: upload k put
    # k, 0xA500, k, 0x5A00 at x = 4k..4k+3.
    px = []
    for k in range(130):
        px += [k, 0xA500, k, 0x5A00]

    def word_at(x):
        return px[x] | px[x + 1] << 16

    sum_tty = tty_number(text, r"dbgexec: gpu uploads 130 reads 300 done sum ([0-9A-F]{8})", 16)
    r, t = c.ask("c0_history")
    reads = r.get("reads", [])
    c.check("c0_history keeps the newest 256 of 300 reads, i 0 is read 45",
            r["count"] == 256 and r["total"] == 300 and len(reads) == 256 and
            all(x["i"] == i and x["x"] == 45 + i and x["y"] == 300 and x["w"] == 2 and x["h"] == 1 and
                x["reads"] == 1 and x["fw0"] == "0x%08X" % word_at(45 + i) for i, x in enumerate(reads)) and
            sum_tty == sum(word_at(n) for n in range(1, 301)) & 0xFFFFFFFF, t[:300])

    # 40 stores to the watched word: the newest 32, from seq 8.
    r, t = c.ask("d44_ring")
    e = r.get("entries", [])
    c.check("d44_ring lists 32 records from seq 8",
            r["total"] == 40 and len(e) == 32 and
            all(x["seq"] == 8 + i and x["new"] == "0x%08X" % (9 + i) and x["old"] == "0x%08X" % (8 + i)
                for i, x in enumerate(e)) and len({x["store_pc"] for x in e}) == 1, t[:300])

    # Two CD DMA runs, split by a clean page, written as files named by their CRCs.
    run_a, run_b = read_sectors(image, lba, 4), read_sectors(image, lba + 4, 2)
    r, t = c.ask("overlay_dump")
    regions = {int(x["addr"], 16): x for x in r.get("regions", [])}
    ok = True
    for addr, data in ((RUN_A, run_a), (RUN_B, run_b)):
        x = regions.get(addr)
        crc = "%08X" % zlib.crc32(data)
        path = os.path.join(card_dir, "debug", "overlays", crc + ".bin")
        ok = ok and x is not None and x["size"] == len(data) and x["crc32"] == "0x" + crc and \
            x["file"] == crc + ".bin" and os.path.isfile(path) and open(path, "rb").read() == data
    c.check("overlay_dump writes both runs as files of those bytes",
            ok and RUN_A + 0x2000 not in regions and all(a >= 0x98000 for a in regions), t[:400])
    r, t = c.ask("overlay_dump", lo=str(RUN_B))
    c.check("overlay_dump from the second run", [x["addr"] for x in r["regions"]] == ["0x00103000"], t)
    r, t = c.ask("overlay_dump", lo="0x80000000")
    c.check("a KSEG0 lo finds no region", r["regions"] == [], t)

    rows(c, card_dir, len(text))


def rows(c, card_dir, tty_total):
    """Exact replies (%(id)d is the request id, other names live values),
    then keys, defaults and bad values as (name, command, keys, test)."""
    exact = [
        ("fntrace_arm", {}, '{"id":%(id)d,"ok":false,"error":"missing target"}\n'),
        ("insn_freeze", {}, '{"id":%(id)d,"ok":true,"freeze_addr":"0x00000000","nth":1}\n\n'),
        ("insn_freeze_status", {},
         '{"id":%(id)d,"ok":true,"freeze_addr":"0x00000000","nth":1,"count":0,"frozen":0,"insn_log_seq":0}\n\n'),
        ("dirty_insn_gate", {}, '{"id":%(id)d,"ok":true,"gate_lo":"0x00000000","gate_hi":"0x00000000"}\n\n'),
        ("dirty_block_log", {},
         '{"id":%(id)d,"ok":true,"total":0,"available":0,"target_lo":"0x00000000","target_hi":"0xFFFFFFFF",'
         '"entries":[],"emitted":0}\n\n'),
        ("dirty_insn_log", {"changed_only": 7},
         '{"id":%(id)d,"ok":true,"total":0,"available":0,"pc_lo":"0x00000000","pc_hi":"0xFFFFFFFF",'
         '"changed_only":1,"entries":[],"emitted":0}\n\n'),
        ("ce_profile", {},
         '{"id":%(id)d,"ok":true,"ce":{"cur_frame":4294967295,"cur_entries":0,"cur_max_kb":0,"trip":{"frame":0,'
         '"kb":0,"base":"0x0","dealloc":"0x0","sp":"0x0"},"frames":[]}}\n'),
        ("starv_ring", {}, '{"id":%(id)d,"ok":true,"total":0,"returned":0,"entries":[]}\n'),
        ("starv_ring", {"kind": 3, "count": 9999}, '{"id":%(id)d,"ok":true,"total":0,"returned":0,"entries":[]}\n'),
        ("bioscall_dump", {}, '{"id":%(id)d,"ok":true,"total":0,"unique":0,"counts":[]}\n\n'),
        ("bioscall_dump", {"tail": 5}, '{"id":%(id)d,"ok":true,"total":0,"tail":0,"entries":[]}\n\n'),
        ("thread_trace", {"count": 0},
         '{"id":%(id)d,"ok":true,"total":0,"available":0,"entries":[],"emitted":0,"oldest_seq":0}\n'),
        ("thread_ctx_ring", {}, '{"id":%(id)d,"ok":true,"total":0,"available":0,"entries":[]}\n\n'),
        ("restore_trace", {}, '{"id":%(id)d,"ok":true,"total":0,"available":0,"entries":[]}\n'),
        ("restore_trace_window", {}, '{"id":%(id)d,"ok":false,"error":"missing byte_seq"}\n'),
        ("restore_trace_window", {"byte_seq": -1}, '{"id":%(id)d,"ok":false,"error":"missing byte_seq"}\n'),
        ("fn_entry_tail", {}, '{"id":%(id)d,"ok":true,"total":0,"entries":[],"emitted":0}\n'),
        ("dispatch_tail", {"count": "9"}, '{"id":%(id)d,"ok":true,"total":0,"count":0,"addrs":[\n]}\n\n'),
        ("dispatch_check", {"addr": "0x80010000"},
         '{"id":%(id)d,"ok":true,"addr":"0x80010000","found":false,"total":0}\n\n'),
        ("overlay_static_entries", {},
         '{"id":%(id)d,"ok":false,"error":"no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)"}\n'),
        ("overlay_native_event_granularity", {},
         '{"id":%(id)d,"ok":false,"error":"missing mode (conservative|normal)"}\n'),
        ("overlay_native_event_granularity", {"mode": "Conservative"},
         '{"id":%(id)d,"ok":true,"event_granularity":"normal"}\n\n'),
        ("overlay_native_event_granularity", {"mode": "conservative!"},
         '{"id":%(id)d,"ok":true,"event_granularity":"normal"}\n\n'),
        ("overlay_native_event_granularity", {"mode": "conservative"},
         '{"id":%(id)d,"ok":true,"event_granularity":"conservative"}\n\n'),
        ("overlay_native_event_granularity", {"mode": "normal"},
         '{"id":%(id)d,"ok":true,"event_granularity":"normal"}\n\n'),
        ("overlay_irq_ratelimit", {"n": 0}, '{"id":%(id)d,"ok":true,"irq_suppress":1,"ratelimit":1}\n\n'),
        ("overlay_irq_suppress_off", {}, '{"id":%(id)d,"ok":true,"irq_suppress":0,"was_suppressed":0}\n\n'),
        ("autocompile_run", {}, '{"id":%(id)d,"ok":true,"started":0,"backend":"gcc"}\n\n'),
        ("guest_tty_dump", {"tail": 0}, '{"id":%(id)d,"ok":true,"total":%(tty)d,"tail":0,"hex":""}\n\n'),
        ("guest_tty_dump", {"tail": -5}, '{"id":%(id)d,"ok":true,"total":%(tty)d,"tail":0,"hex":""}\n\n'),
        ("hle_dump", {"since": 5, "fn": 3, "route": 1},
         '{"id":%(id)d,"ok":true,"backend":"LLE (rovedeiled BIOS)","boot_skip":1,"boot_turbo_active":0,'
         '"total":%(hle)d}\n\n'),
        ("hle_dump", {"tail": 1, "since": 99999},
         '{"id":%(id)d,"ok":true,"total":%(hle)d,"start":99999,"entries":[],"truncated":0}\n\n'),
        ("unknown_dispatch_log", {"tail": 3}, '{"id":%(id)d,"ok":true,"total":0,"unique":0,"tail":0,"entries":[]}\n\n'),
    ]
    hle_total = c.ask("hle_dump")[0]["total"]
    for cmd, keys, want in exact:
        r, t = c.ask(cmd, **keys)
        expect = want % {"id": c.next_id, "tty": tty_total, "hle": hle_total}
        c.check("exact %s %s" % (cmd, json.dumps(keys)), t == expect, repr(t[:300]))

    # Freeze controls: the address is masked, a later call without one keeps it.
    steps = [
        ("insn_freeze", {"addr": "800A000C", "nth": 3}, {"freeze_addr": "0x000A000C", "nth": 3}),
        ("insn_freeze_status", {}, {"freeze_addr": "0x000A000C", "nth": 3, "count": 0, "frozen": 0}),
        ("insn_freeze", {}, {"freeze_addr": "0x000A000C", "nth": 1}),
        ("insn_freeze", {"addr": "0"}, {"freeze_addr": "0x00000000", "nth": 1}),
        ("insn_freeze_target", {"target": "A0000000"}, {"freeze_on_target": "0xA0000000"}),
        ("insn_freeze_snapshot", {}, {"valid": 0, "target": "0xA0000000"}),
        ("insn_freeze_target", {"target": "0"}, {"freeze_on_target": "0x00000000"}),
        ("dirty_insn_gate", {"lo": "80010000"}, {"gate_lo": "0x80010000", "gate_hi": "0x00000000"}),
        ("dirty_insn_gate", {"hi": "80020000"}, {"gate_lo": "0x80010000", "gate_hi": "0x80020000"}),
    ]
    for cmd, keys, want in steps:
        r, t = c.ask(cmd, **keys)
        c.check("%s %s" % (cmd, json.dumps(keys)), r["ok"] and all(r.get(k) == v for k, v in want.items()) and
                t.endswith("}\n\n"), t[:200])

    def error(text):
        return lambda r: r["ok"] is False and r.get("error") == text

    vs, _ = c.ask("vsync_query_hle")
    vsync = {k: vs[k] for k in ("enabled", "horizon_enabled", "extra_horizon_enabled")}
    table = [
        ("event_ring_tail n 10,000 gives at most 4,000", "event_ring_tail", {"n": 10000},
         lambda r: 0 < len(r["ring"]["events"]) <= 4000),
        ("event_ring_tail n 0 gives one", "event_ring_tail", {"n": 0}, lambda r: len(r["ring"]["events"]) == 1),
        ("phase_profile window 100 is 62", "phase_profile", {"window": 100},
         lambda r: r["window_s"] == 62 and r["samples_total"] >= r["samples"] and
         r["other_samples"] == r["samples"] - r["interp_samples"] - r["native_samples"] - r["static_samples"] -
         r["gpu_samples"]),
        ("phase_profile window 0 is 1", "phase_profile", {"window": 0}, lambda r: r["window_s"] == 1),
        ("phase_hot set s is static", "phase_hot", {"set": "s"}, lambda r: r["set"] == "static"),
        ("phase_hot set static", "phase_hot", {"set": "static", "top": 0}, lambda r: r["set"] == "static"),
        ("phase_hot set n is native", "phase_hot", {"set": "n"}, lambda r: r["set"] == "native"),
        ("phase_hot set other is native", "phase_hot", {"set": "x"}, lambda r: r["set"] == "native"),
        ("gcp_ring key empty is the header only", "gcp_ring", {"key": ""},
         lambda r: r["total"] > 0 and "key" not in r and "rows" not in r and r["capacity"] == 524288),
        ("gcp_ring without keys is the header only", "gcp_ring", {},
         lambda r: list(r)[2:] == ["period", "total", "capacity", "oldest_frame", "newest_frame", "oldest_cycle",
                                   "newest_cycle"]),
        ("gcp_ring key ra aggregates by ra", "gcp_ring", {"key": "ra", "top": 300},
         lambda r: r["key"] == "ra" and r["rows"] > 0 and len(r["top"]) <= 256 and
         sum(x["weight"] for x in r["top"]) + r["drops"] <= r["weight"] and
         [x["weight"] for x in r["top"]] == sorted((x["weight"] for x in r["top"]), reverse=True)),
        ("gcp_ring frame_hi below frame_lo aggregates nothing", "gcp_ring",
         {"key": "fn", "frame_lo": 10, "frame_hi": 5},
         lambda r: r["rows"] == 0 and r["weight"] == 0 and r["top"] == []),
        ("insn_freeze_snapshot right after start", "insn_freeze_snapshot", {},
         lambda r: r["valid"] == 0 and len(r["regs"]) == 32 and list(r["regs"])[31] == "ra" and
         set(r["regs"].values()) == {"0x00000000"}),
        ("vsync_query_hle enable 5 changes nothing", "vsync_query_hle", {"enable": 5, "horizon": 2},
         lambda r: {k: r[k] for k in vsync} == vsync),
        ("data_shards enable 2 changes nothing", "data_shards", {"enable": 2}, lambda r: r["enabled"] == 0),
        ("bios_info of the compiled-in BIOS", "bios_info", {},
         lambda r: r["bundled"] == 1 and r["match"] == 1 and r["size"] == 524288 and len(r["sha256"]) == 64),
        ("freeze_check fixed values", "freeze_check", {"window": 0},
         lambda r: r["step_count"] == 0 and r["run_to"] == 0 and r["client_connected"] == 0 and r["window"] == 1 and
         r["hist"] == [] and r["recent_total"] == 0),
        ("irqctx_ring frame_hi below frame_lo", "irqctx_ring", {"frame_lo": 10, "frame_hi": 5},
         lambda r: r["entries"] == [] and r["emitted"] == 0),
        ("sp_ring count 0 is 1", "sp_ring", {"count": 0}, lambda r: len(r["entries"]) == min(1, r["total"])),
        ("disp_ring count too large", "disp_ring", {"count": 1000},
         lambda r: len(r["entries"]) == min(128, r["total"]) and r["entries"][-1]["seq"] == r["total"] - 1),
        ("segment_misses tail", "segment_misses", {"tail": 4},
         lambda r: r["tail"] == len(r["entries"]) == min(4, r["total"])),
        ("fntrace_arm 0 clears", "fntrace_arm", {"target": "0"}, lambda r: r["ok"] and list(r) == ["id", "ok"]),
    ]
    for name, cmd, keys, test in table:
        r, t = c.ask(cmd, **keys)
        try:
            ok = bool(test(r))
        except (KeyError, IndexError, TypeError) as e:
            ok, t = False, "%s: %s" % (e, t)
        c.check(name, ok, t[:300])

    # The arm list holds 32 targets: the 33rd is refused, a repeat is not added.
    armed = [c.ask("fntrace_arm", target="%X" % (0x80020000 + 4 * i))[0]["armed"] for i in range(33)]
    r, t = c.ask("fntrace_arm", target="80020000")
    c.check("the 33rd target leaves 32 armed", armed[:32] == list(range(1, 33)) and armed[32] == 32 and
            r["armed"] == 32 and c.ask("fntrace_armed")[0]["count"] == 32, str(armed))
    c.ask("fntrace_arm_clear")
    c.check("fntrace_arm_clear empties the list", c.ask("fntrace_armed")[0]["count"] == 0, "")
    r, t = c.ask("fntrace_clear")
    r, t = c.ask("fntrace_dump")
    c.check("fntrace_clear resets the count", r["total"] == 0 and r["entries"] == [] and r["armed"] == 0, t)

    # The native block list holds 64 addresses; clear with an addr keeps that one.
    r, _ = c.ask("overlay_native_block", clear=1, addr="80123456")
    first = r["count"] == 1 and r["blocked"] == ["0x00123456"]
    for i in range(64):
        r, t = c.ask("overlay_native_block", addr="%X" % (0x80140000 + 4 * i))
    c.check("the 65th block leaves 64", first and r["count"] == 64 and len(r["blocked"]) == 64 and
            "0x001400FC" not in r["blocked"], t[:200])
    c.ask("overlay_native_block", clear=1)

    # Path rules: plain names land in the card folder's debug/, anything
    # else is refused and writes nothing.
    before = files_under(card_dir)
    refused = [
        ("gcp_ring", {"path": "a/b.csv"}), ("gcp_ring", {"path": "../gcp.csv"}),
        ("overlay_dump", {"dir": "x/y"}), ("overlay_dump", {"dir": ".."}),
        ("event_ring_dump", {"path": "/tmp/karvo_event_ring.json"}),
        ("dirty_block_dump_file", {"path": "../b.json"}), ("dirty_insn_dump_file", {"path": "sub/i.json"}),
        ("overlay_fp_dump", {"path": "fp/"}),
    ]
    for cmd, keys in refused:
        r, t = c.ask(cmd, **keys)
        c.check("%s %s refused" % (cmd, json.dumps(keys)),
                t == '{"id":%d,"ok":false,"error":"path must be a plain file name"}\n' % c.next_id, t)
    after = files_under(card_dir)
    c.check("refused paths wrote nothing",
            {p for p in after - before if not p.startswith("psx_")} == set() and
            not os.path.exists(os.path.join(os.path.dirname(card_dir), "b.json")) and
            not os.path.exists(os.path.join(os.path.dirname(card_dir), "gcp.csv")), str(sorted(after - before)))
    written = [
        ("gcp_ring", {"path": "gcp.csv"}, "gcp.csv", lambda r, data: data.startswith(
            b"seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n") and
         data.count(b"\n") == r["rows"] + 1),
        ("dirty_block_dump_file", {}, "dirty_block_log.json", lambda r, data: data == b"[]\n" and
         r["file"] == "dirty_block_log.json" and r["entries"] == 0),
        ("dirty_insn_dump_file", {"path": "insn.json"}, "insn.json", lambda r, data: data == b"[]\n"),
        ("event_ring_dump", {}, "event_ring.json", lambda r, data: r["entries"] > 0 and len(data) > 0),
    ]
    for cmd, keys, name, test in written:
        r, t = c.ask(cmd, **keys)
        path = os.path.join(card_dir, "debug", name)
        data = open(path, "rb").read() if os.path.isfile(path) else None
        c.check("%s writes debug/%s" % (cmd, name), data is not None and test(r, data), t[:200])


def demo(c):
    # VBlank deliveries: the newest records carry the VBlank flag and its bit.
    # A record takes more than the 480 bytes a window budgets per record, so
    # the reply stops a few records short of the window, whole records only.
    a, _ = c.ask("irqctx_ring", count=64)
    time.sleep(0.3)
    r, t = c.ask("irqctx_ring", count=64)
    e = r.get("entries", [])
    vbl = [x for x in e if x["vblank"] == 1 and int(x["istat"], 16) & 1]
    c.check("irqctx_ring shows VBlanks",
            r["total"] > a["total"] > 0 and 1 <= len(e) <= min(64, r["total"]) and len(e) == r["emitted"] and
            len(vbl) >= 1 and [x["seq"] for x in e] == list(range(r["total"] - min(64, r["total"]),
                                                                  r["total"] - min(64, r["total"]) + len(e))) and
            all(x["exit_cycle"] >= x["cycle"] or x["exit_cycle"] == 0 for x in e),
            "%d VBlanks in %d records: %s" % (len(vbl), len(e), t[:300]))
    r, t = c.ask("irqctx_ring", count=1)
    c.check("irqctx_ring count 1 is the newest", len(r["entries"]) == 1 and
            r["entries"][0]["seq"] == r["total"] - 1, t[:200])
    f = e[-1]["frame"] if e else 0
    r, t = c.ask("irqctx_ring", count=4096, frame_lo=f)
    c.check("irqctx_ring frame_lo keeps later frames", len(r["entries"]) >= 1 and
            all(x["frame"] >= f for x in r["entries"]), t[:200])
    r, t = c.ask("irq_exc_stats")
    src = r.get("src", {})
    c.check("irq_exc_stats counts VBlank deliveries",
            list(src) == ["vblank", "gpu", "cdrom", "dma", "tmr0", "tmr1", "tmr2", "sio0", "sio1", "spu", "lightpen",
                          "sw"] and src["vblank"]["n"] > 0 and r["deliveries"] >= src["vblank"]["n"], t[:300])


def main():
    c = Client(int(sys.argv[1]))
    mode = sys.argv[2]
    try:
        if mode == "guest":
            guest(c, sys.argv[3], sys.argv[4])
        elif mode == "demo":
            demo(c)
        else:
            c.check("mode", False, mode)
    except (KeyError, IndexError, TypeError, ValueError, OSError) as e:
        c.check("client", False, "%s: %s" % (type(e).__name__, e))
    reply, text = request(c.port, '{"cmd":"quit","id":5}')
    c.check("quit", reply == {"id": 5, "ok": True}, text)
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
