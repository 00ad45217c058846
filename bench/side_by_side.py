#!/usr/bin/env python3
"""Runs two builds of one Google Benchmark program alternately and compares
them: the machine's noise moves both the same way within a round, so the
per-round ratio and the medians say more than one run of each.

  bench/side_by_side.py --old OLD_BIN --new NEW_BIN --filter REGEX [--rounds 5] [--counter NAME]

Each round runs old then new (the order flips every round) with the filter and
takes each row's real time (or, with --counter, those counters of the row:
for figures such as a per-capture cost or a peak memory that the row works
out itself; the ratio is still old / new, above 1 when the new figure is
smaller). Prints every round, then per row the medians,
the minimums and the median of the per-round ratios (old / new: above 1 means
new is faster).
"""
import argparse
import csv
import io
import statistics
import subprocess
import sys


def run_once(binary, flt, extra, counter=None):
    out = subprocess.run([binary, "--benchmark_filter=" + flt, "--benchmark_format=csv"] + extra,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=False)
    if out.returncode != 0:
        sys.exit(f"{binary} failed with exit code {out.returncode}")
    rows = {}
    lines = out.stdout.splitlines()
    start = next((i for i, l in enumerate(lines) if l.startswith("name,")), None)
    if start is None:
        sys.exit(f"{binary} printed no result rows for filter {flt!r}")
    for rec in csv.DictReader(io.StringIO("\n".join(lines[start:]))):
        if rec.get("error_occurred") == "true":
            sys.exit(f"{binary}: {rec['name']}: {rec.get('error_message', 'error')}")
        if counter is None:
            rows[rec["name"]] = float(rec["real_time"])
            continue
        for c in counter.split(","):
            if rec.get(c):
                rows[rec["name"] + " " + c] = float(rec[c])
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--old", required=True)
    ap.add_argument("--new", required=True)
    ap.add_argument("--filter", required=True)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--counter", help="compare these counters (comma-separated) of each row instead of its real time")
    ap.add_argument("extra", nargs="*", help="further benchmark arguments")
    a = ap.parse_args()
    if a.rounds < 1:
        sys.exit("--rounds must be at least 1")
    times = {"old": {}, "new": {}}
    ratios = {}
    for k in range(a.rounds):
        order = ["old", "new"] if k % 2 == 0 else ["new", "old"]
        got = {}
        for which in order:
            got[which] = run_once(getattr(a, which), a.filter, a.extra, a.counter)
        for name in got["old"]:
            if name not in got["new"]:
                continue
            o, n = got["old"][name], got["new"][name]
            if n == 0:
                continue
            times["old"].setdefault(name, []).append(o)
            times["new"].setdefault(name, []).append(n)
            ratios.setdefault(name, []).append(o / n)
            print(f"round {k + 1}: {name}: old {o:.3f} new {n:.3f} ratio {o / n:.2f}", flush=True)
    for name, r in ratios.items():
        o, n = times["old"][name], times["new"][name]
        print(f"{name}: median old {statistics.median(o):.3f} new {statistics.median(n):.3f} "
              f"-> {statistics.median(o) / statistics.median(n):.2f}x; minimum old {min(o):.3f} new {min(n):.3f} "
              f"-> {min(o) / min(n):.2f}x; median of round ratios {statistics.median(r):.2f}x")


if __name__ == "__main__":
    main()
