#!/usr/bin/env python3
"""Savestate loads in the running program, window and all, beside the same
load in-process.

Starts each given karvo (old and new builds side by side, taking turns) on
the demo with a window on $DISPLAY, saves slot 0 once through the debug
server, loads it N times, and reads each load's own timing lines: the whole
safe-point stop ("poll_total") and the in-process load inside it
("load_timing ... total"). Prints first, median and max per binary and
renderer.

  DISPLAY=:75 bench/savestate_program_bench.py --disc build/demo/demo.cue \
      --renderer opengl --renderer software --loads 20 build-old/karvo build/karvo

--mode cold restarts the program between the save and the loads, so the
first load inflates the whole file; --mode rewind steps back one capture at
a time with the rewind keys (F8, Left, Return) and reads the rewind load's
line instead (the in-process figure is then the snapshot load alone).
"""
import argparse
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import tempfile
import time

REWIND = re.compile(r"rewind loaded F\d+ \(rebuild=([\d.]+) fallback=([\d.]+) load=([\d.]+) after=([\d.]+) total=([\d.]+)")
POLL = re.compile(r"LOADED slot \d+ .*fallback=([\d.]+) boot=([\d.]+) frontend=([\d.]+) poll_total=([\d.]+)")
INPROC = re.compile(r"load_timing .* total=([\d.]+) ms")


def ask(port, obj, tries=300):
    for _ in range(tries):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                s.sendall((json.dumps(obj) + "\n").encode())
                data = b""
                while True:
                    d = s.recv(65536)
                    if not d:
                        break
                    data += d
                return data.decode()
        except OSError:
            time.sleep(0.1)
    raise SystemExit("no debug server on port %d" % port)


def start(karvo, disc, renderer, port, work, log, rewind):
    env = dict(os.environ, SDL_AUDIODRIVER="dummy")
    for v in ("PSX_HEADLESS", "PSX_NO_LAUNCHER", "PSX_LOAD_SLOT", "PSX_REWIND"):
        env.pop(v, None)
    if rewind:
        env["PSX_REWIND"] = "1"
    return subprocess.Popen([karvo, "--no-launcher", "--memcard-dir", work, "--disc", disc, "--renderer", renderer,
                             "--debug-port", str(port)], cwd=work, env=env, stdout=log, stderr=subprocess.STDOUT)


def stop(p):
    p.terminate()
    try:
        p.wait(10)
    except subprocess.TimeoutExpired:
        p.kill()


def keys(*names):
    subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--class", "karvo", "windowactivate", "--sync"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
    for k in names:
        subprocess.run(["xdotool", "key", "--delay", "120", k], timeout=10)
        time.sleep(0.25)


def run_once(karvo, disc, renderer, port, loads, gap, mode):
    """mode: "warm" saves then loads in one run; "cold" saves, restarts,
    then loads (the first load inflates the file); "rewind" steps back
    through rewind with keys."""
    work = tempfile.mkdtemp(prefix="ss_prog_")
    log_path = os.path.join(work, "err.log")
    with open(log_path, "w") as log:
        p = start(karvo, disc, renderer, port, work, log, mode == "rewind")
        try:
            ask(port, {"cmd": "savestate_status", "id": 1})
            time.sleep(4)
            if mode == "rewind":
                for i in range(loads):
                    keys("F8", "Left", "Return")
                    time.sleep(gap + 1.0)
            else:
                ask(port, {"cmd": "savestate", "id": 2, "op": "save", "slot": 0})
                time.sleep(1.5)
                if mode == "cold":
                    stop(p)
                    p = start(karvo, disc, renderer, port, work, log, False)
                    ask(port, {"cmd": "savestate_status", "id": 1})
                    time.sleep(3)
                for i in range(loads):
                    ask(port, {"cmd": "savestate", "id": 10 + i, "op": "load", "slot": 0})
                    time.sleep(gap)
        finally:
            stop(p)
    text = open(log_path, errors="replace").read()
    shutil.rmtree(work, ignore_errors=True)
    if os.environ.get("BENCH_SHOW_LINES"):
        for line in text.splitlines():
            if "load_timing" in line or "LOADED" in line or "rewind load" in line:
                print("   " + line)
    if mode == "rewind":
        rw = [tuple(float(g) for g in m.groups()) for m in REWIND.finditer(text)]
        # (pre-load snapshot, load, after, total) as the slot loads give them
        polls = [(x[1], x[1] + x[2], x[3], x[4]) for x in rw]
        inproc = [x[2] for x in rw]
        return polls, inproc
    polls = [tuple(float(g) for g in m.groups()) for m in POLL.finditer(text)]
    inproc = [float(m.group(1)) for m in INPROC.finditer(text)]
    return polls, inproc


def summary(name, xs):
    if not xs:
        return "%s: none" % name
    return "%s: first %.1f median %.1f max %.1f ms (n=%d)" % (name, xs[0], statistics.median(xs), max(xs), len(xs))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--disc", required=True)
    ap.add_argument("--renderer", action="append", default=[])
    ap.add_argument("--loads", type=int, default=20)
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--gap", type=float, default=0.5)
    ap.add_argument("--port", type=int, default=47511)
    ap.add_argument("--mode", choices=["warm", "cold", "rewind"], default="warm")
    ap.add_argument("karvo", nargs="+")
    a = ap.parse_args()
    disc = os.path.abspath(a.disc)
    results = {}
    for r in range(a.rounds):
        for renderer in a.renderer or ["opengl"]:
            for k in a.karvo:
                polls, inproc = run_once(os.path.abspath(k), disc, renderer, a.port, a.loads, a.gap, a.mode)
                res = results.setdefault((renderer, k), ([], [], []))
                res[0].extend(x[3] for x in polls)
                res[1].extend(inproc)
                res[2].extend(x[0] for x in polls)
                print("round %d %s %s %s: poll_total (pre-load snapshot/load/after) %s" %
                      (r, a.mode, renderer, k, " ".join("%.1f(%.1f/%.1f/%.1f)" % (x[3], x[0], x[1] - x[0], x[2]) for x in polls)),
                      flush=True)
    for (renderer, k), (poll, inproc, fb) in results.items():
        print("== %s %s %s" % (a.mode, renderer, k))
        print("  " + summary("load in the running program (poll_total)", poll))
        print("  " + summary("in-process load (load_timing total)", inproc))
        print("  " + summary("pre-load snapshot (fallback)", fb))


if __name__ == "__main__":
    main()
